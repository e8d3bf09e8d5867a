#include "password_hash.h"

#include "crypto_util.h"

#include <QPasswordDigestor>
#include <QStringList>

namespace password_hash {

namespace {

constexpr int iterations = 20000;
constexpr int digestLength = 32;
const QLatin1String scheme("pbkdf2-sha256");

QByteArray derive(const QString &password, const QByteArray &salt, int rounds)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, rounds,
                                              digestLength);
}

} // namespace

QString make(const QString &password)
{
    const QByteArray salt = crypto::randomBytes(16);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(scheme)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(derive(password, salt, iterations).toBase64()));
}

bool matches(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != scheme)
        return false;
    bool numeric = false;
    const int rounds = parts[1].toInt(&numeric);
    if (!numeric || rounds < 1 || rounds > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.size() != digestLength)
        return false;
    return crypto::constantTimeEquals(derive(password, salt, rounds), expected);
}

} // namespace password_hash
