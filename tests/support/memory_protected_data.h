#pragma once

#include "platform/protected_data.h"

#include <QHash>

// Keeps protected values in memory, for tests that need no keychain.
class MemoryProtectedData final : public ProtectedData {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto it = values_.constFind(key);
        co_return it == values_.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        values_.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        values_.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> values_;
};
