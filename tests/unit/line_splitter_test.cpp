#include "common/line_splitter.h"

#include <gtest/gtest.h>

TEST(LineSplitter, CutsAtEveryKindOfLineEndAcrossChunks)
{
    LineSplitter splitter;
    QStringList lines;
    // "\r\n" split between chunks, a character split between chunks, a lone "\r".
    for (const QByteArray &chunk : {QByteArray("one\r"), QByteArray("\ntwo\rthr"), QByteArray("ee\n\n\xE4\xB8"),
                                    QByteArray("\xAD\xE6\x96\x87"), QByteArray("\r\ntail")})
        lines += splitter.feed(chunk);
    lines += splitter.finish();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                  QString(), QStringLiteral("中文"), QStringLiteral("tail")}));
    EXPECT_TRUE(splitter.finish().isEmpty());
}
