// The Measure mode: its commands and bar, the drawing scale of each tab, snapping to the drawing,
// and the measuring gestures of the page views, which become measurement annotations (one
// undoable edit each) or, while calibrating, the tab's new scale.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "Markers.h"
#include "MeasureDialogs.h"
#include "ModeBars.h"
#include "Platform.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QToolBar>
#include <QUuid>

#include <utility>

namespace {

// Texts are only marked for translation in the table; registerMeasureActions() passes them through
// tr(). run is a plain function pointer, so a handler can't capture anything and gets the window
// as its argument.
struct MeasureCommand {
    const char* id;
    const char* text;
    const char* toolTip; // null for none
    void (*run)(MainWindow& w);
};

// One handler for the three tools: the mode on, calibrating off, the tool for every view.
void pickTool(MainWindow& w, int tool)
{
    // isHidden() tells that the bar itself was put away, where isVisible() would also be false
    // while the window isn't shown. A bar already open is left alone, so the mode isn't entered
    // twice.
    if (w.measureBar && w.measureBar->isHidden())
        w.setMeasureMode(true);
    // finishMeasurement() reads this flag to decide what a distance drag means; left set, the next
    // drag would ask for a real length instead of measuring.
    w.calibrating = false;
    // Comes last because entering the mode above selects the distance tool for the views, which
    // would replace the tool wanted here.
    w.setToolForAll(tool);
}

// Calibrating has no tool of its own: it is the distance tool plus the calibrating flag. The next
// finished distance drag sets the scale and uses up the flag.
void startCalibrating(MainWindow& w)
{
    if (w.measureBar && w.measureBar->isHidden())
        w.setMeasureMode(true);
    w.calibrating = true;
    w.setToolForAll(DocumentView::MeasureDistance);
    w.say(MainWindow::tr("Drag along something whose real length you know (a wall, a scale bar)."), 6000);
}

// The command's check mark is the source of the setting, and a missing command counts as off.
// Views that exist now are told here; connectMeasure() gives the setting to a view when it is
// connected.
void toggleSnap(MainWindow& w)
{
    const QAction* snap = w.commandById(QStringLiteral("measure.snap"));
    w.snapToDrawing = snap && snap->isChecked();
    for (DocumentView* view : w.allViews())
        view->setMeasureSnap(w.snapToDrawing);
}

// In registration order.
const MeasureCommand kMeasureCommands[] = {
    {"compare.files", QT_TRANSLATE_NOOP("MainWindow", "Compare files…"),
     QT_TRANSLATE_NOOP("MainWindow", "Find the differences between two versions of a document"),
     [](MainWindow& w) { w.compareFiles(); }},
    {"measure.toolbar", QT_TRANSLATE_NOOP("MainWindow", "Measure"), nullptr,
     [](MainWindow& w) { w.setMeasureMode(w.measureBar && w.measureBar->isHidden()); }},
    {"measure.distance", QT_TRANSLATE_NOOP("MainWindow", "Distance"),
     QT_TRANSLATE_NOOP("MainWindow", "Drag from one point to another"),
     [](MainWindow& w) { pickTool(w, DocumentView::MeasureDistance); }},
    {"measure.perimeter", QT_TRANSLATE_NOOP("MainWindow", "Perimeter"),
     QT_TRANSLATE_NOOP("MainWindow", "Click each corner; Enter or double-click to finish"),
     [](MainWindow& w) { pickTool(w, DocumentView::MeasurePerimeter); }},
    {"measure.area", QT_TRANSLATE_NOOP("MainWindow", "Area"),
     QT_TRANSLATE_NOOP("MainWindow", "Click each corner of the area; Enter or double-click to finish"),
     [](MainWindow& w) { pickTool(w, DocumentView::MeasureArea); }},
    {"measure.calibrate", QT_TRANSLATE_NOOP("MainWindow", "Calibrate…"),
     QT_TRANSLATE_NOOP("MainWindow", "Set the scale from a line of known length"), startCalibrating},
    {"measure.scale", QT_TRANSLATE_NOOP("MainWindow", "Scale…"), nullptr,
     [](MainWindow& w) { w.measureScaleDialog(); }},
    {"measure.snap", QT_TRANSLATE_NOOP("MainWindow", "Snap to drawing"),
     QT_TRANSLATE_NOOP("MainWindow", "Snap to the corners and ends of lines on the page"), toggleSnap},
};

// The bar after its title, left to right; null is a separator. "tool.select" and "tool.hand" are
// the shell's.
const char* const kMeasureBar[] = {"tool.select",       "tool.hand",     nullptr,         "measure.distance",
                                   "measure.perimeter", "measure.area",  nullptr,         "measure.calibrate",
                                   "measure.scale",     "measure.snap"};

// The colour of every measurement: #2B5FA8.
const QColor kMeasureColor(0x2B, 0x5F, 0xA8);

} // namespace

