/*
 * Runs the commands on page objects, and the cropping, through the main window and judges them
 * from three sides: the boxes the engine reads back, the undo stack, and the crop box pdfinfo
 * reports for a saved copy. Test pages are written in PDF space, where y grows upwards, while
 * boxes read back count y downwards from the top of a page 792 points high. A test opens a tab,
 * selects by list number, runs a command and then reads the result; what the window says meanwhile
 * is caught as text such as NOTE<<…>>. The crop dialog is also checked alone.
 */
#include "DocumentWindowTest.h"

#include "CropDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QUndoStack>

#include <gtest/gtest.h>

// The object commands (turn, flip, align, distribute, delete, the object menu and its enable
// rules) and cropping (the dialog, the crop as one undoable edit, its refusals).
namespace {

// Filled rectangles in PDF space (x, y bottom, w, h), each one drawing object.
QByteArray rects(const QList<QRectF>& list)
{
    QByteArray content;
    // A colour, a path and a fill per rectangle keep them apart as objects: {300, 600, 100, 50}
    // becomes "0 0 1 rg 300 600 100 50 re f".
    for (const QRectF& r : list)
        content += QByteArray("0 0 1 rg ") + QByteArray::number(r.x()) + ' ' + QByteArray::number(r.y()) + ' '
                   + QByteArray::number(r.width()) + ' ' + QByteArray::number(r.height()) + " re f\n";
    return content;
}

// A letter page with a 2 x 2 picture drawn 100 x 50 at (72, 600), a drawing and a paragraph.
Fixture::Doc mixedPage()
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts = {{72, 500, QStringLiteral("A short paragraph"), 12}};
    page.resources = "/XObject << /Im1 {{stream:0}} >>";
    // An image fills the unit square, so the cm matrix both sizes it to 100 x 50 and moves it to
    // (72, 600). Q drops that matrix again; without it the rectangle that follows would be scaled
    // too.
    page.content = "q 100 0 0 50 72 600 cm /Im1 Do Q\n" + rects({{300, 600, 100, 50}});
    doc.pages = {page};
    // Four pixels of three bytes make 12. The length is given because the data holds zero bytes,
    // at which a plain C string would end.
    doc.streams = {{"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                    QByteArray("\xff\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00", 12)}};
    return doc;
}

Fixture::Doc drawings(const QList<QRectF>& list)
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.content = rects(list);
    doc.pages = {page};
    return doc;
}

class ObjectCommands : public DocumentWindowTest {
protected:
    DocumentView* view() { return window().currentView(); }
    // Selects entries of page 0 by their list numbers.
    void select(const QList<int>& entries)
    {
        // selectObjects takes pairs of kind and first path step, so list numbers are translated
        // through the view's own list. The numbers must lie within that list; an empty argument
        // hands over no pairs.
        QList<std::pair<int, int>> pairs;
        const QList<DocumentView::ObjectRef>& list = view()->objectsOn(0);
        for (int i : entries)
            pairs.append({list.at(i).kind, list.at(i).path.first()});
        view()->selectObjects(0, pairs);
    }
    // The page's object boxes as the engine reads them now, top-left points.
    QList<QRectF> boxes(DocumentTab* tab)
    {
        // Asks the engine and not the view, so the boxes show what an edit did to the document.
        // Tests index into the result in the engine's order.
        QList<QRectF> out;
        for (const PageObject& o : window().engine->pageObjects(tab->doc.id, 0))
            out << o.bounds;
        return out;
    }
    QString savedCopy(DocumentTab* tab, const QString& name)
    {
        // The path has to be in testNextPath before saveTab runs. A failed save is recorded but
        // doesn't stop the test, and the path is returned all the same.
        const QString path = dir.filePath(name);
        window().testNextPath = path;
        EXPECT_TRUE(window().saveTab(tab, true));
        return path;
    }
    // pdfinfo's CropBox line of page 1: "x1 y1 x2 y2" with two decimals.
    static QString cropBox(const QString& path, int page = 1)
    {
        // The same number for first and last page limits the output to one page, so the first
        // match is the right one. Without a match the result is an empty string, which differs
        // from any box a test expects.
        const Witness::Run r = Witness::run(QStringLiteral("pdfinfo"),
                                            {QStringLiteral("-box"), QStringLiteral("-f"), QString::number(page),
                                             QStringLiteral("-l"), QString::number(page), path});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("CropBox:\\s+([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)"))
                .match(r.output);
        return m.hasMatch() ? QStringList({m.captured(1), m.captured(2), m.captured(3), m.captured(4)}).join(' ')
                            : QString();
    }
};

