// Writes pictures of the screens into the build folder (screenshots/) so a
// person can look at them. Each picture is taken in a state reached the way
// a user reaches it; the checks only make sure the picture shows that state.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "pages/home_page.h"
#include "pages/login_page.h"
#include "pages/page.h"
#include "pages/register_page.h"
#include "pages/widgets/node_list.h"
#include "pages/widgets/node_selector.h"
#include "pages/widgets/power_button.h"
#include "pages/widgets/toast.h"
#include "services/settings_service.h"

#include "support/await.h"
#include "support/wait.h"

#include <QDir>
#include <QIcon>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::await;
using testing_support::waitUntil;

namespace {

const QString folder = QStringLiteral(TARVO_SCREENSHOT_DIR);

void save(QWidget *window, const QString &name)
{
    // mkpath succeeds when the folder already exists, so it is called before every picture.
    // settle() then lets pending layout and paint events run, so the grab shows the state the test
    // just reached.
    QDir().mkpath(folder);
    settle();
    const QImage image = window->grab().toImage();
    // A failed save fails the test, and the picture's name is added to the message.
    ASSERT_TRUE(image.save(folder + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
}

// This is the body the token route gives back: a token plus the user's login, email and display
// name.
QByteArray loginAnswer()
{
    return R"({"token":"t0ken","user_nicename":"lin","user_email":"lin@example.com","user_display_name":"林晓"})";
}

// Routes the three account endpoints of the fake backend to fixed answers. `active` picks between
// a summary with a plan and an expiry, and a bare inactive one. Calling it again re-routes the
// same paths, so one test can switch an account from inactive to active.
void serveAccount(bool active)
{
    FakeBackend &backend = FakeBackend::instance();
    backend.route(QStringLiteral("/wp-json/jwt-auth/v1/token"),
                  [](const auto &) { return FakeBackend::json(200, loginAnswer()); });
    const QByteArray me = active ? R"({"user":{"login":"lin","email":"lin@example.com","display_name":"林晓"},
        "summary":{"active":true,"status":"active","plan":"季度套餐","expires_at":"2031-03-07"}})"
                                 : R"({"user":{"login":"lin"},"summary":{"active":false}})";
    backend.route(QStringLiteral("/wp-json/zelk-sub/v1/me"), [me](const auto &) { return FakeBackend::json(200, me); });
    // The premium content route answers every request with an empty node list. Node rows in these
    // tests come from onPremiumNodesLoaded calls instead.
    backend.route(QStringLiteral("/wp-json/zelk-sub/v1/premium-content"),
                  [](const auto &) { return FakeBackend::json(200, R"({"nodes":[]})"); });
}

// Builds five named nodes numbered 6001 to 6005. The fifth passes -1 as its third value, while the
// other four pass positive values rising from 38 to 512.
QList<ProxyNode> premiumNodes()
{
    return {node(QStringLiteral("香港 IPLC 01"), 6001, 38), node(QStringLiteral("日本 东京 BGP 02"), 6002, 126),
            node(QStringLiteral("新加坡 直连 03"), 6003, 233), node(QStringLiteral("美国 洛杉矶 CN2 GIA 04"), 6004, 512),
            node(QStringLiteral("台湾 HiNet 05"), 6005, -1)};
}

class Screenshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh World with a 1200 ms core-ready delay. The window pointer is read
        // only after start() and belongs to `world`.
        world = std::make_unique<World>(WorldOptions{.coreReadyDelay = std::chrono::milliseconds(1200)});
        world->start();
        window = world->window();
    }
    template <typename T>
    T *find(const QString &name) const
    {
        // Searches by object name anywhere below the main window. It gives null when no child of
        // that name and type exists.
        return window->findChild<T *>(name);
    }
    // Most pictures are taken after this, so a toast does not cover the page underneath.
    void hideToast() { Toaster::of(window).hide(); }
    // The power button's colour fade has ended.
    void waitForColour()
    {
        auto *power = find<PowerButton>(QStringLiteral("powerButton"));
        // The colour being painted is compared with the colour the fade aims at. This is an EXPECT
        // rather than an ASSERT, so a fade that never settles still lets the picture be taken.
        EXPECT_TRUE(waitUntil([&] { return power->shownDiscColor() == power->targetDiscColor(); }));
    }

    std::unique_ptr<World> world;
    TarvoApp *window = nullptr;
};

