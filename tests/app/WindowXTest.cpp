#include "WindowTestSupport.h"

#include "AllToolsPanel.h"
#include "BookmarkPanel.h"
#include "ChoiceFieldFixtures.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FindBar.h"
#include "MainWindow.h"
#include "OrganizeView.h"
#include "PdfEngine.h"
#include "SideRail.h"
#include "Platform.h"
#include "Witness.h"
#include "XDisplay.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QJsonObject>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>

#include <algorithm>
#include <functional>
#include <map>

// The window on a real X server, where keys, drags and frames take the platform's own path. Each
// test starts a server and runs its DISABLED_ twin on it in a child process.

namespace {

using WindowX = WindowTest;

void runOnX(const char* child, QSize screen = QSize(1280, 800), bool windowManager = false,
            const QProcessEnvironment& env = {})
{
    XDisplay x(screen, windowManager);
    if (!x.error().isEmpty())
        GTEST_SKIP() << x.error().toStdString();
    QString output;
    EXPECT_EQ(x.runTest(QStringLiteral("WindowX.") + QLatin1String(child), &output, env), 0)
        << output.toStdString();
}

// The child on the two small screens under a window manager.
void runOnSmallScreens(const char* child)
{
    for (const QSize screen : {QSize(1024, 768), QSize(1366, 768)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        runOnX(child, screen, true);
    }
}

QString pageNumbers(MainWindow& w, DocumentTab* tab)
{
    QStringList numbers;
    for (int i = 0; i < tab->doc.pageSizes.size(); ++i) {
        const PageTextPtr text = w.engine->pageText(tab->doc.id, i);
        const QString plain = text ? QString::fromUcs4(text->text.constData(), text->text.size()) : QString();
        numbers << plain.section(QStringLiteral("Page "), 1).section(QLatin1Char(' '), 0, 0).trimmed();
    }
    return numbers.join(QLatin1Char(' '));
}

bool xdotool(const QStringList& arguments)
{
    return XDisplay::xdotool(arguments);
}

// A shell script that clicks at `from` (global), presses the button there and moves it in ten
// steps to `to`, where it lets go.
QString dragScript(QPoint from, QPoint to)
{
    auto move = [](QPoint p) { return QStringLiteral("xdotool mousemove %1 %2; sleep 0.06; ").arg(p.x()).arg(p.y()); };
    QString script = move(from) + QStringLiteral("xdotool click 1; sleep 0.3; xdotool mousedown 1; sleep 0.1; ");
    for (int step = 1; step <= 10; ++step)
        script += move(from + (to - from) * step / 10);
    return script + QStringLiteral("sleep 0.4; xdotool mouseup 1");
}

// Whether the gesture's script has ended. The event loop the test waits in may already have seen
// it end, and waitForFinished() answers false for a process that is no longer running.
// A click of the first button at `at` (global). Without --sync, which waits for ever when the
// pointer is there already.
bool clickAt(QPoint at)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
                    QStringLiteral("0.15"), QStringLiteral("click"), QStringLiteral("1")});
}

bool pressKeys(const QString& keys)
{
    return xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys});
}

// For the length of a scope, the view's editors behave as for a person's input, as in a framed
// run of the program.
struct LiveInput {
    LiveInput() { Platform::setLiveInput(true); }
    ~LiveInput() { Platform::setLiveInput(false); }
};

// Where `place` stays once it has stopped moving (a busy machine may still be laying out or
// scrolling what was last changed); false in `still` when it kept moving for 5 s.
QRect settled(const std::function<QRect()>& place, bool* still)
{
    QRect last;
    *still = QTest::qWaitFor(
        [&] {
            const QRect now = place();
            const bool same = now == last;
            last = now;
            QTest::qWait(120);
            return same;
        },
        5000);
    return last;
}

bool clickOn(const QWidget* widget)
{
    return clickAt(widget->mapToGlobal(widget->rect().center()));
}

