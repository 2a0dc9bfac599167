#include "FixtureBuilder.h"
#include "HiddenWordFixtures.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Scans redacted through the real executable: a word of the scan's own text layer is found and
// applied, and the saved file is read back by pdftotext, mutool and pdfimages, whose pictures are
// compared sample by sample with the scan's.
//
// The scans were made once by Tesseract 5.3 (`tesseract scan.tif out -l eng --dpi 150 pdf`) from
// pages ImageMagick drew in DejaVu Sans at 150 dpi: tesseract-g4-scan.pdf from a bi-level TIFF
// (stored as CCITT G4), tesseract-jpeg-scan.pdf from a grey JPEG at quality 60. Each holds the
// picture over the whole page and the recognised words as invisible text.
namespace {

class ScanRedactRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = XvfbRun::missingTool({"xvfb-run", "pdftotext", "pdfimages", "mutool", "qpdf"});
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    XvfbRun::Output run(const QString& input, const QStringList& steps)
    {
        return XvfbRun::run(input, dir.filePath(QStringLiteral("shot%1.png").arg(++runs)), steps, tmp.path(),
                            {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    }
    // The pictures of a file as pdfimages writes them (PNG), in page order.
    QList<QImage> pictures(const QString& file, const QString& prefix) const
    {
        const Witness::Run extracted = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), file, path(prefix)});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output.toStdString();
        QList<QImage> images;
        for (const QString& name : QDir(dir.path()).entryList({prefix + QStringLiteral("-*.png")}, QDir::Files, QDir::Name))
            images << QImage(path(name)).convertToFormat(QImage::Format_Grayscale8);
        return images;
    }
    // The one picture of a file and how pdfimages lists it.
    QImage onlyPicture(const QString& file, const QString& prefix, QString* listing = nullptr) const
    {
        const Witness::Run list = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file});
        if (listing)
            *listing = list.output;
        const QList<QImage> images = pictures(file, prefix);
        EXPECT_EQ(images.size(), 1) << list.output.toStdString();
        return images.value(0);
    }

    // The first picture of a file as the JPEG data it holds (pdfimages -j).
    QByteArray jpegOf(const QString& file)
    {
        const QString prefix = path(QStringLiteral("jpeg%1").arg(++runs));
        Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-j"), file, prefix});
        QFile picture(prefix + QStringLiteral("-000.jpg"));
        return picture.open(QIODevice::ReadOnly) ? picture.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QTemporaryDir tmp;
    int runs = 0;
};

// The quantization tables of a JPEG (its DQT segments, joined); empty when it has none.
QByteArray quantization(const QByteArray& jpeg)
{
    QByteArray tables;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff && uchar(jpeg[at + 1]) != 0xda) {
        const qsizetype length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
        if (uchar(jpeg[at + 1]) == 0xdb)
            tables += jpeg.mid(at + 4, length - 2);
        at += 2 + length;
    }
    return tables;
}

bool ink(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

// What redacting one word of a scan did to its picture. `word` and `next` are the word's and the
// next word's boxes as pdftotext reads the scan's text layer (points from the top-left corner);
// `scale` turns points into samples.
struct ScanChange {
    int wordInkLeft = 0;        // the word's ink box in the original picture
    int wordInkRight = -1;
    int inkTop = 0;
    int inkBottom = 0;
    qint64 inkKept = 0;         // samples of the word's ink box that are not black now
    qint64 changedElsewhere = 0;   // samples away from the word whose ink changed
    qint64 nextWordChanged = 0;    // samples of the next word's box whose ink changed
};

ScanChange compare(const QImage& before, const QImage& after, const QRectF& word, const QRectF& next, double scale)
{
    ScanChange change;
    const int top = int(word.top() * scale) - 2, bottom = int(word.bottom() * scale) + 2;
    const int left = int(word.left() * scale), nextLeft = int(next.left() * scale);
    // The word's ink: every ink sample of its line from its box's left edge to the next word.
    int inkTop = bottom, inkBottom = top;
    change.wordInkLeft = nextLeft;
    for (int y = std::max(top, 0); y <= std::min(bottom, before.height() - 1); ++y) {
        for (int x = std::max(left - 2, 0); x < nextLeft; ++x) {
            if (!ink(before, x, y))
                continue;
            change.wordInkLeft = std::min(change.wordInkLeft, x);
            change.wordInkRight = std::max(change.wordInkRight, x);
            inkTop = std::min(inkTop, y);
            inkBottom = std::max(inkBottom, y);
        }
    }
    change.inkTop = inkTop;
    change.inkBottom = inkBottom;
    for (int y = inkTop; y <= inkBottom; ++y) {
        for (int x = change.wordInkLeft; x <= change.wordInkRight; ++x)
            change.inkKept += qGray(after.pixel(x, y)) >= 64 ? 1 : 0;
    }
    // Away from the word (beyond a few samples of margin) nothing changes; the next word keeps
    // every sample.
    const QRect around(QPoint(left - 4, top - 4), QPoint(nextLeft - 1, bottom + 4));
    const QRect nextBox(QPoint(nextLeft, int(next.top() * scale)), QPoint(int(next.right() * scale), int(next.bottom() * scale)));
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (ink(before, x, y) == ink(after, x, y))
                continue;
            if (nextBox.contains(x, y))
                ++change.nextWordChanged;
            else if (!around.contains(x, y))
                ++change.changedElsewhere;
        }
    }
    return change;
}

