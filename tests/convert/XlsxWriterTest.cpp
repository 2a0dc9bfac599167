/*
 * Feeds pages of placed words to the workbook writer and checks the package it produces. The first
 * tests pin the static helpers that recognise numbers and choose formats, column letters and
 * widths. The next ones go through open, addPage per page and finish, then read the zip entries
 * back as text and compare worksheet names, row numbers and cells. The last test takes the whole
 * path from a generated PDF through the text engine to a workbook, and lets unzip, xmllint,
 * openpyxl and LibreOffice judge the result.
 */
#include "FixtureBuilder.h"
#include "OfficeExport.h"
#include "PackageCheck.h"
#include "PdfEngine.h"
#include "Witness.h"
#include "XlsxWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace OfficeExport;

namespace {

// The height is fixed at 10, so two words of a line fall into separate cells once the gap between
// them is more than 9 points, which is 0.9 heights.
Word word(const char* text, double x, double y, double width = 30)
{
    return Word {QString::fromUtf8(text), QRectF(x, y, width, 10)};
}

// A page of `rows` rows of two cells each, the cells reading "<prefix><row>" and a number.
Page pageOf(int number, int rows, const char* prefix = "r")
{
    // Rows are 14 points apart and words 10 high, so the rows never overlap. The first word ends
    // at 102 and the second starts at 200, a gap wide enough for two columns. With `rows` at 0 the
    // page has a number but no words.
    Page page;
    page.page = number;
    for (int i = 0; i < rows; ++i) {
        page.words.append(word((QByteArray(prefix) + QByteArray::number(i + 1)).constData(), 72, 100 + 14 * i));
        page.words.append(word(QByteArray::number(10 * (i + 1)).constData(), 200, 100 + 14 * i));
    }
    return page;
}

// The package's entries by name, read back with minizip.
QHash<QString, QString> partsOf(const QString& path, QStringList* order = nullptr)
{
    // The hash loses the order of the entries, so a caller that cares about it passes `order` to
    // get the names as they stand in the package.
    QHash<QString, QString> parts;
    for (const PackageCheck::Entry& e : PackageCheck::readZip(path)) {
        parts.insert(e.name, QString::fromUtf8(e.data));
        if (order)
            order->append(e.name);
    }
    return parts;
}

// Matches only row elements whose sole attribute is the number, so a gap between pages shows as a
// missing number in the list.
QList<int> rowNumbers(const QString& sheet)
{
    QList<int> out;
    static const QRegularExpression row(QStringLiteral("<row r=\"(\\d+)\">"));
    for (auto it = row.globalMatch(sheet); it.hasNext();)
        out.append(it.next().captured(1).toInt());
    return out;
}

// Returns the names in workbook order and still escaped, as they stand in the XML.
QStringList sheetNames(const QString& workbook)
{
    QStringList out;
    static const QRegularExpression sheet(QStringLiteral("<sheet name=\"([^\"]*)\""));
    for (auto it = sheet.globalMatch(workbook); it.hasNext();)
        out.append(it.next().captured(1));
    return out;
}

TEST(XlsxWriter, NumbersAreRecognisedCautiously)
{
    // Text that a number would not give back stays text: leading zeros, a comma that doesn't
    // separate thousands, a lone parenthesis. Parentheses around a number make it negative, and
    // spaces at the ends are ignored. Fifteen digits are accepted and sixteen refused; Excel keeps
    // 15 significant digits of a number.
    const struct {
        const char* text;
        bool number;
        double value;
    } cases[] = {
        {"1,234.50", true, 1234.5},
        {"(12)", true, -12},
        {"-5", true, -5},
        {"0.5", true, 0.5},
        {"0", true, 0},
        {"1,234,567", true, 1234567},
        {" 42 ", true, 42},
        {"123456789012345", true, 123456789012345.0},
        {"007", false, 0},
        {"12,34", false, 0},
        {"(12", false, 0},
        {"12)", false, 0},
        {"1234567890123456", false, 0},
        {"1.", false, 0},
        {"4 2", false, 0},
        {"", false, 0},
        {"twelve", false, 0},
    };
    for (const auto& c : cases) {
        // A value none of the cases expects, so a call that returned true without setting the
        // result would be noticed. For refused text the value isn't checked.
        double value = -999;
        EXPECT_EQ(XlsxWriter::numberOf(QString::fromUtf8(c.text), &value), c.number) << c.text;
        if (c.number) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// A number keeps the look of its text: the decimals written, thousands separators, parentheses.
TEST(XlsxWriter, NumbersKeepTheFormatOfTheirText)
{
    // An empty format means that the number needs none of its own. Text in parentheses gives two
    // sections, the second for negative values, so -1234.5 with the last but one format shows as
    // (1,234.50) again, without a minus sign.
    const std::pair<const char*, const char*> cases[] = {
        {"42", ""},          {"-5", ""},
        {"3.00", "0.00"},    {"0.5", "0.0"},
        {"1,234", "#,##0"},  {"1,234.50", "#,##0.00"},
        {"(12)", "0;(0)"},   {"(1,234.50)", "#,##0.00;(#,##0.00)"},
        {" 45.00 ", "0.00"},
    };
    for (const auto& [text, format] : cases)
        EXPECT_EQ(XlsxWriter::numberFormat(QString::fromUtf8(text)), QString::fromUtf8(format)) << text;
}

TEST(XlsxWriter, ColumnLettersAndWidths)
{
    // Columns count from 0, and the letters have no zero digit: A to Z cover 0 to 25, AA to ZZ the
    // next 676 up to 701, and 702 starts the three-letter names.
    const std::pair<int, const char*> letters[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
    for (const auto& [column, text] : letters)
        EXPECT_EQ(XlsxWriter::columnLetters(column), QString::fromLatin1(text)) << column;

    // The expected texts agree with points / 5.6 + 2, held between 6 and 80 and given to one
    // decimal: 40 points make 7.14 + 2 = 9.1, and 436.8 make exactly 80. For 10 points the sum
    // would be 3.8, so the lower limit applies.
    const std::pair<double, const char*> widths[] = {{40, "9.1"}, {22.4, "6.0"}, {10, "6.0"}, {100, "19.9"},
                                                     {436.8, "80.0"}, {1000, "80.0"}};
    for (const auto& [points, text] : widths)
        EXPECT_EQ(XlsxWriter::columnWidth(points), QString::fromLatin1(text)) << points;
}

TEST(XlsxWriter, AWorksheetPerPageNamedAfterThePages)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.xlsx"));
    XlsxWriter writer(false);
    ASSERT_TRUE(writer.open(path, QStringLiteral("Pages")));
    // The numbers don't start at 1, which separates the worksheet's name, taken from the page
    // number, from its part name, which counts from 1. Page 6 gets no words but must still have
    // its worksheet.
    for (const int number : {5, 6, 7})
        ASSERT_TRUE(writer.addPage(pageOf(number, number == 6 ? 0 : 2)));
    ASSERT_TRUE(writer.finish()) << writer.failureText().toStdString();
    EXPECT_EQ(writer.pages, 3);
    // Two pages with words, each of two rows and two cells, make 8 cells; one cell in each of
    // those four rows is a number.
    EXPECT_EQ(writer.cells, 8);
    EXPECT_EQ(writer.numbers, 4);

    QStringList order;
    const QHash<QString, QString> parts = partsOf(path, &order);
    // Pins the order in the package: the worksheets come first, and the parts that list them
    // follow.
    EXPECT_EQ(order, (QStringList {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml",
                                   "[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
                                   "xl/workbook.xml", "xl/styles.xml", "xl/_rels/workbook.xml.rels"}));
    EXPECT_EQ(sheetNames(parts.value("xl/workbook.xml")), (QStringList {"Page 5", "Page 6", "Page 7"}));
    // Each worksheet counts its own rows.
    EXPECT_EQ(rowNumbers(parts.value("xl/worksheets/sheet3.xml")), (QList<int> {1, 2}));
    // A page without words: an empty worksheet without columns.
    EXPECT_TRUE(parts.value("xl/worksheets/sheet2.xml").endsWith(QLatin1String("<sheetData></sheetData></worksheet>")));
    EXPECT_FALSE(parts.value("xl/worksheets/sheet2.xml").contains(QLatin1String("<cols>")));
    // Text is stored in the cell itself rather than in a shared table. The plain number 10 needs
    // no format, so its cell carries no style.
    EXPECT_TRUE(parts.value("xl/worksheets/sheet1.xml")
                    .contains(QLatin1String("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">r1</t></is></c>"
                                            "<c r=\"B1\"><v>10</v></c></row>")));
    // Exactly one line break per part, so the elements inside are not spread over lines.
    for (const QString& name : order)
        EXPECT_EQ(parts.value(name).count(u'\n'), 1) << name.toStdString();
}

TEST(XlsxWriter, OneWorksheetLeavesARowBetweenPages)
{
    struct Case {
        const char* what;
        QList<int> rowsPerPage;
        QList<int> rowNumbers;
    };
    // The gap goes before a page once something has been written: two rows, a gap at 3, then rows
    // 4 and 5. A first page without rows leaves no gap. With {1, 0, 1} the empty page takes the
    // gap at 2 and the last page the one at 3, so its row is 4.
    const Case cases[] = {
        {"two pages of two rows", {2, 2}, {1, 2, 4, 5}},
        {"a first page without rows", {0, 2}, {1, 2}},
        // The empty page keeps its own gap.
        {"an empty page between", {1, 0, 1}, {1, 4}},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("one.xlsx"));
        XlsxWriter writer(true);
        ASSERT_TRUE(writer.open(path, QString()));
        for (qsizetype i = 0; i < c.rowsPerPage.size(); ++i)
            ASSERT_TRUE(writer.addPage(pageOf(int(i) + 1, c.rowsPerPage[i])));
        ASSERT_TRUE(writer.finish());
        // Pages without rows count as well.
        EXPECT_EQ(writer.pages, c.rowsPerPage.size()) << c.what;
        const QHash<QString, QString> parts = partsOf(path);
        EXPECT_EQ(sheetNames(parts.value("xl/workbook.xml")), QStringList {"Pages"}) << c.what;
        EXPECT_EQ(rowNumbers(parts.value("xl/worksheets/sheet1.xml")), c.rowNumbers) << c.what;
    }
}

TEST(XlsxWriter, NoPagesGiveOneEmptyWorksheet)
{
    for (const bool one : {false, true}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("none.xlsx"));
        XlsxWriter writer(one);
        ASSERT_TRUE(writer.open(path, QString()));
        // Finishing without a single addPage must succeed and still give a worksheet, since a
        // workbook needs at least one. In the mode with a worksheet per page it is named Page 1
        // although no page was given.
        ASSERT_TRUE(writer.finish());
        const QHash<QString, QString> parts = partsOf(path);
        EXPECT_EQ(sheetNames(parts.value("xl/workbook.xml")), QStringList {one ? "Pages" : "Page 1"});
        EXPECT_TRUE(parts.contains(QStringLiteral("xl/worksheets/sheet1.xml")));
        EXPECT_FALSE(parts.contains(QStringLiteral("xl/worksheets/sheet2.xml")));
    }
}

TEST(XlsxWriter, InlineStringsKeepSpacesAndEscape)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text.xlsx"));
    XlsxWriter writer(false);
    ASSERT_TRUE(writer.open(path, QStringLiteral("R&D <plan>")));
    Page page;
    page.page = 1;
    // A single word becomes a single cell, so its text must arrive with the two spaces at each
    // end; xml:space="preserve" makes readers keep them.
    page.words = {word("  R&D <x> \"q\"  ", 72, 100)};
    ASSERT_TRUE(writer.addPage(page));
    ASSERT_TRUE(writer.finish());
    const QHash<QString, QString> parts = partsOf(path);
    EXPECT_TRUE(parts.value("xl/worksheets/sheet1.xml")
                    .contains(QLatin1String("<t xml:space=\"preserve\">  R&amp;D &lt;x&gt; &quot;q&quot;  </t>")));
    // The title given to open is escaped too, although it goes to a different part.
    EXPECT_TRUE(parts.value("docProps/core.xml").contains(QLatin1String("<dc:title>R&amp;D &lt;plan&gt;</dc:title>")));
}

