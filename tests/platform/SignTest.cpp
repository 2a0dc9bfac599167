// CMS signatures made with digital IDs, RFC 3161 timestamps from a loopback authority, and the
// check of any CMS signature, verified with OpenSSL's tool.

#include "CryptoKit.h"
#include "FixtureSigner.h"
#include "TsaServer.h"
#include "WinCrypto.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The same password locks the exported PKCS#12 file and opens the stored ID, so the import and
// openSigner() both depend on it.
const QString kPassword = QStringLiteral("sign pw 1");
// The two pieces stand for a PDF on either side of its signature string, the "<" ending one and
// the ">" starting the next. A signature covers them joined, with nothing between.
const QList<QByteArray> kRanges{QByteArray("%PDF-1.7 first part of the file <"), QByteArray("> second part %%EOF\n")};

// Reads the element at the front of `bytes` and ignores what follows it, since the offset is
// dropped. That is how zero padding after a signature is shed.
DerElement readOne(const QByteArray& bytes)
{
    qsizetype offset = 0;
    return derRead(bytes, &offset);
}

// Each test gets a new fixture object, and with it new certificates from SetUp(). The helpers
// write under fixed file names in the kit, so a second call replaces the files of the first.
class Signing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // IDs are stored outside the fixture object, so those of an earlier test would still be
        // there without this.
        QDir(WinCrypto::idsFolder()).removeRecursively();
        // A fatal failure in SetUp() keeps the test body from running, so the tests can rely on
        // these certificates without checking again.
        ASSERT_TRUE(kit.chain(QStringLiteral("root"), QStringLiteral("inter"), QStringLiteral("leaf")));
        ASSERT_TRUE(kit.issued(QStringLiteral("tsa"), QStringLiteral("/CN=Test TSA/O=Quillmar Tests"), QStringLiteral("root"),
                               {QStringLiteral("keyUsage = critical,digitalSignature"),
                                QStringLiteral("extendedKeyUsage = critical,timeStamping")}));
        // An empty list of roots, for the test that needs a chain to end in nothing trusted.
        ASSERT_TRUE(kit.write(QStringLiteral("nothing.pem"), QByteArray()));
    }

    // An ID imported from the kit's `name` with the chain files given.
    std::shared_ptr<WinCrypto::Signer> importedSigner(const QString& name, const QStringList& chain = {})
    {
        QByteArray certificates;
        for (const QString& c : chain)
            certificates += kit.read(c + QStringLiteral(".pem"));
        // Written even for an empty chain, but named on the command line only when there is
        // something in it.
        kit.write(name + QStringLiteral("-chain.pem"), certificates);
        QStringList args{QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), name + QStringLiteral(".pem"),
                         QStringLiteral("-inkey"), name + QStringLiteral(".key"), QStringLiteral("-passout"),
                         QStringLiteral("pass:") + kPassword, QStringLiteral("-out"), name + QStringLiteral(".p12")};
        if (!chain.isEmpty())
            args << QStringLiteral("-certfile") << name + QStringLiteral("-chain.pem");
        QString id;
        QString error;
        // The import runs only if the export worked. Either failure gives a null signer and drops
        // the error text, so callers assert on the pointer before using it.
        if (!kit.openssl(args) || !WinCrypto::importId(kit.path(name + QStringLiteral(".p12")), kPassword, &id, &error))
            return nullptr;
        return WinCrypto::openSigner(id, kPassword, &error);
    }

    // Makes a self-signed ID and opens it, null on failure. Its name, "Signing Test", is what
    // OurSignaturesCheckOut expects verify() to report.
    std::shared_ptr<WinCrypto::Signer> newRsaSigner()
    {
        QString id;
        QString error;
        if (!WinCrypto::createSelfSigned(QStringLiteral("Signing Test"), {}, {}, kPassword, &id, &error))
            return nullptr;
        return WinCrypto::openSigner(id, kPassword, &error);
    }

    // `openssl cms -verify` of a detached signature over the joined ranges.
    bool opensslVerifies(const QByteArray& cms, const QList<QByteArray>& ranges, const QString& caFile, QString* output)
    {
        kit.write(QStringLiteral("check.p7s"), cms);
        kit.write(QStringLiteral("check.bin"), ranges.join());
        // The content is passed separately because the signature is detached. -binary stops the
        // tool from translating line ends, which would change the digest, and -purpose any leaves
        // the certificate's purpose out of the result, so a failure points to the signature or the
        // chain.
        return kit.openssl({QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"), QStringLiteral("DER"),
                            QStringLiteral("-in"), QStringLiteral("check.p7s"), QStringLiteral("-binary"), QStringLiteral("-content"),
                            QStringLiteral("check.bin"), QStringLiteral("-CAfile"), caFile, QStringLiteral("-purpose"),
                            QStringLiteral("any"), QStringLiteral("-out"), QStringLiteral("check.out")},
                           output);
    }

    // Gives the tool's text dump of the structure. The exit status isn't looked at: a failed run
    // shows up as missing pieces in the caller's checks.
    QString asn1(const QByteArray& der)
    {
        kit.write(QStringLiteral("tree.der"), der);
        QString tree;
        kit.openssl({QStringLiteral("asn1parse"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                     QStringLiteral("tree.der"), QStringLiteral("-i")},
                    &tree);
        return tree;
    }

    // The token of a signature made by sign(), and the signature value it covers.
    static QByteArray tokenOf(const QByteArray& cms, QByteArray* signatureValue = nullptr)
    {
        // Signature and token are taken from the same parse, so a caller can hash the one and
        // compare it with what the other covers. Callers read an empty result as no token.
        const SignedDataInfo info = parseSignedData(cms);
        if (signatureValue)
            *signatureValue = info.signature;
        QByteArray token;
        findAttribute(info.unsignedAttributes, QLatin1String(Oid::timestampToken), &token);
        return token;
    }

    // Shared by the helpers, the tests and each TsaServer. As a fixture member it outlives the
    // servers, which are locals of the test bodies.
    CryptoKit kit;
};