// The mode bars in sight, by name.
QStringList shownModeBars(MainWindow& w)
{
    QStringList names;
    for (QToolBar* bar : w.findChildren<QToolBar*>()) {
        if (bar->isVisible() && bar->objectName().endsWith(QLatin1String("Bar")) && bar != w.globalBar)
            names << bar->objectName();
    }
    return names;
}

bool gestureEnded(QProcess& gesture)
{
    return QTest::qWaitFor([&] { return gesture.state() == QProcess::NotRunning; }, 15000);
}

} // namespace

// With a US keyboard: Ctrl with "+" (Ctrl+Shift+=), Ctrl+= and the keypad's Ctrl++ zoom in,
// Ctrl+- zooms out, Ctrl+] and Ctrl+[ turn the view, each command once.
TEST(WindowOnX, KeysReachTheirCommands)
{
    runOnX("DISABLED_Keys");
}

TEST_F(WindowX, DISABLED_Keys)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("three.pdf"), Fixture::numberedPages(3))));
    DocumentView* view = w.currentTab()->activeView;
    view->setFocus();
    QTest::qWait(200);
    std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
    for (const char* id : {"zoom.in", "zoom.out", "view.rotateCw", "view.rotateCcw"})
        spies[id] = std::make_unique<QSignalSpy>(w.commandById(QLatin1String(id)), &QAction::triggered);
    const struct {
        const char* keys;   // xdotool's names
        const char* command;
    } cases[] = {
        {"ctrl+equal", "zoom.in"},
        {"ctrl+KP_Add", "zoom.in"},
        {"ctrl+plus", "zoom.in"},
        {"ctrl+shift+equal", "zoom.in"},
        {"ctrl+bracketright", "view.rotateCw"},
        {"ctrl+minus", "zoom.out"},
        {"ctrl+bracketleft", "view.rotateCcw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        for (auto& [id, spy] : spies)
            spy->clear();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QString::fromLatin1(c.keys)}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !spies[c.command]->isEmpty(); }, 5000));
        QTest::qWait(200);
        for (auto& [id, spy] : spies)
            EXPECT_EQ(spy->size(), id == c.command ? 1 : 0) << id;
    }
    EXPECT_EQ(view->rotation(), 0);   // one turn each way
}

// Under a window manager the whole frame fits the screen, so the status bar shows: on a small
// screen and on a doubled one.
TEST(WindowOnX, TheWholeWindowIsOnTheScreen)
{
    {
        SCOPED_TRACE("1280x800");
        runOnX("DISABLED_Frame", QSize(1280, 800), true);
    }
    {
        SCOPED_TRACE("1280x800 at twice the scale");
        QProcessEnvironment doubled;
        doubled.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        runOnX("DISABLED_Frame", QSize(2560, 1600), true, doubled);
    }
}

