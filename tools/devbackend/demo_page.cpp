#include "demo_page.h"

#include "router.h"

namespace demo_page {

QString url(const DemoPage &page)
{
    return QStringLiteral("http://%1:%2/").arg(page.host).arg(page.port);
}

ApiResponse response(const DemoPage &page)
{
    // The host name is checked when the demo data is read: nothing to escape.
    const QByteArray host = page.host.toLatin1();
    return {200, "text/html; charset=UTF-8",
            "<!DOCTYPE html>\n<html lang=\"en\">\n"
            "<head><meta charset=\"utf-8\"><title>Tarvo demo page</title></head>\n"
            "<body>\n<h1>Tarvo demo page</h1>\n"
            "<p>This page came through a demo proxy server: only the servers' side knows the name "
                + host + ".</p>\n</body>\n</html>\n"};
}

void addRoute(Router &router, const DemoPage &page)
{
    router.add("GET", QStringLiteral("/"), [page](const ApiRequest &) { return response(page); });
}

} // namespace demo_page
