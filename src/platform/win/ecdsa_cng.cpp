#include "platform/win/ecdsa_cng.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace win {
namespace {

constexpr std::size_t coordinateSize = 32; // P-256
// The DER form of the named curve's object identifier 1.2.840.10045.3.1.7.
constexpr unsigned char p256CurveOid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

struct LocalFreer {
    void operator()(void *memory) const { LocalFree(memory); }
};

template <typename T>
using Decoded = std::unique_ptr<T, LocalFreer>;

// What CryptDecodeObjectEx makes of `der` as `structType`, in memory of its own.
template <typename T>
Decoded<T> decode(LPCSTR structType, const BYTE *der, DWORD size)
{
    void *decoded = nullptr;
    DWORD decodedSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, structType, der, size, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                             &decodedSize))
        return nullptr;
    return Decoded<T>(static_cast<T *>(decoded));
}

std::optional<std::vector<BYTE>> pemToDer(std::string_view pem)
{
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr))
        return std::nullopt;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                              nullptr))
        return std::nullopt;
    der.resize(size);
    return der;
}

class Algorithm {
public:
    explicit Algorithm(LPCWSTR name)
    {
        if (BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0) != 0)
            handle_ = nullptr;
    }
    ~Algorithm()
    {
        if (handle_)
            BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Algorithm(const Algorithm &) = delete;
    Algorithm &operator=(const Algorithm &) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Key {
public:
    Key() = default;
    ~Key()
    {
        if (handle_)
            BCryptDestroyKey(handle_);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    BCRYPT_KEY_HANDLE *out() { return &handle_; }
    BCRYPT_KEY_HANDLE get() const { return handle_; }

private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// The public point of a P-256 SubjectPublicKeyInfo, as CNG's public key blob.
std::optional<std::vector<BYTE>> p256PublicBlob(std::string_view pem)
{
    const auto der = pemToDer(pem);
    if (!der)
        return std::nullopt;
    const auto info = decode<CERT_PUBLIC_KEY_INFO>(X509_PUBLIC_KEY_INFO, der->data(), DWORD(der->size()));
    if (!info || !info->Algorithm.pszObjId || std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0)
        return std::nullopt;
    const CRYPT_OBJID_BLOB &curve = info->Algorithm.Parameters;
    if (curve.cbData != sizeof p256CurveOid || std::memcmp(curve.pbData, p256CurveOid, sizeof p256CurveOid) != 0)
        return std::nullopt;
    // An uncompressed point: 0x04, then X and Y.
    const CRYPT_BIT_BLOB &point = info->PublicKey;
    if (point.cbData != 1 + 2 * coordinateSize || point.pbData[0] != 0x04)
        return std::nullopt;
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, ULONG(coordinateSize)};
    std::vector<BYTE> blob(sizeof header + 2 * coordinateSize);
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point.pbData + 1, 2 * coordinateSize);
    return blob;
}

// One number of the signature, little-endian as CryptoAPI decodes it, as the
// big-endian coordinate CNG expects.
bool putBigEndian(const CRYPT_UINT_BLOB &number, BYTE *target)
{
    DWORD length = number.cbData;
    while (length > coordinateSize && number.pbData[length - 1] == 0)
        --length;
    if (length > coordinateSize)
        return false;
    for (DWORD i = 0; i < length; ++i)
        target[coordinateSize - 1 - i] = number.pbData[i];
    return true;
}

// r || s, each 32 bytes, from the DER signature; nothing when it is no
// P-256 signature.
std::optional<std::array<BYTE, 2 * coordinateSize>> rawSignature(std::string_view der)
{
    const auto signature = decode<CERT_ECC_SIGNATURE>(X509_ECC_SIGNATURE, reinterpret_cast<const BYTE *>(der.data()),
                                                      DWORD(der.size()));
    if (!signature)
        return std::nullopt;
    std::array<BYTE, 2 * coordinateSize> raw{};
    if (!putBigEndian(signature->r, raw.data()) || !putBigEndian(signature->s, raw.data() + coordinateSize))
        return std::nullopt;
    return raw;
}

std::optional<std::array<BYTE, 32>> sha256(std::string_view message)
{
    Algorithm algorithm(BCRYPT_SHA256_ALGORITHM);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!algorithm.get() || BCryptCreateHash(algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0) != 0)
        return std::nullopt;
    std::array<BYTE, 32> digest{};
    const bool done =
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(message.data())), ULONG(message.size()), 0) == 0
        && BCryptFinishHash(hash, digest.data(), ULONG(digest.size()), 0) == 0;
    BCryptDestroyHash(hash);
    if (!done)
        return std::nullopt;
    return digest;
}

} // namespace

SignatureCheck checkP256Signature(std::string_view publicKeyPem, std::string_view message,
                                  std::string_view derSignature)
{
    std::optional<std::vector<BYTE>> blob = p256PublicBlob(publicKeyPem);
    if (!blob)
        return SignatureCheck::unusableKey;
    Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
    Key key;
    if (!ecdsa.get()
        || BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(), blob->data(), ULONG(blob->size()),
                               0)
               != 0)
        return SignatureCheck::unusableKey;

    auto raw = rawSignature(derSignature);
    auto digest = sha256(message);
    if (!raw || !digest)
        return SignatureCheck::invalid;
    const NTSTATUS status =
        BCryptVerifySignature(key.get(), nullptr, digest->data(), ULONG(digest->size()), raw->data(), ULONG(raw->size()), 0);
    return status == 0 ? SignatureCheck::valid : SignatureCheck::invalid;
}

} // namespace win
