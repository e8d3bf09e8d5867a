#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// A controller's timer whose every timeout starts `task` without waiting for
// it; a failure goes to the log named `what`. Started by the caller.
std::unique_ptr<QTimer> taskTimer(bool singleShot, std::function<QCoro::Task<void>()> task, QString what);
