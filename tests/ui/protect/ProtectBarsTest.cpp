#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "SideRail.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

// The Protect and Redact modes: the fourteen commands of their bars, the bars, and how entering
// one mode leaves others.
namespace {

struct Command {
    const char* id;
    const char* text;
    const char* toolTip;
};

const Command kTable[] = {
    {"protect.toolbar", "Protect a PDF", ""},
    {"protect.password", "Encrypt with password…",
     "A password to open the document, and/or one that restricts printing, changes and copying"},
    {"protect.certificate", "Encrypt with certificate…",
     "Only the people whose certificates you add can open it, with their digital ID"},
    {"protect.remove", "Remove security", ""},
    {"protect.unlock", "Enter permissions password…", "Unlock a restricted document for this session"},
    {"protect.properties", "Security properties", ""},
    {"protect.sanitize", "Sanitize document…",
     "Remove all hidden information: metadata, attachments, comments, scripts, hidden content"},
    {"protect.hidden", "Remove hidden information…", ""},
    {"redact.toolbar", "Redact a PDF", ""},
    {"redact.mark", "Redact text && images", "Mark text, pictures or areas to remove"},
    {"redact.pages", "Redact pages…", ""},
    {"redact.find", "Find text && redact…",
     "Words, phrases or patterns (phone numbers, email addresses, credit cards...)"},
    {"redact.properties", "Properties…", "How applied redactions look: fill color, overlay text, redaction codes"},
    {"redact.apply", "Apply", "Remove everything under the marks, for good"},
};

const char* const kMarkNote = "NOTE<<Drag over text to mark it, or drag a box over anything (pictures too).>>\n";

// What a bar shows, in order: "title:<text>", command ids, "|" for separators, "spacer",
// "close:<tool tip>".
QStringList barItems(QToolBar* bar)
{
    QStringList items;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator()) {
            items << QStringLiteral("|");
        } else if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
            QWidget* widget = bar->widgetForAction(widgetAction);
            if (auto* label = qobject_cast<QLabel*>(widget))
                items << QStringLiteral("title:") + label->text();
            else if (widget && widget->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding)
                items << QStringLiteral("spacer");
            else
                items << QStringLiteral("widget");
        } else if (!action->objectName().isEmpty()) {
            items << action->objectName();
        } else {
            items << action->text() + QStringLiteral(":") + action->toolTip();
        }
    }
    return items;
}

class ModeBars : public DocumentWindowTest {
protected:
    QAction* cmd(const char* id) { return window().commandById(QLatin1String(id)); }
    void expectEveryViewHas(int tool)
    {
        EXPECT_EQ(window().currentTool, tool);
        for (DocumentView* view : window().allViews())
            EXPECT_EQ(int(view->tool()), tool);
    }
};

TEST_F(ModeBars, CommandsAreTheTablesRows)
{
    MainWindow& w = window();
    QList<QAction*> registered;
    for (const Command& row : kTable) {
        SCOPED_TRACE(row.id);
        QAction* action = cmd(row.id);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(action->toolTip(), *row.toolTip ? QString::fromUtf8(row.toolTip) : action->text());
        EXPECT_TRUE(action->shortcuts().isEmpty());
        EXPECT_FALSE(action->icon().isNull());
        EXPECT_EQ(action->isCheckable(), QByteArray(row.id).endsWith(".toolbar"));
        EXPECT_TRUE(w.documentCommands.contains(action));
        registered << action;
    }
    // In table order among the document commands.
    QList<QAction*> order;
    for (QAction* action : std::as_const(w.documentCommands)) {
        if (registered.contains(action))
            order << action;
    }
    EXPECT_EQ(order, registered);

    // Disabled on the home page, enabled on a document.
    for (QAction* action : registered)
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    openTab(Fixture::numberedPages(1));
    for (QAction* action : registered)
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    w.tabs->setCurrentIndex(0);
    for (QAction* action : registered)
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();

    // The commands whose work is in other files reach it: sanitizing reports, applying without
    // marks fails in the engine's words.
    w.tabs->setCurrentIndex(1);
    const std::string said = notes([&] {
        cmd("protect.sanitize")->trigger();
        cmd("redact.apply")->trigger();
    });
    EXPECT_NE(said.find("SANITIZE<<"), std::string::npos) << said;
    EXPECT_NE(said.find("NOTE<<Redactions applied didn't work: "), std::string::npos) << said;
}

