// Outside text and stored data a hostile subscription, backend or local user
// controls, met where a user meets them: the real window over the real
// services on a private Xvfb display with a tray (with-xvfb-tray.sh).
#include "ui/ui_world.h"

#include "app_shell.h"
#include "common/json.h"
#include "common/service_container.h"
#include "pages/account_page.h"
#include "pages/device_management_page.h"
#include "pages/home_page.h"
#include "pages/plan_page.h"
#include "pages/widgets/power_button.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/toast.h"
#include "services/debug_log_service.h"
#include "services/settings_service.h"
#include "shell/tray_service.h"

#include "support/await.h"
#include "support/wait.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ui_test;
using namespace std::chrono_literals;
using testing_support::await;
using testing_support::waitUntil;

namespace {

// Route prefixes on the fake backend: token validation sits under the first, and the account,
// device, plan and node calls sit under the second.
const QString tokenApi = QStringLiteral("/wp-json/jwt-auth/v1");
const QString serviceApi = QStringLiteral("/wp-json/zelk-sub/v1");

// Markup that makes a rich-text label read a file without end.
const QString endlessImage = QStringLiteral(R"(<img src="/dev/zero">)");

// Only the display name varies between tests, so it is the one stored field through which outside
// text reaches the banner and the account dialog.
AuthUser storedUser(const QString &displayName)
{
    AuthUser user;
    user.id = 7;
    user.login = QStringLiteral("lin");
    user.displayName = displayName;
    return user;
}

// The lambda captures the body by value, so the route keeps its answer after the caller's argument
// is gone.
void serveJson(const QString &path, const QByteArray &body)
{
    FakeBackend::instance().route(path, [body](const auto &) { return FakeBackend::json(200, body); });
}

// A logged-in account whose backend answers every call.
void serveAccount(const QByteArray &me)
{
    // A valid token keeps the stored login, an empty node list answers the node call, and `me`
    // carries whatever subscription summary the caller builds, which is where hostile plan text
    // enters.
    serveJson(tokenApi + QStringLiteral("/token/validate"), R"({"code":"jwt_auth_valid_token"})");
    serveJson(serviceApi + QStringLiteral("/premium-content"), R"({"data":{"nodes":[]}})");
    serveJson(serviceApi + QStringLiteral("/me"), me);
}

// The bodies below are assembled by concatenation, so this must yield a complete JSON string value
// with quotes and escapes; that lets markup with quotes, such as `<img src="/dev/zero">`, be
// spliced in without breaking the JSON.
QByteArray jsonText(const QString &text)
{
    return QByteArray::fromStdString(Json(toJsonString(text)).dump());
}

// Every label under `root` shows its text as written, and one of them shows
// `text`. Painting the window lays every label out.
void expectShownAsWritten(QWidget *root, const QString &text)
{
    // The same check runs for many strings, so failures are tagged with the text being looked for.
    SCOPED_TRACE(text.toStdString());
    root->grab();
    bool shown = false;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        // Every label under root must be plain text, not only the one showing `text`: any
        // rich-text label would interpret markup like the endless image wherever it appears.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << ": "
                                                      << label->text().toStdString();
        // This is a substring match, so text embedded in a longer label still counts.
        shown = shown || label->text().contains(text);
    }
    EXPECT_TRUE(shown) << "no label shows it";
}

// Finds the widget Qt creates for a tray icon by its class name; it returns nullptr until that
// widget exists, so callers poll it.
QWidget *trayIconWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (QLatin1String(widget->metaObject()->className()) == QLatin1String("QSystemTrayIconSys"))
            return widget;
    return nullptr;
}

