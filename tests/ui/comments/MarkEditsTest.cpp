#include "DocumentWindowTest.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "EngineTestAccess.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <QJsonObject>
#include <QLineEdit>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <optional>

// Editing, moving and resizing marks that are on the page: what each kind of mark does when it is
// activated, the two ways a mark moves, and what undo, redo and failures leave behind.
namespace {

// One page whose marks came from another program, by name:
//   ft1  FreeText with its own appearance      st1  stamp           hl1  highlight
//   sq1  square       ci1  circle       in1  ink       tx1  sticky note
//   quillmar-hl  a highlight named as this program names its marks     (#9) a nameless square
//   fs14, fs8  Fill & Sign texts 14 and 8 points high      fsck  a Fill & Sign check mark (ink)
//   fa1  a file attachment whose stored name is `attached`
Fixture::Doc markedPage(const QByteArray& attached = "../../x.sh")
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 200 50]", "0 0 1 rg 0 0 200 50 re f"},
                   {"/Type /XObject /Subtype /Form /BBox [0 0 100 50]", "1 0 0 RG 2 w 1 1 98 48 re S"},
                   {"/Type /EmbeddedFile", "attached text\n"}};
    doc.pages[0].annots = {
        "<< /Subtype /FreeText /Rect [100 600 300 650] /NM (ft1) /Contents (Old words) /T (Other) /DA (/Helv 12 Tf 0 g)"
        " /M (D:20200101000000Z) /C [1 0 0] /F 4 /AP << /N {{stream:0}} >> >>",
        "<< /Subtype /Stamp /Rect [100 400 200 450] /NM (st1) /Name /Approved /F 4 /AP << /N {{stream:1}} >> >>",
        "<< /Subtype /Highlight /Rect [72 700 200 714] /NM (hl1) /C [1 1 0] /QuadPoints [72 714 200 714 72 700 200 700] >>",
        "<< /Subtype /Square /Rect [300 300 360 340] /NM (sq1) /C [0 0 1] >>",
        "<< /Subtype /Circle /Rect [380 300 440 340] /NM (ci1) /C [0 0 1] >>",
        "<< /Subtype /Ink /Rect [450 300 500 340] /NM (in1) /InkList [[455 305 495 335]] /C [0 0 1] >>",
        "<< /Subtype /Text /Rect [500 500 520 520] /NM (tx1) /Contents (note) /T (Other) /C [1 1 0] >>",
        "<< /Subtype /Highlight /Rect [72 680 200 694] /NM (quillmar-hl) /C [1 1 0]"
        " /QuadPoints [72 694 200 694 72 680 200 680] >>",
        "<< /Subtype /Square /Rect [300 200 360 240] /C [0 1 0] >>",
        "<< /Subtype /FreeText /Rect [100 150 200 164] /NM (fs14) /Subj (Fill & Sign) /Contents (fourteen)"
        " /DA (/Helv 9 Tf 0 g) >>",
        "<< /Subtype /FreeText /Rect [100 120 200 128] /NM (fs8) /Subj (Fill & Sign) /Contents (eight)"
        " /DA (/Helv 5 Tf 0 g) >>",
        "<< /Subtype /Ink /Rect [250 120 270 140] /NM (fsck) /Subj (Fill & Sign) /InkList [[252 130 258 124 268 138]] >>",
        "<< /Subtype /FileAttachment /Rect [560 700 580 720] /NM (fa1) /Name /Paperclip"
        " /FS << /Type /Filespec /F (" + attached + ") /UF (" + attached + ") /EF << /F {{stream:2}} >> >> >>",
    };
    return doc;
}

class MarkEdits : public DocumentWindowTest {
protected:
    std::optional<AnnotInfo> mark(DocumentTab* tab, const QString& name)
    {
        std::optional<AnnotInfo> found;
        for (const AnnotInfo& annot : window().engine->annotations(tab->doc.id, 0))
            if (annot.nm == name)
                found = annot;
        return found;
    }
    QList<int> snapshots(DocumentTab* tab) { return PdfEngineTestAccess::snapshotIds(*window().engine, tab->doc.id); }
};

