// The main window on a small screen at a large scaling: it opens inside the
// available area and every control stays reachable. Run with
// QT_SCALE_FACTOR=1.5 on a 1280x800 screen (853x533 logical pixels).
#include "ui/ui_world.h"

#include "app_shell.h"
#include "pages/page.h"
#include "pages/settings_page.h"
#include "common/service_container.h"
#include "controllers/preferences_controller.h"
#include "services/update_service.h"
#include "tarvo_app.h"
#include "window_placement.h"

#include "support/wait.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::waitUntil;

namespace {

const QString folder = QStringLiteral(TARVO_SCREENSHOT_DIR);

TEST(WindowPlacement, TheWindowFitsTheAvailableAreaOfAnyScreen)
{
    const QSize designed(TarvoApp::windowWidth, TarvoApp::windowHeight);
    const QSize minimum(TarvoApp::minimumWidth, TarvoApp::minimumHeight);
    const struct {
        const char *what;
        QRect available;
        QSize size;
        QPoint position;
    } cases[] = {
        {"100 % on 1920x1080 above a task bar", QRect(0, 0, 1920, 1040), designed, QPoint(742, 176)},
        {"150 % on 1280x800 above a task bar", QRect(0, 0, 853, 506), QSize(420, 458), QPoint(208, 0)},
        {"200 % on 1366x768", QRect(0, 0, 683, 364), QSize(420, 316), QPoint(123, 0)},
        {"a second screen left of the first", QRect(-1280, 100, 1280, 760), designed, QPoint(-858, 136)},
        {"a screen narrower than the window", QRect(0, 0, 300, 500), QSize(284, 452), QPoint(0, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const WindowPlacement placement = placeWindow(c.available, designed, minimum);
        EXPECT_EQ(placement.size, c.size);
        EXPECT_EQ(placement.position, c.position);
        EXPECT_EQ(placement.minimumSize, minimum.boundedTo(c.size));
        EXPECT_TRUE(c.available.contains(QRect(placement.position, placement.size + windowFrameAllowance)))
            << "title bar and borders included";
    }
}

class WindowOnASmallScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.start();
        window = world.window();
        ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        available = window->screen()->availableGeometry();
    }

    // The screen keeps at least the room its controls need (what the window
    // has not, scrolls), and the window stays inside the screen.
    void expectFits(const QString &screenshot)
    {
        settle();
        QWidget *shell = world.shell();
        const QSize needed = shell->minimumSizeHint();
        EXPECT_GE(shell->height(), needed.height()) << "squeezed: controls overlap or are cut";
        EXPECT_GE(shell->width(), needed.width());
        EXPECT_TRUE(available.contains(window->frameGeometry()));
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(folder + u'/' + screenshot + QStringLiteral(".png")));
    }

    World world;
    TarvoApp *window = nullptr;
    QRect available;
};

TEST_F(WindowOnASmallScreen, OpensInsideTheAvailableAreaWithEveryScreenReachable)
{
    ASSERT_DOUBLE_EQ(window->devicePixelRatioF(), 1.5) << "run with QT_SCALE_FACTOR=1.5";
    ASSERT_LT(available.height(), TarvoApp::windowHeight) << "the designed height does not fit";
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << "frame " << window->frameGeometry().y() << "+" << window->frameGeometry().height() << " in "
        << available.y() << "+" << available.height();
    EXPECT_LE(window->minimumSize().height(), window->height());
    expectFits(QStringLiteral("scaled_home"));

    auto *settings = new SettingsPage(world.app(), world.auth(), world.account(), world.services().get<PreferencesController>(),
                                      world.services().get<UpdateService>());
    world.shell()->navigator()->push(settings);
    expectFits(QStringLiteral("scaled_settings"));
    // The settings scroll in their own column; the window has no second
    // scroll bar beside it for the taller page underneath.
    auto *windowScroll = window->findChild<QScrollArea *>(QStringLiteral("windowScroll"));
    ASSERT_NE(windowScroll, nullptr);
    EXPECT_FALSE(windowScroll->verticalScrollBar()->isVisible());
    auto *column = settings->findChild<QScrollArea *>(QStringLiteral("columnScroll"));
    ASSERT_NE(column, nullptr);
    EXPECT_TRUE(column->verticalScrollBar()->isVisible()) << "the settings are taller than the window";

    settings->finish(false);
    settle();
    EXPECT_GE(world.shell()->height(), world.shell()->minimumSizeHint().height()) << "back home, nothing squeezed";
}

} // namespace
