#pragma once

#include "models/node.h"

#include <QList>
#include <QString>
#include <QStringList>

// How a node line in the debug log hides the node's credentials.
enum class NodeCredentials {
    // Each credential member reads "***", present or not.
    hidden,
    // A present user id reads "***"; the link's parameters are shown with
    // their "id" and "password" members masked.
    masked,
};

// "[label][index] name=..., protocol=..., ..., raw=...": one node of a parse
// result as the debug log shows it.
QString nodeLogLine(const QString &label, qsizetype index, const ProxyNode &node, NodeCredentials credentials);

// A parse result for the debug log: a heading with the count, a line for each
// node and a closing line.
QStringList nodeLogLines(const QString &label, const QList<ProxyNode> &nodes, NodeCredentials credentials);

// The link's parameters as compact JSON with their "id" and "password"
// members masked.
QString maskedRawParams(const RawParams &raw);
