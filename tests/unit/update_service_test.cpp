/*
 * Tests version parsing and comparison, manifest parsing, release-signature checks and
 * UpdateService, which the fixture runs against a local HTTP test server. The fixture points the
 * stored manifest URL at that server and answers each request from the `replies` map. It builds
 * the service with a recording launcher, short deadlines and a download folder inside a temporary
 * directory. Tests place a manifest, its signature and an installer in the map, call check() and
 * then install(), and inspect the launcher, signal spies, request log and download folder. The
 * last test runs the same path over HTTPS against the shared local backend.
 */
#include "common/api_origin.h"
#include "common/errors.h"
#include "common/http.h"
#include "common/version_number.h"
#include "platform/installer_launcher.h"
#include "platform/release_signature.h"
#include "services/release_manifest.h"
#include "services/settings_service.h"
#include "services/update_service.h"

#include "support/await.h"
#include "support/dev_backend.h"
#include "support/http_test_server.h"
#include "support/memory_protected_data.h"
#include "support/release_signing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::await;
using testing_support::manifestFor;
using testing_support::installerBytes;
using testing_support::RecordingLauncher;
using testing_support::ReleaseSigner;
using namespace std::chrono_literals;

namespace {

// Dereferences the optional from parse without checking it, so callers pass only text that parses.
VersionNumber version(const char *text)
{
    return *VersionNumber::parse(QString::fromLatin1(text));
}

// Only status and body are set; every other Reply field keeps its default.
HttpTestServer::Reply reply(int status, QByteArray body)
{
    HttpTestServer::Reply made;
    made.status = status;
    made.body = std::move(body);
    return made;
}

// The body stops after `sentBytes` and the connection stays open.
HttpTestServer::Reply stalled(QByteArray body, qsizetype sentBytes)
{
    HttpTestServer::Reply made = reply(200, std::move(body));
    // Used below with 4096 bytes so that the service's 500 ms stallTimeout, not the await timeout,
    // ends the download.
    made.stallAfter = sentBytes;
    return made;
}

// The text of what `task` threw, or a note that it threw nothing.
template <typename T>
QString failureOf(QCoro::Task<T> &&task, std::chrono::milliseconds timeout = 10s)
{
    // Only std::exception is caught and turned into text by errorText; the tests compare that text
    // with an "Exception: " prefix, and any other thrown type propagates.
    try {
        await(std::move(task), timeout);
    } catch (const std::exception &error) {
        return errorText(error);
    }
    return QStringLiteral("(no failure)");
}

} // namespace

// Components compare as numbers, so 10 beats 9. Missing trailing components equal zero (1.2 ==
// 1.2.0), leading zeros are ignored, and toString gives back the canonical text.
TEST(VersionNumber, ComparesNumberByNumberAndRefusesAnythingElse)
{
    EXPECT_GT(version("1.10.0"), version("1.9.2"));
    EXPECT_GT(version("2.0"), version("1.99.99"));
    EXPECT_LT(version("0.1.0"), version("0.1.1"));
    EXPECT_EQ(version("1.2"), version("1.2.0"));
    EXPECT_EQ(version("1.02.0"), version("1.2.0"));
    EXPECT_EQ(version("1.10.0").toString(), QStringLiteral("1.10.0"));
    // Each string is rejected: empty or dotted-empty components, prefixes, suffixes, five
    // components, a comma, a leading space, fullwidth digits, a ten-digit component and signs.
    for (const char *garbage : {"", "v1.2", "1..2", "1.2.", ".1", "1.2-beta", "1.2.3.4.5", "1,2", " 1.2", "１.２",
                                "1234567890.0", "-1.0", "+1"})
        EXPECT_FALSE(VersionNumber::parse(QString::fromUtf8(garbage))) << garbage;
}

