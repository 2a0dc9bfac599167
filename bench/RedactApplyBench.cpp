// Applying one redaction mark on each page of a generated 500-page text document through
// PdfEngine::applyRedactions (words read under the marks, the marks applied, the result installed
// and checked page by page), beside `qpdf in.pdf out.pdf`, a plain rewrite of the same file.
// Prints both medians and their ratio; exits 2 when a run itself failed.
//
//   bench_redact_apply [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "RedactBench.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 500;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    if (pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_redact_apply [pages] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text.pdf"));
    const Fixture::Doc doc = Bench::reviewPages(pages);
    if (!Fixture::write(doc, path))
        return 2;

    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;
    // One mark over the third line of every page (top-left points).
    QList<Redactor::Mark> marks;
    for (int i = 0; i < pages; ++i) {
        Redactor::Mark mark;
        mark.page = i;
        mark.rects = {QRectF(70, 792 - 712 - 4, 300, 14)};
        marks.append(mark);
    }
    if (!engine.addRedactMarks(info.id, marks).ok)
        return 2;
    const QString marked = dir.filePath(QStringLiteral("marked.pdf"));
    if (!engine.save(info.id, marked, false).ok)
        return 2;

    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    auto qpdfRun = [&] { return Bench::toolMs(QStringLiteral("qpdf"), {marked, out}, 120000); };
    auto applyRun = [&] {
        return Bench::undoneEditMs(engine, info.id, [&] { return engine.applyRedactions(info.id, {}, nullptr); });
    };
    applyRun();
    qpdfRun();
    double a = 0, b = 0;
    if (!Bench::sideBySide(rounds, applyRun, qpdfRun, &a, &b))
        return 2;
    std::printf("%d pages, one mark on each, %d rounds\n", pages, rounds);
    std::printf("PdfEngine::applyRedactions:     %8.1f ms (median)\n", a);
    std::printf("qpdf in.pdf out.pdf, process:   %8.1f ms (median)\n", b);
    std::printf("ratio: %.2f\n", a / b);
    return 0;
}
