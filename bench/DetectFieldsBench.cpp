// Finding fields on one A4 flat form page through the engine, against pdftoppm -r 144 of the same
// page (the 2-pixel-a-point rendering is most of the work): at most twice its time. Then a page
// ruled with about 20,000 hairlines against the plain form: at most twice its time too. For
// scale, the engine's own rendering of the ruled page at two pixels a point against the plain one
// shows what drawing the hairlines alone costs (no goal), and so do MuPDF's own `mutool draw -D
// -r 144` (its page time, without the tool's start) and `pdftoppm -r 144` (whole runs, writing
// PPM to nowhere) of the two pages: how any renderer scales with 20,000 rectangles.
//
// Exit code 0 when both goals hold, 1 when one is missed, 2 when the run itself failed.
//
//   bench_detect_fields [rounds] [copy.pdf]
//
// With a second argument the two-page form is also written there, for looking at it with other
// tools.

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "FlatForm.h"
#include "PdfEngine.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kA4Width = 595;
constexpr double kA4Height = 842;

// An A4 application form: twelve labelled boxes, twelve labelled lines, a row of check boxes and
// a paragraph of text.
Fixture::Page formPage()
{
    Fixture::Page page = FlatForm::blankPage();
    page.width = kA4Width;
    page.height = kA4Height;
    for (int i = 0; i < 12; ++i) {
        const double top = 80 + 28 * i;
        FlatForm::label(page, 40, top + 14, QStringLiteral("Field %1:").arg(i + 1));
        FlatForm::box(page, {120, top, 180, 20});
        FlatForm::label(page, 320, top + 14, QStringLiteral("Entry %1").arg(i + 1));
        FlatForm::line(page, 380, top + 20, 180);
    }
    for (int i = 0; i < 8; ++i) {
        FlatForm::box(page, {40 + 65.0 * i, 440, 10, 10});
        FlatForm::label(page, 54 + 65.0 * i, 448, QStringLiteral("Option %1").arg(i + 1));
    }
    for (int i = 0; i < 20; ++i)
        FlatForm::label(page, 40, 500 + 14 * i,
                        QStringLiteral("By signing this form the applicant confirms that the answers above are true."));
    return page;
}

Fixture::Page ruledPage()
{
    Fixture::Page page = formPage();
    for (int row = 0; row < 415; ++row) {
        for (int i = 0; i < 48; ++i)
            page.content += "0 g " + FlatForm::num(6 + 12 * i) + ' ' + FlatForm::num(5 + 2 * row) + " 8 0.5 re f\n";
    }
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("form.pdf"));
    Fixture::Doc doc;
    doc.pages = {formPage(), ruledPage()};
    if (!Fixture::write(doc, path) || (argc > 2 && !Fixture::write(doc, QString::fromLocal8Bit(argv[2])))) {
        std::fprintf(stderr, "could not write the form\n");
        return 2;
    }
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(info.error));
        return 2;
    }
    const int found = int(engine.detectFields(info.id, 0).size());
    std::fprintf(stderr, "%d fields found on the form page\n", found);
    const auto detect = [&](int page) {
        QElapsedTimer timer;
        timer.start();
        engine.detectFields(info.id, page);
        return double(timer.nsecsElapsed()) / 1e6;
    };
    const auto render2 = [&](int page) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = engine.renderForPrint(info.id, page, 2, false, false, false, false);
        return image.isNull() ? -1.0 : double(timer.nsecsElapsed()) / 1e6;
    };
    const auto mutool = [&](int page) { return Bench::mutoolPageMs(path, page, 144, 10, {QStringLiteral("-D")}); };
    const auto pdftoppmPpm = [&](int page) {
        const QString number = QString::number(page + 1);
        return Bench::processMs(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("144"),
                                                             QStringLiteral("-f"), number, QStringLiteral("-l"),
                                                             number, path});
    };
    const auto pdftoppm = [&](int page) {
        const QString number = QString::number(page + 1);
        return Bench::processMs(QStringLiteral("pdftoppm"),
                                {QStringLiteral("-r"), QStringLiteral("144"), QStringLiteral("-png"),
                                 QStringLiteral("-singlefile"), QStringLiteral("-f"), number, QStringLiteral("-l"),
                                 number, path, dir.filePath(QStringLiteral("page"))});
    };
    Bench::Paired render;
    Bench::Paired ruled;
    Bench::Paired ruledDrawn;
    Bench::Paired ruledMutool;
    Bench::Paired ruledPdftoppm;
    if (!Bench::paired(rounds, [&] { return detect(0); }, [&] { return pdftoppm(0); }, &render)
        || !Bench::paired(rounds, [&] { return detect(1); }, [&] { return detect(0); }, &ruled)
        || !Bench::paired(rounds, [&] { return render2(1); }, [&] { return render2(0); }, &ruledDrawn)
        || !Bench::paired(rounds, [&] { return mutool(1); }, [&] { return mutool(0); }, &ruledMutool)
        || !Bench::paired(rounds, [&] { return pdftoppmPpm(1); }, [&] { return pdftoppmPpm(0); }, &ruledPdftoppm)) {
        std::fprintf(stderr, "a run failed (are pdftoppm and mutool installed? scripts/setup --bench)\n");
        return 2;
    }
    std::fprintf(stderr, "detect A4 %7.1f ms   pdftoppm -r 144 %7.1f ms   ratio %.2f (%.2f to %.2f), goal at most 2\n",
                 render.oursMs, render.referenceMs, render.ratio, render.low, render.high);
    std::fprintf(stderr, "ruled page %7.1f ms   plain page %7.1f ms   ratio %.2f (%.2f to %.2f), goal at most 2\n",
                 ruled.oursMs, ruled.referenceMs, ruled.ratio, ruled.low, ruled.high);
    std::fprintf(stderr, "for scale, rendering alone: ruled page %7.1f ms   plain page %7.1f ms   ratio %.2f (%.2f to %.2f)\n",
                 ruledDrawn.oursMs, ruledDrawn.referenceMs, ruledDrawn.ratio, ruledDrawn.low, ruledDrawn.high);
    std::fprintf(stderr, "for scale, mutool draw -D -r 144 (page time): ruled page %7.1f ms   plain page %7.1f ms   ratio %.2f (%.2f to %.2f)\n",
                 ruledMutool.oursMs, ruledMutool.referenceMs, ruledMutool.ratio, ruledMutool.low, ruledMutool.high);
    std::fprintf(stderr, "for scale, pdftoppm -r 144 (whole run): ruled page %7.1f ms   plain page %7.1f ms   ratio %.2f (%.2f to %.2f)\n",
                 ruledPdftoppm.oursMs, ruledPdftoppm.referenceMs, ruledPdftoppm.ratio, ruledPdftoppm.low,
                 ruledPdftoppm.high);
    return render.ratio <= 2 && ruled.ratio <= 2 ? 0 : 1;
}
