#include "common/async.h"
#include "common/errors.h"
#include "common/turn_queue.h"
#include "services/debug_log_service.h"

#include "support/await.h"
#include "support/temp_env.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>


using namespace std::chrono_literals;

namespace {

QCoro::Task<void> failLater(bool &reached)
{
    QTimer timer;
    timer.start(1ms);
    co_await timer;
    reached = true;
    throw AppException(QStringLiteral("后台失败"));
}

QCoro::Task<void> failLaterWith(bool &reached, QString message)
{
    QTimer timer;
    timer.start(1ms);
    co_await timer;
    reached = true;
    throw PlatformError(message);
}

// Turns the event loop until `reached`, and a little longer for the guard.
QCoro::Task<void> untilReached(const bool &reached)
{
    while (!reached) {
        QTimer t;
        t.start(1ms);
        co_await t;
    }
    QTimer settle;
    settle.start(5ms);
    co_await settle;
}

QCoro::Task<void> waitAndNote(int &value)
{
    QTimer timer;
    timer.start(5ms);
    co_await timer;
    value = 7;
}

} // namespace

TEST(StartWithoutWaiting, RunsTheTaskToItsEndAfterTheCallerMovesOn)
{
    int value = 0;
    startWithoutWaiting(waitAndNote(value), QStringLiteral("测试"));
    EXPECT_EQ(value, 0);
    testing_support::await([](int &v) -> QCoro::Task<void> {
        while (v == 0) {
            QTimer t;
            t.start(1ms);
            co_await t;
        }
    }(value), 5s);
    EXPECT_EQ(value, 7);
}

TEST(StartWithoutWaiting, CatchesAndReportsWhatTheTaskThrows)
{
    testing::internal::CaptureStdout();
    bool reached = false;
    startWithoutWaiting(failLater(reached), QStringLiteral("刷新订阅"));
    testing_support::await([](bool &r) -> QCoro::Task<void> {
        while (!r) {
            QTimer t;
            t.start(1ms);
            co_await t;
        }
        QTimer settle;
        settle.start(5ms);
        co_await settle;
    }(reached), 5s);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("刷新订阅"), std::string::npos);
    EXPECT_NE(output.find("Exception: 后台失败"), std::string::npos);
}

TEST(StartWithoutWaiting, WritesTheFailureToTheDebugLogWithoutTheCredentialsOfItsLinks)
{
    QTemporaryDir stateHome;
    ScopedEnv logFolder(debugLogFolderVariable, stateHome.path().toUtf8());
    const struct {
        const char *what;
        QString failure;
        QString logged;
        QString secret;
    } cases[] = {
        {"a subscription address", QStringLiteral("拉取 https://sub.example/api/v1/client?token=s3cr3t 失败"),
         QStringLiteral("拉取 https://sub.example:443/*** 失败"), QStringLiteral("s3cr3t")},
        {"a share link", QStringLiteral("无法解析 vmess://eyJpZCI6InUxIn0= (第 2 行)"),
         QStringLiteral("无法解析 vmess://*** (第 2 行)"), QStringLiteral("eyJpZCI6InUxIn0")},
        {"user and password in an address", QStringLiteral("代理 http://alice:pw9@10.0.0.8:3128 无应答"),
         QStringLiteral("代理 http://10.0.0.8:3128 无应答"), QStringLiteral("pw9")},
        {"no link at all", QStringLiteral("磁盘已满"), QStringLiteral("磁盘已满"), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(DebugLogService::logFile());
        bool reached = false;
        startWithoutWaiting(failLaterWith(reached, c.failure), QStringLiteral("刷新订阅"));
        testing_support::await(untilReached(reached), 5s);

        QFile log(DebugLogService::logFile());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "a program without a console keeps the failure here";
        const QString text = QString::fromUtf8(log.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("] [app] 刷新订阅 失败: ") + c.logged)) << text.toStdString();
        if (!c.secret.isEmpty()) {
            EXPECT_FALSE(text.contains(c.secret)) << text.toStdString();
        }
    }
}

namespace {

// Takes a turn, notes its start, waits `hold` while holding it, notes its end.
QCoro::Task<void> takeTurn(TurnQueue &queue, std::vector<QString> &events, QString name, std::chrono::milliseconds hold)
{
    const TurnQueue::Turn turn = co_await queue.next();
    events.push_back(name + QStringLiteral(" starts"));
    QTimer timer;
    timer.start(hold);
    co_await timer;
    events.push_back(name + QStringLiteral(" ends"));
}

} // namespace

TEST(TurnQueue, TurnsRunOneAtATimeInTheOrderAsked)
{
    TurnQueue queue;
    std::vector<QString> events;
    // The first holds its turn longest: the others must still wait for it.
    QCoro::Task<void> first = takeTurn(queue, events, QStringLiteral("a"), 20ms);
    QCoro::Task<void> second = takeTurn(queue, events, QStringLiteral("b"), 1ms);
    QCoro::Task<void> third = takeTurn(queue, events, QStringLiteral("c"), 1ms);
    testing_support::await(std::move(third), 5s);
    testing_support::await(std::move(first), 5s);
    testing_support::await(std::move(second), 5s);
    const std::vector<QString> expected = {QStringLiteral("a starts"), QStringLiteral("a ends"),
                                           QStringLiteral("b starts"), QStringLiteral("b ends"),
                                           QStringLiteral("c starts"), QStringLiteral("c ends")};
    EXPECT_EQ(events, expected);
}

TEST(TurnQueue, AFreeQueueGivesTheTurnAtOnce)
{
    TurnQueue queue;
    std::vector<QString> events;
    QCoro::Task<void> only = takeTurn(queue, events, QStringLiteral("a"), 1ms);
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("a starts")}) << "no trip through the event loop";
    testing_support::await(std::move(only), 5s);
}
