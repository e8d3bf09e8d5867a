// Starts "xray.exe run -c CONFIG" as Tarvo does, waits until the core's
// inbound on 127.0.0.1:PORT accepts, ends xray.exe with TerminateProcess (as
// Tarvo's stop does once its time-out has passed) and checks that the core
// went with it: its v2ray.exe child is gone and the port no longer accepts.
// Usage: terminate_core.exe XRAY_EXE CONFIG PORT
// Exit code 0: the core ended with xray.exe; 1: it did not, or a step failed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win/process_win.h"

namespace {

constexpr DWORD pollMilliseconds = 100;
constexpr DWORD startLimitMilliseconds = 20000;
constexpr DWORD endLimitMilliseconds = 10000;

bool accepts(unsigned short port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    closesocket(s);
    return connected;
}

// The ids of the running processes named v2ray.exe whose parent is `parent`.
std::vector<DWORD> coreChildren(DWORD parent)
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, L"v2ray.exe") == 0)
            ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

bool stillRunning(DWORD id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

int failed(const char *what)
{
    std::printf("terminate_core: FAILED: %s\n", what);
    return 1;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4) {
        std::printf("usage: terminate_core.exe XRAY_EXE CONFIG PORT\n");
        return 2;
    }
    const std::wstring xray = argv[1];
    const auto port = static_cast<unsigned short>(std::wcstoul(argv[3], nullptr, 10));
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return failed("WSAStartup");

    std::wstring line = L"\"" + xray + L"\" run -c " + win::quoteArgument(argv[2]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION shim{};
    if (!CreateProcessW(xray.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &shim))
        return failed("could not start xray.exe");
    CloseHandle(shim.hThread);

    bool up = false;
    for (DWORD waited = 0; waited < startLimitMilliseconds && !up; waited += pollMilliseconds) {
        if (WaitForSingleObject(shim.hProcess, pollMilliseconds) == WAIT_OBJECT_0)
            return failed("xray.exe ended before its inbound accepted connections");
        up = accepts(port);
    }
    const std::vector<DWORD> cores = coreChildren(shim.dwProcessId);
    if (!up || cores.empty()) {
        TerminateProcess(shim.hProcess, 1);
        return failed(up ? "no v2ray.exe child of xray.exe is listed" : "the inbound never accepted a connection");
    }
    std::printf("terminate_core: inbound up, v2ray.exe (pid %lu) running; terminating xray.exe\n",
                static_cast<unsigned long>(cores.front()));

    if (!TerminateProcess(shim.hProcess, 1) || WaitForSingleObject(shim.hProcess, endLimitMilliseconds) != WAIT_OBJECT_0)
        return failed("xray.exe did not end on TerminateProcess");
    CloseHandle(shim.hProcess);

    for (DWORD waited = 0; waited < endLimitMilliseconds; waited += pollMilliseconds) {
        if (!stillRunning(cores.front()) && !accepts(port)) {
            std::printf("terminate_core: v2ray.exe ended with xray.exe and the port is closed\n");
            return 0;
        }
        Sleep(pollMilliseconds);
    }
    return failed(stillRunning(cores.front()) ? "v2ray.exe outlived xray.exe"
                                              : "the inbound still accepts connections");
}