// Pieces that must appear in `text` in this order.
void expectInOrder(const QString& text, const QStringList& pieces)
{
    // The search resumes behind each hit, so a piece listed twice must occur twice. For "a b a"
    // and the pieces a, b, a, the offset goes 0, 1, 3, 5.
    qsizetype at = 0;
    for (const QString& piece : pieces) {
        const qsizetype found = text.indexOf(piece, at);
        EXPECT_GE(found, 0) << piece.toStdString() << " after offset " << at << " in\n" << text.toStdString();
        // A missing piece leaves the offset where it was, so the pieces after it are still looked
        // for and reported on their own.
        at = found < 0 ? at : found + piece.size();
    }
}

} // namespace

// Signs with a self-signed RSA ID and an issued EC ID, then holds each result against three
// readers: OpenSSL's verification, its ASN.1 dump, and this program's own parser and verify().
TEST_F(Signing, OurSignaturesCheckOut)
{
    const auto rsa = newRsaSigner();
    // The root goes into the imported ID on purpose: the checks below expect two certificates in
    // the signature, leaf and intermediate, and no root.
    const auto ec = importedSigner(QStringLiteral("leaf"), {QStringLiteral("inter"), QStringLiteral("root")});
    ASSERT_TRUE(rsa && ec);
    ASSERT_TRUE(ec->ecKey);
    // A self-signed certificate is its own root, so it is written out as PEM to serve as the
    // tool's CA file.
    ASSERT_TRUE(kit.write(QStringLiteral("rsa.pem"), "-----BEGIN CERTIFICATE-----\n" + rsa->certificate.toBase64()
                                                            + "\n-----END CERTIFICATE-----\n"));
    struct Case {
        const char* what;
        std::shared_ptr<WinCrypto::Signer> signer;
        QString caFile;
        // Pieces of the dump expected after the signed attributes: RSA carries a NULL parameter,
        // while for ECDSA the parameters are absent and the signature's OCTET STRING comes next.
        QStringList algorithm;
        int certificates;
    };
    const Case cases[] = {
        {"RSA, self-signed", rsa, QStringLiteral("rsa.pem"), {QStringLiteral("sha256WithRSAEncryption"), QStringLiteral("NULL")}, 1},
        {"EC with an intermediate", ec, QStringLiteral("root.pem"), {QStringLiteral("ecdsa-with-SHA256"), QStringLiteral("OCTET STRING")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const QByteArray cms = WinCrypto::sign(*c.signer, kRanges, QString(), nullptr, &error);
        ASSERT_FALSE(cms.isEmpty()) << error.toStdString();
        QString output;
        EXPECT_TRUE(opensslVerifies(cms, kRanges, c.caFile, &output)) << output.toStdString();
        QList<QByteArray> changed = kRanges;
        // Turns "> second" into "> sXcond". The length stays the same, so only the content can
        // make the check fail. The list is a copy, and kRanges keeps its bytes.
        changed[1][3] = 'X';
        EXPECT_FALSE(opensslVerifies(cms, changed, c.caFile, &output));

        const QString tree = asn1(cms);
        // asn1parse prints octet strings as upper-case hex, so the hash is brought into that form
        // before it is searched for.
        const QString leafHash = QString::fromLatin1(digestOf(QLatin1String(Oid::sha256), {c.signer->certificate}).toHex().toUpper());
        // The order follows SignedData: version 1, digest algorithm, content type, the
        // certificates in [0], then the signer's version 1, digest algorithm and signed
        // attributes. The last piece ties the signing-certificate attribute to the hash of the
        // signer's own certificate.
        expectInOrder(tree, {QStringLiteral("pkcs7-signedData"), QStringLiteral("INTEGER           :01"), QStringLiteral("sha256"),
                             QStringLiteral("pkcs7-data"), QStringLiteral("cont [ 0 ]"), QStringLiteral("INTEGER           :01"),
                             QStringLiteral("sha256"), QStringLiteral("contentType"), QStringLiteral("pkcs7-data"),
                             QStringLiteral("messageDigest"), QStringLiteral("id-smime-aa-signingCertificateV2"),
                             QStringLiteral("[HEX DUMP]:") + leafHash});
        // The search starts at the signing-certificate attribute because the embedded
        // certificates, earlier in the dump, name signature algorithms too and could match
        // instead.
        expectInOrder(tree.mid(tree.indexOf(QLatin1String("id-smime-aa-signingCertificateV2"))), c.algorithm);
        EXPECT_FALSE(tree.contains(QLatin1String("cont [ 1 ]"))) << "no CRLs, no unsigned attributes";
        const SignedDataInfo info = parseSignedData(cms);
        EXPECT_TRUE(info.content.isEmpty());
        EXPECT_EQ(info.certificates.size(), c.certificates);
        // Comparing the whole lists also pins the order of the certificates, not just which ones
        // are embedded.
        EXPECT_EQ(info.certificates, c.signer->chain);
        EXPECT_FALSE(info.certificates.contains(kit.der(QStringLiteral("root"))));

        // The zeros imitate a fixed-size space in a PDF that the signature doesn't fill. verify()
        // has to stop at the end of the CMS element.
        const WinCrypto::VerifyResult result = WinCrypto::verify(cms + QByteArray(100, '\0'), kRanges);
        EXPECT_TRUE(result.parsed && result.signatureValid) << result.error.toStdString();
        EXPECT_EQ(result.certificate, c.signer->certificate);
        EXPECT_FALSE(result.hasTimestamp);
    }

    // sign() is called here without a timestamp record or an error string, both of which may be
    // null.
    const WinCrypto::VerifyResult own = WinCrypto::verify(WinCrypto::sign(*rsa, kRanges, {}, nullptr, nullptr), kRanges);
    EXPECT_TRUE(own.selfSigned);
    EXPECT_EQ(own.name, QStringLiteral("Signing Test"));
    QString fingerprint;
    ASSERT_TRUE(kit.openssl({QStringLiteral("x509"), QStringLiteral("-in"), QStringLiteral("rsa.pem"), QStringLiteral("-noout"),
                             QStringLiteral("-fingerprint"), QStringLiteral("-sha1")},
                            &fingerprint));
    // The tool prints a label, "=" and upper-case pairs split by colons. The part after "=" is
    // reduced to plain lower-case hex, so "AB:0C" becomes "ab0c".
    EXPECT_EQ(own.fingerprint, fingerprint.section(QLatin1Char('='), 1).trimmed().remove(QLatin1Char(':')).toLower());
    EXPECT_FALSE(own.chainTrusted);
    EXPECT_EQ(own.trustProblem, QStringLiteral("self-signed certificate"));
    // Lack of trust is reported in trustProblem alone. The error text stays empty because the
    // signature itself is valid.
    EXPECT_TRUE(own.error.isEmpty());
}

// Feeds verify() with signatures made by OpenSSL in many shapes, good and bad, then looks closer
// at three of them, and last at how key usage affects trust.
TEST_F(Signing, VerifiesOpenSslSignatures)
{
    ASSERT_TRUE(kit.write(QStringLiteral("content.bin"), kRanges.join()));
    // The subject has a name and an email address, which the checks on the changed-bytes case read
    // back.
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("rsa"), QStringLiteral("/CN=RSA Signer/emailAddress=r@example.org"), {},
                               QStringLiteral("rsa:2048")));
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("crypt"), QStringLiteral("/CN=Encipher Only"),
                               {QStringLiteral("keyUsage = critical,keyEncipherment")}, QStringLiteral("rsa:2048")));
    const QString content = QStringLiteral("content.bin");
    QList<QByteArray> changed = kRanges;
    // Replaces the "%" that starts the file, again without changing the length.
    changed[0][0] = '#';

    // A token over another signature, attached to an MD5 signature: the timestamp is still checked.
    TsaServer tsa(kit);
    ASSERT_TRUE(tsa.listening());
    const auto signer = importedSigner(QStringLiteral("leaf"));
    ASSERT_TRUE(signer);
    WinCrypto::TimestampInfo stamped;
    QString error;
    // A real token from the loopback authority, made for the EC leaf's signature value. Put on any
    // other signature it is well formed but covers the wrong bytes.
    const QByteArray foreignToken = tokenOf(WinCrypto::sign(*signer, kRanges, tsa.url(), &stamped, &error));
    ASSERT_FALSE(foreignToken.isEmpty()) << stamped.problem.toStdString();
    // Takes the CMS apart and rebuilds it with the foreign token as an unsigned attribute of its
    // first signer. Unsigned attributes are outside the signature, so adding one doesn't alter
    // what was signed.
    const auto withToken = [&](const QByteArray& cms) {
        const QList<DerElement> top = derChildren(readOne(cms).content);
        const QList<DerElement> fields = derChildren(readOne(top[1].content).content);
        const QByteArray signerInfo = derChildren(fields.last().content)[0].raw;
        // The [1] element (0xA1) holds the unsigned attributes and is the last field of a
        // SignerInfo, so it can be appended. Each enclosing element is then built again, because
        // its length has grown.
        const QByteArray extended = derTlv(0x30, readOne(signerInfo).content
                                                     + derTlv(0xA1, derAttribute(Oid::timestampToken, foreignToken)));
        QByteArray body;
        // The digest algorithms are a SET (0x31) as well, so the tag alone can't tell the signer
        // infos apart; the address picks out the last field. This needs `f` to be a reference into
        // the list, not a copy.
        for (const DerElement& f : fields)
            body += f.tag == 0x31 && &f == &fields.last() ? derTlv(0x31, extended) : f.raw;
        return derTlv(0x30, top[0].raw + derTlv(0xA0, derTlv(0x30, body)));
    };

    struct Case {
        const char* what;
        QByteArray cms;
        QList<QByteArray> ranges;
        bool parsed;
        bool valid;
        // Empty means that no error may be reported; otherwise it is the start of the expected
        // text.
        QString error;
    };
    const auto sign = [&](const QString& name, const QStringList& extra) { return kit.cmsSign(content, name, extra); };
    // The rows at index 5, 6 and 10 are used by number after the loop, so new rows belong at the
    // end. The two changed-bytes rows differ in message: with signed attributes the stored digest
    // no longer fits, while without them the signature covers the content directly and only its
    // own check can fail.
    const Case cases[] = {
        {"CAdES", sign(QStringLiteral("rsa"), {QStringLiteral("-cades")}), kRanges, true, true, {}},
        {"no attributes", sign(QStringLiteral("rsa"), {QStringLiteral("-noattr")}), kRanges, true, true, {}},
        {"SHA-384", sign(QStringLiteral("rsa"), {QStringLiteral("-md"), QStringLiteral("sha384")}), kRanges, true, true, {}},
        {"SHA-512", sign(QStringLiteral("rsa"), {QStringLiteral("-md"), QStringLiteral("sha512")}), kRanges, true, true, {}},
        {"EC", sign(QStringLiteral("leaf"), {}), kRanges, true, true, {}},
        {"MD5", withToken(sign(QStringLiteral("rsa"), {QStringLiteral("-md"), QStringLiteral("md5")})), kRanges, true, false,
         QStringLiteral("This digest algorithm isn't supported.")},
        {"changed bytes", sign(QStringLiteral("rsa"), {}), changed, true, false, QStringLiteral("The signed bytes were changed after signing.")},
        {"changed bytes, no attributes", sign(QStringLiteral("rsa"), {QStringLiteral("-noattr")}), changed, true, false,
         QStringLiteral("The signature doesn't match: ")},
        {"PSS", sign(QStringLiteral("rsa"), {QStringLiteral("-keyopt"), QStringLiteral("rsa_padding_mode:pss")}), kRanges, true, true,
         {}},
        {"random bytes", QByteArray::fromHex("8f3a9b00112233445566778899"), kRanges, false, false,
         QStringLiteral("The signature isn't a CMS message.")},
        {"key encipherment only", sign(QStringLiteral("crypt"), {}), kRanges, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WinCrypto::VerifyResult r = WinCrypto::verify(c.cms, c.ranges);
        EXPECT_EQ(r.parsed, c.parsed);
        EXPECT_EQ(r.signatureValid, c.valid);
        // Compared by prefix, since "The signature doesn't match: " is followed by a detail that
        // isn't fixed here.
        EXPECT_TRUE(c.error.isEmpty() ? r.error.isEmpty() : r.error.startsWith(c.error)) << r.error.toStdString();
        // Whatever parses must name its signer, valid or not, and say why it isn't trusted.
        if (c.parsed) {
            EXPECT_FALSE(r.name.isEmpty());
            EXPECT_EQ(r.fingerprint, sha1Hex(r.certificate));
            EXPECT_FALSE(r.chainTrusted);
            EXPECT_FALSE(r.trustProblem.isEmpty());
        }
    }
    // The digest algorithm can't be checked, yet the token is still examined: it is found, and
    // rejected because its imprint belongs to the leaf's signature.
    const WinCrypto::VerifyResult md5 = WinCrypto::verify(cases[5].cms, kRanges);
    EXPECT_TRUE(md5.hasTimestamp && md5.timestamp.requested);
    EXPECT_FALSE(md5.timestamp.ok);
    EXPECT_EQ(md5.timestamp.problem, QStringLiteral("The timestamp doesn't belong to this signature."));
    EXPECT_EQ(md5.uncheckable, QStringLiteral("MD5"));
    const WinCrypto::VerifyResult changedBytes = WinCrypto::verify(cases[6].cms, changed);
    EXPECT_EQ(changedBytes.name, QStringLiteral("RSA Signer"));
    EXPECT_EQ(changedBytes.email, QStringLiteral("r@example.org"));
    EXPECT_EQ(changedBytes.trustProblem, QStringLiteral("self-signed certificate"));
    // This certificate is self-signed too, so the expected text also fixes which reason wins: the
    // key usage is reported ahead of the missing trust.
    const WinCrypto::VerifyResult crypt = WinCrypto::verify(cases[10].cms, kRanges);
    EXPECT_EQ(crypt.trustProblem, QStringLiteral("its certificate isn't meant for signing"));

    // The key-usage rule applies to a chain that would otherwise be trusted.
    ASSERT_TRUE(kit.issued(QStringLiteral("cryptleaf"), QStringLiteral("/CN=Issued Encipherer"), QStringLiteral("inter"),
                           {QStringLiteral("keyUsage = critical,keyEncipherment")}));
    // Set up only now, because the cases above expect untrusted chains.
    const TrustOnly trust(kit.path(QStringLiteral("root.pem")));
    // The intermediate travels inside the signature. Only the root is in the trust file, so
    // without it the chain couldn't be completed.
    const QByteArray issued = sign(QStringLiteral("cryptleaf"), {QStringLiteral("-certfile"), QStringLiteral("inter.pem")});
    // The counterpart to the check below: the leaf has the same issuer and root and is trusted, so
    // the refusal of the other certificate comes from its key usage.
    EXPECT_TRUE(WinCrypto::verify(sign(QStringLiteral("leaf"), {QStringLiteral("-certfile"), QStringLiteral("inter.pem")}), kRanges).chainTrusted);
    const WinCrypto::VerifyResult limited = WinCrypto::verify(issued, kRanges);
    EXPECT_TRUE(limited.signatureValid);
    EXPECT_FALSE(limited.chainTrusted);
    EXPECT_EQ(limited.trustProblem, QStringLiteral("its certificate isn't meant for signing"));
}

