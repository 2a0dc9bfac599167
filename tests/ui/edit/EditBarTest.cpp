/*
 * Two groups of tests share this code: one adds, replaces and saves pictures on a page, the other
 * opens and leaves the editing mode and inspects its bar. In a scripted run the window takes file
 * names from its test members instead of a dialog, so a path is set before the command that uses
 * it. Adding a picture selects it and switches to the objects tool, and the later replace and save
 * steps work on the selection. Results are read from the printed notes, the view, the undo stack,
 * the engine and the written files.
 */
#include "DocumentWindowTest.h"

#include "AllToolsPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

// Pictures added, replaced and saved from the objects tool, on the real engine; the Edit a PDF
// mode, its bar and the All tools entries that open it.
namespace {

// Encodes in memory, so a test keeps the exact bytes it puts into a file and can compare a saved
// copy with them. JPEG at quality 90 is lossy, so colours are checked only on pictures that stay
// PNG.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// One opaque colour all over, so any single pixel tells which picture is being looked at.
QImage picture(int w, int h, QColor colour = QColor(30, 120, 200))
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

void expectNear(const QRectF& a, const QRectF& b)
{
    EXPECT_NEAR(a.x(), b.x(), 0.6);
    EXPECT_NEAR(a.y(), b.y(), 0.6);
    EXPECT_NEAR(a.width(), b.width(), 0.6);
    EXPECT_NEAR(a.height(), b.height(), 0.6);
}

class Pictures : public DocumentWindowTest {
protected:
    DocumentView* view() { return window().currentView(); }
    // Adds the picture file as the user would; the window says what happened.
    std::string add(const QString& path)
    {
        // The path has to be queued first, because adding a picture asks for it. notes() runs the
        // call and hands back what was printed meanwhile.
        window().testNextPath = path;
        return notes([this] { window().addImageFromFile(); });
    }
    QList<DocumentView::ObjectRef> selected() { return view()->selectedObjects(); }
    static bool said(const std::string& out, const QString& note)
    {
        // The closing >> is part of the match, so a note that merely begins with the expected
        // words doesn't count.
        return out.find((QStringLiteral("NOTE<<") + note + QStringLiteral(">>")).toStdString()) != std::string::npos;
    }
};

} // namespace

TEST_F(Pictures, TheDialogAsksForPicturesAndScriptsQueueTheirAnswers)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    {
        InteractiveScope interactive;
        QStringList filters;
        // The answer is registered before the call, since the dialog blocks until it is closed.
        // The lambda copies the filters while the dialog still exists and then rejects it.
        answerNextModal([&filters](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_TRUE(dialog);
            filters = dialog->nameFilters();
            dialog->reject();
        });
        w.addImageFromFile();
        EXPECT_EQ(filters, QStringList({"Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.tif *.tiff *.webp)", "All files (*)"}));
        // Cancelled: the tool was not switched, nothing was added.
        EXPECT_EQ(w.currentTool, int(DocumentView::Select));
        EXPECT_FALSE(w.currentTab()->undoStack->canUndo());
    }
    // In scripted runs the queued files go first, then the single answer.
    w.testPendingPaths = {QStringLiteral("a.png"), QStringLiteral("b.png")};
    w.testNextPath = QStringLiteral("c.png");
    // Each answer is used once: the two queued paths in order, then testNextPath, and an empty
    // string when nothing is left.
    EXPECT_EQ(w.askPicturePath(QStringLiteral("Add image")), "a.png");
    EXPECT_EQ(w.askPicturePath(QStringLiteral("Add image")), "b.png");
    EXPECT_EQ(w.askPicturePath(QStringLiteral("Add image")), "c.png");
    EXPECT_EQ(w.askPicturePath(QStringLiteral("Add image")), "");
}

