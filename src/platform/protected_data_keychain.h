#pragma once

#include "platform/protected_data.h"

#include <chrono>

// Protected values in the desktop's Secret Service (GNOME Keyring, KWallet)
// through QtKeychain. There is no plain-text fallback: without a running
// Secret Service every write fails with PlatformError.
class KeychainProtectedData final : public ProtectedData {
public:
    // `service` names the entries' owner in the keychain; every operation
    // gives up with PlatformError after `timeout`.
    explicit KeychainProtectedData(QString service = QStringLiteral("Tarvo"),
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};
