// Scrolling a generated 2,000-page document from top to bottom at fit-width in a page view, one
// viewport height at a time, waiting at each stop until every page on screen shows its image at
// the present scale. Prints the time per page shown and the peak resident memory, beside
// pdftoppm rendering pages of the same document at the same resolution.
//
// The view keeps up to 512 MiB of page images by design; peak memory beyond the goal of 400 MB is
// reported, and the exit code is 1 then (2 when the run itself failed).
//
//   bench_view_scroll [pages] [reference pages] [width] [height]

#include "BenchUtil.h"
#include "DocumentView.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

bool onScreenRendered(DocumentView& v)
{
    const auto [first, last] = v.visibleRows(0);
    for (int r = first; r <= last; ++r) {
        const DocumentView::Row& row = v.rows().at(r);
        for (int p = row.first; p < row.first + row.count; ++p) {
            const DocumentView::PageImage* image = v.cachedImage(p);
            if (!image || image->scale != v.renderScale())
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 2000;
    const int referencePages = args.size() > 2 ? args[2].toInt() : 200;
    const QSize window(args.size() > 3 ? args[3].toInt() : 1000, args.size() > 4 ? args[4].toInt() : 800);
    if (pages < 1 || referencePages < 1 || window.isEmpty()) {
        std::fprintf(stderr, "usage: bench_view_scroll [pages] [reference pages] [width] [height]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    if (!Fixture::write(Fixture::numberedPages(pages), path))
        return 2;

    double viewMs = 0;
    int shown = 0;
    double dpi = 0;
    {
        PdfEngine engine;
        const DocInfo info = engine.open(path, {});
        if (info.id == 0) {
            std::fprintf(stderr, "open failed: %s\n", qPrintable(info.error));
            return 2;
        }
        DocumentView view(&engine, info);
        view.resize(window);
        view.show();
        view.setFit(DocumentView::FitWidth);
        dpi = view.renderScale() * 72;

        QElapsedTimer timer;
        timer.start();
        QScrollBar* bar = view.verticalScrollBar();
        int lastPage = -1;
        for (;;) {
            if (!QTest::qWaitFor([&] { return onScreenRendered(view); }, 60000)) {
                std::fprintf(stderr, "pages at %d never arrived\n", bar->value());
                return 2;
            }
            const auto [first, last] = view.visibleRows(0);
            const int lastShown = view.rows().at(last).first + view.rows().at(last).count - 1;
            shown += lastShown - std::max(lastPage, view.rows().at(first).first - 1);
            lastPage = lastShown;
            if (bar->value() == bar->maximum())
                break;
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        }
        viewMs = double(timer.nsecsElapsed()) / 1e6;
        engine.close(info.id);
    }
    const double peak = Bench::peakResidentMb();

    // The reference renders the first pages at the view's resolution, to files as it must.
    QProcess pdftoppm;
    QElapsedTimer timer;
    timer.start();
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-r"), QString::number(dpi, 'f', 2), QStringLiteral("-f"), QStringLiteral("1"),
                    QStringLiteral("-l"), QString::number(std::min(referencePages, pages)), QStringLiteral("-png"),
                    path, dir.filePath(QStringLiteral("ref"))});
    if (!pdftoppm.waitForFinished(600000) || pdftoppm.exitCode() != 0) {
        std::fprintf(stderr, "pdftoppm failed\n");
        return 2;
    }
    const double referenceMs = double(timer.nsecsElapsed()) / 1e6;

    std::printf("%d pages at fit width in a %dx%d view (%.1f dpi)\n", pages, window.width(), window.height(), dpi);
    std::printf("view, top to bottom: %9.1f ms, %d pages shown, %6.2f ms a page\n", viewMs, shown, viewMs / shown);
    std::printf("pdftoppm, %d pages:  %9.1f ms, %6.2f ms a page\n", std::min(referencePages, pages), referenceMs,
                referenceMs / std::min(referencePages, pages));
    std::printf("peak resident memory: %.1f MB (goal: under 400 MB)\n", peak);
    return peak < 400 ? 0 : 1;
}
