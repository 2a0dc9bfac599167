#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "Icons.h"
#include "MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>
#include <QWidgetAction>

#include <gtest/gtest.h>

// The Measure mode: its eight commands, the bar, how the mode meets the others, the scale label
// of each tab and snapping to the drawing.
namespace {

struct Command {
    const char* id;
    const char* text;
    const char* toolTip;   // empty: none (the text)
    const char* icon;
};

const Command kTable[] = {
    {"compare.files", "Compare files…", "Find the differences between two versions of a document", "compare"},
    {"measure.toolbar", "Measure", "", "ruler"},
    {"measure.distance", "Distance", "Drag from one point to another", "ruler"},
    {"measure.perimeter", "Perimeter", "Click each corner; Enter or double-click to finish", "perimeter"},
    {"measure.area", "Area", "Click each corner of the area; Enter or double-click to finish", "area"},
    {"measure.calibrate", "Calibrate…", "Set the scale from a line of known length", "calibrate"},
    {"measure.scale", "Scale…", "", "properties"},
    {"measure.snap", "Snap to drawing", "Snap to the corners and ends of lines on the page", "snap"},
};

// A square drawn from (100, 100) to (300, 300) in PDF space: corners at top-left page points
// (100, 492), (300, 492), (300, 692), (100, 692).
Fixture::Doc squareDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].content = "0 0 0 RG 1 w 100 100 200 200 re S\n";
    return doc;
}

class MeasureMode : public DocumentWindowTest {
protected:
    QAction* cmd(const char* id) { return window().commandById(QLatin1String(id)); }
    void expectEveryViewHas(int tool)
    {
        EXPECT_EQ(window().currentTool, tool);
        for (DocumentView* view : window().allViews())
            EXPECT_EQ(int(view->tool()), tool);
    }
    QString scaleText() { return window().scaleLabel ? window().scaleLabel->text() : QString(); }
};

TEST_F(MeasureMode, CommandsAndBar)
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
        EXPECT_EQ(Icons::commandIcons().value(QLatin1String(row.id)), QLatin1String(row.icon));
        EXPECT_FALSE(action->icon().isNull());
        const bool checkable = QByteArray(row.id) == "measure.toolbar" || QByteArray(row.id) == "measure.snap";
        EXPECT_EQ(action->isCheckable(), checkable);
        EXPECT_EQ(action->isChecked(), QByteArray(row.id) == "measure.snap");
        EXPECT_TRUE(w.documentCommands.contains(action));
        // The home page disables all of them.
        EXPECT_FALSE(action->isEnabled());
        registered << action;
    }
    EXPECT_TRUE(w.snapToDrawing);
    EXPECT_FALSE(w.calibrating);
    // In registration order, "Compare files…" first.
    const QList<QAction*> all = w.actions();
    for (qsizetype i = 1; i < registered.size(); ++i)
        EXPECT_EQ(all.indexOf(registered[i]), all.indexOf(registered[i - 1]) + 1);

    QToolBar* bar = w.measureBar;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), QLatin1String("MeasureBar"));
    EXPECT_EQ(bar->windowTitle(), QLatin1String("Measure"));
    EXPECT_FALSE(bar->isMovable());
    EXPECT_EQ(bar->iconSize(), QSize(20, 20));
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(w.toolBarArea(bar), Qt::TopToolBarArea);
    EXPECT_TRUE(bar->isHidden());
    QStringList items;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator()) {
            items << QStringLiteral("|");
        } else if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
            QWidget* widget = bar->widgetForAction(widgetAction);
            if (widget == w.scaleLabel)
                items << QStringLiteral("scale");
            else if (auto* label = qobject_cast<QLabel*>(widget))
                items << label->text() + QStringLiteral(" margins %1 %2").arg(label->contentsMargins().left()).arg(label->contentsMargins().right());
            else if (widget && widget->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding)
                items << QStringLiteral("spacer");
        } else if (!action->objectName().isEmpty()) {
            EXPECT_EQ(action, w.commandById(action->objectName()));
            items << action->objectName();
        } else {
            // The close action has no tool tip of its own: Qt shows its text.
            items << action->text() + QStringLiteral(":") + action->toolTip() + QStringLiteral(":")
                         + (action->icon().isNull() ? QStringLiteral("no icon") : QStringLiteral("icon"));
        }
    }
    EXPECT_EQ(items, (QStringList{"<b>Measure</b> margins 8 10", "tool.select", "tool.hand", "|", "measure.distance",
                                  "measure.perimeter", "measure.area", "|", "measure.calibrate", "measure.scale",
                                  "measure.snap", "scale", "spacer", "Close:Close:icon"}));
    ASSERT_NE(w.scaleLabel, nullptr);
    EXPECT_EQ(w.scaleLabel->contentsMargins(), QMargins(12, 0, 0, 0));

    openTab(squareDoc());
    for (QAction* action : registered)
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    cmd("measure.toolbar")->trigger();
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 1 in"));
    // The grab, for a person to look at.
    w.resize(1600, 900);
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QPixmap shot = bar->grab();
    EXPECT_GT(shot.width(), 1000);
    EXPECT_TRUE(shot.save(QStringLiteral(QM_TEST_OUTPUT "/MeasureBar.png")));

    // The close action leaves the mode.
    ASSERT_NE(barClose(bar), nullptr);
    barClose(bar)->trigger();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(cmd("measure.toolbar")->isChecked());

    // The home page disables them again; the launcher needs a document.
    w.tabs->setCurrentIndex(0);
    for (QAction* action : registered)
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    w.runToolTask(QStringLiteral("measure"));
    EXPECT_TRUE(bar->isHidden());
    w.tabs->setCurrentIndex(1);
    w.runToolTask(QStringLiteral("measure"));
    EXPECT_TRUE(bar->isVisible());
    expectEveryViewHas(DocumentView::MeasureDistance);
}