TEST_F(ModeBars, BarsHoldTheCommandsInOrder)
{
    MainWindow& w = window();
    struct BarCase {
        QToolBar* bar;
        const char* objectName;
        const char* title;
        QStringList items;
    };
    const BarCase bars[] = {
        {w.protectBar, "ProtectBar", "Protect a PDF",
         {"title:<b>Protect a PDF</b>", "protect.password", "protect.certificate", "protect.remove", "protect.unlock",
          "|", "redact.toolbar", "protect.sanitize", "protect.hidden", "|", "protect.properties", "spacer",
          "Close:Close Protect a PDF"}},
        {w.redactBar, "RedactBar", "Redact a PDF",
         {"title:<b>Redact a PDF</b>", "tool.select", "tool.hand", "|", "redact.mark", "redact.pages", "redact.find", "|",
          "redact.properties", "redact.apply", "|", "protect.hidden", "spacer", "Close:Close Redact a PDF"}},
    };
    openTab(Fixture::numberedPages(1));
    // Wide enough for every command of a bar, for the grabs.
    w.resize(1900, 900);
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    for (const BarCase& c : bars) {
        SCOPED_TRACE(c.objectName);
        QToolBar* bar = c.bar;
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->objectName(), QLatin1String(c.objectName));
        EXPECT_EQ(bar->windowTitle(), QLatin1String(c.title));
        EXPECT_FALSE(bar->isMovable());
        EXPECT_EQ(bar->iconSize(), QSize(20, 20));
        EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        EXPECT_EQ(w.toolBarArea(bar), Qt::TopToolBarArea);
        EXPECT_TRUE(bar->isHidden());
        EXPECT_EQ(barItems(bar), c.items);
        auto* title = qobject_cast<QLabel*>(bar->widgetForAction(bar->actions().constFirst()));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->contentsMargins(), QMargins(8, 0, 10, 0));
        // The very commands of the table.
        for (QAction* action : bar->actions()) {
            if (!action->objectName().isEmpty()) {
                EXPECT_EQ(action, w.commandById(action->objectName()));
            }
        }
        bar->show();
        QCoreApplication::processEvents();
        const QPixmap shot = bar->grab();
        EXPECT_GT(shot.width(), 1200);
        EXPECT_TRUE(shot.save(QStringLiteral(QM_TEST_OUTPUT "/%1.png").arg(QLatin1String(c.objectName))));
        bar->hide();
    }
}

