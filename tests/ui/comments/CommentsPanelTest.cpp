/*
 * These tests feed the Comments panel with hand-made annotations and check what it makes of them.
 * Small builders produce comments, replies and state changes; setComments() takes them by page,
 * and the panel threads, filters, sorts and groups them into a tree of groups, comment cards and
 * reply cards. Results are read back through entries(), visibleLines(), the tree and the panel's
 * signals, which ask for changes and do not make them. The later tests call the tree's delegate
 * directly to measure and paint single cards, and the last ones replay stored fuzz inputs and save
 * a picture of the panel.
 */
#include "CommentsPanel.h"

#include "FuzzReplay.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeZone>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

// Declared ahead of the unnamed namespace on purpose: inside it the function would get internal
// linkage and not be matched with its definition elsewhere.
int fuzzEntries(const std::uint8_t* data, std::size_t size);

// The Comments panel: entries with their threads, states and check marks; search, filters, sorts
// and groups; the cards' measures and colours; and the panel's own controls.
namespace {

// Builds a plain visible comment; the flag value 4 is the PDF print bit, without the hidden bit.
// The rectangle is the same for each call, so tests about position have to set their own.
AnnotInfo annot(int page, const QString& nm, int subtype = 1, const QString& author = QString(),
                const QString& contents = QString())
{
    AnnotInfo a;
    a.page = page;
    a.nm = nm;
    a.subtype = subtype;
    a.author = author;
    a.contents = contents;
    a.rect = QRectF(50, 100, 20, 20);
    a.flags = 4;
    return a;
}

// The flags value 30 includes the hidden bit 2, as replies in a file usually do. The panel must
// list such replies all the same.
AnnotInfo reply(int page, const QString& nm, const QString& to, const QString& when, const QString& contents = {})
{
    AnnotInfo a = annot(page, nm, 1, QStringLiteral("rev"), contents);
    a.inReplyTo = to;
    a.modified = when;
    a.flags = 30;
    return a;
}

// A status or check mark is a reply with a state and a model and no text, so it goes through the
// same parent link and date as a written reply.
AnnotInfo state(int page, const QString& nm, const QString& to, const QString& when, const QString& value,
                const QString& model)
{
    AnnotInfo a = reply(page, nm, to, when);
    a.state = value;
    a.stateModel = model;
    return a;
}

// The page key is taken from the first annotation, so a list passed here must belong to one page.
// An empty list becomes an empty page 0.
QMap<int, QList<AnnotInfo>> onePage(const QList<AnnotInfo>& list)
{
    return {{list.isEmpty() ? 0 : list.first().page, list}};
}

// The names of the comment cards in display order.
QStringList cardOrder(const CommentsPanel& panel)
{
    // Walks groups and their direct children, one level short of the replies, so the result holds
    // comment cards only.
    QStringList names;
    for (int g = 0; g < panel.tree->topLevelItemCount(); ++g) {
        for (int c = 0; c < panel.tree->topLevelItem(g)->childCount(); ++c)
            names << panel.tree->topLevelItem(g)->child(c)->data(0, CommentsPanel::CardNameRole).toString();
    }
    return names;
}

QStringList groupTitles(const CommentsPanel& panel)
{
    QStringList titles;
    for (int g = 0; g < panel.tree->topLevelItemCount(); ++g)
        titles << panel.tree->topLevelItem(g)->text(0);
    return titles;
}

// Dates may lack trailing fields, carry an offset or be nonsense. The panel needs either a usable
// local time or an invalid value that it can treat as undated.
TEST(CommentEntries, ParseDate)
{
    const QDateTime utc = CommentsPanel::parseDate(QStringLiteral("D:20240305140700Z"));
    ASSERT_TRUE(utc.isValid());
    EXPECT_EQ(utc.toUTC(), QDateTime(QDate(2024, 3, 5), QTime(14, 7), QTimeZone::utc()));
    // The result is in local time, which is why the checks with a zone convert to UTC: they then
    // hold whatever zone the machine is set to.
    EXPECT_EQ(utc.timeSpec(), Qt::LocalTime);
    // The offset tells how far the written time is ahead of UTC and is subtracted: 14:07 at
    // +01'00' is 13:07 UTC. For -05'30' below, 14:07 becomes 19:37.
    const QDateTime plusOne = CommentsPanel::parseDate(QStringLiteral("D:20240305140700+01'00'"));
    EXPECT_EQ(plusOne.toUTC(), QDateTime(QDate(2024, 3, 5), QTime(13, 7), QTimeZone::utc()));
    const QDateTime minus = CommentsPanel::parseDate(QStringLiteral("D:20240305140700-05'30'"));
    EXPECT_EQ(minus.toUTC(), QDateTime(QDate(2024, 3, 5), QTime(19, 37), QTimeZone::utc()));
    // A missing month or day counts as 1 and a missing time as midnight. With no zone given, the
    // time is taken as local.
    EXPECT_EQ(CommentsPanel::parseDate(QStringLiteral("D:2024")), QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    EXPECT_EQ(CommentsPanel::parseDate(QStringLiteral("20240305")), QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    // Spaces around the text are ignored. The unreadable month "XX" falls back to January, while
    // the fields after it are still read from their fixed places: day 05, time 10:11:12.
    EXPECT_EQ(CommentsPanel::parseDate(QStringLiteral("  D:2024XX05101112 ")),
              QDateTime(QDate(2024, 1, 5), QTime(10, 11, 12)));
    // Refused are a missing or three-digit year, month 13, hour 25 and offsets beyond 16 hours.
    // Note the difference from "XX" above: digits out of range make the date invalid instead of
    // falling back.
    for (const char* bad : {"D:", "", "D:202", "D:20241305", "D:20240305250000", "D:20240305140700+17'00'",
                            "D:20240305140700-16'01'"})
        EXPECT_FALSE(CommentsPanel::parseDate(QString::fromLatin1(bad)).isValid()) << bad;
    // Sixteen hours exactly is the last offset accepted; one minute more, as in the list above, is
    // refused.
    EXPECT_TRUE(CommentsPanel::parseDate(QStringLiteral("D:20240305140700+16'00'")).isValid());
}

TEST(CommentEntries, TypeNames)
{
    // The last row holds subtypes without a name of their own, which share the fallback "Comment".
    // They include gaps inside the range, such as 2 and 16, so the mapping cannot simply count on.
    const QList<std::pair<int, const char*>> table = {
        {1, "Sticky Note"}, {3, "Text Box"},  {4, "Line"},       {5, "Rectangle"},     {6, "Oval"},
        {7, "Polygon"},     {8, "Polygonal Line"}, {9, "Highlight"}, {10, "Underline"}, {11, "Squiggly"},
        {12, "Strikethrough"}, {13, "Stamp"}, {14, "Inserted Text"}, {15, "Pencil"}, {17, "File Attachment"},
        {0, "Comment"},     {2, "Comment"},   {16, "Comment"},   {18, "Comment"},      {28, "Comment"},
    };
    for (const auto& [subtype, name] : table)
        EXPECT_EQ(CommentsPanel::typeName(annot(0, "a", subtype)), QLatin1String(name)) << subtype;
    // A subject given in the file wins over the name derived from the subtype, here 9, which would
    // read "Highlight".
    AnnotInfo withSubject = annot(0, "a", 9);
    withSubject.subject = QStringLiteral("Cloud");
    EXPECT_EQ(CommentsPanel::typeName(withSubject), QStringLiteral("Cloud"));
}

// One list mixes good threads with replies that must be dropped: to a hidden comment, to a missing
// one, in a chain without an end and in a loop. Only "top" and the broken loop may survive as
// entries.
TEST(CommentEntries, Threads)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    AnnotInfo hidden = annot(0, "hidden");
    // The hidden bit keeps this comment out of the list, and its reply "hr" has to go with it and
    // not turn up as a comment.
    hidden.flags = 2 | 4;
    AnnotInfo group = reply(0, "grouped", "top", "D:20240101");
    // An annotation tied to its parent as a group member is not an answer to it, so it must not
    // appear among the replies.
    group.replyType = QStringLiteral("Group");
    QList<AnnotInfo> list = {annot(0, "top"), reply(0, "r2", "r1", "D:20240103", "second"),
                             reply(0, "r1", "top", "D:20240102", "first"), hidden,
                             reply(0, "hr", "hidden", "D:20240101", "to hidden"), group,
                             reply(0, "lost", "nowhere", "D:20240101")};
    // A chain of 60 replies that never reaches a comment.
    for (int i = 0; i < 60; ++i)
        list << reply(0, QStringLiteral("c%1").arg(i), QStringLiteral("c%1").arg(i + 1), "D:20240101");
    // Two replies to each other: the loop is broken at the earlier, which is listed as a comment
    // with the other as its reply.
    list << reply(0, "x1", "x2", "D:20240101") << reply(0, "x2", "x1", "D:20240101");
    // 49 steps up from the end of a second chain still reach the comment "top".
    list << reply(0, QStringLiteral("d0"), QStringLiteral("top"), "D:20240104", "deep start");
    // Each one answers the one before, so "d49" finds "top" only by climbing through the whole
    // chain down to "d0". The chain of "c" replies ends at "c60", which does not exist, and is
    // dropped.
    for (int i = 1; i < 50; ++i)
        list << reply(0, QStringLiteral("d%1").arg(i), QStringLiteral("d%1").arg(i - 1), "D:20240104", "deep");
    panel.setComments(onePage(list));
    const QList<CommentsPanel::Entry> entries = panel.entries();
    // "top" and "x1" are the two. One entry more would mean that a lost reply was promoted to a
    // comment; one less, that the loop swallowed both of its members.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].info.nm, QStringLiteral("x1"));
    ASSERT_EQ(entries[1].replies.size(), 1);
    EXPECT_EQ(entries[1].replies[0].nm, QStringLiteral("x2"));
    const CommentsPanel::Entry& top = entries.first();
    EXPECT_EQ(top.info.nm, QStringLiteral("top"));
    QStringList replies;
    for (const AnnotInfo& r : top.replies)
        replies << r.nm;
    ASSERT_GE(replies.size(), 3);
    // "r2" stands before "r1" in the input, but the dates decide: 2 January, then 3 January, then
    // the deep chain of 4 January.
    EXPECT_EQ(replies.mid(0, 2), (QStringList{"r1", "r2"}));   // a reply to a reply joins, oldest first
    EXPECT_FALSE(replies.contains(QStringLiteral("grouped")));
    EXPECT_FALSE(replies.contains(QStringLiteral("hr")));
    EXPECT_FALSE(replies.contains(QStringLiteral("lost")));
    EXPECT_FALSE(replies.contains(QStringLiteral("c0")));
    EXPECT_FALSE(replies.contains(QStringLiteral("x1")));
    EXPECT_TRUE(replies.contains(QStringLiteral("d49")));
    // "r1" and "r2" plus "d0" to "d49" make 52, so nothing in the long chain was lost or counted
    // twice.
    EXPECT_EQ(replies.size(), 2 + 50);
}

TEST(CommentEntries, StatesAndMarks)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    // The latest state of each model counts. "a" goes from Accepted to None and ends without a
    // status; "b" is marked and then unmarked, the second time with the model spelled in lower
    // case, which must still be recognised.
    panel.setComments(onePage({annot(0, "a"), state(0, "s1", "a", "D:20240101", "Accepted", "Review"),
                               state(0, "s2", "a", "D:20240102", "None", "Review"), annot(0, "b"),
                               state(0, "m1", "b", "D:20240101", "Marked", "Marked"),
                               state(0, "m2", "b", "D:20240102", "Unmarked", "marked"),
                               state(0, "s3", "b", "D:20240103", "Rejected", "Review"), annot(0, "c"),
                               state(0, "m3", "c", "D:20240101", "Marked", "Marked")}));
    const QList<CommentsPanel::Entry> entries = panel.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_TRUE(entries[0].status.isEmpty());
    EXPECT_FALSE(entries[0].marked);
    // State changes are folded into the status and the mark and do not appear as replies.
    EXPECT_TRUE(entries[0].replies.isEmpty());
    EXPECT_FALSE(entries[1].marked);
    // Reviews and check marks are followed separately: the later "Rejected" has no effect on the
    // mark, nor the mark on the status.
    EXPECT_EQ(entries[1].status, QStringLiteral("Rejected"));
    EXPECT_TRUE(entries[2].marked);
    // "None" is the status key of a comment without status.
    EXPECT_TRUE(panel.setFilter(QStringLiteral("status"), QStringLiteral("None"), false));
    // "a" and "c" both have no status, so hiding "None" leaves "b". The check mark on "c" does not
    // count as a status.
    EXPECT_EQ(cardOrder(panel), (QStringList{"b"}));
    const QStringList lines = panel.visibleLines();
    ASSERT_EQ(lines.size(), 2);
    // The first line is the group heading, so the card is at index 1. The empty part between the
    // bars is the place of the missing contents.
    EXPECT_EQ(lines.at(1), QStringLiteral("  Sticky Note  \u00B7  (no author) |  | Status: Rejected"));
}

TEST(CommentEntries, SearchAndFilters)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    // Three highlights that differ in their subject: none, the same word as the type name, and
    // that word with a trailing space. They show below which text the type filter compares.
    AnnotInfo plain = annot(0, "plain", 9, QStringLiteral("bob"), QStringLiteral("text"));
    AnnotInfo named = annot(0, "named", 9, QStringLiteral("bob"));
    named.subject = QStringLiteral("Highlight");
    AnnotInfo blank = annot(0, "blank", 9, QStringLiteral("bob"));
    blank.subject = QStringLiteral("Highlight ");
    AnnotInfo alice = annot(0, "alice", 1, QStringLiteral("alice"), QStringLiteral("hi"));
    AnnotInfo red = annot(0, "red", 5, QStringLiteral("carl"), QStringLiteral("box"));
    red.color = QColor(255, 0, 0);
    panel.setComments(onePage({plain, named, blank, alice, red,
                               reply(0, "rr", "red", "D:2024", QStringLiteral("needle in a reply"))}));
    // The reply "rr" is not counted; the status line speaks of comments.
    EXPECT_EQ(panel.statusLabel->text(), QStringLiteral("5 comments"));

