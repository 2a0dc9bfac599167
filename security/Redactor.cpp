/*
 * Writes redaction marks into a PDF as /Redact annotations, reads them back, and gathers the words
 * that are to leave the document's other texts. addMarks and readMarks both open the bytes through
 * loadDocument, which refuses object streams that inflate too far, and both turn an exception into
 * a message. addMarks settles the areas of a mark first, then markAnnotation builds the annotation
 * and its outline from them, and writeDocument produces the new bytes. The words take a separate
 * path: addWordsUnderMarks collects runs of covered characters, addMarkedWords splits each run,
 * and scrubWords merges the result with the search terms.
 */
#include "Redactor.h"
#include "Redactor_p.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "PageText.h"
#include "QpdfWriteReady.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

namespace Redactor {
namespace {

bool isFinite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) &&
           std::isfinite(r.height());
}

// A number item of a PDF array; anything else counts as 0.
double numberAt(QPDFObjectHandle array, int index)
{
    QPDFObjectHandle item = array.getArrayItem(index);
    if (!item.isNumber())
        return 0;
    const double value = item.getNumericValue();
    // An infinite value would otherwise spread through the min and max calls of annotRects into
    // the whole rectangle.
    return std::isfinite(value) ? value : 0;
}

// An array built as the text "[a b ...]" from pdfNumbers, then parsed.
QPDFObjectHandle numberArray(std::initializer_list<double> values)
{
    std::string text = "[";
    for (double v : values) {
        // Only the opening bracket is there before the first number, so blanks fall between
        // numbers: {0, 0.5} gives "[0 0.5]".
        if (text.size() > 1)
            text += ' ';
        text += pdfNumber(v);
    }
    text += ']';
    return QPDFObjectHandle::parse(text);
}

QPDFObjectHandle unicode(const QString& text)
{
    // newUnicodeString expects UTF-8 and picks the PDF string encoding itself, so text outside
    // Latin scripts survives.
    return QPDFObjectHandle::newUnicodeString(text.toUtf8().toStdString());
}

// The red outline of each rectangle (or of each turned quadrilateral, when there are any), a
// 1-point line lying just inside it, in a form whose origin is the lower-left corner of `bounds`.
std::string appearanceContent(const QList<QRectF>& rects, const QList<QPolygonF>& quads, const QRectF& bounds)
{
    std::string content = "1 0 0 RG 1 w\n";
    for (const QPolygonF& quad : quads) {
        // A turned area: its outline, half a point inside it.
        const QPolygonF inner = growQuad(quad, -0.5);
        // Needs exactly four corners, which addMarks has checked. The first corner starts the path
        // and three lines follow; the "s" operator draws the closing side and strokes it.
        for (int k = 0; k < 4; ++k) {
            content += pdfNumber(inner[k].x() - bounds.x()) + ' ' + pdfNumber(inner[k].y() - bounds.y())
                     + (k == 0 ? " m\n" : " l\n");
        }
        content += "s\n";
    }
    // Turned areas replace the rectangles, which are then only their bounding boxes; drawing both
    // would put an upright frame around each turned one.
    if (!quads.isEmpty())
        return content;
    for (const QRectF& r : rects) {
        // The stroke reaches half a point to each side of its path, so the path is moved in by 0.5
        // and shortened by 1. A rectangle 50 wide at the left edge of the bounds gets a path from
        // 0.5 to 49.5, and its line covers 0 to 50. An area thinner than a point gets a size of 0
        // instead of a negative one.
        content += pdfNumber(r.x() - bounds.x() + 0.5) + ' ' + pdfNumber(r.y() - bounds.y() + 0.5) + ' ' +
                   pdfNumber(std::max(r.width() - 1, 0.0)) + ' ' + pdfNumber(std::max(r.height() - 1, 0.0)) +
                   " re S\n";
    }
    return content;
}

