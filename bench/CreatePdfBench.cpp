// Making PDFs, side by side in one run:
//   - 50 JPEG photos, each on a page of its own size, through createDocument + readPicture +
//     addPicturePage + save, against img2pdf (which also keeps the JPEG bytes): time and size,
//     paired runs;
//   - text files of 1, 16 and 64 MiB through the text road of CreatePdf::toPdf, against
//     LibreOffice converting the same .txt: time and peak memory of each whole process, read by
//     /usr/bin/time.
//
//   bench_create_pdf [photos] [rounds]
//   bench_create_pdf --text <in.txt> <out.pdf>     (the child the text comparison times)

#include "BenchUtil.h"
#include "CreatePdf.h"
#include "PdfEngine.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <climits>
#include <cstdio>

namespace {

// A photo-like JPEG: ramps under sensor grain, so it compresses as photos do.
QByteArray photo(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // The rows are filled through raw QRgb pointers, which holds because Format_RGB32 stores
        // one 32-bit value per pixel. The seed runs on from row to row, so the grain does not
        // repeat per line, and the same seed gives the same picture in each run.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits of the generator give 0 to 15, so the grain is -8 to 7. The ramps
            // need the clamp: at x = 0 a grain of -8 would give -8, and at x = 1599 of 1600 the
            // ramp is 254, which a grain of 7 takes to 261.
            const int grain = int(seed >> 28) - 8;
            line[x] = qRgb(std::clamp(x * 255 / w + grain, 0, 255), std::clamp(y * 255 / h + grain, 0, 255),
                           std::clamp(128 + grain, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.write(image);
    return bytes;
}

double oursPhotos(const QStringList& files, const QString& out)
{
    // Started before the engine is built, so its construction counts towards the time; its
    // destruction does not, as the result is computed first.
    QElapsedTimer timer;
    timer.start();
    PdfEngine engine;
    const int id = engine.createDocument();
    PicturePageOptions options;
    options.fit = false;
    for (const QString& file : files) {
        PicturePage page;
        QString error;
        // The page is added only once readPicture has filled it. INT_MAX as the position keeps the
        // pages in the order of the files. A negative time marks the round as failed.
        if (!CreatePdf::readPicture(file, 0, &page, &error) || !engine.addPicturePage(id, INT_MAX, page, options).ok)
            return -1;
    }
    if (!engine.save(id, out, false).ok)
        return -1;
    engine.close(id);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Negative values mean that nothing was measured, either because the run failed or because the
// program was not started.
struct Measured {
    double seconds = -1;
    double peakMb = -1;
};

// A whole process under /usr/bin/time: its wall time and peak resident memory.
Measured timed(const QString& program, const QStringList& args)
{
    QTemporaryDir dir;
    // The figures go to a file of their own, since both output streams of the process are
    // discarded.
    const QString report = dir.filePath(QStringLiteral("time"));
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList{QStringLiteral("-o"), report, QStringLiteral("-f"), QStringLiteral("%e %M"), program} + args);
    // There is no time limit, as large conversions may take long. time passes on the exit code of
    // the program it ran, so a failed conversion is caught here before the report is parsed.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {};
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    if (fields.size() < 2)
        return {};
    // %e is wall time in seconds and %M the peak in KiB: "1.52 204800" becomes 1.52 s and 200 MiB.
    return {fields[0].toDouble(), fields[1].toDouble() / 1024};
}

int textChild(const QString& in, const QString& out)
{
    QTemporaryDir work;
    QString error;
    // The exit code 1 on failure is what makes timed() in the parent return an empty measurement.
    if (!CreatePdf::toPdf(in, CreatePdf::TextFile, CreatePdf::Options(), out, work.path(), {}, &error, nullptr)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);   // each figure shows as soon as it is measured
    const QStringList args = app.arguments();
    // Tested before the numbers are parsed, because "--text" would otherwise be read as 0 photos.
    // value() gives an empty string when there is no argument.
    if (args.value(1) == QLatin1String("--text"))
        return textChild(args.value(2), args.value(3));
    const int photos = args.size() > 1 ? args[1].toInt() : 50;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;

    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < photos; ++i) {
        const QString path = dir.filePath(QStringLiteral("photo%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        // Each photo gets its own seed, so no two files are alike. The file is closed at the end
        // of each turn, before either program reads it.
        if (!file.open(QIODevice::WriteOnly) || file.write(photo(1600, 1200, quint32(i + 1))) < 0)
            return 2;
        files << path;
    }
    const QString ours = dir.filePath(QStringLiteral("ours.pdf"));
    const QString theirs = dir.filePath(QStringLiteral("img2pdf.pdf"));
    Bench::Paired paired;
    if (!Bench::paired(
            rounds, [&] { return oursPhotos(files, ours); },
            [&] { return Bench::toolMs(QStringLiteral("img2pdf"), files + QStringList{QStringLiteral("-o"), theirs}); },
            &paired)) {
        std::fprintf(stderr, "is img2pdf installed (scripts/setup --bench)?\n");
        return 2;
    }
    // Each round writes to the same two paths, so the sizes are those of the last outputs.
    std::printf("%d JPEG photos: ours %.0f ms, img2pdf %.0f ms, ratio %.2f (%.2f .. %.2f); size %.2f MB against %.2f MB\n",
                photos, paired.oursMs, paired.referenceMs, paired.ratio, paired.low, paired.high,
                QFileInfo(ours).size() / 1e6, QFileInfo(theirs).size() / 1e6);

    const QString soffice = CreatePdf::libreOfficePath();
    // A profile of its own keeps the conversion apart from a LibreOffice that is already open. It
    // is new for the 1 MiB file and reused for the larger ones.
    const QString profile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo-profile"))).toString();
    for (const int mib : {1, 16, 64}) {
        const QString text = dir.filePath(QStringLiteral("text%1.txt").arg(mib));
        {
            QFile file(text);
            if (!file.open(QIODevice::WriteOnly))
                return 2;
            const QByteArray line = "The committee reviews section 12 of the annual report; figures remain provisional.\n";
            // Only whole lines are written, up to the size: with 83 bytes a line, 1 MiB takes
            // 12,633 lines and ends 37 bytes short. The enclosing block closes the file before the
            // child opens it.
            for (qint64 written = 0; written + line.size() <= qint64(mib) * 1024 * 1024; written += line.size())
                file.write(line);
        }
        // This program starts itself again, so the peak covers the text conversion alone and not
        // the memory used for the photos.
        const Measured a = timed(app.applicationFilePath(), {QStringLiteral("--text"), text, text + QStringLiteral(".pdf")});
        Measured b;
        if (!soffice.isEmpty())
            b = timed(soffice, {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                                QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"),
                                dir.filePath(QStringLiteral("lo")), text});
        std::printf("text %2d MiB: ours %.1f s, %.0f MB peak; LibreOffice %.1f s, %.0f MB peak\n", mib, a.seconds, a.peakMb,
                    b.seconds, b.peakMb);
    }
    return 0;
}
