/*
 * Tests DebugLogService. logFile picks Tarvo/debug.log under an absolute XDG_STATE_HOME, or under
 * ~/.local/state otherwise. log echoes each message to stdout, appends it with a timestamp, moves
 * a full file to a single .1, keeps the file and folder closed to other users, and survives a
 * failing write. Each test points XDG_STATE_HOME at a temporary folder through ScopedEnv, captures
 * stdout with gtest's helpers, and reads the file back through logLines. The last test lays link,
 * hard-link and other-owner traps and checks that the file each one targets keeps its content and
 * mode.
 */
#include "services/debug_log_service.h"

#include "support/temp_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

// Returns an empty list for a missing file. Otherwise it checks that the text ends in one newline
// and has no carriage returns.
QStringList logLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.endsWith(u'\n'));
    EXPECT_FALSE(text.contains(u'\r'));
    // Dropping the final newline keeps split from yielding an empty last element.
    text.chop(1);
    return text.split(u'\n');
}

} // namespace

TEST(DebugLog, LivesInTarvoUnderTheUsersStateFolderNeverTheTemporaryOne)
{
    QTemporaryDir stateHome;
    {
        // ScopedEnv restores the variable when the block ends.
        ScopedEnv env("XDG_STATE_HOME", stateHome.path().toUtf8());
        EXPECT_EQ(DebugLogService::logFile(), stateHome.path() + QStringLiteral("/Tarvo/debug.log"));
        EXPECT_TRUE(QDir(stateHome.path() + QStringLiteral("/Tarvo")).exists()) << "reading it creates the folder";
    }
    // APPDATA is set only to show that it is ignored here.
    ScopedEnv appData("APPDATA", stateHome.path().toUtf8());
    const QString fallback = QDir::homePath() + QStringLiteral("/.local/state/Tarvo/debug.log");
    // A null QByteArray means unset. Empty and relative values must fall back to the home folder
    // just as unset does.
    for (const QByteArray &unsetEmptyOrRelative : {QByteArray(), QByteArray(""), QByteArray("relative/state")}) {
        std::optional<ScopedEnv> env;
        if (unsetEmptyOrRelative.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            env.emplace("XDG_STATE_HOME", unsetEmptyOrRelative);
        EXPECT_EQ(DebugLogService::logFile(), fallback) << "APPDATA is Windows' own";
    }
}

TEST(DebugLog, AppendsStampedLinesAndEchoesTheBareMessage)
{
    QTemporaryDir appData;
    ScopedEnv env("XDG_STATE_HOME", appData.path().toUtf8());
    // Capturing keeps the echoes out of the test output and lets them be compared.
    testing::internal::CaptureStdout();
    DebugLogService::log(QStringLiteral("[xray] 启动 核心"));
    DebugLogService::log(QStringLiteral("第一行\n第二行"));
    const std::string echoed = testing::internal::GetCapturedStdout();
    // The echo carries no timestamp, and the message with a line break is printed as it is.
    EXPECT_EQ(echoed, "[xray] 启动 核心\n第一行\n第二行\n");

    const QStringList lines = logLines(DebugLogService::logFile());
    ASSERT_EQ(lines.size(), 3);
    // The stamp is the date, T, and the time to milliseconds, optionally with three more
    // microsecond digits, in brackets and followed by one space.
    static const QRegularExpression stamped(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] )"));
    EXPECT_TRUE(stamped.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [xray] 启动 核心")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] 第一行")));
    // Only the first line of a multi-line message gets a stamp.
    EXPECT_EQ(lines[2], QStringLiteral("第二行")) << "a message with a line break spans lines as it is";
}

TEST(DebugLog, IsReadableByItsOwnerOnlyEvenWhenAnOlderFileWasNot)
{
    QTemporaryDir appData;
    ScopedEnv env("XDG_STATE_HOME", appData.path().toUtf8());
    // Group and other read and write bits, none of which the file may keep.
    const QFile::Permissions others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
    testing::internal::CaptureStdout();
    DebugLogService::log(QStringLiteral("fresh"));
    EXPECT_EQ(QFile::permissions(DebugLogService::logFile()) & others, QFile::Permissions());
    // The folder must also deny others execute, which for a folder means entering it.
    EXPECT_EQ(QFile::permissions(appData.path() + QStringLiteral("/Tarvo")) & (others | QFile::ExeOther),
              QFile::Permissions());

    // The test widens the mode itself, so the next log call must narrow it again.
    QFile::setPermissions(DebugLogService::logFile(), QFile::permissions(DebugLogService::logFile()) | QFile::ReadOther);
    DebugLogService::log(QStringLiteral("again"));
    // Ends the capture started above; the output is not needed.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(QFile::permissions(DebugLogService::logFile()) & others, QFile::Permissions());
}

