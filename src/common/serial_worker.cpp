#include "common/serial_worker.h"

#include <QObject>
#include <QThread>

#include <coroutine>
#include <exception>

struct SerialWorker::Parts {
    QThread thread;
    // Lives on the worker thread: jobs are posted to it.
    QObject jobs;
    // Lives on the asking thread: ends of jobs are posted to it.
    QObject ends;
};

namespace {

// Built by a constructor and named where awaited: GCC 12 destroys some
// temporary awaiters twice.
class JobEnd {
public:
    JobEnd(QObject &jobs, QObject &ends, const std::function<void()> &job) : jobs_(jobs), ends_(ends), job_(job) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        QMetaObject::invokeMethod(&jobs_, [this, waiting] {
            try {
                job_();
            } catch (...) {
                failure_ = std::current_exception();
            }
            QMetaObject::invokeMethod(&ends_, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }

    void await_resume() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    QObject &jobs_;
    QObject &ends_;
    const std::function<void()> &job_;
    std::exception_ptr failure_;
};

} // namespace

SerialWorker::SerialWorker() : parts_(std::make_unique<Parts>())
{
    parts_->thread.setObjectName(QStringLiteral("SerialWorker"));
    parts_->jobs.moveToThread(&parts_->thread);
    parts_->thread.start();
}

SerialWorker::~SerialWorker()
{
    // Queued behind the jobs already asked for, so that those still run.
    QThread *thread = &parts_->thread;
    QMetaObject::invokeMethod(&parts_->jobs, [thread] { thread->quit(); }, Qt::QueuedConnection);
    parts_->thread.wait();
}

QCoro::Task<void> SerialWorker::run(const std::function<void()> &job)
{
    JobEnd end(parts_->jobs, parts_->ends, job);
    co_await end;
}

void SerialWorker::runBlocking(const std::function<void()> &job)
{
    std::exception_ptr failure;
    QMetaObject::invokeMethod(&parts_->jobs, [&job, &failure] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    }, Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}
