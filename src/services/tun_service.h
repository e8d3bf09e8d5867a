#pragma once

#include "common/message.h"
#include "services/tun_rules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <memory>

struct ProxyNode;

// TUN mode: the whole machine's traffic goes through the core.
// On Windows through a Wintun adapter that tun2socks serves from the core's
// SOCKS inbound. Two packaged PowerShell scripts set it up and take it down;
// they run elevated through a generated launcher and admin runner, and a
// lock file written by tun-up.ps1 tells that the tunnel is up.
// On Linux through nftables rules that redirect new connections to the
// core's transparent inbounds and other UDP to the core's SOCKS inbound
// (TunRules).
class TunService {
public:
    // Where the service keeps and finds things. An empty value means the
    // production default: the "tun" folder of the support folder, the running
    // executable's folder, Windows PowerShell by its full path in the system
    // folder and the packaged assets.
    struct Setup {
        QString runtimeFolder;
        QString executableFolder;
        QString powershell;
        QString assetFolder;
    };

    static constexpr const char *tun2socksReleasesUrl = "https://github.com/xjasonlyu/tun2socks/releases";
    static constexpr const char *socksAddress = "127.0.0.1:20808";

    // With `rules`, TUN mode goes through them instead of the scripts.
    explicit TunService(Setup setup = {}, std::shared_ptr<TunRules> rules = nullptr);
    // The way of this system: the Linux rules through pkexec outside
    // Windows, none (the scripts) on Windows.
    static std::shared_ptr<TunRules> platformRules();
    Q_DISABLE_COPY_MOVE(TunService)

    // Brings the tunnel up for these nodes; returns at once when it is up
    // already. Throws AppException with the user-facing message when another
    // TUN adapter is up, tun2socks is missing, no node address resolves or
    // the script fails; PlatformError when a file cannot be read or written or
    // PowerShell cannot be started.
    // On Linux `inbounds` are the running core's transparent inbounds and
    // its SOCKS inbound (the fixed one when 0); a cancelled or refused password prompt throws AppException and changes
    // nothing.
    QCoro::Task<void> start(QList<ProxyNode> nodes, TunRules::Ports inbounds = {});
    // Runs tun-down.ps1 elevated when a lock file is left; on Linux takes the
    // rules down. Never throws.
    QCoro::Task<void> stop();
    // At start: takes down rules that a killed earlier run left (Linux).
    // Never throws.
    QCoro::Task<void> removeLeftover();
    bool isRunning() const { return running_; }
    // Whether TUN mode goes through the Linux rules, which need the core's
    // transparent inbounds.
    bool usesRules() const { return rules_ != nullptr; }

    const QString &runtimeFolder() const { return runtimeFolder_; }
    QString lockFile() const;

    using ScriptParams = QList<QPair<QString, QString>>;

    // Runs `scriptFile` with the named parameters, in their order, in an
    // elevated PowerShell and gives its exit code: 99 when elevation was
    // refused, 88 when the script threw. Waits as long as the user takes at
    // the elevation prompt. Throws PlatformError only when a file cannot be
    // written or PowerShell cannot be started.
    QCoro::Task<int> _runElevated(QString runtimeFolder, QString scriptFile, ScriptParams params) const;

    // The value as a PowerShell single-quoted string: every quote that
    // PowerShell reads as one (the apostrophe and U+2018 to U+201B) is
    // doubled.
    static QString psQuote(QStringView value);

    // Throws AppException naming the other Wintun adapters that are up.
    QCoro::Task<void> _ensureNoOtherTunAdapter() const;
    // The tun2socks executable's full path; throws AppException when missing.
    QString _resolveTunBinary() const;
    // The nodes' IPv4 addresses: literal ones in node order, then the results
    // of all host name look-ups (run together) in the order they finish.
    static QCoro::Task<QStringList> _resolveServerIps(QList<ProxyNode> nodes);
    // The node with its server's host name replaced by the name's first IPv4
    // address, the name kept as the TLS server name and, for ws, h2 and
    // http, as the Host where the node names none. Under the Linux rules the
    // core's own look-up of that name would come back into the core.
    // Throws AppException when the name does not resolve.
    static QCoro::Task<ProxyNode> _pinnedToServerAddress(ProxyNode node);
    // The message of a failed start, with the tail of every log there is.
    static Message _diagnose(int exitCode, const QString &runtimeFolder, const QString &lockFile);

private:
    void extractScript(const QString &name) const;
    QCoro::Task<void> startRules(QList<ProxyNode> nodes, TunRules::Ports inbounds);

    QString runtimeFolder_;
    QString executableFolder_;
    QString powershell_;
    QString assetFolder_;
    std::shared_ptr<TunRules> rules_;
    bool running_ = false;
};
