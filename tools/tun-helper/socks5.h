#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The parts of SOCKS5 (RFC 1928) that the UDP relay speaks with the core's
// SOCKS inbound: no authentication, UDP ASSOCIATE, and the header in front
// of every datagram. Only IPv4 ends are carried; everything the core sends
// is checked byte by byte before it is used.
namespace tun_helper::socks5 {

struct Ipv4Endpoint {
    std::array<std::uint8_t, 4> address {}; // in network order
    std::uint16_t port = 0;

    bool operator==(const Ipv4Endpoint &) const = default;
};

// The most one IPv4 UDP datagram can carry.
constexpr std::size_t maxPayload = 65507;
// A datagram's header for an IPv4 end: reserved, fragment, type, address, port.
constexpr std::size_t ipv4HeaderSize = 10;

// "Version 5, one method: no authentication."
std::array<std::uint8_t, 3> greeting();
// Whether the server chose no authentication: exactly {5, 0}.
bool acceptsGreeting(std::span<const std::uint8_t> reply);

// UDP ASSOCIATE with an unspecified client end (0.0.0.0:0).
std::array<std::uint8_t, 10> associateRequest();
// The bytes a successful IPv4 reply to UDP ASSOCIATE takes.
constexpr std::size_t associateReplySize = 10;
// Where the server takes the association's datagrams, from a reply of
// exactly associateReplySize bytes: version 5, success, reserved 0, IPv4.
// Nothing for a refusal or any other form.
std::optional<Ipv4Endpoint> associateReply(std::span<const std::uint8_t> reply);

// The header for `to` followed by `payload`; empty when the payload is
// larger than maxPayload.
std::vector<std::uint8_t> udpDatagram(Ipv4Endpoint to, std::span<const std::uint8_t> payload);

enum class Refusal {
    none,
    truncated, // shorter than its header says
    reservedNotZero, // the first two bytes must be 0
    fragmented, // fragments are not reassembled
    notIpv4, // a name or an IPv6 end: the relay cannot answer from it
    unknownAddressType,
    tooLarge, // more than maxPayload after the header
};

struct UdpDatagram {
    Ipv4Endpoint from;
    std::span<const std::uint8_t> payload; // within the parsed bytes
};

// The far end and the payload of a datagram from the server, or nothing
// with `why` saying what was refused.
std::optional<UdpDatagram> parseUdpDatagram(std::span<const std::uint8_t> bytes, Refusal &why);

} // namespace tun_helper::socks5
