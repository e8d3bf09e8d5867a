/*
 * Checks the shared text helpers, each against a table of inputs whose failing row prints its
 * input. Trimming handles Unicode white space and the byte order mark, and the trimming view must
 * agree with the copying trim. The strict decoders (Base64, UTF-8, percent escapes) return an
 * empty optional on malformed input, while the percent-decoding writers throw FormatError. The
 * scanning helpers (character search, UTF-8 widening, ASCII narrowing, 64-bit decimal parsing)
 * must match Qt's own results exactly.
 */
#include "common/text.h"

#include "common/errors.h"
#include "common/html_entities.h"
#include "common/percent_decoding.h"
#include "common/text_scan.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

// Strips from both ends any Unicode white space, including U+3000, U+00A0 and U+2028, and every
// U+FEFF even when mixed with spaces; inner spaces stay, and input made only of these yields an
// empty string.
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

// Only the standard alphabet with exact padding is accepted: "aGVsbG8=" is 8 characters, so 6
// bytes less one pad gives the 5 bytes "hello". "aGk+Pz8/" shows that '+' and '/' are accepted,
// and empty input decodes to empty bytes rather than nullopt.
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

// Unlike trimUnicode, a leading byte order mark is kept as U+FEFF; truncated, overlong,
// invalid-byte and surrogate encodings all yield nullopt.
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

// '+' stays a plus rather than becoming a space, hex digits may be either case, and raw non-ASCII
// characters pass through. A '%' without two hex digits, or escaped bytes that do not form valid
// UTF-8 such as %FF, make the whole result nullopt.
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

// findChar returns the UTF-16 index of the first match at or after from, or -1. The rows place a
// match at index 7, the last of the first eight units, at 10 after skipping to 8, at 16 past two
// whole blocks, and at 9 in non-ASCII text.
TEST(TextScan, FindsTheFirstCharacterOnEitherSideOfAnEightUnitBlock)
{
    const struct {
        QString text;
        char16_t wanted;
        qsizetype from;
        qsizetype expected;
    } cases[] = {
        {QStringLiteral("abc"), u'c', 0, 2},
        {QStringLiteral("abc"), u'x', 0, -1},
        {QStringLiteral("0123456#89#"), u'#', 0, 7},
        {QStringLiteral("0123456#89#"), u'#', 8, 10},
        {QStringLiteral("0123456789abcdef#"), u'#', 0, 16},
        {QStringLiteral("香港香港香港香港香#"), u'#', 0, 9},
        {QString(), u'#', 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(findChar(c.text, c.wanted, c.from), c.expected) << c.text.toStdString() << " from " << c.from;
}

// Besides matching trimUnicode, a non-empty view must point into the original string's buffer,
// which shows that no copy was made.
TEST(TextScan, TrimsLikeTrimUnicodeWithoutCopying)
{
    for (const QString &text : {QStringLiteral("  a b \t"), QStringLiteral("\uFEFF\u3000x\u00A0"), QStringLiteral(" \r\n"),
                                QStringLiteral("plain"), QString()}) {
        const QStringView trimmed = trimmedUnicodeView(text);
        EXPECT_EQ(trimmed.toString(), trimUnicode(text)) << text.toStdString();
        EXPECT_TRUE(trimmed.isEmpty() || (trimmed.data() >= text.data() && trimmed.data() < text.data() + text.size()));
    }
}

// textFromUtf8 must equal QString::fromUtf8 for empty, short, over-sixteen-byte, multi-byte and
// mixed input. narrowAscii writes exactly size() bytes into a buffer the caller sized beforehand.
TEST(TextScan, WidensAndNarrowsTextExactly)
{
    for (const std::string_view utf8 : {std::string_view(""), std::string_view("tcp"),
                                         std::string_view("a-long-ascii-value-over-sixteen-bytes"),
                                         std::string_view("\xE9\xA6\x99\xE6\xB8\xAF 01"), std::string_view("ascii then \xC3\xA9")}) {
        const QString text = textFromUtf8(utf8);
        EXPECT_EQ(text, QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))) << utf8;
    }
    const QString ascii = QStringLiteral("0123456789abcdefghij");
    std::string narrow(size_t(ascii.size()), '\0');
    narrowAscii(ascii, narrow.data());
    EXPECT_EQ(narrow, "0123456789abcdefghij");
}

// Surrounding spaces and a leading '+' are allowed, and both ends of the qint64 range read
// exactly. One past the maximum, an inner space, a hex prefix, a bare sign or empty text yield
// nullopt.
TEST(TextScan, ReadsDecimalIntegersWithinSixtyFourBits)
{
    const struct {
        QString text;
        std::optional<qint64> expected;
    } cases[] = {
        {QStringLiteral("443"), 443},
        {QStringLiteral(" +8 "), 8},
        {QStringLiteral("-0"), 0},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("-9223372036854775808"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("9223372036854775808"), std::nullopt},
        {QStringLiteral("4 43"), std::nullopt},
        {QStringLiteral("0x10"), std::nullopt},
        {QStringLiteral("-"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseDecimal(c.text), c.expected) << c.text.toStdString();
}

// Decoding never lengthens text, so a buffer as long as the input suffices; the writer returns its
// end pointer, and the buffer is cut back to it. For example, the 17 characters here decode to 7
// bytes: a, space, b, three escaped bytes and '/'. A UTF-8 sequence cut short throws FormatError.
TEST(PercentDecoding, AsciiBytesDecodeLikeTheText)
{
    const QString text = QStringLiteral("a%20b%E9%A6%99%2F");
    std::string bytes(size_t(text.size()), '\0');
    const char *end = writePercentDecodedAscii(text, bytes.data());
    bytes.resize(size_t(end - bytes.data()));
    EXPECT_EQ(QString::fromStdString(bytes), percentDecodedText(text));
    EXPECT_THROW(writePercentDecodedAscii(QStringLiteral("%E9%A6"), bytes.data()), FormatError) << "cut sequence";
    EXPECT_THROW(percentDecodedText(QStringLiteral("%E9x")), FormatError);
}

// The two services ask for both rules or for neither; each rule also works alone.
TEST(HtmlEntities, EachRuleCanBeAskedForAlone)
{
    // With no rule only one layer of &amp; is undone. spacesAndCarriageReturns also turns &nbsp;
    // into a space and drops '\r' but keeps the outer spaces. nestedEscapes alone yields
    // "a&nbsp;b": the tag from the second layer is gone and the outer white space is trimmed.
    const QString text = QStringLiteral("  &amp;lt;br&amp;gt;a&nbsp;b\r  ");
    EXPECT_EQ(decodeHtmlEntities(text, {}), QStringLiteral("  &lt;br&gt;a&nbsp;b\r  "));
    EXPECT_EQ(decodeHtmlEntities(text, {.spacesAndCarriageReturns = true}), QStringLiteral("  &lt;br&gt;a b  "));
    EXPECT_EQ(decodeHtmlEntities(text, {.nestedEscapes = true}), QStringLiteral("a&nbsp;b"));
    EXPECT_EQ(decodeHtmlEntities(text, {true, true}), QStringLiteral("a b"));
}
