// The window where the desktop has no system tray (off screen, Qt finds no
// tray host): nothing could bring a hidden window back.
#include "ui/ui_world.h"

#include "app_shell.h"

#include "support/wait.h"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::waitUntil;

TEST(NoTray, ClosingTheWindowQuits)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    World world;
    world.start();
    ASSERT_TRUE(world.shell()->isStartupDone());
    QPointer<QWidget> window(world.window());
    window->close();
    ASSERT_TRUE(waitUntil([&] { return world.processEnded(); }));
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); })) << "the window is destroyed, not hidden";
}
