#include "data_folder.h"

#include "backend_errors.h"
#include "crypto_util.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace data_folder {

void ensureFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw BackendError(QStringLiteral("cannot create the folder %1").arg(path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void writePrivateFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw BackendError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(content) != content.size() || !file.commit())
        throw BackendError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BackendError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

QByteArray loadOrCreateSecret(const QString &path)
{
    if (!QFile::exists(path)) {
        writePrivateFile(path, crypto::randomHex(64).toLatin1() + '\n');
    }
    const QByteArray secret = readFile(path).trimmed();
    if (secret.size() < 32)
        throw BackendError(QStringLiteral("the signing secret in %1 is shorter than 32 characters; "
                                          "delete the file to have a new one made")
                               .arg(path));
    return secret;
}

} // namespace data_folder
