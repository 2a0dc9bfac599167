/*
 * Turns page words into spreadsheet XML and packs it into a zip package. addPage appends table
 * rows to rowsXml, and writeWorksheet wraps them into a worksheet part, after each page or once in
 * finish when all pages share a sheet. Two lists tie the parts together by position: sheetNames
 * gives worksheet file numbers and relationship ids, formats gives style indexes. finish comes
 * last because the workbook, styles and content types need both lists complete.
 */
#include "XlsxWriter.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

} // namespace

XlsxWriter::XlsxWriter(bool oneSheet)
    : oneSheet(oneSheet)
{
}

bool XlsxWriter::open(const QString& path, const QString& title)
{
    this->title = title;
    return zip.open(path);
}

bool XlsxWriter::numberOf(const QString& text, double* value)
{
    // Commas must group by threes: "1,234" matches, while "12,34" does not and stays text, as do
    // "5." and ".5".
    static const QRegularExpression number(QStringLiteral("^\\(?-?(\\d{1,3}(,\\d{3})+|\\d+)(\\.\\d+)?\\)?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return false;
    const bool open = t.startsWith(u'(');
    const bool close = t.endsWith(u')');
    // The pattern lets a lone parenthesis through, so the pair is checked here.
    if (open != close)
        return false;
    QString digits = t;
    digits.remove(u'(').remove(u')').remove(u',');
    // A double holds 15 significant decimal digits, so longer text stays text rather than being
    // rounded. The count includes a minus and the point, which makes the limit slightly stricter.
    if (digits.size() > 15)
        return false;
    if (digits.startsWith(u'0') && digits.size() >= 2 && digits[1] != u'.')
        return false;
    bool ok = false;
    const double read = digits.toDouble(&ok);
    if (!ok)
        return false;
    *value = open ? -read : read;
    return true;
}

QString XlsxWriter::numberFormat(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype point = t.indexOf(u'.');
    // "(1,234.50)" has 10 characters with the point at index 6, so 10 - 6 - 1 - 1 leaves 2
    // decimals and the result is "#,##0.00;(#,##0.00)". This relies on text that numberOf
    // accepted, with one point at most.
    const qsizetype decimals = point < 0 ? 0 : t.size() - point - 1 - (t.endsWith(u')') ? 1 : 0);
    const bool grouped = t.contains(u',');
    const bool parentheses = t.startsWith(u'(');
    if (!grouped && !parentheses && decimals <= 0)
        return {};
    QString format = grouped ? QStringLiteral("#,##0") : QStringLiteral("0");
    if (decimals > 0)
        format += QLatin1Char('.') + QString(decimals, QLatin1Char('0'));
    return parentheses ? QStringLiteral("%1;(%1)").arg(format) : format;
}

QString XlsxWriter::columnLetters(int column)
{
    QString letters;
    // One is taken off before each division because these letters have no zero digit. Column 27
    // starts with n = 28, which gives B, then n = 27 / 26 = 1 gives A, so the result is "AB".
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

QString XlsxWriter::columnWidth(double points)
{
    // 100 points give 100 / 5.6 + 2 = 19.86, written as 19.9; 10 points would give 3.8 and are
    // raised to 6.0.
    return QString::number(std::clamp(points / 5.6 + 2, 6.0, 80.0), 'f', 1);
}

bool XlsxWriter::addPage(const OfficeExport::Page& page)
{
    QList<double> pageWidths;
    const QList<QMap<int, QString>> rows = OfficeExport::tableOf(page.words, &pageWidths);

    if (oneSheet) {
        // Row numbers run on across pages: if the rows so far end at 10, the count moves to 11 and
        // the new page's rows start at 12.
        if (!started && rowNumber == 0)
            started = true;
        else if (rowNumber > 0)
            ++rowNumber;  // one empty row between two pages
        // A sheet has one width per column, so the widest page wins: [100, 50] and [80, 120, 40]
        // become [100, 120, 40].
        for (qsizetype i = 0; i < pageWidths.size(); ++i) {
            while (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], pageWidths[i]);
        }
    } else {
        rowNumber = 0;
        widths = pageWidths;
    }

    for (const QMap<int, QString>& row : rows) {
        ++rowNumber;
        QString cellsXml;
        // QMap iterates in ascending key order, which keeps the cells of a row in column order as
        // the format requires.
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            const QString ref = columnLetters(it.key()) + QString::number(rowNumber);
            double value = 0;
            if (numberOf(it.value(), &value)) {
                const QString format = numberFormat(it.value());
                QString style;
                if (!format.isEmpty()) {
                    qsizetype index = formats.indexOf(format);
                    if (index < 0) {
                        formats.append(format);
                        index = formats.size() - 1;
                    }
                    // Style 0 is the general one, so formats[0] is style 1; finish must write its
                    // xf elements in the same order.
                    style = QStringLiteral(" s=\"%1\"").arg(index + 1);
                }
                cellsXml += QStringLiteral("<c r=\"%1\"%2><v>%3</v></c>").arg(ref, style, QString::number(value, 'g', 15));
                ++numbers;
            } else {
                // Both values go into a single arg call, so a "%1" inside the cell text isn't
                // taken for a placeholder. The row element below is filled the same way for the
                // same reason.
                cellsXml += QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">%2</t></is></c>")
                                .arg(ref, OfficeExport::xmlEscape(it.value()));
            }
            ++cells;
        }
        rowsXml += QStringLiteral("<row r=\"%1\">%2</row>").arg(QString::number(rowNumber), cellsXml);
    }
    ++pages;

    if (oneSheet)
        return true;
    return writeWorksheet(QStringLiteral("Page %1").arg(page.page));
}

