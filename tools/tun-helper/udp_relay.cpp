/*
 * Runs a single-threaded poll loop. It takes redirected UDP from a transparent listener and groups
 * it by the client's address and port into SOCKS5 UDP associations with the core on 127.0.0.1.
 * Answers go back from transparent sockets bound to each answering far end. An association moves
 * through connecting, greeting, requesting and ready, and datagrams that arrive before ready are
 * queued within RelayLimits and flushed on ready. associations_ owns each Association and its two
 * sockets; replySockets_ is keyed by far end and shared by all clients. About once a second a
 * sweep removes ended, stuck and idle entries.
 */
#include "udp_relay.h"

#include "helper_request.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tun_helper {
namespace {

using Clock = std::chrono::steady_clock;
using socks5::Ipv4Endpoint;

// Bounds one read loop over a socket, so the other sockets are polled again after at most 64
// datagrams.
constexpr std::size_t datagramsPerWakeup = 64;
constexpr auto sweepInterval = std::chrono::seconds(1);
// Poll wakes at least this often, so the sweep still runs when no traffic comes.
constexpr int pollTimeoutMs = 1000;
// Port 0 lets the kernel pick a free port, which open reads back with getsockname.
constexpr Ipv4Endpoint loopbackAnyPort { { 127, 0, 0, 1 }, 0 };

sockaddr_in socketAddress(const Ipv4Endpoint &end)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, end.address.data(), end.address.size());
    address.sin_port = htons(end.port);
    return address;
}

Ipv4Endpoint endpointOf(const sockaddr_in &address)
{
    Ipv4Endpoint end;
    std::memcpy(end.address.data(), &address.sin_addr, end.address.size());
    end.port = ntohs(address.sin_port);
    return end;
}

std::uint64_t keyOf(const Ipv4Endpoint &end)
{
    std::uint64_t key = 0;
    for (const std::uint8_t byte : end.address)
        key = key << 8 | byte;
    return key << 16 | end.port;
}

// The rules never send here datagrams for loopback, "this network",
// multicast or broadcast ends, nor for port 0: one naming such an end came
// some other way and is dropped.
bool isRelayable(const Ipv4Endpoint &to)
{
    const std::uint8_t first = to.address[0];
    return to.port != 0 && first != 0 && first != 127 && first < 224;
}

