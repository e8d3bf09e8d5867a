#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Rule data files in the core's format, made small for tests:
//   GeoIPList   { repeated GeoIP entry = 1 }
//   GeoIP       { string country_code = 1; repeated CIDR cidr = 2 }
//   CIDR        { bytes ip = 1; uint32 prefix = 2 }
//   GeoSiteList { repeated GeoSite entry = 1 }
//   GeoSite     { string country_code = 1; repeated Domain domain = 2 }
//   Domain      { Type type = 1; string value = 2 }   Type: 0 keyword, 1 regex, 2 domain, 3 full

struct GeoIpList {
    QByteArray name;
    QList<QString> ranges; // "192.0.2.0/24"
};
QByteArray geoipFile(const QList<GeoIpList> &lists);

struct GeoSiteList {
    QByteArray name;
    QList<QByteArray> domains; // each matches itself and its subdomains
};
QByteArray geositeFile(const QList<GeoSiteList> &lists);

// The ranges of the core's "geoip:private".
QList<QString> privateRanges();
// A geoip.dat holding only the "PRIVATE" list.
QByteArray privateOnlyGeoip();
