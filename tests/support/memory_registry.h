#pragma once

#include "platform/crash_guard.h"
#include "platform/internet_options.h"
#include "platform/user_registry.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// A current-user registry in memory, for the Windows policy's tests here.
// Key paths and value names compare without regard to case, as on Windows;
// the keys every Windows installation has exist from the start. Copies share
// their keys, so a test keeps one copy to look into what a service wrote
// through another.
class MemoryUserRegistry final : public registry::UserRegistry {
public:
    static constexpr const wchar_t *runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t *internetSettingsKey
        = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

    MemoryUserRegistry() : keys_(std::make_shared<Keys>())
    {
        addKey(runKey);
        addKey(internetSettingsKey);
    }

    std::unique_ptr<registry::UserRegistry> share() const { return std::make_unique<MemoryUserRegistry>(*this); }

    long openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key) override
    {
        const auto found = keys_->find(id(path));
        if (found == keys_->end())
            return registry::fileNotFound;
        key = std::make_unique<MemoryKey>(keys_, id(path));
        return registry::success;
    }
    std::wstring errorText(long code) override
    {
        switch (code) {
        case registry::fileNotFound:
            return L"The system cannot find the file specified. (error 2)";
        case registry::accessDenied:
            return L"Access is denied. (error 5)";
        default:
            return L"Registry error " + std::to_wstring(code);
        }
    }
    // Made when the crash runs, from the change prepared now.
    std::unique_ptr<CrashAction>
    prepareCrashReset(const std::wstring &path, const std::vector<std::pair<std::wstring, std::uint32_t>> &dwords,
                      const std::vector<std::wstring> &deletes) override
    {
        if (!keys_->count(id(path)))
            return nullptr;
        return std::make_unique<Reset>(keys_, id(path), dwords, deletes);
    }

    void removeKey(const std::wstring &path) { keys_->erase(id(path)); }
    void addKey(const std::wstring &path) { (*keys_)[id(path)]; }

    // A value of an existing key; nothing when either is missing.
    std::optional<registry::Value> value(const std::wstring &path, const std::wstring &name) const
    {
        const auto key = keys_->find(id(path));
        if (key == keys_->end())
            return std::nullopt;
        const auto found = key->second.find(id(name));
        return found == key->second.end() ? std::nullopt : std::optional(found->second);
    }

private:
    using Values = std::map<std::wstring, registry::Value>;
    using Keys = std::map<std::wstring, Values>;

    static std::wstring id(const std::wstring &text) { return QString::fromStdWString(text).toLower().toStdWString(); }

    struct MemoryKey final : registry::Key {
        MemoryKey(std::shared_ptr<Keys> keys, std::wstring path) : keys(std::move(keys)), path(std::move(path)) {}
        long setDword(const std::wstring &name, std::uint32_t value) override
        {
            return store(name, registry::Value{registry::ValueType::dword, {}, value});
        }
        long setString(const std::wstring &name, const std::wstring &value) override
        {
            return store(name, registry::Value{registry::ValueType::string, value, 0});
        }
        long query(const std::wstring &name, registry::Value &value) override
        {
            const auto key = keys->find(path);
            if (key == keys->end())
                return registry::fileNotFound;
            const auto found = key->second.find(id(name));
            if (found == key->second.end())
                return registry::fileNotFound;
            value = found->second;
            return registry::success;
        }
        long deleteValue(const std::wstring &name) override
        {
            const auto key = keys->find(path);
            if (key == keys->end())
                return registry::fileNotFound;
            return key->second.erase(id(name)) ? registry::success : registry::fileNotFound;
        }
        long store(const std::wstring &name, const registry::Value &value)
        {
            const auto key = keys->find(path);
            if (key == keys->end())
                return registry::fileNotFound;
            key->second[id(name)] = value;
            return registry::success;
        }
        std::shared_ptr<Keys> keys;
        std::wstring path;
    };

    struct Reset final : CrashAction {
        Reset(std::shared_ptr<Keys> keys, std::wstring path, std::vector<std::pair<std::wstring, std::uint32_t>> dwords,
              std::vector<std::wstring> deletes)
            : key(std::move(keys), std::move(path)), dwords(std::move(dwords)), deletes(std::move(deletes))
        {
        }
        void run() noexcept override
        {
            for (const auto &[name, value] : dwords)
                key.setDword(name, value);
            for (const std::wstring &name : deletes)
                key.deleteValue(name);
        }
        MemoryKey key;
        std::vector<std::pair<std::wstring, std::uint32_t>> dwords;
        std::vector<std::wstring> deletes;
    };

    std::shared_ptr<Keys> keys_;
};

// Records the notices in order, and what a crash would send. Reports the
// refresh notice as failed, as Wine does; callers ignore the result.
class RecordingInternetOptions final : public InternetOptions {
public:
    explicit RecordingInternetOptions(std::vector<unsigned long> &calls) : calls_(calls) {}
    bool notify(unsigned long option) override
    {
        calls_.push_back(option);
        return option != refresh;
    }
    std::unique_ptr<CrashAction> prepareCrashNotify(const std::vector<unsigned long> &options) override
    {
        struct Notify final : CrashAction {
            Notify(std::vector<unsigned long> &calls, std::vector<unsigned long> options)
                : calls(calls), options(std::move(options)) {}
            void run() noexcept override { calls.insert(calls.end(), options.begin(), options.end()); }
            std::vector<unsigned long> &calls;
            std::vector<unsigned long> options;
        };
        return std::make_unique<Notify>(calls_, options);
    }

private:
    std::vector<unsigned long> &calls_;
};

// Where nobody listens for the notices: accepts every call.
class QuietInternetOptions final : public InternetOptions {
public:
    bool notify(unsigned long) override { return true; }
};