    // The search finds an author and pays no heed to upper and lower case.
    panel.setSearch(QStringLiteral("ALICE"));
    EXPECT_EQ(cardOrder(panel), QStringList{"alice"});
    // Spaces around the search text are cut off, and the text of a reply is searched as well:
    // "needle" is found in the reply, yet the card shown is its comment "red".
    panel.setSearch(QStringLiteral("  Needle "));
    EXPECT_EQ(cardOrder(panel), QStringList{"red"});
    ASSERT_EQ(panel.tree->topLevelItem(0)->child(0)->childCount(), 1);   // the whole card, its reply too
    EXPECT_EQ(panel.statusLabel->text(), QStringLiteral("1 of 5 comments shown"));
    panel.setSearch(QString());

    EXPECT_TRUE(panel.setFilter(QStringLiteral("type"), QStringLiteral("Highlight"), false));
    // "plain" is hidden by its derived name and "named" by its subject, since both read
    // "Highlight". "blank" stays, because its trailing space makes it a different type.
    EXPECT_EQ(cardOrder(panel), (QStringList{"blank", "alice", "red"}));
    // The filter's key is matched with its case, so "Type" is unknown: the call returns false and
    // the filter set before stays as it is.
    EXPECT_FALSE(panel.setFilter(QStringLiteral("Type"), QStringLiteral("Highlight"), true));
    EXPECT_EQ(cardOrder(panel).size(), 3);
    panel.clearFilters();
    EXPECT_TRUE(panel.setFilter(QStringLiteral("color"), QStringLiteral("red"), false));
    EXPECT_FALSE(cardOrder(panel).contains(QStringLiteral("red")));
    EXPECT_EQ(panel.filterButton->toolTip(), QStringLiteral("Filter comments (some are hidden)"));
    // "red" and "#ff0000" are the same colour to the filter, so this call shows again what the
    // colour name hid above.
    EXPECT_TRUE(panel.setFilter(QStringLiteral("color"), QStringLiteral("#ff0000"), true));
    EXPECT_TRUE(cardOrder(panel).contains(QStringLiteral("red")));
    EXPECT_TRUE(panel.setFilter(QStringLiteral("author"), QStringLiteral("bob"), false));
    EXPECT_EQ(cardOrder(panel), (QStringList{"alice", "red"}));
    // The three comments by "bob" are hidden, which leaves two of the five.
    EXPECT_EQ(panel.statusLabel->text(), QStringLiteral("2 of 5 comments shown"));
    panel.clearFilters();
    EXPECT_EQ(panel.filterButton->toolTip(), QStringLiteral("Filter comments"));
}

