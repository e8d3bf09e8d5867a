#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

struct ProxyNode;

// TUN mode: the whole machine's traffic goes through a Wintun adapter that
// tun2socks serves from the core's SOCKS inbound. Two packaged PowerShell
// scripts set it up and take it down; they run elevated through a generated
// launcher and admin runner, and a lock file written by tun-up.ps1 tells that
// the tunnel is up.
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

    explicit TunService(Setup setup = {});
    Q_DISABLE_COPY_MOVE(TunService)

    // Brings the tunnel up for these nodes; returns at once when it is up
    // already. Throws AppException with the user-facing message when another
    // TUN adapter is up, tun2socks is missing, no node address resolves or
    // the script fails; PlatformError when a file cannot be read or written or
    // PowerShell cannot be started.
    QCoro::Task<void> start(QList<ProxyNode> nodes);
    // Runs tun-down.ps1 elevated when a lock file is left. Never throws.
    QCoro::Task<void> stop();
    bool isRunning() const { return running_; }

    const QString &runtimeFolder() const { return runtimeFolder_; }
    QString lockFile() const;

    using ScriptParams = QList<QPair<QString, QString>>;

    // Runs `scriptFile` with the named parameters, in their order, in an
    // elevated PowerShell and gives its exit code: 99 when elevation was
    // refused, 88 when the script threw. Waits as long as the user takes at
    // the elevation prompt. Throws PlatformError only when a file cannot be
    // written or PowerShell cannot be started.
    QCoro::Task<int> _runElevated(QString runtimeFolder, QString scriptFile, ScriptParams params) const;

    // The value as a PowerShell single-quoted string.
    static QString psQuote(QStringView value);

    // Throws AppException naming the other Wintun adapters that are up.
    QCoro::Task<void> _ensureNoOtherTunAdapter() const;
    // The tun2socks executable's full path; throws AppException when missing.
    QString _resolveTunBinary() const;
    // The nodes' IPv4 addresses: literal ones in node order, then the results
    // of all host name look-ups (run together) in the order they finish.
    static QCoro::Task<QStringList> _resolveServerIps(QList<ProxyNode> nodes);
    // The message of a failed start, with the tail of every log there is.
    static QString _diagnose(int exitCode, const QString &runtimeFolder, const QString &lockFile);

private:
    void extractScript(const QString &name) const;

    QString runtimeFolder_;
    QString executableFolder_;
    QString powershell_;
    QString assetFolder_;
    bool running_ = false;
};
