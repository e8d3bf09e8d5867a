#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

// The common skeleton of the latency tests: probes made on a thread of
// their own (so that a busy window neither delays a probe nor lengthens the
// time it measures), their results handed back on the caller's thread as
// each one ends, and a bounded number of lanes that take the positions.

// A thread with its own event loop where the probes' sockets live. Made
// and destroyed on the caller's thread; destroying it ends the thread first,
// so that nothing can hand a result back any more.
class ProbeThread {
public:
    explicit ProbeThread(const QString &name);
    ~ProbeThread();
    Q_DISABLE_COPY_MOVE(ProbeThread)

    // Runs `job` on the probe thread with the thread's own object, which
    // the probe may take as its parent.
    void post(std::function<void(QObject *home)> job);
    // Runs `delivery` on the caller's thread, from its event loop.
    void deliver(std::function<void()> delivery);

    // Awaits one probe: `launch(home, report)` runs on the probe thread and
    // calls `report` there once with the result; the waiting coroutine
    // resumes with it on the caller's thread. Name it before co_await: GCC 12
    // mishandles some temporary awaiters.
    template <typename Result>
    class Outcome {
    public:
        using Report = std::function<void(Result)>;
        using Launch = std::function<void(QObject *home, Report report)>;
        Outcome(ProbeThread &thread, Launch launch) : thread_(thread), launch_(std::move(launch)) {}

        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            ProbeThread *thread = &thread_;
            thread_.post([this, thread, waiting, launch = std::move(launch_)](QObject *home) {
                launch(home, [this, thread, waiting](Result result) {
                    thread->deliver([this, waiting, result = std::move(result)] {
                        result_ = result;
                        waiting.resume();
                    });
                });
            });
        }
        Result await_resume() { return std::move(result_); }

    private:
        ProbeThread &thread_;
        Launch launch_;
        Result result_{};
    };

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// How the lanes share the positions.
enum class LaneOrder {
    // Lane k takes positions k, k + lanes, k + 2 * lanes, ... one after another.
    strided,
    // Each lane takes the next position nobody took yet when it is free.
    firstFree,
};

// Runs `probe(position)` for every position below `count`, at most
// `laneCount` at once, and returns when every lane is done. A lane takes no
// new position once `stopped()` is true.
QCoro::Task<void> runInLanes(qsizetype count, qsizetype laneCount, LaneOrder order,
                             std::function<QCoro::Task<void>(qsizetype position)> probe,
                             std::function<bool()> stopped = {});
