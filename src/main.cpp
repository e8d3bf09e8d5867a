#include "common/api_origin.h"
#include "common/async.h"
#include "common/service_container.h"
#include "common/startup_trace.h"
#include "i18n/ui_language.h"
#include "i18n/user_message.h"
#include "platform/crash_guard.h"
#include "platform/protected_data.h"
#include "platform/show_requests.h"
#include "platform/single_instance.h"
#include "controllers/composition.h"
#include "services/settings_service.h"
#include "shell/tray_service.h"
#include "tarvo_app.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

bool hasWindowSystem()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void reportFatal(const QString &message)
{
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (hasWindowSystem()) {
        // The message can quote outside text, which must not be read as markup.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Tarvo"), message, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

struct Application {
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<ServiceContainer> services;
};

// Opens the store, builds the container and puts the shell into the window,
// which runs the rest of the start-up after its first frame. Ends the
// program when the store cannot be opened.
QCoro::Task<void> startUp(Application &app, QPointer<TarvoApp> window)
{
    app.settings = std::make_unique<SettingsService>(SettingsService::defaultDatabaseFile(),
                                                     SettingsService::platformProtectedData());
    try {
        co_await app.settings->init();
    } catch (...) {
        if (window)
            window->hide();
        reportFatal(QCoreApplication::translate("main", "无法打开设置存储: %1").arg(userMessage(std::current_exception())));
        QCoreApplication::exit(1);
        co_return;
    }
    startup_trace::mark("store-open");
    applyStoredUiLanguage(*app.settings);
    app.services = std::make_unique<ServiceContainer>();
    app.services->provide(*app.settings);
    registerServicesAndControllers(*app.services);
    if (window)
        window->attach(*app.services, [] { QCoreApplication::quit(); });
}

} // namespace

int main(int argc, char *argv[])
{
    startup_trace::begin();
    if (isAnotherInstanceRunning()) {
        QApplication notice(argc, argv);
        installUiLanguage(systemUiLanguage());
        // The running window comes forward first, so it is in view while
        // the notice shows.
        allowOtherProcessToTakeForeground();
        sendShowRequest();
        showAlreadyRunningNotice();
        return 0;
    }

    // System proxy settings pointing at us are cleared even by a crash.
    crash_guard::install();
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvo"));
    QApplication::setWindowIcon(TrayService::appIcon());
    // The window hides to the tray: only the tray's quit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    installUiLanguage(systemUiLanguage());
    TarvoApp::applyTheme();
    trustDevelopmentAuthority();

    QPointer<TarvoApp> window = new TarvoApp;
    window->applyWindowOptions();
    window->show();
    window->raise();
    window->activateWindow();

    Application app;
    QTimer::singleShot(0, window, [&] { startWithoutWaiting(startUp(app, window), QStringLiteral("启动")); });
    const int code = qtApp.exec();
    // The screens let go of the controllers before the container goes.
    delete window.data();
    app.services.reset();
    return code;
}
