/*
 * Encodes text as a matrix of dark and light modules and draws it as PDF content. appearance()
 * calls encode(), which picks the writer through encodeWithZxing() and turns its exceptions into
 * an error text, then fits the matrix into the box. A symbology name that is neither DataMatrix
 * nor PDF417 counts as a QR code throughout. Nothing is kept between calls.
 */
#include "BarcodeTools.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <exception>
#include <string>

namespace BarcodeTools {
namespace {

// Fixed notation, because PDF numbers can't have an exponent.
QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

bool fitsLatin1(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

ZXing::BitMatrix encodeWithZxing(const QString& symbology, const QString& text)
{
    const std::string utf8 = text.toStdString();
    if (symbology == QLatin1String("DataMatrix")) {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::DataMatrix);
        writer.setMargin(0);
        if (fitsLatin1(text))
            return writer.encode(utf8, 0, 0);
        // The Data Matrix writer encodes Latin-1 only and cannot mark another character set, so
        // other text travels as its UTF-8 bytes, which readers recognise as such.
        return writer.encode(std::wstring(utf8.begin(), utf8.end()), 0, 0);
    }
    const ZXing::BarcodeFormat format =
        symbology == QLatin1String("PDF417") ? ZXing::BarcodeFormat::PDF417 : ZXing::BarcodeFormat::QRCode;
    // Margin 0 because appearance() leaves the quiet border itself.
    return ZXing::MultiFormatWriter(format).setEncoding(ZXing::CharacterSet::UTF8).setMargin(0).encode(utf8, 0, 0);
}

} // namespace

QString label(const QString& symbology)
{
    if (symbology == QLatin1String("DataMatrix"))
        return QStringLiteral("Data Matrix");
    if (symbology == QLatin1String("PDF417"))
        return QStringLiteral("PDF417");
    return QStringLiteral("QR Code");
}

QList<QByteArray> encode(const QString& symbology, const QString& text, QString* error)
{
    QList<QByteArray> rows;
    try {
        // Empty text is encoded as one space, so an unfilled barcode still shows a symbol.
        const ZXing::BitMatrix matrix = encodeWithZxing(symbology, text.isEmpty() ? QStringLiteral(" ") : text);
        rows.reserve(matrix.height());
        for (int y = 0; y < matrix.height(); ++y) {
            QByteArray row(matrix.width(), 0);
            for (int x = 0; x < matrix.width(); ++x)
                row[x] = matrix.get(x, y) ? char(1) : char(0);
            rows.append(row);
        }
    } catch (const std::exception& e) {
        if (error)
            *error = QStringLiteral("This data doesn't fit a %1 barcode (%2).").arg(label(symbology), QString::fromUtf8(e.what()));
        return {};
    }
    if (rows.isEmpty() || rows.first().isEmpty()) {
        if (error)
            *error = QStringLiteral("The barcode is empty.");
        return {};
    }
    return rows;
}

QString appearance(const QString& symbology, const QString& text, double width, double height, QString* error)
{
    // The white ground comes first and is the whole result when encoding fails, so the caller gets
    // drawable content either way.
    QString out = QStringLiteral("q 1 1 1 rg 0 0 %1 %2 re f Q\n").arg(fixed(width, 2), fixed(height, 2));
    const QList<QByteArray> rows = encode(symbology, text, error);
    if (rows.isEmpty())
        return out;
    const qsizetype rowCount = rows.size();
    const qsizetype columns = rows.first().size();
    // The 4 extra modules leave at least 2 free on every side. A 21 x 21 QR code in a 100 x 50 box
    // gives mw 4 and mh 2, so modules are 2 wide, x0 is 29 and y0 is 4.
    const double mw = width / double(columns + 4);
    const double mh = height / double(rowCount + 4);
    // Square modules for the matrix codes; PDF417 keeps the module width from the box and makes
    // its rows at most four module widths high.
    const bool stacked = symbology == QLatin1String("PDF417");
    const double columnWidth = stacked ? mw : std::min(mw, mh);
    const double rowHeight = stacked ? std::min(4 * mw, mh) : std::min(mw, mh);
    const double x0 = (width - double(columns) * columnWidth) / 2;
    const double y0 = (height - double(rowCount) * rowHeight) / 2;

    out += QStringLiteral("q 0 0 0 rg\n");
    for (qsizetype i = 0; i < rowCount; ++i) {
        const QByteArray& row = rows.at(i);
        // Row 0 is the top one, but PDF's y axis points up, so it gets the highest bottom edge: 44
        // in that example.
        const double bottom = y0 + double(rowCount - 1 - i) * rowHeight;
        // Dark neighbours are merged into one rectangle, which shortens the stream and avoids
        // hairline gaps between them: 1 1 1 0 1 gives two rectangles.
        for (qsizetype j = 0; j < columns;) {
            if (j >= row.size() || !row.at(j)) {
                ++j;
                continue;
            }
            qsizetype run = 1;
            while (j + run < columns && j + run < row.size() && row.at(j + run))
                ++run;
            out += QStringLiteral("%1 %2 %3 %4 re\n")
                       .arg(fixed(x0 + double(j) * columnWidth, 3), fixed(bottom, 3),
                            fixed(double(run) * columnWidth, 3), fixed(rowHeight, 3));
            j += run;
        }
    }
    out += QStringLiteral("f Q\n");
    return out;
}

QString data(const QList<QString>& values, const QString& separator)
{
    // An empty list gives empty text, which encode() turns into a space.
    return QStringList(values).join(separator);
}

} // namespace BarcodeTools
