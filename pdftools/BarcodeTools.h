#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Two-dimensional barcodes for barcode form fields: a text becomes a module matrix (zxing-cpp),
// and the matrix becomes a PDF content stream of filled rectangles. Stateless; any thread; nothing
// throws.
namespace BarcodeTools {

// The symbology names a field stores, in the order the properties dialog lists them.
inline const QList<QString> kSymbologies = {QStringLiteral("QRCode"), QStringLiteral("PDF417"),
                                            QStringLiteral("DataMatrix")};

// "QR Code", "PDF417" or "Data Matrix"; any unknown name is drawn, and so labelled, as QR Code.
QString label(const QString& symbology);

// The module matrix, top row first, one byte per module (1 dark, 0 light), all rows as wide as
// the first. An empty text encodes a single blank. Empty when the text does not fit the
// symbology, with the reason in *error (may be null).
QList<QByteArray> encode(const QString& symbology, const QString& text, QString* error);

// The content stream that draws the barcode into a box of width x height points: a white box,
// and the symbol centred in it with a quiet zone of at least two modules. A text that cannot be
// encoded leaves only the white box (the reason in *error).
QString appearance(const QString& symbology, const QString& text, double width, double height, QString* error);

// The value a barcode field encodes: its source fields' values joined by its separator.
QString data(const QList<QString>& values, const QString& separator);

} // namespace BarcodeTools
