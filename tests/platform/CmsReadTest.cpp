// The CMS SignedData reader, signature checks and trust evaluation, on messages made by
// `openssl cms` and on hostile bytes.

#include "CryptoExercise.h"
#include "CryptoKit.h"
#include "WinCrypto.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// SetUp writes these bytes to content.txt for signing, and the tests hand the same bytes to
// verifySignature where no signed attributes exist, so the file and the constant must stay
// identical.
const QByteArray kContent = "The quick brown fox signs the lazy dog.\n";

QString text(const QByteArray& oidContent)
{
    return derOidText(oidContent);
}

// Reads just the first element in the bytes and drops the end offset, so anything after that
// element goes unnoticed. A failed read shows only as a tag of -1, so callers pass messages
// already known to be well formed.
DerElement readWhole(const QByteArray& bytes)
{
    qsizetype offset = 0;
    return derRead(bytes, &offset);
}

// The same ContentInfo with its SignedData's certificates field replaced.
QByteArray withCertificates(const QByteArray& cms, const QList<QByteArray>& certificates)
{
    // top[0] is the content type OID and top[1] the [0] wrapper around SignedData. The wrapper
    // holds one SEQUENCE, which has to be read as well before its fields can be listed.
    const QList<DerElement> top = derChildren(readWhole(cms).content);
    QList<DerElement> fields = derChildren(readWhole(top[1].content).content);
    QByteArray body;
    // At this level 0xA0 marks the certificates field. The other fields are copied with their raw
    // bytes, so the signature still holds. The new certificates are joined in the order given, and
    // a message without that field gains none.
    for (const DerElement& field : fields)
        body += field.tag == 0xA0 ? derTlv(0xA0, certificates.join()) : field.raw;
    // The three enclosing headers are rebuilt from the inside out, because a certificates field of
    // another size changes the length of each of them.
    return derTlv(0x30, top[0].raw + derTlv(0xA0, derTlv(0x30, body)));
}

// Each test gets its own fixture, and so its own kit, with content.txt and a chain in which root
// issued inter and inter issued leaf. Names such as "rsa" or "ec" exist only in tests that create
// them.
class CmsRead : public ::testing::Test
{
protected:
    // A failed ASSERT here makes the test framework skip the test body, so the tests can rely on
    // the content file and the three certificates being there.
    void SetUp() override
    {
        ASSERT_TRUE(kit.ok());
        ASSERT_TRUE(kit.write(QStringLiteral("content.txt"), kContent));
        ASSERT_TRUE(kit.chain(QStringLiteral("root"), QStringLiteral("inter"), QStringLiteral("leaf")));
    }
    CryptoKit kit;
};

} // namespace

