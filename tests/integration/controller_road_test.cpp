// AppController and AuthController with the real services: the real core
// (v2ray behind the rig's shim) and a real proxy server, the real PAC server,
// the system-proxy stand-in, a fake PowerShell for TUN mode, and a backend and
// subscription served on loopback.
#include "rig/rig.h"
#include "rig/rig_suite.h"

#include "common/api_origin.h"
#include "common/errors.h"
#include "common/json.h"
#include "platform/local_processes.h"
#include "platform/registry_system_proxy.h"
#include "controllers/account_controller.h"
#include "controllers/app_controller.h"
#include "controllers/auth_controller.h"
#include "controllers/controller_test_access.h"
#include "services/account_service.h"
#include "services/auth_service.h"
#include "services/clipboard_import_service.h"
#include "services/core_record.h"
#include "services/device_service.h"
#include "services/latency_tester.h"
#include "services/pac_service.h"
#include "services/real_delay_tester.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"
#include "services/system_proxy_service.h"
#include "services/traffic_stats_client.h"
#include "services/tun_service.h"
#include "services/xray_service.h"

#include "support/await.h"
#include "support/ends_at_exit.h"
#include "support/dev_backend.h"
#include "support/http_test_server.h"
#include "support/memory_protected_data.h"
#include "support/memory_registry.h"
#include "support/proxy_fetch.h"
#include "support/temp_env.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <csignal>

using testing_support::await;
using testing_support::EndsAtExit;
using testing_support::fetchThroughHttpInbound;
using testing_support::fetchThroughSocksInbound;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// With urlSafe the URL alphabet is used without trailing "=", as share links use in their user
// part; otherwise the standard alphabet with padding.
QString base64(const QByteArray &bytes, bool urlSafe = false)
{
    return QString::fromLatin1(bytes.toBase64(urlSafe ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                                      : QByteArray::Base64Encoding));
}

// A reply in the shape the free-content route gives: a success flag and data.content holding the
// base64 of the links joined by newlines. Example: two links become one base64 string of
// "link1\nlink2".
QByteArray envelope(const QStringList &links)
{
    Json body = {{"success", true}, {"data", {{"content", toJsonString(base64(links.join(u'\n').toUtf8()))}}}};
    return body.dump().c_str();
}

// The registry's system proxy with its clearings counted, and global mode
// failing on demand once everything is written (the worst half-done state).
// Called on the service's worker thread, read on the test's.
class WatchedProxy final : public SystemProxy {
public:
    // Shared between the service's worker thread and the test thread, hence atomics.
    struct Watch {
        std::atomic<int> clears = 0;
        std::atomic<bool> failGlobal = false;
    };
    WatchedProxy(std::unique_ptr<SystemProxy> inner, Watch &watch) : inner_(std::move(inner)), watch_(watch) {}
    void setGlobal(const QString &server, const QStringList &bypass) override
    {
        // The inner proxy writes everything before the throw, so a failing global mode leaves the
        // registry fully written and the service has to clear it.
        inner_->setGlobal(server, bypass);
        if (watch_.failGlobal)
            throw PlatformError(QStringLiteral("gsettings did not answer"));
    }
    void setPacUrl(const QString &url) override { inner_->setPacUrl(url); }
    void clear() override
    {
        // Counted before delegating, so a clear that throws is still counted.
        ++watch_.clears;
        inner_->clear();
    }
    ProxySettings current() const override { return inner_->current(); }
    // The crash-time clear is passed straight through and is not counted in `clears`.
    std::unique_ptr<CrashAction> prepareCrashClear() override { return inner_->prepareCrashClear(); }

private:
    std::unique_ptr<SystemProxy> inner_;
    Watch &watch_;
};

// Everything a controller needs, wired as the container wires it, but with
// the outside world on loopback and the operating system in temp files and
// in memory.
class ControllerRoadTest : public RigSuite<ControllerRoadTest> {
public:
    // One server for the whole suite; its port, kept in ssPort, is the one every ssLink points at.
    static void startServers(ProxyRig &rig)
    {
        ssPort = rig.startShadowsocksServer(QStringLiteral("aes-256-gcm"), QStringLiteral("road-pw"));
    }

protected:
    static void SetUpTestSuite()
    {
        // The backend origin is read once per process, so one backend serves
        // every suite of this program.
        if (!backend) {
            // Created once and never replaced, so every later suite finds the same port in the
            // environment.
            backend = new HttpTestServer;
            qputenv("TARVO_API_ORIGIN", QStringLiteral("http://127.0.0.1:%1").arg(backend->port()).toUtf8());
        }
        // Runs before any fixture is constructed, which matters because accountOrigin's
        // initializer reads the origin set just above.
        RigSuite::SetUpTestSuite();
    }

    void SetUp() override
    {
        // If the rig could not be set up, the base setup fails fatally and nothing else is built.
        RigSuite::SetUp();
        if (HasFatalFailure())
            return;
        // APPDATA points into this test's temporary folder, so anything the services keep under it
        // starts empty for each test.
        appData.emplace("APPDATA", dir.filePath(QStringLiteral("appdata")).toUtf8());
        // The fake PowerShell keeps its state in this folder. Writing "refuse" to ps/mode makes it
        // fail the TUN scripts.
        qputenv("FAKE_PS_STATE", dir.filePath(QStringLiteral("ps")).toLocal8Bit());
        QDir().mkpath(dir.filePath(QStringLiteral("ps")));
        // tun2socks only has to exist; the fake PowerShell plays the scripts.
        QDir().mkpath(rig->appFolder() + QStringLiteral("/xray-core/bin"));
        QFile tun2socks(rig->appFolder() + QStringLiteral("/xray-core/bin/tarvo-tun"));
        // Opening for writing creates the file empty; only its existence is checked.
        tun2socks.open(QIODevice::WriteOnly);

        // Two free nodes, both on the suite's one server.
        freeLinks = {ssLink(QStringLiteral("免费 A")), ssLink(QStringLiteral("免费 B"))};
        // Routes by path prefix: free content, then the user's subscription, then a handler a test
        // may set, and otherwise a 404. Paths such as /custom/sub and /custom/other all match
        // "/custom".
        backend->setHandler([this](const HttpTestServer::Request &request) -> std::optional<HttpTestServer::Reply> {
            if (request.target.startsWith("/wp-json/zelk-sub/v1/free-content")) {
                // Any status but 200 makes the free subscription fail with a short JSON message.
                if (freeStatus != 200)
                    return HttpTestServer::json(freeStatus, R"({"message":"down"})");
                return HttpTestServer::json(200, envelope(freeLinks));
            }
            if (request.target.startsWith("/custom")) {
                // The user's subscription is plain base64 of the links, not the backend's
                // envelope. The usage header is added only when a test sets it.
                HttpTestServer::Reply reply = HttpTestServer::json(200, base64(customLinks.join(u'\n').toUtf8()).toUtf8());
                if (!customUsage.isEmpty())
                    reply.headers.append({"Subscription-Userinfo", customUsage});
                return reply;
            }
            if (backendHandler)
                return backendHandler(request);
            return HttpTestServer::json(404, R"({"code":"rest_no_route","message":"no route"})");
        });

        // The store is a SQLite file in the temporary folder, with protected data kept in memory.
        settings = std::make_unique<SettingsService>(dir.filePath(QStringLiteral("settings.sqlite")),
                                                     std::make_unique<MemoryProtectedData>());
        await(settings->init());
        subscriptions = std::make_unique<SubscriptionService>(5s);
        account = std::make_unique<AccountService>(5s, accountOrigin);
        xray = std::make_unique<XrayService>(rig->appFolder(), dir.filePath(QStringLiteral("support")));
        // The registry-backed system proxy writes to the in-memory registry and records
        // notifications in `notifications`. WatchedProxy wraps it to count clears and to fail
        // global mode on demand.
        systemProxy = std::make_unique<SystemProxyService>(std::make_unique<WatchedProxy>(
            std::make_unique<RegistrySystemProxy>(registry.share(), std::make_unique<RecordingInternetOptions>(notifications)),
            proxyWatch));
        // Picked once per test and reused after a restart, so the PAC URL stays the same across
        // restarts.
        pacPort = ProxyRig::freePort();
        pac = std::make_unique<PacService>(*settings, PacService::defaultAssetFolder(), pacPort);
        latency = std::make_unique<LatencyTester>();
        realDelay = std::make_unique<RealDelayTester>(*xray);
        // The TUN service gets its own folder, the rig's app folder where the placeholder tunnel
        // binary was made, and the fake PowerShell from the fixtures.
        tun = std::make_unique<TunService>(TunService::Setup{dir.filePath(QStringLiteral("tun")), rig->appFolder(),
                                                             QStringLiteral(TARVO_FIXTURES_DIR "/fake-powershell/powershell.exe"),
                                                             QString()});
        // A fixed host name gives a stable device name.
        devices = std::make_unique<DeviceService>(*settings, [] { return QStringLiteral("road-host"); });
        authService = std::make_unique<AuthService>(*settings, *devices, 5s, accountOrigin);
        makeControllers();
    }

