/*
 * Drives the program through lists of steps on small generated documents and compares its printed
 * lines, and the files it saves, with what is expected. One test tries forbidden tools on a
 * restricted file, one takes password and certificate security through save, undo and reopening,
 * and one marks content for redaction. The printed lines come in step order, so the position of a
 * step decides what a later line shows. Mouse gestures use page points turned into window pixels,
 * which holds only while the window has the layout assumed here.
 */
#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A restricted document end to end: the real executable on a real X server (xvfb-run), opened
// with its open password, refuses every tool its security forbids and changes nothing.
namespace {

// A point of the page (top-left origin) as a step's pixel, in the 1600 x 1000 window with the
// all-tools panel hidden (see CommentRunTest).
QString at(double x, double y)
{
    // The page's corner lies at about (16.5, 14) and a point is 1.955 pixels wide. For example
    // at(74, 85) gives 16.5 + 144.67 and 14 + 166.175, rounded to "161,180". Another window size,
    // zoom or a visible tools panel makes these numbers wrong, which is why the step lists that
    // drag begin with view.toolsPanel.
    return QStringLiteral("%1,%2").arg(qRound(16.5 + x * 1.955)).arg(qRound(14 + y * 1.955));
}

// The whole line the program prints when it refuses a tool. The tests compare it for equality, so
// a change of the wording in the program has to be made here too.
QString refusal(const char* what)
{
    return QStringLiteral("NOTE<<This document's security doesn't allow %1. Choose Protect a PDF > Enter permissions "
                          "password to unlock it.>>")
        .arg(QLatin1String(what));
}

TEST(ProtectRun, RestrictedDocumentRefusesItsTools)
{
    // A machine without the tools skips the test instead of failing it, since nothing could be
    // said about the program there.
    for (const char* tool : {"xvfb-run", "qpdf"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc = Fixture::numberedPages(2);
    // Assigning replaces the first page's own texts, so these words are what the drag below meets.
    // Their baseline is 792 - 700 = 92 points from the top, and the drag at 85 runs through the
    // letters, 7 points above it.
    doc.pages[0].texts = {{72, 700, QStringLiteral("Words nobody may copy"), 20}};
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    ASSERT_TRUE(Fixture::write(doc, plain));
    // Opens with "user"; grants nothing but reading.
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    // The two passwords have to differ: opened with the first one, the file keeps its limits,
    // while the second would lift them. The lone "--" ends the encryption options, and the input
    // and output files follow it.
    const Witness::Run made = Witness::run(
        QStringLiteral("qpdf"), {"--encrypt", "user", "owner", "256", "--print=none", "--modify-other=n", "--extract=n",
                                 "--annotate=n", "--form=n", "--assemble=n", "--", plain, input});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes are kept for the comparison after the run, which is stricter than comparing the
    // content of the pages.
    const QByteArray before = file.readAll();
    file.close();

    // Nine steps give seven lines, as hiding the panel and dragging print nothing. The drag sweeps
    // the words before edit.copy is tried, and clip then shows that the clipboard stayed empty.
    const QStringList steps{"view.toolsPanel", "pages.rotateCw", "comment.toolbar", "fillsign.toolbar",
                            "mark.highlight",  "drag:" + at(74, 85) + "," + at(300, 85), "edit.copy", "clip",
                            "modified"};
    // The open password reaches the program through its environment, so no step has to type it
    // into a prompt.
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                                              {QStringLiteral("QUILLMAR_TEST_PASSWORD"), QStringLiteral("user")}});
    // A refused tool is not a failed step, so the run still has to end with 0.
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // The complete output is compared, so an extra line, such as a second refusal for one step,
    // fails the test as well.
    EXPECT_EQ(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{refusal("organizing pages"), refusal("commenting"), refusal("filling in and signing"),
                           refusal("commenting"), refusal("copying its content"), "CLIPBOARD<<>>", "MODIFIED<<0>>"}));
    // The file is as it was, its restrictions too.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    const Witness::Run shown =
        Witness::run(QStringLiteral("qpdf"), {"--show-encryption", "--password=user", input});
    // qpdf's own reading of the permissions, which does not depend on how the program describes
    // them.
    EXPECT_TRUE(shown.output.contains(QLatin1String("extract for any purpose: not allowed"))) << shown.output.toStdString();
}

