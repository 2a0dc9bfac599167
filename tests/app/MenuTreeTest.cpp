/*
 * Fills menus, a menu bar and a tool bar from command tables that hold only some ids, and compares
 * the results as text. Table makes one QAction per id and hands out the lookup through which the
 * builder asks for it; dump then turns the filled menu back into ids, dashes and nested titles.
 * The lookup points back into its Table, so the Table has to live as long as the lookup is in use.
 */
#include "MenuDump.h"
#include "MenuTree.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A command table holding only the given ids.
class Table {
public:
    explicit Table(const QStringList& ids)
    {
        for (const QString& id : ids) {
            auto* action = new QAction(id, &m_owner);
            action->setObjectName(id);
            m_actions.insert(id, action);
        }
    }
    Menus::Builder::Lookup lookup()
    {
        // An id that was not registered gives a null pointer, which is how a test leaves a command
        // out.
        return [this](const QString& id) { return m_actions.value(id); };
    }
    QWidget* owner() { return &m_owner; }

private:
    // Parent of the actions, which go when it goes; the hash holds plain pointers and deletes
    // nothing.
    QWidget m_owner;
    QHash<QString, QAction*> m_actions;
};

TEST(MenuTree, MissingCommandsLeaveNoStrayEntries)
{
    struct Case {
        const char* name;
        QStringList registered;
        QString fullMenu;
    };
    // In the third case edit.preferences shows twice: inside Edit and again at the end of the full
    // menu.
    const Case cases[] = {
        {"only the first and last entries", {"file.open", "file.quit"}, "file.open - file.quit"},
        {"a submenu with one entry",
         {"file.open", "view.rotateCw"},
         "file.open - View[Rotate view[view.rotateCw]]"},
        {"separators between present groups only",
         {"edit.undo", "edit.copy", "edit.preferences", "file.print", "file.properties"},
         "Edit[edit.undo - edit.copy - edit.preferences] - file.print file.properties - edit.preferences"},
        {"nothing at all", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table table(c.registered);
        Menus::Builder builder(table.lookup(), table.owner());
        QMenu full;
        builder.fill(&full, Menus::fullMenu());
        EXPECT_EQ(dump(full.actions()), c.fullMenu);
    }
}

TEST(MenuTree, SubmenusAreSharedByTheFullMenuAndTheMenuBar)
{
    Table table({"file.open", "file.close", "file.quit", "edit.copy", "zoom.in", "help.about", "protect.password"});
    Menus::Builder builder(table.lookup(), table.owner());
    QMenu full;
    builder.fill(&full, Menus::fullMenu());
    QMenuBar bar;
    builder.fillMenuBar(&bar);

    EXPECT_EQ(dump(bar.actions()),
              "File[file.open file.close - Protect[protect.password] - file.quit] Edit[edit.copy] "
              "View[Zoom[zoom.in]] Help[help.about]");
    for (const char* title : {"Edit", "View", "Help", "Protect"}) {
        SCOPED_TRACE(title);
        QMenu* shared = builder.submenu(QString::fromLatin1(title));
        ASSERT_TRUE(shared);
        // A menu's own action is associated with each widget it was added to, so two means one
        // shared QMenu and not two copies. For Protect the place on the bar's side is the File
        // menu, not the bar itself.
        EXPECT_EQ(shared->menuAction()->associatedObjects().size(), 2);
    }
    EXPECT_FALSE(builder.submenu(QStringLiteral("Pages")));
    EXPECT_FALSE(builder.submenu(QStringLiteral("No such menu")));
}

TEST(MenuTree, GlobalBarKeepsItsOrder)
{
    Table table({"tab.home", "file.print", "file.open"});
    QToolBar bar;
    // Declared after the bar and so destroyed first: it leaves the bar before the bar deletes its
    // children.
    QLineEdit find;
    Menus::fillGlobalBar(&bar, table.lookup(), &find);
    QStringList entries;
    for (QAction* action : bar.actions()) {
        // An ordinary action has a widget too, its tool button, so the name is looked at before
        // the spacer test. What fits nothing becomes "?" and fails the comparison.
        QWidget* widget = bar.widgetForAction(action);
        if (widget == &find)
            entries << QStringLiteral("find");
        else if (!action->objectName().isEmpty())
            entries << action->objectName();
        else
            entries << (widget && widget->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding
                            ? QStringLiteral("spacer")
                            : QStringLiteral("?"));
    }
    EXPECT_EQ(entries, QStringList({"tab.home", "spacer", "find", "file.print", "file.open"}));

    QToolBar without;
    Menus::fillGlobalBar(&without, table.lookup(), nullptr);
    // The five entries above without the find field.
    EXPECT_EQ(without.actions().size(), 4);
}

} // namespace