    // The two controllers as a start of the program makes them, over the
    // services and the store of this test.
    void makeControllers()
    {
        // The old subscription is dropped first so it stops appending to `states`. The app
        // controller is destroyed before the auth controller it refers to is replaced.
        history = {};
        app.reset();
        authController = std::make_unique<AuthController>(
            AuthController::Services{*settings, *authService, *account, *devices});
        // The same services are handed over on every call, so only the controllers are new.
        app = std::make_unique<AppController>(AppController::Services{*settings, *subscriptions, *account, *xray,
                                                                      *systemProxy, *pac, *latency, *tun,
                                                                      *authController, *realDelay});
        // Every state the app controller publishes is appended to `states`, in order.
        history = app->subscribe([this](const AppState &, const AppState &current) { states.append(current); });
    }

    // The next start of the program: the store read anew from its file, and
    // the services that hold it and the controllers made again.
    void restartOverTheSameStore()
    {
        // Everything that refers to the old store goes first, dependents before what they depend
        // on: the subscription, the app controller, the auth controller, the auth service, the
        // device service and the PAC service. The services kept across the restart take no store.
        history = {};
        app.reset();
        authController.reset();
        authService.reset();
        devices.reset();
        pac.reset();
        // The new store reads the same SQLite file the previous one wrote.
        settings = std::make_unique<SettingsService>(dir.filePath(QStringLiteral("settings.sqlite")),
                                                     std::make_unique<MemoryProtectedData>());
        await(settings->init());
        pac = std::make_unique<PacService>(*settings, PacService::defaultAssetFolder(), pacPort);
        devices = std::make_unique<DeviceService>(*settings, [] { return QStringLiteral("road-host"); });
        authService = std::make_unique<AuthService>(*settings, *devices, 5s, accountOrigin);
        makeControllers();
    }

    // The nodes the clipboard importer recognises in the text, each with a new id.
    QList<ProxyNode> pasted(const QString &text) const { return ClipboardImportService().classify(text).nodes; }

    void TearDown() override
    {
        // Disconnecting stops the core, the PAC server and the system proxy before the next test
        // uses the same ports.
        if (app)
            await(app->disconnect(), 30s);
    }

    QString ssLink(const QString &name) const
    {
        // A share link: the base64url of "aes-256-gcm:road-pw" as the user part, loopback with the
        // suite server's port, and the percent-encoded name as the fragment.
        return QStringLiteral("ss://%1@127.0.0.1:%2#%3")
            .arg(base64("aes-256-gcm:road-pw", true))
            .arg(ssPort)
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)));
    }
    std::optional<registry::Value> registryValue(const wchar_t *name) const
    {
        return registry.value(RegistrySystemProxy::settingsKey, name);
    }
    bool systemProxyCleared() const
    {
        const auto enable = registryValue(L"ProxyEnable");
        // Cleared means ProxyEnable exists and is 0 while AutoConfigURL and ProxyServer are both
        // absent. A missing ProxyEnable does not count as cleared.
        return enable && enable->dword == 0 && !registryValue(L"AutoConfigURL") && !registryValue(L"ProxyServer");
    }

    void bootstrapAndWaitForRefresh()
    {
        await(app->bootstrap());
        // Bootstrap shows cached nodes at once and then refreshes in the background. The wait ends
        // when that refresh is over and some nodes are listed.
        ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription && !app->state().nodes.isEmpty(); }, 20s));
    }

    QStringList names() const
    {
        QStringList list;
        for (const ProxyNode &node : app->state().nodes)
            list.append(node.name);
        return list;
    }

    QList<ConnState> connStates() const
    {
        // Runs of equal states collapse into one. Example: connected, connected, connecting,
        // connected becomes connected, connecting, connected.
        QList<ConnState> list;
        for (const AppState &state : states)
            if (list.isEmpty() || list.last() != state.conn)
                list.append(state.conn);
        return list;
    }

    QTemporaryDir dir;
    // Where the account services go; the subscriptions stay on `backend`.
    QString accountOrigin = apiOrigin();
    std::optional<ScopedEnv> appData;
    QStringList freeLinks;
    QStringList customLinks;
    QByteArray customUsage;
    // The status the free-content route answers with; anything but 200 makes it fail.
    int freeStatus = 200;
    // Requests no built-in route claims go here when a test sets it.
    HttpTestServer::Handler backendHandler;
    MemoryUserRegistry registry;
    // Filled by the recording internet options each time the registry proxy notifies the system.
    std::vector<unsigned long> notifications;
    WatchedProxy::Watch proxyWatch;
    quint16 pacPort = 0;

    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<SubscriptionService> subscriptions;
    std::unique_ptr<AccountService> account;
    std::unique_ptr<XrayService> xray;
    std::unique_ptr<SystemProxyService> systemProxy;
    std::unique_ptr<PacService> pac;
    std::unique_ptr<LatencyTester> latency;
    std::unique_ptr<RealDelayTester> realDelay;
    std::unique_ptr<TunService> tun;
    std::unique_ptr<DeviceService> devices;
    std::unique_ptr<AuthService> authService;
    std::unique_ptr<AuthController> authController;
    std::unique_ptr<AppController> app;
    // While held, every published state lands in `states`; assigning an empty subscription stops
    // that.
    StateHolder<AppState>::Subscription history;
    QList<AppState> states;

    // Shared across suites: it is created once and its port is fixed in the environment for the
    // process.
    static inline HttpTestServer *backend = nullptr;
    static inline quint16 ssPort = 0;
};

ProxyNode node(const char *id, const char *name)
{
    // Port 1 on loopback: such nodes are only listed and cached, never connected through.
    return ProxyNode::fromJson(Json{{"id", id}, {"name", name}, {"protocol", "ss"}, {"address", "127.0.0.1"},
                                    {"port", 1}, {"cipher", "aes-256-gcm"}, {"userId", "x"}});
}

} // namespace

TEST_F(ControllerRoadTest, PacThenGlobalOnTheSameCoreThenTunThroughAFullReconnect)
{
    // Bootstrap fetches the two free nodes and selects one.
    bootstrapAndWaitForRefresh();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("免费 A"), QStringLiteral("免费 B")}));
    ASSERT_TRUE(app->state().selected);

    // The first connect is in PAC mode: AutoConfigURL holds this run's PAC URL, ProxyEnable stays
    // 0 and the PAC server listens. A fetch through the core's inbound must return the rig's
    // token.
    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    EXPECT_EQ(app->state().lastInfo, QStringLiteral("已连接 · 免费 A"));
    EXPECT_EQ(registryValue(L"AutoConfigURL")->text, pac->pacUrl().toStdWString());
    EXPECT_EQ(registryValue(L"ProxyEnable")->dword, 0u);
    EXPECT_TRUE(ProxyRig::isListening(pacPort)) << "the PAC server runs";
    EXPECT_EQ(await(fetchThroughSocksInbound(rig->webUrl()), 30s), rig->token());
    // The core's process id, compared below to see whether a mode switch restarted it.
    const qint64 core = xray->processId();

    // PAC to global only rewrites the system proxy: the same core keeps running, ProxyEnable
    // becomes 1 with the inbound as server, and the PAC URL is removed. The mode is also stored.
    await(app->setMode(ProxyMode::global), 30s);
    EXPECT_EQ(app->state().conn, ConnState::connected);
    EXPECT_EQ(xray->processId(), core) << "switching between PAC and global keeps the core";
    EXPECT_EQ(registryValue(L"ProxyEnable")->dword, 1u);
    EXPECT_EQ(registryValue(L"ProxyServer")->text, L"127.0.0.1:20809");
    EXPECT_FALSE(registryValue(L"AutoConfigURL"));
    EXPECT_EQ(settings->mode(), ProxyMode::global);

    // Only the states of the TUN switch are kept, so connStates shows its whole path: still
    // connected, connecting, connected again.
    states.clear();
    await(app->setMode(ProxyMode::tun), 30s);
    EXPECT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    EXPECT_THAT(connStates(), ::testing::ElementsAre(ConnState::connected, ConnState::connecting, ConnState::connected));
    EXPECT_NE(xray->processId(), core) << "TUN mode restarts everything";
    EXPECT_TRUE(tun->isRunning());
    // The lock file exists while TUN runs and is gone after the disconnect.
    EXPECT_TRUE(QFile::exists(tun->lockFile()));
    EXPECT_EQ(await(fetchThroughSocksInbound(rig->webUrl()), 30s), rig->token());

    await(app->disconnect(), 30s);
    EXPECT_EQ(app->state().conn, ConnState::disconnected);
    EXPECT_EQ(app->state().lastInfo, QStringLiteral("已断开"));
    EXPECT_FALSE(tun->isRunning());
    EXPECT_FALSE(QFile::exists(tun->lockFile())) << "tun-down ran";
    EXPECT_TRUE(systemProxyCleared());
    // The inbound ports free up only after the core's process has ended, so the test waits up to 5
    // s.
    EXPECT_TRUE(waitUntil([] { return !ProxyRig::isListening(20808) && !ProxyRig::isListening(20809); }, 5s));
    EXPECT_FALSE(ProxyRig::isListening(pacPort));
}

