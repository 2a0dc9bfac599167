/*
 * Runs script steps of the protect, redact and sanitize kind through a real MainWindow and checks
 * three things for each: whether the step was handled, its result, and the text it put on standard
 * output. The fixture writes a small PDF, opens it as a tab, and hands every step to the window
 * while stdout is captured. Expected lines are then compared with the state behind them, such as
 * the undo stack, the engine's annotations and permissions, or what qpdf reads from a saved copy.
 * Steps within one test share the tab and its undo stack, so their order matters and later counts
 * depend on earlier edits.
 */
#include "TestDriver.h"

#include "DocumentTab.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "RedactPropertiesDialog.h"
#include "WindowTestSupport.h"
#include "Witness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUndoStack>

#include <gtest/gtest.h>

// The Protect family of script steps in a window of the test process: which verbs need a
// document, how their fields are read, and the lines they print.
namespace {

// Window, temporary folder and PDF writer come from WindowTest; this class adds opening a numbered
// document and capturing one step's answer.
class ProtectSteps : public WindowTest {
protected:
    // The counter is raised before use, so files are doc1.pdf, doc2.pdf and so on, and a second
    // open in one test does not overwrite the first. The check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value; callers that use the tab therefore
    // test it for null themselves.
    DocumentTab* open(const Fixture::Doc& doc)
    {
        EXPECT_TRUE(window().openFile(writePdf(QStringLiteral("doc%1.pdf").arg(++opened), doc)));
        QCoreApplication::processEvents();
        return window().currentTab();
    }
    // The family's answer: handled, result and what it printed.
    struct Answer {
        // Starts false, so a step that leaves the flag untouched reads as not handled.
        bool handled = false;
        bool result = false;
        QString printed;
    };
    // Everything printed between the capture calls becomes the answer, including notes the edit
    // itself causes. Google Test allows one stdout capture at a time, so run must not be called
    // from inside another capture.
    Answer run(const QString& step)
    {
        Answer a;
        testing::internal::CaptureStdout();
        a.result = window().runProtectTestStep(step, &a.handled);
        a.printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        return a;
    }
    QString printed(const QString& step) { return run(step).printed; }
    static Fixture::Doc wordsDoc()
    {
        // Page indexes here count from 0 while the steps print pages from 1: the phone number is
        // found as p1 and the mail address as p3. The name stands on both of those pages, and page
        // 2 carries only the comment. The counts in the tests below rest on this layout.
        Fixture::Doc doc = Fixture::numberedPages(3);
        doc.pages[0].texts << Fixture::Text{72, 600, QStringLiteral("Call Ann Example at 555-123-4567"), 14};
        doc.pages[2].texts << Fixture::Text{72, 600, QStringLiteral("ann@example.org and Ann Example"), 14};
        // A comment, which "redact.marks" does not count.
        doc.pages[1].annots << "<< /Subtype /Text /Rect [300 700 320 720] /Contents (Note) >>";
        return doc;
    }
    int opened = 0;
};

TEST_F(ProtectSteps, VerbsThatNeedADocumentAreHandedBackWithoutOne)
{
    window();
    // Not handled must also mean no output and a false result. The list includes an unknown verb,
    // and "protect.remove:" with its colon, which needs a document although the bare
    // "protect.remove" in the next table does not.
    for (const char* step : {"protect.password:x", "protect.certificate:myid", "protect.remove:", "protect.info",
                             "securitybar", "redact.box:0|1,1,5,5", "redact.pages:1", "redact.find:terms|a",
                             "sanitize.survey", "redact.marks", "sanitize:all", "protect.wrong", "redact.applied"}) {
        SCOPED_TRACE(step);
        const Answer a = run(QLatin1String(step));
        EXPECT_FALSE(a.handled);
        EXPECT_FALSE(a.result);
        EXPECT_EQ(a.printed, QString());
    }
    struct Case {
        const char* step;
        bool result;
        const char* printed;
    };
    // These are handled even with no document open. Handled and result are separate answers: the
    // last row has a kind of dialog that does not exist, so the step is taken but fails, and no
    // picture may appear in the working directory.
    const Case kept[] = {
        {"trytool:comment", true, "ALLOWED<<comment=1>>\n"},
        {"trytool:no such tool", true, "ALLOWED<<no such tool=1>>\n"},
        {"redact.look:none", true, ""},
        {"redact.apply", true, ""},
        {"protect.remove", true, ""},
        {"protect.unlock", true, ""},
        {"protect.properties", true, ""},
        {"protectshot:passwords|x.png", false, ""},
    };
    for (const Case& c : kept) {
        SCOPED_TRACE(c.step);
        const Answer a = run(QLatin1String(c.step));
        EXPECT_TRUE(a.handled);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.printed, QLatin1String(c.printed));
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("x.png")));
}

