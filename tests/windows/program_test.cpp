// The program's own Windows paths, with the real services wired as Tarvo.exe
// wires them: the store under %APPDATA%\Tarvo, the login token kept through
// DPAPI, and a connect with the Windows core (xray-core\bin\xray.exe beside
// this program) that sets the user's real proxy values in the registry,
// carries a page and clears them again; an update read from a signed
// manifest, its setup downloaded, checked and started the Windows way.
//
// scripts/windows-program-tests.sh runs it under Wine from the deployed
// program's folder, with the local backend and the demo proxy servers running
// natively on 127.0.0.1. The backend is reached over plain HTTP: Qt's
// Schannel backend hands an added CA to PFXImportCertStore, which Wine's
// crypt32 does not implement, so HTTPS to the test CA cannot work here.
#include "common/service_container.h"
#include "platform/protected_data.h"
#include "platform/registry_system_proxy.h"
#include "platform/win/dpapi.h"
#include "platform/win/registry_win.h"
#include "controllers/app_controller.h"
#include "controllers/auth_controller.h"
#include "controllers/composition.h"
#include "common/errors.h"
#include "platform/installer_launcher.h"
#include "services/settings_service.h"
#include "services/system_proxy_service.h"
#include "services/update_service.h"
#include "services/xray_service.h"

#include "support/await.h"
#include "support/proxy_fetch.h"
#include "support/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostInfo>
#include <QTemporaryDir>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using testing_support::await;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

std::optional<registry::Value> proxySetting(const wchar_t *name)
{
    win::Win32UserRegistry registry;
    std::unique_ptr<registry::Key> key;
    if (registry.openKey(RegistrySystemProxy::settingsKey, key) != registry::success)
        return std::nullopt;
    registry::Value value;
    if (key->query(name, value) != registry::success)
        return std::nullopt;
    return value;
}

bool isListening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(500);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program as main() builds it, over the default store.
struct Program {
    Program()
    {
        await(settings.init());
        services.provide(settings);
        registerServicesAndControllers(services);
    }
    AppController &app() { return services.get<AppController>(); }
    AuthController &auth() { return services.get<AuthController>(); }

    SettingsService settings{SettingsService::defaultDatabaseFile(), SettingsService::platformProtectedData()};
    ServiceContainer services;
};

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TARVO_API_ORIGIN") || qEnvironmentVariableIsEmpty("TARVO_TEST_PAGE"))
            GTEST_SKIP() << "run by scripts/windows-program-tests.sh, which starts the local servers";
    }
};

TEST_F(WindowsProgram, KeepsItsStoreUnderAppDataAndTheLoginTokenThroughDpapi)
{
    const QString folder = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")) + QStringLiteral("/Tarvo");
    EXPECT_EQ(SettingsService::defaultDatabaseFile(), folder + QStringLiteral("/settings.sqlite"));

    QString token;
    {
        Program program;
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/settings.sqlite")));
        await(program.auth().login(QStringLiteral("demo"), QStringLiteral("demo1234")), 30s);
        ASSERT_TRUE(program.auth().state().isLoggedIn());
        token = program.settings.authToken().value_or(QString());
        ASSERT_FALSE(token.isEmpty());
    }

    // Nowhere in the program's folder is the token in the clear; its blob
    // opens only through DPAPI.
    QString blob;
    for (QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories); files.hasNext();) {
        const QString file = files.next();
        EXPECT_FALSE(fileBytes(file).contains(token.toUtf8())) << file.toStdString();
        if (file.endsWith(QStringLiteral("/auth.jwt.bin")))
            blob = file;
    }
    ASSERT_FALSE(blob.isEmpty()) << "no protected token file under " << folder.toStdString();
    EXPECT_EQ(win::unprotectForCurrentUser(fileBytes(blob).toStdString()), token.toStdString());

    // A new start reads it back.
    SettingsService reopened(SettingsService::defaultDatabaseFile(), SettingsService::platformProtectedData());
    await(reopened.init());
    EXPECT_EQ(reopened.authToken(), token);
}

TEST_F(WindowsProgram, ConnectsThroughTheWindowsCoreWithThePacUrlInTheRegistryAndClearsIt)
{
    const QString page = qEnvironmentVariable("TARVO_TEST_PAGE");
    ASSERT_TRUE(QHostInfo::fromName(QUrl(page).host()).addresses().isEmpty())
        << "the demo page's name resolves here: its page would prove nothing";
    ASSERT_FALSE(isListening(XrayService::socksInboundPort) || isListening(XrayService::httpInboundPort))
        << "something else holds the core's ports";

    Program program;
    await(program.auth().bootstrap(), 30s);
    ASSERT_TRUE(program.auth().state().isLoggedIn()) << "the login of the test before is kept";
    await(program.app().bootstrap(), 30s);
    ASSERT_TRUE(waitUntil(
        [&] {
            const AppState &state = program.app().state();
            return !state.fetchingSubscription && !state.nodes.isEmpty() && state.nodes.first().isPremium;
        },
        30s));
    await(program.app().selectNode(program.app().state().nodes.first()));

    await(program.app().connect(), 30s);
    ASSERT_EQ(program.app().state().conn, ConnState::connected)
        << program.app().state().lastError.value_or(Message()).sourceText().toStdString();
    const auto pacUrl = proxySetting(L"AutoConfigURL");
    ASSERT_TRUE(pacUrl) << "PAC mode by default";
    EXPECT_EQ(QString::fromStdWString(pacUrl->text).section(u'/', 0, 2), QStringLiteral("http://127.0.0.1:10810"));
    EXPECT_TRUE(await(testing_support::fetchThroughHttpInbound(page), 30s).contains("Tarvo demo page"));
    EXPECT_TRUE(await(testing_support::fetchThroughSocksInbound(page), 30s).contains("Tarvo demo page"));

    await(program.app().disconnect(), 30s);
    EXPECT_EQ(program.app().state().conn, ConnState::disconnected);
    EXPECT_FALSE(proxySetting(L"AutoConfigURL"));
    const auto enabled = proxySetting(L"ProxyEnable");
    EXPECT_TRUE(enabled && enabled->dword == 0);
    EXPECT_TRUE(waitUntil([] { return !isListening(20808) && !isListening(20809); }, 10s))
        << "the core's ports are still held after disconnect";
}

