#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

// Fast pieces for readers that go through large texts (subscriptions hold
// tens of thousands of links): searches, trimming and conversions that work
// on the code units directly, several at a time where the processor allows.

// The first `c` in `text` from `from` on, -1 when there is none.
qsizetype findChar(QStringView text, char16_t c, qsizetype from = 0);

// `text` without leading and trailing white space as isUnicodeSpace defines it.
QStringView trimmedUnicodeView(QStringView text);

// Well-formed UTF-8 as text; ASCII, which most values are, is widened here
// without the general converter.
QString textFromUtf8(std::string_view utf8);

// ASCII `text` as bytes at `to`, which has room for text.size() of them.
void narrowAscii(QStringView text, char *to);

// A decimal integer: optional sign, optional white space around it; nothing
// when the text is anything else or does not fit 64 bits.
std::optional<qint64> parseDecimal(QStringView text);
