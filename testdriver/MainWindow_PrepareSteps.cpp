// The "Prepare" family of script steps: the current view's field selection, selecting a field by
// name, and dragging a field or a handle of the selected field with real mouse events. Drawing
// fields uses the field-tool commands with the generic "click:" and "drag:".

#include "MainWindow.h"

#include "DocumentView.h"
#include "Markers.h"
#include "TestDriver.h"

#include <QCoreApplication>

namespace {

// Press at `from`, eight moves on the way to `to`, release at `to`.
bool dragOn(DocumentView* view, QPoint from, QPoint to)
{
    using namespace TestDriver;
    if (!sendMouseEventToView(view, QEvent::MouseButtonPress, from, Qt::LeftButton))
        return false;
    for (int k = 1; k <= 8; ++k)
        sendMouseEventToView(view, QEvent::MouseMove, from + (to - from) * k / 8, Qt::LeftButton);
    return sendMouseEventToView(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace

bool MainWindow::runPrepareTestStep(const QString& step, bool* handled)
{
    *handled = true;
    DocumentView* view = currentView();
    // "fieldsel": one line FIELDSEL|page|widget index|name per selected widget, in selection order.
    if (step == QLatin1String("fieldsel")) {
        if (!view)
            return false;
        for (const auto& [page, index] : view->selectedFields()) {
            const FormField* field = view->findField(page, index);
            Markers::write("FIELDSEL", {QString::number(page + 1), QString::number(index),
                                        field ? field->name : QString()});
        }
        fflush(stdout);
        return true;
    }
    // "selectfield:page|name": the last widget of that name on the 1-based page.
    const QLatin1String selectField("selectfield:");
    if (step.startsWith(selectField)) {
        const QStringList f = TestDriver::fields(step.mid(selectField.size()));
        const int page = TestDriver::pageField(TestDriver::field(f, 0));
        if (!view || page < 0)
            return false;
        selectFieldByName(page, TestDriver::field(f, 1), true);
        return !view->selectedFields().isEmpty();
    }
    // "fielddrag:name|dx,dy": drags the first widget of that name by (dx, dy) viewport pixels.
    const QLatin1String fieldDrag("fielddrag:");
    if (step.startsWith(fieldDrag)) {
        const QStringList f = TestDriver::fields(step.mid(fieldDrag.size()));
        const QList<int> d = TestDriver::parseIntList(TestDriver::field(f, 1));
        if (!view || d.size() != 2 || view->fieldCenter(TestDriver::field(f, 0)).x() < 0)
            return false;
        QCoreApplication::processEvents();
        const QPoint from = view->fieldCenter(TestDriver::field(f, 0));
        return dragOn(view, from, from + QPoint(d.at(0), d.at(1)));
    }
    // "handledrag:handle|dx,dy": drags handle 0 to 7 of the one selected widget.
    const QLatin1String handleDrag("handledrag:");
    if (step.startsWith(handleDrag)) {
        const QStringList f = TestDriver::fields(step.mid(handleDrag.size()));
        const QList<int> d = TestDriver::parseIntList(TestDriver::field(f, 1));
        if (!view || d.size() != 2)
            return false;
        const QPoint from = view->fieldHandlePos(TestDriver::parseInt(TestDriver::field(f, 0)));
        if (from.x() < 0)
            return false;
        return dragOn(view, from, from + QPoint(d.at(0), d.at(1)));
    }
    *handled = false;
    return false;
}