void MainWindow::registerMeasureActions()
{
    for (const MeasureCommand& row : kMeasureCommands) {
        const QString id = QLatin1String(row.id);
        QAction* command = addModeAction(*this, id, tr(row.text), row.run);
        // Without one, Qt shows the command's text as its tool tip.
        if (row.toolTip)
            command->setToolTip(tr(row.toolTip));
        // Checkable so that setMeasureMode() can show on the command whether the bar is open.
        if (id == QLatin1String("measure.toolbar"))
            command->setCheckable(true);
        if (id == QLatin1String("measure.snap")) {
            command->setCheckable(true);
            command->setChecked(true);
        }
    }
}

// Commands are looked up by id, so they must be registered before the bar is built: an id without
// a command is left out without a message.
void MainWindow::buildMeasureBar()
{
    const QString title = tr("Measure");
    QToolBar* bar = makeModeBar(title, QStringLiteral("MeasureBar"));
    // setMeasureMode() returns at once while this is null.
    measureBar = bar;
    for (const char* id : kMeasureBar) {
        if (!id)
            bar->addSeparator();
        else if (QAction* command = commandById(QLatin1String(id)))
            bar->addAction(command);
    }
    scaleLabel = new QLabel;
    scaleLabel->setObjectName(QStringLiteral("MeasureScaleLabel"));
    scaleLabel->setContentsMargins(12, 0, 0, 0);
    scaleLabel->setText(measureInfoText());
    // The tool bar takes ownership of the label.
    bar->addWidget(scaleLabel);
    // Must be the last action added, because the line below finds it as the bar's last one.
    addBarCloseButton(*this, bar, [this] { setMeasureMode(false); }, title);
    // This bar's close action has no tool tip of its own.
    bar->actions().constLast()->setToolTip(QString());
}

QString MainWindow::measureInfoText() const
{
    const QString last = lastMeasurement.isEmpty() ? QString() : tr("   Last: ") + lastMeasurement;
    // Both values go into one arg() call, so a percent sign in the scale's label can't be mistaken
    // for the second placeholder. Without a last measurement, %2 becomes empty.
    return tr("Scale: %1%2").arg(tabScale(currentTab()).label(), last);
}

// Enters or leaves the mode. The bar's hidden state is what the commands test for "mode on", so
// the mode should be changed through here and not by showing the bar directly.
void MainWindow::setMeasureMode(bool on)
{
    if (!measureBar)
        return;
    if (on)
        leaveOtherModes(measureBar);
    measureBar->setVisible(on);
    // Set by hand because the mode also changes through the tool commands and the bar's close
    // button, which don't touch this check mark.
    if (QAction* toggle = commandById(QStringLiteral("measure.toolbar")))
        toggle->setChecked(on);
    if (on) {
        // The current tab, and with it the scale, may have changed while the bar was hidden.
        refreshMeasureInfo();
        setToolForAll(DocumentView::MeasureDistance);
    } else if (currentTool >= DocumentView::MeasureDistance && currentTool <= DocumentView::MeasureArea) {
        // Just a measuring tool is given up on leaving; another tool chosen meanwhile, such as the
        // hand, stays. The range test needs the measuring tools to lie next to each other in the
        // enum.
        setToolForAll(DocumentView::Select);
    }
}

// The scale set for the tab by calibrating or in the scale dialog. It doesn't look for a scale in
// the drawing itself; measureScale() does that first and falls back to this one.
Measure::Scale MainWindow::tabScale(DocumentTab* tab) const
{
    // Reading never inserts: a tab without an entry has the default scale.
    return tab ? tabScales.value(tab) : Measure::Scale();
}

// To be called after a change to the current tab's scale or to the last measurement; neither the
// label nor the views notice such a change by themselves.
void MainWindow::refreshMeasureInfo()
{
    const Measure::Scale scale = tabScale(currentTab());
    // The label is filled when its bar is built.
    if (QLabel* label = scaleLabel.built())
        label->setText(measureInfoText());
    // Every view shows the live readout in the current tab's scale.
    for (DocumentView* view : allViews())
        view->setMeasureScale(scale.realPerPoint(), scale.realUnit, scale.precision);
}

// Call once for each view: a second call would connect the signals again, and one gesture would
// then write two measurements.
void MainWindow::connectMeasure(DocumentView* view)
{
    view->setMeasureSnap(snapToDrawing);
    PdfEngine* e = engine;
    // The lambda holds the engine pointer and not the window, so the engine must outlive the
    // view's use of it.
    view->setSnapSource([e](int docId, int page) { return e->snapPoints(docId, page); });
    const QPointer<DocumentView> guard(view);
    connect(view, &DocumentView::lineMarked, this,
            [this, guard](DocumentView::Tool tool, int page, QPointF from, QPointF to) {
                // The signal carries the tool it was drawn with, and lines of other tools are
                // ignored here. The guard is null once the view is gone.
                if (guard && tool == DocumentView::MeasureDistance)
                    finishMeasurement(0, page, QPolygonF({from, to}));
            });
    connect(view, &DocumentView::pointsMarked, this, [this, guard](DocumentView::Tool tool, int page, QPolygonF points) {
        if (!guard)
            return;
        // The kinds are 0 for distance, 1 for perimeter and 2 for area; finishMeasurement() picks
        // its formula by them and lets only kind 0 calibrate.
        if (tool == DocumentView::MeasurePerimeter)
            finishMeasurement(1, page, points);
        else if (tool == DocumentView::MeasureArea)
            finishMeasurement(2, page, points);
    });
}

