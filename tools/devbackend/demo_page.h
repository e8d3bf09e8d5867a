#pragma once

#include "demo_data.h"
#include "http_types.h"

class Router;

// The demo page: what a browser set to Tarvo's proxy sees at the demo
// page's address (see DemoPage).
namespace demo_page {

// "http://<host>:<port>/"
QString url(const DemoPage &page);
ApiResponse response(const DemoPage &page);
// GET / answers the page.
void addRoute(Router &router, const DemoPage &page);

} // namespace demo_page
