// Digital IDs on a token: a SoftHSM2 token made by the test, reached through p11-kit with the
// test's own module list. Signatures are checked by the program's verifier and by openssl.

#include "SoftToken.h"
#include "WinCrypto.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QList<QByteArray> kTokenRanges{QByteArrayLiteral("%PDF-1.7 first part "), QByteArrayLiteral(" second part %%EOF")};

class TokenIds : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString absent = SoftToken::missing();
        if (!absent.isEmpty())
            GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
        QDir(WinCrypto::idsFolder()).removeRecursively();
        token = std::make_unique<SoftToken>();
        ASSERT_TRUE(token->ok()) << token->problem().toStdString();
    }
    void TearDown() override { token.reset(); }

    QString wrongPin() const { return QStringLiteral("The PIN for \"Quillmar Test\" is wrong."); }

    std::unique_ptr<SoftToken> token;
};

const WinCrypto::DigitalId* tokenListed(const QList<WinCrypto::DigitalId>& ids, const QString& id)
{
    for (const WinCrypto::DigitalId& one : ids) {
        if (one.id == id)
            return &one;
    }
    return nullptr;
}

// openssl cms -verify of a detached signature over the joined ranges, without trust.
bool opensslAccepts(const CryptoKit& kit, const QByteArray& cms, QString* output)
{
    return kit.write(QStringLiteral("content.bin"), kTokenRanges.join()) && kit.write(QStringLiteral("sig.der"), cms)
           && kit.openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", "sig.der", "-content", "content.bin",
                           "-noverify", "-out", "/dev/null"},
                          output);
}

} // namespace

TEST_F(TokenIds, ListedBesideIdFilesWithTheirSource)
{
    ASSERT_TRUE(token->addEnciphermentOnly()) << token->problem().toStdString();
    QString fileId;
    QString error;
    ASSERT_TRUE(WinCrypto::createSelfSigned(QStringLiteral("Jane"), {}, {}, QStringLiteral("secret12"), &fileId, &error));

    const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    // The ID file first, then both token identities; the certificate that can't sign is left out.
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[0].id, fileId);
    EXPECT_EQ(ids[0].source, QStringLiteral("Quillmar"));
    const WinCrypto::DigitalId* rsa = tokenListed(ids, token->rsaId());
    const WinCrypto::DigitalId* ec = tokenListed(ids, token->ecId());
    ASSERT_TRUE(rsa && ec);
    for (const WinCrypto::DigitalId* id : {rsa, ec}) {
        EXPECT_EQ(id->source, QStringLiteral("Smart card or token"));
        EXPECT_TRUE(id->needsPassword);  // the token's PIN
        EXPECT_TRUE(id->selfSigned);
        EXPECT_TRUE(id->certificate.isEmpty());
    }
    EXPECT_EQ(rsa->name, QStringLiteral("Token RSA"));
    EXPECT_EQ(rsa->organization, QStringLiteral("Marrowbeck"));
    EXPECT_EQ(ec->name, QStringLiteral("Token EC"));

    EXPECT_EQ(WinCrypto::certificateOfId(token->rsaId()), token->rsaCertificate());
    EXPECT_EQ(WinCrypto::certificateOfId(token->ecId().toUpper().replace(QStringLiteral("STORE:"), QStringLiteral("store:"))),
              token->ecCertificate());
    EXPECT_TRUE(WinCrypto::certificateOfId(QStringLiteral("store:0123456789abcdef0123456789abcdef01234567")).isEmpty());
    // Only RSA keys can be envelope recipients; the token's RSA identity is one of them.
    bool recipient = false;
    for (const WinCrypto::DigitalId& id : WinCrypto::encryptionCertificates()) {
        EXPECT_NE(id.certificate, token->ecCertificate());
        if (id.certificate == token->rsaCertificate()) {
            recipient = true;
            EXPECT_EQ(id.source, QStringLiteral("Keychain"));
        }
    }
    EXPECT_TRUE(recipient);

    // A token identity is never removed; nothing changes on the token.
    error.clear();
    EXPECT_FALSE(WinCrypto::removeId(token->rsaId(), &error));
    EXPECT_EQ(error, QStringLiteral("IDs on smart cards, tokens and the desktop keyring are managed with their own tools."));
    EXPECT_EQ(WinCrypto::digitalIds().size(), 3);
    EXPECT_TRUE(WinCrypto::removeId(fileId, &error));
}