TEST_F(ControllerRoadTest, ATunStartRefusedWhileConnectedBringsThePreviousModeBack)
{
    bootstrapAndWaitForRefresh();
    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    // Makes the fake PowerShell refuse the TUN start, which it reports as exit code 99.
    QFile refuse(dir.filePath(QStringLiteral("ps/mode")));
    ASSERT_TRUE(refuse.open(QIODevice::WriteOnly));
    refuse.write("refuse");
    refuse.close();

    // The failed TUN start puts the previous mode back in the state and the store, reconnects in
    // PAC mode, and reports the error with the exit code. The PAC URL is set again and traffic
    // flows.
    await(app->setMode(ProxyMode::tun), 60s);
    EXPECT_EQ(app->state().mode, ProxyMode::pac);
    EXPECT_EQ(settings->mode(), ProxyMode::pac);
    EXPECT_EQ(app->state().conn, ConnState::connected);
    EXPECT_TRUE(app->state().lastError.value_or(Message()).sourceText().startsWith(QStringLiteral("连接失败: TUN 启动失败 (exit=99)")))
        << app->state().lastError.value_or(Message()).sourceText().toStdString();
    EXPECT_FALSE(tun->isRunning());
    EXPECT_EQ(registryValue(L"AutoConfigURL")->text, pac->pacUrl().toStdWString());
    EXPECT_EQ(await(fetchThroughSocksInbound(rig->webUrl()), 30s), rig->token());
}

TEST_F(ControllerRoadTest, ACoreThatDiesWhileConnectedEndsTheConnection)
{
    // Each round starts from a fresh bootstrap and its own mode, then kills the core.
    for (const ProxyMode mode : {ProxyMode::pac, ProxyMode::global}) {
        SCOPED_TRACE(int(mode));
        bootstrapAndWaitForRefresh();
        await(app->setMode(mode));
        await(app->connect(), 30s);
        ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();

        ::kill(pid_t(xray->processId()), SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return app->state().conn == ConnState::error; }, 10s));
        // The error names the exit code; the traffic counter stops, the system proxy is cleared,
        // and the PAC server and the inbounds are gone.
        EXPECT_THAT(app->state().lastError.value_or(Message()).sourceText().toStdString(),
                    ::testing::MatchesRegex("核心已退出 \\(code [0-9]+\\)，已断开连接"));
        EXPECT_FALSE(ControllerTestAccess::trafficStats(app->connection()).isActive());
        EXPECT_FALSE(app->traffic().state().measuring);
        EXPECT_TRUE(systemProxyCleared());
        EXPECT_FALSE(ProxyRig::isListening(pacPort));
        EXPECT_TRUE(waitUntil([] { return !ProxyRig::isListening(20808) && !ProxyRig::isListening(20809); }, 5s));
    }
}

TEST_F(ControllerRoadTest, AConnectADisconnectAndACoreExitEachClearTheSystemProxyOnce)
{
    bootstrapAndWaitForRefresh();
    for (const ProxyMode mode : {ProxyMode::pac, ProxyMode::global}) {
        SCOPED_TRACE(int(mode));
        await(app->setMode(mode));
        // Reset per mode. A connect clears once before the core starts and a disconnect clears
        // once more, giving 1 and then 2.
        proxyWatch.clears = 0;
        await(app->connect(), 30s);
        ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
        EXPECT_EQ(proxyWatch.clears, 1) << "before the core starts";
        await(app->disconnect(), 30s);
        EXPECT_EQ(proxyWatch.clears, 2);
        EXPECT_TRUE(systemProxyCleared());
    }
    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected);
    // Reset after the connect, so only the clear caused by the core's exit is counted.
    proxyWatch.clears = 0;
    ::kill(pid_t(xray->processId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return app->state().conn == ConnState::error; }, 10s));
    EXPECT_EQ(proxyWatch.clears, 1);
    EXPECT_TRUE(systemProxyCleared());
}

TEST_F(ControllerRoadTest, AGlobalModeThatFailsHalfWrittenFailsTheConnectAndLeavesNothingSet)
{
    bootstrapAndWaitForRefresh();
    await(app->setMode(ProxyMode::global));
    // setGlobal writes everything and then throws. The connect fails with the thrown message after
    // the connect prefix, and a second clear removes what was written.
    proxyWatch.failGlobal = true;
    await(app->connect(), 30s);
    EXPECT_EQ(app->state().conn, ConnState::error);
    EXPECT_EQ(app->state().lastError, QStringLiteral("连接失败: gsettings did not answer"));
    EXPECT_TRUE(systemProxyCleared()) << "what was written is cleared";
    EXPECT_EQ(proxyWatch.clears, 2) << "before the core starts, and after the failure";
    EXPECT_FALSE(xray->isRunning());
    EXPECT_FALSE(ProxyRig::isListening(pacPort));
}

TEST_F(ControllerRoadTest, TrafficIsReadOnlyWhileConnectedAndCountsThatConnectionOnly)
{
    bootstrapAndWaitForRefresh();
    // Reached through the controller's test access to see whether the stats client polls.
    TrafficStatsClient &stats = ControllerTestAccess::trafficStats(app->connection());
    EXPECT_FALSE(stats.isActive());

    qint64 firstDownlink = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        await(app->connect(), 30s);
        ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
        EXPECT_TRUE(stats.isActive());
        EXPECT_EQ(await(fetchThroughSocksInbound(rig->webUrl()), 30s), rig->token());
        // Waits until at least the token's length has been counted as downlink.
        ASSERT_TRUE(waitUntil(
            [&] { return app->traffic().state().measuring && app->traffic().state().total.downlink >= rig->token().size(); },
            10s));
        // This connection's own: the round before moved as much again.
        if (round == 0)
            firstDownlink = app->traffic().state().total.downlink;
        else
            EXPECT_LT(app->traffic().state().total.downlink, firstDownlink * 3 / 2);

        await(app->disconnect(), 30s);
        EXPECT_FALSE(stats.isActive());
        EXPECT_FALSE(app->traffic().state().measuring);
        EXPECT_EQ(app->traffic().state().total, TrafficCounters{});
        // Compares the number of queries before and after a 2.5 s wait; any new query while
        // disconnected fails the test.
        const int asked = stats.queriesSent();
        EXPECT_FALSE(waitUntil([&] { return stats.queriesSent() != asked; }, 2500ms))
            << "nothing is asked while disconnected";
    }
}

TEST_F(ControllerRoadTest, StartUpClearsProxySettingsLeftByAnEarlierRunOnly)
{
    // Writes ProxyEnable and ProxyServer as given. An empty PAC URL deletes AutoConfigURL.
    const auto setSettings = [this](std::uint32_t enable, const std::wstring &server, const std::wstring &pacUrl) {
        std::unique_ptr<registry::Key> key;
        ASSERT_EQ(registry.openKey(RegistrySystemProxy::settingsKey, key), registry::success);
        key->setDword(L"ProxyEnable", enable);
        key->setString(L"ProxyServer", server);
        if (pacUrl.empty())
            key->deleteValue(L"AutoConfigURL");
        else
            key->setString(L"AutoConfigURL", pacUrl);
    };
    // A PAC URL on this test's PAC port, as this program writes it.
    const std::wstring ourPac = QStringLiteral("http://127.0.0.1:%1/proxy.pac?v=1").arg(pacPort).toStdWString();
    const struct {
        const char *what;
        std::uint32_t enable;
        std::wstring server;
        std::wstring pacUrl;
        bool cleared;
    } cases[] = {
        {"global mode of a killed run", 1, L"127.0.0.1:20809", L"", true},
        {"PAC mode of a killed run", 0, L"127.0.0.1:20809", ourPac, true},
        {"the user's own proxy", 1, L"10.0.0.8:3128", L"", false},
        {"the user's own PAC file", 0, L"", L"http://wpad.example/wpad.dat", false},
    };
    // Each case writes the registry, then bootstraps. Only the settings this program itself would
    // have written are cleared; the user's own proxy and PAC file keep their values.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setSettings(c.enable, c.server, c.pacUrl);
        await(app->bootstrap());
        EXPECT_EQ(systemProxyCleared(), c.cleared);
        if (!c.cleared) {
            EXPECT_EQ(registryValue(L"ProxyEnable")->dword, c.enable);
            EXPECT_EQ(registryValue(L"ProxyServer")->text, c.server);
        }
        // Each bootstrap starts a refresh, which must end before the next case bootstraps again.
        ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription; }, 20s));
    }
}