TEST_F(WindowX, DISABLED_Frame)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    MainWindow& w = window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry() != w.geometry(); }, 10000)) << "never framed";
    QTest::qWait(500);
    const QRect area = w.screen()->availableGeometry();
    const QRect frame = w.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height() << " in " << area.width() << "x" << area.height();
    const QRect status(w.statusBar()->mapToGlobal(QPoint(0, 0)), w.statusBar()->size());
    EXPECT_TRUE(w.statusBar()->isVisible());
    EXPECT_TRUE(area.contains(status));
    // For a person to look at when the frame does not fit.
    if (HasFailure())
        w.screen()->grabWindow(0).save(QDir::temp().filePath(
            QStringLiteral("quillmar-frame-%1.png").arg(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")))));
}

// Pages dragged with the mouse in the organizer land where the insertion mark shows: onto a
// thumbnail's right half, or into the gap after it. One undo step each.
TEST(WindowOnX, OrganizerDropsWhereTheMarkShows)
{
    runOnX("DISABLED_OrganizerDrag");
}

TEST_F(WindowX, DISABLED_OrganizerDrag)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("six.pdf"), Fixture::numberedPages(6))));
    DocumentTab* tab = w.currentTab();
    w.setOrganizing(true);
    OrganizeGrid* grid = tab->organizer->grid;
    // The places the gesture aims at are read once the grid has laid out its thumbnails: on a
    // busy machine that takes longer than a fixed pause.
    const auto places = [grid] {
        QList<QRect> rects;
        for (int i = 0; i < grid->count(); ++i)
            rects << grid->visualItemRect(grid->item(i));
        return rects;
    };
    QList<QRect> laidOut;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<QRect> now = places();
            const bool settled = now.size() == 6 && now == laidOut && !now.constFirst().isEmpty();
            laidOut = now;
            QTest::qWait(150);
            return settled;
        },
        15000));
    ASSERT_EQ(pageNumbers(w, tab), QStringLiteral("1 2 3 4 5 6"));
    const QRect third = grid->visualItemRect(grid->item(2));
    const struct {
        const char* name;
        QPoint target;   // viewport coordinates
    } cases[] = {
        {"onto the right half of page 3", QPoint(third.right() - third.width() / 4, third.center().y())},
        {"into the gap after page 3", QPoint(third.right() + std::max(grid->spacing() / 2, 1), third.center().y())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint from = grid->viewport()->mapToGlobal(grid->visualItemRect(grid->item(0)).center());
        const QPoint to = grid->viewport()->mapToGlobal(c.target);
        // The drag runs an event loop of its own until the button comes up, so the gesture is a
        // script of its own beside this test.
        const QString script = dragScript(from, to);
        // The mark as it stands when the pages are dropped: in the gap right of page 3. It is read
        // from the drop itself, which on a busy machine may follow the last move at once.
        struct DropWatch : QObject {
            OrganizeGrid* grid = nullptr;
            QRect markAtDrop;
            bool dropped = false;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Drop && !dropped) {
                    dropped = true;
                    markAtDrop = grid->insertionMark();
                }
                return false;
            }
        } watch;
        watch.grid = grid;
        grid->viewport()->installEventFilter(&watch);
        QProcess gesture;
        gesture.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->undoStack->count() == 1; }, 15000));
        EXPECT_TRUE(gestureEnded(gesture));
        grid->viewport()->removeEventFilter(&watch);
        EXPECT_TRUE(watch.dropped);
        EXPECT_FALSE(watch.markAtDrop.isEmpty());
        EXPECT_GT(watch.markAtDrop.center().x(), third.right());
        // For a person to look at when the pages went elsewhere.
        if (HasFailure())
            grid->window()->grab().save(QDir::temp().filePath(QStringLiteral("quillmar-organizer-drag.png")));
        EXPECT_EQ(pageNumbers(w, tab), QStringLiteral("2 3 1 4 5 6"));
        EXPECT_TRUE(grid->insertionMark().isEmpty());
        tab->undoStack->undo();
        EXPECT_EQ(pageNumbers(w, tab), QStringLiteral("1 2 3 4 5 6"));
        tab->undoStack->clear();
    }
}

// A bookmark dragged with the mouse onto another becomes its child, and the panel reports the
// move once with the moved bookmark's place for the reselection after the reload.
TEST(WindowOnX, BookmarkDragMovesTheBookmark)
{
    runOnX("DISABLED_BookmarkDrag");
}

