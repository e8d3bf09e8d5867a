#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QTcpServer;

// Real proxy servers on 127.0.0.1 and a web server that only they can reach
// by name. The servers run in a mount namespace of their own in which
// /etc/hosts maps "web.rig.test" to 127.0.0.1 and the resolver points at
// 127.0.0.1 (where nothing answers); the client-side core gets only that
// resolver. A token fetched from http://web.rig.test:<port>/ through the
// client's inbounds can therefore only have come through a proxy server.
class ProxyRig {
public:
    ProxyRig();
    ~ProxyRig();
    ProxyRig(const ProxyRig &) = delete;
    ProxyRig &operator=(const ProxyRig &) = delete;

    static constexpr const char *webHost = "web.rig.test";
    // A "mainland" site: the rule data files list it under "cn"; only a
    // resolver of the test's own on the client side knows it (127.0.0.1),
    // so a fetch from it works only when the client goes direct.
    static constexpr const char *mainlandHost = "cn.rig.test";
    // The geoip.dat "cn" list: a documentation range.
    static constexpr const char *mainlandRange = "198.51.100.0/24";
    static constexpr const char *tlsName = "proxy.rig.test";

    // Whether the programs the rig needs exist and namespaces can be made.
    static QString missingPrerequisite();

    QString folder() const { return dir_.path(); }
    // What a server program printed ("v2ray", "trojan", "ss-server").
    QString serverLog(const QString &program) const;
    quint16 webPort() const { return webPort_; }
    const QByteArray &token() const { return token_; }
    QString webUrl() const;
    // The web server's token URL under another name.
    QString webUrlAt(const QString &host) const;

    // The test CA that signed the servers' certificate.
    QString caFile() const;
    // A folder with "xray-core/bin/xray": the shim that runs Debian's v2ray
    // in the client's namespace. Point the core runner's executable folder here.
    QString appFolder() const;
    // Sets SSL_CERT_FILE, V2RAY_LOCATION_ASSET and the shim's resolver for
    // the cores this process starts.
    void exportClientEnvironment() const;

    // The proxy servers; each returns its port once it accepts connections.
    struct V2rayPorts {
        quint16 vmessWs = 0;
        quint16 vlessTcp = 0;
        quint16 trojanTls = 0;
        // UDP: mKCP with the "wechat-video" packet header.
        quint16 vmessKcp = 0;
    };
    V2rayPorts startV2rayServer(const QString &uuid, const QString &password);
    quint16 startTrojanServer(const QString &password);
    quint16 startShadowsocksServer(const QString &method, const QString &password);
    // Ends the server started on `port` by one of the calls above (for
    // v2ray: any of its ports); waits until it has ended.
    void stopServer(quint16 port);

    static quint16 freePort();
    // Waits until something accepts connections on 127.0.0.1:port.
    static bool waitForListener(quint16 port, int timeoutMs);
    static bool isListening(quint16 port);

private:
    QProcess *startInNamespace(const QString &program, const QStringList &arguments);
    void writeFile(const QString &name, const QByteArray &content) const;
    void makeCertificates();

    QTemporaryDir dir_;
    std::unique_ptr<QTcpServer> web_;
    quint16 webPort_ = 0;
    QByteArray token_;
    QList<QProcess *> servers_;
    QHash<quint16, QProcess *> serverOnPort_;
};
