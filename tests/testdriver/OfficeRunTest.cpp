/*
 * Exports PDFs to Office packages by running the executable with a list of steps, then checks both
 * what the run printed and what it left on disk. One test makes all three kinds of package from a
 * small built document and ends on a refused export; another stops a long export; the last exports
 * a ready-made two-column page. The helpers test a package's structure, print its contents through
 * a Python script, or turn it into a PDF whose text can be searched. All files of a test live in
 * its temporary folders, apart from the dialog picture that the first test copies out.
 */
#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

// Export to Word, Excel and PowerPoint end to end: the real executable on a real X server, driven
// by the Office steps, its packages read back by unzip, xmllint, python-docx, openpyxl and
// LibreOffice (whose PDFs poppler reads).
namespace {

// Three pages: running text, a table of goods with numbers, and a photograph with its caption.
Fixture::Doc threePages()
{
    Fixture::Doc doc;
    Fixture::Page running;
    // The first two lines are 14 points apart and the third is 46 below them, a gap that sets it
    // off as a second paragraph.
    running.texts = {{72, 720, QStringLiteral("Quarterly review of the reading room"), 12},
                     {72, 706, QStringLiteral("covers the opening hours and the visitors."), 12},
                     {72, 660, QStringLiteral("Second paragraph tells about the catalogue."), 12}};
    doc.pages.append(running);
    Fixture::Page table;
    const char* rows[][3] = {{"Item", "Quantity", "Price"}, {"Apples", "12", "3.50"}, {"Pears", "7", "4.25"},
                             {"Plums", "30", "1.75"}};
    // Columns start at x = 72, 242 and 412, and rows go down from y = 700 in steps of 24; "Plums"
    // (r = 3, c = 0) lands at (72, 628).
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            table.texts.append({72.0 + c * 170, 700.0 - r * 24, QLatin1String(rows[r][c]), 12});
    doc.pages.append(table);
    Fixture::Page photo;
    photo.texts = {{72, 720, QStringLiteral("Photograph of the garden"), 14}};
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 200 /Height 150 /ColorSpace /DeviceCMYK"
                        " /BitsPerComponent 8 /Filter /DCTDecode",
                        Fixture::cmykJpeg(200, 150)});
    photo.resources = "/XObject << /Im1 {{stream:0}} >>";
    // The 200 x 150 picture is drawn 240 x 180 points, so its 4:3 shape is kept. Its top edge is
    // at 480 + 180 = 660, below the caption at 720.
    photo.content = "q 240 0 0 180 72 480 cm /Im1 Do Q\n";
    doc.pages.append(photo);
    return doc;
}

// A word of each page that every kind of file must carry.
const QStringList kPageWords {"Quarterly", "Apples", "Photograph"};

// unzip's test, and xmllint on every XML part.
void checkPackage(const QString& path)
{
    const Witness::Run test = Witness::run(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    const QString unpacked = path + QStringLiteral(".unpacked");
    // A failed ASSERT leaves only this function; the calling test goes on with its next check.
    ASSERT_EQ(Witness::run(QStringLiteral("unzip"), {QStringLiteral("-q"), path, QStringLiteral("-d"), unpacked}).exitCode, 0);
    int parts = 0;
    // QDir::Hidden is needed for parts whose names start with a dot, such as _rels/.rels, which
    // the listing would otherwise leave out.
    for (QDirIterator it(unpacked, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString part = it.next();
        // The media folder holds pictures, which are not XML and would fail xmllint.
        if (part.contains(QLatin1String("/media/")))
            continue;
        ++parts;
        const Witness::Run lint = Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), part});
        EXPECT_EQ(lint.exitCode, 0) << part.toStdString() << lint.output.toStdString();
    }
    // Without a lower bound, a package that unpacked to nothing would pass, as the loop would
    // never run.
    EXPECT_GE(parts, 4) << path.toStdString();
    QDir(unpacked).removeRecursively();
}

// Debian's Python (with python3-docx and python3-openpyxl) on a script; its output.
QString python(const char* script, const QString& path)
{
    const Witness::Run run = Witness::run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(script), path});
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a failure the caller still gets the output and can show it.
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    return run.output;
}

// The word before each value tells the lines apart when the output is searched. python-docx lists
// only body paragraphs here, not those in table cells, so text inside a Word table would not be
// printed.
const char kDocx[] = R"(
import sys, docx
d = docx.Document(sys.argv[1])
print('sections', len(d.sections))
print('inline', len(d.inline_shapes))
for p in d.paragraphs:
    print('text', p.text)
)";

// Printing the type's name separates a number from text that looks like one: a cell holding 12
// gives "cell int 12", one holding the string gives "cell str 12". Empty cells are passed over.
const char kXlsx[] = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print('sheets', len(wb.worksheets))
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                print('cell', type(c.value).__name__, c.value)
)";

