/*
 * These tests drive the main window the way its Comments and Layers panels do and then check the
 * result in the engine, the panels, the undo stack and the saved PDF. Fixture documents are built
 * from raw annotation and layer objects, opened in a tab and changed through window calls, panel
 * controls or view signals. Saved files are read back with outside tools, qpdf for the objects and
 * pdftoppm for the pixels, so the writer is not judged by its own reader. The comment panel has to
 * be showing before its contents are checked, because a hidden panel is not fed.
 */
#include "DocumentWindowTest.h"

#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "LayersPanel.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "SideRail.h"
#include "Witness.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTreeWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

// The window's side of the Comments and Layers panels: replies, review states and check marks as
// reply annotations, deleting whole threads, feeding the panel, and switching layers.
namespace {

// Page 1: "plain" (no colour) and "red", with "r1" replying to red and "r2" to r1; page 2: a reply
// "far" to red that names it from another page, a Fill & Sign text and "blue".
Fixture::Doc threadDoc()
{
    // Page and annotation numbers in the placeholders count from zero: {{annot:0:1}} is the second
    // annotation of the first page, "red".
    Fixture::Doc doc = Fixture::numberedPages(2);
    // The order of this list matters, because the replies point at positions: "r1" names index 1
    // (red) and "r2" names index 2 (r1). Inserting an entry ahead of them would silently change
    // who answers whom.
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [100 600 120 620] /NM (plain) /Contents (no colour) /T (Ann) >>",
        "<< /Subtype /Square /Rect [300 300 360 340] /NM (red) /C [1 0 0] /Contents (red box) /T (Bob) >>",
        "<< /Subtype /Text /Rect [300 300 318 318] /NM (r1) /IRT {{annot:0:1}} /Contents (first) /T (Cy) /F 30 >>",
        "<< /Subtype /Text /Rect [300 300 318 318] /NM (r2) /IRT {{annot:0:2}} /Contents (second) /T (Di) /F 30 >>",
    };
    doc.pages[1].annots = {
        "<< /Subtype /Text /Rect [300 300 318 318] /NM (far) /IRT {{annot:0:1}} /Contents (elsewhere) /F 30 >>",
        "<< /Subtype /FreeText /Rect [100 150 200 164] /NM (fs) /Subj (Fill & Sign) /Contents (filled)"
        " /DA (/Helv 9 Tf 0 g) >>",
        "<< /Subtype /Circle /Rect [100 100 150 150] /NM (blue) /C [0 0 1] >>",
    };
    return doc;
}

class CommentThreads : public DocumentWindowTest {
protected:
    // Reads the names from the engine, not from the panel, so a check on them tells what the
    // document holds even when the panel is hidden.
    QStringList names(DocumentTab* tab, int page)
    {
        QStringList list;
        for (const AnnotInfo& annot : window().engine->annotations(tab->doc.id, page))
            list << annot.nm;
        return list;
    }
    // The annotation objects of the saved file, by their /NM.
    QHash<QString, QJsonObject> savedAnnots(DocumentTab* tab)
    {
        // The counter goes up before use, so repeated saves within one test go to saved-1.pdf,
        // saved-2.pdf and so on and do not overwrite each other.
        const QString path = dir.filePath(QStringLiteral("saved-%1.pdf").arg(++saves));
        window().testNextPath = path;
        EXPECT_TRUE(window().saveTab(tab, true));
        EXPECT_TRUE(Witness::qpdfCheck(path));
        QHash<QString, QJsonObject> out;
        const QJsonObject objects = Witness::qpdfObjectValues(path);
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject value = it.value().toObject();
            // The file's whole object table is walked, and fonts have a /Subtype as well; asking
            // for /Rect too keeps them out. The names come back as "u:red", so mid(2) takes off
            // the two-character mark. Annotations without a name would share the empty key, the
            // last one replacing the others.
            if (value.contains(QStringLiteral("/Subtype")) && value.contains(QStringLiteral("/Rect")))
                out.insert(value.value(QStringLiteral("/NM")).toString().mid(2), value);
        }
        // Kept for nameOf(), which therefore gives useful answers only after savedAnnots() has
        // run, and then for the file saved last.
        byKey = objects;
        return out;
    }
    // Follows a reference such as "12 0 R" to the object stored under "obj:12 0 R" and returns its
    // name without the "u:" mark. A missing reference finds no object and gives an empty string,
    // which callers read as "not a reply".
    QString nameOf(const QJsonValue& ref) const
    {
        return byKey.value(QStringLiteral("obj:") + ref.toString()).toObject().value(QStringLiteral("/NM")).toString().mid(2);
    }
    // A failed ASSERT here leaves this helper alone, not the test that called it; the test goes on
    // with the failure recorded.
    void showComments()
    {
        window().showRailPanel(SideRail::Comments);
        ASSERT_TRUE(window().commentsShown());
    }
    // The count covers undone commands too, so a text stays in this list after undo() until a new
    // command is pushed over it.
    QStringList undoTexts(DocumentTab* tab)
    {
        QStringList texts;
        for (int i = 0; i < tab->undoStack->count(); ++i)
            texts << tab->undoStack->text(i);
        return texts;
    }
    QJsonObject byKey;
    int saves = 0;
};