// The states come in the order a user meets them: disconnected, connecting, connected,
// disconnected again, then error.
TEST_F(Screenshots, HomeInEveryConnectionState)
{
    hideToast();
    save(window, QStringLiteral("home_disconnected"));

    click(find<QWidget>(QStringLiteral("powerButton")));
    // The state is checked right after the click, so connecting must be entered synchronously,
    // before the delayed core is ready.
    ASSERT_EQ(world->app().state().conn, ConnState::connecting);
    waitForColour();
    save(window, QStringLiteral("home_connecting"));

    ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::connected; }));
    waitForColour();
    // The connected state is pictured twice: once with the toast still up, then again after
    // hideToast.
    save(window, QStringLiteral("home_connected_toast"));
    hideToast();
    save(window, QStringLiteral("home_connected"));

    click(find<QWidget>(QStringLiteral("powerButton")));
    ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::disconnected; }));
    // The click before this one brought the state back to disconnected. With the core removed, the
    // next click ends in the error state instead of connecting.
    world->removeCore();
    click(find<QWidget>(QStringLiteral("powerButton")));
    ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::error; }));
    waitForColour();
    save(window, QStringLiteral("home_error"));
}

TEST_F(Screenshots, HomeLoggedInAndTheNodeListOpen)
{
    serveAccount(false);
    // Logging in against the inactive account gives the expired look. The wait on the subscription
    // value makes sure the account answer has been applied before the picture.
    await(world->auth().login(QStringLiteral("lin"), QStringLiteral("secret1")));
    ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription.has_value(); }));
    hideToast();
    save(window, QStringLiteral("home_logged_in_expired"));

    // The same routes now give an active summary, and refresh() makes the auth state read it
    // again.
    serveAccount(true);
    await(world->auth().refresh());
    await(world->app().nodeLists().onPremiumNodesLoaded(premiumNodes()));
    // One custom node has a name and one has an empty name, so both kinds of row appear in the
    // list pictures.
    await(world->settings().saveCustomNodes({node(QStringLiteral("我的 VPS 东京"), 7001, 87), node({}, 7002)}));
    // The premium nodes are loaded a second time after the custom nodes are stored. The picture is
    // taken only after both sources have gone through the node lists.
    await(world->app().nodeLists().onPremiumNodesLoaded(premiumNodes()));
    hideToast();
    save(window, QStringLiteral("home_logged_in_active"));

    click(find<QWidget>(QStringLiteral("nodeDropDown")));
    save(window, QStringLiteral("home_node_list_open"));
    auto *list = find<QListView>(QStringLiteral("nodeList"));
    ASSERT_NE(list, nullptr);
    // The list is forced to its top for the second picture, whatever position it opened at.
    list->scrollToTop();
    save(window, QStringLiteral("home_node_list_top"));
    // Escape closes the list so the window is left as it was found.
    QTest::keyClick(list, Qt::Key_Escape);
}

TEST_F(Screenshots, TheLatencyMenuAndRowsWithResultsOfBothKinds)
{
    QList<ProxyNode> nodes = premiumNodes();
    // Nodes at indices 0, 2 and 4 are marked as measured by URL. The other two keep their default
    // kind, so the list holds rows of both kinds.
    for (qsizetype i : {0, 2, 4})
        nodes[i].latencyKind = LatencyKind::url;
    await(world->app().nodeLists().onPremiumNodesLoaded(nodes));
    hideToast();

    auto *menu = find<QMenu>(QStringLiteral("latencyMenu"));
    ASSERT_NE(menu, nullptr);
    auto *button = find<QWidget>(QStringLiteral("latencyTestButton"));
    // The menu pops up just below the button's lower left corner, mapped to global coordinates.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QDir().mkpath(folder);
    settle();
    // The menu is a top-level popup of its own, so it is grabbed by itself rather than through the
    // main window.
    ASSERT_TRUE(menu->grab().toImage().save(folder + QStringLiteral("/home_latency_menu.png")));
    menu->hide();

    click(find<QWidget>(QStringLiteral("nodeDropDown")));
    auto *list = find<QListView>(QStringLiteral("nodeList"));
    ASSERT_NE(list, nullptr);
    list->scrollToTop();
    EXPECT_EQ(list->model()->index(1, 0).data(NodeListModel::LatencyKindRole).toString(), QStringLiteral("URL"));
    // Row 1 must report URL through LatencyKindRole, and row 2 must give no value for that role at
    // all.
    EXPECT_FALSE(list->model()->index(2, 0).data(NodeListModel::LatencyKindRole).isValid());
    save(window, QStringLiteral("home_node_list_both_kinds"));
    QTest::keyClick(list, Qt::Key_Escape);
}

