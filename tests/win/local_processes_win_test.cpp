#include "platform/local_processes.h"

#include "support.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

namespace {

struct Winsock {
    Winsock()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

// A listening socket of this process on `address` (numeric, IPv4 or IPv6)
// at a port the system picks.
class Listening {
public:
    explicit Listening(const char *address)
    {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(address, "0", &hints, &found) != 0)
            return;
        socket_ = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (found->ai_family == AF_INET6) {
            DWORD v6Only = 1;
            setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&v6Only), sizeof v6Only);
        }
        if (socket_ != INVALID_SOCKET && ::bind(socket_, found->ai_addr, int(found->ai_addrlen)) == 0
            && ::listen(socket_, 4) == 0) {
            sockaddr_storage bound{};
            int length = sizeof bound;
            getsockname(socket_, reinterpret_cast<sockaddr *>(&bound), &length);
            port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                                      : reinterpret_cast<sockaddr_in &>(bound).sin_port);
        }
        freeaddrinfo(found);
    }
    ~Listening()
    {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
    }
    std::uint16_t port() const { return port_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

// Wine lists the listening sockets but not their owners.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::wstring lowered(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return text;
}

} // namespace

TEST(PortListeners, NameThisProcessForEveryAddressThatTakesLoopbackConnections)
{
    Winsock winsock;
    const struct {
        const char *address;
        bool listed;
    } cases[] = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"::", true},
        {"127.0.0.2", false}, // another loopback address: 127.0.0.1 stays free
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        Listening listening(c.address);
        ASSERT_NE(listening.port(), 0);
        const auto listeners = local_processes::listenersOnLoopback(listening.port());
        if (!c.listed) {
            EXPECT_TRUE(listeners.empty());
            continue;
        }
        ASSERT_EQ(listeners.size(), 1u);
        if (underWine()) {
            EXPECT_EQ(listeners[0].pid, 0u) << "an owner not found, which callers treat as another program's";
            EXPECT_TRUE(listeners[0].executable.empty());
            continue;
        }
        EXPECT_EQ(listeners[0].pid, GetCurrentProcessId());
        EXPECT_EQ(lowered(listeners[0].executable.wstring()), lowered(testProgramPath()));
    }
}

TEST(PortListeners, APortNobodyListensOnHasNone)
{
    Winsock winsock;
    std::uint16_t port = 0;
    {
        Listening closed("127.0.0.1");
        port = closed.port();
    }
    EXPECT_TRUE(local_processes::listenersOnLoopback(port).empty());
}

TEST(LocalProcesses, AStartedChildHasAStableStartTimeAndEndsWhenAsked)
{
    const Child child = startChild({L"--child", L"sleep", L"60000"});
    ASSERT_NE(child.pid, 0u);
    const auto started = local_processes::startTime(child.pid);
    ASSERT_TRUE(started);
    EXPECT_EQ(local_processes::startTime(child.pid), started);
    EXPECT_TRUE(local_processes::isRunning(child.pid));

    EXPECT_TRUE(local_processes::end(child.pid, false));
    EXPECT_EQ(WaitForSingleObject(child.process, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(local_processes::isRunning(child.pid));
    CloseHandle(child.thread);
    CloseHandle(child.process);
}
