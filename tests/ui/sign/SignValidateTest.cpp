// Signature validation of saved files: levels, verdicts and report lines over documents signed
// by the program's own signing road, by tests/fixtures/FixtureSigner and by OpenSSL's tool,
// with pdfsig as the independent judge of the signed bytes.

#include "SignTestSupport.h"
#include "SignedFixtures.h"

#include "CryptoKit.h"
#include "FixtureSigner.h"
#include "Settings.h"
#include "TamperFixtures.h"
#include "TsaServer.h"
#include "Witness.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QTimeZone>

namespace {

// Each test gets a fresh kit and a clean store, then builds its files with one of three signers:
// the program itself through Signed::ours(), the Fixture functions, or the OpenSSL tool through
// signedByKit(). The files go to SignUi::validate(), whose result is held against fixed texts and,
// in several tests, against pdfsig's verdict.
class Validation : public SignTest {
protected:
    void SetUp() override
    {
        // The base class must go first, because it deletes the folder of digital IDs and would
        // take away one made earlier. A failed ASSERT in SetUp keeps the test body from running,
        // so a missing tool or ID is reported here and not as a wrong validation result.
        SignTest::SetUp();
        ASSERT_TRUE(kit.ok());
        ASSERT_FALSE(Signed::ours(Signed::plainPdf()).isEmpty()) << "the test ID can't sign";
    }

    // `pdf` prepared by the program, its two parts signed by OpenSSL's tool as the kit's `name`
    // (with `extra` options) and the result put in the placeholder.
    QByteArray signedByKit(const QByteArray& pdf, const QString& name, const QStringList& extra,
                           const QByteArray& subFilter = QByteArray())
    {
        PdfSigner::Prepared p;
        QString error;
        // Failure at any stage gives an empty array; the caller has to check for it before writing
        // the file.
        if (!PdfSigner::prepare(pdf, Signed::request(), &p, &error))
            return {};
        if (!subFilter.isEmpty()) {
            // The name is swapped inside a finished file, so its length must not change or the
            // byte offsets would be off: /adbe.pkcs7.sha1 has 16 characters and gets 4 blanks to
            // fill the 20 of /ETSI.CAdES.detached. leftJustified() doesn't shorten here, so a name
            // longer than 20 would shift the rest. The swap comes before parts() is read, as the
            // name is among the signed bytes.
            const QByteArray from("/ETSI.CAdES.detached");
            p.bytes = Signed::replaced(p.bytes, from, subFilter.leftJustified(from.size(), ' '));
        }
        QByteArray content = p.parts().join();
        // This older kind signs the 20-byte SHA-1 of the file's parts instead of the parts, and
        // carries that hash inside the CMS, which is why its case passes -nodetach.
        if (subFilter == "/adbe.pkcs7.sha1")
            content = QCryptographicHash::hash(content, QCryptographicHash::Sha1);
        kit.write(QStringLiteral("parts.bin"), content);
        const QByteArray cms = kit.cmsSign(QStringLiteral("parts.bin"), name, extra);
        if (cms.isEmpty() || !PdfSigner::finish(p, cms, &error))
            return {};
        return p.bytes;
    }

    CryptoKit kit;
};

// Report lines often end in dates, names or error texts that vary, so tests give only the
// beginning. An empty start would match the first line there is; an empty list matches nothing.
bool hasLineStarting(const QStringList& lines, const QString& start)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(start); });
}

} // namespace