// LibreOffice's PDF of the package; empty when it made none.
QString libreOfficePdf(const QString& path, const QString& work)
{
    // A profile of its own keeps this soffice apart from one the user may have open, which would
    // share the default profile. The setting takes a file URL, not a plain path.
    const QString profile = QUrl::fromLocalFile(work + QStringLiteral("/lo-profile")).toString();
    const QString out = work + QStringLiteral("/lo-pdf");
    const Witness::Run run = Witness::run(
        QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                                    QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), out, path});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // The name comes from the package without its last suffix, so Garden.docx, Garden.xlsx and
    // Garden.pptx all end up as lo-pdf/Garden.pdf. Read each result before converting the next.
    const QString pdf = out + u'/' + QFileInfo(path).completeBaseName() + QStringLiteral(".pdf");
    return QFile::exists(pdf) ? pdf : QString();
}

TEST(OfficeRun, WordExcelAndPowerPointFromThreePages)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "unzip", "xmllint", "soffice", "pdftotext", "pdfinfo"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("Garden.pdf"));
    ASSERT_TRUE(Fixture::write(threePages(), input));
    const QString d = dir.path();

    // Each export is waited for before the next is set up. The refused one must stay last, since
    // no step after it would run.
    const QStringList steps{
        "officewait",   // no export running: returns at once
        "officestop",   // likewise
        "officeshot:" + d + "/office-dialog.png",
        "nextoffice:word|||||" + d + "/Garden.docx",
        "file.exportOffice",
        "officewait",
        "nextoffice:excel|||||" + d + "/Garden.xlsx",
        "file.exportOffice",
        "officewait:600000",
        "nextoffice:powerpoint||||100|" + d + "/Garden.pptx",
        "file.exportOffice",
        "officewait",
        "nextoffice:word|7||||" + d + "/none.docx",
        "file.exportOffice",   // refused: the run ends here with its failure status
    };
    // Status 4 is the expected end here: the last export asks for page 7 of a three-page document,
    // and its step is reported as unknown.
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("unknown step: file.exportOffice"))) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two lines for each of the three exports, a NOTE and an OFFICE, and one NOTE for the refusal:
    // 3 x 2 + 1 = 7. The two opening steps print nothing.
    ASSERT_EQ(lines.size(), 7) << run.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("NOTE<<Exported 3 pages to Word: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("OFFICE<<ok=1|cancelled=0|pages=3|"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QLatin1String("NOTE<<Exported 3 pages to Excel: "))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(QLatin1String("OFFICE<<ok=1|cancelled=0|pages=3|"))) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith(QLatin1String("NOTE<<Exported 3 pages to PowerPoint: "))) << lines[4].toStdString();
    EXPECT_TRUE(lines[5].startsWith(QLatin1String("OFFICE<<ok=1|cancelled=0|pages=3|"))) << lines[5].toStdString();
    EXPECT_EQ(lines[6], QStringLiteral("NOTE<<Those pages aren't in this document (it has 3).>>"));
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/none.docx")));
    for (const char* name : {"Garden.docx", "Garden.xlsx", "Garden.pptx"}) {
        SCOPED_TRACE(name);
        const QString path = d + u'/' + QLatin1String(name);
        // A finished export must not leave its part file beside the package.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));
        checkPackage(path);
    }

    // Word: a section per page, the photo as a picture, every page's words in paragraphs.
    const QString docx = python(kDocx, d + QStringLiteral("/Garden.docx"));
    EXPECT_TRUE(docx.contains(QLatin1String("sections 3"))) << docx.toStdString();
    // The script prints body paragraphs only, so "Apples" has to be in one of them and not just in
    // a Word table.
    for (const QString& word : kPageWords)
        EXPECT_TRUE(docx.contains(word)) << word.toStdString() << docx.toStdString();

    // Excel: a worksheet per page; the table's numbers are numbers.
    const QString xlsx = python(kXlsx, d + QStringLiteral("/Garden.xlsx"));
    EXPECT_TRUE(xlsx.contains(QLatin1String("sheets 3"))) << xlsx.toStdString();
    // The page shows 3.50, but a true number loses the trailing zero and prints as 3.5; a cell
    // stored as text would print as "cell str 3.50".
    for (const char* cell : {"cell str Apples", "cell int 12", "cell float 3.5", "cell float 1.75"})
        EXPECT_TRUE(xlsx.contains(QLatin1String(cell))) << cell << xlsx.toStdString();

    // LibreOffice opens each and lays out every page's words; the presentation has three slides.
    for (const char* name : {"Garden.docx", "Garden.xlsx", "Garden.pptx"}) {
        SCOPED_TRACE(name);
        const QString pdf = libreOfficePdf(d + u'/' + QLatin1String(name), d);
        ASSERT_FALSE(pdf.isEmpty());
        const QString text = Witness::pdfToText(pdf);
        for (const QString& word : kPageWords)
            EXPECT_TRUE(text.contains(word)) << word.toStdString() << text.toStdString();
        // Only the presentation is held to a page count; for the other two it is enough that the
        // words are found somewhere in the PDF.
        if (QLatin1String(name) == QLatin1String("Garden.pptx")) {
            EXPECT_EQ(Witness::pdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("3"));
            const QStringList pages = Witness::pageTexts(pdf);
            ASSERT_EQ(pages.size(), 3);
            // Relies on kPageWords being in page order: slide 0 must hold "Quarterly", slide 1
            // "Apples" and slide 2 "Photograph".
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(pages[i].contains(kPageWords[i])) << i << pages[i].toStdString();
        }
    }

    // The dialog's picture, for a person to look at.
    EXPECT_FALSE(QImage(d + QStringLiteral("/office-dialog.png")).isNull());
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString kept = QStringLiteral(QM_TEST_OUTPUT "/run-office-dialog.png");
    // Removed first because QFile::copy fails when the target exists.
    QFile::remove(kept);
    QFile::copy(d + QStringLiteral("/office-dialog.png"), kept);
}

