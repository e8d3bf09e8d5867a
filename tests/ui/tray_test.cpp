// The tray on a real X display (Xvfb) with trayer as the tray host; run by
// tests/support/with-xvfb-tray.sh.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "services/settings_service.h"
#include "shell/tray_service.h"
#include "services/xray_service.h"
#include "common/async.h"
#include "common/service_container.h"
#include "controllers/auth_controller.h"
#include "platform/show_requests.h"

#include "support/await.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <signal.h>

using namespace ui_test;
using testing_support::await;
using testing_support::waitUntil;

namespace {

// One line per menu entry: "key label", "key label [x]" when ticked,
// "---" for a separator, "> label" for the sub-menu, indented entries for
// the sub-menu's own.
QStringList describe(const QMenu *menu, const QString &indent = {})
{
    // Entries are listed in the menu's own order, so the comparison with expectedMenu also checks
    // where each entry sits, separators included.
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            lines.append(indent + QStringLiteral("---"));
        else if (action->menu()) {
            lines.append(indent + QStringLiteral("> ") + action->text());
            // The recursion adds two spaces per level, so each sub-menu entry comes out indented
            // under its "> label" line. This matches the "  mode_…" lines in expectedMenu.
            lines += describe(action->menu(), indent + QStringLiteral("  "));
        } else {
            // The object name is the key that choose() searches for. Labels can change without
            // breaking clicks, but both must match here.
            QString line = indent + action->objectName() + u' ' + action->text();
            // Only checkable actions get a box, so show, toggle and quit appear without one, while
            // the three mode entries always carry one.
            if (action->isCheckable())
                line += action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
            // expectedMenu never has "(disabled)", so any greyed-out entry makes the menu
            // comparisons fail.
            if (!action->isEnabled())
                line += QStringLiteral(" (disabled)");
            lines.append(line);
        }
    }
    return lines;
}

