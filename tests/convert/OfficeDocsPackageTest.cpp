/*
 * Builds a seven-page PDF whose pages each set the exporter a different layout problem, exports it
 * as a Word document and as a presentation, and has outside programs judge the results. The
 * fixture writes the PDF to a temporary folder; each test reads its pages through the engine,
 * hands them to the export writer and passes the package to the zip, XML and structure checks.
 * LibreOffice then converts the package, and the words and page count of the result are compared
 * with what the PDF was built from. Page order ties it together: the tests refer to pages,
 * sections and slides by position.
 */
#include "EnginePages.h"
#include "FixtureBuilder.h"
#include "OfficeExport.h"
#include "PackageCheck.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace OfficeExport;

namespace {

// Gives an empty array when the file can't be opened, the same as for an empty file, so callers
// that care check the path first.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A photograph-like JPEG: smooth colour ramps.
QByteArray photoJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The divisions are whole-number ones and stay below 255: at width 200 the last column gives
    // 199 * 255 / 200 = 253.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 90);
    return bytes;
}

// A grey scanned page with dark strokes where its lines of text would be, as raw RGB samples.
QByteArray scanSamples(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(235, 232, 225));
    QPainter painter(&image);
    // Six strokes 3 pixels high, from y = 12 to y = 52 in steps of 8. At width 120 their lengths
    // run 100, 90, 80 and repeat, like the ragged right edge of text.
    for (int line = 0; line < 6; ++line)
        painter.fillRect(10, 12 + line * 8, width - 20 - (line % 3) * 10, 3, QColor(40, 40, 40));
    // The painter has to let go of the image before its pixels are read below.
    painter.end();
    QByteArray samples;
    // Copied row by row because QImage pads each scan line to a multiple of four bytes, while raw
    // PDF samples have no such padding. A width of 121 needs 363 bytes a row but is stored in 364.
    for (int y = 0; y < height; ++y)
        samples.append(reinterpret_cast<const char*>(image.constScanLine(y)), width * 3);
    return samples;
}