TEST_F(CommentThreads, RepliesAndStatesAreWrittenAsHiddenTextAnnotations)
{
    DocumentTab* tab = openTab(threadDoc());
    MainWindow& w = window();
    showComments();
    // The last three arguments are the text, the state and the state model. A written reply leaves
    // the state pair empty; a status or a check mark leaves the text empty.
    w.addReply(0, QStringLiteral("plain"), QStringLiteral("a reply"), QString(), QString());
    w.addReply(0, QStringLiteral("red"), QString(), QStringLiteral("Accepted"), QStringLiteral("Review"));
    w.addReply(0, QStringLiteral("plain"), QString(), QStringLiteral("Marked"), QStringLiteral("Marked"));
    w.addReply(0, QStringLiteral("plain"), QString(), QStringLiteral("Unmarked"), QStringLiteral("Marked"));
    // Four calls give four separate commands, so one undo step takes back exactly one reply,
    // status or mark.
    EXPECT_EQ(undoTexts(tab), (QStringList{"Reply to comment", "Set status: Accepted", "Mark comment", "Unmark comment"}));
    const QStringList lines = w.commentsPanel->visibleLines();
    // The two replies are "r1" and "r2", the second joining through the first. "far" names red
    // from the other page and is not counted, and the new state shows as the status instead of as
    // a third reply.
    EXPECT_TRUE(lines.contains(QStringLiteral("  Rectangle  \u00B7  Bob | red box | Status: Accepted  \u00B7  2 replies")))
        << lines.join('\n').toStdString();

    // Undoing the second toggle leaves the first: the comment is marked again.
    tab->undoStack->undo();
    const QList<CommentsPanel::Entry> entries = w.commentsPanel->entries();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.first().info.nm, QStringLiteral("plain"));
    EXPECT_TRUE(entries.first().marked);

    // The text of a state reply ends with the author's name, so the expected name is asked from
    // the window and not written into the test.
    const QString author = w.markStyle(5).author;
    const QHash<QString, QJsonObject> annots = savedAnnots(tab);
    int marked = 0, unmarked = 0;
    for (const QJsonObject& a : annots) {
        const QString parent = nameOf(a.value(QStringLiteral("/IRT")));
        const QString state = a.value(QStringLiteral("/State")).toString();
        // The replies the file came with are not looked at.
        if (parent.isEmpty() || (state.isEmpty() && parent != QLatin1String("plain")))
            continue;
        // Three annotations get this far: the written reply and the remaining mark on "plain", and
        // the status on "red". "r1", "r2" and "far" have no state and a parent other than "plain",
        // so the condition above drops them.
        EXPECT_EQ(a.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Text"));
        // 30 is 2 + 4 + 8 + 16, the PDF flags for hidden, print, no zoom and no rotate. The hidden
        // bit keeps a reply from being drawn as a second note on the page.
        EXPECT_EQ(a.value(QStringLiteral("/F")).toInt(), 30);
        if (parent == QLatin1String("plain") && state.isEmpty()) {
            EXPECT_EQ(a.value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:a reply"));
            const QJsonArray c = a.value(QStringLiteral("/C")).toArray();
            ASSERT_EQ(c.size(), 3);
            // The file stores colours as decimal fractions, so 255, 211, 61 come back as about
            // 1.0, 0.827 and 0.239; the tolerance covers the rounding.
            EXPECT_NEAR(c.at(0).toDouble(), 1.0, 0.01);
            EXPECT_NEAR(c.at(1).toDouble(), 211 / 255.0, 0.01);
            EXPECT_NEAR(c.at(2).toDouble(), 61 / 255.0, 0.01);
        } else if (parent == QLatin1String("red")) {
            EXPECT_EQ(state, QStringLiteral("u:Accepted"));
            EXPECT_EQ(a.value(QStringLiteral("/StateModel")).toString(), QStringLiteral("u:Review"));
            EXPECT_EQ(a.value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:Accepted set by ") + author);
        } else if (state == QLatin1String("u:Marked")) {
            ++marked;
        } else if (state == QLatin1String("u:Unmarked")) {
            ++unmarked;
        }
    }
    // The mark was set and then taken off, and taking it off was undone before saving. The file
    // must therefore hold the first toggle and no trace of the second.
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(unmarked, 0);
}

TEST_F(CommentThreads, AReplyToAGoneCommentSaysSo)
{
    DocumentTab* tab = openTab(threadDoc());
    // notes() collects what is reported while the lambda runs, so the call has to happen inside it
    // for the message to be found.
    const std::string said = notes([&] {
        window().addReply(0, QStringLiteral("gone"), QStringLiteral("hello"), QString(), QString());
    });
    EXPECT_NE(said.find("NOTE<<That comment is not on the page any more.>>"), std::string::npos) << said;
    // A refused reply must not leave an empty step on the undo stack.
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST_F(CommentThreads, AThreadIsDeletedAndRestoredWhole)
{
    DocumentTab* tab = openTab(threadDoc());
    MainWindow& w = window();
    const QStringList before = names(tab, 0);
    w.deleteThread(tab, 0, QStringLiteral("red"));
    // The count covers the thread on the comment's own page, "r1" and "r2". The reply "far" on the
    // second page is neither counted nor deleted.
    EXPECT_EQ(undoTexts(tab), QStringList{"Delete comment and 2 replies"});
    EXPECT_EQ(names(tab, 0), QStringList{"plain"});
    EXPECT_TRUE(names(tab, 1).contains(QStringLiteral("far")));
    tab->undoStack->undo();
    // Both lists are sorted before they are compared: undo has to bring back the same annotations,
    // but their order on the page is not part of this check.
    QStringList back = names(tab, 0);
    back.sort();
    QStringList expected = before;
    expected.sort();
    EXPECT_EQ(back, expected);
    w.deleteThread(tab, 0, QStringLiteral("plain"));
    // The earlier deletion was undone, and pushing a new command drops undone ones, so the newest
    // text is read from the end of the stack. "plain" has no replies, hence no count in the text.
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->count() - 1), QStringLiteral("Delete comment"));
    // The view's delete request goes the same way.
    emit tab->view->annotDeleteRequested(1, QStringLiteral("blue"));
    // Nothing waits between the signal and this check, so the deletion has to be finished by the
    // time emit returns.
    EXPECT_FALSE(names(tab, 1).contains(QStringLiteral("blue")));
}

TEST_F(CommentThreads, TheDeleteKeyOfThePanelDeletesTheThread)
{
    DocumentTab* tab = openTab(threadDoc());
    MainWindow& w = window();
    showComments();
    w.commentsPanel->selectComment(0, QStringLiteral("red"));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // sendEvent hands the key straight to the tree and returns once it is handled, so the test
    // needs neither keyboard focus nor a waiting loop.
    QApplication::sendEvent(w.commentsPanel->tree, &press);
    EXPECT_EQ(names(tab, 0), QStringList{"plain"});
}

TEST_F(CommentThreads, TheHiddenPanelIsNotFedAndReloadsWhenShown)
{
    DocumentTab* tab = openTab(threadDoc());
    MainWindow& w = window();
    // Showing another rail panel puts the Comments panel out of sight, so the reply below is added
    // while nothing feeds it.
    w.showRailPanel(SideRail::Pages);
    w.addReply(0, QStringLiteral("plain"), QStringLiteral("while hidden"), QString(), QString());
    EXPECT_EQ(w.commentsPanel->statusLabel->text(), QStringLiteral("No document open"));
    // Zero stands for "no document loaded into the panel"; showing the panel replaces it with the
    // tab's document id.
    EXPECT_EQ(w.commentsDocId, 0);
    showComments();
    EXPECT_EQ(w.commentsDocId, tab->doc.id);
    // Three comments: Fill & Sign texts never come.
    EXPECT_EQ(w.commentsPanel->statusLabel->text(), QStringLiteral("3 comments"));
    // The first entry is "plain". Its one reply is the one written while the panel was hidden,
    // which proves that the load on showing reads the document afresh.
    EXPECT_EQ(w.commentsPanel->entries().first().replies.size(), 1);

    // Pages 2, 1, 2 refresh pages 1 and 2 once each.
    QSignalSpy rebuilds(w.commentsPanel->tree->model(), &QAbstractItemModel::modelReset);
    // The list names index 1 twice. Without dropping the repeat there would be three rebuilds,
    // each seen by the spy as a model reset.
    w.refreshCommentPages(tab, {1, 0, 1});
    EXPECT_EQ(rebuilds.count(), 2);
    // A refreshed page replaces its old entries; were they added instead, the count would grow
    // past three.
    EXPECT_EQ(w.commentsPanel->statusLabel->text(), QStringLiteral("3 comments"));

    // A click on a mark in the view makes it current without a jump back.
    QSignalSpy jumps(w.commentsPanel, &CommentsPanel::jumpTo);
    emit tab->view->annotClicked(1, QStringLiteral("blue"));
    EXPECT_EQ(w.commentsPanel->currentComment(nullptr), QStringLiteral("blue"));
    // A jump here would make the view scroll away from the very mark the user has just clicked.
    EXPECT_EQ(jumps.count(), 0);
}

// Four groups: "Base" on, "Off" off, "Fixed" locked, "Stray" left out of /Order and off; a label
// heading "Extras" over "Off" and "Fixed". "Off" draws a green square at (300, 500); "Base" a red
// one at (100, 500).
Fixture::Doc layerDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The positions in this list are the numbers used by {{object:n}} below, and /OCGs repeats the
    // same order, so engine state lists read Base, Off, Fixed, Stray.
    doc.objects = {"<< /Type /OCG /Name (Base) >>", "<< /Type /OCG /Name (Off) >>", "<< /Type /OCG /Name (Fixed) >>",
                   "<< /Type /OCG /Name (Stray) >>"};
    doc.catalogExtra = "/OCProperties << /OCGs [{{object:0}} {{object:1}} {{object:2}} {{object:3}}]"
                       " /D << /OFF [{{object:1}} {{object:3}}] /Locked [{{object:2}}]"
                       " /Order [{{object:0}} [(Extras) {{object:1}} {{object:2}}]] >> >>";
    doc.pages[0].resources = "/Properties << /A {{object:0}} /B {{object:1}} /S {{object:3}} >>";
    // Each rectangle is x, y, width, height from the bottom left of the page: Off's square covers
    // x 300 to 400 and y 500 to 600. The pixel checks on the saved page aim at the middle of these
    // squares.
    doc.pages[0].content = "/OC /A BDC 1 0 0 rg 100 500 100 100 re f EMC\n"
                           "/OC /B BDC 0 1 0 rg 300 500 100 100 re f EMC\n"
                           "/OC /S BDC 0 0 1 rg 100 300 100 100 re f EMC\n";
    return doc;
}