// Recipients from the tokens: the user's own identities first, then everybody else's
// certificates, each once; EC keys and certificate authorities are not offered, nor ID files. A
// colleague's certificate without its key is no ID of the user's: an envelope for it opens with
// the colleague's key alone.
TEST_F(TokenIds, RecipientsFromTheTokens)
{
    ASSERT_TRUE(token->addOtherPeople()) << token->problem().toStdString();
    QString fileId;
    QString error;
    ASSERT_TRUE(WinCrypto::createSelfSigned(QStringLiteral("Jane"), {}, {}, QStringLiteral("secret12"), &fileId, &error));
    const CryptoKit& kit = token->kit();
    const QByteArray colleague = kit.der(QStringLiteral("colleague"));

    struct Offered {
        QByteArray certificate;
        const char* name;
        const char* email;
        const char* source;
    };
    const QList<Offered> expected{{token->rsaCertificate(), "Token RSA", "", "Keychain"},
                                  {colleague, "Colleague Cole", "cole@marrowbeck.example", "Other people (Keychain)"}};
    const QList<WinCrypto::DigitalId> offered = WinCrypto::encryptionCertificates();
    ASSERT_EQ(offered.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(offered[i].id, QStringLiteral("cert:") + sha1Hex(expected[i].certificate));
        EXPECT_EQ(offered[i].certificate, expected[i].certificate);
        EXPECT_EQ(offered[i].name, QLatin1String(expected[i].name));
        EXPECT_EQ(offered[i].email, QLatin1String(expected[i].email));
        EXPECT_EQ(offered[i].source, QLatin1String(expected[i].source));
        EXPECT_FALSE(offered[i].needsPassword);
    }
    // The user's IDs are the ID file and the two token identities; the colleague is none of them.
    const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    EXPECT_EQ(ids.size(), 3);
    EXPECT_FALSE(tokenListed(ids, QStringLiteral("store:") + sha1Hex(colleague)));

    const QByteArray content = QByteArrayLiteral("a file key for the colleague");
    const QByteArray envelope = WinCrypto::sealEnvelope({colleague}, content, &error);
    ASSERT_FALSE(envelope.isEmpty()) << error.toStdString();
    ASSERT_TRUE(kit.write(QStringLiteral("for-colleague.der"), envelope));
    struct Key {
        const char* name;
        bool opens;
    };
    for (const Key& key : {Key{"colleague", true}, Key{"rsa", false}}) {
        SCOPED_TRACE(key.name);
        const QString name = QLatin1String(key.name);
        QFile::remove(kit.path(QStringLiteral("opened.bin")));
        QString output;
        EXPECT_EQ(kit.openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", "for-colleague.der", "-recip",
                               name + QStringLiteral(".pem"), "-inkey", name + QStringLiteral(".key"), "-out", "opened.bin"},
                              &output),
                  key.opens)
            << output.toStdString();
        if (key.opens) {
            EXPECT_EQ(kit.read(QStringLiteral("opened.bin")), content);
        }
    }
    QString recipient;
    error.clear();
    EXPECT_TRUE(WinCrypto::openEnvelope(envelope, QLatin1String(SoftToken::kPin), nullptr, &recipient, &error).isEmpty());
    EXPECT_TRUE(recipient.isEmpty());
    EXPECT_EQ(error, QStringLiteral("None of your digital IDs is a recipient of this document."));
    EXPECT_TRUE(WinCrypto::removeId(fileId, &error));
}

TEST_F(TokenIds, SignaturesAreMadeOnTheToken)
{
    struct Case {
        QString id;
        bool ecKey;
        const char* algorithm;
    };
    for (const Case& c : {Case{token->rsaId(), false, "1.2.840.113549.1.1.11"},
                          Case{token->ecId().toUpper().replace(QStringLiteral("STORE:"), QStringLiteral("store:")), true,
                               "1.2.840.10045.4.3.2"}}) {
        SCOPED_TRACE(c.algorithm);
        QString error;
        const std::shared_ptr<WinCrypto::Signer> signer = WinCrypto::openSigner(c.id, QLatin1String(SoftToken::kPin), &error);
        ASSERT_TRUE(signer) << error.toStdString();
        EXPECT_EQ(signer->ecKey, c.ecKey);
        EXPECT_FALSE(signer->key);  // the key stays on the token
        EXPECT_EQ(signer->chain, QList<QByteArray>{signer->certificate});
        // Two signatures with one opened ID, as a signing transaction may need.
        for (int round = 0; round < 2; ++round) {
            const QByteArray cms = WinCrypto::sign(*signer, kTokenRanges, QString(), nullptr, &error);
            ASSERT_FALSE(cms.isEmpty()) << error.toStdString();
            const WinCrypto::VerifyResult result = WinCrypto::verify(cms, kTokenRanges);
            EXPECT_TRUE(result.signatureValid) << result.error.toStdString();
            EXPECT_EQ(derOidText(parseSignedData(cms).signatureOid), QLatin1String(c.algorithm));
            QString output;
            EXPECT_TRUE(opensslAccepts(token->kit(), cms, &output)) << output.toStdString();
        }
    }
}

