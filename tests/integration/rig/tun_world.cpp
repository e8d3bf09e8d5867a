/*
 * Builds a two-namespace network for TUN-mode tests and takes it down again. The constructor makes
 * the client's and the node's namespaces, joined by a veth pair. It moves the calling thread into
 * the client's namespace, then starts three servers in the node's: a page server thread, a UDP
 * echo thread, and a v2ray vmess server launched through `ip netns exec`. startCore runs a client
 * core from the calling thread, so the core lives in the client's namespace, and fetch runs curl
 * there with an emptied environment. takeDown serves both the destructor and the constructor's
 * failure path, so it has to cope with state that was only partly made. Shell steps go through
 * run, and must turns a nonzero exit into std::runtime_error.
 */
#include "rig/tun_world.h"

#include "helper_request.h"

#include "support/geo_files.h"
#include "services/xray_service.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSemaphore>
#include <QThread>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// Shared by the node server's config and node(), so the client's vmess user matches the server's.
const QString userId = QStringLiteral("6f1b3c5e-8a2d-4e7f-9b10-2c3d4e5f6a7b");
// Fixed ports given to the client config as transparent inbounds and handed back by startCore.
constexpr quint16 transparentTcpPort = 31101;
constexpr quint16 transparentDnsPort = 31102;

