#pragma once

#include <QObject>

#include <coroutine>
#include <deque>
#include <utility>

// Lets asynchronous operations run one at a time, in the order they asked:
//     const TurnQueue::Turn turn = co_await queue.next();
// The turn passes on when `turn` goes out of scope. A waiter is resumed from
// the event loop, never inside the frame of the one that finished before it.
class TurnQueue {
public:
    class Turn {
    public:
        explicit Turn(TurnQueue *queue) : queue_(queue) {}
        Turn(Turn &&other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Turn &operator=(Turn &&) = delete;
        ~Turn()
        {
            if (queue_)
                queue_->passOn();
        }

    private:
        TurnQueue *queue_;
    };

    struct Awaiter {
        TurnQueue &queue;
        bool await_ready() const noexcept
        {
            if (queue.busy_)
                return false;
            queue.busy_ = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { queue.waiting_.push_back(waiter); }
        Turn await_resume() noexcept { return Turn(&queue); }
    };

    Awaiter next() { return Awaiter{*this}; }

private:
    void passOn();

    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
    QObject context_;
};
