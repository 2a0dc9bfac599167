// The paragraphs of one dense page (about 6,000 words, one text object per word, in four columns)
// through the engine's textBlocks, beside `pdftotext -bbox-layout` of the same page, which also
// reads the words with their boxes and groups them into lines and blocks. Prints both medians and
// the ratio; exit code 1 when the engine takes more than 1.5 times as long, 2 when a run failed.
//
//   bench_text_blocks [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr double kGoal = 1.5;

// Four columns of 150 lines at size 4; each word its own text object.
Fixture::Doc densePage(int* words)
{
    static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
                                         "elit", "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore"};
    Fixture::Doc doc;
    doc.compress = true;
    Fixture::Page page;
    *words = 0;
    int next = 0;
    for (int column = 0; column < 4; ++column) {
        const double left = 20 + column * 148;
        for (int line = 0; line < 150; ++line) {
            const double y = 770 - line * 5;
            double x = left;
            while (true) {
                const QByteArray word = kWords[next % 15];
                const double width = word.size() * 2.1;
                if (x + width > left + 140)
                    break;
                page.content += "BT /F1 4 Tf " + QByteArray::number(x, 'f', 2) + ' ' + QByteArray::number(y, 'f', 2) +
                                " Td (" + word + ") Tj ET\n";
                x += width + 1.3;
                ++next;
                ++*words;
            }
        }
    }
    doc.pages.append(page);
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? args[1].toInt() : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_text_blocks [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dense.pdf"));
    int words = 0;
    if (!Fixture::write(densePage(&words), path))
        return 2;
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;

    qsizetype blocks = 0;
    double ours = 0, reference = 0;
    const bool ran = Bench::sideBySide(
        rounds,
        [&] {
            QElapsedTimer timer;
            timer.start();
            blocks = engine.textBlocks(info.id, 0).size();
            return blocks > 0 ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
        },
        [&] {
            return Bench::toolMs(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-bbox-layout"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                  QStringLiteral("1"), path, dir.filePath(QStringLiteral("out.html"))});
        },
        &ours, &reference);
    if (!ran)
        return 2;
    const double ratio = ours / reference;
    std::printf("%d words, %lld blocks: textBlocks %.1f ms, pdftotext -bbox-layout %.1f ms, ratio %.2f (goal %.1f)\n",
                words, static_cast<long long>(blocks), ours, reference, ratio, kGoal);
    return ratio <= kGoal ? 0 : 1;
}
