#include "platform/win/kill_on_close_job.h"

#include "support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The pid a holder writes once its sleeper runs, waited for at most 10 s.
DWORD pidFrom(const std::filesystem::path &file)
{
    for (int i = 0; i < 200; ++i) {
        DWORD pid = 0;
        if (std::ifstream(file) >> pid)
            return pid;
        Sleep(50);
    }
    return 0;
}

} // namespace

// The holder stands in for the program, its sleeper for the core: the holder
// is ended outright, as a crash or the task manager would end it.
TEST(KillOnCloseJob, TheChildEndsWithTheHolderOfItsJobAndOnlyThen)
{
    const struct {
        const wchar_t *mode;
        bool childEnds;
    } cases[] = {{L"hold-job", true}, {L"hold-plain", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.mode).string());
        const std::filesystem::path file = std::filesystem::temp_directory_path()
            / (L"tarvo-job-" + std::to_wstring(GetCurrentProcessId()) + L"-" + c.mode + L".pid");
        std::filesystem::remove(file);
        const Child holder = startChild({L"--child", c.mode, file.wstring()});
        ASSERT_NE(holder.pid, 0u);
        const DWORD sleeperPid = pidFrom(file);
        ASSERT_NE(sleeperPid, 0u) << "the holder started its child";
        HANDLE sleeper = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, sleeperPid);
        ASSERT_NE(sleeper, nullptr);

        TerminateProcess(holder.process, 1);
        EXPECT_EQ(WaitForSingleObject(holder.process, 10000), WAIT_OBJECT_0);
        const DWORD waited = WaitForSingleObject(sleeper, c.childEnds ? 10000 : 500);
        EXPECT_EQ(waited == WAIT_OBJECT_0, c.childEnds);

        TerminateProcess(sleeper, 1);
        WaitForSingleObject(sleeper, 10000);
        CloseHandle(sleeper);
        CloseHandle(holder.thread);
        CloseHandle(holder.process);
        std::filesystem::remove(file);
    }
}
