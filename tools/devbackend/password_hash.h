#pragma once

#include <QString>

// Passwords are kept only as PBKDF2-HMAC-SHA256 digests with a random salt,
// written "pbkdf2-sha256$<iterations>$<salt, Base64>$<digest, Base64>".
namespace password_hash {

QString make(const QString &password);
// False for a wrong password and for a stored value that is not in the form above.
bool matches(const QString &password, const QString &stored);

} // namespace password_hash