TEST(XlsxWriter, PackageFailuresAreTheWritersFailures)
{
    QTemporaryDir dir;
    // The folder "missing" is never created, so the package can't be made there.
    const QString path = dir.filePath(QStringLiteral("missing/book.xlsx"));
    Options options;
    options.kind = 1;
    // Goes through the factory and the base class, so the test also shows that the package's
    // message reaches a caller who knows only Writer.
    const auto writer = Writer::create(options);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->open(path, QString()));
    EXPECT_EQ(writer->failureText(), QStringLiteral("The file %1 couldn't be created.").arg(QDir::toNativeSeparators(path)));
}

// ---- A workbook from a PDF, checked by tools outside the program --------------------------------

// Sheet names, then per sheet its cells as "ref=type:value" and its column widths.
const char kOpenpyxlScript[] = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print('sheets', '|'.join(wb.sheetnames))
for ws in wb.worksheets:
    print('sheet', ws.title)
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                print(c.coordinate + '=' + type(c.value).__name__ + ':' + str(c.value))
    for letter, d in sorted(ws.column_dimensions.items()):
        print('width', letter, d.width)
)";

// Page 1: a title, a paragraph of two lines and a ruled table with refunds in parentheses;
// page 2: a note and a total set apart from its label.
Fixture::Doc supplies()
{
    // Positions are in PDF points with y growing upwards, so the title at 740 is the top line of
    // the first page.
    Fixture::Doc doc;
    Fixture::Page first;
    first.texts = {{72, 740, QStringLiteral("Quarterly supplies"), 16},
                   {72, 712, QStringLiteral("The table below lists what we bought this quarter."), 11},
                   {72, 698, QStringLiteral("Amounts in parentheses are refunds."), 11}};
    // The cells cover the kinds that matter later: plain integers, a negative amount with
    // separators and decimals, a number with decimals that are zero, and 007, which has to stay
    // text.
    const QList<QStringList> table {{"Item", "Qty", "Amount"},
                                    {"Paper", "12", "(1,234.50)"},
                                    {"Ink cartridges", "3", "45.00"},
                                    {"Toner", "007", "(12)"}};
    for (qsizetype r = 0; r < table.size(); ++r) {
        // Baselines go down by 24 points per row, as the rules do, each 16 points below the rule
        // above it. The cell texts start 6 points right of the vertical rules at 72, 222 and 312.
        const double y = 650 - 24 * double(r);
        first.texts.append({78, y, table[r][0], 11});
        first.texts.append({228, y, table[r][1], 11});
        first.texts.append({318, y, table[r][2], 11});
    }
    // The rules: five horizontal lines and four vertical ones around the cells.
    QByteArray rules = "0.5 w 0 0 0 RG\n";
    // One rule more than there are rows, hence <=. With four rows they run from 666 down to 666 -
    // 96 = 570, the span of the vertical rules below.
    for (int r = 0; r <= table.size(); ++r)
        rules += "72 " + QByteArray::number(666 - 24 * r) + " m 420 " + QByteArray::number(666 - 24 * r) + " l S\n";
    for (const int x : {72, 222, 312, 420})
        rules += QByteArray::number(x) + " 570 m " + QByteArray::number(x) + " 666 l S\n";
    first.content = rules;
    doc.pages.append(first);

    Fixture::Page second;
    // The wide gap between Total and 42 makes two columns of that line, while the note above it
    // stays in the first.
    second.texts = {{72, 720, QStringLiteral("Second page notes"), 12}, {72, 690, QStringLiteral("Total"), 12},
                    {300, 690, QStringLiteral("42"), 12}};
    doc.pages.append(second);
    return doc;
}