// Stopped part way: the run reports a cancelled export, and neither the file nor its part file
// is left. The document is long enough that the export is still running when the next step
// stops it.
TEST(OfficeRun, StoppedPartWayLeavesNoFile)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc;
    // 400 pages of 30 lines make 12,000 lines of text. The lines run from y = 740 down to 740 - 29
    // x 22 = 102, so they stay on the page.
    for (int i = 0; i < 400; ++i) {
        Fixture::Page page;
        for (int line = 0; line < 30; ++line)
            page.texts.append({72, 740.0 - line * 22, QStringLiteral("Page %1, line %2 of the long report").arg(i + 1).arg(line + 1), 11});
        doc.pages.append(page);
    }
    const QString input = dir.filePath(QStringLiteral("Long.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const QString target = dir.filePath(QStringLiteral("Long.docx"));

    // No wait stands between the export and officestop, so the stop meets a running export. The
    // wait comes after it, to let the cancelled export end and report before the files are looked
    // for.
    const QStringList steps{"nextoffice:word|||||" + target, "file.exportOffice", "officestop", "officewait:600000"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    // A cancelled export still ends the run with status 0, unlike a refused one.
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("OFFICE<<ok=0|cancelled=1|"))) << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
}

// A two-column page as LibreOffice writes it (tests/fixtures/two-columns.fodt, columns 0.15 inch
// apart, justified): in Word each column's text flows whole, in reading order, and no paragraph
// holds words of both columns.
TEST(OfficeRun, TwoColumnsStayApartInWord)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("Columns.pdf"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QM_FIXTURE_DIR "/two-columns.pdf"), input));
    const QString target = dir.filePath(QStringLiteral("Columns.docx"));
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                                             {"nextoffice:word|||||" + target, "file.exportOffice", "officewait"},
                                             tmp.path(), {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    checkPackage(target);

    // Each column's text as the PDF's reading order gives it, and the document's paragraphs.
    const QString pdfText =
        Witness::run(QStringLiteral("pdftotext"), {input, QStringLiteral("-")}).output.simplified();   // reading order
    // The second column opens with these words, so everything before them is the first column.
    const qsizetype split = pdfText.indexOf(QLatin1String("This is a sample"));
    // Rules out both -1 (words not found) and 0 (nothing before them). An empty first column would
    // be contained in any text and prove nothing.
    ASSERT_GT(split, 0) << pdfText.toStdString();
    const QString left = pdfText.left(split).trimmed();
    const QString right = pdfText.mid(split).trimmed();
    QStringList paragraphs;
    for (const QString& line : python(kDocx, target).split(QLatin1Char('\n'))) {
        // Keeps the script's paragraph lines and drops the section and picture counts; mid(5) cuts
        // off the mark "text " with its space.
        if (line.startsWith(QLatin1String("text ")))
            paragraphs << line.mid(5).simplified();
    }
    // Joined with single spaces, like the simplified PDF text, so that paragraph and line breaks
    // don't matter to the comparison. A line of the other column in between would still break the
    // match.
    const QString flowing = paragraphs.join(QLatin1Char(' ')).simplified();
    EXPECT_TRUE(flowing.contains(left)) << "the first column is broken up:\n" << flowing.toStdString();
    EXPECT_TRUE(flowing.contains(right)) << "the second column is broken up:\n" << flowing.toStdString();
    for (const QString& paragraph : paragraphs) {
        // The two phrases stand in different columns, so a paragraph with both was read straight
        // across the gap.
        EXPECT_FALSE(paragraph.contains(QLatin1String("Sed diam")) && paragraph.contains(QLatin1String("sample document")))
            << paragraph.toStdString();
    }
    EXPECT_TRUE(flowing.contains(QLatin1String("Sed diam turpis, molestie vitae placerat a, molestie nec leo.")));
}

} // namespace
