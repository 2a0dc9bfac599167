#include "BookmarkPanel.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

OutlineItem mark(const QString& title, int page, const QList<int>& path, const QList<OutlineItem>& children = {})
{
    OutlineItem item;
    item.title = title;
    item.page = page;
    item.path = path;
    item.children = children;
    item.open = true;
    return item;
}

// A: page 1; B: page 2 with B1; C: page 4 with C1 (read at 2.0) and C2 (no target).
DocInfo outlined()
{
    DocInfo info;
    info.id = 7;
    info.pageSizes = QList<QSizeF>(6, QSizeF(612, 792));
    info.outline = {mark("A", 0, {0}), mark("B", 1, {1}, {mark("B1", 2, {1, 0})}),
                    mark("C", 3, {2}, {mark("C1", 4, {2, 0}), mark("C2", -1, {2, 1})})};
    return info;
}

DocInfo bare()
{
    DocInfo info;
    info.id = 8;
    info.pageSizes = {QSizeF(612, 792)};
    return info;
}

// What the window does with an edited outline: write it and read it back, each bookmark now at
// the place it stands.
QList<OutlineItem> asWritten(QList<OutlineItem> items, const QList<int>& parent = {})
{
    for (int i = 0; i < items.size(); ++i) {
        items[i].path = parent + QList<int>{i};
        items[i].targetChanged = false;
        items[i].top = -1;
        items[i].children = asWritten(items[i].children, items[i].path);
    }
    return items;
}

QStringList titles(const QList<OutlineItem>& items)
{
    QStringList list;
    for (const OutlineItem& item : items) {
        list << item.title;
        for (const QString& child : titles(item.children))
            list << item.title + "/" + child;
    }
    return list;
}

class Bookmarks : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel.resize(300, 400);
        panel.show();
        QApplication::setActiveWindow(&panel);
    }
    void load(const DocInfo& info, bool editable) { panel.setDocument(&info, editable); }
    QTreeWidgetItem* find(const QString& title)
    {
        const QList<QTreeWidgetItem*> found = panel.tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    void select(const QString& title)
    {
        QTreeWidgetItem* item = find(title);
        ASSERT_TRUE(item) << title.toStdString();
        panel.tree->setCurrentItem(item);
    }
    // Reloads the panel as the window does after a successful edit, from what was reported.
    void reload(const QSignalSpy& edits)
    {
        ASSERT_FALSE(edits.isEmpty());
        DocInfo info = outlined();
        info.outline = asWritten(edits.last().at(0).value<QList<OutlineItem>>());
        panel.setDocument(&info, true);
    }
    // The title editor that shows; closed ones may linger until deleted later.
    QLineEdit* openEditor() const
    {
        for (QLineEdit* editor : panel.tree->findChildren<QLineEdit*>()) {
            if (editor->isVisible())
                return editor;
        }
        return nullptr;
    }
    QString currentTitle() const
    {
        return panel.tree->currentItem() ? panel.tree->currentItem()->text(0) : QStringLiteral("(none)");
    }

    BookmarkPanel panel;
};

} // namespace

// The placeholder row: its text follows whether the panel edits; it can be neither renamed,
// deleted, re-targeted nor dragged, and it is never part of the outline.
TEST_F(Bookmarks, PlaceholderIsInert)
{
    for (bool editable : {true, false}) {
        SCOPED_TRACE(editable);
        load(bare(), editable);
        QTreeWidgetItem* placeholder = panel.placeholderItem();
        ASSERT_TRUE(placeholder);
        EXPECT_EQ(panel.tree->topLevelItemCount(), 1);
        EXPECT_EQ(placeholder->text(0), editable ? "No bookmarks yet. New bookmark (Ctrl+B) adds one for the page you see."
                                                 : "This document has no bookmarks.");
        EXPECT_EQ(placeholder->flags(), Qt::NoItemFlags);
        EXPECT_EQ(placeholder->data(0, BookmarkPanel::PageRole).toInt(), -1);
        EXPECT_TRUE(panel.outline().isEmpty());

        QSignalSpy edits(&panel, &BookmarkPanel::outlineEdited);
        QSignalSpy pages(&panel, &BookmarkPanel::pageActivated);
        panel.tree->setCurrentItem(placeholder);
        panel.renameSelected();
        EXPECT_FALSE(openEditor());
        panel.deleteSelected();
        panel.setDestination(2, 10);
        placeholder->setText(0, QStringLiteral("typed"));
        emit panel.tree->itemClicked(placeholder, 0);
        EXPECT_EQ(edits.count(), 0);
        EXPECT_EQ(pages.count(), 0);
        EXPECT_TRUE(panel.outline().isEmpty());
    }
    // Without a document there is nothing, not even the placeholder.
    panel.setDocument(nullptr, true);
    EXPECT_EQ(panel.tree->topLevelItemCount(), 0);
    EXPECT_FALSE(panel.isEditable());
}

