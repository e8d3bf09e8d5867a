#include "common/text.h"

#include <gtest/gtest.h>

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAndTheByteOrderMark)
{
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("  abc \t\r\n"), QStringLiteral("abc")},
        {QStringLiteral("\uFEFFvmess://x"), QStringLiteral("vmess://x")},
        {QStringLiteral("\u3000全角空格\u3000"), QStringLiteral("全角空格")},
        {QStringLiteral("\u00A0a b\u2028"), QStringLiteral("a b")},
        {QStringLiteral("\uFEFF \uFEFF"), QString()},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trimUnicode(c.input), c.expected) << c.input.toStdString();
}

TEST(DecodeBase64Strict, AcceptsOnlyTheStandardPaddedForm)
{
    EXPECT_EQ(decodeBase64Strict(u"aGVsbG8="), QByteArray("hello"));
    EXPECT_EQ(decodeBase64Strict(u"aGVsbG8h"), QByteArray("hello!"));
    EXPECT_EQ(decodeBase64Strict(u"aGk+Pz8/"), QByteArray("hi>???"));
    EXPECT_EQ(decodeBase64Strict(u""), QByteArray(""));

    const char16_t *rejected[] = {
        u"aGVsbG8",      // length not a multiple of four
        u"aGVs bG8=",    // white space
        u"aGVs\nbG8=",   // line break
        u"aGk-Pz8_",     // URL-safe alphabet
        u"aG=sbG8=",     // pad inside
        u"aGVsbG8===",   // too many pads
        u"aGVsbG8é",     // not ASCII
        u"====",
    };
    for (const char16_t *text : rejected)
        EXPECT_FALSE(decodeBase64Strict(text).has_value()) << QString::fromUtf16(text).toStdString();
}

TEST(DecodeUtf8Strict, RejectsMalformedSequences)
{
    EXPECT_EQ(decodeUtf8Strict("plain"), QStringLiteral("plain"));
    EXPECT_EQ(decodeUtf8Strict("\xE9\xA6\x99\xE6\xB8\xAF"), QStringLiteral("香港"));
    EXPECT_EQ(decodeUtf8Strict("\xEF\xBB\xBF" "a"), QStringLiteral("\uFEFFa")) << "a byte order mark is kept";
    EXPECT_FALSE(decodeUtf8Strict("\xE9\xA6").has_value()) << "truncated";
    EXPECT_FALSE(decodeUtf8Strict("\xC0\xAF").has_value()) << "overlong";
    EXPECT_FALSE(decodeUtf8Strict("a\xFF" "b").has_value());
    EXPECT_FALSE(decodeUtf8Strict("\xED\xA0\x80").has_value()) << "surrogate";
}

TEST(PercentDecodeStrict, DecodesEscapesAsUtf8AndRejectsBrokenOnes)
{
    const struct {
        QString input;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("%E9%A6%99%E6%B8%AF%2001"), QStringLiteral("香港 01")},
        {QStringLiteral("a+b"), QStringLiteral("a+b")},
        {QStringLiteral("%2Fpath%2fws"), QStringLiteral("/path/ws")},
        {QStringLiteral("日本 node"), QStringLiteral("日本 node")},
        {QStringLiteral("日本%20node"), QStringLiteral("日本 node")},
        {QStringLiteral("100%"), std::nullopt},
        {QStringLiteral("%zz"), std::nullopt},
        {QStringLiteral("%4"), std::nullopt},
        {QStringLiteral("%FF"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(percentDecodeStrict(c.input), c.expected) << c.input.toStdString();
}
