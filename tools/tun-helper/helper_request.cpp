#include "helper_request.h"

#include <arpa/inet.h>

#include <charconv>

namespace tun_helper {
namespace {

std::optional<int> portNumber(const std::string &word)
{
    int value = 0;
    const char *end = word.data() + word.size();
    const auto [last, failure] = std::from_chars(word.data(), end, value);
    if (word.empty() || word.size() > 5 || failure != std::errc() || last != end || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// A dotted quad as inet_pton reads it, given back in its canonical form.
std::optional<std::string> ipv4Address(const std::string &word)
{
    in_addr address{};
    if (word.size() > 15 || inet_pton(AF_INET, word.c_str(), &address) != 1)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

bool parseUp(const std::vector<std::string> &arguments, Request &request, std::string &error)
{
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        const std::string &option = arguments[i];
        if (i + 1 >= arguments.size()) {
            error = "missing value after " + option;
            return false;
        }
        const std::string &value = arguments[i + 1];
        if (option == "--tcp-port" || option == "--dns-port" || option == "--socks-port") {
            const std::optional<int> port = portNumber(value);
            if (!port) {
                error = "not a port number after " + option;
                return false;
            }
            (option == "--tcp-port" ? request.tcpPort : option == "--dns-port" ? request.dnsPort : request.socksPort)
                = *port;
        } else if (option == "--exempt") {
            const std::optional<std::string> address = ipv4Address(value);
            if (!address) {
                error = "not an IPv4 address after --exempt";
                return false;
            }
            if (request.exempt.size() == maxExemptAddresses) {
                error = "too many addresses";
                return false;
            }
            request.exempt.push_back(*address);
        } else {
            error = "unknown option " + option.substr(0, 32);
            return false;
        }
    }
    if (request.tcpPort == 0 || request.dnsPort == 0 || request.socksPort == 0) {
        error = "up needs --tcp-port, --dns-port and --socks-port";
        return false;
    }
    return true;
}

// Loopback, private, link-local, shared and multicast ranges never go to
// the core; neither do the nodes' own servers.
const char *const alwaysDirect = "127.0.0.0/8, 10.0.0.0/8, 100.64.0.0/10, 169.254.0.0/16, 172.16.0.0/12, "
                                 "192.168.0.0/16, 224.0.0.0/4, 255.255.255.255";

} // namespace

std::optional<Request> parseArguments(const std::vector<std::string> &arguments, std::string &error)
{
    if (arguments.empty()) {
        error = "no operation (up, down or status)";
        return std::nullopt;
    }
    Request request;
    const std::string &operation = arguments.front();
    if (operation == "up") {
        request.operation = Operation::up;
        if (!parseUp(arguments, request, error))
            return std::nullopt;
        return request;
    }
    if (operation != "down" && operation != "status") {
        error = "unknown operation";
        return std::nullopt;
    }
    if (arguments.size() > 1) {
        error = operation + " takes no arguments";
        return std::nullopt;
    }
    request.operation = operation == "down" ? Operation::down : Operation::status;
    return request;
}

std::string upRuleset(const Request &request, int relayPort)
{
    const std::string table = std::string("inet ") + tableName;
    const std::string tcpPort = std::to_string(request.tcpPort);
    const std::string dnsPort = std::to_string(request.dnsPort);
    const std::string steerMark = std::to_string(udpSteerMark);
    const std::string ownMark = std::to_string(relayOwnMark);
    std::string direct = alwaysDirect;
    for (const std::string &address : request.exempt)
        direct += ", " + address;

    // Declaring the table before deleting it makes the delete succeed when
    // there is none; nft applies the whole file as one transaction.
    std::string rules = "table " + table + "\ndelete table " + table + "\ntable " + table + " {\n";
    rules += "  set direct4 { type ipv4_addr; flags interval; auto-merge; elements = { " + direct + " } }\n";
    // New connections: DNS to any server but a loopback one goes to the
    // core's DNS inbound (even when a node shares that server's address),
    // other TCP to the core's redirect inbound unless it goes direct.
    rules += "  chain steer {\n"
             "    type nat hook output priority -100; policy accept;\n"
             "    ip daddr 127.0.0.0/8 return\n"
             "    meta l4proto { tcp, udp } th dport 53 redirect to :" + dnsPort + "\n"
             "    ip daddr @direct4 return\n"
             "    meta l4proto tcp redirect to :" + tcpPort + "\n"
             "  }\n";
    // Other UDP is marked, which the policy route turns back into this
    // machine, where it reaches the relay with its destination unchanged.
    // The relay's own datagrams, DNS and this machine's own addresses stay.
    rules += "  chain mark_udp {\n"
             "    type route hook output priority mangle; policy accept;\n"
             "    meta mark " + ownMark + " return\n"
             "    meta nfproto ipv4 meta l4proto udp udp dport != 53 ip daddr != @direct4 fib daddr type != local"
             " meta mark set " + steerMark + "\n"
             "  }\n"
             "  chain to_relay {\n"
             "    type filter hook prerouting priority mangle; policy accept;\n"
             "    meta nfproto ipv4 meta l4proto udp meta mark " + steerMark
           + " tproxy ip to 127.0.0.1:" + std::to_string(relayPort) + " accept\n"
             "  }\n";
    // Whatever was not steered or exempted is refused rather than sent
    // around the core: connections older than the rules, IPv6.
    rules += "  chain guard {\n"
             "    type filter hook output priority 0; policy accept;\n"
             "    meta mark { " + steerMark + ", " + ownMark + " } accept\n"
             "    meta nfproto ipv6 oifname != \"lo\" reject\n"
             "    meta nfproto ipv4 ip daddr != @direct4 reject\n"
             "  }\n"
             "}\n";
    return rules;
}

std::string downRuleset()
{
    const std::string table = std::string("inet ") + tableName;
    return "table " + table + "\ndelete table " + table + "\n";
}

} // namespace tun_helper
