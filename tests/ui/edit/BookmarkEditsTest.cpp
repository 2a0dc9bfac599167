/*
 * Drives the main window over small generated PDFs and checks that a bookmark edit looks the same
 * in the panel's rows, the engine's document and the saved file. An edit starts in the tree, in a
 * command or in a direct call to the window, lands as one entry on the tab's undo stack and is
 * then read back. That entry may arrive after the triggering call returns, so the tests wait for
 * the stack's count before they look at results. Written files are read by qpdf, a program outside
 * the application.
 */
#include "DocumentWindowTest.h"

#include "BookmarkPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalBlocker>
#include <QTest>
#include <QTreeWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

// Bookmarks edited in the side rail's panel become undoable edits of the document; "New
// bookmark" adds one for the view; the panel follows the document's outline.
namespace {

class BookmarkEdits : public DocumentWindowTest {
protected:
    static Fixture::Doc outlined()
    {
        // Pages count from zero here, so Intro points at the first of the four pages and Detail at
        // the last. The tree shows three rows, two of them at the top level.
        Fixture::Doc doc = Fixture::numberedPages(4);
        doc.outline = {{QStringLiteral("Intro"), 0, {}, true},
                       {QStringLiteral("Part two"), 2, {{QStringLiteral("Detail"), 3, {}, true}}, true}};
        return doc;
    }
    QStringList panelTitles()
    {
        QStringList titles;
        // The iterator walks depth first, each parent before its children, so outlined() gives
        // Intro, Part two, Detail. Nesting is lost in this list.
        for (QTreeWidgetItemIterator it(window().bookmarks->tree); *it; ++it)
            titles << (*it)->text(0);
        return titles;
    }
    // `qpdf --json=2 --json-key=outlines` of a file: the top-level bookmarks.
    static QJsonArray outlines(const QString& path)
    {
        const Witness::Run r = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json=2"),
                                                                     QStringLiteral("--json-key=outlines"), path});
        // Output that isn't JSON ends as an empty array, so a failed run shows up in the caller's
        // size check.
        return QJsonDocument::fromJson(r.output.toUtf8()).object().value(QStringLiteral("outlines")).toArray();
    }
    // The tab's document as a file, written through the engine.
    QString saved(DocumentTab* tab, const QString& name)
    {
        QByteArray bytes;
        // The callback fills bytes by reference and the return statement writes them out, so this
        // relies on the engine calling it before transformForm returns.
        window().engine->transformForm(tab->doc.id, QStringLiteral("look"),
                                       [&bytes](const QByteArray& b, const QByteArray&, QString*) {
                                           bytes = b;
                                           return QByteArray();
                                       });
        return writeBytes(name, bytes);
    }
};

TEST_F(BookmarkEdits, ARenameIsOneUndoableEditWrittenIntoTheFile)
{
    DocumentTab* tab = openTab(outlined());
    MainWindow& w = window();
    ASSERT_TRUE(w.bookmarks->isEditable());
    QTreeWidgetItem* intro = w.bookmarks->tree->topLevelItem(0);
    ASSERT_EQ(intro->text(0), QStringLiteral("Intro"));
    const std::string said = notes([&] {
        // Changing the item's text makes the tree emit its change signal, which is taken for a
        // rename. The wait stays inside notes() so that a note printed late is still captured; a
        // failed ASSERT here leaves only the lambda.
        intro->setText(0, QStringLiteral("Introduction"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->undoStack->count() == 1; }, 30000));
    });
    EXPECT_NE(said.find("NOTE<<Rename bookmark>>"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Rename bookmark"));
    EXPECT_EQ(tab->doc.outline.at(0).title, QStringLiteral("Introduction"));

    const QString copy = dir.filePath(QStringLiteral("renamed.pdf"));
    w.testNextPath = copy;
    command("file.saveAs");
    const QJsonArray top = outlines(copy);
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top.at(0).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Introduction"));
    EXPECT_EQ(top.at(0).toObject().value(QStringLiteral("destpageposfrom1")).toInt(), 1);
    EXPECT_EQ(top.at(1).toObject().value(QStringLiteral("kids")).toArray().size(), 1);

    command("edit.undo");
    // The rows are read afresh rather than through intro, because a reload may have replaced the
    // tree's items.
    EXPECT_EQ(panelTitles(), (QStringList{"Intro", "Part two", "Detail"}));
    EXPECT_EQ(w.engine->info(tab->doc.id).outline.at(0).title, QStringLiteral("Intro"));
}

TEST_F(BookmarkEdits, ProtectedViewKeepsTheOutline)
{
    DocumentTab* tab = openTab(outlined(), true);
    MainWindow& w = window();
    EXPECT_FALSE(w.bookmarks->isEditable());
    QList<OutlineItem> renamed = tab->doc.outline;
    renamed[0].title = QStringLiteral("Changed");
    // Calls the window directly, past the panel's own lock, to show that the outline is also held
    // at the point where it would be written.
    const std::string said = notes([&] { w.writeOutline(renamed, QStringLiteral("Rename bookmark")); });
    EXPECT_NE(said.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos)
        << said;
    EXPECT_EQ(panelTitles().value(0), QStringLiteral("Intro"));
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_EQ(w.engine->info(tab->doc.id).outline.at(0).title, QStringLiteral("Intro"));
    // "New bookmark" only says so.
    const std::string added = notes([&] { w.addBookmarkHere(); });
    EXPECT_NE(added.find("Protected View"), std::string::npos);
    EXPECT_EQ(panelTitles().size(), 3);
}

TEST_F(BookmarkEdits, NewBookmarkTakesTheSelectionOrUntitled)
{
    // 20 words of 5 letters and a blank: 120 characters on one line.
    QString line;
    // Zero padding keeps every word at five letters, wrd00 to wrd19. Trimming drops the last
    // blank, which leaves the 119 characters expected below.
    for (int i = 0; i < 20; ++i)
        line += QStringLiteral("wrd%1 ").arg(i, 2, 10, QLatin1Char('0'));
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.pages[0].texts = {{40, 700, line.trimmed(), 8}};
    DocumentTab* tab = openTab(doc);
    MainWindow& w = window();
    DocumentView* view = w.currentView();
    ASSERT_TRUE(view);
    view->selectAll();
    ASSERT_GE(view->selectedText().simplified().size(), 119);

    // A queued text would win over the selection, as the last part of this test shows.
    w.testNextText.clear();
    // The key as the user presses it.
    QAction* add = w.commands.value(QStringLiteral("bookmark.add"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    add->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->undoStack->count() == 1; }, 30000));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add bookmark"));
    const QList<OutlineItem> first = w.engine->info(tab->doc.id).outline;
    ASSERT_EQ(first.size(), 1);
    // The title is cut by characters, not words: thirteen words with their blanks make 78, so the
    // 80 end in the "wr" of wrd13.
    EXPECT_EQ(first[0].title, view->selectedText().simplified().left(80));
    EXPECT_EQ(first[0].title.size(), 80);

    view->clearSelection();
    view->jumpToPage(2);
    // The bookmark takes its page and top from the view, so the jump must have arrived before the
    // top is read and the command runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currentPage() == 2; }, 30000));
    const double top = view->viewTop();
    add->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->undoStack->count() == 2; }, 30000));
    const QList<OutlineItem> second = w.engine->info(tab->doc.id).outline;
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[1].title, QStringLiteral("Untitled"));
    EXPECT_EQ(second[1].page, 2);
    // The view's top, written in the page's own space: 792 points high, origin at the bottom.
    const QJsonArray top2 = outlines(saved(tab, QStringLiteral("two.pdf")));
    const QJsonArray dest = top2.at(1).toObject().value(QStringLiteral("dest")).toArray();
    // A PDF /XYZ destination lists the page, the name, left, top and zoom, so the top sits at
    // index 3. The view measures down from the page's upper edge: a viewTop of 100 would be
    // written as 692.
    ASSERT_EQ(dest.size(), 5);
    EXPECT_EQ(dest.at(1).toString(), QStringLiteral("/XYZ"));
    EXPECT_NEAR(dest.at(3).toDouble(), 792 - top, 0.07);

    // Test mode: a queued answer names the bookmark instead, once.
    w.testNextText = QStringLiteral("Queued title");
    add->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->undoStack->count() == 3; }, 30000));
    EXPECT_EQ(w.engine->info(tab->doc.id).outline.value(2).title, QStringLiteral("Queued title"));
    EXPECT_TRUE(w.testNextText.isEmpty());

    // Undo takes it out of the document and the panel.
    command("edit.undo");
    EXPECT_EQ(w.engine->info(tab->doc.id).outline.size(), 2);
    EXPECT_EQ(panelTitles().size(), 2);
}

