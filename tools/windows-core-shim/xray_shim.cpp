// xray.exe: Tarvo starts its core as "xray.exe run -c CONFIG". This program
// runs V2Ray 4 (v2ray.exe, beside it) in that place: it translates the
// command line, lets the core write to its own stdout and stderr, and ends
// with the core's exit code. The core runs in a job object that is closed
// when this program ends, however it ends, so a core is never left behind
// holding the inbound ports once its parent was killed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core_arguments.h"
#include "platform/win/process_win.h"

namespace {

// Its own exit codes stay clear of V2Ray's (23: a config it cannot load,
// 2: a Go panic).
constexpr int exitUsage = 64;
constexpr int exitNotStarted = 126;

void report(const std::wstring &message)
{
    const std::string line = win::toUtf8(L"xray.exe: " + message + L"\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The program's path cannot hold a quote, so quoting it is enough.
std::wstring commandLine(const std::wstring &program, const std::vector<std::wstring> &arguments)
{
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring &argument : arguments)
        line += L" " + win::quoteArgument(argument);
    return line;
}

std::wstring lastErrorText(const wchar_t *what)
{
    return std::wstring(what) + L" failed (error " + std::to_wstring(GetLastError()) + L")";
}

// The folder this program was started from, with its trailing backslash.
std::wstring ownFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The console's Ctrl+C reaches the core as well; this program outlives it
// to report its exit code.
BOOL WINAPI ignoreInterrupts(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// A job that ends every process in it when its last handle closes: the only
// handle is this program's, not inheritable.
HANDLE createKillOnCloseJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// The core writes where this program writes: its standard handles are
// passed on explicitly, whatever kind (console, pipe, file) they are.
STARTUPINFOW inheritedStandardHandles()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return startup;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::vector<std::wstring> xrayArguments(argv + 1, argv + argc);
    const tarvo::core_shim::CoreArguments core = tarvo::core_shim::translateArguments(xrayArguments);
    if (!core.error.empty()) {
        report(core.error);
        return exitUsage;
    }

    const std::wstring program = ownFolder() + L"v2ray.exe";
    if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        report(L"no core beside this program: " + program);
        return exitNotStarted;
    }
    std::wstring line = commandLine(program, core.arguments);

    HANDLE job = createKillOnCloseJob();
    if (job == nullptr) {
        report(lastErrorText(L"creating the core's job object"));
        return exitNotStarted;
    }
    SetConsoleCtrlHandler(ignoreInterrupts, TRUE);

    STARTUPINFOW startup = inheritedStandardHandles();
    PROCESS_INFORMATION child{};
    // Suspended until it is in the job, so nothing it starts escapes it.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &child)) {
        report(lastErrorText(L"starting v2ray.exe"));
        return exitNotStarted;
    }
    if (!AssignProcessToJobObject(job, child.hProcess)) {
        report(lastErrorText(L"putting v2ray.exe in its job object"));
        TerminateProcess(child.hProcess, exitNotStarted);
        return exitNotStarted;
    }
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD exitCode = exitNotStarted;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hProcess);
    CloseHandle(job);
    return static_cast<int>(exitCode);
}