TEST_F(Validation, FilesThatCannotBeValidated)
{
    QString error;
    EXPECT_TRUE(SignUi::validate(dir.filePath(QStringLiteral("gone.pdf")), QByteArray(), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("The file couldn't be read."));

    // A file without signatures is no failure, so validate() leaves the error alone. The text set
    // beforehand shows that it is neither filled nor cleared, which means that callers must clear
    // it themselves to tell an unsigned file from an unreadable one.
    error = QStringLiteral("untouched");
    EXPECT_TRUE(SignUi::validate(writeBytes(QStringLiteral("plain.pdf"), Signed::plainPdf()), QByteArray(), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("untouched"));

    error.clear();
    EXPECT_TRUE(SignUi::validate(writeBytes(QStringLiteral("junk.pdf"), "%PDF-1.7\nnothing else"), QByteArray(), &error)
                    .isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(Validation, EveryKindOfSignatureAgainstPdfsig)
{
    // The root comes first because it issues the "tsa" certificate; "leaf" later signs the chain
    // case and "solo" the SHA-1 case.
    ASSERT_TRUE(kit.chain(QStringLiteral("root"), QStringLiteral("inter"), QStringLiteral("leaf"),
                          {QStringLiteral("keyUsage = critical,digitalSignature")}));
    ASSERT_TRUE(kit.selfSigned(QStringLiteral("solo"), QStringLiteral("/CN=Sha One"), {}, QStringLiteral("rsa:2048")));
    ASSERT_TRUE(kit.issued(QStringLiteral("tsa"), QStringLiteral("/CN=Test TSA/O=Quillmar Tests"), QStringLiteral("root"),
                           {QStringLiteral("keyUsage = critical,digitalSignature"),
                            QStringLiteral("extendedKeyUsage = critical,timeStamping")}));
    const QString ours = Signed::ourFingerprint();
    const QByteArray plain = Signed::plainPdf();
    const QByteArray signedPlain = Signed::ours(plain);
    QString error;

    // A timestamp whose token no longer verifies: the last byte of the CMS is the last byte of
    // the authority's signature, outside the bytes the document signature covers.
    QByteArray badStamp;
    {
        // The server lives in this block only, so the later validation has nothing but the token
        // stored in the file.
        TsaServer tsa(kit);
        ASSERT_TRUE(tsa.listening());
        PdfSigner::Prepared p;
        ASSERT_TRUE(PdfSigner::prepare(plain, Signed::request(), &p, &error)) << error.toStdString();
        WinCrypto::TimestampInfo info;
        QByteArray cms = WinCrypto::sign(signer(), p.parts(), tsa.url(), &info, &error);
        // Without this check a timestamp that was never obtained would turn the case into one
        // about a missing token.
        ASSERT_TRUE(info.ok) << info.problem.toStdString();
        // Flipping one bit keeps the length and the structure of the CMS, so it can still be
        // parsed and only the token's signature fails. It has to happen before finish() writes the
        // CMS into the file.
        cms[cms.size() - 1] = char(cms.at(cms.size() - 1) ^ 0x01);
        ASSERT_TRUE(PdfSigner::finish(p, cms, &error)) << error.toStdString();
        badStamp = p.bytes;
    }

    const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Fixture Signer"));
    // An update is appended behind the signed bytes, so these stay as they were and only the
    // question remains whether the change was allowed.
    const QByteArray laterInfo = Fixture::appendUpdate(signedPlain, {{90, 0, "<< /Note (saved again) >>"}});
    const QByteArray certifiedOne = Signed::ours(plain, 1);
    // Under /P 1 nothing may change, not even a save without visible changes.
    const QByteArray savedAgain = Fixture::appendUpdate(certifiedOne, {{90, 0, "<< /Note (saved again) >>"}}, &error);
    ASSERT_FALSE(savedAgain.isEmpty()) << error.toStdString();

    const QString unknown = QStringLiteral("The signer's identity is unknown: %1.");
    const QString unchanged = QStringLiteral("The document hasn't been modified since it was signed, and the signer's "
                                             "identity is valid.");
    const QString byUser = QStringLiteral("Identity: trusted because you chose to trust this certificate.");
    const QString byLinux = QStringLiteral("Identity: trusted (its certificate chain leads to a root certificate Linux trusts).");
    struct Case {
        const char* name;
        QByteArray pdf;
        QStringList trusted;       // the trusted-certificates setting
        bool chainRoot;            // the kit's root is the only trusted root
        int level;
        QString summary;
        QStringList lines;         // lines that must be there (as beginnings)
        QStringList absent;        // beginnings of lines that must not be there
        bool permissionCase;       // pdfsig doesn't judge certification permissions
    };
    // The tampered files are made by swaps of equal length, so offsets stay right and one thing
    // breaks: (Page 7) for (Page 1) changes a signed byte, /ByteRangX for /ByteRange hides the
    // entry that says which bytes are signed. Several cases trust the signer and still expect
    // Invalid, because trust answers who signed and not whether the bytes hold. A signature that
    // can't be read must not get a certificate, identity or timestamp line, hence its absent list.
    // The reason with %1 and %2 shows that text from the file isn't taken for a placeholder.
    const Case cases[] = {
        {"FixtureSigner, self-signed", Fixture::sign(plain, key), {}, false, SignUi::Unknown,
         unknown.arg(QStringLiteral("self-signed certificate")),
         {QStringLiteral("The signed bytes are as they were signed."), QStringLiteral("Identity: not trusted (self-signed certificate)."),
          QStringLiteral("No timestamp: the signing time comes from the signer's computer.")},
         {},
         false},
        {"ours, untrusted", signedPlain, {}, false, SignUi::Unknown, unknown.arg(QStringLiteral("self-signed certificate")),
         {QStringLiteral("Signed revision: the whole file as it is now.")}, {}, false},
        {"ours, fingerprint trusted in upper case", signedPlain, {ours.toUpper()}, false, SignUi::Valid, unchanged,
         {byUser, QStringLiteral("Certificate: Quillmar Sign Test, Quillmar Tests, issued by Quillmar Sign Test (self-signed), valid ")},
         {},
         false},
        {"allowed later changes, trusted", laterInfo, {ours}, false, SignUi::Valid,
         QStringLiteral("The document was changed after it was signed, only in allowed ways, and the signer's identity is valid."),
         {QStringLiteral("Changed after signing, in allowed ways: ")}, {QStringLiteral("Signed revision:")}, false},
        {"certified /P 2, trusted", Signed::ours(plain, 2), {ours}, false, SignUi::Valid,
         QStringLiteral("Certified: the document hasn't been changed in ways the certification doesn't allow, and the signer's "
                        "identity is valid."),
         {QStringLiteral("Certification: filling in forms and signing allowed.")}, {}, false},
        {"certified /P 1, then saved again", savedAgain, {ours}, false, SignUi::Invalid,
         QStringLiteral("The document was changed after it was certified, in ways the certification doesn't allow."),
         {QStringLiteral("Certification: no changes allowed."), QStringLiteral("Changed after signing: "), byUser}, {}, true},
        {"one letter changed in the signed content", Signed::replaced(signedPlain, "(Page 1)", "(Page 7)"), {ours}, false,
         SignUi::Invalid, QStringLiteral("The document has been altered or corrupted since it was signed."),
         {QStringLiteral("The signed bytes have changed: ")}, {}, false},
        {"an unusable byte range", Signed::replaced(signedPlain, "/ByteRange", "/ByteRangX"), {ours}, false, SignUi::Invalid,
         QStringLiteral("The signature can't be read: it is damaged."), {},
         {QStringLiteral("Certificate:"), QStringLiteral("Identity:"), QStringLiteral("Timestamp"), QStringLiteral("No timestamp")},
         false},
        {"adbe.pkcs7.sha1",
         signedByKit(plain, QStringLiteral("solo"), {QStringLiteral("-nodetach"), QStringLiteral("-md"), QStringLiteral("sha1")},
                     "/adbe.pkcs7.sha1"),
         {}, false, SignUi::Unknown, QStringLiteral("Quillmar can't check this kind of signature (adbe.pkcs7.sha1)."),
         {QStringLiteral("Signed ")},
         {QStringLiteral("The signed bytes"), QStringLiteral("Certificate:"), QStringLiteral("Identity:"), QStringLiteral("No timestamp")},
         false},
        {"a timestamp that fails, trusted signer", badStamp, {ours}, false, SignUi::Valid, unchanged,
         {QStringLiteral("Timestamp: it couldn't be checked (")}, {}, false},
        {"a chain to the test root", signedByKit(plain, QStringLiteral("leaf"), {QStringLiteral("-certfile"), QStringLiteral("inter.pem")}),
         {}, true, SignUi::Valid, unchanged, {byLinux}, {byUser}, false},
        // qpdf can't read the file after the update, other readers repair it and show the change.
        {"an update whose trailer says /Prev 0, trusted", Fixture::updateWithoutPrevious(signedPlain), {ours}, false,
         SignUi::Invalid, QStringLiteral("The document was changed after it was signed, in ways that aren't allowed."),
         {QStringLiteral("Changed after signing: The changes couldn't be read (")}, {}, true},
        {"a reason holding placeholders", Signed::ours(plain, 0, QStringLiteral("50%1 of %2")), {ours}, false, SignUi::Valid,
         unchanged, {QStringLiteral("Reason: 50%1 of %2")}, {}, false},
    };

    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.pdf.isEmpty());
        const QString path = writeBytes(QStringLiteral("case%1.pdf").arg(++number), c.pdf);
        // Written in each pass, even when empty, or the fingerprint from the case before would
        // still be trusted.
        writeSetting(Settings::kTrustedCertificates, c.trusted);
        std::unique_ptr<TrustOnly> trust;
        // The changed trust is held by an object that lives only around validate() and is dropped
        // right after, before pdfsig and the next case run.
        if (c.chainRoot)
            trust = std::make_unique<TrustOnly>(kit.path(QStringLiteral("root.pem")));
        // validate() doesn't always set or clear the text, so a message from an earlier step could
        // otherwise show up in this case's failure.
        error.clear();
        const QList<SignUi::Status> list = SignUi::validate(path, QByteArray(), &error);
        trust.reset();
        ASSERT_EQ(list.size(), 1) << error.toStdString();
        const SignUi::Status& s = list.first();
        EXPECT_EQ(s.level, c.level);
        EXPECT_EQ(s.summary, c.summary);
        for (const QString& line : c.lines)
            EXPECT_TRUE(hasLineStarting(s.details, line)) << line.toStdString() << "\n" << s.details.join('\n').toStdString();
        for (const QString& line : c.absent)
            EXPECT_FALSE(hasLineStarting(s.details, line)) << line.toStdString() << "\n" << s.details.join('\n').toStdString();

        // pdfsig judges the signed bytes: a valid signature is ours Valid or of unknown identity
        // (a certification's permissions aside, which pdfsig doesn't check), a mismatch Invalid.
        const QStringList verdicts = Witness::signatureValidations(path);
        // value(0) is an empty string when pdfsig gives no verdict, and then neither branch
        // applies. The comparison with Unknown relies on the order of the levels, Valid 0 and
        // Unknown 1 before Invalid 2. In a permission case pdfsig calls the signature valid
        // because the signed bytes are intact, while the later change still makes the level
        // Invalid.
        if (verdicts.value(0) == QLatin1String("Signature is Valid.")) {
            EXPECT_TRUE(c.permissionCase ? s.level == SignUi::Invalid : s.level <= SignUi::Unknown);
        } else if (verdicts.value(0) == QLatin1String("Digest Mismatch.")) {
            EXPECT_EQ(s.level, SignUi::Invalid);
        }
        const std::string name(c.name);
        // rfind() with position 0 asks whether the name begins so. The check hangs on the case's
        // name: renaming the case would switch it off without a failure.
        if (name.rfind("one letter", 0) == 0) {
            EXPECT_EQ(verdicts, QStringList{QStringLiteral("Digest Mismatch.")});
        }
        // The check above passes when pdfsig says nothing; for these cases its exact verdict is
        // required, one signature and valid.
        if (c.level == SignUi::Valid || name.rfind("FixtureSigner", 0) == 0) {
            EXPECT_EQ(verdicts, QStringList{QStringLiteral("Signature is Valid.")});
        }
        std::printf("%-45s ours %d, pdfsig %s\n", c.name, s.level, qPrintable(verdicts.join(QLatin1String(", "))));
    }
}

// Signatures of signing libraries that pad RSA with PSS or sign with Edwards curves, on unchanged
// files: PSS and Ed25519 verify and read Valid once the signer is trusted (pdfsig agrees on PSS);
// Ed448, which this program doesn't check, says so and never reads as altered.
TEST_F(Validation, PssAndEdwardsCurveSignatures)
{
    using Algorithm = Fixture::KeyShape::Algorithm;
    struct Case {
        const char* name;
        Algorithm algorithm;
        QByteArray subFilter;
        QByteArray digest;
        bool pss;
        int trustedLevel;
        QString trustedSummary;
        QString bytesLine;
        bool pdfsigJudges;
    };
    const QString unchanged = QStringLiteral("The document hasn't been modified since it was signed, and the signer's "
                                             "identity is valid.");
    const QString intact = QStringLiteral("The signed bytes are as they were signed.");
    // Ed448 stays Unknown although its signer is trusted: a signature that couldn't be checked is
    // neither confirmed nor called altered, and its bytes line gives the reason. The two PSS cases
    // differ in digest and in subfilter, so both ways of wrapping are covered.
    const Case cases[] = {
        {"RSASSA-PSS, SHA-256, CAdES", Algorithm::Rsa, "ETSI.CAdES.detached", "sha256", true, SignUi::Valid, unchanged, intact, true},
        {"RSASSA-PSS, SHA-512, PKCS#7", Algorithm::Rsa, "adbe.pkcs7.detached", "sha512", true, SignUi::Valid, unchanged, intact, true},
        {"Ed25519, SHA-512, CAdES", Algorithm::Ed25519, "ETSI.CAdES.detached", "sha512", false, SignUi::Valid, unchanged, intact,
         false},
        {"Ed448, SHAKE256, CAdES", Algorithm::Ed448, "ETSI.CAdES.detached", "shake256", false, SignUi::Unknown,
         QStringLiteral("Quillmar can't check this kind of signature (ED448)."),
         QStringLiteral("The signed bytes couldn't be checked: This digest algorithm isn't supported."), false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::KeyShape keyShape;
        keyShape.name = QStringLiteral("Library Signer");
        keyShape.algorithm = c.algorithm;
        keyShape.keyUsage = "critical,digitalSignature,nonRepudiation";
        Fixture::SignatureShape shape;
        shape.subFilter = c.subFilter;
        shape.digest = c.digest;
        shape.pss = c.pss;
        QString error;
        const QByteArray pdf = Fixture::sign(Signed::plainPdf(), Fixture::makeSigningKey(keyShape), shape, &error);
        ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
        const QString path = writeBytes(QStringLiteral("library%1.pdf").arg(++number), pdf);

        // The run without trust shows that none of these signers is accepted by itself and hands
        // over the fingerprint that the second run puts in the setting.
        writeSetting(Settings::kTrustedCertificates, QStringList());
        const QList<SignUi::Status> before = SignUi::validate(path, QByteArray(), &error);
        ASSERT_EQ(before.size(), 1) << error.toStdString();
        EXPECT_EQ(before[0].level, SignUi::Unknown) << before[0].summary.toStdString();
        // Unknown could still come with the wrong words; an unsupported algorithm must not be
        // reported as a changed document.
        EXPECT_NE(before[0].summary, QStringLiteral("The document has been altered or corrupted since it was signed."));

        writeSetting(Settings::kTrustedCertificates, QStringList{before[0].check.fingerprint});
        const QList<SignUi::Status> after = SignUi::validate(path, QByteArray(), &error);
        ASSERT_EQ(after.size(), 1);
        EXPECT_EQ(after[0].level, c.trustedLevel);
        EXPECT_EQ(after[0].summary, c.trustedSummary);
        EXPECT_TRUE(after[0].details.contains(c.bytesLine)) << after[0].details.join('\n').toStdString();
        EXPECT_FALSE(hasLineStarting(after[0].details, QStringLiteral("The signed bytes have changed")));
        if (c.pdfsigJudges) {
            EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});
        }
    }
}

// Trusting a certificate stands for its holder's identity only: a certificate that had expired
// when it signed, one not valid yet, one not meant for signing and one issued by a certificate
// that isn't a certificate authority keep their signatures from reading Valid, each with its
// reason named; pdfsig names the same faults. A properly issued one reads Valid once trusted.
TEST_F(Validation, TrustingACertificateWaivesNeitherItsDatesNorItsUse)
{
    using Fixture::rsaKey;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QLocale locale;
    // The report writes dates in the user's locale, so the expected text is formed the same way
    // instead of being fixed.
    const auto shortDate = [&](const QDateTime& t) { return locale.toString(t.date(), QLocale::ShortFormat); };
    const QByteArray signing = "critical,digitalSignature,nonRepudiation";
    // Noon UTC falls on the same calendar day in time zones from 12 hours behind to 11 hours
    // ahead, so the day in the expected text hardly depends on where the test runs.
    const QDateTime expiredAt(QDate(2021, 6, 30), QTime(12, 0), QTimeZone::utc());
    const QDateTime validFrom = now.addDays(200);
    // Both issuers are made before the table, which passes them by address to rsaKey(). They
    // differ where it counts: this one says CA:FALSE and may only sign data, the next says CA:TRUE
    // and may sign certificates. The two certificates issued by them are otherwise alike, so the
    // different results come from the issuer.
    const Fixture::SigningKey notCa = rsaKey(QStringLiteral("Not A CA"), now.addYears(-1), now.addYears(2),
                                          "critical,digitalSignature", nullptr, "critical,CA:FALSE");
    const Fixture::SigningKey ca = rsaKey(QStringLiteral("Test CA"), now.addYears(-1), now.addYears(2),
                                       "critical,keyCertSign,cRLSign", nullptr, "critical,CA:TRUE");

    struct Case {
        const char* name;
        Fixture::SigningKey key;
        QDateTime signedAt;         // invalid: now
        int level;
        QString problem;            // the reason named; empty for none
        QString pdfsigCertificate;  // what pdfsig says of the certificate; empty: not looked at
    };
    // Each of the first four certificates has one fault and the last has none. The expired one was
    // valid from 30 June 2019 to 30 June 2021 and signs with the time 4 May 2026. The early one
    // starts 200 days from now and signs now, before its first day.
    const Case cases[] = {
        {"expired in 2021, signed in 2026", rsaKey(QStringLiteral("Expired Signer"), expiredAt.addYears(-2), expiredAt, signing),
         QDateTime(QDate(2026, 5, 4), QTime(9, 0), QTimeZone::utc()), SignUi::Unknown,
         QStringLiteral("it expired on %1").arg(shortDate(expiredAt)), QStringLiteral("Certificate has Expired")},
        {"not valid yet", rsaKey(QStringLiteral("Early Signer"), validFrom, validFrom.addYears(1), signing), {}, SignUi::Unknown,
         QStringLiteral("it wasn't valid yet (valid from %1)").arg(shortDate(validFrom)), {}},
        {"without digitalSignature", rsaKey(QStringLiteral("Encipherer"), {}, {}, "critical,keyEncipherment"), {}, SignUi::Unknown,
         QStringLiteral("it isn't meant for signing"), {}},
        {"issued by a CA:FALSE certificate", rsaKey(QStringLiteral("Under Not A CA"), {}, {}, signing, &notCa), {}, SignUi::Unknown,
         QStringLiteral("its issuer Not A CA isn't a certificate authority"), QStringLiteral("Certificate issuer is unknown")},
        {"issued by a certificate authority", rsaKey(QStringLiteral("Under Test CA"), {}, {}, signing, &ca), {}, SignUi::Valid, {}, {}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.key.certificatePem.isEmpty());
        Fixture::SignatureShape shape;
        shape.subFilter = "ETSI.CAdES.detached";
        shape.signingTime = c.signedAt;
        QString error;
        const QByteArray pdf = Fixture::sign(Signed::plainPdf(), c.key, shape, &error);
        ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
        const QString path = writeBytes(QStringLiteral("trusted%1.pdf").arg(++number), pdf);

        writeSetting(Settings::kTrustedCertificates, QStringList());
        const QList<SignUi::Status> before = SignUi::validate(path, QByteArray(), &error);
        ASSERT_EQ(before.size(), 1) << error.toStdString();
        writeSetting(Settings::kTrustedCertificates, QStringList{before[0].check.fingerprint});
        const QList<SignUi::Status> after = SignUi::validate(path, QByteArray(), &error);
        ASSERT_EQ(after.size(), 1);
        const SignUi::Status& s = after[0];
        // Trust was given and the signature itself holds, so a level below Valid can come only
        // from the certificate.
        EXPECT_TRUE(s.userTrusted);
        EXPECT_TRUE(s.check.signatureValid) << s.check.error.toStdString();
        EXPECT_EQ(s.level, c.level) << s.summary.toStdString();
        if (c.problem.isEmpty()) {
            EXPECT_TRUE(s.certificateProblems.isEmpty()) << s.certificateProblems.join('|').toStdString();
        } else {
            EXPECT_EQ(s.summary, QStringLiteral("The signer's certificate isn't valid for this signature: %1.").arg(c.problem));
            EXPECT_TRUE(s.details.contains(QStringLiteral("Certificate problem: %1.").arg(c.problem)))
                << s.details.join('\n').toStdString();
            // Trust is still shown as given: it is the certificate that falls short.
            EXPECT_TRUE(s.details.contains(QStringLiteral("Identity: trusted because you chose to trust this certificate.")));
        }
        // This verdict is about the signed bytes alone and so is the same for the faulty
        // certificates as for the properly issued one.
        EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});
        if (!c.pdfsigCertificate.isEmpty()) {
            const Witness::Run pdfsig = Witness::run(QStringLiteral("pdfsig"), {path});
            EXPECT_TRUE(pdfsig.output.contains(c.pdfsigCertificate)) << pdfsig.output.toStdString();
        }
    }
}

