/*
 * Tests LatencyTester's TCP probes against real loopback sockets, and against a subclass whose
 * probes the test finishes by hand. CountingListeners accepts and holds connections, counting how
 * many are open at once and how many each port received. SilentListener gives a port whose
 * connects never complete, and refusedPort gives one that refuses. testAll is expected to run at
 * most 16 lanes, with lane k probing positions k, k+16, k+32 in turn. It reports each finished
 * node through the callback and returns the nodes in input order, with only the latency, its kind
 * and its failure changed. HeldProbes overrides _measureOne so that lane order can be watched step
 * by step.
 */
#include "services/latency_tester.h"

#include "common/json.h"

#include "support/await.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <ostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

// Lets gtest print QString and ProxyNode values readably in failure messages; a ProxyNode prints
// as its JSON dump.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const ProxyNode &node, std::ostream *out)
{
    *out << node.toJson().dump();
}

using testing_support::await;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// A trojan node at the given address and port, with an id from newNodeId; the name defaults to
// empty.
ProxyNode nodeAt(QString address, int port, QString name = {})
{
    ProxyNode node;
    node.id = newNodeId();
    node.name = std::move(name);
    node.protocol = QStringLiteral("trojan");
    node.address = std::move(address);
    node.port = port;
    node.userId = QStringLiteral("pw");
    return node;
}

// A TCP result: the latency, its kind, and why it failed.
ProxyNode measured(const ProxyNode &node, int latency, LatencyFailure failure = LatencyFailure::none)
{
    // Builds the node that testAll should return through copyWith. The expected value then differs
    // from the input only in the three latency fields.
    ProxyNode::Changes changes;
    changes.latencyMs = latency;
    changes.latencyKind = LatencyKind::tcp;
    changes.latencyFailure = failure;
    return node.copyWith(changes);
}