// `turned`: the quadrilaterals of a mark turned with its text, one per rectangle of `rects`, which
// are their bounding boxes; empty for a mark of upright rectangles.
QPDFObjectHandle markAnnotation(QPDF& pdf, const Mark& mark, const QList<QRectF>& rects,
                                const QList<QPolygonF>& turned, const QString& name, QPDFObjectHandle page)
{
    // Starts as a null rectangle, which united() ignores, so the union isn't stretched to the page
    // origin.
    QRectF u;
    QPDFObjectHandle quads = QPDFObjectHandle::newArray();
    for (const QRectF& r : rects)
        u = u.united(r);
    // Runs only for upright marks; for a turned one the list is empty and the next loop supplies
    // the points. Either way each area adds eight numbers, the group size annotRects reads back.
    for (const QRectF& r : turned.isEmpty() ? rects : QList<QRectF>()) {
        // Upper-left, upper-right, lower-left, lower-right.
        for (double v : {r.x(), r.y() + r.height(), r.x() + r.width(), r.y() + r.height(), r.x(), r.y(),
                         r.x() + r.width(), r.y()})
            quads.appendItem(QPDFObjectHandle::newReal(v, 3, true));
    }
    // Mark::quads goes round the area (bottom start 0, bottom end 1, top end 2, top start 3),
    // while the points are written top edge first, both edges in text direction. That makes the
    // index order 3, 2, 0, 1.
    for (const QPolygonF& q : turned) {
        // The same corners of the text: the start and end of its top edge, then of its bottom edge.
        for (int k : {3, 2, 0, 1}) {
            quads.appendItem(QPDFObjectHandle::newReal(q[k].x(), 3, true));
            quads.appendItem(QPDFObjectHandle::newReal(q[k].y(), 3, true));
        }
    }

    QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
    annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Redact"));
    // /Rect holds two opposite corners, not a corner and a size, and encloses every area of the
    // mark.
    annot.replaceKey("/Rect", numberArray({u.x(), u.y(), u.x() + u.width(), u.y() + u.height()}));
    annot.replaceKey("/QuadPoints", quads);
    annot.replaceKey("/NM", unicode(name));
    // Flag value 4 is the Print bit, so the mark also shows on paper.
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));
    annot.replaceKey("/C", QPDFObjectHandle::parse("[1 0 0]"));
    const Look& look = mark.look;
    // An empty /IC array records "no fill" explicitly. Leaving the key out would make readMarks
    // fall back to black, because colorValue returns an invalid colour only for an array of no
    // items.
    if (look.fill.isValid())
        annot.replaceKey("/IC", numberArray({look.fill.redF(), look.fill.greenF(), look.fill.blueF()}));
    else
        annot.replaceKey("/IC", QPDFObjectHandle::newArray());
    if (!look.overlayText.isEmpty()) {
        annot.replaceKey("/OverlayText", unicode(look.overlayText));
        annot.replaceKey("/Repeat", QPDFObjectHandle::newBool(look.repeat));
        annot.replaceKey("/Q", QPDFObjectHandle::newInteger(look.align));
        // The default appearance names the font, its size and the text colour operator; a size of
        // 0 stands for automatic sizing, as in Look.
        annot.replaceKey("/DA", QPDFObjectHandle::newString("/Helv " + pdfNumber(look.fontSize) + " Tf " +
                                                            fillColorOperator(look.textColor)));
    }
    if (!mark.contents.isEmpty())
        annot.replaceKey("/Contents", unicode(mark.contents));
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    annot.replaceKey("/M", QPDFObjectHandle::newString("D:" + now.toStdString() + "Z"));
    annot.replaceKey("/Subj", unicode(QStringLiteral("Redact")));

    QPDFObjectHandle appearance = pdf.newStream(appearanceContent(rects, turned, u));
    QPDFObjectHandle appearanceDict = appearance.getDict();
    appearanceDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    appearanceDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // The box starts at 0 0 because appearanceContent subtracts the lower-left corner of the same
    // union. Its size equals that of /Rect, so the outline is shown unscaled; the two must be
    // changed together.
    appearanceDict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 " + pdfNumber(u.width()) + ' ' +
                                                               pdfNumber(u.height()) + ']'));
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", appearance);
    annot.replaceKey("/AP", ap);
    annot.replaceKey("/P", page);
    // Made indirect so that /Annots holds a reference to the annotation and not the dictionary
    // itself.
    return pdf.makeIndirectObject(annot);
}

