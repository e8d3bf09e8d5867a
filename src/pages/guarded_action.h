#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

enum class GuardedOutcome { succeeded, failed, screenGone };

// Awaits `action` started from `screen`. A failure is toasted on the screen
// as `failureText` with the reason for %1, while the screen is still there.
// The caller touches the screen afterwards only unless it is `screenGone`.
QCoro::Task<GuardedOutcome> runGuarded(QWidget *screen, QCoro::Task<void> action, QString failureText);