// The signatures of signing libraries that pad RSA with PSS or sign with Edwards curves, as
// tests/fixtures/FixtureSigner writes them into a PDF: each verifies, or, where this program
// can't check the algorithm, says so by name and never reads as changed bytes.
TEST_F(Signing, PssAndEdwardsCurveSignatures)
{
    using Algorithm = Fixture::KeyShape::Algorithm;
    const auto keyOf = [](Algorithm algorithm) {
        Fixture::KeyShape key;
        key.name = QStringLiteral("Library Signer");
        key.algorithm = algorithm;
        key.keyUsage = "critical,digitalSignature,nonRepudiation";
        return Fixture::makeSigningKey(key);
    };
    // `pss` matters for RSA keys only; the Edwards curve rows pass false.
    const auto shapeOf = [](const QByteArray& subFilter, const QByteArray& digest, bool pss) {
        Fixture::SignatureShape shape;
        shape.subFilter = subFilter;
        shape.digest = digest;
        shape.pss = pss;
        return shape;
    };
    struct Case {
        const char* what;
        Fixture::SigningKey key;
        Fixture::SignatureShape shape;
        const char* uncheckable;  // null: verifies
    };
    const Case cases[] = {
        {"RSASSA-PSS, SHA-256, CAdES", keyOf(Algorithm::Rsa), shapeOf("ETSI.CAdES.detached", "sha256", true), nullptr},
        {"RSASSA-PSS, SHA-512, PKCS#7", keyOf(Algorithm::Rsa), shapeOf("adbe.pkcs7.detached", "sha512", true), nullptr},
        {"Ed25519, SHA-512, CAdES", keyOf(Algorithm::Ed25519), shapeOf("ETSI.CAdES.detached", "sha512", false), nullptr},
        {"Ed448, SHAKE256, CAdES", keyOf(Algorithm::Ed448), shapeOf("ETSI.CAdES.detached", "shake256", false), "ED448"},
    };
    // One unsigned page serves all cases; each signs it afresh with its own key.
    const QByteArray plain = Fixture::build(Fixture::numberedPages(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.key.keyPem.isEmpty());
        QString error;
        const QByteArray signedPdf = Fixture::sign(plain, c.key, c.shape, &error);
        ASSERT_FALSE(signedPdf.isEmpty()) << error.toStdString();
        // The signature and the two parts its /ByteRange names, around the /Contents string.
        const qsizetype open = signedPdf.lastIndexOf("/Contents <") + 10;
        // `open` is the index of "<" ("/Contents <" has 11 characters, hence + 10) and `close` is
        // one past ">". With "<ABCD>" at 100, close is 106 and the hex in between has 106 - 100 -
        // 2 = 4 digits.
        const qsizetype close = signedPdf.indexOf('>', open) + 1;
        // Taking the raw bytes of the first element drops any padding behind it. The forged copy
        // below relies on this, as its last byte must belong to the signature and not to the
        // filling.
        const QByteArray cms = readOne(QByteArray::fromHex(signedPdf.mid(open + 1, close - open - 2))).raw;
        // Both brackets fall outside the ranges, so the signed parts are everything except the
        // string with its delimiters.
        const QList<QByteArray> ranges{signedPdf.left(open), signedPdf.mid(close)};

        const WinCrypto::VerifyResult r = WinCrypto::verify(cms, ranges);
        EXPECT_TRUE(r.parsed);
        EXPECT_EQ(r.name, QStringLiteral("Library Signer"));
        EXPECT_EQ(r.signatureValid, c.uncheckable == nullptr) << r.error.toStdString();
        EXPECT_EQ(r.uncheckable, QLatin1String(c.uncheckable ? c.uncheckable : ""));
        if (c.shape.pss) {
            // OpenSSL's tool agrees on the fixture.
            QString output;
            ASSERT_TRUE(kit.write(QStringLiteral("library.pem"), c.key.certificatePem));
            EXPECT_TRUE(opensslVerifies(cms, ranges, kit.path(QStringLiteral("library.pem")), &output)) << output.toStdString();
        }

        // A changed signed byte and a changed signature value: altered, unless the algorithm
        // couldn't be checked in the first place.
        QList<QByteArray> changed = ranges;
        // Flipping one bit always gives a different byte, whatever the fixture wrote there, and
        // keeps the length.
        changed[0][40] = char(changed[0][40] ^ 0x01);
        QByteArray forged = cms;
        // With no unsigned attributes behind it, the signature value is the last field of the CMS,
        // so its final byte changes while the structure still parses.
        forged[forged.size() - 1] = char(forged.at(forged.size() - 1) ^ 0x01);
        for (const WinCrypto::VerifyResult& bad : {WinCrypto::verify(cms, changed), WinCrypto::verify(forged, ranges)}) {
            EXPECT_FALSE(bad.signatureValid);
            EXPECT_EQ(bad.uncheckable, QLatin1String(c.uncheckable ? c.uncheckable : ""));
            // An algorithm that can't be checked must not be reported as altered, so the messages
            // are compared only for the others.
            if (!c.uncheckable) {
                EXPECT_TRUE(bad.error.startsWith(QLatin1String("The signed bytes were changed after signing."))
                            || bad.error.startsWith(QLatin1String("The signature doesn't match: ")))
                    << bad.error.toStdString();
            }
        }
    }
}

