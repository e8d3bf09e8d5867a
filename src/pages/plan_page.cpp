#include "pages/plan_page.h"

PlanPage::PlanPage(ServiceContainer &services, QWidget *parent) : Page(QStringLiteral("套餐订阅"), parent), services_(services)
{
}
