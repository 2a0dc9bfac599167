/*
 * Lets window tests act through commands and files and read back what came of it. Documents are
 * written to disk before they are opened, and notes are collected from standard output. Two
 * helpers deal with the engine's timing, one by draining its queue and one by pressing Stop while
 * work runs. A URL handler records files instead of passing them to the desktop.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "MainWindow.h"
#include "PdfEngine.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

void DocumentWindowTest::command(const char* id)
{
    QAction* action = window().commandById(QLatin1String(id));
    ASSERT_NE(action, nullptr) << id;
    ASSERT_TRUE(action->isEnabled()) << id;
    action->trigger();
}

QString DocumentWindowTest::tabText(DocumentTab* tab)
{
    return window().tabs->tabText(window().tabs->indexOf(tab));
}

std::string DocumentWindowTest::notes(const std::function<void()>& act)
{
    // Google Test allows one stdout capture at a time, so `act` must not call this function again.
    testing::internal::CaptureStdout();
    act();
    return testing::internal::GetCapturedStdout();
}

void DocumentWindowTest::settleEngine()
{
    PdfEngine* engine = window().engine;
    // Waiting lets the view queue more work, hence several rounds. Each waits about 10 seconds at
    // most (500 times 20 ms) and then goes on without failing.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 500 && engine->queuedJobs() != 0; ++i)
            QTest::qWait(20);
        engine->call([] { return 0; });   // after the one running
        QTest::qWait(100);
    }
}

bool DocumentWindowTest::pressingBusyStop(const std::function<void()>& work)
{
    bool pressed = false;
    // The timer only fires if `work` runs an event loop while it is busy.
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [this, &pressed] {
        if (pressed)
            return;
        for (QProgressDialog* box : window().findChildren<QProgressDialog*>()) {
            QPushButton* stop = box->isVisible() ? box->findChild<QPushButton*>() : nullptr;
            if (stop && stop->text() == QStringLiteral("Stop")) {
                // Set before the click, so that a tick arriving while the click is handled can't
                // press twice.
                pressed = true;
                QTest::mouseClick(stop, Qt::LeftButton);
                return;
            }
        }
    });
    presser.start(20);
    work();
    return pressed;
}

DocumentTab* DocumentWindowTest::openTab(const Fixture::Doc& doc, bool protectedView)
{
    const QString path = writePdf(QStringLiteral("doc%1.pdf").arg(++openedFiles), doc);
    MainWindow& w = window();
    if (!protectedView) {
        EXPECT_TRUE(w.openFile(path));
        return w.currentTab();
    }
    DocumentTab* tab = w.addDocumentTab(w.engine->open(path, QByteArray()), true);
    w.tabs->setCurrentWidget(tab);
    return tab;
}

UrlCatcher::UrlCatcher()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
}

UrlCatcher::~UrlCatcher()
{
    // The handler is registered for the whole process and must not outlive this object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void UrlCatcher::open(const QUrl& url)
{
    urls << url;
    QFile file(url.toLocalFile());
    // An unreadable file adds empty bytes, which keeps both lists at the same length.
    contents << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}
