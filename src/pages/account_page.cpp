#include "pages/account_page.h"

AccountPage::AccountPage(ServiceContainer &services, QWidget *parent) : Page(QStringLiteral("我的账户"), parent), services_(services)
{
}
