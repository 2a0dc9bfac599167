/*
 * These tests drive the whole program from outside: a fixture builds and signs a PDF in memory,
 * the bytes go to a temporary directory, and XvfbRun starts the program on that file with a list
 * of step strings. What happened is read back from three places: the run's output (NOTE<<…>> and
 * MODIFIED<<…>> lines), the report files the sigreport steps write, and the PDF left on disk.
 * pdfsig and cmp then give a second opinion that doesn't depend on the program. The steps act in
 * list order on one running program, so a report shows the state at its place in the list. Without
 * the tools it needs, a test skips.
 */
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

// A file that can't be opened gives the same empty array as an empty one, so callers that need the
// content assert that it isn't empty.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A report that was never written reads as empty text. That fails a startsWith or contains check,
// but satisfies a check that some text is absent.
QString readText(const QString& path)
{
    return QString::fromUtf8(fileBytes(path));
}

TEST(SignatureRun, ValidateTrustAndOpenTheSignedVersion)
{
    // GTEST_SKIP returns from the test body, so the first missing tool ends the test here and is
    // the one named.
    for (const char* tool : {"xvfb-run", "pdfsig", "cmp"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    // Two directories, because the search for PDFs further down walks all of `tmp`: the input, the
    // reports and the screenshot stay in `dir`, so a PDF found in `tmp` can only have come from
    // the run.
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    // The name given here comes back in the trust note, in the report's headings and in the file
    // name of the signed version.
    const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Run Signer"));
    QString error;
    // An empty result means signing failed, and `error` then holds the reason for the assertion
    // message.
    const QByteArray once = Fixture::sign(Fixture::build(Fixture::numberedPages(2)), key, &error);
    ASSERT_FALSE(once.isEmpty()) << error.toStdString();
    const QString input = dir.filePath(QStringLiteral("signed.pdf"));
    {
        // The inner scope closes the file, which flushes QFile's buffer, before the program opens
        // it. Comparing the written count with the size catches a short write.
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(once) == once.size());
    }
    const QString before = dir.filePath(QStringLiteral("before.txt"));
    const QString after = dir.filePath(QStringLiteral("after.txt"));
    const QString version = dir.filePath(QStringLiteral("version.txt"));
    // No validate stands between trustcert:0 and the second report, so trusting has to change the
    // status by itself. After signedversion:0 the remaining steps work on the opened version. The
    // document has one signature, so index 9 names none: the run must still end with exit code 0
    // and must not write a second PDF.
    const QStringList steps = {"validate", "sigreport:" + before, "trustcert:0", "sigreport:" + after,
                               "signedversion:0", "validate", "sigreport:" + version, "signedversion:9"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<You trust Run Signer's certificate now.>>"))) << run.out.toStdString();

    const QString first = readText(before);
    // startsWith ties the status to the first signature listed. The signature is intact here, but
    // nobody has vouched for the self-signed certificate, so the verdict is unknown and not
    // invalid.
    EXPECT_TRUE(first.startsWith(QStringLiteral("== Signature1 | Validity unknown | Run Signer\n"
                                                "   The signer's identity is unknown: self-signed certificate.\n")))
        << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("   Identity: not trusted (self-signed certificate). Use Trust certificate if "
                                              "you know it is the signer's.\n")))
        << first.toStdString();
    // Same signature and same bytes as in the first report: the trust given in between is all that
    // turns "Validity unknown" into "Valid".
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
    // An assertion and not an expectation, because written[0] is used from here on.
    ASSERT_EQ(written.size(), 1) << written.join(QLatin1Char(' ')).toStdString();
    // The name is put together from the input's base name, "signed", and the signer's name.
    EXPECT_TRUE(written[0].endsWith(QStringLiteral("/cache/Quillmar signed versions/signed (as signed by Run Signer).pdf")))
        << written[0].toStdString();
    // These are the permissions of the directory that holds the file. Qt keeps one hex digit each
    // for owner, user, group and other, so the mask 0x7777 keeps all four and the expected value
    // is 0x7700: full access for the owner, none for group or other. The user digit repeats the
    // owner's because the test runs as the owner.
    EXPECT_EQ(QFile::permissions(QFileInfo(written[0]).path()) & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                              | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                                              | QFileDevice::WriteUser | QFileDevice::ExeUser);
    // cmp compares only as many bytes as the written file has, so this proves that the file is a
    // prefix of the input. If it were longer than the input, cmp would reach the input's end first
    // and return a failure.
    const qint64 size = QFileInfo(written[0]).size();
    const Witness::Run cmp = Witness::run(QStringLiteral("cmp"), {QStringLiteral("-n"), QString::number(size), written[0], input});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output.toStdString();
    // A prefix could still stop at the wrong place. pdfsig prints this phrase when the signature
    // covers the file to its last byte, so a version cut too long or too short fails here.
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {written[0]});
    EXPECT_TRUE(sig.output.contains(QStringLiteral("Total document signed"))) << sig.output.toStdString();
    // No trustcert step follows the opening of the signed version, so "Valid" also shows that the
    // trust given on the first document holds for this one.
    EXPECT_TRUE(readText(version).startsWith(QStringLiteral("== Signature1 | Valid | Run Signer\n")))
        << readText(version).toStdString();

    // The screenshot is kept for a person to look at, and none of these calls affects the result.
    // QFile::copy refuses to overwrite, so the picture of an earlier run has to be removed first.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString shot = QStringLiteral(QM_TEST_OUTPUT "/signature-run.png");
    QFile::remove(shot);
    QFile::copy(dir.filePath(QStringLiteral("shot.png")), shot);
}

