/*
 * Tests the side rail, a bar of checkable buttons beside a stack that shows one panel at a time.
 * Triggering a button or calling showPanel has to keep the checked button, the stack's visibility
 * and currentPanel() in step, with -1 standing for no panel. Places can be filled at once with
 * setPanel or held with a callback that makes the panel on first use. The last test covers the
 * arithmetic that widens the rail at the cost of the documents.
 */
#include "SideRail.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// Gives the states in button order, so comparing the whole list with only() also catches a second
// button left checked.
QList<bool> checkedStates(const SideRail& rail)
{
    QList<bool> states;
    for (const QAction* action : rail.actions)
        states << action->isChecked();
    return states;
}

// Expected states with one button checked: with six places, only(2) is false, false, true, false,
// false, false. A negative index gives a list with none checked.
QList<bool> only(int index)
{
    QList<bool> states(SideRail::kPanelCount, false);
    if (index >= 0)
        states[index] = true;
    return states;
}

TEST(SideRail, SixButtonsSwitchTheRail)
{
    SideRail rail;
    for (int i = 0; i < SideRail::kPanelCount; ++i)
        rail.setPanel(i, new QLabel(QString::number(i)));
    rail.resize(400, 600);
    // Child widgets report isVisible() only once their window is shown, so this comes before the
    // visibility checks.
    rail.show();

    const QStringList texts = {"Pages", "Bookmarks", "Attachments", "Comments", "Layers", "Signatures"};
    const QStringList names = {"rail.pages", "rail.bookmark",  "rail.attachment",
                               "rail.comment", "rail.layers", "rail.certificate"};
    ASSERT_EQ(rail.actions.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        QAction* button = rail.actions.at(i);
        EXPECT_EQ(button->text(), texts.at(i));
        EXPECT_EQ(button->objectName(), names.at(i));
        EXPECT_TRUE(button->isVisible());
        EXPECT_FALSE(button->icon().isNull());
        // The action can be visible while its widget on the bar is not, for instance when the bar
        // lacks room, so both are checked.
        EXPECT_TRUE(rail.bar->widgetForAction(button)->isVisible());
    }

    QSignalSpy shown(&rail, &SideRail::panelShown);
    // A mixed order, so that the result can't depend on going through the places in turn. It ends
    // with 2, the button that is triggered again below.
    for (int i : {3, 0, 5, 1, 4, 2}) {
        SCOPED_TRACE(i);
        rail.actions.at(i)->trigger();
        EXPECT_EQ(checkedStates(rail), only(i));
        EXPECT_TRUE(rail.stack->isVisible());
        EXPECT_EQ(rail.stack->currentWidget(), rail.panel(i));
        EXPECT_EQ(rail.currentPanel(), i);
        // Reads the newest signal; the number of signals per switch is not checked.
        EXPECT_EQ(shown.takeLast().at(0).toInt(), i);
    }

    // The checked button again hides the stack; the buttons stay, and any shows a panel again.
    rail.actions.at(2)->trigger();
    EXPECT_EQ(checkedStates(rail), only(-1));
    EXPECT_FALSE(rail.stack->isVisible());
    EXPECT_TRUE(rail.bar->isVisible());
    EXPECT_EQ(rail.currentPanel(), -1);
    // Hiding the stack is announced too, with -1 as the panel.
    EXPECT_EQ(shown.takeLast().at(0).toInt(), -1);
    rail.actions.at(0)->trigger();
    EXPECT_TRUE(rail.stack->isVisible());
    EXPECT_EQ(rail.stack->currentWidget(), rail.panel(0));
}

TEST(SideRail, EmptyPlacesShowNoButtonAndNoPanel)
{
    SideRail rail;
    EXPECT_FALSE(rail.hasPanels());
    rail.setPanel(SideRail::Bookmarks, new QLabel);
    EXPECT_TRUE(rail.hasPanels());
    rail.show();
    for (int i = 0; i < SideRail::kPanelCount; ++i)
        EXPECT_EQ(rail.actions.at(i)->isVisible(), i == SideRail::Bookmarks) << i;

    // Asking for a place without a panel leaves the stack hidden and no button checked.
    rail.showPanel(SideRail::Pages);
    EXPECT_FALSE(rail.stack->isVisible());
    EXPECT_EQ(rail.currentPanel(), -1);
    EXPECT_EQ(checkedStates(rail), only(-1));
    rail.showPanel(SideRail::Bookmarks);
    EXPECT_TRUE(rail.stack->isVisible());
    EXPECT_EQ(checkedStates(rail), only(SideRail::Bookmarks));
}

