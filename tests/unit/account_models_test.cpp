#include "common/errors.h"
#include "common/json.h"
#include "models/order.h"
#include "models/plan.h"
#include "models/subscription_info.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

Json parse(const char *text)
{
    return Json::parse(text);
}

} // namespace

TEST(LenientReaders, IntegerTextAllowsSignsHexAndSurroundingWhiteSpaceOnly)
{
    const struct {
        QString text;
        std::optional<qint64> expected;
    } cases[] = {
        {u"42"_s, 42},
        {u"  -7\t"_s, -7},
        {u"+3"_s, 3},
        {u"\u30009\u00A0"_s, 9}, // Unicode white space around it
        {u"0x1F"_s, 31},
        {u"-0xff"_s, -255},
        {u"0x"_s, std::nullopt},
        {u"1.5"_s, std::nullopt},
        {u"1e3"_s, std::nullopt},
        {u"12abc"_s, std::nullopt},
        {u"1 2"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"-"_s, std::nullopt},
        {u"٣"_s, std::nullopt}, // digits of other scripts are not decimal digits here
        {u"9223372036854775807"_s, std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808"_s, std::numeric_limits<qint64>::min()},
        {u"9223372036854775808"_s, std::nullopt},
        {u"0x8000000000000000"_s, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseIntegerText(c.text), c.expected) << c.text.toStdString();
}

TEST(LenientReaders, NumbersPrintInTheirShortestFormAndKeepIntegersApart)
{
    EXPECT_EQ(numberText(BackendNumber(qint64(30))), u"30"_s);
    EXPECT_EQ(numberText(BackendNumber(30.0)), u"30.0"_s);
    EXPECT_EQ(numberText(BackendNumber(29.9)), u"29.9"_s);
    EXPECT_EQ(numberText(BackendNumber(0.1 + 0.2)), u"0.30000000000000004"_s);
    EXPECT_EQ(numberText(BackendNumber(qint64(-5))), u"-5"_s);
}

TEST(Plan, ReadsEachMemberFromItsFirstPresentKey)
{
    const struct {
        const char *json;
        Plan expected;
    } cases[] = {
        {R"({"id": 3, "name": "月付", "price": "29.9", "days": 30})", {u"3"_s, u"月付"_s, 29.9, 30, std::nullopt}},
        {R"({"key": "pro", "id": 9, "label": "", "name": "x", "price": 30, "duration": "90", "days": 30,
             "description": "三个月"})",
         {u"pro"_s, u""_s, qint64(30), 90, u"三个月"_s}},
        // null falls through to the next key; "duration" that does not read leaves "days"
        {R"({"key": null, "id": "k", "label": null, "name": "n", "duration": "soon", "days": 7.9})",
         {u"k"_s, u"n"_s, qint64(0), 7, std::nullopt}},
        {R"({"price": "cheap", "duration": true})", {u""_s, u""_s, qint64(0), std::nullopt, std::nullopt}},
        {R"({"price": " 12 ", "description": 5})", {u""_s, u""_s, qint64(12), std::nullopt, u"5"_s}},
        {R"({"price": 30.00, "key": 1.5})", {u"1.5"_s, u""_s, 30.0, std::nullopt, std::nullopt}},
        {R"({"price": [1], "key": true})", {u"true"_s, u""_s, qint64(0), std::nullopt, std::nullopt}},
        {R"({"price": "nan"})", {u""_s, u""_s, qint64(0), std::nullopt, std::nullopt}},
    };
    for (const auto &c : cases) {
        const Plan plan = Plan::fromJson(parse(c.json));
        EXPECT_EQ(plan, c.expected) << c.json;
        EXPECT_EQ(plan.price.index(), c.expected.price.index()) << "integer and decimal stay apart: " << c.json;
    }
}

TEST(Order, DefaultsToPendingAndIsPaidOnlyWhenPaidOrActive)
{
    const struct {
        const char *json;
        Order expected;
        bool paid;
    } cases[] = {
        {R"({"order_no": "T1", "amount": 29.9})", {u"T1"_s, 29.9, u"pending"_s}, false},
        {R"({"order_no": 123, "amount": "30", "status": "active", "plan": "pro"})", {u"123"_s, qint64(30), u"active"_s}, true},
        {R"({"status": "paid", "order_no": null, "amount": null})", {u""_s, qint64(0), u"paid"_s}, true},
        {R"({"status": "PAID"})", {u""_s, qint64(0), u"PAID"_s}, false},
        {R"({"status": null})", {u""_s, qint64(0), u"pending"_s}, false},
        {R"({"status": "cancelled"})", {u""_s, qint64(0), u"cancelled"_s}, false},
    };
    for (const auto &c : cases) {
        const Order order = Order::fromJson(parse(c.json));
        EXPECT_EQ(order, c.expected) << c.json;
        EXPECT_EQ(order.isPaid(), c.paid) << c.json;
    }
}