// Counts the bytes a stream decodes to and stops the decoding once they pass `limit`.
class DecodedSize : public Pipeline {
public:
    // There is no next pipeline: the decoded bytes are counted and dropped, so even a huge stream
    // takes no memory here.
    explicit DecodedSize(size_t limit) : Pipeline("decoded size", nullptr), m_limit(limit) {}
    void write(unsigned char const*, size_t len) override
    {
        m_size += len;
        if (m_size > m_limit) {
            // Set before the throw, because the exception may be swallowed on its way out; the
            // caller relies on over(), not on catching it.
            m_over = true;
            throw std::length_error("decoded size limit");
        }
    }
    void finish() override {}
    bool over() const { return m_over; }
    size_t size() const { return m_size; }

private:
    size_t m_limit;
    size_t m_size = 0;
    bool m_over = false;
};

// An object stream that a few kilobytes inflate into megabytes (of nulls, say) makes every object
// in it parsed and written one by one, for tens of seconds. Real object streams hold dictionaries
// that compress a few times over, so one that decodes to more than a megabyte at over 200 times
// its size is refused before any object in it is read. Throws a sentence for the user.
void refuseInflatingObjectStreams(QPDF& pdf)
{
    constexpr size_t kPlainSize = size_t(1) << 20;
    constexpr size_t kRatio = 200;
    std::set<int> streams;
    // Type 2 entries are objects kept inside an object stream. Many of them name the same stream,
    // and the set makes sure each one is decoded once.
    for (const auto& [id, entry] : pdf.getXRefTable()) {
        if (entry.getType() == 2)
            streams.insert(entry.getObjStreamNumber());
    }
    for (int number : streams) {
        QPDFObjectHandle stream = pdf.getObjectByID(number, 0);
        if (!stream.isStream())
            continue;
        QPDFObjectHandle length = stream.getDict().getKey("/Length");
        // A missing, non-integer or non-positive /Length counts as 1 byte, which leaves the plain
        // one-megabyte limit in force.
        const size_t stored = length.isInteger() && length.getIntValue() > 0 ? size_t(length.getIntValue()) : 1;
        // The larger bound wins. A 2,000-byte stream times 200 is 400,000, below 1,048,576, so it
        // may still decode to a full megabyte; a 10,000-byte stream may decode to 2,000,000 bytes.
        DecodedSize decoded(std::max(kPlainSize, stored * kRatio));
        try {
            stream.pipeStreamData(&decoded, 0, qpdf_dl_generalized, true);
        } catch (const std::length_error&) {
            // The limit stopped it (qpdf may also catch this itself and give up the stream).
        }
        if (decoded.over())
            throw std::runtime_error("The file can't be changed: one of its object streams expands from " +
                                     std::to_string(stored) + " bytes to over " +
                                     std::to_string(decoded.size() >> 20) + " MB.");
    }
}

} // namespace

std::string pdfNumber(double value)
{
    // The largest double has 309 digits before the point; with a sign, the point and four decimals
    // it still fits into 400 characters.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    std::string text = buffer;
    // Stops as soon as the point is gone, so zeros of the whole part stay: "12.5000" becomes
    // "12.5" and "10.0000" becomes "10", not "1".
    while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.'))
        text.pop_back();
    // A tiny negative value such as -0.00001 prints as "-0.0000" and is stripped to "-0".
    if (text == "-0")
        text = "0";
    return text;
}

std::string fillColorOperator(const QColor& color)
{
    return pdfNumber(color.redF()) + ' ' + pdfNumber(color.greenF()) + ' ' + pdfNumber(color.blueF()) + " rg";
}