TEST_F(CmsRead, ReadsOpenSslSignatures)
{
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("rsa"), QStringLiteral("/CN=RSA"), {}, QStringLiteral("rsa:2048")));
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("ec"), QStringLiteral("/CN=EC"), {}));
    const QString content = QStringLiteral("content.txt");
    // digest and signatureOid are the OIDs expected from the parsed message. signer is the DER of
    // the certificate that signerCertificateOf must pick out of those in the message.
    struct Case {
        const char* what;
        QByteArray cms;
        const char* digest;
        const char* signatureOid;
        bool signedAttributes;
        QByteArray signer;
    };
    // Keep the SHA-384 entry second, as cases[1] is used again after the loop. The RSA entries
    // expect the plain rsaEncryption OID, which names no hash, so the hash has to come from the
    // digest OID. The ECDSA OIDs name key type and hash together.
    const Case cases[] = {
        {"RSA SHA-256", kit.cmsSign(content, QStringLiteral("rsa")), Oid::sha256, Oid::rsaEncryption, true, kit.der(QStringLiteral("rsa"))},
        {"ECDSA SHA-384", kit.cmsSign(content, QStringLiteral("ec"), {QStringLiteral("-md"), QStringLiteral("sha384")}), Oid::sha384,
         "1.2.840.10045.4.3.3", true, kit.der(QStringLiteral("ec"))},
        {"no signed attributes", kit.cmsSign(content, QStringLiteral("rsa"), {QStringLiteral("-noattr")}), Oid::sha256,
         Oid::rsaEncryption, false, kit.der(QStringLiteral("rsa"))},
        {"two signers: the first", kit.cmsSign(content, QStringLiteral("ec"), {QStringLiteral("-signer"), QStringLiteral("rsa.pem"),
                                                                               QStringLiteral("-inkey"), QStringLiteral("rsa.key")}),
         Oid::sha256, "1.2.840.10045.4.3.2", true, kit.der(QStringLiteral("ec"))},
        {"chain stored root first", withCertificates(kit.cmsSign(content, QStringLiteral("leaf")),
                                                     {kit.der(QStringLiteral("root")), kit.der(QStringLiteral("inter")),
                                                      kit.der(QStringLiteral("leaf"))}),
         Oid::sha256, "1.2.840.10045.4.3.2", true, kit.der(QStringLiteral("leaf"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.cms.isEmpty());
        const SignedDataInfo info = parseSignedData(c.cms);
        ASSERT_TRUE(info.ok) << info.error.toStdString();
        EXPECT_EQ(text(info.contentType), QLatin1String(Oid::data));
        EXPECT_TRUE(info.content.isEmpty()) << "detached";
        EXPECT_EQ(text(info.digestOid), QLatin1String(c.digest));
        EXPECT_EQ(text(info.signatureOid), QLatin1String(c.signatureOid));
        // The signer is looked up by issuer and serial number, not by position: in the last case
        // the root comes first in the message and the leaf third, and the leaf must still be
        // returned.
        EXPECT_EQ(signerCertificateOf(info), c.signer);
        EXPECT_EQ(info.signedAttributes.isEmpty(), !c.signedAttributes);
        EXPECT_TRUE(info.keyIdentifier.isEmpty());
        EXPECT_TRUE(info.unsignedAttributes.isEmpty());

        QString error;
        if (c.signedAttributes) {
            // In the message the attributes carry the implicit tag 0xA0, but the signature is
            // computed over them as a SET OF, tag 0x31. Only that first byte may differ; a change
            // to any later byte would break verification.
            EXPECT_EQ(asSignedSet(info.signedAttributes).at(0), char(0x31));
            EXPECT_EQ(asSignedSet(info.signedAttributes).mid(1), info.signedAttributes.mid(1));
            QByteArray whole;
            // findAttribute returns the content of the attribute's value and fills whole with the
            // complete element. For SHA-256 the digest is 32 bytes and whole is 34: 04, 20 (hex)
            // and then the digest.
            const QByteArray digest = findAttribute(readWhole(info.signedAttributes).content,
                                                    QLatin1String(Oid::messageDigestAttr), &whole);
            EXPECT_EQ(digest, digestOf(QLatin1String(c.digest), {kContent}));
            EXPECT_EQ(whole, derTlv(0x04, digest));
            // With signed attributes the signature covers the attributes alone. The content is
            // tied in through the message digest compared above, so both checks are needed to show
            // that the content was signed.
            EXPECT_TRUE(verifySignature(signerCertificateOf(info), QLatin1String(c.digest), text(info.signatureOid),
                                        asSignedSet(info.signedAttributes), info.signature, &error))
                << error.toStdString();
        } else {
            // Without signed attributes the signature is made directly over the content, so the
            // content itself is the data to verify.
            EXPECT_TRUE(verifySignature(signerCertificateOf(info), QLatin1String(c.digest), text(info.signatureOid),
                                        kContent, info.signature, &error))
                << error.toStdString();
        }
    }

    // ECDSA with SHA-384 is checked by the digest OID, whatever the signature OID claims.
    const SignedDataInfo ec = parseSignedData(cases[1].cms);
    QString error;
    EXPECT_TRUE(verifySignature(kit.der(QStringLiteral("ec")), QLatin1String(Oid::sha384), QLatin1String(Oid::ecdsaWithSha256),
                                asSignedSet(ec.signedAttributes), ec.signature, &error));

    // A key-identifier signer falls back to the first certificate.
    const SignedDataInfo byKey = parseSignedData(withCertificates(
        kit.cmsSign(content, QStringLiteral("leaf"), {QStringLiteral("-keyid")}),
        {kit.der(QStringLiteral("inter")), kit.der(QStringLiteral("leaf"))}));
    ASSERT_TRUE(byKey.ok);
    EXPECT_FALSE(byKey.keyIdentifier.isEmpty());
    // A signer is named either by key identifier or by issuer and serial number, so the serial
    // stays empty here.
    EXPECT_TRUE(byKey.serial.isEmpty());
    // The intermediate was put first on purpose. It is returned although the leaf made the
    // signature, which shows that the fallback goes by position and does not match the key
    // identifier.
    EXPECT_EQ(signerCertificateOf(byKey), kit.der(QStringLiteral("inter")));
    // chainOf starts from the certificate it is given and follows with the issuer, leaf then
    // inter, even though the message stores them the other way round.
    EXPECT_EQ(chainOf(byKey, kit.der(QStringLiteral("leaf"))),
              (QList<QByteArray>{kit.der(QStringLiteral("leaf")), kit.der(QStringLiteral("inter"))}));
}

TEST_F(CmsRead, ReaderMessages)
{
    const QByteArray cms = kit.cmsSign(QStringLiteral("content.txt"), QStringLiteral("leaf"));
    ASSERT_FALSE(cms.isEmpty());
    const QList<DerElement> top = derChildren(readWhole(cms).content);
    const QList<DerElement> fields = derChildren(readWhole(top[1].content).content);
    // signerInfos is the last field of SignedData. The first child of that SET is the only
    // SignerInfo here, and its children are the parts that the cases below leave out.
    const QList<DerElement> signerInfo = derChildren(derChildren(fields.last().content)[0].content);
    // The six are version, signer identifier, digest algorithm, signed attributes, signature
    // algorithm and signature. The indexes passed to withSignerInfo depend on this layout, so it
    // is checked before use.
    ASSERT_EQ(signerInfo.size(), 6);
    ASSERT_EQ(signerInfo[3].tag, 0xA0);
    // Puts altered SignedData content back under the original OID and fresh headers, so that each
    // case is wrong in one place and the reader gets as far as that place.
    const auto wrap = [&](const QByteArray& signedDataContent) {
        return derTlv(0x30, top[0].raw + derTlv(0xA0, derTlv(0x30, signedDataContent)));
    };
    // Keeps count elements of the SignerInfo, leaving out the one at index skip; -1 leaves out
    // none. The loop runs one element further when something is skipped: (4, 3) visits 0 to 4 and
    // keeps 0, 1, 2 and 4, while (5, -1) keeps 0 to 4. Both end up without the signature.
    const auto withSignerInfo = [&](int count, int skip) {
        QByteArray si;
        for (int i = 0; i < count + (skip >= 0 ? 1 : 0) && i < signerInfo.size(); ++i) {
            if (i != skip)
                si += signerInfo[i].raw;
        }
        return wrap(fields[0].raw + fields[1].raw + fields[2].raw + fields[3].raw + derTlv(0x31, derTlv(0x30, si)));
    };
    struct Case {
        const char* what;
        QByteArray input;
        const char* message;
    };
    // The cases go from the outermost layer inwards. Four elements are too few even without signed
    // attributes. Five would be enough without them, but here one of the five is the attributes,
    // so the count needed depends on whether they are present.
    const Case cases[] = {
        {"an OCTET STRING", derTlv(0x04, cms), "The signature isn't a CMS message."},
        {"nothing", QByteArray(), "The signature isn't a CMS message."},
        {"data, not signed data", derTlv(0x30, derOid(Oid::data) + top[1].raw), "The signature isn't signed data."},
        {"the OID alone", derTlv(0x30, top[0].raw), "The signature isn't signed data."},
        {"three fields", wrap(fields[0].raw + fields[1].raw + fields[2].raw), "The signed data is incomplete."},
        {"no signerInfos", wrap(fields[0].raw + fields[1].raw + fields[2].raw + fields[3].raw), "The signature has no signer."},
        {"an empty signerInfos", wrap(fields[0].raw + fields[1].raw + fields[2].raw + fields[3].raw + derTlv(0x31, {})),
         "The signer information is incomplete."},
        {"a SignerInfo of four elements", withSignerInfo(4, 3), "The signer information is incomplete."},
        {"signed attributes and five elements", withSignerInfo(5, -1), "The signer information is incomplete."},
    };
    for (const Case& c : cases) {
        const SignedDataInfo info = parseSignedData(c.input);
        EXPECT_FALSE(info.ok) << c.what;
        EXPECT_EQ(info.error, QLatin1String(c.message)) << c.what;
    }
    // The same helper with all six elements must parse, which shows that the refusals above come
    // from the missing parts and not from the way the message is rebuilt.
    EXPECT_TRUE(parseSignedData(withSignerInfo(6, -1)).ok);
}

TEST_F(CmsRead, SignatureChecks)
{
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("rsa"), QStringLiteral("/CN=RSA"), {}, QStringLiteral("rsa:2048")));
    const QString content = QStringLiteral("content.txt");
    // Signed without attributes so that the cases can pass kContent as the signed data and alter
    // it directly.
    const SignedDataInfo rsa = parseSignedData(kit.cmsSign(content, QStringLiteral("rsa"), {QStringLiteral("-noattr")}));
    const SignedDataInfo pss = parseSignedData(kit.cmsSign(
        content, QStringLiteral("rsa"), {QStringLiteral("-keyopt"), QStringLiteral("rsa_padding_mode:pss")}));
    ASSERT_TRUE(rsa.ok && pss.ok);
    const QByteArray certificate = kit.der(QStringLiteral("rsa"));
    QByteArray flipped = rsa.signature;
    // One bit changes and the length stays the same, so the signature is refused for its value and
    // not for its size.
    flipped[10] = char(flipped[10] ^ 0x01);

    struct Case {
        const char* what;
        QByteArray certificate;
        const char* digest;
        QString signatureOid;
        QByteArray data;
        QByteArray signature;
        const char* message;  // null: verifies
    };
    // Each failing row changes one input of the good row, except the PSS row, which uses its own
    // signature and signed attributes. The last row cuts the certificate to 40 bytes, so it fails
    // before any signature is compared.
    const Case cases[] = {
        {"good", certificate, Oid::sha256, text(rsa.signatureOid), kContent, rsa.signature, nullptr},
        // Without its parameters RSASSA-PSS means SHA-1 and a salt of 20 bytes, which this one doesn't use.
        {"PSS read without its parameters", certificate, Oid::sha256, text(pss.signatureOid), asSignedSet(pss.signedAttributes),
         pss.signature, "The signature doesn't match: "},
        {"MD5", certificate, "1.2.840.113549.2.5", text(rsa.signatureOid), kContent, rsa.signature,
         "This signature algorithm isn't supported."},
        {"a flipped byte", certificate, Oid::sha256, text(rsa.signatureOid), kContent, flipped, "The signature doesn't match: "},
        {"other data", certificate, Oid::sha256, text(rsa.signatureOid), kContent + "!", rsa.signature,
         "The signature doesn't match: "},
        {"unreadable certificate", certificate.left(40), Oid::sha256, text(rsa.signatureOid), kContent, rsa.signature,
         "The signer's certificate can't be read."},
    };
    for (const Case& c : cases) {
        // The marker shows that a successful check leaves the caller's error string alone; a
        // failure must replace it.
        QString error = QStringLiteral("untouched");
        const bool ok = verifySignature(c.certificate, QLatin1String(c.digest), c.signatureOid, c.data, c.signature, &error);
        EXPECT_EQ(ok, c.message == nullptr) << c.what;
        // Only the start is compared, because a mismatch message goes on with text that comes from
        // OpenSSL.
        if (c.message)
            EXPECT_TRUE(error.startsWith(QLatin1String(c.message))) << c.what << ": " << error.toStdString();
        else
            EXPECT_EQ(error, QStringLiteral("untouched")) << c.what;
    }
    // OpenSSL's own reason follows the sentence.
    QString error;
    verifySignature(certificate, QLatin1String(Oid::sha256), text(rsa.signatureOid), kContent, flipped, &error);
    EXPECT_GT(error.size(), QStringLiteral("The signature doesn't match: ").size()) << error.toStdString();
}

