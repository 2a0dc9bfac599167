#include "LayersPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The Layers panel on its own: the tree and its lines, what a switch asks for, and what it refuses.
namespace {

QpdfTools::Layer layer(int index, const char* name, bool visible = true, bool locked = false,
                       const QList<QpdfTools::Layer>& children = {})
{
    QpdfTools::Layer l;
    l.index = index;
    l.name = QLatin1String(name);
    l.visible = visible;
    l.locked = locked;
    l.children = children;
    return l;
}

// Four groups: 0 "Base" on, 1 "Off" off, 2 "Fixed" locked and on, 3 "Stray" off and not in the
// tree; a label "Extras" over "Off".
QList<QpdfTools::Layer> fourGroups()
{
    return {layer(0, "Base"), layer(-1, "Extras", true, false, {layer(1, "Off", false)}),
            layer(2, "Fixed", true, true)};
}
const QList<bool> kDocumentState = {true, false, true, false};

TEST(LayersPanel, TreeLinesAndLook)
{
    LayersPanel panel;
    EXPECT_EQ(panel.hint->text(), QStringLiteral("No document open"));
    EXPECT_FALSE(panel.resetButton->isEnabled());
    QSignalSpy changes(&panel, &LayersPanel::visibilityChanged);
    panel.setLayers(fourGroups(), true, kDocumentState);
    EXPECT_EQ(panel.lines(), (QStringList{"Base=on", "[Extras]", "  Off=off", "Fixed  (locked)=on"}));
    EXPECT_TRUE(panel.resetButton->isEnabled());
    EXPECT_EQ(changes.count(), 0);   // refilling emits nothing

    QTreeWidgetItem* label = panel.tree->topLevelItem(1);
    EXPECT_EQ(label->font(0).weight(), QFont::Bold);
    EXPECT_FALSE(label->data(0, Qt::CheckStateRole).isValid());
    QTreeWidgetItem* locked = panel.tree->topLevelItem(2);
    EXPECT_FALSE(locked->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(locked->toolTip(0), QStringLiteral("This layer is locked by the document"));
    EXPECT_EQ(panel.tree->topLevelItem(0)->toolTip(0), QStringLiteral("Tick to show, untick to hide"));

    panel.setLayers({}, true);
    EXPECT_EQ(panel.hint->text(), QStringLiteral("This document has no layers."));
    EXPECT_FALSE(panel.resetButton->isEnabled());
}

TEST(LayersPanel, ASwitchAsksForThatLayerOnlyAndKeepsTheUnlistedOnes)
{
    LayersPanel panel;
    panel.setLayers(fourGroups(), true, kDocumentState);
    QSignalSpy changes(&panel, &LayersPanel::visibilityChanged);
    EXPECT_EQ(panel.visibility(), kDocumentState);

    // Unticking "Base" by hand: false only there, and "Stray" stays as the document has it.
    panel.tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QList<bool>>(), (QList<bool>{false, false, true, false}));

    EXPECT_TRUE(panel.setVisible(QStringLiteral("Off"), true));
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(0).value<QList<bool>>(), (QList<bool>{false, true, true, false}));

    // Locked layers, labels and unknown names are refused and change nothing.
    for (const char* name : {"Fixed", "Extras", "Stray", "Nothing"})
        EXPECT_FALSE(panel.setVisible(QLatin1String(name), false)) << name;
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(panel.lines().last(), QStringLiteral("Fixed  (locked)=on"));

    // Without the document's state an unlisted index counts as shown.
    panel.setLayers({layer(2, "Only")}, true);
    EXPECT_EQ(panel.visibility(), (QList<bool>{true, true, true}));
}

TEST(LayersPanel, ResetIsOnlyAsked)
{
    LayersPanel panel;
    panel.setLayers(fourGroups(), true, kDocumentState);
    QSignalSpy resets(&panel, &LayersPanel::resetRequested);
    QSignalSpy changes(&panel, &LayersPanel::visibilityChanged);
    panel.resetButton->click();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(changes.count(), 0);
}

} // namespace
