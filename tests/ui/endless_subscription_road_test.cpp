// Tarvo started with a hostile input in its store: a subscription URL whose
// server streams without end. Runs on a real X display with a tray host
// (tests/support/with-xvfb-tray.sh).

#include "ui/ui_world.h"

#include "app_shell.h"
#include "services/settings_service.h"
#include "shell/tray_service.h"

#include "support/await.h"
#include "support/endless_http_server.h"
#include "support/wait.h"

#include <QApplication>
#include <QListView>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::await;
using testing_support::waitUntil;

namespace {

// The X11 tray icon window Qt embeds into the tray host.
QWidget *trayIconWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (QLatin1String(widget->metaObject()->className()) == QLatin1String("QSystemTrayIconSys"))
            return widget;
    return nullptr;
}

} // namespace

// Seen before the limit: every start ran out of memory within seconds.
TEST(HostileStoreRoad, ASubscriptionThatNeverEndsIsRefusedAndTheCachedNodesStay)
{
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer is the tray host";
    EndlessHttpServer endless(EndlessHttpServer::Framing::chunked);
    ProxyNode cached = node(QStringLiteral("缓存 东京"), 443);
    cached.isCustomSubscription = true;
    World world(WorldOptions{.prepare = [&](SettingsService &settings) {
        await(settings.setSubscriptionUrl(endless.url()));
        await(settings.saveCustomNodes({cached}));
    }});
    world.start();

    ASSERT_NE(world.window(), nullptr);
    EXPECT_TRUE(world.window()->isVisible()) << "the window shows";
    ASSERT_NE(world.shell()->tray(), nullptr);
    EXPECT_TRUE(waitUntil([] { return trayIconWindow() && trayIconWindow()->isVisible(); })) << "the tray icon shows";

    const std::optional<Message> told = world.app().state().lastError;
    ASSERT_TRUE(told.has_value()) << "the refusal is told";
    const std::optional<QString> error = told->sourceText();
    EXPECT_TRUE(error->startsWith(QStringLiteral("自定义订阅更新失败: "))) << error->toStdString();
    EXPECT_TRUE(error->contains(QStringLiteral("服务器的应答超过 64 MiB 的上限，已停止接收"))) << error->toStdString();
    EXPECT_LT(endless.bytesSent(), qint64(80) << 20) << "the transfer stopped at the limit";

    QListView *list = openNodeList(world.window());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(rowTexts(list).contains(QStringLiteral("缓存 东京"))) << "the cached group is kept";
    EXPECT_EQ(world.settings().cachedCustomNodes(), QList<ProxyNode>{cached});
    EXPECT_EQ(world.settings().customSubscriptionUrl(), endless.url()) << "the stored URL is left as it is";
}