// Builds the exact lines describe() must produce for a given connection and mode. Only the toggle
// label depends on `connected`, and exactly one mode line is ticked.
QStringList expectedMenu(bool connected, ProxyMode mode)
{
    // For example, mode == global yields " [ ]" for PAC, " [x]" for global and " [ ]" for TUN.
    const auto tick = [&](ProxyMode m) { return m == mode ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"); };
    return {QStringLiteral("show 显示主界面"),
            QStringLiteral("---"),
            connected ? QStringLiteral("toggle 断开连接") : QStringLiteral("toggle 开始连接"),
            QStringLiteral("---"),
            QStringLiteral("> 代理模式"),
            QStringLiteral("  mode_pac PAC 模式") + tick(ProxyMode::pac),
            QStringLiteral("  mode_global 全局模式") + tick(ProxyMode::global),
            QStringLiteral("  mode_tun TUN 模式") + tick(ProxyMode::tun),
            QStringLiteral("---"),
            QStringLiteral("quit 退出 tarvo")};
}

// The X11 tray icon window Qt embeds into the tray host.
QWidget *trayIconWindow()
{
    // Matches on the Qt class name string and returns the first such top-level widget. It returns
    // nullptr when Qt has no embedded icon window, for instance after the icon is removed.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (QLatin1String(widget->metaObject()->className()) == QLatin1String("QSystemTrayIconSys"))
            return widget;
    return nullptr;
}

class TrayTest : public ::testing::Test {
protected:
    // Fails every test early unless Qt runs on X11 and a tray host answers, since the tests below
    // click the embedded icon window.
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer is the tray host";
    }
    // The stored mode is written through the settings service before the world starts, so start-up
    // reads it as saved state. Start-up then waits until the icon really sits in the tray.
    void start(ProxyMode storedMode = ProxyMode::pac)
    {
        // The setMode future is awaited inside prepare, so the mode is stored before start() runs.
        world = std::make_unique<World>(WorldOptions{.prepare = [storedMode](SettingsService &settings) {
            testing_support::await(settings.setMode(storedMode));
        }});
        world->start();
        ASSERT_NE(tray(), nullptr);
        ASSERT_TRUE(waitUntil([] { return trayIconWindow() && trayIconWindow()->isVisible(); }))
            << "the icon is embedded in the tray";
    }
    TrayService *tray() const { return world->shell()->tray(); }
    QMenu *menu() const { return tray()->menu(); }
    QString toolTip() const { return tray()->icon()->toolTip(); }

    // Opens the menu (and the sub-menu, as a user would, when the item is
    // in it) and clicks the item `key`.
    void choose(const QString &key)
    {
        // The menu pops up at a fixed screen point, and the helper waits until it is visible so
        // action geometries are valid for the click.
        QMenu *top = menu();
        top->popup(QPoint(400, 300));
        ASSERT_TRUE(waitUntil([&] { return top->isVisible(); }));
        QMenu *into = top;
        // Only a direct child that is also one of the top menu's actions counts as a top-level
        // entry. Anything else is looked up inside "modeMenu".
        QAction *action = top->findChild<QAction *>(key, Qt::FindDirectChildrenOnly);
        if (!action || !top->actions().contains(action)) {
            into = top->findChild<QMenu *>(QStringLiteral("modeMenu"));
            ASSERT_NE(into, nullptr);
            action = into->findChild<QAction *>(key);
            // Making the sub-menu entry active and pressing Right opens it the way a keyboard user
            // would. The click below needs the sub-menu shown so its action geometry is on screen.
            top->setActiveAction(into->menuAction());
            QTest::keyClick(top, Qt::Key_Right);
            ASSERT_TRUE(waitUntil([&] { return into->isVisible(); }));
        }
        ASSERT_NE(action, nullptr) << key.toStdString();
        // The click lands in the centre of the action inside whichever menu holds it: the top menu
        // or the mode sub-menu.
        QTest::mouseClick(into, Qt::LeftButton, {}, into->actionGeometry(action).center());
    }
    ConnState conn() { return world->app().state().conn; }
    bool windowInFront() const
    {
        QWidget *window = world->window();
        // All three conditions are required: a visible but minimized or inactive window does not
        // count as in front.
        return window->isVisible() && !window->isMinimized() && window->isActiveWindow();
    }
    // Starts the program a second time, as a user would.
    static int startAgain()
    {
        // Returns -1 if the program does not start within 5 seconds, does not finish within
        // waitUntil, or crashes. Otherwise it returns its exit code, which the tests read as
        // delivered (0) or not (1).
        QProcess second;
        second.start(QStringLiteral(TARVO_SECOND_START), QStringList());
        if (!second.waitForStarted(5000))
            return -1;
        // The request is answered by this test's own event loop.
        if (!waitUntil([&] { return second.state() == QProcess::NotRunning; }))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    std::unique_ptr<World> world;
};

TEST_F(TrayTest, MenuAndToolTipFollowEveryStateChange)
{
    // Starting in global mode shows that the stored mode, not the default PAC, drives the first
    // tool tip and tick.
    start(ProxyMode::global);
    EXPECT_EQ(toolTip(), QStringLiteral("tarvo · 未连接 · 全局模式")) << "the stored mode right after start-up";
    EXPECT_EQ(describe(menu()), expectedMenu(false, ProxyMode::global));

    choose(QStringLiteral("toggle"));
    // This check comes right after the click, so it catches the intermediate connecting state
    // before the connection completes.
    ASSERT_EQ(conn(), ConnState::connecting);
    EXPECT_EQ(toolTip(), QStringLiteral("tarvo · 未连接 · 全局模式")) << "connecting is not connected";
    EXPECT_EQ(describe(menu()), expectedMenu(false, ProxyMode::global));
    ASSERT_TRUE(waitUntil([&] { return conn() == ConnState::connected; }));
    EXPECT_EQ(toolTip(), QStringLiteral("tarvo · 已连接 · 全局模式"));
    EXPECT_EQ(describe(menu()), expectedMenu(true, ProxyMode::global));
    // In global mode the system proxy points at the local core's address.
    EXPECT_EQ(world->registryValue(L"ProxyServer"), QStringLiteral("127.0.0.1:20809"));

    choose(QStringLiteral("mode_pac"));
    ASSERT_TRUE(waitUntil([&] { return world->app().state().mode == ProxyMode::pac; }));
    EXPECT_EQ(toolTip(), QStringLiteral("tarvo · 已连接 · PAC 模式"));
    EXPECT_EQ(describe(menu()), expectedMenu(true, ProxyMode::pac));
    // The mode shows at once; the system proxy follows from its worker thread.
    EXPECT_TRUE(waitUntil(
        [&] { return world->registryValue(L"AutoConfigURL").value_or(QString()).contains(QStringLiteral("/proxy.pac")); }));
    EXPECT_EQ(world->settings().mode(), ProxyMode::pac);

    // The ticked mode again: nothing changes, the tick stays.
    const qint64 core = world->services().get<XrayService>().processId();
    choose(QStringLiteral("mode_pac"));
    settle();
    EXPECT_EQ(describe(menu()), expectedMenu(true, ProxyMode::pac));
    EXPECT_EQ(world->services().get<XrayService>().processId(), core);

    choose(QStringLiteral("toggle"));
    // The same toggle entry now disconnects, and the tool tip and menu keep the PAC mode chosen
    // above.
    ASSERT_TRUE(waitUntil([&] { return conn() == ConnState::disconnected; }));
    EXPECT_EQ(toolTip(), QStringLiteral("tarvo · 未连接 · PAC 模式"));
    EXPECT_EQ(describe(menu()), expectedMenu(false, ProxyMode::pac));
}

TEST_F(TrayTest, TheWindowShowsTheTraysIconAtEverySize)
{
    start();
    const QIcon window = world->window()->windowIcon();
    ASSERT_FALSE(window.isNull());
    // SCOPED_TRACE labels any failure with the icon size being compared.
    for (const int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        const QImage shown = window.pixmap(size).toImage();
        EXPECT_EQ(shown.size(), QSize(size, size));
        // The two icons are compared pixel for pixel as images at the same size.
        EXPECT_EQ(shown, tray()->icon()->icon().pixmap(size).toImage());
    }
}

TEST_F(TrayTest, CloseHidesToTheTrayAndALeftClickBringsTheWindowBack)
{
    start();
    choose(QStringLiteral("toggle"));
    ASSERT_TRUE(waitUntil([&] { return conn() == ConnState::connected; }));

    world->window()->close();
    settle();
    EXPECT_FALSE(world->window()->isVisible());
    // Closing only hides the window: the process keeps running and the tray still reflects the
    // live connection.
    EXPECT_FALSE(world->processEnded());
    EXPECT_EQ(conn(), ConnState::connected) << "closing keeps the connection";
    EXPECT_TRUE(world->services().get<XrayService>().isRunning());
    EXPECT_EQ(toolTip(), QStringLiteral("tarvo · 已连接 · PAC 模式"));
    EXPECT_EQ(describe(menu()), expectedMenu(true, ProxyMode::pac));

    QWidget *icon = trayIconWindow();
    ASSERT_NE(icon, nullptr);
    // Clicking the embedded icon window is how a left click on the tray icon reaches the
    // application.
    click(icon);
    ASSERT_TRUE(waitUntil([&] { return world->window()->isVisible(); }));
    click(icon); // while visible: it stays shown
    settle();
    EXPECT_TRUE(world->window()->isVisible());

    world->window()->hide();
    // The menu's "show" entry must also restore a hidden window, not just the icon click.
    choose(QStringLiteral("show"));
    ASSERT_TRUE(waitUntil([&] { return world->window()->isVisible(); }));
}

TEST_F(TrayTest, QuitDisconnectsRemovesTheIconAndEnds)
{
    start();
    choose(QStringLiteral("toggle"));
    ASSERT_TRUE(waitUntil([&] { return conn() == ConnState::connected; }));
    ASSERT_TRUE(world->registryValue(L"AutoConfigURL").has_value());
    // The QPointer clears itself when the window is deleted, so the test can wait for destruction
    // without keeping a dangling pointer.
    QPointer<QWidget> window(world->window());

    choose(QStringLiteral("quit"));
    ASSERT_TRUE(waitUntil([&] { return world->processEnded(); }));
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); })) << "the window is destroyed";
    EXPECT_EQ(conn(), ConnState::disconnected);
    EXPECT_FALSE(world->services().get<XrayService>().isRunning());
    // Quitting must both disable the proxy and remove the PAC URL set while connected.
    EXPECT_EQ(world->registryValue(L"ProxyEnable"), QStringLiteral("0"));
    EXPECT_FALSE(world->registryValue(L"AutoConfigURL").has_value());
    // Either outcome counts as gone: no icon window at all, or one that is no longer visible.
    EXPECT_TRUE(waitUntil([] { return trayIconWindow() == nullptr || !trayIconWindow()->isVisible(); }))
        << "no tray icon is left behind";
}

