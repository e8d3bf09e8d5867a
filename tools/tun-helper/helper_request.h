#pragma once

#include <optional>
#include <string>
#include <vector>

// What the TUN helper was asked to do, checked word by word: nothing from
// the command line reaches the rules unless it parsed as a port number or an
// IPv4 address.
namespace tun_helper {

enum class Operation { up, down, status };

struct Request {
    Operation operation = Operation::status;
    // "up" only: where the core takes redirected TCP and DNS, and its SOCKS
    // inbound, the one place the UDP relay sends to.
    int tcpPort = 0;
    int dnsPort = 0;
    int socksPort = 0;
    // "up" only: addresses that go direct (the nodes' servers), dotted quads.
    std::vector<std::string> exempt;
};

constexpr std::size_t maxExemptAddresses = 4096;
// The one table the helper owns; "down" removes it whole.
constexpr const char *tableName = "tarvo_tun";
// UDP that goes to the relay carries this mark; a policy rule of this
// preference sends marked packets to this routing table, whose one route
// delivers everything locally, where the rules hand it to the relay.
constexpr unsigned udpSteerMark = 0x7476;
constexpr int policyRulePreference = 7476;
constexpr int policyTable = 7476;
// The mark of the relay's own sockets: the rules leave their traffic alone.
constexpr unsigned relayOwnMark = 0x7477;

// The request, or nothing with `error` saying which word was refused.
std::optional<Request> parseArguments(const std::vector<std::string> &arguments, std::string &error);

// nft input that replaces the table with the rules of `request` in one
// transaction; other UDP goes to the relay at 127.0.0.1:`relayPort`.
std::string upRuleset(const Request &request, int relayPort);
// nft input that removes the table, whether or not it exists.
std::string downRuleset();

} // namespace tun_helper
