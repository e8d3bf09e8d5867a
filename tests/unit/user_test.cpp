/*
 * Unit tests that pin the JSON form of AuthUser. toJson writes id, login, email and display_name
 * in that order, and fromJson reads that text back to an equal value. fromJson gives defaults for
 * absent or null members, cuts a fractional id toward zero, and throws FormatError for members of
 * the wrong kind, a non-object document or an id outside the 64-bit signed range.
 */
#include "models/user.h"

#include "common/errors.h"
#include "common/json.h"

#include <gtest/gtest.h>

TEST(AuthUser, WritesItsFourMembersInOrderAndReadsThemBack)
{
    const AuthUser user{42, QStringLiteral("alice"), QStringLiteral("a@example.com"), QStringLiteral("爱丽丝")};
    EXPECT_EQ(dumpCompact(user.toJson()),
              QStringLiteral(R"({"id":42,"login":"alice","email":"a@example.com","display_name":"爱丽丝"})"));
    EXPECT_EQ(AuthUser::fromJson(user.toJson()), user);
}

// 7.9 gives 7, so the id is truncated rather than rounded. A null email becomes an empty QString,
// and an empty object must equal a default AuthUser.
TEST(AuthUser, AbsentAndNullMembersTakeDefaultsAndIdsAreTruncated)
{
    const AuthUser user = AuthUser::fromJson(Json::parse(R"({"id": 7.9, "login": "bob", "email": null})"));
    EXPECT_EQ(user.id, 7);
    EXPECT_EQ(user.login, QStringLiteral("bob"));
    EXPECT_EQ(user.email, QString());
    EXPECT_EQ(user.shownName(), QStringLiteral("bob")) << "screens fall back to the login";
    EXPECT_EQ(AuthUser::fromJson(Json::object()), AuthUser{});
}

TEST(AuthUser, AMemberOfTheWrongKindIsAFormatError)
{
    for (const char *text : {R"({"id": "42"})", R"({"login": 5})", R"({"display_name": []})", R"([1])",
                             // Ids past the range of a 64-bit signed integer.
                             R"({"id": 9223372036854775808})", R"({"id": 18446744073709551615})",
                             R"({"id": 9.3e18})", R"({"id": -9.3e18})", R"({"id": 1e300})"})
        EXPECT_THROW(AuthUser::fromJson(Json::parse(text)), FormatError) << text;
}

TEST(AuthUser, IdsAtTheEdgesOfTheRangeAreKept)
{
    EXPECT_EQ(AuthUser::fromJson(Json::parse(R"({"id": 9223372036854775807})")).id, 9223372036854775807LL);
    // The lower edge is written as -9223372036854775807LL - 1 because the literal
    // 9223372036854775808 does not fit in long long.
    EXPECT_EQ(AuthUser::fromJson(Json::parse(R"({"id": -9223372036854775808})")).id, -9223372036854775807LL - 1);
    EXPECT_EQ(AuthUser::fromJson(Json::parse(R"({"id": -9.2e18})")).id, -9200000000000000000LL);
}
