#include "FixtureBuilder.h"
#include "FixtureSigner.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

// Signature status end to end: the real executable on a real X server validates a document that
// tests/fixtures/FixtureSigner signed, trusts the signer, opens the first signed revision
// and writes the reports; pdfsig and cmp check the revision it wrote.
namespace {

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(SignatureRun, ValidateTrustAndOpenTheSignedVersion)
{
    for (const char* tool : {"xvfb-run", "pdfsig", "cmp"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Run Signer"));
    QString error;
    const QByteArray once = Fixture::sign(Fixture::build(Fixture::numberedPages(2)), key, &error);
    ASSERT_FALSE(once.isEmpty()) << error.toStdString();
    const QString input = dir.filePath(QStringLiteral("signed.pdf"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(once) == once.size());
    }
    const QString before = dir.filePath(QStringLiteral("before.txt"));
    const QString after = dir.filePath(QStringLiteral("after.txt"));
    const QString version = dir.filePath(QStringLiteral("version.txt"));
    const QStringList steps = {"validate", "sigreport:" + before, "trustcert:0", "sigreport:" + after,
                               "signedversion:0", "validate", "sigreport:" + version, "signedversion:9"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<You trust Run Signer's certificate now.>>"))) << run.out.toStdString();

    const QString first = readText(before);
    EXPECT_TRUE(first.startsWith(QStringLiteral("== Signature1 | Validity unknown | Run Signer\n"
                                                "   The signer's identity is unknown: self-signed certificate.\n")))
        << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("   Identity: not trusted (self-signed certificate). Use Trust certificate if "
                                              "you know it is the signer's.\n")))
        << first.toStdString();
    const QString second = readText(after);
    EXPECT_TRUE(second.startsWith(QStringLiteral("== Signature1 | Valid | Run Signer\n   The document hasn't been modified "
                                                 "since it was signed, and the signer's identity is valid.\n")))
        << second.toStdString();
    EXPECT_TRUE(second.contains(QStringLiteral("   Identity: trusted because you chose to trust this certificate.\n")));

    // The signed version: in the run's private cache, the signed bytes of the file, wholly signed.
    QStringList written;
    QDirIterator it(tmp.path(), {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        written << it.next();
    ASSERT_EQ(written.size(), 1) << written.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(written[0].endsWith(QStringLiteral("/cache/Quillmar signed versions/signed (as signed by Run Signer).pdf")))
        << written[0].toStdString();
    EXPECT_EQ(QFile::permissions(QFileInfo(written[0]).path()) & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                              | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                                              | QFileDevice::WriteUser | QFileDevice::ExeUser);
    const qint64 size = QFileInfo(written[0]).size();
    const Witness::Run cmp = Witness::run(QStringLiteral("cmp"), {QStringLiteral("-n"), QString::number(size), written[0], input});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output.toStdString();
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {written[0]});
    EXPECT_TRUE(sig.output.contains(QStringLiteral("Total document signed"))) << sig.output.toStdString();
    EXPECT_TRUE(readText(version).startsWith(QStringLiteral("== Signature1 | Valid | Run Signer\n")))
        << readText(version).toStdString();

    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString shot = QStringLiteral(QM_TEST_OUTPUT "/signature-run.png");
    QFile::remove(shot);
    QFile::copy(dir.filePath(QStringLiteral("shot.png")), shot);
}

// Signatures of signing libraries that pad RSA with PSS (SHA-256 and SHA-512) or sign with
// Edwards curves, one after the other on one unchanged document: once their signers are trusted
// the program reads PSS and Ed25519 Valid (pdfsig agrees on PSS) and Ed448, which it doesn't
// check, as a kind of signature it can't check, never as altered.
TEST(SignatureRun, PssAndEdwardsCurveSignaturesReadTheirStatus)
{
    if (const QString missing = XvfbRun::missingTool({QStringLiteral("xvfb-run"), QStringLiteral("pdfsig")}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    using Algorithm = Fixture::KeyShape::Algorithm;
    struct Signature {
        const char* signer;
        Algorithm algorithm;
        QByteArray subFilter;
        QByteArray digest;
        bool pss;
    };
    const Signature signatures[] = {
        {"PSS Sha256", Algorithm::Rsa, "ETSI.CAdES.detached", "sha256", true},
        {"PSS Sha512", Algorithm::Rsa, "adbe.pkcs7.detached", "sha512", true},
        {"Edwards 25519", Algorithm::Ed25519, "ETSI.CAdES.detached", "sha512", false},
        {"Edwards 448", Algorithm::Ed448, "ETSI.CAdES.detached", "shake256", false},
    };
    QByteArray pdf = Fixture::build(Fixture::numberedPages(1));
    int number = 0;
    for (const Signature& s : signatures) {
        Fixture::KeyShape key;
        key.name = QLatin1String(s.signer);
        key.algorithm = s.algorithm;
        key.keyUsage = "critical,digitalSignature,nonRepudiation";
        Fixture::SignatureShape shape;
        shape.field = "Signature" + QByteArray::number(++number);
        shape.subFilter = s.subFilter;
        shape.digest = s.digest;
        shape.pss = s.pss;
        QString error;
        pdf = Fixture::sign(pdf, Fixture::makeSigningKey(key), shape, &error);
        ASSERT_FALSE(pdf.isEmpty()) << s.signer << ": " << error.toStdString();
    }
    const QString input = dir.filePath(QStringLiteral("libraries.pdf"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size());
    }
    const QString before = dir.filePath(QStringLiteral("before.txt"));
    const QString after = dir.filePath(QStringLiteral("after.txt"));
    const QStringList steps = {"validate", "sigreport:" + before, "trustcert:0", "trustcert:1", "trustcert:2", "trustcert:3",
                               "sigreport:" + after};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QString first = readText(before);
    EXPECT_FALSE(first.contains(QStringLiteral("altered"))) << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("| Invalid |"))) << first.toStdString();
    const QString second = readText(after);
    for (const char* signer : {"PSS Sha256", "PSS Sha512", "Edwards 25519"}) {
        EXPECT_TRUE(second.contains(QStringLiteral("| Valid | %1\n").arg(QLatin1String(signer)))) << signer << "\n"
                                                                                                  << second.toStdString();
    }
    EXPECT_TRUE(second.contains(QStringLiteral("== Signature4 | Validity unknown | Edwards 448\n"
                                               "   Quillmar can't check this kind of signature (ED448).\n")))
        << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("The signed bytes have changed"))) << second.toStdString();

    const QStringList verdicts = Witness::signatureValidations(input);
    ASSERT_EQ(verdicts.size(), 4) << verdicts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(verdicts[0], QStringLiteral("Signature is Valid."));
    EXPECT_EQ(verdicts[1], QStringLiteral("Signature is Valid."));
}

// Trusting a certificate stands for its holder's identity only. One document signed four times,
// as signing libraries do, with a certificate that had expired, one not valid yet, one not meant
// for signing and one issued by a certificate that isn't a certificate authority: after "Trust
// certificate" for each, none reads Valid and each names its reason.
TEST(SignatureRun, TrustedCertificatesStillAnswerForTheirDatesAndUse)
{
    if (const QString missing = XvfbRun::missingTool({QStringLiteral("xvfb-run"), QStringLiteral("pdfsig")}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    using Fixture::rsaKey;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray signing = "critical,digitalSignature,nonRepudiation";
    const QDateTime expiredAt(QDate(2021, 6, 30), QTime(12, 0), QTimeZone::utc());
    const Fixture::SigningKey notCa = rsaKey(QStringLiteral("Not A CA"), now.addYears(-1), now.addYears(2),
                                          "critical,digitalSignature", nullptr, "critical,CA:FALSE");
    struct Signature {
        Fixture::SigningKey key;
        QDateTime signedAt;
        const char* reason;
    };
    const Signature signatures[] = {
        {rsaKey(QStringLiteral("Expired Signer"), expiredAt.addYears(-2), expiredAt, signing),
         QDateTime(QDate(2026, 5, 4), QTime(9, 0), QTimeZone::utc()), "it expired on "},
        {rsaKey(QStringLiteral("Early Signer"), now.addDays(200), now.addDays(600), signing), {}, "it wasn't valid yet (valid from "},
        {rsaKey(QStringLiteral("Encipherer"), {}, {}, "critical,keyEncipherment"), {}, "it isn't meant for signing"},
        {rsaKey(QStringLiteral("Under Not A CA"), {}, {}, signing, &notCa), {}, "its issuer Not A CA isn't a certificate authority"},
    };
    QByteArray pdf = Fixture::build(Fixture::numberedPages(1));
    int number = 0;
    for (const Signature& s : signatures) {
        Fixture::SignatureShape shape;
        shape.field = "Signature" + QByteArray::number(++number);
        shape.subFilter = "ETSI.CAdES.detached";
        shape.signingTime = s.signedAt;
        QString error;
        pdf = Fixture::sign(pdf, s.key, shape, &error);
        ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    }
    const QString input = dir.filePath(QStringLiteral("trusted.pdf"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size());
    }
    const QString after = dir.filePath(QStringLiteral("after.txt"));
    const QStringList steps = {"validate", "trustcert:0", "trustcert:1", "trustcert:2", "trustcert:3", "sigreport:" + after};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QString report = readText(after);
    EXPECT_EQ(report.count(QStringLiteral("Identity: trusted because you chose to trust this certificate.")), 4)
        << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("| Valid |"))) << report.toStdString();
    for (const Signature& s : signatures) {
        EXPECT_TRUE(report.contains(QStringLiteral("   The signer's certificate isn't valid for this signature: %1")
                                        .arg(QLatin1String(s.reason))))
            << s.reason << "\n"
            << report.toStdString();
    }
    // pdfsig finds every signature intact and names the expired certificate and the unknown issuer.
    const Witness::Run pdfsig = Witness::run(QStringLiteral("pdfsig"), {input});
    EXPECT_EQ(pdfsig.output.count(QStringLiteral("Signature is Valid.")), 4) << pdfsig.output.toStdString();
    EXPECT_TRUE(pdfsig.output.contains(QStringLiteral("Certificate has Expired"))) << pdfsig.output.toStdString();
    EXPECT_TRUE(pdfsig.output.contains(QStringLiteral("Certificate issuer is unknown"))) << pdfsig.output.toStdString();
}

} // namespace