// A scale the drawing gives for this place on the page wins over the tab's. `fromDrawing` may be
// null; otherwise it is set in both cases.
Measure::Scale MainWindow::measureScale(DocumentTab* tab, int page, QPointF at, bool* fromDrawing)
{
    if (fromDrawing)
        *fromDrawing = false;
    Measure::Scale drawing;
    if (tab && engine->drawingScale(tab->doc.id, page, at, &drawing)) {
        if (fromDrawing)
            *fromDrawing = true;
        return drawing;
    }
    return tabScale(tab);
}

// Turns a finished gesture into either the tab's scale or a measurement annotation. The scale
// branch returns early and leaves the document unchanged.
void MainWindow::finishMeasurement(int kind, int page, const QPolygonF& points)
{
    // A guarded pointer, because the tab can be closed while the dialog below runs its own event
    // loop.
    const QPointer<DocumentTab> tab = currentTab();
    if (!tab || points.size() < 2)
        return;
    // Still in page units: points, or square points for an area. The scale is applied later, in
    // the text. A drag from (0, 0) to (30, 40) gives 50.
    const double raw = kind == 2 ? Measure::area(points) : Measure::length(points);

    if (kind == 0 && calibrating) {
        // Cleared before the dialog opens, so cancelling also ends calibrating and the next drag
        // measures.
        calibrating = false;
        double real = 0;
        QString unit = QStringLiteral("ft");
        if (Platform::testMode()) {
            // The prepared answer is taken out as it is read. "12 m" gives 12 and "m"; "12" keeps
            // feet; an empty one gives 0, which is refused below.
            const QStringList parts = std::exchange(testNextCalibration, QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            real = parts.value(0).toDouble();
            if (parts.size() > 1)
                unit = parts.at(1);
        } else {
            CalibrateDialog dialog(raw, this);
            if (dialog.exec() != QDialog::Accepted || !tab)
                return;
            real = dialog.realLength();
            unit = dialog.unit();
        }
        // A line of no length, or no real length, cannot make a scale.
        if (!(real > 0) || !(raw > 0))
            return;
        // The number of decimals is carried over from the tab's present scale. A line of 144
        // points said to be 20 ft makes 72 points stand for 10 ft.
        const Measure::Scale scale = Measure::Scale::calibrated(raw, real, unit, tabScale(tab).precision);
        tabScales.insert(tab, scale);
        refreshMeasureInfo();
        say(tr("Scale set: %1").arg(scale.label()), 5000);
        if (Platform::testMode())
            Markers::write("SCALE", {scale.label()});
        setToolForAll(DocumentView::MeasureDistance);
        return;
    }

    // Measuring only reads, but writing the measurement is commenting.
    if (!toolPermitted(QStringLiteral("comment")))
        return;
    bool fromDrawing = false;
    // The scale is looked up at the middle of the shape's bounding box, so one scale holds for the
    // whole measurement even if it reaches over differently scaled parts of the page.
    const Measure::Scale scale = measureScale(tab, page, points.boundingRect().center(), &fromDrawing);
    Measure::Spec spec;
    spec.page = page;
    spec.kind = kind;
    spec.points = points;
    spec.scale = scale;
    spec.value = raw;   // one value for the bar and the file
    spec.color = kMeasureColor;
    spec.author = markStyle(DocumentView::Rectangle).author;
    // A fresh UUID gives each measurement a name of its own.
    spec.name = QStringLiteral("quillmar-measure-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString value = Measure::valueText(kind, raw, scale);
    const QString kindName = Measure::kindName(kind);
    if (Platform::testMode())
        Markers::write("MEASURE", {kindName, value, scale.label()});
    const QString label = tr("%1: %2%3").arg(kindName, value, fromDrawing ? tr(" (the drawing's own scale)") : QString());
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // The edit captures copies of the engine pointer, the id and the spec, so it needs neither the
    // tab nor this function's locals when it runs.
    const bool done = snapshotEdit(tab, label, [e, docId, spec] { return e->addMeasurements(docId, {spec}); }, {});
    // The bar names only a measurement that is in the document.
    if (done) {
        lastMeasurement = tr("%1 %2").arg(kindName, value);
        refreshMeasureInfo();
    }
}

void MainWindow::measureScaleDialog()
{
    const QPointer<DocumentTab> tab = currentTab();
    if (!tab)
        return;
    // Starts from the tab's own scale, or the default when none is set; a scale found in the
    // drawing isn't shown here.
    ScaleDialog dialog(tabScale(tab), this);
    // The tab may have been closed while the dialog was open.
    if (dialog.exec() != QDialog::Accepted || !tab)
        return;
    tabScales.insert(tab, dialog.scale());
    refreshMeasureInfo();
}
