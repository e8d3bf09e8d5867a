// A stand-in for the core in screen tests: takes the core's arguments, then
// (after FAKE_CORE_READY_AFTER_MS, default 0) accepts connections on the two
// local inbounds and closes them at once, until it is ended.

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTcpServer socks;
    QTcpServer http;
    const auto listen = [&] {
        for (auto [server, port] : {std::pair{&socks, quint16(20808)}, std::pair{&http, quint16(20809)}}) {
            if (!server->listen(QHostAddress::LocalHost, port)) {
                std::fprintf(stderr, "fake core: port %u: %s\n", port, qPrintable(server->errorString()));
                QCoreApplication::exit(23);
                return;
            }
            QObject::connect(server, &QTcpServer::newConnection, server, [server] {
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    socket->abort();
                    socket->deleteLater();
                }
            });
        }
        std::puts("fake core: listening on 20808 and 20809");
        std::fflush(stdout);
    };
    QTimer::singleShot(qEnvironmentVariableIntValue("FAKE_CORE_READY_AFTER_MS"), listen);
    return app.exec();
}