TEST_F(MarkEdits, FillAndSignTextsOpenTheirEditorAtTheirSizeAndOtherFillMarksDoNothing)
{
    DocumentTab* tab = openTab(markedPage());
    MainWindow& w = window();
    DocumentView* view = w.currentView();
    // At 400 % a point is about five pixels, so half points show in the editor's font.
    view->setZoom(4);
    // The font an editor of that size shows, from the view itself.
    auto fontAt = [&](double size) {
        view->editFillText(0, QPointF(10, 10), size, QString(), QString());
        const QFont font = view->fieldEditor()->font();
        view->cancelFieldEdit();
        return font;
    };
    const struct {
        const char* name;
        double size;
    } cases[] = {{"fs14", 9}, {"fs8", 6}};
    for (const auto& c : cases) {
        const QFont expected = fontAt(c.size);
        w.editMark(0, QLatin1String(c.name));
        ASSERT_TRUE(view->fieldEditing()) << c.name;
        EXPECT_EQ(view->fieldEditor()->font(), expected) << c.name;
        EXPECT_EQ(view->editorText(), mark(tab, QLatin1String(c.name))->contents) << c.name;
        view->cancelFieldEdit();
        EXPECT_NE(fontAt(c.size + 0.5), expected) << c.name;
    }
    // A check mark opens nothing and asks nothing.
    w.testNextText = QStringLiteral("never asked");
    w.editMark(0, QStringLiteral("fsck"));
    EXPECT_FALSE(view->fieldEditing());
    EXPECT_EQ(w.testNextText, QStringLiteral("never asked"));
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST_F(MarkEdits, ANewTextIsOneStepThatUndoesToTheWholeRecord)
{
    DocumentTab* tab = openTab(markedPage());
    MainWindow& w = window();
    // The same text again, and a mark that is not there, record nothing.
    w.testNextText = QStringLiteral("note");
    w.editMark(0, QStringLiteral("tx1"));
    w.editMark(0, QStringLiteral("missing"));
    EXPECT_EQ(tab->undoStack->count(), 0);

    const AnnotInfo old = *mark(tab, QStringLiteral("tx1"));
    w.testNextText = QStringLiteral("First line\nSecond line");
    const std::string said = notes([&] { w.editMark(0, QStringLiteral("tx1")); });
    EXPECT_NE(said.find("NOTE<<Edit comment>>"), std::string::npos) << said;
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Edit comment"));
    std::optional<AnnotInfo> edited = mark(tab, QStringLiteral("tx1"));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->contents, QStringLiteral("First line\nSecond line"));
    EXPECT_EQ(edited->author, old.author);
    // The engine draws a note as its icon, centred where the note was.
    EXPECT_EQ(edited->rect.center(), old.rect.center());
    EXPECT_EQ(edited->color, old.color);

    tab->undoStack->undo();
    const std::optional<AnnotInfo> back = mark(tab, QStringLiteral("tx1"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->contents, QStringLiteral("note"));
    EXPECT_EQ(back->author, old.author);
    EXPECT_EQ(back->rect.center(), old.rect.center());
    EXPECT_EQ(back->subtype, 1);
    tab->undoStack->redo();
    edited = mark(tab, QStringLiteral("tx1"));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->contents, QStringLiteral("First line\nSecond line"));
}

TEST_F(MarkEdits, ADrawnTextBoxIsLaidOutAgainAndKeepsItsLook)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    MainWindow& w = window();
    DocumentView* view = w.currentView();
    w.toolColors.insert(DocumentView::TextBox, QColor(30, 142, 74));
    w.markWidth = 3;
    w.testNextText = QStringLiteral("Short");
    emit view->rectMarked(DocumentView::TextBox, 0, QRectF(100, 100, 150, 40));
    ASSERT_EQ(w.engine->annotations(tab->doc.id, 0).size(), 1);
    const AnnotInfo box = w.engine->annotations(tab->doc.id, 0).first();

    // The tool's colour and width have changed since: the box keeps its own.
    w.toolColors.insert(DocumentView::TextBox, QColor(43, 95, 168));
    w.markWidth = 1;
    w.testNextText = QStringLiteral("A much longer text that needs several lines in a box this narrow, so it grows");
    w.editMark(0, box.nm);
    ASSERT_EQ(tab->undoStack->count(), 2);
    const std::optional<AnnotInfo> edited = mark(tab, box.nm);
    ASSERT_TRUE(edited);
    EXPECT_TRUE(edited->contents.startsWith(QStringLiteral("A much longer")));
    EXPECT_EQ(edited->author, box.author);
    EXPECT_EQ(edited->color.rgb(), box.color.rgb());
    EXPECT_NEAR(edited->rect.left(), box.rect.left(), 0.1);
    EXPECT_NEAR(edited->rect.top(), box.rect.top(), 0.1);
    EXPECT_NEAR(edited->rect.width(), box.rect.width(), 0.1);
    EXPECT_GT(edited->rect.height(), box.rect.height() + 10) << "the box grows to hold its text";
    // Its drawing is the new text: the record the engine hands back holds the border width and
    // paths of a box laid out anew.
    PdfEngine::EditResult removed = w.engine->removeAnnot(tab->doc.id, 0, box.nm);
    ASSERT_TRUE(removed.ok && removed.removed.size() == 1);
    const AnnotSpec record = removed.removed.first();
    EXPECT_DOUBLE_EQ(record.borderWidth, 3);
    EXPECT_FALSE(record.paths.isEmpty());
    EXPECT_FALSE(record.paths.first().fill.isValid()) << "the tool's fill: none";
}