class LayerSwitching : public CommentThreads {
protected:
    // The first page of the saved file, rendered by pdftoppm at 72 dpi.
    QImage savedPage(const QString& path)
    {
        const QString prefix = dir.filePath(QStringLiteral("page"));
        // With -singlefile the output is exactly the prefix plus ".png", with no page number
        // added, so the name read below is known beforehand. If the tool fails, the returned image
        // is null.
        const Witness::Run r = Witness::run(QStringLiteral("pdftoppm"),
                                            {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                                             QStringLiteral("-singlefile"), path, prefix});
        EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
        return QImage(prefix + QStringLiteral(".png"));
    }
};

TEST_F(LayerSwitching, TheTreeTheSwitchesAndTheSavedFile)
{
    DocumentTab* tab = openTab(layerDoc());
    MainWindow& w = window();
    w.showRailPanel(SideRail::Layers);
    LayersPanel* panel = w.layersPanel;
    const QStringList first = {"Base=on", "[Extras]", "  Off=off", "  Fixed  (locked)=on"};
    EXPECT_EQ(panel->lines(), first);
    // A locked layer is refused by the panel itself, which the false return value tells.
    EXPECT_FALSE(panel->setVisible(QStringLiteral("Fixed"), false));

    // Ticking "Off" leaves "Stray", which the tree does not show, hidden.
    ASSERT_TRUE(panel->setVisible(QStringLiteral("Off"), true));
    // The switch may reach the engine after setVisible() has returned, so the state is polled for
    // up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(w.engine->layerStates(tab->doc.id) == (QList<bool>{true, true, true, false}), 20000);
    EXPECT_TRUE(tab->isModified());
    EXPECT_TRUE(tabText(tab).endsWith(QStringLiteral(" *")));
    ASSERT_TRUE(panel->setVisible(QStringLiteral("Base"), false));
    QTRY_VERIFY_WITH_TIMEOUT(w.engine->layerStates(tab->doc.id) == (QList<bool>{false, true, true, false}), 20000);
    // Switching layers marks the document as modified but puts nothing on the undo stack.
    EXPECT_EQ(tab->undoStack->count(), 0);

    const QString path = dir.filePath(QStringLiteral("layers.pdf"));
    w.testNextPath = path;
    ASSERT_TRUE(w.saveTab(tab, true));
    EXPECT_FALSE(tab->isModified());
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    QStringList off;
    // /OFF holds references, which are looked up in the object table to get the names. Base joined
    // the list, Off left it and Stray stayed.
    for (const QJsonValue ref : Witness::layerConfig(objects).value(QStringLiteral("/OFF")).toArray())
        off << objects.value(QStringLiteral("obj:") + ref.toString()).toObject().value(QStringLiteral("/Name")).toString();
    off.sort();
    EXPECT_EQ(off, (QStringList{"u:Base", "u:Stray"}));
    const QImage page = savedPage(path);
    ASSERT_FALSE(page.isNull());
    // At 72 dpi one point is one pixel, but image rows run downwards on a page 792 high. The
    // middle of Base's square, y 550, is therefore row 242.
    EXPECT_EQ(page.pixelColor(150, 792 - 550), QColor(Qt::white));   // Base hidden
    EXPECT_EQ(page.pixelColor(350, 792 - 550), QColor(0, 255, 0));   // Off shown
    EXPECT_EQ(page.pixelColor(150, 792 - 350), QColor(Qt::white));   // Stray still hidden

    // Reset brings back the first listing.
    panel->resetButton->click();
    EXPECT_EQ(panel->lines(), first);
    EXPECT_EQ(w.engine->layerStates(tab->doc.id), (QList<bool>{true, false, true, false}));
}

