#pragma once

// The local account backend (tools/devbackend) as a real process on free
// loopback ports, with a data folder of the caller's choice.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace testing_support {

class DevBackend {
public:
    explicit DevBackend(const QString &dataFolder, const QStringList &extraArguments = {});
    ~DevBackend();
    DevBackend(const DevBackend &) = delete;
    DevBackend &operator=(const DevBackend &) = delete;

    // Waits until the backend says it is ready (filling the fields below),
    // or has ended.
    bool waitUntilReady();
    // Waits for the program to end by itself; its exit code, or nothing.
    std::optional<int> waitForExit();
    void stop();

    const QString &output() const { return output_; }

    QString httpsOrigin;
    QString httpOrigin;
    QString caFile;
    QByteArray adminKey;

private:
    QString capture(const QString &pattern) const;

    QProcess process_;
    QString output_;
};

// One backend for the whole test program, started on first use in a
// temporary folder, its CA trusted by every HTTPS request of the program.
// Fails the calling test (and returns null) when it cannot start.
DevBackend *sharedDevBackend(const QStringList &extraArguments = {});

} // namespace testing_support