TEST(SubscriptionSummary, ActiveFollowsTheBooleanThenTheStatusThenTheExpiry)
{
    const qint64 now = 1'700'000'000'000; // milliseconds
    const struct {
        const char *json;
        bool active;
        std::optional<qint64> expiresAt;
    } cases[] = {
        {R"({"active": false, "expires_at": 1700000100})", false, 1700000100},
        {R"({"active": true, "status": "expired"})", true, std::nullopt},
        {R"({"active": 1, "status": "active"})", true, std::nullopt},
        {R"({"active": "true"})", false, std::nullopt},
        {R"({"expires_at": 1699999999})", false, 1699999999}, // one second in the past
        {R"({"expires_at": 1700000000})", false, 1700000000}, // the very millisecond
        {R"({"expires_at": 1700000001})", true, 1700000001},
        {R"({"expires_at": 1700000001.9})", true, 1700000001},
        {R"({"expires_at": null, "expire_at": "1700000001"})", true, 1700000001},
        {R"({"expire_ts": "0x10"})", false, 16},
        {R"({"expired_at": "2023-11-14T22:13:21Z"})", true, 1700000001},
        {R"({"expire": "2023-11-14T22:13:20.999Z"})", false, 1700000000},
        {R"({"expire": "2023-11-15T06:13:21+08:00"})", true, 1700000001},
        {R"({"expire": "20231114T221321Z"})", true, 1700000001},
        {R"({"expires_at": "tomorrow", "expire": 1800000000})", false, std::nullopt}, // the first present key decides
        {R"({"expires_at": [1800000000]})", false, std::nullopt},
        {R"({"expires_at": "2023-02-30T00:00:00Z"})", false, std::nullopt},
        {R"({})", false, std::nullopt},
    };
    for (const auto &c : cases) {
        const SubscriptionSummary summary = SubscriptionSummary::fromJson(parse(c.json), now);
        EXPECT_EQ(summary.active, c.active) << c.json;
        EXPECT_EQ(summary.expiresAt, c.expiresAt) << c.json;
    }
}

TEST(SubscriptionSummary, KeepsStatusAndPlanAsReceivedAndGivesTheExpiryAsLocalTime)
{
    const SubscriptionSummary summary = SubscriptionSummary::fromJson(
        parse(R"({"status": "active", "plan": 12, "expires_at": 1700000000})"));
    EXPECT_EQ(summary.status, u"active"_s);
    EXPECT_EQ(summary.plan, u"12"_s);
    ASSERT_TRUE(summary.expiresAtDate());
    EXPECT_EQ(summary.expiresAtDate()->toMSecsSinceEpoch(), 1'700'000'000'000);
    EXPECT_EQ(summary.expiresAtDate()->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(SubscriptionSummary{}.expiresAtDate(), std::nullopt);

    // A date without a zone is local time.
    const qint64 local = QDateTime(QDate(2024, 5, 1), QTime(8, 30, 15)).toSecsSinceEpoch();
    EXPECT_EQ(SubscriptionSummary::fromJson(parse(R"({"expire": "2024-05-01 08:30:15"})")).expiresAt, local);
    EXPECT_EQ(SubscriptionSummary::fromJson(parse(R"({"expire": "2024-05-01"})")).expiresAt,
              QDateTime(QDate(2024, 5, 1), QTime(0, 0)).toSecsSinceEpoch());
}

TEST(SubscriptionInfo, ReadsUserSummaryAndSubscriberAndRejectsMembersOfTheWrongKind)
{
    const SubscriptionInfo info = SubscriptionInfo::fromJson(parse(
        R"({"user": {"id": 7, "login": "alice", "email": null}, "summary": {"status": "active"},
            "subscriber": {"url": "https://s.example.com/x", "token": null}})"));
    EXPECT_EQ(info.user, (AuthUser{7, u"alice"_s, {}, {}}));
    EXPECT_TRUE(info.summary.active);
    ASSERT_TRUE(info.subscriber);
    EXPECT_EQ(info.subscriber->url, u"https://s.example.com/x"_s);
    EXPECT_EQ(info.subscriber->token, std::nullopt);

    const SubscriptionInfo empty = SubscriptionInfo::fromJson(parse(R"({"user": null, "subscriber": null})"));
    EXPECT_EQ(empty.user, AuthUser{});
    EXPECT_FALSE(empty.summary.active);
    EXPECT_EQ(empty.subscriber, std::nullopt);

    for (const char *json : {R"({"user": "alice"})", R"({"summary": []})", R"({"user": {"id": "7"}})",
                             R"({"subscriber": "x"})", R"({"subscriber": {"url": 5}})"})
        EXPECT_THROW(SubscriptionInfo::fromJson(parse(json)), FormatError) << json;
}