// A text box another program drew shows its new text in every reader: its appearance is drawn
// anew (in the box's size, colour and border), and every other key keeps its value.
TEST_F(MarkEdits, AFreeTextFromTheFileShowsItsNewText)
{
    DocumentTab* tab = openTab(markedPage());
    MainWindow& w = window();
    w.testNextText = QStringLiteral("New words\nand a second line");
    w.editMark(0, QStringLiteral("ft1"));
    ASSERT_EQ(tab->undoStack->count(), 1);
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    w.testNextPath = saved;
    ASSERT_TRUE(w.saveTab(tab, true));
    ASSERT_TRUE(Witness::qpdfCheck(saved));

    auto freeText = [](const QString& path) {
        const QJsonObject objects = Witness::qpdfObjectValues(path);
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject dict = it.value().toObject();
            if (dict.value(QStringLiteral("/NM")).toString() == QLatin1String("u:ft1"))
                return dict;
        }
        return QJsonObject();
    };
    QJsonObject before = freeText(writePdf(QStringLiteral("orig.pdf"), markedPage()));
    QJsonObject after = freeText(saved);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:New words\nand a second line"));
    // Every other key of the mark keeps its value and none is added (the engine's own test
    // compares the references too, which a save may number anew).
    EXPECT_EQ(after.keys(), before.keys());
    for (const QString& key : before.keys()) {
        if (key != QLatin1String("/Contents") && key != QLatin1String("/AP") && key != QLatin1String("/P")) {
            EXPECT_EQ(after.value(key), before.value(key)) << key.toStdString();
        }
    }

    // As pdftoppm draws the saved page at 72 dpi: the old look (a blue box over 100..300 x
    // 142..192 of the page from the top) is gone; the two lines of 12-point black text are there,
    // the second one below the first, inside the red 1-point border of the box's /C.
    const QString prefix = dir.filePath(QStringLiteral("page"));
    const Witness::Run r = Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"),
                                                                     QStringLiteral("72"), QStringLiteral("-singlefile"),
                                                                     saved, prefix});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const QImage page(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(page.isNull());
    int blue = 0;
    int inkFirstLine = 0;
    int inkSecondLine = 0;
    for (int y = 143; y < 192; ++y) {
        for (int x = 102; x < 298; ++x) {
            const QColor c = page.pixelColor(x, y);
            blue += c.blue() > 200 && c.red() < 80 ? 1 : 0;
            if (qGray(c.rgb()) < 100)
                (y < 160 ? inkFirstLine : inkSecondLine) += 1;
        }
    }
    EXPECT_EQ(blue, 0);
    EXPECT_GT(inkFirstLine, 40);
    EXPECT_GT(inkSecondLine, 40);
    EXPECT_GT(page.pixelColor(200, 142).red(), 200);
    EXPECT_LT(page.pixelColor(200, 142).green(), 150);
}

