// tarvo-devbackend: a local account backend for developing and testing the
// client end to end. See README.md next to this file.

#include "account_store.h"
#include "backend.h"
#include "certificates.h"
#include "crypto_util.h"
#include "data_folder.h"
#include "demo_data.h"
#include "demo_page.h"
#include "http_frontend.h"
#include "mail_outbox.h"
#include "options.h"
#include "release_files.h"
#include "order_desk.h"
#include "password_hash.h"
#include "router.h"
#include "routes.h"
#include "server_configs.h"
#include "time_text.h"
#include "token_signer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTextStream>

#include <memory>

namespace {

void say(const QString &line)
{
    QTextStream(stdout) << "[devbackend] " << line << Qt::endl;
}

struct LoadedDemo {
    DemoData data;
    QString source;
};

LoadedDemo loadDemo(const Options &options)
{
    QString source = options.demoFile;
    if (source.isEmpty()) {
        const QString inDataFolder = QDir(options.dataFolder).filePath(QStringLiteral("demo.json"));
        source = QFile::exists(inDataFolder) ? inDataFolder : QStringLiteral(":/devbackend/demo.json");
    }
    return {parseDemoData(data_folder::readFile(source), source), source};
}

// Accounts of the demo data that the state does not know yet are added; the
// state wins for those it knows (a password reset survives a restart).
void seedAccounts(AccountStore &store, const DemoData &demo)
{
    bool added = false;
    for (const DemoAccount &account : demo.accounts) {
        if (store.loginTaken(account.login) || store.emailTaken(account.email))
            continue;
        UserRecord user;
        user.login = account.login;
        user.email = account.email;
        user.displayName = account.displayName;
        user.passwordHash = account.passwordHash;
        user.subscriberToken = crypto::randomHex(32);
        user.maxDevices = account.maxDevices;
        user.registeredAt = nowSeconds();
        if (!account.subscriptionPlan.isEmpty()) {
            user.subscription.plan = account.subscriptionPlan;
            user.subscription.expiresAt = nowSeconds() + qint64(account.subscriptionDays) * 86400;
        }
        store.addUser(std::move(user));
        added = true;
    }
    if (added)
        store.save();
}

QSslConfiguration serverTls(const TlsFiles &files)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromData(data_folder::readFile(files.serverCertificate));
    const QSslKey key(data_folder::readFile(files.serverKey), QSsl::Ec);
    if (chain.isEmpty() || key.isNull())
        throw BackendError(QStringLiteral("the server certificate or key made by openssl does not load"));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(chain.first());
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

quint16 listenOnLoopback(HttpFrontend &frontend, int port, const char *what)
{
    const quint16 taken = frontend.listen(QHostAddress::LocalHost, quint16(port));
    if (taken == 0)
        throw BackendError(QStringLiteral("cannot listen for %1 on 127.0.0.1:%2 (is the port in use?)")
                               .arg(QLatin1String(what))
                               .arg(port));
    return taken;
}

int hashPasswordFromInput()
{
    QTextStream input(stdin);
    const QString password = input.readLine();
    if (password.isEmpty())
        throw BackendError(QStringLiteral("no password on standard input"));
    QTextStream(stdout) << password_hash::make(password) << Qt::endl;
    return 0;
}

int writeServerConfigs(const Options &options)
{
    const LoadedDemo demo = loadDemo(options);
    QTextStream out(stdout);
    // One line per server: its configuration file, then the ports it listens
    // on; "demo-page" is served by this program with --serve-demo-page.
    for (const auto &[fileName, ports] : server_configs::writeAll(demo.data, options.serverConfigFolder)) {
        out << fileName;
        for (quint16 port : ports)
            out << ' ' << port;
        out << Qt::endl;
    }
    if (demo.data.page.port != 0)
        out << "demo-page " << demo.data.page.port << Qt::endl;
    return 0;
}

int serveDemoPage(QCoreApplication &app, const Options &options)
{
    const DemoPage page = loadDemo(options).data.page;
    if (page.port == 0)
        throw BackendError(QStringLiteral("the demo data has no demo_page"));
    Router router;
    demo_page::addRoute(router, page);
    HttpFrontend http(router, QStringLiteral("http"));
    listenOnLoopback(http, page.port, "the demo page");
    say(QStringLiteral("demo page: %1 (its name resolves only where the proxy servers run)").arg(demo_page::url(page)));
    say(QStringLiteral("ready"));
    return app.exec();
}

int serve(QCoreApplication &app, const Options &options)
{
    data_folder::ensureFolder(options.dataFolder);
    const QDir folder(options.dataFolder);
    say(QStringLiteral("data folder: %1").arg(folder.absolutePath()));
    const LoadedDemo demo = loadDemo(options);
    say(QStringLiteral("demo data: %1").arg(demo.source));

    const TokenSigner signer(data_folder::loadOrCreateSecret(folder.filePath(QStringLiteral("jwt-secret"))));
    AccountStore store(folder.filePath(QStringLiteral("state.json")));
    store.load();
    seedAccounts(store, demo.data);
    MailOutbox outbox(folder.filePath(QStringLiteral("mail")));
    RuntimeSettings settings = options.settings;
    OrderDesk orders(store, settings);
    orders.resumePendingOrders();

    const TlsFiles tls = prepareCertificates(folder.filePath(QStringLiteral("tls")));
    Backend backend{demo.data, store, signer, outbox, orders, settings, crypto::randomHex(32).toLatin1()};
    Router router;
    addAuthRoutes(router, backend);
    addAccountRoutes(router, backend);
    addOrderRoutes(router, backend);
    addContentRoutes(router, backend);
    addAdminRoutes(router, backend);
    release_files::addRoutes(router, options.releaseFolder);

    HttpFrontend http(router, QStringLiteral("http"));
    HttpFrontend https(router, QStringLiteral("https"));
    https.sslSetup(serverTls(tls));
    const quint16 httpPort = listenOnLoopback(http, options.httpPort, "http");
    const quint16 httpsPort = listenOnLoopback(https, options.httpsPort, "https");

    say(QStringLiteral("CA certificate: %1").arg(tls.caCertificate));
    say(QStringLiteral("release files: %1").arg(QDir(options.releaseFolder).absolutePath()));
    say(QStringLiteral("http: http://127.0.0.1:%1").arg(httpPort));
    say(QStringLiteral("https: https://127.0.0.1:%1").arg(httpsPort));
    say(QStringLiteral("premium shape: %1; auto-pay: %2")
            .arg(premiumShapeName(settings.premiumShape),
                 settings.autoPayAfterSeconds > 0 ? QStringLiteral("after %1 s").arg(settings.autoPayAfterSeconds)
                                                  : QStringLiteral("off")));
    say(QStringLiteral("admin key (shown once; send it as X-Admin-Key): %1").arg(QString::fromLatin1(backend.adminKey)));
    say(QStringLiteral("ready"));
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvo-devbackend"));
    try {
        const Options options = parseOptions(app.arguments());
        if (options.hashPassword)
            return hashPasswordFromInput();
        if (!options.serverConfigFolder.isEmpty())
            return writeServerConfigs(options);
        if (options.serveDemoPage)
            return serveDemoPage(app, options);
        return serve(app, options);
    } catch (const BackendError &error) {
        QTextStream(stderr) << "tarvo-devbackend: " << error.message() << Qt::endl;
        return 1;
    }
}