TEST_F(Pictures, PlacedAtNinetySixPixelsAnInchCentredAndAtMostSixtyPercent)
{
    // The pages are 612 by 792 points. 960 x 480 pixels at 96 an inch are 720 x 360 points; the
    // width is limited to 60 percent, 367.2, which scales the height to 183.6, and centring gives
    // x = (612 - 367.2) / 2 = 122.4 and y = (792 - 183.6) / 2 = 304.2. The small picture fits at
    // its 72 points and isn't enlarged.
    const struct {
        const char* name;
        QByteArray bytes;
        QRectF expected;   // null: only the shape is checked
        bool portrait;
    } cases[] = {
        {"wide.png", encoded(picture(960, 480), "PNG"), {122.4, 304.2, 367.2, 183.6}, false},
        {"small.png", encoded(picture(96, 96), "PNG"), {270, 360, 72, 72}, false},
        // Stored 4000 x 3000, turned upright by its orientation mark: a portrait box, not a
        // squeezed landscape one.
        {"turned.jpg", Fixture::withOrientation(encoded(picture(4000, 3000), "JPG"), 6), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openTab(Fixture::numberedPages(1));
        const std::string out = add(writeBytes(QLatin1String(c.name), c.bytes));
        EXPECT_TRUE(said(out, QStringLiteral("Add image"))) << out;
        EXPECT_EQ(window().currentTool, int(DocumentView::EditObjects));
        const QList<DocumentView::ObjectRef> refs = selected();
        ASSERT_EQ(refs.size(), 1);
        // Kind 1 is a picture; the replace test below finds text by looking for a different kind.
        EXPECT_EQ(refs.first().kind, 1);
        const QRectF box = refs.first().bounds;
        if (!c.expected.isNull()) {
            expectNear(box, c.expected);
        } else {
            // Upright the picture is 3000 x 4000 pixels, or 2250 x 3000 points. Here the height
            // limit is reached first: 0.6 * 792 = 475.2 high makes it 356.4 wide, a ratio of about
            // 1.33.
            EXPECT_GT(box.height(), box.width() * 1.3);
            EXPECT_NEAR(box.height(), 0.6 * 792, 0.6);
            EXPECT_NEAR(box.center().x(), 306, 0.6);
        }
    }
}

TEST_F(Pictures, UnreadableFilesAreRefusedAndTheToolStays)
{
    openTab(Fixture::numberedPages(1));
    // The name ends in .png but the content is text, so the refusal has to come from reading the
    // file. It must come before the tool switch and before anything reaches the undo stack.
    const std::string out = add(writeBytes(QStringLiteral("notes.png"), "just some text"));
    EXPECT_TRUE(said(out, QStringLiteral("notes.png isn't a picture Quillmar can read."))) << out;
    EXPECT_EQ(window().currentTool, int(DocumentView::Select));
    EXPECT_FALSE(window().currentTab()->undoStack->canUndo());
}

TEST_F(Pictures, UndoTakesTheNewPictureAwayAndRedoPutsItBack)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    PdfEngine* e = window().engine;
    // The page already carries its number as text, so later counts are compared with this one and
    // not with zero.
    const qsizetype before = e->pageObjects(tab->doc.id, 0).size();
    add(writeBytes(QStringLiteral("wide.png"), encoded(picture(960, 480), "PNG")));
    ASSERT_EQ(selected().size(), 1);
    const int index = selected().first().path.first();
    // The picture's box as the engine reads it.
    auto boxOf = [e, tab, index] {
        // Asks the engine anew at each call, with the index noted after the add. A picture that
        // isn't at that index gives a null rectangle, so the last check also fails if redo puts it
        // back elsewhere in the object list.
        for (const PageObject& o : e->pageObjects(tab->doc.id, 0)) {
            if (o.index == index && o.kind == PageObject::Picture)
                return o.bounds;
        }
        return QRectF();
    };
    const QRectF placed = boxOf();
    ASSERT_FALSE(placed.isNull());
    // The object commands follow the new selection.
    EXPECT_TRUE(window().commandById(QStringLiteral("obj.saveImage"))->isEnabled());

    tab->undoStack->undo();
    EXPECT_EQ(e->pageObjects(tab->doc.id, 0).size(), before);
    tab->undoStack->redo();
    ASSERT_EQ(e->pageObjects(tab->doc.id, 0).size(), before + 1);
    expectNear(boxOf(), placed);
}

