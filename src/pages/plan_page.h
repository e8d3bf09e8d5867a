#pragma once

#include "pages/page.h"

class ServiceContainer;

class PlanPage : public Page {
    Q_OBJECT
public:
    explicit PlanPage(ServiceContainer &services, QWidget *parent = nullptr);

private:
    ServiceContainer &services_;
};
