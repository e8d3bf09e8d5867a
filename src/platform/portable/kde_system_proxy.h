#pragma once

#include "platform/system_proxy.h"

#include <QList>
#include <QPair>

// The system proxy of KDE Plasma: the [Proxy Settings] group of kioslaverc
// ("ProxyType" 0 none, 1 manual, 2 script; "httpProxy", "httpsProxy",
// "socksProxy", "Proxy Config Script", "NoProxyFor"), after which KIO is told
// to read it again. The group's other keys and the file's other groups stay.
class KdeSystemProxy : public SystemProxy {
public:
    using Values = QList<QPair<QString, QString>>;

    // `configFile`: the kioslaverc to change. `writeTool`: kwriteconfig6 or
    // kwriteconfig5 to write it with, or empty to write the file directly.
    // `busSend`: dbus-send to tell KIO with, or empty.
    KdeSystemProxy(QString configFile, QString writeTool, QString busSend);
    // $XDG_CONFIG_HOME/kioslaverc, or ~/.config/kioslaverc.
    static QString defaultConfigFile();

    void setGlobal(const QString &server, const QStringList &bypass) override;
    void setPacUrl(const QString &url) override;
    void clear() override;
    ProxySettings current() const override;
    // The file as clear() leaves it, prepared in memory now.
    std::unique_ptr<CrashAction> prepareCrashClear() override;

    // `file` with `values` set in its [Proxy Settings] group; everything else
    // kept as it was.
    static QByteArray withProxyValues(const QByteArray &file, const Values &values);
    // The group's value of `key`; empty when it is not there.
    static QString proxyValue(const QByteArray &file, const QString &key);

private:
    void write(const Values &values) const;
    void writeDirectly(const Values &values) const;
    void writeWithTool(const Values &values) const;
    void tellKio() const;
    QByteArray contents() const;

    QString configFile_;
    QString writeTool_;
    QString busSend_;
};
