#include "BusyIndicator.h"
#include "HostileFixtures.h"
#include "PdfEngine.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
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

// While a call waits on a job that draws for long, the box's Stop button, and the Quit command's
// keys, stop the job: the call returns soon, having drawn a small part of the page; Stop shows at
// once that it was heard. Quitting then
// goes ahead; other keys typed meanwhile reach the window once the call has returned.
TEST(BusyIndicator, StopAndQuitEndTheJobTheCallWaitsOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("paths.pdf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Fixture::manyPaths(4000000));
    }
    struct Window : QWidget {
        QList<int> keys;
        void keyPressEvent(QKeyEvent* event) override
        {
            if (!event->text().isEmpty())   // not a modifier's own press
                keys.append(event->key());
        }
    };
    Window window;
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    window.setFocus();
    auto* quit = new QAction(&window);
    quit->setObjectName(QStringLiteral("file.quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    window.addAction(quit);
    int quits = 0;
    QObject::connect(quit, &QAction::triggered, [&quits] { ++quits; });
    PdfEngine engine;
    BusyIndicator::install(&engine, &window);
    const int id = engine.open(path, {}).id;
    ASSERT_GT(id, 0);
    const auto draw = [&engine, id] { engine.renderForPrint(id, 0, 1.0, true, false, true, false); };
    unsigned long long before = engine.workCounts().operators;
    draw();
    const unsigned long long whole = engine.workCounts().operators - before;
    ASSERT_GE(whole, 4000000ULL);

    struct Case {
        const char* what;
        std::function<void()> ask;   // on the window's thread, the box shown
        int quits;
    };
    const Case cases[] = {
        {"Stop", [&window] {
             QProgressDialog* box = shownBox(&window);
             QPushButton* stop = box ? box->findChild<QPushButton*>() : nullptr;
             ASSERT_TRUE(stop);
             EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
             QTest::mouseClick(stop, Qt::LeftButton);
             // Heard at once: the box stays until the call returns, saying so, Stop greyed.
             EXPECT_TRUE(box->isVisible());
             EXPECT_EQ(box->labelText(), QStringLiteral("Stopping…"));
             EXPECT_FALSE(stop->isEnabled());
         }, 0},
        {"Quit", [&window] { QTest::keyClick(window.windowHandle(), Qt::Key_Q, Qt::ControlModifier); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quits = 0;
        window.keys.clear();
        QList<int> keysDuringTheCall;
        QTimer::singleShot(1000, &window, [&] {
            QTest::keyClick(&window, Qt::Key_X);
            c.ask();
            keysDuringTheCall = window.keys;
        });
        before = engine.workCounts().operators;
        draw();
        EXPECT_LT(engine.workCounts().operators - before, whole / 2);
        EXPECT_TRUE(keysDuringTheCall.isEmpty());
        EXPECT_EQ(quits, 0);
        QApplication::processEvents();
        EXPECT_EQ(window.keys, QList<int>{Qt::Key_X});
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(shownBox(&window), nullptr);
    }
}

} // namespace
