// The real delay test against the rig: the real core (Debian's v2ray behind
// the shim) holds one outbound per node and requests the rig's web page
// through each. That page's host resolves only inside the servers' namespace,
// so an answer can only have come through the node's server.
#include "rig/rig.h"
#include "rig/rig_suite.h"

#include "common/json.h"
#include "models/node.h"
#include "services/latency_tester.h"
#include "services/link_parser.h"
#include "services/real_delay_tester.h"
#include "services/xray_service.h"

#include "support/await.h"
#include "support/ends_at_exit.h"
#include "support/temp_env.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using testing_support::await;
using testing_support::EndsAtExit;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// Forwards each connection to 127.0.0.1:target, but only after holding it
// for `delay`: a node behind it answers that much later.
class DelayingRelay {
public:
    DelayingRelay(quint16 target, std::chrono::milliseconds delay) : target_(target), delay_(delay)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *client = server_.nextPendingConnection())
                relay(client);
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    void relay(QTcpSocket *client)
    {
        auto *upstream = new QTcpSocket(client);
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream] {
            upstream->write(client->readAll());
            QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        });
        QTimer::singleShot(delay_, client, [this, upstream] { upstream->connectToHost(QHostAddress::LocalHost, target_); });
    }

    QTcpServer server_;
    quint16 target_;
    std::chrono::milliseconds delay_;
};

// Takes connections and never answers.
class SilentServer {
public:
    SilentServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

bool processEnded(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

bool nonePortListening(const QList<quint16> &ports)
{
    for (quint16 port : ports)
        if (ProxyRig::isListening(port))
            return false;
    return true;
}

// What a temporary core was, as its signal told.
struct SeenCore {
    qint64 pid = 0;
    QList<quint16> ports;
};

class RealDelayTest : public RigSuite<RealDelayTest> {
public:
    static void startServers(ProxyRig &rig)
    {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        v2ray = rig.startV2rayServer(uuid, QStringLiteral("delay-trojan-pw"));
        ssPort = rig.startShadowsocksServer(QStringLiteral("aes-256-gcm"), QStringLiteral("delay-ss-pw"));
    }

protected:
    void SetUp() override
    {
        RigSuite::SetUp();
        if (HasFatalFailure())
            return;
        appData.emplace("APPDATA", support.path().toUtf8());
        xray = std::make_unique<XrayService>(rig->appFolder(), support.path());
        tester = std::make_unique<RealDelayTester>(*xray);
        QObject::connect(tester.get(), &RealDelayTester::coreReady, tester.get(),
                         [this](qint64 pid, const QList<quint16> &ports, qint64) { cores.append({pid, ports}); });
    }

    static ProxyNode parsed(const QString &link)
    {
        const std::optional<ProxyNode> node = LinkParser::parseLink(link);
        if (!node)
            throw std::runtime_error("unparsable link " + link.toStdString());
        return *node;
    }
    static ProxyNode vless(const QString &name, quint16 port, const QString &id)
    {
        return parsed(QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&type=tcp&security=none#%3")
                          .arg(id)
                          .arg(port)
                          .arg(name));
    }
    static QList<ProxyNode> workingNodes()
    {
        const QByteArray vmess = QStringLiteral(R"({"v":"2","ps":"vmess","add":"127.0.0.1","port":"%1","id":"%2",
            "aid":"0","scy":"auto","net":"ws","type":"none","host":"","path":"/rig-ws","tls":""})")
                                     .arg(v2ray.vmessWs)
                                     .arg(uuid)
                                     .toUtf8();
        return {parsed(QStringLiteral("vmess://") + QString::fromLatin1(vmess.toBase64())),
                vless(QStringLiteral("vless"), v2ray.vlessTcp, uuid),
                parsed(QStringLiteral("trojan://delay-trojan-pw@127.0.0.1:%1?security=tls&sni=%2&type=tcp#trojan")
                           .arg(v2ray.trojanTls)
                           .arg(QLatin1String(ProxyRig::tlsName))),
                parsed(QStringLiteral("ss://%1@127.0.0.1:%2#ss")
                           .arg(QString::fromLatin1(QByteArray("aes-256-gcm:delay-ss-pw")
                                                        .toBase64(QByteArray::Base64UrlEncoding
                                                                  | QByteArray::OmitTrailingEquals)))
                           .arg(ssPort))};
    }

    // Every temporary core this test saw is gone, and so are its listeners.
    void expectNothingLeft()
    {
        ASSERT_FALSE(cores.isEmpty()) << "no temporary core was started";
        for (const SeenCore &core : cores) {
            EXPECT_TRUE(waitUntil([&] { return processEnded(core.pid); }, 5s)) << "core " << core.pid << " still runs";
            EXPECT_TRUE(waitUntil([&] { return nonePortListening(core.ports); }, 5s)) << "an inbound still listens";
        }
    }

    QTemporaryDir support;
    std::optional<ScopedEnv> appData;
    std::unique_ptr<XrayService> xray;
    std::unique_ptr<RealDelayTester> tester;
    QList<SeenCore> cores;

    static inline QString uuid;
    static inline ProxyRig::V2rayPorts v2ray;
    static inline quint16 ssPort = 0;
};

} // namespace

