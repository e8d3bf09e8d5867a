#pragma once

#include "services/core_record.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;
class LineSplitter;
struct ProxyNode;
namespace win {
class KillOnCloseJob;
}

// Drives the Xray core for the selected node. The configuration builder is
// pure: its static operations read a node and give the core's document,
// without side effects; running the core builds on them.
class XrayService : public QObject {
    Q_OBJECT
public:
    // `executableFolder` is where the core is looked for (beside the
    // application by default); `supportFolder` receives the configuration.
    explicit XrayService(QString executableFolder = defaultExecutableFolder(),
                         QString supportFolder = defaultSupportFolder());
    ~XrayService() override;
    Q_DISABLE_COPY_MOVE(XrayService)

    static QString defaultExecutableFolder();
    static QString defaultSupportFolder();

    // Stops any running core, finds the executable, frees the inbound ports,
    // writes the configuration for `node` and starts the core; returns once
    // the process exists. A process that listens on an inbound port is ended
    // when it is a core of an earlier run (the one noted in the support
    // folder, or one running this very executable); any other listener
    // fails the start before anything is written or started.
    // Throws AppException (no core found, a node the builder rejects) or
    // PlatformError (a port held by another program, "端口 20809 已被其他程序
    // 占用，无法连接"; the file cannot be written, the process cannot start).
    QCoro::Task<void> start(ProxyNode node);
    // Returns once both local inbounds accept connections (tried every few
    // milliseconds). Throws PlatformError "核心启动超时" past `limit`, and at
    // once, with its exit code, when the core ends meanwhile.
    QCoro::Task<void> waitUntilListening(std::chrono::milliseconds limit);
    // Ends the running core: terminate, then kill after 3 s; its last output
    // lines still reach the log, and its configuration file is removed.
    // Never throws.
    QCoro::Task<void> stop();
    // What a run ended hard left in the support folder, cleared at start:
    // the core the record names is ended (asked, then killed), then the
    // record and the configuration (it names the node's secrets) go. A
    // record whose core cannot be ended stays for the next start to try
    // again. Does nothing while a core of this service runs. Never throws.
    QCoro::Task<void> clearLeftovers();
    bool isRunning() const { return process_ != nullptr; }
    // Whether the cores started from now on open the statistics service, on
    // a loopback port free at the start.
    void setStatsApiEnabled(bool enabled) { statsApiEnabled_ = enabled; }
    // The running core's statistics port; 0 when it has none.
    quint16 statsApiPort() const { return process_ ? statsApiPort_ : 0; }
    // Where the core takes the traffic that TUN mode's rules redirect on
    // Linux: TCP with its original destination, and DNS queries.
    struct TransparentInbounds {
        quint16 tcpPort = 0;
        quint16 dnsPort = 0;
    };
    // Whether the cores started from now on also open the transparent
    // inbounds, on loopback ports free at the start.
    void setTransparentInboundsEnabled(bool enabled) { transparentEnabled_ = enabled; }
    // The running core's transparent inbounds; ports 0 when it has none.
    TransparentInbounds transparentInbounds() const { return process_ ? transparent_ : TransparentInbounds{}; }
    // The running core's process id, or 0.
    qint64 processId() const;

    // The core's executable: the first of the candidate folders (beside the
    // application, its packaged data; never a folder outside the program's)
    // that holds "tarvo" or "xray" (with ".exe" on Windows). Throws AppException
    // naming the first candidate when there is none.
    QString _resolveXrayBinary() const;
    QString configFile() const;

    // The local inbounds that the PAC file, the system proxy and TUN mode use.
    static constexpr int socksInboundPort = 20808;
    static constexpr int httpInboundPort = 20809;
    // The Host header of HTTP-disguised TCP when the node names none.
    static constexpr char defaultHeaderHost[] = "www.bing.com";

    // The whole document: two local inbounds, the node's outbound tagged
    // "proxy", "direct" and "block", and private addresses routed direct.
    // With `statsApiPort`, also the traffic counters of the outbounds and
    // the statistics service on an API inbound at 127.0.0.1:`statsApiPort`.
    // Throws AppException for an incomplete Reality node or a protocol other
    // than "vmess", "vless", "trojan" and "ss".
    // With `transparent`, also the two inbounds of TUN mode on Linux.
    static nlohmann::ordered_json buildConfig(const ProxyNode &node, std::optional<quint16> statsApiPort = {},
                                              std::optional<TransparentInbounds> transparent = {});
    // Where the DNS inbound sends the queries it takes, through the node.
    static constexpr char transparentDnsServer[] = "1.1.1.1";
    // The tag of the statistics service's inbound.
    static constexpr char statsApiInboundTag[] = "api-in";
    // The outbound that reaches the node. Same errors as buildConfig.
    static nlohmann::ordered_json _buildOutbound(const ProxyNode &node);
    // The transport part of the outbound. Throws AppException for an
    // incomplete Reality node.
    static nlohmann::ordered_json _streamSettings(const ProxyNode &node);

    // The document as the core reads it: two-space indentation, keys in
    // order, non-ASCII written as is.
    static QString configText(const ProxyNode &node);
    // The same text with the value of every "id" and "password" member, at
    // any depth, replaced by "***": the form the log may show.
    static QString maskedConfigText(const nlohmann::ordered_json &config);

Q_SIGNALS:
    // Every line this service writes to the debug log.
    void lineLogged(const QString &line);
    // The running core ended without being stopped (after its last lines
    // have been logged).
    void exitedOnItsOwn(int exitCode);

private:
    void log(const QString &line);
    void writeConfig(const ProxyNode &node, std::optional<quint16> statsApiPort,
                     std::optional<TransparentInbounds> transparent);
    void removeConfig();
    void watch(QProcess *process);
    QCoro::Task<void> freeInboundPorts(const QString &binary);
    QCoro::Task<void> endLeftoverCore(qint64 pid);
    void holdWithProgram(QProcess *process);

    QString executableFolder_;
    QString supportFolder_;
    QProcess *process_ = nullptr;
    QSet<QProcess *> stopping_;
    int lastExitCode_ = 0;
    bool statsApiEnabled_ = false;
    quint16 statsApiPort_ = 0;
    bool transparentEnabled_ = false;
    TransparentInbounds transparent_;
    CoreRecord record_;
#ifdef Q_OS_WIN
    // Holds every core this program starts: they end with it.
    std::unique_ptr<win::KillOnCloseJob> job_;
#endif
};
