/*
 * Runs probe work off the caller's thread and spreads probe coroutines over a bounded number of
 * concurrent lanes. ProbeThread owns a running QThread with a home object on it. post queues jobs
 * to that thread, and deliver queues callbacks back to the thread that built the ProbeThread.
 * runInLanes starts coroutines that share one Lanes record and take positions from it.
 */
#include "services/probe_lanes.h"

#include <QThread>

#include <algorithm>
#include <vector>

struct ProbeThread::Parts {
    QThread thread;
    QObject *home = new QObject; // deleted on the thread when it ends
    QObject inbox; // lives on the caller's thread
};

ProbeThread::ProbeThread(const QString &name) : parts_(std::make_unique<Parts>())
{
    parts_->home->moveToThread(&parts_->thread);
    QObject::connect(&parts_->thread, &QThread::finished, parts_->home, &QObject::deleteLater);
    parts_->thread.setObjectName(name);
    parts_->thread.start();
}

ProbeThread::~ProbeThread()
{
    parts_->thread.quit();
    parts_->thread.wait();
}

void ProbeThread::post(std::function<void(QObject *home)> job)
{
    QObject *home = parts_->home;
    // home lives on the probe thread, so the default connection queues the job there.
    QMetaObject::invokeMethod(home, [home, job = std::move(job)] { job(home); });
}

void ProbeThread::deliver(std::function<void()> delivery)
{
    QMetaObject::invokeMethod(&parts_->inbox, std::move(delivery), Qt::QueuedConnection);
}

namespace {

struct Lanes {
    qsizetype count;
    qsizetype laneCount;
    LaneOrder order;
    std::function<QCoro::Task<void>(qsizetype)> probe;
    std::function<bool()> stopped;
    qsizetype nextFree = 0;

    bool stopping() const { return stopped && stopped(); }
    // Strided lanes step by laneCount: with 5 positions and 2 lanes, lane 0 takes 0, 2, 4 and lane
    // 1 takes 1, 3. Otherwise every lane draws from the shared nextFree, so a lane whose probe
    // ends early takes the next position.
    qsizetype after(qsizetype position) { return order == LaneOrder::strided ? position + laneCount : nextFree++; }
};

QCoro::Task<void> runLane(qsizetype lane, Lanes &lanes)
{
    qsizetype position = lanes.order == LaneOrder::strided ? lane : lanes.nextFree++;
    // stopped() is checked only between probes; a probe already started runs to its end.
    while (position < lanes.count && !lanes.stopping()) {
        QCoro::Task<void> probed = lanes.probe(position);
        co_await probed;
        position = lanes.after(position);
    }
}

} // namespace

QCoro::Task<void> runInLanes(qsizetype count, qsizetype laneCount, LaneOrder order,
                             std::function<QCoro::Task<void>(qsizetype position)> probe, std::function<bool()> stopped)
{
    // At least one lane runs, and never more lanes than positions, so count 0 finishes at once.
    // lanes outlives every lane because each lane is awaited below.
    Lanes lanes{count, std::max<qsizetype>(laneCount, 1), order, std::move(probe), std::move(stopped)};
    std::vector<QCoro::Task<void>> running;
    for (qsizetype lane = 0; lane < std::min(lanes.laneCount, count); ++lane)
        running.push_back(runLane(lane, lanes));
    for (QCoro::Task<void> &lane : running)
        co_await lane;
}
