/*
 * Reads and writes the interface language through the settings store and switches start at login
 * through the shared auto-start service; each setter awaits its store or service call.
 */
#include "controllers/preferences_controller.h"

#include "services/auto_start_service.h"
#include "services/settings_service.h"

#include <QLocale>

PreferencesController::PreferencesController(SettingsService &settings, std::shared_ptr<AutoStartService> autoStart)
    : settings_(settings), autoStart_(std::move(autoStart))
{
}

PreferencesController::~PreferencesController() = default;

UiLanguage PreferencesController::uiLanguage() const
{
    return storedUiLanguage(settings_);
}

QCoro::Task<void> PreferencesController::setUiLanguage(UiLanguage language)
{
    co_await storeUiLanguage(settings_, language);
}

bool PreferencesController::uiLanguageAwaitsRestart() const
{
    // The stored choice is resolved against the system's languages before the compare, so a stored
    // choice that resolves to the language already shown needs no restart.
    return effectiveUiLanguage(uiLanguage(), QLocale::system().uiLanguages()) != uiLanguageInForce();
}

bool PreferencesController::startsAtLogin() const
{
    return autoStart_->isEnabled();
}

QCoro::Task<void> PreferencesController::setStartAtLogin(bool on)
{
    // The service stays while the change runs, whoever lets go of this.
    const std::shared_ptr<AutoStartService> autoStart = autoStart_;
    if (on)
        co_await autoStart->enable();
    else
        co_await autoStart->disable();
}