// An earlier run's core outlived it (started here through the rig's shim,
// detached, and noted as that run notes its core).
TEST_F(ControllerRoadTest, AConnectEndsTheCoreOfAnEarlierRunAndThenOneCoreListens)
{
    bootstrapAndWaitForRefresh();
    const QString config = dir.filePath(QStringLiteral("earlier-config.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A config for the selected node, written as a run of this program would write it.
    file.write(xray_config::configText(*app->state().selected).toUtf8());
    file.close();
    qint64 leftover = 0;
    // The core is started detached so it is not tied to this test's objects; EndsAtExit holds its
    // pid.
    ASSERT_TRUE(QProcess::startDetached(rig->appFolder() + QStringLiteral("/xray-core/bin/xray"),
                                        {QStringLiteral("run"), QStringLiteral("-c"), config}, QString(), &leftover));
    const EndsAtExit endsAtExit{leftover};
    // Both inbound ports must be held by the leftover core before the connect, so the connect
    // really meets them taken.
    ASSERT_TRUE(ProxyRig::waitForListener(20808, 10000) && ProxyRig::waitForListener(20809, 10000));
    // The record goes into the same "support" folder XrayService was given, where it looks for an
    // earlier run's core.
    CoreRecord(dir.filePath(QStringLiteral("support"))).save(leftover);

    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    // The connect ended the leftover core, and each inbound port has exactly one listener: the new
    // core.
    EXPECT_FALSE(local_processes::isRunning(local_processes::Pid(leftover)));
    for (const quint16 port : {quint16(20808), quint16(20809)}) {
        const auto listeners = local_processes::listenersOnLoopback(port);
        ASSERT_EQ(listeners.size(), 1u) << "one core listens on " << port;
        EXPECT_EQ(qint64(listeners.front().pid), xray->processId());
    }
    EXPECT_EQ(await(fetchThroughSocksInbound(rig->webUrl()), 30s), rig->token());
}

TEST_F(ControllerRoadTest, AnotherProgramOnAnInboundPortFailsTheConnectBeforeAnythingIsSet)
{
    bootstrapAndWaitForRefresh();
    // The port is held by the test process itself, so the expected error names this executable's
    // file name and pid.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 20809)) << other.errorString().toStdString();
    await(app->connect(), 30s);
    EXPECT_EQ(app->state().conn, ConnState::error);
    EXPECT_EQ(app->state().lastError, QStringLiteral("连接失败: 端口 20809 已被其他程序 %1 (pid %2) 占用，无法连接")
                                          .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                          .arg(QCoreApplication::applicationPid()));
    // The connect stops before anything is set: the system proxy stays cleared, no core, no PAC
    // server, and the other listener keeps its port.
    EXPECT_TRUE(systemProxyCleared());
    EXPECT_FALSE(registryValue(L"AutoConfigURL"));
    EXPECT_FALSE(xray->isRunning());
    EXPECT_FALSE(ProxyRig::isListening(pacPort));
    EXPECT_FALSE(ProxyRig::isListening(20808)) << "no core started";
    EXPECT_TRUE(other.isListening());
}

TEST_F(ControllerRoadTest, AStoredLoginOutlivesAnUnreachableBackendAndEndsOnlyWhenRejected)
{
    // A stored login with a cached premium node that stays valid for three more days.
    await(settings->setAuthToken(QStringLiteral("stored.token")));
    await(settings->setAuthUser(AuthUser{7, QStringLiteral("demo"), {}, {}}));
    await(settings->savePremiumNodes({node("p1", "付费 1")}));
    await(settings->savePremiumExpireAt(QDateTime::currentDateTime().addDays(3)));
    int checks = 0;
    int validateStatus = 503;
    // Counts token validations and answers them with validateStatus; every other backend call gets
    // a 404.
    backendHandler = [&](const HttpTestServer::Request &request) -> std::optional<HttpTestServer::Reply> {
        if (!request.target.endsWith("/token/validate"))
            return HttpTestServer::json(404, R"({"message":"no route"})");
        ++checks;
        return HttpTestServer::json(validateStatus, R"({"code":"x","message":"m"})");
    };
    // New controllers read the stored login; the shorter first recheck delay is set before their
    // bootstrap.
    makeControllers();
    authController->firstRecheckDelay = 300ms;

    bootstrapAndWaitForRefresh();
    await(authController->bootstrap(), 20s);
    // One check at start-up. A 503 leaves the login, the token and the premium cache in place, and
    // the premium node is listed first.
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(authController->state().isLoggedIn()) << "a backend that cannot answer ends no session";
    EXPECT_EQ(settings->authToken(), QStringLiteral("stored.token"));
    EXPECT_EQ(settings->cachedPremiumNodes().size(), 1);
    EXPECT_EQ(names().first(), QStringLiteral("付费 1"));

    // The controller checks again on its own after the delay.
    ASSERT_TRUE(waitUntil([&] { return checks >= 2; }, 10s)) << "asked again after a while";
    EXPECT_TRUE(authController->state().isLoggedIn());

    // The next check is refused with 401, which ends the session.
    validateStatus = 401;
    ASSERT_TRUE(waitUntil([&] { return !authController->state().isLoggedIn(); }, 10s))
        << "the next check, 600 ms later, meets the rejection";
    // The token is removed, and the node list falls back to the free nodes.
    EXPECT_FALSE(settings->authToken());
    EXPECT_TRUE(waitUntil([&] { return names() == QStringList{QStringLiteral("免费 A"), QStringLiteral("免费 B")}; }))
        << "the premium group goes with the session";
    const int finalChecks = checks;
    // No check comes within 1.5 s after the session has ended.
    EXPECT_FALSE(waitUntil([&] { return checks > finalChecks; }, 1500ms)) << "no more checks once it has ended";
}

TEST_F(ControllerRoadTest, AFailingCoreStartUndoesEverything)
{
    bootstrapAndWaitForRefresh();
    // A reality node without a public key cannot be turned into a core config. The connect fails
    // with that message and undoes everything: system proxy cleared, no core, no PAC server.
    ProxyNode reality = ProxyNode::fromJson(Json::parse(
        R"({"id": "r1", "name": "坏节点", "protocol": "vless", "address": "127.0.0.1", "port": 1, "security": "reality"})"));
    await(app->selectNode(reality));
    await(app->connect(), 30s);
    EXPECT_EQ(app->state().conn, ConnState::error);
    EXPECT_EQ(app->state().lastError,
              QStringLiteral("连接失败: Reality 节点缺少 publicKey/pbk，节点链接不完整"));
    EXPECT_TRUE(systemProxyCleared());
    EXPECT_FALSE(xray->isRunning());
    EXPECT_FALSE(ProxyRig::isListening(pacPort));

    // A TUN start that fails shows its message after "连接失败: ".
    await(app->selectNode(app->state().nodes.first()));
    await(app->setMode(ProxyMode::tun));
    // Refuses the TUN start, so the connect in TUN mode fails with the fake PowerShell's exit code
    // and no core is left running.
    QFile mode(dir.filePath(QStringLiteral("ps/mode")));
    mode.open(QIODevice::WriteOnly);
    mode.write("refuse");
    mode.close();
    await(app->connect(), 30s);
    EXPECT_EQ(app->state().conn, ConnState::error);
    EXPECT_TRUE(app->state().lastError->sourceText().startsWith(QStringLiteral("连接失败: TUN 启动失败 (exit=99)")))
        << app->state().lastError->sourceText().toStdString();
    EXPECT_FALSE(xray->isRunning());
}

TEST_F(ControllerRoadTest, ConnectWithoutASelectionOnlyComplains)
{
    // Without a bootstrap nothing is selected: the connect stays disconnected, sets an error and
    // starts no core.
    await(app->connect());
    EXPECT_EQ(app->state().conn, ConnState::disconnected);
    EXPECT_EQ(app->state().lastError, QStringLiteral("请先选择一个节点"));
    EXPECT_FALSE(xray->isRunning());
}

TEST_F(ControllerRoadTest, StartUpShowsTheCachedGroupsInOrderAndRestoresTheSelectionById)
{
    // Caches for every group plus a stored selection by id, so start-up can be checked without a
    // successful fetch.
    await(settings->savePremiumNodes({node("p1", "付费 1")}));
    await(settings->savePremiumExpireAt(QDateTime::currentDateTime().addDays(3)));
    await(settings->saveCustomNodes({node("c1", "自定义 1")}));
    await(settings->saveNodes({node("f1", "免费 1"), node("f2", "免费 2")}));
    await(settings->setSelectedNodeId(QStringLiteral("f2")));
    // Both subscriptions fail (the user's answers with no links): what is
    // shown comes from the caches.
    await(settings->setSubscriptionUrl(QStringLiteral("http://127.0.0.1:%1/custom/sub").arg(backend->port())));
    freeStatus = 503;

    // Bootstrap shows the caches at once in group order (premium, custom, free) and restores the
    // selection by id.
    await(app->bootstrap());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("付费 1"), QStringLiteral("自定义 1"), QStringLiteral("免费 1"),
                                    QStringLiteral("免费 2")}));
    EXPECT_TRUE(app->state().nodes[0].isPremium);
    EXPECT_TRUE(app->state().nodes[1].isCustomSubscription);
    EXPECT_EQ(app->state().selected->id, QStringLiteral("f2"));
    ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription; }, 20s));
    const QString error = app->state().lastError.value_or(Message()).sourceText();
    // Both failures are reported in one message, the free one first.
    EXPECT_TRUE(error.startsWith(QStringLiteral("免费订阅更新失败: 订阅请求失败: HTTP 503；自定义订阅更新失败: ")))
        << error.toStdString();
    // Once the refresh is over, the premium group is gone because there is no login. The custom
    // and free caches stay, and the selection keeps its id.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("自定义 1"), QStringLiteral("免费 1"), QStringLiteral("免费 2")}))
        << "the cached groups stay; the premium group needs a login";
    EXPECT_EQ(app->state().selected->id, QStringLiteral("f2"));

    // An expired premium cache is left out.
    await(settings->savePremiumExpireAt(QDateTime::currentDateTime().addSecs(-1)));
    await(app->bootstrap());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("自定义 1"), QStringLiteral("免费 1"), QStringLiteral("免费 2")}));
    ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription; }, 20s));
}

