#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// What a subscription server says of the subscription in the headers of its
// answer:
//   subscription-userinfo: upload=455727941; download=6174315083; total=107374182400; expire=1798675200
//   profile-title: base64:5oiR55qE6K6i6ZiF   (or plain text)
//   profile-update-interval: 24              (hours)
// Each part stands alone: one that is missing or malformed is simply unknown.
struct SubscriptionUsage {
    std::optional<qint64> uploadBytes;
    std::optional<qint64> downloadBytes;
    std::optional<qint64> totalBytes;   // none for 0: no limit
    std::optional<qint64> expiresAt;    // seconds since the epoch; none for 0: no end
    std::optional<QString> title;
    std::optional<int> updateIntervalHours; // at least 1

    static SubscriptionUsage fromHeaders(QByteArrayView userinfo, QByteArrayView title, QByteArrayView updateInterval);
    // Three lines as the headers would say them, for the settings store.
    QString storedText() const;
    static SubscriptionUsage fromStoredText(const QString &text);

    bool hasUsage() const { return uploadBytes || downloadBytes || totalBytes || expiresAt; }
    // Upload and download together, once either is known.
    std::optional<qint64> usedBytes() const;
    // Less than a tenth of the total left, or fewer than 7 days to the end.
    bool runningLow(qint64 nowSeconds) const;

    bool operator==(const SubscriptionUsage &) const = default;
};