// Follows one timestamp all the way: requested while signing, read back from the request the
// authority received, verified by OpenSSL, and found again by verify(). A second signature covers
// the nonce and the untrusted case.
TEST_F(Signing, TimestampFromLoopbackAuthority)
{
    TsaServer tsa(kit);
    ASSERT_TRUE(tsa.listening());
    const auto signer = importedSigner(QStringLiteral("leaf"), {QStringLiteral("inter")});
    ASSERT_TRUE(signer);

    QByteArray cms;
    WinCrypto::TimestampInfo info;
    {
        // The block ends this trust setting after the signing, so that the later parts can choose
        // their own roots.
        const TrustOnly trust(kit.path(QStringLiteral("root.pem")));
        QString error;
        cms = WinCrypto::sign(*signer, kRanges, tsa.url(), &info, &error);
        ASSERT_FALSE(cms.isEmpty()) << error.toStdString();
    }
    EXPECT_TRUE(info.requested);
    EXPECT_TRUE(info.ok) << info.problem.toStdString();
    EXPECT_TRUE(info.trusted) << info.trustProblem.toStdString();
    EXPECT_EQ(info.authority, QStringLiteral("Test TSA"));
    // Allows a minute in either direction between the token's time and this clock.
    EXPECT_LE(qAbs(info.time.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_TRUE(info.problem.isEmpty());

    // The request as OpenSSL reads it.
    ASSERT_EQ(tsa.requests.size(), 1);
    QByteArray signatureValue;
    const QByteArray token = tokenOf(cms, &signatureValue);
    ASSERT_FALSE(token.isEmpty());
    kit.write(QStringLiteral("req1.tsq"), tsa.requests[0]);
    QString request;
    ASSERT_TRUE(kit.openssl({QStringLiteral("ts"), QStringLiteral("-query"), QStringLiteral("-in"), QStringLiteral("req1.tsq"),
                             QStringLiteral("-text")},
                            &request));
    // The authority is asked to stamp the hash of the signature value, not of the document, which
    // binds the time to this one signature.
    const QString imprint = QString::fromLatin1(digestOf(QLatin1String(Oid::sha256), {signatureValue}).toHex());
    // The dump's lines read "0000 - e1 87 ... 77-f8 ...   ascii"; the bytes are the hex pairs after the offset
    // (the text column may hold spaces and hex-looking letters, so it is left out by position, not by content).
    QString dumped;
    // Up to 15 pairs with a separator and one without make the 16 bytes of a full line; a shorter
    // last line matches too.
    const QRegularExpression dumpLine(QStringLiteral("^\\s*[0-9a-f]{4} - ((?:[0-9a-f]{2}[ -]){0,15}[0-9a-f]{2})"));
    // Only the part between the two labels is the imprint. Its lines are joined without
    // separators, because a SHA-256 hash of 32 bytes spreads over two of them and must be searched
    // for as 64 digits in a row.
    for (const QString &line : request.section(QStringLiteral("Message data:"), 1).section(QStringLiteral("Policy OID"), 0, 0).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = dumpLine.match(line);
        if (m.hasMatch())
            dumped += m.captured(1).remove(QRegularExpression(QStringLiteral("[- ]")));
    }
    expectInOrder(request, {QStringLiteral("Version: 1"), QStringLiteral("Hash Algorithm: sha256"), QStringLiteral("Policy OID: unspecified"),
                            QStringLiteral("Nonce: 0x"), QStringLiteral("Certificate required: yes")});
    EXPECT_TRUE(dumped.contains(imprint)) << dumped.toStdString();
    const QString nonce = request.section(QStringLiteral("Nonce: 0x"), 1).section(QLatin1Char('\n'), 0, 0);
    // 16 hex digits hold 64 bits. The lower bound leaves room for leading zeros, which the printed
    // number may lack.
    EXPECT_GE(nonce.size(), 13);
    EXPECT_LE(nonce.size(), 16);

    // The embedded token verifies with OpenSSL.
    kit.write(QStringLiteral("token.der"), token);
    QString output;
    // -token_in says that the file is a bare token and not a whole server response. The imprint is
    // given as a digest, so the tool needs no data file.
    EXPECT_TRUE(kit.openssl({QStringLiteral("ts"), QStringLiteral("-verify"), QStringLiteral("-token_in"), QStringLiteral("-in"),
                             QStringLiteral("token.der"), QStringLiteral("-digest"), imprint, QStringLiteral("-CAfile"),
                             QStringLiteral("root.pem"), QStringLiteral("-untrusted"), QStringLiteral("tsa.pem")},
                            &output))
        << output.toStdString();

    // A second signature asks with a new nonce; without the test root the time is not trusted.
    WinCrypto::TimestampInfo untrusted;
    {
        // With no roots at all, the token is still correct for the signature (ok) but its
        // authority isn't trusted, which shows that the two results are independent.
        const TrustOnly trust(kit.path(QStringLiteral("nothing.pem")));
        QString error;
        ASSERT_FALSE(WinCrypto::sign(*signer, kRanges, tsa.url(), &untrusted, &error).isEmpty());
    }
    ASSERT_EQ(tsa.requests.size(), 2);
    kit.write(QStringLiteral("req2.tsq"), tsa.requests[1]);
    QString second;
    kit.openssl({QStringLiteral("ts"), QStringLiteral("-query"), QStringLiteral("-in"), QStringLiteral("req2.tsq"), QStringLiteral("-text")},
                &second);
    EXPECT_NE(second.section(QStringLiteral("Nonce: 0x"), 1).section(QLatin1Char('\n'), 0, 0), nonce);
    EXPECT_TRUE(untrusted.ok);
    EXPECT_FALSE(untrusted.trusted);
    EXPECT_FALSE(untrusted.trustProblem.isEmpty());

    // Validation finds and checks the token.
    const TrustOnly trust(kit.path(QStringLiteral("root.pem")));
    // Checks the first signature, made under a trust setting that has since ended, so its trust is
    // worked out anew here.
    const WinCrypto::VerifyResult verified = WinCrypto::verify(cms, kRanges);
    EXPECT_TRUE(verified.signatureValid);
    EXPECT_TRUE(verified.chainTrusted) << verified.trustProblem.toStdString();
    EXPECT_TRUE(verified.hasTimestamp && verified.timestamp.requested && verified.timestamp.ok);
    EXPECT_TRUE(verified.timestamp.trusted);
    EXPECT_EQ(verified.timestamp.time, info.time);
}

// Two authorities that answer properly but unusually: one signs its token with SHA-384, the other
// with a certificate meant for web servers.
TEST_F(Signing, TimestampAuthorityVariants)
{
    const auto signer = importedSigner(QStringLiteral("leaf"));
    ASSERT_TRUE(signer);
    ASSERT_TRUE(kit.issued(QStringLiteral("web"), QStringLiteral("/CN=Web Server"), QStringLiteral("root"),
                           {QStringLiteral("keyUsage = critical,digitalSignature"), QStringLiteral("extendedKeyUsage = serverAuth")}));
    const TrustOnly trust(kit.path(QStringLiteral("root.pem")));

    TsaServer sha384(kit, QStringLiteral("sha384"));
    WinCrypto::TimestampInfo info;
    QString error;
    const QByteArray cms = WinCrypto::sign(*signer, kRanges, sha384.url(), &info, &error);
    EXPECT_TRUE(info.ok && info.trusted) << info.problem.toStdString();
    // A token is a CMS message itself, so the same parser reads it. The digest is the authority's
    // choice for its own signature, apart from the SHA-256 imprint it was sent.
    EXPECT_EQ(derOidText(parseSignedData(tokenOf(cms)).digestOid), QLatin1String(Oid::sha384));

    TsaServer web(kit);
    web.mode = TsaServer::Mode::Resign;
    web.resignWith = QStringLiteral("web");
    WinCrypto::TimestampInfo webInfo;
    const QByteArray webCms = WinCrypto::sign(*signer, kRanges, web.url(), &webInfo, &error);
    // The token fits the signature, so it counts as ok and is embedded; only the certificate's
    // purpose keeps it from being trusted.
    EXPECT_TRUE(webInfo.ok) << webInfo.problem.toStdString();
    EXPECT_EQ(webInfo.authority, QStringLiteral("Web Server"));
    EXPECT_FALSE(webInfo.trusted);
    EXPECT_EQ(webInfo.trustProblem, QStringLiteral("unsuitable certificate purpose"));
    EXPECT_FALSE(tokenOf(webCms).isEmpty());
}

TEST_F(Signing, TimestampServerFailures)
{
    const auto signer = importedSigner(QStringLiteral("leaf"));
    ASSERT_TRUE(signer);
    TsaServer tsa(kit);
    // Listening for a moment yields a free port number. Once closed, nothing answers there and a
    // connection is refused at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char* what;
        TsaServer::Mode mode;
        QString url;
        // Set for failures where no usable answer came, left empty where a token came back that
        // doesn't fit. The loop picks its check by this field.
        QString reason;   // a regular expression for the %1 of the no-answer sentence
        QString problem;  // else the whole problem
    };
    const QString notOurs = QStringLiteral("The timestamp doesn't belong to this signature.");
    const Case cases[] = {
        {"closed port", TsaServer::Mode::Reply, closedUrl, QStringLiteral("Connection refused"), {}},
        {"HTTP 500", TsaServer::Mode::Http500, tsa.url(), QStringLiteral(".*Internal Server Error.*"), {}},
        {"not DER", TsaServer::Mode::NotDer, tsa.url(), QStringLiteral("the answer isn't a timestamp"), {}},
        {"refused", TsaServer::Mode::Refuse, tsa.url(), QStringLiteral("the server refused \\(status 2\\)"), {}},
        {"other bytes", TsaServer::Mode::OtherBytes, tsa.url(), {}, notOurs},
        {"replayed", TsaServer::Mode::Replay, tsa.url(), {}, notOurs},
    };
    // One server plays every part, its mode set before each signing. For the closed port the mode
    // has no effect, as the request never reaches it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tsa.mode = c.mode;
        WinCrypto::TimestampInfo info;
        QString error;
        const QByteArray cms = WinCrypto::sign(*signer, kRanges, c.url, &info, &error);
        ASSERT_FALSE(cms.isEmpty()) << "the signature is always made";
        EXPECT_TRUE(WinCrypto::verify(cms, kRanges).signatureValid);
        EXPECT_TRUE(info.requested);
        EXPECT_FALSE(info.ok);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(info.problem, c.problem);
        } else {
            // The reason goes into the pattern unescaped so that a row can use wildcards, which is
            // why the literal brackets in "(status 2)" are escaped in the table. The anchors make
            // the rest of the sentence exact.
            const QRegularExpression sentence(
                QStringLiteral("^The timestamp server didn't answer \\(") + c.reason
                + QStringLiteral("\\)\\. The document is signed without a timestamp\\.$"));
            EXPECT_TRUE(sentence.match(info.problem).hasMatch()) << info.problem.toStdString();
        }
        // A token that was received but rejected must not end up in the signature either.
        EXPECT_TRUE(parseSignedData(cms).unsignedAttributes.isEmpty());
    }

    // No address, or no record: nothing is asked and the record is untouched.
    tsa.mode = TsaServer::Mode::Reply;
    const qsizetype asked = tsa.requests.size();
    WinCrypto::TimestampInfo untouched;
    untouched.problem = QStringLiteral("untouched");
    QString error;
    EXPECT_TRUE(parseSignedData(WinCrypto::sign(*signer, kRanges, QString(), &untouched, &error)).unsignedAttributes.isEmpty());
    EXPECT_FALSE(untouched.requested);
    EXPECT_EQ(untouched.problem, QStringLiteral("untouched"));
    // An address without a record to fill asks for nothing, just like a record without an address.
    EXPECT_TRUE(parseSignedData(WinCrypto::sign(*signer, kRanges, tsa.url(), nullptr, &error)).unsignedAttributes.isEmpty());
    EXPECT_EQ(tsa.requests.size(), asked);
}

