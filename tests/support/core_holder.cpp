// Starts a core the way the program does and then waits, so that a test can
// kill this process outright and see what becomes of the core.
// Usage: core_holder <application folder> <support folder>
// Prints "core <pid>" once the core runs.

#include "common/json.h"
#include "models/node.h"
#include "services/xray_service.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<void> startCore(XrayService &xray)
{
    co_await xray.start(ProxyNode::fromJson(Json::parse(R"({"id": "n1", "name": "holder", "protocol": "trojan",
        "address": "127.0.0.1", "port": 9, "userId": "pw", "security": "tls", "network": "tcp"})")));
    std::printf("core %lld\n", static_cast<long long>(xray.processId()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    XrayService xray(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    QTimer::singleShot(0, [&xray] { startCore(xray); });
    return app.exec();
}
