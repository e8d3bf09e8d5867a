#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Starts `task` without waiting for it. Whatever it throws is caught and
// written to the debug log (which a program without a console keeps too) with
// `what` as context, so no task fails unseen.
void startWithoutWaiting(QCoro::Task<void> &&task, QString what);
