// Peak resident memory of the page views, every case in a process of its own so that each peak
// is its own:
//   - one view scrolled top to bottom at fit width through 2,000 and through 10,000 pages: the
//     two peaks should differ by less than 10 % (memory follows the screen, not the document);
//   - one and three tabs (views of their own document each, the hidden ones keeping what they
//     rendered) of a 2,000-page document at 400 %, each scrolled through the same stops: three
//     tabs share the process's one image budget (512 MiB), so their peak should stay under that
//     budget plus 200 MiB; one tab's peak is printed beside it.
//   - what stays held per page scrolled past: the heap in use after the scroll, less the page
//     images, by the view (freed with it) and by the engine's open document (freed with it),
//     10,000 pages against 2,000: the view's share should stay under 1 KB a page.
// Exit code 1 when a goal is missed, 2 when a run failed.
//
//   bench_view_memory [stops]

#include "BenchUtil.h"
#include "DocumentView.h"
#include "FixtureBuilder.h"
#include "ImageBudget.h"
#include "PdfEngine.h"

#include <QApplication>
#include <QProcess>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

bool onScreenServed(DocumentView& v)
{
    const auto [first, last] = v.visibleRows(0);
    for (int r = first; r <= last; ++r) {
        const DocumentView::Row& row = v.rows().at(r);
        for (int p = row.first; p < row.first + row.count; ++p) {
            if (!v.imageServes(p))
                return false;
        }
    }
    return true;
}

// Scrolls by a page step at a time, at most `stops` times (0: to the end), waiting at each stop
// for the images on screen.
bool scroll(DocumentView& view, int stops)
{
    QScrollBar* bar = view.verticalScrollBar();
    for (int i = 0; stops == 0 || i < stops; ++i) {
        if (!QTest::qWaitFor([&] { return onScreenServed(view); }, 60000)) {
            std::fprintf(stderr, "pages at %d never arrived\n", bar->value());
            return false;
        }
        if (bar->value() == bar->maximum())
            break;
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    }
    return true;
}

// Bytes of the heap in use now.
double heapBytes()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

// One case in this process; prints its peak in MB on stdout, and for a scroll the bytes the view
// and the engine's document held at its end beyond the page images.
int runCase(const QString& kind, int count, int stops, const QString& folder)
{
    const QString path = folder + QStringLiteral("/doc%1.pdf").arg(kind == QLatin1String("scroll") ? count : 2000);
    PdfEngine engine;
    QStackedWidget window;
    window.resize(1000, 800);
    std::vector<DocInfo> docs;
    const int views = kind == QLatin1String("scroll") ? 1 : count;
    for (int i = 0; i < views; ++i) {
        const DocInfo info = engine.open(path, {});
        if (info.id == 0)
            return 2;
        docs.push_back(info);
        auto* view = new DocumentView(&engine, info);
        window.addWidget(view);
    }
    window.show();
    for (int i = 0; i < views; ++i) {
        window.setCurrentIndex(i);
        auto* view = static_cast<DocumentView*>(window.widget(i));
        if (kind == QLatin1String("scroll"))
            view->setFit(DocumentView::FitWidth);
        else
            view->setZoom(4.0);
        if (!scroll(*view, kind == QLatin1String("scroll") ? 0 : stops))
            return 2;
    }
    const double peak = Bench::peakResidentMb();
    if (kind != QLatin1String("scroll")) {
        std::printf("%.1f\n", peak);
        return 0;
    }
    const double images = double(ImageBudget::shared().used());
    const double withView = heapBytes();
    delete window.widget(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double withDoc = heapBytes();
    engine.close(docs.front().id);
    engine.call([] { return 0; });
    const double without = heapBytes();
    std::printf("%.1f %.0f %.0f\n", peak, withView - withDoc - images, withDoc - without);
    return 0;
}

// The numbers a case printed; empty when it failed.
QList<double> measure(const QStringList& args)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(args.join(QLatin1Char(' '))),
                     child.readAllStandardError().constData());
        return {};
    }
    QList<double> values;
    for (const QByteArray& word : child.readAllStandardOutput().simplified().split(' '))
        values.append(word.toDouble());
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--case"))
        return runCase(args[2], args[3].section(QLatin1Char(','), 0, 0).toInt(),
                       args[3].section(QLatin1Char(','), 1, 1).toInt(), args[4]);

    const int stops = args.size() > 1 ? args[1].toInt() : 60;
    QTemporaryDir dir;
    for (int pages : {2000, 10000}) {
        if (!Fixture::write(Fixture::numberedPages(pages), dir.filePath(QStringLiteral("doc%1.pdf").arg(pages))))
            return 2;
    }
    auto run = [&](const char* kind, int count) {
        return measure({QStringLiteral("--case"), QString::fromLatin1(kind),
                        QStringLiteral("%1,%2").arg(count).arg(stops), dir.path()});
    };
    const QList<double> small = run("scroll", 2000);
    const QList<double> large = run("scroll", 10000);
    const QList<double> one = run("tabs", 1);
    const QList<double> three = run("tabs", 3);
    if (small.size() != 3 || large.size() != 3 || one.isEmpty() || three.isEmpty())
        return 2;
    const double scroll2k = small[0];
    const double scroll10k = large[0];
    const double oneTab = one[0];
    const double threeTabs = three[0];
    const double viewPerPage = (large[1] - small[1]) / 8000;
    const double docPerPage = (large[2] - small[2]) / 8000;
    const double budgetMb = ImageBudget::kDefaultBytes / 1048576.0;
    const double scrollGap = std::abs(scroll10k - scroll2k) / scroll2k;
    std::printf("scrolling at fit width, peak resident memory:\n");
    std::printf("  2,000 pages: %7.1f MiB\n  10,000 pages: %6.1f MiB   (%.1f %% apart; goal: under 10 %%)\n", scroll2k,
                scroll10k, 100 * scrollGap);
    std::printf("held after the scroll beyond the page images, 10,000 against 2,000 pages, a page:\n");
    std::printf("  by the view:   %6.0f bytes (%.0f and %.0f bytes in all; goal: under 1 KB)\n", viewPerPage,
                small[1], large[1]);
    std::printf("  by the engine: %6.0f bytes (the open document: %.0f and %.0f bytes)\n", docPerPage, small[2],
                large[2]);
    std::printf("2,000 pages at 400 %%, %d stops a tab, peak resident memory:\n", stops);
    std::printf("  one tab:    %7.1f MiB\n  three tabs: %7.1f MiB   (goal: under the %.0f MiB budget + 200 MiB)\n",
                oneTab, threeTabs, budgetMb);
    const bool ok = scrollGap < 0.10 && threeTabs < budgetMb + 200 && viewPerPage < 1024;
    return ok ? 0 : 1;
}
