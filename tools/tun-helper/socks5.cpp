/*
 * Builds and checks the byte forms the relay exchanges with a SOCKS5 server: the no-authentication
 * greeting, the UDP ASSOCIATE request and its reply, and the header before each UDP datagram.
 * Builders return fixed arrays or a vector. Parsers take a span and return nothing when a byte
 * differs from the one accepted form, reading ends through endpointAt.
 */
#include "socks5.h"

namespace tun_helper::socks5 {
namespace {

constexpr std::uint8_t version = 5;
constexpr std::uint8_t noAuthentication = 0;
constexpr std::uint8_t udpAssociate = 3;
constexpr std::uint8_t succeeded = 0;
constexpr std::uint8_t typeIpv4 = 1;
constexpr std::uint8_t typeName = 3;
constexpr std::uint8_t typeIpv6 = 4;

std::uint16_t portAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Big-endian: bytes 0x01 0xBB at offset give 256 + 187 = port 443.
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// The four address bytes are copied as they stand, so the address stays in network order, then the
// port from the next two; the caller must already have checked that the span holds offset + 6
// bytes.
Ipv4Endpoint endpointAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    Ipv4Endpoint end;
    for (std::size_t i = 0; i < end.address.size(); ++i)
        end.address[i] = bytes[offset + i];
    end.port = portAt(bytes, offset + 4);
    return end;
}

} // namespace

std::array<std::uint8_t, 3> greeting()
{
    // Version, a method count of 1, then that one method.
    return { version, 1, noAuthentication };
}

bool acceptsGreeting(std::span<const std::uint8_t> reply)
{
    return reply.size() == 2 && reply[0] == version && reply[1] == noAuthentication;
}

std::array<std::uint8_t, 10> associateRequest()
{
    return { version, udpAssociate, 0, typeIpv4, 0, 0, 0, 0, 0, 0 };
}

std::optional<Ipv4Endpoint> associateReply(std::span<const std::uint8_t> reply)
{
    if (reply.size() != associateReplySize || reply[0] != version || reply[1] != succeeded || reply[2] != 0
        || reply[3] != typeIpv4)
        return std::nullopt;
    return endpointAt(reply, 4);
}

std::vector<std::uint8_t> udpDatagram(Ipv4Endpoint to, std::span<const std::uint8_t> payload)
{
    // Checked before building; the empty result is what forward treats as a dropped datagram.
    if (payload.size() > maxPayload)
        return {};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(ipv4HeaderSize + payload.size());
    bytes.insert(bytes.end(), { 0, 0, 0, typeIpv4 });
    bytes.insert(bytes.end(), to.address.begin(), to.address.end());
    bytes.push_back(static_cast<std::uint8_t>(to.port >> 8));
    bytes.push_back(static_cast<std::uint8_t>(to.port & 0xff));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::optional<UdpDatagram> parseUdpDatagram(std::span<const std::uint8_t> bytes, Refusal &why)
{
    const auto refuse = [&why](Refusal refusal) {
        why = refusal;
        return std::nullopt;
    };
    if (bytes.size() < 4)
        return refuse(Refusal::truncated);
    if (bytes[0] != 0 || bytes[1] != 0)
        return refuse(Refusal::reservedNotZero);
    if (bytes[2] != 0)
        return refuse(Refusal::fragmented);
    switch (bytes[3]) {
    case typeIpv4:
        break;
    case typeName:
        // A length byte, the name, the port.
        if (bytes.size() < 5 || bytes.size() < 5u + bytes[4] + 2u)
            return refuse(Refusal::truncated);
        return refuse(Refusal::notIpv4);
    case typeIpv6:
        if (bytes.size() < 4u + 16u + 2u)
            return refuse(Refusal::truncated);
        return refuse(Refusal::notIpv4);
    default:
        return refuse(Refusal::unknownAddressType);
    }
    // Only IPv4 reaches this point; its header is 4 fixed bytes, 4 address bytes and 2 port bytes.
    if (bytes.size() < ipv4HeaderSize)
        return refuse(Refusal::truncated);
    if (bytes.size() - ipv4HeaderSize > maxPayload)
        return refuse(Refusal::tooLarge);
    why = Refusal::none;
    // The payload span points into `bytes`, so it is only valid while the caller's buffer is
    // unchanged.
    return UdpDatagram { endpointAt(bytes, 4), bytes.subspan(ipv4HeaderSize) };
}

} // namespace tun_helper::socks5