// The release folder of the local backend holds, made by the script with a
// key pair of the run: "release.json" (version 99.0.0, the stand-in setup,
// signed), "forged.json" (signed by another key) and "wrong-hash.json"
// (signed, naming another SHA-256).
class WindowsUpdate : public WindowsProgram {
protected:
    void SetUp() override
    {
        WindowsProgram::SetUp();
        if (IsSkipped())
            return;
        const QString keyFile = qEnvironmentVariable("TARVO_TEST_RELEASE_KEY");
        if (keyFile.isEmpty())
            GTEST_SKIP() << "the script names the run's release key in TARVO_TEST_RELEASE_KEY";
        ASSERT_TRUE(folder.isValid());
        publicKey = fileBytes(keyFile);
        ASSERT_FALSE(publicKey.isEmpty()) << keyFile.toStdString();
        await(settings.init());
    }

    // An update service of version 0.1.0 reading `manifest` from the backend,
    // downloading into a folder of the test's own.
    std::unique_ptr<UpdateService> updates(const QString &manifest)
    {
        await(settings.setText(UpdateService::manifestUrlKey,
                               qEnvironmentVariable("TARVO_API_ORIGIN") + QStringLiteral("/downloads/tarvo/") + manifest));
        return std::make_unique<UpdateService>(
            settings, UpdateSetup{*VersionNumber::parse(QStringLiteral("0.1.0")), publicKey,
                                  platformInstallerLauncher(), 20s, 20s, downloads()});
    }

    QString downloads() const { return folder.filePath(QStringLiteral("downloads")); }
    QStringList downloaded() const { return QDir(downloads()).entryList(QDir::Files); }

    QTemporaryDir folder;
    QByteArray publicKey;
    SettingsService settings{folder.filePath(QStringLiteral("settings.sqlite")), SettingsService::platformProtectedData()};
};

TEST_F(WindowsUpdate, StartsTheCheckedSetupSilentlyAndAsksTheProgramToQuit)
{
    auto service = updates(QStringLiteral("release.json"));
    const UpdateService::Check check = await(service->check(), 30s);
    ASSERT_EQ(check.verdict, UpdateService::Verdict::newer);
    EXPECT_EQ(check.manifest.version.toString(), QStringLiteral("99.0.0"));

    int quitAsked = 0;
    QObject::connect(service.get(), &UpdateService::installerStarted, [&] { ++quitAsked; });
    await(service->install(check.manifest), 60s);
    EXPECT_EQ(quitAsked, 1);
    // The stand-in notes its arguments beside itself once it has run.
    QString note;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString &name : downloaded())
                if (name.endsWith(QStringLiteral(".exe.ran")))
                    note = QDir(downloads()).filePath(name);
            return !note.isEmpty();
        },
        30s))
        << "the setup did not run; in the folder: " << downloaded().join(u' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return fileBytes(note).split('\n').contains("/RUN"); }, 10s));
    EXPECT_EQ(fileBytes(note).split('\n').mid(0, 2), (QList<QByteArray>{"/S", "/RUN"}));
}

TEST_F(WindowsUpdate, RunsNothingAndKeepsNoFileForAForgedManifestOrAWrongInstaller)
{
    {
        auto service = updates(QStringLiteral("forged.json"));
        try {
            await(service->check(), 30s);
            ADD_FAILURE() << "a manifest signed by another key was taken";
        } catch (const std::exception &error) {
            EXPECT_EQ(errorText(error), QStringLiteral("Exception: 更新信息的签名无效，已拒绝"));
        }
    }
    auto service = updates(QStringLiteral("wrong-hash.json"));
    const UpdateService::Check check = await(service->check(), 30s);
    ASSERT_EQ(check.verdict, UpdateService::Verdict::newer);
    int quitAsked = 0;
    QObject::connect(service.get(), &UpdateService::installerStarted, [&] { ++quitAsked; });
    try {
        await(service->install(check.manifest), 60s);
        ADD_FAILURE() << "an installer of another SHA-256 was started";
    } catch (const std::exception &error) {
        EXPECT_EQ(errorText(error), QStringLiteral("Exception: 安装程序的 SHA-256 校验值不符，已删除下载的文件"));
    }
    EXPECT_EQ(quitAsked, 0);
    EXPECT_TRUE(downloaded().isEmpty()) << "left behind: " << downloaded().join(u' ').toStdString();
}

} // namespace