TEST(DebugLog, MovesAFullFileAsideKeepingOneOlderFile)
{
    QTemporaryDir appData;
    ScopedEnv env("XDG_STATE_HOME", appData.path().toUtf8());
    const QString file = DebugLogService::logFile();
    const QString previous = file + QStringLiteral(".1");
    const auto fill = [](const QString &path, char byte, qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, byte));
    };
    testing::internal::CaptureStdout();
    // 100 bytes below the limit leaves room for "fits" plus its stamp and newline, so no rotation
    // happens yet.
    fill(file, 'a', DebugLogService::maxFileBytes - 100);
    DebugLogService::log(QStringLiteral("fits"));
    EXPECT_FALSE(QFile::exists(previous));
    EXPECT_TRUE(logLines(file).last().endsWith(QStringLiteral("] fits")));

    // A small stale .1 shows that rotation replaces it rather than keeping both.
    fill(previous, 'o', 10);
    // 200 characters no longer fit in the space left, so the full file must move to .1 first.
    DebugLogService::log(QString(200, u'x'));
    testing::internal::GetCapturedStdout();
    // Only the moved full file, not the 10-byte stale one, can be this large.
    EXPECT_GT(QFileInfo(previous).size(), DebugLogService::maxFileBytes - 100);
    QFile old(previous);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_TRUE(old.readAll().startsWith("aaaa")) << "the full file moved aside, replacing the older one";
    const QStringList lines = logLines(file);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QString(200, u'x'))) << "the new file starts with the line that did not fit";
}

TEST(DebugLog, NeverTruncatesAndRecreatesADeletedFolder)
{
    QTemporaryDir appData;
    ScopedEnv env("XDG_STATE_HOME", appData.path().toUtf8());
    testing::internal::CaptureStdout();
    DebugLogService::log(QStringLiteral("one"));
    DebugLogService::log(QStringLiteral("two"));
    EXPECT_EQ(logLines(DebugLogService::logFile()).size(), 2);

    // Removing the folder tests that log recreates it instead of failing.
    QDir(appData.path() + QStringLiteral("/Tarvo")).removeRecursively();
    DebugLogService::log(QStringLiteral("three"));
    testing::internal::GetCapturedStdout();
    const QStringList lines = logLines(DebugLogService::logFile());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] three")));
}

