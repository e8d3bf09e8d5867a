#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

// Runs the event loop until `task` finishes or `timeout` passes, then gives
// its result or rethrows what it threw. A task that outlives the time-out
// fails the test with std::runtime_error instead of hanging it.
namespace testing_support {

struct TimedOut : std::runtime_error {
    TimedOut() : std::runtime_error("the awaited task did not finish in time") {}
};

template <typename T>
T await(QCoro::Task<T> &&task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                result = true;
            } else {
                result = co_await std::move(inner);
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!finished) {
        QTimer::singleShot(timeout, &loop, [&] { loop.quit(); });
        loop.exec();
    }
    if (!finished)
        throw TimedOut();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace testing_support
