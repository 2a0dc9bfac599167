#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class DocumentView;
class MainWindow;
class QAction;
class QWidget;

// The scripted self-test driver: `quillmar --screenshot IN.pdf OUT.png STEP…` runs each step
// through MainWindow::runTestStep, which hands it to the step families, then to the generic verbs,
// then to the command table. Results go to standard output as marker lines (Markers.h).
//
// A step is an exact word ("save") or a verb ending in ":" followed by its argument text
// ("click:120,300"). Verbs are case-sensitive; an argument is everything after the verb. Arguments
// follow one set of separators, whatever the family:
//   "|"  fields of a step, empty fields kept ("a||" is three fields)
//   ","  numbers of a point, rectangle or list (parseIntList)
//   ";"  points of a stroke, paths of a list; empty parts dropped
//   "x"  width from height ("size:1200x800")
//   "="  settings key from value, at the first "="
// Numbers are decimal 32-bit ints; anything else, or a number too big, counts as 0. Mouse
// coordinates are pixels of the current page view's viewport, 0,0 at its top-left corner.
//
// GUI thread only. Steps run one after another; a step returns once its own input and waits are
// over, and work posted to later turns of the event loop runs in the caller's event processing
// between steps or in "wait:".
namespace TestDriver {

// --- Families ---------------------------------------------------------------------------------
//
// A family is a set of verbs that belongs to one feature, in its own file
// testdriver/MainWindow_<family>Steps.cpp as a MainWindow member
//     bool MainWindow::run<Family>TestStep(const QString& step, bool* handled);
// It sets *handled to true on entry. When the step is none of its verbs it sets *handled back to
// false (its result is then ignored) and the step goes on to the next family, the generic verbs
// and the command table. Otherwise it leaves *handled true and returns the verb's result: the
// dispatch ends there even when the verb fails, so a family verb shadows a generic verb or command
// id of the same spelling.
//
// A family joins the driver by filling its slot in the table of families() (the order there is
// the dispatch order and does not change):
//     {"Edit", &MainWindow::runEditTestStep},
// and by declaring its member function in MainWindow.h. Answers a family's features take instead
// of asking go into MainWindow members named test…; the feature takes such a value once and
// clears it.
using FamilyStep = std::function<bool(MainWindow*, const QString& step, bool* handled)>;

struct Family {
    const char* name;
    FamilyStep run;   // empty while the family's feature is not built
};

// The families in dispatch order: Edit, Object, Export, Office, Create, Ocr, Sign, Protect,
// Measure, Form, Prepare, Review.
const QList<Family>& families();

// Runs one step: the families in order, the generic verbs, then the step as a command id (a
// disabled command does nothing and still counts as carried out). False when the step is unknown
// or could not be carried out; the two are reported alike. No step waits for a person: a dialog
// that would wait for an answer (a modal dialog's own loop) is turned down at once, a line
// "dialog waits for a person: TITLE" goes to standard error, and the step fails. While
// "handover:" gives the window to a person, the dialogs are theirs.
bool runStep(MainWindow& window, const QString& step, const QList<Family>& families);

// The generic verbs in the order they are tried: exact words as they are, the others with their
// ":".
QStringList genericVerbs();

// --- Arguments --------------------------------------------------------------------------------

// The "," convention: every part, trimmed; a part that is no 32-bit decimal integer is 0.
// " 1, x ,,3" gives 1, 0, 0, 3.
QList<int> parseIntList(const QString& text);
// One number by the same rule.
int parseInt(const QString& text);
// The "|" fields, empty ones kept. A field asked for beyond the last one is empty: use field().
QStringList fields(const QString& argument);
QString field(const QStringList& fields, int index);
// The ";" points, each as its "," numbers; empty parts dropped (";1,2;;3,4;" is two points).
QList<QList<int>> points(const QString& argument);
// A 1-based page field as a 0-based index: "3" is 2, a field that is no number is -1.
int pageField(const QString& text);

// --- Synthetic input --------------------------------------------------------------------------
//
// Mouse events go synchronously to the view's viewport as if the user had used the mouse: the
// left button as the event's button, `buttons` held, the global position mapped from the
// viewport, the primary pointing device. `type` is QEvent::MouseButtonPress, MouseButtonRelease,
// MouseButtonDblClick or MouseMove. False only when there is no view to send to.

// To the current document tab's active view.
bool sendViewMouseEvent(MainWindow* window, int type, QPoint at, Qt::MouseButtons buttons);
bool sendMouseEventToView(DocumentView* view, int type, QPoint at, Qt::MouseButtons buttons);
bool sendMouseEventWithModifiers(DocumentView* view, int type, QPoint at, Qt::MouseButtons buttons,
                                 Qt::KeyboardModifiers modifiers);

// Gestures on the current view; false when there is no view.
// Press (left held), release (nothing held).
bool click(MainWindow* window, QPoint at);
// Press, release, double-click; no release after the double-click.
bool doubleClick(MainWindow* window, QPoint at);
// Press at `from`, seven moves at from + trunc(k * (to - from) / 8) per axis, a move at `to`,
// release at `to`; nothing after a press that found no view.
bool drag(MainWindow* window, QPoint from, QPoint to);

// A key sequence in the native text format ("Ctrl+Shift+R"). The first enabled action of the
// window that has it among its shortcuts is triggered; else its first key goes to the focus
// widget (the current view when nothing has focus) as a press and a release. False for an empty
// or unreadable sequence, with nowhere to send it, or when the action was refused (runCommand).
bool sendKey(MainWindow* window, const QString& sequence);
// Triggers a command of the window as its menu entry would; false when the command said it was
// refused or failed (a save or export that wrote nothing). A disabled command does nothing and
// counts as carried out.
bool runCommand(MainWindow& window, QAction* command);

// --- Waiting and shots ------------------------------------------------------------------------

// Runs the event loop for `ms` milliseconds, in turns of at most 20 ms; returns at once, without
// processing anything, for 0 or less.
void waitFor(int ms);

// Shows `dialog`, processes events 20 times, grabs it and saves the picture to `path` (format by
// suffix), then deletes the dialog whatever happened. Whether the file was written.
bool saveWidgetShot(QWidget* dialog, const QString& path);

} // namespace TestDriver
