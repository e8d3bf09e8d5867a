/*
 * Checks SerialWorker, which runs jobs one at a time on a thread other than the caller's and in
 * the order they were asked for, while the caller's event loop keeps turning. run() hands back a
 * QCoro task that starts at once; a job's exception reaches only the awaiter of that task.
 * runBlocking waits behind jobs already queued and throws straight to its caller. Destroying the
 * worker still runs any queued job nobody awaited. Notes collects what the jobs did under a mutex,
 * because the jobs write it from the worker thread.
 */
#include "common/serial_worker.h"

#include "common/errors.h"

#include "support/await.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testing_support::await;

namespace {

// Waits, a bounded time, for `flag`: only the asking thread's event loop sets it.
bool waitFor(const std::atomic<bool> &flag)
{
    // Polls up to 5000 times, 1 ms apart, which is about five seconds, then returns whatever the
    // flag last held.
    for (int step = 0; step < 5000 && !flag; ++step)
        std::this_thread::sleep_for(1ms);
    return flag;
}

// The jobs' notes, written from the worker thread.
struct Notes {
    // Called from the worker thread while the test thread may read, hence the lock.
    void add(QString note)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        list.push_back(std::move(note));
    }
    // Returns a copy taken under the lock, so the caller compares a stable list.
    std::vector<QString> taken()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
    std::mutex mutex;
    std::vector<QString> list;
};

} // namespace

// The single-shot timer can fire only if the awaiting thread's loop runs while the job polls. Run
// on the asking thread, the job would block that loop, waitFor would give up and sawTimer would
// stay false.
TEST(SerialWorker, AJobBlocksItsOwnThreadWhileTheAskingThreadsLoopTurns)
{
    SerialWorker worker;
    std::atomic<bool> timerFired = false;
    QTimer::singleShot(1ms, [&] { timerFired = true; });
    bool sawTimer = false;
    Qt::HANDLE jobThread = nullptr;
    const std::function<void()> job = [&] {
        jobThread = QThread::currentThreadId();
        sawTimer = waitFor(timerFired);
    };
    // The 10 s bound is longer than waitFor's five-second give-up.
    await(worker.run(job), 10s);
    EXPECT_TRUE(sawTimer) << "the asking thread's timer fired while the job waited";
    EXPECT_NE(jobThread, QThread::currentThreadId());
}

TEST(SerialWorker, JobsRunInTheOrderAskedAndAFailureReachesOnlyItsOwnAwaiter)
{
    SerialWorker worker;
    Notes notes;
    const std::function<void()> slow = [&] {
        std::this_thread::sleep_for(20ms);
        notes.add(QStringLiteral("slow"));
    };
    const std::function<void()> failing = [&] {
        notes.add(QStringLiteral("failing"));
        throw PlatformError(QStringLiteral("gsettings did not answer"));
    };
    const std::function<void()> quick = [&] { notes.add(QStringLiteral("quick")); };
    // Tasks start at once: all three are queued before any is awaited.
    QCoro::Task<void> first = worker.run(slow);
    QCoro::Task<void> second = worker.run(failing);
    QCoro::Task<void> third = worker.run(quick);

    // Awaiting the third task first shows that the queue carried on past the failing job. The
    // notes confirm the order below.
    await(std::move(third), 10s);
    try {
        await(std::move(second), 10s);
        ADD_FAILURE() << "the failure was lost";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("gsettings did not answer"));
    }
    EXPECT_NO_THROW(await(std::move(first), 10s));
    EXPECT_EQ(notes.taken(), (std::vector<QString>{QStringLiteral("slow"), QStringLiteral("failing"), QStringLiteral("quick")}));
}

TEST(SerialWorker, ABlockingRunWaitsBehindQueuedJobsAndTheEndRunsWhatIsLeft)
{
    Notes notes;
    const std::function<void()> slow = [&] {
        std::this_thread::sleep_for(20ms);
        notes.add(QStringLiteral("queued"));
    };
    {
        SerialWorker worker;
        QCoro::Task<void> queued = worker.run(slow);
        worker.runBlocking([&] { notes.add(QStringLiteral("blocking")); });
        EXPECT_EQ(notes.taken(), (std::vector<QString>{QStringLiteral("queued"), QStringLiteral("blocking")}));
        // A throwing blocking job throws straight out of runBlocking and adds no note.
        EXPECT_THROW(worker.runBlocking([] { throw PlatformError(QStringLiteral("Access is denied.")); }), PlatformError);

        // Never awaited: the worker's end still runs it (a clearing asked
        // for on the way out must happen).
        QCoro::Task<void> last = worker.run(slow);
    }
    // The queued job, the blocking one and the never-awaited last job: three notes once the worker
    // has been destroyed.
    EXPECT_EQ(notes.taken().size(), 3u);
}
