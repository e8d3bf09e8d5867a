// Puts TUN mode's rules up through the helper, run directly (as root), says
// "held" and waits to be killed: the tests kill it as a user might kill Tarvo.
//   tun_rules_holder HELPER STATE_FILE TCP_PORT DNS_PORT SOCKS_PORT DIRECT_ADDRESS...
#include "services/tun_rules.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 6)
        return 64;
    TunRules rules(TunRules::Setup{arguments.at(1), {}, arguments.at(2)});
    try {
        QCoro::waitFor(rules.up({arguments.at(3).toUShort(), arguments.at(4).toUShort(), arguments.at(5).toUShort()},
                                arguments.mid(6)));
    } catch (const std::exception &) {
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    return app.exec();
}
