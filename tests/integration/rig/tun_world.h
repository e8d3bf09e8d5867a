#pragma once

#include "models/node.h"
#include "services/tun_rules.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>


// Two network namespaces joined by a veth pair, for TUN mode on Linux: the
// client's, which the calling thread enters (so the core and the helper this
// process starts live there), and the node's, with a vmess server that
// answers DNS itself and a page server. Only the node's side can resolve
// `pageName` (to `pageAddress`) and reach that address; `directAddress` and
// `directAddress6` answer the client directly. Needs root; the constructor
// throws std::runtime_error when something cannot be made, and the
// destructor takes everything away.
class TunWorld {
public:
    static constexpr const char *nodeAddress = "10.77.0.1";
    static constexpr int nodePort = 31080;
    static constexpr const char *pageName = "demo.tarvo.test";
    static constexpr const char *pageAddress = "198.51.100.80";
    static constexpr const char *resolverAddress = "198.51.100.53";
    static constexpr const char *directAddress = "203.0.113.10";
    static constexpr const char *directAddress6 = "2001:db8:77::1";
    static constexpr int pagePort = 8080;
    // On every address of the node's side; answers "<datagram> from <sender's address>".
    static constexpr int echoPort = 7007;
    static constexpr const char *clientAddress = "10.77.0.2";

    // Why the world cannot be made here, or empty.
    static QString missingPrerequisite();

    TunWorld();
    ~TunWorld();
    TunWorld(const TunWorld &) = delete;
    TunWorld &operator=(const TunWorld &) = delete;

    QString folder() const { return dir_.path(); }
    static ProxyNode node();

    // Starts the core as TUN mode runs it (the node's outbound, the SOCKS
    // inbound and the transparent inbounds) and returns once it listens.
    TunRules::Ports startCore();
    void stopCore();
    QProcess *core() const { return core_.get(); }

    struct Outcome {
        int exitCode = -1;
        QByteArray output;
    };
    // curl in the client's namespace with no proxy setting of any kind
    // (options may add one).
    Outcome fetch(const QString &url, const QStringList &options = {}, int maxSeconds = 6) const;
    static Outcome run(const QString &program, const QStringList &arguments, int timeoutMs = 15000);

    struct UdpAnswer {
        QByteArray text;
        QString from; // the address and port the answer came from, as the client sees it
    };
    // A UDP socket of this process (in the client's namespace, with no
    // proxy setting): one datagram to the echo server at `address` and the
    // answer, or nothing when none comes within `waitMs`.
    class UdpClient {
    public:
        UdpClient();
        ~UdpClient();
        UdpClient(const UdpClient &) = delete;
        UdpClient &operator=(const UdpClient &) = delete;
        std::optional<UdpAnswer> exchange(const char *address, const QByteArray &datagram, int waitMs = 2000);

    private:
        int fd_ = -1;
    };
    // The same from a socket of its own.
    static std::optional<UdpAnswer> udpExchange(const char *address, const QByteArray &datagram, int waitMs = 2000);

    static QString pageUrl();
    static QString directUrl();
    static QString direct6Url();
    // A page of `bytes` bytes by the name only the node resolves.
    static QString bigPageUrl(qint64 bytes);

    // Whether the helper's table is in the client's namespace.
    static bool rulesPresent();
    // Whether the helper's policy rule or its routing table's route is.
    static bool policyRoutingPresent();

private:
    void takeDown();
    void makeNamespaces();
    void startPages();
    void startEcho();
    void startNodeServer();
    void in(const QString &space, const QStringList &command) const;

    QTemporaryDir dir_;
    QString client_;
    QString node_;
    int originalNamespace_ = -1;
    class PageThread;
    std::unique_ptr<PageThread> pages_;
    class EchoThread;
    std::unique_ptr<EchoThread> echo_;
    std::unique_ptr<QProcess> nodeServer_;
    std::unique_ptr<QProcess> core_;
};