TEST_F(LayerSwitching, ADocumentWithoutLayers)
{
    openTab(Fixture::numberedPages(1));
    MainWindow& w = window();
    w.showRailPanel(SideRail::Layers);
    EXPECT_EQ(w.layersPanel->hint->text(), QStringLiteral("This document has no layers."));
    EXPECT_FALSE(w.layersPanel->resetButton->isEnabled());
    EXPECT_TRUE(w.layersPanel->lines().isEmpty());
}

// Switching a layer changes the document: in Protected View it is refused, the document stays
// as it is and the panel shows the layers as they still are.
TEST_F(LayerSwitching, RefusedInProtectedView)
{
    DocumentTab* tab = openTab(layerDoc(), true);
    MainWindow& w = window();
    ASSERT_TRUE(tab->protectedView);
    w.showRailPanel(SideRail::Layers);
    const QList<bool> before = w.engine->layerStates(tab->doc.id);
    const std::string out = notes([&] {
        // The panel accepts the request, hence true; the refusal comes afterwards from the window.
        // Running the pending events inside the lambda lets a note raised late still be collected.
        ASSERT_TRUE(w.layersPanel->setVisible(QStringLiteral("Off"), true));
        QCoreApplication::processEvents();
    });
    EXPECT_NE(out.find("This file is in Protected View. Choose Enable editing first."), std::string::npos) << out;
    EXPECT_EQ(w.engine->layerStates(tab->doc.id), before);
    // The panel has to fall back to the real states, or its tick would claim a layer is showing
    // that the document keeps hidden.
    EXPECT_EQ(w.layersPanel->visibility(), before);
    EXPECT_FALSE(tab->isModified());
}

TEST_F(LayerSwitching, ASnapshotUndoRefillsTheLayers)
{
    DocumentTab* tab = openTab(layerDoc());
    MainWindow& w = window();
    // A page edit undone through a snapshot taken before the layer change.
    w.rotatePages({0}, 1);
    w.showRailPanel(SideRail::Layers);
    ASSERT_TRUE(w.layersPanel->setVisible(QStringLiteral("Off"), true));
    // value(1) is the layer "Off". Unlike operator[], it gives false when the list is shorter, so
    // polling cannot run past the end.
    QTRY_VERIFY_WITH_TIMEOUT(w.engine->layerStates(tab->doc.id).value(1), 20000);
    EXPECT_TRUE(tab->isModified());
    tab->undoStack->undo();
    // Whatever the undo brought back, the panel shows the document's state.
    QList<bool> shown = w.layersPanel->visibility();
    EXPECT_EQ(shown, w.engine->layerStates(tab->doc.id));
    // The undo stack is back at its start here, yet that alone must not clear the document's
    // modified mark.
    EXPECT_TRUE(tab->isModified());
}

} // namespace
