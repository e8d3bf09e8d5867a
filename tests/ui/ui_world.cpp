#include "ui/ui_world.h"

#include "app_shell.h"
#include "common/service_container.h"
#include "pages/home_page.h"
#include "platform/registry_system_proxy.h"
#include "platform/protected_data_keychain.h"
#include "controllers/account_controller.h"
#include "controllers/composition.h"
#include "services/account_service.h"
#include "services/auth_service.h"
#include "services/device_service.h"
#include "services/pac_service.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"
#include "services/system_proxy_service.h"
#include "services/tun_service.h"
#include "services/xray_service.h"
#include "tarvo_app.h"

#include "support/await.h"
#include "support/memory_protected_data.h"
#include "support/wait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>

namespace ui_test {

const QString FakeBackend::freePath = QStringLiteral("/wp-json/zelk-sub/v1/free-content");

FakeBackend &FakeBackend::instance()
{
    static FakeBackend *backend = new FakeBackend;
    return *backend;
}

FakeBackend::FakeBackend()
{
    // Before anything reads the origin.
    qputenv("TARVO_API_ORIGIN", server_.url(QString()).toUtf8());
    server_.setHandler([this](const HttpTestServer::Request &request) -> std::optional<HttpTestServer::Reply> {
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        const auto it = routes_.constFind(path);
        if (it == routes_.cend())
            return json(404, R"({"message":"not found"})");
        return (*it)(request);
    });
    reset();
}

void FakeBackend::route(const QString &path, Route route)
{
    routes_.insert(path, std::move(route));
}

void FakeBackend::reset()
{
    routes_.clear();
    route(freePath, [](const HttpTestServer::Request &) { return text(freeLinks()); });
}

QList<HttpTestServer::Request> FakeBackend::requests(const QString &path) const
{
    QList<HttpTestServer::Request> matching;
    for (const HttpTestServer::Request &request : server_.requests())
        if (QUrl(QString::fromUtf8(request.target)).path() == path)
            matching.append(request);
    return matching;
}

HttpTestServer::Reply FakeBackend::json(int status, const QByteArray &body)
{
    return HttpTestServer::json(status, body);
}

HttpTestServer::Reply FakeBackend::text(const QByteArray &body)
{
    return HttpTestServer::Reply{200, {{"Content-Type", "text/plain; charset=utf-8"}}, body, std::nullopt};
}

QByteArray FakeBackend::freeLinks()
{
    const auto link = [](const char *name, int port) {
        return "trojan://secret@127.0.0.1:" + QByteArray::number(port) + "?security=tls&sni=example.com#"
               + QUrl::toPercentEncoding(QString::fromUtf8(name));
    };
    return link("免费 东京 01", 4431) + "\n" + link("免费 新加坡 02", 4432) + "\n" + link("免费 洛杉矶 03", 4433) + "\n";
}

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

World::World(WorldOptions options) : options_(std::move(options))
{
    FakeBackend::instance().reset();
    std::unique_ptr<ProtectedData> protectedData;
    if (options_.keychain)
        protectedData = std::make_unique<KeychainProtectedData>(QStringLiteral("TarvoUiTest-")
                                                                + QUuid::createUuid().toString(QUuid::WithoutBraces));
    else
        protectedData = std::make_unique<MemoryProtectedData>();
    settings_ = std::make_unique<SettingsService>(dir_.filePath(QStringLiteral("settings.db")), std::move(protectedData));
    testing_support::await(settings_->init());
    if (options_.prepare)
        options_.prepare(*settings_);
    if (options_.withCore) {
        const QString core = dir_.filePath(QStringLiteral("app/xray-core/bin/xray"));
        QDir().mkpath(QFileInfo(core).path());
        QFile::link(options_.coreProgram.isEmpty() ? QStringLiteral(TARVO_FAKE_CORE) : options_.coreProgram, core);
        qputenv("FAKE_CORE_READY_AFTER_MS", QByteArray::number(qint64(options_.coreReadyDelay.count())));
    }
}

World::~World()
{
    delete window_.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (services_ && services_->has<XrayService>())
        testing_support::await(services_->get<XrayService>().stop());
    services_.reset();
}

void World::start(bool showWindow)
{
    services_ = std::make_unique<ServiceContainer>();
    services_->provide(*settings_);
    registerServicesAndControllers(*services_);
    const QString root = dir_.path();
    services_->registerFactory<XrayService>([root](ServiceContainer &) {
        return std::make_unique<XrayService>(root + QStringLiteral("/app"), root + QStringLiteral("/support"));
    });
    services_->registerFactory<SystemProxyService>([this](ServiceContainer &) {
        return std::make_unique<SystemProxyService>(
            std::make_unique<RegistrySystemProxy>(registry_.share(), std::make_unique<QuietInternetOptions>()));
    });
    services_->registerFactory<PacService>([](ServiceContainer &c) {
        return std::make_unique<PacService>(c.get<SettingsService>(), PacService::defaultAssetFolder(), freePort());
    });
    services_->registerFactory<TunService>([root](ServiceContainer &) {
        return std::make_unique<TunService>(TunService::Setup{root + QStringLiteral("/tun"), root + QStringLiteral("/app"),
                                                              root + QStringLiteral("/no-powershell"), QString()});
    });
    const auto deadline = options_.backendDeadline;
    const QString origin = options_.apiOrigin.isEmpty() ? apiOrigin() : options_.apiOrigin;
    services_->registerFactory<AuthService>([deadline, origin](ServiceContainer &c) {
        return std::make_unique<AuthService>(c.get<SettingsService>(), c.get<DeviceService>(), deadline, origin);
    });
    services_->registerFactory<AccountService>(
        [deadline, origin](ServiceContainer &) { return std::make_unique<AccountService>(deadline, origin); });
    services_->registerFactory<SubscriptionService>(
        [deadline](ServiceContainer &) { return std::make_unique<SubscriptionService>(deadline); });
    if (options_.replaceServices)
        options_.replaceServices(*services_);

    window_ = new TarvoApp;
    window_->applyWindowOptions();
    window_->attach(*services_, [this] { ended_ = true; });
    if (!showWindow)
        return;
    // The start-up reads the system proxy on its worker thread first: it
    // has ended, and the refresh begun, only when the shell says so.
    bool startupFinished = false;
    QObject finishWatch;
    QObject::connect(shell(), &AppShell::startupFinished, &finishWatch, [&startupFinished] { startupFinished = true; });
    window_->show();
    ASSERT_TRUE(testing_support::waitUntil([&] { return startupFinished; }));
    ASSERT_TRUE(testing_support::waitUntil([&] { return !app().state().fetchingSubscription; }));
}

AppController &World::app()
{
    return services_->get<AppController>();
}

AuthController &World::auth()
{
    return services_->get<AuthController>();
}

AccountController &World::account()
{
    return services_->get<AccountController>();
}

AppShell *World::shell() const
{
    return window_ ? window_->shell() : nullptr;
}

HomePage *World::home() const
{
    return shell() ? shell()->home() : nullptr;
}

std::optional<QString> World::registryValue(const wchar_t *name) const
{
    const std::optional<registry::Value> value = registry_.value(RegistrySystemProxy::settingsKey, name);
    if (!value)
        return std::nullopt;
    if (value->type == registry::ValueType::dword)
        return QString::number(value->dword);
    return QString::fromStdWString(value->text);
}

void World::removeCore()
{
    QFile::remove(dir_.filePath(QStringLiteral("app/xray-core/bin/xray")));
}

ProxyNode node(const QString &name, int port, std::optional<int> latencyMs, const QString &address)
{
    ProxyNode made;
    made.id = newNodeId();
    made.name = name;
    made.protocol = QStringLiteral("trojan");
    made.address = address;
    made.port = port;
    made.userId = QStringLiteral("secret");
    made.security = QStringLiteral("tls");
    made.latencyMs = latencyMs;
    return made;
}

void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void click(QWidget *widget, const QPoint &point)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, point);
}

bool turnWheel(QWidget *widget, int notches)
{
    EXPECT_NE(widget, nullptr);
    if (!widget)
        return false;
    const QPointF local = widget->rect().center();
    const QPoint step(0, notches < 0 ? -QWheelEvent::DefaultDeltasPerStep : QWheelEvent::DefaultDeltasPerStep);
    bool taken = false;
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), step, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
        taken = taken || event.isAccepted();
    }
    return taken;
}

QListView *openNodeList(QWidget *window)
{
    click(window->findChild<QWidget *>(QStringLiteral("nodeDropDown")));
    auto *list = window->findChild<QListView *>(QStringLiteral("nodeList"));
    EXPECT_TRUE(list && list->isVisible());
    return list;
}

QStringList rowTexts(const QListView *list)
{
    QStringList texts;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        texts.append(list->model()->index(row, 0).data().toString());
    return texts;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace ui_test
