// The SOCKS5 bytes the TUN helper's UDP relay (root) reads from and writes
// to the core: every datagram and handshake reply is checked before use.
#include "socks5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tun_helper::socks5;
using Bytes = std::vector<std::uint8_t>;

// head is taken by value, so the caller's vector is left alone; the joined copy lets a case pair a
// written-out header with a long generated body.
Bytes concat(Bytes head, const Bytes &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Round trip for three payload sizes, from zero up to maxPayload: the header is always
// ipv4HeaderSize bytes, and parsing gives back the same endpoint and payload.
TEST(TunHelperSocks5, ADatagramBuiltForAnEndParsesBackToThatEndAndPayload)
{
    const Ipv4Endpoint to { { 198, 51, 100, 80 }, 7007 };
    const struct {
        const char *name;
        Bytes payload;
    } cases[] = {
        { "empty", {} },
        { "short", { 'h', 'i' } },
        { "largest", Bytes(maxPayload, 0xab) },
    };
    for (const auto &c : cases) {
        const Bytes datagram = udpDatagram(to, c.payload);
        ASSERT_EQ(datagram.size(), ipv4HeaderSize + c.payload.size()) << c.name;
        // SOCKS5 UDP header: two reserved zero bytes, fragment number 0, address type 1 (IPv4),
        // the four address bytes, then the port high byte first: 0x1b * 256 + 0x5f = 6912 + 95 =
        // 7007.
        EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + ipv4HeaderSize),
            (Bytes { 0, 0, 0, 1, 198, 51, 100, 80, 0x1b, 0x5f }))
            << c.name;
        // why starts as a failure reason, so the later check that it reads none proves the parser
        // sets it on success instead of leaving it untouched.
        Refusal why = Refusal::truncated;
        const auto parsed = parseUdpDatagram(datagram, why);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(why, Refusal::none);
        EXPECT_EQ(parsed->from, to);
        EXPECT_EQ(Bytes(parsed->payload.begin(), parsed->payload.end()), c.payload) << c.name;
    }
    // One byte past maxPayload makes udpDatagram return an empty vector instead of a datagram.
    EXPECT_TRUE(udpDatagram(to, Bytes(maxPayload + 1, 0)).empty()) << "more than one datagram holds";
}

