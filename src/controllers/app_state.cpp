/*
 * Builds the next immutable state from a set of changes, and stamps the running test's latency
 * results onto a copy of the node list for display.
 */
#include "controllers/app_state.h"

#include <QHash>

AppState AppState::copyWith(const Changes &c) const
{
    AppState next = *this;
    if (c.conn)
        next.conn = *c.conn;
    if (c.nodes)
        next.nodes = *c.nodes;
    if (c.latencies)
        next.latencies = *c.latencies;
    // selected, lastError and lastInfo are optionals themselves, so the change is assigned whole
    // rather than unwrapped.
    if (c.selected)
        next.selected = c.selected;
    if (c.mode)
        next.mode = *c.mode;
    if (c.subscriptionUrl)
        next.subscriptionUrl = *c.subscriptionUrl;
    if (c.isDefaultSubscription)
        next.isDefaultSubscription = *c.isDefaultSubscription;
    if (c.fetchingSubscription)
        next.fetchingSubscription = *c.fetchingSubscription;
    if (c.testingLatency)
        next.testingLatency = *c.testingLatency;
    if (c.lastError)
        next.lastError = c.lastError;
    if (c.lastInfo)
        next.lastInfo = c.lastInfo;
    if (c.subscriptionUsage)
        next.subscriptionUsage = *c.subscriptionUsage;
    // The clear flags are applied after the values, so giving selected a node and also setting
    // clearSelected leaves it empty.
    if (c.clearSelected)
        next.selected.reset();
    if (c.clearError)
        next.lastError.reset();
    if (c.clearInfo)
        next.lastInfo.reset();
    return next;
}

QList<ProxyNode> AppState::nodesWithLatencies() const
{
    if (latencies.isEmpty())
        return nodes;
    QHash<QString, qsizetype> latest;
    // A later entry for the same id overwrites the earlier index, so the last result wins: entries
    // a:120 then a:90 stamp a with 90.
    for (qsizetype i = 0; i < latencies.size(); ++i)
        latest.insert(latencies[i].nodeId, i);
    QList<ProxyNode> stamped = nodes;
    for (ProxyNode &node : stamped) {
        // A node without an entry keeps its own latency fields.
        if (const auto found = latest.constFind(node.id); found != latest.cend()) {
            node.latencyMs = latencies[*found].latencyMs;
            node.latencyKind = latencies[*found].kind;
            node.latencyFailure = latencies[*found].failure;
        }
    }
    return stamped;
}
