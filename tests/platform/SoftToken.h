#pragma once

#include "CryptoKit.h"

#include <QHash>
#include <QString>

// A SoftHSM2 token made for one test, independent of the machine's own tokens and p11-kit
// set-up: its own SoftHSM2 configuration file and token folder, the PIN kPin, an RSA and an EC
// key imported with softhsm2-util and their certificates, made by openssl, written with
// pkcs11-tool. A p11-kit configuration folder names this token's module alone. While the object
// lives, SOFTHSM2_CONF and QUILLMAR_TEST_PKCS11_CONFIG point at them in this process;
// environment() gives the same for a child process.
class SoftToken
{
public:
    static constexpr char kPin[] = "246810";
    static constexpr char kLabel[] = "Quillmar Test";

    // The tools or the module this needs that are not installed; empty when all are.
    static QString missing();

    // How the identities are put on the token: as key pairs with softhsm2-util (a private key
    // hidden until login beside a public key anyone sees), or as a private key alone written by
    // pkcs11-tool, as many cards hold them: before the PIN is given the token shows certificates
    // and no key at all. PrivateKeysOnly makes the RSA identity alone, its certificate as
    // `openssl req -x509` makes one by default (a certificate authority without key usage).
    // Empty makes no identity.
    // PrivateKeysListed makes the RSA identity as a private key alone that the token lists before
    // the PIN is given (not a private object), as many cards show theirs, and no public key.
    enum class Keys { Pairs, PrivateKeysOnly, Empty, PrivateKeysListed };

    explicit SoftToken(Keys keys = Keys::Pairs);
    ~SoftToken();
    SoftToken(const SoftToken&) = delete;
    SoftToken& operator=(const SoftToken&) = delete;

    // Made without a problem; otherwise problem() says what failed.
    bool ok() const { return m_problem.isEmpty(); }
    QString problem() const { return m_problem; }

    // "store:" ids and certificates of the two identities ("Token RSA" and "Token EC").
    QString rsaId() const;
    QString ecId() const;
    QByteArray rsaCertificate() const { return m_kit.der(QStringLiteral("rsa")); }
    QByteArray ecCertificate() const { return m_kit.der(QStringLiteral("ec")); }

    // Adds a certificate for an object id without a key whose key usage is key encipherment
    // only: a certificate the token holds that can't sign.
    bool addEnciphermentOnly();
    // Adds other people's certificates, without keys: "colleague" (RSA, "Colleague Cole", written
    // twice under two object ids), "authority" (an RSA certificate authority) and "ec-colleague"
    // (an EC key); and the RSA identity's certificate once more as an object without an id.
    bool addOtherPeople();
    // Adds a colleague's certificate without its key, made by `openssl req -x509` with its
    // defaults: "colleague" ("Colleague Cole", object id 04).
    bool addColleagueMadeByReq();
    // The extensions `openssl req -x509` gives a certificate by default.
    static QStringList reqDefaults();
    // Adds a certificate without its key under the object id `objectId`.
    bool addCertificate(const QString& name, const QString& subject, const QStringList& extensions,
                        const QString& keySpec, const QString& objectId);
    // Marks the token's module as the holder of the system's trust policy, as p11-kit's trust
    // module is.
    bool markAsTrustModule();
    // Adds a module to the p11-kit configuration whose library does not exist.
    bool addBrokenModule();
    // Puts the fault-injecting module `faulty` (FaultyToken.cpp) between p11-kit and SoftHSM2.
    bool useFaultyModule(const QString& faulty);

    QHash<QString, QString> environment() const;
    const CryptoKit& kit() const { return m_kit; }

private:
    bool run(const QString& program, const QStringList& args);
    bool importIdentity(const QString& name, const QString& subject, const QString& keySpec, const QString& objectId,
                        const QStringList& extensions, Keys keys = Keys::Pairs);
    bool writeCertificate(const QString& name, const QString& objectId);
    bool writeListedPrivateKey(const QString& name, const QString& objectId);

    CryptoKit m_kit;
    QString m_problem;
};
