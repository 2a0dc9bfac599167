/*
 * Writes measurement annotations into a PDF held in memory, and reads back the drawing scale that
 * a page's viewports declare, both through qpdf. For writing, addAnnotations opens the document,
 * has measurement build one annotation per usable spec, hangs each on its page's /Annots and
 * serialises the result into new bytes. For reading, viewportScale walks the page's /VP array and
 * viewportScaleOf turns a matching entry into a Scale. Both paths share openPages, and each call
 * has a QPDF of its own, so nothing is kept between calls. Failures surface as qpdf exceptions,
 * which are caught only in these two outer functions.
 */
#include "Measure.h"
#include "QpdfWriteReady.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDateTime>
#include <QRectF>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

// Measurements written into documents and drawing scales read from them, through qpdf.

namespace Measure {
namespace {

std::vector<QPDFPageObjectHelper> openPages(QPDF& pdf, const QByteArray& bytes, const QByteArray& password)
{
    pdf.setSuppressWarnings(true);
    // qpdf reads from this memory without copying it, and resolves objects lazily, so `bytes` has
    // to outlive `pdf`.
    pdf.processMemoryFile("document", bytes.constData(), size_t(bytes.size()),
                          password.isEmpty() ? nullptr : password.constData());
    // The vector is in page order, so a zero-based page number indexes it directly.
    return QPDFPageDocumentHelper(pdf).getAllPages();
}

std::string text(const QString& s)
{
    // Gives plain UTF-8, which suits PDF syntax and dates; text that a person reads goes through
    // unicode() instead.
    return s.toStdString();
}

QPDFObjectHandle unicode(const QString& s)
{
    // qpdf takes UTF-8 here and picks the PDF string encoding itself, so letters outside Latin
    // survive in the annotation's text entries.
    return QPDFObjectHandle::newUnicodeString(s.toUtf8().toStdString());
}

bool finitePoints(const QPolygonF& points)
{
    // An empty polygon passes too; addAnnotations checks the number of points separately.
    return std::all_of(points.begin(), points.end(),
                       [](const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); });
}

// Helvetica's advance widths at size 1 for the digits, the space and the point; 0.5 for all else.
double captionWidth(const QString& caption)
{
    // Example: "1.25 m" has three digits, a point, a space and a letter: 1.668 + 0.556 + 0.5 =
    // 2.724, which is about 24.5 points at size 9.
    double sum = 0;
    for (const QChar c : caption) {
        if (c.category() == QChar::Number_DecimalDigit)
            sum += 0.556;
        else if (c == u' ' || c == u'.')
            sum += 0.278;
        else
            sum += 0.5;
    }
    // The 9 is the font size that appearance() sets with Tf; the two must change together or the
    // white box no longer fits the text.
    return 9 * sum;
}

QString colorText(const QColor& color)
{
    // Three components from 0 to 1, as the operators RG and rg take them; alpha is left out.
    return measureNumber(color.redF()) + u' ' + measureNumber(color.greenF()) + u' ' + measureNumber(color.blueF());
}

QByteArray measureDictionary(const Scale& scale)
{
    const QByteArray unit = measureLiteral(scale.realUnit);
    // /D of a number format is a denominator, not a count of digits: precision 2 gives 100,
    // precision 0 or below gives 1.
    const QByteArray places = QByteArray("1") + QByteArray(std::max(scale.precision, 0), '0');
    // Areas in a unit of their own convert from the square of the distance unit.
    const double r = scale.realPerPoint();
    // The test of r also keeps the division below from dividing by zero.
    const bool ownArea = scale.areaPerSquarePoint > 0 && !scale.areaUnit.isEmpty() && r > 0;
    const QByteArray areaUnit = measureLiteral(ownArea ? scale.areaUnit : QStringLiteral("sq ") + scale.realUnit);
    // /A starts from the squared unit of /X, so the factor leaves out what /X already converts.
    // With r = 0.5 and 0.000025 area units per square point it is 0.000025 / 0.25 = 0.0001;
    // viewportScaleOf multiplies it back in the same way.
    const QByteArray areaFactor = ownArea ? measureFactor(scale.areaPerSquarePoint / (r * r)).toLatin1() : "1";
    return "<< /Type /Measure /Subtype /RL /R " + measureLiteral(scale.label()) +
           " /X [ << /Type /NumberFormat /U " + unit + " /C " + measureFactor(r).toLatin1() +
           " /D " + places + " /RD (.) >> ] /D [ << /Type /NumberFormat /U " + unit + " /C 1 /D " + places +
           " >> ] /A [ << /Type /NumberFormat /U " + areaUnit + " /C " + areaFactor + " /D " + places +
           " >> ] /O [0 0] >>";
}

// The appearance: the measured path, a cross at every point and the value on a white box, drawn
// in the page's own coordinates.
QByteArray appearance(const Spec& spec, const QRectF& caption, const QString& value)
{
    // Numbers go through measureNumber so that they come out as PDF syntax.
    auto n = [](double v) { return measureNumber(v).toLatin1(); };
    const QByteArray color = colorText(spec.color).toLatin1();
    QByteArray content = color + " RG 1 w\n";
    for (qsizetype i = 0; i < spec.points.size(); ++i) {
        const QPointF& p = spec.points[i];
        // The first point starts the path with m, and each later one adds a segment with l.
        content += n(p.x()) + ' ' + n(p.y()) + (i == 0 ? " m\n" : " l\n");
    }
    // Lower-case s closes the path before stroking, which draws the area's last side; S leaves the
    // path open.
    content += spec.kind == 2 ? "s\n" : "S\n";
    for (const QPointF& p : spec.points) {
        content += n(p.x() - 3) + ' ' + n(p.y()) + " m " + n(p.x() + 3) + ' ' + n(p.y()) + " l " + n(p.x()) + ' ' +
                   n(p.y() - 3) + " m " + n(p.x()) + ' ' + n(p.y() + 3) + " l S\n";
    }
    // (In user space with y up, the rectangle's top() is its lower edge.)
    content += "1 g " + n(caption.left()) + ' ' + n(caption.top()) + ' ' + n(caption.width()) + ' ' +
               n(caption.height()) + " re f\n";
    // The text starts 2 points in and 3 up from the box's lower left corner, matching the margin
    // of 2 on either side that measurement() adds to the caption's width.
    content += "BT /Helv 9 Tf " + color + " rg " + n(caption.left() + 2) + ' ' + n(caption.top() + 3) + " Td " +
               measureLiteral(value) + " Tj ET\n";
    return content;
}

// Builds the array as text and parses it, so its numbers are formatted by measureNumber like those
// in the content stream.
QPDFObjectHandle numberArrayText(std::initializer_list<double> values)
{
    QString array = QStringLiteral("[");
    for (double v : values)
        array += (array.size() > 1 ? QStringLiteral(" ") : QString()) + measureNumber(v);
    return QPDFObjectHandle::parse(text(array + u']'));
}

// The annotation of one spec on `page`; its /NM in *name.
QPDFObjectHandle measurement(QPDF& pdf, const Spec& spec, QPDFObjectHandle page, QString* name)
{
    // A value of 0 or more is taken as given; a negative one asks for it to be computed from the
    // points.
    const double value = spec.value >= 0 ? spec.value : spec.kind == 2 ? area(spec.points) : length(spec.points);
    const QString valueString = valueText(spec.kind, value, spec.scale);

    // Rectangles here are in PDF user space with y up: top() is the lower edge.
    const QRectF bounds = spec.points.boundingRect().adjusted(-6, -6, 6, 6);
    // Needs at least two points, which addAnnotations checks beforehand. A distance is captioned
    // at the middle of its line, other kinds at the centre of their bounding box.
    const QPointF anchor = spec.kind == 0 ? (spec.points[0] + spec.points[1]) / 2 : spec.points.boundingRect().center();
    const double w = captionWidth(valueString);
    // With the anchor at (100, 200) and w = 24, the box runs from x 86 to 114 and y 202 to 215,
    // and the text starts at (88, 205).
    const QRectF caption(anchor.x() - w / 2 - 2, anchor.y() + 2, w + 4, 13);
    // The union of path and caption, since a short line is narrower than its own caption and
    // viewers clip the appearance to its box. A line from (100, 200) to (110, 200) with w = 24 has
    // bounds 94 to 116 but a caption from 91 to 119, so left is 91 and right 119.
    const double left = std::min(bounds.left(), caption.left());
    const double bottom = std::min(bounds.top(), caption.top());
    const double right = std::max(bounds.right(), caption.right());
    const double top = std::max(bounds.bottom(), caption.bottom());

    QPDFObjectHandle points = QPDFObjectHandle::newArray();
    for (const QPointF& p : spec.points) {
        // Coordinates are kept to three decimals, as a flat list x, y, x, y.
        points.appendItem(QPDFObjectHandle::newReal(p.x(), 3, true));
        points.appendItem(QPDFObjectHandle::newReal(p.y(), 3, true));
    }

    QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
    annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    if (spec.kind == 0) {
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Line"));
        annot.replaceKey("/L", points);
        annot.replaceKey("/IT", QPDFObjectHandle::newName("/LineDimension"));
        annot.replaceKey("/LE", QPDFObjectHandle::parse("[/OpenArrow /OpenArrow]"));
        annot.replaceKey("/Cap", QPDFObjectHandle::newBool(true));
        annot.replaceKey("/Subj", unicode(QStringLiteral("Distance Measurement")));
    } else if (spec.kind == 2) {
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Polygon"));
        annot.replaceKey("/Vertices", points);
        annot.replaceKey("/IT", QPDFObjectHandle::newName("/PolygonDimension"));
        annot.replaceKey("/Subj", unicode(QStringLiteral("Area Measurement")));
    } else {
        // Every kind other than 0 and 2 ends here, in line with the open path in appearance() and
        // the use of length() above.
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/PolyLine"));
        annot.replaceKey("/Vertices", points);
        annot.replaceKey("/IT", QPDFObjectHandle::newName("/PolyLineDimension"));
        annot.replaceKey("/Subj", unicode(QStringLiteral("Perimeter Measurement")));
    }
    annot.replaceKey("/Measure", QPDFObjectHandle::parse(measureDictionary(spec.scale).toStdString()));
    QPDFObjectHandle rect = numberArrayText({left, bottom, right, top});
    annot.replaceKey("/Rect", rect);
    annot.replaceKey("/Contents", unicode(valueString));
    *name = spec.name.isEmpty() ? QStringLiteral("quillmar-measure-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                : spec.name;
    // The same name goes back through *name, so the caller can find this annotation again.
    annot.replaceKey("/NM", unicode(*name));
    annot.replaceKey("/T", unicode(spec.author));
    annot.replaceKey("/M", QPDFObjectHandle::newString(
                               text(QStringLiteral("D:") +
                                    QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")) + u'Z')));
    annot.replaceKey("/C", numberArrayText({spec.color.redF(), spec.color.greenF(), spec.color.blueF()}));
    annot.replaceKey("/BS", QPDFObjectHandle::parse("<< /W 1 /S /S >>"));
    // 4 is the Print flag, without which viewers leave the annotation off paper.
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));

    const QByteArray content = appearance(spec, caption, valueString);
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, content.toStdString());
    QPDFObjectHandle streamDict = stream.getDict();
    streamDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    streamDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // The box equals /Rect and the form has no /Matrix, so a viewer maps the content onto the page
    // unscaled and unshifted; this is what lets appearance() use page coordinates. The copy keeps
    // the two entries from sharing one array object.
    streamDict.replaceKey("/BBox", rect.shallowCopy());
    // The name /Helv must match the one the content stream selects with Tf. Helvetica is a
    // standard PDF font, so no font file is embedded.
    streamDict.replaceKey("/Resources",
                          QPDFObjectHandle::parse("<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont "
                                                  "/Helvetica /Encoding /WinAnsiEncoding >> >> >>"));
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", stream);
    annot.replaceKey("/AP", ap);
    annot.replaceKey("/P", page);
    // Made indirect so that /Annots holds a reference to it rather than the whole dictionary.
    return pdf.makeIndirectObject(annot);
}

// A number of a PDF array; anything else counts as 0.
double numberAt(QPDFObjectHandle array, int index)
{
    QPDFObjectHandle item = array.getArrayItem(index);
    return item.isNumber() ? item.getNumericValue() : 0;
}

// A chain of number formats (/D or /A of a measure dictionary): the product of their /C factors,
// each converting from the unit before it, and the unit of the last one that names one. False
// when there is no chain, or a factor is no positive number.
bool formatChain(QPDFObjectHandle formats, double* factor, QString* unit)
{
    // A longer chain is refused, which bounds the work a document can ask for.
    constexpr int kMostFormats = 16;
    if (!formats.isArray() || formats.getArrayNItems() < 1 || formats.getArrayNItems() > kMostFormats)
        return false;
    double product = 1;
    QString last;
    for (int i = 0; i < formats.getArrayNItems(); ++i) {
        QPDFObjectHandle format = formats.getArrayItem(i);
        // Anything but a dictionary yields null, then 0, and fails the test below; so `format` is
        // a dictionary by the time /U is read.
        QPDFObjectHandle c = format.isDictionary() ? format.getKey("/C") : QPDFObjectHandle::newNull();
        const double value = c.isNumber() ? c.getNumericValue() : 0;
        if (!std::isfinite(value) || value <= 0)
            return false;
        // From yards, factors 3 and 12 give 36, with the unit of the second format if it names
        // one.
        product *= value;
        if (QPDFObjectHandle u = format.getKey("/U"); u.isString())
            last = QString::fromStdString(u.getUTF8Value());
    }
    // Finite factors can still overflow to infinity or underflow to 0 when multiplied. The outputs
    // are written only after this test.
    if (!std::isfinite(product) || product <= 0)
        return false;
    *factor = product;
    *unit = last;
    return true;
}

// Whether viewport `vp` holds `at` and gives a scale; its scale in *scale.
bool viewportScaleOf(QPDFObjectHandle vp, QPointF at, Scale* scale)
{
    if (!vp.isDictionary())
        return false;
    QPDFObjectHandle measure = vp.getKey("/Measure");
    if (!measure.isDictionary())
        return false;
    QPDFObjectHandle subtype = measure.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/RL")
        return false;
    // A viewport without a usable box is taken to cover the whole page. The corners may come in
    // either order, and the edges count as inside.
    QPDFObjectHandle box = vp.getKey("/BBox");
    if (box.isArray() && box.getArrayNItems() >= 4) {
        const double x0 = numberAt(box, 0), y0 = numberAt(box, 1), x1 = numberAt(box, 2), y1 = numberAt(box, 3);
        if (at.x() < std::min(x0, x1) || at.x() > std::max(x0, x1) || at.y() < std::min(y0, y1) ||
            at.y() > std::max(y0, y1))
            return false;
    }
    QPDFObjectHandle x = measure.getKey("/X");
    if (!x.isArray() || x.getArrayNItems() < 1)
        return false;
    QPDFObjectHandle format = x.getArrayItem(0);
    if (!format.isDictionary())
        return false;
    QPDFObjectHandle c = format.getKey("/C");
    if (!c.isNumber())
        return false;
    // A factor of 0 or below would read every length as 0 or negative, and pass for the
    // drawing's own scale: such a viewport counts as one without a factor.
    const double factor = c.getNumericValue();
    if (!std::isfinite(factor) || factor <= 0)
        return false;
    QPDFObjectHandle u = format.getKey("/U");
    QString unit = u.isString() ? QString::fromStdString(u.getUTF8Value()) : QStringLiteral("units");
    // Distances and areas go on from the unit of /X through their own formats, in order.
    double distance = factor;
    double chained = 0;
    QString chainUnit;
    if (formatChain(measure.getKey("/D"), &chained, &chainUnit) && std::isfinite(factor * chained)) {
        distance = factor * chained;
        if (!chainUnit.isEmpty())
            unit = chainUnit;
    }
    scale->pageValue = 1;
    scale->pageUnit = QStringLiteral("in");
    // /C counts real units per point, and an inch has 72 points: a factor of 0.5 m reads as 1 in =
    // 36 m.
    scale->realValue = distance * 72;
    scale->realUnit = unit;
    scale->precision = 2;
    scale->fromDocument = true;
    QPDFObjectHandle y = measure.getKey("/Y");
    QPDFObjectHandle yFormat = y.isArray() && y.getArrayNItems() >= 1 ? y.getArrayItem(0) : QPDFObjectHandle::newNull();
    QPDFObjectHandle yc = yFormat.isDictionary() ? yFormat.getKey("/C") : QPDFObjectHandle::newNull();
    // Without a usable /Y, the vertical scale is that of /X. It is used for areas only.
    const double yFactor = yc.isNumber() && std::isfinite(yc.getNumericValue()) && yc.getNumericValue() > 0
        ? yc.getNumericValue()
        : factor;
    // Starts from the /X and /Y factors, not from `distance`, because /A does not follow on from
    // /D. For 0.5 by 0.5 and a chain of 0.0001 this gives 0.000025 per square point. If the chain
    // names no unit, the area fields keep their defaults.
    if (formatChain(measure.getKey("/A"), &chained, &chainUnit) && !chainUnit.isEmpty()
        && std::isfinite(factor * yFactor * chained)) {
        scale->areaPerSquarePoint = factor * yFactor * chained;
        scale->areaUnit = chainUnit;
    }
    return true;
}

} // namespace

QByteArray addAnnotations(const QByteArray& bytes, const QByteArray& password, const QList<Spec>& specs,
                          QList<QString>* names, QString* error)
{
    try {
        QPDF pdf;
        std::vector<QPDFPageObjectHelper> pages = openPages(pdf, bytes, password);
        // Unusable specs are skipped without an error, so `names` holds one entry per annotation
        // written and need not line up with `specs`.
        for (const Spec& spec : specs) {
            // A point that is no finite number has no place on the page and no text in a PDF file.
            if (spec.page < 0 || size_t(spec.page) >= pages.size() || spec.points.size() < 2 ||
                !finitePoints(spec.points))
                continue;
            QPDFObjectHandle page = pages[size_t(spec.page)].getObjectHandle();
            QString name;
            QPDFObjectHandle annot = measurement(pdf, spec, page, &name);
            // Covers a page with no /Annots as well as one whose entry is something else.
            if (!page.getKey("/Annots").isArray())
                page.replaceKey("/Annots", QPDFObjectHandle::newArray());
            // The handle refers to the page's own array, so appending changes the page, even where
            // the array is an indirect object.
            page.getKey("/Annots").appendItem(annot);
            if (names)
                names->append(name);
        }
        // Runs after the last change to the document and before the writer is made.
        QpdfTools::readyForWriting(pdf);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        // The buffer exists only after write(); the QByteArray then takes a copy, which outlives
        // the writer.
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    // An empty result is the sign of failure; the reason is in *error when the caller passed one.
    return {};
}

bool viewportScale(const QByteArray& bytes, const QByteArray& password, int page, QPointF at, Scale* out)
{
    try {
        QPDF pdf;
        std::vector<QPDFPageObjectHelper> pages = openPages(pdf, bytes, password);
        if (page < 0 || size_t(page) >= pages.size())
            return false;
        QPDFObjectHandle vps = pages[size_t(page)].getObjectHandle().getKey("/VP");
        if (!vps.isArray())
            return false;
        // A later viewport lies over an earlier one.
        for (int i = vps.getArrayNItems() - 1; i >= 0; --i) {
            Scale scale;
            // A fresh Scale for each viewport, so nothing carries over from one that was refused,
            // and *out stays untouched unless one matches.
            if (viewportScaleOf(vps.getArrayItem(i), at, &scale)) {
                if (out)
                    *out = scale;
                return true;
            }
        }
    } catch (const std::exception&) {
        // An unreadable document has no drawing scale: the caller uses its own.
    }
    return false;
}

} // namespace Measure
