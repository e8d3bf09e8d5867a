#pragma once

#include "socks5.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// TUN mode's UDP path on Linux. The rules hand every program's outgoing UDP
// (DNS apart) to one transparent socket of this relay, which learns each
// datagram's original destination, sends it through the core's SOCKS
// inbound in a UDP association of its client, and writes the answers back to
// the client from a transparent socket bound to the end that answered, so
// the client sees the answer from whom it asked.
namespace tun_helper {

struct RelayLimits {
    std::size_t associations = 128; // clients at once; the least recently used goes
    std::size_t asked = 64; // far ends per client that may answer
    std::size_t waiting = 16; // datagrams held while an association is made,
    std::size_t waitingBytes = 65536; // and their bytes with the headers
    std::size_t replySockets = 128; // far ends answered from at once
    std::chrono::seconds idle { 60 }; // an association or reply socket unused this long ends
    std::chrono::seconds handshake { 3 }; // the core's time to open an association
};

class UdpRelay {
public:
    // Opens the transparent socket on 127.0.0.1 at a free port (needs
    // CAP_NET_ADMIN); nothing with `error` set when it cannot.
    static std::unique_ptr<UdpRelay> open(
        std::uint16_t socksPort, std::string &error, RelayLimits limits = RelayLimits());
    ~UdpRelay();
    UdpRelay(const UdpRelay &) = delete;
    UdpRelay &operator=(const UdpRelay &) = delete;

    // Where the rules send the datagrams.
    std::uint16_t port() const { return port_; }
    // Relays until the process ends.
    [[noreturn]] void run();

private:
    struct Association;
    struct ReplySocket {
        int fd = -1;
        std::chrono::steady_clock::time_point lastUsed;
    };
    using Key = std::uint64_t;

    UdpRelay(int listener, std::uint16_t port, std::uint16_t socksPort, RelayLimits limits);

    void takeDatagrams();
    void forward(Key client, const socks5::Ipv4Endpoint &clientEnd, const socks5::Ipv4Endpoint &to,
        std::span<const std::uint8_t> payload);
    Association *associationFor(Key client, const socks5::Ipv4Endpoint &clientEnd);
    void advanceHandshake(Association &association);
    void takeAnswers(Association &association);
    void answer(const Association &association, const socks5::Ipv4Endpoint &from,
        std::span<const std::uint8_t> payload);
    int replySocket(const socks5::Ipv4Endpoint &from);
    void sweep();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t socksPort_ = 0;
    RelayLimits limits_;
    std::map<Key, std::unique_ptr<Association>> associations_;
    std::map<Key, ReplySocket> replySockets_;
};

} // namespace tun_helper
