#pragma once

#include "platform/system_proxy.h"

// The system proxy of GNOME and the desktops built on its settings
// (org.gnome.system.proxy: "mode" none/manual/auto, the http, https and socks
// hosts and ports, "autoconfig-url", "ignore-hosts"), changed through the
// gsettings command so that the desktop's settings daemon tells every program.
class GnomeSystemProxy : public SystemProxy {
public:
    // `gsettings`: the command's path.
    explicit GnomeSystemProxy(QString gsettings);

    // The http and https proxies; the socks one is emptied, since the server
    // speaks HTTP.
    void setGlobal(const QString &server, const QStringList &bypass) override;
    void setPacUrl(const QString &url) override;
    // Mode "none" first, so that programs go direct at once; then the hosts,
    // ports, script address and bypass list go back to their defaults.
    void clear() override;
    ProxySettings current() const override;
    // Mode "none".
    std::unique_ptr<CrashAction> prepareCrashClear() override;

    // A GVariant text literal: 'text' with ' and \ escaped; and back.
    static QString stringLiteral(const QString &text);
    static QString stringOf(const QString &literal);

private:
    void set(const QString &schema, const QString &key, const QString &value) const;
    void reset(const QString &schema, const QString &key) const;
    QString get(const QString &schema, const QString &key) const;
    QString run(const QStringList &arguments) const;

    QString gsettings_;
};
