#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

class SettingsService;

// The language of the interface. The screens are written in Simplified
// Chinese; every other language comes from a translation file.
enum class UiLanguage { followSystem, chinese, english };

// The settings key of the user's choice ("system", "zh_CN" or "en").
inline constexpr char uiLanguageKey[] = "ui_language";

UiLanguage storedUiLanguage(const SettingsService &settings);
QCoro::Task<void> storeUiLanguage(SettingsService &settings, UiLanguage language);

// What the choice means on a system whose preferred UI languages are
// `systemLanguages` (QLocale::uiLanguages order): Chinese where the first
// preferred language is a Chinese one, English otherwise.
UiLanguage effectiveUiLanguage(UiLanguage choice, const QStringList &systemLanguages);

// The language the system's preferred UI languages call for.
UiLanguage systemUiLanguage();

// Puts the translation of `language` in force for the whole application,
// replacing one installed before (Chinese needs none). Returns false when the
// translation cannot be loaded; the interface then stays in Chinese.
bool installUiLanguage(UiLanguage language);

// Chinese or English: the language of the texts shown now.
UiLanguage uiLanguageInForce();

// The language set-up at start: the stored choice, or the system's language.
void applyStoredUiLanguage(const SettingsService &settings);
