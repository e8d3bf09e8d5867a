#include "common/async.h"

#include "common/errors.h"

#include <cstdio>

namespace {

QCoro::Task<void> runGuarded(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const QByteArray line = QStringLiteral("[app] %1 失败: %2\n")
                                    .arg(what, errorText(std::current_exception()))
                                    .toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
}

} // namespace

void startWithoutWaiting(QCoro::Task<void> &&task, QString what)
{
    // Tasks run eagerly; dropping the guard's handle lets it finish on its own.
    (void)runGuarded(std::move(task), std::move(what));
}