TEST_F(Screenshots, LoginViews)
{
    hideToast();
    // The subscription banner is how a logged-out user reaches the login dialog.
    click(find<QWidget>(QStringLiteral("subscriptionBanner")));
    auto *dialog = find<QWidget>(QStringLiteral("loginDialog"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    save(window, QStringLiteral("login_dialog"));
    // Submitting the empty form is what brings up the field errors in the next picture.
    click(dialog->findChild<QPushButton *>(QStringLiteral("submitButton")));
    save(window, QStringLiteral("login_dialog_errors"));
    click(dialog->findChild<QPushButton *>(QStringLiteral("switchModeButton")));
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("usernameInput")), QStringLiteral("lin"));
    // The email typed here has no at-sign, so submitting in register mode shows its error.
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("emailInput")), QStringLiteral("lin.example.com"));
    click(dialog->findChild<QPushButton *>(QStringLiteral("submitButton")));
    save(window, QStringLiteral("login_dialog_register"));
    // Escape closes the dialog before the full login page is pushed.
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();

    auto *navigator = world->shell()->navigator();
    // The login page is built here and pushed onto the shell's navigator, rather than reached
    // through a button.
    auto *login = new LoginPage(world->auth());
    navigator->push(login);
    QTest::keyClicks(login->findChild<QLineEdit *>(QStringLiteral("usernameInput")), QStringLiteral("lin@example.com"));
    save(window, QStringLiteral("login_page"));
    click(login->findChild<QPushButton *>(QStringLiteral("forgotPasswordButton")));
    save(window, QStringLiteral("password_reset"));
    // The reset dialog is looked up under the window, not under the page, and closed with Escape.
    QTest::keyClick(find<QWidget>(QStringLiteral("passwordResetDialog")), Qt::Key_Escape);
    settle();

    click(login->findChild<QPushButton *>(QStringLiteral("goToRegisterButton")));
    // After the click, the navigator's current widget must be a RegisterPage. qobject_cast gives
    // null for anything else.
    auto *registration = qobject_cast<RegisterPage *>(navigator->currentWidget());
    ASSERT_NE(registration, nullptr);
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("usernameInput")), QStringLiteral("li"));
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("passwordInput")), QStringLiteral("12345"));
    // A two-letter name and a five-digit password are submitted to produce the register page's
    // error picture.
    click(registration->findChild<QPushButton *>(QStringLiteral("registerButton")));
    save(window, QStringLiteral("register_page_errors"));
}

TEST(TrayIconPicture, AllSizes)
{
    // The icon comes from the program's Qt resources. A null icon means the resource is absent,
    // and the test stops.
    const QIcon icon(QStringLiteral(":/assets/icons/tray.ico"));
    ASSERT_FALSE(icon.isNull());
    const int sizes[] = {16, 20, 24, 32, 48, 256};
    // The width is worked out from the drawing loop. The images from 16 to 48 end at x 198, so the
    // 256 image spans 198 to 454, within 460. The height fits 8 + 256 = 264 within 270.
    QImage strip(460, 270, QImage::Format_ARGB32);
    strip.fill(QColor(0x20, 0x21, 0x24));
    QPainter painter(&strip);
    int x = 8;
    for (int size : sizes) {
        const QPixmap pixmap = icon.pixmap(size, size);
        // Each size must give a pixmap exactly as wide as asked, and the message names the size
        // that is off.
        EXPECT_EQ(pixmap.width(), size) << "the icon has a " << size << " pixel image";
        painter.drawPixmap(x, 8, pixmap);
        // After the 256 image the position stops moving, since nothing is drawn after it.
        x += size < 256 ? size + 10 : 0;
    }
    painter.end();
    QDir().mkpath(folder);
    ASSERT_TRUE(strip.save(folder + QStringLiteral("/tray_icon.png")));
}

} // namespace
