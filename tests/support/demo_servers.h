#pragma once

// The proxy servers of the local backend's demo nodes and its demo page, as
// scripts/local-servers.sh starts them, in a work folder of their own. They
// stop when this object goes (or, should the test program die, when it does).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testing_support {

class DemoServers {
public:
    DemoServers();
    ~DemoServers();
    DemoServers(const DemoServers &) = delete;
    DemoServers &operator=(const DemoServers &) = delete;

    // Waits (bounded) until every server listens; false when the script gave
    // up or did not finish in time (see output()).
    bool waitUntilReady();
    // "http://demo.tarvo.test:<port>/": a name only the servers resolve.
    QString pageUrl() const;
    const QString &output() const { return output_; }

private:
    void stop();

    QTemporaryDir work_;
    QProcess process_;
    QString output_;
};

} // namespace testing_support
