#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Base64 (RFC 4648) as share links and subscriptions write it: the standard
// and the URL-safe alphabet alike, "=" padding optional. Pad characters may
// only end the text, and no more of them than padding to a multiple of four
// would add; any other character (white space included) is an error. This
// reads exactly what padding the text, rewriting "-" and "_" as "+" and "/"
// and then decoding it strictly would read, in one pass.

// The most bytes the decoded `text` can take, with the room the decoder may
// write beyond them.
qsizetype base64DecodedSizeBound(QStringView text);

// Decodes `text` into `out`, which has room for base64DecodedSizeBound(text)
// bytes; the end of the decoded bytes, or nullptr when `text` is malformed.
char *decodeBase64(QStringView text, char *out);

// Base64 of UTF-8 text, read as text; nothing when either layer is
// malformed. With `skipLineBreaks`, "\n" and "\r" characters are read as if
// they had been removed first.
std::optional<QString> decodeBase64Text(QStringView text, bool skipLineBreaks = false);
