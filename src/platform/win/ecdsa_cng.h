#pragma once

#include <string_view>

namespace win {

enum class SignatureCheck { valid, invalid, unusableKey };

// Checks with CNG that `derSignature` (DER, as OpenSSL writes ECDSA
// signatures) signs the SHA-256 digest of `message` under the P-256 public
// key `publicKeyPem` (a PEM "PUBLIC KEY": SubjectPublicKeyInfo).
SignatureCheck checkP256Signature(std::string_view publicKeyPem, std::string_view message,
                                  std::string_view derSignature);

} // namespace win