// Seven pages: running text in two paragraphs; a row of two columns; a JPEG photo beside a
// drawn chart; a landscape page; a scan under an invisible text layer; right-to-left text; and a
// page with a block placed a billion points to the right.
Fixture::Doc officeDocument()
{
    // The numbers in the stream and object placeholders below follow the order of appending: photo
    // 0, scan 1, font 2. Adding a stream earlier shifts the later ones, and the placeholders must
    // be changed with it.
    Fixture::Doc doc;

    // Baselines 14 points apart (720 and 706) make one paragraph; the 46-point drop to 660 starts
    // the second.
    Fixture::Page running;
    running.texts = {{72, 720, QStringLiteral("Quarterly review of the reading room"), 12},
                     {72, 706, QStringLiteral("covers the opening hours and the visitors."), 12},
                     {72, 660, QStringLiteral("Second paragraph tells about the catalogue."), 12},
                     {72, 646, QStringLiteral("It ends here."), 12}};
    doc.pages.append(running);

    // Both texts share the baseline 700, with a wide gap between x = 72 and x = 470, so they form
    // one row and not two lines.
    Fixture::Page row;
    row.texts = {{72, 700, QStringLiteral("Invoice total"), 12}, {470, 700, QStringLiteral("1,250.00"), 12}};
    doc.pages.append(row);

    Fixture::Page photo;
    photo.texts = {{72, 720, QStringLiteral("Photograph and chart"), 14}};
    // The JPEG bytes go in as they are under DCTDecode; Width and Height must match the arguments
    // of photoJpeg.
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 200 /Height 150 /ColorSpace /DeviceRGB"
                        " /BitsPerComponent 8 /Filter /DCTDecode",
                        photoJpeg(200, 150)});
    photo.resources = "/XObject << /Im1 {{stream:0}} >>";
    // The photo covers x 72 to 312 and y 480 to 660, keeping its 4:3 shape. The three bars and
    // their base line start at x = 350, clear of it, and are vector drawing rather than an image.
    photo.content = "q 240 0 0 180 72 480 cm /Im1 Do Q\n"
                    "0.2 0.4 0.8 rg 360 480 30 60 re f 400 480 30 120 re f 440 480 30 90 re f\n"
                    "0 0 0 RG 1 w 350 480 m 480 480 l S\n";
    doc.pages.append(photo);

    Fixture::Page landscape;
    landscape.width = 792;
    landscape.height = 612;
    landscape.texts = {{72, 540, QStringLiteral("Landscape schedule overview"), 12}};
    doc.pages.append(landscape);

    Fixture::Page scan;
    // With no Filter the samples are read raw, so the stream must hold exactly 120 * 160 * 3 =
    // 57600 bytes.
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 120 /Height 160 /ColorSpace /DeviceRGB"
                        " /BitsPerComponent 8",
                        scanSamples(120, 160)});
    scan.resources = "/XObject << /Scan {{stream:1}} >>";
    // The scan is stretched over the whole 612 by 792 page. Text render mode 3 neither fills nor
    // strokes, so the words can be extracted but not seen.
    scan.content = "q 612 0 0 792 0 0 cm /Scan Do Q\n"
                   "BT 3 Tr /F1 12 Tf 72 700 Td (Scanned letter recognised words) Tj ET\n";
    doc.pages.append(scan);

    // Hebrew in DejaVu Sans, the glyphs named by their code points and drawn in visual order.
    Fixture::Page hebrew;
    // Length1 is the size of the uncompressed font program, hence the same file is read for both
    // the number and the bytes.
    doc.streams.append({"/Length1 " + QByteArray::number(readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")).size()),
                        readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))});
    // Codes 65 to 69, the letters A to E in the page content, select five Hebrew glyphs. Each is
    // 600 thousandths of the font size wide, 12 points at size 20. Object 0 is the font and object
    // 1 its descriptor, which names the font stream.
    doc.objects << "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 /LastChar 69"
                   " /Widths [600 600 600 600 600] /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding"
                   " /Differences [65 /uni05E9 /uni05DC /uni05D5 /uni05DD /uni05E2] >> /FontDescriptor {{object:1}} >>"
                << "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232]"
                   " /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 {{stream:2}} >>";
    hebrew.resources = "/Font << /F2 {{object:0}} >>";
    // Glyphs are placed left to right, so DCBA reads from the right as A, B, C, D. The second word
    // spans 330 to 378, left of the first at 400, and so comes after it in reading order.
    hebrew.content = "BT /F2 20 Tf 400 700 Td (DCBA) Tj ET\nBT /F2 20 Tf 330 700 Td (DBCE) Tj ET\n";
    doc.pages.append(hebrew);

    // The near text must survive the export and the distant one must be dropped; both tests check
    // this.
    Fixture::Page far;
    far.texts = {{72, 700, QStringLiteral("Near words stay"), 12}, {1e9, 650, QStringLiteral("Faraway hidden"), 12}};
    doc.pages.append(far);
    return doc;
}

// Per section its size, orientation and margins in twips; then every paragraph's text; then the
// number of inline pictures.
const char kDocxScript[] = R"(
import sys, docx
d = docx.Document(sys.argv[1])
for s in d.sections:
    t = lambda v: int(round(v / 635))
    print('section', t(s.page_width), t(s.page_height), int(s.orientation), t(s.top_margin), t(s.right_margin),
          t(s.bottom_margin), t(s.left_margin))
for p in d.paragraphs:
    if p.text.strip():
        print('text', p.text)
print('inline', len(d.inline_shapes))
)";