TEST_F(TokenIds, PinRefusals)
{
    QString error;
    EXPECT_FALSE(WinCrypto::openSigner(token->rsaId(), QStringLiteral("135791"), &error));
    EXPECT_EQ(error, wrongPin());
    // No try at all without a PIN: an empty one would count as wrong on a card.
    EXPECT_FALSE(WinCrypto::openSigner(token->ecId(), QString(), &error));
    EXPECT_EQ(error, QStringLiteral("Enter the PIN for \"Quillmar Test\"."));
    EXPECT_TRUE(WinCrypto::openSigner(token->rsaId(), QLatin1String(SoftToken::kPin), &error)) << error.toStdString();
}

TEST_F(TokenIds, EnvelopesOpenWithTheTokenKey)
{
    const QByteArray content = QByteArrayLiteral("a file key of 24 bytes..");
    QString error;
    const QByteArray envelope = WinCrypto::sealEnvelope({token->rsaCertificate()}, content, &error);
    ASSERT_FALSE(envelope.isEmpty()) << error.toStdString();

    // Without the PIN, and with a wrong one, the caller is told which ID to ask the PIN for.
    for (const QString& pin : {QString(), QStringLiteral("135791")}) {
        QString recipient;
        error.clear();
        EXPECT_TRUE(WinCrypto::openEnvelope(envelope, pin, nullptr, &recipient, &error).isEmpty());
        EXPECT_EQ(recipient, token->rsaId());
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    QString openedWith;
    QString recipient;
    EXPECT_EQ(WinCrypto::openEnvelope(envelope, QLatin1String(SoftToken::kPin), &openedWith, &recipient, &error), content);
    EXPECT_EQ(openedWith, QStringLiteral("Token RSA"));

    // RSAES-OAEP key transport, written by openssl, is decrypted by the token as well.
    const CryptoKit& kit = token->kit();
    ASSERT_TRUE(kit.write(QStringLiteral("plain.bin"), content));
    QString output;
    ASSERT_TRUE(kit.openssl({"cms", "-encrypt", "-binary", "-aes256", "-in", "plain.bin", "-recip", "rsa.pem", "-keyopt",
                             "rsa_padding_mode:oaep", "-outform", "DER", "-out", "oaep.der"},
                            &output))
        << output.toStdString();
    EXPECT_EQ(WinCrypto::openEnvelope(kit.read(QStringLiteral("oaep.der")), QLatin1String(SoftToken::kPin), nullptr, nullptr,
                                      &error),
              content)
        << error.toStdString();
}

TEST_F(TokenIds, ModuleThatFailsToLoad)
{
    ASSERT_TRUE(token->addBrokenModule());
    QElapsedTimer clock;
    clock.start();
    // The working module's identities are still there.
    const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    EXPECT_TRUE(tokenListed(ids, token->rsaId()) && tokenListed(ids, token->ecId()));
    QString error;
    EXPECT_FALSE(WinCrypto::openSigner(QStringLiteral("store:0123456789abcdef0123456789abcdef01234567"), QString(), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("The digital ID wasn't found. A smart card or token module couldn't be loaded (")))
        << error.toStdString();
    EXPECT_TRUE(WinCrypto::openSigner(token->ecId(), QLatin1String(SoftToken::kPin), &error)) << error.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
}

// The faults of a real card, injected between p11-kit and SoftHSM2: a PIN locked after too many
// tries and a card pulled while it signs or decrypts. Each gives its sentence at once.
TEST_F(TokenIds, LockedTokenAndPulledCard)
{
    ASSERT_TRUE(token->useFaultyModule(QStringLiteral(QM_FAULTY_PKCS11)));
    QElapsedTimer clock;
    clock.start();
    QString error;
    qputenv("QM_FAULTY_LOCKED", "1");
    EXPECT_FALSE(WinCrypto::openSigner(token->rsaId(), QLatin1String(SoftToken::kPin), &error));
    EXPECT_EQ(error, QStringLiteral("\"Quillmar Test\" is locked after too many wrong PINs. Unlock it with the token's own tools."));
    qunsetenv("QM_FAULTY_LOCKED");

    const std::shared_ptr<WinCrypto::Signer> signer = WinCrypto::openSigner(token->ecId(), QLatin1String(SoftToken::kPin), &error);
    ASSERT_TRUE(signer) << error.toStdString();
    qputenv("QM_FAULTY_SIGN", "0x32");
    EXPECT_TRUE(WinCrypto::sign(*signer, kTokenRanges, QString(), nullptr, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Signing failed: The smart card or token \"Quillmar Test\" was removed."));
    qunsetenv("QM_FAULTY_SIGN");

    const QByteArray envelope = WinCrypto::sealEnvelope({token->rsaCertificate()}, QByteArray(32, 'k'), &error);
    qputenv("QM_FAULTY_DECRYPT", "0x32");
    QString recipient;
    EXPECT_TRUE(WinCrypto::openEnvelope(envelope, QLatin1String(SoftToken::kPin), nullptr, &recipient, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Opening the envelope: The smart card or token \"Quillmar Test\" was removed."));
    qunsetenv("QM_FAULTY_DECRYPT");
    EXPECT_EQ(WinCrypto::openEnvelope(envelope, QLatin1String(SoftToken::kPin), nullptr, nullptr, &error), QByteArray(32, 'k'));
    EXPECT_LT(clock.elapsed(), 10000);
}

// Without a module list, as on a machine without tokens, only ID files are listed and a store id
// is simply not found.
TEST(TokenIdsAbsent, ListsAsBefore)
{
    QDir(WinCrypto::idsFolder()).removeRecursively();
    QTemporaryDir empty;
    ASSERT_TRUE(QDir().mkpath(empty.filePath(QStringLiteral("modules"))));
    for (const bool configured : {false, true}) {
        if (configured)
            qputenv("QUILLMAR_TEST_PKCS11_CONFIG", QFile::encodeName(empty.path()));
        QString id;
        QString error;
        ASSERT_TRUE(WinCrypto::createSelfSigned(QStringLiteral("Solo"), {}, {}, QStringLiteral("secret12"), &id, &error));
        const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
        ASSERT_EQ(ids.size(), 1);
        EXPECT_EQ(ids[0].id, id);
        EXPECT_FALSE(WinCrypto::openSigner(QStringLiteral("store:0123456789abcdef0123456789abcdef01234567"), QString(), &error));
        EXPECT_EQ(error, QStringLiteral("The digital ID wasn't found."));
        EXPECT_TRUE(WinCrypto::removeId(id, &error));
    }
    qunsetenv("QUILLMAR_TEST_PKCS11_CONFIG");
}

// A token that shows no key before its PIN is given (the user's private key written by
// pkcs11-tool, no public half) and a colleague's certificate beside the user's: both are listed
// as the token's certificates until the PIN shows which key is there. The colleague's then opens
// to a sentence that says whose it is and is listed no more; the user's signs and is an ID of
// theirs.
TEST(TokenKeysHidden, ACertificateIsTheUsersOnceItsKeyIsSeen)
{
    const QString absent = SoftToken::missing();
    if (!absent.isEmpty())
        GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
    QDir(WinCrypto::idsFolder()).removeRecursively();
    SoftToken token(SoftToken::Keys::PrivateKeysOnly);
    ASSERT_TRUE(token.ok() && token.addColleagueMadeByReq()) << token.problem().toStdString();
    const QString colleagueId = QStringLiteral("store:") + sha1Hex(token.kit().der(QStringLiteral("colleague")));

    QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_TRUE(tokenListed(ids, token.rsaId()) && tokenListed(ids, colleagueId));
    for (const WinCrypto::DigitalId& id : ids) {
        EXPECT_TRUE(id.keyHidden);
        EXPECT_TRUE(id.needsPassword);
        EXPECT_EQ(id.source, QStringLiteral("Certificate on \"Quillmar Test\""));
    }

    QString error;
    EXPECT_FALSE(WinCrypto::openSigner(colleagueId, QLatin1String(SoftToken::kPin), &error));
    EXPECT_EQ(error, QStringLiteral("\"Quillmar Test\" holds no private key for this certificate: it is somebody else's."));
    ids = WinCrypto::digitalIds();
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(ids[0].id, token.rsaId());
    EXPECT_TRUE(ids[0].keyHidden);

    std::shared_ptr<WinCrypto::Signer> signer = WinCrypto::openSigner(token.rsaId(), QLatin1String(SoftToken::kPin), &error);
    ASSERT_TRUE(signer) << error.toStdString();
    const QByteArray cms = WinCrypto::sign(*signer, kTokenRanges, QString(), nullptr, &error);
    ASSERT_FALSE(cms.isEmpty()) << error.toStdString();
    QString output;
    EXPECT_TRUE(opensslAccepts(token.kit(), cms, &output)) << output.toStdString();
    signer.reset();
    ids = WinCrypto::digitalIds();
    ASSERT_EQ(ids.size(), 1);
    EXPECT_FALSE(ids[0].keyHidden);
    EXPECT_EQ(ids[0].source, QStringLiteral("Smart card or token"));
}

// A token that lists its private key before the PIN is given, with no public key beside it (as
// a private key written alone leaves it), and a colleague's certificate: before the PIN only the
// certificate whose key is there is the user's digital ID; the colleague's is nobody's ID here.
TEST(TokenKeysListed, OnlyTheCertificateWithItsKeyIsTheUsersBeforeThePin)
{
    const QString absent = SoftToken::missing();
    if (!absent.isEmpty())
        GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
    QDir(WinCrypto::idsFolder()).removeRecursively();
    SoftToken token(SoftToken::Keys::PrivateKeysListed);
    ASSERT_TRUE(token.ok() && token.addColleagueMadeByReq()) << token.problem().toStdString();

    const QList<WinCrypto::DigitalId> ids = WinCrypto::digitalIds();
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(ids[0].id, token.rsaId());
    EXPECT_EQ(ids[0].name, QStringLiteral("Token RSA"));
    EXPECT_FALSE(ids[0].keyHidden);
    EXPECT_EQ(ids[0].source, QStringLiteral("Smart card or token"));

    // The key signs once the PIN is given.
    QString error;
    std::shared_ptr<WinCrypto::Signer> signer = WinCrypto::openSigner(token.rsaId(), QLatin1String(SoftToken::kPin), &error);
    ASSERT_TRUE(signer) << error.toStdString();
    const QByteArray cms = WinCrypto::sign(*signer, kTokenRanges, QString(), nullptr, &error);
    ASSERT_FALSE(cms.isEmpty()) << error.toStdString();
    QString output;
    EXPECT_TRUE(opensslAccepts(token.kit(), cms, &output)) << output.toStdString();
}

// Certificates made by `openssl req -x509` with its defaults call themselves certificate
// authorities and carry no key usage: the user's and the colleague's are both offered as
// recipients. Only certificates whose key usage rules out key encipherment, keys other than RSA
// and the trust anchors of a trust module are left out; when that leaves none, the reason is given.
TEST(TokenRecipients, OnlyWhatCanReceiveIsLeftOut)
{
    const QString absent = SoftToken::missing();
    if (!absent.isEmpty())
        GTEST_SKIP() << absent.toStdString() << " not installed (scripts/setup installs softhsm2 and opensc)";
    const QString none = QStringLiteral("None of the certificates there can be a recipient: %1.");
    const struct Case {
        const char* name;
        SoftToken::Keys keys;
        std::function<bool(SoftToken&)> add;
        QStringList offered;   // the names offered, sorted
        QString whyNone;
    } cases[] = {
        {"made by openssl req -x509", SoftToken::Keys::PrivateKeysOnly,
         [](SoftToken& t) { return t.addColleagueMadeByReq(); }, {"Colleague Cole", "Token RSA"}, {}},
        {"an authority that signs certificates only", SoftToken::Keys::Empty,
         [](SoftToken& t) {
             return t.addCertificate(QStringLiteral("authority"), QStringLiteral("/CN=Marrowbeck Authority"),
                                     CryptoKit::caExtensions(), QStringLiteral("rsa:2048"), QStringLiteral("05"));
         },
         {}, none.arg(QStringLiteral("1 whose key usage doesn't allow key encipherment"))},
        {"an EC key", SoftToken::Keys::Empty,
         [](SoftToken& t) {
             return t.addCertificate(QStringLiteral("ec-colleague"), QStringLiteral("/CN=Colleague EC"),
                                     SoftToken::reqDefaults(), QStringLiteral("ec"), QStringLiteral("06"));
         },
         {}, none.arg(QStringLiteral("1 without an RSA key, which certificate security needs"))},
        {"a trust module", SoftToken::Keys::PrivateKeysOnly,
         [](SoftToken& t) { return t.addColleagueMadeByReq() && t.markAsTrustModule(); }, {},
         none.arg(QStringLiteral("2 trust anchors of a trust module"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoftToken token(c.keys);
        ASSERT_TRUE(token.ok() && c.add(token)) << token.problem().toStdString();
        QString whyNone;
        QStringList offered;
        for (const WinCrypto::DigitalId& id : WinCrypto::encryptionCertificates(&whyNone))
            offered << id.name;
        offered.sort();
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(whyNone, c.whyNone);
    }
}
