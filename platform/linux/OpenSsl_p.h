#pragma once

// OpenSSL objects with owners, shared by the crypto sources of this folder.

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace OpenSsl {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};

inline void freeCertificateStack(STACK_OF(X509) * stack)
{
    sk_X509_free(stack);  // the certificates belong to their own owners
}

using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using CertificateStack = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificateStack>>;

// The reason of the newest error in this thread's OpenSSL queue (empty when none); the queue is
// emptied.
QString lastError();
// A certificate object of DER bytes, or null.
Certificate certificate(const QByteArray& der);
// A SHA-256 signature of `message`: RSA PKCS#1 v1.5, or ECDSA in DER for an EC key. Empty with
// OpenSSL's reason in *reason on failure.
QByteArray sign(EVP_PKEY* key, const QByteArray& message, QString* reason);
// The name of an algorithm for messages: OpenSSL's short name of the dotted OID, else the OID.
QString algorithmName(const QString& oid);
// SHA-1, SHA-256, SHA-384 or SHA-512 by dotted OID; null for any other.
const EVP_MD* digestFor(const QString& oid);

} // namespace OpenSsl
