#include "rig/rig.h"

#include "support/geo_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <stdexcept>

namespace {

void run(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("%1 failed: %2")
                                     .arg(program, QString::fromLocal8Bit(process.readAllStandardError()))
                                     .toStdString());
}

} // namespace

ProxyRig::ProxyRig()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    token_ = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);

    // The web server answers every request with the token, once it has read
    // the request's body; "/bytes/N" gets N bytes instead.
    web_ = std::make_unique<QTcpServer>();
    if (!web_->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("web server cannot listen");
    webPort_ = web_->serverPort();
    QObject::connect(web_.get(), &QTcpServer::newConnection, web_.get(), [this] {
        while (QTcpSocket *socket = web_->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray pending = socket->peek(socket->bytesAvailable());
                const qsizetype headEnd = pending.indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                const QByteArray head = pending.left(headEnd).toLower();
                const QRegularExpressionMatch length =
                    QRegularExpression(QStringLiteral("\r\ncontent-length: *([0-9]+)")).match(QString::fromLatin1(head));
                const qint64 bodySize = length.hasMatch() ? length.captured(1).toLongLong() : 0;
                if (pending.size() < headEnd + 4 + bodySize)
                    return;
                const QRegularExpressionMatch bytes =
                    QRegularExpression(QStringLiteral("^[a-z]+ [^ ]*/bytes/([0-9]+) ")).match(QString::fromLatin1(head));
                socket->readAll();
                const QByteArray body = bytes.hasMatch() ? QByteArray(bytes.captured(1).toLongLong(), 'x') : token_;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    writeFile(QStringLiteral("hosts"), QByteArray("127.0.0.1 localhost\n127.0.0.1 ") + webHost + "\n");
    writeFile(QStringLiteral("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    writeFile(QStringLiteral("assets/geoip.dat"),
              geoipFile({{"PRIVATE", privateRanges()}, {"CN", {QString::fromLatin1(mainlandRange)}}}));
    writeFile(QStringLiteral("assets/geosite.dat"), geositeFile({{"CN", {mainlandHost}}}));
    makeCertificates();

    // The core shim: the runner starts "xray run -c FILE"; Debian's v2ray 4.x
    // has no "run" command and takes "-config FILE" instead.
    const QByteArray shim = "#!/bin/sh\n"
                            "if [ \"$1\" = run ] && [ \"$2\" = -c ]; then config=$3; else config=$2; fi\n"
                            "exec unshare -m sh -c 'mount --bind \"$RIG_RESOLV_CONF\" /etc/resolv.conf && "
                            "exec /usr/bin/v2ray -config \"$0\"' \"$config\"\n";
    writeFile(QStringLiteral("app/xray-core/bin/xray"), shim);
    QFile::setPermissions(dir_.filePath(QStringLiteral("app/xray-core/bin/xray")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ProxyRig::~ProxyRig()
{
    for (QProcess *server : servers_) {
        server->terminate();
        if (!server->waitForFinished(3000)) {
            server->kill();
            server->waitForFinished(3000);
        }
        delete server;
    }
}

QString ProxyRig::missingPrerequisite()
{
    for (const char *program : {"v2ray", "trojan", "ss-server", "unshare", "openssl"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(program));
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        return QStringLiteral("mount namespaces are not available");
    return {};
}

QString ProxyRig::webUrl() const
{
    return QStringLiteral("http://%1:%2/token").arg(QLatin1String(webHost)).arg(webPort_);
}

QString ProxyRig::webUrlAt(const QString &host) const
{
    return QStringLiteral("http://%1:%2/token").arg(host).arg(webPort_);
}

QString ProxyRig::serverLog(const QString &program) const
{
    QFile log(dir_.filePath(program + QStringLiteral(".log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString ProxyRig::caFile() const
{
    return dir_.filePath(QStringLiteral("ca.crt"));
}

QString ProxyRig::appFolder() const
{
    return dir_.filePath(QStringLiteral("app"));
}

void ProxyRig::exportClientEnvironment() const
{
    qputenv("SSL_CERT_FILE", caFile().toLocal8Bit());
    qputenv("V2RAY_LOCATION_ASSET", dir_.filePath(QStringLiteral("assets")).toLocal8Bit());
    qputenv("RIG_RESOLV_CONF", dir_.filePath(QStringLiteral("resolv.conf")).toLocal8Bit());
}

void ProxyRig::writeFile(const QString &name, const QByteArray &content) const
{
    const QString path = dir_.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void ProxyRig::makeCertificates()
{
    const QString folder = dir_.path();
    const QString openssl = QStringLiteral("openssl");
    run(openssl,
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.crt"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Tarvo Test CA"),
         QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        folder);
    run(openssl,
        {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
         QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
         QStringLiteral("/CN=") + QLatin1String(tlsName)},
        folder);
    writeFile(QStringLiteral("server.ext"), QByteArray("subjectAltName=DNS:") + tlsName
                                                + ",IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    run(openssl,
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
         QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
        folder);
}

QProcess *ProxyRig::startInNamespace(const QString &program, const QStringList &arguments)
{
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(dir_.filePath(QFileInfo(program).fileName() + QStringLiteral(".log")),
                                   QIODevice::Append);
    QStringList wrapped{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("mount --bind \"$RIG_HOSTS\" /etc/hosts && "
                                       "mount --bind \"$RIG_RESOLV\" /etc/resolv.conf && exec \"$@\""),
                        QStringLiteral("server"), program};
    wrapped += arguments;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RIG_HOSTS"), dir_.filePath(QStringLiteral("hosts")));
    env.insert(QStringLiteral("RIG_RESOLV"), dir_.filePath(QStringLiteral("resolv.conf")));
    env.insert(QStringLiteral("V2RAY_LOCATION_ASSET"), dir_.filePath(QStringLiteral("assets")));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("unshare"), wrapped);
    if (!process->waitForStarted(10000)) {
        delete process;
        throw std::runtime_error("cannot start " + program.toStdString());
    }
    servers_.append(process);
    return process;
}

ProxyRig::V2rayPorts ProxyRig::startV2rayServer(const QString &uuid, const QString &password)
{
    V2rayPorts ports{freePort(), freePort(), freePort(), freePort()};
    // The mKCP inbound comes first: once the TCP ones accept, it is bound too.
    const QString config = QStringLiteral(R"({
  "log": {"loglevel": "warning"},
  "inbounds": [
    {"listen": "127.0.0.1", "port": %8, "protocol": "vmess",
     "settings": {"clients": [{"id": "%4", "alterId": 0}]},
     "streamSettings": {"network": "kcp", "kcpSettings": {"header": {"type": "wechat-video"}}}},
    {"listen": "127.0.0.1", "port": %1, "protocol": "vmess",
     "settings": {"clients": [{"id": "%4", "alterId": 0}]},
     "streamSettings": {"network": "ws", "wsSettings": {"path": "/rig-ws"}}},
    {"listen": "127.0.0.1", "port": %2, "protocol": "vless",
     "settings": {"clients": [{"id": "%4"}], "decryption": "none"},
     "streamSettings": {"network": "tcp"}},
    {"listen": "127.0.0.1", "port": %3, "protocol": "trojan",
     "settings": {"clients": [{"password": "%5"}]},
     "streamSettings": {"network": "tcp", "security": "tls",
       "tlsSettings": {"certificates": [{"certificateFile": "%6", "keyFile": "%7"}]}}}
  ],
  "outbounds": [{"protocol": "freedom", "settings": {"domainStrategy": "UseIPv4"}}]
}
)")
                               .arg(ports.vmessWs)
                               .arg(ports.vlessTcp)
                               .arg(ports.trojanTls)
                               .arg(uuid, password, dir_.filePath(QStringLiteral("server.crt")),
                                    dir_.filePath(QStringLiteral("server.key")))
                               .arg(ports.vmessKcp);
    writeFile(QStringLiteral("v2ray-server.json"), config.toUtf8());
    QProcess *server = startInNamespace(QStringLiteral("/usr/bin/v2ray"),
                                        {QStringLiteral("-config"), dir_.filePath(QStringLiteral("v2ray-server.json"))});
    for (quint16 port : {ports.vmessWs, ports.vlessTcp, ports.trojanTls, ports.vmessKcp})
        serverOnPort_.insert(port, server);
    for (quint16 port : {ports.vmessWs, ports.vlessTcp, ports.trojanTls})
        if (!waitForListener(port, 15000))
            throw std::runtime_error("the v2ray server did not come up");
    return ports;
}

quint16 ProxyRig::startTrojanServer(const QString &password)
{
    const quint16 port = freePort();
    const QString config = QStringLiteral(R"({
  "run_type": "server", "local_addr": "127.0.0.1", "local_port": %1,
  "remote_addr": "127.0.0.1", "remote_port": %2, "password": ["%3"], "log_level": 2,
  "ssl": {"cert": "%4", "key": "%5", "alpn": ["http/1.1"]},
  "tcp": {"no_delay": true, "keep_alive": true}
}
)")
                               .arg(port)
                               .arg(webPort_)
                               .arg(password, dir_.filePath(QStringLiteral("server.crt")),
                                    dir_.filePath(QStringLiteral("server.key")));
    writeFile(QStringLiteral("trojan-server.json"), config.toUtf8());
    serverOnPort_.insert(port, startInNamespace(QStringLiteral("/usr/bin/trojan"),
                                                {QStringLiteral("-c"), dir_.filePath(QStringLiteral("trojan-server.json"))}));
    if (!waitForListener(port, 15000))
        throw std::runtime_error("the trojan server did not come up");
    return port;
}

quint16 ProxyRig::startShadowsocksServer(const QString &method, const QString &password)
{
    const quint16 port = freePort();
    serverOnPort_.insert(port, startInNamespace(QStringLiteral("/usr/bin/ss-server"),
                                                {QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                 QString::number(port), QStringLiteral("-k"), password,
                                                 QStringLiteral("-m"), method}));
    if (!waitForListener(port, 15000))
        throw std::runtime_error("ss-server did not come up");
    return port;
}

void ProxyRig::stopServer(quint16 port)
{
    QProcess *server = serverOnPort_.value(port);
    if (!server)
        return;
    for (auto it = serverOnPort_.begin(); it != serverOnPort_.end();)
        it = it.value() == server ? serverOnPort_.erase(it) : std::next(it);
    servers_.removeAll(server);
    server->terminate();
    if (!server->waitForFinished(3000)) {
        server->kill();
        server->waitForFinished(3000);
    }
    delete server;
}

quint16 ProxyRig::freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port");
    return probe.serverPort();
}

bool ProxyRig::isListening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(500);
    socket.abort();
    return connected;
}

bool ProxyRig::waitForListener(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (isListening(port))
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return false;
}