TEST(CommentEntries, FilterMenu)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    AnnotInfo red = annot(0, "red", 5, QStringLiteral("carl"));
    red.color = Qt::red;
    panel.setComments(onePage({red, annot(0, "plain", 1)}));
    // The menu is filled when it is about to show. Emitting the signal fills it without opening a
    // popup, which would wait for the user.
    emit panel.filterMenu->aboutToShow();
    QList<QAction*> top = panel.filterMenu->actions();
    ASSERT_EQ(top.size(), 6);
    EXPECT_EQ(top.at(0)->text(), QStringLiteral("Show all comments"));
    // With nothing hidden there is nothing to bring back, so this entry is off; after the filter
    // below it is enabled.
    EXPECT_FALSE(top.at(0)->isEnabled());
    QMenu* colors = top.at(4)->menu();
    ASSERT_TRUE(colors);
    QAction* noColor = nullptr;
    for (QAction* a : colors->actions()) {
        if (a->text() == QLatin1String("No color"))
            noColor = a;
    }
    // Stops the test before a null pointer is used if the entry has been renamed or is gone.
    ASSERT_TRUE(noColor);
    // setChecked() raises toggled but not triggered, so the filter has to react to the change of
    // the tick itself.
    noColor->setChecked(false);
    EXPECT_EQ(cardOrder(panel), QStringList{"red"});
    EXPECT_EQ(panel.filterButton->toolTip(), QStringLiteral("Filter comments (some are hidden)"));
    // The entries are read afresh after this second filling, because pointers taken from the first
    // one may no longer be valid.
    emit panel.filterMenu->aboutToShow();
    EXPECT_TRUE(panel.filterMenu->actions().at(0)->isEnabled());
    QStringList statuses;
    for (QAction* a : panel.filterMenu->actions().at(5)->menu()->actions())
        statuses << a->text();
    // Every status is offered although no comment here has one, in alphabetical order with "None"
    // among them. The reviewers below come from the comments present.
    EXPECT_EQ(statuses, (QStringList{"Accepted", "Cancelled", "Completed", "None", "Rejected"}));
    QStringList reviewers;
    for (QAction* a : panel.filterMenu->actions().at(3)->menu()->actions())
        reviewers << a->text();
    EXPECT_EQ(reviewers, (QStringList{"(none)", "carl"}));
}

