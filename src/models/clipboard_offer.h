#pragma once

#include "models/node.h"

#include <QList>
#include <QString>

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
