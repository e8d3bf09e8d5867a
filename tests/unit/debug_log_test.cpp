#include "services/debug_log_service.h"

#include "support/temp_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

QStringList logLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.endsWith(u'\n'));
    EXPECT_FALSE(text.contains(u'\r'));
    text.chop(1);
    return text.split(u'\n');
}

} // namespace

TEST(DebugLog, LivesInTarvoUnderAppDataOrElseTheTemporaryFolder)
{
    QTemporaryDir appData;
    {
        ScopedEnv env("APPDATA", appData.path().toUtf8());
        EXPECT_EQ(DebugLogService::logFile(), appData.path() + QStringLiteral("/Tarvo/debug.log"));
        EXPECT_TRUE(QDir(appData.path() + QStringLiteral("/Tarvo")).exists()) << "reading it creates the folder";
    }
    for (const QByteArray &unsetOrEmpty : {QByteArray(), QByteArray("")}) {
        std::optional<ScopedEnv> env;
        if (unsetOrEmpty.isNull())
            qunsetenv("APPDATA");
        else
            env.emplace("APPDATA", unsetOrEmpty);
        EXPECT_EQ(DebugLogService::logFile(), QDir::tempPath() + QStringLiteral("/Tarvo/debug.log"));
    }
}

TEST(DebugLog, AppendsStampedLinesAndEchoesTheBareMessage)
{
    QTemporaryDir appData;
    ScopedEnv env("APPDATA", appData.path().toUtf8());
    testing::internal::CaptureStdout();
    DebugLogService::log(QStringLiteral("[xray] 启动 核心"));
    DebugLogService::log(QStringLiteral("第一行\n第二行"));
    const std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(echoed, "[xray] 启动 核心\n第一行\n第二行\n");

    const QStringList lines = logLines(DebugLogService::logFile());
    ASSERT_EQ(lines.size(), 3);
    static const QRegularExpression stamped(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] )"));
    EXPECT_TRUE(stamped.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [xray] 启动 核心")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] 第一行")));
    EXPECT_EQ(lines[2], QStringLiteral("第二行")) << "a message with a line break spans lines as it is";
}

TEST(DebugLog, IsReadableByItsOwnerOnlyEvenWhenAnOlderFileWasNot)
{
    QTemporaryDir appData;
    ScopedEnv env("APPDATA", appData.path().toUtf8());
    const QFile::Permissions others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
    testing::internal::CaptureStdout();
    DebugLogService::log(QStringLiteral("fresh"));
    EXPECT_EQ(QFile::permissions(DebugLogService::logFile()) & others, QFile::Permissions());
    EXPECT_EQ(QFile::permissions(appData.path() + QStringLiteral("/Tarvo")) & (others | QFile::ExeOther),
              QFile::Permissions());

    QFile::setPermissions(DebugLogService::logFile(), QFile::permissions(DebugLogService::logFile()) | QFile::ReadOther);
    DebugLogService::log(QStringLiteral("again"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(QFile::permissions(DebugLogService::logFile()) & others, QFile::Permissions());
}

TEST(DebugLog, MovesAFullFileAsideKeepingOneOlderFile)
{
    QTemporaryDir appData;
    ScopedEnv env("APPDATA", appData.path().toUtf8());
    const QString file = DebugLogService::logFile();
    const QString previous = file + QStringLiteral(".1");
    const auto fill = [](const QString &path, char byte, qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, byte));
    };
    testing::internal::CaptureStdout();
    fill(file, 'a', DebugLogService::maxFileBytes - 100);
    DebugLogService::log(QStringLiteral("fits"));
    EXPECT_FALSE(QFile::exists(previous));
    EXPECT_TRUE(logLines(file).last().endsWith(QStringLiteral("] fits")));

    fill(previous, 'o', 10);
    DebugLogService::log(QString(200, u'x'));
    testing::internal::GetCapturedStdout();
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
    ScopedEnv env("APPDATA", appData.path().toUtf8());
    testing::internal::CaptureStdout();
    DebugLogService::log(QStringLiteral("one"));
    DebugLogService::log(QStringLiteral("two"));
    EXPECT_EQ(logLines(DebugLogService::logFile()).size(), 2);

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
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScopedEnv env("APPDATA", appData.path().toUtf8());
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(DebugLogService::log(QStringLiteral("still echoed")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still echoed\n");
}

TEST(DebugLog, TimeStampLeavesOutZeroMicroseconds)
{
    const QDateTime local(QDate(2024, 5, 1), QTime(9, 3, 7, 125));
    const qint64 micros = local.toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(DebugLogService::timeStamp(micros + 42), QStringLiteral("2024-05-01T09:03:07.125042"));
    EXPECT_EQ(DebugLogService::timeStamp(micros), QStringLiteral("2024-05-01T09:03:07.125"));
    EXPECT_EQ(DebugLogService::timeStamp(micros + 999), QStringLiteral("2024-05-01T09:03:07.125999"));
    const QDateTime midnight(QDate(2024, 12, 31), QTime(0, 0));
    EXPECT_EQ(DebugLogService::timeStamp(midnight.toMSecsSinceEpoch() * 1000 + 5),
              QStringLiteral("2024-12-31T00:00:00.000005"));
}
