#include "platform/win/single_instance_win.h"

#include "platform/single_instance.h"
#include "platform/win/environment_win.h"

#include <windows.h>

namespace win {

InstanceClaim claimInstanceMutex(const wchar_t *name)
{
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    const DWORD error = ::GetLastError();
    if (mutex == nullptr)
        // Made by a process of another security context in this session (an
        // elevated copy, say): it exists, so a copy runs.
        return error == ERROR_ACCESS_DENIED ? InstanceClaim::HeldElsewhere : InstanceClaim::Unavailable;
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return InstanceClaim::HeldElsewhere;
    }
    // The handle stays open on purpose: the system closes it when the
    // process ends, however it ends.
    return InstanceClaim::Claimed;
}

std::optional<ProcessOwner> currentProcessOwner()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::nullopt;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!read)
        return std::nullopt;
    PSID sid = reinterpret_cast<const TOKEN_USER *>(buffer.data())->User.Sid;

    DWORD nameSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use;
    ::LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use);
    if (nameSize == 0)
        return std::nullopt;
    std::wstring name(nameSize, L'\0');
    std::wstring domain(domainSize, L'\0');
    if (!::LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use))
        return std::nullopt;
    name.resize(nameSize);
    domain.resize(domainSize);

    ProcessOwner owner;
    owner.account = domain.empty() ? name : domain + L'\\' + name;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &owner.session))
        return std::nullopt;
    return owner;
}

std::vector<std::wstring> tasklistArguments(const ProcessOwner &owner)
{
    return {L"/FI", L"IMAGENAME eq Tarvo.exe",
            L"/FI", L"USERNAME eq " + owner.account,
            L"/FI", L"SESSION eq " + std::to_wstring(owner.session),
            L"/FO", L"CSV", L"/NH"};
}

bool isAnotherInstanceRunning(const CommandRunner &run, const ProcessOwner &owner)
{
    try {
        const std::wstring tasklist = systemProgram(L"tasklist.exe");
        if (tasklist.empty())
            return false;
        const auto result = run(tasklist, tasklistArguments(owner));
        if (!result || result->exitCode != 0)
            return false;
        // The output is text in the system's code page; in UTF-8 no byte of a
        // non-ASCII character can pass for a letter of the image name.
        return countProgramInTasklist(toUtf8(fromCodePage(result->output))) > 1;
    } catch (...) {
        return false;
    }
}

void showAlreadyRunningNotice(const CommandRunner &run)
{
    const std::wstring script =
        L"[System.Reflection.Assembly]::LoadWithPartialName('System.Windows.Forms') | Out-Null; "
        L"[System.Windows.Forms.MessageBox]::Show('tarvo \u5df2\u5728\u8fd0\u884c\u4e2d\uff0c"
        L"\u8bf7\u52ff\u91cd\u590d\u542f\u52a8\uff01', '\u63d0\u793a', 0, 0x40000) | Out-Null";
    try {
        const std::wstring powershell = systemProgram(L"WindowsPowerShell\\v1.0\\powershell.exe");
        if (!powershell.empty())
            run(powershell, {L"-Command", script});
    } catch (...) {
    }
}

} // namespace win

// The mutex decides; only when it cannot be made does the count of this
// user's processes in this session stand in (Wine's tasklist prints nothing,
// so there it would never see a copy).
bool isAnotherInstanceRunning()
{
    switch (win::claimInstanceMutex()) {
    case win::InstanceClaim::Claimed:
        return false;
    case win::InstanceClaim::HeldElsewhere:
        return true;
    case win::InstanceClaim::Unavailable:
        break;
    }
    const auto owner = win::currentProcessOwner();
    return owner && win::isAnotherInstanceRunning(win::runCaptured, *owner);
}

void showAlreadyRunningNotice()
{
    win::showAlreadyRunningNotice(win::runCaptured);
}

void allowOtherProcessToTakeForeground()
{
    ::AllowSetForegroundWindow(ASFW_ANY);
}
