#include "models/subscription_usage.h"

#include "common/base64.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

constexpr qsizetype longestTitle = 100;
constexpr int longestIntervalHours = 24 * 365;
constexpr qint64 lowDays = 7;

// A count of bytes or seconds: digits, or a number some servers write with a
// fraction or an exponent ("1.5E10"), below 2^63.
std::optional<qint64> count(QByteArrayView text)
{
    const QByteArray trimmed = text.trimmed().toByteArray();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    if (const qint64 whole = trimmed.toLongLong(&ok); ok)
        return whole >= 0 ? std::optional(whole) : std::nullopt;
    const double number = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < 0 || number >= 9.2e18)
        return std::nullopt;
    return qint64(number);
}

std::optional<QString> readTitle(QByteArrayView header)
{
    const QByteArray raw = header.trimmed().toByteArray();
    std::optional<QString> title;
    if (raw.startsWith("base64:"))
        title = decodeBase64Text(QString::fromLatin1(raw.sliced(7)));
    else
        title = QString::fromUtf8(raw);
    if (!title)
        return std::nullopt;
    QString shown;
    for (const QChar c : *title)
        if (c.isPrint())
            shown += c;
    shown = shown.trimmed().left(longestTitle);
    return shown.isEmpty() ? std::nullopt : std::optional(shown);
}

std::optional<int> readInterval(QByteArrayView header)
{
    bool ok = false;
    const int hours = header.trimmed().toByteArray().toInt(&ok);
    if (!ok || hours < 1)
        return std::nullopt;
    return std::min(hours, longestIntervalHours);
}

} // namespace

SubscriptionUsage SubscriptionUsage::fromHeaders(QByteArrayView userinfo, QByteArrayView title,
                                                 QByteArrayView updateInterval)
{
    SubscriptionUsage usage;
    for (const QByteArray &part : userinfo.toByteArray().split(';')) {
        const qsizetype equals = part.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = part.first(equals).trimmed().toLower();
        const std::optional<qint64> value = count(QByteArrayView(part).sliced(equals + 1));
        if (key == "upload")
            usage.uploadBytes = value;
        else if (key == "download")
            usage.downloadBytes = value;
        else if (key == "total")
            usage.totalBytes = value == 0 ? std::nullopt : value;
        else if (key == "expire")
            usage.expiresAt = value == 0 ? std::nullopt : value;
    }
    usage.title = readTitle(title);
    usage.updateIntervalHours = readInterval(updateInterval);
    return usage;
}

QString SubscriptionUsage::storedText() const
{
    QStringList parts;
    const std::pair<const char *, std::optional<qint64>> counts[] = {
        {"upload", uploadBytes}, {"download", downloadBytes}, {"total", totalBytes}, {"expire", expiresAt}};
    for (const auto &[key, value] : counts)
        if (value)
            parts.append(QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(*value));
    const QString titleLine = title ? QStringLiteral("base64:") + QString::fromLatin1(title->toUtf8().toBase64()) : QString();
    const QString intervalLine = updateIntervalHours ? QString::number(*updateIntervalHours) : QString();
    return parts.join(QStringLiteral("; ")) + u'\n' + titleLine + u'\n' + intervalLine;
}

SubscriptionUsage SubscriptionUsage::fromStoredText(const QString &text)
{
    const QStringList lines = text.split(u'\n');
    auto line = [&](qsizetype i) { return i < lines.size() ? lines[i].toUtf8() : QByteArray(); };
    return fromHeaders(line(0), line(1), line(2));
}

std::optional<qint64> SubscriptionUsage::usedBytes() const
{
    if (!uploadBytes && !downloadBytes)
        return std::nullopt;
    const qint64 up = uploadBytes.value_or(0);
    const qint64 down = downloadBytes.value_or(0);
    return up > std::numeric_limits<qint64>::max() - down ? std::numeric_limits<qint64>::max() : up + down;
}

bool SubscriptionUsage::runningLow(qint64 nowSeconds) const
{
    if (totalBytes && usedBytes() && *totalBytes - *usedBytes() < *totalBytes / 10)
        return true;
    return expiresAt && *expiresAt - nowSeconds < lowDays * 24 * 3600;
}