TEST_F(MarkEdits, AnAdditionThatFailsPutsTheMarkBackAndRecordsNothing)
{
    DocumentTab* tab = openTab(markedPage());
    MainWindow& w = window();
    const struct {
        const char* label;
        std::function<void()> act;
        const char* name;
    } cases[] = {
        {"Edit comment",
         [&] {
             w.testNextText = QStringLiteral("changed");
             w.editMark(0, QStringLiteral("tx1"));
         },
         "tx1"},
        {"Move comment",
         [&] { w.transformMark(w.currentView(), 0, QStringLiteral("sq1"), {300, 452, 60, 40}, {320, 452, 60, 40}); },
         "sq1"},
    };
    for (const auto& c : cases) {
        const AnnotInfo old = *mark(tab, QLatin1String(c.name));
        w.testReplaceFault = QStringLiteral("the disk is full");
        const std::string said = notes(c.act);
        EXPECT_NE(said.find(std::string("NOTE<<") + c.label + " didn't work: the disk is full>>"), std::string::npos)
            << said;
        EXPECT_EQ(tab->undoStack->count(), 0) << c.label;
        const std::optional<AnnotInfo> kept = mark(tab, QLatin1String(c.name));
        ASSERT_TRUE(kept) << c.label;
        EXPECT_EQ(kept->contents, old.contents) << c.label;
        EXPECT_EQ(kept->rect.center(), old.rect.center()) << c.label;
    }
}

TEST_F(MarkEdits, AttachedFileNamesReachTheGateAsTheirLastComponentOnly)
{
    // The stored name as the file holds it (PDF string syntax), what the gate says, and the name
    // the copy is opened under (empty: nothing is opened). A name is read up to a NUL.
    const struct {
        QByteArray stored;
        const char* said;
        const char* opened;
    } cases[] = {
        {"../../x.sh", "Quillmar does not open \"x.sh\"", ""},
        {"../../notes.txt", "", "notes.txt"},
        {"..\\\\..\\\\notes.txt", "", "notes.txt"},
        {"../../evil\\000/../../x.txt", "Quillmar does not open \"evil\"", ""},
        {"notes.txt\\000/../../../x.txt", "", "notes.txt"},
    };
    UrlCatcher catcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.constData());
        DocumentTab* tab = openTab(markedPage(c.stored));
        MainWindow& w = window();
        catcher.urls.clear();
        QString said;
        {
            InteractiveScope asking;
            answerNextBox(*c.opened ? QMessageBox::Open : QMessageBox::Ok, &said);
            w.editMark(0, QStringLiteral("fa1"));
        }
        if (*c.said) {
            EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
        }
        if (*c.opened) {
            ASSERT_EQ(catcher.urls.size(), 1);
            const QFileInfo copy(catcher.urls.first().toLocalFile());
            ASSERT_TRUE(w.attachmentFolder);
            EXPECT_EQ(copy.absolutePath(), QDir(w.attachmentFolder->path()).absolutePath());
            EXPECT_EQ(copy.fileName(), QLatin1String(c.opened));
            EXPECT_EQ(catcher.contents.first(), QByteArray("attached text\n"));
        } else {
            EXPECT_TRUE(catcher.urls.isEmpty());
        }
        EXPECT_EQ(tab->undoStack->count(), 0);
        w.closeTab(w.tabs->indexOf(tab));
    }
    // Nothing was written beside the gate's folder or above it.
    ASSERT_TRUE(window().attachmentFolder);
    const QDir folder(window().attachmentFolder->path());
    for (const char* up : {"..", "../..", "../../.."}) {
        const QDir place(folder.absoluteFilePath(QLatin1String(up)));
        for (const char* name : {"x.sh", "x.txt", "notes.txt", "evil"})
            EXPECT_FALSE(QFile::exists(place.filePath(QLatin1String(name)))) << place.path().toStdString() << name;
    }
}

// --- Moving and resizing ------------------------------------------------------------------------

TEST_F(MarkEdits, ASizeChangeOfMoreThanFiveHundredthsIsAResize)
{
    DocumentTab* tab = openTab(markedPage());
    MainWindow& w = window();
    const QRectF from = mark(tab, QStringLiteral("sq1"))->rect;
    const struct {
        double dx, dw;
        const char* label;
    } cases[] = {{10, 0, "Move comment"}, {0, 0.04, "Move comment"}, {0, 0.06, "Resize comment"}};
    QRectF at = from;
    for (const auto& c : cases) {
        const QRectF to(at.x() + c.dx, at.y(), at.width() + c.dw, at.height());
        w.transformMark(nullptr, 0, QStringLiteral("sq1"), at, to);
        EXPECT_EQ(tab->undoStack->undoText(), QLatin1String(c.label)) << c.dw;
        at = mark(tab, QStringLiteral("sq1"))->rect;
    }
    EXPECT_EQ(tab->undoStack->count(), 3);
    EXPECT_NEAR(at.x(), from.x() + 10, 0.1);
}

