// Runs a real delay test the way the program does, so that a test can end
// this process in the middle of it and see what becomes of the temporary core.
// Usage: delay_holder <application folder> <nodes file (JSON array)> <probe URL> quit|hold
// Prints "core <pid> <port>..." once the temporary core accepts; with "quit"
// it then quits the event loop as the tray's quit does, with "hold" it waits
// to be killed.

#include "common/async.h"
#include "common/json.h"
#include "models/node.h"
#include "services/real_delay_tester.h"
#include "services/xray_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    QList<ProxyNode> nodes;
    for (const Json &object : Json::parse(file.readAll().toStdString()))
        nodes.append(ProxyNode::fromJson(object));
    const QString probeUrl = QString::fromLocal8Bit(argv[3]);
    const bool quit = qstrcmp(argv[4], "quit") == 0;

    XrayService xray(QString::fromLocal8Bit(argv[1]), QDir::tempPath());
    RealDelayTester tester(xray);
    QObject::connect(&tester, &RealDelayTester::coreReady, &app,
                     [quit](qint64 pid, const QList<quint16> &ports, qint64) {
                         std::printf("core %lld", static_cast<long long>(pid));
                         for (quint16 port : ports)
                             std::printf(" %u", unsigned(port));
                         std::printf("\n");
                         std::fflush(stdout);
                         if (quit)
                             QTimer::singleShot(50, qApp, &QCoreApplication::quit);
                     });
    QTimer::singleShot(0, &tester, [&] {
        startWithoutWaiting(
            [](RealDelayTester &tester, QList<ProxyNode> nodes, QString url) -> QCoro::Task<void> {
                co_await tester.testAll(nodes, url, {});
            }(tester, nodes, probeUrl),
            QStringLiteral("delay holder"));
    });
    return app.exec();
}
