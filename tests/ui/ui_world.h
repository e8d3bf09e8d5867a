#pragma once

// The real application for screen tests: the settings store (SQLite) in a
// temporary folder, the real controllers and services, the account backend
// and the subscriptions served by an in-process HTTP server on 127.0.0.1, a
// shell script as the core, the PAC server on a free port and the system
// proxy of Windows over a registry in memory.

#include "models/node.h"
#include "controllers/app_controller.h"
#include "controllers/auth_controller.h"

#include "support/http_test_server.h"
#include "support/memory_registry.h"
#include "tarvo_app.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccountController;
class AppShell;
class HomePage;
class ServiceContainer;
class SettingsService;
class TarvoApp;
class QWidget;

class QListView;
class QWidget;

namespace ui_test {

// One backend for the whole test program: the API origin is read once.
class FakeBackend {
public:
    using Route = std::function<std::optional<HttpTestServer::Reply>(const HttpTestServer::Request &)>;

    static FakeBackend &instance();

    // Answers for a path (without the query); unknown paths get 404.
    void route(const QString &path, Route route);
    // Back to the defaults: the free subscription serves `freeLinks()`.
    void reset();
    QList<HttpTestServer::Request> requests(const QString &path) const;
    QString url(const QString &path) const { return server_.url(path); }

    static HttpTestServer::Reply json(int status, const QByteArray &body);
    static HttpTestServer::Reply text(const QByteArray &body);
    // Three share links of the built-in free subscription.
    static QByteArray freeLinks();

    static const QString freePath;

private:
    FakeBackend();
    HttpTestServer server_;
    QHash<QString, Route> routes_;
};

struct WorldOptions {
    bool withCore = true;
    // The core program to run (for example the v2ray shim of tools/dev-core);
    // empty: a stand-in that only opens the two local inbounds.
    QString coreProgram{};
    // The Secret Service through gnome-keyring (the test must run under
    // with-secret-service.sh); otherwise protected values stay in memory.
    bool keychain = false;
    // Bounds each call to the account backend and each subscription fetch.
    std::chrono::milliseconds backendDeadline{20000};
    // The account backend's origin (for example a local backend's, see
    // support/dev_backend.h); empty: the in-process FakeBackend.
    QString apiOrigin{};
    // How long the stand-in core takes to open its inbounds.
    std::chrono::milliseconds coreReadyDelay{0};
    // Runs on the opened store before the services exist.
    std::function<void(SettingsService &)> prepare{};
    // Runs after the world's own registrations, before anything is built:
    // swaps in other services.
    std::function<void(ServiceContainer &)> replaceServices{};
};

class World {
public:
    explicit World(WorldOptions options = {});
    ~World();

    // Builds the container, opens the window and waits for the first-frame
    // start-up and the subscription refresh it starts.
    void start(bool showWindow = true);

    SettingsService &settings() { return *settings_; }
    ServiceContainer &services() { return *services_; }
    AppController &app();
    AuthController &auth();
    AccountController &account();
    TarvoApp *window() const { return window_; }
    AppShell *shell() const;
    HomePage *home() const;
    bool processEnded() const { return ended_; }

    // The value in the Internet settings, as text.
    std::optional<QString> registryValue(const wchar_t *name) const;
    void removeCore();

    QString folder(const QString &name) const { return dir_.filePath(name); }

private:
    WorldOptions options_;
    QTemporaryDir dir_;
    std::unique_ptr<SettingsService> settings_;
    std::unique_ptr<ServiceContainer> services_;
    MemoryUserRegistry registry_;
    QPointer<TarvoApp> window_;
    bool ended_ = false;
};

// A node for tests.
ProxyNode node(const QString &name, int port = 443, std::optional<int> latencyMs = std::nullopt,
               const QString &address = QStringLiteral("127.0.0.1"));

// A left click in the middle of `widget` (or at `point`).
void click(QWidget *widget);
void click(QWidget *widget, const QPoint &point);

// Turns the mouse wheel over the middle of `widget` by `notches` steps
// (negative: towards the user). Returns whether the widget took any step;
// a step it leaves, the system hands on to the widgets that hold it (events
// sent here are not handed on: Qt does that only for the system's own).
bool turnWheel(QWidget *widget, int notches);

// Runs queued events for a moment (never a condition wait: use waitUntil).
void settle();

// Opens the home screen's node drop-down in `window`; its list, or null.
QListView *openNodeList(QWidget *window);
// The texts of a list's rows, in order.
QStringList rowTexts(const QListView *list);

} // namespace ui_test
