// Digests, signature checks and trust evaluation on OpenSSL 3.

#include "WinCrypto.h"
#include "OpenSsl_p.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <vector>

namespace OpenSsl {

QString lastError()
{
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (!last)
        return QString();
    const char* reason = ERR_reason_error_string(last);
    if (reason)
        return QString::fromUtf8(reason);
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return QString::fromUtf8(text);
}

Certificate certificate(const QByteArray& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    Certificate cert(d2i_X509(nullptr, &p, long(der.size())));
    ERR_clear_error();
    return cert;
}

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

QByteArray sign(EVP_PKEY* key, const QByteArray& message, QString* reason)
{
    ERR_clear_error();
    OpenSsl::DigestContext context(EVP_MD_CTX_new());
    size_t size = 0;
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
    signature.truncate(qsizetype(size));
    return signature;
}

} // namespace OpenSsl

QString sha1Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(digestOf(QLatin1String(Oid::sha1), {bytes}).toHex());
}

QByteArray digestOf(const QString& digestOid, const QList<QByteArray>& ranges, bool* ok)
{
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

bool verifySignature(const QByteArray& certificate, const QString& digestOid, const QString& signatureOid,
                     const QByteArray& data, const QByteArray& signature, QString* error)
{
    const auto fail = [error](const QString& message) {
        ERR_clear_error();
        if (error)
            *error = message;
        return false;
    };
    const OpenSsl::Certificate cert = OpenSsl::certificate(certificate);
    if (!cert)
        return fail(QStringLiteral("The signer's certificate can't be read."));
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key)
        return fail(QStringLiteral("The signer's public key can't be read."));
    const int type = EVP_PKEY_get_base_id(key);
    const EVP_MD* md = OpenSsl::digestFor(digestOid);
    // RSASSA-PSS is recognised only to be refused; the key type picks PKCS#1 v1.5 or ECDSA.
    if (!md || signatureOid.contains(QLatin1String(Oid::rsaPss)) || (type != EVP_PKEY_RSA && type != EVP_PKEY_EC))
        return fail(QStringLiteral("This signature algorithm isn't supported."));
    ERR_clear_error();
    OpenSsl::DigestContext context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyContext = nullptr;
    if (!context || EVP_DigestVerifyInit(context.get(), &keyContext, md, nullptr, key) != 1)
        return fail(QStringLiteral("The signature doesn't match: %1").arg(OpenSsl::lastError()));
    if (type == EVP_PKEY_RSA)
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING);
    const int result = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    if (result != 1)
        return fail(QStringLiteral("The signature doesn't match: %1").arg(OpenSsl::lastError()));
    ERR_clear_error();
    return true;
}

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
    for (size_t i = 1; i < certificates.size(); ++i)
        sk_X509_push(untrusted.get(), certificates[i].get());
    if (X509_STORE_CTX_init(context.get(), store.get(), certificates[0].get(), untrusted.get()) != 1)
        return result(false, QStringLiteral("The certificate chain can't be built."));
    if (purpose == TrustPurpose::Timestamping
        && X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN) != 1)
        return result(false, QStringLiteral("The certificate chain can't be built."));
    if (X509_verify_cert(context.get()) == 1)
        return result(true, QString());
    return result(false, QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()))));
}