// The exception text carries the command line and its merged output, so a failed setup step
// reports the tool's own message; the constructor catches it, takes down and rethrows.
void must(const QString &program, const QStringList &arguments)
{
    const TunWorld::Outcome outcome = TunWorld::run(program, arguments);
    if (outcome.exitCode != 0)
        throw std::runtime_error(
            (program + u' ' + arguments.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(outcome.output))
                .toStdString());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure, the same as a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Up to 200 tries. A refused connection fails at once, so the loop gives up after about 10 seconds
// of 50 ms sleeps; unreachable hosts can take up to 200 ms more per try.
bool waitForListener(const QHostAddress &address, quint16 port)
{
    for (int tries = 0; tries < 200; ++tries) {
        QTcpSocket probe;
        probe.connectToHost(address, port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The address as IPv4 text where it is an IPv4 one mapped into IPv6.
QByteArray ipv4Text(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return (isIpv4 ? QHostAddress(ipv4) : address).toString().toLatin1();
}

int openNamespace(const QString &name)
{
    // `ip netns add` keeps each named namespace at /run/netns/<name>; returns -1 when that fails,
    // and the caller closes the descriptor.
    return ::open((QStringLiteral("/run/netns/") + name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

// The page server: a thread of its own, so that it answers while the test
// waits for curl, and in the node's namespace, which the thread enters.
// "/bytes/N" gives N bytes, anything else a line naming the address asked.
class TunWorld::PageThread : public QThread {
public:
    explicit PageThread(QString space) : space_(std::move(space)) { }
    ~PageThread() override
    {
        // Ends exec(); accepted sockets are children of the server on run()'s stack, so they go
        // when run() returns.
        quit();
        wait();
    }

    // Blocks until run() has tried to listen. run() releases the semaphore once, on success or
    // failure, and writes listening_ before that release, so the value read here is the final one.
    bool begin()
    {
        start();
        ready_.acquire();
        return listening_;
    }

protected:
    void run() override
    {
        // setns moves only this thread; it must come before listen so that the socket belongs to
        // the node's namespace.
        const int target = ::open(space_.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QTcpServer server;
        listening_ = target >= 0 && ::setns(target, CLONE_NEWNET) == 0
                     && server.listen(QHostAddress::Any, TunWorld::pagePort);
        // Closing the descriptor does not take the thread out of the namespace.
        if (target >= 0)
            ::close(target);
        // Capturing the server by reference holds because exec() runs inside the same scope as the
        // server.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
        ready_.release();
        // When listening failed, run() returns without an event loop, and the destructor's quit
        // and wait end at once.
        if (listening_)
            exec();
    }

private:
    static void serve(QTcpSocket *socket)
    {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // Waits for the whole request head; peek leaves the bytes buffered, so the next
            // readyRead sees them all again.
            if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
                return;
            const QString head = QString::fromLatin1(socket->readAll());
            const QRegularExpressionMatch bytes =
                QRegularExpression(QStringLiteral("^GET /bytes/([0-9]+) ")).match(head);
            const QByteArray body = bytes.hasMatch()
                                        ? QByteArray(bytes.captured(1).toLongLong(), 'x')
                                        : "page of " + ipv4Text(socket->localAddress()) + '\n';
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            // Matches "Connection: close"; disconnectFromHost writes out pending data before
            // closing.
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QString space_;
    QSemaphore ready_;
    bool listening_ = false;
};

// The UDP echo server: a thread in the node's namespace, on every address
// there, answering each datagram with itself and its sender's address.
class TunWorld::EchoThread : public QThread {
public:
    explicit EchoThread(QString space) : space_(std::move(space)) { }
    ~EchoThread() override
    {
        // The atomic flag is checked after each 100 ms poll, so the wait returns within about that
        // long.
        stop_ = true;
        wait();
        // The socket is closed only after the thread has ended, so run() stops using it first.
        if (socket_ >= 0)
            ::close(socket_);
    }

    bool begin()
    {
        start();
        ready_.acquire();
        // socket_ is set before run() releases the semaphore; -1 means entering the namespace,
        // making the socket or binding failed.
        return socket_ >= 0;
    }

protected:
    void run() override
    {
        const int target = ::open(space_.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (target >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
            // Made after setns, so it belongs to the node's namespace; the zeroed address binds
            // every address there, including the ones added on lo.
            socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(TunWorld::echoPort);
            if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
                ::close(socket_);
                socket_ = -1;
            }
        }
        if (target >= 0)
            ::close(target);
        ready_.release();
        while (socket_ >= 0 && !stop_) {
            pollfd input{socket_, POLLIN, 0};
            // A timeout or error goes back to check stop_.
            if (::poll(&input, 1, 100) != 1)
                continue;
            // Datagrams larger than 2048 bytes are cut short.
            char buffer[2048];
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            const ssize_t size = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&sender), &length);
            if (size < 0)
                continue;
            char address[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
            const QByteArray answer = QByteArray(buffer, size) + " from " + address;
            ::sendto(socket_, answer.constData(), answer.size(), 0, reinterpret_cast<sockaddr *>(&sender), length);
        }
    }

private:
    QString space_;
    QSemaphore ready_;
    int socket_ = -1;
    std::atomic<bool> stop_ = false;
};

QString TunWorld::missingPrerequisite()
{
    // Root is checked first, since neither namespaces nor nft rules can be made without it.
    if (::geteuid() != 0)
        return QStringLiteral("needs root to make network namespaces and nftables rules");
    const QStringList systemFolders = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")};
    for (const char *program : {"ip", "nft", "v2ray", "curl"}) {
        // Searches PATH first, then the sbin folders, which a root PATH may lack.
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()
            && QStandardPaths::findExecutable(QString::fromLatin1(program), systemFolders).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
    }
    // Actually making a namespace shows whether the kernel and container allow it, which a root
    // check alone cannot.
    const Outcome probe = run(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    if (probe.exitCode != 0)
        return QStringLiteral("network namespaces cannot be made here: ") + QString::fromUtf8(probe.output).trimmed();
    return {};
}

TunWorld::TunWorld()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    // The process id keeps namespace names apart when several runs share one machine.
    const QString suffix = QString::number(::getpid());
    client_ = QStringLiteral("tarvo-tun-cli-") + suffix;
    node_ = QStringLiteral("tarvo-tun-srv-") + suffix;
    // A constructor that throws gets no destructor call, so this catch is the only cleanup for
    // partial setup.
    try {
        makeNamespaces();
        startPages();
        startEcho();
        startNodeServer();
    } catch (...) {
        takeDown();
        throw;
    }
}

TunWorld::~TunWorld()
{
    takeDown();
}

// Processes and threads stop first, while their namespaces still exist. Then the thread returns to
// its original namespace, and only then are the namespaces deleted. Deletions go through run
// rather than must, so a half-made world is still removed. Each step resets its member, so a
// second call does nothing.
void TunWorld::takeDown()
{
    stopCore();
    if (nodeServer_) {
        nodeServer_->kill();
        nodeServer_->waitForFinished(3000);
        nodeServer_.reset();
    }
    pages_.reset();
    echo_.reset();
    if (originalNamespace_ >= 0) {
        ::setns(originalNamespace_, CLONE_NEWNET);
        ::close(originalNamespace_);
        originalNamespace_ = -1;
    }
    // Empty means the world was already taken down.
    if (!client_.isEmpty()) {
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), client_});
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), node_});
        // Removes the resolver folder that makeNamespaces wrote.
        QDir(QStringLiteral("/etc/netns/") + client_).removeRecursively();
        client_.clear();
    }
}

// Output is merged. A timeout, a crash or a failure to start all give exit code -1; on a timeout
// the output comes with it, and otherwise it may be empty.
TunWorld::Outcome TunWorld::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(3000);
        return {-1, process.readAll()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

void TunWorld::in(const QString &space, const QStringList &command) const
{
    // Runs the command inside the named namespace and throws on a nonzero exit.
    must(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), space} + command);
}

void TunWorld::makeNamespaces()
{
    const QString ip = QStringLiteral("ip");
    must(ip, {QStringLiteral("netns"), QStringLiteral("add"), client_});
    must(ip, {QStringLiteral("netns"), QStringLiteral("add"), node_});
    // `ip netns exec` gives the client's programs this resolver.
    QDir().mkpath(QStringLiteral("/etc/netns/") + client_);
    writeFile(QStringLiteral("/etc/netns/") + client_ + QStringLiteral("/resolv.conf"),
              QByteArray("nameserver ") + resolverAddress + "\noptions timeout:2 attempts:1\n");

    // Splits on single spaces, so lines given to it cannot hold quoted arguments.
    const auto words = [](const char *line) { return QString::fromLatin1(line).split(u' '); };
    // Made inside the namespaces: no name in this one that another run could share.
    must(ip, {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("tarvo-c0"), QStringLiteral("netns"), client_,
              QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
              QStringLiteral("tarvo-s0"), QStringLiteral("netns"), node_});
    in(client_, words("ip link set lo up"));
    in(client_, words("ip addr add 10.77.0.2/30 dev tarvo-c0"));
    // nodad makes the address usable at once, without waiting for duplicate address detection.
    in(client_, words("ip -6 addr add 2001:db8:77::2/64 dev tarvo-c0 nodad"));
    in(client_, words("ip link set tarvo-c0 up"));
    in(client_, words("ip route add default via 10.77.0.1"));
    in(node_, words("ip link set lo up"));
    in(node_, words("ip addr add 10.77.0.1/30 dev tarvo-s0"));
    in(node_, words("ip -6 addr add 2001:db8:77::1/64 dev tarvo-s0 nodad"));
    in(node_, words("ip link set tarvo-s0 up"));
    // The node's kernel accepts packets for any of its local addresses, so these answer over the
    // veth unless filtered.
    for (const char *address : {pageAddress, resolverAddress, directAddress})
        in(node_, {ip, QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(address) + QStringLiteral("/32"),
                   QStringLiteral("dev"), QStringLiteral("lo")});
    // From the client's side only the direct page answers; the page and the
    // resolver are for the node's server alone.
    in(node_, {QStringLiteral("nft"), QStringLiteral("add table inet gate { chain input { type filter hook input "
                                                      "priority 0; iifname \"tarvo-s0\" ip daddr 198.51.100.0/24 drop; }; }")});

    // Kept so takeDown can bring the thread back; only this thread changes namespace, and children
    // it starts inherit the client's.
    originalNamespace_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = openNamespace(client_);
    const bool entered = originalNamespace_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
    if (!entered)
        throw std::runtime_error("cannot enter the client's namespace");
}

void TunWorld::startPages()
{
    // The thread opens this path itself and enters the namespace it names.
    pages_ = std::make_unique<PageThread>(QStringLiteral("/run/netns/") + node_);
    if (!pages_->begin())
        throw std::runtime_error("the page server cannot listen in the node's namespace");
}

void TunWorld::startEcho()
{
    echo_ = std::make_unique<EchoThread>(QStringLiteral("/run/netns/") + node_);
    if (!echo_->begin())
        throw std::runtime_error("the UDP echo server cannot listen in the node's namespace");
}

// The node's vmess server answers DNS itself: it alone knows the page's name.
void TunWorld::startNodeServer()
{
    // A vmess inbound on every address, and a freedom outbound with UseIP that resolves through
    // the core's own DNS. There, hosts map pageName to pageAddress, and port-53 traffic goes to
    // the dns outbound.
    const Json config = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds", Json::array({{{"port", nodePort}, {"listen", "0.0.0.0"}, {"protocol", "vmess"},
                                   {"settings", {{"clients", Json::array({{{"id", userId.toStdString()}, {"alterId", 0}}})}}}}})},
        // Names asked through SOCKS are looked up in the server's own hosts.
        {"outbounds", Json::array({{{"tag", "out"}, {"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIP"}}}},
                                   {{"tag", "dns-out"}, {"protocol", "dns"}}})},
        {"dns", {{"hosts", {{pageName, pageAddress}}}, {"servers", Json::array({"localhost"})}}},
        {"routing", {{"rules", Json::array({{{"type", "field"}, {"port", "53"}, {"outboundTag", "dns-out"}}})}}},
    };
    const QString file = dir_.filePath(QStringLiteral("node.json"));
    writeFile(file, QByteArray::fromStdString(config.dump()));
    nodeServer_ = std::make_unique<QProcess>();
    nodeServer_->setProcessChannelMode(QProcess::MergedChannels);
    nodeServer_->start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), node_,
                                              QStringLiteral("v2ray"), QStringLiteral("-config"), file});
    // Probed from the client's namespace, over the veth.
    if (!waitForListener(QHostAddress(QString::fromLatin1(nodeAddress)), nodePort))
        throw std::runtime_error("the node's server does not listen: " + nodeServer_->readAll().toStdString());
}

