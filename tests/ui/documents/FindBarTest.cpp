/*
 * Types into a FindBar, presses its keys and buttons and counts the signals that come out. Typed
 * text starts a search only after a pause, while Return, an emptied field or a changed match
 * option starts it at once. Progress goes the other way, through setStatus, and is read from the
 * status label. Each test builds its own bar with fresh spies, so counts start at zero.
 */
#include "FindBar.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A bar with its three option actions, shown and focused, with spies on every signal.
struct Bar {
    // The actions come before the bar, which receives their addresses, and so they also outlive
    // it. The spies come after it, because they connect to it.
    QAction matchCase{QStringLiteral("Match case")};
    QAction wholeWords{QStringLiteral("Whole words only")};
    QAction highlightAll{QStringLiteral("Highlight all matches")};
    FindBar bar{&matchCase, &wholeWords, &highlightAll};
    QSignalSpy searches{&bar, &FindBar::searchChanged};
    QSignalSpy nexts{&bar, &FindBar::next};
    QSignalSpy previouses{&bar, &FindBar::previous};
    QSignalSpy closes{&bar, &FindBar::closed};

    Bar()
    {
        for (QAction* option : {&matchCase, &wholeWords, &highlightAll})
            option->setCheckable(true);
        bar.activate();
    }
    // The text each search was started with, taken from the signal's first argument, in order.
    QStringList queries() const
    {
        QStringList list;
        for (const QList<QVariant>& call : searches)
            list << call.at(0).toString();
        return list;
    }
};

TEST(FindBar, TypingSearchesOnceAfterAPause)
{
    Bar b;
    QTest::keyClicks(b.bar.field(), QStringLiteral("abc"));
    EXPECT_TRUE(b.searches.isEmpty());
    // Runs the event loop until the pause has passed; one search for "abc", rather than one per
    // key, shows that the keys were gathered.
    ASSERT_TRUE(b.searches.wait());
    EXPECT_EQ(b.queries(), QStringList({"abc"}));
    // Nothing else is pending.
    EXPECT_FALSE(b.bar.searchPending());
    EXPECT_FALSE(b.searches.wait(400));
}

