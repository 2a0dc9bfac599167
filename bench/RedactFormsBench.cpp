// Applying one redaction mark over a page that draws one small form 10,000 times (text and a line
// in each copy, all under the mark) through PdfEngine::applyRedactions, beside `mutool draw` of the
// same page. Each copy under the mark loses the same content, so the filtered copy is made once and
// drawn in every place. Prints both medians and their ratio; exits 2 when a run itself failed.
//
//   bench_redact_forms [draws] [rounds]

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
    const int draws = args.size() > 1 ? args[1].toInt() : 10000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    if (draws < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_redact_forms [draws] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("forms.pdf"));
    Fixture::Doc doc;
    Fixture::Page page;
    page.resources = "/XObject << /Fm {{stream:0}} >>";
    for (int i = 0; i < draws; ++i)
        page.content += QByteArray("q 1 0 0 1 ") + QByteArray::number(50 + (i % 100) * 5) + ' '
                      + QByteArray::number(100 + (i / 100) % 100 * 6) + " cm /Fm Do Q\n";
    doc.pages << page;
    doc.streams << Fixture::Stream{"/Type /XObject /Subtype /Form /BBox [0 0 60 10] /Resources << /Font << /F1 << "
                                   "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                                   "BT /F1 8 Tf 0 0 Td (Form text here) Tj ET 0 0 m 50 0 l S"};
    doc.compress = true;
    if (!Fixture::write(doc, path))
        return 2;

    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;
    Redactor::Mark mark;
    mark.page = 0;
    mark.rects = {QRectF(40, 40, 560, 700)};
    if (!engine.addRedactMarks(info.id, {mark}).ok)
        return 2;

    const QString png = dir.filePath(QStringLiteral("page.png"));
    auto mutoolRun = [&] { return Bench::mutoolDraw(path, png); };
    auto applyRun = [&] {
        return Bench::undoneEditMs(engine, info.id, [&] { return engine.applyRedactions(info.id, {}, nullptr); });
    };
    applyRun();
    mutoolRun();
    double a = 0, b = 0;
    if (!Bench::sideBySide(rounds, applyRun, mutoolRun, &a, &b))
        return 2;
    std::printf("one page drawing a form %d times, one mark over all of them, %d rounds\n", draws, rounds);
    std::printf("PdfEngine::applyRedactions:     %8.1f ms (median)\n", a);
    std::printf("mutool draw -r 144, process:    %8.1f ms (median)\n", b);
    std::printf("ratio: %.2f\n", a / b);
    return 0;
}
