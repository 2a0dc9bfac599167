// Digests, signature checks and trust evaluation on OpenSSL 3.

#include "WinCrypto.h"
#include "OpenSsl_p.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <vector>

namespace OpenSsl {

// Empties OpenSSL's error queue and reports its newest entry, or an empty string if there was
// none. A second call after the same failure therefore finds nothing, so the text has to be used
// or kept the first time.
QString lastError()
{
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (!last)
        return QString();
    // Some codes have no reason text; those fall back to OpenSSL's generic formatted line.
    const char* reason = ERR_reason_error_string(last);
    if (reason)
        return QString::fromUtf8(reason);
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return QString::fromUtf8(text);
}

// Null means the bytes couldn't be read. The error queue is cleared either way, so callers test
// the pointer and get no reason from lastError().
Certificate certificate(const QByteArray& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    Certificate cert(d2i_X509(nullptr, &p, long(der.size())));
    ERR_clear_error();
    return cert;
}

// Null stands for an unsupported digest, and digestOf, hashOf and verifySignature rely on that. A
// digest added here becomes accepted in all three.
const EVP_MD* digestFor(const QString& oid)
{
    if (oid == QLatin1String(Oid::sha1))
        return EVP_sha1();
    if (oid == QLatin1String(Oid::sha256))
        return EVP_sha256();
    if (oid == QLatin1String(Oid::sha384))
        return EVP_sha384();
    if (oid == QLatin1String(Oid::sha512))
        return EVP_sha512();
    return nullptr;
}

// Signs with SHA-256 whatever the key, so the key must be of a type that works with a separate
// digest. On failure the result is empty and the cause is in reason, which must not be null.
QByteArray sign(EVP_PKEY* key, const QByteArray& message, QString* reason)
{
    // Drops errors left by earlier calls, so that reason can only describe this signature.
    ERR_clear_error();
    OpenSsl::DigestContext context(EVP_MD_CTX_new());
    size_t size = 0;
    // The call with a null buffer only asks for the largest size the signature can have; the
    // second call below does the signing.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1
        || EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.constData()),
                          size_t(message.size())) != 1) {
        *reason = OpenSsl::lastError();
        return QByteArray();
    }
    QByteArray signature(qsizetype(size), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) != 1) {
        *reason = OpenSsl::lastError();
        return QByteArray();
    }
    // The second call sets size to the length really written. An ECDSA signature is often shorter
    // than the maximum, and the unused tail is uninitialized.
    signature.truncate(qsizetype(size));
    return signature;
}

// Gives OpenSSL's short name, for instance "RSA-SHA256" for 1.2.840.113549.1.1.11, and the OID
// itself when it is unknown or malformed.
QString algorithmName(const QString& oid)
{
    const QByteArray dotted = oid.toLatin1();
    // The 1 admits only the dotted form, so a text that happens to be an algorithm's name isn't
    // looked up.
    ASN1_OBJECT* object = OBJ_txt2obj(dotted.constData(), 1);
    const int nid = object ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    ERR_clear_error();
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    return name ? QString::fromLatin1(name) : oid;
}

} // namespace OpenSsl

// Lowercase without separators, 40 digits, unlike the colon form shown in certificate details.
// describeCertificate builds IDs from it, so a change of format changes those IDs.
QString sha1Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(digestOf(QLatin1String(Oid::sha1), {bytes}).toHex());
}

// The ranges are hashed in list order as if joined: "ab" and "c" give the digest of "abc". This
// allows hashing data with a gap without copying it. An unknown digest or a failure returns an
// empty array, with ok false.
QByteArray digestOf(const QString& digestOid, const QList<QByteArray>& ranges, bool* ok)
{
    // Set to false first, so that the early returns below need not touch it; only the end sets it
    // to true.
    if (ok)
        *ok = false;
    const EVP_MD* md = OpenSsl::digestFor(digestOid);
    if (!md)
        return QByteArray();
    OpenSsl::DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        return QByteArray();
    for (const QByteArray& range : ranges) {
        if (EVP_DigestUpdate(context.get(), range.constData(), size_t(range.size())) != 1)
            return QByteArray();
    }
    QByteArray digest(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1)
        return QByteArray();
    digest.truncate(int(size));
    if (ok)
        *ok = true;
    return digest;
}

