#pragma once

#include <QDateTime>
#include <QString>

// Seconds since the epoch as WordPress writes its local times: "2025-03-07 09:05:33".
inline QString localTimeText(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

inline qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}
