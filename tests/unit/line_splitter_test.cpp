/*
 * Tests LineSplitter, which takes byte chunks through feed and the remainder through finish, and
 * returns decoded lines. The cases split line ends, multibyte characters and invalid bytes across
 * chunks. Every two-cut split of one stream is also checked against the lines of the whole stream.
 */
#include "common/line_splitter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One splitter per call. finish must come last so that a final line with no line end is still
// returned.
QStringList split(const std::vector<QByteArray> &chunks)
{
    LineSplitter splitter;
    QStringList lines;
    for (const QByteArray &chunk : chunks)
        lines += splitter.feed(chunk);
    lines += splitter.finish();
    return lines;
}

} // namespace

// A \r at the end of a chunk cannot end a line yet, because a \n at the start of the next chunk
// joins it into one line end. The third case shows that a following \r starts a new line end
// instead.
TEST(LineSplitter, CutsAtEveryKindOfLineEndAcrossChunks)
{
    // A line with bytes that are not UTF-8 reads as it would on its own.
    const struct {
        const char *what;
        std::vector<QByteArray> chunks;
        QStringList lines;
    } cases[] = {
        {"\"\\r\\n\", a character and a line split between chunks, a lone \"\\r\"",
         {"one\r", "\ntwo\rthr", "ee\n\n\xE4\xB8", "\xAD\xE6\x96\x87", "\r\ntail"},
         {u"one"_s, u"two"_s, u"three"_s, QString(), u"中文"_s, u"tail"_s}},
        {"a chunk that ends inside an invalid sequence keeps the line end after it",
         {"ab\xE2\x82", "\nnext\n"},
         {QString::fromUtf8("ab\xE2\x82"), u"next"_s}},
        {"\"\\r\" at a chunk end, then \"\\r\" again", {"a\r", "\rb"}, {u"a"_s, QString(), u"b"_s}},
        {"\"\\n\\r\" is two line ends", {"a\n\rb\r\n"}, {u"a"_s, QString(), u"b"_s}},
        {"a sequence cut by the end of the stream", {"x\xE4\xB8"}, {QString::fromUtf8("x\xE4\xB8")}},
        {"nothing after the last line end", {"a\n", "", "b\r\n"}, {u"a"_s, u"b"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.chunks), c.lines) << c.what;
}

TEST(LineSplitter, GivesTheSameLinesWhereverTheStreamIsCut)
{
    const QByteArray stream("one\r\ntwo\rthree\n\n\xE4\xB8\xAD\xE6\x96\x87\r\nab\xE2\x82\nbad \xFF\xC0\xAF end\r\r\n"
                            "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 tail");
    const QStringList whole = split({stream});
    ASSERT_EQ(whole, (QStringList{u"one"_s, u"two"_s, u"three"_s, QString(), u"中文"_s, QString::fromUtf8("ab\xE2\x82"),
                                  QString::fromUtf8("bad \xFF\xC0\xAF end"), QString(), u"🇭🇰 tail"_s}));
    // Every pair of cut points with first at most second, including empty pieces at either end,
    // must give the same lines as the unsplit stream.
    for (qsizetype first = 0; first <= stream.size(); ++first) {
        for (qsizetype second = first; second <= stream.size(); ++second) {
            const QStringList lines
                = split({stream.first(first), stream.sliced(first, second - first), stream.sliced(second)});
            ASSERT_EQ(lines, whole) << "cut at " << first << " and " << second;
        }
    }
    std::vector<QByteArray> bytes;
    for (char byte : stream)
        bytes.emplace_back(1, byte);
    // Single-byte chunks split every line-end pair and every multibyte sequence.
    EXPECT_EQ(split(bytes), whole) << "one byte at a time";
}