TEST(TunHelperSocks5, TruncatedOrHostileDatagramsAreRefusedWithTheirReason)
{
    const Bytes ipv4Header = { 0, 0, 0, 1, 203, 0, 113, 10, 0x1b, 0x5f };
    // The cases fix the order of checks. Any input too short to hold what it announces is
    // truncated, even with a name or IPv6 type: a length byte of 255 with two name bytes, or an
    // IPv6 end with 17 instead of 16 address plus 2 port bytes. Only a complete name or IPv6 end
    // is refused as notIpv4. Nonzero reserved bytes, a nonzero fragment byte, and types other than
    // 1, 3 and 4 each have their own reason.
    const struct {
        const char *name;
        Bytes bytes;
        Refusal why;
    } cases[] = {
        { "nothing", {}, Refusal::truncated },
        { "three bytes", { 0, 0, 0 }, Refusal::truncated },
        { "address cut short", { 0, 0, 0, 1, 203, 0, 113 }, Refusal::truncated },
        { "port cut short", { 0, 0, 0, 1, 203, 0, 113, 10, 0x1b }, Refusal::truncated },
        { "reserved bytes set", { 0, 1, 0, 1, 203, 0, 113, 10, 0, 7 }, Refusal::reservedNotZero },
        { "reserved high byte set", { 0xff, 0, 0, 1, 203, 0, 113, 10, 0, 7 }, Refusal::reservedNotZero },
        { "a fragment", { 0, 0, 1, 1, 203, 0, 113, 10, 0, 7, 'x' }, Refusal::fragmented },
        { "fragment end bit", { 0, 0, 0x80, 1, 203, 0, 113, 10, 0, 7 }, Refusal::fragmented },
        { "address type 0", { 0, 0, 0, 0, 203, 0, 113, 10, 0, 7 }, Refusal::unknownAddressType },
        { "address type 2", { 0, 0, 0, 2, 203, 0, 113, 10, 0, 7 }, Refusal::unknownAddressType },
        { "address type 255", { 0, 0, 0, 255, 1, 2, 3, 4, 0, 7 }, Refusal::unknownAddressType },
        { "a name", concat({ 0, 0, 0, 3, 4, 't', 'e', 's', 't', 0, 53 }, { 'x' }), Refusal::notIpv4 },
        { "a name longer than the datagram", { 0, 0, 0, 3, 255, 'a', 'b', 0, 53 }, Refusal::truncated },
        { "a name without its length", { 0, 0, 0, 3 }, Refusal::truncated },
        { "a name without its port", { 0, 0, 0, 3, 1, 'a', 0 }, Refusal::truncated },
        { "an IPv6 end", concat({ 0, 0, 0, 4 }, Bytes(18, 1)), Refusal::notIpv4 },
        { "an IPv6 end cut short", concat({ 0, 0, 0, 4 }, Bytes(17, 1)), Refusal::truncated },
        { "more than one datagram holds", concat(ipv4Header, Bytes(maxPayload + 1, 0)), Refusal::tooLarge },
    };
    for (const auto &c : cases) {
        // why starts at none, so each case proves the parser wrote the expected reason and did not
        // just keep a leftover value.
        Refusal why = Refusal::none;
        EXPECT_FALSE(parseUdpDatagram(c.bytes, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// The client sends a fixed greeting and UDP ASSOCIATE request; replies are accepted only when they
// match the expected length exactly and report success with an IPv4 end.
TEST(TunHelperSocks5, TheHandshakeTakesOnlyNoAuthenticationAndASuccessfulIpv4Reply)
{
    const auto hello = greeting();
    // Version 5, one method offered, method 0: no authentication.
    EXPECT_EQ(Bytes(hello.begin(), hello.end()), (Bytes { 5, 1, 0 }));
    const auto request = associateRequest();
    // Version 5, command 3 (UDP ASSOCIATE), reserved 0, address type 1, then an all-zero address
    // and port.
    EXPECT_EQ(Bytes(request.begin(), request.end()), (Bytes { 5, 3, 0, 1, 0, 0, 0, 0, 0, 0 }));

    const struct {
        Bytes reply;
        bool accepted;
    } greetings[] = {
        { { 5, 0 }, true },
        { { 5, 2 }, false },
        { { 5, 0xff }, false },
        { { 4, 0 }, false },
        { { 5 }, false },
        { { 5, 0, 0 }, false },
        { {}, false },
    };
    // Only the exact two bytes {5, 0} pass: a missing or extra byte, another version, or any other
    // method is refused. The reply size is printed because several cases differ only by length.
    for (const auto &g : greetings)
        EXPECT_EQ(acceptsGreeting(g.reply), g.accepted) << g.reply.size();

    // The relay end is read from the last six bytes; the port is 0x51 * 256 + 0x48 = 20736 + 72 =
    // 20808.
    const auto reply = associateReply(Bytes { 5, 0, 0, 1, 127, 0, 0, 1, 0x51, 0x48 });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->address, (std::array<std::uint8_t, 4> { 127, 0, 0, 1 }));
    EXPECT_EQ(reply->port, 20808);
    const Bytes refused[] = {
        { 5, 1, 0, 1, 127, 0, 0, 1, 0x51, 0x48 }, // general failure
        { 5, 7, 0, 1, 127, 0, 0, 1, 0x51, 0x48 }, // command not supported
        { 4, 0, 0, 1, 127, 0, 0, 1, 0x51, 0x48 }, // another version
        { 5, 0, 1, 1, 127, 0, 0, 1, 0x51, 0x48 }, // reserved byte set
        { 5, 0, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 0x51 }, // a name
        { 5, 0, 0, 1, 127, 0, 0, 1, 0x51 }, // cut short
        { 5, 0, 0, 1, 127, 0, 0, 1, 0x51, 0x48, 0 }, // longer than asked for
    };
    // Each refused reply is a complete-looking reply with one byte changed or its length off by
    // one; the output shows the reply code and size to tell them apart.
    for (const Bytes &bytes : refused)
        EXPECT_FALSE(associateReply(bytes)) << int(bytes[1]) << '/' << bytes.size();
}

} // namespace
