#include "platform/single_instance.h"
#include "platform/win/environment_win.h"
#include "platform/win/single_instance_win.h"

#include "support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>

namespace {

struct Call {
    std::wstring program;
    std::vector<std::wstring> arguments;
};

// Stands in for runCaptured: records each call and answers with `result`
// (or throws when `failure` is set).
struct FakeRunner {
    std::optional<win::CapturedRun> result;
    bool failure = false;
    std::vector<Call> calls;

    win::CommandRunner runner()
    {
        return [this](const std::wstring &program, const std::vector<std::wstring> &arguments) {
            calls.push_back({program, arguments});
            if (failure)
                throw std::runtime_error("runner failed");
            return result;
        };
    }
};

const win::ProcessOwner owner{L"TARVO-PC\\\u674e\u96f7", 2};

const std::vector<std::wstring> tasklistArguments = {
    L"/FI", L"IMAGENAME eq Tarvo.exe", L"/FI", L"USERNAME eq TARVO-PC\\\u674e\u96f7",
    L"/FI", L"SESSION eq 2", L"/FO", L"CSV", L"/NH"};

const std::wstring tasklistProgram = win::systemFolder() + L"\\tasklist.exe";

// Outputs of tasklist on Windows, kept as fixtures.
TEST(SingleInstanceCheck, CountsThisProgramInTasklistOutput)
{
    const struct {
        const char *fixture;
        bool anotherRuns;
    } cases[] = {
        {"one_instance.csv", false},           // only the current process
        {"two_instances.csv", true},
        {"instance_and_core.csv", false},      // the core "tarvo.exe" does not count
        {"leftover_core_only.csv", false},
        {"two_instances_and_core.csv", true},
        {"no_tasks.txt", false},               // the information line, exit code 0
        {"no_tasks_zh_cn.txt", false},         // the same on a Chinese system, in GBK
    };
    for (const auto &c : cases) {
        FakeRunner fake;
        fake.result = win::CapturedRun{0, fixture(std::string("tasklist/") + c.fixture)};
        EXPECT_EQ(win::isAnotherInstanceRunning(fake.runner(), owner), c.anotherRuns) << c.fixture;
        ASSERT_EQ(fake.calls.size(), 1u);
        // By its full path: a tasklist.exe in the program's or the current
        // folder cannot answer.
        EXPECT_EQ(fake.calls[0].program, tasklistProgram);
        EXPECT_EQ(fake.calls[0].arguments, tasklistArguments);
    }
}

TEST(SingleInstanceCheck, AnyFailureMeansNotRunning)
{
    const std::string twoInstances = fixture("tasklist/two_instances.csv");
    const struct {
        const char *what;
        std::optional<win::CapturedRun> result;
        bool failure;
    } cases[] = {
        {"tasklist cannot be started", std::nullopt, false},
        {"non-zero exit code, whatever it printed", win::CapturedRun{1, twoInstances}, false},
        {"the runner throws", std::nullopt, true},
        {"nothing printed, as Wine's tasklist does", win::CapturedRun{0, ""}, false},
    };
    for (const auto &c : cases) {
        FakeRunner fake;
        fake.result = c.result;
        fake.failure = c.failure;
        EXPECT_FALSE(win::isAnotherInstanceRunning(fake.runner(), owner)) << c.what;
    }
}

TEST(SingleInstanceCheck, TheSystemFolderIsAnAbsolutePathThatHoldsTasklist)
{
    const std::wstring folder = win::systemFolder();
    ASSERT_GE(folder.size(), 3u);
    EXPECT_EQ(folder.substr(1, 2), L":\\");
    EXPECT_NE(folder.back(), L'\\');
    EXPECT_NE(GetFileAttributesW(win::systemProgram(L"tasklist.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(SingleInstanceCheck, TheOwnerIsThisAccountInThisSession)
{
    const auto current = win::currentProcessOwner();
    ASSERT_TRUE(current);
    EXPECT_NE(current->account.find(L'\\'), std::wstring::npos) << "DOMAIN\\user";
    DWORD session = 99;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(current->session, session);
}

// What a second process gets when it claims the mutex `name`.
win::InstanceClaim claimInChild(const std::wstring &name)
{
    const Child child = startChild({L"--child", L"claim", name, L"0"});
    EXPECT_NE(child.pid, 0u);
    EXPECT_EQ(WaitForSingleObject(child.process, 30000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(child.process, &code);
    CloseHandle(child.thread);
    CloseHandle(child.process);
    return win::InstanceClaim(code);
}

// A mutex of the test's own, so the program's is not taken by this process.
TEST(InstanceMutex, OneHolderPerSessionUntilItEndsHoweverItEnds)
{
    const std::wstring name = L"Local\\TarvoInstanceTest-" + std::to_wstring(GetCurrentProcessId());
    // A holder that is ended hard leaves the mutex free.
    const Child holder = startChild({L"--child", L"claim", name, L"60000"});
    ASSERT_NE(holder.pid, 0u);
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        seen = opened != nullptr;
        if (opened)
            CloseHandle(opened);
        else
            Sleep(100);
    }
    EXPECT_TRUE(seen) << "the holder made the mutex";
    EXPECT_EQ(claimInChild(name), win::InstanceClaim::HeldElsewhere);
    TerminateProcess(holder.process, 1);
    WaitForSingleObject(holder.process, 30000);
    CloseHandle(holder.thread);
    CloseHandle(holder.process);
    EXPECT_EQ(claimInChild(name), win::InstanceClaim::Claimed);
}

// With the real check: the test program is not the application. It now holds
// the mutex by the name the installer looks for, and a second check sees it.
TEST(SingleInstanceCheck, TheRealCheckClaimsTheMutexTheInstallerLooksFor)
{
    EXPECT_EQ(std::wstring(win::instanceMutexName), L"Local\\TarvoInstance");
    EXPECT_FALSE(isAnotherInstanceRunning());
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\TarvoInstance");
    EXPECT_NE(opened, nullptr);
    if (opened)
        CloseHandle(opened);
    EXPECT_EQ(claimInChild(win::instanceMutexName), win::InstanceClaim::HeldElsewhere);
}

TEST(AlreadyRunningNotice, ShowsTheMessageBoxThroughPowerShell)
{
    FakeRunner fake;
    fake.result = win::CapturedRun{0, ""};
    win::showAlreadyRunningNotice(fake.runner());

    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].program, win::systemFolder() + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
    const std::vector<std::wstring> expected = {
        L"-Command",
        L"[System.Reflection.Assembly]::LoadWithPartialName('System.Windows.Forms') | Out-Null; "
        L"[System.Windows.Forms.MessageBox]::Show('tarvo 已在运行中，请勿重复启动！', '提示', 0, 0x40000) | Out-Null",
    };
    EXPECT_EQ(fake.calls[0].arguments, expected);
}

// The caller ends the process with exit code 0 afterwards, so nothing that
// PowerShell does may keep the notice from returning.
TEST(AlreadyRunningNotice, ReturnsWhateverPowerShellDoes)
{
    const struct {
        const char *what;
        std::optional<win::CapturedRun> result;
        bool failure;
    } cases[] = {
        {"box closed", win::CapturedRun{0, ""}, false},
        {"PowerShell missing", std::nullopt, false},
        {"script failed", win::CapturedRun{1, ""}, false},
        {"runner throws", std::nullopt, true},
    };
    for (const auto &c : cases) {
        FakeRunner fake;
        fake.result = c.result;
        fake.failure = c.failure;
        EXPECT_NO_THROW(win::showAlreadyRunningNotice(fake.runner())) << c.what;
        EXPECT_EQ(fake.calls.size(), 1u) << c.what;
    }
}

} // namespace
