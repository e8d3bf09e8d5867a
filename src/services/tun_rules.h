#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class QProcess;

// TUN mode's rules on Linux: an nftables table that steers every program's
// new TCP connections and DNS queries to the core's transparent inbounds,
// its other UDP to the helper's relay (which sends it through the core's
// SOCKS inbound), and refuses whatever would go around the core. The table belongs to our helper
// program (tools/tun-helper), which runs with administrator rights through
// the elevation command (pkexec) and keeps the rules only while this service
// holds its standard input open: they go on `down`, and with this program
// however it ends. A state file notes that rules may be up, so that the next
// start can take down what a killed helper left.
class TunRules {
public:
    struct Setup {
        // The helper program; empty: the installed one, else the one beside
        // this program.
        QString helper;
        // Put before the helper's command line; empty runs it directly (as
        // the tests do, being root already).
        QStringList elevation = {QStringLiteral("pkexec")};
        QString stateFile;
    };

    struct Ports {
        quint16 tcp = 0;
        quint16 dns = 0;
        // The core's SOCKS inbound, where the relay sends UDP.
        quint16 socks = 0;
    };

    explicit TunRules(Setup setup);
    ~TunRules();
    Q_DISABLE_COPY_MOVE(TunRules)

    static QString defaultHelper();

    // Puts the rules up; returns once the helper says they are in place.
    // Waits as long as the user takes at the password prompt. Throws
    // AppException when the prompt was cancelled or refused (nothing
    // changed) or the helper failed, PlatformError when it cannot start.
    QCoro::Task<void> up(Ports ports, QStringList directAddresses);
    // Takes the rules down. Never throws.
    QCoro::Task<void> down();
    // At start: when the state file says an earlier run may have left rules,
    // has the helper remove them. Never throws.
    QCoro::Task<void> removeLeftover();
    bool isUp() const { return helper_ != nullptr; }

    const QString &stateFile() const { return setup_.stateFile; }

private:
    QCoro::Task<int> runOnce(QStringList helperArguments);
    QStringList commandLine(const QStringList &helperArguments) const;
    void noteUp(qint64 helperPid) const;

    Setup setup_;
    std::unique_ptr<QProcess> helper_;
};
