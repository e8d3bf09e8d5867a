#pragma once

#include "pages/page.h"

class ServiceContainer;

class AccountPage : public Page {
    Q_OBJECT
public:
    explicit AccountPage(ServiceContainer &services, QWidget *parent = nullptr);

private:
    ServiceContainer &services_;
};
