/*
 * Puts numbers and dates into PDF text form, examines appearance stream text and rounds
 * coordinates to a grid. The functions keep no results between calls and don't depend on one
 * another, save that pdfDateNow() feeds the current time to pdfDate().
 */
#include "AnnotUtil.h"

#include <QRegularExpression>

#include <climits>
#include <cmath>

QString pdfNumber(double value)
{
    QString text = QString::number(value, 'f', 2);
    if (text.contains(QLatin1Char('.'))) {
        // Zeros go before the point: 600.00 becomes 600. and then 600, its own zeros untouched.
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString pdfDate(const QDateTime& local)
{
    const int offset = local.offsetFromUtc();
    // Odd seconds are dropped: an offset of -5400 gives 90 and so -01'30'.
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("D:%1%2%3'%4'")
        .arg(local.toString(QStringLiteral("yyyyMMddHHmmss")), offset > -60 ? QStringLiteral("+") : QStringLiteral("-"))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString pdfDateNow()
{
    return pdfDate(QDateTime::currentDateTime());
}

namespace AnnotUtil {

bool selfContained(const QString& content)
{
    // Operands may stand between the name and the operator ("/F1 12 Tf"): the name is used all
    // the same.
    static const QRegularExpression kNamedResource(
        QStringLiteral("/[^\\s/\\[\\]<>()]+\\s+(?:[-+.\\d]+\\s+)*(gs|Do|Tf|sh|cs|CS|scn|SCN)\\b"));
    return !kNamedResource.match(content).hasMatch();
}

QString withoutOpacityLine(const QString& content)
{
    static const QString kLine = QStringLiteral("/XqCA gs\n");
    return content.startsWith(kLine) ? content.mid(kLine.size()) : content;
}

int gridPixel(double v)
{
    // NaN and out-of-range values are caught before the cast to int, which is undefined for them.
    if (std::isnan(v))
        return 0;
    const double scaled = std::round(16 * v);   // halves away from zero
    if (scaled >= double(INT_MAX))
        return INT_MAX;
    if (scaled <= double(INT_MIN))
        return INT_MIN;
    return int(scaled);
}

} // namespace AnnotUtil
