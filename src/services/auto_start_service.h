#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace registry {
class UserRegistry;
}

// Start at login: the program's value "Tarvo" under the current user's Run
// key, holding the running executable's path in double quotes. The registry
// is the only place the choice is kept.
class AutoStartService {
public:
    using ExecutablePath = std::function<QString()>;

    // This platform's Run key and the running executable.
    AutoStartService();
    AutoStartService(std::unique_ptr<registry::UserRegistry> registry, ExecutablePath executable);
    ~AutoStartService();
    Q_DISABLE_COPY_MOVE(AutoStartService)

    // Whether the value exists, whatever its type and data; never throws.
    bool isEnabled() const;
    // Each throws PlatformError with the system's text and code when the key
    // cannot be opened or the value cannot be written or deleted (a missing
    // value included).
    QCoro::Task<void> enable();
    QCoro::Task<void> disable();

private:
    void check(long status) const;

    std::unique_ptr<registry::UserRegistry> registry_;
    ExecutablePath executable_;
};
