// Compressed copies of three generated documents through QpdfTools::compress with its defaults
// and with the three presets of the compress dialog (Smallest file, Balanced, High quality),
// side by side in one run with
//   qpdf --recompress-flate --compression-level=9 --object-streams=generate in.pdf out.pdf
//   gs -sDEVICE=pdfwrite -dPDFSETTINGS=/screen|/ebook|/printer -dNOPAUSE -dBATCH -o out.pdf in.pdf
// on the same files: 50 pages of 300-ppi RGB scans, a text document with two embedded DejaVu
// fonts, and a mix of both. Prints bytes and seconds of each and the ratios; exits 1 when a copy
// of ours (defaults) is larger than qpdf's, 2 when a run failed. A missing gs is reported and
// skipped.
//
//   bench_compress [scan pages]

#include "CompressDialog.h"
#include "FixtureBuilder.h"
#include "FontSupport.h"
#include "QpdfTools.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// A scanned photograph of `w` x `h` pixels: ramps, soft shapes and sensor grain.
QByteArray scanPixels(int w, int h, quint32 seed)
{
    QByteArray out(qsizetype(w) * h * 3, Qt::Uninitialized);
    char* p = out.data();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int shape = ((x / 97 + y / 131 + int(seed)) % 3) * 40;
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 28) - 8;
                const int ramp = c == 0 ? x * 200 / w : c == 1 ? y * 200 / h : 120;
                *p++ = char(std::clamp(ramp + shape + grain, 0, 255));
            }
        }
    }
    return out;
}

// Adds a letter-size page with a 4 x 5 inch scan at 300 ppi.
void addScanPage(Fixture::Doc& doc, quint32 seed)
{
    const QByteArray ref = "{{stream:" + QByteArray::number(doc.streams.size()) + "}}";
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 1200 /Height 1500 /ColorSpace /DeviceRGB"
                        " /BitsPerComponent 8",
                        scanPixels(1200, 1500, seed)});
    Fixture::Page page;
    page.resources = "/XObject << /Scan " + ref + " >>";
    page.content = "q 288 0 0 360 162 216 cm /Scan Do Q\n";
    doc.pages.append(page);
}

const QString kProse = QStringLiteral(
    "The quick brown fox jumps over the lazy dog while the committee reviews section %1 of the "
    "annual report, noting that figures 0123456789 remain provisional.");

// Adds `count` pages of prose in two embedded fonts (/F2, /F3).
void addTextPages(Fixture::Doc& doc, int count)
{
    const FontSupport::AddedFont regular = FontSupport::addFont(doc);
    FontSupport::FontSpec other;
    other.name = "DejaVuSansMono-Copy";
    const FontSupport::AddedFont copy = FontSupport::addFont(doc, other);
    for (int i = 0; i < count; ++i) {
        Fixture::Page page;
        page.resources = "/Font << /F2 " + regular.ref + " /F3 " + copy.ref + " >>";
        for (int line = 0; line < 40; ++line) {
            const QString text = kProse.arg(i * 40 + line).left(70);
            page.content += "BT /F" + QByteArray(line % 2 ? "3" : "2") + " 9 Tf 40 " + QByteArray::number(750 - line * 17)
                            + " Td " + FontSupport::glyphCodes(text) + " Tj ET\n";
        }
        doc.pages.append(page);
    }
}

struct Outcome {
    qint64 bytes = -1;
    double seconds = -1;
};

Outcome ours(const QString& in, const QString& out, const CompressOptions& options = CompressOptions())
{
    QFile file(in);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QElapsedTimer timer;
    timer.start();
    QString error;
    const QByteArray copy = QpdfTools::compress(bytes, QByteArray(), options, nullptr, &error);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile written(out);
    if (copy.isEmpty() || !written.open(QIODevice::WriteOnly) || written.write(copy) != copy.size()) {
        std::fprintf(stderr, "compress failed: %s\n", qPrintable(error));
        return {};
    }
    return {copy.size(), seconds};
}

Outcome tool(const QString& program, const QStringList& args, const QString& out)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(1800000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // qpdf exits 3 for warnings, with the file written.
    if (process.exitCode() != 0 && !(program == QLatin1String("qpdf") && process.exitCode() == 3))
        return {};
    return {QFileInfo(out).size(), seconds};
}

void print(const char* who, const Outcome& o, const Outcome& base)
{
    if (o.bytes < 0) {
        std::printf("  %-10s  not run\n", who);
        return;
    }
    std::printf("  %-10s %12lld bytes %8.2f s   size x%.3f  time x%.2f (of ours)\n", who, o.bytes, o.seconds,
                double(o.bytes) / double(base.bytes), o.seconds / base.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int scanPages = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    QTemporaryDir dir;
    Fixture::Doc scans;
    scans.compress = true;
    for (int i = 0; i < scanPages; ++i)
        addScanPage(scans, quint32(i + 1));
    Fixture::Doc text;
    text.compress = true;
    addTextPages(text, 60);
    Fixture::Doc mixed;
    mixed.compress = true;
    addTextPages(mixed, 20);
    for (int i = 0; i < 10; ++i)
        addScanPage(mixed, quint32(100 + i));

    const struct {
        const char* name;
        const Fixture::Doc* doc;
    } inputs[] = {{"scans", &scans}, {"text", &text}, {"mixed", &mixed}};

    int status = 0;
    for (const auto& input : inputs) {
        const QString in = dir.filePath(QStringLiteral("%1.pdf").arg(QLatin1String(input.name)));
        if (!Fixture::write(*input.doc, in)) {
            std::fprintf(stderr, "could not write %s\n", input.name);
            return 2;
        }
        const QString mine = dir.filePath(QStringLiteral("ours.pdf"));
        const QString viaQpdf = dir.filePath(QStringLiteral("qpdf.pdf"));
        const QString viaGs = dir.filePath(QStringLiteral("gs.pdf"));
        const Outcome a = ours(in, mine);
        const Outcome q = tool(QStringLiteral("qpdf"),
                               {QStringLiteral("--recompress-flate"), QStringLiteral("--compression-level=9"),
                                QStringLiteral("--object-streams=generate"), in, viaQpdf},
                               viaQpdf);
        std::printf("%s: input %lld bytes\n", input.name, QFileInfo(in).size());
        if (a.bytes < 0 || q.bytes < 0) {
            std::printf("  a run failed\n");
            return 2;
        }
        print("ours", a, a);
        print("qpdf", q, a);
        const char* const presets[] = {"smallest", "balanced", "high"};
        for (int level = 0; level < 3; ++level) {
            const Outcome p = ours(in, mine, CompressDialog::forLevel(level));
            if (p.bytes < 0) {
                std::printf("  a run failed\n");
                return 2;
            }
            print(presets[level], p, a);
        }
        for (const char* setting : {"/screen", "/ebook", "/printer"}) {
            const Outcome g = tool(QStringLiteral("gs"),
                                   {QStringLiteral("-q"), QStringLiteral("-sDEVICE=pdfwrite"),
                                    QStringLiteral("-dPDFSETTINGS=") + QLatin1String(setting), QStringLiteral("-dNOPAUSE"),
                                    QStringLiteral("-dBATCH"), QStringLiteral("-o"), viaGs, in},
                                   viaGs);
            print(qPrintable(QStringLiteral("gs ") + QLatin1String(setting)), g, a);
        }
        if (a.bytes > q.bytes) {
            std::printf("  GOAL MISSED: larger than qpdf's copy\n");
            status = 1;
        }
    }
    return status;
}
