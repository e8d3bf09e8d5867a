#include "platform/protected_data_dpapi.h"

#include "common/errors.h"
#include "platform/win/dpapi.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <string>

DpapiProtectedData::DpapiProtectedData(QString folder) : folder_(std::move(folder)) {}

QString DpapiProtectedData::blobFile(const QString &key) const
{
    return folder_ + u'/' + key + QStringLiteral(".bin");
}

QCoro::Task<std::optional<QString>> DpapiProtectedData::read(QString key)
{
    QFile file(blobFile(key));
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(file.errorString());
    const QByteArray blob = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw PlatformError(file.errorString());
    const std::optional<std::string> plain =
        win::unprotectForCurrentUser(std::string(blob.constData(), size_t(blob.size())));
    if (!plain)
        throw PlatformError(Message(MessageKind::protectedValueNotDecrypted, {key}));
    co_return QString::fromStdString(*plain);
}

QCoro::Task<void> DpapiProtectedData::write(QString key, QString value)
{
    const std::optional<std::string> blob = win::protectForCurrentUser(value.toStdString());
    if (!blob)
        throw PlatformError(Message(MessageKind::protectedValueNotEncrypted, {key}));
    if (!QDir().mkpath(folder_))
        throw PlatformError(Message(MessageKind::folderNotCreated, {QDir::toNativeSeparators(folder_)}));
    QSaveFile file(blobFile(key));
    if (!file.open(QIODevice::WriteOnly))
        throw PlatformError(file.errorString());
    file.write(blob->data(), qint64(blob->size()));
    if (!file.commit())
        throw PlatformError(file.errorString());
    co_return;
}

QCoro::Task<void> DpapiProtectedData::remove(QString key)
{
    QFile file(blobFile(key));
    if (file.exists() && !file.remove())
        throw PlatformError(file.errorString());
    co_return;
}
