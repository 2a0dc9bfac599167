// Tab from the last form widget of a document to the first, through the page view: a 2,000-page
// document with widgets only on its first and last pages against the same walk in a two-page
// document. Pages without widgets are skipped, so the long document may cost at most 1.2 times
// the short one. Then, with every page's widgets read once, paints and pointer moves over the
// widgets must not call the engine: the worker is held, and a call would wait for it.
//
// Exit code 0 when both goals hold, 1 when one is missed, 2 when the run itself failed.
//
//   bench_field_tab [pages] [tabs]

#include "BenchUtil.h"
#include "DocumentView.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace {

QByteArray checkBox(const char* name)
{
    return "<< /Subtype /Widget /FT /Btn /T (" + QByteArray(name) + ") /V /Off /AS /Off /F 4 /Rect [72 600 92 620] >>";
}

Fixture::Doc formAtBothEnds(int pages)
{
    Fixture::Doc doc = Fixture::numberedPages(pages);
    doc.pages.first().annots = {checkBox("first")};
    doc.pages.last().annots = {checkBox("last")};
    return doc;
}

struct Run {
    double tabMs = -1;        // median milliseconds of one Tab
    double heldMs = -1;       // paints and moves with the worker held
};

Run measure(const QString& path, int tabs)
{
    Run run;
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(info.error));
        return run;
    }
    {
        DocumentView view(&engine, info);
        view.resize(1000, 800);
        view.show();
        view.setHasForm(true);
        const int last = view.pageCount() - 1;
        if (!view.focusField(last, 0)) {
            std::fprintf(stderr, "no widget on the last page\n");
            return run;
        }
        // Warm up: every list the walk and the paints read is cached.
        for (int i = 0; i < 4; ++i)
            view.focusNextPrevChild(true);
        view.focusNextPrevChild(true);
        if (view.fieldFocus().first != 0) {
            std::fprintf(stderr, "Tab did not reach the first page\n");
            return run;
        }
        std::vector<double> times;
        for (int i = 0; i < tabs; ++i) {
            QElapsedTimer timer;
            timer.start();
            view.focusNextPrevChild(true);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        run.tabMs = Bench::median(times);

        // On the first page, with its widget (and its annotations) read.
        view.focusField(0, 0);
        QCoreApplication::processEvents();
        const QPoint at = view.fieldCenterAt(0, 0);
        auto move = [&](QPoint p) {
            QMouseEvent event(QEvent::MouseMove, QPointF(p), QPointF(view.viewport()->mapToGlobal(p)), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view.viewport(), &event);
        };
        move(at);
        view.viewport()->repaint();

        // Hold the worker; a watchdog lets it go after two seconds, so that a blocking call
        // shows as a wait instead of a hang.
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        PdfEngine::Job job;
        job.work = [&started, released] {
            started.set_value();
            released.wait();
        };
        engine.post(std::move(job));
        started.get_future().wait();
        std::thread watchdog([&release] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            release.set_value();
        });
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 50; ++i) {
            move(at + QPoint(i % 7 - 3, i % 5 - 2));
            view.viewport()->repaint();
        }
        run.heldMs = double(timer.nsecsElapsed()) / 1e6;
        watchdog.join();
    }
    engine.close(info.id);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 2000;
    const int tabs = args.size() > 2 ? args[2].toInt() : 400;
    if (pages < 2 || tabs < 1) {
        std::fprintf(stderr, "usage: bench_field_tab [pages] [tabs]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString longPath = dir.filePath(QStringLiteral("long.pdf"));
    const QString shortPath = dir.filePath(QStringLiteral("short.pdf"));
    if (!Fixture::write(formAtBothEnds(pages), longPath) || !Fixture::write(formAtBothEnds(2), shortPath))
        return 2;

    const Run longRun = measure(longPath, tabs);
    const Run shortRun = measure(shortPath, tabs);
    if (longRun.tabMs < 0 || shortRun.tabMs < 0)
        return 2;
    const double ratio = longRun.tabMs / std::max(shortRun.tabMs, 1e-6);
    std::printf("Tab from the last widget to the first, median of %d:\n", tabs);
    std::printf("  %5d pages: %8.4f ms\n", pages, longRun.tabMs);
    std::printf("      2 pages: %8.4f ms\n", shortRun.tabMs);
    std::printf("  ratio %.2f (goal: at most 1.2)\n", ratio);
    std::printf("50 paints and pointer moves with the worker held: %.1f ms and %.1f ms "
                "(an engine call would wait for the 2 s watchdog)\n",
                longRun.heldMs, shortRun.heldMs);
    const bool noCalls = longRun.heldMs < 1500 && shortRun.heldMs < 1500;
    return ratio <= 1.2 && noCalls ? 0 : 1;
}
