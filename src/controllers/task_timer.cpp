/*
 * Makes a caller-owned QTimer that starts a fresh `task` on each timeout; the timer is the
 * connection's context, so destroying it drops the handler.
 */
#include "controllers/task_timer.h"

#include "common/async.h"

#include <QTimer>

std::unique_ptr<QTimer> taskTimer(bool singleShot, std::function<QCoro::Task<void>()> task, QString what)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(singleShot);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                     [task = std::move(task), what = std::move(what)] { startWithoutWaiting(task(), what); });
    return timer;
}