// RSASSA-PSS is checked with the hash, mask and salt its parameters name; parameters this program
// can't follow make the signature one it can't check, named, never a mismatch.
TEST_F(CmsRead, PssSignaturesFollowTheirParameters)
{
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("rsa"), QStringLiteral("/CN=RSA"), {}, QStringLiteral("rsa:2048")));
    const QByteArray certificate = kit.der(QStringLiteral("rsa"));
    // The extra options come after the padding option, so each caller can choose its own digest
    // and salt length.
    const auto pssSigned = [&](const QStringList& extra) {
        return parseSignedData(kit.cmsSign(QStringLiteral("content.txt"), QStringLiteral("rsa"),
                                           QStringList{QStringLiteral("-keyopt"), QStringLiteral("rsa_padding_mode:pss")} + extra));
    };
    const SignedDataInfo sha256 = pssSigned({});
    // SHA-512 gives 64 bytes, so a salt of 32 can't be taken for the digest length. The signature
    // verifies only if the salt length is read from the parameters.
    const SignedDataInfo sha512 = pssSigned({QStringLiteral("-md"), QStringLiteral("sha512"), QStringLiteral("-keyopt"),
                                             QStringLiteral("rsa_pss_saltlen:32")});
    ASSERT_TRUE(sha256.ok && sha512.ok);
    ASSERT_FALSE(sha512.signatureParameters.isEmpty());

    // The parameters with their hash (the first field's AlgorithmIdentifier OID) made unknown.
    QByteArray unknownHash = sha256.signatureParameters;
    const QByteArray sha256Oid = derOid(Oid::sha256);
    ASSERT_TRUE(unknownHash.contains(sha256Oid));
    // Only the first occurrence is replaced, since the mask function's parameters can name the
    // same hash. The last arc, 1 or 99, takes one byte either way, so the OID keeps its size and
    // the lengths around it stay right.
    unknownHash.replace(unknownHash.indexOf(sha256Oid), sha256Oid.size(), derOid("2.16.840.1.101.3.4.2.99"));
    // The trailer field [3] must be 1.
    const QByteArray badTrailer = derTlv(0x30, readWhole(sha256.signatureParameters).content
                                                   + derTlv(0xA3, derInteger(QByteArray(1, 2))));

    // info is a reference to one of the two messages parsed above, which outlive the table.
    // parameters is kept apart from it so that a row can pair a signature with parameters that
    // aren't its own.
    struct Case {
        const char* what;
        const SignedDataInfo& info;
        QByteArray parameters;
        bool verifies;
        const char* uncheckable;  // null: checked
    };
    // The third row draws the line between the two kinds of failure: its parameters are readable
    // but belong to the other signature, so the check runs and fails, and uncheckable stays empty.
    // The last two rows can't be checked at all and must name the algorithm.
    const Case cases[] = {
        {"SHA-256", sha256, sha256.signatureParameters, true, nullptr},
        {"SHA-512, salt of 32 bytes", sha512, sha512.signatureParameters, true, nullptr},
        {"the other signature's parameters", sha256, sha512.signatureParameters, false, nullptr},
        {"an unknown hash", sha256, unknownHash, false, "RSASSA-PSS"},
        {"a trailer field of 2", sha256, badTrailer, false, "RSASSA-PSS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        QString uncheckable;
        EXPECT_EQ(verifySignature(certificate, text(c.info.digestOid), text(c.info.signatureOid), asSignedSet(c.info.signedAttributes),
                                  c.info.signature, &error, c.parameters, &uncheckable),
                  c.verifies)
            << error.toStdString();
        EXPECT_EQ(uncheckable, QLatin1String(c.uncheckable ? c.uncheckable : ""));
        if (c.uncheckable) {
            EXPECT_EQ(error, QStringLiteral("This signature algorithm isn't supported."));
        }
    }
    // A PSS signature under a key that isn't RSA can't be checked either.
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("ec"), QStringLiteral("/CN=EC"), {}));
    QString uncheckable;
    // The error pointer is null here, so verifySignature has to cope with a caller that wants only
    // the name of the algorithm.
    EXPECT_FALSE(verifySignature(kit.der(QStringLiteral("ec")), text(sha256.digestOid), text(sha256.signatureOid),
                                 asSignedSet(sha256.signedAttributes), sha256.signature, nullptr, sha256.signatureParameters,
                                 &uncheckable));
    EXPECT_EQ(uncheckable, QStringLiteral("RSASSA-PSS"));
}