void loadDocument(QPDF& pdf, const QByteArray& bytes, const QByteArray& password)
{
    pdf.setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it, so `bytes` must stay alive and unchanged as
    // long as `pdf` is used. The name "document" appears in qpdf's messages.
    pdf.processMemoryFile("document", bytes.constData(), size_t(bytes.size()),
                          password.isEmpty() ? nullptr : password.constData());
    // Has to run before the callers ask for pages, since that begins to resolve objects out of
    // those streams.
    refuseInflatingObjectStreams(pdf);
}

QByteArray writeDocument(QPDF& pdf)
{
    QpdfTools::readyForWriting(pdf);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    // The buffer is available only after write(). The returned array is a copy, so it outlives the
    // writer.
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

QList<QRectF> annotRects(const QPDFObjectHandle& annotationRef)
{
    // qpdf's accessors are not const; a handle is a shared reference, cheap to copy.
    QPDFObjectHandle annotation = annotationRef;
    QList<QRectF> rects;
    QPDFObjectHandle quads = annotation.getKey("/QuadPoints");
    if (quads.isArray()) {
        const int count = quads.getArrayNItems();
        // Takes whole groups of eight numbers and ignores an incomplete one at the end: 20 numbers
        // give two rectangles. Taking the smallest and largest coordinates makes the corner order
        // within a group irrelevant.
        for (int start = 0; start + 7 < count; start += 8) {
            double left = numberAt(quads, start), right = left;
            double bottom = numberAt(quads, start + 1), top = bottom;
            for (int i = 2; i < 8; i += 2) {
                const double x = numberAt(quads, start + i), y = numberAt(quads, start + i + 1);
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::min(bottom, y);
                top = std::max(top, y);
            }
            rects.append(QRectF(left, bottom, right - left, top - bottom));
        }
    }
    if (!rects.isEmpty())
        return rects;
    QPDFObjectHandle rect = annotation.getKey("/Rect");
    if (rect.isArray() && rect.getArrayNItems() >= 4) {
        const double x1 = numberAt(rect, 0), y1 = numberAt(rect, 1), x2 = numberAt(rect, 2), y2 = numberAt(rect, 3);
        // The two corners of /Rect may come in either order, so the lower-left one and positive
        // sizes are worked out here.
        rects.append(QRectF(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)));
    } else {
        // The result is never an empty list: an annotation without usable geometry yields one
        // zero-sized rectangle at the origin.
        rects.append(QRectF(0, 0, 0, 0));
    }
    return rects;
}

QString textValue(const QPDFObjectHandle& objectRef)
{
    QPDFObjectHandle object = objectRef;
    return object.isString() ? QString::fromUtf8(object.getUTF8Value()) : QString();
}

QColor colorValue(const QPDFObjectHandle& arrayRef, const QColor& fallback)
{
    QPDFObjectHandle array = arrayRef;
    if (!array.isArray())
        return fallback;
    const int count = array.getArrayNItems();
    // Components outside 0 to 1 are pulled into the range QColor::fromRgbF accepts.
    auto item = [&array](int i) { return std::clamp(numberAt(array, i), 0.0, 1.0); };
    // The number of components tells the colour space: none, gray, RGB or CMYK. An empty array
    // gives an invalid colour, which Look reads as no fill; other lengths use the fallback.
    switch (count) {
    case 0:
        return QColor();
    case 1:
        return QColor::fromRgbF(float(item(0)), float(item(0)), float(item(0)));
    case 3:
        return QColor::fromRgbF(float(item(0)), float(item(1)), float(item(2)));
    case 4: {
        // Plain CMYK conversion without a colour profile: 0.2 0 0 0.5 gives k = 0.5 and so red
        // 0.4, green 0.5 and blue 0.5.
        const double k = 1 - item(3);
        return QColor::fromRgbF(float((1 - item(0)) * k), float((1 - item(1)) * k), float((1 - item(2)) * k));
    }
    default:
        return fallback;
    }
}

