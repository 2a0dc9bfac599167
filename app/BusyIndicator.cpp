#include "BusyIndicator.h"

#include "PdfEngine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

namespace BusyIndicator {
namespace {

// One per window. A call made while another is shown (from a handler that ran meanwhile) keeps
// the one box.
class Shown : public QObject {
public:
    explicit Shown(QWidget* window)
        : QObject(window), window(window)
    {
    }
    ~Shown() override
    {
        if (depth > 0)
            QApplication::restoreOverrideCursor();
    }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

    void begin()
    {
        if (depth++ > 0)
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        box = new QProgressDialog(QCoreApplication::translate("BusyIndicator", "Working…"), QString(), 0, 0, window);
        box->setWindowTitle(QStringLiteral("Quillmar"));
        // The box only tells: it takes neither the focus nor the keys the person types meanwhile,
        // which reach the window once the call has returned.
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        box->setFocusPolicy(Qt::NoFocus);
        box->setCancelButton(nullptr);
        box->setAutoClose(false);
        box->setAutoReset(false);
        box->setMinimumDuration(0);
        box->show();
        paint();
    }

    // What is owed to the screen is painted; the user's input, and what other programs send
    // (a file handed over by a second start), wait for the call to return.
    static void paint()
    {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    }

    void end()
    {
        if (depth == 0 || --depth > 0)
            return;
        delete box;
        QApplication::restoreOverrideCursor();
    }

private:
    QWidget* window;
    QPointer<QProgressDialog> box;
    int depth = 0;
};

} // namespace

void install(PdfEngine* engine, QWidget* window)
{
    QPointer<Shown> shown = new Shown(window);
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
