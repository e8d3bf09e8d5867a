#include "platform/single_instance.h"
#include "platform/win/single_instance_win.h"

#include "support.h"

#include <gtest/gtest.h>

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

const std::vector<std::wstring> tasklistArguments = {L"/FI", L"IMAGENAME eq Tarvo.exe", L"/FO", L"CSV", L"/NH"};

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
        EXPECT_EQ(win::isAnotherInstanceRunning(fake.runner()), c.anotherRuns) << c.fixture;
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].program, L"tasklist");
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
        EXPECT_FALSE(win::isAnotherInstanceRunning(fake.runner())) << c.what;
    }
}

// With the real runner: the test program is not the application.
TEST(SingleInstanceCheck, TheRealCheckFindsNoOtherInstance)
{
    EXPECT_FALSE(isAnotherInstanceRunning());
}

TEST(AlreadyRunningNotice, ShowsTheMessageBoxThroughPowerShell)
{
    FakeRunner fake;
    fake.result = win::CapturedRun{0, ""};
    win::showAlreadyRunningNotice(fake.runner());

    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].program, L"powershell");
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
