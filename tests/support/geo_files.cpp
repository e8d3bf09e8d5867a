#include "support/geo_files.h"

#include "common/protobuf_wire.h"

#include <QHostAddress>

using namespace protobuf_wire;

namespace {

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

QByteArray cidr(const QString &range)
{
    const auto [address, prefix] = QHostAddress::parseSubnet(range);
    QByteArray ip;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        for (int shift = 24; shift >= 0; shift -= 8)
            ip.append(char((v4 >> shift) & 0xFF));
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        ip = QByteArray(reinterpret_cast<const char *>(v6.c), 16);
    }
    QByteArray out;
    appendLengthDelimited(out, 1, view(ip));
    appendKey(out, 2, varintType);
    appendVarint(out, quint64(prefix));
    return out;
}

} // namespace

QByteArray geoipFile(const QList<GeoIpList> &lists)
{
    QByteArray file;
    for (const GeoIpList &list : lists) {
        QByteArray entry;
        appendLengthDelimited(entry, 1, view(list.name));
        for (const QString &range : list.ranges)
            appendLengthDelimited(entry, 2, view(cidr(range)));
        appendLengthDelimited(file, 1, view(entry));
    }
    return file;
}

QByteArray geositeFile(const QList<GeoSiteList> &lists)
{
    constexpr quint64 domainType = 2;
    QByteArray file;
    for (const GeoSiteList &list : lists) {
        QByteArray entry;
        appendLengthDelimited(entry, 1, view(list.name));
        for (const QByteArray &domain : list.domains) {
            QByteArray rule;
            appendKey(rule, 1, varintType);
            appendVarint(rule, domainType);
            appendLengthDelimited(rule, 2, view(domain));
            appendLengthDelimited(entry, 2, view(rule));
        }
        appendLengthDelimited(file, 1, view(entry));
    }
    return file;
}

QList<QString> privateRanges()
{
    return {"0.0.0.0/8",    "10.0.0.0/8",  "100.64.0.0/10",  "127.0.0.0/8",  "169.254.0.0/16",
            "172.16.0.0/12", "192.0.0.0/24", "192.168.0.0/16", "198.18.0.0/15", "224.0.0.0/4",
            "::1/128",       "fc00::/7",    "fe80::/10"};
}

QByteArray privateOnlyGeoip()
{
    return geoipFile({{"PRIVATE", privateRanges()}});
}
