#pragma once

#include <QString>
#include <QtGlobal>

struct TrafficState;

// An amount of bytes as the screens print it: whole bytes below 1 KB
// ("512 B"), else one decimal in KB, MB or GB (of 1024), taking the larger
// unit once the number would read 1024.0 ("1.0 MB", not "1024.0 KB").
QString formatBytes(double bytes);
// The same per second: "12.3 KB/s".
QString formatSpeed(double bytesPerSecond);

// "↑ 12.3 KB/s  ↓ 1.2 MB/s".
QString speedLine(const TrafficState &traffic);
// What this connection has moved so far, on the home screen.
QString totalsLine(const TrafficState &traffic);