TEST_F(TrayTest, ATerminationSignalQuitsLikeTheTrayAndLeavesNoProxySet)
{
    // Each signal gets a fresh world, connected in global mode, so the proxy is set ("1") before
    // the signal arrives.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        start(ProxyMode::global);
        choose(QStringLiteral("toggle"));
        ASSERT_TRUE(waitUntil([&] { return conn() == ConnState::connected; }));
        ASSERT_EQ(world->registryValue(L"ProxyEnable"), QStringLiteral("1"));

        ::raise(signal);
        ASSERT_TRUE(waitUntil([&] { return world->processEnded(); }));
        EXPECT_FALSE(world->services().get<XrayService>().isRunning());
        EXPECT_EQ(world->registryValue(L"ProxyEnable"), QStringLiteral("0"));
        EXPECT_FALSE(world->registryValue(L"ProxyServer").has_value());
        // Resetting the world before the next signal leaves a clean start for the following
        // iteration.
        world.reset();
    }
}

TEST_F(TrayTest, StateChangesUpdateTheOpenMenuInPlaceAndTheIconShowsTheConnection)
{
    start();
    // The menu and toggle action pointers are kept so later checks can prove the menu was updated
    // in place rather than rebuilt.
    QMenu *opened = menu();
    QAction *toggle = opened->findChild<QAction *>(QStringLiteral("toggle"));
    ASSERT_NE(toggle, nullptr);
    const QImage disconnected = tray()->icon()->icon().pixmap(32).toImage();
    // While disconnected, the tray shows the plain application icon.
    EXPECT_EQ(disconnected, TrayService::appIcon().pixmap(32).toImage());

    opened->popup(QPoint(400, 300));
    ASSERT_TRUE(waitUntil([&] { return opened->isVisible(); }));
    // The actions run without awaiting, so state changes reach the tray while the menu stays open
    // on screen.
    startWithoutWaiting(world->app().connect(), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return conn() == ConnState::connected; }));
    startWithoutWaiting(world->app().setMode(ProxyMode::global), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return world->app().state().mode == ProxyMode::global; }));
    settle();
    EXPECT_EQ(menu(), opened) << "the same menu";
    EXPECT_TRUE(opened->isVisible()) << "an open menu stays open";
    EXPECT_EQ(opened->findChild<QAction *>(QStringLiteral("toggle")), toggle);
    EXPECT_EQ(describe(opened), expectedMenu(true, ProxyMode::global));

    const QImage connected = tray()->icon()->icon().pixmap(32).toImage();
    EXPECT_NE(connected, disconnected);
    // Pixel (26, 26) is near the bottom-right corner of the 32-pixel image. Green must exceed red
    // by more than 60 there.
    const QColor dot = connected.pixelColor(26, 26);
    EXPECT_GT(dot.green(), dot.red() + 60) << "a green dot in the corner";
    opened->hide();

    startWithoutWaiting(world->app().disconnect(), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return conn() == ConnState::disconnected; }));
    EXPECT_EQ(tray()->icon()->icon().pixmap(32).toImage(), disconnected);
    EXPECT_EQ(describe(menu()), expectedMenu(false, ProxyMode::global));
}