void expectNear(const QRectF& a, const QRectF& b)
{
    // Position and size are compared one by one, within 0.6 points, so a failure names the value
    // that is off.
    EXPECT_NEAR(a.x(), b.x(), 0.6);
    EXPECT_NEAR(a.y(), b.y(), 0.6);
    EXPECT_NEAR(a.width(), b.width(), 0.6);
    EXPECT_NEAR(a.height(), b.height(), 0.6);
}

} // namespace

TEST_F(ObjectCommands, MenuOrderAndEnableRules)
{
    MainWindow& w = window();
    openTab(mixedPage());
    const QList<DocumentView::ObjectRef>& list = view()->objectsOn(0);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).kind, 4);   // the paragraph's text object comes first on the page
    EXPECT_EQ(list.at(1).kind, 1);
    EXPECT_EQ(list.at(2).kind, 2);

    // The test owns the returned menu, and the submenu read below lives no longer than it does.
    std::unique_ptr<QMenu> menu(w.objectMenu(nullptr));
    QStringList entries;
    for (QAction* a : menu->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->menu()->title() + QStringLiteral(" >") : a->text());
    EXPECT_EQ(entries.join(" | "), "Replace image… | Save image as… | - | Turn 90° clockwise | Turn 90° counterclockwise | "
                                   "Flip horizontally | Flip vertically | - | Align > | - | Delete selected objects");
    QStringList align;
    // The index counts separators: two image entries, a separator at 2, four turns and flips at 3
    // to 6, a separator at 7, then Align at 8.
    for (QAction* a : menu->actions().at(8)->menu()->actions())
        align << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(align.join(" "), "obj.align.left obj.align.hcenter obj.align.right obj.align.top obj.align.vcenter "
                               "obj.align.bottom - obj.align.distH obj.align.distV");

    auto enabled = [&w](const char* id) { return w.commandById(QLatin1String(id))->isEnabled(); };
    // The rules behind the rows: replacing and saving an image need exactly one picture and
    // nothing else, turning, deleting and aligning need at least one object, and distributing
    // needs three, since with two there is nothing in between to move.
    const struct {
        QList<int> selected;
        bool replace, turn, align, distribute;
    } cases[] = {
        {{}, false, false, false, false},
        {{1}, true, true, true, false},     // one picture
        {{2}, false, true, true, false},    // one drawing
        {{0}, false, true, true, false},    // one paragraph
        {{0, 1}, false, true, true, false},
        {{0, 1, 2}, false, true, true, true},
    };
    for (const auto& c : cases) {
        select(c.selected);
        // The enable states are worked out here from the selection just made, so this has to come
        // before they are read.
        w.updateObjectActions();
        SCOPED_TRACE(c.selected.size());
        EXPECT_EQ(enabled("obj.replace"), c.replace);
        EXPECT_EQ(enabled("obj.saveImage"), c.replace);
        EXPECT_EQ(enabled("obj.rotateCw"), c.turn);
        EXPECT_EQ(enabled("obj.delete"), c.turn);
        EXPECT_EQ(enabled("obj.align.left"), c.align);
        EXPECT_EQ(enabled("obj.align.distH"), c.distribute);
        EXPECT_EQ(enabled("obj.align.distV"), c.distribute);
    }

    // In test mode the menu is a MENU line.
    select({2});
    // One drawing is selected, so both image entries and the distribute entries carry "(off)". In
    // this line submenu entries are spelled out behind "Align > " and separators are left out.
    const std::string out = notes([&] { emit view()->objectMenuRequested(QPoint(10, 10)); });
    EXPECT_NE(out.find("MENU<<Replace image… (off) | Save image as… (off) | Turn 90° clockwise | "), std::string::npos) << out;
    EXPECT_NE(out.find(" | Align > Align left | Align > Center horizontally | "), std::string::npos) << out;
    EXPECT_NE(out.find("Align > Distribute vertically (off) | Delete selected objects>>"), std::string::npos) << out;
}

