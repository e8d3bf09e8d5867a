#pragma once

#include "models/node.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// What a piece of pasted text offers to import.
struct ClipboardOffer {
    enum class Kind {
        nothing,         // empty, or no line holds anything importable
        tooLarge,        // longer than ClipboardImportService::maxTextLength; not read
        subscriptionUrl, // one http(s) URL: a subscription to fetch
        nodes,           // share links, or a Base64 subscription body of them
    };
    Kind kind = Kind::nothing;
    // kind == subscriptionUrl: the trimmed URL.
    QString url;
    // kind == nodes: the nodes in the order of their lines, each with an id of its own.
    QList<ProxyNode> nodes;
    // kind == nodes: the non-empty lines that held no valid share link.
    int skippedLines = 0;
};

// Sorts pasted text into a subscription URL, share links or nothing. It only
// reads the text: what is imported, and where, is the caller's choice.
// Nothing here logs.
class ClipboardImportService {
public:
    // More than any subscription a user would paste (tens of thousands of links).
    static constexpr qsizetype maxTextLength = 8 * 1024 * 1024;

    ClipboardImportService() = default;
    Q_DISABLE_COPY_MOVE(ClipboardImportService)

    ClipboardOffer classify(const QString &text) const;
    // The host of a subscription URL, the only part of it that may be shown
    // (its path or query can hold a token).
    static QString displayHost(const QString &url);
};