QByteArray addMarks(const QByteArray& bytes, const QByteArray& password, const QList<Mark>& marks,
                    QList<QString>* names, QString* error)
{
    try {
        QPDF pdf;
        loadDocument(pdf, bytes, password);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (const Mark& mark : marks) {
            if (mark.page < 0 || size_t(mark.page) >= pages.size())
                continue;
            // A coordinate that is not a finite number has no place on the page and no text in
            // a PDF file.
            QList<QRectF> rects;
            // The areas are chosen in order of preference: media box, turned quadrilaterals, then
            // plain rectangles. Each later step runs only while `rects` is still empty.
            if (mark.wholePage) {
                // Not only what shows: text between the crop box and the media box is on the page
                // too. Without a usable media box the rectangles given stand.
                QPDFObjectHandle media = pages[size_t(mark.page)].getMediaBox();
                if (media.isRectangle()) {
                    const QPDFObjectHandle::Rectangle r = media.getArrayAsRectangle();
                    const QRectF box = QRectF(QPointF(r.llx, r.lly), QPointF(r.urx, r.ury)).normalized();
                    if (isFinite(box) && !box.isEmpty())
                        rects.append(box);
                }
            }
            // A mark turned with its text keeps its quadrilaterals when every one is usable; their
            // bounding boxes are its rectangles.
            QList<QPolygonF> turned;
            // One turned quadrilateral is enough to keep them all, so upright areas of the same
            // mark go along as quadrilaterals too. The counts must match because both lists share
            // their index.
            if (rects.isEmpty() && mark.quads.size() == mark.rects.size()
                && std::any_of(mark.quads.begin(), mark.quads.end(), [](const QPolygonF& q) { return isTurned(q); })) {
                for (const QPolygonF& q : mark.quads) {
                    const bool finite = std::all_of(q.begin(), q.end(), [](const QPointF& p) {
                        return std::isfinite(p.x()) && std::isfinite(p.y());
                    });
                    // One unusable quadrilateral gives up the whole set; dropping just that one
                    // would lose its area and shift the indexes.
                    if (q.size() != 4 || !finite || q.boundingRect().isEmpty()) {
                        turned.clear();
                        break;
                    }
                    turned.append(q);
                    rects.append(q.boundingRect());
                }
                // Removes the bounding boxes gathered before the bad quadrilateral was met, so
                // that the plain rectangles below are taken in full.
                if (turned.isEmpty())
                    rects.clear();
            }
            if (rects.isEmpty()) {
                for (const QRectF& r : mark.rects) {
                    if (isFinite(r))
                        rects.append(r);
                }
            }
            if (rects.isEmpty())
                continue;
            const QString name = mark.name.isEmpty()
                                     ? QStringLiteral("quillmar-redact-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                     : mark.name;
            QPDFObjectHandle page = pages[size_t(mark.page)].getObjectHandle();
            QPDFObjectHandle annot = markAnnotation(pdf, mark, rects, turned, name, page);
            // A page without annotations has no /Annots array, and a value of another type is
            // replaced, so the append below has an array to work on.
            if (!page.getKey("/Annots").isArray())
                page.replaceKey("/Annots", QPDFObjectHandle::newArray());
            // getKey returns a handle to the page's own array, so appending through it changes the
            // page.
            page.getKey("/Annots").appendItem(annot);
            // Skipped marks add no name, so an index in `names` need not match the index in
            // `marks`. Names are appended before the document is written and mean something only
            // when the result isn't empty.
            if (names)
                names->append(name);
        }
        return writeDocument(pdf);
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

QList<Mark> readMarks(const QByteArray& bytes, const QByteArray& password, QString* error)
{
    QList<Mark> marks;
    try {
        QPDF pdf;
        loadDocument(pdf, bytes, password);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (size_t index = 0; index < pages.size(); ++index) {
            QPDFObjectHandle annots = pages[index].getObjectHandle().getKey("/Annots");
            if (!annots.isArray())
                continue;
            for (QPDFObjectHandle item : annots.aitems()) {
                if (!item.isDictionary())
                    continue;
                QPDFObjectHandle subtype = item.getKey("/Subtype");
                if (!subtype.isName() || subtype.getName() != "/Redact")
                    continue;
                Mark mark;
                mark.page = int(index);
                mark.rects = annotRects(item);
                mark.quads = annotQuads(item);
                // Gives upright areas the corners of their rectangle, so that a mark mixing
                // upright and turned areas has a usable quadrilateral at each index.
                for (qsizetype i = 0; i < mark.quads.size() && i < mark.rects.size(); ++i) {
                    if (mark.quads[i].isEmpty())
                        mark.quads[i] = rectQuad(mark.rects[i]);
                }
                mark.name = textValue(item.getKey("/NM"));
                mark.contents = textValue(item.getKey("/Contents"));
                mark.look.overlayText = textValue(item.getKey("/OverlayText"));
                // A missing or malformed /IC reads as black, the default of Look, while an empty
                // array reads as no fill.
                mark.look.fill = colorValue(item.getKey("/IC"), Qt::black);
                marks.append(mark);
            }
        }
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return marks;
}

} // namespace Redactor

namespace Redactor {

std::string newOverlayTag()
{
    // Eight digits and the terminating zero; the format pads with zeros, so 0x2a gives "0000002a"
    // and the tag length is constant.
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", unsigned(QRandomGenerator::global()->generate()));
    return std::string(kOverlayTag) + suffix;
}

void addMarkedWords(QString& run, QStringList& words)
{
    static const QRegularExpression telling(QStringLiteral("[0-9@]"));
    // The copy must be taken before the run is cleared. "call 555-1234 now" adds the whole phrase
    // and then "555-1234"; "call" has no digit and "now" is too short. A lone "12345" is added
    // twice, and scrubWords drops the repeat.
    const QString text = run.simplified();
    run.clear();
    if (text.size() > 3)
        words.append(text);
    for (const QString& part : text.split(u' ', Qt::SkipEmptyParts)) {
        if (part.size() > 3 && part.contains(telling))
            words.append(part);
    }
}

void addWordsUnderMarks(const PageText& page, const QList<QRectF>& marks, QStringList& words,
                        const QList<QPolygonF>& quads)
{
    QString run;
    // Stops at the shorter list, so a character without an entry in `boxes` is not looked at.
    const qsizetype count = std::min(page.text.size(), page.boxes.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QRectF& box = page.boxes[i];
        // Written as a negated test so that a size that is not a number also counts as no place.
        // The blank is added only inside a run, which keeps going across it.
        if (!(box.width() > 0 && box.height() > 0)) {
            if (!run.isEmpty())
                run += u' ';
            continue;
        }
        if (insideMarks(box.center(), marks, quads)) {
            // A code point above U+FFFF becomes two units of the QString, so it can't be appended
            // as one QChar.
            const char32_t code = page.text[i];
            run += QString::fromUcs4(&code, 1);
        } else if (!run.isEmpty()) {
            // The first placed character outside the marks ends the run, so text from separate
            // areas isn't joined when uncovered text lies between them.
            addMarkedWords(run, words);
        }
    }
    // Handles a run that reaches the end of the page; an empty run adds nothing.
    addMarkedWords(run, words);
}

QStringList scrubWords(const QStringList& terms, const QStringList& marked)
{
    QStringList words;
    QSet<QString> seen;
    for (const QStringList* list : {&terms, &marked}) {
        for (const QString& word : *list) {
            // The comparison is exact, so spellings that differ in case or in outer blanks are
            // both kept.
            if (seen.contains(word))
                continue;
            seen.insert(word);
            // Trimming serves the length test only: " ab " is dropped as two characters, while "
            // abc" is kept with its blank.
            if (word.trimmed().size() >= 3)
                words.append(word);
        }
    }
    return words;
}

} // namespace Redactor
