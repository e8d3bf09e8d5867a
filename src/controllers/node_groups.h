#pragma once

#include "models/node.h"

#include <QList>
#include <QString>

#include <optional>

// The node list in its four groups, in the order the screens show them.
struct NodeGroups {
    QList<ProxyNode> premium;
    QList<ProxyNode> custom;
    QList<ProxyNode> manual;
    QList<ProxyNode> free;

    // A listed node list taken apart by the group each node is marked with.
    static NodeGroups split(const QList<ProxyNode> &listed);
    // Every node marked with its group (premium, custom subscription,
    // hand-imported, free), premium first and free last.
    QList<ProxyNode> merged() const;
};

// The node selected after the list changed to `nodes`: the one with the
// stored id, else the one named like the node selected before, else the
// first; nothing for an empty list.
std::optional<ProxyNode> selectionAfterListChange(const QList<ProxyNode> &nodes, const std::optional<QString> &storedId,
                                                  const std::optional<QString> &selectedName);
