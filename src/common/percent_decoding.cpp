#include "common/percent_decoding.h"

#include "common/errors.h"
#include "common/text_scan.h"
#include "common/utf8.h"

#include <algorithm>
#include <string_view>

namespace {

// The byte of the escape "%XX" at `at`.
unsigned char escapedByte(QStringView text, qsizetype at)
{
    const int high = at + 2 < text.size() ? hexDigitValue(text[at + 1].unicode()) : -1;
    const int low = high >= 0 ? hexDigitValue(text[at + 2].unicode()) : -1;
    if (low < 0)
        throw FormatError(QStringLiteral("Invalid percent escape"));
    return static_cast<unsigned char>(high << 4 | low);
}

} // namespace

QString percentDecodedText(QStringView text)
{
    qsizetype i = findChar(text, u'%');
    if (i < 0)
        return text.toString();
    // Decoding never lengthens the text: three characters give at most one
    // code unit, and a four-byte sequence (twelve characters) gives two.
    QString decoded(text.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(decoded.data());
    std::copy(text.utf16(), text.utf16() + i, begin);
    char16_t *out = begin + i;
    const qsizetype size = text.size();
    while (i < size) {
        const char16_t c = text[i].unicode();
        if (c != u'%') {
            *out++ = c;
            ++i;
            continue;
        }
        const unsigned char lead = escapedByte(text, i);
        i += 3;
        if (lead < 0x80) {
            *out++ = lead;
            continue;
        }
        const Utf8Lead sequence = utf8Lead(lead);
        if (sequence.length == 0)
            throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
        char32_t code = lead & (0x7F >> sequence.length);
        for (int k = 1; k < sequence.length; ++k) {
            if (i >= size || text[i] != u'%')
                throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
            const unsigned char next = escapedByte(text, i);
            i += 3;
            const bool second = k == 1;
            if (next < (second ? sequence.low : 0x80) || next > (second ? sequence.high : 0xBF))
                throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
            code = code << 6 | (next & 0x3F);
        }
        if (code >= 0x10000) {
            *out++ = QChar::highSurrogate(code);
            *out++ = QChar::lowSurrogate(code);
        } else {
            *out++ = char16_t(code);
        }
    }
    decoded.truncate(out - begin);
    return decoded;
}

char *writePercentDecodedAscii(QStringView text, char *const to)
{
    char *at = to;
    bool highBytes = false;
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (chars[i] != u'%') {
            *at++ = char(chars[i]);
            continue;
        }
        const unsigned char byte = escapedByte(text, i);
        *at++ = char(byte);
        highBytes = highBytes || byte >= 0x80;
        i += 2;
    }
    if (highBytes && !isValidUtf8(std::string_view(to, size_t(at - to))))
        throw FormatError(QStringLiteral("Invalid UTF-8 in percent escape"));
    return at;
}
