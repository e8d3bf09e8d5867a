#include "controllers/app_controller.h"

AppController::AppController(Services services)
    : connection_(store_, {services.settings, services.xray, services.systemProxy, services.pac, services.tun}),
      nodeLists_(store_, connection_, {services.settings, services.subscriptions, services.account, services.auth}),
      latency_(store_, connection_, {services.settings, services.latency, services.realDelay})
{
}

AppController::~AppController() = default;

QCoro::Task<void> AppController::bootstrap()
{
    co_await connection_.clearLeftovers();
    co_await nodeLists_.bootstrap();
}
