#pragma once

#include "pages/page.h"

class ServiceContainer;

class SettingsPage : public Page {
    Q_OBJECT
public:
    explicit SettingsPage(ServiceContainer &services, QWidget *parent = nullptr);

private:
    ServiceContainer &services_;
};
