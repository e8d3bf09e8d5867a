/*
 * Picks the account backend's origin and adds trusted certificate authorities, honouring
 * environment variables only in builds with development overrides. chooseApiOrigin cleans the
 * override and accepts it only as an https origin, or an http one on this machine. Otherwise it
 * returns the built-in origin and gives a reason. apiOrigin computes its result once and keeps it.
 * trustDevelopmentAuthority changes the process-wide default TLS configuration, so it has to run
 * before the requests that rely on it.
 */
#include "common/api_origin.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <cstdio>

namespace {

const char *const productionOrigin = "https://api.tarvo.app";

bool isThisMachine(const QString &host)
{
    // Only the literal name is matched; any other host must parse as an IP address, so a hostname
    // that resolves to loopback is refused.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool developmentOverridesEnabled()
{
#ifdef TARVO_DEVELOPMENT_OVERRIDES
    return true;
#else
    return false;
#endif
}

QString chooseApiOrigin(const QString &override, bool overridesEnabled, QString *refusal)
{
    QString value = override.trimmed();
    while (value.endsWith(u'/'))
        value.chop(1);
    const auto refuse = [&](const char *why) {
        if (refusal)
            *refusal = QString::fromLatin1(why);
        return QString::fromLatin1(productionOrigin);
    };
    // An empty or all-whitespace override is not a refusal, so `refusal` is left untouched.
    if (value.isEmpty())
        return QString::fromLatin1(productionOrigin);
    if (!overridesEnabled)
        return refuse("this build takes its backend from no variable");
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return refuse("not an http or https origin");
    if (scheme == QLatin1String("http") && !isThisMachine(url.host()))
        return refuse("plain http is only for a backend on this machine");
    return value;
}

QString apiOrigin()
{
    // The static is built on the first call, so the variable is read and any refusal is printed
    // only once.
    static const QString origin = [] {
        QString refusal;
        QString chosen = chooseApiOrigin(qEnvironmentVariable("TARVO_API_ORIGIN"), developmentOverridesEnabled(), &refusal);
        if (!refusal.isEmpty())
            std::fprintf(stderr, "TARVO_API_ORIGIN ignored: %s\n", qPrintable(refusal));
        return chosen;
    }();
    return origin;
}

bool addTrustedAuthority(const QString &pemFile)
{
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(pemFile, QSsl::Pem);
    if (authorities.isEmpty())
        return false;
    // Only configurations taken from the default after this call include the added authorities.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

void trustDevelopmentAuthority()
{
    const QString pemFile = qEnvironmentVariable("TARVO_API_CA").trimmed();
    if (pemFile.isEmpty())
        return;
    if (!developmentOverridesEnabled()) {
        std::fprintf(stderr, "TARVO_API_CA ignored: this build trusts no authority from a variable\n");
        return;
    }
    if (!addTrustedAuthority(pemFile))
        std::fprintf(stderr, "TARVO_API_CA: no certificate could be read from %s\n", qPrintable(pemFile));
}
