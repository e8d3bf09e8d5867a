#include "common/async.h"
#include "common/errors.h"
#include "common/service_container.h"
#include "platform/protected_data.h"
#include "providers/app_state.h"
#include "providers/auth_state.h"
#include "platform/single_instance.h"
#include "services/settings_service.h"
#include "tarvo_app.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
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
    if (hasWindowSystem())
        QMessageBox::critical(nullptr, QStringLiteral("Tarvo"), message);
}

struct Application {
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<ServiceContainer> services;
};

// Opens the store, builds the container and hands it to the window; ends the
// program when the store cannot be opened.
QCoro::Task<void> startUp(Application &app, TarvoApp &window)
{
    app.settings = std::make_unique<SettingsService>(SettingsService::defaultDatabaseFile(),
                                                     SettingsService::platformProtectedData());
    try {
        co_await app.settings->init();
    } catch (...) {
        window.hide();
        reportFatal(QStringLiteral("无法打开设置存储: ") + errorText(std::current_exception()));
        QCoreApplication::exit(1);
        co_return;
    }
    app.services = std::make_unique<ServiceContainer>(*app.settings);
    registerAppServices(*app.services);
    registerAuthServices(*app.services);
    window.attach(*app.services);

    // After the first frame: nodes from the caches (and a refresh in the
    // background), then the stored login, without waiting for it.
    co_await app.services->get<AppController>().bootstrap();
    startWithoutWaiting(app.services->get<AuthController>().bootstrap(), QStringLiteral("登录检查"));
}

} // namespace

int main(int argc, char *argv[])
{
    if (isAnotherInstanceRunning()) {
        QApplication notice(argc, argv);
        showAlreadyRunningNotice();
        return 0;
    }

    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvo"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TarvoApp::applyTheme();

    TarvoApp window;
    window.applyWindowOptions();
    window.show();
    window.raise();
    window.activateWindow();

    Application app;
    QTimer::singleShot(0, &window, [&] { startWithoutWaiting(startUp(app, window), QStringLiteral("启动")); });
    const int code = qtApp.exec();
    app.services.reset();
    return code;
}
