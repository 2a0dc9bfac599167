#include "BusyIndicator.h"

#include "PdfEngine.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

namespace BusyIndicator {
namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// One per window. A call made while another is shown (from a handler that ran meanwhile) keeps
// the one box.
class Shown : public QObject {
public:
    Shown(PdfEngine* engine, QWidget* window)
        : QObject(window), engine(engine), window(window)
    {
    }
    ~Shown() override
    {
        if (depth > 0) {
            qApp->removeEventFilter(this);
            QApplication::restoreOverrideCursor();
        }
    }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

    void begin()
    {
        if (depth++ > 0)
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        box = new QProgressDialog(QCoreApplication::translate("BusyIndicator", "Working…"),
                                  QCoreApplication::translate("BusyIndicator", "Stop"), 0, 0, window);
        box->setWindowTitle(QStringLiteral("Quillmar"));
        // The box takes neither the focus nor the keys the person types meanwhile, which reach the
        // window once the call has returned; its Stop button takes the pointer.
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        box->setFocusPolicy(Qt::NoFocus);
        if (auto* stop = box->findChild<QPushButton*>())
            stop->setFocusPolicy(Qt::NoFocus);
        box->setAutoClose(false);
        box->setAutoReset(false);
        box->setMinimumDuration(0);
        // Stop leaves the box up, saying it was heard, until the call returns (the dialog's own
        // answer would hide it at once, as though the call had ended).
        // (Made by name inside the dialog, the connection is only undone by name.)
        disconnect(box, SIGNAL(canceled()), box, SLOT(cancel()));
        connect(box, &QProgressDialog::canceled, this, &Shown::stop);
        qApp->installEventFilter(this);
        box->show();
        paint();
    }

    // What is owed to the screen is painted, and the box's Stop and the Quit command answered;
    // other input waits for the call to return, and what other programs send (a file handed over
    // by a second start) too.
    static void paint()
    {
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    }

    void end()
    {
        if (depth == 0 || --depth > 0)
            return;
        qApp->removeEventFilter(this);
        delete box;
        QApplication::restoreOverrideCursor();
        // The keys typed meanwhile, in their order, then the quitting asked for.
        for (auto& [receiver, event] : deferred) {
            if (receiver)
                QCoreApplication::postEvent(receiver, event.release());
        }
        deferred.clear();
        if (quitAsked && quitAction)
            QMetaObject::invokeMethod(quitAction, &QAction::trigger, Qt::QueuedConnection);
        else if (closeAsked)
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        quitAsked = false;
        closeAsked = false;
        quitAction = nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched == window && event->spontaneous()) {
            // Closing the window from its frame stops the job too, and closes it once the call
            // has returned.
            event->ignore();
            closeAsked = true;
            stop();
            return true;
        }
        if (!isUserInput(event->type()))
            return false;
        // The box's own input (its Stop button) is answered.
        for (QObject* o = watched; o; o = o->parent()) {
            if (o == box)
                return false;
        }
        if (isQuit(watched, event)) {
            // Quitting stops the job and goes ahead once the call has returned.
            quitAsked = true;
            stop();
            return true;
        }
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease
            || event->type() == QEvent::Shortcut)
            deferred.emplace_back(watched, event->clone());
        // Pointer input elsewhere is dropped, as a modal box would.
        return true;
    }

private:
    // Whether `event` asks for the Quit command: its shortcut, or its keys.
    bool isQuit(QObject* watched, QEvent* event)
    {
        if (event->type() == QEvent::Shortcut) {
            auto* action = qobject_cast<QAction*>(watched);
            if (action && action->objectName() == QLatin1String("file.quit")) {
                quitAction = action;
                return true;
            }
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        QAction* action = window->findChild<QAction*>(QStringLiteral("file.quit"));
        if (!action)
            return false;
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const QKeySequence& keys : action->shortcuts()) {
            if (keys.matches(pressed) == QKeySequence::ExactMatch) {
                quitAction = action;
                return true;
            }
        }
        return false;
    }

    // Stops the job and shows at once that the stop was heard: the label says so and Stop is
    // greyed, painted before anything else runs.
    void stop()
    {
        engine->stopRunningJob();
        if (!box)
            return;
        box->setLabelText(QCoreApplication::translate("BusyIndicator", "Stopping…"));
        if (auto* button = box->findChild<QPushButton*>())
            button->setEnabled(false);
        box->repaint();
    }

    PdfEngine* engine;
    QWidget* window;
    QPointer<QProgressDialog> box;
    int depth = 0;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> deferred;
    bool quitAsked = false;
    bool closeAsked = false;
    QPointer<QAction> quitAction;
};

} // namespace

void install(PdfEngine* engine, QWidget* window)
{
    QPointer<Shown> shown = new Shown(engine, window);
    PdfEngine::BusyHook hook;
    hook.begin = [shown] {
        if (shown)
            shown->begin();
    };
    hook.waiting = [shown] {
        if (shown)
            Shown::paint();
    };
    hook.end = [shown] {
        if (shown)
            shown->end();
    };
    engine->setBusyHook(std::move(hook));
}

} // namespace BusyIndicator
