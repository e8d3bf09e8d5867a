#include "platform/release_signature.h"

#include "common/errors.h"
#include "platform/win/ecdsa_cng.h"

bool isValidReleaseSignature(const QByteArray &publicKeyPem, const QByteArray &message, const QByteArray &signature)
{
    const auto check = win::checkP256Signature(std::string_view(publicKeyPem.constData(), size_t(publicKeyPem.size())),
                                               std::string_view(message.constData(), size_t(message.size())),
                                               std::string_view(signature.constData(), size_t(signature.size())));
    if (check == win::SignatureCheck::unusableKey)
        throw PlatformError(MessageKind::releaseKeyInvalid);
    return check == win::SignatureCheck::valid;
}