TEST_F(ControllerRoadTest, EachSubscriptionUpdatesOnItsOwnAndAFailureKeepsItsCache)
{
    await(settings->setSubscriptionUrl(QStringLiteral("http://127.0.0.1:%1/custom/sub").arg(backend->port())));
    customLinks = {ssLink(QStringLiteral("自定义 旧"))};
    bootstrapAndWaitForRefresh();
    ASSERT_EQ(names(), (QStringList{QStringLiteral("自定义 旧"), QStringLiteral("免费 A"), QStringLiteral("免费 B")}));

    // The built-in subscription is down: the user's own still updates.
    freeStatus = 503;
    customLinks = {ssLink(QStringLiteral("自定义 新"))};
    AppController::RefreshReport report = await(app->refreshSources(), 20s);
    EXPECT_TRUE(report.freeError);
    EXPECT_FALSE(report.customError);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("自定义 新"), QStringLiteral("免费 A"), QStringLiteral("免费 B")}));
    EXPECT_THAT(app->state().lastError.value_or(Message()).sourceText().toStdString(), ::testing::StartsWith("免费订阅更新失败: "));
    EXPECT_EQ(settings->cachedNodes().size(), 2) << "the free cache is kept";
    EXPECT_EQ(settings->cachedCustomNodes().first().name, QStringLiteral("自定义 新"));

    // And the other way round.
    freeStatus = 200;
    freeLinks = {ssLink(QStringLiteral("免费 C"))};
    customLinks = {};
    report = await(app->refreshSources(), 20s);
    EXPECT_FALSE(report.freeError);
    EXPECT_TRUE(report.customError);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("自定义 新"), QStringLiteral("免费 C")}));
    EXPECT_THAT(app->state().lastError.value_or(Message()).sourceText().toStdString(), ::testing::StartsWith("自定义订阅更新失败: "));
}

TEST_F(ControllerRoadTest, RefreshKeepsTheSelectionByNameAndPicksTheFirstOfTwinNames)
{
    bootstrapAndWaitForRefresh();
    await(app->selectNode(app->state().nodes[1])); // 免费 B
    const QString oldId = app->state().selected->id;

    // The new list carries "免费 B" twice. The selection follows the name to the first of them,
    // under a new id that is also stored.
    freeLinks = {ssLink(QStringLiteral("免费 B")), ssLink(QStringLiteral("免费 A")), ssLink(QStringLiteral("免费 B"))};
    await(app->refreshSubscription(), 20s);
    EXPECT_EQ(app->state().selected->name, QStringLiteral("免费 B"));
    EXPECT_NE(app->state().selected->id, oldId) << "a fetched list carries new ids";
    EXPECT_EQ(app->state().selected->id, app->state().nodes[0].id) << "the first of two nodes with that name";
    EXPECT_EQ(settings->selectedNodeId(), app->state().selected->id);
    // The info line reports the three fetched nodes.
    EXPECT_EQ(app->state().lastInfo, QStringLiteral("订阅已更新，共 3 个节点"));

    // When the selected name no longer exists, the first node is selected.
    freeLinks = {ssLink(QStringLiteral("新的"))};
    await(app->refreshSubscription(), 20s);
    EXPECT_EQ(app->state().selected->name, QStringLiteral("新的")) << "a vanished name selects the first node";
}

TEST_F(ControllerRoadTest, ASecondRefreshWhileOneRunsReturnsAtOnce)
{
    bootstrapAndWaitForRefresh();
    const int before = backend->requests().size();
    bool secondDone = false;
    // The first refresh is started but not awaited, so it is still running.
    auto first = app->refreshSubscription();
    ASSERT_TRUE(app->state().fetchingSubscription);
    const qsizetype published = states.size();
    // The coroutine runs at once. If the second refresh waited, secondDone would still be false
    // right after the call.
    [&]() -> QCoro::Task<void> {
        co_await app->refreshSubscription();
        secondDone = true;
    }();
    EXPECT_TRUE(secondDone) << "it did not wait";
    EXPECT_EQ(states.size(), published) << "and published nothing";
    await(std::move(first), 20s);
    // Only the first refresh reached the backend: one request.
    EXPECT_EQ(backend->requests().size() - before, 1);
}

TEST_F(ControllerRoadTest, WithoutAUserUrlTheCustomCacheGoesAndWithOneItsGroupShows)
{
    await(settings->saveCustomNodes({node("c1", "旧自定义")}));
    bootstrapAndWaitForRefresh();
    // With no URL of the user's own, bootstrap drops the old custom cache and its node.
    EXPECT_TRUE(settings->cachedCustomNodes().isEmpty());
    EXPECT_FALSE(names().contains(QStringLiteral("旧自定义")));

    customLinks = {ssLink(QStringLiteral("我的 1"))};
    // Setting a URL makes the subscription non-default, and the next refresh lists its group
    // first.
    await(app->nodeLists().setSubscriptionUrl(backend->url(QStringLiteral("/custom/sub"))));
    EXPECT_FALSE(app->state().isDefaultSubscription);
    await(app->refreshSubscription(), 20s);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("我的 1"), QStringLiteral("免费 A"), QStringLiteral("免费 B")}));
    EXPECT_TRUE(app->state().nodes[0].isCustomSubscription);
}

TEST_F(ControllerRoadTest, LatenciesFillInInPlaceAndOnlyTheFreeGroupIsCached)
{
    customLinks = {ssLink(QStringLiteral("我的 1"))};
    await(settings->setSubscriptionUrl(backend->url(QStringLiteral("/custom/sub"))));
    bootstrapAndWaitForRefresh();
    const QStringList order = names();
    ASSERT_TRUE(app->state().selected);
    const QString selectedId = app->state().selected->id;

    QList<AppState> seen;
    auto watch = app->subscribe([&](const AppState &, const AppState &current) { seen.append(current); });
    // Latency tests update the list in place without reordering. With 1 custom and 2 free nodes,
    // the start state, three results and the end state make at least 5 published states.
    await(app->testLatencies(), 30s);
    EXPECT_EQ(names(), order) << "nothing is sorted";
    for (const ProxyNode &n : app->state().nodes)
        EXPECT_TRUE(n.latencyMs.has_value() && *n.latencyMs >= 0) << n.name.toStdString();
    EXPECT_TRUE(seen.first().testingLatency);
    EXPECT_EQ(seen.first().lastInfo, QStringLiteral("正在测速 3 个节点…"));
    EXPECT_FALSE(app->state().testingLatency);
    EXPECT_EQ(app->state().lastInfo, QStringLiteral("测速完成"));
    EXPECT_GE(seen.size(), 5) << "each result is published as it arrives";
    ASSERT_TRUE(app->state().selected);
    EXPECT_EQ(app->state().selected->id, selectedId) << "the choice stays";
    EXPECT_TRUE(app->state().selected->latencyMs.has_value()) << "the chosen node carries its result";

    const QList<ProxyNode> cached = settings->cachedNodes();
    // The free cache keeps its two nodes with their latencies, and no custom node.
    ASSERT_EQ(cached.size(), 2) << "custom nodes never land in the free cache";
    for (const ProxyNode &n : cached) {
        EXPECT_FALSE(n.isCustomSubscription);
        EXPECT_TRUE(n.latencyMs.has_value());
    }
}

