// Certificate envelopes: CMS EnvelopedData in the program's own DER, with OpenSSL's RSA and
// block ciphers.

#include "WinCrypto.h"
#include "OpenSsl_p.h"
#include "Tokens_p.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace {

// Object identifiers as dotted text: derOid encodes them for writing, and derOidText gives the
// same form for comparison when reading.
const char kEnvelopedData[] = "1.2.840.113549.1.7.3";
// sealEnvelope writes only this cipher; the two below are accepted only when opening an envelope.
const char kAes256Cbc[] = "2.16.840.1.101.3.4.1.42";
const char kAes128Cbc[] = "2.16.840.1.101.3.4.1.2";
const char kDesEde3Cbc[] = "1.2.840.113549.3.7";
// Compared only when opening. A recipient entry with a different key algorithm is decrypted with
// PKCS#1 v1.5 padding.
const char kRsaOaep[] = "1.2.840.113549.1.1.7";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, OpenSsl::Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// CBC with PKCS#7 padding; empty bytes and *ok false on failure (a wrong key shows as bad padding).
QByteArray cbc(const EVP_CIPHER* cipher, bool encrypt, const QByteArray& key, const QByteArray& iv,
               const QByteArray& input, bool* ok)
{
    *ok = false;
    CipherContext context(EVP_CIPHER_CTX_new());
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    // OpenSSL takes the key and IV as bare pointers and reads as many bytes as the cipher needs,
    // so the caller must pass enough. sealEnvelope uses fixed sizes of 32 and 16; openEnvelope
    // checks both lengths first.
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1)
        return QByteArray();
    // Padding adds between one byte and a whole block, so one extra block is enough: 32 bytes of
    // input become 48 with AES, and 33 also become 48.
    QByteArray output(input.size() + EVP_CIPHER_get_block_size(cipher), Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                         int(input.size())) != 1
        || EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
        ERR_clear_error();
        return QByteArray();
    }
    // The two calls share the output. Decrypting 112 bytes that hold 100 bytes of text, the first
    // gives 96 and the last 4, and the padding is cut off here.
    output.truncate(written + last);
    *ok = true;
    // Empty output with *ok true is a valid result, the decryption of empty content, so callers
    // must test *ok and not the size.
    return output;
}

// RSA key transport: PKCS#1 v1.5, or OAEP with SHA-1.
QByteArray rsaTransport(EVP_PKEY* key, bool encrypt, bool oaep, const QByteArray& input, QString* reason)
{
    ERR_clear_error();
    OpenSsl::KeyContext context(EVP_PKEY_CTX_new(key, nullptr));
    // Stays 0 when no context could be made, so the condition below stops before it touches the
    // null context.
    const int init = !context ? 0 : encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get());
    size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(input.constData());
    // Called twice: with a null buffer it only reports the largest size the result may have, then
    // it does the work.
    const auto run = [&](unsigned char* out, size_t* outSize) {
        return encrypt ? EVP_PKEY_encrypt(context.get(), out, outSize, in, size_t(input.size()))
                       : EVP_PKEY_decrypt(context.get(), out, outSize, in, size_t(input.size()));
    };
    // OpenSSL wants this order: start the operation, choose the padding, then set the OAEP hashes,
    // which it accepts only once OAEP padding is chosen. The size query comes last because it uses
    // these settings.
    if (init != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) != 1
        || (oaep && (EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1
                     || EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1()) != 1))
        || run(nullptr, &size) != 1) {
        *reason = OpenSsl::lastError();
        return QByteArray();
    }
    QByteArray output(qsizetype(size), Qt::Uninitialized);
    if (run(reinterpret_cast<unsigned char*>(output.data()), &size) != 1) {
        *reason = OpenSsl::lastError();
        return QByteArray();
    }
    // The first size was only an upper bound. With a 3072-bit key it can be up to 384 bytes, while
    // a decrypted AES-256 key is 32.
    output.truncate(qsizetype(size));
    return output;
}

// The encrypted content: a primitive element's content, or the joined pieces of a constructed
// OCTET STRING (as streaming writers send it), at most kDerMaxDepth levels deep.
bool collectContent(const DerElement& element, int depth, QByteArray* out)
{
    if (depth > kDerMaxDepth)
        return false;
    // 0x80 is the primitive form of the [0] field and 0x04 a primitive OCTET STRING; both carry
    // the bytes themselves.
    if (element.tag == 0x80 || element.tag == 0x04) {
        out->append(element.content);
        return true;
    }
    // Pieces are joined in the order they stand: a 0xA0 element that holds the strings "ab" and
    // "cd" gives "abcd". After a failure *out may hold some of the pieces, so the caller drops it.
    for (const DerElement& piece : derChildren(element.content)) {
        if (!collectContent(piece, depth + 1, out))
            return false;
    }
    return true;
}

} // namespace

