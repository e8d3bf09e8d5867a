#include "common/text.h"

#include "common/errors.h"
#include "common/percent_decoding.h"
#include "common/text_scan.h"

#include <QStringDecoder>

#include <array>

namespace {

constexpr std::array<signed char, 128> base64Values = [] {
    std::array<signed char, 128> table{};
    table.fill(-1);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[size_t(alphabet[i])] = static_cast<signed char>(i);
    return table;
}();

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

bool isUnicodeSpace(QChar c)
{
    // QChar::isSpace covers Unicode's White_Space property; U+FEFF is not in
    // it but is treated as white space by text that comes from files.
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QString trimUnicode(QStringView text)
{
    return trimmedUnicodeView(text).toString();
}

std::optional<QByteArray> decodeBase64Strict(QStringView text)
{
    const qsizetype length = text.size();
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (length > 0 && text[length - 1] == u'=') {
        padding = 1;
        if (text[length - 2] == u'=')
            padding = 2;
    }
    QByteArray out;
    out.resize(length / 4 * 3 - padding);
    char *write = out.data();
    const qsizetype dataLength = length - padding;
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 128)
            return std::nullopt;
        const int value = base64Values[c];
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | quint32(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *write++ = char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), bytes.size());
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

std::optional<QString> percentDecodeStrict(QStringView text)
{
    try {
        return percentDecodedText(text);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}