namespace {

// The hash of an AlgorithmIdentifier's content, or null for an unknown or unreadable one.
const EVP_MD* hashOf(const QByteArray& algorithmIdentifier)
{
    // Only the leading OID (tag 0x06) counts; parameters after it are ignored.
    const QList<DerElement> parts = derChildren(algorithmIdentifier);
    return parts.isEmpty() || parts[0].tag != 0x06 ? nullptr : OpenSsl::digestFor(derOidText(parts[0].content));
}

// The initial values are the defaults for absent fields, so readPssParameters only overwrites what
// it finds.
struct PssParameters {
    const EVP_MD* hash = EVP_sha1();
    const EVP_MD* mask = EVP_sha1();
    int saltLength = 20;
};

// RSASSA-PSS-params (RFC 4055): [0] the hash, [1] the mask generation function (MGF1 over a hash
// of its own), [2] the salt length and [3] the trailer field, which must be 1. Absent fields keep
// their defaults (SHA-1, MGF1 with SHA-1, 20). False for anything else or an unknown hash.
bool readPssParameters(const QByteArray& parameters, PssParameters* pss)
{
    qsizetype offset = 0;
    const DerElement whole = derRead(parameters, &offset);
    // Empty parameters and an ASN.1 NULL (0x05) both leave the defaults in place.
    if (parameters.isEmpty() || whole.tag == 0x05)
        return true;
    if (whole.tag != 0x30)
        return false;
    // Accepts non-negative integers of up to three bytes, which can't overflow an int: the largest
    // is 7F FF FF, 8388607. The content 00 FF gives 0 * 256 + 255 = 255, while a lone FF is
    // negative and refused.
    const auto smallInteger = [](const DerElement& e, int* value) {
        if (e.tag != 0x02 || e.content.isEmpty() || e.content.size() > 3 || (quint8(e.content[0]) & 0x80))
            return false;
        *value = 0;
        for (const char byte : e.content)
            *value = (*value << 8) | quint8(byte);
        return true;
    };
    for (const DerElement& field : derChildren(whole.content)) {
        // Each field is an explicit tag around exactly one element, so another count means
        // malformed parameters.
        const QList<DerElement> inner = derChildren(field.content);
        if (inner.size() != 1)
            return false;
        if (field.tag == 0xA0) {
            pss->hash = hashOf(inner[0].content);
        } else if (field.tag == 0xA1) {
            // The mask function is a pair: the MGF1 OID and the AlgorithmIdentifier of the hash it
            // runs on. That hash may differ from the one over the message.
            const QList<DerElement> mgf = derChildren(inner[0].content);
            if (mgf.size() != 2 || derOidText(mgf[0].content) != QLatin1String(Oid::mgf1))
                return false;
            pss->mask = hashOf(mgf[1].content);
        } else if (field.tag == 0xA2) {
            if (!smallInteger(inner[0], &pss->saltLength))
                return false;
        } else if (field.tag == 0xA3) {
            int trailer = 0;
            if (!smallInteger(inner[0], &trailer) || trailer != 1)
                return false;
        } else {
            return false;
        }
        // hashOf returns null for an unknown hash. Passed on, a null digest would let OpenSSL pick
        // a default instead of the one the signature names.
        if (!pss->hash || !pss->mask)
            return false;
    }
    return true;
}

} // namespace