// Encrypts the content once under a random key, then wraps that key for each recipient with their
// RSA key. It is all or nothing: a certificate that can't be read or used ends the call with empty
// bytes and an error, so nobody is left out unnoticed.
QByteArray WinCrypto::sealEnvelope(const QList<QByteArray>& certificates, const QByteArray& content, QString* error)
{
    if (certificates.isEmpty()) {
        setError(error, QStringLiteral("There are no recipients."));
        return QByteArray();
    }
    // Fresh key and IV from the secure generator; there is no weaker fallback.
    QByteArray key(32, Qt::Uninitialized);
    QByteArray iv(16, Qt::Uninitialized);
    bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) == 1
              && RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), int(iv.size())) == 1;
    // cbc sets ok itself, so the one test below covers the random numbers as well as the
    // encryption.
    const QByteArray encrypted = ok ? cbc(EVP_aes_256_cbc(), true, key, iv, content, &ok) : QByteArray();
    if (!ok) {
        ERR_clear_error();
        setError(error, QStringLiteral("Encrypting for the recipients failed."));
        return QByteArray();
    }
    QByteArray recipients;
    for (const QByteArray& der : certificates) {
        const CertificateInfo info = parseCertificate(der);
        const OpenSsl::Certificate certificate = OpenSsl::certificate(der);
        // X509_get0_pubkey lends its result: the key belongs to the certificate, must not be freed
        // and is valid only while the certificate lives.
        EVP_PKEY* publicKey = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
        if (!info.ok || !publicKey) {
            ERR_clear_error();
            setError(error, QStringLiteral("A recipient's certificate couldn't be read."));
            return QByteArray();
        }
        QString reason;
        // The padding chosen here, PKCS#1 v1.5, has to agree with the rsaEncryption identifier
        // written into the recipient entry below; changing one without the other makes the
        // envelope unreadable.
        const QByteArray wrapped = EVP_PKEY_get_base_id(publicKey) == EVP_PKEY_RSA
                                       ? rsaTransport(publicKey, true, false, key, &reason)
                                       : QByteArray();
        if (wrapped.isEmpty()) {
            // For a key that isn't RSA rsaTransport was never called, so there is no reason yet
            // and one is supplied.
            if (reason.isEmpty())
                reason = QStringLiteral("the certificate has no RSA key");
            setError(error, QStringLiteral("Encrypting for %1 failed: %2").arg(digitalIdFromCertificate(info).name, reason));
            return QByteArray();
        }
        // A recipient is named by issuer and serial number, both as complete DER elements.
        // openEnvelope compares the same raw bytes to find the matching ID. Version 0 goes with
        // this form of naming.
        recipients += derTlv(0x30, derInteger(QByteArray(1, 0)) + derTlv(0x30, info.issuerDer + info.serial)
                                       + derTlv(0x30, derOid(Oid::rsaEncryption) + derNull()) + derTlv(0x04, wrapped));
    }
    // Tag 0x80 replaces the OCTET STRING's own tag, as CMS prescribes for this field, so the
    // encrypted bytes follow without an inner header. The IV travels as the parameter of the
    // cipher's identifier.
    const QByteArray encryptedContentInfo =
        derTlv(0x30, derOid(Oid::data) + derTlv(0x30, derOid(kAes256Cbc) + derTlv(0x04, iv)) + derTlv(0x80, encrypted));
    const QByteArray envelopedData =
        derTlv(0x30, derInteger(QByteArray(1, 0)) + derTlv(0x31, recipients) + encryptedContentInfo);
    return derTlv(0x30, derOid(kEnvelopedData) + derTlv(0xA0, envelopedData));
}