// The modes' edge cases, in one run: each step and what it leaves.
TEST_F(ModeBars, ModesExcludeEachOther)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(2));
    w.currentTab()->setSplit(true);

    // "redact.toolbar" on the Protect bar swaps the bars; every view gets tool 47.
    cmd("protect.toolbar")->trigger();
    EXPECT_TRUE(w.protectBar->isVisible());
    EXPECT_TRUE(cmd("protect.toolbar")->isChecked());
    cmd("redact.toolbar")->trigger();
    EXPECT_FALSE(w.protectBar->isVisible());
    EXPECT_FALSE(cmd("protect.toolbar")->isChecked());
    EXPECT_TRUE(w.redactBar->isVisible());
    EXPECT_TRUE(cmd("redact.toolbar")->isChecked());
    EXPECT_EQ(w.allViews().size(), 2);
    expectEveryViewHas(DocumentView::RedactMark);

    // Leaving with tool 47 returns every view to select.
    cmd("redact.toolbar")->trigger();
    EXPECT_FALSE(w.redactBar->isVisible());
    expectEveryViewHas(DocumentView::Select);

    // Comment mode is left, and so is Fill & Sign: one mode bar at a time.
    w.setCommentMode(true);
    ASSERT_TRUE(w.commentBar->isVisible());
    w.setRedactMode(true);
    EXPECT_FALSE(w.commentBar->isVisible());
    EXPECT_FALSE(cmd("comment.toolbar")->isChecked());
    w.setRedactMode(false);
    w.setFillSignMode(true);
    w.setRedactMode(true);
    EXPECT_FALSE(w.fillSignBar->isVisible());
    EXPECT_FALSE(cmd("fillsign.toolbar")->isChecked());
    EXPECT_TRUE(w.redactBar->isVisible());

    // The user picks the hand tool; leaving keeps it.
    cmd("tool.hand")->trigger();
    w.setRedactMode(false);
    expectEveryViewHas(DocumentView::Hand);

    // "redact.mark" with the bar hidden shows it; with the bar shown it only gives tool 47 again
    // and repeats the note.
    EXPECT_EQ(notes([&] { cmd("redact.mark")->trigger(); }), kMarkNote);
    EXPECT_TRUE(w.redactBar->isVisible());
    expectEveryViewHas(DocumentView::RedactMark);
    cmd("tool.hand")->trigger();
    EXPECT_EQ(notes([&] { cmd("redact.mark")->trigger(); }), kMarkNote);
    EXPECT_TRUE(w.redactBar->isVisible());
    expectEveryViewHas(DocumentView::RedactMark);

    // With Redact on, "protect.toolbar" shows Protect and leaves Redact; again, Protect goes and
    // Redact stays off.
    cmd("protect.toolbar")->trigger();
    EXPECT_TRUE(w.protectBar->isVisible());
    EXPECT_FALSE(w.redactBar->isVisible());
    EXPECT_FALSE(cmd("redact.toolbar")->isChecked());
    cmd("protect.toolbar")->trigger();
    EXPECT_FALSE(w.protectBar->isVisible());
    EXPECT_FALSE(w.redactBar->isVisible());

    // A bar's close button leaves its mode and unchecks its toggle; no other mode comes back.
    for (QToolBar* bar : {w.protectBar, w.redactBar}) {
        SCOPED_TRACE(bar->objectName().toStdString());
        const bool protect = bar == w.protectBar;
        w.setFillSignMode(true);
        if (protect)
            w.setProtectMode(true);
        else
            w.setRedactMode(true);
        QAction* close = barClose(bar);
        ASSERT_NE(close, nullptr);
        ASSERT_EQ(close->text(), QStringLiteral("Close"));
        close->trigger();
        EXPECT_FALSE(bar->isVisible());
        EXPECT_FALSE(cmd(protect ? "protect.toolbar" : "redact.toolbar")->isChecked());
        EXPECT_FALSE(w.fillSignBar->isVisible());
    }
}

// The shown mode bars of the window, by object name.
QStringList shownModeBars(MainWindow& w)
{
    QStringList shown;
    for (QToolBar* bar : {w.commentBar, w.fillSignBar, w.prepareBar, w.signBar, w.editBar, w.protectBar, w.redactBar,
                          w.measureBar}) {
        if (bar && bar->isVisible())
            shown << bar->objectName();
    }
    return shown;
}

