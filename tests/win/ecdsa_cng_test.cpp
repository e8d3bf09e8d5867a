#include "platform/win/ecdsa_cng.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using win::SignatureCheck;

// The keys and signatures scripts/windows-tests.sh makes with openssl on the
// Linux side: public.pem (the release key), stranger.pem (another P-256
// key), p384.pem (a key of another curve), and message-N.txt with
// message-N.txt.sig signed by the release key, N from 0 to 19.
class SignaturesMadeByOpenssl : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *folder = std::getenv("TARVO_SIGNATURE_FIXTURES");
        if (!folder)
            GTEST_SKIP() << "TARVO_SIGNATURE_FIXTURES is not set (scripts/windows-tests.sh sets it)";
        folder_ = folder;
    }

    std::string read(const std::string &name) const
    {
        std::ifstream in(folder_ + '/' + name, std::ios::binary);
        EXPECT_TRUE(in) << "missing " << folder_ << '/' << name;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::string folder_;
};

TEST_F(SignaturesMadeByOpenssl, EveryDerSignatureOfTheKeyChecksOut)
{
    // Twenty signatures give numbers r and s of every DER length: with a
    // leading zero byte (high bit set) and, now and then, shorter than 32.
    const std::string key = read("public.pem");
    for (int i = 0; i < 20; ++i) {
        const std::string name = "message-" + std::to_string(i) + ".txt";
        EXPECT_EQ(win::checkP256Signature(key, read(name), read(name + ".sig")), SignatureCheck::valid) << name;
    }
}

TEST_F(SignaturesMadeByOpenssl, AnythingButTheKeysSignatureOfTheExactBytesFails)
{
    const std::string key = read("public.pem");
    const std::string message = read("message-0.txt");
    const std::string signature = read("message-0.txt.sig");
    std::string altered = message;
    altered[0] = char(altered[0] ^ 0x01);
    std::string flipped = signature;
    flipped[flipped.size() - 2] = char(flipped[flipped.size() - 2] ^ 0x01);

    const struct {
        const char *what;
        std::string key, message, signature;
    } cases[] = {
        {"another message", key, read("message-1.txt"), signature},
        {"one bit of the message", key, altered, signature},
        {"one bit of the signature", key, message, flipped},
        {"another key", read("stranger.pem"), message, signature},
        {"a signature cut short", key, message, signature.substr(0, signature.size() - 1)},
        {"an empty signature", key, message, ""},
        {"garbage as signature", key, message, "not a DER signature"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(win::checkP256Signature(c.key, c.message, c.signature), SignatureCheck::invalid) << c.what;
}

TEST_F(SignaturesMadeByOpenssl, OnlyAP256PublicKeyIsAccepted)
{
    const std::string message = read("message-0.txt");
    const std::string signature = read("message-0.txt.sig");
    EXPECT_EQ(win::checkP256Signature(read("p384.pem"), message, signature), SignatureCheck::unusableKey);
    EXPECT_EQ(win::checkP256Signature("not a key", message, signature), SignatureCheck::unusableKey);
    EXPECT_EQ(win::checkP256Signature("", message, signature), SignatureCheck::unusableKey);
}

} // namespace
