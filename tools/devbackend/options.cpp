#include "options.h"

#include "backend_errors.h"

#include <QCommandLineParser>
#include <QStandardPaths>

namespace {

int portValue(const QCommandLineParser &parser, const QString &name, int fallback)
{
    if (!parser.isSet(name))
        return fallback;
    bool numeric = false;
    const int port = parser.value(name).toInt(&numeric);
    if (!numeric || port < 0 || port > 65535)
        throw BackendError(QStringLiteral("--%1 must be a port number from 0 to 65535").arg(name));
    return port;
}

} // namespace

Options parseOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A local account backend for developing and testing the Tarvo client. It listens on 127.0.0.1 only."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("data"), QStringLiteral("Folder for state, secrets, certificates and recorded mail."),
         QStringLiteral("DIR")},
        {QStringLiteral("http-port"), QStringLiteral("Plain HTTP port (default 8080; 0: any free port)."),
         QStringLiteral("PORT")},
        {QStringLiteral("https-port"), QStringLiteral("HTTPS port (default 8443; 0: any free port)."),
         QStringLiteral("PORT")},
        {QStringLiteral("premium-shape"),
         QStringLiteral("How premium-content delivers the nodes: %1 (default text).")
             .arg(premiumShapeNames().join(QStringLiteral(", "))),
         QStringLiteral("NAME")},
        {QStringLiteral("auto-pay-after"),
         QStringLiteral("Pay pending orders by themselves after this many seconds (default 0: never)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("demo-file"),
         QStringLiteral("Demo data to use instead of <data>/demo.json or the built-in copy."), QStringLiteral("FILE")},
        {QStringLiteral("release-folder"),
         QStringLiteral("Files served at /downloads/tarvo/ (release manifest, signature, installers; "
                        "default <data>/release)."),
         QStringLiteral("DIR")},
        {QStringLiteral("write-server-configs"),
         QStringLiteral("Write the configurations of the local proxy servers of the demo nodes into DIR and exit."),
         QStringLiteral("DIR")},
        {QStringLiteral("hash-password"),
         QStringLiteral("Read a password from standard input, print its hash for demo.json and exit.")},
        {QStringLiteral("serve-demo-page"),
         QStringLiteral("Serve only the demo page of the demo data, on 127.0.0.1 at its port.")},
    });
    parser.process(arguments);
    if (!parser.positionalArguments().isEmpty())
        throw BackendError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    Options options;
    options.dataFolder = parser.isSet(QStringLiteral("data"))
                             ? parser.value(QStringLiteral("data"))
                             : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                   + QStringLiteral("/tarvo-devbackend");
    options.httpPort = portValue(parser, QStringLiteral("http-port"), options.httpPort);
    options.httpsPort = portValue(parser, QStringLiteral("https-port"), options.httpsPort);
    if (parser.isSet(QStringLiteral("premium-shape"))) {
        const auto shape = premiumShapeFromName(parser.value(QStringLiteral("premium-shape")));
        if (!shape)
            throw BackendError(QStringLiteral("--premium-shape must be one of: %1")
                                   .arg(premiumShapeNames().join(QStringLiteral(", "))));
        options.settings.premiumShape = *shape;
    }
    if (parser.isSet(QStringLiteral("auto-pay-after"))) {
        bool numeric = false;
        const int seconds = parser.value(QStringLiteral("auto-pay-after")).toInt(&numeric);
        if (!numeric || seconds < 0 || seconds > 86400)
            throw BackendError(QStringLiteral("--auto-pay-after must be a number of seconds from 0 to 86400"));
        options.settings.autoPayAfterSeconds = seconds;
    }
    options.demoFile = parser.value(QStringLiteral("demo-file"));
    options.releaseFolder = parser.isSet(QStringLiteral("release-folder"))
                                ? parser.value(QStringLiteral("release-folder"))
                                : options.dataFolder + QStringLiteral("/release");
    options.serverConfigFolder = parser.value(QStringLiteral("write-server-configs"));
    options.hashPassword = parser.isSet(QStringLiteral("hash-password"));
    options.serveDemoPage = parser.isSet(QStringLiteral("serve-demo-page"));
    return options;
}
