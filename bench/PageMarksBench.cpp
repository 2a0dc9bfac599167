// A footer "Page <<page>> of <<pages>>" stamped on every page of a generated 2,000-page document
// through PdfEngine::applyPageMarks (the whole byte round trip: write, stamp, load), beside
// `qpdf in.pdf --overlay stamp.pdf --repeat=1 -- out.pdf` on the same file, which puts one fixed
// page over every page. Prints both medians and their ratio; exits 1 when the engine is slower,
// 2 when the run itself failed.
//
//   bench_page_marks [pages] [rounds]

#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds for one stamping of the open document (undone afterwards); negative on failure.
double engineRun(PdfEngine& engine, int id)
{
    PageMarks::Options footer;
    footer.f[1] = QStringLiteral("Page <<page>> of <<pages>>");
    QElapsedTimer timer;
    timer.start();
    const PdfEngine::EditResult r = engine.applyPageMarks(id, footer, QStringLiteral("large.pdf"), nullptr);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!r.ok || !engine.restoreSnapshot(id, r.snapshot).ok)
        return -1;
    return ms;
}

double qpdfRun(const QString& in, const QString& stamp, const QString& out)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("qpdf"), {in, QStringLiteral("--overlay"), stamp, QStringLiteral("--repeat=1"),
                                           QStringLiteral("--"), out});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 2000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    if (pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_page_marks [pages] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    const QString stamp = dir.filePath(QStringLiteral("stamp.pdf"));
    Fixture::Doc footer;
    footer.pages.append(Fixture::Page());
    footer.pages[0].texts.append(Fixture::Text{.x = 280, .y = 30, .text = QStringLiteral("Page 1 of 2000"), .size = 10});
    if (!Fixture::write(Fixture::numberedPages(pages), path) || !Fixture::write(footer, stamp))
        return 2;

    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;
    std::vector<double> ours, reference;
    engineRun(engine, info.id);
    qpdfRun(path, stamp, dir.filePath(QStringLiteral("warm.pdf")));
    for (int i = 0; i < rounds; ++i) {
        const double a = engineRun(engine, info.id);
        const double b = qpdfRun(path, stamp, dir.filePath(QStringLiteral("out.pdf")));
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a run failed (engine %.1f ms, qpdf %.1f ms)\n", a, b);
            return 2;
        }
        ours.push_back(a);
        reference.push_back(b);
    }
    const double a = median(ours);
    const double b = median(reference);
    std::printf("%d pages, %d rounds, footer \"Page <<page>> of <<pages>>\" on every page\n", pages, rounds);
    std::printf("PdfEngine::applyPageMarks:      %8.1f ms (median)\n", a);
    std::printf("qpdf --overlay, whole process:  %8.1f ms (median)\n", b);
    std::printf("ratio: %.2f (limit 1.00)\n", a / b);
    return a <= b ? 0 : 1;
}
