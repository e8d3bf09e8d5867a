#include "platform/portable/process_list.h"
#include "platform/single_instance.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

std::string fixture(const char *name)
{
    QFile file(QStringLiteral(TARVO_FIXTURES_DIR "/tasklist/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

} // namespace

TEST(SingleInstance, CountsOnlyThisProgramInTasklistOutput)
{
    const struct {
        const char *fixture;
        int count;
        bool anotherRuns;
    } cases[] = {
        {"one_instance.csv", 1, false},
        {"two_instances.csv", 2, true},
        {"instance_and_core.csv", 1, false},  // the core's lower-case name does not count
        {"leftover_core_only.csv", 0, false}, // a core left over from an earlier run
        {"no_tasks.txt", 0, false},           // the informational line when nothing matches
    };
    for (const auto &c : cases) {
        const int count = countProgramInTasklist(fixture(c.fixture));
        EXPECT_EQ(count, c.count) << c.fixture;
        EXPECT_EQ(count > 1, c.anotherRuns) << c.fixture;
    }
    EXPECT_EQ(countProgramInTasklist(""), 0);
}

TEST(SingleInstance, ThePortableProcessListSeesRunningProcesses)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted(5000));
    const auto names = runningProcessNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "sleep"), names.end());
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(programImageName)), 0)
        << "the test program is not the application";
    EXPECT_FALSE(isAnotherInstanceRunning());
    sleeper.kill();
    sleeper.waitForFinished(5000);
}