// True only if the signature matches. A false result has two meanings: uncheckable is set when the
// algorithm or its parameters can't be handled here, and left alone when the certificate can't be
// read or the check itself failed. The trust in the certificate is evaluateChain's matter.
bool verifySignature(const QByteArray& certificate, const QString& digestOid, const QString& signatureOid,
                     const QByteArray& data, const QByteArray& signature, QString* error,
                     const QByteArray& parameters, QString* uncheckable)
{
    // Messages that contain lastError() are built before the call, so clearing the queue here
    // doesn't lose their reason.
    const auto fail = [error](const QString& message) {
        ERR_clear_error();
        if (error)
            *error = message;
        return false;
    };
    const auto cannotCheck = [&](const QString& name) {
        if (uncheckable)
            *uncheckable = name;
        return fail(QStringLiteral("This signature algorithm isn't supported."));
    };
    const OpenSsl::Certificate cert = OpenSsl::certificate(certificate);
    if (!cert)
        return fail(QStringLiteral("The signer's certificate can't be read."));
    // The key belongs to cert and is valid only as long as cert lives; it must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key)
        return fail(QStringLiteral("The signer's public key can't be read."));
    const int type = EVP_PKEY_get_base_id(key);
    const bool rsa = type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS;
    const bool pss = signatureOid == QLatin1String(Oid::rsaPss);
    const bool edwards = type == EVP_PKEY_ED25519;
    // Ed25519 signs the data itself; the others sign a digest, which the key type and, for
    // RSASSA-PSS, the signature algorithm's parameters pick.
    const EVP_MD* md = nullptr;
    PssParameters pssParameters;
    // For RSASSA-PSS the hash comes from the signature's parameters and digestOid isn't consulted.
    // It works with plain RSA keys and with keys limited to PSS.
    if (pss) {
        if (!rsa || !readPssParameters(parameters, &pssParameters))
            return cannotCheck(QStringLiteral("RSASSA-PSS"));
        md = pssParameters.hash;
    } else if (type == EVP_PKEY_RSA || type == EVP_PKEY_EC) {
        md = OpenSsl::digestFor(digestOid);
        if (!md)
            return cannotCheck(OpenSsl::algorithmName(digestOid));
    } else if (!edwards) {
        // A key limited to PSS ends up here too when the signature names another algorithm, since
        // it can't verify PKCS #1 v1.5 signatures.
        const char* keyName = EVP_PKEY_get0_type_name(key);
        return cannotCheck(keyName ? QString::fromLatin1(keyName) : OpenSsl::algorithmName(signatureOid));
    }
    ERR_clear_error();
    OpenSsl::DigestContext context(EVP_MD_CTX_new());
    // Filled in by EVP_DigestVerifyInit and owned by context, so it isn't freed separately.
    EVP_PKEY_CTX* keyContext = nullptr;
    if (!context || EVP_DigestVerifyInit(context.get(), &keyContext, md, nullptr, key) != 1)
        return fail(QStringLiteral("The signature doesn't match: %1").arg(OpenSsl::lastError()));
    // These settings need the initialized context and must precede the verification. The padding
    // comes first because OpenSSL accepts the mask hash and salt length only in PSS mode.
    if (pss) {
        if (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1
            || EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, pssParameters.mask) != 1
            || EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, pssParameters.saltLength) != 1)
            return cannotCheck(QStringLiteral("RSASSA-PSS"));
    } else if (type == EVP_PKEY_RSA) {
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING);
    }
    // The data goes in with a single call because Ed25519 has no incremental form in this
    // interface.
    const int result = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    // 0 is a mismatch and a negative value an error; neither may pass, so only 1 counts.
    if (result != 1)
        return fail(QStringLiteral("The signature doesn't match: %1").arg(OpenSsl::lastError()));
    ERR_clear_error();
    return true;
}

// The first readable certificate is the one judged. The others serve only as candidates for
// building the path and gain no trust by being in the list. On success problem is set to an empty
// string.
bool evaluateChain(const QList<QByteArray>& chain, TrustPurpose purpose, QString* problem)
{
    const auto result = [problem](bool trusted, const QString& text) {
        ERR_clear_error();
        if (problem)
            *problem = text;
        return trusted;
    };
    std::vector<OpenSsl::Certificate> certificates;
    for (const QByteArray& der : chain) {
        if (OpenSsl::Certificate cert = OpenSsl::certificate(der))
            certificates.push_back(std::move(cert));
    }
    if (certificates.empty())
        return result(false, QStringLiteral("The certificate can't be read."));

    // The system's roots (ca-certificates; SSL_CERT_FILE and SSL_CERT_DIR when set). No CRLs
    // are loaded and OpenSSL fetches nothing, so the evaluation never touches the network.
    OpenSsl::Store store(X509_STORE_new());
    OpenSsl::CertificateStack untrusted(sk_X509_new_null());
    OpenSsl::StoreContext context(X509_STORE_CTX_new());
    if (!store || !untrusted || !context || X509_STORE_set_default_paths(store.get()) != 1)
        return result(false, QStringLiteral("The certificate chain can't be built."));
    // Pushing takes no reference: the vector keeps ownership and has to outlive the stack and the
    // context. Index 0 is left out because it is the certificate being checked.
    for (size_t i = 1; i < certificates.size(); ++i)
        sk_X509_push(untrusted.get(), certificates[i].get());
    if (X509_STORE_CTX_init(context.get(), store.get(), certificates[0].get(), untrusted.get()) != 1)
        return result(false, QStringLiteral("The certificate chain can't be built."));
    // Adds the requirement that the certificate is fit for signing timestamps; for other purposes
    // no usage is demanded.
    if (purpose == TrustPurpose::Timestamping
        && X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN) != 1)
        return result(false, QStringLiteral("The certificate chain can't be built."));
    // With no callback installed, verification ends at the first error, and that is the one
    // reported below. Validity dates are compared with the current time.
    if (X509_verify_cert(context.get()) == 1)
        return result(true, QString());
    return result(false, QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()))));
}

