#include "platform/win/process_win.h"

#include "support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The arguments travel through quoteArgument, CreateProcess and the child's
// own command-line parser, and come back on its standard output.
TEST(RunCaptured, ArgumentsArriveAsGiven)
{
    const std::vector<std::wstring> arguments = {
        L"plain",
        L"",
        L"IMAGENAME eq Tarvo.exe",
        L"tab\there",
        L"say \"hi\"",
        L"\"",
        L"ends with backslash\\",
        L"C:\\Program Files\\Tarvo\\",
        L"two\\\\\"quoted",
        L"\\\\server\\share",
        L"提示 已在运行中",
        L"[System.Windows.Forms.MessageBox]::Show('a', 'b', 0, 0x40000) | Out-Null",
    };
    std::vector<std::wstring> childArguments = {L"--child", L"args"};
    childArguments.insert(childArguments.end(), arguments.begin(), arguments.end());

    const auto run = win::runCaptured(testProgramPath(), childArguments);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exitCode, 0u);
    const std::vector<std::string> received = lines(run->output);
    ASSERT_EQ(received.size(), arguments.size()) << run->output;
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(received[i], win::toUtf8(arguments[i])) << "argument " << i;
}

TEST(RunCaptured, GivesTheExitCodeAndOnlyStandardOutput)
{
    for (const unsigned long code : {0ul, 1ul, 3ul, 255ul}) {
        const auto run = win::runCaptured(testProgramPath(), {L"--child", L"exit", std::to_wstring(code)});
        ASSERT_TRUE(run) << code;
        EXPECT_EQ(run->exitCode, code);
        EXPECT_EQ(run->output, "exiting\r\n") << "bytes unchanged, standard error left out";
    }
}

TEST(RunCaptured, ReadsMoreOutputThanThePipeHolds)
{
    const size_t size = 1024 * 1024 + 7;
    const auto run = win::runCaptured(testProgramPath(), {L"--child", L"flood", std::to_wstring(size)});
    ASSERT_TRUE(run);
    ASSERT_EQ(run->output.size(), size);
    for (size_t i = 0; i < size; i += 4093)
        ASSERT_EQ(run->output[i], floodByte(i)) << "at " << i;
}

TEST(RunCaptured, AProgramThatCannotStartGivesNothing)
{
    EXPECT_FALSE(win::runCaptured(L"tarvo-no-such-program", {}));
    EXPECT_FALSE(win::runCaptured(L"C:\\no\\such\\folder\\tasklist.exe", {L"/NH"}));
}

// Found on the PATH by its bare name, as the single-instance check runs it.
// Wine's tasklist prints nothing; Windows prints the list or an information line.
TEST(RunCaptured, RunsTheSystemsTasklist)
{
    const auto run = win::runCaptured(L"tasklist", {L"/FI", L"IMAGENAME eq Tarvo.exe", L"/FO", L"CSV", L"/NH"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exitCode, 0u);
}

TEST(CodePages, ConsoleTextIsDecodedFromItsCodePage)
{
    const struct {
        unsigned codePage;
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {936, fixture("tasklist/no_tasks_zh_cn.txt"), L"信息: 没有运行的任务匹配指定标准。\r\n"},
        {1252, "caf\xe9", L"café"},
        {65001, "\xe6\x8f\x90\xe7\xa4\xba", L"提示"},
        {1252, "", L""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(win::fromCodePage(c.bytes, c.codePage), c.text) << "code page " << c.codePage;
        EXPECT_EQ(win::fromCodePage(win::toUtf8(c.text), 65001), c.text) << "UTF-8 round trip";
    }
}

} // namespace