TEST_F(RealDelayTest, OrdersWorkingNodesAndFailsBrokenOnesWhereTcpSeesNoDifference)
{
    DelayingRelay slow(v2ray.vlessTcp, 150ms);
    QList<ProxyNode> nodes = workingNodes();
    const qsizetype working = nodes.size();
    nodes.append(vless(QStringLiteral("closed"), ProxyRig::freePort(), uuid));
    nodes.append(vless(QStringLiteral("wrong key"), v2ray.vlessTcp, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    nodes.append(vless(QStringLiteral("slow"), slow.port(), uuid));
    ProxyNode unsupported = nodes.first();
    unsupported.protocol = QStringLiteral("hysteria");
    unsupported.id = newNodeId();
    unsupported.name = QStringLiteral("unsupported");
    nodes.append(unsupported);

    QHash<QString, int> reported;
    const QList<ProxyNode> results = await(
        tester->testAll(nodes, rig->webUrl(), [&](const ProxyNode &node) { reported[node.name] += 1; }), 60s);

    ASSERT_EQ(results.size(), nodes.size());
    QHash<QString, int> delay;
    for (qsizetype i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].id, nodes[i].id) << "the input order stays";
        EXPECT_EQ(results[i].latencyKind, LatencyKind::url) << results[i].name.toStdString();
        EXPECT_EQ(reported.value(results[i].name), 1) << results[i].name.toStdString() << " reported once";
        delay[results[i].name] = results[i].latencyMs.value_or(-2);
        std::printf("[rig] %s: %d ms\n", results[i].name.toUtf8().constData(), delay[results[i].name]);
    }
    const std::string servers = (rig->serverLog(QStringLiteral("v2ray")) + rig->serverLog(QStringLiteral("ss-server"))).toStdString();
    int slowestWorking = 0;
    for (qsizetype i = 0; i < working; ++i) {
        EXPECT_GE(delay[nodes[i].name], 0) << nodes[i].name.toStdString() << " works\n" << servers;
        slowestWorking = std::max(slowestWorking, delay[nodes[i].name]);
    }
    EXPECT_EQ(delay[QStringLiteral("closed")], -1);
    EXPECT_EQ(delay[QStringLiteral("wrong key")], -1);
    EXPECT_EQ(delay[QStringLiteral("unsupported")], -1) << "a node the builder rejects fails alone";
    EXPECT_GE(delay[QStringLiteral("slow")], 150);
    EXPECT_GT(delay[QStringLiteral("slow")], slowestWorking) << "the relayed node is the slowest working one";
    EXPECT_EQ(cores.size(), 1) << "one core for a short list";
    expectNothingLeft();

    // A bare connect cannot tell the wrong key from the right one.
    LatencyTester tcp;
    const QList<ProxyNode> connects = await(tcp.testAll(nodes, {}));
    EXPECT_GE(connects[working + 1].latencyMs.value_or(-1), 0) << "the TCP test calls the wrong-key node reachable";
}

TEST_F(RealDelayTest, AnHttpsProbeCountsOnlyWithACertificateThisMachineTrusts)
{
    // The trojan server hands what is not trojan to the rig's web server, so
    // it serves that page over TLS with the rig's certificate (for
    // 127.0.0.1, signed by the test CA).
    const quint16 trojan = rig->startTrojanServer(QStringLiteral("https-probe-pw"));
    const QString url = QStringLiteral("https://127.0.0.1:%1/token").arg(trojan);
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();

    const QList<ProxyNode> untrusted = await(tester->testAll({workingNodes()[1]}, url, {}), 30s);
    EXPECT_EQ(untrusted[0].latencyMs, -1) << "a certificate of an unknown issuer fails the request";

    QSslConfiguration trusting = before;
    trusting.addCaCertificates(rig->caFile());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QList<ProxyNode> trusted = await(tester->testAll({workingNodes()[1]}, url, {}), 30s);
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_GE(trusted[0].latencyMs.value_or(-2), 0) << rig->serverLog(QStringLiteral("trojan")).toStdString();
    expectNothingLeft();
}

TEST_F(RealDelayTest, ALongListRunsInBatchesOfOneCoreEach)
{
    QList<ProxyNode> nodes;
    for (qsizetype i = 0; i < RealDelayTester::batchLimit + 44; ++i)
        nodes.append(vless(QStringLiteral("n%1").arg(i), v2ray.vlessTcp, uuid));
    int reported = 0;
    const QList<ProxyNode> results =
        await(tester->testAll(nodes, rig->webUrl(), [&](const ProxyNode &) { ++reported; }), 120s);
    EXPECT_EQ(reported, nodes.size());
    for (const ProxyNode &node : results)
        EXPECT_GE(node.latencyMs.value_or(-2), 0) << node.name.toStdString();
    ASSERT_EQ(cores.size(), 2);
    EXPECT_EQ(cores[0].ports.size(), RealDelayTester::batchLimit);
    EXPECT_EQ(cores[1].ports.size(), 44);
    EXPECT_TRUE(processEnded(cores[0].pid)) << "the first batch's core ends before the second starts";
    expectNothingLeft();
}

