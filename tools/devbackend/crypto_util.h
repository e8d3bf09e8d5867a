#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Random values from the operating system's generator, and the comparisons
// and encodings the token and password code share.
namespace crypto {

QByteArray randomBytes(qsizetype count);
// `count` characters of 0-9 and a-f.
QString randomHex(qsizetype count);
// `count` characters of A-Z, a-z and 0-9.
QString randomAlphanumeric(qsizetype count);
// Compares in time that depends only on the lengths.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);
QByteArray sha256Hex(QByteArrayView data);

} // namespace crypto