// A form as another program writes and signs it: reals with a trailing ".0" and a leading zero
// ("130.0", "0.8"), a background colour in /MK and an appearance for the empty field.
Fixture::Doc foreignForm()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The appearance that the Name widget refers to as {{stream:0}}. Its box is 200 by 20, the
    // size of the widget's /Rect (330 - 130 by 660 - 640), so it is drawn unscaled.
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0.0 0.0 200.0 20.0] /Resources << >>",
                    "/Tx BMC\nq 1 1 0.8 rg 0.0 0.0 200.0 20.0 re f Q\nEMC\n"}};
    // The two fields differ on purpose: Name has an appearance, a border and a fixed font size of
    // 12, while City has no appearance and font size 0, which in PDF means that the size is fitted
    // to the field. The tests find them by their /T names, so renaming one breaks the fieldclick
    // steps.
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Tx /T (Name) /F 4 /Rect [130.0 640.0 330.0 660.0] "
                           "/MK << /BG [1 1 0.8] /BC [0.0 0.0 0.0] >> /DA (/Helv 12.0 Tf 0 g) /Q 0 /V () "
                           "/BS << /W 1.0 /S /S >> /AP << /N {{stream:0}} >> >>",
                           "<< /Subtype /Widget /FT /Tx /T (City) /F 4 /Rect [130.0 600.0 330.0 620.0] "
                           "/MK << /BG [0.9 0.9 1.0] >> /DA (/Helv 0 Tf 0.0 g) /V () >>"};
    return doc;
}

// Gives an empty array when the fixture is missing, which the calling test asserts against.
QByteArray loForm()
{
    return fileBytes(QStringLiteral(QM_FIXTURE_DIR "/lo-form.pdf"));
}

// `pdf` signed by `key` in the shape given, written as "form.pdf" in `dir`: its path, or empty
// with *error set.
QString signedForm(const QTemporaryDir& dir, const QByteArray& pdf, const Fixture::SigningKey& key,
                   const Fixture::SignatureShape& shape, QString* error)
{
    // `error` is dereferenced on the failure path, so it must not be null. The file name is fixed,
    // so a second call with the same directory overwrites the first form.
    const QByteArray bytes = Fixture::sign(pdf, key, shape, error);
    const QString path = dir.filePath(QStringLiteral("form.pdf"));
    QFile file(path);
    // The order of the tests matters: when signing gave nothing, the file is never opened, so no
    // empty form.pdf is left behind.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // A message from the signing is kept. Only a failed open or write, which sets none, gets
        // this one.
        if (error->isEmpty())
            *error = QStringLiteral("form.pdf couldn't be written");
        return {};
    }
    return path;
}

