#pragma once

class ServiceContainer;

// Registers how every service and controller of the program is built.
// Tests register their stand-ins afterwards, before anything is built.
void registerServicesAndControllers(ServiceContainer &container);