TEST_F(MarkEdits, WhatTheProgramCanRebuildMovesAsARecordAndTheRestInPlace)
{
    // The path shows in what is kept: an in-place move holds a snapshot of the document, a record
    // move none; a mark that is gone fails in the removal of the record path.
    const struct {
        const char* name;
        bool inPlace;
    } cases[] = {{"tx1", false}, {"sq1", false}, {"ci1", false}, {"in1", false}, {"quillmar-hl", false},
                 {"hl1", true},  {"st1", true}};
    DocumentTab* tab = openTab(markedPage());
    MainWindow& w = window();
    for (const auto& c : cases) {
        const QRectF from = mark(tab, QLatin1String(c.name))->rect;
        w.transformMark(nullptr, 0, QLatin1String(c.name), from, from.translated(5, 5));
        EXPECT_EQ(snapshots(tab).size(), c.inPlace ? 1 : 0) << c.name;
        EXPECT_NEAR(mark(tab, QLatin1String(c.name))->rect.center().x(), from.center().x() + 5, 0.1) << c.name;
        tab->undoStack->undo();
        EXPECT_NEAR(mark(tab, QLatin1String(c.name))->rect.center().x(), from.center().x(), 0.1) << c.name;
        EXPECT_TRUE(snapshots(tab).isEmpty()) << c.name;
    }
    const std::string said =
        notes([&] { w.transformMark(nullptr, 0, QStringLiteral("missing"), {10, 10, 20, 20}, {20, 20, 20, 20}); });
    EXPECT_NE(said.find("NOTE<<Move comment didn't work: That comment is not on the page any more.>>"),
              std::string::npos)
        << said;
}

TEST_F(MarkEdits, AnInPlaceMoveUndoesThroughItsSnapshotWhichGoesWithItsCommand)
{
    DocumentTab* tab = openTab(markedPage());
    MainWindow& w = window();
    const QRectF from = mark(tab, QStringLiteral("st1"))->rect;
    const QRectF to = from.translated(30, -20);
    w.transformMark(nullptr, 0, QStringLiteral("st1"), from, to);
    ASSERT_EQ(tab->undoStack->count(), 1);
    const QList<int> first = snapshots(tab);
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(mark(tab, QStringLiteral("st1"))->hasAppearance);

    tab->undoStack->undo();
    EXPECT_NEAR(mark(tab, QStringLiteral("st1"))->rect.x(), from.x(), 0.1);
    EXPECT_TRUE(snapshots(tab).isEmpty()) << "the undo consumed its snapshot";
    tab->undoStack->redo();
    EXPECT_NEAR(mark(tab, QStringLiteral("st1"))->rect.x(), to.x(), 0.1);
    const QList<int> second = snapshots(tab);
    ASSERT_EQ(second.size(), 1);
    EXPECT_GT(second.first(), first.first()) << "the redo keeps the snapshot of its own run";

    // A step that is done keeps its snapshot until the stack lets go of the command.
    tab->undoStack->clear();
    EXPECT_TRUE(snapshots(tab).isEmpty());

    // Nudging again and again keeps one snapshot per step, each gone with its step.
    QRectF at = mark(tab, QStringLiteral("st1"))->rect;
    for (int i = 0; i < 3; ++i) {
        w.transformMark(nullptr, 0, QStringLiteral("st1"), at, at.translated(10, 0));
        at = mark(tab, QStringLiteral("st1"))->rect;
    }
    EXPECT_EQ(snapshots(tab).size(), 3);
    tab->undoStack->undo();
    w.transformMark(nullptr, 0, QStringLiteral("st1"), mark(tab, QStringLiteral("st1"))->rect,
                    mark(tab, QStringLiteral("st1"))->rect.translated(0, 10));
    EXPECT_EQ(snapshots(tab).size(), 3) << "the undone step went with its snapshot, the new one brought its own";
}

