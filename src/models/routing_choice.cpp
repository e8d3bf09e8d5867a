#include "models/routing_choice.h"

#include <QHostAddress>
#include <QUrl>

#include <array>
#include <utility>

namespace {

constexpr std::array modeNames{
    std::pair{RoutingMode::proxyAll, QLatin1StringView("all")},
    std::pair{RoutingMode::bypassMainland, QLatin1StringView("bypass_cn")},
    std::pair{RoutingMode::listedOnly, QLatin1StringView("listed")},
};

// "192.0.2.53", "192.0.2.53:5353", "2001:db8::53" or "[2001:db8::53]:5353".
bool isAddressWithOptionalPort(const QString &text)
{
    if (QHostAddress(text).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return true;
    const QUrl asAuthority(QStringLiteral("udp://") + text, QUrl::StrictMode);
    if (!asAuthority.isValid() || asAuthority.port() <= 0 || !asAuthority.userInfo().isEmpty()
        || asAuthority.path().size() > 0)
        return false;
    return !QHostAddress(asAuthority.host()).isNull();
}

} // namespace

QString storedName(RoutingMode mode)
{
    for (const auto &[known, name] : modeNames)
        if (known == mode)
            return name;
    return modeNames.front().second;
}

std::optional<RoutingMode> routingModeNamed(const QString &name)
{
    for (const auto &[mode, known] : modeNames)
        if (name == known)
            return mode;
    return std::nullopt;
}

QString DnsChoice::defaultRemoteDns()
{
    return QStringLiteral("https://1.1.1.1/dns-query");
}

std::optional<DnsProblem> dnsProblem(const DnsChoice &choice)
{
    const QUrl remote(choice.remote, QUrl::StrictMode);
    if (!remote.isValid() || remote.scheme() != u"https" || remote.host().isEmpty() || !remote.userInfo().isEmpty())
        return DnsProblem::remoteNotHttps;
    if (!choice.local.isEmpty() && !isAddressWithOptionalPort(choice.local))
        return DnsProblem::localNotAddress;
    return std::nullopt;
}