// A held place shows its button from the start; its panel is made once, when the place is first
// shown or the panel first read, and never before.
TEST(SideRail, HeldPlacesMakeTheirPanelsWhenFirstShownOrRead)
{
    SideRail rail;
    int made[SideRail::kPanelCount] = {};
    for (int i : {SideRail::Comments, SideRail::Layers}) {
        // The callback has to fill its own place through setPanel. It copies i, which ends with
        // each loop round, but refers to rail and made, which last for the whole test.
        rail.holdPlace(i, [&rail, &made, i] {
            ++made[i];
            rail.setPanel(i, new QLabel(QString::number(i)));
        });
    }
    EXPECT_TRUE(rail.hasPanels());
    rail.show();
    for (int i = 0; i < SideRail::kPanelCount; ++i) {
        const bool held = i == SideRail::Comments || i == SideRail::Layers;
        EXPECT_EQ(rail.hasPlace(i), held) << i;
        EXPECT_EQ(rail.actions.at(i)->isVisible(), held) << i;
    }
    // Showing the rail and asking about its places must not run the callbacks.
    EXPECT_EQ(made[SideRail::Comments] + made[SideRail::Layers], 0);

    rail.actions.at(SideRail::Comments)->trigger();
    // Counted before panel() is called below, since reading would make a missing panel and hide a
    // trigger that had not.
    EXPECT_EQ(made[SideRail::Comments], 1);
    EXPECT_EQ(made[SideRail::Layers], 0);
    ASSERT_TRUE(rail.panel(SideRail::Comments));
    EXPECT_EQ(rail.stack->currentWidget(), rail.panel(SideRail::Comments));
    EXPECT_TRUE(rail.stack->isVisible());
    EXPECT_EQ(checkedStates(rail), only(SideRail::Comments));

    // Read, the other is made without being shown; neither is made again.
    QWidget* layers = rail.panel(SideRail::Layers);
    ASSERT_TRUE(layers);
    // Reading the Layers panel made it but left Comments as the current one.
    EXPECT_EQ(rail.currentPanel(), int(SideRail::Comments));
    rail.showPanel(SideRail::Layers);
    rail.showPanel(SideRail::Comments);
    EXPECT_EQ(rail.panel(SideRail::Layers), layers);
    EXPECT_EQ(made[SideRail::Comments], 1);
    EXPECT_EQ(made[SideRail::Layers], 1);
}

TEST(SideRail, WideningForThePanelsThatNeedRoom)
{
    struct Case {
        int panel;
        QList<int> sizes;   // tools panel, documents, rail
        QList<int> expected;
    };
    // The width the rail gains is taken from the documents, so the sum stays the same. Comments
    // and Signatures need 360: from 220 that is 140 more, and 900 becomes 760. This happens only
    // if the documents keep more than 400, so 541 passes and ends at 401. Bookmarks needs 300, so
    // 220 takes 80 and 900 becomes 820; a rail already at 300 or 340 is left alone, never
    // narrowed. Pages, Attachments and -1 change nothing.
    const Case cases[] = {
        {SideRail::Comments, {250, 900, 220}, {250, 760, 360}},
        {SideRail::Signatures, {250, 900, 220}, {250, 760, 360}},
        {SideRail::Comments, {250, 500, 220}, {250, 500, 220}},   // 500 is not above 140 + 400
        {SideRail::Comments, {250, 541, 220}, {250, 401, 360}},
        {SideRail::Bookmarks, {250, 900, 220}, {250, 820, 300}},
        {SideRail::Bookmarks, {250, 900, 300}, {250, 900, 300}},
        {SideRail::Bookmarks, {250, 900, 340}, {250, 900, 340}},
        {SideRail::Pages, {250, 900, 100}, {250, 900, 100}},
        {SideRail::Attachments, {250, 900, 100}, {250, 900, 100}},
        {-1, {250, 900, 100}, {250, 900, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        // The 1 and 2 are the positions of the documents and the rail in the sizes; the tools
        // panel at 0 keeps its width.
        EXPECT_EQ(SideRail::widenedSizes(c.sizes, 1, 2, c.panel), c.expected);
    }
}

} // namespace
