#include "pages/guarded_action.h"

#include "i18n/user_message.h"
#include "pages/widgets/toast.h"

#include <QPointer>
#include <QWidget>

#include <exception>

QCoro::Task<GuardedOutcome> runGuarded(QWidget *screen, QCoro::Task<void> action, QString failureText)
{
    QPointer<QWidget> alive(screen);
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return GuardedOutcome::screenGone;
    if (!failure)
        co_return GuardedOutcome::succeeded;
    Toaster::of(alive).queue(failureText.arg(userMessage(failure)), ToastKind::error, Toaster::errorDuration);
    co_return GuardedOutcome::failed;
}
