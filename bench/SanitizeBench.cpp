// Surveying and removing every category of hidden information on a generated 500-page document
// (text, a comment, a link and page metadata on every page) through PdfEngine::sanitizeSurvey and
// PdfEngine::sanitize, each beside `qpdf in.pdf out.pdf`, a plain rewrite of the same file. Prints
// the medians and their ratios; exits 2 when a run itself failed.
//
//   bench_sanitize [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "RedactBench.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The clock is read before the report is checked, so the check costs nothing in the figure. A
// report without lines gives -1 instead of a time, because every page of the fixture hides
// something and an empty survey cannot be a real result.
double surveyRun(PdfEngine& engine, int id)
{
    QElapsedTimer timer;
    timer.start();
    const Redactor::SanitizeReport report = engine.sanitizeSurvey(id);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return report.lines.isEmpty() ? -1 : ms;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QGuiApplication, which picks its platform plugin while it is
    // constructed; offscreen lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Text that is no number becomes 0 here and ends in the usage message below.
    const int pages = args.size() > 1 ? args[1].toInt() : 500;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    if (pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_sanitize [pages] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hidden.pdf"));
    Fixture::Doc doc = Bench::reviewPages(pages);
    doc.info.insert("Title", QStringLiteral("Benchmark"));
    doc.outline.append({QStringLiteral("Start"), 0, {}, true});
    for (int i = 0; i < pages; ++i) {
        // The box runs from y = 100 to 100 + 692 = 792, so the text at y = 60 lies outside it; `3
        // Tr` makes that text invisible as well. The content is replaced, while the annotations
        // are added to those already there.
        doc.pages[i].cropBox = QRectF(0, 100, 612, 692);
        doc.pages[i].content = "BT /F1 10 Tf 3 Tr 72 60 Td (invisible and cropped away) Tj ET\n";
        doc.pages[i].annots << "<< /Subtype /Text /Rect [500 700 520 720] /Contents (note) >>"
                            << "<< /Subtype /Link /Rect [72 100 200 120] /A << /S /URI /URI (https://example.invalid/) >> >>";
    }
    if (!Fixture::write(doc, path))
        return 2;

    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    auto qpdfRun = [&] { return Bench::toolMs(QStringLiteral("qpdf"), {path, out}, 120000); };
    // One unmeasured run of each, its result dropped, keeps first-run costs out of the medians.
    surveyRun(engine, info.id);
    qpdfRun();
    double survey = 0, qpdfA = 0, removal = 0, qpdfB = 0;
    if (!Bench::sideBySide(rounds, [&] { return surveyRun(engine, info.id); }, qpdfRun, &survey, &qpdfA))
        return 2;
    // Sanitizing changes the open document, and a second round on a cleaned one would have little
    // left to remove, hence undoneEditMs around the edit. The survey is measured before this, on
    // the untouched document.
    auto removalRun = [&] {
        return Bench::undoneEditMs(engine, info.id,
                                   [&] { return engine.sanitize(info.id, Redactor::SanitizeOptions(), nullptr); });
    };
    if (!Bench::sideBySide(rounds, removalRun, qpdfRun, &removal, &qpdfB))
        return 2;
    std::printf("%d pages, every category of hidden information, %d rounds\n", pages, rounds);
    std::printf("PdfEngine::sanitizeSurvey:      %8.1f ms (median)\n", survey);
    std::printf("qpdf in.pdf out.pdf, process:   %8.1f ms (median)\n", qpdfA);
    // Below 1 means faster than qpdf: 50 ms against 100 ms prints 0.50.
    std::printf("ratio: %.2f\n", survey / qpdfA);
    std::printf("PdfEngine::sanitize:            %8.1f ms (median)\n", removal);
    std::printf("qpdf in.pdf out.pdf, process:   %8.1f ms (median)\n", qpdfB);
    std::printf("ratio: %.2f\n", removal / qpdfB);
    // No ratio is held to a goal, so slow results still exit 0.
    return 0;
}
