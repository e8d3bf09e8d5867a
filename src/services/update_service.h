#pragma once

#include "common/message.h"
#include "common/version_number.h"
#include "services/release_manifest.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class HttpClient;
class InstallerLauncher;
class QNetworkAccessManager;
class SettingsService;

// What an UpdateService is built from; the defaults are the program's own.
struct UpdateSetup {
    VersionNumber running;
    // The PEM public key (ECDSA P-256) the manifest must be signed with.
    QByteArray publicKeyPem;
    std::shared_ptr<InstallerLauncher> launcher;
    // Bounds the manifest and its signature together.
    std::chrono::milliseconds manifestDeadline{20000};
    // A download that receives nothing for this long is given up.
    std::chrono::milliseconds stallTimeout{30000};
    // Where the installer is downloaded to (a file only this user can read).
    QString downloadFolder;

    static UpdateSetup ofThisProgram();
};

// Finds, fetches and starts new versions of the program. The release
// manifest (ReleaseManifest) is read from a URL kept in the settings store,
// its signature from the same URL with ".sig" appended: the DER signature
// (ECDSA P-256, SHA-256) of the manifest's exact bytes, as
// `openssl dgst -sha256 -sign` writes it. Nothing in a manifest is trusted
// before that signature is checked against the built-in public key; the
// installer then runs only when its size and SHA-256 match the manifest's.
class UpdateService : public QObject {
    Q_OBJECT
public:
    enum class Verdict { newer, same, older };
    struct Check {
        Verdict verdict;
        ReleaseManifest manifest;
    };
    using Progress = std::function<void(qint64 received, qint64 total)>;

    explicit UpdateService(SettingsService &settings, UpdateSetup setup = UpdateSetup::ofThisProgram());
    ~UpdateService() override;

    // Settings keys: the manifest's URL (missing: defaultManifestUrl()) and
    // when the last check at start-up was made (milliseconds since the epoch).
    static const QString manifestUrlKey;
    static const QString lastCheckKey;
    static QString defaultManifestUrl();
    QString manifestUrl() const;
    const VersionNumber &running() const { return setup_.running; }

    // Reads and checks the manifest. Throws AppException with a text for the
    // user when it cannot be read, is unsigned, wrongly signed or malformed;
    // PlatformError for failures of the network.
    QCoro::Task<Check> check();
    // The start-up check: at most once in 24 hours (remembered in the
    // store). A newer version, or nothing; failures are only logged.
    QCoro::Task<std::optional<ReleaseManifest>> checkIfDue(QDateTime now);
    // The newer version the last check found, if any.
    const std::optional<ReleaseManifest> &available() const { return available_; }

    // The text to show instead of offering an installation, or empty.
    Message installUnavailableReason() const;
    // Downloads the installer, checks it and starts it, then signals
    // installerStarted() (the program quits next). Any failure throws with a
    // text for the user; nothing is started then and no file stays behind.
    QCoro::Task<void> install(ReleaseManifest manifest, Progress progress = {});
    // The download and check alone: the path of the checked installer, which
    // the caller then owns.
    QCoro::Task<QString> download(ReleaseManifest manifest, Progress progress = {});

Q_SIGNALS:
    void installerStarted();

private:
    QCoro::Task<QByteArray> fetchSmall(const QUrl &url, const char *what, qint64 limit, bool missingMeansUnsigned);

    SettingsService &settings_;
    UpdateSetup setup_;
    // Both outlive every reply they made: a reply ends inside its own signal.
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<QNetworkAccessManager> downloads_;
    std::optional<ReleaseManifest> available_;
};
