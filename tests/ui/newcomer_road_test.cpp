// What a newcomer does on the first start: logs in with the local backend's
// demo account through the banner's dialog, finds the premium, custom and
// free groups in the node list, connects with the real core (Debian's v2ray
// behind tools/dev-core) to the demo proxy servers (started here, as the run
// command starts them), fetches the demo page through both inbounds, then
// disconnects. The page's name resolves only on the servers' side, so it
// loads only through the proxy.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "pages/home_page.h"
#include "pages/widgets/power_button.h"
#include "services/settings_service.h"
#include "shell/tray_service.h"

#include "support/await.h"
#include "support/demo_servers.h"
#include "support/dev_backend.h"
#include "support/proxy_fetch.h"
#include "support/wait.h"

#include <QDir>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::await;
using testing_support::fetchThroughHttpInbound;
using testing_support::fetchThroughSocksInbound;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

bool isListening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(500);
}

TEST(NewcomerRoad, LogsInSeesTheThreeGroupsConnectsAndDisconnects)
{
    testing_support::DemoServers servers;
    ASSERT_TRUE(servers.waitUntilReady()) << servers.output().toStdString();
    const QString page = servers.pageUrl();
    ASSERT_FALSE(page.isEmpty()) << servers.output().toStdString();
    ASSERT_TRUE(QHostInfo::fromName(QUrl(page).host()).addresses().isEmpty())
        << "the demo page's name resolves here: its page would prove nothing";
    testing_support::DevBackend *backend = testing_support::sharedDevBackend();
    ASSERT_TRUE(backend);
    FakeBackend &subscriptions = FakeBackend::instance();
    const QString mine = subscriptions.url(QStringLiteral("/mine"));

    WorldOptions options;
    options.coreProgram = QStringLiteral(TARVO_SOURCE_DIR "/tools/dev-core/xray");
    options.apiOrigin = backend->httpsOrigin;
    options.prepare = [mine](SettingsService &settings) { await(settings.setSubscriptionUrl(mine)); };
    World world(options);
    // The world starts from the default routes: ours go in after it is made.
    subscriptions.route(QStringLiteral("/mine"), [](const auto &) {
        return FakeBackend::text(QByteArray("trojan://pw@127.0.0.1:9?security=tls&sni=example.com#%E8%87%AA%E5%BB%BA%20A\n"
                                            "trojan://pw@127.0.0.1:10?security=tls&sni=example.com#%E8%87%AA%E5%BB%BA%20B")
                                     .toBase64());
    });
    world.start();
    QWidget *window = world.window();

    click(window->findChild<QWidget *>(QStringLiteral("subscriptionBanner")));
    QWidget *dialog = window->findChild<QWidget *>(QStringLiteral("loginDialog"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("usernameInput")), QStringLiteral("demo"));
    QLineEdit *password = dialog->findChild<QLineEdit *>(QStringLiteral("passwordInput"));
    QTest::keyClicks(password, QStringLiteral("demo1234"));
    QTest::keyClick(password, Qt::Key_Return);

    ASSERT_TRUE(waitUntil([&] { return world.auth().state().isLoggedIn(); }, 30s));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto &nodes = world.app().state().nodes;
            return !nodes.isEmpty() && nodes.first().isPremium && !world.app().state().fetchingSubscription;
        },
        30s));
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("bannerSubtitle"))->text().isEmpty(), false);

    click(window->findChild<QWidget *>(QStringLiteral("nodeDropDown")));
    auto *list = window->findChild<QListView *>(QStringLiteral("nodeList"));
    ASSERT_TRUE(list && list->isVisible());
    QStringList headers;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (!(list->model()->flags(index) & Qt::ItemIsEnabled))
            headers.append(index.data().toString().section(QStringLiteral(" · "), 0, 0));
    }
    EXPECT_EQ(headers.size(), 3) << headers.join(u'|').toStdString();
    EXPECT_EQ(headers.value(1), QStringLiteral("自定义订阅"));

    // The first premium node, right under its group's header.
    click(list->viewport(), list->visualRect(list->model()->index(1, 0)).center());
    ASSERT_TRUE(waitUntil([&] { return world.app().state().selected && world.app().state().selected->isPremium; }));

    auto *power = window->findChild<PowerButton *>(QStringLiteral("powerButton"));
    click(power);
    ASSERT_TRUE(waitUntil([&] { return world.app().state().conn == ConnState::connected; }, 30s))
        << world.app().state().lastError.value_or(Message()).sourceText().toStdString();
    auto *status = window->findChild<QLabel *>(QStringLiteral("statusText"));
    EXPECT_TRUE(waitUntil([&] { return status->text() == QStringLiteral("已连接"); })) << status->text().toStdString();
    EXPECT_TRUE(world.registryValue(L"AutoConfigURL")) << "PAC mode by default";
    // Connected means the core already listens.
    EXPECT_TRUE(isListening(20808) && isListening(20809));
    EXPECT_TRUE(await(fetchThroughHttpInbound(page), 30s).contains("Tarvo demo page")) << servers.output().toStdString();
    EXPECT_TRUE(await(fetchThroughSocksInbound(page), 30s).contains("Tarvo demo page"));

    click(power);
    ASSERT_TRUE(waitUntil([&] { return world.app().state().conn == ConnState::disconnected; }, 30s));
    EXPECT_FALSE(world.registryValue(L"AutoConfigURL"));
    EXPECT_TRUE(waitUntil([] { return !isListening(20808) && !isListening(20809); }, 5s));
}

} // namespace