bool setOption(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool bindTo(int fd, const Ipv4Endpoint &end)
{
    const sockaddr_in address = socketAddress(end);
    return bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

bool connectTo(int fd, const Ipv4Endpoint &end)
{
    const sockaddr_in address = socketAddress(end);
    // EINPROGRESS counts as success: a non-blocking TCP connect finishes later, so run waits for
    // POLLOUT and advanceHandshake reads the outcome from SO_ERROR.
    return connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        || errno == EINPROGRESS;
}

// A non-blocking socket whose traffic the rules leave alone.
int markedSocket(int type)
{
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A socket whose mark cannot be set is closed and never returned.
    if (fd >= 0 && !setOption(fd, SOL_SOCKET, SO_MARK, static_cast<int>(relayOwnMark))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Leaves fd at -1, so calling it again on the same variable does nothing.
void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

// One client's association, owned through associations_. Its destructor closes both sockets, so
// erasing it is all it takes to end it.
struct UdpRelay::Association {
    enum class Stage { connecting, greeting, requesting, ready };

    Ipv4Endpoint client;
    int control = -1; // the SOCKS session: the association lives as long as it
    int datagrams = -1; // to the core's UDP end of the association
    Stage stage = Stage::connecting;
    // Handshake bytes gathered across reads until a whole reply is in; cleared after each stage.
    std::vector<std::uint8_t> received;
    // Datagrams with their SOCKS headers, held until ready; waitingBytes is their total size.
    std::deque<std::vector<std::uint8_t>> waiting;
    std::size_t waitingBytes = 0;
    // Far ends in order of first contact, capped at limits_.asked; takeAnswers only passes on
    // answers from these.
    std::deque<Ipv4Endpoint> asked;
    Clock::time_point started;
    Clock::time_point lastUsed;
    // Set on handshake or answer failures. run then skips the association, and sweep or
    // associationFor erases it.
    bool ended = false;

    Association() = default;
    Association(const Association &) = delete;
    Association &operator=(const Association &) = delete;
    ~Association()
    {
        closeFd(control);
        closeFd(datagrams);
    }
};

std::unique_ptr<UdpRelay> UdpRelay::open(std::uint16_t socksPort, std::string &error, RelayLimits limits)
{
    const int fd = markedSocket(SOCK_DGRAM);
    sockaddr_in local {};
    socklen_t length = sizeof local;
    // IP_TRANSPARENT lets redirected datagrams addressed elsewhere be received here, and
    // IP_RECVORIGDSTADDR attaches each one's original destination for takeDatagrams.
    if (fd < 0 || !setOption(fd, SOL_IP, IP_TRANSPARENT, 1) || !setOption(fd, SOL_IP, IP_RECVORIGDSTADDR, 1)
        || !bindTo(fd, loopbackAnyPort)
        || getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        error = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<UdpRelay>(new UdpRelay(fd, ntohs(local.sin_port), socksPort, limits));
}

UdpRelay::UdpRelay(int listener, std::uint16_t port, std::uint16_t socksPort, RelayLimits limits)
    : listener_(listener), port_(port), socksPort_(socksPort), limits_(limits)
{
}

UdpRelay::~UdpRelay()
{
    // Associations are cleared first, each closing its own sockets, then the reply sockets and the
    // listener are closed.
    associations_.clear();
    for (auto &[key, reply] : replySockets_)
        closeFd(reply.fd);
    closeFd(listener_);
}

void UdpRelay::run()
{
    std::vector<pollfd> watched;
    std::vector<Association *> owners;
    Clock::time_point lastSweep = Clock::now();
    for (;;) {
        // Rebuilt each round because associations come and go. Index 0 is always the listener with
        // a null owner, and every other entry's owner is the association its fd belongs to.
        watched.assign(1, pollfd { listener_, POLLIN, 0 });
        owners.assign(1, nullptr);
        for (auto &[key, association] : associations_) {
            // An ended one's sockets may stay readable until the sweep.
            if (association->ended)
                continue;
            const bool connecting = association->stage == Association::Stage::connecting;
            watched.push_back(
                pollfd { association->control, static_cast<short>(connecting ? POLLOUT : POLLIN), 0 });
            owners.push_back(association.get());
            if (association->stage == Association::Stage::ready) {
                watched.push_back(pollfd { association->datagrams, POLLIN, 0 });
                owners.push_back(association.get());
            }
        }
        if (poll(watched.data(), watched.size(), pollTimeoutMs) > 0) {
            for (std::size_t i = 1; i < watched.size(); ++i) {
                Association &association = *owners[i];
                if (watched[i].revents == 0 || association.ended)
                    continue;
                // Both of an association's fds map to the same owner; which fd fired picks the
                // handler.
                if (watched[i].fd == association.control)
                    advanceHandshake(association);
                else
                    takeAnswers(association);
            }
            // Last: a new client may push out an association watched above.
            if (watched[0].revents != 0)
                takeDatagrams();
        }
        if (Clock::now() - lastSweep >= sweepInterval) {
            sweep();
            lastSweep = Clock::now();
        }
    }
}

void UdpRelay::takeDatagrams()
{
    // Static, so it is allocated once. It is one byte over maxPayload: a datagram that fills it is
    // refused by udpDatagram, and a larger one sets MSG_TRUNC and is dropped below.
    static std::vector<std::uint8_t> buffer(socks5::maxPayload + 1);
    for (std::size_t i = 0; i < datagramsPerWakeup; ++i) {
        sockaddr_in client {};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sockaddr_in))];
        iovec part { buffer.data(), buffer.size() };
        msghdr message {};
        message.msg_name = &client;
        message.msg_namelen = sizeof client;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = recvmsg(listener_, &message, MSG_DONTWAIT);
        // EINTR retries within the same budget; EAGAIN or any other error ends this round.
        if (size < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || message.msg_namelen != sizeof client
            || client.sin_family != AF_INET)
            continue;
        const sockaddr_in *original = nullptr;
        // The last full-sized IP_ORIGDSTADDR header wins; without one there is no destination to
        // relay to.
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_IP && header->cmsg_type == IP_ORIGDSTADDR
                && header->cmsg_len >= CMSG_LEN(sizeof(sockaddr_in)))
                original = reinterpret_cast<const sockaddr_in *>(CMSG_DATA(header));
        }
        if (!original)
            continue;
        sockaddr_in destination {};
        // Copied out rather than read through the pointer, which need not be aligned for
        // sockaddr_in.
        std::memcpy(&destination, original, sizeof destination);
        const Ipv4Endpoint to = endpointOf(destination);
        if (!isRelayable(to))
            continue;
        const Ipv4Endpoint from = endpointOf(client);
        forward(keyOf(from), from, to, std::span(buffer.data(), static_cast<std::size_t>(size)));
    }
}