TEST(CommentEntries, Sorts)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    // Varies just what the sorts look at: page, top edge, author, date, colour and subject. A
    // smaller top value is higher up the page, so "p0high" at 100 comes before "old" at 300 and
    // "p0low" at 500.
    auto at = [](int page, const char* nm, double top, const char* author, const char* when, QColor color,
                 const char* subject) {
        AnnotInfo a = annot(page, QLatin1String(nm), 1, QLatin1String(author));
        a.rect = QRectF(10, top, 10, 10);
        a.modified = QLatin1String(when);
        a.color = color;
        a.subject = QLatin1String(subject);
        return a;
    };
    QMap<int, QList<AnnotInfo>> map;
    map[0] = {at(0, "p0low", 500, "Bob", "D:20240101", Qt::red, "b"), at(0, "p0high", 100, "", "", QColor(), "B"),
              at(0, "old", 300, "bob", "D:19690720", Qt::blue, "a")};
    map[2] = {at(2, "p2", 50, "Bob", "D:20240601", Qt::red, "c")};
    map[1] = {at(1, "p1", 50, "bob", "D:20240101", QColor(), "b")};
    panel.setComments(map);

    // An empty list of groups means that the titles are not compared for that case. The date sort
    // uses this, and its last title is checked on its own afterwards.
    struct Case {
        CommentsPanel::Sort sort;
        QStringList order;
        QStringList groups;
    } cases[] = {
        {CommentsPanel::Page, {"p0high", "old", "p0low", "p1", "p2"}, {"Page 1 (3)", "Page 2 (1)", "Page 3 (1)"}},
        // Empty author first; Bob, bob, Bob, bob keep page and top order, each its own group.
        {CommentsPanel::Author,
         {"p0high", "old", "p0low", "p1", "p2"},
         {"(no author) (1)", "bob (1)", "Bob (1)", "bob (1)", "Bob (1)"}},
        // Newest first, 1969 after 2024, undated last; equal dates by page.
        {CommentsPanel::Date, {"p2", "p0low", "p1", "old", "p0high"}, {}},
        {CommentsPanel::Type, {"old", "p0high", "p0low", "p1", "p2"}, {"a (1)", "B (1)", "b (2)", "c (1)"}},
        {CommentsPanel::Color, {"old", "p0low", "p2", "p0high", "p1"}, {"#0000FF (1)", "#FF0000 (2)", "No color (2)"}},
    };
    // One panel goes through the sorts in turn, so each order must depend on the comments alone
    // and not on the order left by the sort before. In the type sort "B" and "b" sort as equals
    // but stay separate groups.
    for (const Case& c : cases) {
        panel.setSort(c.sort);
        EXPECT_EQ(cardOrder(panel), c.order) << c.sort;
        if (!c.groups.isEmpty()) {
            EXPECT_EQ(groupTitles(panel), c.groups) << c.sort;
        }
    }
    panel.setSort(CommentsPanel::Date);
    // The undated comment "p0high" is kept apart from "old", whose 1969 date lies before the Unix
    // epoch; a negative time value must not pass for a missing date.
    EXPECT_EQ(groupTitles(panel).last(), QStringLiteral("(no date) (1)"));
    // Out of the page sort the meta line names the page.
    EXPECT_TRUE(panel.visibleLines().at(1).endsWith(QStringLiteral("| Page 3"))) << panel.visibleLines().at(1).toStdString();
}

// A group named after a text of the file keeps that text as it is, "%" and digits included.
TEST(CommentEntries, GroupTitlesKeepTheirTexts)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    // If the title were built by filling "%1 (%2)" one value at a time, "50%2 off" would come out
    // as "501 off (1)", the count landing inside the author's name.
    panel.setComments(onePage({annot(0, "a", 1, QStringLiteral("50%2 off"), QStringLiteral("x")),
                               annot(0, "b", 1, QStringLiteral("%1%2"), QStringLiteral("y"))}));
    panel.setSort(CommentsPanel::Author);
    EXPECT_EQ(groupTitles(panel), (QStringList{"%1%2 (1)", "50%2 off (1)"}));
}

