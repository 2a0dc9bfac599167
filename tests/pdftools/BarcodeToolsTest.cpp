/*
 * Tests barcode drawing from three sides: the matrix of dark and light modules that encoding
 * returns, the PDF drawing operators written for the same text, and a round trip in which a drawn
 * page is rendered and its code read back. The geometry tests ask for the matrix and the drawing
 * separately and hold one against the other, so each run of dark modules must show up as one
 * rectangle. The round trip needs the fixture, rendering and reading helpers and a temporary
 * directory; the tests share no state.
 */
#include "BarcodeTools.h"

#include "FormSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// The rectangles of a drawn barcode, as numbers: x, y, width, height each.
QList<QList<double>> rectangles(const QString& content)
{
    QList<QList<double>> out;
    // The pattern is anchored at both ends, so a line counts only when it holds four operands and
    // re alone. The white background line goes on with "f Q" and is skipped, which keeps the
    // rectangle count equal to the count of runs.
    static const QRegularExpression re(QStringLiteral("^(\\S+) (\\S+) (\\S+) (\\S+) re$"));
    for (const QString& line : content.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch())
            out.append({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                        m.captured(4).toDouble()});
    }
    return out;
}

// How many runs of dark modules a matrix has.
int runs(const QList<QByteArray>& matrix)
{
    int count = 0;
    for (const QByteArray& row : matrix) {
        for (qsizetype j = 0; j < row.size(); ++j) {
            // A run starts at a dark module that is first in its row or follows a light one, so
            // runs do not join across rows: 1 1 0 1 counts as two.
            if (row.at(j) && (j == 0 || !row.at(j - 1)))
                ++count;
        }
    }
    return count;
}

TEST(BarcodeTools, SymbologiesAndTheirLabels)
{
    // The whole list is compared, so its order matters too. The extra parentheses keep the commas
    // of the braced list from splitting the macro's arguments.
    EXPECT_EQ(BarcodeTools::kSymbologies, (QList<QString>{"QRCode", "PDF417", "DataMatrix"}));
    // Names are matched with their case: "datamatrix" is as unknown as "Aztec" and gets the QR
    // label.
    const struct {
        const char* name;
        const char* label;
    } cases[] = {{"QRCode", "QR Code"}, {"PDF417", "PDF417"}, {"DataMatrix", "Data Matrix"},
                 {"Aztec", "QR Code"},  {"", "QR Code"},      {"datamatrix", "QR Code"}};
    for (const auto& c : cases)
        EXPECT_EQ(BarcodeTools::label(QString::fromLatin1(c.name)), QString::fromLatin1(c.label)) << c.name;
}

