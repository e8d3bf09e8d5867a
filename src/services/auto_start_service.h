#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class AutoStart;

// Start at login of the running executable, switched from the settings
// screen. The system's own record (platform/auto_start.h) is the only place
// the choice is kept.
class AutoStartService {
public:
    using ExecutablePath = std::function<QString()>;

    // This platform's start at login and the running executable.
    AutoStartService();
    AutoStartService(std::unique_ptr<AutoStart> autoStart, ExecutablePath executable);
    ~AutoStartService();
    Q_DISABLE_COPY_MOVE(AutoStartService)

    // Never throws.
    bool isEnabled() const;
    // Each throws PlatformError with the system's text when the change
    // cannot be made (disabling what is not enabled included).
    QCoro::Task<void> enable();
    QCoro::Task<void> disable();

private:
    std::unique_ptr<AutoStart> autoStart_;
    ExecutablePath executable_;
};
