// libFuzzer entry for the update feed's reader; tests/platform/run-fuzzer runs it, and the
// test suite runs fuzzManifest() over the regression inputs.
//
// A manifest only gets read once its signature verifies, so the fuzzer signs every input with a
// key of its own and trusts that key: the input's first byte chooses whether the rest is the
// manifest (signed properly) or the signature file (over a fixed manifest).
#include "FuzzInputs.h"
#include "Update.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace {

EVP_PKEY* fuzzKey()
{
    static EVP_PKEY* key = [] {
        const unsigned char seed[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    }();
    return key;
}

QByteArray signatureFileFor(const QByteArray& manifest)
{
    const QByteArray message = "quern-release-v1\n" + manifest;
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, fuzzKey());
    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                   std::size_t(message.size()));
    EVP_MD_CTX_free(context);
    return "{\"alg\":\"ed25519\",\"sig\":\""
           + QByteArray(reinterpret_cast<const char*>(signature), qsizetype(length)).toBase64() + "\"}";
}

QByteArray publicKey()
{
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(fuzzKey(), raw, &length);
    return QByteArray(reinterpret_cast<const char*>(raw), qsizetype(length));
}

} // namespace

int fuzzManifest(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const QByteArray key = publicKey();
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    Update::Release release;
    QString error;
    if (data[0] & 1) {
        Update::readSignedManifest(rest, signatureFileFor(rest), {key}, &release, &error);
    } else {
        const QByteArray manifest = "{\"format\":\"quern-release-1\",\"app\":\"quillmar-linux\",\"version\":\"1\"}";
        Update::readSignedManifest(manifest, rest, {key}, &release, &error);
    }
    Update::compareVersions(QString::fromUtf8(rest), QStringLiteral("0.9.10"));
    return 0;
}

#ifdef QM_FUZZ_TARGET
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzManifest(data, size);
}
#endif
