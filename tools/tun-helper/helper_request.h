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
    // "up" only: where the core takes redirected TCP and DNS.
    int tcpPort = 0;
    int dnsPort = 0;
    // "up" only: addresses that go direct (the nodes' servers), dotted quads.
    std::vector<std::string> exempt;
};

constexpr std::size_t maxExemptAddresses = 4096;
// The one table the helper owns; "down" removes it whole.
constexpr const char *tableName = "tarvo_tun";

// The request, or nothing with `error` saying which word was refused.
std::optional<Request> parseArguments(const std::vector<std::string> &arguments, std::string &error);

// nft input that replaces the table with the rules of `request` in one
// transaction.
std::string upRuleset(const Request &request);
// nft input that removes the table, whether or not it exists.
std::string downRuleset();

} // namespace tun_helper