TEST_F(ControllerRoadTest, AutomaticChoiceTakesTheFastestWorkingNodeAndLeavesOneThatStops)
{
    // Each working node has a server of its own, so that one can be stopped.
    const auto link = [](const char *method, const char *password, quint16 port, const QString &name) {
        return QStringLiteral("ss://%1@127.0.0.1:%2#%3")
            .arg(base64(QByteArray(method) + ':' + password, true))
            .arg(port)
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)));
    };
    QHash<QString, quint16> serverOf;
    serverOf[QStringLiteral("甲")] = rig->startShadowsocksServer(QStringLiteral("aes-256-gcm"), QStringLiteral("auto-a"));
    serverOf[QStringLiteral("乙")] = rig->startShadowsocksServer(QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("auto-b"));
    // "关闭" points at a free port with no server, so its real delay is -1, while "甲" and "乙" each
    // have a running server.
    freeLinks = {link("aes-256-gcm", "auto-a", ProxyRig::freePort(), QStringLiteral("关闭")),
                 link("aes-256-gcm", "auto-a", serverOf[QStringLiteral("甲")], QStringLiteral("甲")),
                 link("chacha20-ietf-poly1305", "auto-b", serverOf[QStringLiteral("乙")], QStringLiteral("乙"))};
    bootstrapAndWaitForRefresh();
    // Real-delay probes fetch the rig's web page through each node.
    await(settings->setProbeUrl(rig->webUrl()));
    await(app->setAutoSelectNode(true));
    EXPECT_TRUE(settings->autoSelectNode());

    // All nodes get a URL-kind delay; the fastest working one is selected and its id stored.
    await(app->testRealDelays(), 60s);
    ASSERT_TRUE(app->state().selected);
    int fastest = std::numeric_limits<int>::max();
    for (const ProxyNode &n : app->state().nodes) {
        EXPECT_EQ(n.latencyKind, LatencyKind::url) << n.name.toStdString();
        if (n.name == QStringLiteral("关闭"))
            EXPECT_EQ(n.latencyMs, -1);
        else if (n.latencyMs && *n.latencyMs >= 0)
            fastest = std::min(fastest, *n.latencyMs);
    }
    const ProxyNode chosen = *app->state().selected;
    EXPECT_NE(chosen.name, QStringLiteral("关闭"));
    EXPECT_EQ(chosen.latencyMs, fastest) << "the fastest working node is selected";
    EXPECT_EQ(settings->selectedNodeId(), chosen.id);

    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    EXPECT_EQ(await(fetchThroughSocksInbound(rig->webUrl()), 30s), rig->token());

    // The periodic test, shortened (the switch restarts its countdown); then
    // the connected node's server stops.
    ControllerTestAccess::automaticTestInterval(app->latency()) = 1500ms;
    // Setting the option again restarts the countdown with the shortened interval.
    await(app->setAutoSelectNode(true));
    // Stops only the chosen node's server; the other working node stays up.
    rig->stopServer(serverOf.value(chosen.name));
    ASSERT_TRUE(waitUntil([&] {
        const AppState &now = app->state();
        return now.conn == ConnState::connected && !now.testingLatency && now.selected && now.selected->name != chosen.name;
    }, 40s)) << "the next periodic test moves away from the stopped node";
    // With the chosen node down and "关闭" never working, the only choice left is the other server's
    // node.
    const QString other = chosen.name == QStringLiteral("甲") ? QStringLiteral("乙") : QStringLiteral("甲");
    EXPECT_EQ(app->state().selected->name, other);
    EXPECT_TRUE(std::any_of(states.cbegin(), states.cend(), [&](const AppState &state) {
        return state.lastInfo == QStringLiteral("已连接 · ") + other;
    })) << "it reconnected through the other node";
    EXPECT_EQ(await(fetchThroughSocksInbound(rig->webUrl()), 30s), rig->token()) << "the connection works again";
    // The stopped node stays in the list, with a delay of -1.
    const auto stopped = firstWhereOrNull(app->state().nodes, [&](const ProxyNode &n) { return n.name == chosen.name; });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->latencyMs, -1);
}

TEST_F(ControllerRoadTest, ImportedNodesFormTheirOwnGroupThroughRefreshesAndRestarts)
{
    bootstrapAndWaitForRefresh();
    // Two links separated by CRLF are both imported, as a group listed before the free nodes.
    AppController::ManualImport result
        = await(app->importNodes(pasted(ssLink(QStringLiteral("手动 1")) + QStringLiteral("\r\n") + ssLink(QStringLiteral("手动 2")))));
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(result.duplicates, 0);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("手动 1"), QStringLiteral("手动 2"), QStringLiteral("免费 A"),
                                    QStringLiteral("免费 B")}));
    EXPECT_TRUE(app->state().nodes[0].isManualImport);
    EXPECT_FALSE(app->state().nodes[2].isManualImport);

    // The same link pasted again (under a new id), a stored node itself, and one new link.
    QList<ProxyNode> again = pasted(ssLink(QStringLiteral("手动 2")) + u'\n' + ssLink(QStringLiteral("手动 3")));
    // "手动 2" pasted again and the stored "手动 1" count as the 2 duplicates; only "手动 3" is added.
    again.append(settings->cachedManualNodes().first());
    result = await(app->importNodes(again));
    EXPECT_EQ(result.added, 1);
    EXPECT_EQ(result.duplicates, 2);
    ASSERT_EQ(settings->cachedManualNodes().size(), 3);

    // A refresh of the subscriptions leaves the group alone, in its place.
    customLinks = {ssLink(QStringLiteral("自定义 1"))};
    await(app->nodeLists().setSubscriptionUrl(backend->url(QStringLiteral("/custom/sub"))));
    await(app->refreshSubscription(), 20s);
    // The custom group comes first, then the imported group, then the free group.
    const QStringList all{QStringLiteral("自定义 1"), QStringLiteral("手动 1"), QStringLiteral("手动 2"),
                          QStringLiteral("手动 3"), QStringLiteral("免费 A"), QStringLiteral("免费 B")};
    EXPECT_EQ(names(), all);
    EXPECT_TRUE(settings->cachedNodes().size() == 2) << "the free cache holds the free group only";

    // An imported node connects like any other.
    const ProxyNode chosen = app->state().nodes[2];
    await(app->selectNode(chosen));
    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    EXPECT_EQ(app->state().lastInfo, QStringLiteral("已连接 · 手动 2"));
    EXPECT_EQ(await(fetchThroughSocksInbound(rig->webUrl()), 30s), rig->token());
    await(app->disconnect(), 30s);

    // The next start shows the group and the choice from the store before
    // and after its refresh.
    restartOverTheSameStore();
    await(app->bootstrap());
    EXPECT_EQ(names(), all);
    ASSERT_TRUE(app->state().selected);
    EXPECT_EQ(app->state().selected->id, chosen.id);
    ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription; }, 20s));
    EXPECT_EQ(names(), all);
    EXPECT_EQ(app->state().selected->id, chosen.id);
    EXPECT_TRUE(app->state().selected->isManualImport);

    // Removing one imported node removes only it; the selection passes on.
    EXPECT_FALSE(await(app->removeImportedNode(app->state().nodes.last().id))) << "a free node is not removable";
    EXPECT_TRUE(await(app->removeImportedNode(chosen.id)));
    const QStringList rest{QStringLiteral("自定义 1"), QStringLiteral("手动 1"), QStringLiteral("手动 3"),
                           QStringLiteral("免费 A"), QStringLiteral("免费 B")};
    EXPECT_EQ(names(), rest);
    ASSERT_TRUE(app->state().selected);
    // The selection passes to the first node of the remaining list, and that choice is stored.
    EXPECT_EQ(app->state().selected->name, QStringLiteral("自定义 1"));
    EXPECT_EQ(settings->selectedNodeId(), app->state().selected->id);
    // The removal survives a restart.
    restartOverTheSameStore();
    await(app->bootstrap());
    EXPECT_EQ(names(), rest);
    ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription; }, 20s));
}

TEST_F(ControllerRoadTest, ASubscriptionThatCannotBeFetchedPutsTheFormerOneBack)
{
    const QString former = backend->url(QStringLiteral("/custom/sub"));
    customLinks = {ssLink(QStringLiteral("自定义 1"))};
    await(settings->setSubscriptionUrl(former));
    bootstrapAndWaitForRefresh();

    AppController::SubscriptionChange change
        = await(app->changeSubscriptionUrl(backend->url(QStringLiteral("/missing"))), 20s);
    EXPECT_EQ(change.outcome, AppController::SubscriptionChange::Outcome::fetchFailed);
    EXPECT_THAT(change.error.sourceText().toStdString(), ::testing::StartsWith("自定义订阅更新失败: "));
    EXPECT_EQ(settings->customSubscriptionUrl(), former);
    EXPECT_EQ(app->state().subscriptionUrl, former);

    customLinks = {ssLink(QStringLiteral("自定义 2"))};
    const QString other = backend->url(QStringLiteral("/custom/other"));
    // "/custom/other" matches the "/custom" route, so the change is applied and its node leads the
    // list.
    change = await(app->changeSubscriptionUrl(other), 20s);
    EXPECT_EQ(change.outcome, AppController::SubscriptionChange::Outcome::applied);
    EXPECT_EQ(settings->customSubscriptionUrl(), other);
    EXPECT_EQ(names().first(), QStringLiteral("自定义 2"));
}

TEST_F(ControllerRoadTest, EveryReplacementIsDeliveredEvenWithoutChange)
{
    // Each disconnect publishes a state even when nothing ran and nothing changed: two states with
    // the same info.
    await(app->disconnect());
    await(app->disconnect());
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0].lastInfo, states[1].lastInfo);
    EXPECT_EQ(states[1].conn, ConnState::disconnected);
    EXPECT_TRUE(systemProxyCleared()) << "disconnect clears the system proxy even when nothing ran";

    states.clear();
    // Setting the current mode publishes nothing.
    await(app->setMode(ProxyMode::pac)); // the current mode: nothing at all
    EXPECT_TRUE(states.isEmpty());
}

// The account side on the real local backend (tools/devbackend) over HTTPS,
// its premium node a Shadowsocks server of the rig.
class AccountRoadTest : public ControllerRoadTest {
protected:
    static constexpr const char *premiumPassword = "premium-road-pw";

