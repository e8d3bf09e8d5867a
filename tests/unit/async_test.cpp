#include "common/async.h"
#include "common/errors.h"
#include "common/turn_queue.h"

#include "support/await.h"

#include <QCoro/QCoroTimer>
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
