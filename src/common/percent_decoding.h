#pragma once

#include <QString>
#include <QStringView>

// Percent-decoding (RFC 3986): each "%XX" becomes its byte, and the bytes are
// read as UTF-8; "+" stays "+". The escaped bytes must form whole UTF-8
// sequences, each escaped byte for byte.

// Throws FormatError on a "%" without two hexadecimal digits after it or on
// bytes that are not UTF-8.
QString percentDecodedText(QStringView text);

// The percent-decoded UTF-8 of ASCII `text`, written at `to` (which has room
// for text.size() bytes: decoding never lengthens it); returns the end.
// Throws FormatError as percentDecodedText does.
char *writePercentDecodedAscii(QStringView text, char *to);