TEST_F(BookmarkEdits, SetDestinationWithoutAViewDoesNothing)
{
    MainWindow& w = window();
    QAction* dest = w.commands.value(QStringLiteral("bookmark.setDest"));
    ASSERT_TRUE(dest);
    EXPECT_FALSE(dest->isEnabled());
    dest->trigger();
    // The direct call and the emitted signal go past the command's enabled state, so the handlers
    // must cope with having no view.
    w.addBookmarkHere();
    emit w.bookmarks->setDestRequested();
    EXPECT_TRUE(panelTitles().isEmpty());
    EXPECT_TRUE(w.commands.value(QStringLiteral("bookmark.panel")));
}

// The panel reloads for what it shows (titles, target pages, nesting), not for a target top, a
// fold or an edit of something else. A reload drops the mark put on the first row.
TEST_F(BookmarkEdits, RefreshReloadsThePanelOnlyForWhatItShows)
{
    DocumentTab* tab = openTab(outlined());
    MainWindow& w = window();
    // The nesting case moves Detail from under Part two to the end of the top level. The
    // depth-first order of titles stays the same, so only a comparison that looks at levels
    // notices it.
    struct Case {
        const char* name;
        std::function<void(QList<OutlineItem>&)> change;
        bool reloads;
    } cases[] = {
        {"unrelated edit", [](QList<OutlineItem>&) {}, false},
        {"target top", [](QList<OutlineItem>& o) { o[1].top = 300; }, false},
        {"fold", [](QList<OutlineItem>& o) { o[1].open = !o[1].open; }, false},
        {"title", [](QList<OutlineItem>& o) { o[0].title = QStringLiteral("Other"); }, true},
        {"page", [](QList<OutlineItem>& o) { o[1].children[0].page = 1; }, true},
        {"nesting", [](QList<OutlineItem>& o) { o.append(o[1].children.takeFirst()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocInfo refreshed = tab->doc;
        c.change(refreshed.outline);
        {
            // Quietly: a changed row is otherwise taken for a rename.
            const QSignalBlocker quiet(w.bookmarks->tree);
            w.bookmarks->tree->topLevelItem(0)->setData(0, Qt::UserRole + 40, true);
        }
        w.refreshOutline(tab, refreshed);
        // A rebuilt row has no value under this role, and a missing value converts to false, which
        // counts as reloaded.
        const bool reloaded = !w.bookmarks->tree->topLevelItem(0)->data(0, Qt::UserRole + 40).toBool();
        EXPECT_EQ(reloaded, c.reloads);
        // Puts the engine's outline back so that the next case is compared with the original.
        w.refreshOutline(tab, w.engine->info(tab->doc.id));
    }
}

} // namespace
