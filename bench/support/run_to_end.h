#pragma once

#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

// Runs `task` on this thread's event loop until it finishes; its result.
template <typename T>
T runToEnd(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        result = co_await std::move(inner);
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!result)
        loop.exec();
    return std::move(*result);
}

// Runs `task` on this thread's event loop until it finishes.
inline void runToEnd(QCoro::Task<void> &&task)
{
    QEventLoop loop;
    bool finished = false;
    auto runner = [&](QCoro::Task<void> inner) -> QCoro::Task<void> {
        co_await std::move(inner);
        finished = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!finished)
        loop.exec();
}
