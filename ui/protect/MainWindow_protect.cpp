// The Protect and Redact modes: the commands of both bars, the bars themselves, and the rules by
// which entering one mode leaves others.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "ModeBars.h"
#include "Icons.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QTabWidget>
#include <QToolBar>


namespace {

// One command of the two bars.
struct ModeCommand {
    // An id ending in ".toolbar" marks a mode toggle; registerProtectActions() makes just those
    // checkable.
    const char* id;
    const char* text;
    const char* toolTip;   // null for none
    // A plain function pointer, so the lambdas in the table must not capture anything; the window
    // arrives as the argument.
    void (*run)(MainWindow& w);
};

void toggleProtect(MainWindow& w)
{
    // Asks isHidden() rather than isVisible(): a bar inside a minimized or not yet shown window is
    // not visible, yet its mode is on. Without a bar this passes false, and setProtectMode()
    // returns early.
    w.setProtectMode(w.protectBar && w.protectBar->isHidden());
}

void toggleRedact(MainWindow& w)
{
    // Works like toggleProtect(): the bar's own hidden state decides, not the check mark, which Qt
    // has already flipped when a checkable action triggers.
    w.setRedactMode(w.redactBar && w.redactBar->isHidden());
}

// In registration order.
const ModeCommand kModeCommands[] = {
    {"protect.toolbar", QT_TRANSLATE_NOOP("MainWindow", "Protect a PDF"), nullptr, toggleProtect},
    {"protect.password", QT_TRANSLATE_NOOP("MainWindow", "Encrypt with password…"),
     QT_TRANSLATE_NOOP("MainWindow",
                       "A password to open the document, and/or one that restricts printing, changes and copying"),
     [](MainWindow& w) { w.protectWithPassword(); }},
    {"protect.certificate", QT_TRANSLATE_NOOP("MainWindow", "Encrypt with certificate…"),
     QT_TRANSLATE_NOOP("MainWindow", "Only the people whose certificates you add can open it, with their digital ID"),
     [](MainWindow& w) { w.protectWithCertificate(); }},
    {"protect.remove", QT_TRANSLATE_NOOP("MainWindow", "Remove security"), nullptr,
     [](MainWindow& w) { w.removeSecurityUi(); }},
    {"protect.unlock", QT_TRANSLATE_NOOP("MainWindow", "Enter permissions password…"),
     QT_TRANSLATE_NOOP("MainWindow", "Unlock a restricted document for this session"),
     [](MainWindow& w) { w.unlockUi(); }},
    {"protect.properties", QT_TRANSLATE_NOOP("MainWindow", "Security properties"), nullptr,
     [](MainWindow& w) { w.securityProperties(); }},
    {"protect.sanitize", QT_TRANSLATE_NOOP("MainWindow", "Sanitize document…"),
     QT_TRANSLATE_NOOP("MainWindow",
                       "Remove all hidden information: metadata, attachments, comments, scripts, hidden content"),
     [](MainWindow& w) { w.sanitizeUi(true); }},
    {"protect.hidden", QT_TRANSLATE_NOOP("MainWindow", "Remove hidden information…"), nullptr,
     [](MainWindow& w) { w.sanitizeUi(false); }},
    {"redact.toolbar", QT_TRANSLATE_NOOP("MainWindow", "Redact a PDF"), nullptr, toggleRedact},
    {"redact.mark", QT_TRANSLATE_NOOP("MainWindow", "Redact text && images"),
     QT_TRANSLATE_NOOP("MainWindow", "Mark text, pictures or areas to remove"),
     [](MainWindow& w) { w.startRedactMarking(); }},
    {"redact.pages", QT_TRANSLATE_NOOP("MainWindow", "Redact pages…"), nullptr, [](MainWindow& w) { w.redactPages(); }},
    {"redact.find", QT_TRANSLATE_NOOP("MainWindow", "Find text && redact…"),
     QT_TRANSLATE_NOOP("MainWindow", "Words, phrases or patterns (phone numbers, email addresses, credit cards...)"),
     [](MainWindow& w) { w.findAndRedact(); }},
    {"redact.properties", QT_TRANSLATE_NOOP("MainWindow", "Properties…"),
     QT_TRANSLATE_NOOP("MainWindow", "How applied redactions look: fill color, overlay text, redaction codes"),
     [](MainWindow& w) { w.redactProperties(); }},
    {"redact.apply", QT_TRANSLATE_NOOP("MainWindow", "Apply"),
     QT_TRANSLATE_NOOP("MainWindow", "Remove everything under the marks, for good"),
     [](MainWindow& w) { w.applyRedactionsUi(); }},
};

// The bars, left to right; null is a separator. "tool.select" and "tool.hand" are the shell's.
const char* const kProtectBar[] = {"protect.password", "protect.certificate", "protect.remove", "protect.unlock",
                                   nullptr,           "redact.toolbar",      "protect.sanitize", "protect.hidden",
                                   nullptr,           "protect.properties"};
// "protect.hidden" stands in both bars. Both show the same QAction, so a change to its text or
// enabled state appears in each.
const char* const kRedactBar[] = {"tool.select", "tool.hand",        nullptr,       "redact.mark",
                                  "redact.pages", "redact.find",     nullptr,       "redact.properties",
                                  "redact.apply", nullptr,           "protect.hidden"};
} // namespace

