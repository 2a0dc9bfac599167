// Small files that inflate to far more than their size, each read through the engine beside
// `mutool draw` of the same page:
// - a page whose content stream inflates to 4 GiB (a 4 MB file): open, page text, a render at
//   72 dpi and a Save As; goal: all of it within 60 s, whatever the reference takes;
// - a page of two million text operators: its text; goal: the engine's peak memory stays within
//   the page-text budget (400 MB over what the process held before);
// - pages drawing a form XObject that inflates to 4 GiB, and three nested forms of 200 MiB each:
//   open, page text, a render at 72 dpi and a Save As; goal: all of it within 60 s.
// Prints the times and memory; exits 1 when a goal is missed, 2 when a run failed.
//
//   bench_hostile

#include "BenchUtil.h"
#include "HostileFixtures.h"
#include "PdfEngine.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

namespace {

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString bomb = dir.filePath(QStringLiteral("bomb.pdf"));
    const QString shows = dir.filePath(QStringLiteral("shows.pdf"));
    const QString formBomb = dir.filePath(QStringLiteral("form-bomb.pdf"));
    const QString nested = dir.filePath(QStringLiteral("nested.pdf"));
    if (!writeBytes(bomb, Fixture::flateBomb(4096)) || !writeBytes(shows, Fixture::manyTextShows(2000000))
        || !writeBytes(formBomb, Fixture::formBomb(4096, 1, false)) || !writeBytes(nested, Fixture::formBomb(200, 3, true)))
        return 2;
    bool met = true;
    const std::pair<const char*, QString> bombs[] = {{"content inflating to 4 GiB", bomb},
                                                     {"a form inflating to 4 GiB", formBomb},
                                                     {"three nested forms of 200 MiB", nested}};
    for (const auto& [what, path] : bombs) {
        PdfEngine engine;
        QElapsedTimer timer;
        timer.start();
        const DocInfo info = engine.open(path, {});
        const bool read = info.id > 0 && engine.pageText(info.id, 0)
                          && !engine.renderForPrint(info.id, 0, 1.0, true, false, true, false).isNull()
                          && engine.save(info.id, dir.filePath(QStringLiteral("saved.pdf")), false).ok;
        const double ours = double(timer.nsecsElapsed()) / 1e6;
        const double reference = Bench::toolMs(QStringLiteral("mutool"),
                                               {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                                QStringLiteral("72"), QStringLiteral("-o"),
                                                dir.filePath(QStringLiteral("b.png")), path, QStringLiteral("1")},
                                               600000);
        if (!read)
            return 2;
        std::printf("%s:\n  engine open, text, render, save: %9.1f ms (goal: at most 60000)\n"
                    "  mutool draw -r 72:                %9.1f ms%s\n",
                    what, ours, reference, reference < 0 ? " (failed or over 600 s)" : "");
        met = met && ours <= 60000;
    }
    {
        const double before = Bench::peakResidentMb();
        PdfEngine engine;
        QElapsedTimer timer;
        timer.start();
        const DocInfo info = engine.open(shows, {});
        const PageTextPtr text = engine.pageText(info.id, 0);
        const double ours = double(timer.nsecsElapsed()) / 1e6;
        const double grown = Bench::peakResidentMb() - before;
        const double reference = Bench::toolMs(QStringLiteral("mutool"),
                                               {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                                QStringLiteral("txt"), QStringLiteral("-o"),
                                                dir.filePath(QStringLiteral("b.txt")), shows, QStringLiteral("1")},
                                               600000);
        if (!text)
            return 2;
        std::printf("two million text operators:\n  engine page text: %9.1f ms, %lld characters, peak memory grown "
                    "by %.0f MB (goal: at most 400)\n  mutool draw -F txt: %9.1f ms\n",
                    ours, (long long)text->text.size(), grown, reference);
        met = met && grown <= 400;
    }
    return met ? 0 : 1;
}