TEST(ReleaseManifest, ReadsTheMembersAndNamesWhatIsWrong)
{
    // The third argument is the installer bytes, so the expected size 3 and digest below come from
    // "abc".
    const QByteArray good = manifestFor(QStringLiteral("1.3.0"), QStringLiteral("https://example.com/setup.exe"),
                                        QByteArray("abc"), QStringLiteral("新功能"));
    const ReleaseManifest manifest = ReleaseManifest::parse(good);
    EXPECT_EQ(manifest.version, version("1.3.0"));
    EXPECT_EQ(manifest.installerUrl, QUrl(QStringLiteral("https://example.com/setup.exe")));
    EXPECT_EQ(manifest.size, 3);
    EXPECT_EQ(manifest.sha256.toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(manifest.notes, QStringLiteral("新功能"));

    // A well-formed 64-character digest field, shared by the cases so that each case carries
    // exactly one fault.
    const QByteArray hash = R"("sha256": ")" + QByteArray(64, 'a') + R"(")";
    // Each JSON has one defect and `message` is the fragment its error must contain. Size must be
    // a positive integer below 1099511627776, so "3", 3.5, 0, -3 and larger values all fail.
    const struct {
        QByteArray json;
        const char *message;
    } cases[] = {
        {"not json {", "不是 JSON 对象"},
        {"[1, 2]", "不是 JSON 对象"},
        {R"({"url": "https://e.com/s.exe", )" + hash + R"(, "size": 3})", "缺少 \"version\""},
        {R"({"version": "1.3", )" + hash + R"(, "size": 3})", "缺少 \"url\""},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", "size": 3})", "缺少 \"sha256\""},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", )" + hash + "}", "缺少 \"size\""},
        {R"({"version": 13, "url": "https://e.com/s.exe", )" + hash + R"(, "size": 3})", "\"version\" 应为文本"},
        {R"({"version": "1.3-rc1", "url": "https://e.com/s.exe", )" + hash + R"(, "size": 3})", "版本号"},
        {R"({"version": "1.3", "url": "ftp://e.com/s.exe", )" + hash + R"(, "size": 3})", "http(s)"},
        {R"({"version": "1.3", "url": "file:///C:/s.exe", )" + hash + R"(, "size": 3})", "http(s)"},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", "sha256": "abc", "size": 3})", "64 位"},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", )" + hash + R"(, "size": "3"})", "\"size\" 应为整数"},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", )" + hash + R"(, "size": 3.5})", "\"size\" 应为整数"},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", )" + hash + R"(, "size": 0})", "超出范围"},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", )" + hash + R"(, "size": 1099511627776})", "超出范围"},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", )" + hash + R"(, "size": 18446744073709551615})",
         "超出范围"},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", )" + hash + R"(, "size": -3})", "超出范围"},
        {R"({"version": "1.3", "url": "https://e.com/s.exe", )" + hash + R"(, "size": 3, "notes": 1})",
         "\"notes\" 应为文本"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        try {
            ReleaseManifest::parse(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const AppException &error) {
            // Every error shares the same prefix, followed by the specific reason.
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("更新信息无效: "))) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.message))) << error.message().toStdString();
        }
    }
}

TEST(ReleaseSignature, OnlyTheKeysOwnSignatureOfTheExactBytesPasses)
{
    // Two signers with independent keys, used to show that a valid signature from the wrong key
    // still fails.
    const ReleaseSigner signer;
    const ReleaseSigner other;
    const QByteArray message = "{\"version\": \"1.3.0\"}";
    const QByteArray signature = signer.sign(message);
    EXPECT_TRUE(isValidReleaseSignature(signer.publicKeyPem(), message, signature));

    QByteArray altered = message;
    // Replaces byte 12, the quote before the version, so the message bytes differ from what was
    // signed.
    altered[12] = '4';
    QByteArray flipped = signature;
    // Flips the low bit of one byte near the end of the signature.
    flipped[flipped.size() - 3] = char(flipped[flipped.size() - 3] ^ 0x01);
    EXPECT_FALSE(isValidReleaseSignature(signer.publicKeyPem(), altered, signature)) << "other bytes";
    EXPECT_FALSE(isValidReleaseSignature(signer.publicKeyPem(), message, flipped)) << "a bit of the signature";
    EXPECT_FALSE(isValidReleaseSignature(signer.publicKeyPem(), message, other.sign(message))) << "another key";
    EXPECT_FALSE(isValidReleaseSignature(signer.publicKeyPem(), message, QByteArray())) << "empty";
    EXPECT_FALSE(isValidReleaseSignature(signer.publicKeyPem(), message, "not DER")) << "garbage";

    // A malformed or empty key throws PlatformError instead of returning false, which separates a
    // bad key from a bad signature.
    EXPECT_THROW(isValidReleaseSignature("not a key", message, signature), PlatformError);
    EXPECT_THROW(isValidReleaseSignature(QByteArray(), message, signature), PlatformError);
}

