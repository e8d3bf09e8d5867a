#include "platform/win/dpapi.h"

#include <gtest/gtest.h>

namespace {

const std::string token = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.c2lnbmF0dXJl";

TEST(Dpapi, ProtectedValuesComeBackUnchanged)
{
    const std::string cases[] = {
        "",
        token,
        "密码 with spaces and \"quotes\"", // UTF-8 as the settings store hands it over
        std::string("\0binary\0\xff", 9),
        std::string(64 * 1024, 'k'),
    };
    for (const std::string &plain : cases) {
        SCOPED_TRACE(testing::Message() << "value of " << plain.size() << " bytes");
        const auto blob = win::protectForCurrentUser(plain);
        ASSERT_TRUE(blob);
        const auto back = win::unprotectForCurrentUser(*blob);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, plain);
    }
}

TEST(Dpapi, TheBlobDoesNotShowTheValue)
{
    const auto blob = win::protectForCurrentUser(token);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find(token), std::string::npos);
    EXPECT_EQ(blob->find("eyJ0eXAi"), std::string::npos);
}

TEST(Dpapi, DamagedBlobsAreRejected)
{
    const auto blob = win::protectForCurrentUser(token);
    ASSERT_TRUE(blob);
    std::string lastByteChanged = *blob;
    lastByteChanged.back() = char(lastByteChanged.back() ^ 0x5A);

    const struct {
        const char *what;
        std::string blob;
    } cases[] = {
        {"last byte changed", lastByteChanged},
        {"cut short", blob->substr(0, blob->size() - 1)},
        {"only the first half", blob->substr(0, blob->size() / 2)},
        {"empty", ""},
        {"plain text instead of a blob", token},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(win::unprotectForCurrentUser(c.blob)) << c.what;
}

} // namespace
