/*
 * Checks for, downloads and launches a signed update of the program. check fetches a release
 * manifest and its detached signature through the small HTTP client, verifies the signature
 * against the configured public key before parsing, compares the manifest version with the running
 * one and remembers a newer manifest. checkIfDue limits such checks to one per interval through a
 * timestamp kept in the settings. install asks the launcher whether installing is possible, has
 * download stream the installer into a temporary file through InstallerDownload, which bounds size
 * and stall time and hashes the bytes, and then hands the file to the launcher.
 */
#include "services/update_service.h"

#include "common/api_origin.h"
#include "common/errors.h"
#include "common/http.h"
#include "platform/installer_launcher.h"
#include "platform/release_signature.h"
#include "services/debug_log_service.h"
#include "services/release_public_key.h"
#include "services/settings_service.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

namespace {

// fetchSmall rejects a manifest body above 64 KiB and a signature body above 1 KiB as invalid
// release info.
constexpr qint64 manifestLimit = 64 * 1024;
constexpr qint64 signatureLimit = 1024;
// checkIfDue skips the check when the stored last check is less than this old.
constexpr std::chrono::hours checkInterval{24};

void logLine(const QString &text)
{
    DebugLogService::log(QStringLiteral("[update] ") + text);
}

// Receives the installer into `file`, hashing as it goes, and refuses more
// bytes than the manifest announced or a pause longer than `stallTimeout`.
class InstallerDownload {
public:
    InstallerDownload(QNetworkReply *reply, QFileDevice &file, qint64 expectedSize,
                      std::chrono::milliseconds stallTimeout, UpdateService::Progress progress)
        : reply_(reply), file_(file), expected_(expectedSize), progress_(std::move(progress))
    {
        // Single-shot and restarted by take() on every non-empty chunk, so it limits the pause
        // between chunks, not the whole download.
        stall_.setSingleShot(true);
        stall_.setInterval(stallTimeout);
        QObject::connect(&stall_, &QTimer::timeout, &stall_, [this] {
            // The interval is in milliseconds and the message gets seconds: 30000 ms gives "30".
            failure_ = Message(MessageKind::downloadStalled, {QString::number(stall_.interval() / 1000.0)});
            reply_->abort();
        });
        // With the timer as context: no call reaches this object once it is gone.
        QObject::connect(reply, &QNetworkReply::readyRead, &stall_, [this] { take(); });
        stall_.start();
    }

    // After the reply finished: what went wrong, or an empty message.
    Message outcome()
    {
        // Stopped first so the timer cannot abort a reply that already finished. The take() below
        // reads bytes that arrived after the last readyRead. Failures are then checked in order:
        // recorded failure, no response, HTTP status, byte count, flush.
        stall_.stop();
        if (!failure_.isEmpty())
            return failure_;
        take();
        if (!failure_.isEmpty())
            return failure_;
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 together with an error means no HTTP response arrived at all.
        if (reply_->error() != QNetworkReply::NoError && status == 0) {
            logLine(QStringLiteral("下载失败: %1").arg(reply_->errorString()));
            return Message(MessageKind::downloadNetworkFailed);
        }
        if (status != 200)
            return Message(MessageKind::downloadHttpFailed, {QString::number(status)});
        // Also catches a 200 reply cut off mid-body: 600 of 1000 bytes reports "600" and "1000".
        if (received_ != expected_ || reply_->error() != QNetworkReply::NoError)
            return Message(MessageKind::downloadIncomplete, {QString::number(received_), QString::number(expected_)});
        if (!file_.flush())
            return Message(MessageKind::installerNotWritten, {file_.errorString()});
        return {};
    }