TEST_F(ObjectCommands, AlignDistributeTurnAndDelete)
{
    // Top-left boxes: A (100, 92) 50 x 50, B (200, 92) 50 x 50, C (400, 192) 30 x 30.
    DocumentTab* tab = openTab(drawings({{100, 650, 50, 50}, {200, 650, 50, 50}, {400, 570, 30, 30}}));
    // The tops come from 792 - (650 + 50) = 92 for A and B and 792 - (570 + 30) = 192 for C. The
    // size is asserted because the checks below index into the list.
    ASSERT_EQ(boxes(tab).size(), 3);

    // One object aligned right lands on the page's right edge.
    select({0});
    // A single object has no other to line up with, so the page is the frame: 612 - 50 = 562.
    command("obj.align.right");
    expectNear(boxes(tab).at(0), {562, 92, 50, 50});
    // index() stands just behind the last applied step, so index() - 1 is that step and its label
    // is what Undo would offer.
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Align objects");
    // The same left edges already: no step.
    tab->undoStack->undo();
    select({0, 1});
    command("obj.align.top");
    // Counted after a first align, when the tops are level at 92, so the second run must answer
    // with a note and leave the count alone.
    const int steps = tab->undoStack->count();
    const std::string said = notes([&] { command("obj.align.top"); });
    EXPECT_NE(said.find("NOTE<<Already aligned.>>"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->count(), steps);

    // Two objects turned clockwise keep their relative place: A left of B becomes A above B.
    select({0, 1});
    // Both turn about the centre of their common box, 100 to 250 by 92 to 142, which is (175,
    // 117). A's centre lies 50 to the left of it and goes 50 above, to (175, 67), so its box
    // starts at (150, 42); B's goes 50 below, to (175, 167), which gives (150, 142).
    command("obj.rotateCw");
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Turn objects");
    const QList<QRectF> turned = boxes(tab);
    expectNear(turned.at(0), {150, 42, 50, 50});
    expectNear(turned.at(1), {150, 142, 50, 50});
    // The selection stays for the next command.
    EXPECT_EQ(view()->selectedObjects().size(), 2);

    // Delete clears the selection before the edit.
    int cleared = -1;
    // Connected for one signal only, so a later selection change can't overwrite the answer. If no
    // signal came, the value would still be -1 and not 0.
    QObject::connect(view(), &DocumentView::objectSelectionChanged, view(),
                     [&] { cleared = view()->selectedObjects().size(); }, Qt::SingleShotConnection);
    command("obj.delete");
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(boxes(tab).size(), 1);
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Delete objects");
    tab->undoStack->undo();
    EXPECT_EQ(boxes(tab).size(), 3);
}

TEST_F(ObjectCommands, DistributeMovesTheMiddleOnly)
{
    // Centres at x = 0, 10 and 100.
    DocumentTab* tab = openTab(drawings({{-5, 600, 10, 10}, {5, 500, 10, 10}, {95, 400, 10, 10}}));
    select({0, 1, 2});
    command("obj.align.distH");
    // The outer centres stay at 0 and 100, and the middle one goes from 10 to halfway between
    // them, 50. One drawing starts left of the page, at x = -5, and still counts with its whole
    // width.
    const QList<QRectF> after = boxes(tab);
    EXPECT_NEAR(after.at(0).center().x(), 0, 0.6);
    EXPECT_NEAR(after.at(1).center().x(), 50, 0.6);
    EXPECT_NEAR(after.at(2).center().x(), 100, 0.6);
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Distribute objects");
}

TEST_F(ObjectCommands, ViewRequestsBecomeLabelledEditsAndNudgesGoOn)
{
    DocumentTab* tab = openTab(drawings({{100, 650, 50, 50}}));
    select({0});
    const int page = 0;
    // The signal stands in for a drag in the view. The window makes the edit and takes the label
    // from the kind of matrix: a shift is a move, a scale a resize, a rotation a turn.
    emit view()->objectsTransformRequested(page, view()->selectedObjectParts(), QTransform::fromTranslate(0, 10));
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Move object");
    // The edit dropped the page's selection; the window picked the same object again.
    ASSERT_EQ(view()->selectedObjectParts(), QList<int>({0}));
    // The parts are read from the selection again for this request, so the chain works only
    // because the object was selected anew after the previous edit.
    emit view()->objectsTransformRequested(page, view()->selectedObjectParts(), QTransform::fromScale(2, 1));
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Resize object");
    // Ten degrees also changes the diagonal terms of the matrix (the cosine is about 0.985), so a
    // label taken from these alone would call this a resize.
    QTransform turn;
    turn.rotate(10);
    emit view()->objectsTransformRequested(page, view()->selectedObjectParts(), turn);
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Turn object");
}

// --- Cropping -----------------------------------------------------------------------------------

TEST_F(ObjectCommands, CropDialogFromADraggedRectangle)
{
    openTab(Fixture::numberedPages(1));
    InteractiveScope asking;
    QStringList seen;
    // Set up before the dialog opens, because cropDialog doesn't return until the dialog is
    // closed. Rejecting it leaves the page uncropped.
    answerNextModal([&seen](QWidget* dialog) {
        for (const char* name : {"CropTop", "CropBottom", "CropLeft", "CropRight"})
            seen << dialog->findChild<QDoubleSpinBox*>(QLatin1String(name))->text();
        seen << dialog->findChild<QLineEdit*>(QStringLiteral("CropPages"))->text();
        seen << dialog->findChild<QLabel*>(QStringLiteral("CropResult"))->text();
        static_cast<QDialog*>(dialog)->reject();
    });
    // On a page of 612 x 792 the rectangle leaves 612 - 540 = 72 points at the right and 792 - 720
    // = 72 at the bottom, one inch each. What remains is 468 x 648 points, 6.50 x 9.00 in.
    window().cropDialog(0, QRectF(QPointF(72, 72), QPointF(540, 720)));
    EXPECT_EQ(seen, QStringList({"1.00 in", "1.00 in", "1.00 in", "1.00 in", "1",
                                 "Page 1 becomes 6.50 × 9.00 in (from 8.50 × 11.00 in)."}));
}

TEST_F(ObjectCommands, CropDialogStates)
{
    CropOptions o;
    // Two margins of 309.6 points take 619.2 from a page 612 wide, so nothing is left.
    o.left = o.right = 4.3 * 72;
    CropDialog dialog(o, 0, QSizeF(612, 792), 3);
    EXPECT_EQ(dialog.resultLabel()->text(), "<span style='color:#b00020'>The margins leave nothing of page 1.</span>");
    auto* reset = dialog.findChild<QCheckBox*>(QStringLiteral("CropReset"));
    auto* white = dialog.findChild<QCheckBox*>(QStringLiteral("CropWhite"));
    white->setChecked(true);
    EXPECT_EQ(dialog.resultLabel()->text(), "Each page is cropped to what is drawn on it.");
    EXPECT_FALSE(dialog.findChild<QDoubleSpinBox*>(QStringLiteral("CropLeft"))->isEnabled());
    // The white box was ticked before, yet the result line now speaks of the reset and that box is
    // disabled: reset takes precedence over trimming, as trimming does over the margins.
    reset->setChecked(true);
    EXPECT_EQ(dialog.resultLabel()->text(), "The pages show all of themselves again.");
    EXPECT_FALSE(white->isEnabled());
    // Margins are held in hundredths of an inch.
    CropOptions fine;
    fine.left = 100;   // 1.3888… in
    // 100 / 72 is shown as 1.39 in and comes back as 100.08 points, so options() may differ
    // slightly from what the dialog was given.
    EXPECT_DOUBLE_EQ(CropDialog(fine, 0, QSizeF(612, 792), 3).options().left, 1.39 * 72);
}

TEST_F(ObjectCommands, CropRefusals)
{
    MainWindow& w = window();
    Fixture::Doc doc = Fixture::numberedPages(5);
    // Indexes 1 and 4 are pages 2 and 5. Margins of 72 on both sides need more than 144 points,
    // and these pages have 100. The other three would fit, but one page without room refuses the
    // whole crop.
    doc.pages[1].width = doc.pages[1].height = 100;
    doc.pages[4].width = doc.pages[4].height = 100;
    DocumentTab* tab = openTab(doc);
    const int steps = tab->undoStack->count();
    CropOptions margins;
    margins.left = margins.right = margins.top = margins.bottom = 72;
    std::string said = notes([&] { EXPECT_FALSE(w.applyCrop(tab, margins)); });
    EXPECT_NE(said.find("NOTE<<The margins leave nothing of page 2, 5. Nothing was cropped.>>"), std::string::npos) << said;
    // Below the first page, beyond the fifth, and not a number: the three get the same answer.
    for (const char* pages : {"0", "7", "x"}) {
        margins.pages = QLatin1String(pages);
        said = notes([&] { EXPECT_FALSE(w.applyCrop(tab, margins)); });
        EXPECT_NE(said.find("NOTE<<Those pages aren't in this document (it has 5).>>"), std::string::npos) << pages;
    }
    // A refusal must leave neither an undo step nor a changed page size; a cropped first page
    // would be 468 wide.
    EXPECT_EQ(tab->undoStack->count(), steps);
    EXPECT_DOUBLE_EQ(tab->doc.pageSizes.at(0).width(), 612);
}

TEST_F(ObjectCommands, CropWhiteMarginsAndReset)
{
    MainWindow& w = window();
    Fixture::Doc doc = drawings({{0, 692, 100, 100}});   // at the top-left corner
    doc.pages.append(Fixture::Page());                    // blank
    DocumentTab* tab = openTab(doc);

    // Trimming to what is drawn: two points round it, never past the page; the blank page stays.
    CropOptions white;
    white.white = true;
    white.pages = QStringLiteral("1-2");
    const std::string said = notes([&] { EXPECT_TRUE(w.applyCrop(tab, white)); });
    EXPECT_NE(said.find("NOTE<<Cropped. Blank pages were left as they are: 2.>>"), std::string::npos) << said;
    const QString trimmed = savedCopy(tab, "white.pdf");
    const QStringList box = cropBox(trimmed).split(' ');
    // Guards the four reads below, since cropBox gives an empty string when it finds no box.
    ASSERT_EQ(box.size(), 4);
    // The drawing spans 0 to 100 by 692 to 792. Two points more on each side would be -2, 690, 102
    // and 794, and the page's edges hold the first at 0 and the last at 792.
    EXPECT_NEAR(box.at(0).toDouble(), 0, 0.6);
    EXPECT_NEAR(box.at(1).toDouble(), 690, 0.6);
    EXPECT_NEAR(box.at(2).toDouble(), 102, 0.6);
    EXPECT_NEAR(box.at(3).toDouble(), 792, 0.6);
    EXPECT_EQ(cropBox(trimmed, 2), "0.00 0.00 612.00 792.00");

    CropOptions margins;
    margins.left = margins.right = margins.top = margins.bottom = 72;
    margins.pages = QStringLiteral("2");
    ASSERT_TRUE(w.applyCrop(tab, margins));
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Crop pages");
    EXPECT_EQ(cropBox(savedCopy(tab, "margins.pdf"), 2), "72.00 72.00 540.00 720.00");
    // The tab's own page sizes follow the crop as well: 612 - 2 * 72 = 468.
    EXPECT_DOUBLE_EQ(tab->doc.pageSizes.at(1).width(), 468);

    CropOptions reset;
    reset.reset = true;
    ASSERT_TRUE(w.applyCrop(tab, reset));
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Remove cropping");
    const QString whole = savedCopy(tab, "reset.pdf");
    EXPECT_EQ(cropBox(whole), "0.00 0.00 612.00 792.00");
    EXPECT_EQ(cropBox(whole, 2), "0.00 0.00 612.00 792.00");
    // Undo brings the earlier boxes back, step by step.
    tab->undoStack->undo();
    EXPECT_EQ(cropBox(savedCopy(tab, "undo1.pdf"), 2), "72.00 72.00 540.00 720.00");
    // The first undo took back the reset and this one takes back the margins, so page 2 is whole
    // again while page 1 keeps the trimmed box from the first crop.
    tab->undoStack->undo();
    const QString first = savedCopy(tab, "undo2.pdf");
    EXPECT_EQ(cropBox(first, 2), "0.00 0.00 612.00 792.00");
    // The lower edge is near 690 and not exact to the decimals, so its first three characters are
    // compared. value(1) gives an empty string where at(1) would fail on a missing box.
    EXPECT_EQ(cropBox(first).split(' ').value(1).left(3), "690");
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(first, &report)) << report.toStdString();
}