TEST_F(Pictures, ReplaceTakesExactlyOnePicture)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    const QString blue = writeBytes(QStringLiteral("blue.png"), encoded(picture(96, 96), "PNG"));
    add(blue);
    // Each add moves the selection to the new picture, so the index is noted before the next add.
    const int first = selected().first().path.first();
    add(blue);
    const int second = selected().first().path.first();

    // Two pictures, then the page number's text: neither is one picture.
    view()->selectObjects(0, {{1, first}, {1, second}});
    EXPECT_TRUE(said(notes([this] { window().replaceSelectedImage(); }), QStringLiteral("Select one picture to replace.")));
    const QList<DocumentView::ObjectRef>& all = view()->objectsOn(0);
    // The text's index isn't assumed; the page number is found as the first object that isn't a
    // picture.
    const auto text = std::find_if(all.begin(), all.end(), [](const auto& ref) { return ref.kind != 1; });
    ASSERT_NE(text, all.end());
    view()->selectObjects(0, {{text->kind, text->path.first()}});
    EXPECT_TRUE(said(notes([this] { window().replaceSelectedImage(); }), QStringLiteral("Select one picture to replace.")));
    EXPECT_TRUE(said(notes([this] { window().saveSelectedImage(); }), QStringLiteral("Select one picture to save.")));

    // One picture: it shows the other file in its place.
    view()->selectObjects(0, {{1, first}});
    const QString red = writeBytes(QStringLiteral("red.png"), encoded(picture(96, 96, Qt::red), "PNG"));
    window().testNextPath = red;
    EXPECT_TRUE(said(notes([this] { window().replaceSelectedImage(); }), QStringLiteral("Replace image")));
    QString ext;
    // The same index is read again, because the replacement takes the old picture's slot. Both
    // files are PNG, so the red can be compared exactly.
    const QImage shows = QImage::fromData(window().engine->imageFile(tab->doc.id, 0, first, &ext));
    ASSERT_FALSE(shows.isNull());
    EXPECT_EQ(shows.pixelColor(10, 10), QColor(Qt::red));
}

TEST_F(Pictures, SavedAsStoredUnderTheSuggestedName)
{
    // The page argument counts from zero, so 2 becomes page 3. Without a document path the name
    // has no folder and begins with Picture.
    EXPECT_EQ(MainWindow::pictureSaveName(QStringLiteral("/docs/Report.pdf"), 2, QStringLiteral("jpg")),
              "/docs/Report - page 3 picture.jpg");
    EXPECT_EQ(MainWindow::pictureSaveName(QString(), 0, QStringLiteral("png")), "Picture - page 1 picture.png");

    MainWindow& w = window();
    // Opened from a named file because the suggested name below takes over its folder and base
    // name.
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("Report.pdf"), Fixture::numberedPages(3))));
    view()->goToPage(2);
    const QByteArray photo = encoded(picture(64, 48), "JPG");
    add(writeBytes(QStringLiteral("photo.jpg"), photo));
    ASSERT_EQ(selected().size(), 1);
    EXPECT_TRUE(selected().first().jpeg);
    // Kept for later: adding the second picture moves the selection to that one.
    const DocumentView::ObjectRef photoRef = selected().first();

    // The dialog offers the name in the document's folder and completes a bare name itself, so
    // its question about replacing names the file that is written.
    {
        // The dialog is real in this block only; the saves after it go back to the queued path.
        InteractiveScope interactive;
        QString offered, suffix;
        QStringList filters;
        answerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_TRUE(dialog);
            offered = dialog->selectedFiles().value(0);
            suffix = dialog->defaultSuffix();
            filters = dialog->nameFilters();
            dialog->reject();
        });
        w.saveSelectedImage();
        EXPECT_EQ(offered, dir.filePath(QStringLiteral("Report - page 3 picture.jpg")));
        EXPECT_EQ(suffix, "jpg");
        EXPECT_EQ(filters, QStringList{"JPEG pictures (*.jpg)"});
    }

    // A JPEG byte for byte; a name without an extension gets the stored one.
    w.testNextPath = dir.filePath(QStringLiteral("copy"));
    std::string out = notes([&w] { w.saveSelectedImage(); });
    EXPECT_TRUE(said(out, QStringLiteral("Saved the picture as %1 (JPG, as stored in the PDF).")
                              .arg(dir.filePath(QStringLiteral("copy.jpg")))))
        << out;
    QFile copy(dir.filePath(QStringLiteral("copy.jpg")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Equality of all bytes shows that the JPEG wasn't encoded a second time, which would lose
    // quality.
    EXPECT_EQ(copy.readAll(), photo);

    // Anything else as a lossless PNG.
    add(writeBytes(QStringLiteral("flat.png"), encoded(picture(40, 30), "PNG")));
    const DocumentView::ObjectRef flatRef = selected().first();
    w.testNextPath = dir.filePath(QStringLiteral("flat-copy"));
    out = notes([&w] { w.saveSelectedImage(); });
    EXPECT_TRUE(said(out, QStringLiteral("Saved the picture as %1 (PNG, as stored in the PDF: lossless).")
                              .arg(dir.filePath(QStringLiteral("flat-copy.png")))))
        << out;
    // The PNG is compared by size and colour, not by its bytes, since lossless storage promises
    // the pixels and not an identical file.
    const QImage back(dir.filePath(QStringLiteral("flat-copy.png")));
    EXPECT_EQ(back.size(), QSize(40, 30));
    EXPECT_EQ(back.pixelColor(5, 5), QColor(30, 120, 200));

    // A name in the other format gets that format, made from the stored one.
    struct Named {
        const char* name;
        DocumentView::ObjectRef picture;
        QByteArray signature;   // the file's first bytes
        const char* note;
    };
    // The extension typed decides the format, and flat.JPEG also covers capitals and the longer
    // spelling. The signatures are the standard first bytes of the two formats, so a file with the
    // right name but the stored format inside fails.
    const Named named[] = {
        {"photo.png", photoRef, "\x89PNG\r\n", "PNG, made from the JPG stored in the PDF"},
        {"flat.JPEG", flatRef, "\xff\xd8\xff", "JPG, made from the PNG stored in the PDF"},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        // Saving doesn't change the page, so the references kept above still lead to the same
        // pictures on the third page.
        view()->selectObjects(2, {{n.picture.kind, n.picture.path.first()}});
        w.testNextPath = dir.filePath(QLatin1String(n.name));
        out = notes([&w] { w.saveSelectedImage(); });
        EXPECT_TRUE(said(out, QStringLiteral("Saved the picture as %1 (%2).")
                                  .arg(dir.filePath(QLatin1String(n.name)), QLatin1String(n.note))))
            << out;
        QFile file(dir.filePath(QLatin1String(n.name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().startsWith(n.signature));
        EXPECT_FALSE(QImage(dir.filePath(QLatin1String(n.name))).isNull());
    }
}

TEST_F(Pictures, AFailedWriteKeepsTheFileThatWasThere)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    add(writeBytes(QStringLiteral("flat.png"), encoded(picture(40, 30), "PNG")));
    ASSERT_EQ(selected().size(), 1);

    // A folder that takes no files: read-only, or where permissions do not bind (root), a
    // folder path that is a file.
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString existing = locked + QStringLiteral("/old.png");
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old bytes");
    }
    // Without write permission nothing new can be created in the folder, while old.png itself can
    // still be reached. A save that emptied the old file first would be caught by the last check.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString target = existing;
    QString kept = existing;
    if (geteuid() == 0) {
        // Root isn't stopped by permissions, so the path runs through a plain file instead: the
        // system then reports that it is not a directory, and that plain file is the one that must
        // survive.
        kept = writeBytes(QStringLiteral("plain-file"), "old bytes");
        target = kept + QStringLiteral("/old.png");
    }
    w.testNextPath = target;
    const std::string out = notes([&w] { w.saveSelectedImage(); });
    // Put back before any check can end the test, so that the folder can be removed afterwards.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(said(out, QStringLiteral("Couldn't save %1: Couldn't write in %2: %3")
                              .arg(target, QFileInfo(target).absolutePath(),
                                   geteuid() == 0 ? QStringLiteral("Not a directory") : QStringLiteral("Permission denied"))))
        << out;
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "old bytes");
}

