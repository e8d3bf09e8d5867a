/*
 * Builds the controllers over one shared store, giving each only the services it uses. It also
 * runs start-up: leftovers are cleared, node lists are loaded, and then, if routing asks for it, a
 * background connection with retries begins.
 */
#include "controllers/app_controller.h"

#include "common/async.h"

#include <QCoro/QCoroTimer>

AppController::AppController(Services services)
    : connection_(store_, {services.settings, services.xray, services.systemProxy, services.pac, services.tun}),
      nodeLists_(store_, connection_, {services.settings, services.subscriptions, services.account, services.auth}),
      latency_(store_, connection_, {services.settings, services.latency, services.realDelay}),
      routing_(services.settings, services.xray, connection_)
{
}

AppController::~AppController() = default;

QCoro::Task<void> AppController::bootstrap()
{
    co_await connection_.clearLeftovers();
    co_await nodeLists_.bootstrap();
    if (routing_.shouldConnectAtStart())
        startWithoutWaiting(connectAtStart(), QStringLiteral("启动时自动连接"));
}

// The network may not be up yet when Tarvo starts with the session: a few
// quiet tries, a little apart.
QCoro::Task<void> AppController::connectAtStart()
{
    constexpr int tries = 4;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        const ConnState conn = state().conn;
        // Each try first stops when a connection is already up or in progress, or when no node is
        // selected.
        if (conn == ConnState::connected || conn == ConnState::connecting || !state().selected)
            co_return;
        QCoro::Task<void> connecting = connection_.connect();
        co_await connecting;
        // With four tries there are at most four connects and three 5-second pauses, 15 seconds of
        // waiting in all.
        if (state().conn == ConnState::connected || attempt == tries)
            co_return;
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::seconds(5));
        co_await pause;
        // The user may have chosen otherwise meanwhile.
        if (state().conn != ConnState::error)
            co_return;
    }
}