// The authority accepts the request but never answers. Signing has to give up by itself and still
// return a signature; the test therefore takes about as long as the time limit.
TEST_F(Signing, TimestampTransferTimesOut)
{
    const auto signer = importedSigner(QStringLiteral("leaf"));
    ASSERT_TRUE(signer);
    TsaServer tsa(kit);
    tsa.mode = TsaServer::Mode::Silent;
    WinCrypto::TimestampInfo info;
    QString error;
    QElapsedTimer timer;
    timer.start();
    const QByteArray cms = WinCrypto::sign(*signer, kRanges, tsa.url(), &info, &error);
    const qint64 elapsed = timer.elapsed();
    EXPECT_FALSE(cms.isEmpty());
    // The lower bound shows that the signer really waited instead of failing early, the upper one
    // that the wait ends. The gap leaves room for a slow machine.
    EXPECT_GE(elapsed, 19000);
    EXPECT_LE(elapsed, 40000);
    EXPECT_TRUE(info.problem.startsWith(QLatin1String("The timestamp server didn't answer ("))) << info.problem.toStdString();
}

// Signing runs on a thread of its own; the network object lives there while this thread keeps
// serving the authority.
TEST_F(Signing, SignsOnItsOwnThreadWithinThePlaceholder)
{
    const auto signer = newRsaSigner();
    ASSERT_TRUE(signer);
    signer->chain.append(kit.der(QStringLiteral("inter")));  // a chain, as an issued ID would carry
    TsaServer tsa(kit);
    WinCrypto::TimestampInfo info;
    QByteArray cms;
    QString error;
    // The lambda writes to this function's locals by reference, so they may be read only after the
    // thread has finished.
    QThread* worker = QThread::create([&] { cms = WinCrypto::sign(*signer, kRanges, tsa.url(), &info, &error); });
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // This loop also serves the authority's sockets. Waiting on the thread straight away would
    // block them, and the signer would get no answer. quit() is connected before the start and
    // arrives as a queued event, so even a thread that ends early stops the loop.
    loop.exec();
    // finished() is emitted just before the thread ends, so the wait is still needed before the
    // object is deleted.
    worker->wait();
    delete worker;
    ASSERT_FALSE(cms.isEmpty()) << error.toStdString();
    EXPECT_TRUE(info.ok) << info.problem.toStdString();
    EXPECT_FALSE(tokenOf(cms).isEmpty());
    // 24576 is 24 * 1024 bytes, or 49152 digits when written as hex. The larger RSA key, the extra
    // certificate and the token together make this a demanding case.
    EXPECT_LE(cms.size(), 24576);
    std::printf("signature with an RSA 3072 ID, an intermediate and a token: %lld bytes\n", static_cast<long long>(cms.size()));
}