// A row of the table: the form, its field to type in, and how the form was signed.
struct SignedFill {
    // Shown by SCOPED_TRACE, so that a failure says which row it belongs to.
    const char* name;
    QByteArray form;
    // Must match the field's name in the form exactly: the built form has "Name", the LibreOffice
    // one "name".
    const char* field;
    Fixture::SignatureShape shape;
};

// Typing into a field that the signature lets the person fill and saving keeps the signature
// valid: the save writes the widget again in the library's notation ([1 1 .8], [130 …]), which
// is the same values; the field's new value, look and font are the fill's own. The LibreOffice
// form opens at its first page (/OpenAction [page /XYZ null null 0]): the action names the page,
// and what the page holds is no part of it.
TEST(SignatureRun, FillingASignedFormKeepsItValid)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "pdfsig"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    // Left at its defaults, this shape makes an ordinary approval signature. Setting certifyLevel
    // turns the other into a certification, and level 2 is the one that permits filling in fields
    // and signing.
    Fixture::SignatureShape approval;
    Fixture::SignatureShape certified;
    certified.certifyLevel = 2;
    const QByteArray foreign = Fixture::build(foreignForm());
    const QByteArray libreOffice = loForm();
    ASSERT_FALSE(libreOffice.isEmpty());
    // Each form is paired with each kind of signature, so a failure in one row shows whether the
    // form's notation or the certification is behind it.
    const SignedFill cases[] = {{"approval", foreign, "Name", approval},
                                {"certified P=2", foreign, "Name", certified},
                                {"LibreOffice, approval", libreOffice, "name", approval},
                                {"LibreOffice, certified P=2", libreOffice, "name", certified}};
    const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Form Signer"));
    for (const SignedFill& c : cases) {
        SCOPED_TRACE(c.name);
        // New directories for each row: signedForm uses the same file name every time, and the run
        // gets an empty place for its own files.
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        QString error;
        const QString input = signedForm(dir, c.form, key, c.shape, &error);
        ASSERT_FALSE(input.isEmpty()) << error.toStdString();
        // Has to be read before the run, because Ctrl+S saves over this same file.
        const QByteArray signedBytes = fileBytes(input);
        const QString report = dir.filePath(QStringLiteral("report.txt"));
        // "modified" comes after the save, so MODIFIED<<0>> shows that the save went through.
        // Validation and trust come last, so the report judges the saved form.
        const QStringList steps = {"fieldclick:" + QLatin1String(c.field), "type:Bob", "commitfield", "key:Ctrl+S", "modified",
                                   "validate", "trustcert:0", "sigreport:" + report};
        const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("MODIFIED<<0>>"))) << run.out.toStdString();
        const QByteArray saved = fileBytes(input);
        // A signature covers exact byte positions, so a save may only append. The size check is
        // needed as well: a save that wrote nothing would pass the prefix check below.
        ASSERT_GT(saved.size(), signedBytes.size());
        EXPECT_TRUE(saved.startsWith(signedBytes));
        const QString text = readText(report);
        EXPECT_TRUE(text.startsWith(QStringLiteral("== Signature1 | Valid | Form Signer\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Form fields were filled in."))) << text.toStdString();
        // The absent phrases would report a changed field look or a changed action. They guard
        // against taking the rewritten notation of the widget or the /OpenAction for a real
        // change.
        EXPECT_FALSE(text.contains(QStringLiteral("look of the form field"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Actions were"))) << text.toStdString();
        const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {input});
        EXPECT_TRUE(sig.output.contains(QStringLiteral("Signature Validation: Signature is Valid.")))
            << sig.output.toStdString();
    }
}

