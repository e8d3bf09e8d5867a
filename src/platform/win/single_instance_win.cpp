#include "platform/win/single_instance_win.h"

#include "platform/single_instance.h"

#include <windows.h>

namespace win {

bool isAnotherInstanceRunning(const CommandRunner &run)
{
    try {
        const auto result = run(L"tasklist", {L"/FI", L"IMAGENAME eq Tarvo.exe", L"/FO", L"CSV", L"/NH"});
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
        run(L"powershell", {L"-Command", script});
    } catch (...) {
    }
}

} // namespace win

bool isAnotherInstanceRunning()
{
    return win::isAnotherInstanceRunning(win::runCaptured);
}

void showAlreadyRunningNotice()
{
    win::showAlreadyRunningNotice(win::runCaptured);
}

void allowOtherProcessToTakeForeground()
{
    ::AllowSetForegroundWindow(ASFW_ANY);
}