ProxyNode TunWorld::node()
{
    // Matches startNodeServer: same address, port, userId and alterId 0.
    return ProxyNode::fromJson(Json{{"id", "tun-road"}, {"name", "tun road"}, {"protocol", "vmess"},
                                    {"address", nodeAddress}, {"port", nodePort},
                                    {"userId", userId.toStdString()}, {"alterId", 0}});
}

TunRules::Ports TunWorld::startCore()
{
    // Replaces any running core, so startCore can be called again.
    stopCore();
    const XrayService::TransparentInbounds inbounds{transparentTcpPort, transparentDnsPort};
    const QString assets = dir_.filePath(QStringLiteral("assets"));
    QDir().mkpath(assets);
    // The folder is passed as V2RAY_LOCATION_ASSET, so the core reads this geoip.dat.
    writeFile(assets + QStringLiteral("/geoip.dat"), privateOnlyGeoip());
    const QString file = dir_.filePath(QStringLiteral("core.json"));
    writeFile(file, QByteArray::fromStdString(xray_config::oneNodeConfig(node(), {}, inbounds).dump(2)));
    core_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("V2RAY_LOCATION_ASSET"), assets);
    core_->setProcessEnvironment(environment);
    core_->setProcessChannelMode(QProcess::MergedChannels);
    core_->start(QStringLiteral("v2ray"), {QStringLiteral("-config"), file});
    // The DNS inbound is UDP and cannot be probed by connecting, so only the TCP and SOCKS ports
    // are awaited.
    if (!waitForListener(QHostAddress::LocalHost, inbounds.tcpPort)
        || !waitForListener(QHostAddress::LocalHost, XrayService::socksInboundPort))
        throw std::runtime_error("the core does not listen: " + core_->readAll().toStdString());
    return {inbounds.tcpPort, inbounds.dnsPort, XrayService::socksInboundPort};
}