// --- The mode and its bar ---------------------------------------------------------------------

namespace {

using EditMode = DocumentWindowTest;

// The visible entries of a menu, as it shows them.
QStringList shown(const QMenu* menu)
{
    QStringList out;
    // iconText() is by default the label without its mnemonic marks, so a doubled ampersand in an
    // action's text comes out as a single one.
    for (const QAction* action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("-") : action->iconText());
    return out;
}

} // namespace

TEST_F(EditMode, CommandsAndTheirStateWithoutADocument)
{
    MainWindow& w = window();
    // Every row is checked twice: disabled before a document is open, enabled after.
    const struct {
        const char* id;
        const char* text;   // as shown
    } rows[] = {
        {"edit.toolbar", "Edit a PDF"},
        {"bookmark.add", "New bookmark"},
        {"bookmark.setDest", "Set bookmark destination"},
        {"bookmark.panel", "Bookmarks panel"},
        {"marks.header.add", "Add header & footer…"},
        {"marks.header.update", "Update header & footer…"},
        {"marks.header.remove", "Remove header & footer"},
        {"marks.watermark.add", "Add watermark…"},
        {"marks.background.update", "Update background…"},
        {"marks.bates.add", "Add bates numbering…"},
        {"marks.bates.remove", "Remove bates numbering"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        QAction* command = w.commandById(QLatin1String(row.id));
        ASSERT_TRUE(command);
        EXPECT_EQ(command->iconText(), QString::fromUtf8(row.text));
        EXPECT_FALSE(command->isEnabled());
    }
    EXPECT_TRUE(w.commandById(QStringLiteral("edit.toolbar"))->isCheckable());
    EXPECT_EQ(w.commandById(QStringLiteral("bookmark.add"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+B")));
    // Numbering files on disk needs no document.
    if (QAction* files = w.commandById(QStringLiteral("marks.bates.files"))) {
        EXPECT_TRUE(files->isEnabled());
    }
    openTab(Fixture::numberedPages(1));
    for (const auto& row : rows)
        EXPECT_TRUE(w.commandById(QLatin1String(row.id))->isEnabled()) << row.id;
}

TEST_F(EditMode, TheBarByItsParts)
{
    MainWindow& w = window();
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("EditBar"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar, w.editBar);
    // isHidden() tells whether the bar itself is hidden; isVisible() would also be false when only
    // its window isn't shown.
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->windowTitle(), "Edit a PDF");
    EXPECT_FALSE(bar->isMovable());
    EXPECT_EQ(bar->iconSize(), QSize(20, 20));
    // The bar must hold the very QAction objects of the command table, so that checked and enabled
    // states are shared rather than copied.
    for (const char* id : {"tool.select", "tool.hand", "edit.text", "edit.objects", "obj.addImage", "edit.crop",
                           "link.edit", "bookmark.add", "bookmark.panel"})
        EXPECT_TRUE(bar->actions().contains(w.commandById(QLatin1String(id)))) << id;

    auto* arrange = bar->findChild<QToolButton*>(QStringLiteral("ArrangeButton"));
    ASSERT_TRUE(arrange && arrange->menu());
    EXPECT_EQ(arrange->text(), "Arrange");
    EXPECT_EQ(arrange->toolTip(), "Turn, flip, align, replace, save or delete the selected objects");
    EXPECT_EQ(arrange->popupMode(), QToolButton::InstantPopup);

    auto* header = bar->findChild<QToolButton*>(QStringLiteral("MarksButton_header"));
    ASSERT_TRUE(header && header->menu());
    // Button text needs && to show one ampersand, while shown() has already reduced the menu's
    // labels.
    EXPECT_EQ(header->text(), "Header && footer");
    EXPECT_EQ(shown(header->menu()),
              QStringList({"Add header & footer…", "Update header & footer…", "Remove header & footer"}));
    for (const char* name : {"MarksButton_watermark", "MarksButton_background"}) {
        auto* button = bar->findChild<QToolButton*>(QLatin1String(name));
        ASSERT_TRUE(button && button->menu()) << name;
        EXPECT_EQ(button->menu()->actions().size(), 3) << name;
    }
    // Bates numbering has the several-files command after a separator as its fourth entry.
    auto* bates = bar->findChild<QToolButton*>(QStringLiteral("MarksButton_bates"));
    ASSERT_TRUE(bates && bates->menu());
    EXPECT_EQ(shown(bates->menu()), QStringList({"Add bates numbering…", "Update bates numbering…",
                                                 "Remove bates numbering", "-", "Bates numbering on several files…"}));
}

TEST_F(EditMode, ToggleAndCloseKeepTheCommandChecked)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    QAction* toggle = w.commandById(QStringLiteral("edit.toolbar"));
    toggle->trigger();
    EXPECT_FALSE(w.editBar->isHidden());
    EXPECT_TRUE(toggle->isChecked());
    toggle->trigger();
    EXPECT_TRUE(w.editBar->isHidden());
    EXPECT_FALSE(toggle->isChecked());

    toggle->trigger();
    // Closing from the bar has to clear the command's check mark too; a mark left on would put the
    // command out of step with the bar at the next trigger.
    QAction* close = barClose(w.editBar);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    EXPECT_EQ(close->toolTip(), "Close Edit a PDF");
    close->trigger();
    EXPECT_TRUE(w.editBar->isHidden());
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(EditMode, EnteringLeavesTheCommentAndSignModes)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    // The two bars are shown directly, without entering their modes, so entering the edit mode has
    // to hide them whatever opened them.
    w.commentBar->show();
    w.signBar->show();
    w.setEditMode(true);
    EXPECT_TRUE(w.commentBar->isHidden());
    EXPECT_TRUE(w.signBar->isHidden());
    EXPECT_FALSE(w.editBar->isHidden());
}

TEST_F(EditMode, LeavingPutsOnlyTheEditingToolsDown)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    w.setEditMode(true);
    w.setToolForAll(DocumentView::Hand);
    w.setEditMode(false);
    EXPECT_EQ(w.currentTool, int(DocumentView::Hand));
    for (const int tool : {int(DocumentView::LinkEdit), int(DocumentView::EditText), int(DocumentView::EditObjects),
                           int(DocumentView::Crop)}) {
        SCOPED_TRACE(tool);
        // The mode is entered again on each round because the round before left it. The window's
        // tool and the view's own are both checked, so that neither keeps the editing tool alone.
        w.setEditMode(true);
        w.setToolForAll(tool);
        w.setEditMode(false);
        EXPECT_EQ(w.currentTool, int(DocumentView::Select));
        EXPECT_EQ(w.currentView()->tool(), DocumentView::Select);
    }
}

TEST_F(EditMode, AnEditingToolCommandEntersTheMode)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    for (const char* id : {"link.edit", "edit.text", "edit.objects", "edit.crop"}) {
        SCOPED_TRACE(id);
        // Starting with the mode off makes sure it is this trigger that shows the bar, not the
        // round before.
        w.setEditMode(false);
        w.commandById(QLatin1String(id))->trigger();
        EXPECT_FALSE(w.editBar->isHidden());
        EXPECT_EQ(w.commandById(QLatin1String(id))->isChecked(), true);
    }
    // Any other tool leaves the mode as it is.
    w.setEditMode(false);
    w.commandById(QStringLiteral("tool.hand"))->trigger();
    EXPECT_TRUE(w.editBar->isHidden());
}