TEST_F(WindowX, DISABLED_BookmarkDrag)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    auto mark = [](const char* title, int page, QList<int> path, QList<OutlineItem> children = {}) {
        OutlineItem item;
        item.title = QLatin1String(title);
        item.page = page;
        item.path = path;
        item.children = children;
        item.open = true;
        return item;
    };
    DocInfo info;
    info.id = 1;
    info.pageSizes = QList<QSizeF>(5, QSizeF(612, 792));
    info.outline = {mark("A", 0, {0}), mark("B", 1, {1}), mark("C", 2, {2}, {mark("C1", 3, {2, 0})})};
    BookmarkPanel panel;
    panel.resize(300, 400);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.setDocument(&info, true);
    QTreeWidget* tree = panel.tree;
    QTreeWidgetItem* a = tree->topLevelItem(0);
    QTreeWidgetItem* c1 = tree->topLevelItem(2)->child(0);
    QSignalSpy edits(&panel, &BookmarkPanel::outlineEdited);

    const QPoint from = tree->viewport()->mapToGlobal(tree->visualItemRect(a).center());
    const QPoint to = tree->viewport()->mapToGlobal(tree->visualItemRect(c1).center());
    QProcess gesture;
    gesture.start(QStringLiteral("sh"), {QStringLiteral("-c"), dragScript(from, to)});
    EXPECT_TRUE(QTest::qWaitFor([&] { return edits.count() == 1; }, 15000));
    EXPECT_TRUE(gestureEnded(gesture));
    QTest::qWait(100);
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.last().at(1).toString(), QStringLiteral("Move bookmark"));
    const QList<OutlineItem> moved = edits.last().at(0).value<QList<OutlineItem>>();
    ASSERT_EQ(moved.size(), 2);
    ASSERT_EQ(moved[1].children.size(), 1);
    ASSERT_EQ(moved[1].children[0].children.size(), 1);
    EXPECT_EQ(moved[1].children[0].children[0].title, QStringLiteral("A"));
    EXPECT_EQ(moved[1].children[0].children[0].path, QList<int>{0});

    // The reload from the written outline selects the moved bookmark at its new place.
    info.outline = {mark("B", 1, {0}), mark("C", 2, {1}, {mark("C1", 3, {1, 0}, {mark("A", 0, {1, 0, 0})})})};
    panel.setDocument(&info, true);
    ASSERT_TRUE(tree->currentItem());
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("A"));
}

// On a small screen under a window manager the whole window fits, and every mode bar keeps each
// of its commands within reach: on the bar, or in the bar's overflow, which a click on its arrow
// opens; the bar's Close stays in sight and a click on it leaves the mode. In every mode, with the
// all-tools panel, each side panel and the find bar shown, the window's least width, frame
// included, fits the screen, the frame stays within it and the find bar shows each of its
// controls whole. After leaving a mode the documents have the width the pane gave back.
TEST(WindowOnX, EveryModeBarFitsASmallScreen)
{
    runOnSmallScreens("DISABLED_ModeBars");
}

