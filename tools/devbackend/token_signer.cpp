#include "token_signer.h"

#include "backend_errors.h"
#include "crypto_util.h"

#include <QList>
#include <QMessageAuthenticationCode>

namespace {

constexpr auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
const char *const issuer = "tarvo-devbackend";

QByteArray encodePart(const Json &document)
{
    return QByteArray::fromStdString(document.dump()).toBase64(base64url);
}

std::optional<Json> decodePart(QByteArrayView part)
{
    const auto decoded = QByteArray::fromBase64Encoding(part.toByteArray(),
                                                        base64url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    Json document = Json::parse(decoded.decoded.toStdString(), nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    return document;
}

} // namespace

TokenSigner::TokenSigner(QByteArray secret) : secret_(std::move(secret)) {}

QByteArray TokenSigner::signature(QByteArrayView signingInput) const
{
    return QMessageAuthenticationCode::hash(signingInput.toByteArray(), secret_, QCryptographicHash::Sha256);
}

QString TokenSigner::sign(const TokenClaims &claims) const
{
    const Json header{{"typ", "JWT"}, {"alg", "HS256"}};
    const Json payload{{"iss", issuer},
                       {"iat", claims.issuedAt},
                       {"nbf", claims.issuedAt},
                       {"exp", claims.expiresAt},
                       {"data",
                        {{"user", {{"id", claims.userId}}},
                         {"device", {{"id", claims.deviceId.toStdString()}}},
                         {"session", claims.sessionId.toStdString()}}}};
    const QByteArray signingInput = encodePart(header) + '.' + encodePart(payload);
    return QString::fromLatin1(signingInput + '.' + signature(signingInput).toBase64(base64url));
}

std::variant<TokenClaims, TokenRejection> TokenSigner::verify(const QString &token, qint64 now) const
{
    const QByteArray text = token.toLatin1();
    const QList<QByteArray> parts = text.split('.');
    if (token.size() > 4096 || parts.size() != 3)
        return TokenRejection::malformed;
    const std::optional<Json> header = decodePart(parts[0]);
    if (!header || header->value("alg", Json()) != "HS256")
        return TokenRejection::malformed;
    const auto givenSignature = QByteArray::fromBase64Encoding(parts[2], base64url | QByteArray::AbortOnBase64DecodingErrors);
    if (!givenSignature
        || !crypto::constantTimeEquals(signature(parts[0] + '.' + parts[1]), givenSignature.decoded))
        return TokenRejection::badSignature;

    const std::optional<Json> payload = decodePart(parts[1]);
    if (!payload)
        return TokenRejection::malformed;
    try {
        const Json &data = payload->at("data");
        TokenClaims claims;
        claims.userId = data.at("user").at("id").get<qint64>();
        claims.deviceId = QString::fromStdString(data.at("device").at("id").get<std::string>());
        claims.sessionId = QString::fromStdString(data.at("session").get<std::string>());
        claims.issuedAt = payload->at("iat").get<qint64>();
        claims.expiresAt = payload->at("exp").get<qint64>();
        if (payload->value("iss", std::string()) != issuer)
            return TokenRejection::malformed;
        if (claims.expiresAt <= now)
            return TokenRejection::expired;
        return claims;
    } catch (const Json::exception &) {
        return TokenRejection::malformed;
    }
}