TEST_F(CmsRead, TrustEvaluation)
{
    const QByteArray root = kit.der(QStringLiteral("root"));
    const QByteArray inter = kit.der(QStringLiteral("inter"));
    const QByteArray leaf = kit.der(QStringLiteral("leaf"));
    // The critical timeStamping usage is what sets this certificate apart from leaf. Both come
    // from the same intermediate, so the timestamp cases differ by purpose alone.
    ASSERT_TRUE(kit.issued(QStringLiteral("tsa"), QStringLiteral("/CN=Test TSA"), QStringLiteral("inter"),
                           {QStringLiteral("keyUsage = critical,digitalSignature"),
                            QStringLiteral("extendedKeyUsage = critical,timeStamping")}));
    const QByteArray tsa = kit.der(QStringLiteral("tsa"));
    // A leaf that names where its issuer could be fetched: nothing may connect there.
    QTcpServer listener;
    // No port is given, so the system picks a free one, and serverPort can be put into the
    // certificate only after this call.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(kit.issued(QStringLiteral("fetching"), QStringLiteral("/CN=Fetching"), QStringLiteral("inter"),
                           {QStringLiteral("authorityInfoAccess = caIssuers;URI:http://127.0.0.1:%1/inter.der,OCSP;URI:http://127.0.0.1:%1/")
                                .arg(listener.serverPort()),
                            QStringLiteral("crlDistributionPoints = URI:http://127.0.0.1:%1/crl").arg(listener.serverPort())}));
    const QByteArray fetching = kit.der(QStringLiteral("fetching"));

    // A named local, so that it lives until the end of the test. The cases that leave out the root
    // still expect the chain to end in a trusted one.
    const TrustOnly trust(kit.path(QStringLiteral("root.pem")));
    struct Case {
        const char* what;
        QList<QByteArray> chain;
        TrustPurpose purpose;
        bool trusted;
        const char* problem;
    };
    // Chains are given leaf first. The root may be left out because it is already trusted, but a
    // missing intermediate is fatal, even when the certificate says where to fetch it.
    const Case cases[] = {
        {"leaf, intermediate, test root", {leaf, inter, root}, TrustPurpose::Signing, true, ""},
        {"without the root", {leaf, inter}, TrustPurpose::Signing, true, ""},
        {"without the intermediate", {leaf}, TrustPurpose::Signing, false, "unable to get local issuer certificate"},
        {"fetching is never tried", {fetching}, TrustPurpose::Signing, false, "unable to get local issuer certificate"},
        {"unreadable entries are skipped", {"junk", leaf, inter}, TrustPurpose::Signing, true, ""},
        {"nothing readable", {"junk"}, TrustPurpose::Signing, false, "The certificate can't be read."},
        {"a signing leaf for a timestamp", {leaf, inter}, TrustPurpose::Timestamping, false, "unsuitable certificate purpose"},
        {"a timestamping leaf", {tsa, inter}, TrustPurpose::Timestamping, true, ""},
    };
    for (const Case& c : cases) {
        QString problem = QStringLiteral("untouched");
        EXPECT_EQ(evaluateChain(c.chain, c.purpose, &problem), c.trusted) << c.what;
        // Unlike verifySignature, evaluateChain must overwrite the string on success too: the
        // marker has to become empty for a trusted chain.
        EXPECT_EQ(problem, QLatin1String(c.problem)) << c.what;
    }
    // A timeout of 0 only polls. That is enough, because the system queues a connection to a
    // listening port even while nobody accepts it, so an attempt made during the evaluations would
    // show up now.
    EXPECT_FALSE(listener.waitForNewConnection(0));
    EXPECT_FALSE(listener.hasPendingConnections());
}

