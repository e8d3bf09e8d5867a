// The PAC script as served over HTTP, evaluated by a real PAC engine
// (pactester, from pacparser).
#include "platform/protected_data.h"
#include "services/pac_service.h"
#include "services/settings_service.h"

#include "rig/rig.h"
#include "support/await.h"
#include "support/memory_protected_data.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::await;

namespace {


QCoro::Task<QByteArray> download(QString url)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = network.get(QNetworkRequest{QUrl(url)});
    co_await qCoro(reply).waitForFinished(std::chrono::seconds(10));
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    co_return body;
}

// url -> the engine's answer, for a batch of URLs.
QMap<QString, QString> evaluate(const QTemporaryDir &dir, const QByteArray &script, const QStringList &urls)
{
    QFile pac(dir.filePath(QStringLiteral("served.pac")));
    EXPECT_TRUE(pac.open(QIODevice::WriteOnly));
    pac.write(script);
    pac.close();
    QFile list(dir.filePath(QStringLiteral("urls.txt")));
    EXPECT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(urls.join(u'\n').toUtf8() + '\n');
    list.close();

    QProcess engine;
    engine.start(QStringLiteral("pactester"),
                 {QStringLiteral("-p"), pac.fileName(), QStringLiteral("-f"), list.fileName(), QStringLiteral("-c"),
                  QStringLiteral("192.0.2.10")});
    EXPECT_TRUE(engine.waitForFinished(30000));
    EXPECT_EQ(engine.exitCode(), 0) << engine.readAllStandardError().toStdString();
    QMap<QString, QString> answers;
    for (const QString &line : QString::fromUtf8(engine.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype separator = line.lastIndexOf(QStringLiteral(" : "));
        if (separator > 0)
            answers.insert(line.left(separator), line.mid(separator + 3));
    }
    return answers;
}

class PacEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pactester")).isEmpty())
            FAIL() << "pactester (libpacparser-dev) is not installed";
        settings = std::make_unique<SettingsService>(dir.filePath(QStringLiteral("settings.sqlite")),
                                                     std::make_unique<MemoryProtectedData>());
        await(settings->init());
        port = ProxyRig::freePort();
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsService> settings;
    quint16 port = 0;
};

} // namespace

TEST_F(PacEngineTest, ListedDomainsAndTheirSubdomainsGoThroughTheProxy)
{
    await(settings->setCustomProxyDomains({QStringLiteral("Internal.Example.ORG")}));
    PacService pac(*settings, PacService::defaultAssetFolder(), port);
    await(pac.start());
    const QByteArray script = await(download(pac.pacUrl().replace(QStringLiteral(":10810"), QStringLiteral(":%1").arg(port))));
    await(pac.stop());
    ASSERT_FALSE(script.isEmpty());

    const QString proxy = QStringLiteral("PROXY 127.0.0.1:20809");
    const QString direct = QStringLiteral("DIRECT");
    const QList<std::pair<QString, QString>> expectations = {
        {QStringLiteral("https://www.google.com/search?q=1"), proxy},
        {QStringLiteral("https://google.com/"), proxy},
        {QStringLiteral("https://a.b.c.youtube.com/watch"), proxy},
        {QStringLiteral("https://GITHUB.com/"), proxy},
        {QStringLiteral("https://internal.example.org/"), proxy},   // a custom domain
        {QStringLiteral("https://x.internal.example.org/"), proxy},
        {QStringLiteral("https://example.org/"), direct},           // only the listed domain and below
        {QStringLiteral("https://notgoogle.com/"), direct},
        {QStringLiteral("https://google.com.evil.test/"), direct},
        {QStringLiteral("https://www.baidu.com/"), direct},
        {QStringLiteral("http://intranet/"), direct},
        {QStringLiteral("http://192.168.1.1/"), direct},
        {QStringLiteral("http://10.0.0.8/"), direct},
    };
    QStringList urls;
    for (const auto &expectation : expectations)
        urls.append(expectation.first);
    const QMap<QString, QString> answers = evaluate(dir, script, urls);
    for (const auto &[url, expected] : expectations)
        EXPECT_EQ(answers.value(url), expected) << url.toStdString();
}

TEST_F(PacEngineTest, TheFallbackScriptSendsEveryHostDirect)
{
    QTemporaryDir noAssets;
    PacService pac(*settings, noAssets.path(), port);
    await(pac.start());
    const QByteArray script = await(download(QStringLiteral("http://127.0.0.1:%1/proxy.pac").arg(port)));
    await(pac.stop());
    const QStringList urls = {QStringLiteral("https://www.google.com/"), QStringLiteral("http://intranet/"),
                              QStringLiteral("https://github.com/")};
    const QMap<QString, QString> answers = evaluate(dir, script, urls);
    ASSERT_EQ(answers.size(), urls.size());
    for (const QString &url : urls)
        EXPECT_EQ(answers.value(url), QStringLiteral("DIRECT")) << url.toStdString();
}
