// The "Object" family of script steps: the entries of the objects tool listed and selected, their
// handles dragged (optionally held, to report the live drag), the object menu, keys to the view,
// and cropping: a crop rectangle, the crop dialog's answer and shot, and the page sizes after it.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "Markers.h"
#include "TestDriver.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPointingDevice>

#include <cmath>

namespace {

constexpr int kShownIndexes = 6;   // a longer path is cut with ",.."

// Six indexes or fewer are shown whole and an empty path gives an empty string. With seven,
// 3,1,4,1,5,9,2 becomes "3,1,4,1,5,9,..", so the mark says that something was cut but not how
// much.
QString pathText(const QList<int>& path)
{
    QStringList parts;
    for (qsizetype i = 0; i < path.size() && i < kShownIndexes; ++i)
        parts << QString::number(path.at(i));
    QString text = parts.join(QLatin1Char(','));
    if (path.size() > kShownIndexes)
        text += QStringLiteral(",..");
    return text;
}

// Fixed notation keeps large and tiny values free of exponents, and whole numbers keep their ".0",
// so -1 reads "-1.0".
QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

// The argument is written only on a match, so one string can serve a whole chain of tests. The
// colon belongs to the verb and is stripped with it.
bool after(const QString& step, const char* verb, QString* argument)
{
    if (!step.startsWith(QLatin1String(verb)))
        return false;
    *argument = step.mid(int(qstrlen(verb)));
    return true;
}

// A right-button press: the driver's own mouse events are left-button ones.
void rightPress(DocumentView* view, QPoint at)
{
    // The event goes to the viewport, and its local point is in viewport coordinates. sendEvent
    // runs the handlers before it returns and takes no ownership, so the event can live on the
    // stack.
    QWidget* target = view->viewport();
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(target, &event);
}

} // namespace

