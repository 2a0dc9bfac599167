#include "DocumentWindowTest.h"

#include "BackgroundJob.h"
#include "CreateJob.h"
#include "DocumentTab.h"
#include "MainWindow.h"
#include "OfficeJob.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QSemaphore>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

// Stop in the status-bar strip of a background job, clicked as a person does: when the strip goes,
// the keys go back to the page, not on to the next widget of the window (the "Find text or tools"
// box).
namespace {

// Holds a job's thread at its first item until released; `seam` is the job's hook.
struct FirstItemGate {
    explicit FirstItemGate(std::function<void(int)>& seam)
        : seam(seam)
    {
        seam = [this](int position) {
            if (position != 0)
                return;
            reached.release();
            go.acquire();
        };
    }
    ~FirstItemGate()
    {
        go.release(1000);
        seam = {};
    }
    std::function<void(int)>& seam;
    QSemaphore reached;
    QSemaphore go;
};

class JobStopFocus : public DocumentWindowTest {
};

TEST_F(JobStopFocus, StopHandsTheKeysBackToThePage)
{
    const struct {
        const char* name;
        std::function<void(int)>* seam;
        std::function<void()> start;
        std::function<bool(MainWindow&)> running;
    } rows[] = {
        {"Export to Word", &OfficeJob::testBeforePage,
         [this] {
             window().testNextOffice = QStringLiteral("word|||||") + dir.filePath(QStringLiteral("out.docx"));
             command("file.exportOffice");
         },
         [](MainWindow& w) { return w.officeJob != nullptr; }},
        {"Create a PDF", &CreateJob::testBeforeInput,
         [this] {
             QStringList pictures;
             for (const char* name : {"a.png", "b.png"}) {
                 QImage picture(300, 200, QImage::Format_RGB32);
                 picture.fill(Qt::red);
                 const QString path = dir.filePath(QLatin1String(name));
                 picture.save(path);
                 pictures << path;
             }
             window().testPendingPaths = pictures;
             command("file.create");
         },
         [](MainWindow& w) { return w.createJob != nullptr; }},
    };
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(3));
    ASSERT_TRUE(tab);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto gate = std::make_unique<FirstItemGate>(*row.seam);
        notes(row.start);
        ASSERT_TRUE(gate->reached.tryAcquire(1, 60000));
        auto* strip = w.statusBar()->findChild<JobStrip*>();
        ASSERT_TRUE(strip);
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        strip->stop->setFocus(Qt::MouseFocusReason);
        strip->stop->click();
        gate->go.release();
        notes([&] { EXPECT_TRUE(QTest::qWaitFor([&] { return !row.running(w); }, 120000)); });
        gate.reset();
        EXPECT_EQ(w.currentTab(), tab);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == tab->activeView; }, 5000))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
        // The next row starts from the page again.
        tab->activeView->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace
