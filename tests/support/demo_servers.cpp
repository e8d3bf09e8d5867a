#include "support/demo_servers.h"

#include "support/wait.h"

#include <QRegularExpression>

#include <csignal>
#include <sys/prctl.h>

using namespace std::chrono_literals;

namespace testing_support {

DemoServers::DemoServers()
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                     [this] { output_ += QString::fromUtf8(process_.readAllStandardOutput()); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARVO_BUILD_DIR"), QStringLiteral(TARVO_BUILD_DIR));
    process_.setProcessEnvironment(environment);
    // The script stops its servers on SIGTERM; a test program that crashes
    // or is killed sends it one too.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(QStringLiteral(TARVO_SOURCE_DIR "/scripts/local-servers.sh"),
                   {QStringLiteral("run"), QStringLiteral("--work"), work_.filePath(QStringLiteral("servers"))});
}

DemoServers::~DemoServers()
{
    stop();
}

bool DemoServers::waitUntilReady()
{
    const auto settled = [this] {
        return output_.contains(QLatin1String("local-servers: ready")) || process_.state() == QProcess::NotRunning;
    };
    return waitUntil(settled, 60s) && process_.state() != QProcess::NotRunning;
}

QString DemoServers::pageUrl() const
{
    return QRegularExpression(QStringLiteral(R"(local-servers: demo page (\S+))")).match(output_).captured(1);
}

void DemoServers::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(15000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace testing_support