// Password security applied from the Protect bar, saved, undone and saved again; then certificate
// security for the user's digital ID and an openssl certificate, saved, and opened again with the
// ID. The files are read by qpdf and pdfinfo.
TEST(ProtectRun, SecurityEditsAndCertificateRoundTrip)
{
    for (const char* tool : {"xvfb-run", "qpdf", "pdfinfo", "openssl"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].texts = {{72, 700, QStringLiteral("Words to keep safe"), 20}};
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    const QString dialog = dir.filePath(QStringLiteral("password-dialog.png"));

    // Printing low, no changes, no copying; undone, the next save is plain again.
    const QStringList steps{"protect.toolbar",
                            "protect.password:Op3n-Sesame|Perm-Pass-77|1|0|0|1|1",
                            "securitybar",
                            "protect.properties",
                            "saveas:" + locked,
                            "edit.undo",
                            "wait:50",
                            "securitybar",
                            "saveas:" + plain,
                            "protectshot:password|" + dialog};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(QStringLiteral("NOTE<<Password security applied>>")))
        << run.out.toStdString();
    // Held with the permissions password: nothing is denied, so no bar.
    EXPECT_EQ(lines.count(QStringLiteral("SECURITYBAR<<>>")), 2) << run.out.toStdString();
    // The rows are joined with " | ", and an empty row between two blocks shows up as " |  | ".
    // The line is compared as a whole, so a new, missing or reordered row breaks it.
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "SECURITYPROPS<<Security method: Password security | Encryption: AES-256 | Document open password: Yes | "
        "Permissions password: Yes |  | For people without the permissions password: | Printing: Low resolution "
        "(150 dpi) | Changes allowed: None | Copying text, images and other content: Not allowed | Text access for "
        "screen readers: Allowed |  | You have full access to this document.>>")))
        << run.out.toStdString();
    // Revision 6 with AESv3 is how qpdf names AES-256 security. Low-resolution printing has to be
    // allowed while high resolution is not, which shows that the middle setting was written and
    // not just on or off.
    const Witness::Run shown = Witness::run(QStringLiteral("qpdf"), {"--show-encryption", "--password=Perm-Pass-77", locked});
    EXPECT_TRUE(shown.output.contains(QLatin1String("R = 6"))) << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(QLatin1String("AESv3"))) << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(QLatin1String("print low resolution: allowed"))) << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(QLatin1String("print high resolution: not allowed")))
        << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(QLatin1String("extract for any purpose: not allowed")))
        << shown.output.toStdString();
    EXPECT_TRUE(Witness::qpdfCheck(locked, nullptr, QStringLiteral("Perm-Pass-77")));
    // Without a password pdfinfo cannot open the file and ends with an error; with the open
    // password it can. Together the two lines show that an open password is really needed and that
    // it is the one that was set.
    EXPECT_NE(Witness::run(QStringLiteral("pdfinfo"), {locked}).exitCode, 0);
    EXPECT_EQ(Witness::run(QStringLiteral("pdfinfo"), {"-upw", "Op3n-Sesame", locked}).exitCode, 0);
    // Undo has to take back the security itself, even though a protected copy had been saved in
    // between.
    EXPECT_TRUE(Witness::run(QStringLiteral("qpdf"), {"--show-encryption", plain})
                    .output.contains(QLatin1String("File is not encrypted")));
    // QImage is null when the file is absent or cannot be decoded, so this covers both.
    EXPECT_FALSE(QImage(dialog).isNull());

    // Somebody else's certificate, and the user's own ID made in the run's data folder.
    const QString other = dir.filePath(QStringLiteral("other.pem"));
    // A self-signed certificate stands in for the other recipient. -nodes leaves its key without a
    // passphrase, so openssl does not stop to ask for one; the program is given just the
    // certificate.
    const Witness::Run made = Witness::run(QStringLiteral("openssl"),
                                           {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                            dir.filePath(QStringLiteral("other.key")), "-out", other, "-days", "2",
                                            "-subj", "/CN=Other Person"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const QString sealed = dir.filePath(QStringLiteral("sealed.pdf"));
    // The ID has to exist before "myid" can name it as a recipient, next to the certificate file
    // after the semicolon. The steps after reopen describe the file read back from disk, not the
    // document still held in memory.
    const QStringList certSteps{"signid:Pat Doe|||id-secret",
                                "protect.certificate:myid;" + other,
                                "saveas:" + sealed,
                                "reopen",
                                "securitybar",
                                "protect.properties",
                                "pagetext"};
    // The ID's password is needed twice: the signid step takes it to make the ID, and the
    // environment supplies it when the sealed file is opened again.
    const XvfbRun::Output certRun = XvfbRun::run(input, dir.filePath(QStringLiteral("shot2.png")), certSteps,
                                                 tmp.path(),
                                                 {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                                                  {QStringLiteral("QUILLMAR_TEST_ID_PASSWORD"),
                                                   QStringLiteral("id-secret")}});
    ASSERT_EQ(certRun.exitCode, 0) << certRun.out.toStdString() << certRun.err.toStdString();
    const QStringList certLines = certRun.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // This counts certificates, the user's own and the other one. The properties further down
    // count envelopes instead, and one envelope can carry the key for several recipients, hence 2
    // here and 1 there.
    EXPECT_TRUE(certLines.contains(QStringLiteral("RECIPIENTS<<2>>"))) << certRun.out.toStdString();
    EXPECT_TRUE(certLines.contains(QStringLiteral("NOTE<<Certificate security applied>>")))
        << certRun.out.toStdString();
    EXPECT_TRUE(certLines.contains(QStringLiteral(
        "SECURITYBAR<<<b>This document is encrypted with certificates.</b> Opened with your digital ID Pat Doe. >>")))
        << certRun.out.toStdString();
    // Searched in the whole output because it is just a part of the properties line.
    EXPECT_TRUE(certRun.out.contains(QLatin1String("| Recipients: 1 envelope(s) | Opened with your digital ID: Pat Doe |")))
        << certRun.out.toStdString();
    EXPECT_TRUE(certRun.out.contains(QLatin1String("Words to keep safe"))) << certRun.out.toStdString();
    // The output must not show a password prompt of this kind, and the error stream must not
    // repeat the password.
    EXPECT_FALSE(certRun.out.contains(QLatin1String("idpassword:")));
    EXPECT_FALSE(certRun.err.contains(QLatin1String("id-secret")));
    // qpdf has no key for this file, so its exit code says nothing useful; what counts is that it
    // does not call the file unencrypted.
    const Witness::Run sealedShown = Witness::run(QStringLiteral("qpdf"), {"--show-encryption", sealed});
    EXPECT_FALSE(sealedShown.output.contains(QLatin1String("File is not encrypted"))) << sealedShown.output.toStdString();
    // No password in what the runs left behind.
    const Witness::Run grep = Witness::run(QStringLiteral("grep"), {"-r", "-l", "-e", "id-secret", "-e", "Perm-Pass-77",
                                                                    "-e", "Op3n-Sesame", tmp.path()});
    EXPECT_TRUE(grep.output.trimmed().isEmpty()) << grep.output.toStdString();
}

} // namespace

