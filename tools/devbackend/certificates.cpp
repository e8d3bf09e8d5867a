#include "certificates.h"

#include "backend_errors.h"
#include "data_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

constexpr int opensslTimeoutMs = 30000;

// Runs openssl in `folder`; true when it exits with 0. `failure` gets its
// error output otherwise.
bool runOpenssl(const QString &folder, const QStringList &arguments, QString *failure = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(opensslTimeoutMs)) {
        if (failure)
            *failure = QStringLiteral("cannot start openssl: %1").arg(process.errorString());
        return false;
    }
    if (!process.waitForFinished(opensslTimeoutMs)) {
        process.kill();
        process.waitForFinished(opensslTimeoutMs);
        if (failure)
            *failure = QStringLiteral("openssl did not finish in time");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (failure)
            *failure = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

void mustRunOpenssl(const QString &folder, const QStringList &arguments, const QString &step)
{
    QString failure;
    if (!runOpenssl(folder, arguments, &failure))
        throw BackendError(QStringLiteral("openssl failed to %1: %2").arg(step, failure));
}

bool caStillUsable(const QString &folder)
{
    const QDir dir(folder);
    if (!QFile::exists(dir.filePath(QStringLiteral("ca.crt"))) || !QFile::exists(dir.filePath(QStringLiteral("ca.key"))))
        return false;
    return runOpenssl(folder, {QStringLiteral("x509"), QStringLiteral("-in"), QStringLiteral("ca.crt"),
                               QStringLiteral("-noout"), QStringLiteral("-checkend"), QString::number(30 * 86400)});
}

QStringList ecKeyArguments()
{
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

void makeCa(const QString &folder)
{
    mustRunOpenssl(folder,
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKeyArguments()
                       + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                     QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("825"),
                                     QStringLiteral("-subj"), QStringLiteral("/O=Tarvo development/CN=Tarvo devbackend local CA"),
                                     QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                     QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                   QStringLiteral("make the local CA"));
}

void makeServerCertificate(const QString &folder)
{
    mustRunOpenssl(folder,
                   QStringList{QStringLiteral("req")} + ecKeyArguments()
                       + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                     QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                     QStringLiteral("/O=Tarvo development/CN=127.0.0.1")},
                   QStringLiteral("make the server key"));
    data_folder::writePrivateFile(QDir(folder).filePath(QStringLiteral("server.ext")),
                                  "basicConstraints=critical,CA:FALSE\n"
                                  "keyUsage=critical,digitalSignature,keyAgreement\n"
                                  "extendedKeyUsage=serverAuth\n"
                                  "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n");
    mustRunOpenssl(folder,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-set_serial"), QStringLiteral("0x") + QString::number(QDateTime::currentMSecsSinceEpoch(), 16),
                    QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                    QStringLiteral("-out"), QStringLiteral("server.crt")},
                   QStringLiteral("sign the server certificate"));
    QFile::remove(QDir(folder).filePath(QStringLiteral("server.csr")));
}

} // namespace

TlsFiles prepareCertificates(const QString &folder)
{
    data_folder::ensureFolder(folder);
    if (!caStillUsable(folder))
        makeCa(folder);
    makeServerCertificate(folder);
    const QDir dir(folder);
    for (const char *key : {"ca.key", "server.key"})
        QFile::setPermissions(dir.filePath(QLatin1String(key)), QFile::ReadOwner | QFile::WriteOwner);
    return {dir.filePath(QStringLiteral("ca.crt")), dir.filePath(QStringLiteral("server.crt")),
            dir.filePath(QStringLiteral("server.key"))};
}