// Members are destroyed in reverse order, so `updates` goes before the `settings` it references
// and `dir` goes last, after the files inside it are released.
class UpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings database lives in the temporary directory and uses in-memory protected
        // data.
        settings = std::make_unique<SettingsService>(dir.filePath(QStringLiteral("settings.sqlite")),
                                                     std::make_unique<MemoryProtectedData>());
        await(settings->init());
        // The request target is looked up verbatim in `replies`; any target without an entry gets
        // a 404.
        server.setHandler([this](const HttpTestServer::Request &request) -> std::optional<HttpTestServer::Reply> {
            const auto found = replies.constFind(QString::fromLatin1(request.target));
            if (found == replies.cend())
                return reply(404, "not found");
            return *found;
        });
        await(settings->setText(UpdateService::manifestUrlKey, server.url(QStringLiteral("/release.json"))));
        launcher = std::make_shared<RecordingLauncher>();
        UpdateSetup setup = UpdateSetup::ofThisProgram();
        // Version 1.2.0 is the baseline that every verdict below is measured against.
        setup.running = version("1.2.0");
        setup.publicKeyPem = signer.publicKeyPem();
        setup.launcher = launcher;
        // Short limits keep the timeout cases well inside the 5-second bounds the tests assert.
        setup.manifestDeadline = 2s;
        setup.stallTimeout = 500ms;
        setup.downloadFolder = downloads();
        updates = std::make_unique<UpdateService>(*settings, std::move(setup));
    }

    QString downloads() const { return dir.filePath(QStringLiteral("downloads")); }
    // Hidden files are listed too, so no partial or temporary download can go unnoticed.
    QStringList leftInDownloads() const { return QDir(downloads()).entryList(QDir::Files | QDir::Hidden); }

    // Serves `manifest` with its signature (or `signature` instead) and the
    // installer at /setup.exe.
    void publish(const QByteArray &manifest, std::optional<QByteArray> signature = std::nullopt)
    {
        // Replaces both entries. By default the signature is this signer's own signature over the
        // exact manifest bytes.
        replies[QStringLiteral("/release.json")] = reply(200, manifest);
        replies[QStringLiteral("/release.json.sig")] = reply(200, signature.value_or(signer.sign(manifest)));
    }
    QByteArray manifestOf(const char *versionText, const QByteArray &announced)
    {
        // The installer URL always points at /setup.exe on the test server; `announced` sets the
        // size and digest the manifest declares.
        return manifestFor(QString::fromLatin1(versionText), server.url(QStringLiteral("/setup.exe")), announced);
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsService> settings;
    HttpTestServer server;
    QHash<QString, HttpTestServer::Reply> replies;
    ReleaseSigner signer;
    std::shared_ptr<RecordingLauncher> launcher;
    std::unique_ptr<UpdateService> updates;
    const QByteArray installer = installerBytes();
};

// Every case reuses one service, so available() must also be cleared when a newer result is
// followed by a same or older one.
TEST_F(UpdateServiceTest, TellsNewerSameAndOlderVersionsApart)
{
    const struct {
        const char *version;
        UpdateService::Verdict verdict;
    } cases[] = {
        {"1.3.0", UpdateService::Verdict::newer},  {"1.10.0", UpdateService::Verdict::newer},
        {"1.2.0", UpdateService::Verdict::same},   {"1.2", UpdateService::Verdict::same},
        {"1.1.9", UpdateService::Verdict::older},  {"0.9", UpdateService::Verdict::older},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        publish(manifestOf(c.version, installer));
        const UpdateService::Check result = await(updates->check());
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.manifest.version, version(c.version));
        EXPECT_EQ(updates->available().has_value(), c.verdict == UpdateService::Verdict::newer);
    }
}