// Checks the structure first, then tries each recipient entry against the user's own IDs until one
// yields the content. *recipientId should be empty on entry, since the code below reads it to see
// whether an ID was already noted. *openedWith is set only on success.
QByteArray WinCrypto::openEnvelope(const QByteArray& envelope, const QString& idPassword, QString* openedWith,
                                   QString* recipientId, QString* error)
{
    qsizetype offset = 0;
    const DerElement outer = derRead(envelope, &offset);
    const QList<DerElement> top = outer.tag == 0x30 ? derChildren(outer.content) : QList<DerElement>();
    if (top.size() < 2 || derOidText(top[0].content) != QLatin1String(kEnvelopedData) || top[1].tag != 0xA0) {
        setError(error, QStringLiteral("Reading the envelope failed: this isn't an encrypted-data message."));
        return QByteArray();
    }
    offset = 0;
    const QList<DerElement> fields = derChildren(derRead(top[1].content, &offset).content);
    // An optional originator field, tagged 0xA0, may follow the version and moves the rest by one.
    // Without it the recipients are field 1 and the content field 2; with it they are 2 and 3.
    const int at = fields.size() > 1 && fields[1].tag == 0xA0 ? 2 : 1;
    if (fields.size() < at + 2 || fields[at].tag != 0x31 || fields[at + 1].tag != 0x30) {
        setError(error, QStringLiteral("Reading the envelope failed."));
        return QByteArray();
    }
    const QList<DerElement> recipientInfos = derChildren(fields[at].content);
    const QList<DerElement> encryptedInfo = derChildren(fields[at + 1].content);
    // Three parts are needed: content type, cipher with its IV, and the encrypted bytes.
    if (encryptedInfo.size() < 3) {
        setError(error, QStringLiteral("Reading the envelope failed."));
        return QByteArray();
    }
    const QList<DerElement> algorithm = derChildren(encryptedInfo[1].content);
    const QString cipherOid = algorithm.isEmpty() ? QString() : derOidText(algorithm[0].content);
    const QByteArray iv = algorithm.size() > 1 ? algorithm[1].content : QByteArray();
    const EVP_CIPHER* cipher = cipherOid == QLatin1String(kAes256Cbc)   ? EVP_aes_256_cbc()
                               : cipherOid == QLatin1String(kAes128Cbc) ? EVP_aes_128_cbc()
                               : cipherOid == QLatin1String(kDesEde3Cbc) ? EVP_des_ede3_cbc()
                                                                          : nullptr;
    if (!cipher || iv.isEmpty()) {
        setError(error, QStringLiteral("The envelope uses an encryption method Quillmar doesn't read (%1).").arg(cipherOid));
        return QByteArray();
    }
    // The cipher reads a whole block of IV; a shorter one is refused before anything is decrypted.
    if (iv.size() < EVP_CIPHER_get_iv_length(cipher)) {
        setError(error, QStringLiteral("Opening the envelope failed."));
        return QByteArray();
    }
    QByteArray encrypted;
    if (!collectContent(encryptedInfo[2], 0, &encrypted)) {
        setError(error, QStringLiteral("Reading the envelope failed."));
        return QByteArray();
    }

    // Listed once before the loops, since the listing reads the ID folder and asks Tokens.
    const QList<DigitalId> ids = digitalIds();
    QString lastError;
    for (const DerElement& recipient : recipientInfos) {
        // Only entries tagged as a plain SEQUENCE carry an RSA-wrapped key; CMS gives the other
        // kinds their own tags, and these are passed over.
        if (recipient.tag != 0x30)
            continue;
        const QList<DerElement> parts = derChildren(recipient.content);
        // A recipient named by key identifier has no SEQUENCE in second place and is skipped,
        // because the match below needs issuer and serial.
        if (parts.size() < 4 || parts[1].tag != 0x30)
            continue;
        const QList<DerElement> rid = derChildren(parts[1].content);
        if (rid.size() != 2)
            continue;
        const QList<DerElement> keyAlgorithm = derChildren(parts[2].content);
        const bool oaep = !keyAlgorithm.isEmpty() && derOidText(keyAlgorithm[0].content) == QLatin1String(kRsaOaep);
        const QByteArray wrappedKey = parts[3].content;
        for (const DigitalId& id : ids) {
            const CertificateInfo info = parseCertificate(certificateOfId(id.id));
            if (!info.ok || info.issuerDer != rid[0].raw || info.serial != rid[1].raw)
                continue;
            // Without a password, the first matching ID that needs one is noted, so the caller can
            // ask for it. The search goes on, since another ID may open the envelope without one.
            if (id.needsPassword && idPassword.isEmpty()) {
                if (recipientId && recipientId->isEmpty())
                    *recipientId = id.id;
                continue;
            }
            QString openError;
            const std::shared_ptr<Signer> signer = openSigner(id.id, idPassword, &openError);
            if (!signer) {
                // A password was given but this ID didn't open, so it replaces the one noted
                // before.
                if (recipientId && id.needsPassword)
                    *recipientId = id.id;
                lastError = openError;
                continue;
            }
            QString reason;
            // A signer from Tokens has its key used through Tokens::decrypt; otherwise the key
            // loaded from the ID file does the work here.
            const QByteArray key = signer->token ? Tokens::decrypt(*signer->token, oaep, wrappedKey, &reason)
                                                 : rsaTransport(signer->key.get(), false, oaep, wrappedKey, &reason);
            if (key.isEmpty()) {
                lastError = QStringLiteral("Opening the envelope: %1").arg(reason);
                continue;
            }
            bool ok = false;
            // The unwrapped key comes from the envelope, so its length is compared with the
            // cipher's before use: 32 bytes for AES-256, 16 for AES-128, 24 for triple DES. The IV
            // is cut to the cipher's length, 16 for AES and 8 for triple DES.
            const QByteArray content = key.size() == EVP_CIPHER_get_key_length(cipher)
                                           ? cbc(cipher, false, key, iv.left(EVP_CIPHER_get_iv_length(cipher)), encrypted, &ok)
                                           : QByteArray();
            if (!ok) {
                lastError = QStringLiteral("Opening the envelope failed.");
                continue;
            }
            if (openedWith)
                *openedWith = id.name;
            return content;
        }
    }
    // The error is written only while *recipientId is empty. A filled one already names the ID
    // whose password is missing or didn't open it.
    if (recipientId && error && recipientId->isEmpty())
        *error = lastError.isEmpty() ? QStringLiteral("None of your digital IDs is a recipient of this document.") : lastError;
    return QByteArray();
}
