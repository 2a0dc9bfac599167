#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "EngineTestAccess.h"
#include "HiddenInfoDialog.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "RedactResult.h"
#include "RedactSearch.h"
#include "TurnedWordFixtures.h"
#include "Witness.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUndoStack>

#include <gtest/gtest.h>

// Applying redactions from the window on a real engine: the confirmation, the one undoable step,
// the REDACT line of test mode and the report box with its offer to remove hidden information,
// the terms find-and-redact remembered, and what the saved file still holds, read by pdftotext
// and qpdf.
namespace {

class RedactApply : public DocumentWindowTest {
protected:
    // Three pages; words to remove on the first and third, a line to keep on the first.
    static Fixture::Doc wordsDoc()
    {
        Fixture::Doc doc = Fixture::numberedPages(3);
        doc.pages[0].texts << Fixture::Text{72, 600, QStringLiteral("Secret plans of Ann"), 14}
                           << Fixture::Text{72, 500, QStringLiteral("Hidden words"), 14}
                           << Fixture::Text{72, 300, QStringLiteral("Keep this line"), 14};
        doc.pages[2].texts << Fixture::Text{72, 600, QStringLiteral("Ann again on 555-123-4567"), 14};
        return doc;
    }
    // Three marks on pages 1 and 3 (top-left page points over the baselines at 600 and 500).
    void markThree(DocumentTab* tab)
    {
        auto mark = [](int page, QRectF rect) {
            Redactor::Mark m;
            m.page = page;
            m.rects = {rect};
            return m;
        };
        ASSERT_TRUE(window().addRedaction(
            tab, {mark(0, QRectF(68, 176, 200, 22)), mark(0, QRectF(68, 276, 120, 22)), mark(2, QRectF(68, 176, 260, 22))},
            QStringLiteral("three marks")));
    }
    QString save(DocumentTab* tab, const QString& name)
    {
        const QString path = dir.filePath(name);
        const PdfEngine::EditResult saved = window().engine->save(tab->doc.id, path, false);
        EXPECT_TRUE(saved.ok) << saved.error.toStdString();
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        return path;
    }
    static int redactAnnots(const QString& path)
    {
        return int(Witness::run(QStringLiteral("qpdf"), {"--qdf", "--object-streams=disable", path, "-"})
                       .output.count(QLatin1String("/Subtype /Redact")));
    }
};

TEST_F(RedactApply, TestModePrintsOneReportLineAndUndoBringsItAllBack)
{
    DocumentTab* tab = openTab(wordsDoc());
    ASSERT_NE(tab, nullptr);
    markThree(tab);
    testing::internal::CaptureStdout();
    command("redact.apply");
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The fields in their order; only text was under the marks.
    static const QRegularExpression line(QStringLiteral(
        "^NOTE<<Redactions applied>>\nREDACT<<marks=3\\|pages=2\\|glyphs=(\\d+)\\|images=0\\|imagesRemoved=0\\|"
        "inline=0\\|shapes=0\\|annots=0\\|fields=0\\|groups=0\\|scrubbed=(\\d+)\\|notes=>>\n$"));
    const QRegularExpressionMatch m = line.match(printed);
    ASSERT_TRUE(m.hasMatch()) << printed.toStdString();
    // Every character drawn of "Secret plans of Ann", "Hidden words" and "Ann again on 555-123-4567",
    // blanks included.
    EXPECT_EQ(m.captured(1).toInt(), 19 + 12 + 25);
    ASSERT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Redactions applied"));

    const QString applied = save(tab, QStringLiteral("applied.pdf"));
    const QString text = Witness::pdfToText(applied);
    for (const char* gone : {"Secret", "Ann", "Hidden", "555"})
        EXPECT_FALSE(text.contains(QLatin1String(gone))) << gone << " in " << text.toStdString();
    for (const char* kept : {"Keep this line", "Page 1", "Page 3"})
        EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept;
    EXPECT_EQ(redactAnnots(applied), 0);

    // Undo: the marks and the words under them are back; redo applies again.
    tab->undoStack->undo();
    const QString undone = save(tab, QStringLiteral("undone.pdf"));
    EXPECT_EQ(redactAnnots(undone), 3);
    EXPECT_TRUE(Witness::pdfToText(undone).contains(QLatin1String("Secret plans of Ann")));
    tab->undoStack->redo();
    EXPECT_FALSE(Witness::pdfToText(save(tab, QStringLiteral("redone.pdf"))).contains(QLatin1String("Secret")));
}

// The check after applying finds text it cannot take out (inside a form), and the document does
// not load back from the bytes before: the engine hands back the snapshot of those bytes, and the
// window puts the document back from it instead of throwing it away (pdftotext reads the words
// and the marks again).
TEST_F(RedactApply, AFailedRollbackIsPutRightFromItsSnapshot)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(wordsDoc());
    markThree(tab);
    const QString before = Witness::pdfToText(save(tab, QStringLiteral("before.pdf")));
    ASSERT_TRUE(before.contains(QLatin1String("Hidden words")));
    // Applied bytes with text inside a form under the first mark (baseline 600, from x 72).
    Fixture::Doc leaking = wordsDoc();
    leaking.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 300 30] /Resources << /Font << /F1 << /Type /Font "
                        "/Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                        "BT /F1 14 Tf 0 4 Td (Leaked) Tj ET"}};
    leaking.pages[0].resources = "/XObject << /Leak {{stream:0}} >>";
    leaking.pages[0].content = "q 1 0 0 1 72 596 cm /Leak Do Q";
    const QByteArray leaked = Fixture::build(leaking);
    ASSERT_FALSE(leaked.isEmpty());
    PdfEngineTestAccess::probeBytes(*w.engine, [leaked](const QString& stage, QByteArray* bytes) {
        if (stage == QLatin1String("redaction"))
            *bytes = leaked;
        else if (stage == QLatin1String("redaction rollback"))
            *bytes = "not a PDF";
    });
    const std::string said = notes([&] { w.applyRedactionsUi(); });
    PdfEngineTestAccess::probeBytes(*w.engine, {});
    EXPECT_NE(said.find("couldn't put the document back as it was"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->count(), 1) << "the marks only";
    EXPECT_TRUE(PdfEngineTestAccess::snapshotIds(*w.engine, tab->doc.id).size() == 1) << "the marks' step keeps its own";
    const QString back = save(tab, QStringLiteral("back.pdf"));
    EXPECT_EQ(Witness::pdfToText(back), before);
    EXPECT_EQ(redactAnnots(back), 3);
}