// Marking for redaction end to end: a box and a text sweep with the redaction tool, whole pages
// from a page list, a word and a pattern found and marked, one step undone, and a grab of the
// Find Text & Redact dialog. The saved marks are read by qpdf; pdftotext still finds the words,
// since marks only cover them until they are applied.
TEST(ProtectRun, RedactionMarksFromEveryGesture)
{
    for (const char* tool : {"xvfb-run", "qpdf", "pdftotext"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc = Fixture::numberedPages(3);
    // Appending keeps the page's own text beside the new line, unlike an assignment, which would
    // replace it.
    doc.pages[0].texts << Fixture::Text{72, 600, QStringLiteral("Secret plans of Ann"), 20};
    doc.pages[2].texts << Fixture::Text{72, 600, QStringLiteral("Call 555-123-4567"), 20};
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const QString marked = dir.filePath(QStringLiteral("marked.pdf"));
    const QString undone = dir.filePath(QStringLiteral("undone.pdf"));
    const QString shot = dir.filePath(QStringLiteral("find-redact.png"));

    // Six marks come from here: a box, a text sweep, two whole pages, one word and one phone
    // number. nexttext goes before redact.pages because it holds the page list that step asks for.
    // The fill is set before the first mark so that each mark gets it. edit.undo takes back the
    // last search alone, between the two saves.
    const QStringList steps{"view.toolsPanel",
                            "set:redact/fill=#0000ff",
                            "redact.mark",
                            "drag:" + at(300, 400) + "," + at(420, 460),
                            "drag:" + at(74, 185) + "," + at(170, 185),
                            "nexttext:2-3",
                            "redact.pages",
                            "redact.find:terms|ann",
                            "redact.find:patterns|phone,email",
                            "saveas:" + marked,
                            "edit.undo",
                            "saveas:" + undone,
                            "protectshot:redact|" + shot};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList notes;
    // Other lines are dropped, and the notes are then compared in order and number. The lower-case
    // "ann" finds the capitalised word, and the phone number is marked although its page is marked
    // as a whole already.
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("NOTE<<")))
            notes << line;
    }
    EXPECT_EQ(notes, (QStringList{"NOTE<<Drag over text to mark it, or drag a box over anything (pictures too).>>",
                                  "NOTE<<Marked for redaction>>", "NOTE<<Text marked for redaction>>",
                                  "NOTE<<2 page(s) marked for redaction>>", "NOTE<<1 found and marked for redaction>>",
                                  "NOTE<<1 found and marked for redaction>>",
                                  "NOTE<<Saved " + marked + ">>", "NOTE<<Saved " + undone + ">>"}))
        << run.out.toStdString();

    for (const QString& path : {marked, undone}) {
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    }
    // One /Redact per mark, each with the blue fill of the settings.
    auto redactions = [](const QString& path) {
        QList<QJsonObject> found;
        const QJsonObject objects = Witness::qpdfObjects(path);
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject value = it.value().toObject().value(QStringLiteral("value")).toObject();
            if (value.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Redact"))
                found << value;
        }
        return found;
    };
    const QList<QJsonObject> marks = redactions(marked);
    ASSERT_EQ(marks.size(), 6);
    QStringList contents;
    for (const QJsonObject& mark : marks) {
        // The fill #0000ff as PDF colour parts from 0 to 1.
        EXPECT_EQ(mark.value(QStringLiteral("/IC")).toArray(), (QJsonArray{0, 0, 1}));
        contents << mark.value(QStringLiteral("/Contents")).toString();
    }
    // A mark made by a search carries the pattern's name or the term as its contents. The "u:" is
    // the prefix qpdf's JSON puts before text strings.
    EXPECT_TRUE(contents.contains(QStringLiteral("u:Phone numbers"))) << contents.join(' ').toStdString();
    EXPECT_TRUE(contents.contains(QStringLiteral("u:ann"))) << contents.join(' ').toStdString();
    // Six marks less the phone number's, which was the last step before the undo.
    EXPECT_EQ(redactions(undone).size(), 5);
    // Marks hide nothing until they are applied.
    EXPECT_TRUE(Witness::pdfToText(marked, 1).contains(QLatin1String("Secret plans of Ann")));
    EXPECT_FALSE(QImage(shot).isNull());
}
