#pragma once

#include "models/node.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Turns vmess://, vless://, trojan:// and ss:// share links into nodes, and
// unwraps a subscription body that is one Base64 block. Stateless; nothing
// here logs. The operations with a leading underscore are the steps of a
// parse, public so that each can be checked on its own.
class LinkParser {
public:
    LinkParser() = delete;

    // One node per line that holds a valid link, in line order. Lines are
    // trimmed; empty lines, other schemes and malformed links are skipped.
    static QList<ProxyNode> parseAll(const QString &text);
    // The node of one trimmed link; nothing when the scheme is not one of
    // the four (case-sensitive) or the link is malformed. Never throws.
    static std::optional<ProxyNode> parseLink(const QString &link);
    // The body without "\r", trimmed; when it holds no "://" and is one
    // Base64 block (either alphabet, line breaks and padding optional), the
    // decoded text instead. Never throws.
    static QString decodeSubscriptionBody(const QString &body);

    // Each throws FormatError on malformed input. The link includes its scheme.
    static ProxyNode _parseVmess(QStringView link);
    static ProxyNode _parseVless(QStringView link);
    static ProxyNode _parseTrojan(QStringView link);
    static ProxyNode _parseShadowsocks(QStringView link);
    // "user@host:port?query#remark" after `prefix`.
    static ProxyNode _parseGenericUri(QStringView link, QStringView prefix, const QString &protocolName);
    // "a=1&b=2" as a JSON object of strings: percent-decoded keys and values,
    // keys in first-seen order, a later duplicate replacing the value, pieces
    // without "=" skipped, "amp;" left over from an HTML-escaped "&amp;"
    // removed from the keys. Throws FormatError on a bad percent escape.
    static nlohmann::ordered_json _parseQuery(QStringView query);
    // URL-safe alphabet to the standard one, then "=" up to a multiple of four.
    static QString _padBase64(QStringView text);
};
