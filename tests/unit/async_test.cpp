#include "common/async.h"
#include "common/errors.h"

#include "support/await.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>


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