TEST_F(WindowX, DISABLED_ModeBars)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("three.pdf"), Fixture::numberedPages(3))));
    const QRect area = w.screen()->availableGeometry();
    const auto onScreen = [&](const QWidget* widget) {
        return widget && widget->isVisible() && area.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry() != w.geometry(); }, 10000)) << "never framed";
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(w.frameGeometry()); }, 5000))
        << w.frameGeometry().width() << "x" << w.frameGeometry().height() << " with a least size of "
        << w.minimumSizeHint().width() << "x" << w.minimumSizeHint().height();
    // The window's least width with its frame, and what its parts ask, for the message.
    const auto leastWidth = [&] {
        QTest::qWait(50);   // the layouts take the change
        const int frame = w.frameGeometry().width() - w.geometry().width();
        return std::max(w.minimumWidth(), w.minimumSizeHint().width()) + frame;
    };
    const auto parts = [&] {
        std::string text;
        const std::pair<const char*, const QWidget*> named[] = {
            {"tools", w.toolsPanel},        {"documents", w.tabs},       {"rail", w.rightRail},
            {"panels", w.rightRail->stack}, {"global bar", w.globalBar}, {"status bar", w.statusBar()}};
        for (const auto& [name, widget] : named) {
            const int least = std::max(widget->minimumWidth(), widget->minimumSizeHint().width());
            text += std::string(" ") + name + " " + std::to_string(widget->isVisible() ? least : 0);
        }
        return text + " window " + std::to_string(w.minimumWidth()) + "/" + std::to_string(w.minimumSizeHint().width())
            + " frame " + std::to_string(w.frameGeometry().width() - w.geometry().width());
    };
    // Each control of the find bar within the bar, at its least width at least and over none of
    // the others.
    const auto findControlsWhole = [&] {
        QList<QRect> taken;
        for (const QWidget* control : w.findBar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->isVisible())
                continue;
            const QRect at = control->geometry();
            if (!w.findBar->rect().contains(at)
                || at.width() < std::max(control->minimumWidth(), control->minimumSizeHint().width())
                || std::ranges::any_of(taken, [&](const QRect& other) { return other.intersects(at); }))
                return false;
            taken << at;
        }
        return true;
    };
    // The home page's offer to be the default program shows, as where the program is not: the
    // page is in the documents' column too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.homePage->isBuilt(); }, 5000));
    w.homePage->banner->show();
    ASSERT_TRUE(w.toolsPanel->isVisible());
    auto* splitter = qobject_cast<QSplitter*>(w.centralWidget());
    ASSERT_NE(splitter, nullptr);
    const char* const toggles[] = {"comment.toolbar", "fillsign.toolbar", "prepare.toolbar", "sign.toolbar",
                                   "edit.toolbar",    "protect.toolbar",  "redact.toolbar",  "measure.toolbar"};
    for (const char* toggle : toggles) {
        SCOPED_TRACE(toggle);
        w.commandById(QLatin1String(toggle))->trigger();
        QToolBar* bar = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QToolBar* shown : w.findChildren<QToolBar*>()) {
                if (shown->isVisible() && shown->objectName().endsWith(QLatin1String("Bar")) && shown != w.globalBar)
                    bar = shown;
            }
            return bar != nullptr;
        }));
        const int panelShown = w.rightRail->currentPanel();
        for (int place = 0; place < SideRail::kPanelCount; ++place) {
            if (!w.rightRail->hasPlace(place))
                continue;
            w.showRailPanel(place);
            EXPECT_LE(leastWidth(), area.width()) << "with side panel " << place << ":" << parts();
        }
        w.showRailPanel(panelShown);
        w.showFind(QString());
        EXPECT_LE(leastWidth(), area.width()) << "with the find bar:" << parts();
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(w.frameGeometry()); }, 5000))
            << w.frameGeometry().width() << "x" << w.frameGeometry().height() << " in " << area.width() << "x"
            << area.height() << ":" << parts();
        // The find bar over the documents at their least width, the side panel taking the rest.
        const QList<int> sizes = splitter->sizes();
        splitter->setSizes({1, 1, splitter->width()});
        EXPECT_TRUE(QTest::qWaitFor(findControlsWhole, 5000))
            << "the find bar's controls are cut off: " << w.findBar->width() << " of "
            << w.findBar->minimumSizeHint().width() << " over documents " << w.tabs->width() << " wide";
        w.hideFind();
        splitter->setSizes(sizes);
        QAction* close = barClose(bar);
        ASSERT_NE(close, nullptr);
        const auto commands = [bar] {
            QList<QWidget*> widgets;
            for (QAction* action : bar->actions()) {
                if (action->isVisible() && !action->isSeparator() && bar->widgetForAction(action))
                    widgets << bar->widgetForAction(action);
            }
            return widgets;
        };
        const auto* arrow = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        // The bar settles at the window's width, its Close in sight.
        EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen(bar->widgetForAction(close)); }, 5000)) << "Close cut off";
        // A slow machine may show the bar's layout part way: it settles with every command shown,
        // or with the overflow arrow in sight.
        const auto cutOff = [&] {
            return std::ranges::any_of(commands(), [](QWidget* widget) { return !widget->isVisible(); });
        };
        (void)QTest::qWaitFor([&] { return !cutOff() || onScreen(arrow); }, 5000);
        if (cutOff()) {
            ASSERT_TRUE(onScreen(arrow)) << "commands cut off without the overflow arrow";
            // A slow machine may still be placing the bar: the click goes where the arrow stays.
            bool still = false;
            (void)settled([arrow] { return QRect(arrow->mapToGlobal(QPoint(0, 0)), arrow->size()); }, &still);
            ASSERT_TRUE(clickOn(arrow));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return std::ranges::all_of(commands(), [](QWidget* widget) { return widget->isVisible(); }); }, 10000))
                << "the overflow does not show every command";
        }
        ASSERT_TRUE(clickOn(bar->widgetForAction(close)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 5000)) << "Close did not leave the mode";
    }
}

