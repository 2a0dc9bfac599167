#pragma once

#include "OfficeExport.h"

// The Excel writer: each page's words become worksheet rows through table detection, one
// worksheet per page or every page on one. Cells that read as numbers are numbers shown as their
// text was written, every other cell an inline string; column widths come from the detected columns.
class XlsxWriter : public OfficeExport::Writer {
public:
    explicit XlsxWriter(bool oneSheet);

    bool open(const QString& path, const QString& title) override;
    bool addPage(const OfficeExport::Page& page) override;
    bool finish() override;

    // The value of a cell text that reads as a number ("1,234.50", "(12)", " 42 "); false for
    // anything else, codes with leading zeros such as "007" included.
    static bool numberOf(const QString& text, double* value);
    // The number format that shows a value as the cell text showed it: thousands separators,
    // the decimals written ("3.00") and parentheses for a negative; empty for the general format
    // (plain digits, a minus sign).
    static QString numberFormat(const QString& text);
    // Bijective base-26 column letters: 0 A, 25 Z, 26 AA, 701 ZZ, 702 AAA.
    static QString columnLetters(int column);
    // A column width in points as the worksheet's character width, one decimal, 6.0 to 80.0.
    static QString columnWidth(double points);

private:
    bool writeWorksheet(const QString& name);

    bool oneSheet = false;
    bool started = false;
    int rowNumber = 0;
    QList<double> widths;
    QString rowsXml;
    QList<QString> sheetNames;
    QStringList formats;   // the number formats cells use, each a style after the general one
};