// The mode's edge cases, in one run: each step and what it leaves.
TEST_F(MeasureMode, ModeRules)
{
    MainWindow& w = window();
    openTab(squareDoc());
    w.currentTab()->setSplit(true);
    ASSERT_EQ(w.allViews().size(), 2);

    // A tool command with the bar hidden shows it; the tool is the command's, calibrating off.
    w.calibrating = true;
    cmd("measure.area")->trigger();
    EXPECT_TRUE(w.measureBar->isVisible());
    EXPECT_TRUE(cmd("measure.toolbar")->isChecked());
    EXPECT_FALSE(w.calibrating);
    expectEveryViewHas(DocumentView::MeasureArea);

    // Leaving with the perimeter tool gives select; with the hand tool the hand stays.
    cmd("measure.perimeter")->trigger();
    cmd("measure.toolbar")->trigger();
    EXPECT_TRUE(w.measureBar->isHidden());
    EXPECT_FALSE(cmd("measure.toolbar")->isChecked());
    expectEveryViewHas(DocumentView::Select);
    w.setMeasureMode(true);
    expectEveryViewHas(DocumentView::MeasureDistance);
    cmd("tool.hand")->trigger();
    w.setMeasureMode(false);
    expectEveryViewHas(DocumentView::Hand);

    // One mode at a time: entering Measure leaves Comment, entering Redact leaves Measure.
    w.setCommentMode(true);
    ASSERT_TRUE(w.commentBar->isVisible());
    w.setMeasureMode(true);
    EXPECT_FALSE(w.commentBar->isVisible());
    EXPECT_FALSE(cmd("comment.toolbar")->isChecked());
    w.setRedactMode(true);
    EXPECT_TRUE(w.redactBar->isVisible());
    EXPECT_FALSE(w.measureBar->isVisible());
    w.setMeasureMode(true);
    EXPECT_FALSE(w.redactBar->isVisible());
    expectEveryViewHas(DocumentView::MeasureDistance);

    // Calibrate, then Distance before any drag: the next drag measures.
    const std::string said = notes([&] { cmd("measure.calibrate")->trigger(); });
    EXPECT_EQ(said, "NOTE<<Drag along something whose real length you know (a wall, a scale bar).>>\n");
    EXPECT_TRUE(w.calibrating);
    expectEveryViewHas(DocumentView::MeasureDistance);
    // The select and hand tools leave it set.
    cmd("tool.select")->trigger();
    EXPECT_TRUE(w.calibrating);
    cmd("measure.distance")->trigger();
    EXPECT_FALSE(w.calibrating);
    DocumentView* view = w.currentView();
    const std::string measured =
        notes([&] { emit view->lineMarked(DocumentView::MeasureDistance, 0, QPointF(100, 100), QPointF(172, 100)); });
    EXPECT_EQ(measured, "MEASURE<<Distance|1.00 in|1 in = 1 in>>\nNOTE<<Distance: 1.00 in>>\n");
    EXPECT_EQ(w.currentTab()->undoStack->count(), 1);

    // A distance signal with another tool, or a perimeter signal with the distance tool, is not a
    // measurement.
    const std::string ignored = notes([&] {
        emit view->lineMarked(DocumentView::MeasurePerimeter, 0, QPointF(100, 100), QPointF(172, 100));
        emit view->pointsMarked(DocumentView::MeasureDistance, 0, QPolygonF({QPointF(1, 1), QPointF(90, 1)}));
    });
    EXPECT_EQ(ignored, "");
    EXPECT_EQ(w.currentTab()->undoStack->count(), 1);

    // The split view goes; the main view still measures.
    w.currentTab()->setSplit(false);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.allViews().size(), 1);
    emit w.currentView()->pointsMarked(DocumentView::MeasurePerimeter, 0,
                                       QPolygonF({QPointF(0, 0), QPointF(72, 0), QPointF(72, 72)}));
    EXPECT_EQ(w.currentTab()->undoStack->count(), 2);
    EXPECT_EQ(w.currentTab()->undoStack->text(1), QStringLiteral("Perimeter: 2.00 in"));
}

