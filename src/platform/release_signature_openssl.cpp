#include "platform/release_signature.h"

#include "common/errors.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string_view>

namespace {

template <auto release>
struct Releaser {
    template <typename T>
    void operator()(T *object) const
    {
        release(object);
    }
};
using Bio = std::unique_ptr<BIO, Releaser<BIO_free>>;
using Key = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Releaser<EVP_MD_CTX_free>>;

Key p256PublicKey(const QByteArray &pem)
{
    const Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    char group[32] = {};
    size_t groupLength = 0;
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC
        || !EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &groupLength)
        || std::string_view(group, groupLength) != "prime256v1")
        throw PlatformError(MessageKind::releaseKeyInvalid);
    return key;
}

} // namespace

bool isValidReleaseSignature(const QByteArray &publicKeyPem, const QByteArray &message, const QByteArray &signature)
{
    const Key key = p256PublicKey(publicKeyPem);
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        throw PlatformError(MessageKind::releaseSignatureUncheckable);
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size()))
        == 1;
}
