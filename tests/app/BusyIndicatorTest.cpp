#include "BusyIndicator.h"
#include "PdfEngine.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Counts the boxes shown and the window's paints.
struct Watch : QObject {
    QWidget* window = nullptr;
    int boxesShown = 0;
    std::atomic<int> paints = 0;   // read by the engine's worker too
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QProgressDialog*>(watched))
            ++boxesShown;
        if (event->type() == QEvent::Paint && watched == window)
            ++paints;
        return false;
    }
};

QProgressDialog* shownBox(QWidget* window)
{
    for (QProgressDialog* box : window->findChildren<QProgressDialog*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

TEST(BusyIndicator, ALongBlockingCallShowsTheWindowWorkingUntilItReturns)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    PdfEngine engine;
    BusyIndicator::install(&engine, &window);
    Watch watch;
    watch.window = &window;
    qApp->installEventFilter(&watch);

    // Quick calls show nothing, one that returns within the moment neither.
    EXPECT_EQ(engine.call([] { return 7; }), 7);
    const auto brief = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 9;
    };
    EXPECT_EQ(engine.call(brief), 9);
    QApplication::processEvents();
    EXPECT_EQ(watch.boxesShown, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A call whose job goes on until the window has painted again (at most 10 s): a second into
    // it the box is up over the window, with the wait cursor, without taking the focus, and the
    // window still paints.
    bool boxUp = false;
    QString label;
    bool takesNoFocus = false;
    bool waitCursor = false;
    std::atomic<int> paintsBefore = -1;
    QTimer::singleShot(1000, &window, [&] {
        QProgressDialog* box = shownBox(&window);
        boxUp = box != nullptr;
        label = box ? box->labelText() : QString();
        // (The off-screen platform activates every window it shows; a desktop's does not.)
        takesNoFocus = box && box->testAttribute(Qt::WA_ShowWithoutActivating)
                       && box->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) && box->focusPolicy() == Qt::NoFocus;
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        paintsBefore = watch.paints.load();
        window.update();
    });
    bool paintedDuringTheCall = false;
    const auto slow = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            const int before = paintsBefore.load();
            if (before >= 0 && watch.paints.load() > before) {
                paintedDuringTheCall = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 8;
    };
    EXPECT_EQ(engine.call(slow), 8);
    EXPECT_TRUE(boxUp);
    EXPECT_EQ(label, QStringLiteral("Working…"));
    EXPECT_TRUE(takesNoFocus);
    EXPECT_TRUE(waitCursor);
    EXPECT_TRUE(paintedDuringTheCall);
    EXPECT_EQ(watch.boxesShown, 1);

    // Returned: the box and the cursor are gone.
    EXPECT_EQ(shownBox(&window), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    qApp->removeEventFilter(&watch);
}

} // namespace