void UdpRelay::forward(
    Key client, const Ipv4Endpoint &clientEnd, const Ipv4Endpoint &to, std::span<const std::uint8_t> payload)
{
    // Null only when no control socket could be made or connected; the datagram is then dropped.
    Association *association = associationFor(client, clientEnd);
    if (!association)
        return;
    association->lastUsed = Clock::now();
    // A new far end goes to the back, and past limits_.asked the front one is forgotten and can no
    // longer answer. A repeated far end keeps its place, so the order is by first contact, not by
    // last use.
    if (std::find(association->asked.begin(), association->asked.end(), to) == association->asked.end()) {
        association->asked.push_back(to);
        if (association->asked.size() > limits_.asked)
            association->asked.pop_front();
    }
    std::vector<std::uint8_t> datagram = socks5::udpDatagram(to, payload);
    if (datagram.empty())
        return;
    // When ready, the datagram is sent at once, and a failed send loses it. Before ready, it is
    // queued within both limits. With 65536 bytes allowed, two 40000-byte payloads become 40010
    // bytes each, and the second is dropped.
    if (association->stage == Association::Stage::ready)
        send(association->datagrams, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    else if (association->waiting.size() < limits_.waiting
        && association->waitingBytes + datagram.size() <= limits_.waitingBytes) {
        association->waitingBytes += datagram.size();
        association->waiting.push_back(std::move(datagram));
    }
}

UdpRelay::Association *UdpRelay::associationFor(Key client, const Ipv4Endpoint &clientEnd)
{
    // An ended association for this client is replaced here without waiting for the sweep.
    if (const auto found = associations_.find(client); found != associations_.end()) {
        if (!found->second->ended)
            return found->second.get();
        associations_.erase(found);
    }
    // At the limit the least recently used association is erased, closing its sockets. The
    // emptiness check keeps min_element off an empty map when the limit is 0.
    if (associations_.size() >= limits_.associations && !associations_.empty()) {
        const auto oldest = std::min_element(associations_.begin(), associations_.end(),
            [](const auto &a, const auto &b) { return a.second->lastUsed < b.second->lastUsed; });
        associations_.erase(oldest);
    }
    auto association = std::make_unique<Association>();
    association->client = clientEnd;
    association->started = association->lastUsed = Clock::now();
    association->control = markedSocket(SOCK_STREAM);
    // Returning here destroys the new association, which closes any control socket it made.
    if (association->control < 0
        || !connectTo(association->control, Ipv4Endpoint { { 127, 0, 0, 1 }, socksPort_ }))
        return nullptr;
    return associations_.emplace(client, std::move(association)).first->second.get();
}

void UdpRelay::advanceHandshake(Association &association)
{
    using Stage = Association::Stage;
    // The stage advances even when this step sets ended; ended alone stops further work.
    if (association.stage == Stage::connecting) {
        int failure = 0;
        socklen_t length = sizeof failure;
        const auto hello = socks5::greeting();
        association.ended = getsockopt(association.control, SOL_SOCKET, SO_ERROR, &failure, &length) != 0
            || failure != 0
            || send(association.control, hello.data(), hello.size(), MSG_NOSIGNAL)
                != static_cast<ssize_t>(hello.size());
        association.stage = Stage::greeting;
        return;
    }
    // At most associateReplySize bytes are read per wakeup.
    std::uint8_t buffer[socks5::associateReplySize];
    const ssize_t size = recv(association.control, buffer, sizeof buffer, MSG_DONTWAIT);
    if (size < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The core closed the session (which ends the association), or said
    // something where it should say nothing.
    if (size <= 0 || association.stage == Stage::ready) {
        association.ended = true;
        return;
    }
    association.received.insert(association.received.end(), buffer, buffer + size);
    // acceptsGreeting needs exactly two bytes, so extra bytes that arrive with the reply also end
    // the association.
    if (association.stage == Stage::greeting) {
        if (association.received.size() < 2)
            return;
        const auto request = socks5::associateRequest();
        association.ended = !socks5::acceptsGreeting(association.received)
            || send(association.control, request.data(), request.size(), MSG_NOSIGNAL)
                != static_cast<ssize_t>(request.size());
        association.received.clear();
        association.stage = Stage::requesting;
        return;
    }
    // An IPv4 reply is exactly 10 bytes. A shorter one waits here until sweep's handshake limit,
    // and one that grows past 10 is refused by associateReply.
    if (association.received.size() < socks5::associateReplySize)
        return;
    // The core must take the datagrams where it takes the session: nothing
    // else is ever talked to.
    const std::optional<Ipv4Endpoint> relay = socks5::associateReply(association.received);
    const Ipv4Endpoint socksEnd { { 127, 0, 0, 1 }, socksPort_ };
    const bool here = relay && relay->port == socksPort_
        && (relay->address == socksEnd.address || relay->address == Ipv4Endpoint {}.address);
    association.datagrams = here ? markedSocket(SOCK_DGRAM) : -1;
    // Connected, so sends need no address and only datagrams from the core's end are read.
    if (association.datagrams < 0 || !connectTo(association.datagrams, socksEnd)) {
        association.ended = true;
        return;
    }
    association.received.clear();
    association.stage = Stage::ready;
    // Queued datagrams go out in arrival order; any failed send is dropped.
    for (const std::vector<std::uint8_t> &datagram : association.waiting)
        send(association.datagrams, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    association.waiting.clear();
    association.waitingBytes = 0;
}

void UdpRelay::takeAnswers(Association &association)
{
    static std::vector<std::uint8_t> buffer(socks5::ipv4HeaderSize + socks5::maxPayload + 1);
    for (std::size_t i = 0; i < datagramsPerWakeup; ++i) {
        const ssize_t size = recv(association.datagrams, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            // The core's UDP end is gone (ECONNREFUSED) or worse.
            association.ended = errno != EAGAIN;
            return;
        }
        socks5::Refusal why = socks5::Refusal::none;
        const std::optional<socks5::UdpDatagram> datagram
            = socks5::parseUdpDatagram(std::span(buffer.data(), static_cast<std::size_t>(size)), why);
        // Refused datagrams are skipped; `why` is not consulted.
        if (!datagram)
            continue;
        // Only the ends the client asked answer it.
        if (std::find(association.asked.begin(), association.asked.end(), datagram->from)
            == association.asked.end())
            continue;
        // Answers also refresh lastUsed, so a client that only receives is not swept as idle.
        association.lastUsed = Clock::now();
        answer(association, datagram->from, datagram->payload);
    }
}

void UdpRelay::answer(
    const Association &association, const Ipv4Endpoint &from, std::span<const std::uint8_t> payload)
{
    // Reply sockets are per far end and shared among clients; sendto names the client on each
    // send.
    const int fd = replySocket(from);
    if (fd < 0)
        return;
    const sockaddr_in client = socketAddress(association.client);
    sendto(fd, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr *>(&client), sizeof client);
}

int UdpRelay::replySocket(const Ipv4Endpoint &from)
{
    const Key key = keyOf(from);
    if (const auto found = replySockets_.find(key); found != replySockets_.end()) {
        found->second.lastUsed = Clock::now();
        return found->second.fd;
    }
    // Same least-recently-used eviction as associations, closing the evicted socket.
    if (replySockets_.size() >= limits_.replySockets && !replySockets_.empty()) {
        const auto oldest = std::min_element(replySockets_.begin(), replySockets_.end(),
            [](const auto &a, const auto &b) { return a.second.lastUsed < b.second.lastUsed; });
        closeFd(oldest->second.fd);
        replySockets_.erase(oldest);
    }
    // Transparent: bound to the far end's address, which is not this machine's.
    int fd = markedSocket(SOCK_DGRAM);
    // A failed option or bind closes the socket and caches nothing, so the next answer from that
    // end tries again.
    if (fd >= 0
        && (!setOption(fd, SOL_IP, IP_TRANSPARENT, 1) || !setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1)
            || !bindTo(fd, from)))
        closeFd(fd);
    if (fd >= 0)
        replySockets_.emplace(key, ReplySocket { fd, Clock::now() });
    return fd;
}

void UdpRelay::sweep()
{
    const Clock::time_point now = Clock::now();
    // A handshake is stuck once it is still not ready limits_.handshake after it started, 3
    // seconds by default. Erasing runs the destructor, which closes both sockets.
    std::erase_if(associations_, [&](const auto &entry) {
        const Association &association = *entry.second;
        const bool stuck
            = association.stage != Association::Stage::ready && now - association.started > limits_.handshake;
        return association.ended || stuck || now - association.lastUsed > limits_.idle;
    });
    for (auto reply = replySockets_.begin(); reply != replySockets_.end();) {
        // Reply sockets unused for longer than limits_.idle are closed and removed; the others are
        // kept.
        if (now - reply->second.lastUsed <= limits_.idle) {
            ++reply;
            continue;
        }
        closeFd(reply->second.fd);
        reply = replySockets_.erase(reply);
    }
}

} // namespace tun_helper
