#pragma once

#include "models/routing_rule.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <optional>

// The names of the lists in a rule data file (geoip.dat or geosite.dat, a
// list of lists in protobuf's wire format, each starting with its name), in
// lower case. Nothing when the bytes are not such a file.
std::optional<QSet<QString>> geoListNames(QByteArrayView data);

// The names of geoip.dat and geosite.dat in `folder`; a file that is missing
// or does not read gives nothing for its half.
GeoNames readGeoNames(const QString &folder);