void TunWorld::stopCore()
{
    if (!core_)
        return;
    core_->kill();
    core_->waitForFinished(3000);
    core_.reset();
}

TunWorld::Outcome TunWorld::fetch(const QString &url, const QStringList &options, int maxSeconds) const
{
    // `env -i` clears proxy variables and everything else. The outer timeout is curl's limit plus
    // 10 s (6 gives 16000 ms), so curl usually reports its own timeout first.
    return run(QStringLiteral("ip"),
               QStringList{QStringLiteral("netns"), QStringLiteral("exec"), client_, QStringLiteral("env"),
                           QStringLiteral("-i"), QStringLiteral("curl"), QStringLiteral("-sS"),
                           QStringLiteral("--max-time"), QString::number(maxSeconds)}
                   + options + QStringList{url},
               (maxSeconds + 10) * 1000);
}

QString TunWorld::pageUrl()
{
    return QStringLiteral("http://%1:%2/").arg(QString::fromLatin1(pageName)).arg(pagePort);
}

QString TunWorld::directUrl()
{
    return QStringLiteral("http://%1:%2/").arg(QString::fromLatin1(directAddress)).arg(pagePort);
}

QString TunWorld::direct6Url()
{
    return QStringLiteral("http://[%1]:%2/").arg(QString::fromLatin1(directAddress6)).arg(pagePort);
}