TEST(DebugLog, AFailingWriteLosesTheLineButNotTheCaller)
{
    QTemporaryDir appData;
    // A file where the folder should be: the folder cannot be made.
    QFile blocker(appData.path() + QStringLiteral("/Tarvo"));
    // A plain file at the folder's path makes creating the folder impossible.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScopedEnv env("XDG_STATE_HOME", appData.path().toUtf8());
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(DebugLogService::log(QStringLiteral("still echoed")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still echoed\n");
}

TEST(DebugLog, TimeStampLeavesOutZeroMicroseconds)
{
    // Local time is used because the expected stamps are local wall-clock time, whatever the time
    // zone.
    const QDateTime local(QDate(2024, 5, 1), QTime(9, 3, 7, 125));
    const qint64 micros = local.toMSecsSinceEpoch() * 1000;
    // 42 extra microseconds give six fractional digits; an exact millisecond gives three; a
    // midnight value still shows its 5 microseconds.
    EXPECT_EQ(DebugLogService::timeStamp(micros + 42), QStringLiteral("2024-05-01T09:03:07.125042"));
    EXPECT_EQ(DebugLogService::timeStamp(micros), QStringLiteral("2024-05-01T09:03:07.125"));
    EXPECT_EQ(DebugLogService::timeStamp(micros + 999), QStringLiteral("2024-05-01T09:03:07.125999"));
    const QDateTime midnight(QDate(2024, 12, 31), QTime(0, 0));
    EXPECT_EQ(DebugLogService::timeStamp(midnight.toMSecsSinceEpoch() * 1000 + 5),
              QStringLiteral("2024-12-31T00:00:00.000005"));
}

// --- Another user's traps --------------------------------------------------

namespace {

struct Trap {
    const char *what;
    // Lays the trap in the state folder; returns the file that must stay untouched.
    std::function<QString(const QString &stateHome, const QString &elsewhere)> lay;
    // Set for traps that chown to another user, which only root can do.
    bool needsRoot = false;
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    // "<missing>" stands for an absent file, so a file the log creates shows up as changed.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString victim(const QString &elsewhere)
{
    const QString path = elsewhere + QStringLiteral("/victim.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("the user's own file\n");
    file.close();
    // Readable by others, so any narrowing of its mode by log would show.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    return path;
}

} // namespace

TEST(DebugLog, NeverWritesThroughALinkOrIntoAFolderOrFileOfAnotherUser)
{
    const Trap traps[] = {
        {"the folder is a link to another folder",
         [](const QString &home, const QString &elsewhere) {
             // The Tarvo folder itself is a symbolic link, so a log that followed it would write
             // into elsewhere.
             QFile::link(elsewhere, home + QStringLiteral("/Tarvo"));
             return elsewhere + QStringLiteral("/debug.log");
         }},
        {"the file is a link to a file of the user's",
         [](const QString &home, const QString &elsewhere) {
             QDir().mkpath(home + QStringLiteral("/Tarvo"));
             const QString target = victim(elsewhere);
             QFile::link(target, home + QStringLiteral("/Tarvo/debug.log"));
             return target;
         }},
        {"the file is a dangling link where a file would be created",
         [](const QString &home, const QString &elsewhere) {
             QDir().mkpath(home + QStringLiteral("/Tarvo"));
             // Opening the link with create would make created.txt in elsewhere.
             QFile::link(elsewhere + QStringLiteral("/created.txt"), home + QStringLiteral("/Tarvo/debug.log"));
             return elsewhere + QStringLiteral("/created.txt");
         }},
        {"the file is a second name of a file of the user's",
         [](const QString &home, const QString &elsewhere) {
             QDir().mkpath(home + QStringLiteral("/Tarvo"));
             const QString target = victim(elsewhere);
             ::link(QFile::encodeName(target).constData(), QFile::encodeName(home + QStringLiteral("/Tarvo/debug.log")).constData());
             return target;
         }},
        {"the folder belongs to another user",
         [](const QString &home, const QString &) {
             const QString folder = home + QStringLiteral("/Tarvo");
             QDir().mkpath(folder);
             // In Qt's permission flags 0x7777 grants read, write and execute to every class.
             QFile::setPermissions(folder, QFile::Permissions::fromInt(0x7777));
             // Hands the folder to another user and group id, which needs root.
             EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
             return folder + QStringLiteral("/debug.log");
         },
         true},
        {"the file belongs to another user",
         [](const QString &home, const QString &) {
             const QString folder = home + QStringLiteral("/Tarvo");
             QDir().mkpath(folder);
             QFile file(folder + QStringLiteral("/debug.log"));
             file.open(QIODevice::WriteOnly);
             file.close();
             EXPECT_EQ(::chown(QFile::encodeName(file.fileName()).constData(), 65534, 65534), 0);
             return file.fileName();
         },
         true},
    };
    for (const Trap &trap : traps) {
        SCOPED_TRACE(trap.what);
        // Root-only traps are reported and skipped rather than failed.
        if (trap.needsRoot && ::geteuid() != 0) {
            std::printf("skipped without root: %s\n", trap.what);
            continue;
        }
        QTemporaryDir stateHome;
        QTemporaryDir elsewhere;
        const QString untouched = trap.lay(stateHome.path(), elsewhere.path());
        // Content and mode are taken before log runs, so any write or mode change is caught.
        const QByteArray before = contents(untouched);
        const QFile::Permissions modeBefore = QFile::permissions(untouched);
        ScopedEnv env("XDG_STATE_HOME", stateHome.path().toUtf8());
        testing::internal::CaptureStdout();
        EXPECT_NO_THROW(DebugLogService::log(QStringLiteral("visited example.com")));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "visited example.com\n") << "the echo still shows it";
        EXPECT_EQ(contents(untouched), before);
        EXPECT_EQ(QFile::permissions(untouched), modeBefore);
    }
}