TEST_F(EditMode, TheArrangeMenuFollowsTheSelectionEachTimeItOpens)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    const QString path = writeBytes(QStringLiteral("p.png"), encoded(picture(96, 96), "PNG"));
    w.testNextPath = path;
    w.addImageFromFile();
    QAction* save = w.commandById(QStringLiteral("obj.saveImage"));
    ASSERT_TRUE(save->isEnabled());
    // Disabled by hand to make the state stale. The selection hasn't changed, so it takes the
    // refresh on aboutToShow to turn it on again; emitting the signal needs no popup on screen.
    save->setEnabled(false);
    QMenu* menu = w.editBar->findChild<QToolButton*>(QStringLiteral("ArrangeButton"))->menu();
    ASSERT_TRUE(menu->actions().contains(save));
    emit menu->aboutToShow();
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(EditMode, AllToolsEntriesOpenTheMode)
{
    MainWindow& w = window();
    for (const char* id : {"edit", "editobjects", "crop"})
        EXPECT_TRUE(MainWindow::toolTaskIds().contains(QLatin1String(id))) << id;
    QStringList enabled;
    // The wildcard with the recursive flag collects the entries at every depth. This runs before a
    // document is opened, so the three entries must be enabled in an empty window.
    for (QTreeWidgetItem* item : w.toolsPanel->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive)) {
        if (item->flags() & Qt::ItemIsEnabled)
            enabled << item->data(0, Qt::UserRole).toString();
    }
    for (const char* id : {"edit", "editobjects", "crop"})
        EXPECT_TRUE(enabled.contains(QLatin1String(id))) << id;

    DocumentTab* tab = openTab(Fixture::numberedPages(2));
    w.runToolTask(QStringLiteral("edit"));
    EXPECT_FALSE(w.editBar->isHidden());
    EXPECT_EQ(w.currentTool, int(DocumentView::Select));

    w.setEditMode(false);
    w.runToolTask(QStringLiteral("editobjects"));
    EXPECT_FALSE(w.editBar->isHidden());
    EXPECT_EQ(w.currentTool, int(DocumentView::EditObjects));

    // The crop dialog, answered as a script does: an inch off every side of page 1.
    w.setEditMode(false);
    w.testNextCrop = QStringLiteral("1|0|72,72,72,72");
    w.runToolTask(QStringLiteral("crop"));
    EXPECT_FALSE(w.editBar->isHidden());
    // index() counts the applied commands, so index() - 1 is the latest one. With nothing applied
    // that is -1, for which text() returns an empty string and the comparison fails.
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), "Crop pages");

    // The page-mark entries enter the mode too.
    w.setEditMode(false);
    notes([&w] { w.runToolTask(QStringLiteral("watermark")); });
    EXPECT_FALSE(w.editBar->isHidden());
}