// Registers one command: the table entry, its handler, and the document-command list.
QAction* addModeAction(MainWindow& w, const QString& id, const QString& text, std::function<void(MainWindow&)> run)
{
    // The window is the connection's context object, so the handler goes away with it and the
    // captured reference can't dangle. The returned command lets the caller add a tooltip or make
    // it checkable.
    QAction* command = w.addCommand(id, text, {});
    QObject::connect(command, &QAction::triggered, &w, [&w, run = std::move(run)] { run(w); });
    w.documentCommands.append(command);
    return command;
}

// The frame every mode bar shares: its look and its bold title.
QToolBar* makeModeBar(const QString& title, const QString& objectName)
{
    auto* bar = new QToolBar(title);
    // QMainWindow::saveState() and restoreState() identify toolbars by object name, so each bar
    // needs a unique and stable one.
    bar->setObjectName(objectName);
    bar->setMovable(false);
    bar->setIconSize(QSize(20, 20));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* label = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()));
    label->setContentsMargins(8, 0, 10, 0);
    // The title has to be the first item: CloseInSight takes the action at index 1 as the first
    // place after it.
    bar->addWidget(label);
    return bar;
}

// The spacer that pushes the close action to the right edge, the close action, and the bar's
// place in the window, on a row of its own, hidden.
void addBarCloseButton(MainWindow& w, QToolBar* bar, std::function<void()> close, const QString& title)
{
    // Call this after the bar's commands are in. Spacer and Close are appended, and CloseInSight
    // expects Close to be last while the bar is wide enough.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    QAction* action = bar->addAction(Icons::get(QStringLiteral("close")), MainWindow::tr("Close"));
    action->setToolTip(MainWindow::tr("Close %1").arg(title));
    QObject::connect(action, &QAction::triggered, &w, std::move(close));
    w.placeModeBar(bar, action);
}

namespace {

// Moves a mode bar's Close action right after the bar's title while the bar is too narrow for
// all its commands, and back to the right end once they fit.
class CloseInSight : public QObject {
public:
    CloseInSight(QToolBar* bar, QAction* close)
        : QObject(bar)
        , m_bar(bar)
        , m_close(close)
    {
        // The bar is both the parent and the watched object, so the filter lives exactly as long
        // as the bar and needs no other owner.
        bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The bar's width changes with Resize, its needed width with LayoutRequest, and Show
        // covers changes that came while it was hidden, when place() does nothing. Returning false
        // lets the bar handle the event as usual.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
            place();
        return false;
    }

private:
    void place()
    {
        const QList<QAction*> actions = m_bar->actions();
        // Three items are the least that makes sense: title, spacer and Close. The m_placing flag
        // stops a nested call while the actions are being moved.
        if (m_placing || !m_bar->isVisible() || actions.size() < 3)
            return;
        const bool tight = m_bar->sizeHint().width() > m_bar->width();
        const bool atEnd = actions.constLast() == m_close;
        // Close has to move in two cases only: tight and still at the end, or roomy and not at the
        // end. In the other two the values differ and it is already in place, so the events that a
        // move causes don't start another one.
        if (tight != atEnd)
            return;
        m_placing = true;
        // Qt first removes an action that the widget already has, so both calls move Close instead
        // of doubling it. Title, A, B, spacer, Close becomes title, Close, A, B, spacer when
        // tight, and addAction() restores the first order.
        if (tight)
            m_bar->insertAction(actions.at(1), m_close);
        else
            m_bar->addAction(m_close);
        m_placing = false;
    }

    QToolBar* m_bar;
    QAction* m_close;
    bool m_placing = false;
};

} // namespace

void MainWindow::placeModeBar(QToolBar* bar, QAction* close)
{
    // Not a leak: the constructor makes the bar its parent.
    new CloseInSight(bar, close);
    // A row of its own: sharing one with the global bar, the buttons would be cut off.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, bar);
    // Hidden is the "mode off" state that the toggles and leaveOtherModes() read, so a bar must
    // start this way.
    bar->hide();
}

