/*
 * Drives MainWindow's paragraph edit through a fixture that can swap in a hook around the real
 * engine call. The hook performs the edit, then replaces the engine's report with one the test has
 * made up, so wording and note lengths can be checked without depending on installed fonts. Blocks
 * are read from the engine again before each edit, because an edit changes the text that the next
 * lookup must match. The last test leaves the hook out and takes its results from the real report,
 * the saved file and outside PDF tools.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "TextEditReport.h"
#include "Witness.h"

#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUndoStack>

#include <gtest/gtest.h>

// Editing a paragraph from the window: the refusals, what the engine's report becomes for the
// user, undo and redo, and the whole road from the view's editor to the saved file.
namespace {

// Three paragraphs far apart, in Helvetica.
Fixture::Doc threeParagraphs()
{
    Fixture::Doc doc;
    Fixture::Page page;
    // The baselines are 100 points apart, so an edit to one line leaves the others well clear. The
    // pixel comparison in the last test depends on this spacing.
    page.texts = {{72, 700, QStringLiteral("First paragraph here"), 12},
                  {72, 600, QStringLiteral("Second paragraph text"), 12},
                  {72, 500, QStringLiteral("Third paragraph below"), 12}};
    doc.pages = {page};
    return doc;
}

class TextEditCommand : public DocumentWindowTest {
protected:
    // Asks the engine afresh on each call, so the block carries the current text and runs of page
    // 0. The first block with the prefix wins. With no match the test is marked as failed but goes
    // on with an empty block.
    TextBlock blockOf(DocumentTab* tab, const QString& start)
    {
        for (const TextBlock& b : window().engine->textBlocks(tab->doc.id, 0)) {
            if (b.text.startsWith(start))
                return b;
        }
        ADD_FAILURE() << "no paragraph " << start.toStdString();
        return {};
    }
    // The engine edits the paragraph for real; the report the user is told about is `report`.
    void reportWith(const TextEditReport& report)
    {
        MainWindow& w = window();
        // The report is captured by value because the hook outlives this call and runs later, on
        // each edit, until another hook replaces it.
        w.testTextEdit = [this, &w, report](const TextBlock& block, const QString& text, TextEditReport* out) {
            ++engineRuns;
            // The document is taken from the current tab, not from the block, so a test must have
            // the tab it edits in front. The real edit comes first because it may fill the report
            // itself; the assignment after it then overwrites whatever it wrote.
            const PdfEngine::EditResult r =
                w.engine->editTextBlock(w.currentTab()->doc.id, block.page, block.runs, block.text, text, out);
            *out = report;
            return r;
        };
    }
    // How long the view's note stays: the interval of its running note timer, 0 when none runs.
    static int noteMs(DocumentView* view)
    {
        // Looks at the view's own timers and not at those of nested widgets. The interval is the
        // full length the timer was started with, not the time left, so exact comparisons don't
        // depend on how fast the test runs.
        for (QTimer* timer : view->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
            if (timer->isActive() && timer->isSingleShot())
                return timer->interval();
        }
        return 0;
    }
    // A view that has no note label gives a null string, which compares equal to an empty one.
    static QString noteText(DocumentView* view) { return view->noteLabel() ? view->noteLabel()->text() : QString(); }
    QString save(DocumentTab* tab, const QString& name)
    {
        const QString path = dir.filePath(name);
        // The path has to be in place before saveTab runs, since the save takes its target from
        // there. A failed save is recorded but the path is still returned, so the caller's checks
        // go on.
        window().testNextPath = path;
        EXPECT_TRUE(window().saveTab(tab, true));
        return path;
    }
    QImage render(const QString& path, const QString& stem)
    {
        // pdftoppm adds ".png" to the stem, and -singlefile keeps a page number out of the name.
        // At 72 dpi one pixel is one point, so page coordinates can be used as pixel rows. The
        // common format makes pixels comparable; a file that can't be loaded gives a null image.
        const QString out = dir.filePath(stem);
        Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), path, out});
        return QImage(out + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    }

    // Counts runs of the hook from reportWith, across every report a test installs. Each test gets
    // a new fixture, so it starts at 0.
    int engineRuns = 0;
};

// A report of an edit that stayed in its font: both names are equal and everything else keeps its
// default.
TextEditReport kept(const QString& font)
{
    TextEditReport r;
    r.originalFont = font;
    r.usedFont = font;
    return r;
}

// A report of a font fallback. The flag is set here rather than worked out from the names, so two
// names that differ only in case still count as a change. Embedding, skipped fonts and overlap are
// left for the caller to set.
TextEditReport changed(const QString& original, const QString& used, const QString& missing, qint64 bytes)
{
    TextEditReport r;
    r.originalFont = original;
    r.usedFont = used;
    r.fontChanged = true;
    r.missingLetters = missing;
    r.reason = QStringLiteral("the engine's own reason");
    r.addedBytes = bytes;
    return r;
}

} // namespace

TEST_F(TextEditCommand, NothingIsEditedWithoutAChangeATabOrEditing)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(threeParagraphs());
    reportWith(kept(QStringLiteral("Helvetica")));
    const TextBlock first = blockOf(tab, QStringLiteral("First"));
    EXPECT_EQ(first.text, QStringLiteral("First paragraph here"));
    // Starts as true so that the false checked below must have come from the call.
    bool done = true;
    // Passing the block's own text back is no edit: it returns false, shows no note and never
    // reaches the engine.
    std::string said = notes([&] { done = w.editTextBlock(tab, first, first.text); });
    EXPECT_FALSE(done);
    EXPECT_EQ(said, "");
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_FALSE(w.editTextBlock(nullptr, first, QStringLiteral("x")));
    EXPECT_EQ(engineRuns, 0);

    DocumentTab* guarded = openTab(threeParagraphs(), true);
    // The new text differs from the paragraph, so the refusal can't be put down to an unchanged
    // text; Protected View has to be what stops it.
    said = notes([&] { done = w.editTextBlock(guarded, blockOf(guarded, QStringLiteral("First")), QStringLiteral("x")); });
    EXPECT_FALSE(done);
    EXPECT_EQ(said, "NOTE<<This file is in Protected View. Choose Enable editing first.>>\n");
    EXPECT_EQ(noteMs(w.currentView()), 4000);
    EXPECT_EQ(guarded->undoStack->count(), 0);
    EXPECT_EQ(engineRuns, 0);

    // The engine refuses: its reason through the shared edit report, nothing recorded.
    w.tabs->setCurrentWidget(tab);
    // Replaces the counting hook with one that fails without touching the document. The error text
    // must reach the user behind the "Edit text didn't work" wording.
    w.testTextEdit = [](const TextBlock&, const QString&, TextEditReport*) {
        PdfEngine::EditResult r;
        r.error = QStringLiteral("The paragraph has changed since you opened it.");
        return r;
    };
    said = notes([&] { done = w.editTextBlock(tab, first, QStringLiteral("Other")); });
    EXPECT_FALSE(done);
    EXPECT_NE(said.find("NOTE<<Edit text didn't work: The paragraph has changed since you opened it.>>"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("FONT FALLBACK"), std::string::npos);
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST_F(TextEditCommand, TheReportBecomesOneNote)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(threeParagraphs());
    TextEditReport overlap = kept(QStringLiteral("Helvetica"));
    overlap.overlapsBelow = true;
    // No bytes are added and no embedding flag is set. The expected note quotes the engine's
    // reason here, although a missing letter is given too.
    TextEditReport standard = changed(QStringLiteral("Garamond"), QStringLiteral("Helvetica"), QStringLiteral("ω"), 0);
    // 1572864 bytes is 1.5 times 1048576, hence "about 1.5 MB" in the note. The two missing
    // letters are shown with a space between them.
    TextEditReport megabytes = changed(QStringLiteral("Garamond"), QStringLiteral("Liberation Serif"), QStringLiteral("ωΩ"), 1572864);
    // Still carries the 1.5 MB, but the expected note leaves the size out: when the font is cut
    // down on saving, that sentence takes the place of the number.
    TextEditReport subsetting = megabytes;
    subsetting.subsetOnSave = true;
    // Both embedding flags are set in this copy, and the note must speak of the earlier edit. This
    // pins which of the two takes precedence.
    TextEditReport reused = subsetting;
    reused.alreadyEmbedded = true;
    reused.addedBytes = 0;
    // The names are the same but for letter case, so the note must not say one font replaced
    // another. It explains instead that the whole font stands in for the document's partial copy.
    TextEditReport sameName = changed(QStringLiteral("Liberation Sans"), QStringLiteral("liberation sans"), QStringLiteral("Ω"), 400000);
    sameName.subsetOnSave = true;
    // Puts size, skipped fonts and overlap into a single note, in that order. The overlap loses
    // its "OVERLAP:" heading when a font change leads the note.
    TextEditReport everything = megabytes;
    everything.skipped = {QStringLiteral("Frutiger (its licence forbids embedding)"), QStringLiteral("Myriad (no file)")};
    everything.overlapsBelow = true;
    // A "%" sequence in a font name or letter list stays as it is (the letters are listed apart).
    TextEditReport percent = changed(QStringLiteral("Odd%2Font"), QStringLiteral("New%1Font"), QStringLiteral("%3"), 1048576);

    const QString movedMb = QStringLiteral("about 1.5 MB is added to the file (a signed file keeps the whole font)");
    const struct {
        TextEditReport report;
        QString note;
        int ms;
    } cases[] = {
        {kept(QStringLiteral("Helvetica")), QStringLiteral("Text edited (in Helvetica)."), 3000},
        {overlap,
         QStringLiteral("OVERLAP: The paragraph is now longer and runs into the text below it. Shorten it, or undo the edit."),
         2500},
        {standard,
         QStringLiteral("FONT FALLBACK: The edited text is in Helvetica instead of Garamond (the engine's own reason). "
                        "Helvetica is a standard PDF font, so it isn't embedded."),
         2500},
        {megabytes,
         QStringLiteral("FONT FALLBACK: The edited text is in Liberation Serif instead of Garamond, because Garamond can't "
                        "show ω Ω. Liberation Serif comes from Linux; ")
             + movedMb + QLatin1Char('.'),
         2500},
        {subsetting,
         QStringLiteral("FONT FALLBACK: The edited text is in Liberation Serif instead of Garamond, because Garamond can't "
                        "show ω Ω. Liberation Serif comes from Linux; when you save, only the letters the document uses "
                        "are kept, so the file grows only a little."),
         2500},
        {reused,
         QStringLiteral("FONT FALLBACK: The edited text is in Liberation Serif instead of Garamond, because Garamond can't "
                        "show ω Ω. Liberation Serif comes from Linux; an earlier edit already embedded it, so nothing "
                        "more is added to the file."),
         2500},
        {sameName,
         QStringLiteral("FONT FALLBACK: The edited text uses the whole liberation sans font from Linux instead of the copy "
                        "in this document, which only has the letters the document already used (it lacks Ω). It looks "
                        "the same; when you save, only the letters the document uses are kept, so the file grows only "
                        "a little."),
         2500},
        {everything,
         QStringLiteral("FONT FALLBACK: The edited text is in Liberation Serif instead of Garamond, because Garamond can't "
                        "show ω Ω. Liberation Serif comes from Linux; ")
             + movedMb
             + QStringLiteral(". Skipped Frutiger (its licence forbids embedding); Myriad (no file). The paragraph is now "
                              "longer and runs into the text below it."),
         2500},
        {percent,
         QStringLiteral("FONT FALLBACK: The edited text is in New%1Font instead of Odd%2Font, because Odd%2Font can't show "
                        "% 3. New%1Font comes from Linux; about 1.0 MB is added to the file (a signed file keeps the "
                        "whole font)."),
         2500},
    };
    // Numbers the edits. "First edit 1", "First edit 2" and so on keep the prefix that blockOf
    // looks for, yet each differs from the text before it, so no case is dropped as unchanged.
    int n = 0;
    for (const auto& c : cases) {
        reportWith(c.report);
        // Read again in each round, because the previous case has already rewritten this
        // paragraph.
        const TextBlock first = blockOf(tab, QStringLiteral("First"));
        bool done = false;
        const std::string said = notes([&] { done = w.editTextBlock(tab, first, QStringLiteral("First edit %1").arg(++n)); });
        EXPECT_TRUE(done) << c.note.toStdString();
        // The edit's own label first, then what the report says, and nothing more.
        EXPECT_EQ(said, "NOTE<<Edit text>>\nNOTE<<" + c.note.toStdString() + ">>\n");
        EXPECT_EQ(noteText(w.currentView()), c.note);
        EXPECT_EQ(noteMs(w.currentView()), c.ms) << c.note.toStdString();
        // Each edit must get its own undo step, even though they all change the same paragraph one
        // after another.
        EXPECT_EQ(tab->undoStack->count(), n);
        EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Edit text"));
    }
    EXPECT_EQ(engineRuns, n);
}

TEST_F(TextEditCommand, OutsideTestModeABoxTellsTheRest)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(threeParagraphs());
    // Stays in force until the test ends, so both edits below bring up a box instead of putting
    // the full text in a note.
    InteractiveScope asking;

    TextEditReport overlap = kept(QStringLiteral("Helvetica"));
    overlap.overlapsBelow = true;
    reportWith(overlap);
    QString text;
    QString title;
    QString noteAtBox;
    // The next box: the view's note while it shows, its title and text; OK closes it.
    const auto answer = [&] {
        // Has to be set up before the edit, as the box holds up editTextBlock until it is closed.
        // It serves one box, so it is called again before the second edit. The strings are copied
        // out while the box is still open and checked afterwards.
        answerNextModal([&](QWidget* modal) {
            noteAtBox = noteText(w.currentView());
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            title = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
    };
    answer();
    EXPECT_TRUE(w.editTextBlock(tab, blockOf(tab, QStringLiteral("First")), QStringLiteral("First and longer")));
    // The note is a short pointer while the box carries the full sentence, without the capitalised
    // heading used in test mode.
    EXPECT_EQ(noteAtBox, QStringLiteral("Text edited: it runs into the text below."));
    EXPECT_EQ(title, QStringLiteral("Edit text"));
    EXPECT_EQ(text, QStringLiteral("The paragraph is now longer and runs into the text below it. Shorten it, or undo the edit."));
    EXPECT_EQ(noteMs(w.currentView()), 4000);

    reportWith(changed(QStringLiteral("Garamond"), QStringLiteral("Helvetica"), QStringLiteral("ω"), 0));
    answer();
    EXPECT_TRUE(w.editTextBlock(tab, blockOf(tab, QStringLiteral("Second")), QStringLiteral("Second again")));
    EXPECT_EQ(noteAtBox, QStringLiteral("Font changed: see the message."));
    EXPECT_EQ(title, QStringLiteral("Edit text: a different font"));
    EXPECT_EQ(text, QStringLiteral("The edited text is in Helvetica instead of Garamond (the engine's own reason). "
                                   "Helvetica is a standard PDF font, so it isn't embedded."));
    EXPECT_EQ(tab->undoStack->count(), 2);
}

TEST_F(TextEditCommand, UndoAndRedoRunSilently)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(threeParagraphs());
    reportWith(changed(QStringLiteral("Garamond"), QStringLiteral("Helvetica"), QStringLiteral("ω"), 0));
    ASSERT_TRUE(w.editTextBlock(tab, blockOf(tab, QStringLiteral("Third")), QStringLiteral("Third, rewritten")));
    EXPECT_EQ(engineRuns, 1);
    // Saving between the edit and the undo shows that the new text reaches the file, and that a
    // save doesn't take away the undo step.
    EXPECT_EQ(Witness::pageTexts(save(tab, QStringLiteral("edited.pdf"))).value(0).contains(QStringLiteral("rewritten")), true);
    std::string said = notes([&] { tab->undoStack->undo(); });
    EXPECT_EQ(said.find("FONT FALLBACK"), std::string::npos) << said;
    EXPECT_EQ(blockOf(tab, QStringLiteral("Third")).text, QStringLiteral("Third paragraph below"));
    said = notes([&] { tab->undoStack->redo(); });
    // The count goes from 1 to 2 over the undo and redo together, so the hook has delivered its
    // fallback report a second time. The searches around this line show that the user isn't told
    // again.
    EXPECT_EQ(engineRuns, 2);
    EXPECT_EQ(said.find("FONT FALLBACK"), std::string::npos) << said;
    EXPECT_EQ(said.find("Text edited"), std::string::npos) << said;
    EXPECT_EQ(blockOf(tab, QStringLiteral("Third")).text, QStringLiteral("Third, rewritten"));
}

TEST_F(TextEditCommand, TheViewsEditorReachesTheSavedFile)
{
    MainWindow& w = window();
    // A document whose three paragraphs are in a subset of Liberation Sans, as an earlier edit
    // and save of this program leave it.
    const QString plain = writePdf(QStringLiteral("plain.pdf"), threeParagraphs());
    const QString subset = dir.filePath(QStringLiteral("subset.pdf"));
    {
        // Works on the engine directly, with no tab, and closes the document before the window
        // opens the saved result.
        const DocInfo doc = w.engine->open(plain, QByteArray());
        ASSERT_GT(doc.id, 0);
        // The ω can't be shown in the standard Helvetica encoding, which forces each paragraph
        // into another font. The capital Ω is left out on purpose: the later edit needs a letter
        // that the saved subset lacks.
        const QStringList texts = {QStringLiteral("First ω paragraph"), QStringLiteral("Second ω paragraph"),
                                   QStringLiteral("Third ω paragraph")};
        for (int i = 0; i < 3; ++i) {
            // The list is fetched again in each round, since the edit before it changed the page.
            // A list that is too short gives an empty block here instead of reading past the end.
            const TextBlock b = w.engine->textBlocks(doc.id, 0).value(i);
            ASSERT_TRUE(w.engine->editTextBlock(doc.id, 0, b.runs, b.text, texts.at(i), nullptr).ok) << i;
        }
        ASSERT_TRUE(w.engine->save(doc.id, subset, false).ok);
        w.engine->close(doc.id);
    }
    const QString fontsBefore = Witness::run(QStringLiteral("pdffonts"), {subset}).output;
    // The plus sign follows the tag that marks a subset font, so this proves the starting file
    // holds a partial copy and not the whole font.
    ASSERT_TRUE(fontsBefore.contains(QStringLiteral("+LiberationSans"))) << fontsBefore.toStdString();

    ASSERT_TRUE(w.openFile(subset));
    DocumentTab* tab = w.currentTab();
    DocumentView* view = w.currentView();
    command("edit.text");
    EXPECT_EQ(view->tool(), DocumentView::EditText);
    // Opens the paragraph's editor with the new text in it but doesn't commit. The edit is made by
    // Ctrl+Return below, which is the route a user takes.
    view->editTextBlockForTest(0, QStringLiteral("Second"), QStringLiteral("Second Ω paragraph"));
    auto* editor = view->viewport()->findChild<QTextEdit*>(QStringLiteral("TextEditor"));
    ASSERT_NE(editor, nullptr);
    const std::string said = notes([&] { QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier); });
    // No hook is installed in this test, so this is the engine's real report. It is searched for
    // its opening and not compared whole, because what follows depends on the font's embedding.
    EXPECT_NE(said.find("NOTE<<Edit text>>\nNOTE<<FONT FALLBACK: The edited text uses the whole Liberation Sans font "
                        "from Linux instead of the copy in this document, which only has the letters the document "
                        "already used (it lacks Ω)."),
              std::string::npos)
        << said;
    ASSERT_EQ(tab->undoStack->count(), 1);

    const QString edited = save(tab, QStringLiteral("edited.pdf"));
    const QString text = Witness::pdfToText(edited, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Second Ω paragraph"))) << text.toStdString();
    // The old wording must be gone as well, which rules out new text laid over the old.
    EXPECT_FALSE(text.contains(QStringLiteral("Second ω paragraph"))) << text.toStdString();
    EXPECT_TRUE(Witness::qpdfCheck(edited));
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {edited}).output;
    // Expects a six-letter subset tag and then "yes" for embedded, subset and Unicode map, the
    // pdffonts columns. The multiline option lets ^ match at each row, as the table has heading
    // lines first. The whole font that the edit brought in must therefore have been cut down on
    // saving.
    static const QRegularExpression subsetFont(QStringLiteral(R"(^[A-Z]{6}\+LiberationSans\s.*yes\s+yes\s+yes)"),
                                               QRegularExpression::MultilineOption);
    EXPECT_TRUE(subsetFont.match(fonts).hasMatch()) << fonts.toStdString();

    // Outside the paragraph (top-left y 192 at 72 dpi) the page looks as it did.
    QImage before = render(subset, QStringLiteral("before"));
    QImage after = render(edited, QStringLiteral("after"));
    ASSERT_FALSE(before.isNull());
    // Also catches a failed second rendering, because a null image has size 0 by 0. The loops
    // below rely on equal sizes when they read both images.
    ASSERT_EQ(before.size(), after.size());
    long differing = 0;
    long inside = 0;
    for (int y = 0; y < before.height(); ++y) {
        // The baseline at 600 points lies at row 792 - 600 = 192, and rows 170 to 205 leave room
        // for letters above and below it. The neighbours, at rows 92 and 292, fall well outside.
        const bool paragraph = y >= 170 && y <= 205;
        for (int x = 0; x < before.width(); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y))
                continue;
            ++(paragraph ? inside : differing);
        }
    }
    EXPECT_EQ(differing, 0);
    // Without a change inside the band, the zero above would prove nothing, as two pictures of the
    // same page would pass too.
    EXPECT_GT(inside, 0);

    // Undone and saved, the file reads as the original.
    command("edit.undo");
    const QString undone = save(tab, QStringLiteral("undone.pdf"));
    // Compares the extracted text and not the bytes, since saving may write the same page
    // differently. The reference is the subset file the window opened, not the Helvetica one it
    // was made from.
    EXPECT_EQ(Witness::pdfToText(undone, 1), Witness::pdfToText(subset, 1));
}