TEST_F(RedactApply, NoMarksFailsWithTheEnginesWords)
{
    DocumentTab* tab = openTab(wordsDoc());
    ASSERT_NE(tab, nullptr);
    const std::string said = notes([&] { command("redact.apply"); });
    EXPECT_EQ(said.rfind("NOTE<<Redactions applied didn't work: ", 0), 0u) << said;
    EXPECT_EQ(said.find("REDACT<<"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST_F(RedactApply, ConfirmReportAndGoOnToHiddenInformation)
{
    DocumentTab* tab = openTab(wordsDoc());
    ASSERT_NE(tab, nullptr);
    markThree(tab);
    InteractiveScope interactive;

    // Cancel: nothing happens.
    QString text;
    QString title;
    answerNextBox(QMessageBox::Cancel, &text, &title);
    window().applyRedactionsUi();
    EXPECT_EQ(title, QStringLiteral("Apply redactions"));
    EXPECT_EQ(text, QStringLiteral("Everything under the redaction marks will be removed from the document: text, "
                                   "pictures, drawings, comments and form fields there, and the same words in the "
                                   "document's metadata and bookmarks.\n\nYou can undo this until you save; once "
                                   "saved, it can't be recovered."));
    EXPECT_EQ(tab->undoStack->count(), 1);

    // OK, then Yes to the question: the Remove Hidden Information dialog of the same document.
    QString report;
    QString reportTitle;
    QString hiddenTitle;
    int undoDuringDialog = -1;
    answerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        answerNextModal([&](QWidget* question) {
            auto* box2 = qobject_cast<QMessageBox*>(question);
            ASSERT_NE(box2, nullptr);
            report = box2->text();
            reportTitle = box2->windowTitle();
            answerNextModal([&](QWidget* dialog) {
                auto* d = qobject_cast<HiddenInfoDialog*>(dialog);
                ASSERT_NE(d, nullptr);
                hiddenTitle = d->windowTitle();
                undoDuringDialog = tab->undoStack->count();
                d->reject();
            });
            box2->button(QMessageBox::Yes)->click();
        });
        box->button(QMessageBox::Ok)->click();
    });
    window().applyRedactionsUi();
    EXPECT_EQ(reportTitle, QStringLiteral("Redactions applied"));
    static const QRegularExpression lines(QStringLiteral(
        "^3 mark\\(s\\) on 2 page\\(s\\) applied\\.\n\\d+ characters removed\\.\n\nSave the document to make it final\\. "
        "Do you also want to find and remove hidden information \\(metadata, attachments, hidden text\\.\\.\\.\\)\\?$"));
    EXPECT_TRUE(lines.match(report).hasMatch()) << report.toStdString();
    EXPECT_EQ(hiddenTitle, QStringLiteral("Remove Hidden Information"));
    EXPECT_EQ(undoDuringDialog, 2);
    EXPECT_EQ(tab->undoStack->count(), 2);
}

TEST_F(RedactApply, RememberedTermsReachTheEngineAndStay)
{
    MainWindow& w = window();
    Fixture::Doc doc = wordsDoc();
    // A word the marks do not cover, only in the document's information.
    doc.info.insert("Title", QStringLiteral("Notes for Zed Quimby"));
    DocumentTab* tab = openTab(doc);
    ASSERT_NE(tab, nullptr);
    RedactSearch::Hit hit;
    hit.page = 0;
    hit.text = QStringLiteral("Hidden words");
    hit.label = QStringLiteral("Hidden words");
    hit.boxes = {QRectF(68, 276, 120, 22)};
    w.markHits(tab, {hit}, {QStringLiteral("Zed Quimby")});
    // Another tab's terms are not this one's.
    DocumentTab* other = openTab(doc);
    w.markHits(other, {hit}, {QStringLiteral("Hidden words")});
    w.tabs->setCurrentWidget(other);
    notes([&] { command("redact.apply"); });
    EXPECT_TRUE(Witness::pdfInfo(save(other, QStringLiteral("other.pdf")), QStringLiteral("Title"))
                    .contains(QLatin1String("Zed Quimby")));

    w.tabs->setCurrentWidget(tab);
    const std::string said = notes([&] { command("redact.apply"); });
    EXPECT_NE(said.find("scrubbed=1|"), std::string::npos) << said;
    const QString title = Witness::pdfInfo(save(tab, QStringLiteral("scrubbed.pdf")), QStringLiteral("Title"));
    EXPECT_FALSE(title.contains(QLatin1String("Zed Quimby"))) << title.toStdString();
    EXPECT_TRUE(title.contains(QLatin1String("Notes for"))) << title.toStdString();
    EXPECT_EQ(w.redactTerms.value(tab), QStringList{QStringLiteral("Zed Quimby")});
}

// A turned word found by find-and-redact is marked by its own turned box: applied from the
// window, it leaves the page while the upright line it crosses reads whole.
TEST_F(RedactApply, AFoundTurnedWordLeavesTheLineItCrosses)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(TurnedWord::doc());
    ASSERT_NE(tab, nullptr);
    const PageTextPtr text = w.engine->pageText(tab->doc.id, 0);
    ASSERT_TRUE(text);
    RedactSearch::Query query;
    query.terms = {QStringLiteral("Vexmoor")};
    const QList<RedactSearch::Hit> hits = RedactSearch::search(*text, 0, query);
    ASSERT_EQ(hits.size(), 1);
    w.markHits(tab, hits, query.terms);
    notes([&] { command("redact.apply"); });
    const QString saved = save(tab, QStringLiteral("turned.pdf"));
    const QString words = Witness::pdfToText(saved).simplified();
    EXPECT_FALSE(words.contains(QLatin1String("Vexmoor"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QLatin1String("Left part right part"))) << words.toStdString();
}

TEST(RedactResultLines, EachCountOnItsLineAndPicturesSummed)
{
    struct Case {
        const char* name;
        Redactor::Report report;
        QStringList lines;
    };
    auto report = [](auto fill) {
        Redactor::Report r;
        fill(r);
        return r;
    };
    const Case cases[] = {
        {"text only", report([](Redactor::Report& r) {
             r.marks = 3;
             r.pages = 2;
             r.glyphs = 49;
         }),
         {"3 mark(s) on 2 page(s) applied.", "49 characters removed."}},
        {"pictures of three kinds are one line", report([](Redactor::Report& r) {
             r.marks = 1;
             r.pages = 1;
             r.images = 2;
             r.imagesRemoved = 1;
             r.inlineImages = 4;
         }),
         {"1 mark(s) on 1 page(s) applied.", "7 picture(s) changed."}},
        {"everything, forms filtered untold", report([](Redactor::Report& r) {
             r.marks = 5;
             r.pages = 4;
             r.glyphs = 10;
             r.inlineImages = 1;
             r.shapes = 3;
             r.annots = 2;
             r.fields = 1;
             r.groups = 6;
             r.scrubbed = 2;
             r.notes = QStringList{"First note.", "Second note."};
         }),
         {"5 mark(s) on 4 page(s) applied.", "10 characters removed.", "1 picture(s) changed.", "3 drawing(s) removed.",
          "3 comment(s) and form field(s) removed.",
          "The words were also taken out of 2 place(s) outside the pages (metadata, bookmarks...).", "First note.",
          "Second note."}},
        {"words left in the file are named by place, first", report([](Redactor::Report& r) {
             r.marks = 1;
             r.pages = 1;
             r.glyphs = 7;
             r.notes = QStringList{"A note."};
             r.remaining = QStringList{"/Root/Names/JavaScript", "/D/Name"};
         }),
         {"The marked words are still in the file, at: /Root/Names/JavaScript; /D/Name", "1 mark(s) on 1 page(s) applied.",
          "7 characters removed.", "A note."}},
        {"nothing at all", Redactor::Report(), {"0 mark(s) on 0 page(s) applied."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redactionResultLines(c.report), c.lines);
    }
}

} // namespace
