#include "controllers/composition.h"

#include "common/service_container.h"
#include "controllers/account_controller.h"
#include "controllers/app_controller.h"
#include "controllers/auth_controller.h"
#include "controllers/preferences_controller.h"
#include "services/account_service.h"
#include "services/auth_service.h"
#include "services/auto_start_service.h"
#include "services/device_service.h"
#include "services/latency_tester.h"
#include "services/pac_service.h"
#include "services/real_delay_tester.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"
#include "services/system_proxy_service.h"
#include "services/tun_service.h"
#include "services/update_service.h"
#include "services/xray_service.h"

namespace {

void registerConnectionServices(ServiceContainer &c)
{
    // These services are built with no dependencies from the container.
    c.registerFactory<SubscriptionService>([](ServiceContainer &) { return std::make_unique<SubscriptionService>(); });
    c.registerFactory<LatencyTester>([](ServiceContainer &) { return std::make_unique<LatencyTester>(); });
    // The XrayService it asks for is registered on a later line; the request is only made when a
    // RealDelayTester is built.
    c.registerFactory<RealDelayTester>(
        [](ServiceContainer &c) { return std::make_unique<RealDelayTester>(c.get<XrayService>()); });
    c.registerFactory<XrayService>([](ServiceContainer &) { return std::make_unique<XrayService>(); });
    c.registerFactory<SystemProxyService>([](ServiceContainer &) { return std::make_unique<SystemProxyService>(); });
    c.registerFactory<PacService>(
        [](ServiceContainer &c) { return std::make_unique<PacService>(c.get<SettingsService>()); });
    // TUN is set up with a default Setup and the rules of the current platform.
    c.registerFactory<TunService>([](ServiceContainer &) {
        return std::make_unique<TunService>(TunService::Setup{}, TunService::platformRules());
    });
    c.registerFactory<UpdateService>(
        [](ServiceContainer &c) { return std::make_unique<UpdateService>(c.get<SettingsService>()); });
}

void registerAccountServices(ServiceContainer &c)
{
    // DeviceService reads settings; AuthService gets both settings and DeviceService, so building
    // it also asks for the device service.
    c.registerFactory<DeviceService>(
        [](ServiceContainer &c) { return std::make_unique<DeviceService>(c.get<SettingsService>()); });
    c.registerFactory<AuthService>([](ServiceContainer &c) {
        return std::make_unique<AuthService>(c.get<SettingsService>(), c.get<DeviceService>());
    });
    c.registerFactory<AccountService>([](ServiceContainer &) { return std::make_unique<AccountService>(); });
}

void registerControllers(ServiceContainer &c)
{
    // The braced values fill AuthController::Services in its field order: settings, auth, account,
    // devices.
    c.registerFactory<AuthController>([](ServiceContainer &c) {
        return std::make_unique<AuthController>(AuthController::Services{
            c.get<SettingsService>(), c.get<AuthService>(), c.get<AccountService>(), c.get<DeviceService>()});
    });
    // AccountController takes the AuthController from the container, so asking for it also asks
    // for the auth controller.
    c.registerFactory<AccountController>([](ServiceContainer &c) {
        return std::make_unique<AccountController>(c.get<AccountService>(), c.get<AuthController>());
    });
    c.registerFactory<PreferencesController>([](ServiceContainer &c) {
        // AutoStartService is not registered: each PreferencesController gets its own instance,
        // made here.
        return std::make_unique<PreferencesController>(c.get<SettingsService>(), std::make_shared<AutoStartService>());
    });
    // The ten braced values fill AppController::Services in order, so adding or moving one needs
    // the same change here.
    c.registerFactory<AppController>([](ServiceContainer &c) {
        return std::make_unique<AppController>(AppController::Services{
            c.get<SettingsService>(), c.get<SubscriptionService>(), c.get<AccountService>(), c.get<XrayService>(),
            c.get<SystemProxyService>(), c.get<PacService>(), c.get<LatencyTester>(), c.get<TunService>(),
            c.get<AuthController>(), c.get<RealDelayTester>()});
    });
}

} // namespace

// Connection services, then account services, then controllers.
void registerServicesAndControllers(ServiceContainer &container)
{
    registerConnectionServices(container);
    registerAccountServices(container);
    registerControllers(container);
}