// Entering any mode after any other leaves the first: every ordered pair of the eight modes
// shows one bar, the second's. The page organizer shows none.
TEST_F(ModeBars, OneModeBarAtATime)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(2));
    const char* const toggles[] = {"comment.toolbar", "fillsign.toolbar", "prepare.toolbar", "sign.toolbar",
                                   "edit.toolbar",    "protect.toolbar",  "redact.toolbar",  "measure.toolbar"};
    const auto barOf = [&](const char* toggle) {
        const QString id = QLatin1String(toggle);
        for (QToolBar* bar : {w.commentBar, w.fillSignBar, w.prepareBar, w.signBar, w.editBar, w.protectBar,
                              w.redactBar, w.measureBar}) {
            if (bar && cmd(toggle)->isChecked() && bar->isVisible())
                return bar->objectName();
        }
        return QStringLiteral("(none for ") + id + QLatin1Char(')');
    };
    for (const char* first : toggles) {
        for (const char* second : toggles) {
            if (first == second)
                continue;
            SCOPED_TRACE(std::string(first) + " then " + second);
            cmd(first)->trigger();
            const QString firstBar = barOf(first);
            ASSERT_EQ(shownModeBars(w), QStringList{firstBar});
            cmd(second)->trigger();
            EXPECT_EQ(shownModeBars(w), QStringList{barOf(second)});
            EXPECT_FALSE(cmd(first)->isChecked());
            cmd(second)->trigger();
            EXPECT_EQ(shownModeBars(w), QStringList());
        }
    }
    cmd("fillsign.toolbar")->trigger();
    ASSERT_EQ(shownModeBars(w), QStringList{QStringLiteral("FillSignBar")});
    w.setOrganizing(true);
    EXPECT_EQ(shownModeBars(w), QStringList());
    w.setOrganizing(false);
}

// A mode entered while the organizer shows leaves the organizer, as it leaves every other mode.
// The pane a mode opened and closed again gives its width back to the documents, and a panel
// shown after that has the pane's width again.
TEST_F(ModeBars, EnteringAModeLeavesTheOrganizerAndLeavingItGivesThePanesWidthBack)
{
    MainWindow& w = window();
    w.resize(1366, 768);
    DocumentTab* tab = openTab(Fixture::numberedPages(2));
    w.setOrganizing(true);
    ASSERT_TRUE(tab->isOrganizing());
    cmd("comment.toolbar")->trigger();
    EXPECT_FALSE(tab->isOrganizing());
    EXPECT_FALSE(cmd("pages.organize")->isChecked());
    EXPECT_EQ(shownModeBars(w), QStringList{QStringLiteral("CommentBar")});

    auto* splitter = qobject_cast<QSplitter*>(w.centralWidget());
    ASSERT_NE(splitter, nullptr);
    const int railAt = splitter->indexOf(w.rightRail);
    const auto railWidth = [&] {
        QCoreApplication::processEvents();
        return splitter->sizes().at(railAt);
    };
    const int open = railWidth();
    EXPECT_GE(open, 360);
    cmd("comment.toolbar")->trigger();
    ASSERT_EQ(w.rightRail->currentPanel(), -1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return railWidth() <= w.rightRail->minimumSizeHint().width(); }, 3000))
        << railWidth() << " against the buttons' " << w.rightRail->minimumSizeHint().width();
    w.showRailPanel(SideRail::Pages);
    EXPECT_EQ(railWidth(), open);
}

// Every button of every mode bar can be reached: on the bar, or through its overflow arrow when
// the window is too narrow for all of them.
TEST_F(ModeBars, EveryButtonOfABarIsReachable)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    for (const int width : {1600, 700}) {
        w.resize(width, 800);
        for (QToolBar* bar : {w.commentBar, w.fillSignBar, w.prepareBar, w.signBar, w.editBar, w.protectBar,
                              w.redactBar, w.measureBar}) {
            SCOPED_TRACE(bar->objectName().toStdString() + " at " + std::to_string(width));
            w.leaveOtherModes(nullptr);
            bar->show();
            QCoreApplication::processEvents();
            const auto* arrow = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            const bool overflow = arrow && arrow->isVisible();
            EXPECT_GE(bar->width(), width - 40) << "the bar shares its row";
            int hidden = 0;
            for (QAction* action : bar->actions()) {
                QWidget* widget = bar->widgetForAction(action);
                if (action->isVisible() && !action->isSeparator() && widget && !widget->isVisible())
                    ++hidden;
            }
            if (hidden > 0) {
                EXPECT_TRUE(overflow) << hidden << " buttons cut off without an overflow arrow";
            }
            // Close is never among them.
            ASSERT_NE(barClose(bar), nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return bar->widgetForAction(barClose(bar))->isVisible(); }, 2000))
                << "Close cut off";
            bar->hide();
        }
    }
}

} // namespace