TEST(CommentEntries, PageKeyAndTitle)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    panel.setComments(onePage({annot(0, "only", 1, QStringLiteral("ann"), QStringLiteral("x"))}));
    // groupOf() gives the bare key, page index 0 shown as 1, while the titles in the tree add the
    // count in brackets.
    EXPECT_EQ(panel.groupOf(panel.entries().first()), QStringLiteral("Page 1"));
    // A single comment takes the singular.
    EXPECT_EQ(panel.statusLabel->text(), QStringLiteral("1 comment"));
}

TEST(CommentsPanelWidget, StatusTextsAndLines)
{
    CommentsPanel panel;
    EXPECT_EQ(panel.statusLabel->text(), QStringLiteral("No document open"));
    EXPECT_FALSE(panel.actionBox->isEnabled());
    EXPECT_EQ(panel.tree->topLevelItemCount(), 0);
    panel.setHasDocument(true);
    // An open document without comments has its own text, different from having no document at
    // all.
    EXPECT_EQ(panel.statusLabel->text(), QStringLiteral("No comments yet. Use the Comment tools to add some."));
    // 45 characters are longer than the cut checked below, and the line break shows how each kind
    // of line treats it.
    const QString longText = QString(45, QLatin1Char('x')) + QStringLiteral("\nmore");
    panel.setComments(onePage({annot(0, "a", 1, QStringLiteral("ann"), QStringLiteral("line one\nline two")),
                               reply(0, "r", "a", "D:2024", longText), annot(0, "b", 5, QString(), longText)}));
    const QStringList lines = panel.visibleLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.at(0), QStringLiteral("[Page 1 (2)]"));
    // In a comment's line the break becomes a space. The long reply below is neither shortened nor
    // joined that way.
    EXPECT_EQ(lines.at(1), QStringLiteral("  Sticky Note  \u00B7  ann | line one line two | 1 reply"));
    // A reply stays on one line: its line break is written as "\n".
    EXPECT_EQ(lines.at(2), QStringLiteral("    rev replied: ") + QString(45, QLatin1Char('x')) + QStringLiteral("\\nmore"));
    // The contents are cut after 40 of the 45 characters, so the second line is not reached. The
    // empty last part is where replies or a page would be named.
    EXPECT_EQ(lines.at(3), QStringLiteral("  Rectangle  \u00B7  (no author) | ") + QString(40, QLatin1Char('x')) + " | ");
    // Closing the document has to empty the panel, or its entries would point at comments of a
    // document that is gone.
    panel.setHasDocument(false);
    EXPECT_EQ(panel.statusLabel->text(), QStringLiteral("No document open"));
    EXPECT_TRUE(panel.entries().isEmpty());
}

TEST(CommentsPanelWidget, SelectionAndJumps)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    panel.setComments({{0, {annot(0, "a"), reply(0, "r", "a", "D:2024", "re")}}, {1, {annot(1, "b")}}});
    QSignalSpy jumps(&panel, &CommentsPanel::jumpTo);

    // Selecting from code moves the current card without asking the view to jump, which the count
    // of zero further down confirms. Otherwise a click in the view would send the view off again.
    panel.selectComment(1, QStringLiteral("b"));
    int page = -1;
    EXPECT_EQ(panel.currentComment(&page), QStringLiteral("b"));
    EXPECT_EQ(page, 1);
    EXPECT_TRUE(panel.actionBox->isEnabled());
    panel.selectComment(0, QStringLiteral("r"));   // a reply is not a comment: nothing changes
    EXPECT_EQ(panel.currentComment(nullptr), QStringLiteral("b"));
    // The tree is built anew and its old items are gone, so the current comment has to be found
    // again by page and name.
    panel.setComments({{0, {annot(0, "a"), reply(0, "r", "a", "D:2024", "re")}}, {1, {annot(1, "b")}}});
    EXPECT_EQ(panel.currentComment(nullptr), QStringLiteral("b"));   // kept by the rebuild
    EXPECT_EQ(jumps.count(), 0);

    // Clicking a reply card makes its comment current and shows it.
    QTreeWidgetItem* replyCard = panel.tree->topLevelItem(0)->child(0)->child(0);
    // Setting the current item stands for the user's click, so this time a jump is expected, and
    // it carries the name of the comment and not that of the reply.
    panel.tree->setCurrentItem(replyCard);
    EXPECT_EQ(panel.currentComment(&page), QStringLiteral("a"));
    ASSERT_EQ(jumps.count(), 1);
    EXPECT_EQ(jumps.at(0).at(1).toString(), QStringLiteral("a"));

    // Counts comment cards from 1 across the groups and leaves replies out: "a" is 1 and "b" is 2.
    // Unlike selectComment(), it does ask for a jump.
    EXPECT_TRUE(panel.selectVisible(2));
    EXPECT_EQ(panel.currentComment(&page), QStringLiteral("b"));
    EXPECT_EQ(jumps.count(), 2);
    // There is no third card; the call fails and "b" stays current.
    EXPECT_FALSE(panel.selectVisible(3));
    EXPECT_EQ(panel.selectedNames(), QStringList{"b"});

    // Filtered out: forgotten, the action box off.
    panel.setFilter(QStringLiteral("type"), QStringLiteral("Sticky Note"), false);
    // Both comments are sticky notes, so the current one is now hidden. Keeping it would let the
    // action box work on a comment the user cannot see.
    EXPECT_TRUE(panel.currentComment(nullptr).isEmpty());
    EXPECT_FALSE(panel.actionBox->isEnabled());
    panel.clearFilters();
    panel.selectComment(0, QStringLiteral("a"));
    // Calling this again starts the panel over, as when another document comes to the front, and
    // the current comment is forgotten.
    panel.setHasDocument(true);
    EXPECT_TRUE(panel.currentComment(nullptr).isEmpty());
    EXPECT_EQ(jumps.count(), 2);
}

