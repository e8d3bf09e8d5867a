#include "tarvo_app.h"

#include <QApplication>

#include <gtest/gtest.h>

// GoogleTest with a QApplication and the application's theme, so that
// widget tests see the screens as users do.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TarvoApp::applyTheme();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