    QByteArray digest() const { return hash_.result(); }

private:
    void take()
    {
        if (!failure_.isEmpty())
            return;
        const QByteArray chunk = reply_->readAll();
        if (chunk.isEmpty())
            return;
        // Restarted before the status check, so an error body still counts as activity.
        stall_.start();
        // The body of an error status is no installer; outcome() reports it.
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200)
            return;
        // Counted before writing, so an oversized chunk is refused whole: with 1000 expected and
        // 900 received, a 200-byte chunk makes 1100 and nothing of it is written.
        received_ += chunk.size();
        if (received_ > expected_) {
            failure_ = Message(MessageKind::installerTooLarge, {QString::number(expected_)});
            reply_->abort();
            return;
        }
        if (file_.write(chunk) != chunk.size()) {
            failure_ = Message(MessageKind::installerNotWritten, {file_.errorString()});
            reply_->abort();
            return;
        }
        // Only bytes written to the file are hashed, so the digest describes the file's contents.
        hash_.addData(chunk);
        if (progress_)
            progress_(received_, expected_);
    }

    QNetworkReply *reply_;
    QFileDevice &file_;
    qint64 expected_;
    qint64 received_ = 0;
    UpdateService::Progress progress_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    QTimer stall_;
    Message failure_;
};

} // namespace

const QString UpdateService::manifestUrlKey = QStringLiteral("update.manifest_url");
const QString UpdateService::lastCheckKey = QStringLiteral("update.last_check");

UpdateSetup UpdateSetup::ofThisProgram()
{
    // Fields in order: running version, built-in public key, platform launcher, manifest deadline,
    // a 30-second stall timeout and the system temporary folder for downloads.
    return UpdateSetup{runningVersion(), builtInReleasePublicKey(), platformInstallerLauncher(),
                       std::chrono::milliseconds(HttpClient::defaultDeadline), std::chrono::seconds(30),
                       QDir::tempPath()};
}

UpdateService::UpdateService(SettingsService &settings, UpdateSetup setup)
    : settings_(settings), setup_(std::move(setup)), http_(std::make_unique<HttpClient>(setup_.manifestDeadline)),
      downloads_(std::make_unique<QNetworkAccessManager>())
{
    // Like every other request of the program, never through the proxy it
    // may have set for the rest of the system.
    downloads_->setProxy(QNetworkProxy::NoProxy);
}

UpdateService::~UpdateService() = default;

QString UpdateService::defaultManifestUrl()
{
    return apiOrigin() + QStringLiteral("/downloads/tarvo/release.json");
}

QString UpdateService::manifestUrl() const
{
    // A missing or blank setting falls back to the default URL.
    const QString stored = settings_.text(manifestUrlKey).value_or(QString()).trimmed();
    return stored.isEmpty() ? defaultManifestUrl() : stored;
}

QCoro::Task<QByteArray> UpdateService::fetchSmall(const QUrl &url, const char *what, qint64 limit,
                                                  bool missingMeansUnsigned)
{
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", clientUserAgent()}};
    request.followRedirects = true;
    const HttpResponse response = co_await http_->send(std::move(request));
    // Only for the signature: a 404 or an empty 200 means the release is unsigned rather than a
    // failed request.
    if (missingMeansUnsigned && (response.status == 404 || (response.status == 200 && response.body.isEmpty())))
        throw AppException(MessageKind::releaseInfoUnsigned);
    if (response.status != 200) {
        logLine(QStringLiteral("%1 %2: HTTP %3").arg(QLatin1String(what), maskedUrl(url)).arg(response.status));
        throw AppException(Message(MessageKind::releaseInfoHttpFailed, {QString::number(response.status)}));
    }
    // The limit is checked on the whole received body.
    if (response.body.size() > limit)
        throw AppException(Message(MessageKind::releaseInfoInvalid, {Message(MessageKind::contentTooLarge)}));
    co_return response.body;
}

QCoro::Task<UpdateService::Check> UpdateService::check()
{
    const QUrl url(manifestUrl());
    logLine(QStringLiteral("检查更新: %1").arg(maskedUrl(url)));
    const QByteArray manifestBytes = co_await fetchSmall(url, "manifest", manifestLimit, false);
    const QByteArray signature =
        co_await fetchSmall(QUrl(url.toString() + QStringLiteral(".sig")), "signature", signatureLimit, true);
    // Verified before parsing, so unsigned bytes never reach the manifest parser.
    if (!isValidReleaseSignature(setup_.publicKeyPem, manifestBytes, signature))
        throw AppException(MessageKind::releaseSignatureInvalid);

    ReleaseManifest manifest = ReleaseManifest::parse(manifestBytes);
    const auto order = manifest.version <=> setup_.running;
    const Verdict verdict = order > 0 ? Verdict::newer : order == 0 ? Verdict::same : Verdict::older;
    logLine(QStringLiteral("服务器上的版本 %1，当前 %2").arg(manifest.version.toString(), setup_.running.toString()));
    // available_ reflects only the latest check and is cleared whenever it finds nothing newer.
    if (verdict == Verdict::newer)
        available_ = manifest;
    else
        available_.reset();
    co_return Check{verdict, std::move(manifest)};
}