TEST_F(RealDelayTest, AnAnswerOtherThan200Or204AndAMissingAnswerFail)
{
    // The rig's web server only answers 200; the silent one never does.
    SilentServer silent;
    QTcpServer notFound;
    notFound.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&notFound, &QTcpServer::newConnection, &notFound, [&notFound] {
        while (QTcpSocket *socket = notFound.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
    });
    struct Case {
        const char *what;
        QString url;
    };
    const Case cases[] = {
        {"404", QStringLiteral("http://%1:%2/").arg(QLatin1String(ProxyRig::webHost)).arg(notFound.serverPort())},
        {"no answer", QStringLiteral("http://%1:%2/").arg(QLatin1String(ProxyRig::webHost)).arg(silent.port())},
        {"not a web URL", QStringLiteral("ftp://%1/").arg(QLatin1String(ProxyRig::webHost))},
    };
    for (const Case &c : cases) {
        const QList<ProxyNode> results = await(tester->testAll({workingNodes()[1]}, c.url, {}), 30s);
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].latencyMs, -1) << c.what;
        EXPECT_EQ(results[0].latencyKind, LatencyKind::url) << c.what;
    }
    expectNothingLeft();
}

TEST_F(RealDelayTest, ACancelledTestStopsItsCoreAndReportsNothingMore)
{
    SilentServer silent;
    const QString url = QStringLiteral("http://%1:%2/").arg(QLatin1String(ProxyRig::webHost)).arg(silent.port());
    QObject::connect(tester.get(), &RealDelayTester::coreReady, tester.get(),
                     [this] { QTimer::singleShot(200, tester.get(), [this] { tester->cancel(); }); });
    int reported = 0;
    QElapsedTimer clock;
    clock.start();
    const QList<ProxyNode> nodes = workingNodes();
    const QList<ProxyNode> results = await(tester->testAll(nodes, url, [&](const ProxyNode &) { ++reported; }), 30s);
    // Unanswered, the requests would run for seconds (the core itself gives
    // up on them after about 4.7 s, the tester after 5 s).
    EXPECT_LT(clock.elapsed(), 3000) << "the cancel did not wait for the requests";
    EXPECT_EQ(reported, 0);
    for (const ProxyNode &node : results)
        EXPECT_FALSE(node.latencyMs.has_value()) << "an unmeasured node keeps what it had";
    EXPECT_FALSE(tester->isRunning());
    expectNothingLeft();
}

TEST_F(RealDelayTest, QuittingOrDyingDuringATestTakesTheTemporaryCoreAlong)
{
    SilentServer silent;
    const QString url = QStringLiteral("http://%1:%2/").arg(QLatin1String(ProxyRig::webHost)).arg(silent.port());
    QTemporaryFile nodesFile;
    ASSERT_TRUE(nodesFile.open());
    Json array = Json::array();
    for (const ProxyNode &node : workingNodes())
        array.push_back(node.toJson());
    nodesFile.write(QByteArray::fromStdString(array.dump()));
    nodesFile.flush();

    struct Case {
        const char *mode;
        bool killHolder;
    };
    for (const Case c : {Case{"quit", false}, Case{"hold", true}}) {
        SCOPED_TRACE(c.mode);
        QProcess holder;
        holder.start(QStringLiteral(DELAY_HOLDER), QStringList{rig->appFolder(), nodesFile.fileName(), url, QLatin1String(c.mode)});
        ASSERT_TRUE(holder.waitForStarted(10000));
        EndsAtExit holderGuard{holder.processId()};
        // Log lines come first; the one naming the core says it accepts.
        QByteArray coreLine;
        ASSERT_TRUE(waitUntil([&] {
            while (holder.canReadLine()) {
                const QByteArray line = holder.readLine().trimmed();
                if (line.startsWith("core "))
                    coreLine = line;
            }
            return !coreLine.isEmpty() || holder.state() == QProcess::NotRunning;
        }, 20s));
        ASSERT_FALSE(coreLine.isEmpty()) << holder.readAllStandardError().toStdString();
        const QList<QByteArray> words = coreLine.split(' ');
        ASSERT_GE(words.size(), 3);
        ASSERT_EQ(words[0], "core");
        const qint64 pid = words[1].toLongLong();
        EndsAtExit coreGuard{pid};
        QList<quint16> ports;
        for (qsizetype i = 2; i < words.size(); ++i)
            ports.append(quint16(words[i].toUInt()));
        if (c.killHolder)
            ::kill(pid_t(holder.processId()), SIGKILL);
        EXPECT_TRUE(holder.waitForFinished(10000));
        EXPECT_TRUE(waitUntil([&] { return processEnded(pid); }, 5s)) << "the temporary core still runs";
        EXPECT_TRUE(waitUntil([&] { return nonePortListening(ports); }, 5s)) << "an inbound still listens";
    }
}
