#include "support.h"

#include "platform/crash_guard.h"
#include "platform/win/environment_win.h"
#include "platform/win/kill_on_close_job.h"
#include "platform/win/process_win.h"
#include "platform/win/registry_win.h"
#include "platform/win/single_instance_win.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string fixture(const std::string &relativePath)
{
    const std::string path = std::string(TARVO_FIXTURES_DIR) + '/' + relativePath;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::wstring testProgramPath()
{
    return win::executablePath();
}

char floodByte(std::size_t index)
{
    return char('a' + index % 26);
}

namespace {

std::vector<std::wstring> commandLineArguments()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> result(arguments, arguments + count);
    LocalFree(arguments);
    return result;
}

void writeOut(const std::string &bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

// Starts "sleep 60000", in a kill-on-close job when asked, notes its pid
// in `file` and waits until it is ended.
int holdSleeper(const std::wstring &file, bool inJob)
{
    win::KillOnCloseJob job;
    const Child sleeper = startChild({L"--child", L"sleep", L"60000"});
    if (!sleeper.process)
        return 3;
    if (inJob && !job.assign(sleeper.pid))
        return 4;
    std::ofstream(std::filesystem::path(file)) << sleeper.pid;
    Sleep(INFINITE);
    return 0;
}

[[noreturn]] void throwUncaught()
{
    throw std::runtime_error("uncaught on purpose");
}

int crashWithResetArmed(const std::wstring &key, const std::wstring &way)
{
    crash_guard::install();
    win::Win32UserRegistry registry;
    crash_guard::arm(registry.prepareCrashReset(key, {{L"ProxyEnable", 0}},
                                                {L"AutoConfigURL", L"ProxyServer", L"ProxyOverride"}));
    if (way == L"throw")
        throwUncaught();
    if (way == L"abort")
        std::abort();
    if (way == L"null-write") {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    return 5;
}

} // namespace

Child startChild(const std::vector<std::wstring> &arguments)
{
    std::wstring line = win::quoteArgument(testProgramPath());
    for (const std::wstring &argument : arguments)
        line += L' ' + win::quoteArgument(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &created))
        return {};
    return {created.hProcess, created.hThread, created.dwProcessId};
}

int runChildMode()
{
    const std::vector<std::wstring> arguments = commandLineArguments();
    if (arguments.size() < 3 || arguments[1] != L"--child")
        return -1;
    const std::wstring &mode = arguments[2];
    if (mode == L"args") {
        for (size_t i = 3; i < arguments.size(); ++i)
            writeOut(win::toUtf8(arguments[i]) + '\n');
        return 0;
    }
    if (mode == L"exit" && arguments.size() > 3) {
        writeOut("exiting\r\n");
        std::fputs("(child) a line on standard error, not captured\n", stderr);
        return std::stoi(arguments[3]);
    }
    if (mode == L"flood" && arguments.size() > 3) {
        const std::size_t size = std::stoul(arguments[3]);
        std::string chunk;
        for (std::size_t i = 0; i < size; ++i)
            chunk.push_back(floodByte(i));
        writeOut(chunk);
        return 0;
    }
    if (mode == L"sleep" && arguments.size() > 3) {
        Sleep(DWORD(std::stoul(arguments[3])));
        return 0;
    }
    if (mode == L"claim" && arguments.size() > 4) {
        const win::InstanceClaim claim = win::claimInstanceMutex(arguments[3].c_str());
        Sleep(DWORD(std::stoul(arguments[4])));
        return int(claim);
    }
    if ((mode == L"hold-job" || mode == L"hold-plain") && arguments.size() > 3)
        return holdSleeper(arguments[3], mode == L"hold-job");
    if (mode == L"crash" && arguments.size() > 4)
        return crashWithResetArmed(arguments[3], arguments[4]);
    std::fputs("unknown child mode\n", stderr);
    return 99;
}
