#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class SettingsService;
class LocalHttpResponder;
struct LocalHttpAnswer;
struct LocalHttpRequest;

// Builds the PAC script from the packaged template and domain list plus the
// user's own domains, and serves it on 127.0.0.1:10810 to GET and HEAD
// requests for "127.0.0.1:10810" or "localhost:10810" (others: 405, 421).
class PacService {
public:
    static constexpr quint16 defaultPort = 10810;

    // `assetFolder` holds pac/proxy.pac and pac/gfwlist.txt (the packaged
    // assets by default).
    explicit PacService(SettingsService &settings, QString assetFolder = defaultAssetFolder(),
                        quint16 port = defaultPort);
    ~PacService();
    Q_DISABLE_COPY_MOVE(PacService)

    static QString defaultAssetFolder();

    // Rebuilds the script, then starts serving unless a server runs already.
    // Throws PlatformError with the socket's text when the port cannot be bound.
    QCoro::Task<void> start();
    // Closes the server at once, cutting open connections. Never throws.
    QCoro::Task<void> stop();
    // Rebuilds the script; a running server serves it from the next request on.
    QCoro::Task<void> reload();

    // "http://127.0.0.1:10810/proxy.pac?v=<version>"; changes with every build.
    QString pacUrl() const;
    const QString &pacText() const { return pacText_; }
    int version() const { return version_; }
    bool isServing() const { return server_ != nullptr; }

    // The domains the script sends through the proxy: the packaged list's in
    // `assetFolder`, then `customDomains`, lower case, each once.
    static QStringList proxyDomains(const QString &assetFolder, const QStringList &customDomains);
    // The same for this service's folder and the user's stored domains.
    QStringList proxyDomains() const;
    // The JavaScript object literal of the domain table: {"a.com":1,"b.org":1}
    static QString domainTable(const QStringList &domains);
    // The script used when the template cannot be loaded: everything direct.
    static const QString &fallbackTemplate();

private:
    void loadTemplate();
    LocalHttpAnswer answer(const LocalHttpRequest &request) const;

    SettingsService &settings_;
    QString assetFolder_;
    quint16 port_;
    QString pacText_;
    int version_ = 0;
    std::unique_ptr<LocalHttpResponder> server_;
};