// Whether the client end of an accepted connection has been closed: a peek
// that reads end-of-stream. Asked at the moment a new connection is taken,
// so a close the event loop has not reported yet still counts as closed.
bool clientClosed(QTcpSocket *accepted)
{
    // A socket that Qt has already moved out of ConnectedState counts as closed without its
    // descriptor being touched.
    if (accepted->state() != QAbstractSocket::ConnectedState)
        return true; // Qt has seen the end already and let go of the descriptor
    char byte = 0;
    // MSG_PEEK leaves any data in place and MSG_DONTWAIT keeps the call from blocking. A result of
    // 0 means end-of-stream. A positive count, or -1 because nothing has arrived yet, means the
    // client end is still open.
    return ::recv(int(accepted->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Loopback listeners that accept every connection and hold it until the
// client closes it, counting how many client ends are open at once.
class CountingListeners {
public:
    // Each call opens a new listener on an ephemeral port and returns the port chosen. Every node
    // can then have a port of its own, and connections are counted per node.
    quint16 add()
    {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("cannot listen on 127.0.0.1");
        QTcpServer *raw = server.get();
        // The server itself is the context object, so this connection is dropped when the server
        // is destroyed along with the CountingListeners.
        QObject::connect(raw, &QTcpServer::newConnection, raw, [this, raw] {
            while (QTcpSocket *socket = raw->nextPendingConnection()) {
                // Closed sockets are pruned before the new one is added. held_ then counts only
                // ends open now, and peakOpen_ is the largest number open at once as seen at any
                // accept.
                std::erase_if(held_, clientClosed);
                held_.push_back(socket);
                peakOpen_ = std::max(peakOpen_, held_.size());
                // Keyed by the listening port, which is the node's port, so connections(port)
                // tells how many probes reached one node.
                ++connectionsByPort_[raw->serverPort()];
            }
        });
        servers_.push_back(std::move(server));
        return raw->serverPort();
    }

    size_t peakOpen() const { return peakOpen_; }
    int connections(quint16 port) const { return connectionsByPort_.value(port); }
    int totalConnections() const
    {
        int total = 0;
        for (int count : connectionsByPort_)
            total += count;
        return total;
    }
    // Not const because it prunes held_ on every call, which lets waitUntil poll it until the
    // probes' closes arrive.
    bool allClosedByClients()
    {
        std::erase_if(held_, clientClosed);
        return held_.empty();
    }

private:
    std::vector<std::unique_ptr<QTcpServer>> servers_;
    std::vector<QTcpSocket *> held_; // owned by their server
    size_t peakOpen_ = 0;
    QHash<quint16, int> connectionsByPort_;
};

// A loopback port whose listener never answers a new connection: its
// accept queue (backlog 0) is filled and nothing accepts, so the kernel drops
// further SYNs and a connect waits as for a server that went silent.
class SilentListener {
public:
    // The four non-blocking fillers connect to the real port, read back by getsockname. They take
    // the places the backlog-0 queue allows, so a later connect from the tester gets no answer.
    // Their connect results are ignored because a non-blocking connect returns at once.
    SilentListener()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(listener_, 0) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        // The kernel picked the port when binding to port 0; it is converted to host order for use
        // in ProxyNode.
        port_ = ntohs(address.sin_port);
        for (int &filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
    }
    // Closes every filler and then the listener. Copying is deleted, so each descriptor is closed
    // by exactly one object.
    ~SilentListener()
    {
        for (const int filler : fillers_)
            ::close(filler);
        ::close(listener_);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[4] = {-1, -1, -1, -1};
    quint16 port_ = 0;
};

// A loopback port nobody listens on: taken and given back at once.
quint16 refusedPort()
{
    // Nothing listens on the port once probe is destroyed on return, so a connect to it is
    // refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Forty nodes in a repeating pattern of five: i % 5 == 1 refuses, i % 5 == 3 uses a name under
// .invalid that does not resolve, and the other three listen. For example, i = 6 refuses, i = 8
// does not resolve and i = 10 listens.
TEST(LatencyTester, MeasuresLoopbackEndpointsAndMarksEveryFailureMinusOne)
{
    CountingListeners listeners;
    enum class Kind { listening, refused, unresolvable };
    QList<ProxyNode> nodes;
    QList<Kind> kinds;
    for (int i = 0; i < 40; ++i) {
        const Kind kind = i % 5 == 1 ? Kind::refused : i % 5 == 3 ? Kind::unresolvable : Kind::listening;
        kinds.append(kind);
        if (kind == Kind::listening)
            nodes.append(nodeAt(QStringLiteral("127.0.0.1"), listeners.add()));
        else if (kind == Kind::refused)
            nodes.append(nodeAt(QStringLiteral("127.0.0.1"), refusedPort()));
        else
            nodes.append(nodeAt(QStringLiteral("node-%1.invalid").arg(i), 443));
        // Some carry a result through the core from an earlier test.
        if (i % 4 == 0)
            nodes.last().latencyKind = LatencyKind::url;
    }

    QHash<QString, int> callbacks;
    LatencyTester tester;
    // 30 s bounds the whole run. The callback counts by id, so a node reported twice or not at all
    // shows up in the checks below.
    const QList<ProxyNode> result = await(tester.testAll(nodes, [&](const ProxyNode &node) { ++callbacks[node.id]; }), 30s);

    ASSERT_EQ(result.size(), nodes.size());
    const int listening = int(kinds.count(Kind::listening));
    // Accepts are delivered by the event loop and may land after testAll has returned, so the
    // count is polled rather than read once.
    ASSERT_TRUE(waitUntil([&] { return listeners.totalConnections() == listening; }, 5s));
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(result[i].latencyMs.has_value());
        const LatencyFailure failure = kinds[i] == Kind::listening ? LatencyFailure::none
            : kinds[i] == Kind::refused                           ? LatencyFailure::refused
                                                                  : LatencyFailure::unreachable;
        // Every result, failed or not, carries a latency value. The whole node is compared, so any
        // other field that changed also fails here.
        EXPECT_EQ(result[i], measured(nodes[i], *result[i].latencyMs, failure))
            << "same place, only the latency and its reason changed";
        EXPECT_EQ(result[i].latencyKind, LatencyKind::tcp);
        if (kinds[i] == Kind::listening) {
            EXPECT_GE(*result[i].latencyMs, 0);
        } else {
            EXPECT_EQ(*result[i].latencyMs, -1);
        }
        EXPECT_EQ(callbacks.value(nodes[i].id), 1);
        if (kinds[i] == Kind::listening) {
            EXPECT_EQ(listeners.connections(quint16(nodes[i].port)), 1);
        }
    }
    // peakOpen counts client ends the listeners still hold, so it bounds how many probes were
    // connected at the same moment.
    EXPECT_LE(listeners.peakOpen(), 16u);
    EXPECT_TRUE(waitUntil([&] { return listeners.allClosedByClients(); }, 5s)) << "every probe closes its connection";
}

// Every node listens, so all 40 probes connect and the peak shows the lane limit under full load.
// A peak of at least 1 shows the counter saw any connection.
TEST(LatencyTester, NeverHoldsMoreThanSixteenConnectionsAtTheListeners)
{
    CountingListeners listeners;
    QList<ProxyNode> nodes;
    for (int i = 0; i < 40; ++i)
        nodes.append(nodeAt(QStringLiteral("127.0.0.1"), listeners.add()));
    LatencyTester tester;
    const QList<ProxyNode> result = await(tester.testAll(nodes, {}), 30s);
    ASSERT_TRUE(waitUntil([&] { return listeners.totalConnections() == 40; }, 5s));
    EXPECT_GE(listeners.peakOpen(), 1u);
    EXPECT_LE(listeners.peakOpen(), 16u);
    for (const ProxyNode &node : result)
        EXPECT_GE(node.latencyMs.value_or(-2), 0);
}

// _measureOne is called directly, one node at a time. Port 0 and 65616 (65536 + 80) are outside
// the TCP port range, and an empty address names no host. Each of these must still finish with -1
// instead of throwing.
TEST(LatencyTester, OneProbeFailsForEveryKindOfUnreachableEndpoint)
{
    LatencyTester tester;
    const struct {
        const char *what;
        ProxyNode node;
    } cases[] = {
        {"refused", nodeAt(QStringLiteral("127.0.0.1"), refusedPort())},
        {"name that does not resolve", nodeAt(QStringLiteral("nowhere.invalid"), 443)},
        {"port 0", nodeAt(QStringLiteral("127.0.0.1"), 0)},
        {"port above 65535", nodeAt(QStringLiteral("127.0.0.1"), 65536 + 80)},
        {"empty address", nodeAt(QString(), 443)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(await(tester._measureOne(c.node), 10s).latencyMs, -1) << c.what;
}

// Twenty silent nodes meet 16 lanes. Lanes 0 to 3 hit a second silent node at positions 16 to 19,
// so the run takes two 300 ms limits, about 600 ms, well under the 3000 ms bound. Positions 20 and
// 21 are the second nodes of lanes 4 and 5.
TEST(LatencyTester, ASilentServerFailsAtTheProbeLimitAndIsToldApartFromARefusal)
{
    SilentListener silent;
    CountingListeners listeners;
    const quint16 listening = listeners.add();
    const quint16 refused = refusedPort();
    // More silent nodes than lanes: every lane meets one, some two.
    QList<ProxyNode> nodes;
    for (int i = 0; i < 20; ++i)
        nodes.append(nodeAt(QStringLiteral("127.0.0.1"), silent.port()));
    nodes.append(nodeAt(QStringLiteral("127.0.0.1"), refused));
    nodes.append(nodeAt(QStringLiteral("127.0.0.1"), listening));

    LatencyTester tester(300ms);
    QElapsedTimer clock;
    clock.start();
    const QList<ProxyNode> result = await(tester.testAll(nodes, {}), 10s);
    EXPECT_LT(clock.elapsed(), 3000) << "two rounds of the 300 ms limit, not the system's connect time-out";

    ASSERT_EQ(result.size(), nodes.size());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(result[i], measured(nodes[i], -1, LatencyFailure::timedOut)) << i;
    EXPECT_EQ(result[20], measured(nodes[20], -1, LatencyFailure::refused));
    EXPECT_GE(result[21].latencyMs.value_or(-1), 0);
    EXPECT_EQ(result[21].latencyFailure, LatencyFailure::none);
}

// copyWith clears latencyFailure when it sets a new latency, even one of another kind. It keeps
// the failure when only unrelated fields change.
TEST(LatencyTester, ANewResultForgetsWhyTheLastOneFailed)
{
    const ProxyNode timedOut = measured(nodeAt(QStringLiteral("127.0.0.1"), 1), -1, LatencyFailure::timedOut);
    EXPECT_EQ(timedOut.copyWith({.latencyMs = 120, .latencyKind = LatencyKind::url}).latencyFailure,
              LatencyFailure::none);
    EXPECT_EQ(timedOut.copyWith({.isPremium = true}).latencyFailure, LatencyFailure::timedOut);
}

// With an empty list, testAll finishes before it ever suspends, so the task is ready as soon as it
// is made.
TEST(LatencyTester, AnEmptyListReturnsAtOnceWithoutCallback)
{
    LatencyTester tester;
    int callbacks = 0;
    QCoro::Task<QList<ProxyNode>> task = tester.testAll({}, [&](const ProxyNode &) { ++callbacks; });
    EXPECT_TRUE(task.isReady()) << "nothing to wait for";
    EXPECT_TRUE(await(std::move(task), 1s).isEmpty());
    EXPECT_EQ(callbacks, 0);
}

namespace {

// A tester whose probes end only when the test releases them, with the
// value the test gives, so lanes can be watched step by step.
class HeldProbes : public LatencyTester {
public:
    // Logs the start and raises the in-flight count, then suspends in Hold until release supplies
    // a value. A negative value comes back as a refusal, anything else as success.
    QCoro::Task<LatencyProbeResult> _measureOne(ProxyNode node) override
    {
        events.append(QStringLiteral("start ") + node.name);
        peakInFlight = std::max(peakInFlight, ++inFlight);
        const int value = co_await Hold(this, node.name);
        --inFlight;
        co_return LatencyProbeResult{value, value < 0 ? LatencyFailure::refused : LatencyFailure::none};
    }

    // Ends the held probe of the node named `name`; its lane runs on until
    // its next probe is held.
    void release(const QString &name, int value)
    {
        // Only a probe that is suspended now can be released. The value is stored before resuming
        // because await_resume reads it from values_.
        ASSERT_TRUE(held_.contains(name)) << name.toStdString();
        values_[name] = value;
        // take removes the handle before resuming. The lane that runs on inside resume can then
        // hold its next probe without the old entry still in the map.
        held_.take(name).resume();
    }
    QStringList heldNames() const { return held_.keys(); }

    QStringList events;
    int inFlight = 0;
    int peakInFlight = 0;

private:
    // Built by a constructor: GCC 12 destroys an aggregate-initialised
    // temporary awaiter twice.
    struct Hold {
        Hold(HeldProbes *probes, QString name) : probes(probes), name(std::move(name)) {}
        HeldProbes *probes;
        QString name;
        bool await_ready() const { return false; }
        // Handles are stored by node name, so names must be unique among the held probes;
        // namedNodes uses each node's position as its name.
        void await_suspend(std::coroutine_handle<> waiting) { probes->held_.insert(name, waiting); }
        int await_resume() const { return probes->values_.value(name); }
    };

    QHash<QString, std::coroutine_handle<>> held_;
    QHash<QString, int> values_;
};

// Names are the positions as text. HeldProbes never connects, so the 10.0.0.x addresses are only
// labels.
QList<ProxyNode> namedNodes(int count)
{
    QList<ProxyNode> nodes;
    for (int i = 0; i < count; ++i)
        nodes.append(nodeAt(QStringLiteral("10.0.0.%1").arg(i), 443, QString::number(i)));
    return nodes;
}

} // namespace

// Lane k takes positions k, k+16, k+32 whichever lane frees up first: releasing 15 starts 31, not
// 16. release runs the lane synchronously, so the events show each done followed at once by that
// lane's next start.
TEST(LatencyTester, EachLaneProbesEverySixteenthNodeOneAfterAnother)
{
    HeldProbes probes;
    const QList<ProxyNode> nodes = namedNodes(40);
    QStringList finished;
    auto task = probes.testAll(nodes, [&](const ProxyNode &node) {
        finished.append(node.name);
        probes.events.append(QStringLiteral("done ") + node.name);
    });

    QStringList firstWave;
    for (int i = 0; i < 16; ++i)
        firstWave.append(QStringLiteral("start %1").arg(i));
    EXPECT_EQ(probes.events, firstWave) << "16 lanes start at once, in position order";

    // Lane 15 finishes first: it goes on with 31, not with the next unprobed 16.
    probes.release(QStringLiteral("15"), 150);
    EXPECT_EQ(probes.events.mid(16), (QStringList{QStringLiteral("done 15"), QStringLiteral("start 31")}));
    probes.release(QStringLiteral("0"), 0);
    probes.release(QStringLiteral("16"), 160);
    EXPECT_EQ(probes.events.mid(18), (QStringList{QStringLiteral("done 0"), QStringLiteral("start 16"),
                                                  QStringLiteral("done 16"), QStringLiteral("start 32")}));
    probes.release(QStringLiteral("31"), 310);
    // Lane 15 stops after 31, since 31 + 16 = 47 is beyond the 40 nodes.
    EXPECT_EQ(probes.events.last(), QStringLiteral("done 31")) << "lane 15 has nothing after 31";

    // The rest from the highest held position down.
    QStringList releaseOrder = {QStringLiteral("15"), QStringLiteral("0"), QStringLiteral("16"), QStringLiteral("31")};
    // Releasing the highest position first gives a fixed finish order to compare the callback
    // against. A release may hold a new probe, so the held names are read again every round.
    while (!probes.heldNames().isEmpty()) {
        QStringList held = probes.heldNames();
        std::sort(held.begin(), held.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        releaseOrder.append(held.first());
        probes.release(held.first(), held.first().toInt() * 10);
    }
    const QList<ProxyNode> result = await(std::move(task), 1s);

    EXPECT_EQ(finished, releaseOrder) << "the callback follows the order in which probes finish";
    EXPECT_EQ(probes.peakInFlight, 16);
    for (int p = 0; p < 40; ++p) {
        const qsizetype start = probes.events.indexOf(QStringLiteral("start %1").arg(p));
        if (p < 16) {
            EXPECT_LT(start, 16) << p;
        } else {
            // For p of 16 or more, the event just before start p is done p-16; for example, start
            // 35 follows done 19. This shows the lane went straight on to its next node.
            EXPECT_EQ(probes.events.value(start - 1), QStringLiteral("done %1").arg(p - 16))
                << p << " starts right when " << p - 16 << " is done";
        }
    }
    ASSERT_EQ(result.size(), 40);
    // Every released value was the position times 10, so node i must carry i * 10 whatever order
    // the probes finished in.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(result[i], measured(nodes[i], i * 10)) << "input order kept whatever the finish order";
}

TEST(LatencyTester, AShortListProbesEveryNodeAtOnce)
{
    HeldProbes probes;
    auto task = probes.testAll(namedNodes(3), {});
    // With 3 nodes, fewer than 16 lanes, all three probes are in flight before any of them is
    // released.
    EXPECT_EQ(probes.inFlight, 3);
    for (const QString &name : {QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("0")})
        probes.release(name, 1);
    EXPECT_EQ(await(std::move(task), 1s).size(), 3);
}

// Nodes 0 and 2 share an id. With finish order 2, 0, 1, node 0's value of 10 is the later
// measurement of that id. Position 2, the id's last position, takes that value, while position 0
// keeps the input node unmeasured.
TEST(LatencyTester, ARepeatedIdTakesTheLastFinishedMeasurementAtItsLastPosition)
{
    HeldProbes probes;
    QList<ProxyNode> nodes = namedNodes(3);
    nodes[2].id = nodes[0].id;
    QList<ProxyNode> reported;
    auto task = probes.testAll(nodes, [&](const ProxyNode &node) { reported.append(node); });
    probes.release(QStringLiteral("2"), 30);
    probes.release(QStringLiteral("0"), 10);
    probes.release(QStringLiteral("1"), 20);
    const QList<ProxyNode> result = await(std::move(task), 1s);

    ASSERT_EQ(reported.size(), 3) << "every probe is reported";
    EXPECT_EQ(result[0], nodes[0]) << "the first position of a repeated id stays unmeasured";
    EXPECT_EQ(result[1], measured(nodes[1], 20));
    EXPECT_EQ(result[2], reported[1]) << "the later of the two measurements of the id wins";
    EXPECT_EQ(result[2].latencyMs, 10);
}
