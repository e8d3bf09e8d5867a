// What a subscription server's headers say of the subscription: each header
// shape a server may send, and when the user is warned.
#include "models/subscription_usage.h"

#include <gtest/gtest.h>

namespace {

// 2^30 bytes, used to write the quota cases below.
constexpr qint64 GB = 1024LL * 1024 * 1024;

TEST(SubscriptionUsage, UserinfoHeaderShapes)
{
    // Keys match regardless of case and surrounding spaces, and 0 counts as absent. Decimal and
    // exponent forms count when they give a whole number in range. Negative, empty, non-numeric,
    // overflowing, nan, inf and 1e300 values drop only their own field. Unknown keys are ignored.
    const struct {
        const char *header;
        std::optional<qint64> upload, download, total, expire;
    } cases[] = {
        {"upload=455727941; download=6174315083; total=107374182400; expire=1798675200",
         455727941, 6174315083, 107374182400, 1798675200},
        {"upload=1;download=2;total=3;expire=4", 1, 2, 3, 4},
        {" Upload = 10 ; DOWNLOAD=20 ", 10, 20, {}, {}},
        {"upload=0; download=0; total=0; expire=0", 0, 0, {}, {}}, // 0: no limit, no end
        {"upload=1.5E3; download=2.0; total=1e11", 1500, 2, 100000000000, {}},
        {"total=107374182400", {}, {}, 107374182400, {}},
        {"upload=-5; download=abc; total=; expire=99999999999999999999999", {}, {}, {}, {}},
        {"upload=nan; download=inf; total=1e300", {}, {}, {}, {}},
        {"upload; download=; =7; total=5=6", {}, {}, {}, {}},
        {"colour=blue; upload=3", 3, {}, {}, {}},
        {"", {}, {}, {}, {}},
        {";;;", {}, {}, {}, {}},
        {"\xff\xfe garbage \x01", {}, {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        const SubscriptionUsage usage = SubscriptionUsage::fromHeaders(c.header, {}, {});
        EXPECT_EQ(usage.uploadBytes, c.upload);
        EXPECT_EQ(usage.downloadBytes, c.download);
        EXPECT_EQ(usage.totalBytes, c.total);
        EXPECT_EQ(usage.expiresAt, c.expire);
        // hasUsage() is true when any one of the four fields is present.
        EXPECT_EQ(usage.hasUsage(), c.upload || c.download || c.total || c.expire);
    }
}

TEST(SubscriptionUsage, TitleAndIntervalShapes)
{
    const struct {
        const char *title;
        std::optional<QString> expectedTitle;
    } titles[] = {
        {"My nodes", u"My nodes"_qs},
        {"base64:5oiR55qE6K6i6ZiF", u"我的订阅"_qs},
        {"  base64:5oiR55qE6K6i6ZiF  ", u"我的订阅"_qs},
        {"base64:not*base64", {}},
        {"   ", {}},
        {"", {}},
        {"line\r\nbreak\tand\x01 controls", u"linebreakand controls"_qs},
    };
    for (const auto &c : titles)
        EXPECT_EQ(SubscriptionUsage::fromHeaders({}, c.title, {}).title, c.expectedTitle) << c.title;
    // A long title is cut to 100 characters.
    EXPECT_EQ(SubscriptionUsage::fromHeaders({}, QByteArray(500, 'x'), {}).title->size(), 100);

    const struct {
        const char *interval;
        std::optional<int> hours;
    } intervals[] = {{"24", 24}, {" 12 ", 12}, {"1", 1}, {"0", {}},    {"-3", {}},
                     {"1.5", {}}, {"soon", {}}, {"", {}},  {"999999", 8760}};
    for (const auto &c : intervals)
        EXPECT_EQ(SubscriptionUsage::fromHeaders({}, {}, c.interval).updateIntervalHours, c.hours) << c.interval;
}

TEST(SubscriptionUsage, WarnsWhenLittleDataOrFewDaysRemain)
{
    const qint64 now = 1'800'000'000;
    const qint64 day = 24 * 3600;
    const struct {
        std::optional<qint64> used, total, expire;
        // Warning comes when less than a tenth of the total is left (exactly a tenth does not
        // warn), when 6 days remain (8 do not), or when the subscription has already ended.
        // Without both used and total, there is no quota warning.
        bool low;
    } cases[] = {
        {50 * GB, 100 * GB, now + 30 * day, false},
        {91 * GB, 100 * GB, {}, true},
        {90 * GB, 100 * GB, {}, false}, // exactly a tenth left
        {120 * GB, 100 * GB, {}, true},
        {1 * GB, 100 * GB, now + 6 * day, true},
        {1 * GB, 100 * GB, now + 8 * day, false},
        {1 * GB, 100 * GB, now - day, true}, // ended
        {{}, 100 * GB, {}, false},
        {99 * GB, {}, {}, false},
        {{}, {}, {}, false},
    };
    for (const auto &c : cases) {
        SubscriptionUsage usage;
        usage.downloadBytes = c.used;
        usage.totalBytes = c.total;
        usage.expiresAt = c.expire;
        EXPECT_EQ(usage.runningLow(now), c.low)
            << c.used.value_or(-1) << " of " << c.total.value_or(-1) << ", end " << c.expire.value_or(-1);
    }
    // usedBytes() adds both directions: 3 + 4 = 7.
    SubscriptionUsage both;
    both.uploadBytes = 3;
    both.downloadBytes = 4;
    EXPECT_EQ(both.usedBytes(), 7);
}

} // namespace