// The in-place editors of choice fields take a person's first input: text typed straight after
// the click that opened an editable drop-down's list goes into its text; the Down arrow gives a
// fixed drop-down its next item, with its editor open and closed, and leaves the page where it
// is; a click on a list box picks the item drawn under the pointer, its last one too. The saved
// file holds every value.
TEST(WindowOnX, ChoiceFieldsTakeTheFirstInput)
{
    runOnSmallScreens("DISABLED_ChoiceFields");
}

TEST_F(WindowX, DISABLED_ChoiceFields)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    const LiveInput live;
    MainWindow& w = window();
    const QString path = writePdf(QStringLiteral("choices.pdf"), Fixture::choiceFieldsDoc());
    ASSERT_TRUE(w.openFile(path));
    DocumentTab* tab = w.currentTab();
    DocumentView* view = tab->activeView;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->fieldCenter(QStringLiteral("fruit")).x() >= 0; }, 10000));
    const auto value = [&](const QString& name) {
        for (const FormField& field : w.engine->formFields(tab->doc.id, 0)) {
            if (field.name == name)
                return field.value;
        }
        return QStringLiteral("(no field)");
    };
    // A point of the page in global coordinates, once the view has stopped moving the page (a
    // busy machine may still be laying it out or scrolling it after the last commit).
    const auto steady = [view](QRectF onPage) {
        bool still = false;
        const QRect last = settled([&] { return view->fieldViewportRect(0, onPage); }, &still);
        EXPECT_TRUE(still) << "the page kept moving";
        return view->viewport()->mapToGlobal(last.center());
    };
    const auto fieldAt = [&](const char* name) {
        for (const FormField& field : w.engine->formFields(tab->doc.id, 0)) {
            if (field.name == QLatin1String(name))
                return field.rect;
        }
        return QRectF();
    };
    QScrollBar* scroll = view->verticalScrollBar();

    {
        SCOPED_TRACE("editable drop-down");
        ASSERT_TRUE(clickAt(steady(fieldAt("city"))));
        QComboBox* combo = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            combo = qobject_cast<QComboBox*>(view->fieldEditor());
            return combo && combo->view()->isVisible();
        }, 5000)) << "the list did not open";
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("Lima")}));
        ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return value(QStringLiteral("city")) == QLatin1String("Lima"); }, 5000))
            << value(QStringLiteral("city")).toStdString();
    }
    {
        SCOPED_TRACE("fixed drop-down");
        ASSERT_TRUE(clickAt(steady(fieldAt("size"))));
        QComboBox* combo = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            combo = qobject_cast<QComboBox*>(view->fieldEditor());
            return combo && combo->view()->isVisible();
        }, 5000)) << "the list did not open";
        ASSERT_TRUE(pressKeys(QStringLiteral("Escape")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !combo->view()->isVisible(); }, 5000));
        const int top = scroll->value();
        // With the editor open, the arrow chooses the next item as the list would.
        ASSERT_TRUE(pressKeys(QStringLiteral("Down")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return value(QStringLiteral("size")) == QLatin1String("Medium"); }, 5000))
            << "open: " << value(QStringLiteral("size")).toStdString();
        // Closed again, the field keeps the focus and takes the arrow.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->fieldEditor(); }, 5000));
        ASSERT_TRUE(pressKeys(QStringLiteral("Down")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return value(QStringLiteral("size")) == QLatin1String("Large"); }, 5000))
            << "closed: " << value(QStringLiteral("size")).toStdString();
        EXPECT_EQ(scroll->value(), top) << "the page scrolled";
    }
    {
        SCOPED_TRACE("list box");
        // The rows as the page draws them: 10-point text, 1.374 times its size high with a gap of
        // 0.15 of that, below the field's 1-point border at the top of the 68-point box.
        const double row = 10 * 1.374 * 1.15;
        const struct {
            int row;
            const char* item;
        } cases[] = {{3, "Damson"}, {2, "Cherry"}, {0, "Apple"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.item);
            const double y = 792 - 608 + 1 + (c.row + 0.5) * row;
            ASSERT_TRUE(clickAt(steady(QRectF(110, y - 0.5, 1, 1))));
            EXPECT_TRUE(QTest::qWaitFor([&] { return value(QStringLiteral("fruit")) == QLatin1String(c.item); }, 5000))
                << value(QStringLiteral("fruit")).toStdString();
            // A further click elsewhere closes an editor the click may have left open.
            if (view->fieldEditor()) {
                ADD_FAILURE() << "the click left the list open";
                ASSERT_TRUE(pressKeys(QStringLiteral("Escape")));
                ASSERT_TRUE(QTest::qWaitFor([&] { return !view->fieldEditor(); }, 5000));
            }
        }
    }
    if (HasFailure())
        w.grab().save(QDir::temp().filePath(QStringLiteral("quillmar-choice-fields.png")));

    ASSERT_TRUE(w.saveTab(tab, false));
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    EXPECT_EQ(Witness::fieldValue(path, QStringLiteral("city")), QStringLiteral("u:Lima"));
    EXPECT_EQ(Witness::fieldValue(path, QStringLiteral("size")), QStringLiteral("u:Large"));
    EXPECT_EQ(Witness::fieldValue(path, QStringLiteral("fruit")), QStringLiteral("u:Apple"));
}

