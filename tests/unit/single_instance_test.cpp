#include "platform/portable/process_list.h"
#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string fixture(const char *name)
{
    QFile file(QStringLiteral(TARVO_FIXTURES_DIR "/tasklist/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

// Processes named like the application ("Tarvo", a copy of sleep) that run
// under a user id of their own; ended when the holder goes.
class ProgramCopies {
public:
    ProgramCopies()
    {
        // Readable and runnable by every user id.
        folder_.setAutoRemove(true);
        QFile::setPermissions(folder_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QFile::copy(QStringLiteral("/bin/sleep"), program());
    }
    ~ProgramCopies()
    {
        for (const auto &process : processes_) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    ProgramCopies(const ProgramCopies &) = delete;
    ProgramCopies &operator=(const ProgramCopies &) = delete;

    QString program() const { return QDir(folder_.path()).filePath(QString::fromLatin1(programImageName)); }

    bool startAs(uid_t user)
    {
        const QString id = QString::number(user);
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                                   QStringLiteral("--clear-groups"), program(), QStringLiteral("30")});
        const bool started = process->waitForStarted(5000);
        processes_.push_back(std::move(process));
        return started;
    }

private:
    QTemporaryDir folder_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// The check as a process of the user `user` makes it: 1 when it finds
// another instance, 0 when not, anything else when the child failed.
int checkAs(uid_t user)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(2);
        ::_exit(isAnotherInstanceRunning() ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool namedLikeTheProgram(const std::string &name)
{
    return name == programImageName;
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
    const auto names = runningProcessNames(::getuid());
    EXPECT_NE(std::find(names.begin(), names.end(), "sleep"), names.end());
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(programImageName)), 0)
        << "the test program is not the application";
    EXPECT_FALSE(isAnotherInstanceRunning());
    sleeper.kill();
    sleeper.waitForFinished(5000);
}

// User ids of their own, so that copies other people run on this machine
// cannot take part.
TEST(SingleInstance, OnlyTheCurrentUsersCopiesCount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting processes of other users needs root";
    constexpr uid_t someone = 64998;
    constexpr uid_t someoneElse = 64999;
    ProgramCopies copies;
    ASSERT_TRUE(copies.startAs(someoneElse));
    ASSERT_TRUE(copies.startAs(someoneElse));
    const auto waitForCopies = [](uid_t user, long expected) {
        for (int i = 0; i < 100; ++i) {
            const auto names = runningProcessNames(user);
            if (std::count_if(names.begin(), names.end(), namedLikeTheProgram) == expected)
                return true;
            ::usleep(50'000);
        }
        return false;
    };
    ASSERT_TRUE(waitForCopies(someoneElse, 2)) << "setpriv ran the copies";

    EXPECT_TRUE(waitForCopies(someone, 0)) << "another user's processes are not this user's";
    EXPECT_EQ(checkAs(someone), 0) << "two copies of another user do not stop this user's start";
    EXPECT_EQ(checkAs(someoneElse), 1) << "that user's own copies do";
}