TEST(CommentsPanelWidget, ActionsOfTheCurrentComment)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    panel.setComments(onePage({annot(0, "a"), annot(0, "m"), state(0, "s", "m", "D:2024", "Marked", "Marked"),
                               state(0, "t", "m", "D:2024", "Completed", "Review")}));
    QSignalSpy replies(&panel, &CommentsPanel::replyRequested);
    QSignalSpy states(&panel, &CommentsPanel::statusRequested);
    QSignalSpy deletes(&panel, &CommentsPanel::deleteRequested);

    // Without a current comment there is nothing to answer, so no request may go out.
    panel.replyToCurrent(QStringLiteral("nobody current"));
    EXPECT_EQ(replies.count(), 0);
    panel.selectComment(0, QStringLiteral("a"));
    EXPECT_FALSE(panel.markButton->isChecked());
    EXPECT_EQ(panel.statusButton->text(), QStringLiteral("Set status"));
    panel.replyField->setText(QStringLiteral("   "));
    panel.replyButton->click();
    // A reply of nothing but spaces sends no request, yet the field is cleared.
    EXPECT_EQ(replies.count(), 0);
    EXPECT_TRUE(panel.replyField->text().isEmpty());
    panel.replyField->setText(QStringLiteral("  thanks  "));
    emit panel.replyField->returnPressed();
    ASSERT_EQ(replies.count(), 1);
    // The arguments are page, comment name and text, the text without the spaces around it. Return
    // in the field does the same as the button.
    EXPECT_EQ(replies.at(0), (QVariantList{0, QStringLiteral("a"), QStringLiteral("thanks")}));
    EXPECT_TRUE(panel.replyField->text().isEmpty());

    // "a" is not marked, so the toggle asks for "Marked". The panel itself changes nothing: it
    // sends the request and waits for new comments.
    panel.toggleMarkOfCurrent();
    panel.selectComment(0, QStringLiteral("m"));
    EXPECT_TRUE(panel.markButton->isChecked());
    EXPECT_EQ(panel.statusButton->text(), QStringLiteral("Status: Completed"));
    // "m" is already marked, so the same toggle asks for "Unmarked". The next line triggers the
    // second entry of the status menu, "Accepted".
    panel.markButton->click();
    panel.statusButton->menu()->actions().at(1)->trigger();
    ASSERT_EQ(states.count(), 3);
    EXPECT_EQ(states.at(0), (QVariantList{0, QStringLiteral("a"), QStringLiteral("Marked"), QStringLiteral("Marked")}));
    EXPECT_EQ(states.at(1), (QVariantList{0, QStringLiteral("m"), QStringLiteral("Unmarked"), QStringLiteral("Marked")}));
    EXPECT_EQ(states.at(2), (QVariantList{0, QStringLiteral("m"), QStringLiteral("Accepted"), QStringLiteral("Review")}));

    // Delete in the card tree does what the delete button does.
    EXPECT_EQ(panel.deleteButton->toolTip(), QStringLiteral("Delete the comment (Delete)"));
    panel.deleteButton->click();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(panel.tree, &press);
    // Both ways ask to delete "m". It is still current for the second one because the panel only
    // asks and does not remove the card.
    ASSERT_EQ(deletes.count(), 2);
    EXPECT_EQ(deletes.at(1), (QVariantList{0, QStringLiteral("m")}));
}

TEST(CommentsPanelWidget, MoreMenuOffersOnlyWhatIsAnswered)
{
    CommentsPanel panel;
    QStringList visible;
    // Separators are actions with an empty text, which is where the empty strings in the expected
    // list come from. Entries that are hidden are skipped.
    for (QAction* a : panel.moreMenu->actions()) {
        if (a->isVisible())
            visible << a->text();
    }
    EXPECT_EQ(visible, (QStringList{"Import comments\u2026", "Export all to data file (XFDF)\u2026",
                                    "Export all to data file (FDF)\u2026", "Export selected to data file\u2026", "",
                                    "Summarize comments\u2026", "Print with comments summary\u2026", "", "Expand all",
                                    "Collapse replies"}));
    panel.setHasDocument(true);
    panel.setComments(onePage({annot(0, "a"), reply(0, "r", "a", "D:2024", "re")}));
    // The last two entries of the menu are taken from its end, hidden ones counted too, so an
    // entry added after them would break these indexes.
    panel.moreMenu->actions().at(panel.moreMenu->actions().size() - 1)->trigger();
    // Collapsing closes the comment over its reply, while the page group stays open so that the
    // comments themselves remain in sight.
    EXPECT_FALSE(panel.tree->topLevelItem(0)->child(0)->isExpanded());
    EXPECT_TRUE(panel.tree->topLevelItem(0)->isExpanded());
    panel.moreMenu->actions().at(panel.moreMenu->actions().size() - 2)->trigger();
    EXPECT_TRUE(panel.tree->topLevelItem(0)->child(0)->isExpanded());
}

// The cards, measured and painted by the tree's delegate.
class Cards : public ::testing::Test {
protected:
    // Sets up a coloured, dated comment with a reply and a second one with no colour, date or
    // text. The tests reach them as comment(0), its child, and comment(1).
    void SetUp() override
    {
        panel.setHasDocument(true);
        AnnotInfo colored = annot(0, "a", 1, QStringLiteral("ann"), QStringLiteral("one line"));
        colored.color = QColor(0, 160, 0);
        colored.modified = QStringLiteral("D:20240305");
        panel.setComments(onePage({colored, reply(0, "r", "a", "D:20240306", "reply text"),
                                   annot(0, "e", 1, QStringLiteral("ann"))}));
        panel.resize(360, 600);
    }
    QModelIndex index(QTreeWidgetItem* item) const
    {
        return panel.tree->indexFromItem(item);
    }
    // Asks the delegate directly, with font and palette taken from the tree, so cards are measured
    // without showing the panel.
    QSize hint(QTreeWidgetItem* item) const
    {
        QStyleOptionViewItem option;
        option.initFrom(panel.tree);
        return panel.tree->itemDelegate()->sizeHint(option, index(item));
    }
    // The card painted alone on a white image.
    QImage paint(QTreeWidgetItem* item, bool selected) const
    {
        QStyleOptionViewItem option;
        option.initFrom(panel.tree);
        const QSize size = hint(item);
        // The card gets exactly the size of its hint, starting at the corner, so fixed pixel
        // positions in the tests are positions inside the card.
        option.rect = QRect(QPoint(0, 0), size);
        if (selected)
            option.state |= QStyle::State_Selected;
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        panel.tree->itemDelegate()->paint(&painter, option, index(item));
        return image;
    }
    QTreeWidgetItem* comment(int i) const { return panel.tree->topLevelItem(0)->child(i); }

