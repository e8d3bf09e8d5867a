#include "mail_outbox.h"

#include "data_folder.h"

#include <QDateTime>
#include <QDir>
#include <QTextStream>

MailOutbox::MailOutbox(QString folder) : folder_(std::move(folder)) {}

QString MailOutbox::record(const QString &to, const QString &subject, const QString &body)
{
    data_folder::ensureFolder(folder_);
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = QStringLiteral("%1-%2.eml").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))).arg(++written_);
    const QString mail = QStringLiteral("From: Tarvo <no-reply@tarvo.test>\r\n"
                                        "To: %1\r\n"
                                        "Subject: =?UTF-8?B?%2?=\r\n"
                                        "Date: %3\r\n"
                                        "MIME-Version: 1.0\r\n"
                                        "Content-Type: text/plain; charset=UTF-8\r\n"
                                        "Content-Transfer-Encoding: 8bit\r\n"
                                        "\r\n%4")
                             .arg(to, QString::fromLatin1(subject.toUtf8().toBase64()),
                                  now.toString(Qt::RFC2822Date),
                                  QString(body).replace(QLatin1String("\n"), QLatin1String("\r\n")));
    const QString path = QDir(folder_).filePath(name);
    data_folder::writePrivateFile(path, mail.toUtf8());
    QTextStream(stdout) << "[mail] mail recorded: " << path << Qt::endl;
    return path;
}