// The program's own road: a certification that allows filling in, a field filled in and saved,
// an approval signature, another field filled in and saved, another signature. Every signature
// stays valid, in the program's panel and for pdfsig.
TEST(SignatureRun, CertifyFillSignFillSignKeepsEverySignatureValid)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "pdfsig"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("form.pdf"));
    // The form starts unsigned here. The identity and the three signatures are all made by the
    // steps.
    ASSERT_TRUE(Fixture::write(foreignForm(), input));
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    // The first signwith ends in "|2", the certification level, and the second has no level, so
    // what follows are approvals. The second also serves the last signbox, which has no signwith
    // of its own. The boxes are 40 high and start at 40, 100 and 160, so none overlaps another. No
    // Ctrl+S follows the last signbox: signing writes the file itself, or pdfsig would find only
    // two signatures below.
    const QStringList steps = {"signid:Ann Author|Marrowbeck|ann@example.org|secret12",
                               "signwith:last|secret12|Author|name|2", "certifybox:1|400,40,150,40",
                               "fieldclick:Name", "type:Bob", "commitfield", "key:Ctrl+S",
                               "signwith:last|secret12|Approved|name", "signbox:1|400,100,150,40",
                               "fieldclick:City", "type:Paris", "commitfield", "key:Ctrl+S",
                               "signbox:1|400,160,150,40", "validate", "trustcert:0", "sigreport:" + report};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QString text = readText(report);
    // One certification and two approvals. All three come from the same identity, so the single
    // trustcert:0 is enough for each to read "Valid".
    EXPECT_EQ(text.count(QStringLiteral(" | Valid | Ann Author\n")), 3) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Invalid"))) << text.toStdString();
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {input});
    EXPECT_EQ(sig.output.count(QStringLiteral("Signature Validation: Signature is Valid.")), 3) << sig.output.toStdString();
}

// An edit that a signature doesn't allow is asked about first: a field typed in on a document
// certified with no changes allowed, a page turned on a signed one. No leaves the document as it
// was; Yes changes it, and the save names the signature the saved file no longer keeps valid.
TEST(SignatureRun, AnEditThatBreaksASignatureIsAskedAboutFirst)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
    // Level 1 allows no change at all, so even filling in a field, which level 2 permits, has to
    // raise the question.
    Fixture::SignatureShape noChanges;
    noChanges.certifyLevel = 1;
    const struct {
        const char* name;
        Fixture::SignatureShape shape;
        // Played twice in one run, first with the answer No and then with Yes, so it has to work
        // again on the unchanged document.
        QStringList edit;
        QString question;
    } cases[] = {
        {"certified P=1, a field typed in", noChanges, {"fieldclick:Name", "type:Bob", "commitfield"},
         "This document is certified with no changes allowed. Changing it makes the certification invalid. "
         "Change it anyway?"},
        {"signed, a page turned", Fixture::SignatureShape(), {"pages.rotateCw"},
         "This document is signed by Form Signer. This change makes the signature invalid. Change it anyway?"},
    };
    const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Form Signer"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        QString error;
        const QString input = signedForm(dir, Fixture::build(foreignForm()), key, c.shape, &error);
        ASSERT_FALSE(input.isEmpty()) << error.toStdString();
        const QString report = dir.filePath(QStringLiteral("report.txt"));
        // Each answer is set before the edit that raises the question. The first "modified"
        // reports the state after No, the second the state after Yes, and only then is the
        // document saved and reported on.
        const QStringList steps = QStringList{"nextsignedchange:no"} + c.edit + QStringList{"modified", "nextsignedchange:yes"}
                                  + c.edit + QStringList{"modified", "key:Ctrl+S", "sigreport:" + report};
        const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        // Exactly one question for each pass. The field edit takes three steps, so asking again at
        // "type" or "commitfield" would raise the count above 2.
        EXPECT_EQ(run.out.count(QStringLiteral("NOTE<<") + c.question + QStringLiteral(">>")), 2) << run.out.toStdString();
        // indexOf gives -1 for missing text, so the check for 0 or more is needed: without it, a
        // missing MODIFIED<<0>> would let the comparison below pass. The order proves that No left
        // the document unmodified and Yes then changed it.
        const qsizetype unchanged = run.out.indexOf(QStringLiteral("MODIFIED<<0>>"));
        EXPECT_GE(unchanged, 0) << run.out.toStdString();
        EXPECT_GT(run.out.indexOf(QStringLiteral("MODIFIED<<1>>")), unchanged) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(
            QStringLiteral("NOTE<<Saved %1. The saved file no longer keeps these signatures valid: Form Signer (Signature1).>>")
                .arg(input)))
            << run.out.toStdString();
        // Nobody trusted the signer in this run, yet the heading reads "Invalid" and not "Validity
        // unknown": a broken signature outweighs an unknown identity.
        EXPECT_TRUE(readText(report).startsWith(QStringLiteral("== Signature1 | Invalid | Form Signer\n")))
            << readText(report).toStdString();
    }
}

