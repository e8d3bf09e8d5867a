#pragma once

#include "services/core_record.h"
#include "services/routing_config.h"
#include "services/xray_config_builder.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class CoreProcess;
struct ProxyNode;

// Drives the Xray core for the selected node: its configuration (from
// xray_config) in the support folder, its process (a CoreProcess), the
// fixed inbound ports and what a run ended hard left behind.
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
    // A core started here and neither stopped nor ended.
    bool isRunning() const;
    // Whether the cores started from now on open the statistics service, on
    // a loopback port free at the start.
    void setStatsApiEnabled(bool enabled) { statsApiEnabled_ = enabled; }
    // The running core's statistics port; 0 when it has none.
    quint16 statsApiPort() const { return isRunning() ? statsApiPort_ : 0; }
    using TransparentInbounds = xray_config::TransparentInbounds;
    // Whether the cores started from now on also open the transparent
    // inbounds, on loopback ports free at the start.
    void setTransparentInboundsEnabled(bool enabled) { transparentEnabled_ = enabled; }
    // The running core's transparent inbounds; ports 0 when it has none.
    TransparentInbounds transparentInbounds() const { return isRunning() ? transparent_ : TransparentInbounds{}; }
    // The routing choices of the cores started from now on; without them,
    // the one rule that sends private addresses direct. The lists of the rule
    // data files are read at each start.
    void setRouting(std::optional<routing_config::Choices> choices) { routing_ = std::move(choices); }
    // Where the core finds geoip.dat and geosite.dat: the folder its
    // environment names (XRAY_LOCATION_ASSET, V2RAY_LOCATION_ASSET), else
    // its own.
    QString ruleDataFolder() const;

    // The running core's process id, or 0.
    qint64 processId() const;

    // The core's executable: the first of the candidate folders (beside the
    // application, its packaged data; never a folder outside the program's)
    // that holds "tarvo" or "xray" (with ".exe" on Windows). Throws AppException
    // naming the first candidate when there is none.
    QString coreExecutable() const;
    QString configFile() const;

    // The local inbounds that the PAC file, the system proxy and TUN mode use.
    static constexpr int socksInboundPort = xray_config::socksInboundPort;
    static constexpr int httpInboundPort = xray_config::httpInboundPort;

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
    QCoro::Task<void> freeInboundPorts(const QString &executable);
    QCoro::Task<void> endLeftoverCore(qint64 pid);

    QString executableFolder_;
    QString supportFolder_;
    std::unique_ptr<CoreProcess> core_;
    bool statsApiEnabled_ = false;
    quint16 statsApiPort_ = 0;
    bool transparentEnabled_ = false;
    TransparentInbounds transparent_;
    std::optional<routing_config::Choices> routing_;
    CoreRecord record_;
};
