#include "AllToolsPanel.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList everyTask()
{
    QStringList ids;
    for (const AllToolsPanel::Category& category : AllToolsPanel::catalogue()) {
        for (const AllToolsPanel::Entry& entry : category.entries)
            ids << QLatin1String(entry.id);
    }
    return ids;
}

QStringList titles(const QTreeWidget& tree)
{
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        texts << tree.topLevelItem(i)->text(0);
    return texts;
}

QStringList entries(const QTreeWidget& tree)
{
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        for (int k = 0; k < tree.topLevelItem(i)->childCount(); ++k)
            texts << tree.topLevelItem(i)->child(k)->text(0);
    }
    return texts;
}

QTreeWidgetItem* itemWithText(const QTreeWidget& tree, const QString& text)
{
    const QList<QTreeWidgetItem*> found = tree.findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// A click as the user makes it, on the item's row in the shown tree.
void clickItem(QTreeWidget& tree, QTreeWidgetItem* item)
{
    tree.scrollToItem(item);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(item).center());
}

} // namespace

// With every task startable the tree is the whole catalogue in order; the six planned tasks read
// "Coming soon" and cannot be chosen.
TEST(AllToolsPanel, EveryTaskGivesTheWholeCatalogue)
{
    AllToolsPanel panel(everyTask());
    EXPECT_EQ(titles(panel),
              (QStringList{"Most used", "Create & convert", "Forms & signatures", "Edit", "Protect", "Pro"}));
    const QString soon = QStringLiteral("   \u00B7  Coming soon");
    EXPECT_EQ(entries(panel),
              (QStringList{"Comment", "Organize pages", "Combine files", "Fill & Sign", "Edit a PDF", "Export a PDF",
                           "Create a PDF", "Scan & OCR", "Compress a PDF", "Prepare a form", "Sign with certificate",
                           "Add a stamp", "Edit images & objects", "Crop pages", "Headers & footers", "Watermark",
                           "Bates numbering", "Rich media" + soon, "Protect a PDF", "Redact a PDF", "Compare files",
                           "Measure", "Action wizard" + soon, "PDF standards" + soon, "Accessibility" + soon,
                           "Print production" + soon, "Search index" + soon}));
    for (int i = 0; i < panel.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* top = panel.topLevelItem(i);
        SCOPED_TRACE(top->text(0).toStdString());
        EXPECT_EQ(top->flags(), Qt::ItemIsEnabled);
        EXPECT_TRUE(top->isExpanded());
        EXPECT_EQ(top->font(0).weight(), QFont::Bold);
        EXPECT_FALSE(top->data(0, Qt::UserRole).isValid());
        for (int k = 0; k < top->childCount(); ++k) {
            const QTreeWidgetItem* child = top->child(k);
            const bool planned = child->text(0).endsWith(soon);
            EXPECT_EQ(child->flags() == Qt::NoItemFlags, planned) << child->text(0).toStdString();
        }
    }
    EXPECT_TRUE(panel.isHeaderHidden());
    EXPECT_EQ(panel.indentation(), 10);
    EXPECT_FALSE(panel.rootIsDecorated());
    EXPECT_EQ(panel.minimumWidth(), 220);
}

// Only the tasks the window can start are listed, besides the planned ones; a category left
// without entries is left out.
TEST(AllToolsPanel, TasksWithoutAHandlerAreLeftOut)
{
    AllToolsPanel panel({"organize", "combine"});
    EXPECT_EQ(titles(panel), (QStringList{"Most used", "Edit", "Pro"}));
    const QString soon = QStringLiteral("   \u00B7  Coming soon");
    EXPECT_EQ(entries(panel), (QStringList{"Organize pages", "Combine files", "Rich media" + soon, "Action wizard" + soon,
                                           "PDF standards" + soon, "Accessibility" + soon, "Print production" + soon,
                                           "Search index" + soon}));
}

// Clicking a task emits its id; a category title and a planned task emit nothing.
TEST(AllToolsPanel, ClicksEmitTheTaskIdOnly)
{
    AllToolsPanel panel(everyTask());
    panel.resize(300, 900);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy chosen(&panel, &AllToolsPanel::toolChosen);

    clickItem(panel, itemWithText(panel, "Combine files"));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("combine"));

    clickItem(panel, itemWithText(panel, "Most used"));
    for (const char* planned : {"Rich media", "Action wizard", "PDF standards", "Accessibility", "Print production",
                                "Search index"}) {
        QTreeWidgetItem* item = itemWithText(panel, QString::fromUtf8(planned) + "   \u00B7  Coming soon");
        ASSERT_TRUE(item) << planned;
        clickItem(panel, item);
        // Not even a direct itemClicked from elsewhere starts a planned task.
        emit panel.itemClicked(item, 0);
    }
    EXPECT_EQ(chosen.size(), 1);
}

// The availability rule: a task is planned unless it is built (or of the first phase).
TEST(AllToolsPanel, ComingSoonFollowsTheBuiltIds)
{
    EXPECT_EQ(AllToolsPanel::implementedIds().size(), 21);
    int planned = 0;
    for (const AllToolsPanel::Category& category : AllToolsPanel::catalogue()) {
        for (const AllToolsPanel::Entry& entry : category.entries)
            planned += AllToolsPanel::comingSoon(entry) ? 1 : 0;
    }
    EXPECT_EQ(planned, 6);
    EXPECT_FALSE(AllToolsPanel::comingSoon({"new", "New", 1}));
    EXPECT_TRUE(AllToolsPanel::comingSoon({"new", "New", 2}));
    EXPECT_FALSE(AllToolsPanel::comingSoon({"measure", "Measure", 6}));
}