QString TunWorld::bigPageUrl(qint64 bytes)
{
    return pageUrl() + QStringLiteral("bytes/") + QString::number(bytes);
}

bool TunWorld::rulesPresent()
{
    // Runs nft in this thread's namespace, the client's; exit code 0 only when the table exists.
    return run(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"),
                                       QStringLiteral("tarvo_tun")})
               .exitCode
           == 0;
}

bool TunWorld::policyRoutingPresent()
{
    const Outcome rules = run(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("list"),
                                                     QStringLiteral("pref"),
                                                     QString::number(tun_helper::policyRulePreference)});
    const Outcome routes = run(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
                                                      QStringLiteral("table"),
                                                      QString::number(tun_helper::policyTable)});
    // Either one counts; a failed command gives empty output and so counts as absent.
    return !rules.output.trimmed().isEmpty() || !routes.output.trimmed().isEmpty();
}

// -1 when the socket cannot be made; exchange then returns nothing.
TunWorld::UdpClient::UdpClient() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) { }

TunWorld::UdpClient::~UdpClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<TunWorld::UdpAnswer> TunWorld::UdpClient::exchange(const char *address, const QByteArray &datagram,
                                                                 int waitMs)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(echoPort);
    // Fails on a bad address or a short send, as well as on a missing socket.
    if (fd_ < 0 || ::inet_pton(AF_INET, address, &to.sin_addr) != 1
        || ::sendto(fd_, datagram.constData(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
               != datagram.size())
        return std::nullopt;
    pollfd input{fd_, POLLIN, 0};
    // A timeout or poll error gives nothing.
    if (::poll(&input, 1, waitMs) != 1)
        return std::nullopt;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t size = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
    if (size < 0)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return UdpAnswer{QByteArray(buffer, size), QString::fromLatin1(text) + u':' + QString::number(ntohs(from.sin_port))};
}

std::optional<TunWorld::UdpAnswer> TunWorld::udpExchange(const char *address, const QByteArray &datagram, int waitMs)
{
    // A fresh socket, so each call sends from a new source port.
    return UdpClient().exchange(address, datagram, waitMs);
}