// Gives each test a fresh PDF, engine and temporary folder, and the steps both share: write a
// package, check it, convert it.
class OfficeDocsPackages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        pdf = dir.filePath(QStringLiteral("office.pdf"));
        QString error;
        ASSERT_TRUE(Fixture::write(officeDocument(), pdf, &error)) << error.toStdString();
    }

    // The pages as the export reads them from the engine.
    QList<Page> pages() { return enginePages(engine, pdf); }

    // Kind 0 gives a Word document; the other kind used here, 2, a presentation. The writer is
    // opened, given the pages in order and then finished. Failed expectations don't stop it, so
    // the path comes back even when writing went wrong.
    QString write(int kind, const QList<Page>& list)
    {
        const QString path = dir.filePath(kind == 0 ? QStringLiteral("office.docx") : QStringLiteral("office.pptx"));
        Options options;
        options.kind = kind;
        const auto writer = Writer::create(options);
        EXPECT_TRUE(writer->open(path, QStringLiteral("Office pages")));
        for (const Page& p : list)
            EXPECT_TRUE(writer->addPage(p)) << writer->failureText().toStdString();
        EXPECT_TRUE(writer->finish()) << writer->failureText().toStdString();
        return path;
    }

    // unzip, xmllint and the package script on a written package.
    void checkPackage(const QString& path)
    {
        const Witness::Run test = Witness::run(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
        EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
        const QString unpacked = path + QStringLiteral(".unpacked");
        // A fatal assertion leaves only this function; the calling test goes on.
        ASSERT_EQ(Witness::run(QStringLiteral("unzip"), {QStringLiteral("-q"), path, QStringLiteral("-d"), unpacked}).exitCode, 0);
        // Hidden files are asked for because a package keeps its top-level relationships in
        // _rels/.rels, whose name starts with a dot.
        for (QDirIterator it(unpacked, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString part = it.next();
            // Media are pictures, not XML, and xmllint would reject them.
            if (part.contains(QLatin1String("/media/")))
                continue;
            const Witness::Run lint = Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), part});
            EXPECT_EQ(lint.exitCode, 0) << part.toStdString() << lint.output.toStdString();
        }
        EXPECT_EQ(PackageCheck::structureProblems(path), QStringLiteral("ok")) << path.toStdString();
    }

    // LibreOffice converts the package; the converted file's path, empty on failure.
    QString convert(const QString& path, const QString& format)
    {
        // A profile of its own keeps the run apart from the user's LibreOffice settings and from
        // an instance already open. The option takes a URL, not a plain path.
        const QString profile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo-profile"))).toString();
        // A folder per format also keeps the converted office.pdf from overwriting the source PDF
        // of the same name in the temporary folder.
        const QString out = dir.filePath(QStringLiteral("lo-") + format);
        const Witness::Run run = Witness::run(
            QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                                        QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), out, path});
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        const QString converted = out + u'/' + QFileInfo(path).completeBaseName() + u'.' + format;
        // The file itself is looked for, so callers can test for an empty path whatever the exit
        // code said.
        return QFile::exists(converted) ? converted : QString();
    }

    // Declared before the engine, so it is destroyed after it: the folder is removed only once the
    // engine is gone.
    QTemporaryDir dir;
    QString pdf;
    PdfEngine engine;
};

// At least one word from each page except the sixth, whose Hebrew letters the Word test looks for
// separately.
const QStringList kPageWords {"Quarterly", "catalogue.", "Invoice", "1,250.00", "Photograph", "Landscape",
                              "recognised", "Near"};