    static void SetUpTestSuite()
    {
        ControllerRoadTest::SetUpTestSuite();
        // If the rig is missing, no server is started and no demo file is made; SetUp then fails
        // on the missing file.
        if (!rig)
            return;
        premiumPort = rig->startShadowsocksServer(QStringLiteral("chacha20-ietf-poly1305"),
                                                  QString::fromLatin1(premiumPassword));
        // The backend's own demo account, with the rig's server as its one premium node.
        QFile builtIn(QStringLiteral(TARVO_SOURCE_DIR "/tools/devbackend/data/demo.json"));
        builtIn.open(QIODevice::ReadOnly);
        Json demo = Json::parse(builtIn.readAll().toStdString());
        // Six devices at most, which the device list reports back as its limit.
        demo["settings"]["max_devices"] = 6;
        // The demo account's one node is premium and uses the rig's server port, cipher and
        // password.
        demo["nodes"] = Json::array({Json{{"tier", "premium"}, {"name", "付费 · 路测"}, {"protocol", "ss"},
                                          {"port", premiumPort}, {"method", "chacha20-ietf-poly1305"},
                                          {"password", premiumPassword}}});
        // Kept for the whole suite, since the backend reads it when it starts; deleted in
        // TearDownTestSuite.
        demoFile = new QTemporaryFile;
        demoFile->open();
        demoFile->write(dumpPretty(demo).toUtf8());
        demoFile->flush();
    }
    static void TearDownTestSuite()
    {
        delete demoFile;
        demoFile = nullptr;
        ControllerRoadTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        ASSERT_TRUE(demoFile);
        const QStringList arguments{QStringLiteral("--demo-file"), demoFile->fileName()};
        // The backend is started with the demo file, and its HTTPS origin is set before the base
        // SetUp builds the account services from it.
        testing_support::DevBackend *devBackend = testing_support::sharedDevBackend(arguments);
        ASSERT_TRUE(devBackend);
        accountOrigin = devBackend->httpsOrigin;
        ControllerRoadTest::SetUp();
    }

    bool hasPremiumNodes() const
    {
        return std::any_of(app->state().nodes.cbegin(), app->state().nodes.cend(),
                           [](const ProxyNode &node) { return node.isPremium; });
    }

    // The demo account logged in on a second machine, whose account calls
    // `account` then makes; its token.
    QString loginElsewhere(SettingsService &store, const QString &hostName, AccountService &account)
    {
        // A second installation's device and login over the other store. The token ends up in that
        // store, and `account` is set to that device.
        DeviceService otherDevice(store, [hostName] { return hostName; });
        AuthService otherAuth(store, otherDevice, 5s, accountOrigin);
        await(otherAuth.login(QStringLiteral("demo"), QStringLiteral("demo1234")), 20s);
        account.setDeviceInfo(await(otherDevice.getDeviceId()), await(otherDevice.getDeviceName()));
        return store.authToken().value_or(QString());
    }

    // Reading the device identity writes the device type back to the store:
    // a mark in its place tells whether the identity was read since.
    void markDeviceIdentity() { await(settings->setText(deviceTypeKey, QStringLiteral("mark"))); }
    // The identity was read if the mark was overwritten.
    bool deviceIdentityReadSinceMark() const { return settings->text(deviceTypeKey) != QStringLiteral("mark"); }

    static inline const QString deviceTypeKey = QStringLiteral("device.type");
    static inline QTemporaryFile *demoFile = nullptr;
    static inline quint16 premiumPort = 0;
};

TEST_F(AccountRoadTest, FromCachedNodesThroughALoginToAPremiumConnectionAndBack)
{
    // Nodes from the last run are on screen before any network answer.
    await(settings->saveNodes({node("cached-1", "上次的免费节点")}));
    await(app->bootstrap());
    // The first published state already shows the cached node, before any answer arrives.
    EXPECT_EQ(states.first().nodes.first().name, QStringLiteral("上次的免费节点"));
    ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription; }, 20s));
    // The refresh replaces it with the two fetched free nodes.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("免费 A"), QStringLiteral("免费 B")}));

    await(authController->login(QStringLiteral("demo"), QStringLiteral("demo1234")), 30s);
    ASSERT_TRUE(authController->state().isLoggedIn());
    ASSERT_TRUE(waitUntil([&] { return hasPremiumNodes(); }, 20s));
    // After the login the premium node is listed first and cached; the subscription is active.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("付费 · 路测"), QStringLiteral("免费 A"), QStringLiteral("免费 B")}))
        << "premium first";
    EXPECT_TRUE(authController->state().subscription->summary.active);
    EXPECT_EQ(settings->cachedPremiumNodes().size(), 1);

    await(app->selectNode(app->state().nodes.first()));
    // Global mode sets the HTTP inbound as system proxy, and the fetch through it goes through the
    // premium server.
    await(app->setMode(ProxyMode::global));
    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    EXPECT_EQ(app->state().lastInfo, QStringLiteral("已连接 · 付费 · 路测"));
    EXPECT_EQ(registryValue(L"ProxyServer")->text, L"127.0.0.1:20809");
    EXPECT_EQ(await(fetchThroughHttpInbound(rig->webUrl()), 30s), rig->token()) << "through the premium server";

    await(app->disconnect(), 30s);
    EXPECT_EQ(app->state().conn, ConnState::disconnected);
    EXPECT_TRUE(systemProxyCleared());
    EXPECT_TRUE(waitUntil([] { return !ProxyRig::isListening(20808) && !ProxyRig::isListening(20809); }, 5s));
    // Logging out ends this session on the shared backend.
    await(authController->logout(), 30s);
}

TEST_F(AccountRoadTest, ALogoutKeepsTheFreeNodeTheUserChose)
{
    await(app->bootstrap());
    ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription && !app->state().nodes.isEmpty(); }, 20s));
    await(authController->login(QStringLiteral("demo"), QStringLiteral("demo1234")), 30s);
    ASSERT_TRUE(waitUntil([&] { return hasPremiumNodes(); }, 20s));
    // The last node is the second free one, which the logout must not deselect.
    const ProxyNode chosen = app->state().nodes.last();
    ASSERT_EQ(chosen.name, QStringLiteral("免费 B"));
    await(app->selectNode(chosen));

    await(authController->logout(), 30s);
    ASSERT_TRUE(waitUntil([&] { return !hasPremiumNodes() && !app->state().fetchingSubscription; }, 20s));
    ASSERT_TRUE(app->state().selected);
    EXPECT_EQ(app->state().selected->name, QStringLiteral("免费 B")) << "the list changed, the choice stays";
}

TEST_F(AccountRoadTest, AChosenPremiumNodeIsStillChosenAfterARestart)
{
    bootstrapAndWaitForRefresh();
    await(authController->login(QStringLiteral("demo"), QStringLiteral("demo1234")), 30s);
    ASSERT_TRUE(waitUntil([&] { return hasPremiumNodes(); }, 20s));
    const ProxyNode premium = app->state().nodes.first();
    ASSERT_TRUE(premium.isPremium);
    await(app->selectNode(premium));

    // The next start, where the first refresh ends before the stored login
    // has been checked: the cached premium group stays, and so does the choice.
    makeControllers();
    // The refresh ends before any login check, so the cached premium group and the stored
    // selection by id remain.
    bootstrapAndWaitForRefresh();
    EXPECT_TRUE(hasPremiumNodes());
    ASSERT_TRUE(app->state().selected);
    EXPECT_EQ(app->state().selected->id, premium.id);
    EXPECT_EQ(settings->selectedNodeId(), premium.id);

    states.clear();
    // The stored login's check loads the premium nodes afresh, announced by an info line that
    // starts with "已加载". The selection follows by name to the new id, which is stored.
    await(authController->bootstrap(), 30s);
    ASSERT_TRUE(waitUntil([&] { return std::any_of(states.cbegin(), states.cend(), [](const AppState &state) {
                                    return state.lastInfo && state.lastInfo->sourceText().startsWith(QStringLiteral("已加载"));
                                }); },
                          20s))
        << "the premium nodes arrive";
    // Fresh from the backend, the same node under a new id.
    ASSERT_TRUE(app->state().selected);
    EXPECT_TRUE(app->state().selected->isPremium);
    EXPECT_EQ(app->state().selected->name, premium.name);
    EXPECT_EQ(settings->selectedNodeId(), app->state().selected->id);
    await(authController->logout(), 30s);
}

TEST_F(AccountRoadTest, TheDeviceIdentityIsReadOncePerLogin)
{
    bootstrapAndWaitForRefresh();
    AccountController accounts(*account, *authController);
    // Marks before each step to see which one reads the identity.
    markDeviceIdentity();
    await(authController->login(QStringLiteral("demo"), QStringLiteral("demo1234")), 30s);
    EXPECT_TRUE(deviceIdentityReadSinceMark()) << "the login reads it";

    markDeviceIdentity();
    ASSERT_TRUE(waitUntil([&] { return hasPremiumNodes(); }, 20s));
    await(authController->refresh(), 30s);
    const DeviceList listed = await(accounts.devices(), 30s);
    // After the login, loading the subscription, refreshing and listing devices must not read the
    // identity again.
    EXPECT_FALSE(deviceIdentityReadSinceMark())
        << "loading the subscription, refreshing it and listing the devices use the identity the login read";
    ASSERT_FALSE(listed.devices.isEmpty());
    // The limit is the six devices set in the demo file.
    EXPECT_EQ(listed.limit, 6);
    const QString thisDevice = await(devices->getDeviceId());
    EXPECT_TRUE(std::any_of(listed.devices.cbegin(), listed.devices.cend(),
                            [&](const Device &device) { return device.id == thisDevice && device.isCurrent; }))
        << "the list names this installation as the current device";

    // The next start with the stored login: the check at start-up reads it once.
    makeControllers();
    states.clear();
    markDeviceIdentity();
    // A restart's login check reads the identity once; the premium load and the logout after it
    // reuse that reading.
    await(authController->bootstrap(), 30s);
    EXPECT_TRUE(deviceIdentityReadSinceMark());
    markDeviceIdentity();
    ASSERT_TRUE(waitUntil([&] { return std::any_of(states.cbegin(), states.cend(), [](const AppState &state) {
                                    return state.lastInfo && state.lastInfo->sourceText().startsWith(QStringLiteral("已加载"));
                                }); },
                          20s));
    await(authController->logout(), 30s);
    EXPECT_FALSE(deviceIdentityReadSinceMark()) << "the logout tells the backend with the identity already read";

    markDeviceIdentity();
    await(authController->login(QStringLiteral("demo"), QStringLiteral("demo1234")), 30s);
    // A new login reads the identity anew.
    EXPECT_TRUE(deviceIdentityReadSinceMark()) << "a new login reads it again";
    ASSERT_TRUE(waitUntil([&] { return hasPremiumNodes(); }, 20s)) << "the login's background load is over";
    await(authController->logout(), 30s);
}