TEST(XlsxWriter, AWorkbookFromAPdfPassesIndependentTools)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("supplies.pdf"));
    ASSERT_TRUE(Fixture::write(supplies(), pdf));

    PdfEngine engine;
    const DocInfo info = engine.open(pdf, {});
    ASSERT_GT(info.id, 0) << info.error.toStdString();

    const QString path = dir.filePath(QStringLiteral("supplies.xlsx"));
    Options options;
    options.kind = 1;
    const auto writer = Writer::create(options);
    ASSERT_TRUE(writer->open(path, QStringLiteral("Supplies")));
    // The engine counts pages from 0, while the page number that names the worksheet counts from
    // 1.
    for (int i = 0; i < 2; ++i) {
        const PageTextPtr text = engine.pageText(info.id, i);
        ASSERT_TRUE(text);
        Page page;
        page.page = i + 1;
        page.words = wordsOf(*text);
        ASSERT_TRUE(writer->addPage(page));
    }
    ASSERT_TRUE(writer->finish()) << writer->failureText().toStdString();
    EXPECT_EQ(writer->pages, 2);
    // Five numbers come from the table, 12, (1,234.50), 3, 45.00 and (12), and one from the second
    // page, 42. The text 007 isn't among them.
    EXPECT_GE(writer->numbers, 6);

    // Tests the zip structure and the checksum of each entry before the content is looked at.
    const Witness::Run test = Witness::run(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();

    const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
    ASSERT_EQ(Witness::run(QStringLiteral("unzip"), {QStringLiteral("-q"), path, QStringLiteral("-d"), unpacked}).exitCode, 0);
    int parts = 0;
    // Hidden files must be included, because the package's _rels/.rels starts with a dot and would
    // otherwise be skipped.
    for (QDirIterator it(unpacked, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString part = it.next();
        const Witness::Run lint = Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), part});
        EXPECT_EQ(lint.exitCode, 0) << part.toStdString() << lint.output.toStdString();
        ++parts;
    }
    // Two worksheets and seven other parts: content types, package relationships, core and app
    // properties, workbook, styles and workbook relationships.
    EXPECT_EQ(parts, 9);

    EXPECT_EQ(PackageCheck::structureProblems(path), QStringLiteral("ok"));

    const PackageCheck::Result book = PackageCheck::python(QString::fromLatin1(kOpenpyxlScript), {path});
    ASSERT_EQ(book.exitCode, 0) << book.output.toStdString();
    const QStringList lines = book.output.split(u'\n', Qt::SkipEmptyParts);
    // Looks for a whole line anywhere in the output, not within one worksheet. That is enough here
    // because the texts expected on the two pages differ.
    const auto has = [&lines](const char* line) { return lines.contains(QString::fromUtf8(line)); };
    EXPECT_TRUE(has("sheets Page 1|Page 2")) << book.output.toStdString();
    EXPECT_TRUE(has("A1=str:Quarterly supplies")) << book.output.toStdString();
    EXPECT_TRUE(has("A2=str:The table below lists what we bought this quarter."));
    EXPECT_TRUE(has("A3=str:Amounts in parentheses are refunds."));
    // The title takes row 1 and the paragraph rows 2 and 3, so the table starts in row 4 with no
    // empty row before it.
    EXPECT_TRUE(has("A4=str:Item"));
    EXPECT_TRUE(has("B4=str:Qty"));
    EXPECT_TRUE(has("C4=str:Amount"));
    EXPECT_TRUE(has("A5=str:Paper"));
    EXPECT_TRUE(has("B5=int:12"));
    EXPECT_TRUE(has("C5=float:-1234.5"));
    EXPECT_TRUE(has("A6=str:Ink cartridges"));
    EXPECT_TRUE(has("B6=int:3"));
    // The stored value is 45; the two decimals live only in the cell's format, which the CSV
    // further down shows.
    EXPECT_TRUE(has("C6=int:45"));
    EXPECT_TRUE(has("B7=str:007"));
    EXPECT_TRUE(has("C7=int:-12"));
    EXPECT_TRUE(has("A1=str:Second page notes"));
    EXPECT_TRUE(has("A2=str:Total"));
    EXPECT_TRUE(has("B2=int:42"));
    // Column widths: the three columns of the first page's table and the two of the second page's
    // total are sized, within the worksheet's limits.
    QStringList sized;
    QString sheet;
    // A width line names only its column, so the last worksheet line seen tells where it belongs.
    // In "width A 9.1" field 1 is the letter and field 2 the width.
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("sheet ")))
            sheet = line.mid(6);
        if (line.startsWith(QLatin1String("width "))) {
            const double width = line.section(u' ', 2).toDouble();
            // 9.1 is the width that columnWidth gives for 40 points, and 80 is its upper limit.
            EXPECT_TRUE(width >= 9.1 && width <= 80) << line.toStdString();
            sized.append(sheet + u':' + line.section(u' ', 1, 1));
        }
    }
    EXPECT_EQ(sized, (QStringList {"Page 1:A", "Page 1:B", "Page 1:C", "Page 2:A", "Page 2:B"}))
        << book.output.toStdString();

    // LibreOffice reads the first worksheet; its CSV holds the cells as it shows them (the last
    // of the filter's options).
    const QString profile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo-profile"))).toString();
    // A profile of its own inside the temporary folder keeps the run apart from the user's
    // settings and from a LibreOffice that is already open.
    const Witness::Run csv = Witness::run(
        QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                                    QStringLiteral("--convert-to"),
                                    QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"),
                                    QStringLiteral("--outdir"),
                                    dir.path(), path});
    ASSERT_EQ(csv.exitCode, 0) << csv.output.toStdString();
    QFile out(dir.filePath(QStringLiteral("supplies.csv")));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << csv.output.toStdString();
    const QStringList rows = QString::fromUtf8(out.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // One title row, two of the paragraph and four of the table.
    ASSERT_GE(rows.size(), 7) << rows.join(u'\n').toStdString();
    // The worksheet is three columns wide, so a row with a single cell ends in two empty fields.
    EXPECT_EQ(rows[0].trimmed(), QStringLiteral("Quarterly supplies,,"));
    EXPECT_EQ(rows[3].trimmed(), QStringLiteral("Item,Qty,Amount"));
    // Numbers are shown as the PDF wrote them.
    EXPECT_EQ(rows[4].trimmed(), QStringLiteral("Paper,12,\"(1,234.50)\""));
    EXPECT_EQ(rows[5].trimmed(), QStringLiteral("Ink cartridges,3,45.00"));
    EXPECT_EQ(rows[6].trimmed(), QStringLiteral("Toner,007,(12)"));

    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    // QFile::copy doesn't overwrite, so the workbook of an earlier run has to go first. The copy
    // outlives the temporary folder, which is deleted when the test ends.
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/supplies.xlsx"));
    QFile::copy(path, QStringLiteral(QM_TEST_OUTPUT "/supplies.xlsx"));
}

} // namespace
