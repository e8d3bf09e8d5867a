#pragma once

#include "models/node.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

// The members of a node's stored form, in their fixed order. The JSON form
// (ProxyNode::toJson and fromJson), the node cache's direct reader and writer
// and the debug log's node lines all walk this one list.
//
// What a member holds follows from its C++ type: text, optional text, an
// integer, an optional integer, a flag or the link's own parameters. Absent
// optional values are written as null; a missing or null flag reads as false.
template <auto Member>
struct NodeField {
    static constexpr auto member = Member;

    std::string_view key;
    // A record without the member, or with null for it, is rejected.
    bool required = false;
    // Where the debug log's node line shows the member; -1 when it does not.
    int logPosition = -1;
    // Masked wherever a log shows the member.
    bool credential = false;
    // Text with few distinct values over a list: a cache read keeps one
    // copy of each value.
    bool fewValues = false;
};

inline constexpr auto nodeFields = std::make_tuple(
    NodeField<&ProxyNode::id> { "id", true },
    NodeField<&ProxyNode::name> { "name", false, 0 },
    NodeField<&ProxyNode::protocol> { "protocol", true, 1, false, true },
    NodeField<&ProxyNode::address> { "address", true, 2 },
    NodeField<&ProxyNode::port> { "port", true, 3 },
    NodeField<&ProxyNode::userId> { "userId", false, 4, true },
    NodeField<&ProxyNode::cipher> { "cipher", false, 11, false, true },
    NodeField<&ProxyNode::alterId> { "alterId", false, 12 },
    NodeField<&ProxyNode::network> { "network", false, 5, false, true },
    NodeField<&ProxyNode::security> { "security", false, 6, false, true },
    NodeField<&ProxyNode::sni> { "sni", false, 7 },
    NodeField<&ProxyNode::path> { "path", false, 8 },
    NodeField<&ProxyNode::host> { "host", false, 9 },
    NodeField<&ProxyNode::flow> { "flow", false, 10, false, true },
    NodeField<&ProxyNode::rawParams> { "raw", false, 13, true },
    NodeField<&ProxyNode::latencyMs> { "latencyMs" },
    NodeField<&ProxyNode::isPremium> { "isPremium" },
    NodeField<&ProxyNode::isCustomSubscription> { "isCustomSubscription" });

inline constexpr std::size_t nodeFieldCount = std::tuple_size_v<decltype(nodeFields)>;

// Calls `visit(field)` for each member, in order.
template <typename Visit>
constexpr void forEachNodeField(Visit &&visit)
{
    std::apply([&visit](const auto &...field) { (visit(field), ...); }, nodeFields);
}

// The members' keys, in order.
inline constexpr std::array<std::string_view, nodeFieldCount> nodeFieldKeys
    = std::apply([](const auto &...field) { return std::array<std::string_view, nodeFieldCount> { field.key... }; },
        nodeFields);

// How many members the debug log's node line shows.
inline constexpr int nodeLogFieldCount = [] {
    int count = 0;
    forEachNodeField([&count](const auto &field) { count += field.logPosition >= 0; });
    return count;
}();