TEST_F(OfficeDocsPackages, WordDocumentPassesIndependentTools)
{
    const QList<Page> list = pages();
    ASSERT_EQ(list.size(), 7);
    const QString path = write(0, list);
    checkPackage(path);

    const PackageCheck::Result read = PackageCheck::python(QString::fromLatin1(kDocxScript), {path});
    ASSERT_EQ(read.exitCode, 0) << read.output.toStdString();
    const QStringList lines = read.output.split(u'\n', Qt::SkipEmptyParts);
    QStringList sections;
    QString text;
    for (const QString& line : lines) {
        // Cutting the prefix leaves seven numbers: width, height, orientation, then the top,
        // right, bottom and left margins.
        if (line.startsWith(QLatin1String("section ")))
            sections.append(line.mid(8));
        else if (line.startsWith(QLatin1String("text ")))
            text += line.mid(5) + u'\n';
    }
    ASSERT_EQ(sections.size(), 7) << read.output.toStdString();
    for (int i = 0; i < 7; ++i) {
        const QStringList v = sections[i].split(u' ');
        ASSERT_EQ(v.size(), 7);
        // Only the fourth page is landscape. Twips are twentieths of a point, so 792 by 612 points
        // becomes 15840 by 12240.
        const bool wide = i == 3;
        EXPECT_EQ(v[0], wide ? QStringLiteral("15840") : QStringLiteral("12240")) << i;
        EXPECT_EQ(v[1], wide ? QStringLiteral("12240") : QStringLiteral("15840")) << i;
        EXPECT_EQ(v[2], wide ? QStringLiteral("1") : QStringLiteral("0")) << i;
        // The bounds are 12 and 144 points, a sixth of an inch to two inches.
        for (int m = 3; m < 7; ++m)
            EXPECT_TRUE(v[m].toInt() >= 240 && v[m].toInt() <= 2880) << i << " " << sections[i].toStdString();
    }
    // The margins python-docx reads are the ones written, section by section.
    QString document;
    for (const PackageCheck::Entry& e : PackageCheck::readZip(path)) {
        if (e.name == QLatin1String("word/document.xml"))
            document = QString::fromUtf8(e.data);
    }
    // The pattern needs the attributes in this order, the same order in which the script prints
    // the margins, so the joined strings can be compared directly.
    static const QRegularExpression margins(
        QStringLiteral("<w:pgMar w:top=\"(\\d+)\" w:right=\"(\\d+)\" w:bottom=\"(\\d+)\" w:left=\"(\\d+)\""));
    QStringList written;
    for (auto it = margins.globalMatch(document); it.hasNext();) {
        const auto m = it.next();
        written.append(QStringList {m.captured(1), m.captured(2), m.captured(3), m.captured(4)}.join(u' '));
    }
    QStringList readBack;
    // Everything from the fourth field on, that is the four margins without size and orientation.
    for (const QString& section : sections)
        readBack.append(section.section(u' ', 3));
    EXPECT_EQ(readBack, written);
    // The first page's margins from its text: left 71 and top at the first line's top less 2.
    EXPECT_EQ(sections[0].split(u' ')[6], QStringLiteral("1420"));
    // The empty-looking scan page (its big picture left out) and the far page keep page margins.
    for (const QString& word : kPageWords)
        EXPECT_TRUE(text.contains(word)) << word.toStdString() << "\n" << text.toStdString();
    // Each letter occurs in just one of the two Hebrew words, so both words have to be there.
    EXPECT_TRUE(text.contains(QString::fromUtf16(u"\u05E9")) && text.contains(QString::fromUtf16(u"\u05E2"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Faraway")));
    // Compared as a whole line, so a count of 10 or more wouldn't pass. The PDF holds two images,
    // yet one inline picture is expected.
    EXPECT_TRUE(lines.contains(QStringLiteral("inline 1"))) << read.output.toStdString();

    // LibreOffice reads it as text and lays it out as PDF.
    const QString txt = convert(path, QStringLiteral("txt"));
    ASSERT_FALSE(txt.isEmpty());
    const QString plain = QString::fromUtf8(readFile(txt));
    for (const QString& word : kPageWords)
        EXPECT_TRUE(plain.contains(word)) << word.toStdString();
    const QString laidOut = convert(path, QStringLiteral("pdf"));
    ASSERT_FALSE(laidOut.isEmpty());
    const QString words = Witness::pdfToText(laidOut);
    for (const QString& word : kPageWords)
        EXPECT_TRUE(words.contains(word)) << word.toStdString() << "\n" << words.toStdString();
    EXPECT_FALSE(words.contains(QLatin1String("Faraway")));
    // One page per section: text spilling over onto an extra page would raise the count.
    EXPECT_EQ(Witness::pdfInfo(laidOut, QStringLiteral("Pages")), QStringLiteral("7"));

    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    // QFile::copy doesn't overwrite, so the copy from an earlier run has to go first. The results
    // aren't checked; these copies are for looking at and don't decide the test.
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/office.docx"));
    QFile::copy(path, QStringLiteral(QM_TEST_OUTPUT "/office.docx"));
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/office-docx.pdf"));
    QFile::copy(laidOut, QStringLiteral(QM_TEST_OUTPUT "/office-docx.pdf"));
}

TEST_F(OfficeDocsPackages, PresentationPassesIndependentTools)
{
    const QList<Page> list = pages();
    ASSERT_EQ(list.size(), 7);
    // Counts the pages whose rendering without text shows something; the pictures in the converted
    // PDF are held against this number below.
    int drawn = 0;
    for (const Page& p : list)
        drawn += !p.background.isNull() && !isBlankPicture(p.background);
    const QString path = write(2, list);
    checkPackage(path);

    const QString laidOut = convert(path, QStringLiteral("pdf"));
    ASSERT_FALSE(laidOut.isEmpty());
    EXPECT_EQ(Witness::pdfInfo(laidOut, QStringLiteral("Pages")), QStringLiteral("7"));
    // Every visible word; LibreOffice leaves fully transparent text out of the PDF, so the scan's
    // invisible layer is looked for on its slide.
    const QString words = Witness::pdfToText(laidOut);
    for (const QString& word : kPageWords) {
        if (word != QLatin1String("recognised")) {
            EXPECT_TRUE(words.contains(word)) << word.toStdString() << "\n" << words.toStdString();
        }
    }
    EXPECT_FALSE(words.contains(QLatin1String("Faraway")));
    const QList<PackageCheck::Entry> entries = PackageCheck::readZip(path);
    // Slides are numbered from 1 in page order, so the fifth is the scan.
    const auto slide5 = std::find_if(entries.cbegin(), entries.cend(),
                                     [](const PackageCheck::Entry& e) { return e.name == QLatin1String("ppt/slides/slide5.xml"); });
    ASSERT_NE(slide5, entries.cend());
    // An alpha of 0 is full transparency. The dot doesn't match a line break, so the colour and
    // its text must stand on one line of the XML.
    EXPECT_TRUE(QString::fromUtf8(slide5->data).contains(QRegularExpression(QStringLiteral(
        "<a:alpha val=\"0\"/>.*<a:t>Scanned letter recognised words</a:t>"))));

    // One background picture per page that draws something besides its text.
    const Witness::Run images = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), laidOut});
    ASSERT_EQ(images.exitCode, 0);
    QList<int> pagesWithImages;
    // The first two lines of the listing are the column heads and a rule. The first column is the
    // page and the third the type; soft masks are listed with another type and don't count, and a
    // page with several images counts once.
    for (const QString& line : images.output.split(u'\n').mid(2)) {
        const QStringList cells = line.simplified().split(u' ');
        if (cells.size() > 3 && cells[2] == QLatin1String("image") && !pagesWithImages.contains(cells[0].toInt()))
            pagesWithImages.append(cells[0].toInt());
    }
    EXPECT_EQ(pagesWithImages.size(), drawn) << images.output.toStdString();
    // The photo page and the scan page both draw something, and without this lower bound two
    // counts of zero would agree.
    EXPECT_GE(drawn, 2);

    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/office.pptx"));
    QFile::copy(path, QStringLiteral(QM_TEST_OUTPUT "/office.pptx"));
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/office-pptx.pdf"));
    QFile::copy(laidOut, QStringLiteral(QM_TEST_OUTPUT "/office-pptx.pdf"));
}

} // namespace
