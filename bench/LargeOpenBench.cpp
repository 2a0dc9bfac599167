// Page 1 of 100,000-page documents through the whole `quillmar --render-test` process, against
// the same document's 100-page form, beside `mutool draw -r 144` of the same pair. Two shapes:
// one text line a page with every page its own font object (as many generators write them), and
// the same with one shared font and an outline of one entry a page. Each round runs the four
// processes in turn (the order rotating) and takes the ratio of ratios: (ours long / ours short)
// over (mutool long / mutool short); the median of the rounds counts. Goal: at most 1.2 for both
// shapes. Exits 1 when a goal is missed, 2 when a run failed.
//
//   bench_large_open QUILLMAR [rounds] [pages]

#include "BenchUtil.h"
#include "FixtureBuilder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

Fixture::Doc shaped(int pages, bool ownFonts)
{
    Fixture::Doc doc = Fixture::numberedPages(pages);
    const QByteArray helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    if (ownFonts) {
        doc.objects.reserve(pages);
        for (int i = 0; i < pages; ++i) {
            doc.objects.append(helvetica);
            doc.pages[i].resources = "/Font << /F1 {{object:" + QByteArray::number(i) + "}} >>";
        }
        return doc;
    }
    doc.objects.append(helvetica);
    doc.outline.reserve(pages);
    for (int i = 0; i < pages; ++i) {
        doc.pages[i].resources = "/Font << /F1 {{object:0}} >>";
        doc.outline.append(Fixture::OutlineItem{.title = QStringLiteral("Page %1").arg(i + 1), .page = i});
    }
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_large_open QUILLMAR [rounds] [pages]\n");
        return 2;
    }
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
    const int longPages = args.size() > 3 ? std::max(200, args[3].toInt()) : 100000;
    const int shortPages = 100;
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    bool met = true;
    std::printf("page 1 of %d pages against %d, whole processes, %d rounds:\n", longPages, shortPages, rounds);
    for (const bool ownFonts : {true, false}) {
        const char* name = ownFonts ? "own font a page" : "shared font + outline";
        const QString longPdf = dir.filePath(QStringLiteral("long-%1.pdf").arg(ownFonts));
        const QString shortPdf = dir.filePath(QStringLiteral("short-%1.pdf").arg(ownFonts));
        if (!Fixture::write(shaped(longPages, ownFonts), longPdf) || !Fixture::write(shaped(shortPages, ownFonts), shortPdf))
            return 2;
        const std::array<std::function<double()>, 4> runs = {
            [&] { return Bench::processMs(args[1], {QStringLiteral("--render-test"), longPdf, png}); },
            [&] { return Bench::processMs(args[1], {QStringLiteral("--render-test"), shortPdf, png}); },
            [&] { return Bench::mutoolDraw(longPdf, png); },
            [&] { return Bench::mutoolDraw(shortPdf, png); },
        };
        Bench::mutoolDraw(longPdf, png);   // warms the file cache
        std::array<std::vector<double>, 4> times;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            std::array<double, 4> t{};
            for (int k = 0; k < 4; ++k) {
                const int which = (k + round) % 4;
                t[which] = runs[which]();
                if (t[which] <= 0)
                    return 2;
                times[which].push_back(t[which]);
            }
            ratios.push_back((t[0] / t[1]) / (t[2] / t[3]));
        }
        const double ratio = Bench::median(ratios);
        std::printf("%-22s quillmar %7.1f / %6.1f ms, mutool draw -r 144 %7.1f / %6.1f ms: ratio of ratios %.2f "
                    "(%.2f-%.2f; goal: at most 1.2)\n",
                    name, Bench::median(times[0]), Bench::median(times[1]), Bench::median(times[2]),
                    Bench::median(times[3]), ratio, *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        met = met && ratio <= 1.2;
    }
    return met ? 0 : 1;
}
