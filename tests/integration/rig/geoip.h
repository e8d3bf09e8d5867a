#pragma once

#include <QByteArray>

// A minimal geoip.dat holding only the "PRIVATE" list (the core's
// "geoip:private"): GeoIPList { repeated GeoIP entry = 1 },
// GeoIP { string country_code = 1; repeated CIDR cidr = 2 },
// CIDR { bytes ip = 1; uint32 prefix = 2 }.
QByteArray privateOnlyGeoip();
