#include "common/async.h"

#include "common/console.h"
#include "common/errors.h"

#include <cstdio>

namespace {

QCoro::Task<void> runGuarded(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        consoleLine(QStringLiteral("[app] %1 失败: %2").arg(what, errorText(std::current_exception())));
    }
}

} // namespace

void startWithoutWaiting(QCoro::Task<void> &&task, QString what)
{
    // Tasks run eagerly; dropping the guard's handle lets it finish on its own.
    (void)runGuarded(std::move(task), std::move(what));
}
