#pragma once

#include <QByteArray>

// Whether `signature` is an ECDSA P-256 signature over the SHA-256 digest of
// `message` by the key `publicKeyPem` (a PEM "PUBLIC KEY", as
// `openssl pkey -pubout` writes it). `signature` is DER, as `openssl dgst
// -sha256 -sign` makes it. Throws PlatformError when the key is not a P-256
// public key. OpenSSL does the work here, CNG on Windows.
bool isValidReleaseSignature(const QByteArray &publicKeyPem, const QByteArray &message, const QByteArray &signature);
