/*
 * Sorts a node list into four groups by its marking flags, joins the groups back into one list,
 * and picks the node to select after the list changes. merged re-marks every node with the flags
 * of the group it sits in, so flags a node carried before are replaced.
 */
#include "controllers/node_groups.h"

namespace {

QList<ProxyNode> marked(const QList<ProxyNode> &nodes, const ProxyNode::Changes &group)
{
    QList<ProxyNode> result;
    result.reserve(nodes.size());
    for (const ProxyNode &node : nodes)
        result.append(node.copyWith(group));
    return result;
}

} // namespace

NodeGroups NodeGroups::split(const QList<ProxyNode> &listed)
{
    NodeGroups groups;
    for (const ProxyNode &node : listed) {
        // The checks run in this order, so a node flagged both manual and premium lands in manual,
        // and a node with no flag lands in free.
        if (node.isManualImport)
            groups.manual.append(node);
        else if (node.isPremium)
            groups.premium.append(node);
        else if (node.isCustomSubscription)
            groups.custom.append(node);
        else
            groups.free.append(node);
    }
    return groups;
}

QList<ProxyNode> NodeGroups::merged() const
{
    QList<ProxyNode> all;
    all.reserve(premium.size() + custom.size() + manual.size() + free.size());
    all += marked(premium, {.isPremium = true, .isCustomSubscription = false, .isManualImport = false});
    all += marked(custom, {.isPremium = false, .isCustomSubscription = true, .isManualImport = false});
    all += marked(manual, {.isPremium = false, .isCustomSubscription = false, .isManualImport = true});
    all += marked(free, {.isPremium = false, .isCustomSubscription = false, .isManualImport = false});
    return all;
}

std::optional<ProxyNode> selectionAfterListChange(const QList<ProxyNode> &nodes, const std::optional<QString> &storedId,
                                                  const std::optional<QString> &selectedName)
{
    // An id match wins over a name match even when the named node comes earlier in the list;
    // within each pass the first match is returned.
    if (storedId)
        for (const ProxyNode &node : nodes)
            if (node.id == *storedId)
                return node;
    if (selectedName)
        for (const ProxyNode &node : nodes)
            if (node.name == *selectedName)
                return node;
    if (nodes.isEmpty())
        return std::nullopt;
    return nodes.first();
}
