#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// What a login token says: who, from which device, in which login session.
struct TokenClaims {
    qint64 userId = 0;
    QString deviceId;
    QString sessionId;
    qint64 issuedAt = 0;
    qint64 expiresAt = 0;
};

enum class TokenRejection { malformed, badSignature, expired };

// Signs and checks JWT-style login tokens (HS256). The secret comes from the
// data folder; there is no built-in one.
class TokenSigner {
public:
    explicit TokenSigner(QByteArray secret);

    QString sign(const TokenClaims &claims) const;
    // The claims of a well-formed token signed with this secret that has not
    // expired at `now` (seconds since the epoch).
    std::variant<TokenClaims, TokenRejection> verify(const QString &token, qint64 now) const;

private:
    QByteArray signature(QByteArrayView signingInput) const;

    QByteArray secret_;
};