struct Scan {
    const char* fixture;
    const char* word;
    const char* next;          // the word after it on its line
    const char* kept;          // another line of the page
    double pageWidth;          // points; the picture covers the page
    int pictureWidth;          // samples
    const char* listed;        // the picture as pdfimages -list shows it afterwards (a pattern)
    qint64 noise;              // samples beside the word whose ink may change (a JPEG stored again)
};

// A word of a scan's text layer found and applied: the picture stays (decoded, the samples of the
// word's ink black, stored again) with every other word as it was, and the text is gone for
// pdftotext and mutool. The recogniser places the word's invisible glyphs narrower than its ink
// (the blank after the word holds the rest of it), yet no ink of the word is left.
TEST_F(ScanRedactRun, AWordLeavesTheScanWithAllItsInkAndNothingElse)
{
    const Scan scans[] = {
        // CCITT G4: decoded and stored again as one bit a sample.
        {"tesseract-g4-scan.pdf", "Vexmoor", "signed", "Every other line stays", 528, 1100,
         "image\\s+1100\\s+420\\s+gray\\s+1\\s+1\\s+image ", 0},
        // JPEG: the word's "6" reaches 10 points past its glyphs; stored as JPEG again, with the
        // quantization tables it had.
        {"tesseract-jpeg-scan.pdf", "20486", "Vexmoor", "stays here", 528, 1100,
         "image\\s+1100\\s+320\\s+gray\\s+1\\s+8\\s+jpeg ", 40},
    };
    for (const Scan& scan : scans) {
        SCOPED_TRACE(scan.fixture);
        const QString input = path(QLatin1String(scan.fixture));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_FIXTURE_DIR "/") + QLatin1String(scan.fixture), input));
        const QString saved = path(QStringLiteral("redacted-") + QLatin1String(scan.fixture));
        const XvfbRun::Output result = run(input, {QStringLiteral("redact.find:terms|%1").arg(QLatin1String(scan.word)),
                                                   "redact.apply", "saveas:" + saved});
        ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        EXPECT_TRUE(result.out.contains(QStringLiteral("FOUND<<1|p1:%1>>").arg(QLatin1String(scan.word))))
            << result.out.toStdString();
        EXPECT_FALSE(result.out.contains(QLatin1String("removed whole"))) << result.out.toStdString();
        const QStringList report = XvfbRun::linesWith(result.out, QStringLiteral("REDACT<<"));
        ASSERT_EQ(report.size(), 1) << result.out.toStdString();
        EXPECT_TRUE(report[0].contains(QLatin1String("|images=1|"))) << report[0].toStdString();

        QString complaints;
        EXPECT_TRUE(Witness::readsCleanly(saved, &complaints)) << complaints.toStdString();
        const QString text = Witness::pdfToText(saved);
        EXPECT_FALSE(text.contains(QLatin1String(scan.word))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(scan.kept))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(scan.next))) << text.toStdString();
        const Witness::Run mutool = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"),
                                                                             QStringLiteral("txt"), saved});
        EXPECT_FALSE(mutool.output.contains(QLatin1String(scan.word))) << mutool.output.toStdString();
        EXPECT_TRUE(mutool.output.contains(QLatin1String(scan.kept))) << mutool.output.toStdString();

        // Still one picture of the same size and kind.
        QString listing;
        const QString prefix = QString::fromLatin1(scan.fixture).section(u'.', 0, 0);
        const QImage before = onlyPicture(input, prefix + QStringLiteral("-before"));
        const QImage after = onlyPicture(saved, prefix + QStringLiteral("-after"), &listing);
        ASSERT_FALSE(before.isNull());
        ASSERT_EQ(after.size(), before.size()) << listing.toStdString();
        EXPECT_TRUE(listing.contains(QRegularExpression(QLatin1String(scan.listed)))) << listing.toStdString();

        EXPECT_LT(QFileInfo(saved).size(), QFileInfo(input).size() * 5 / 4);
        if (listing.contains(QLatin1String(" jpeg "))) {
            EXPECT_EQ(quantization(jpegOf(input)), quantization(jpegOf(saved)));
        }

        const QHash<QString, QRectF> boxes = Witness::wordBoxes(input);
        ASSERT_TRUE(boxes.contains(QLatin1String(scan.word)) && boxes.contains(QLatin1String(scan.next)));
        const QRectF word = boxes.value(QLatin1String(scan.word));
        const double scale = scan.pictureWidth / scan.pageWidth;
        const ScanChange change = compare(before, after, word, boxes.value(QLatin1String(scan.next)), scale);
        // The ink reaches past the glyphs the text layer places.
        EXPECT_GT(change.wordInkRight, int(word.right() * scale) + 4);
        EXPECT_EQ(change.inkKept, 0) << "ink box " << change.wordInkLeft << ".." << change.wordInkRight << " x "
                                     << change.inkTop << ".." << change.inkBottom;
        EXPECT_LE(change.changedElsewhere, scan.noise);
        EXPECT_LE(change.nextWordChanged, scan.noise);
    }
}


