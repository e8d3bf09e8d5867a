#pragma once

#include "models/raw_params.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// How a node's latency was measured: a TCP connect to its server, or an HTTP
// request through it with the core (shown with a "URL" mark).
enum class LatencyKind { tcp, url };

// Why a latency test gave -1: the server refused the connection, nothing
// answered within the probe's limit, or the address could not be reached at
// all (no such name, no route, an invalid port).
enum class LatencyFailure { none, refused, timedOut, unreachable };

// One proxy server, as every part of the program sees it. Immutable: changes
// go through copyWith. Two nodes are the same node when their ids are equal.
struct ProxyNode {
    QString id;
    QString name;
    QString protocol;
    QString address;
    int port = 0;
    std::optional<QString> userId;
    std::optional<QString> cipher;
    std::optional<int> alterId;
    std::optional<QString> network;
    std::optional<QString> security;
    std::optional<QString> sni;
    std::optional<QString> path;
    std::optional<QString> host;
    std::optional<QString> flow;
    // The link's own parameters, shared between copies (never changed in place).
    RawParams rawParams;
    std::optional<int> latencyMs;
    bool isPremium = false;
    bool isCustomSubscription = false;
    // A node the user imported by hand. Not a member of the cache format:
    // that group has a cache of its own and is marked when it is read.
    bool isManualImport = false;
    // How latencyMs was measured. Not a member of the cache format either: a
    // cached latency reads as a TCP one.
    LatencyKind latencyKind = LatencyKind::tcp;
    // Why latencyMs is -1, when a test said so. Not stored either.
    LatencyFailure latencyFailure = LatencyFailure::none;

    // The link's own parameters; an empty object when there are none.
    const nlohmann::ordered_json &raw() const;
    void setRaw(nlohmann::ordered_json raw);

    // The 18 members of the cache format, in their fixed order.
    nlohmann::ordered_json toJson() const;
    // Throws FormatError when a member has the wrong kind; rejects the whole record.
    static ProxyNode fromJson(const nlohmann::ordered_json &object);

    struct Changes {
        std::optional<int> latencyMs{};
        std::optional<bool> isPremium{};
        std::optional<bool> isCustomSubscription{};
        std::optional<bool> isManualImport{};
        std::optional<LatencyKind> latencyKind{};
        std::optional<LatencyFailure> latencyFailure{};
    };
    // A copy with the given values replaced; an absent value keeps the current
    // one, except that a new latencyMs clears latencyFailure unless one is given.
    ProxyNode copyWith(const Changes &changes) const;

    // "name  (protocol address:port)"
    QString summary() const;

    bool sameNode(const ProxyNode &other) const { return id == other.id; }
    // Field-by-field equality (raw contents included), for tests and caches.
    bool operator==(const ProxyNode &other) const;
};

// A fresh random version 4 UUID in canonical lower-case form.
QString newNodeId();
