#include "support/dev_backend.h"

#include "common/api_origin.h"
#include "support/wait.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace testing_support {

DevBackend::DevBackend(const QString &dataFolder, const QStringList &extraArguments)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                     [this] { output_ += QString::fromUtf8(process_.readAllStandardOutput()); });
    process_.start(QStringLiteral(TARVO_DEVBACKEND),
                   QStringList{QStringLiteral("--data"), dataFolder, QStringLiteral("--http-port"), QStringLiteral("0"),
                               QStringLiteral("--https-port"), QStringLiteral("0")}
                       + extraArguments);
}

DevBackend::~DevBackend()
{
    stop();
}

bool DevBackend::waitUntilReady()
{
    const bool settled = waitUntil(
        [this] { return output_.contains(QLatin1String("] ready")) || process_.state() == QProcess::NotRunning; }, 60s);
    if (!settled || process_.state() == QProcess::NotRunning)
        return false;
    httpsOrigin = capture(QStringLiteral(R"(\] https: (https://127\.0\.0\.1:\d+))"));
    httpOrigin = capture(QStringLiteral(R"(\] http: (http://127\.0\.0\.1:\d+))"));
    caFile = capture(QStringLiteral(R"(\] CA certificate: (.+))")).trimmed();
    adminKey = capture(QStringLiteral(R"(send it as X-Admin-Key\): ([0-9a-f]+))")).toLatin1();
    return !httpsOrigin.isEmpty() && !httpOrigin.isEmpty() && !caFile.isEmpty() && !adminKey.isEmpty();
}

std::optional<int> DevBackend::waitForExit()
{
    if (!waitUntil([this] { return process_.state() == QProcess::NotRunning; }, 60s))
        return std::nullopt;
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    return process_.exitCode();
}

void DevBackend::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QString DevBackend::capture(const QString &pattern) const
{
    return QRegularExpression(pattern).match(output_).captured(1);
}

DevBackend *sharedDevBackend(const QStringList &extraArguments)
{
    static QTemporaryDir folder;
    static std::unique_ptr<DevBackend> backend;
    static bool ready = false;
    if (!backend) {
        backend = std::make_unique<DevBackend>(folder.path(), extraArguments);
        ready = backend->waitUntilReady() && addTrustedAuthority(backend->caFile);
    }
    EXPECT_TRUE(ready) << "the local backend did not start:\n" << backend->output().toStdString();
    return ready ? backend.get() : nullptr;
}

} // namespace testing_support
