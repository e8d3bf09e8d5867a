#include "common/api_origin.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>

namespace {
const char *const productionOrigin = "https://api.tarvo.app";
}

QString apiOrigin()
{
    static const QString origin = [] {
        QString fromEnvironment = qEnvironmentVariable("TARVO_API_ORIGIN").trimmed();
        while (fromEnvironment.endsWith(u'/'))
            fromEnvironment.chop(1);
        return fromEnvironment.isEmpty() ? QString::fromLatin1(productionOrigin) : fromEnvironment;
    }();
    return origin;
}

bool addTrustedAuthority(const QString &pemFile)
{
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(pemFile, QSsl::Pem);
    if (authorities.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

void trustDevelopmentAuthority()
{
    const QString pemFile = qEnvironmentVariable("TARVO_API_CA").trimmed();
    if (!pemFile.isEmpty() && !addTrustedAuthority(pemFile))
        std::fprintf(stderr, "TARVO_API_CA: no certificate could be read from %s\n", qPrintable(pemFile));
}