TEST_F(UpdateServiceTest, RefusesManifestsItCannotTrustOrRead)
{
    const QByteArray good = manifestOf("1.3.0", installer);
    QByteArray altered = good;
    // Changes the version after signing while keeping the signature over the original bytes.
    altered.replace("1.3.0", "9.3.0");
    const ReleaseSigner stranger;
    const struct {
        const char *what;
        QByteArray manifest;
        std::optional<QByteArray> signature; // none: the signature file is missing
        const char *message;
    } cases[] = {
        {"no signature file", good, std::nullopt, "更新信息没有签名，已拒绝"},
        {"an empty signature", good, QByteArray(), "更新信息没有签名，已拒绝"},
        {"a signature of other bytes", good, signer.sign("something else"), "更新信息的签名无效，已拒绝"},
        {"changed after signing", altered, signer.sign(good), "更新信息的签名无效，已拒绝"},
        {"signed by another key", good, stranger.sign(good), "更新信息的签名无效，已拒绝"},
        {"garbage as signature", good, QByteArray("0123456789abcdef"), "更新信息的签名无效，已拒绝"},
        {"garbage JSON, signed", "{ not json", signer.sign("{ not json"), "更新信息无效: 不是 JSON 对象"},
        {"no version, signed", R"({"url": "https://e.com/s.exe"})", signer.sign(R"({"url": "https://e.com/s.exe"})"),
         "更新信息无效: 缺少 \"version\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        replies[QStringLiteral("/release.json")] = reply(200, c.manifest);
        // Removing the entry makes the server answer 404 for the signature, which the test expects
        // to count as having no signature.
        if (c.signature)
            replies[QStringLiteral("/release.json.sig")] = reply(200, *c.signature);
        else
            replies.remove(QStringLiteral("/release.json.sig"));
        EXPECT_EQ(failureOf(updates->check()), QStringLiteral("Exception: ") + QString::fromUtf8(c.message));
        // A failed check must leave no earlier result behind in available().
        EXPECT_FALSE(updates->available());
    }

    // Without a manifest the check fails with the HTTP status in its message.
    replies.remove(QStringLiteral("/release.json"));
    EXPECT_EQ(failureOf(updates->check()), QStringLiteral("Exception: 无法读取更新信息：服务器应答 HTTP 404"));
    // No case, signature fault or parse fault, may launch anything.
    EXPECT_TRUE(launcher->started.isEmpty());
}

TEST_F(UpdateServiceTest, GivesUpOnASilentManifestServerAtTheDeadline)
{
    // The server never answers, so only the service's 2-second manifestDeadline can end the check
    // before the 10-second await limit.
    server.setHandler([](const HttpTestServer::Request &) -> std::optional<HttpTestServer::Reply> { return std::nullopt; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(await(updates->check(), 10s), PlatformError);
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(UpdateServiceTest, InstallsOnlyAnInstallerOfTheAnnouncedSizeAndDigest)
{
    publish(manifestOf("1.3.0", installer));
    replies[QStringLiteral("/setup.exe")] = reply(200, installer);
    const UpdateService::Check found = await(updates->check());
    ASSERT_EQ(found.verdict, UpdateService::Verdict::newer);

    // Counts installerStarted emissions, which should happen exactly once per successful install.
    QSignalSpy started(updates.get(), &UpdateService::installerStarted);
    QList<qint64> progress;
    // The callback receives the bytes received so far and the total; the total must equal the
    // announced size.
    await(updates->install(found.manifest, [&](qint64 received, qint64 total) {
        EXPECT_EQ(total, installer.size());
        progress.append(received);
    }));
    ASSERT_EQ(launcher->started.size(), 1);
    EXPECT_EQ(launcher->contents, installer);
    // The installer must be launched from inside the configured downloads folder.
    EXPECT_TRUE(QFileInfo(launcher->started.first()).absolutePath() == QDir(downloads()).absolutePath());
    // The launched file must have neither group nor other read permission.
    EXPECT_EQ(launcher->permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(started.size(), 1);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), installer.size());
    // Progress never goes backwards and ends at the full size.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(UpdateServiceTest, RunsNothingAndKeepsNothingWhenTheDownloadIsWrong)
{
    QByteArray otherBytes = installer;
    // Flips one bit at byte 1000: the size stays the same but the digest differs.
    otherBytes[1000] = char(otherBytes[1000] ^ 0x20);
    // A raw response that announces the full length, sends only 50000 bytes and then closes the
    // connection.
    QByteArray cutReply = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(installer.size())
        + "\r\nConnection: close\r\n\r\n" + installer.left(50000);
    const struct {
        const char *what;
        QByteArray announced;  // what the manifest's size and digest describe
        HttpTestServer::Reply served;
        const char *message;
    } cases[] = {
        {"other bytes of the same size", installer, reply(200, otherBytes), "安装程序的 SHA-256 校验值不符，已删除下载的文件"},
        {"fewer bytes than announced", installer + "tail", reply(200, installer), "下载不完整：收到"},
        {"more bytes than announced", installer.left(1000), reply(200, installer), "比更新信息所写的 1000 字节大"},
        {"the connection closed early", installer, HttpTestServer::rawThenClose(cutReply), "下载"},
        {"a stalled body", installer, stalled(installer, 4096), "下载超时"},
        {"no installer there", installer, reply(404, "not found"), "服务器应答 HTTP 404"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        publish(manifestOf("1.3.0", c.announced));
        replies[QStringLiteral("/setup.exe")] = c.served;
        const UpdateService::Check found = await(updates->check());
        QElapsedTimer clock;
        clock.start();
        const QString failure = failureOf(updates->install(found.manifest));
        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.message))) << failure.toStdString();
        // Each failure must come quickly, including the stalled body, which relies on the 500 ms
        // stallTimeout.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_TRUE(launcher->started.isEmpty());
        // No file may remain after any failure, hidden files included.
        EXPECT_EQ(leftInDownloads(), QStringList());
    }
}

TEST_F(UpdateServiceTest, WhereThePackageManagerUpdatesNothingIsDownloaded)
{
    // This program runs here only, where the platform's launcher is the stand-in.
    launcher->reason = platformInstallerLauncher()->unavailableReason().sourceText();
    // The recording launcher takes on the platform launcher's refusal, so install() should stop
    // there.
    ASSERT_EQ(launcher->reason, QStringLiteral("此系统上的 Tarvo 由软件包管理器更新，请用它安装新版本"));
    publish(manifestOf("1.3.0", installer));
    replies[QStringLiteral("/setup.exe")] = reply(200, installer);
    const UpdateService::Check found = await(updates->check());
    // install() fails with exactly the launcher's reason.
    EXPECT_EQ(failureOf(updates->install(found.manifest)), QStringLiteral("Exception: ") + launcher->reason);
    // The refusal must come before any download: /setup.exe is never requested.
    for (const HttpTestServer::Request &request : server.requests())
        EXPECT_NE(request.target, "/setup.exe");
    EXPECT_TRUE(launcher->started.isEmpty());
}

TEST_F(UpdateServiceTest, ChecksAtStartAtMostOnceADay)
{
    publish(manifestOf("1.3.0", installer));
    // Counts manifest fetches from the server's request log to see whether a check actually ran.
    const auto manifestRequests = [this] {
        return std::count_if(server.requests().begin(), server.requests().end(),
                             [](const HttpTestServer::Request &r) { return r.target == "/release.json"; });
    };
    const QDateTime first = QDateTime::fromString(QStringLiteral("2026-12-17T08:00:00Z"), Qt::ISODate);
    // The first call is due, fetches the manifest and returns it because 1.3.0 is newer than
    // 1.2.0.
    const auto found = await(updates->checkIfDue(first));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, version("1.3.0"));
    EXPECT_EQ(manifestRequests(), 1);

    // 23 hours later the check is not due and no request is made.
    EXPECT_FALSE(await(updates->checkIfDue(first.addSecs(23 * 3600))));
    EXPECT_EQ(manifestRequests(), 1);
    // The day is kept in the store, not in this object.
    UpdateSetup setup = UpdateSetup::ofThisProgram();
    setup.running = version("1.2.0");
    setup.publicKeyPem = signer.publicKeyPem();
    setup.launcher = launcher;
    // A second service on the same settings store, with default deadlines, sees the check recorded
    // by the first.
    UpdateService restarted(*settings, std::move(setup));
    // One hour after the first check it is still not due, even for the new object.
    EXPECT_FALSE(await(restarted.checkIfDue(first.addSecs(3600))));
    EXPECT_EQ(manifestRequests(), 1);

    // 25 hours after the first check another fetch happens.
    EXPECT_TRUE(await(updates->checkIfDue(first.addSecs(25 * 3600))));
    EXPECT_EQ(manifestRequests(), 2);

    // A failing check is only logged, and counts as the day's check.
    replies.remove(QStringLiteral("/release.json.sig"));
    // The missing signature makes the check fail; it returns empty instead of throwing, yet the
    // fetch still counts.
    EXPECT_FALSE(await(updates->checkIfDue(first.addSecs(50 * 3600))));
    EXPECT_EQ(manifestRequests(), 3);
    // One hour after the failed check nothing is due, so the failure counted as that day's check.
    EXPECT_FALSE(await(updates->checkIfDue(first.addSecs(51 * 3600))));
    EXPECT_EQ(manifestRequests(), 3);
}

TEST_F(UpdateServiceTest, ReadsTheManifestFromTheStoredUrlOrTheBackendsOrigin)
{
    // A non-empty stored URL takes precedence.
    EXPECT_EQ(updates->manifestUrl(), server.url(QStringLiteral("/release.json")));
    // An empty stored value falls back to the backend origin plus the fixed release path, which
    // equals defaultManifestUrl().
    await(settings->setText(UpdateService::manifestUrlKey, QString()));
    EXPECT_EQ(updates->manifestUrl(), apiOrigin() + QStringLiteral("/downloads/tarvo/release.json"));
    EXPECT_EQ(UpdateService::defaultManifestUrl(), updates->manifestUrl());
}

// The local backend serves the release files of its release folder, and the
// whole road runs over HTTPS against it.
TEST(UpdateFromLocalBackend, FindsDownloadsAndStartsTheNewVersion)
{
    // Static, so the folder lasts as long as the shared backend that is given its path.
    static QTemporaryDir releases;
    auto *backend = testing_support::sharedDevBackend({QStringLiteral("--release-folder"), releases.path()});
    ASSERT_TRUE(backend);
    const ReleaseSigner signer;
    // A 64 KiB installer, so the HTTPS download spans more than a few reads.
    const QByteArray installer = installerBytes(64 * 1024);
    const QByteArray manifest =
        manifestFor(QStringLiteral("2.0.0"), backend->httpsOrigin + QStringLiteral("/downloads/tarvo/Tarvo-2.0.0-setup.exe"),
                    installer, QStringLiteral("Tarvo 2.0"));
    // ASSERT_TRUE inside the lambda returns only from the lambda, not from the test.
    const auto put = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    put(releases.filePath(QStringLiteral("release.json")), manifest);
    put(releases.filePath(QStringLiteral("release.json.sig")), signer.sign(manifest));
    put(releases.filePath(QStringLiteral("Tarvo-2.0.0-setup.exe")), installer);

    QTemporaryDir dir;
    SettingsService settings(dir.filePath(QStringLiteral("settings.sqlite")), std::make_unique<MemoryProtectedData>());
    await(settings.init());
    await(settings.setText(UpdateService::manifestUrlKey, backend->httpsOrigin + QStringLiteral("/downloads/tarvo/release.json")));
    auto launcher = std::make_shared<RecordingLauncher>();
    // `running` is left at this program's own version; the verdict is expected to be newer than
    // 2.0.0.
    UpdateSetup setup = UpdateSetup::ofThisProgram();
    setup.publicKeyPem = signer.publicKeyPem();
    setup.launcher = launcher;
    setup.downloadFolder = dir.filePath(QStringLiteral("downloads"));
    UpdateService updates(settings, std::move(setup));

    // Longer limits than in the fixture tests, since the HTTPS backend is involved.
    const UpdateService::Check found = await(updates.check(), 30s);
    ASSERT_EQ(found.verdict, UpdateService::Verdict::newer);
    EXPECT_EQ(found.manifest.notes, QStringLiteral("Tarvo 2.0"));
    await(updates.install(found.manifest), 30s);
    ASSERT_EQ(launcher->started.size(), 1);
    EXPECT_EQ(launcher->contents, installer);

    // Only plain names inside the folder are served.
    HttpClient client(10s);
    // A parent reference, an encoded traversal, a hidden name and a missing file must all get 404.
    for (const char *path : {"/downloads/tarvo/..", "/downloads/tarvo/%2E%2E%2Fstate.json", "/downloads/tarvo/.hidden",
                             "/downloads/tarvo/missing.exe"}) {
        const HttpResponse response = await(client.send({"GET", QUrl(backend->httpsOrigin + QLatin1String(path)), {}, {}, false}));
        EXPECT_EQ(response.status, 404) << path;
    }
}
