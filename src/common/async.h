#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Starts `task` without waiting for it. Whatever it throws is caught and
// written to the console with `what` as context, so no task fails unseen.
void startWithoutWaiting(QCoro::Task<void> &&task, QString what);
