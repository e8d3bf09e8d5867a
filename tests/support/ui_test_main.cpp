#include "i18n/ui_language.h"
#include "tarvo_app.h"

#include <QApplication>

#include <gtest/gtest.h>

// GoogleTest with a QApplication and the application's theme, so that
// widget tests see the screens as users do. The screens speak Chinese, their
// source language, whatever the machine's language is.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TarvoApp::applyTheme();
    installUiLanguage(UiLanguage::chinese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
