// The step dispatch and the generic verbs every scripted run has, whatever features are built.

#include "TestDriver.h"

#include "AllToolsPanel.h"
#include "CommentSteps.h"
#include "DocPropertiesDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Icons.h"
#include "Legal.h"
#include "LoupeWindow.h"
#include "MainWindow.h"
#include "Markers.h"
#include "OrganizeView.h"
#include "PreferencesDialog.h"
#include "PrintSteps.h"
#include "Settings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <QTreeWidgetItemIterator>

#include <cmath>
#include <cstdio>

namespace TestDriver {

const QList<Family>& families()
{
    // Dispatch order. A family joins by filling its slot, e.g. {"Edit", &MainWindow::runEditTestStep}.
    static const QList<Family> table = {
        {"Edit", &MainWindow::runEditTestStep}, {"Object", &MainWindow::runObjectTestStep},  {"Export", &MainWindow::runExportTestStep},  {"Office", &MainWindow::runOfficeTestStep},
        {"Create", &MainWindow::runCreateTestStep},  {"Ocr", &MainWindow::runOcrTestStep},     {"Sign", &MainWindow::runSignTestStep},    {"Protect", &MainWindow::runProtectTestStep},
        {"Measure", &MainWindow::runMeasureTestStep}, {"Form", &MainWindow::runFormTestStep}, {"Prepare", &MainWindow::runPrepareTestStep}, {"Review", &MainWindow::runReviewTestStep},
    };
    return table;
}

namespace {

using Run = bool (*)(MainWindow& w, const QString& argument);

// A generic verb: an exact word (`exact`) or a prefix ending in ":". No `run`: the verb belongs
// to a feature that is not built yet, and the step fails.
struct Verb {
    const char* name;
    bool exact;
    Run run;
};

// True while "handover:" has given the window to a person, whose dialogs are theirs to answer.
bool personHasTheWindow = false;

QPoint pointOf(const QList<int>& numbers, int first)
{
    return {numbers.at(first), numbers.at(first + 1)};
}

bool findStep(MainWindow& w, const QString& text)
{
    w.showFind(text);
    return true;
}

bool waitStep(MainWindow&, const QString& ms)
{
    waitFor(parseInt(ms));
    return true;
}

bool dragStep(MainWindow& w, const QString& argument)
{
    const QList<int> n = parseIntList(argument);
    return n.size() == 4 && drag(&w, pointOf(n, 0), pointOf(n, 2));
}

bool doubleClickStep(MainWindow& w, const QString& argument)
{
    const QList<int> n = parseIntList(argument);
    return n.size() == 2 && doubleClick(&w, pointOf(n, 0));
}

// Drags handle i of the selected annotation by (dx, dy) pixels: a press on the handle, eight
// moves along the way and a release at the end.
bool handleStep(MainWindow& w, const QString& argument)
{
    const QList<int> n = parseIntList(argument);
    DocumentView* view = w.currentView();
    if (n.size() != 3 || !view)
        return false;
    const QPoint from = view->selectedHandlePos(n.at(0));
    if (from.x() < 0)
        return false;
    const QPoint by = pointOf(n, 1);
    sendMouseEventToView(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int k = 1; k <= 8; ++k) {
        // Halves away from zero.
        const QPoint step(int(std::lround(k * by.x() / 8.0)), int(std::lround(k * by.y() / 8.0)));
        sendMouseEventToView(view, QEvent::MouseMove, from + step, Qt::LeftButton);
    }
    return sendMouseEventToView(view, QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

bool clickStep(MainWindow& w, const QString& argument)
{
    const QList<int> n = parseIntList(argument);
    return n.size() == 2 && click(&w, pointOf(n, 0));
}

bool strokeStep(MainWindow& w, const QString& argument)
{
    const QList<QList<int>> list = points(argument);
    if (list.size() < 2)
        return false;
    for (int i = 0; i < list.size(); ++i) {
        // A malformed point ends the stroke where it stands: the points before it were sent.
        if (list.at(i).size() != 2)
            return false;
        const QPoint at = pointOf(list.at(i), 0);
        const bool sent = i == 0 ? sendViewMouseEvent(&w, QEvent::MouseButtonPress, at, Qt::LeftButton)
                                 : sendViewMouseEvent(&w, QEvent::MouseMove, at, Qt::LeftButton);
        if (!sent)
            return false;
    }
    return sendViewMouseEvent(&w, QEvent::MouseButtonRelease, pointOf(list.last(), 0), Qt::NoButton);
}

bool pageBoxStep(MainWindow& w, const QString& text)
{
    w.pageBox->setText(text);
    emit w.pageBox->returnPressed();
    return true;
}

bool prefsStep(MainWindow& w, const QString& argument)
{
    const QStringList f = fields(argument);
    PreferencesDialog* dialog = w.newPreferences(field(f, 1));
    return saveWidgetShot(dialog, field(f, 0));
}

bool aboutStep(MainWindow& w, const QString& path)
{
    return saveWidgetShot(new AboutDialog(&w), path);
}

bool propsStep(MainWindow& w, const QString& argument)
{
    DocumentTab* tab = w.currentTab();
    DocumentView* view = w.currentView();
    if (!tab || !view)
        return false;
    const QStringList f = fields(argument);
    auto* dialog = new DocPropertiesDialog(w.engine, tab->doc, view->currentPage(), &w);
    dialog->showTab(parseInt(field(f, 1)));
    dialog->show();
    // The fonts arrive from the engine's worker meanwhile.
    waitFor(1500);
    return saveWidgetShot(dialog, field(f, 0));
}

bool attachStep(MainWindow& w, const QString& argument)
{
    const QStringList f = fields(argument);
    if (f.size() != 2)
        return false;
    const int entry = parseInt(f.at(1));
    if (f.at(0) == QLatin1String("open")) {
        w.openAttachment(entry);
        return true;
    }
    return w.saveAttachment(entry);
}

bool legalStep(MainWindow& w, const QString& argument)
{
    const QStringList f = fields(argument);
    const auto mode = field(f, 1) == QLatin1String("first") ? LegalDialog::FirstStart : LegalDialog::View;
    return saveWidgetShot(new LegalDialog(mode, 0, &w), field(f, 0));
}

bool setStep(MainWindow& w, const QString& argument)
{
    const qsizetype at = argument.indexOf(QLatin1Char('='));
    // The settings store keeps nothing under an empty key, so "=value" is refused like a step
    // without "=".
    if (at <= 0)
        return false;
    // Under the name the window reads it by.
    Settings::Changes().set(storedSettingName(argument.left(at)), argument.mid(at + 1)).commit();
    w.applyPreferences();
    return true;
}

// "never" or minutes since the last check, then optionally "declined:VERSION" (declined ten
// minutes ago); then the start-up check runs as it would at start, without its delay.
bool startupCheckStep(MainWindow& w, const QString& argument)
{
    const QStringList f = fields(argument);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    writeSetting(Settings::kLastUpdateCheck, field(f, 0) == QLatin1String("never")
                                                 ? QString()
                                                 : now.addSecs(-60 * qint64(parseInt(field(f, 0)))).toString(Qt::ISODate));
    const QLatin1String declined("declined:");
    if (field(f, 1).startsWith(declined))
        writeSetting(Settings::kDeclinedUpdate,
                     field(f, 1).mid(declined.size()) + QLatin1Char('|') + now.addSecs(-600).toString(Qt::ISODate));
    w.testAllowStartupCheck = true;
    w.startupUpdateCheck();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    return true;
}

bool updateCheckStep(MainWindow& w, const QString&)
{
    w.checkForUpdates(false, 0);
    waitFor(3000);
    return true;
}

bool updateCheckQuietStep(MainWindow& w, const QString&)
{
    w.checkForUpdates(true, 0);
    waitFor(3000);
    return true;
}

bool nextPathStep(MainWindow& w, const QString& path)
{
    w.testNextPath = path;
    return true;
}

bool nextPathsStep(MainWindow& w, const QString& argument)
{
    w.testPendingPaths = argument.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return true;
}

// A save that did not happen has said why (a refused field value, the file's state, the disk), or
// its name question had no scripted answer; the step then fails, so a script goes no further on a
// file that was not written. Without a document there is nothing to save, and the step does nothing.
bool saveStep(MainWindow& w, const QString&)
{
    DocumentTab* tab = w.currentTab();
    return !tab || w.saveTab(tab, false);
}

bool saveAsStep(MainWindow& w, const QString& path)
{
    w.testNextPath = path;
    DocumentTab* tab = w.currentTab();
    return !tab || w.saveTab(tab, true);
}

bool orgSelectStep(MainWindow& w, const QString& argument)
{
    DocumentTab* tab = w.currentTab();
    if (!tab)
        return false;
    if (!tab->isOrganizing())
        w.setOrganizing(true);
    QList<int> pages;
    for (int page : parseIntList(argument))
        pages << page - 1;
    tab->organizer->selectPages(pages);
    return true;
}

bool orgMoveStep(MainWindow& w, const QString& argument)
{
    DocumentTab* tab = w.currentTab();
    if (!tab || !tab->isOrganizing())
        return false;
    const int position = parseInt(argument);
    const qsizetype count = tab->organizer->selectedPages().size();
    QList<int> selection;
    for (int i = 0; i < count; ++i)
        selection << position + i;
    w.reorderPages(tab->organizer->orderForMove(position), selection);
    return true;
}

bool pageTextStep(MainWindow& w, const QString&)
{
    DocumentView* view = w.currentView();
    if (!view)
        return false;
    QStringList texts;
    for (int page = 0; page < qMin(60, view->pageCount()); ++page)
        texts << view->pageTextForReading(page).left(34).trimmed();
    Markers::write("PAGES", {QStringLiteral("%1: %2").arg(view->pageCount()).arg(texts.join(QLatin1String(" | ")))});
    return true;
}

bool closeTabStep(MainWindow& w, const QString&)
{
    // The home page at index 0 never closes.
    const int index = w.tabs->currentIndex();
    if (index > 0)
        w.closeTab(index);
    return true;
}

bool clipImageStep(MainWindow&, const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

bool modifiedStep(MainWindow& w, const QString&)
{
    DocumentTab* tab = w.currentTab();
    Markers::write("MODIFIED", {QString::number(tab && tab->isModified() ? 1 : 0)});
    return true;
}

bool grabTo(QWidget* widget, const QString& path)
{
    QCoreApplication::processEvents();
    const QPixmap shot = widget->grab();
    return !shot.isNull() && shot.save(path);
}

bool shotNowStep(MainWindow& w, const QString& path)
{
    return grabTo(&w, path);
}

bool shotLoupeStep(MainWindow& w, const QString& path)
{
    return w.loupe && w.loupe->isVisible() && grabTo(w.loupe, path);
}

bool clipSetStep(MainWindow&, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    return true;
}

bool clipStep(MainWindow&, const QString&)
{
    Markers::write("CLIPBOARD", {QGuiApplication::clipboard()->text()});
    return true;
}

bool sizeStep(MainWindow& w, const QString& argument)
{
    const QStringList parts = argument.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    w.resize(parseInt(parts.at(0)), parseInt(parts.at(1)));
    return true;
}

bool keyStep(MainWindow& w, const QString& sequence)
{
    return sendKey(&w, sequence);
}

bool iconsStep(MainWindow&, const QString&)
{
    const QList<QString> names = Icons::names();
    int failed = 0;
    for (const QString& name : names)
        failed += Icons::get(name).isNull() ? 1 : 0;
    Markers::write("ICONS", {QStringLiteral("%1 icons, %2 failed").arg(names.size()).arg(failed)});
    return failed == 0;
}

bool reopenStep(MainWindow& w, const QString&)
{
    DocumentTab* tab = w.currentTab();
    if (!tab)
        return false;
    const QString path = tab->filePath;
    // A modified tab stays open in test mode, so the open below only brings it to the front.
    w.closeTab(w.tabs->indexOf(tab));
    return w.openFile(path);
}

// Where a person's pointer finds `probe`, in global screen pixels; (-1, -1) when it is not on
// screen. "page:P,x,y" is point x,y (points, top-left origin) of 1-based page P of the current
// view; "field:NAME" the middle of the form field's first widget; "command:ID" the middle of the
// shown button of that command; "widget:NAME" the middle of the shown widget of that object name;
// "tool:ID" the middle of the entry of that task in the shown all-tools panel.
QPoint probePoint(MainWindow& w, const QString& probe)
{
    const QString kind = probe.section(QLatin1Char(':'), 0, 0);
    const QString what = probe.section(QLatin1Char(':'), 1);
    DocumentView* view = w.currentView();
    const QPoint none(-1, -1);
    if ((kind == QLatin1String("page") || kind == QLatin1String("field")) && !view)
        return none;
    if (kind == QLatin1String("page")) {
        const QList<int> n = parseIntList(what);
        if (n.size() != 3 || n.at(0) < 1 || n.at(0) > view->pageCount())
            return none;
        const QPointF content = view->pageTransform(n.at(0) - 1).map(QPointF(n.at(1), n.at(2)));
        return view->viewport()->mapToGlobal((content + view->originOffset()).toPoint());
    }
    if (kind == QLatin1String("field")) {
        // The look-up scrolls the widget into view: let that take effect, then ask again.
        if (view->fieldCenter(what).x() < 0)
            return none;
        QCoreApplication::processEvents();
        return view->viewport()->mapToGlobal(view->fieldCenter(what));
    }
    if (kind == QLatin1String("tool")) {
        for (AllToolsPanel* panel : w.findChildren<AllToolsPanel*>()) {
            if (!panel->isVisible())
                continue;
            for (QTreeWidgetItemIterator it(panel); *it; ++it) {
                if ((*it)->data(0, Qt::UserRole).toString() != what)
                    continue;
                panel->scrollToItem(*it);
                const QRect rect = panel->visualItemRect(*it);
                if (rect.isValid())
                    return panel->viewport()->mapToGlobal(rect.center());
            }
        }
        return none;
    }
    QList<QWidget*> candidates;
    if (kind == QLatin1String("command")) {
        if (QAction* action = w.commandById(what)) {
            // A tool bar shows the action through a button of its own; other widgets that carry
            // it (a button made for it) are its button themselves. Menus and windows (which hold
            // it for its shortcut) are no place to click.
            for (QObject* object : action->associatedObjects()) {
                if (auto* bar = qobject_cast<QToolBar*>(object))
                    candidates << bar->widgetForAction(action);
            }
            for (QObject* object : action->associatedObjects()) {
                auto* widget = qobject_cast<QWidget*>(object);
                if (widget && !widget->isWindow() && !qobject_cast<QMenu*>(widget) && !qobject_cast<QToolBar*>(widget))
                    candidates << widget;
            }
        }
    } else if (kind == QLatin1String("widget")) {
        candidates = w.findChildren<QWidget*>(what);
    }
    for (QWidget* widget : candidates) {
        if (widget && widget->isVisible() && !widget->visibleRegion().isEmpty())
            return widget->mapToGlobal(widget->rect().center());
    }
    return none;
}

// "handover:PATH|probe|probe…": the window is handed to a person's mouse and keyboard. It is
// raised and activated unless it is active; the line HANDOVER<<id|x,y|x,y…>> gives its X11 id, where its top-left
// corner lies on the screen and where each probe lies (probePoint); then events run until the
// file PATH exists (at most 90 s), and the file is removed. Fails when the file never came.
bool handoverStep(MainWindow& w, const QString& argument)
{
    const QStringList f = fields(argument);
    const QString done = field(f, 0);
    if (done.isEmpty())
        return false;
    personHasTheWindow = true;
    const auto givenBack = qScopeGuard([] { personHasTheWindow = false; });
    // An open popup (a dropdown's list) stays open: the window is active already.
    if (!QApplication::activePopupWidget() && !w.isActiveWindow()) {
        w.raise();
        w.activateWindow();
    }
    waitFor(300);
    const QPoint origin = w.mapToGlobal(QPoint(0, 0));
    QStringList answer{QString::number(quint64(w.internalWinId())),
                       QStringLiteral("%1,%2").arg(origin.x()).arg(origin.y())};
    for (qsizetype i = 1; i < f.size(); ++i) {
        const QPoint at = probePoint(w, f.at(i));
        answer << QStringLiteral("%1,%2").arg(at.x()).arg(at.y());
    }
    Markers::write("HANDOVER", answer);
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(done) && clock.elapsed() < 90000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The last input's events are handled before the next step.
    waitFor(200);
    return QFile::remove(done);
}

// FOCUS<<class of the focus widget|its object name|its rectangle on the screen as x,y,w,h>>:
// where the keys go now; empty fields when nothing in the window has the focus.
bool focusStep(MainWindow& w, const QString&)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != &w) {
        Markers::write("FOCUS", {QString(), QString(), QString()});
        return true;
    }
    const QPoint at = focus->mapToGlobal(QPoint(0, 0));
    Markers::write("FOCUS", {QString::fromLatin1(focus->metaObject()->className()), focus->objectName(),
                             QStringLiteral("%1,%2,%3,%4").arg(at.x()).arg(at.y()).arg(focus->width()).arg(focus->height())});
    return true;
}

// VIEW<<zoom box text|view rotation in quarter turns|tool number|shown bars of the window other
// than the global bar|class of the open popup (a dropdown's list, a menu), empty for none>>: what
// a person sees of the current view and the window after their input.
bool viewStateStep(MainWindow& w, const QString&)
{
    DocumentView* view = w.currentView();
    QStringList bars;
    for (QToolBar* bar : w.findChildren<QToolBar*>()) {
        if (bar->isVisible() && bar->parentWidget() == &w && bar != w.globalBar)
            bars << bar->objectName();
    }
    bars.sort();
    const QWidget* popup = QApplication::activePopupWidget();
    Markers::write("VIEW", {w.zoomBox ? w.zoomBox->currentText() : QString(),
                            QString::number(view ? view->rotation() : -1),
                            QString::number(view ? int(view->tool()) : -1), bars.join(QLatin1Char(',')),
                            popup ? QString::fromLatin1(popup->metaObject()->className()) : QString()});
    return true;
}

// Tried in this order; the first whose spelling matches runs.
const Verb kVerbs[] = {
    // Input
    {"find:", false, findStep},
    {"wait:", false, waitStep},
    {"drag:", false, dragStep},
    {"dblclick:", false, doubleClickStep},
    {"handle:", false, handleStep},
    {"click:", false, clickStep},
    {"stroke:", false, strokeStep},
    {"nexttext:", false, nextTextStep},   // text questions
    // Tools and comment marks
    {"color:", false, colorStep},
    {"stamp:", false, stampStep},
    {"quick:", false, quickStep},
    {"annots", true, annotsStep},         // annotation listing
    {"quickshown", true, quickShownStep},
    {"pagebox:", false, pageBoxStep},
    // Update checks
    {"startupcheck:", false, startupCheckStep},
    // Printing
    {"print:", false, printStep},
    {"printshot:", false, printShotStep},
    // Dialog shots
    {"props:", false, propsStep},
    {"prefs:", false, prefsStep},
    {"about:", false, aboutStep},
    {"legal:", false, legalStep},
    // Settings, attachments, files and tabs
    {"set:", false, setStep},
    {"attach:", false, attachStep},
    {"nextpath:", false, nextPathStep},
    {"nextpaths:", false, nextPathsStep},
    {"save", true, saveStep},
    {"saveas:", false, saveAsStep},
    // Page organizer
    {"orgselect:", false, orgSelectStep},
    {"orgmove:", false, orgMoveStep},
    // Reports and tabs
    {"pagetext", true, pageTextStep},
    {"closetab", true, closeTabStep},
    {"clipimage:", false, clipImageStep},
    {"updatecheckquiet", true, updateCheckQuietStep},
    {"updatecheck", true, updateCheckStep},
    {"modified", true, modifiedStep},
    // Window, clipboard and keys
    {"shotnow:", false, shotNowStep},
    {"shotloupe:", false, shotLoupeStep},
    {"clipset:", false, clipSetStep},
    {"clip", true, clipStep},
    {"size:", false, sizeStep},
    {"key:", false, keyStep},
    {"handover:", false, handoverStep},
    {"viewstate", true, viewStateStep},
    {"focus", true, focusStep},
    {"icons", true, iconsStep},
    {"reopen", true, reopenStep},
};

// A script has no person to answer a dialog that waits in a loop of its own (an exec()'d dialog,
// a file or text question, a message box): while a step runs, every such dialog is turned down as
// soon as its loop turns, and the step fails. Dialogs a step only shows for a picture are left
// alone: they are not modal, or no loop of theirs runs; so are the dialogs of a person who has the
// window ("handover:"), and progress windows, which wait for a job, not for an answer.
class WaitingDialogGuard : public QObject {
public:
    WaitingDialogGuard()
        : level(QThread::currentThread()->loopLevel())
    {
        qApp->installEventFilter(this);
    }
    ~WaitingDialogGuard() override { qApp->removeEventFilter(this); }

    bool refused = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = event->type() == QEvent::Show && !personHasTheWindow ? qobject_cast<QDialog*>(watched) : nullptr;
        if (dialog && dialog->isWindow() && dialog->testAttribute(Qt::WA_ShowModal) && !qobject_cast<QProgressDialog*>(dialog)) {
            QMetaObject::invokeMethod(
                this, [this, waiting = QPointer<QDialog>(dialog)] { turnDown(waiting); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void turnDown(QDialog* dialog)
    {
        // Still showing, and a loop beyond the step's own runs: it waits for an answer.
        if (personHasTheWindow || !dialog || !dialog->isVisible() || !dialog->testAttribute(Qt::WA_ShowModal)
            || QThread::currentThread()->loopLevel() <= level)
            return;
        refused = true;
        std::fprintf(stderr, "dialog waits for a person: %s\n", dialog->windowTitle().toLocal8Bit().constData());
        dialog->reject();
    }

    const int level;
};

bool dispatchStep(MainWindow& window, const QString& step, const QList<Family>& families)
{
    for (const Family& family : families) {
        if (!family.run)
            continue;
        bool handled = true;
        const bool ok = family.run(&window, step, &handled);
        if (handled)
            return ok;
    }
    for (const Verb& verb : kVerbs) {
        const QLatin1String name(verb.name);
        if (verb.exact ? step == name : step.startsWith(name))
            return verb.run && verb.run(window, verb.exact ? QString() : step.mid(name.size()));
    }
    if (QAction* action = window.commandById(step))
        return runCommand(window, action);
    return false;
}

} // namespace

QStringList genericVerbs()
{
    QStringList names;
    for (const Verb& verb : kVerbs)
        names << QLatin1String(verb.name);
    return names;
}

bool runStep(MainWindow& window, const QString& step, const QList<Family>& families)
{
    WaitingDialogGuard guard;
    return dispatchStep(window, step, families) && !guard.refused;
}

} // namespace TestDriver

bool MainWindow::runTestStep(const QString& step)
{
    // A step acts as a command of the window would, on the whole summary.
    if (DocumentTab* tab = currentTab())
        tab->ensureWholeInfo();
    return TestDriver::runStep(*this, step, TestDriver::families());
}
