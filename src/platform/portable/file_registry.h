#pragma once

#include "platform/internet_options.h"
#include "platform/user_registry.h"

#include <QString>

// A stand-in for HKEY_CURRENT_USER where there is no registry: the keys and
// values live in a JSON file, so what the program wrote can be inspected.
// Key paths and value names compare without regard to case, as on Windows.
// The keys that exist on every Windows installation exist here from the start.
class FileUserRegistry : public registry::UserRegistry {
public:
    explicit FileUserRegistry(QString file = defaultFile());
    static QString defaultFile();

    long openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key) override;
    std::wstring errorText(long code) override;
    // The whole file as it will be after the change, written now into
    // memory; the crash handler writes it beside the file and renames it
    // over the file. Values changed after this are not in it: it is prepared
    // again whenever the program changes what it guards.
    std::unique_ptr<CrashAction>
    prepareCrashReset(const std::wstring &path, const std::vector<std::pair<std::wstring, std::uint32_t>> &dwords,
                      const std::vector<std::wstring> &deletes) override;

    // Test hooks: make a key disappear, or bring it back.
    void removeKey(const std::wstring &path);
    void addKey(const std::wstring &path);

    const QString &file() const { return file_; }

private:
    QString file_;
};

// The text of an error code of the portable registries, worded as Windows
// words it, with the code.
std::wstring portableRegistryErrorText(long code);

// Where there is nothing to notify: accepts every call.
class NoInternetOptions : public InternetOptions {
public:
    bool notify(unsigned long) override { return true; }
};