// With real keys and clicks: "Organize pages" and then "Comment" leave one bar and the pages, no
// grid; leaving Comment gives the pane's width back, and the page needs no horizontal scroll bar.
TEST(WindowOnX, AModeAfterTheOrganizerLeavesItAndGivesTheWidthBack)
{
    runOnSmallScreens("DISABLED_OrganizerThenComment");
}

TEST_F(WindowX, DISABLED_OrganizerThenComment)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("three.pdf"), Fixture::numberedPages(3))));
    DocumentTab* tab = w.currentTab();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry() != w.geometry(); }, 10000)) << "never framed";
    // A task of the tools list, clicked where it shows.
    const auto chooseTask = [&](const QString& text) {
        QTreeWidget* tools = w.toolsPanel;
        if (!QTest::qWaitFor([&] { return tools->isVisible(); }, 5000))
            return false;
        const QList<QTreeWidgetItem*> found = tools->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty())
            return false;
        tools->scrollToItem(found.first());
        return clickAt(tools->viewport()->mapToGlobal(tools->visualItemRect(found.first()).center()));
    };
    ASSERT_TRUE(chooseTask(QStringLiteral("Organize pages")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->isOrganizing() && tab->organizer->isVisible(); }, 5000))
        << "Organize pages did not show the grid";
    ASSERT_TRUE(chooseTask(QStringLiteral("Comment")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownModeBars(w) == QStringList{QStringLiteral("CommentBar")}; }, 5000))
        << shownModeBars(w).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab->isOrganizing() && !tab->organizer->isVisible(); }, 5000))
        << "the page grid stayed";

    auto* splitter = qobject_cast<QSplitter*>(w.centralWidget());
    ASSERT_NE(splitter, nullptr);
    const auto railWidth = [&] { return splitter->sizes().at(splitter->indexOf(w.rightRail)); };
    QAction* close = barClose(w.commentBar);
    ASSERT_NE(close, nullptr);
    // Close is clicked once the bar has settled at the window's width.
    QWidget* closeButton = w.commentBar->widgetForAction(close);
    ASSERT_NE(closeButton, nullptr);
    QPoint settled(-1, -1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QPoint now = closeButton->isVisible() ? closeButton->mapToGlobal(QPoint(0, 0)) : QPoint(-1, -1);
            const bool still = now == settled && now.x() >= 0;
            settled = now;
            QTest::qWait(150);
            return still;
        },
        5000))
        << "Close is not in sight";
    ASSERT_TRUE(clickOn(closeButton));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownModeBars(w).isEmpty(); }, 5000))
        << shownModeBars(w).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return railWidth() <= w.rightRail->minimumSizeHint().width(); }, 5000))
        << railWidth() << " against the rail buttons' " << w.rightRail->minimumSizeHint().width();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab->activeView->horizontalScrollBar()->isVisible(); }, 5000))
        << "the page needs a horizontal scroll bar";
    if (HasFailure())
        w.grab().save(QDir::temp().filePath(QStringLiteral("quillmar-organizer-comment.png")));
}