// Text drawn inside a soft mask: gone under an area mark over its line, for every reader; the rest
// of the page stays.
TEST_F(ScanRedactRun, TextInsideASoftMaskIsFoundAndRemoved)
{
    const QString input = path(QStringLiteral("soft-mask.pdf"));
    ASSERT_TRUE(Fixture::write(HiddenWords::softMaskText(), input));
    ASSERT_TRUE(Witness::pdfToText(input).contains(QLatin1String("SECRET")));

    const QString saved = path(QStringLiteral("soft-mask-redacted.pdf"));
    const XvfbRun::Output result = run(input, {"redact.box:0|60,350,420,60", "redact.apply", "saveas:" + saved});
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList report = XvfbRun::linesWith(result.out, QStringLiteral("REDACT<<"));
    ASSERT_EQ(report.size(), 1) << result.out.toStdString();
    EXPECT_TRUE(report[0].contains(QLatin1String("|glyphs=16|"))) << report[0].toStdString();
    QString complaints;
    EXPECT_TRUE(Witness::readsCleanly(saved, &complaints)) << complaints.toStdString();
    const QString text = Witness::pdfToText(saved);
    for (const char* word : {"Mask", "SECRET"})
        EXPECT_FALSE(text.contains(QLatin1String(word))) << word << " in " << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Page words stay"))) << text.toStdString();
    const Witness::Run mutool =
        Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"), saved});
    EXPECT_FALSE(mutool.output.contains(QLatin1String("SECRET"))) << mutool.output.toStdString();
    const QList<QStringList> finders = Witness::needleFinders(saved, {{QStringLiteral("SECRET"), "SECRET"}});
    EXPECT_TRUE(finders.value(0).isEmpty()) << finders.value(0).join(QStringLiteral(", ")).toStdString();
}


// A page whose inline picture declares a size no reader draws, followed by a line of text.
Fixture::Doc unreadableInlineDoc(const QByteArray& size)
{
    QByteArray data;
    quint32 seed = 7;
    while (data.size() < 4000) {
        seed = seed * 1103515245u + 12345u;
        data += char(seed >> 24);
    }
    data.replace("EI", "E!");
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts << Fixture::Text{72, 700, QStringLiteral("First line before"), 14};
    page.content = "q 200 0 0 100 72 550 cm\nBI " + size + " /CS /G /BPC 8 ID\n" + data
                 + "\nEI Q\nBT /F1 14 Tf 72 500 Td (Vexmoor after the picture) Tj ET\n";
    doc.pages << page;
    return doc;
}

// Past an inline picture that cannot be drawn the page is still drawn and read: the line after it
// is in the page's text and found, the page says what it left out, and the word found leaves the
// saved file while the rest stays.
TEST_F(ScanRedactRun, TextPastAnUnreadableInlinePictureIsReadAndRedacted)
{
    const struct {
        const char* size;
        const char* note;
    } cases[] = {{"/W 100000 /H 100000", "NOTE<<Page 1 is shown without a picture too large to draw.>>"},
                 {"/W -5 /H 2147483647", "NOTE<<Page 1 is shown without a picture that could not be read.>>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QString input = path(QStringLiteral("inline%1.pdf").arg(++runs));
        ASSERT_TRUE(Fixture::write(unreadableInlineDoc(c.size), input));
        const QString saved = path(QStringLiteral("inline-redacted%1.pdf").arg(runs));
        const XvfbRun::Output result =
            run(input, {"pagetext", "redact.find:terms|Vexmoor", "redact.apply", "saveas:" + saved});
        ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(lines.contains(QStringLiteral("PAGES<<1: First line before Vexmoor after th>>")))
            << result.out.toStdString();
        EXPECT_TRUE(lines.contains(QLatin1String(c.note))) << result.out.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("FOUND<<1|p1:Vexmoor>>"))) << result.out.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("NOTE<<Redactions applied>>"))) << result.out.toStdString();

        QString check;
        EXPECT_TRUE(Witness::qpdfCheck(saved, &check)) << check.toStdString();
        const QString text = Witness::pdfToText(saved);
        EXPECT_FALSE(text.contains(QLatin1String("Vexmoor"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("First line before"))) << text.toStdString();
        const Witness::Run mutool = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"),
                                                                             QStringLiteral("txt"), saved});
        EXPECT_FALSE(mutool.output.contains(QLatin1String("Vexmoor"))) << mutool.output.toStdString();
    }
}

} // namespace