TEST(BarcodeTools, EncodesIntoAModuleMatrix)
{
    const struct {
        const char* name;
        QString symbology;
        QString text;
        int rows;          // 0: only checked to be a proper matrix
        int columns;
    } cases[] = {
        {"QR Code", "QRCode", "Hi", 21, 21},
        {"an unknown symbology is a QR Code", "Aztec", "Hi", 21, 21},
        {"empty is a blank", "QRCode", "", 21, 21},
        {"PDF417", "PDF417", "Hi", 0, 0},
        {"Data Matrix", "DataMatrix", "Hi", 10, 10},
        {"Data Matrix beyond Latin-1", "DataMatrix", QStringLiteral("Zoë 東京"), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker text shows that a successful call leaves the caller's string alone instead of
        // clearing it.
        QString error = QStringLiteral("untouched");
        const QList<QByteArray> matrix = BarcodeTools::encode(c.symbology, c.text, &error);
        ASSERT_FALSE(matrix.isEmpty());
        EXPECT_EQ(error, QStringLiteral("untouched"));
        if (c.rows) {
            EXPECT_EQ(matrix.size(), c.rows);
            EXPECT_EQ(matrix.first().size(), c.columns);
        }
        // Modules must be the numbers 0 and 1, not the characters: runs tests them for truth, and
        // a character '0' would count as dark.
        for (const QByteArray& row : matrix) {
            EXPECT_EQ(row.size(), matrix.first().size());
            for (char module : row)
                EXPECT_TRUE(module == 0 || module == 1);
        }
    }
    // Empty text encodes as a single space rather than failing. These calls also pass no error
    // string, which must be allowed.
    EXPECT_EQ(BarcodeTools::encode(QStringLiteral("QRCode"), QString(), nullptr),
              BarcodeTools::encode(QStringLiteral("QRCode"), QStringLiteral(" "), nullptr));
    EXPECT_EQ(BarcodeTools::encode(QStringLiteral("Aztec"), QStringLiteral("Hi"), nullptr),
              BarcodeTools::encode(QStringLiteral("QRCode"), QStringLiteral("Hi"), nullptr));
}

TEST(BarcodeTools, TextTooLongGivesAMessageAndAWhiteBox)
{
    const QString tooLong(5000, QLatin1Char('x'));
    for (const QString& symbology : BarcodeTools::kSymbologies) {
        SCOPED_TRACE(symbology.toStdString());
        QString error;
        EXPECT_TRUE(BarcodeTools::encode(symbology, tooLong, &error).isEmpty());
        // The message uses the label and not the symbology's name, so DataMatrix appears as "Data
        // Matrix".
        const QString start = QStringLiteral("This data doesn't fit a %1 barcode (").arg(BarcodeTools::label(symbology));
        EXPECT_TRUE(error.startsWith(start)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(QLatin1String(")."))) << error.toStdString();
        // The two extra characters are the closing ")."; a longer message must have text between
        // the parentheses.
        EXPECT_GT(error.size(), start.size() + 2) << "the library's reason is given";
        EXPECT_TRUE(BarcodeTools::encode(symbology, tooLong, nullptr).isEmpty());

        // Emptied so that the check below proves the drawing call sets the message itself.
        error.clear();
        // A failed encoding still gives valid drawing operators: the white background in the size
        // of the box, with no modules on it.
        EXPECT_EQ(BarcodeTools::appearance(symbology, tooLong, 100, 50, &error),
                  QStringLiteral("q 1 1 1 rg 0 0 100.00 50.00 re f Q\n"));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(BarcodeTools, QrCodeFillsItsBoxWithSquareModulesAndAQuietZone)
{
    const QString text = QStringLiteral("Hi");
    const QList<QByteArray> matrix = BarcodeTools::encode(QStringLiteral("QRCode"), text, nullptr);
    // The coordinates below hold only for 21 modules a side, so another size ends the test here.
    ASSERT_EQ(matrix.size(), 21);
    // PDF counts y upward, so the first matrix row is drawn highest: its top is at 100 - 8 = 92
    // and its lower edge at 92 - 4 = 88. Seven modules of 4 points make the width of 28.
    const QString content = BarcodeTools::appearance(QStringLiteral("QRCode"), text, 100, 100, nullptr);
    // 100 / (21 + 4) = 4 points a module, 84 points of code, 8 points in from each side; the top
    // row starts with the seven dark modules of a finder pattern.
    EXPECT_TRUE(content.startsWith(QLatin1String("q 1 1 1 rg 0 0 100.00 100.00 re f Q\n"
                                                 "q 0 0 0 rg\n"
                                                 "8.000 88.000 28.000 4.000 re\n")))
        << content.left(200).toStdString();
    EXPECT_TRUE(content.endsWith(QLatin1String("re\nf Q\n")));
    EXPECT_EQ(content.count(QLatin1String("f Q\n")), 2) << "one fill for the white box, one for every module";

    const QList<QList<double>> rects = rectangles(content);
    EXPECT_EQ(rects.size(), runs(matrix)) << "one rectangle per run of dark modules";
    // The bounds start inside out, so the first rectangle replaces all four of them.
    double left = 100, bottom = 100, right = 0, top = 0;
    for (const QList<double>& r : rects) {
        EXPECT_DOUBLE_EQ(r[3], 4.0);
        left = std::min(left, r[0]);
        bottom = std::min(bottom, r[1]);
        right = std::max(right, r[0] + r[2]);
        top = std::max(top, r[1] + r[3]);
    }
    EXPECT_DOUBLE_EQ(left, 8.0);
    EXPECT_DOUBLE_EQ(bottom, 8.0);
    EXPECT_DOUBLE_EQ(right, 92.0);
    EXPECT_DOUBLE_EQ(top, 92.0);
}

TEST(BarcodeTools, Pdf417RowsStayLowInAWideBox)
{
    const QString text = QStringLiteral("Invoice 2026-117");
    const QList<QByteArray> matrix = BarcodeTools::encode(QStringLiteral("PDF417"), text, nullptr);
    ASSERT_FALSE(matrix.isEmpty());
    const qsizetype columns = matrix.first().size();
    const struct {
        const char* name;
        double width;
        double height;
    } boxes[] = {{"wide and low", 400, 60}, {"tall", 200, 400}};
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.name);
        const QString content = BarcodeTools::appearance(QStringLiteral("PDF417"), text, box.width, box.height, nullptr);
        // The added four columns are the quiet zone, two modules on each side.
        const double mw = box.width / double(columns + 4);
        // A row is at most four module widths high and otherwise takes its share of the box. A
        // matrix of 96 columns and 11 rows would get 4-point modules in the 400 by 60 box and rows
        // of min(16, 60 / 15) = 4 points; in the 200 by 400 box, 2-point modules and rows of
        // min(8, 26.7) = 8.
        const double rowHeight = std::min(4 * mw, box.height / double(matrix.size() + 4));
        const QList<QList<double>> rects = rectangles(content);
        EXPECT_EQ(rects.size(), runs(matrix));
        for (const QList<double>& r : rects) {
            EXPECT_NEAR(r[3], rowHeight, 0.001);
            EXPECT_LE(r[3], 4 * mw + 0.001);
            const double modules = r[2] / mw;
            EXPECT_NEAR(modules, std::round(modules), 0.01) << "widths are whole modules";
        }
        EXPECT_EQ(content.count(QLatin1String("f Q\n")), 2);
    }
}

TEST(BarcodeTools, DataJoinsValuesWithTheSeparator)
{
    EXPECT_EQ(BarcodeTools::data({"a", "b", "c"}, QStringLiteral("\t")), QStringLiteral("a\tb\tc"));
    // An empty value keeps its place between two separators, so the position of the later values
    // does not shift.
    EXPECT_EQ(BarcodeTools::data({"a", "", "c"}, QStringLiteral("; ")), QStringLiteral("a; ; c"));
    EXPECT_EQ(BarcodeTools::data({}, QStringLiteral("\t")), QString());
}

// Each symbology, drawn on a page and rendered by pdftoppm, scans back to the text it encodes.
TEST(BarcodeTools, RenderedCodesScanBackToTheirText)
{
    QTemporaryDir dir;
    // One text holds a tab inside it, the other characters beyond Latin-1.
    const QString texts[] = {QStringLiteral("Quillmar form 42\tpaid"), QStringLiteral("Zoë 東京")};
    for (const QString& symbology : BarcodeTools::kSymbologies) {
        for (const QString& text : texts) {
            SCOPED_TRACE((symbology + QLatin1String(": ") + text).toStdString());
            // PDF417 gets a wide box and the other two a square one. Moved by 50 points, both fit
            // the 400 by 250 page: they end at 350 by 150 and at 200 by 200.
            const bool stacked = symbology == QLatin1String("PDF417");
            const double w = stacked ? 300 : 150;
            const double h = stacked ? 100 : 150;
            QString error;
            const QString content = BarcodeTools::appearance(symbology, text, w, h, &error);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            Fixture::Doc doc;
            doc.pages.append(Fixture::Page());
            doc.pages[0].width = 400;
            doc.pages[0].height = 250;
            // The outer q and Q keep the shift of 50 points to the barcode. Latin-1 loses nothing
            // here, since the drawing holds only operators and numbers, not the encoded text.
            doc.pages[0].content = "q 1 0 0 1 50 50 cm\n" + content.toLatin1() + "Q\n";
            const QString path = writeFixture(dir, QStringLiteral("code.pdf"), doc);
            const QImage page = render(path, 1, 300);
            ASSERT_FALSE(page.isNull());
            EXPECT_EQ(FormSupport::readBarcode(page), text);
        }
    }
}

} // namespace
