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

} // namespace

std::optional<DnsAddress> plainDnsAddress(const QString &text)
{
    if (const QHostAddress address(text); !address.isNull())
        return DnsAddress{address.toString(), 53};
    const QUrl asAuthority(QStringLiteral("udp://") + text, QUrl::StrictMode);
    if (!asAuthority.isValid() || asAuthority.port() <= 0 || !asAuthority.userInfo().isEmpty()
        || !asAuthority.path().isEmpty())
        return std::nullopt;
    const QHostAddress address(asAuthority.host());
    if (address.isNull())
        return std::nullopt;
    return DnsAddress{address.toString(), asAuthority.port()};
}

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
    const bool isDoh = remote.isValid() && remote.scheme() == u"https" && !remote.host().isEmpty()
        && remote.userInfo().isEmpty();
    if (!isDoh && !plainDnsAddress(choice.remote))
        return DnsProblem::remoteNotServer;
    if (!choice.local.isEmpty() && !plainDnsAddress(choice.local))
        return DnsProblem::localNotAddress;
    return std::nullopt;
}
