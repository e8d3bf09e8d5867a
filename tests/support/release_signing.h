#pragma once

// A release key pair made for one test with the openssl program, as whoever
// makes releases does (scripts/sign-release-manifest.sh), and what tests
// build from it: signed manifests and installers to serve; and an installer
// start that only records.

#include "platform/installer_launcher.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testing_support {

class ReleaseSigner {
public:
    // Fails the calling test when openssl cannot make the key.
    ReleaseSigner();

    QByteArray publicKeyPem() const { return publicKey_; }
    // The DER signature of `message`, as `openssl dgst -sha256 -sign` makes it.
    QByteArray sign(const QByteArray &message) const;

private:
    QTemporaryDir dir_;
    QByteArray publicKey_;
};

// A manifest for `version` whose installer is `installer` at `url`.
QByteArray manifestFor(const QString &version, const QString &url, const QByteArray &installer,
                       const QString &notes = QStringLiteral("修复了若干问题"));

// Stands in for the platform's installer start: records what it was given.
class RecordingLauncher : public InstallerLauncher {
public:
    Message unavailableReason() const override { return reason; }
    void start(const QString &installerFile) override;

    QString reason;
    QStringList started;
    QByteArray contents;
    QFileDevice::Permissions permissions;
};

// An installer of `size` bytes that are not all alike.
QByteArray installerBytes(qsizetype size = 300 * 1024);

} // namespace testing_support
