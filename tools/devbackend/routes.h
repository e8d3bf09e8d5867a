#pragma once

class Router;
struct Backend;

// Login, token check, registration and password reset.
void addAuthRoutes(Router &router, Backend &backend);
// The account summary and the devices of an account.
void addAccountRoutes(Router &router, Backend &backend);
// Plans and orders.
void addOrderRoutes(Router &router, Backend &backend);
// The premium and free node lists and the subscriber's own link.
void addContentRoutes(Router &router, Backend &backend);
// The index and the admin endpoints (settings, paying an order).
void addAdminRoutes(Router &router, Backend &backend);
