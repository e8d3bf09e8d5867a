#pragma once

// Owns the preferences of the settings screen that no other controller
// holds: the language of the interface and start at login.

#include "i18n/ui_language.h"

#include <QCoro/QCoroTask>

#include <memory>

class AutoStartService;
class SettingsService;

class PreferencesController {
public:
    PreferencesController(SettingsService &settings, std::shared_ptr<AutoStartService> autoStart);
    ~PreferencesController();
    Q_DISABLE_COPY_MOVE(PreferencesController)

    UiLanguage uiLanguage() const;
    // Throws the store's error when the choice cannot be saved.
    QCoro::Task<void> setUiLanguage(UiLanguage language);
    // The stored language differs from the one shown: a restart applies it.
    bool uiLanguageAwaitsRestart() const;

    // Never throws.
    bool startsAtLogin() const;
    // Throws PlatformError with the system's text when the change cannot be made.
    QCoro::Task<void> setStartAtLogin(bool on);

private:
    SettingsService &settings_;
    std::shared_ptr<AutoStartService> autoStart_;
};
