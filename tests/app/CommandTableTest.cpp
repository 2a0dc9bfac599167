/*
 * Checks how commands get their keys and how a registered command behaves in a window. Texts
 * become key sequences through Commands::keys, Commands::effectiveShortcuts then replaces or drops
 * certain keys, and Commands::add puts the resulting action into both the window and the table the
 * caller passes. The first tests take these steps alone, while later ones send simulated key
 * events to a shown window. Registering an id twice is tested by build: with QT_NO_DEBUG the first
 * action is kept, otherwise the process stops.
 */
#include "CommandTable.h"

#include <QAction>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Portable text spells the modifiers the same on each platform, so results can be compared with
// literals such as "Ctrl+K". The order of the sequences is kept, since the rules promise it.
QStringList portable(const QList<QKeySequence>& sequences)
{
    QStringList texts;
    for (const QKeySequence& sequence : sequences)
        texts << sequence.toString(QKeySequence::PortableText);
    return texts;
}

TEST(CommandTable, ShortcutRules)
{
    struct Case {
        QList<const char*> given;
        QStringList expected;
    };
    // Ctrl+H is replaced in place by Ctrl+Shift+M, so F3, Ctrl+H, Ctrl+G keeps its three
    // positions. Alt+M and F10 are dropped without a substitute, which can leave a command with no
    // key.
    const Case cases[] = {
        {{"Ctrl+H"}, {"Ctrl+Shift+M"}},
        {{"Alt+M", "F10"}, {}},
        // The order stays; Ctrl+Tab keeps its meaning here (only a Mac turns it into Meta+Tab).
        {{"Ctrl+Tab", "Ctrl+K"}, {"Ctrl+Tab", "Ctrl+K"}},
        {{"Ctrl+Shift+Tab"}, {"Ctrl+Shift+Tab"}},
        {{"F3", "Ctrl+H", "Ctrl+G"}, {"F3", "Ctrl+Shift+M", "Ctrl+G"}},
        // Compared whole: neither a longer chord nor a near key is touched.
        {{"Ctrl+Shift+H", "Alt+M, F10", "Shift+F10"}, {"Ctrl+Shift+H", "Alt+M, F10", "Shift+F10"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // first() must not be called on an empty list, and the last case has one.
        SCOPED_TRACE(c.given.isEmpty() ? "none" : c.given.first());
        QList<QKeySequence> given;
        for (const char* text : c.given)
            given << QKeySequence(QString::fromLatin1(text));
        EXPECT_EQ(portable(Commands::effectiveShortcuts(given)), c.expected);
    }
}

TEST(CommandTable, KeysSkipEmptyTexts)
{
    EXPECT_EQ(portable(Commands::keys({"Ctrl+=", "Ctrl++", ""})), QStringList({"Ctrl+=", "Ctrl++"}));
    // A command without a key gets an empty list, not a list holding one empty sequence.
    EXPECT_TRUE(Commands::keys({""}).isEmpty());
}

TEST(CommandTable, AddRegistersAWindowCommand)
{
    QWidget window;
    QHash<QString, QAction*> table;
    QAction* action = Commands::add(&window, table, QStringLiteral("view.readMode"), QStringLiteral("Read mode"),
                                    Commands::keys({"Ctrl+H"}));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->parent(), &window);
    EXPECT_EQ(action->objectName(), QStringLiteral("view.readMode"));
    EXPECT_EQ(action->text(), QStringLiteral("Read mode"));
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    // The caller passed Ctrl+H, so add() itself applies the shortcut rules and callers need not do
    // it first.
    EXPECT_EQ(portable(action->shortcuts()), QStringList({"Ctrl+Shift+M"}));
    EXPECT_TRUE(window.actions().contains(action));
    EXPECT_EQ(table.value(QStringLiteral("view.readMode")), action);
}

// Window shortcuts answer wherever the focus is inside the window, whether or not any menu shows
// the command; the remapped key answers and the original does not.
TEST(CommandTable, ShortcutsAnswerAnywhereInTheWindow)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    QHash<QString, QAction*> table;
    QAction* readMode = Commands::add(&window, table, QStringLiteral("view.readMode"), QStringLiteral("Read mode"),
                                      Commands::keys({"Ctrl+H"}));
    QAction* menu = Commands::add(&window, table, QStringLiteral("menu.open"), QStringLiteral("Open menu"),
                                  Commands::keys({"Alt+M", "F10"}));
    window.show();
    window.activateWindow();
    // A window shortcut answers only while its window is active, so keys sent before activation
    // would be lost and the counts below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The keys go to a child that handles key presses itself, which is the harder case for a
    // shortcut of the window.
    field->setFocus();

    QSignalSpy read(readMode, &QAction::triggered);
    QSignalSpy opened(menu, &QAction::triggered);
    QTest::keyClick(field, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(read.count(), 0);
    QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(read.count(), 1);
    QTest::keyClick(field, Qt::Key_F10);
    QTest::keyClick(field, Qt::Key_M, Qt::AltModifier);
    EXPECT_EQ(opened.count(), 0);
    // Both keys were dropped, so the command stays registered but can be triggered only by other
    // means.
    EXPECT_TRUE(menu->shortcuts().isEmpty());
}

// Registering one id twice used to leave two actions with the same key, so that neither fired.
#ifdef QT_NO_DEBUG
TEST(CommandTable, SecondRegistrationOfAnIdKeepsTheFirst)
{
    QWidget window;
    QHash<QString, QAction*> table;
    QAction* first = Commands::add(&window, table, QStringLiteral("file.open"), QStringLiteral("Open…"),
                                   Commands::keys({"Ctrl+O"}));
    QAction* second = Commands::add(&window, table, QStringLiteral("file.open"), QStringLiteral("Open again"),
                                    Commands::keys({"Ctrl+O"}));
    // The caller still gets an action it can use without a null check, but that action is in
    // neither the table nor the window and holds no key.
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(table.value(QStringLiteral("file.open")), first);
    EXPECT_EQ(window.actions(), QList<QAction*>({first}));
    EXPECT_TRUE(second->shortcuts().isEmpty());

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy opened(first, &QAction::triggered);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    // Two enabled actions sharing a key in one window make it ambiguous to Qt, which then triggers
    // neither. A count of one therefore shows that the second action does not compete.
    EXPECT_EQ(opened.count(), 1);
}
#else
// Runs inside the death test's child process. The first command always holds Ctrl+Shift+M once
// remapped, so the arguments decide whether the id or the key clashes.
void registerTwice(const char* secondId, const char* secondKey)
{
    QWidget window;
    QHash<QString, QAction*> table;
    Commands::add(&window, table, QStringLiteral("view.readMode"), QStringLiteral("Read mode"),
                  Commands::keys({"Ctrl+H"}));
    Commands::add(&window, table, QString::fromLatin1(secondId), QStringLiteral("Second"),
                  Commands::keys({secondKey}));
}

// The threadsafe style starts the test program anew for each death check instead of going on in a
// bare fork, which matters where other threads may be running.
TEST(CommandTableDeathTest, SecondRegistrationStops)
{
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // The second registration has no key, so the repeated id alone must stop it.
    EXPECT_DEATH(registerTwice("view.readMode", ""), "registered twice");
    // The remapped key counts: Ctrl+H is Ctrl+Shift+M by then.
    EXPECT_DEATH(registerTwice("other", "Ctrl+Shift+M"), "takes a key of view.readMode");
}
#endif

TEST(CommandTable, ToolRowsFollowTheToolNumbers)
{
    // Row n is the command of tool n; the last row with a command is the crop tool, 46.
    EXPECT_EQ(std::size(Commands::kToolCommands), 47u);
    // Spot checks at the start and towards the end: a row inserted or removed earlier in the table
    // shifts the later ones and fails here even if the size still fits.
    EXPECT_STREQ(Commands::kToolCommands[1].id, "tool.hand");
    EXPECT_STREQ(Commands::kToolCommands[42].id, "sign.box");
    EXPECT_STREQ(Commands::kToolCommands[46].id, "edit.crop");
}

} // namespace