namespace {

// The verification errors that only say whom a chain leads to: whether its top is a trusted root
// or whether an issuer is at hand. Trusting a certificate by its fingerprint answers them.
bool whomItLeadsTo(int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return true;
    // An error not listed counts as a real problem, so a code this list doesn't know is reported
    // rather than overlooked.
    default:
        return false;
    }
}

// Keeps the first error that isn't about whom the chain leads to, and goes on.
int keepFirstProblem(int ok, X509_STORE_CTX* context)
{
    const int error = X509_STORE_CTX_get_error(context);
    auto* problem = static_cast<QString*>(X509_STORE_CTX_get_app_data(context));
    // OpenSSL also calls this with ok set for certificates that pass. The isEmpty test is what
    // keeps the first problem from being overwritten by later ones.
    if (!ok && problem && problem->isEmpty() && !whomItLeadsTo(error)) {
        X509* certificate = X509_STORE_CTX_get_current_cert(context);
        QString name;
        if (certificate) {
            // Zeroed because the lookup may leave it untouched when there is no common name; name
            // is then empty and the general wording is used.
            char text[256] = {};
            X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text);
            name = QString::fromUtf8(text);
        }
        if (error == X509_V_ERR_INVALID_CA && !name.isEmpty())
            *problem = QStringLiteral("its issuer %1 isn't a certificate authority").arg(name);
        else
            *problem = QStringLiteral("its certificate chain doesn't hold (%1)")
                           .arg(QString::fromUtf8(X509_verify_cert_error_string(error)));
    }
    // Returning 1 tells OpenSSL to carry on, so an untrusted top doesn't hide faults further
    // along. The outcome is therefore read from the string, not from X509_verify_cert.
    return 1;
}

} // namespace

// An empty result means that no problem was found, not that the chain is trusted; evaluateChain
// answers that. The texts begin in lowercase, to be placed inside a sentence.
QString chainProblem(const QList<QByteArray>& chain)
{
    std::vector<OpenSsl::Certificate> certificates;
    for (const QByteArray& der : chain) {
        if (OpenSsl::Certificate cert = OpenSsl::certificate(der))
            certificates.push_back(std::move(cert));
    }
    if (certificates.empty())
        return QStringLiteral("it can't be read");
    // No roots at all: every chain ends untrusted, and the callback looks past that (and past
    // the dates) at the rest of what OpenSSL checks along the chain.
    OpenSsl::Store store(X509_STORE_new());
    OpenSsl::CertificateStack untrusted(sk_X509_new_null());
    OpenSsl::StoreContext context(X509_STORE_CTX_new());
    QString problem;
    if (!store || !untrusted || !context)
        return QStringLiteral("its certificate chain can't be built");
    // As in evaluateChain, the stack only borrows what the vector owns.
    for (size_t i = 1; i < certificates.size(); ++i)
        sk_X509_push(untrusted.get(), certificates[i].get());
    if (X509_STORE_CTX_init(context.get(), store.get(), certificates[0].get(), untrusted.get()) != 1)
        return QStringLiteral("its certificate chain can't be built");
    // Set after the init call, which prepares the context's parameters, and before verification,
    // which reads them. The parameters remain the context's own.
    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(context.get()), X509_V_FLAG_NO_CHECK_TIME);
    // Gives keepFirstProblem its place to write. The string is a local, which suffices because the
    // callback runs only within the verification below.
    X509_STORE_CTX_set_app_data(context.get(), &problem);
    X509_STORE_CTX_set_verify_cb(context.get(), keepFirstProblem);
    X509_verify_cert(context.get());
    ERR_clear_error();
    return problem;
}
