#include "common/turn_queue.h"

#include <QTimer>

void TurnQueue::passOn()
{
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    // The queue stays busy: the turn goes straight to the next waiter.
    const std::coroutine_handle<> next = waiting_.front();
    waiting_.pop_front();
    QTimer::singleShot(0, &context_, [next] { next.resume(); });
}
