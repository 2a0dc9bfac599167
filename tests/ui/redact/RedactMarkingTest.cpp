/*
 * Drives the main window through view signals, commands and answered dialogs, then checks what
 * reached the undo stack and what a saved copy of the document holds. A gesture or command turns
 * into marks in the engine and one undo step. The fixture then saves the document under a new
 * name, and the helpers walk qpdf's JSON from trailer to page tree to annotations, so the checks
 * rest on the written file and not on the window's own state. Answers to questions and dialogs
 * have to be in place before the command that asks for them. The tests share the fixture's window
 * and temporary folder, and the stored look of marks lives in QSettings.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "EngineTestAccess.h"
#include "FindRedactDialog.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "RedactPropertiesDialog.h"
#include "Witness.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>

// Marking for redaction on a real engine and page view: the redaction tool's gestures, page
// lists, find-and-redact hits, the look of new marks, undo and redo, the permission gate, and the
// marks as saved, read back with qpdf and pdftotext.
namespace {

// One /Redact annotation as qpdf reads it from a saved file.
struct SavedMark {
    // Zero-based position in the page tree, so page 7 of the document is 6 here.
    int page = 0;
    // Kept in qpdf's JSON form: keys carry their slash, and strings still have their encoding
    // prefix until text() removes it.
    QJsonObject dict;
};

// Looks up a reference such as "5 0 R" under the key "obj:5 0 R". A missing object, or one whose
// value is not a dictionary, gives an empty object, so chained lookups end in empty results and do
// not crash.
QJsonObject valueOf(const QJsonObject& objects, const QString& ref)
{
    return objects.value(QStringLiteral("obj:") + ref).toObject().value(QStringLiteral("value")).toObject();
}

// Every /Redact of the file, pages in order and each page's in /Annots order.
QList<SavedMark> savedMarks(const QString& path)
{
    const QJsonObject objects = Witness::qpdfObjects(path);
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failure the walk goes on over empty objects and returns no marks.
    EXPECT_FALSE(objects.isEmpty()) << path.toStdString();
    const QJsonObject trailer = objects.value(QStringLiteral("trailer")).toObject().value(QStringLiteral("value")).toObject();
    const QJsonObject root = valueOf(objects, trailer.value(QStringLiteral("/Root")).toString());
    const QJsonObject pages = valueOf(objects, root.value(QStringLiteral("/Pages")).toString());
    QList<SavedMark> marks;
    // Takes the page tree as flat: every entry of the root's /Kids counts as one page, which makes
    // the loop index the page number.
    const QJsonArray kids = pages.value(QStringLiteral("/Kids")).toArray();
    for (int page = 0; page < kids.size(); ++page) {
        const QJsonObject dict = valueOf(objects, kids[page].toString());
        QJsonArray annots;
        const QJsonValue list = dict.value(QStringLiteral("/Annots"));
        // /Annots may be written in place or as a reference, which the JSON shows as a string.
        // valueOf() does not serve for the reference, since the object behind it is an array and
        // would come back as an empty dictionary.
        if (list.isString()) {
            annots = objects.value(QStringLiteral("obj:") + list.toString()).toObject().value(QStringLiteral("value")).toArray();
        } else {
            annots = list.toArray();
        }
        for (const QJsonValue& ref : annots) {
            const QJsonObject annot = valueOf(objects, ref.toString());
            // Other annotation types on the page are passed over, so the sizes the tests compare
            // count redaction marks alone.
            if (annot.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Redact"))
                marks << SavedMark{page, annot};
        }
    }
    return marks;
}

// A missing key or a value that is not an array gives an empty list. Tests that index into the
// result therefore assert its size first.
QList<double> numbers(const QJsonValue& array)
{
    QList<double> list;
    for (const QJsonValue& v : array.toArray())
        list << v.toDouble();
    return list;
}

// qpdf's JSON puts "u:" before text strings: "u:Ann" becomes "Ann". A value without that prefix is
// returned unchanged.
QString text(const QJsonValue& value)
{
    QString s = value.toString();
    return s.startsWith(QLatin1String("u:")) ? s.mid(2) : s;
}

// Adds a document with known words and a way to save and recount marks to the window fixture.
// Counting goes through a real save, so a mark that exists only in memory would not be counted.
class RedactMarking : public DocumentWindowTest {
protected:
    // Needs at least one page. With three or more, "Ann" stands on the first and third pages and
    // one phone number on the third; the search test relies on exactly these counts of 2 and 1.
    static Fixture::Doc wordsDoc(int pages)
    {
        Fixture::Doc doc = Fixture::numberedPages(pages);
        doc.pages[0].texts << Fixture::Text{72, 600, QStringLiteral("Secret plans of Ann"), 14};
        if (pages > 2)
            doc.pages[2].texts << Fixture::Text{72, 600, QStringLiteral("Ann again on 555-123-4567"), 14};
        return doc;
    }
    // Writes through the engine directly and has qpdf check the structure of the result. The path
    // is returned even when a check fails, so the caller's own checks still run and report.
    QString saveAs(DocumentTab* tab, const QString& name)
    {
        const QString path = dir.filePath(name);
        const PdfEngine::EditResult saved = window().engine->save(tab->doc.id, path, false);
        EXPECT_TRUE(saved.ok) << saved.error.toStdString();
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        return path;
    }
    // Writes a file on each call, so a test gives every call its own name.
    int markCount(DocumentTab* tab, const QString& name) { return int(savedMarks(saveAs(tab, name)).size()); }
};

// Follows one document through a box, a text sweep, ignored gestures, undo and redo, and a split
// view. The step counts build on each other: 1 after the box, 2 after the sweep, 3 after the split
// view's box, so the blocks cannot be reordered freely.
TEST_F(RedactMarking, BoxAndTextGesturesOfTheRedactionTool)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(wordsDoc(3));
    ASSERT_NE(tab, nullptr);
    DocumentView* view = tab->view;

    // A box: one mark with one rectangle.
    EXPECT_EQ(notes([&] { emit view->rectMarked(DocumentView::RedactMark, 1, QRectF(50, 60, 200, 40)); }),
              "NOTE<<Marked for redaction>>\n");
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Marked for redaction"));
    QList<SavedMark> marks = savedMarks(saveAs(tab, "box.pdf"));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].page, 1);
    const QList<double> rect = numbers(marks[0].dict.value(QStringLiteral("/Rect")));
    // Stops here if /Rect is missing or short, since the lines below index into it.
    ASSERT_EQ(rect.size(), 4);
    // Top-left page points to PDF space on a 612 x 792 page.
    EXPECT_NEAR(rect[0], 50, 0.01);
    // The y axis flips. The box starts 60 points from the top and is 40 high, so its lower edge is
    // at 792 - 100 = 692 and its upper edge at 792 - 60 = 732.
    EXPECT_NEAR(rect[1], 792 - 100, 0.01);
    EXPECT_NEAR(rect[2], 250, 0.01);
    EXPECT_NEAR(rect[3], 792 - 60, 0.01);
    // Four corners of two numbers each: one rectangle gives one quad.
    EXPECT_EQ(numbers(marks[0].dict.value(QStringLiteral("/QuadPoints"))).size(), 8);

    // A text sweep over three pages (given out of order): three marks in page order, one step.
    QMap<int, QList<QRectF>> lines;
    // QMap iterates by key, so the pages come out as 0, 1, 2 although page 2 is inserted first.
    lines[2] = {QRectF(70, 180, 100, 14)};
    lines[0] = {QRectF(70, 180, 100, 14), QRectF(70, 200, 60, 14)};
    lines[1] = {QRectF(70, 80, 30, 14)};
    EXPECT_EQ(notes([&] { emit view->textMarked(DocumentView::RedactMark, lines); }),
              "NOTE<<Text marked for redaction>>\n");
    ASSERT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Text marked for redaction"));
    marks = savedMarks(saveAs(tab, "text.pdf"));
    // The box on page 1 plus one mark for each of the three swept pages. Lines on the same page
    // share a mark, so four rectangles do not make four new marks.
    ASSERT_EQ(marks.size(), 4);
    EXPECT_EQ(marks[0].page, 0);
    EXPECT_EQ(numbers(marks[0].dict.value(QStringLiteral("/QuadPoints"))).size(), 16);   // two lines

    // An empty sweep, and another tool's gestures, add nothing and say nothing.
    EXPECT_EQ(notes([&] { emit view->textMarked(DocumentView::RedactMark, {}); }), "");
    EXPECT_EQ(notes([&] { emit view->rectMarked(DocumentView::Select, 0, QRectF(1, 1, 50, 50)); }), "");
    EXPECT_EQ(notes([&] { emit view->textMarked(DocumentView::Select, lines); }), "");
    EXPECT_EQ(tab->undoStack->count(), 2);

    // Undo takes every mark away, redo brings them back.
    tab->undoStack->undo();
    // Two undos, one for the sweep with its three marks and one for the box.
    tab->undoStack->undo();
    EXPECT_EQ(markCount(tab, "undone.pdf"), 0);
    tab->undoStack->redo();
    tab->undoStack->redo();
    EXPECT_EQ(markCount(tab, "redone.pdf"), 4);

    // A second view of the tab marks into the same document; once it is gone its wiring is too.
    tab->setSplit(true);
    ASSERT_NE(tab->splitView, nullptr);
    DocumentView* split = tab->splitView;
    EXPECT_EQ(notes([&] { emit split->rectMarked(DocumentView::RedactMark, 0, QRectF(5, 5, 20, 20)); }),
              "NOTE<<Marked for redaction>>\n");
    EXPECT_EQ(tab->undoStack->count(), 3);
    // The split pointer is not used after this line, because the view it points to goes away with
    // the split.
    tab->setSplit(false);
    EXPECT_EQ(w.currentTab(), tab);
}

// Follows the number of engine snapshots next to the number of undo steps: 2, then 1 after an
// undo, 2 after a new step and 0 once the stack is cleared. A snapshot that outlived its step
// would show up as a higher count.
TEST_F(RedactMarking, AStepLeavingTheStackLetsGoOfItsSnapshot)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(wordsDoc(3));
    // Asks the engine anew on each call, so the same lambda can be used before and after every
    // change.
    auto snapshots = [&] { return PdfEngineTestAccess::snapshotIds(*w.engine, tab->doc.id).size(); };
    emit tab->view->rectMarked(DocumentView::RedactMark, 0, QRectF(10, 10, 50, 50));
    // Stands in for the typed answer to the page question and must be set before the command runs.
    // Page numbers in it count from 1.
    w.testNextText = QStringLiteral("2");
    command("redact.pages");
    ASSERT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(snapshots(), 2);
    // Undo restores (and so uses up) the second snapshot; a new step drops the undone one.
    tab->undoStack->undo();
    EXPECT_EQ(snapshots(), 1);
    emit tab->view->rectMarked(DocumentView::RedactMark, 1, QRectF(10, 10, 50, 50));
    // Still 2: pushing onto a QUndoStack after an undo deletes the undone step, so one step is
    // dropped and one added.
    EXPECT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(snapshots(), 2);
    tab->undoStack->clear();
    EXPECT_EQ(snapshots(), 0);
}

// Makes one mark under a stored look, changes the look through the dialog, then makes a second
// mark. Both are read from the same saved file, which shows that a later change of look does not
// reach back to marks already made.
TEST_F(RedactMarking, EveryMarkTakesTheLookOfItsTime)
{
    MainWindow& w = window();
    // A stored look: no fill, an overlay code.
    {
        Redactor::Look stored;
        // A default-constructed QColor is invalid, and that is how a look says "no fill"; the
        // dialog later shows it as a ticked no-fill box.
        stored.fill = QColor();
        stored.overlayText = QStringLiteral("(b)(6)");
        RedactPropertiesDialog::save(stored);
    }
    DocumentTab* tab = openTab(wordsDoc(1));
    Redactor::Mark carried;
    carried.page = 0;
    carried.rects = {QRectF(10, 10, 50, 50)};
    carried.look.fill = Qt::green;   // overridden by the window's look
    // The mark asks for green, yet the saved annotation below has no fill and the stored overlay
    // text, so addRedaction sets the look itself.
    ASSERT_TRUE(w.addRedaction(tab, {carried}, QStringLiteral("first")));

    // The properties command: a red fill, without overlay text; accepted and stored.
    answerNextModal([](QWidget* modal) {
        auto* d = qobject_cast<RedactPropertiesDialog*>(modal);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->noFillBox->isChecked());
        EXPECT_EQ(d->overlayEdit->text(), QStringLiteral("(b)(6)"));
        d->noFillBox->setChecked(false);
        d->fillColor = QColor(255, 0, 0);
        // The text stays in the edit field, but with the box unticked an empty overlay text is
        // stored.
        d->useOverlayBox->setChecked(false);
        // Saving a pixmap does not create missing folders, so the output folder is made first.
        QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
        EXPECT_TRUE(d->grab().save(QStringLiteral(QM_TEST_OUTPUT "/redaction-properties.png")));
        d->accept();
    });
    command("redact.properties");
    EXPECT_EQ(QSettings().value(QStringLiteral("redact/fill")).toString(), QStringLiteral("#ff0000"));
    EXPECT_EQ(QSettings().value(QStringLiteral("redact/overlayText")).toString(), QString());
    EXPECT_EQ(w.redactLook().fill, QColor(255, 0, 0));

    // Cancelling changes nothing.
    answerNextModal([](QWidget* modal) {
        auto* d = qobject_cast<RedactPropertiesDialog*>(modal);
        ASSERT_NE(d, nullptr);
        // A real change is made before rejecting; otherwise the check after the command would pass
        // even if Cancel stored the dialog's state.
        d->noFillBox->setChecked(true);
        d->reject();
    });
    command("redact.properties");
    EXPECT_EQ(w.redactLook().fill, QColor(255, 0, 0));

    emit tab->view->rectMarked(DocumentView::RedactMark, 0, QRectF(100, 100, 50, 50));
    const QList<SavedMark> marks = savedMarks(saveAs(tab, "looks.pdf"));
    ASSERT_EQ(marks.size(), 2);
    // The first kept the look it was made with.
    EXPECT_EQ(marks[0].dict.value(QStringLiteral("/IC")).toArray(), QJsonArray());
    EXPECT_EQ(text(marks[0].dict.value(QStringLiteral("/OverlayText"))), QStringLiteral("(b)(6)"));
    // PDF colour components run from 0 to 1, so 255, 0, 0 is saved as 1, 0, 0.
    EXPECT_EQ(numbers(marks[1].dict.value(QStringLiteral("/IC"))), (QList<double>{1, 0, 0}));
    // With no overlay text the key is left out altogether, not written as an empty string.
    EXPECT_FALSE(marks[1].dict.contains(QStringLiteral("/OverlayText")));
}

TEST_F(RedactMarking, WholePagesFromAList)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(10));
    // The question offers the current page.
    tab->view->goToPage(6);
    // The view may reach the page only after events have run, and the question offers whatever
    // page is current at that moment, so the test waits before asking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->view->currentPage() == 6; }, 20000));
    EXPECT_EQ(notes([&] { command("redact.pages"); }), "NOTE<<1 page(s) marked for redaction>>\n");
    QList<SavedMark> marks = savedMarks(saveAs(tab, "current.pdf"));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].page, 6);
    // A whole-page mark covers the page from corner to corner, with no margin.
    EXPECT_EQ(numbers(marks[0].dict.value(QStringLiteral("/Rect"))), (QList<double>{0, 0, 612, 792}));

    w.testNextText = QStringLiteral("1-3, 5");
    EXPECT_EQ(notes([&] { command("redact.pages"); }), "NOTE<<4 page(s) marked for redaction>>\n");
    ASSERT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("4 page(s) marked for redaction"));
    marks = savedMarks(saveAs(tab, "list.pdf"));
    QList<int> pages;
    for (const SavedMark& m : marks)
        pages << m.page;
    // "1-3, 5" counts from 1 and gives indexes 0, 1, 2 and 4; index 6 is left from the first
    // command.
    EXPECT_EQ(pages, (QList<int>{0, 1, 2, 4, 6}));

    // Four ways to name no page: a number below the first page, no number at all, only separators,
    // and a range wholly past the last of ten pages.
    for (const char* nothing : {"0", "x", ",,,", "11-20"}) {
        w.testNextText = QLatin1String(nothing);
        EXPECT_EQ(notes([&] { command("redact.pages"); }), "NOTE<<No pages chosen.>>\n") << nothing;
    }
    EXPECT_EQ(tab->undoStack->count(), 2);

    // A page the document does not have is left out by the engine.
    w.redactPageList(tab, {3, 10});
    // The list here is zero-based: index 3 adds one mark to the five already there, while index 10
    // would be an eleventh page.
    EXPECT_EQ(markCount(tab, "outside.pdf"), 6);
}

// Tries every way of marking this test knows, by gesture, page list, hits and search dialog, on a
// file opened with the user password only. Each must give the same note and leave both the undo
// stack and the saved file without a mark.
TEST_F(RedactMarking, ADocumentDenyingChangesIsNotMarked)
{
    MainWindow& w = window();
    const QString plain = writePdf(QStringLiteral("plain.pdf"), wordsDoc(3));
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    // "user" opens the file with its restrictions and "owner" would lift them; --modify=none is
    // the restriction under test.
    const Witness::Run made = Witness::run(QStringLiteral("qpdf"), {"--encrypt", "user", "owner", "256",
                                                                     "--modify=none", "--", plain, locked});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // Opened through the engine so that the password can be passed along, which means the tab has
    // to be added by hand.
    const DocInfo info = w.engine->open(locked, "user");
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    DocumentTab* tab = w.addDocumentTab(info, false);
    // Commands such as redact.pages act on the current tab.
    w.tabs->setCurrentWidget(tab);

    const std::string refused = "NOTE<<This document's security doesn't allow changing it. Choose Protect a PDF > "
                                "Enter permissions password to unlock it.>>\n";
    EXPECT_EQ(notes([&] { emit tab->view->rectMarked(DocumentView::RedactMark, 0, QRectF(5, 5, 50, 50)); }), refused);
    w.testNextText = QStringLiteral("1-3");
    EXPECT_EQ(notes([&] { command("redact.pages"); }), refused);
    RedactSearch::Hit hit;
    hit.page = 0;
    hit.boxes = {QRectF(5, 5, 50, 50)};
    EXPECT_EQ(notes([&] { w.markHits(tab, {hit}, {"x"}); }), refused);
    // No dialog answer is queued here, so the refusal has to come before a dialog would appear.
    EXPECT_EQ(notes([&] { command("redact.find"); }), refused) << "refused before the dialog opens";
    EXPECT_EQ(tab->undoStack->count(), 0);
    const QString path = dir.filePath(QStringLiteral("locked-saved.pdf"));
    // Saved without saveAs(), whose qpdf check is given no password; the qpdf call below passes
    // one.
    ASSERT_TRUE(w.engine->save(tab->doc.id, path, false).ok);
    const Witness::Run json = Witness::run(QStringLiteral("qpdf"), {"--password=user", "--json", path});
    // Without this, a qpdf run that failed and printed nothing would pass the search for /Redact.
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_FALSE(json.output.contains(QLatin1String("/Redact")));
}

// Takes the word's position from pdftotext, marks it in the coordinates the view shows, and checks
// the saved quad in the page's own unturned coordinates. The three final checks work together: the
// mark covers the word, is not much larger than it, and lies in the right direction.
TEST_F(RedactMarking, TheBoxOnATurnedPageCoversTheWord)
{
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.pages[0].rotate = 90;
    doc.pages[0].texts = {{100, 500, QStringLiteral("Confidential"), 20}, {100, 300, QStringLiteral("Public"), 20}};
    const QString path = writePdf(QStringLiteral("turned.pdf"), doc);
    const Witness::Run bbox = Witness::run(QStringLiteral("pdftotext"), {"-bbox", path, "-"});
    ASSERT_EQ(bbox.exitCode, 0);
    // pdftotext gives the word's box as the turned page shows it (top-left origin)...
    const QRegularExpression word(
        QStringLiteral("xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">Confidential<"));
    const auto m = word.match(bbox.output);
    ASSERT_TRUE(m.hasMatch()) << bbox.output.toStdString();
    // The word starts at x 100, y 500 in PDF space, so on the turned page it begins near 500 from
    // the left and 100 from the top and runs downwards.
    const QRectF shown(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                       QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
    // ...which is, in PDF space of a page turned a quarter clockwise, x = y shown and y = x shown.
    const QRectF user(shown.y(), shown.x(), shown.height(), shown.width());

    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(path));
    DocumentTab* tab = w.currentTab();
    // The tab reports the size as shown: 612 x 792 turned a quarter is 792 x 612.
    EXPECT_EQ(tab->doc.pageSizes.value(0), QSizeF(792, 612));
    // One point of margin on every side keeps small rounding differences from failing the
    // containment check.
    emit tab->view->rectMarked(DocumentView::RedactMark, 0, shown.adjusted(-1, -1, 1, 1));
    const QList<SavedMark> marks = savedMarks(saveAs(tab, "turned-marked.pdf"));
    ASSERT_EQ(marks.size(), 1);
    const QList<double> quad = numbers(marks[0].dict.value(QStringLiteral("/QuadPoints")));
    ASSERT_EQ(quad.size(), 8);
    // Takes the extremes of the four corners, so the check does not depend on the order in which
    // they were written.
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int i = 0; i < 8; i += 2) {
        minX = std::min(minX, quad[i]);
        maxX = std::max(maxX, quad[i]);
        minY = std::min(minY, quad[i + 1]);
        maxY = std::max(maxY, quad[i + 1]);
    }
    const QRectF covered(QPointF(minX, minY), QPointF(maxX, maxY));
    // Over the word as it is stored, not over the turned box taken as unturned.
    EXPECT_TRUE(covered.contains(user)) << covered.x() << "," << covered.y() << " " << covered.width() << "x"
                                        << covered.height() << " vs " << user.x() << "," << user.y() << " "
                                        << user.width() << "x" << user.height();
    // Covering the word is not enough, since a mark over the whole page would do that too; less
    // than twice the word's area is allowed.
    EXPECT_LT(covered.width() * covered.height(), 2 * user.width() * user.height());
    EXPECT_GT(covered.width(), covered.height()) << "the word runs along x";
}

// Calls markHits directly with made-up hits, so the marks and the remembered terms are tested
// apart from any search. The terms are kept per tab, in a map keyed by the tab pointer.
TEST_F(RedactMarking, HitsBecomeMarksAndTheirTermsStayWithTheTab)
{
    MainWindow& w = window();
    DocumentTab* first = openTab(wordsDoc(3));
    // The page is zero-based, and the label is what the saved mark carries in /Contents.
    auto hitOn = [](int page, const QString& label, double y) {
        RedactSearch::Hit hit;
        hit.page = page;
        hit.text = label;
        hit.label = label;
        hit.boxes = {QRectF(72, y, 40, 12)};
        return hit;
    };
    EXPECT_EQ(notes([&] {
                  w.markHits(first, {hitOn(0, "Ann", 180), hitOn(2, "Ann", 180)}, {"Ann", "ann"});
              }),
              "NOTE<<2 found and marked for redaction>>\n");
    EXPECT_EQ(first->undoStack->undoText(), QStringLiteral("2 found and marked for redaction"));
    EXPECT_EQ(notes([&] { w.markHits(first, {hitOn(2, "Phone numbers", 300)}, {"555-123-4567", "Ann"}); }),
              "NOTE<<1 found and marked for redaction>>\n");
    EXPECT_EQ(notes([&] { w.markHits(first, {}, {"never"}); }), "NOTE<<Nothing was marked.>>\n");
    // Two calls marked something and each made one step; the call with no hits made none.
    EXPECT_EQ(first->undoStack->count(), 2);
    // Each term once, case-sensitively, in the order first seen; nothing from a search that marked nothing.
    EXPECT_EQ(w.redactTerms.value(first), (QStringList{"Ann", "ann", "555-123-4567"}));
    const QList<SavedMark> marks = savedMarks(saveAs(first, "hits.pdf"));
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks[0].page, 0);
    EXPECT_EQ(text(marks[0].dict.value(QStringLiteral("/Contents"))), QStringLiteral("Ann"));
    EXPECT_EQ(marks[1].page, 2);
    // Pages 0 and 2 come from the first call. The later hit is also on page 2 and follows the
    // older mark there in /Annots order.
    EXPECT_EQ(text(marks[2].dict.value(QStringLiteral("/Contents"))), QStringLiteral("Phone numbers"));
    // Undoing the marks keeps the terms.
    first->undoStack->undo();
    EXPECT_EQ(w.redactTerms.value(first).size(), 3);

    // Another tab has its own terms; a closed tab's entry goes with it.
    DocumentTab* second = openTab(wordsDoc(1));
    // Opening a tab creates no entry; the first hits marked in it do.
    EXPECT_FALSE(w.redactTerms.contains(second));
    w.markHits(second, {hitOn(0, "Secret", 180)}, {"Secret"});
    EXPECT_EQ(w.redactTerms.value(second), (QStringList{"Secret"}));
    EXPECT_EQ(w.redactTerms.value(first), (QStringList{"Ann", "ann", "555-123-4567"}));
    second->undoStack->clear();   // no question about unsaved changes
    second->undoStack->setClean();
    w.closeTab(w.tabs->indexOf(second));
    // Compares the size because the closed tab's pointer should no longer be used; one entry left
    // means the second tab's has gone.
    EXPECT_EQ(w.redactTerms.size(), 1);
    EXPECT_TRUE(w.redactTerms.contains(first));
}

// Runs the same command four times on one document: cancelled, with a phrase, with patterns, and
// with everything unchecked. Steps and terms add up across the runs, so later counts include the
// earlier ones.
TEST_F(RedactMarking, FindAndRedactFromTheBar)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(wordsDoc(3));
    // Cancelled: nothing.
    answerNextModal([](QWidget* modal) {
        auto* d = qobject_cast<FindRedactDialog*>(modal);
        ASSERT_NE(d, nullptr);
        d->reject();
    });
    EXPECT_EQ(notes([&] { command("redact.find"); }), "");
    EXPECT_EQ(tab->undoStack->count(), 0);

    answerNextModal([](QWidget* modal) {
        auto* d = qobject_cast<FindRedactDialog*>(modal);
        ASSERT_NE(d, nullptr);
        d->phraseEdit->setText(QStringLiteral("ann"));
        // Return in a dialog's line edit usually triggers the default button, so the key press is
        // tested for real instead of calling runSearch().
        QTest::keyClick(d->phraseEdit, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible()) << "Return searches and does not close";
        EXPECT_EQ(d->countLabel->text(), QStringLiteral("2 found"));
        d->markButton->click();
    });
    EXPECT_EQ(notes([&] { command("redact.find"); }), "NOTE<<2 found and marked for redaction>>\n");
    // The phrase as typed comes first, then the spelling found on the pages. Both hits read "Ann",
    // which is therefore listed once.
    EXPECT_EQ(w.redactTerms.value(tab), (QStringList{"ann", "Ann"}));

    // Patterns, with one hit unchecked.
    answerNextModal([](QWidget* modal) {
        auto* d = qobject_cast<FindRedactDialog*>(modal);
        ASSERT_NE(d, nullptr);
        d->modeBox->setCurrentIndex(2);
        d->patternBoxes[0]->setChecked(true);
        d->patternBoxes[1]->setChecked(true);
        d->runSearch();
        // Of the two ticked patterns only the phone number on the third page matches.
        ASSERT_EQ(d->countLabel->text(), QStringLiteral("1 found"));
        d->markButton->click();
    });
    EXPECT_EQ(notes([&] { command("redact.find"); }), "NOTE<<1 found and marked for redaction>>\n");
    // The matched text itself is remembered as the term, while the mark's /Contents below holds
    // the name of the pattern.
    EXPECT_EQ(w.redactTerms.value(tab), (QStringList{"ann", "Ann", "555-123-4567"}));
    const QList<SavedMark> marks = savedMarks(saveAs(tab, "found.pdf"));
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(text(marks[2].dict.value(QStringLiteral("/Contents"))), QStringLiteral("Phone numbers"));
    EXPECT_EQ(marks[2].page, 2);

    // Unchecked everything and marked: the note, no step.
    answerNextModal([](QWidget* modal) {
        auto* d = qobject_cast<FindRedactDialog*>(modal);
        ASSERT_NE(d, nullptr);
        d->phraseEdit->setText(QStringLiteral("Secret"));
        d->runSearch();
        // The search does find "Secret" on the first page; it is the unticking that leaves nothing
        // to mark, so neither a step nor a term may result.
        d->setAllChecked(false);
        d->markButton->click();
    });
    EXPECT_EQ(notes([&] { command("redact.find"); }), "NOTE<<Nothing was marked.>>\n");
    EXPECT_EQ(tab->undoStack->count(), 2);
    EXPECT_FALSE(w.redactTerms.value(tab).contains(QStringLiteral("Secret")));
}

// Starting the task has to do two things: show the redaction bar and make the redaction tool
// current, so that the next gesture on the page already marks.
TEST_F(RedactMarking, TheAllToolsTaskShowsTheRedactBar)
{
    MainWindow& w = window();
    ASSERT_TRUE(MainWindow::toolTaskIds().contains(QStringLiteral("redact")));
    openTab(wordsDoc(1));
    w.runToolTask(QStringLiteral("redact"));
    EXPECT_TRUE(w.redactBar->isVisible());
    EXPECT_EQ(w.currentTool, int(DocumentView::RedactMark));
}

} // namespace