TEST_F(TrayTest, WhileTheWindowIsHiddenTheTrayTellsOfErrorsAKickOutAndALostConnection)
{
    // Each case gives a trigger, the expected message prefix and whether it is an error. Every
    // case runs twice, shown and hidden, giving six fresh worlds.
    const struct {
        const char *what;
        std::function<void(World &)> happen;
        QString message;
        bool isError;
    } cases[] = {
        {"a failed connect",
         [](World &w) {
             // Without the core the connect attempt fails, producing the "连接失败: " error.
             w.removeCore();
             startWithoutWaiting(w.app().connect(), QStringLiteral("test"));
         },
         QStringLiteral("连接失败: "), true},
        {"the core ending while connected",
         [](World &w) {
             startWithoutWaiting(w.app().connect(), QStringLiteral("test"));
             ASSERT_TRUE(waitUntil([&] { return w.app().state().conn == ConnState::connected; }));
             ::kill(pid_t(w.services().get<XrayService>().processId()), SIGKILL);
         },
         QStringLiteral("核心已退出"), true},
        {"a kick-out",
         [](World &w) {
             // The kick-out notice is information, not an error, which is why isError is false for
             // this case.
             startWithoutWaiting(w.app().nodeLists().onUserLoggedOut(AuthController::kickedOutNotice), QStringLiteral("test"));
         },
         AuthController::kickedOutNotice.sourceText(), false},
    };
    for (const auto &c : cases) {
        for (const bool hidden : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (hidden ? ", hidden" : ", shown"));
            start();
            if (hidden)
                world->window()->close();
            // The spy records each notified signal's arguments: the message text at index 0 and
            // the error flag at index 1.
            QSignalSpy notified(tray(), &TrayService::notified);
            bool toasted = false; // what the home screen shows as a toast
            const auto said = world->app().subscribe([&](const AppState &, const AppState &state) {
                // Either the error or the info message counts, because the kick-out arrives as
                // info.
                toasted = toasted || state.lastError.value_or(Message()).sourceText().startsWith(c.message)
                          || state.lastInfo.value_or(Message()).sourceText().startsWith(c.message);
            });
            c.happen(*world);
            if (hidden) {
                // A hidden window gets exactly one tray notification carrying the message and its
                // error flag.
                ASSERT_TRUE(waitUntil([&] { return notified.size() == 1; }));
                EXPECT_TRUE(notified.at(0).at(0).toString().startsWith(c.message)) << notified.at(0).at(0).toString().toStdString();
                EXPECT_EQ(notified.at(0).at(1).toBool(), c.isError);
            } else {
                ASSERT_TRUE(waitUntil([&] { return toasted; }));
                settle();
                // settle() gives a late notification time to arrive before asserting that none was
                // sent.
                EXPECT_EQ(notified.size(), 0) << "the window's toast is enough";
            }
            world.reset();
        }
    }
}