bool XlsxWriter::writeWorksheet(const QString& name)
{
    QString cols;
    for (qsizetype i = 0; i < widths.size(); ++i)
        cols += QStringLiteral("<col min=\"%1\" max=\"%1\" width=\"%2\" customWidth=\"1\"/>")
                    .arg(QString::number(i + 1), columnWidth(widths[i]));
    if (!cols.isEmpty())
        cols = QStringLiteral("<cols>") + cols + QStringLiteral("</cols>");

    const QString part = QLatin1String(OfficeExport::kXmlDeclaration)
        + QStringLiteral("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">")
        + cols + QStringLiteral("<sheetData>") + rowsXml + QStringLiteral("</sheetData></worksheet>");

    // Appending first makes the list size the one-based file number, which finish rebuilds from
    // the position. Excel limits sheet names to 31 characters.
    sheetNames.append(name.left(31));
    rowsXml.clear();
    return zip.add(QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheetNames.size()), part.toUtf8(), true);
}

bool XlsxWriter::finish()
{
    if (oneSheet && !writeWorksheet(QStringLiteral("Pages")))
        return false;
    // A workbook needs at least one sheet, so a document without pages gets an empty one.
    if (sheetNames.isEmpty() && !writeWorksheet(QStringLiteral("Page 1")))
        return false;

    QString sheets, rels, overrides;
    for (qsizetype i = 1; i <= sheetNames.size(); ++i) {
        const QString n = QString::number(i);
        // The r:id here and the Id of the relationship below must agree; rIdStyles can't clash
        // with them, as these end in a number.
        sheets += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%2\"/>")
                      .arg(OfficeExport::xmlEscape(sheetNames[i - 1]), n);
        rels += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"%2/worksheet\" Target=\"worksheets/sheet%1.xml\"/>")
                    .arg(n, kRelationships);
        overrides += QStringLiteral("<Override PartName=\"/xl/worksheets/sheet%1.xml\" "
                                    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>")
                         .arg(n);
    }
    rels += QStringLiteral("<Relationship Id=\"rIdStyles\" Type=\"%1/styles\" Target=\"styles.xml\"/>").arg(kRelationships);

    const QString decl = QLatin1String(OfficeExport::kXmlDeclaration);
    const QString workbook = decl
        + QStringLiteral("<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:r=\"%1\"><sheets>").arg(kRelationships)
        + sheets + QStringLiteral("</sheets></workbook>");
    // Custom number formats are numbered from 164, after the built-in ones.
    QString numFmts;
    QString xfs = QStringLiteral("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
    for (qsizetype i = 0; i < formats.size(); ++i) {
        numFmts += QStringLiteral("<numFmt numFmtId=\"%1\" formatCode=\"%2\"/>")
                       .arg(164 + i)
                       .arg(OfficeExport::xmlEscape(formats[i]));
        xfs += QStringLiteral("<xf numFmtId=\"%1\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                              "applyNumberFormat=\"1\"/>")
                   .arg(164 + i);
    }
    if (!numFmts.isEmpty())
        numFmts = QStringLiteral("<numFmts count=\"%1\">%2</numFmts>").arg(formats.size()).arg(numFmts);
    // numFmts must come before fonts, and Excel reserves the first two fills for none and gray125.
    const QString styles = decl
        + QStringLiteral("<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">") + numFmts
        + QStringLiteral(
              "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
              "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
              "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
              "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
              "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>")
        + QStringLiteral("<cellXfs count=\"%1\">%2</cellXfs>").arg(formats.size() + 1).arg(xfs)
        + QStringLiteral("<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
                         "</styleSheet>");
    const QString types = OfficeExport::contentTypesXml(
        QStringLiteral("<Override PartName=\"/xl/workbook.xml\" "
                       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                       "<Override PartName=\"/xl/styles.xml\" "
                       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>")
        + overrides);
    const QString workbookRels = decl
        + QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">")
        + rels + QStringLiteral("</Relationships>");

    const QList<std::pair<QString, QString>> parts {
        {QStringLiteral("[Content_Types].xml"), types},
        {QStringLiteral("_rels/.rels"),
         OfficeExport::packageRelsXml(kRelationships + QStringLiteral("/officeDocument"), QStringLiteral("xl/workbook.xml"))},
        {QStringLiteral("docProps/core.xml"), OfficeExport::corePropsXml(title)},
        {QStringLiteral("docProps/app.xml"), OfficeExport::appPropsXml()},
        {QStringLiteral("xl/workbook.xml"), workbook},
        {QStringLiteral("xl/styles.xml"), styles},
        {QStringLiteral("xl/_rels/workbook.xml.rels"), workbookRels},
    };
    // The first part that fails ends the loop before zip.close, so a true result means that every
    // part was added and the package was closed.
    for (const auto& [name, text] : parts) {
        if (!zip.add(name, text.toUtf8(), true))
            return false;
    }
    return zip.close();
}