void MainWindow::leaveOtherModes(const QToolBar* entering)
{
    // A bar not built yet has never been shown.
    const struct {
        // Pairs each bar with the setter of its mode, so that leaving goes through the setter and
        // also resets the toggle and, for redaction, the tool. A new mode needs an entry here, or
        // it would stay open beside the others.
        QToolBar* bar;
        void (MainWindow::*set)(bool);
    } modes[] = {
        {commentBar.built(), &MainWindow::setCommentMode}, {fillSignBar.built(), &MainWindow::setFillSignMode},
        {prepareBar.built(), &MainWindow::setPrepareMode}, {signBar.built(), &MainWindow::setSignMode},
        {editBar.built(), &MainWindow::setEditMode},       {protectBar.built(), &MainWindow::setProtectMode},
        {redactBar.built(), &MainWindow::setRedactMode},   {measureBar.built(), &MainWindow::setMeasureMode},
    };
    for (const auto& mode : modes) {
        // The entering bar is skipped, so entering a mode that is already on doesn't switch it off
        // first. With a null `entering` every shown mode is left and the organizer stays as it is.
        if (mode.bar && mode.bar != entering && !mode.bar->isHidden())
            (this->*mode.set)(false);
    }
    // A mode's tools work on the page, not on the organizer's thumbnails: entering one leaves
    // the organizer too.
    if (entering) {
        // Modes are window-wide, so the organizer is left on every tab, not just the current one.
        // Focus moves only on the current tab; the others are not on screen.
        for (int i = 0; i < tabs->count(); ++i) {
            auto* tab = qobject_cast<DocumentTab*>(tabs->widget(i));
            if (tab && tab->isOrganizing()) {
                tab->setOrganizing(false);
                if (tab == currentTab())
                    tab->activeView->setFocus(Qt::OtherFocusReason);
            }
        }
        updateActions();
    }
}

namespace {

template <size_t N>
void addBarCommands(MainWindow& w, QToolBar* bar, const char* const (&ids)[N])
{
    // A separator only between commands that are there.
    bool pendingSeparator = false;
    // True once a command has been added, so a null at the start of the list yields no separator.
    // The separator is drawn only when a next command turns up, so none trails at the end and two
    // nulls in a row give one. If neither "tool.select" nor "tool.hand" were registered, the
    // redact bar would begin directly with "redact.mark".
    bool any = false;
    for (const char* id : ids) {
        if (!id) {
            pendingSeparator = any;
            continue;
        }
        // An unregistered id is skipped silently, so registration has to come before the bars are
        // built; otherwise they would stay empty without any error.
        QAction* command = w.commandById(QLatin1String(id));
        if (!command)
            continue;
        if (pendingSeparator)
            bar->addSeparator();
        pendingSeparator = false;
        bar->addAction(command);
        any = true;
    }
}

} // namespace

void MainWindow::registerProtectActions()
{
    // The ids must match those in kProtectBar and kRedactBar, which find the commands by name.
    // Texts are translated here and not in the table, because static data is set up once whatever
    // the language.
    for (const ModeCommand& row : kModeCommands) {
        const QString id = QLatin1String(row.id);
        QAction* command = addModeAction(*this, id, tr(row.text), row.run);
        if (row.toolTip)
            command->setToolTip(tr(row.toolTip));
        // "protect.toolbar" becomes checkable and shows whether its mode is on; "redact.mark"
        // stays a plain command.
        command->setCheckable(id.endsWith(QLatin1String(".toolbar")));
    }
}

void MainWindow::buildProtectBars()
{
    // Each bar is built in a fixed order: title, commands, then the spacer with Close. The last
    // step also puts the bar into the window and hides it.
    const QString protectTitle = tr("Protect a PDF");
    QToolBar* bar = makeModeBar(protectTitle, QStringLiteral("ProtectBar"));
    protectBar = bar;
    addBarCommands(*this, bar, kProtectBar);
    addBarCloseButton(*this, bar, [this] { setProtectMode(false); }, protectTitle);

    const QString redactTitle = tr("Redact a PDF");
    bar = makeModeBar(redactTitle, QStringLiteral("RedactBar"));
    redactBar = bar;
    addBarCommands(*this, bar, kRedactBar);
    addBarCloseButton(*this, bar, [this] { setRedactMode(false); }, redactTitle);
}

void MainWindow::setProtectMode(bool on)
{
    if (!protectBar)
        return;
    // The other modes leave before this bar shows, so two mode bars are never up together on this
    // path. Leaving needs no such step, which also keeps the setters from calling each other
    // endlessly.
    if (on)
        leaveOtherModes(protectBar);
    protectBar->setVisible(on);
    // Runs for every way in or out: the command, the bar's Close and another mode entering.
    // setChecked() doesn't emit triggered(), so toggleProtect() isn't started again.
    if (QAction* toggle = commandById(QStringLiteral("protect.toolbar")))
        toggle->setChecked(on);
}

void MainWindow::setRedactMode(bool on)
{
    if (!redactBar)
        return;
    if (on)
        leaveOtherModes(redactBar);
    redactBar->setVisible(on);
    if (QAction* toggle = commandById(QStringLiteral("redact.toolbar")))
        toggle->setChecked(on);
    // Comes after leaveOtherModes(), so a tool reset by a mode being left can't override the
    // marking tool. On leaving, the tool goes back to Select only if marking is still active; a
    // tool picked meanwhile, such as the hand, is kept.
    if (on)
        setToolForAll(DocumentView::RedactMark);
    else if (currentTool == DocumentView::RedactMark)
        setToolForAll(DocumentView::Select);
}

void MainWindow::startRedactMarking()
{
    if (redactBar && redactBar->isHidden())
        setRedactMode(true);
    // Needed even though entering the mode sets the tool: when the bar is already open, the user
    // may have switched to another tool, and this returns to marking.
    setToolForAll(DocumentView::RedactMark);
    say(tr("Drag over text to mark it, or drag a box over anything (pictures too)."), 5000);
}
