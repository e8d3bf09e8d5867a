#pragma once

#include "platform/protected_data.h"

// Protected values encrypted with the Data Protection API for the current
// user, one blob file per key ("<folder>/<key>.bin"), each written whole.
class DpapiProtectedData final : public ProtectedData {
public:
    // `folder` holds the blobs; created on the first write.
    explicit DpapiProtectedData(QString folder);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString blobFile(const QString &key) const;

    QString folder_;
};
