#include "pages/settings_page.h"

SettingsPage::SettingsPage(ServiceContainer &services, QWidget *parent) : Page(QStringLiteral("设置"), parent), services_(services)
{
}
