// The driver's shared parts: argument conventions, synthetic mouse and key input, waits and
// dialog shots. The dispatch and the generic verbs are in GenericSteps.cpp.

#include "TestDriver.h"

#include "DocumentView.h"
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointingDevice>
#include <QTimer>

namespace TestDriver {

// --- Arguments --------------------------------------------------------------------------------

int parseInt(const QString& text)
{
    bool ok = false;
    // Base 10 is fixed, so "0x10" is no number and gives 0, while " 12 " gives 12.
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// Empty text gives a list with a single 0, not an empty list, because split returns one empty part
// for it.
QList<int> parseIntList(const QString& text)
{
    QList<int> numbers;
    for (const QString& part : text.split(QLatin1Char(',')))
        numbers << parseInt(part);
    return numbers;
}

// An empty argument gives one empty field, so the result is never an empty list.
QStringList fields(const QString& argument)
{
    return argument.split(QLatin1Char('|'));
}

QString field(const QStringList& fields, int index)
{
    return index >= 0 && index < fields.size() ? fields.at(index) : QString();
}

// Each point has as many numbers as were written: "5;1,2" gives a list of one number and a list of
// two. Callers must check the length before they index.
QList<QList<int>> points(const QString& argument)
{
    QList<QList<int>> list;
    for (const QString& part : argument.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        list << parseIntList(part);
    return list;
}

// "0" gives -1 as well, so callers can't tell it from text that is no number.
int pageField(const QString& text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    return ok ? number - 1 : -1;
}

// --- Synthetic input --------------------------------------------------------------------------

bool sendMouseEventWithModifiers(DocumentView* view, int type, QPoint at, Qt::MouseButtons buttons,
                                 Qt::KeyboardModifiers modifiers)
{
    if (!view)
        return false;
    QWidget* target = view->viewport();
    QMouseEvent event(QEvent::Type(type), QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton,
                      buttons, modifiers, QPointingDevice::primaryPointingDevice());
    // sendEvent delivers before it returns and does not take ownership, which is why the event can
    // live on the stack.
    QApplication::sendEvent(target, &event);
    return true;
}

bool sendMouseEventToView(DocumentView* view, int type, QPoint at, Qt::MouseButtons buttons)
{
    return sendMouseEventWithModifiers(view, type, at, buttons, Qt::NoModifier);
}

bool sendViewMouseEvent(MainWindow* window, int type, QPoint at, Qt::MouseButtons buttons)
{
    // A missing window becomes a missing view here, and sendMouseEventWithModifiers refuses that
    // for all the callers above it.
    return sendMouseEventToView(window ? window->currentView() : nullptr, type, at, buttons);
}

bool click(MainWindow* window, QPoint at)
{
    if (!sendViewMouseEvent(window, QEvent::MouseButtonPress, at, Qt::LeftButton))
        return false;
    // `buttons` tells what is held after the event, hence none on a release.
    return sendViewMouseEvent(window, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

bool doubleClick(MainWindow* window, QPoint at)
{
    if (!click(window, at))
        return false;
    return sendViewMouseEvent(window, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
}

bool drag(MainWindow* window, QPoint from, QPoint to)
{
    if (!sendViewMouseEvent(window, QEvent::MouseButtonPress, from, Qt::LeftButton))
        return false;
    const QPoint delta = to - from;
    // From (0, 0) to (100, -20) the first move goes to (12, -2) and the seventh to (87, -17).
    for (int k = 1; k <= 7; ++k) {
        // Integer division truncates toward zero on each axis.
        const QPoint step(from.x() + k * delta.x() / 8, from.y() + k * delta.y() / 8);
        sendViewMouseEvent(window, QEvent::MouseMove, step, Qt::LeftButton);
    }
    // The loop stops at seven eighths of the way, so this move brings the pointer exactly to the
    // target before the release.
    sendViewMouseEvent(window, QEvent::MouseMove, to, Qt::LeftButton);
    return sendViewMouseEvent(window, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

bool sendKey(MainWindow* window, const QString& sequence)
{
    const QKeySequence keys = QKeySequence::fromString(sequence, QKeySequence::NativeText);
    if (!window || keys.isEmpty() || keys[0].key() == Qt::Key_unknown)
        return false;
    // Only actions added to the window itself are looked at, and the whole sequence must match. A
    // disabled action is skipped, so its keys go on to the focus widget.
    for (QAction* action : window->actions()) {
        if (action->isEnabled() && action->shortcuts().contains(keys))
            return runCommand(*window, action);
    }
    QWidget* target = window->focusWidget();
    if (!target)
        target = window->currentView();
    if (!target)
        return false;
    // The combined value holds the key in its low 25 bits and the modifiers above them: Ctrl+A is
    // 0x04000041, which splits into 0x41 and 0x04000000. The events carry no text, so a widget
    // that inserts the event's text gets none.
    const int combined = keys[0].toCombined();
    const int key = combined & 0x01FFFFFF;
    const auto modifiers = Qt::KeyboardModifiers(combined & int(0xFE000000));
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), false, 1);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), false, 1);
    QApplication::sendEvent(target, &release);
    return true;
}

bool runCommand(MainWindow& window, QAction* command)
{
    // A triggered action returns nothing, so a refusal is seen by the window's counter having
    // moved. Only refusals made before activate() returns are noticed.
    const int refused = window.refusedCommands;
    command->activate(QAction::Trigger);
    return window.refusedCommands == refused;
}

// --- Waiting and shots ------------------------------------------------------------------------

void waitFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms) {
        // A short event loop of its own sleeps until an event or the turn's end, where
        // processEvents would spin.
        QEventLoop turn;
        // The last turn is cut to the time left, so a wait of 50 ms takes turns of about 20, 20
        // and 10 ms.
        QTimer::singleShot(int(qMin<qint64>(20, ms - elapsed.elapsed())), Qt::PreciseTimer, &turn,
                           &QEventLoop::quit);
        turn.exec();
    }
}

bool saveWidgetShot(QWidget* dialog, const QString& path)
{
    if (!dialog)
        return false;
    dialog->show();
    // Showing only posts layout and paint work; these rounds let it run, along with work that it
    // posts in turn, before the picture is taken.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    const QPixmap shot = dialog->grab();
    const bool written = !shot.isNull() && shot.save(path);
    dialog->close();
    // The caller gives the dialog away: it must come from new, and the pointer must not be used
    // after the call.
    delete dialog;
    return written;
}

} // namespace TestDriver