namespace {

// The live speed under the status line, against the real core and the demo
// servers: hidden until connected, then showing the speeds and this
// connection's totals, which grow with a page fetched through the proxy;
// the tray's tool tip shows the same speeds; a disconnect hides both.
TEST(NewcomerRoad, TheLiveSpeedShowsWhileConnectedAndGoesWithTheConnection)
{
    testing_support::DemoServers servers;
    ASSERT_TRUE(servers.waitUntilReady()) << servers.output().toStdString();
    const QString page = servers.pageUrl();
    ASSERT_FALSE(page.isEmpty()) << servers.output().toStdString();

    WorldOptions options;
    options.coreProgram = QStringLiteral(TARVO_SOURCE_DIR "/tools/dev-core/xray");
    World world(options);
    // The demo backend's free node: Shadowsocks on 21083.
    FakeBackend::instance().route(FakeBackend::freePath, [](const auto &) {
        return FakeBackend::text(
            "ss://" + QByteArray("aes-256-gcm:tarvo-dev-free-ss").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            + "@127.0.0.1:21083#%E5%85%8D%E8%B4%B9%20%C2%B7%20%E6%BC%94%E7%A4%BA");
    });
    world.start();
    QWidget *window = world.window();
    ASSERT_TRUE(waitUntil([&] { return world.app().state().selected.has_value(); }, 20s));

    auto *speeds = window->findChild<QLabel *>(QStringLiteral("speedLine"));
    auto *totals = window->findChild<QLabel *>(QStringLiteral("trafficTotals"));
    ASSERT_TRUE(speeds && totals);
    EXPECT_FALSE(speeds->isVisible()) << "nothing to show while disconnected";

    auto *power = window->findChild<PowerButton *>(QStringLiteral("powerButton"));
    click(power);
    ASSERT_TRUE(waitUntil([&] { return world.app().state().conn == ConnState::connected; }, 30s))
        << world.app().state().lastError.value_or(Message()).sourceText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return speeds->isVisible(); }, 10s)) << "the core's first reading shows the line";
    const QRegularExpression speedForm(QStringLiteral("^↑ [0-9.]+ (B|KB|MB|GB)/s  ↓ [0-9.]+ (B|KB|MB|GB)/s$"));
    EXPECT_TRUE(speedForm.match(speeds->text()).hasMatch()) << speeds->text().toStdString();
    EXPECT_TRUE(totals->isVisible());

    const QString totalsBefore = totals->text();
    EXPECT_TRUE(await(fetchThroughSocksInbound(page), 30s).contains("Tarvo demo page"));
    EXPECT_TRUE(waitUntil([&] { return world.app().traffic().state().total.downlink > 0 && totals->text() != totalsBefore; },
                          10s))
        << totals->text().toStdString();
    EXPECT_TRUE(speedForm.match(speeds->text()).hasMatch()) << speeds->text().toStdString();
    QSystemTrayIcon *tray = world.shell()->tray() ? world.shell()->tray()->icon() : nullptr;
    ASSERT_TRUE(tray);
    EXPECT_TRUE(waitUntil([&] { return tray->toolTip().endsWith(u'\n' + speeds->text()); }, 5s))
        << tray->toolTip().toStdString();
    QDir().mkpath(QStringLiteral(TARVO_SCREENSHOT_DIR));
    EXPECT_TRUE(window->grab().save(QStringLiteral(TARVO_SCREENSHOT_DIR "/home_live_speed.png")));

    click(power);
    ASSERT_TRUE(waitUntil([&] { return world.app().state().conn == ConnState::disconnected; }, 30s));
    EXPECT_FALSE(speeds->isVisible());
    EXPECT_FALSE(tray->toolTip().contains(u'\n')) << tray->toolTip().toStdString();
}

} // namespace