// The two results are separate: *handled says whether the verb belongs here, the return value
// whether the step worked. A known verb without a view thus gives handled true and false returned;
// only a step that matches no verb clears *handled.
bool MainWindow::runObjectTestStep(const QString& step, bool* handled)
{
    *handled = true;
    DocumentView* view = currentView();
    DocumentTab* tab = currentTab();
    QString arg;

    if (after(step, "objects:", &arg)) {
        if (!view)
            return false;
        const QList<DocumentView::ObjectRef>& list = view->objectsOn(TestDriver::pageField(arg));
        // The number printed first is the entry's position in this list, which is what
        // "objselect:" takes, so it holds only while the page's list stays the same.
        for (int i = 0; i < list.size(); ++i) {
            const DocumentView::ObjectRef& ref = list.at(i);
            Markers::write("OBJ", {QString::number(i), QStringLiteral("kind=%1").arg(ref.kind),
                                   QStringLiteral("parts=") + pathText(ref.path),
                                   QStringLiteral("rect=%1,%2,%3,%4")
                                       .arg(oneDecimal(ref.bounds.x()), oneDecimal(ref.bounds.y()),
                                            oneDecimal(ref.bounds.width()), oneDecimal(ref.bounds.height())),
                                   QStringLiteral("px=%1x%2").arg(ref.pixelSize.width()).arg(ref.pixelSize.height()),
                                   QStringLiteral("jpeg=%1").arg(ref.jpeg ? 1 : 0)});
        }
        std::fflush(stdout);
        return true;
    }
    if (after(step, "objselect:", &arg)) {
        if (!view)
            return false;
        const QStringList fields = TestDriver::fields(arg);
        const int page = TestDriver::pageField(TestDriver::field(fields, 0));
        // The tool is switched before the list is fetched, so whatever the switch does to the
        // objects is done by the time the reference is taken.
        setToolForAll(DocumentView::EditObjects);
        const QList<DocumentView::ObjectRef>& list = view->objectsOn(page);
        // Selection goes by kind and first path index, not by list entry. Two entries of one kind
        // with paths 4,0 and 4,2 both give (kind, 4), which is added once; an empty path gives -1.
        QList<std::pair<int, int>> pairs;
        for (const QString& part : TestDriver::field(fields, 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const int index = TestDriver::parseInt(part);
            if (index < 0 || index >= list.size())
                continue;
            const DocumentView::ObjectRef& ref = list.at(index);
            const std::pair<int, int> key{ref.kind, ref.path.value(0, -1)};
            if (!pairs.contains(key))
                pairs.append(key);
        }
        // Indexes outside the list were skipped, so one good index is enough to succeed. With none
        // left the view still gets the empty selection, and the step fails.
        view->selectObjects(page, pairs);
        return !pairs.isEmpty();
    }
    if (after(step, "objdrag:", &arg)) {
        if (!view)
            return false;
        const QStringList fields = TestDriver::fields(arg);
        // A negative x means there is no such handle to grab, so the step fails before any button
        // is pressed.
        const QPoint p = view->objectHandlePos(TestDriver::parseInt(TestDriver::field(fields, 0)));
        if (p.x() < 0)
            return false;
        const QList<int> d = TestDriver::parseIntList(TestDriver::field(fields, 1));
        const QPoint delta(d.value(0), d.value(1));
        const Qt::KeyboardModifiers modifiers =
            TestDriver::field(fields, 2) == QLatin1String("shift") ? Qt::ShiftModifier : Qt::NoModifier;
        TestDriver::sendMouseEventWithModifiers(view, QEvent::MouseButtonPress, p, Qt::LeftButton, modifiers);
        // Each point is computed from the start, so rounding does not add up and the last move
        // lands exactly on p + delta. A delta of 10 gives offsets 2, 3, 5, 7, 8, 10.
        for (int k = 1; k <= 6; ++k) {
            // Halves away from zero, as std::lround rounds.
            const QPoint at(p.x() + int(std::lround(k * delta.x() / 6.0)), p.y() + int(std::lround(k * delta.y() / 6.0)));
            TestDriver::sendMouseEventWithModifiers(view, QEvent::MouseMove, at, Qt::LeftButton, modifiers);
        }
        // Held, the drag gets no release: its end point and modifiers are kept for "objrelease",
        // and the view's state is reported while the drag is still live.
        if (TestDriver::field(fields, 3) == QLatin1String("hold")) {
            testHeldDragPoint = p + delta;
            testHeldDragModifiers = modifiers;
            Markers::write("OBJDRAG", {view->objectDragState()});
            return true;
        }
        TestDriver::sendMouseEventWithModifiers(view, QEvent::MouseButtonRelease, p + delta, Qt::NoButton, modifiers);
        return true;
    }
    // Needs an earlier "objdrag:" with "hold", which sets the point and modifiers used here.
    if (step == QLatin1String("objrelease")) {
        if (!view)
            return false;
        return TestDriver::sendMouseEventWithModifiers(view, QEvent::MouseButtonRelease, testHeldDragPoint,
                                                       Qt::NoButton, testHeldDragModifiers);
    }
    if (step == QLatin1String("objmenu")) {
        if (!view)
            return false;
        const QPoint p = view->objectHandlePos(8);
        if (p.x() < 0)
            return false;
        rightPress(view, p);
        return true;
    }
    if (after(step, "objkey:", &arg)) {
        if (!view)
            return false;
        const QKeySequence keys = QKeySequence::fromString(arg, QKeySequence::NativeText);
        if (keys.isEmpty())
            return false;
        // One int carries both parts: the low 25 bits are the key, the high 7 the modifiers.
        // Ctrl+A is 0x04000041, split into key 0x41 and Ctrl 0x04000000. Only the first chord of a
        // sequence is sent, as a press without a release.
        const int combined = keys[0].toCombined();
        QKeyEvent press(QEvent::KeyPress, combined & 0x01FFFFFF, Qt::KeyboardModifiers(combined & 0xFE000000));
        QApplication::sendEvent(view, &press);
        return true;
    }
    if (after(step, "nextcrop:", &arg)) {
        // Only stored here, so this step has to come before the crop that is to use it.
        testNextCrop = arg;
        return true;
    }
    if (after(step, "cropshot:", &arg)) {
        testCropShotPath = arg;
        return true;
    }
    if (after(step, "cropdrag:", &arg)) {
        if (!view || !tab)
            return false;
        const QStringList fields = TestDriver::fields(arg);
        const int page = TestDriver::pageField(TestDriver::field(fields, 0));
        // Empty parts keep their place and count as 0, so "10,,30,40" has y 0. A short list is
        // padded, "10,20" becoming 10,20,0,0, and numbers past the fourth are ignored.
        QList<double> r;
        for (const QString& part : TestDriver::field(fields, 1).split(QLatin1Char(',')))
            r << part.trimmed().toDouble();
        while (r.size() < 4)
            r << 0;
        setToolForAll(DocumentView::Crop);
        // The request is raised through the view's own signal, with no mouse events, so the
        // rectangle arrives exactly as given.
        emit view->cropRequested(page, QRectF(r.at(0), r.at(1), r.at(2), r.at(3)));
        return true;
    }
    if (after(step, "pageboxes:", &arg)) {
        if (!tab)
            return false;
        const int page = TestDriver::pageField(arg);
        // A page outside the document is no failure: the step succeeds and reports "-1.0x-1.0".
        // The marker repeats the page as the script wrote it, not the converted index.
        const bool inside = page >= 0 && page < tab->doc.pageSizes.size();
        const QSizeF size = inside ? tab->doc.pageSizes.at(page) : QSizeF(-1, -1);
        Markers::write("PAGESIZE", {arg, oneDecimal(size.width()) + QLatin1Char('x') + oneDecimal(size.height())});
        return true;
    }
    *handled = false;
    return false;
}