// A new signature box on a document certified with filling in and signing allowed is a field
// added after the certification: the signing says so and signs the document's empty signature
// field instead.
TEST(SignatureRun, ANewSignatureBoxOnACertifiedDocumentSignsItsEmptyFieldInstead)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "pdfsig"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc form = foreignForm();
    // A signature field without /V is an empty one, ready to be signed. It is part of the form
    // before the certification, so signing in it adds no field afterwards.
    form.pages[0].annots << "<< /Subtype /Widget /FT /Sig /T (Approval) /F 4 /Rect [400.0 500.0 550.0 540.0] >>";
    Fixture::SignatureShape certified;
    certified.certifyLevel = 2;
    QString error;
    const QString input =
        signedForm(dir, Fixture::build(form), Fixture::makeSigningKey(QStringLiteral("Form Signer")), certified, &error);
    ASSERT_FALSE(input.isEmpty()) << error.toStdString();
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    // The box is asked for on page 1 at a place of its own and the steps never name the Approval
    // field, so a signature in that field can only come from the question the program raises.
    const QStringList steps = {"signid:Ann Approver|Marrowbeck|ann@example.org|secret12",
                               "signwith:last|secret12|Approved|name", "signbox:1|72,400,150,40", "sigreport:" + report};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral(
        "NOTE<<This document is certified. A new signature field is a change that validators following the PDF "
        "standard count against the certification, which then reads invalid there. Sign in the empty signature "
        "field \"Approval\" instead?>>")))
        << run.out.toStdString();
    // The name in brackets tells which field was signed. The pattern stops after the path, so more
    // text may follow in the note.
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Signed as Ann Approver (Approval) and saved to %1.").arg(input)))
        << run.out.toStdString();
    const QString text = readText(report);
    // No trustcert step is run, so an intact signature reads "Validity unknown" here. The next
    // check makes sure that the certification didn't turn invalid either.
    EXPECT_TRUE(text.contains(QStringLiteral("== Approval | Validity unknown | Ann Approver\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Invalid"))) << text.toStdString();
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {input});
    // Two valid verdicts alone could hide a third, failing signature. Counting the "Signature #"
    // headings as well shows that there are two signatures in total, the certification and the
    // approval.
    EXPECT_EQ(sig.output.count(QStringLiteral("Signature Validation: Signature is Valid.")), 2) << sig.output.toStdString();
    EXPECT_EQ(sig.output.count(QStringLiteral("Signature #")), 2) << sig.output.toStdString();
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
    // The order is relied on below: row 0 becomes Signature1 and is trusted by trustcert:0, the
    // first two rows match verdicts[0] and verdicts[1], and the last row is expected as
    // Signature4.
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
        // All four certificates are meant for signing, so a status other than "Valid" after
        // trusting comes from the algorithm and not from the certificate's use.
        key.keyUsage = "critical,digitalSignature,nonRepudiation";
        Fixture::SignatureShape shape;
        // The counter goes up before it is used, so the names run from Signature1 to Signature4
        // and each signature gets a field of its own.
        shape.field = "Signature" + QByteArray::number(++number);
        shape.subFilter = s.subFilter;
        shape.digest = s.digest;
        shape.pss = s.pss;
        QString error;
        // The output of one round is the input of the next, so each signature is added to a
        // document that already holds the earlier ones.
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
    // Each signature has its own key and certificate, so each has to be trusted separately.
    const QStringList steps = {"validate", "sigreport:" + before, "trustcert:0", "trustcert:1", "trustcert:2", "trustcert:3",
                               "sigreport:" + after};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QString first = readText(before);
    // Checked before any trust is given: an algorithm that can't be verified must not be reported
    // as damage to the document.
    EXPECT_FALSE(first.contains(QStringLiteral("altered"))) << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("| Invalid |"))) << first.toStdString();
    const QString second = readText(after);
    for (const char* signer : {"PSS Sha256", "PSS Sha512", "Edwards 25519"}) {
        EXPECT_TRUE(second.contains(QStringLiteral("| Valid | %1\n").arg(QLatin1String(signer)))) << signer << "\n"
                                                                                                  << second.toStdString();
    }
    // Ed448 was trusted like the others, so its unknown status comes from the missing check and
    // not from the signer's identity.
    EXPECT_TRUE(second.contains(QStringLiteral("== Signature4 | Validity unknown | Edwards 448\n"
                                               "   Quillmar can't check this kind of signature (ED448).\n")))
        << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("The signed bytes have changed"))) << second.toStdString();

    const QStringList verdicts = Witness::signatureValidations(input);
    // Asserted before indexing. All four signatures must be listed, but only the two PSS verdicts
    // are held to a value.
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
    // Valid from a year ago until two years from now, so that its dates are in order and CA:FALSE
    // is its only flaw. It is declared before the table because the last row passes its address as
    // the issuer.
    const Fixture::SigningKey notCa = rsaKey(QStringLiteral("Not A CA"), now.addYears(-1), now.addYears(2),
                                          "critical,digitalSignature", nullptr, "critical,CA:FALSE");
    struct Signature {
        Fixture::SigningKey key;
        // Null in the rows where the reason doesn't depend on a chosen signing time. Only the
        // expired row sets it.
        QDateTime signedAt;
        // The beginning of the expected reason. The two that name a date stop just before it, so
        // the check doesn't depend on how the date is written.
        const char* reason;
    };
    // Each row has one flaw. The expired certificate ran for two years up to expiredAt, and its
    // signing time lies more than four years later. The early one starts 200 days from now, so it
    // isn't valid yet whenever the test runs. The last is sound itself, but its issuer is not an
    // authority.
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
    // The indexes 0 to 3 follow the signing order, so every certificate in the table is trusted
    // before the one report is written.
    const QStringList steps = {"validate", "trustcert:0", "trustcert:1", "trustcert:2", "trustcert:3", "sigreport:" + after};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QString report = readText(after);
    // This and the next check belong together: trust was accepted for all four identities, and
    // still none of the signatures reads "Valid".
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
    // pdfsig judges the signature and the certificate separately, so all four signatures count as
    // valid although their certificates are faulty.
    EXPECT_EQ(pdfsig.output.count(QStringLiteral("Signature is Valid.")), 4) << pdfsig.output.toStdString();
    EXPECT_TRUE(pdfsig.output.contains(QStringLiteral("Certificate has Expired"))) << pdfsig.output.toStdString();
    EXPECT_TRUE(pdfsig.output.contains(QStringLiteral("Certificate issuer is unknown"))) << pdfsig.output.toStdString();
}

} // namespace