TEST_F(MeasureMode, ScaleLabelFollowsTheCurrentTab)
{
    MainWindow& w = window();
    DocumentTab* first = openTab(squareDoc());
    w.setMeasureMode(true);
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 1 in"));
    Measure::Scale feet;
    feet.realValue = 4;
    feet.realUnit = QStringLiteral("ft");
    feet.precision = 1;
    w.tabScales.insert(first, feet);
    w.refreshMeasureInfo();
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 4 ft"));

    // A second tab shows its own (default) scale at once, and reading it adds no entry.
    DocumentTab* second = openTab(squareDoc());
    ASSERT_NE(first, second);
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 1 in"));
    EXPECT_EQ(w.tabScale(second).label(), QStringLiteral("1 in = 1 in"));
    EXPECT_EQ(w.tabScales.size(), 1);

    // Every view draws in the current tab's scale: a perimeter being drawn in the first tab's
    // view reads in feet with one decimal, in the second's in inches with two.
    auto liveText = [&](DocumentView* view) {
        view->setTool(DocumentView::MeasurePerimeter);
        const QPoint at = view->viewport()->rect().center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseMove(view->viewport(), at + QPoint(40, 0));
        const QString text = view->measurementText();
        view->setTool(DocumentView::MeasureDistance);
        return text;
    };
    const QString inchText = liveText(second->view);
    EXPECT_TRUE(inchText.contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d in$")))) << inchText.toStdString();
    w.tabs->setCurrentWidget(first);
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 4 ft"));
    const QString feetText = liveText(first->view);
    EXPECT_TRUE(feetText.contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d ft$")))) << feetText.toStdString();

    // A measurement in any tab adds "Last:" to every tab's label.
    emit first->view->lineMarked(DocumentView::MeasureDistance, 0, QPointF(100, 100), QPointF(172, 100));
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 4 ft   Last: Distance 4.0 ft"));
    w.tabs->setCurrentWidget(second);
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 1 in   Last: Distance 4.0 ft"));

    // Closing a tab removes its entry; the home page shows the default scale.
    first->undoStack->setClean();
    w.closeTab(w.tabs->indexOf(first));
    ASSERT_EQ(w.tabs->indexOf(first), -1);
    EXPECT_TRUE(w.tabScales.isEmpty());
    w.tabs->setCurrentIndex(0);
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 1 in   Last: Distance 4.0 ft"));
}

TEST_F(MeasureMode, SnapReachesEveryView)
{
    MainWindow& w = window();
    DocumentTab* first = openTab(squareDoc());
    first->setSplit(true);
    openTab(squareDoc());
    ASSERT_EQ(w.allViews().size(), 3);
    // 3 pt from the corner at (300, 492).
    const QPointF corner(300, 492);
    const QPointF near(303, 492);
    for (DocumentView* view : w.allViews())
        EXPECT_EQ(view->snapped(0, near), corner);

    cmd("measure.snap")->trigger();
    EXPECT_FALSE(cmd("measure.snap")->isChecked());
    EXPECT_FALSE(w.snapToDrawing);
    for (DocumentView* view : w.allViews())
        EXPECT_EQ(view->snapped(0, near), near);
    // A view made afterwards starts with snapping off.
    DocumentTab* third = openTab(squareDoc());
    EXPECT_EQ(third->view->snapped(0, near), near);

    cmd("measure.snap")->trigger();
    EXPECT_TRUE(w.snapToDrawing);
    for (DocumentView* view : w.allViews())
        EXPECT_EQ(view->snapped(0, near), corner);
    // Far from every corner nothing moves.
    EXPECT_EQ(third->view->snapped(0, QPointF(200, 600)), QPointF(200, 600));
}

} // namespace