TEST_F(AccountRoadTest, AListOfDevicesOrAnOrderNeedsALogin)
{
    AccountController accounts(*account, *authController);
    EXPECT_FALSE(accounts.isLoggedIn());
    // Each account call made without a login throws an AppException with the not-logged-in
    // message. Listing the plans works without a login.
    for (const auto &call : std::initializer_list<std::function<void()>>{
             [&] { await(accounts.devices(), 20s); },
             [&] { await(accounts.removeOtherDevices(), 20s); },
             [&] { await(accounts.checkout(QStringLiteral("monthly")), 20s); },
             [&] { await(accounts.order(QStringLiteral("o-1")), 20s); },
         }) {
        try {
            call();
            ADD_FAILURE() << "no error without a login";
        } catch (const AppException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("未登录"));
        }
    }
    EXPECT_FALSE(await(accounts.plans(), 20s).isEmpty()) << "the plans on sale need none";
}

TEST_F(AccountRoadTest, AKickOutFromAnotherDeviceDisconnectsAndDropsThePremiumNodes)
{
    bootstrapAndWaitForRefresh();
    await(authController->login(QStringLiteral("demo"), QStringLiteral("demo1234")), 30s);
    ASSERT_TRUE(waitUntil([&] { return hasPremiumNodes(); }, 20s));
    await(app->selectNode(app->state().nodes.first()));
    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();

    // The same account on a phone removes this computer.
    SettingsService phoneStore(dir.filePath(QStringLiteral("phone.sqlite")), std::make_unique<MemoryProtectedData>());
    await(phoneStore.init());
    AccountService phone(5s, accountOrigin);
    const QString phoneToken = loginElsewhere(phoneStore, QStringLiteral("road-phone"), phone);
    ASSERT_FALSE(phoneToken.isEmpty());
    const QString thisDevice = await(devices->getDeviceId());
    // The phone removes this computer by its device id.
    await(phone.removeDevice(phoneToken, thisDevice), 20s);

    // The next account call of this computer meets the 401; the caller sees
    // the backend's message.
    EXPECT_THROW(await(authController->refresh(), 30s), ApiException);
    // The rejected refresh ends the session. It also disconnects, drops the premium nodes and
    // their cache, forgets the token and clears the system proxy.
    EXPECT_FALSE(authController->state().isLoggedIn());
    EXPECT_EQ(app->state().conn, ConnState::disconnected);
    // The notice is published (the screen's toast); the refresh that follows
    // then reports its own result.
    EXPECT_TRUE(std::any_of(states.cbegin(), states.cend(), [](const AppState &state) {
        // Some published state carries the kicked-out notice together with the disconnected state.
        return state.lastInfo == AuthController::kickedOutNotice && state.conn == ConnState::disconnected;
    }));
    EXPECT_FALSE(hasPremiumNodes());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("免费 A"), QStringLiteral("免费 B")}));
    EXPECT_FALSE(settings->authToken()) << "the token is forgotten";
    EXPECT_TRUE(settings->cachedPremiumNodes().isEmpty());
    EXPECT_TRUE(systemProxyCleared());
    EXPECT_TRUE(waitUntil([] { return !ProxyRig::isListening(20808) && !ProxyRig::isListening(20809); }, 5s));
}

TEST_F(ControllerRoadTest, ARoutingChoiceWhileConnectedRestartsTheCoreAndKeepsTheSystemProxy)
{
    bootstrapAndWaitForRefresh();
    await(app->setMode(ProxyMode::global));
    await(app->connect(), 30s);
    ASSERT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    // The current config file's text, or empty if it cannot be opened.
    auto configText = [&] {
        QFile file(xray->configFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The default routing writes no "dns" section.
    EXPECT_FALSE(configText().contains(u"\"dns\""_qs)) << "the defaults keep the one rule";
    const qint64 firstCore = xray->processId();
    proxyWatch.clears = 0;

    // Changing the routing while connected starts a new core. The system proxy is not cleared and
    // ProxyEnable stays 1.
    await(app->routing().setMode(RoutingMode::listedOnly), 30s);
    EXPECT_EQ(app->routing().mode(), RoutingMode::listedOnly);
    EXPECT_EQ(app->state().conn, ConnState::connected) << app->state().lastError.value_or(Message()).sourceText().toStdString();
    EXPECT_NE(xray->processId(), firstCore) << "a new core";
    EXPECT_TRUE(configText().contains(u"\"network\": \"tcp,udp\""_qs)) << "the listed-only catch-all rule";
    EXPECT_EQ(proxyWatch.clears, 0) << "the system proxy stayed";
    EXPECT_EQ(registryValue(L"ProxyEnable")->dword, 1u);

    // Of two lines, the first is taken and the second refused and reported with its 1-based line
    // number 2. The config then holds the new rule and the connection stays up.
    const ReadRuleLines imported =
        await(app->routing().importRules(u"block domain:ads.example\nforward nowhere\n"_qs), 30s);
    EXPECT_EQ(imported.rules.size(), 1);
    ASSERT_EQ(imported.refused.size(), 1);
    EXPECT_EQ(imported.refused.first().lineNumber, 2);
    EXPECT_TRUE(configText().contains(u"domain:ads.example"_qs));
    // Only the accepted rule is exported.
    EXPECT_EQ(app->routing().exportedRules(), u"block domain:ads.example\n"_qs);
    EXPECT_EQ(app->state().conn, ConnState::connected);
}

TEST_F(ControllerRoadTest, ConnectAtStartOnlyWhenAskedAndConnectedAtTheLastQuit)
{
    bootstrapAndWaitForRefresh();
    // Remembering the connection alone does not connect at start.
    await(app->routing().rememberConnection(true));
    restartOverTheSameStore();
    bootstrapAndWaitForRefresh();
    EXPECT_EQ(app->state().conn, ConnState::disconnected) << "not asked for";

    // Connect at start is on, but the last quit was not connected, so the restart does not
    // connect.
    await(app->routing().setConnectAtStart(true));
    await(app->routing().rememberConnection(false));
    restartOverTheSameStore();
    bootstrapAndWaitForRefresh();
    EXPECT_EQ(app->state().conn, ConnState::disconnected) << "not connected at the last quit";

    // Both the setting and a connected last quit make the next start connect by itself.
    await(app->routing().rememberConnection(true));
    restartOverTheSameStore();
    await(app->bootstrap());
    EXPECT_TRUE(waitUntil([&] { return app->state().conn == ConnState::connected; }, 30s))
        << app->state().lastError.value_or(Message()).sourceText().toStdString();
}

TEST_F(ControllerRoadTest, WhatTheUsersSubscriptionSaysOfItselfIsShownKeptAndGoesWithIt)
{
    bootstrapAndWaitForRefresh();
    EXPECT_FALSE(app->state().subscriptionUsage.hasUsage()) << "the built-in subscription";
    customLinks = {ssLink(QStringLiteral("我的 1"))};
    // The header's upload and download add up to 3 bytes used, of a total of 1000 bytes.
    customUsage = "upload=1; download=2; total=1000; expire=1798675200";
    const auto change = await(app->nodeLists().changeSubscriptionUrl(backend->url(QStringLiteral("/custom/sub"))), 30s);
    ASSERT_EQ(change.outcome, AppController::SubscriptionChange::Outcome::applied) << change.error.sourceText().toStdString();
    EXPECT_EQ(app->state().subscriptionUsage.usedBytes(), 3);
    EXPECT_EQ(app->state().subscriptionUsage.totalBytes, 1000);

    restartOverTheSameStore();
    await(app->bootstrap());
    // The usage is kept in the store and shown at the next start before any fetch.
    EXPECT_EQ(app->state().subscriptionUsage.expiresAt, 1798675200) << "kept for the next start";
    ASSERT_TRUE(waitUntil([&] { return !app->state().fetchingSubscription; }, 20s));

    // An empty URL returns to the built-in subscription and drops the usage with it.
    await(app->nodeLists().changeSubscriptionUrl(QString()), 30s);
    EXPECT_TRUE(app->state().isDefaultSubscription);
    EXPECT_FALSE(app->state().subscriptionUsage.hasUsage()) << "gone with the user's subscription";
}