TEST_F(TrayTest, ASecondStartBringsTheWindowForward)
{
    start();
    // Both ways of putting the window away (closed into the tray, or minimized) must leave it not
    // in front before the second start.
    const std::function<void()> putAway[] = {
        [&] { world->window()->close(); }, // hidden in the tray
        [&] { world->window()->showMinimized(); },
    };
    for (const auto &away : putAway) {
        away();
        settle();
        ASSERT_FALSE(windowInFront());
        EXPECT_EQ(startAgain(), 0) << "the request was delivered";
        EXPECT_TRUE(waitUntil([&] { return windowInFront(); }));
    }
    // A second start while the window is already in front must still succeed and leave it there.
    EXPECT_EQ(startAgain(), 0) << "already in front: it stays there";
    settle();
    EXPECT_TRUE(windowInFront());
}

TEST_F(TrayTest, TheRunningInstanceActsOnlyOnTheExactRequest)
{
    start();
    // None of these bytes, including the empty message, prefixes, other cases, extra text and a 1
    // MiB blob, may show the window.
    const QByteArray messages[] = {"", "sh", "show", "SHOW\n", "show \n", "hello\n", "show\nshow\n",
                                   QByteArray(1 << 20, 'x')};
    for (const QByteArray &message : messages) {
        // Only the first 16 bytes go into the trace, keeping the 1 MiB message out of failure
        // output.
        SCOPED_TRACE(message.left(16).toStdString());
        world->window()->hide();
        QLocalSocket client;
        client.connectToServer(showRequestServerName());
        ASSERT_TRUE(waitUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
        client.write(message);
        // Messages at least as long as the expected request must make the instance close the
        // socket itself. Shorter ones could still be waiting for more, so the client hangs up.
        if (message.size() >= ShowRequestListener::message.size())
            EXPECT_TRUE(waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }))
                << "the instance hangs up once it has read enough";
        else
            client.disconnectFromServer();
        settle();
        EXPECT_FALSE(world->window()->isVisible());
    }
    // After all the rejected messages, a real second start is still served.
    EXPECT_EQ(startAgain(), 0);
    EXPECT_TRUE(waitUntil([&] { return windowInFront(); })) << "it still listens";
}

TEST_F(TrayTest, ASocketLeftByACrashedInstanceDoesNotBlockListening)
{
    const QString name = showRequestServerName();
    // An ordinary file at the server's name is what a crashed instance leaves behind. Start-up
    // must still manage to listen.
    QFile leftover(name);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    start();
    ASSERT_TRUE(world->shell()->showRequests()->isListening());
    world->window()->hide();
    EXPECT_EQ(startAgain(), 0);
    EXPECT_TRUE(waitUntil([&] { return windowInFront(); }));
}

TEST_F(TrayTest, ASecondStartWithNothingRunningEndsAtOnce)
{
    // With no instance running, the second start must exit with 1 at once rather than wait.
    EXPECT_EQ(startAgain(), 1) << "nothing listens: the request is not delivered, and nothing hangs";
}

TEST_F(TrayTest, ClosingBeforeTheTrayExistsQuits)
{
    world = std::make_unique<World>();
    // The world starts with the window hidden and no tray yet, so closing the window is the only
    // way out and must end the process.
    world->start(/*showWindow=*/false);
    QPointer<QWidget> window(world->window());
    ASSERT_EQ(world->shell()->tray(), nullptr);
    window->close();
    ASSERT_TRUE(waitUntil([&] { return world->processEnded(); }));
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}

} // namespace
