#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The operating system's per-user protected storage for secrets (the login
// token, the remembered password), keyed by name. Values never touch the disk
// in the clear. Every operation throws PlatformError when the storage fails or
// is not available; none of them may hang.
class ProtectedData {
public:
    virtual ~ProtectedData() = default;

    // The stored value, or nothing when there is none under `key`.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing a missing value is not an error.
    virtual QCoro::Task<void> remove(QString key) = 0;
};