QCoro::Task<std::optional<ReleaseManifest>> UpdateService::checkIfDue(QDateTime now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    bool known = false;
    // known stays false for a missing or non-numeric value, which forces a check.
    const qint64 last = settings_.text(lastCheckKey).value_or(QString()).toLongLong(&known);
    // A stored time later than now does not suppress a check. With the 24-hour interval, a check
    // 10 hours ago skips and one 25 hours ago checks again.
    if (known && last <= nowMs && nowMs - last < std::chrono::milliseconds(checkInterval).count())
        co_return std::nullopt;
    try {
        // Stored before checking, so a failing check still counts and is not retried until the
        // interval passes.
        co_await settings_.setText(lastCheckKey, QString::number(nowMs));
        const Check result = co_await check();
        if (result.verdict == Verdict::newer)
            co_return result.manifest;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("启动时检查更新失败: %1").arg(errorText(error)));
    }
    co_return std::nullopt;
}

Message UpdateService::installUnavailableReason() const
{
    return setup_.launcher->unavailableReason();
}

QCoro::Task<QString> UpdateService::download(ReleaseManifest manifest, Progress progress)
{
    QDir().mkpath(setup_.downloadFolder);
    // Private to this user (0600 here; the user's own temporary folder on
    // Windows), removed again unless the check passes.
    QTemporaryFile file(QDir(setup_.downloadFolder).filePath(QStringLiteral("Tarvo-setup-XXXXXX.exe")));
    // An unopened file also covers a folder that mkpath could not create.
    if (!file.open())
        throw PlatformError(Message(MessageKind::downloadFileNotCreated, {file.errorString()}));

    QNetworkRequest request(manifest.installerUrl);
    request.setRawHeader("User-Agent", clientUserAgent());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    logLine(QStringLiteral("下载安装程序: %1").arg(maskedUrl(manifest.installerUrl)));
    // Freed with deleteLater rather than delete, as the network manager may still deliver its
    // signals.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(downloads_->get(request),
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    // Created before waiting so readyRead is connected in time; for a reply already finished,
    // outcome() reads the whole body.
    InstallerDownload receiving(reply.get(), file, manifest.size, setup_.stallTimeout, std::move(progress));
    // The stall timer bounds the wait: it aborts a download that stops.
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();

    const Message failure = receiving.outcome();
    if (!failure.isEmpty()) {
        logLine(failure.sourceText());
        throw AppException(failure);
    }
    // A checksum mismatch throws here, and the temporary file is removed with it.
    if (receiving.digest() != manifest.sha256) {
        logLine(QStringLiteral("安装程序的 SHA-256 不符"));
        throw AppException(MessageKind::installerChecksumWrong);
    }
    file.close();
    // Only after every check passed does the file outlive this coroutine. Any earlier throw lets
    // QTemporaryFile delete it.
    file.setAutoRemove(false);
    co_return file.fileName();
}

QCoro::Task<void> UpdateService::install(ReleaseManifest manifest, Progress progress)
{
    // Checked before downloading, so an unusable launcher costs no download.
    const Message reason = installUnavailableReason();
    if (!reason.isEmpty())
        throw AppException(reason);
    const QString installer = co_await download(std::move(manifest), std::move(progress));
    try {
        setup_.launcher->start(installer);
    } catch (...) {
        QFile::remove(installer);
        throw;
    }
    logLine(QStringLiteral("安装程序已启动，程序即将退出"));
    Q_EMIT installerStarted();
}
