#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// Removes leading and trailing white space as Unicode defines it, the byte
// order mark U+FEFF included (QString::trimmed keeps U+FEFF).
QString trimUnicode(QStringView text);
bool isUnicodeSpace(QChar c);

// Standard-alphabet Base64 (RFC 4648) with "=" padding, read strictly: any
// other character, white space included, a length that is not a multiple of
// four or a misplaced pad character gives nothing.
std::optional<QByteArray> decodeBase64Strict(QStringView text);

// Bytes read as UTF-8; any malformed sequence gives nothing.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

// Each %XX becomes its byte and the bytes are read as UTF-8; "+" stays "+".
// A "%" without two hexadecimal digits after it, or bytes that are not valid
// UTF-8, give nothing.
std::optional<QString> percentDecodeStrict(QStringView text);
