#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QStringList>

// Measuring on drawings: length units, drawing scales, measured lengths and areas with their
// texts, and measurements written into documents as annotations. Pure functions and plain values
// without state: the arithmetic runs on the GUI thread and on the document engine's worker
// thread alike; the document functions run on the worker thread.
namespace Measure {

// PDF points (1/72 inch) per unit: "pt", "in", "ft", "yd", "mi", "mm", "cm", "m", "km", compared
// exactly. Any other text, the empty one too, counts as 1 point per unit.
double pointsPer(const QString& unit);
// The units offered for the page side of a scale, and for the real side, in menu order.
QStringList pageUnits();
QStringList realUnits();

// A drawing scale: `pageValue` `pageUnit` on the page stand for `realValue` `realUnit` in
// reality. The default is 1 in = 1 in with two decimals.
struct Scale {
    double pageValue = 1;
    QString pageUnit = QStringLiteral("in");
    double realValue = 1;
    QString realUnit = QStringLiteral("in"); // any text; the unit of every value text
    int precision = 2;                       // decimals of value texts
    bool fromDocument = false;               // read from a viewport of the page, not set by the user
    // The unit of areas and how many of it a square point is, when a document's scale says so;
    // empty and 0: "sq " + realUnit and the square of realPerPoint().
    QString areaUnit;
    double areaPerSquarePoint = 0;

    // Real units per PDF point; 1 when the page side is not a positive length.
    double realPerPoint() const;
    // "1 in = 10 ft": each value in general notation with at most 6 significant digits.
    QString label() const;
    // The scale under which a line of `pagePoints` points is `realLength` `realUnit` long, with
    // one inch on the page side (realValue 1 when pagePoints is not above 0).
    static Scale calibrated(double pagePoints, double realLength, const QString& realUnit, int precision);
};

// One measurement to write into a document.
struct Spec {
    int page = 0; // 0-based
    int kind = 0; // 0 distance, 1 perimeter, 2 area
    // The measured points in order. Top-left page points when handed to the engine, PDF user
    // space when handed to addAnnotations.
    QPolygonF points;
    Scale scale;
    QColor color;
    QString author;
    QString name; // the annotation's /NM; empty makes one up
    // The value as measured where it was shown (points, or square points for an area); negative:
    // measured from `points`. The written text then says what the user was shown, not a value
    // measured again from points moved to another grid.
    double value = -1;
};

// "Distance", "Perimeter", "Area"; empty for any other kind.
QString kindName(int kind);
// The length of the open path through the points (no closing segment); 0 for fewer than two.
double length(const QPolygonF& points);
// The area the closed polygon encloses (shoelace formula, orientation ignored); 0 for fewer than
// three points.
double area(const QPolygonF& points);
// A value in points (kind 2: square points) as text in the scale's real unit: "2.00 in",
// "1.00 sq in" (or in its area unit).
QString valueText(int kind, double value, const Scale& scale);

// Writes every spec (points in PDF user space of its page) as a Line, PolyLine or Polygon
// measurement annotation with its own appearance and returns the rewritten document. A spec on
// a page the document does not have, or with fewer than two points, is skipped. `names` gets the
// /NM of every annotation written, in order. Empty bytes and the reason in *error on failure;
// names appended before the failure then name nothing.
QByteArray addAnnotations(const QByteArray& bytes, const QByteArray& password, const QList<Spec>& specs,
                          QList<QString>* names, QString* error);

// The scale of the last viewport (/VP) of page `page` whose rectangle holds `at` (PDF user space)
// and whose measure dictionary gives a usable rectilinear scale: the conversion of /X, then those
// of its /D (distances) and /A (areas) number formats in order, each to the unit of the last. False, *out untouched, when there
// is none or the document cannot be read.
bool viewportScale(const QByteArray& bytes, const QByteArray& password, int page, QPointF at, Scale* out);

// The writer's number text: four decimals, trailing zeros and point removed ("0.0139", "2").
QString measureNumber(double x);
// A scale's conversion factor: six significant digits, so that a reader computing a value from it
// gets the value text shown ("0.0176389", "0.000352778").
QString measureFactor(double x);
// A PDF literal string of the text: UTF-16 units below 256 as bytes, others as "?", with "(",
// ")" and "\" escaped.
QByteArray measureLiteral(const QString& s);

} // namespace Measure