// What trusting a certificate by its fingerprint can't make good: an issuer that isn't a
// certificate authority, or an issuer signature that doesn't hold. Whom a chain leads to and
// missing issuers are not problems of the chain itself.
TEST_F(CmsRead, ChainProblemsBeyondTrust)
{
    // The kit can still issue "under" from this certificate, although its constraints say it is no
    // authority. That gives a chain whose signature is good and whose issuer isn't allowed to sign
    // certificates.
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("plain"), QStringLiteral("/CN=Not A CA"),
                               {QStringLiteral("basicConstraints = critical,CA:FALSE"), QStringLiteral("keyUsage = critical,digitalSignature")}));
    ASSERT_TRUE(kit.issued(QStringLiteral("under"), QStringLiteral("/CN=Under Not A CA"), QStringLiteral("plain"), {}));
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("solo"), QStringLiteral("/CN=Solo"), {}));
    const QByteArray leaf = kit.der(QStringLiteral("leaf"));
    const QByteArray inter = kit.der(QStringLiteral("inter"));
    // The leaf with its issuer's signature broken (the last byte of the certificate).
    QByteArray forged = leaf;
    // The last byte belongs to the signature value, so the certificate still parses and still
    // names inter as its issuer. Only the signature check can fail.
    forged[forged.size() - 1] = char(forged.at(forged.size() - 1) ^ 0x01);
    struct Case {
        const char* what;
        QList<QByteArray> chain;
        const char* problem;
    };
    // No trusted root is set up in this test, and the first four chains must still be free of
    // problems. In the fifth, the message takes the issuer's common name from the certificate.
    const Case cases[] = {
        {"a chain to the test root", {leaf, inter, kit.der(QStringLiteral("root"))}, ""},
        {"without its root", {leaf, inter}, ""},
        {"a leaf alone", {leaf}, ""},
        {"self-signed", {kit.der(QStringLiteral("solo"))}, ""},
        {"issued by a CA:FALSE certificate", {kit.der(QStringLiteral("under")), kit.der(QStringLiteral("plain"))},
         "its issuer Not A CA isn't a certificate authority"},
        {"an issuer signature that doesn't hold", {forged, inter}, "its certificate chain doesn't hold ("},
        {"nothing readable", {"junk"}, "it can't be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString problem = chainProblem(c.chain);
        // An empty expectation needs its own branch: every string starts with the empty string, so
        // startsWith would accept any problem.
        if (*c.problem == 0) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.startsWith(QLatin1String(c.problem))) << problem.toStdString();
        }
    }
}