// The buttons, drag and drop, the keys and the item flags all follow one rule: editable exactly
// when a document is shown and editing is allowed.
TEST_F(Bookmarks, EditingNeedsADocumentAndPermission)
{
    const DocInfo info = outlined();
    const struct {
        const char* name;
        const DocInfo* doc;
        bool allowed;
        bool editable;
    } cases[] = {
        {"document, editable", &info, true, true},
        {"document, read-only", &info, false, false},
        {"no document", nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.setDocument(c.doc, c.allowed);
        EXPECT_EQ(panel.isEditable(), c.editable);
        for (QToolButton* button : {panel.newButton, panel.destButton, panel.renameButton, panel.deleteButton})
            EXPECT_EQ(button->isEnabled(), c.editable) << button->toolTip().toStdString();
        EXPECT_EQ(panel.tree->dragDropMode(), c.editable ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
        if (!c.doc)
            continue;
        EXPECT_EQ(bool(find("C1")->flags() & Qt::ItemIsEditable), c.editable);
        EXPECT_EQ(bool(find("C1")->flags() & Qt::ItemIsDragEnabled), c.editable);

        QSignalSpy edits(&panel, &BookmarkPanel::outlineEdited);
        select("C1");
        panel.tree->setFocus();
        QTest::keyClick(panel.tree, Qt::Key_F2);
        EXPECT_EQ(openEditor() != nullptr, c.editable);
        if (QLineEdit* editor = openEditor())
            QTest::keyClick(editor, Qt::Key_Escape);
        panel.tree->setFocus();
        QTest::keyClick(panel.tree, Qt::Key_Delete);
        EXPECT_EQ(edits.count(), c.editable ? 1 : 0);
        if (c.editable) {
            EXPECT_EQ(edits.last().at(1).toString(), "Delete bookmark");
        }
        panel.setDocument(c.doc, c.allowed);
        select("C1");
        panel.addBookmark(QStringLiteral("new"), 0, -1);
        panel.setDestination(1, 5);
        EXPECT_EQ(edits.count(), c.editable ? 3 : 0);
    }
}

// The tree shows the outline as read and gives it back unchanged.
TEST_F(Bookmarks, OutlineReadsBackAsLoaded)
{
    const DocInfo info = outlined();
    QSignalSpy edits(&panel, &BookmarkPanel::outlineEdited);
    load(info, true);
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(find("B1")->toolTip(0), "B1 (page 3)");
    EXPECT_EQ(find("C2")->toolTip(0), "C2");
    const QList<OutlineItem> back = panel.outline();
    EXPECT_EQ(titles(back), titles(info.outline));
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[2].children[0].path, (QList<int>{2, 0}));
    EXPECT_EQ(back[2].children[1].page, -1);
    EXPECT_FALSE(back[2].children[0].targetChanged);
    EXPECT_EQ(back[2].children[0].top, -1);
    EXPECT_TRUE(back[1].open);
}

// Clicks go to a bookmark's page; a bookmark without a target does nothing.
TEST_F(Bookmarks, ClicksGoToTheTarget)
{
    load(outlined(), false);
    QSignalSpy pages(&panel, &BookmarkPanel::pageActivated);
    const struct {
        const char* title;
        QList<int> emitted;
    } cases[] = {{"A", {0}}, {"C1", {4}}, {"C2", {}}};
    for (const auto& c : cases) {
        pages.clear();
        QTreeWidgetItem* item = find(c.title);
        panel.tree->scrollToItem(item);
        QTest::mouseClick(panel.tree->viewport(), Qt::LeftButton, {}, panel.tree->visualItemRect(item).center());
        QList<int> got;
        for (const QList<QVariant>& args : pages)
            got << args.at(0).toInt();
        got.erase(std::unique(got.begin(), got.end()), got.end());
        EXPECT_EQ(got, c.emitted) << c.title;
    }
}

// Each edit reports the whole outline once, named for the undo list, and the reload selects the
// edited bookmark again.
TEST_F(Bookmarks, EditsReportAndReselect)
{
    const struct {
        const char* name;
        const char* current;   // nullptr: the placeholder of a document without bookmarks
        std::function<void(BookmarkPanel&)> edit;
        const char* what;
        QStringList outline;   // after the edit
        const char* selected;  // after the reload
        bool editorOpen;
    } cases[] = {
        {"add after the current bookmark", "C1", [](BookmarkPanel& p) { p.addBookmark("N", 5, 120.5); },
         "Add bookmark", {"A", "B", "B/B1", "C", "C/C1", "C/N", "C/C2"}, "N", true},
        {"add on the placeholder", nullptr, [](BookmarkPanel& p) { p.addBookmark("N", 0, -1); }, "Add bookmark",
         {"N"}, "N", true},
        {"delete the only child", "B1", [](BookmarkPanel& p) { p.deleteSelected(); }, "Delete bookmark",
         {"A", "B", "C", "C/C1", "C/C2"}, "B", false},
        {"delete the last of two children", "C2", [](BookmarkPanel& p) { p.deleteSelected(); }, "Delete bookmark",
         {"A", "B", "B/B1", "C", "C/C1"}, "C1", false},
        {"delete a top-level bookmark", "A", [](BookmarkPanel& p) { p.deleteSelected(); }, "Delete bookmark",
         {"B", "B/B1", "C", "C/C1", "C/C2"}, "B", false},
        {"re-target", "C2", [](BookmarkPanel& p) { p.setDestination(3, 44); }, "Set bookmark destination",
         {"A", "B", "B/B1", "C", "C/C1", "C/C2"}, "C2", false},
        {"rename in place", "A", [](BookmarkPanel& p) { p.tree->currentItem()->setText(0, "Alpha"); },
         "Rename bookmark", {"Alpha", "B", "B/B1", "C", "C/C1", "C/C2"}, "Alpha", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.current) {
            load(outlined(), true);
            select(QLatin1String(c.current));
        } else {
            load(bare(), true);
            panel.tree->setCurrentItem(panel.placeholderItem());
        }
        QSignalSpy edits(&panel, &BookmarkPanel::outlineEdited);
        c.edit(panel);
        ASSERT_EQ(edits.count(), 1);
        EXPECT_EQ(edits.last().at(1).toString(), QLatin1String(c.what));
        const QList<OutlineItem> reported = edits.last().at(0).value<QList<OutlineItem>>();
        EXPECT_EQ(titles(reported), c.outline);
        EXPECT_EQ(titles(panel.outline()), c.outline);
        reload(edits);
        EXPECT_EQ(currentTitle(), QLatin1String(c.selected));
        EXPECT_EQ(openEditor() != nullptr, c.editorOpen);
        if (QLineEdit* editor = openEditor())
            QTest::keyClick(editor, Qt::Key_Escape);
        EXPECT_EQ(edits.count(), 1);
    }
}

// What an edit reports about each bookmark: new ones have no path and a new target; those read
// from the document keep their path through renames and moves.
TEST_F(Bookmarks, ReportedBookmarksKeepWhatTheWriterNeeds)
{
    load(outlined(), true);
    QSignalSpy edits(&panel, &BookmarkPanel::outlineEdited);
    select("C1");
    panel.addBookmark("N", 5, 120.5);
    QList<OutlineItem> items = edits.last().at(0).value<QList<OutlineItem>>();
    const OutlineItem added = items[2].children[1];
    EXPECT_EQ(added.title, "N");
    EXPECT_TRUE(added.path.isEmpty());
    EXPECT_TRUE(added.targetChanged);
    EXPECT_EQ(added.page, 5);
    EXPECT_EQ(added.top, 120.5);

    load(outlined(), true);
    select("C1");
    panel.setDestination(1, 30);
    items = edits.last().at(0).value<QList<OutlineItem>>();
    EXPECT_EQ(items[2].children[0].path, (QList<int>{2, 0}));
    EXPECT_TRUE(items[2].children[0].targetChanged);
    EXPECT_EQ(items[2].children[0].page, 1);
    EXPECT_EQ(items[2].children[0].top, 30);

    // A move by hand, as the script's move does, then the title.
    load(outlined(), true);
    QTreeWidgetItem* c1 = find("C1");
    QTreeWidgetItem* c = c1->parent();
    c->removeChild(c1);
    panel.tree->insertTopLevelItem(0, c1);
    c1->setText(0, "First");
    items = edits.last().at(0).value<QList<OutlineItem>>();
    EXPECT_EQ(edits.last().at(1).toString(), "Rename bookmark");
    EXPECT_EQ(items[0].title, "First");
    EXPECT_EQ(items[0].path, (QList<int>{2, 0}));
    EXPECT_FALSE(items[0].targetChanged);
}

// Renaming through the title editor reports exactly one edit.
TEST_F(Bookmarks, RenameThroughTheEditorReportsOnce)
{
    load(outlined(), true);
    QSignalSpy edits(&panel, &BookmarkPanel::outlineEdited);
    select("B1");
    panel.renameSelected();
    QLineEdit* editor = openEditor();
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "Chapter");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::qWait(0);   // the view commits the editor's text on its next turn
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.last().at(1).toString(), "Rename bookmark");
    EXPECT_EQ(titles(edits.last().at(0).value<QList<OutlineItem>>()).at(2), "B/Chapter");
    reload(edits);
    EXPECT_EQ(currentTitle(), "Chapter");
    EXPECT_EQ(edits.count(), 1);
}

