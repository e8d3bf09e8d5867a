#include "platform/single_instance.h"

#include "platform/win/process_win.h"

bool isAnotherInstanceRunning()
{
    try {
        const auto run = win::runCaptured(
            L"tasklist", {L"/FI", L"IMAGENAME eq Tarvo.exe", L"/FO", L"CSV", L"/NH"});
        if (!run || run->exitCode != 0)
            return false;
        return countProgramInTasklist(run->output) > 1;
    } catch (...) {
        return false;
    }
}

void showAlreadyRunningNotice()
{
    const std::wstring script =
        L"[System.Reflection.Assembly]::LoadWithPartialName('System.Windows.Forms') | Out-Null; "
        L"[System.Windows.Forms.MessageBox]::Show('tarvo \u5df2\u5728\u8fd0\u884c\u4e2d\uff0c"
        L"\u8bf7\u52ff\u91cd\u590d\u542f\u52a8\uff01', '\u63d0\u793a', 0, 0x40000) | Out-Null";
    win::runCaptured(L"powershell", {L"-Command", script});
}