    CommentsPanel panel;
};

TEST_F(Cards, WidthsFollowTheViewport)
{
    QTreeWidgetItem* reply = comment(0)->child(0);
    // A card takes the viewport less 36 pixels but is at least 80 wide. 60 would give 24, and 116
    // gives exactly 80.
    for (int viewport : {60, 116}) {
        panel.tree->viewport()->resize(viewport, 400);
        EXPECT_EQ(hint(comment(0)).width(), 80) << viewport;
    }
    for (int viewport : {130, 300}) {
        panel.tree->viewport()->resize(viewport, 400);
        // A reply is narrower by its extra indent of 14. At 130 the comment is 94 wide and the
        // reply 80, just at the minimum; any smaller viewport would break this difference.
        EXPECT_EQ(hint(comment(0)).width() - hint(reply).width(), 14) << viewport;
        EXPECT_EQ(hint(comment(0)).width(), viewport - 14 - 22);
    }
}

TEST_F(Cards, ContentsAreCutAtEightLines)
{
    panel.tree->viewport()->resize(300, 400);
    const int line = QFontMetrics(panel.tree->font()).height();
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << QStringLiteral("l%1").arg(i);
    // The text is written straight into the item, which bypasses setComments() and leaves
    // everything else on the card alone. Differences in height then come from the contents.
    comment(1)->setData(0, CommentsPanel::CardContentsRole, QString());
    const int empty = hint(comment(1)).height();
    comment(1)->setData(0, CommentsPanel::CardContentsRole, QStringLiteral("one"));
    const int one = hint(comment(1)).height();
    // The first line adds its own height and a gap of 2 pixels. The gap comes once, so thirty
    // lines cut to eight give 8 * line + 2.
    EXPECT_EQ(one - empty, line + 2);
    comment(1)->setData(0, CommentsPanel::CardContentsRole, thirty.join(QLatin1Char('\n')));
    EXPECT_EQ(hint(comment(1)).height() - empty, 8 * line + 2);
    // Painting stays inside the card: nothing drawn below it.
    const QImage image = paint(comment(1), false);
    EXPECT_EQ(image.height(), hint(comment(1)).height());
}

TEST_F(Cards, ColoursStripsAndSelection)
{
    panel.tree->viewport()->resize(300, 400);
    const QPalette pal = panel.tree->palette();
    const QImage plainComment = paint(comment(0), false);
    const QImage plainReply = paint(comment(0)->child(0), false);
    // The strip of a coloured comment; none on its reply or on a colourless comment.
    EXPECT_EQ(plainComment.pixelColor(4, plainComment.height() / 2), QColor(0, 160, 0));
    // The fourth pixel from the left lies on the strip of a coloured comment. Without a strip the
    // card's own background shows there.
    EXPECT_EQ(plainReply.pixelColor(4, plainReply.height() / 2), pal.color(QPalette::AlternateBase));
    const QImage colourless = paint(comment(1), false);
    EXPECT_EQ(colourless.pixelColor(4, colourless.height() / 2), pal.color(QPalette::AlternateBase));
    // Selected: a reply darker than a comment.
    const QImage selComment = paint(comment(1), true);
    const QImage selReply = paint(comment(0)->child(0), true);
    // The sample is taken near the bottom right corner, away from the strip and the text, so it
    // shows the plain background of the card.
    const QColor c = selComment.pixelColor(selComment.width() - 8, selComment.height() - 4);
    const QColor r = selReply.pixelColor(selReply.width() - 8, selReply.height() - 4);
    // rgb() brings both sides to 8 bits a channel. darker() works with finer values than a pixel
    // can hold, so comparing the colours themselves could fail on rounding.
    EXPECT_EQ(c.rgb(), pal.color(QPalette::Highlight).darker(110).rgb());
    EXPECT_EQ(r.rgb(), pal.color(QPalette::Highlight).darker(130).rgb());
    EXPECT_LT(r.lightness(), c.lightness());
}

TEST_F(Cards, ALongHeadingIsElidedBeforeTheDate)
{
    // A viewport of 200 gives a card 164 wide, far too narrow for 200 letters, so the heading has
    // to be cut to leave room for the date.
    panel.tree->viewport()->resize(200, 400);
    comment(0)->setData(0, CommentsPanel::CardHeadingRole, QString(200, QLatin1Char('W')));
    comment(0)->setData(0, CommentsPanel::CardDateRole, QStringLiteral("Mar 5"));
    const QImage image = paint(comment(0), false);
    QFont bold = panel.tree->font();
    bold.setWeight(QFont::Bold);
    const QFontMetrics fm(panel.tree->font());
    const int w = hint(comment(0)).width();
    // The text starts at x 12 and the date ends at the right edge of the text area, so its left
    // edge is found by going back by its own width.
    const int dateLeft = 12 + w - fm.horizontalAdvance(QStringLiteral("Mar 5"));
    // The column just left of the date's text is clear of the heading's ink.
    const int line = fm.height();
    const QColor background = panel.tree->palette().color(QPalette::AlternateBase);
    bool heading = false;
    for (int x = 14; x < dateLeft - 8; ++x) {
        for (int y = 6; y < 6 + line; ++y)
            heading |= image.pixelColor(x, y) != background;
    }
    // Without this check a heading that was not drawn at all would pass the test of the gap below.
    EXPECT_TRUE(heading);
    // The 8 pixels ahead of the date must stay empty; the loop leaves out the border columns,
    // where smoothed edges of letters may spill over.
    for (int x = dateLeft - 8 + 1; x < dateLeft - 1; ++x) {
        for (int y = 6; y < 6 + line; ++y)
            EXPECT_EQ(image.pixelColor(x, y), background) << x << "," << y;
    }
}