QString debugLog()
{
    QFile file(DebugLogService::logFile());
    // An unopenable log gives an empty string, so contains() checks on it fail instead of
    // crashing.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList nodeNames(const QList<ProxyNode> &nodes)
{
    QStringList names;
    for (const ProxyNode &node : nodes)
        names.append(node.name);
    return names;
}

QWidget *shownDialog(QWidget *window, const QString &name)
{
    // Several children can share the name while an earlier dialog still exists, so the visible one
    // is taken.
    for (QWidget *dialog : window->findChildren<QWidget *>(name))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Routes and recorded requests from an earlier test must not leak into this one.
        FakeBackend::instance().reset();
        // The tray host on the display may come up after the test process, so availability is
        // polled rather than read once.
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer is the tray host";
    }
    void TearDown() override { FakeBackend::instance().reset(); }

    // `serve` routes the backend's answers: building the world resets them.
    void start(std::function<void(SettingsService &)> prepare, const std::function<void()> &serve = {})
    {
        // The first backend calls go out from world->start(), so serve has to run after
        // construction and before start for its routes to be in place.
        world = std::make_unique<World>(WorldOptions{.backendDeadline = 10s, .prepare = std::move(prepare)});
        if (serve)
            serve();
        world->start();
    }
    // The window and the tray icon are there.
    void expectWindowAndTray()
    {
        ASSERT_TRUE(world->window());
        // The window and the tray icon can appear after start() returns, hence waitUntil for both.
        EXPECT_TRUE(waitUntil([&] { return world->window()->isVisible(); }));
        EXPECT_TRUE(world->shell()->tray());
        EXPECT_TRUE(waitUntil([] { return trayIconWindow() && trayIconWindow()->isVisible(); }));
    }

    // Owns the app under test; the table-driven test resets it after each row, so one start is
    // torn down before the next.
    std::unique_ptr<World> world;
};

} // namespace

TEST_F(HostileInputTest, OutsideTextShowsAsWrittenOnEveryScreenThatShowsIt)
{
    // Most strings put the endless image ahead of ordinary tags; address and description carry
    // tags only, so markup in them is checked on its own.
    const QString displayName = endlessImage + QStringLiteral("<b>林晓</b>");
    const QString nodeName = endlessImage + QStringLiteral(R"(<font color="red">BIG</font>)");
    const QString planText = endlessImage + QStringLiteral("<i>月度套餐</i>");
    const QString deviceName = endlessImage + QStringLiteral("<u>iPhone</u>");
    const QString address = QStringLiteral("<b>203.0.113.9</b>");
    const QString planName = endlessImage + QStringLiteral("<h1>年度</h1>");
    const QString description = QStringLiteral("<s>含 3 台设备</s>");

    // The node is both saved and selected, so the connect below uses it and its name reaches the
    // connected toast.
    const ProxyNode hostileNode = node(nodeName, 443);
    start([&](SettingsService &settings) {
        // prepare runs on the settings before the app starts, so the app comes up logged in as the
        // hostile display name.
        await(settings.setAuthToken(QStringLiteral("t0ken")));
        await(settings.setAuthUser(storedUser(displayName)));
        await(settings.saveManualNodes({hostileNode}));
        await(settings.setSelectedNodeId(hostileNode.id));
    }, [&] {
        // The plan text comes back inside the subscription summary; the devices and plans
        // endpoints carry the other hostile strings.
        serveAccount(R"({"data":{"summary":{"active":true,"plan":)" + jsonText(planText) + "}}}");
        serveJson(serviceApi + QStringLiteral("/devices"),
                  R"({"data":{"devices":[{"device_id":"ios-1","device_name":)" + jsonText(deviceName)
                      + R"(,"ip_address":)" + jsonText(address) + R"(}],"max_devices":3}})");
        serveJson(serviceApi + QStringLiteral("/plans"),
                  R"({"data":[{"id":3,"name":)" + jsonText(planName) + R"(,"price":"19.90","days":7,"description":)"
                      + jsonText(description) + "}]}");
    });
    QWidget *window = world->window();
    // The banner, account dialog and account pages only show backend data once the account check
    // has produced a subscription.
    ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription.has_value(); }, 20s));

    // The home screen: the banner, then the toast of a connect.
    expectShownAsWritten(window, displayName);
    // Collecting through the shown signal lets the check below look at every toast since the
    // connect, not only the one on display.
    QStringList toasts;
    QObject::connect(&Toaster::of(window), &Toaster::shown, window,
                     [&](const QString &text, ToastKind) { toasts.append(text); });
    click(window->findChild<PowerButton *>(QStringLiteral("powerButton")));
    ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::connected; }, 20s));
    // The toast prefixes the node name, and the whole string is compared, so the markup must
    // appear unchanged.
    ASSERT_TRUE(waitUntil([&] { return toasts.contains(QStringLiteral("已连接 · ") + nodeName); }));
    expectShownAsWritten(window, nodeName);

    // The account dialog.
    world->home()->openAccountDialog();
    QWidget *dialog = shownDialog(window, QStringLiteral("accountDialog"));
    ASSERT_TRUE(dialog);
    expectShownAsWritten(dialog, displayName);
    expectShownAsWritten(dialog, planText);
    click(dialog->findChild<QPushButton *>(QStringLiteral("closeButton")));

    // The account screen and its device list.
    auto *account = new AccountPage(world->auth(), world->account());
    world->shell()->navigator()->push(account);
    expectShownAsWritten(account, planText);
    click(account->findChild<QPushButton *>(QStringLiteral("deviceManagementButton")));
    // The device management button pushes its page, so the top of the navigator must now be that
    // page; a null cast fails the test here.
    auto *devices = qobject_cast<DeviceManagementPage *>(world->shell()->navigator()->top());
    ASSERT_TRUE(devices);
    auto *spinner = devices->findChild<Spinner *>(QStringLiteral("spinner"));
    // The spinner hides once the device list has loaded, and only then do the device labels hold
    // backend text.
    ASSERT_TRUE(waitUntil([&] { return !spinner->isVisible(); }, 20s));
    expectShownAsWritten(devices, deviceName);
    expectShownAsWritten(devices, address);

    // The plans.
    auto *plans = new PlanPage(world->account(), 1h);
    world->shell()->navigator()->push(plans);
    // Plan cards exist only after the plans call has answered.
    ASSERT_TRUE(waitUntil([&] { return !plans->findChildren<QFrame *>(QStringLiteral("planCard")).isEmpty(); }, 20s));
    expectShownAsWritten(plans, planName);
    expectShownAsWritten(plans, description);
}