// The report's own words, in order, for one signature with everything in it.
TEST_F(Validation, ReportLinesInTheirOrder)
{
    writeSetting(Settings::kTrustedCertificates, QStringList{Signed::ourFingerprint()});
    PdfSigner::Request r = Signed::request(3, QStringLiteral("Approved"));
    r.location = QStringLiteral("Oslo");
    r.contactInfo = QStringLiteral("desk 4");
    // Cut to whole seconds, because a PDF date holds no fractions and the time read back should
    // equal the one asked for.
    r.time = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    QString error;
    const QByteArray pdf = signDocument(Signed::plainPdf(), r, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    const QList<SignUi::Status> list = SignUi::validate(writeBytes(QStringLiteral("full.pdf"), pdf), QByteArray(), &error);
    ASSERT_EQ(list.size(), 1);
    const QStringList lines = list.first().details;
    // The exact count guards the indexes below and makes an added line fail too. A new kind of
    // report line therefore means changing this number and the positions after it.
    ASSERT_EQ(lines.size(), 10) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Certification: filling in forms, signing and commenting allowed."));
    EXPECT_EQ(lines[1], QStringLiteral("Signed %1 (time from the signer's computer clock).")
                            .arg(QLocale().toString(r.time, QLocale::LongFormat)));
    EXPECT_EQ(lines[2], QStringLiteral("Reason: Approved"));
    EXPECT_EQ(lines[3], QStringLiteral("Location: Oslo"));
    EXPECT_EQ(lines[4], QStringLiteral("Contact: desk 4"));
    EXPECT_EQ(lines[5], QStringLiteral("The signed bytes are as they were signed."));
    EXPECT_EQ(lines[6], QStringLiteral("Signed revision: the whole file as it is now."));
    // Only the beginning is compared because the line goes on with the validity dates, which
    // depend on when the test ID was made.
    EXPECT_TRUE(lines[7].startsWith(QLatin1String("Certificate: Quillmar Sign Test")));
    EXPECT_EQ(lines[8], QStringLiteral("Identity: trusted because you chose to trust this certificate."));
    EXPECT_EQ(lines[9], QStringLiteral("No timestamp: the signing time comes from the signer's computer."));
    EXPECT_EQ(list.first().signer, QStringLiteral("Quillmar Sign Test"));
    EXPECT_TRUE(list.first().userTrusted);
}

TEST_F(Validation, EmptyFieldsAndSeveralSignatures)
{
    QString error;
    // An empty signature field ("sig") among the other kinds of fields.
    const QByteArray form = Fixture::build(Fixture::formFieldsDoc());
    ASSERT_FALSE(form.isEmpty());
    QList<SignUi::Status> list = SignUi::validate(writeBytes(QStringLiteral("form.pdf"), form), QByteArray(), &error);
    // An empty field gets an entry of its own, with the field's name standing in for the signer.
    // It has no report lines and parsed stays false, since there is no signature to read.
    ASSERT_EQ(list.size(), 1) << error.toStdString();
    EXPECT_EQ(list[0].level, SignUi::NotSigned);
    EXPECT_EQ(list[0].signer, QStringLiteral("sig"));
    EXPECT_EQ(list[0].summary, QStringLiteral("An empty signature field, waiting to be signed."));
    EXPECT_TRUE(list[0].details.isEmpty());
    EXPECT_FALSE(list[0].check.parsed);

    // Two signatures, then the empty field: oldest first, each checked against its own revision.
    writeSetting(Settings::kTrustedCertificates, QStringList{Signed::ourFingerprint()});
    // The inner call signs first, and the outer one signs its result. Neither uses the empty
    // field, so three entries are expected: 2 signatures and 1 field still waiting.
    const QByteArray twice = Signed::ours(Signed::ours(form));
    ASSERT_FALSE(twice.isEmpty());
    list = SignUi::validate(writeBytes(QStringLiteral("twice.pdf"), twice), QByteArray(), &error);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].level, SignUi::Valid);
    // The second signature was added behind the first one's signed bytes, so for the first it is a
    // later change, of the allowed kind. The second covers the file to its end.
    EXPECT_TRUE(hasLineStarting(list[0].details, QStringLiteral("Changed after signing, in allowed ways: The document was signed again.")));
    EXPECT_EQ(list[1].level, SignUi::Valid);
    EXPECT_TRUE(list[1].info.wholeFile);
    EXPECT_EQ(list[2].level, SignUi::NotSigned);
    // pdfsig lists only the two real signatures and leaves out the empty field, so its list is one
    // shorter than ours.
    EXPECT_EQ(Witness::signatureValidations(dir.filePath(QStringLiteral("twice.pdf"))),
              (QStringList{QStringLiteral("Signature is Valid."), QStringLiteral("Signature is Valid.")}));
}