// The rename box shows its whole text: it is at least as tall as a line edit of its font needs,
// though the rows are only as tall as their text, and it stays over its row.
TEST_F(Bookmarks, RenameBoxIsTallEnoughForItsText)
{
    load(outlined(), true);
    select("B1");
    const QRect row = panel.tree->visualItemRect(find("B1"));
    panel.renameSelected();
    QLineEdit* editor = openEditor();
    ASSERT_TRUE(editor);
    QTest::qWait(0);
    EXPECT_GE(editor->height(), editor->sizeHint().height());
    EXPECT_GE(editor->contentsRect().height(), editor->fontMetrics().height());
    const QRect box = editor->geometry();
    EXPECT_LE(box.top(), row.top());
    EXPECT_GE(box.bottom(), row.bottom());
    EXPECT_LE(std::abs(box.center().y() - row.center().y()), 1);
}

// A drop reports the move of the bookmark that was current and the reload selects it at its new
// place; a read-only panel reports nothing. (The tree itself moves the items: the offscreen
// platform cannot carry a mouse drag, so the test moves them as the tree's internal move does.)
TEST_F(Bookmarks, DropReportsTheMoveAndReselects)
{
    for (bool editable : {true, false}) {
        SCOPED_TRACE(editable);
        load(outlined(), editable);
        QSignalSpy edits(&panel, &BookmarkPanel::outlineEdited);
        select("A");
        QTreeWidgetItem* a = find("A");
        panel.tree->takeTopLevelItem(0);
        find("C1")->addChild(a);
        panel.tree->setCurrentItem(a);
        ASSERT_TRUE(panel.tree->dropped);
        panel.tree->dropped(a);
        if (!editable) {
            EXPECT_EQ(edits.count(), 0);
            continue;
        }
        ASSERT_EQ(edits.count(), 1);
        EXPECT_EQ(edits.last().at(1).toString(), "Move bookmark");
        const QList<OutlineItem> moved = edits.last().at(0).value<QList<OutlineItem>>();
        EXPECT_EQ(titles(moved), (QStringList{"B", "B/B1", "C", "C/C1", "C/C1/A", "C/C2"}));
        EXPECT_EQ(moved[1].children[0].children[0].path, (QList<int>{0}));
        EXPECT_EQ(moved[1].children[0].path, (QList<int>{2, 0}));
        reload(edits);
        EXPECT_EQ(currentTitle(), "A");
        EXPECT_EQ(panel.tree->currentItem()->parent(), find("C1"));
    }
}

// The context menu offers the edits only in an editable panel, the item edits only on a bookmark.
TEST_F(Bookmarks, ContextMenuFollowsTheRules)
{
    auto menuAt = [&](QTreeWidgetItem* item) {
        QStringList seen;
        QTimer::singleShot(0, [&seen] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    seen << action->text() + (action->isEnabled() ? "" : " (off)");
                menu->close();
            }
        });
        panel.tree->setCurrentItem(item);
        const QPoint at = item ? panel.tree->visualItemRect(item).center() : QPoint(5, 5);
        emit panel.tree->customContextMenuRequested(at);
        QTest::qWait(20);
        return seen;
    };
    load(outlined(), true);
    EXPECT_EQ(menuAt(find("B")), (QStringList{"New bookmark", "Set destination", "Rename", "Delete"}));
    load(bare(), true);
    EXPECT_EQ(menuAt(panel.placeholderItem()),
              (QStringList{"New bookmark", "Set destination (off)", "Rename (off)", "Delete (off)"}));
    load(outlined(), false);
    EXPECT_EQ(menuAt(find("B")), QStringList());
}
