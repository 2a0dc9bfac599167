/*
 * Turns lengths and areas measured in PDF points into real-world values and their texts. A Scale
 * gives real units per point through pointsPer(), and valueText() applies that factor once for
 * lengths and twice for areas. The measure functions at the end format numbers and strings in PDF
 * syntax.
 */
#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Measure {

double pointsPer(const QString& unit)
{
    // 72 divided by the unit's length in inches, as the compiler computes it.
    static const std::pair<const char*, double> kUnits[] = {
        {"pt", 1},           {"in", 72},          {"ft", 864},         {"yd", 2592},
        {"mi", 4561920},     {"mm", 72 / 25.4},   {"cm", 72 / 2.54},   {"m", 72 / 0.0254},
        {"km", 72 / 0.0000254},
    };
    // The match is case-sensitive, so "IN" falls through to 1.
    for (const auto& [name, points] : kUnits) {
        if (unit == QLatin1String(name))
            return points;
    }
    return 1;
}

QStringList pageUnits()
{
    return {QStringLiteral("pt"), QStringLiteral("in"), QStringLiteral("mm"), QStringLiteral("cm")};
}

QStringList realUnits()
{
    return {QStringLiteral("pt"), QStringLiteral("in"), QStringLiteral("ft"), QStringLiteral("yd"), QStringLiteral("mi"),
            QStringLiteral("mm"), QStringLiteral("cm"), QStringLiteral("m"),  QStringLiteral("km")};
}

double Scale::realPerPoint() const
{
    const double points = pageValue * pointsPer(pageUnit);
    // For 1 in = 10 ft this is 10 / 72 = 0.139 ft per point. The test also prevents a division by
    // zero.
    return points > 0 ? realValue / points : 1;
}

QString Scale::label() const
{
    // One arg() call with all four texts replaces the markers together, so a "%1" inside a unit
    // name stays as it is.
    return QStringLiteral("%1 %2 = %3 %4")
        .arg(QString::number(pageValue, 'g', 6), pageUnit, QString::number(realValue, 'g', 6), realUnit);
}

Scale Scale::calibrated(double pagePoints, double realLength, const QString& realUnit, int precision)
{
    Scale scale;
    // The page side keeps its default of 1 in. A 144-point line said to be 20 ft long gives 20 x
    // 72 / 144 = 10, so 1 in = 10 ft.
    scale.realValue = pagePoints > 0 ? realLength * 72 / pagePoints : 1;
    scale.realUnit = realUnit;
    scale.precision = precision;
    return scale;
}

QString kindName(int kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("Distance");
    case 1:
        return QStringLiteral("Perimeter");
    case 2:
        return QStringLiteral("Area");
    default:
        return {};
    }
}

double length(const QPolygonF& points)
{
    double sum = 0;
    for (qsizetype i = 1; i < points.size(); ++i)
        sum += std::hypot(points[i].x() - points[i - 1].x(), points[i].y() - points[i - 1].y());
    return sum;
}

double area(const QPolygonF& points)
{
    const qsizetype n = points.size();
    if (n < 3)
        return 0;
    double twice = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF& a = points[i];
        // The modulo joins the last point to the first and so closes the polygon.
        const QPointF& b = points[(i + 1) % n];
        twice += a.x() * b.y() - a.y() * b.x();
    }
    // The sum's sign depends on the drawing direction, hence the absolute value.
    return std::abs(twice) / 2;
}

QString valueText(int kind, double value, const Scale& scale)
{
    const double r = scale.realPerPoint();
    // A document's own area unit needs both its factor and its name; otherwise the length factor
    // is squared below.
    if (kind == 2 && scale.areaPerSquarePoint > 0 && !scale.areaUnit.isEmpty())
        return QStringLiteral("%1 %2").arg(value * scale.areaPerSquarePoint, 0, 'f', scale.precision).arg(scale.areaUnit);
    if (kind == 2)
        return QStringLiteral("%1 sq %2").arg(value * r * r, 0, 'f', scale.precision).arg(scale.realUnit);
    return QStringLiteral("%1 %2").arg(value * r, 0, 'f', scale.precision).arg(scale.realUnit);
}

namespace {

// `x` in fixed notation with `decimals`, its trailing zeros and point removed.
QString fixedTrimmed(double x, int decimals)
{
    QString text = QString::number(x, 'f', decimals);
    // Without the test for a point, "100" would shrink to "1". "2.5000" becomes "2.5" and "2.0000"
    // becomes "2".
    while (text.contains(u'.') && (text.endsWith(u'0') || text.endsWith(u'.')))
        text.chop(1);
    return text;
}

} // namespace

QString measureNumber(double x)
{
    QString text = fixedTrimmed(x, 4);
    // A tiny negative value rounds to "-0", which is no number a reader expects.
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

QString measureFactor(double x)
{
    // The logarithm below needs a positive, finite number.
    if (!(x > 0) || !std::isfinite(x))
        return measureNumber(x);
    // Six significant digits in fixed notation (a PDF number has no exponent).
    return fixedTrimmed(x, std::clamp(5 - int(std::floor(std::log10(x))), 0, 15));
}

QByteArray measureLiteral(const QString& s)
{
    QByteArray out("(");
    for (const QChar c : s) {
        const char16_t unit = c.unicode();
        if (unit >= 256) {
            out += '?';
            continue;
        }
        if (unit == u'(' || unit == u')' || unit == u'\\')
            out += '\\';
        out += char(unit);
    }
    out += ')';
    return out;
}

} // namespace Measure