TEST_F(HostileInputTest, AnAccountServiceDownAtStartIsNotAnExpiredSubscription)
{
    start(
        [](SettingsService &settings) {
            await(settings.setAuthToken(QStringLiteral("t0ken")));
            await(settings.setAuthUser(storedUser(QStringLiteral("林晓"))));
        },
        [] {
            // A 503 from token validation means the service is down, which must not be taken as an
            // invalid token or a lapsed subscription.
            FakeBackend::instance().route(tokenApi + QStringLiteral("/token/validate"), [](const auto &) {
                return FakeBackend::json(503, R"({"message":"down"})");
            });
        });
    // accountUnchecked is the state for a check that could not complete.
    ASSERT_TRUE(waitUntil([&] { return world->auth().state().accountUnchecked; }, 20s));
    QWidget *window = world->window();
    const auto label = [&](const char *name) { return window->findChild<QLabel *>(QString::fromLatin1(name))->text(); };
    EXPECT_EQ(label("bannerTitle"), QStringLiteral("林晓")) << "the login stays";
    EXPECT_EQ(label("bannerSubtitle"), QStringLiteral("暂时无法连接账户服务，稍后自动重试"));
    EXPECT_FALSE(window->findChild<QPushButton *>(QStringLiteral("bannerSubscribeButton"))->isVisible())
        << "nothing offers to buy what may be active";
    // The token survives, so the next successful check needs no new login.
    EXPECT_TRUE(world->settings().authToken().has_value());

    // Once the service answers again, the banner tells the real state.
    serveAccount(R"({"data":{"summary":{"active":true,"plan":"月度套餐"}}})");
    // Calling bootstrap reruns the account check directly instead of waiting for the automatic
    // retry.
    await(world->auth().bootstrap(), 20s);
    ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription.has_value(); }, 20s));
    // A real answer clears the unchecked state.
    EXPECT_FALSE(world->auth().state().accountUnchecked);
    EXPECT_EQ(label("bannerSubtitle"), QStringLiteral("订阅生效中"));
}

