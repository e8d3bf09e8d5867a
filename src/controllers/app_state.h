#pragma once

#include "common/message.h"
#include "common/state_holder.h"
#include "models/latency_log.h"
#include "models/node.h"
#include "models/proxy_mode.h"
#include "models/subscription_usage.h"

#include <QList>
#include <QString>

#include <optional>

enum class ConnState { disconnected, connecting, connected, error };

// What the home screen and the tray show. Immutable: replaced whole.
struct AppState {
    ConnState conn = ConnState::disconnected;
    QList<ProxyNode> nodes;
    // Results of the running latency test not yet in `nodes`: a node's
    // latency is the last result for its id here, else its own latencyMs.
    // Folded into `nodes` when the test ends.
    LatencyLog latencies;
    std::optional<ProxyNode> selected;
    ProxyMode mode = ProxyMode::pac;
    QString subscriptionUrl;
    bool isDefaultSubscription = true;
    bool fetchingSubscription = false;
    bool testingLatency = false;
    std::optional<Message> lastError;
    std::optional<Message> lastInfo;
    // What the user's subscription last said of itself; empty for none.
    SubscriptionUsage subscriptionUsage;

    struct Changes {
        std::optional<ConnState> conn{};
        std::optional<QList<ProxyNode>> nodes{};
        std::optional<LatencyLog> latencies{};
        std::optional<ProxyNode> selected{};
        std::optional<ProxyMode> mode{};
        std::optional<QString> subscriptionUrl{};
        std::optional<bool> isDefaultSubscription{};
        std::optional<bool> fetchingSubscription{};
        std::optional<bool> testingLatency{};
        std::optional<Message> lastError{};
        std::optional<Message> lastInfo{};
        std::optional<SubscriptionUsage> subscriptionUsage{};
        bool clearSelected = false;
        bool clearError = false;
        bool clearInfo = false;
    };
    // A field given a value takes it; the clear flags are the only way to
    // empty `selected`, `lastError` and `lastInfo`.
    AppState copyWith(const Changes &changes) const;
    // `nodes` with the latencies of `latencies` stamped on.
    QList<ProxyNode> nodesWithLatencies() const;
    // The subscription URL the program uses now, empty for the built-in one.
    QString subscriptionUrlInForce() const { return isDefaultSubscription ? QString() : subscriptionUrl; }
};

// The one AppState the connection, node list and latency controllers share:
// each publishes the fields it owns.
class AppStore : public StateHolder<AppState> {
public:
    void publish(const AppState::Changes &changes) { setState(state().copyWith(changes)); }
};

// The first element that satisfies `test`, or nothing.
template <typename T, typename Test>
std::optional<T> firstWhereOrNull(const QList<T> &list, Test test)
{
    for (const T &item : list)
        if (test(item))
            return item;
    return std::nullopt;
}