// With real keys, the sticky-note editor is finished from the keyboard: Return starts a new
// line, Tab leaves the text, Ctrl+Return confirms; the saved note holds what was typed.
TEST(WindowOnX, TheNoteEditorIsFinishedWithKeys)
{
    runOnSmallScreens("DISABLED_NoteKeys");
}

TEST_F(WindowX, DISABLED_NoteKeys)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    MainWindow& w = window();
    const QString path = writePdf(QStringLiteral("one.pdf"), Fixture::numberedPages(1));
    ASSERT_TRUE(w.openFile(path));
    DocumentTab* tab = w.currentTab();
    DocumentView* view = tab->activeView;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry() != w.geometry(); }, 10000)) << "never framed";
    // A point on the page, once the page is laid out in the view.
    QPoint at;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            at = view->fieldViewportRect(0, QRectF(200, 200, 1, 1)).center();
            return view->viewport()->rect().contains(at);
        },
        10000));
    view->setTool(DocumentView::Note);
    QProcess typing;
    bool dialogActive = false;
    answerNextModal([&](QWidget* dialog) {
        // The keys start once the note's text has the focus: a key sent while the new dialog
        // is still taking it would go elsewhere.
        auto* text = dialog->findChild<QPlainTextEdit*>();
        dialogActive = QTest::qWaitForWindowActive(dialog) && text
                       && QTest::qWaitFor([text] { return text->hasFocus(); }, 5000);
        typing.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("xdotool type --delay 40 'Check the total' && xdotool key Return && "
                                                           "xdotool type --delay 40 again && xdotool key Tab && "
                                                           "xdotool key ctrl+Return")});
    });
    {
        const InteractiveScope asking;
        ASSERT_TRUE(clickAt(view->viewport()->mapToGlobal(at)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->undoStack->count() == 1; }, 15000))
            << "no note was added; the keys: " << typing.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(dialogActive);
    EXPECT_TRUE(gestureEnded(typing));
    ASSERT_TRUE(w.saveTab(tab, false));
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    QStringList contents;
    for (const QJsonValue object : Witness::qpdfObjectValues(path)) {
        const QJsonObject dict = object.toObject();
        if (dict.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Text"))
            contents << dict.value(QStringLiteral("/Contents")).toString();
    }
    EXPECT_EQ(contents, QStringList{QStringLiteral("u:Check the total\nagain")});
}

// The terms shown at the first start stand in the middle of the window, on a wide screen too,
// where the window is still being placed when they come.
TEST(WindowOnX, TheFirstStartNoticeIsCentredOnTheWindow)
{
    runOnX("DISABLED_FirstStartNotice", QSize(1920, 1080), true);
}

TEST_F(WindowX, DISABLED_FirstStartNotice)
{
    if (!XDisplay::inChild())
        GTEST_SKIP();
    MainWindow w;
    w.show();
    QPoint offCentre(-1, -1);
    QString title;
    answerNextModal([&](QWidget* dialog) {
        title = dialog->windowTitle();
        // Once the window and the dialog have settled where the window manager put them.
        QRect last;
        const auto place = [&] { return QRect(w.frameGeometry().center(), dialog->frameGeometry().center()); };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QRect now = place();
                const bool same = now == last && dialog->isVisible() && w.frameGeometry() != w.geometry();
                last = now;
                QTest::qWait(150);
                return same;
            },
            10000));
        offCentre = dialog->frameGeometry().center() - w.frameGeometry().center();
        static_cast<QDialog*>(dialog)->reject();
    });
    const InteractiveScope asking;
    EXPECT_FALSE(w.showFirstStartNotice());
    EXPECT_EQ(title, QStringLiteral("Welcome to Quillmar"));
    EXPECT_LE(offCentre.manhattanLength(), 40) << offCentre.x() << "," << offCentre.y();
}
