/*
 * Maps the interface-language choice to its stored text and back, and resolves "follow system"
 * against the system's preferred languages. It keeps at most one installed translator in a
 * function-local pointer. The screens' source text is Chinese, so only English loads a
 * translation; any other choice just removes the current one. uiLanguageInForce reads that
 * pointer, so it reflects the last successful install.
 */
#include "i18n/ui_language.h"

#include "services/settings_service.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {

const QString followSystemValue = QStringLiteral("system");
const QString chineseValue = QStringLiteral("zh_CN");
const QString englishValue = QStringLiteral("en");

QString storedValue(UiLanguage language)
{
    switch (language) {
    case UiLanguage::chinese:
        return chineseValue;
    case UiLanguage::english:
        return englishValue;
    case UiLanguage::followSystem:
        break;
    }
    return followSystemValue;
}

// Accepts a bare "zh" or any tag starting "zh-" or "zh_", in any case, so "zh-Hant-TW" and "ZH_cn"
// both count as Chinese.
bool isChinese(const QString &languageTag)
{
    return languageTag.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0
        || languageTag.startsWith(QLatin1String("zh-"), Qt::CaseInsensitive)
        || languageTag.startsWith(QLatin1String("zh_"), Qt::CaseInsensitive);
}

// The one translator the application has installed, if any.
QPointer<QTranslator> &installedTranslator()
{
    static QPointer<QTranslator> translator;
    return translator;
}

} // namespace

UiLanguage storedUiLanguage(const SettingsService &settings)
{
    const std::optional<QString> value = settings.text(QString::fromLatin1(uiLanguageKey));
    // An absent value or an unknown string equals neither constant, so both fall through to
    // followSystem.
    if (value == chineseValue)
        return UiLanguage::chinese;
    if (value == englishValue)
        return UiLanguage::english;
    return UiLanguage::followSystem;
}

QCoro::Task<void> storeUiLanguage(SettingsService &settings, UiLanguage language)
{
    co_await settings.setText(QString::fromLatin1(uiLanguageKey), storedValue(language));
}

UiLanguage effectiveUiLanguage(UiLanguage choice, const QStringList &systemLanguages)
{
    if (choice != UiLanguage::followSystem)
        return choice;
    // Only the first preferred language decides: ["en-US", "zh-CN"] gives English.
    if (!systemLanguages.isEmpty() && isChinese(systemLanguages.first()))
        return UiLanguage::chinese;
    return UiLanguage::english;
}

UiLanguage systemUiLanguage()
{
    return effectiveUiLanguage(UiLanguage::followSystem, QLocale::system().uiLanguages());
}

UiLanguage uiLanguageInForce()
{
    // A live translator can only be the English one, because nothing else is ever installed.
    return installedTranslator() ? UiLanguage::english : UiLanguage::chinese;
}

bool installUiLanguage(UiLanguage language)
{
    QPointer<QTranslator> &current = installedTranslator();
    // QPointer reads as null after deletion, so a translator already gone elsewhere is not removed
    // or deleted twice.
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current.data();
    }
    if (language != UiLanguage::english)
        return true;
    auto *translator = new QTranslator(QCoreApplication::instance());
    // On a failed load the old translator is already gone and the pointer still reads null, so the
    // interface falls back to Chinese.
    if (!translator->load(QStringLiteral(":/i18n/tarvo_en.qm"))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    current = translator;
    return true;
}

void applyStoredUiLanguage(const SettingsService &settings)
{
    installUiLanguage(effectiveUiLanguage(storedUiLanguage(settings), QLocale::system().uiLanguages()));
}
