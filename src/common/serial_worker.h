#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

// Blocking jobs (a settings tool waited for, a registry write) run one after
// another on a thread of their own, so that the event loop of the thread that
// asks keeps turning. Made, used and destroyed on one thread, which runs an
// event loop.
class SerialWorker {
public:
    SerialWorker();
    // Runs the jobs still queued, then ends the thread. Whoever awaits them
    // is not resumed any more.
    ~SerialWorker();
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    // Runs `job` after the jobs queued before it and resumes on this thread
    // when it has ended, with what it threw. `job` must outlive the await.
    QCoro::Task<void> run(const std::function<void()> &job);
    // The same with this thread blocked until `job` has ended: for the last
    // moments of a program, when no event loop will turn again.
    void runBlocking(const std::function<void()> &job);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
