#include "platform/local_processes.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace local_processes {

namespace {

constexpr std::uint32_t loopbackV4 = 0x0100007F; // 127.0.0.1 as the tables hold it (network order)

// The tables hold the port in network order in the low 16 bits.
std::uint16_t tablePort(DWORD value)
{
    return std::uint16_t(((value & 0xff) << 8) | ((value >> 8) & 0xff));
}

bool takesLoopbackV6(const UCHAR (&address)[16])
{
    static const UCHAR any[16] = {};
    if (std::memcmp(address, any, 16) == 0)
        return true;
    static const UCHAR mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address, mappedPrefix, 12) != 0)
        return false;
    std::uint32_t v4 = 0;
    std::memcpy(&v4, address + 12, 4);
    return v4 == loopbackV4 || v4 == 0;
}

// GetExtendedTcpTable's listener table of one address family, sized by
// asking until it fits.
std::vector<unsigned char> listenerTable(ULONG family)
{
    std::vector<unsigned char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const DWORD status = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (status == NO_ERROR)
            return table;
        if (status != ERROR_INSUFFICIENT_BUFFER)
            return {};
        table.resize(size);
    }
    return {};
}

std::filesystem::path imagePath(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    wchar_t buffer[MAX_PATH * 4];
    DWORD size = DWORD(std::size(buffer));
    const bool ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    return ok ? std::filesystem::path(std::wstring(buffer, size)) : std::filesystem::path();
}

} // namespace

std::vector<Listener> listenersOnLoopback(std::uint16_t port)
{
    std::vector<DWORD> pids;
    const std::vector<unsigned char> v4 = listenerTable(AF_INET);
    if (!v4.empty()) {
        const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(v4.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID &row = table->table[i];
            if (tablePort(row.dwLocalPort) == port && (row.dwLocalAddr == loopbackV4 || row.dwLocalAddr == 0))
                pids.push_back(row.dwOwningPid);
        }
    }
    const std::vector<unsigned char> v6 = listenerTable(AF_INET6);
    if (!v6.empty()) {
        const auto *table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(v6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID &row = table->table[i];
            if (tablePort(row.dwLocalPort) == port && takesLoopbackV6(row.ucLocalAddr))
                pids.push_back(row.dwOwningPid);
        }
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<Listener> listeners;
    for (const DWORD pid : pids)
        listeners.push_back({Pid(pid), imagePath(pid)});
    return listeners;
}

std::optional<std::uint64_t> startTime(Pid pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!ok)
        return std::nullopt;
    return (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool isRunning(Pid pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED; // it exists, but is not ours to watch
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Console programs have no window to close: both ways end the process.
bool end(Pid pid, bool)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return false;
    const bool ok = TerminateProcess(process, 1);
    CloseHandle(process);
    return ok;
}

} // namespace local_processes
