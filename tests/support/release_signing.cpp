#include "support/release_signing.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

QByteArray runOpenssl(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    openssl.write(input);
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << ": "
                      << openssl.readAllStandardError().toStdString();
        return {};
    }
    return openssl.readAllStandardOutput();
}

} // namespace

ReleaseSigner::ReleaseSigner()
{
    const QString key = dir_.filePath(QStringLiteral("release.key"));
    runOpenssl({QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"), QStringLiteral("-genkey"),
                QStringLiteral("-noout"), QStringLiteral("-out"), key});
    publicKey_ = runOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout")});
}

QByteArray ReleaseSigner::sign(const QByteArray &message) const
{
    return runOpenssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"),
                       dir_.filePath(QStringLiteral("release.key"))},
                      message);
}

QByteArray manifestFor(const QString &version, const QString &url, const QByteArray &installer, const QString &notes)
{
    const QJsonObject manifest{
        {QStringLiteral("version"), version},
        {QStringLiteral("url"), url},
        {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("size"), installer.size()},
        {QStringLiteral("notes"), notes},
    };
    return QJsonDocument(manifest).toJson();
}

void RecordingLauncher::start(const QString &installerFile)
{
    started.append(installerFile);
    QFile file(installerFile);
    if (file.open(QIODevice::ReadOnly))
        contents = file.readAll();
    permissions = file.permissions();
}

QByteArray installerBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 977) & 0xFF);
    return bytes;
}

} // namespace testing_support