TEST(FindBar, ReturnSearchesPendingTextThenSteps)
{
    struct Case {
        const char* name;
        bool typeFirst;
        Qt::KeyboardModifiers modifiers;
        QStringList queries;
        int nexts;
        int previouses;
    };
    const Case cases[] = {
        {"pending, Return", true, Qt::NoModifier, {"ab"}, 1, 0},
        {"pending, Shift+Return", true, Qt::ShiftModifier, {"ab"}, 0, 1},
        {"idle, Return", false, Qt::NoModifier, {}, 1, 0},
        {"idle, Shift+Enter", false, Qt::ShiftModifier, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bar b;
        // Typing leaves a search waiting for its pause, while setText fills the field without
        // starting one. The idle cases therefore expect a step and no query.
        if (c.typeFirst)
            QTest::keyClicks(b.bar.field(), QStringLiteral("ab"));
        else
            b.bar.setText(QStringLiteral("ab"));
        // The typed cases press Return and the idle ones Enter on the keypad, so both keys are
        // covered.
        QTest::keyClick(b.bar.field(), c.typeFirst ? Qt::Key_Return : Qt::Key_Enter, c.modifiers);
        EXPECT_EQ(b.queries(), c.queries);
        EXPECT_EQ(b.nexts.size(), c.nexts);
        EXPECT_EQ(b.previouses.size(), c.previouses);
        // The search came first and the pause is over: no second search follows.
        EXPECT_FALSE(b.bar.searchPending());
    }
}

TEST(FindBar, EmptyingTheFieldClearsAtOnce)
{
    {
        SCOPED_TRACE("backspace");
        Bar b;
        QTest::keyClicks(b.bar.field(), QStringLiteral("a"));
        QTest::keyClick(b.bar.field(), Qt::Key_Backspace);
        // Only the empty query is reported: the waiting search for "a" was dropped, not sent
        // first.
        EXPECT_EQ(b.queries(), QStringList({""}));
        EXPECT_FALSE(b.bar.searchPending());
    }
    {
        SCOPED_TRACE("setText");
        Bar b;
        b.bar.setText(QStringLiteral("word"));
        EXPECT_TRUE(b.searches.isEmpty()) << "a non-empty text starts no search";
        EXPECT_FALSE(b.bar.searchPending());
        b.bar.setText(QString());
        EXPECT_EQ(b.queries(), QStringList({""}));
        // The label stays empty whatever progress arrives for a cleared field.
        b.bar.setStatus(2, 5, true);
        EXPECT_TRUE(b.bar.statusLabel()->text().isEmpty());
    }
}

TEST(FindBar, OptionsRestartTheSearch)
{
    Bar b;
    b.bar.setText(QStringLiteral("x"));
    b.matchCase.toggle();
    b.highlightAll.toggle();
    b.wholeWords.toggle();
    // Two searches from three toggles: match case and whole words change what is found,
    // highlighting only how it is shown.
    EXPECT_EQ(b.queries(), QStringList({"x", "x"}));
    b.bar.setText(QString());
    // Forgets the empty query that clearing the field has just sent, so that only the toggle is
    // counted.
    b.searches.clear();
    b.wholeWords.toggle();
    EXPECT_EQ(b.queries(), QStringList({""}));
}

TEST(FindBar, EscapeAndButtons)
{
    Bar b;
    QTest::keyClick(b.bar.field(), Qt::Key_Escape);
    EXPECT_EQ(b.closes.size(), 1);
    QToolButton* previous = nullptr;
    QToolButton* next = nullptr;
    QToolButton* close = nullptr;
    QToolButton* options = nullptr;
    // The buttons have no members to reach them by, so they are told apart by their text.
    for (QToolButton* button : b.bar.findChildren<QToolButton*>()) {
        if (button->text() == QStringLiteral("‹"))
            previous = button;
        else if (button->text() == QStringLiteral("›"))
            next = button;
        else if (button->text() == QStringLiteral("✕"))
            close = button;
        else if (button->text() == QStringLiteral("Options"))
            options = button;
    }
    ASSERT_TRUE(previous && next && close && options);
    previous->click();
    next->click();
    close->click();
    EXPECT_EQ(b.previouses.size(), 1);
    EXPECT_EQ(b.nexts.size(), 1);
    // The second close comes from the button; the first was Escape.
    EXPECT_EQ(b.closes.size(), 2);
    ASSERT_TRUE(options->menu());
    const QList<QAction*> entries = options->menu()->actions();
    // Three options and the separator that sets the highlighting apart from the two match options.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries.at(0), &b.matchCase);
    EXPECT_EQ(entries.at(1), &b.wholeWords);
    EXPECT_TRUE(entries.at(2)->isSeparator());
    EXPECT_EQ(entries.at(3), &b.highlightAll);
    EXPECT_EQ(b.bar.objectName(), QStringLiteral("FindBar"));
    EXPECT_EQ(b.bar.statusLabel()->objectName(), QStringLiteral("FindStatus"));
}

// A place narrower than the bar's one row puts the status, the steps and the options on a second
// row below the field and Close, each control whole and over no other; a place that holds the one
// row takes them back onto it.
TEST(FindBar, ANarrowPlaceWrapsTheBarOntoTwoRows)
{
    Bar b;
    // Measured before any wrapping, because both hints change with the number of rows.
    const QSize oneRow = b.bar.minimumSizeHint();
    const int rowHeight = b.bar.sizeHint().height();
    // One pixel too few is enough to wrap; the exact width, tried at the end, is not.
    b.bar.fitWidth(oneRow.width() - 1);
    const QSize wrapped = b.bar.minimumSizeHint();
    EXPECT_LT(wrapped.width(), oneRow.width());
    EXPECT_GT(b.bar.sizeHint().height(), rowHeight);
    b.bar.resize(wrapped.width(), b.bar.sizeHint().height());
    // Places the controls now instead of at the next layout event, so the geometry below is
    // current.
    b.bar.layout()->activate();
    QList<QRect> taken;
    // Direct children only: widgets inside a control would overlap it and fail the check.
    for (const QWidget* control : b.bar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE(control->metaObject()->className());
        const QRect at = control->geometry();
        EXPECT_TRUE(b.bar.rect().contains(at));
        EXPECT_GE(at.width(), std::max(control->minimumWidth(), control->minimumSizeHint().width()));
        // Each control is compared with those before it, which covers every pair once.
        for (const QRect& other : std::as_const(taken))
            EXPECT_FALSE(other.intersects(at));
        taken << at;
    }
    for (const QToolButton* button : b.bar.findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        const bool close = button->text() == QStringLiteral("✕");
        // Compares two conditions: Close must start above the field's bottom edge, and every other
        // button must not.
        EXPECT_EQ(button->y() < b.bar.field()->geometry().bottom(), close) << button->text().toStdString();
    }
    EXPECT_GT(b.bar.statusLabel()->y(), b.bar.field()->geometry().bottom());

    b.bar.fitWidth(oneRow.width());
    EXPECT_EQ(b.bar.minimumSizeHint(), oneRow);
    EXPECT_EQ(b.bar.sizeHint().height(), rowHeight);
}

TEST(FindBar, StatusText)
{
    struct Case {
        int current;
        int total;
        bool finished;
        const char* text;
    };
    // A current match of 0 means that none is selected, so only the total is shown. The "+" or "…"
    // marks a search still running: 3 of 12 reads "3 of 12+" until it is finished.
    const Case cases[] = {
        {0, 0, false, "Searching…"}, {0, 0, true, "No matches"}, {3, 12, false, "3 of 12+"},
        {3, 12, true, "3 of 12"},    {0, 12, false, "12 found…"}, {0, 12, true, "12 found"},
        {1, 1, true, "1 of 1"},
    };
    Bar b;
    // A text is needed first, since the label stays empty for an empty field.
    b.bar.setText(QStringLiteral("query"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        b.bar.setStatus(c.current, c.total, c.finished);
        EXPECT_EQ(b.bar.statusLabel()->text(), QString::fromUtf8(c.text));
    }
    // A page had more hits than were listed: the total is a floor, and says so.
    b.bar.setStatus(1, 10000, true, true);
    EXPECT_EQ(b.bar.statusLabel()->text(), QStringLiteral("1 of 10,000+ matches"));
    b.bar.setStatus(0, 10000, false, true);
    EXPECT_EQ(b.bar.statusLabel()->text(), QStringLiteral("10,000+ matches"));
    // A page's text was read only in part: the bar says how far it searched.
    b.bar.setStatus(0, 0, true, false, 8388608);
    EXPECT_EQ(b.bar.statusLabel()->text(),
              QStringLiteral("No matches · the page is too long: searched the first 8,388,608 characters"));
}

} // namespace