// A heading that fits the card alone but not beside the date is read whole: the date goes under
// it, and the card grows by that line.
TEST_F(Cards, AHeadingThatFitsAloneKeepsItsWholeTextOverTheDate)
{
    // This heading is short enough to fit a card by itself. An even longer one, as in the test
    // before, is cut and keeps the date beside it.
    const QString heading = QStringLiteral("Sticky note \u00b7 (no author)");
    const QString date = QStringLiteral("Mar 5, 2024, 10:32 AM");
    QFont bold = panel.tree->font();
    bold.setWeight(QFont::Bold);
    const QFontMetrics fm(panel.tree->font());
    const int headingWidth = QFontMetrics(bold).horizontalAdvance(heading);
    // A card wide enough for the heading alone, not for the heading and the date.
    panel.tree->viewport()->resize(headingWidth + 22 + 14 + 4, 400);
    comment(1)->setData(0, CommentsPanel::CardHeadingRole, heading);
    comment(1)->setData(0, CommentsPanel::CardDateRole, QString());
    const int withoutDate = hint(comment(1)).height();
    comment(1)->setData(0, CommentsPanel::CardDateRole, date);
    // These two make sure the case is really set up with the fonts of this machine: too narrow for
    // heading, gap and date together, wide enough for the heading alone.
    ASSERT_LT(hint(comment(1)).width(), headingWidth + fm.horizontalAdvance(date) + 8);
    ASSERT_GE(hint(comment(1)).width(), headingWidth);
    EXPECT_EQ(hint(comment(1)).height(), withoutDate + fm.height());
    // Nothing is drawn on the heading's line right of the whole heading; the date's ink is on
    // the line below.
    // Painted as the tree lays it out: across the row, wider than the text.
    QStyleOptionViewItem option;
    option.initFrom(panel.tree);
    // The row is 40 pixels wider than the hint, so a date placed by the width of the row instead
    // of the text would be noticed.
    option.rect = QRect(QPoint(0, 0), hint(comment(1)) + QSize(40, 0));
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read, so the drawing is complete by
        // then.
        QPainter painter(&image);
        panel.tree->itemDelegate()->paint(&painter, option, index(comment(1)));
    }
    const QColor background = panel.tree->palette().color(QPalette::AlternateBase);
    // Tells whether a pixel differs from the background in a box whose right and lower edges are
    // not included. The box is clipped to the image, so a wide text cannot lead to reads outside
    // it.
    const auto inkIn = [&](int x0, int x1, int y0, int y1) {
        for (int x = x0; x < std::min(x1, image.width()); ++x) {
            for (int y = y0; y < std::min(y1, image.height()); ++y) {
                if (image.pixelColor(x, y) != background)
                    return true;
            }
        }
        return false;
    };
    const int line = fm.height();
    // Right of the whole heading up to the text's right edge, where the date stood beside it.
    EXPECT_FALSE(inkIn(12 + headingWidth + 1, 12 + hint(comment(1)).width(), 6, 6 + line)) << "beside the heading";
    // The second row starts at 8 + line, that is 2 pixels below the first, which runs from 6 to 6
    // + line.
    EXPECT_TRUE(inkIn(12, 12 + fm.horizontalAdvance(date), 8 + line, 8 + 2 * line)) << "under the heading";
}

TEST(CommentEntries, StoredFuzzInputsRunThrough)
{
    // replayInputs() returns how many inputs it ran. Asking for more than zero makes the test fail
    // when the folders are empty or not found, instead of passing without having tried anything.
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_ENTRIES_FUZZ_DIR "/fuzz-seeds-entries"),
                                     QStringLiteral(QM_ENTRIES_FUZZ_DIR "/fuzz-regressions-entries")},
                                    [](const uint8_t* data, size_t size) { fuzzEntries(data, size); }),
              0);
}

#ifdef QM_TEST_OUTPUT
// Built only where an output folder is defined. It checks little beyond the saving; the picture is
// meant to be looked at.
TEST(CommentsPanelWidget, GrabForAPerson)
{
    CommentsPanel panel;
    panel.setHasDocument(true);
    AnnotInfo a = annot(0, "a", 9, QStringLiteral("Alice"), QStringLiteral("Check this figure against the table on page 4."));
    a.color = QColor(255, 212, 0);
    a.modified = QStringLiteral("D:20240305101500");
    AnnotInfo b = annot(0, "b", 1, QStringLiteral("Bob"), QStringLiteral("Typo: 'recieve'."));
    b.color = QColor(217, 48, 37);
    AnnotInfo c = annot(1, "c", 5, QStringLiteral("Carl"), QStringLiteral("Move this box."));
    panel.setComments({{0, {a, b, reply(0, "r", "a", "D:20240306", "Done, thanks."),
                            state(0, "s", "a", "D:20240307", "Accepted", "Review"),
                            state(0, "m", "b", "D:20240307", "Marked", "Marked")}},
                       {1, {c}}});
    // Hides the one comment on the second page, so the picture shows the state with an active
    // filter, next to a status, a check mark and a reply.
    panel.setFilter(QStringLiteral("author"), QStringLiteral("Carl"), false);
    panel.resize(360, 520);
    panel.show();
    panel.selectVisible(1);
    // Lets the pending layout and paint events run before the picture is taken.
    QApplication::processEvents();
    // Saving an image does not create missing folders, so the folder has to be there first.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    EXPECT_TRUE(panel.grab().save(QStringLiteral(QM_TEST_OUTPUT "/comments-panel.png")));
}
#endif

} // namespace