TEST_F(ProtectSteps, PasswordFieldsAndTheSecurityLine)
{
    MainWindow& w = window();
    DocumentTab* tab = open(wordsDoc());
    ASSERT_NE(tab, nullptr);
    // Kept whole as the baseline: after each case has been applied and undone, the same line must
    // come back.
    const QString plain = printed(QStringLiteral("protect.info"));
    EXPECT_TRUE(plain.startsWith(QLatin1String("SECURITY<<encrypted=0|cert=0|method="))) << plain.toStdString();
    EXPECT_TRUE(plain.endsWith(QLatin1String("|recipients=0|perms=ffffffff>>\n"))) << plain.toStdString();

    struct Case {
        const char* step;
        const char* security;   // the SECURITY line's text once applied
        const char* encrypted;  // the permissions line of qpdf --show-encryption when saved
    };
    // Fields are open password, owner password, print level, changes level, copy and access. In
    // the second row "x" gives print=0, while the absent rest gives changes=4, copy=1 and
    // access=1. In the third the empty print field gives 0 and "yes" turns copy off. The last two
    // rows carry a seventh field that the SECURITY line does not show.
    const Case cases[] = {
        // Only an open password: full access, owner = open password.
        {"protect.password:o1", "encrypted=1|cert=0|method=AES-256|owner=1|open=1|print=2|changes=4|copy=1|access=1", nullptr},
        // A print level that is no number is 0; missing flags stay on.
        {"protect.password:o1|p1|x", "encrypted=1|cert=0|method=AES-256|owner=1|open=1|print=0|changes=4|copy=1|access=1",
         "print low resolution: not allowed"},
        // A flag is on only when it is "1"; empty numbers are 0.
        {"protect.password:|p1||1|yes|1|1", "encrypted=1|cert=0|method=AES-256|owner=1|open=0|print=0|changes=1|copy=0|access=1",
         "extract for any purpose: not allowed"},
        {"protect.password:|p1|1|3|0|1|0", "encrypted=1|cert=0|method=AES-256|owner=1|open=0|print=1|changes=3|copy=0|access=1",
         "print high resolution: not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const Answer a = run(QLatin1String(c.step));
        EXPECT_TRUE(a.handled && a.result);
        const QString info = printed(QStringLiteral("protect.info"));
        EXPECT_TRUE(info.startsWith(QStringLiteral("SECURITY<<%1|recipients=0|perms=").arg(QLatin1String(c.security))))
            << info.toStdString();
        // The permissions as one lower-case hexadecimal number without leading zeros.
        const QString perms = info.section(QLatin1String("perms="), 1).chopped(3);
        // Cutting three characters removes the closing ">>" and the newline, which leaves just the
        // digits to compare with the engine's own value in base 16.
        EXPECT_EQ(perms, QString::number(w.engine->effectivePermissions(tab->doc.id), 16));
        EXPECT_EQ(perms, perms.toLower());
        EXPECT_FALSE(perms.startsWith(QLatin1Char('0')));
        // Fatal on purpose: the undo at the end of the loop must take back exactly this edit, or
        // the following case would start from a document that is already encrypted.
        ASSERT_EQ(tab->undoStack->undoText(), QStringLiteral("Password security applied"));
        // The first row has no text to look for, and its owner password is o1, so the p1 given to
        // qpdf would not fit it. Rows that are checked all use p1 as owner password.
        if (c.encrypted) {
            const QString path = dir.filePath(QStringLiteral("p.pdf"));
            ASSERT_TRUE(w.engine->save(tab->doc.id, path, false).ok);
            const QString shown =
                Witness::run(QStringLiteral("qpdf"), {"--show-encryption", "--password=p1", path}).output;
            EXPECT_TRUE(shown.contains(QLatin1String(c.encrypted))) << shown.toStdString();
        }
        tab->undoStack->undo();
    }
    EXPECT_EQ(printed(QStringLiteral("protect.info")), plain);

    // "protect.remove" is the command; "protect.remove:" removes with the password after the colon.
    run(QStringLiteral("protect.password:o1|p1|0"));
    // A wrong password still answers handled and true; the refusal shows only in the undo stack,
    // whose top entry remains the applied security. A script cannot tell from the result alone
    // that security was removed.
    Answer removed = run(QStringLiteral("protect.remove:wrong"));
    EXPECT_TRUE(removed.handled && removed.result);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Password security applied")) << removed.printed.toStdString();
    removed = run(QStringLiteral("protect.remove:p1"));
    EXPECT_EQ(removed.printed, QStringLiteral("NOTE<<Security removed>>\n"));
    EXPECT_TRUE(printed(QStringLiteral("protect.info")).startsWith(QLatin1String("SECURITY<<encrypted=0|")));
    EXPECT_TRUE(run(QStringLiteral("protect.remove")).handled);
}

TEST_F(ProtectSteps, RecipientsOfTheCertificateVerb)
{
    DocumentTab* tab = open(wordsDoc());
    ASSERT_NE(tab, nullptr);
    const QString pem = dir.filePath(QStringLiteral("peer.pem"));
    // Makes a throwaway self-signed certificate. The -nodes option leaves the key without a
    // passphrase, so openssl does not stop to ask for one.
    const Witness::Run made = Witness::run(QStringLiteral("openssl"),
                                           {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                            dir.filePath(QStringLiteral("peer.key")), "-out", pem, "-days", "2",
                                            "-subj", "/CN=Peer Person"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // No digital ID kept as a file: none, and the edit still runs (and fails in its own words).
    Answer a = run(QStringLiteral("protect.certificate:myid"));
    EXPECT_TRUE(a.handled && a.result);
    EXPECT_TRUE(a.printed.startsWith(QLatin1String("RECIPIENTS<<0>>\nNOTE<<"))) << a.printed.toStdString();
    // The failed edit must leave no undo entry behind, even though the step itself answered true.
    EXPECT_EQ(tab->undoStack->count(), 0);
    // An unreadable file adds nobody; empty sources drop out.
    a = run(QStringLiteral("protect.certificate:;nowhere.pem;;") + pem + QStringLiteral("|0|1|0"));
    // Splitting at the semicolons gives an empty entry, nowhere.pem, another empty entry and
    // peer.pem, so one recipient remains.
    EXPECT_TRUE(a.printed.startsWith(QLatin1String("RECIPIENTS<<1>>\n"))) << a.printed.toStdString();
    EXPECT_EQ(printed(QStringLiteral("protect.info")).section(u'|', 0, 1), QStringLiteral("SECURITY<<encrypted=1|cert=1"));
}

TEST_F(ProtectSteps, LookBoxPagesFindAndMarks)
{
    MainWindow& w = window();
    DocumentTab* tab = open(wordsDoc());
    ASSERT_NE(tab, nullptr);
    struct LookCase {
        const char* step;
        QColor fill;
        const char* text;
        QColor textColor;
        double size;
        bool repeat;
    };
    // Fields are fill, text, text colour, size and repeat. A missing text colour becomes white,
    // but one that is present and empty becomes an invalid colour, as the first and third rows
    // show. Unreadable values fall back in the same way: "bad colour" gives no fill, "size" gives
    // 0, and "yes" does not switch repeat on.
    const LookCase looks[] = {
        {"redact.look:none|CODE", QColor(), "CODE", Qt::white, 0, false},
        {"redact.look:", QColor(), "", Qt::white, 0, false},
        {"redact.look:#ff0000||", Qt::red, "", QColor(), 0, false},
        {"redact.look:#000000|REDACTED|#00ff00|9|1", Qt::black, "REDACTED", Qt::green, 9, true},
        {"redact.look:bad colour|x||size|yes", QColor(), "x", QColor(), 0, false},
    };
    for (const LookCase& c : looks) {
        SCOPED_TRACE(c.step);
        EXPECT_TRUE(run(QLatin1String(c.step)).result);
        const Redactor::Look look = w.redactLook();
        EXPECT_EQ(look.fill, c.fill);
        EXPECT_EQ(look.overlayText, QLatin1String(c.text));
        EXPECT_EQ(look.textColor, c.textColor);
        EXPECT_EQ(look.fontSize, c.size);
        EXPECT_EQ(look.repeat, c.repeat);
        // No field of the step sets the alignment, so it stays 1 in each row.
        EXPECT_EQ(look.align, 1);
    }
    // The settings keep the saved look.
    EXPECT_EQ(RedactPropertiesDialog::saved().overlayText, QString());

    EXPECT_EQ(printed(QStringLiteral("redact.marks")), QStringLiteral("MARKS<<0>>\n"));
    // The page before the bar is an index from 0, unlike the page numbers in "redact.pages" below.
    Answer a = run(QStringLiteral("redact.box:0|72,72,144,36"));
    EXPECT_TRUE(a.result);
    EXPECT_EQ(a.printed, QStringLiteral("NOTE<<Marked for redaction>>\n"));
    const QList<AnnotInfo> annots = w.engine->annotations(tab->doc.id, 0);
    ASSERT_EQ(annots.size(), 1);
    EXPECT_EQ(annots[0].subtype, 28);
    // A box with only x: the edit's own answer, whatever it is, is the step's.
    const int before = int(tab->undoStack->count());
    a = run(QStringLiteral("redact.box:0|72"));
    const bool thinBox = a.result;
    // Ties the result to the effect: true exactly when one undo entry was added. The outcome is
    // kept because the final mark count depends on it.
    EXPECT_EQ(thinBox, tab->undoStack->count() == before + 1);

    // Page numbers count from 1 here, and 9 is dropped because the document has three pages, so
    // two are marked.
    EXPECT_EQ(printed(QStringLiteral("redact.pages:2-3, 9")), QStringLiteral("NOTE<<2 page(s) marked for redaction>>\n"));
    // Patterns in the order given, then terms; the searched terms are remembered for applying.
    EXPECT_EQ(printed(QStringLiteral("redact.find:patterns|email,nonsense,phone")),
              QStringLiteral("FOUND<<2|p1:555-123-4567;p3:ann@example.org>>\nNOTE<<2 found and marked for redaction>>\n"));
    // The pages hold "Ann Example" with capitals, so with both trailing fields set to 1 the
    // lower-case term finds nothing, and "Nobody" occurs nowhere. The empty term between the
    // semicolons must not match everything.
    EXPECT_EQ(printed(QStringLiteral("redact.find:terms|ann example;;Nobody|1|1")),
              QStringLiteral("FOUND<<0|>>\nNOTE<<Nothing was marked.>>\n"));
    EXPECT_EQ(printed(QStringLiteral("redact.find:terms|Ann Example")),
              QStringLiteral("FOUND<<2|p1:Ann Example;p3:Ann Example>>\nNOTE<<2 found and marked for redaction>>\n"));
    // What is remembered is the text that was found, not the search as typed. The two hits on the
    // name give a single entry, and the fruitless search before it adds none.
    EXPECT_EQ(w.redactTerms.value(tab),
              (QStringList{"555-123-4567", "ann@example.org", "Ann Example"}));
    // The box, the thin box when it was taken, two pages, two patterns, two terms; not the comment.
    EXPECT_EQ(printed(QStringLiteral("redact.marks")), QStringLiteral("MARKS<<%1>>\n").arg(1 + (thinBox ? 1 : 0) + 6));
}

TEST_F(ProtectSteps, SurveyAndTheThreeSanitizeForms)
{
    Fixture::Doc doc = wordsDoc();
    doc.info.insert("Title", QStringLiteral("A title"));
    DocumentTab* tab = open(doc);
    ASSERT_NE(tab, nullptr);
    const QString survey = printed(QStringLiteral("sanitize.survey"));
    EXPECT_TRUE(survey.startsWith(QLatin1String("SURVEY<<Metadata"))) << survey.toStdString();
    EXPECT_TRUE(survey.contains(QLatin1String("; Comments and markup: 1"))) << survey.toStdString();

    // An empty list selects no category, yet the edit still runs and prints its note.
    EXPECT_EQ(printed(QStringLiteral("sanitize:")),
              QStringLiteral("NOTE<<Hidden information removed>>\nSANITIZE<<Nothing hidden was found.>>\n"));
    const QString some = printed(QStringLiteral("sanitize:comments,thumbs,,unknown"));
    // Only the comment is reported: the empty and unknown names are ignored, and thumbs, which had
    // nothing to remove, gets no entry.
    EXPECT_EQ(some, QStringLiteral("NOTE<<Hidden information removed>>\nSANITIZE<<Comments and markup: 1>>\n"));
    const QString after = printed(QStringLiteral("sanitize.survey"));
    // Metadata was not among the names given, so it must survive the partial run and be left for
    // "sanitize:all".
    EXPECT_TRUE(after.startsWith(QLatin1String("SURVEY<<Metadata"))) << after.toStdString();
    EXPECT_FALSE(after.contains(QLatin1String("Comments"))) << after.toStdString();
    const QString all = printed(QStringLiteral("sanitize:all"));
    EXPECT_TRUE(all.startsWith(QLatin1String("NOTE<<Hidden information removed>>\nSANITIZE<<Metadata"))) << all.toStdString();
    // Each of the three sanitize steps is one undo entry, including the one that found nothing;
    // the surveys add none.
    EXPECT_EQ(tab->undoStack->count(), 3);
}

TEST_F(ProtectSteps, DialogShotsAndTheSecurityBar)
{
    open(wordsDoc());
    // For a document without security the line is still printed, with nothing between the
    // brackets.
    EXPECT_EQ(printed(QStringLiteral("securitybar")), QStringLiteral("SECURITYBAR<<>>\n"));
    for (const char* kind : {"password", "certificate", "redact"}) {
        SCOPED_TRACE(kind);
        const QString path = dir.filePath(QLatin1String(kind) + QStringLiteral(".png"));
        const Answer a = run(QStringLiteral("protectshot:%1|%2").arg(QLatin1String(kind), path));
        EXPECT_TRUE(a.handled && a.result);
        // The step's result does not show whether the picture was written, as the last check of
        // this test proves, so the file itself is loaded and measured.
        const QImage shot(path);
        ASSERT_FALSE(shot.isNull());
        EXPECT_GT(shot.width(), 200);
        EXPECT_GT(shot.height(), 100);
    }
    // A picture that cannot be written does not fail the step.
    EXPECT_TRUE(run(QStringLiteral("protectshot:password|") + dir.filePath(QStringLiteral("no/such/folder/x.png"))).result);
}

} // namespace