// --- Starting with hostile stored data ---------------------------------------
//
// Each row stores one hostile input as a damaged or tampered store (or a
// hostile server) would leave it, then starts Tarvo: the window and the tray
// must appear, the rest of the data load, and what was refused be said.

namespace {

// One row of the table: a name, a store step and a check step.
struct StoredHostility {
    // Shown by SCOPED_TRACE so a failure names its row.
    const char *what;
    // Stores the input (and serves what the start asks for).
    std::function<void(SettingsService &)> store;
    // What must hold once the start has finished.
    std::function<void(World &)> expect;
};

// A cached node whose raw parameters hold arrays nested `depth` deep.
QString nodeNestedDeep(int depth)
{
    // The arrays are empty, so the text stays valid JSON at any depth; depth 2 gives `"x":[[]]`.
    return QStringLiteral(R"({"id":"deep","name":"deep","protocol":"ss","address":"1.2.3.4","port":1,"raw":{"x":)")
           + QString(depth, u'[') + QString(depth, u']') + QStringLiteral("}}");
}

QString manualNodeText(const QString &name, int port)
{
    // The serialized form of an ordinary node, so valid entries surround the deep one in the
    // stored cache.
    return QString::fromStdString(node(name, port).toJson().dump());
}

const StoredHostility storedHostilities[] = {
    {"a display name with an image of /dev/zero",
     [](SettingsService &settings) {
         // This test passes no serve step to start(), so the rows route what the start asks for
         // from within their store step.
         serveAccount(R"({"data":{"summary":{"active":true}}})");
         await(settings.setAuthToken(QStringLiteral("t0ken")));
         await(settings.setAuthUser(storedUser(endlessImage + QStringLiteral("林晓"))));
     },
     [](World &world) {
         ASSERT_TRUE(waitUntil([&] { return world.auth().state().subscription.has_value(); }, 20s));
         const auto *title = world.window()->findChild<QLabel *>(QStringLiteral("bannerTitle"));
         // The raw markup appears as text, proving the label did not parse it.
         EXPECT_EQ(title->text(), endlessImage + QStringLiteral("林晓")) << "shown as it is, never read as markup";
         EXPECT_EQ(title->textFormat(), Qt::PlainText);
         EXPECT_FALSE(world.app().state().nodes.isEmpty()) << "the free subscription's nodes load";
     }},
    {"a node cache nested 100,000 deep between normal nodes",
     [](SettingsService &settings) {
         // The cache is written as raw text: a three-element array whose middle entry nests
         // 100,000 levels deep.
         await(settings.setText(QStringLiteral("manual_import.nodes"),
                                u'[' + manualNodeText(QStringLiteral("手动 A"), 5001) + u',' + nodeNestedDeep(100000)
                                    + u',' + manualNodeText(QStringLiteral("手动 B"), 5002) + u']'));
     },
     [](World &world) {
         const QStringList names = nodeNames(world.app().state().nodes);
         EXPECT_TRUE(names.contains(QStringLiteral("手动 A")) && names.contains(QStringLiteral("手动 B")))
             << names.join(u',').toStdString();
         // Only the deep entry is dropped, so one bad entry does not discard its neighbours.
         EXPECT_FALSE(names.contains(QStringLiteral("deep")));
         EXPECT_TRUE(debugLog().contains(
             QStringLiteral("节点缓存 manual_import.nodes 中有 1 个节点嵌套超过 64 层，已跳过；其余 2 个节点已读取")))
             << "the log says what was refused";
     }},
};

} // namespace

TEST_F(HostileInputTest, EachStoredHostileInputStillStartsWithWindowTrayAndTheRestOfTheData)
{
    for (const StoredHostility &row : storedHostilities) {
        SCOPED_TRACE(row.what);
        // No serve step is passed: each row's store step does its own routing.
        start(row.store);
        expectWindowAndTray();
        row.expect(*world);
        // The old app must be gone before the next row starts a new one, and routes set by this
        // row must not answer the next.
        world.reset();
        FakeBackend::instance().reset();
    }
}