// A lone self-signed certificate has no problem as a chain, as the "self-signed" case of
// ChainProblemsBeyondTrust shows, but it must fail here because it doesn't lead to the trusted
// root.
TEST_F(CmsRead, SelfSignedIsNotTrusted)
{
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("self"), QStringLiteral("/CN=Self"), {}));
    const TrustOnly trust(kit.path(QStringLiteral("root.pem")));
    QString problem;
    EXPECT_FALSE(evaluateChain({kit.der(QStringLiteral("self"))}, TrustPurpose::Signing, &problem));
    EXPECT_EQ(problem, QStringLiteral("self-signed certificate"));
}

// Hostile DER ends in a refusal, never in a crash or a read outside the input (the sanitizer
// build checks the latter).
TEST_F(CmsRead, HostileInputs)
{
    // 30 80 opens a SEQUENCE of indefinite length. 100000 of them inside each other would exhaust
    // the stack of a recursive reader that sets no limit on depth.
    QByteArray nested;
    for (int i = 0; i < 100000; ++i)
        nested += QByteArray::fromHex("3080");
    qsizetype offset = 0;
    // A refused read returns tag -1 and leaves the offset where it was, so a caller can't take it
    // for progress.
    EXPECT_EQ(derRead(nested, &offset).tag, -1);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(parseSignedData(nested).error, QStringLiteral("The signature isn't a CMS message."));

    QByteArray deepest;  // exactly at the cap, then one deeper
    // Each round wraps an empty OCTET STRING in depth sequences, closed by 00 00. Depth 2 gives 30
    // 80 30 80 04 00 00 00 00 00. Reading must succeed up to kDerMaxDepth and fail at one more,
    // which pins the limit from both sides.
    for (int depth = 0; depth <= kDerMaxDepth + 1; ++depth) {
        QByteArray element = QByteArray::fromHex("0400");
        for (int i = 0; i < depth; ++i)
            element = QByteArray::fromHex("3080") + element + QByteArray::fromHex("0000");
        offset = 0;
        EXPECT_EQ(derRead(element, &offset).tag >= 0, depth <= kDerMaxDepth + 0) << depth;
    }

    // 84 says that four length bytes follow, and FFFFFFFF claims 4294967295 bytes of content where
    // two are left. The length has to be compared with what remains without overflowing.
    EXPECT_EQ(parseSignedData(QByteArray::fromHex("3084FFFFFFFF0601")).error, QStringLiteral("The signature isn't a CMS message."));
    // A set high bit means that another byte of the same number follows, so this OID never
    // finishes its first number and must give an empty text.
    EXPECT_TRUE(derOidText(QByteArray(40, char(0xFF))).isEmpty());
    exerciseCrypto(nested);

    const QByteArray cms = kit.cmsSign(QStringLiteral("content.txt"), QStringLiteral("leaf"));
    ASSERT_FALSE(cms.isEmpty());
    // Tries every proper prefix, from no bytes to all but the last. None may parse, however much
    // of the structure is already there, and the other functions are run on the same bytes.
    for (qsizetype cut = 0; cut < cms.size(); ++cut) {
        const QByteArray truncated = cms.left(cut);
        EXPECT_FALSE(parseSignedData(truncated).ok) << cut;
        exerciseCrypto(truncated);
    }
    // The complete message gets past the early refusals that stop most of the prefixes.
    exerciseCrypto(cms);
}

// A plain TEST, since replaying stored inputs needs neither keys nor certificates. It passes if
// exerciseCrypto returns for each file; no result is compared.
TEST(CryptoFuzzRegressions, FoundInputsNoLongerCrash)
{
    const QDir dir(QStringLiteral(QM_CRYPTO_FUZZ_REGRESSIONS));
    // The directory is listed at run time, so a new input becomes a case just by being added
    // there, and the trace gives its file name on failure.
    for (const QString& name : dir.entryList(QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        exerciseCrypto(file.readAll());
    }
}