TEST_F(MarkEdits, AResizedDrawnTextBoxIsLaidOutAtTwelvePointsWithoutFillWhileAMoveOnlyShiftsIt)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    MainWindow& w = window();
    MarkStyle style;
    style.color = QColor(217, 48, 37);
    style.fill = QColor(255, 240, 160);
    style.width = 2;
    style.fontSize = 20;
    const QString text = QStringLiteral("Some words in a box");
    ASSERT_TRUE(w.addMarks(tab, {AnnotBuilder::textBox(0, QRectF(100, 100, 200, 60), text, style)},
                           QStringLiteral("Add text box")));
    const AnnotInfo box = w.engine->annotations(tab->doc.id, 0).first();
    auto record = [&](const QString& name) {
        // Taken out and put back, to read the record the engine holds.
        const PdfEngine::EditResult out = w.engine->removeAnnot(tab->doc.id, 0, name);
        EXPECT_TRUE(out.ok && out.removed.size() == 1);
        const AnnotSpec spec = out.removed.value(0);
        EXPECT_TRUE(w.engine->addAnnot(tab->doc.id, spec).ok);
        return spec;
    };
    auto bounds = [](const AnnotSpec& spec) {
        QRectF r;
        for (const AnnotPath& p : spec.paths)
            r = r.united(p.path.boundingRect());
        return r;
    };
    const AnnotSpec drawn = record(box.nm);
    // The frame is the first path; its fill is the box's.
    auto filled = [](const AnnotSpec& spec) { return !spec.paths.isEmpty() && spec.paths.first().fill.isValid(); };
    ASSERT_TRUE(filled(drawn));

    // A move shifts the drawing as it is.
    const QRectF from = box.rect;
    w.transformMark(nullptr, 0, box.nm, from, from.translated(40, 30));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Move comment"));
    const AnnotSpec moved = record(box.nm);
    EXPECT_TRUE(filled(moved));
    const QRectF shifted = bounds(drawn).translated(40, 30);
    const QRectF got = bounds(moved);
    EXPECT_NEAR(got.x(), shifted.x(), 0.01);
    EXPECT_NEAR(got.width(), shifted.width(), 0.01);

    // A resize lays the text out again: 12 points, no fill, the same name and author.
    const QRectF at = mark(tab, box.nm)->rect;
    const QRectF to(at.x(), at.y(), at.width() + 80, at.height() + 20);
    w.transformMark(nullptr, 0, box.nm, at, to);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Resize comment"));
    const AnnotSpec resized = record(box.nm);
    EXPECT_FALSE(filled(resized));
    EXPECT_EQ(resized.T, drawn.T);
    EXPECT_EQ(resized.CreationDate, drawn.CreationDate);
    MarkStyle twelve;
    twelve.color = drawn.color;
    twelve.width = drawn.borderWidth;
    twelve.fontSize = 12;
    const AnnotSpec expected =
        AnnotBuilder::textBox(0, to.adjusted(drawn.borderWidth, drawn.borderWidth, -drawn.borderWidth,
                                             -drawn.borderWidth),
                              text, twelve);
    EXPECT_NEAR(bounds(resized).height(), bounds(expected).height(), 0.01);
    EXPECT_NEAR(bounds(resized).width(), bounds(expected).width(), 0.01);
    // Undo brings the moved box back with its fill.
    tab->undoStack->undo();
    EXPECT_TRUE(filled(record(box.nm)));
}

TEST_F(MarkEdits, AMovedMarkIsSelectedAgainInTheViewThatAskedUnderItsNewName)
{
    DocumentTab* tab = openTab(markedPage());
    MainWindow& w = window();
    DocumentView* view = w.currentView();
    // The nameless square is given a lasting name before it moves; the stamp keeps its name in place.
    const QString nameless = QStringLiteral("#8");
    ASSERT_TRUE(mark(tab, nameless));
    const QRectF square = mark(tab, nameless)->rect;
    w.transformMark(view, 0, nameless, square, square.translated(0, 20));
    int page = -1;
    const QString selected = view->selectedAnnot(&page);
    EXPECT_EQ(page, 0);
    EXPECT_FALSE(selected.isEmpty());
    EXPECT_FALSE(selected.startsWith(QLatin1Char('#'))) << selected.toStdString();
    ASSERT_TRUE(mark(tab, selected));
    EXPECT_NEAR(mark(tab, selected)->rect.y(), square.y() + 20, 0.1);

    const QRectF stamp = mark(tab, QStringLiteral("st1"))->rect;
    w.transformMark(view, 0, QStringLiteral("st1"), stamp, stamp.translated(20, 0));
    EXPECT_EQ(view->selectedAnnot(), QStringLiteral("st1"));
    // A failed move selects nothing new.
    view->selectAnnot(-1, QString());
    notes([&] { w.transformMark(view, 0, QStringLiteral("missing"), stamp, stamp.translated(20, 0)); });
    EXPECT_TRUE(view->selectedAnnot().isEmpty());
}

} // namespace

