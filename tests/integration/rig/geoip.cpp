#include "rig/geoip.h"

#include <QHostAddress>

namespace {

void appendVarint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

void appendField(QByteArray &out, int field, const QByteArray &bytes)
{
    appendVarint(out, quint64(field) << 3 | 2); // length-delimited
    appendVarint(out, quint64(bytes.size()));
    out.append(bytes);
}

QByteArray cidr(const char *address, int prefix)
{
    QHostAddress host(QString::fromLatin1(address));
    QByteArray ip;
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = host.toIPv4Address();
        for (int shift = 24; shift >= 0; shift -= 8)
            ip.append(char((v4 >> shift) & 0xFF));
    } else {
        const Q_IPV6ADDR v6 = host.toIPv6Address();
        ip = QByteArray(reinterpret_cast<const char *>(v6.c), 16);
    }
    QByteArray out;
    appendField(out, 1, ip);
    appendVarint(out, 2 << 3 | 0); // varint
    appendVarint(out, quint64(prefix));
    return out;
}

} // namespace

QByteArray privateOnlyGeoip()
{
    const struct {
        const char *address;
        int prefix;
    } ranges[] = {{"0.0.0.0", 8},    {"10.0.0.0", 8},     {"100.64.0.0", 10}, {"127.0.0.0", 8},
                  {"169.254.0.0", 16}, {"172.16.0.0", 12}, {"192.0.0.0", 24}, {"192.168.0.0", 16},
                  {"198.18.0.0", 15}, {"224.0.0.0", 4},   {"::1", 128},       {"fc00::", 7},
                  {"fe80::", 10}};
    QByteArray geoip;
    appendField(geoip, 1, QByteArrayLiteral("PRIVATE"));
    for (const auto &range : ranges)
        appendField(geoip, 2, cidr(range.address, range.prefix));
    QByteArray list;
    appendField(list, 1, geoip);
    return list;
}
