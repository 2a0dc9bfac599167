/*
 * Reads PDFium annotations into AnnotSpec records and maps points between PDF user space and a
 * page space with its origin at the top left. Both directions use one device grid sized from the
 * page, so they share the same scale. readAnnotSpec draws the rest together: plain keys come
 * through annotStringValue, shapes through pdfToTopLeft, and colour, reply link, attached file and
 * stamp picture through their own helpers. The ids that annotId makes are stored as reply targets
 * and turned back into positions by findAnnotIndex. The caller keeps ownership of the page and
 * annotation passed in; annotation handles opened here are closed here.
 */
#include "AnnotRead_p.h"

#include "AnnotUtil.h"
#include "PdfEngine_p.h"

#include <QPolygonF>
#include <QRegularExpression>

#include <vector>

// Reading one annotation into the program's records. Every value has a limit; a value over it
// is left out silently and the rest of the record is read as usual.

namespace {

constexpr double kGrid = 16;                          // device pixels per point of the mapping
constexpr unsigned long kMostTextBytes = 1048576;     // one text value, UTF-16 with terminator
constexpr unsigned long kMostColorApBytes = 4194304;  // an appearance searched for a colour
constexpr unsigned long kMostApBytes = 16777215;      // an appearance captured for re-adding
constexpr unsigned long kMostFileNameBytes = 4095;
constexpr unsigned long kMostFileBytes = 536870911;
constexpr unsigned long kMostVertices = 99999;
constexpr int kMostPictureSide = 8000;

// The product is cut to a whole pixel: a page 595.28 points wide gives 9524.48, so 9524. Both
// mapping directions must use this same size, or a point would shift on its way there and back.
int gridWidth(FPDF_PAGE page)
{
    return static_cast<int>(FPDF_GetPageWidthF(page) * kGrid);
}

int gridHeight(FPDF_PAGE page)
{
    return static_cast<int>(FPDF_GetPageHeightF(page) * kGrid);
}

// Two opposite corners are enough, but the y axis flips and a rotated page can exchange sides, so
// the mapped corners may come out in any order. normalized() restores a non-negative width and
// height.
QRectF rectToTopLeft(FPDF_PAGE page, const FS_RECTF& r)
{
    return QRectF(pdfToTopLeft(page, r.left, r.top), pdfToTopLeft(page, r.right, r.bottom)).normalized();
}

} // namespace

QPolygonF annotInkPath(FPDF_PAGE page, FPDF_ANNOTATION annot, unsigned long index)
{
    // PDFium is asked twice: without a buffer it returns the number of points, with one it fills
    // the buffer only if that is large enough and returns the number again.
    const unsigned long count = FPDFAnnot_GetInkListPath(annot, index, nullptr, 0);
    if (count == 0)
        return {};
    std::vector<FS_POINTF> points(count);
    // A different count means the buffer does not hold the whole path, so no partial stroke is
    // returned.
    if (FPDFAnnot_GetInkListPath(annot, index, points.data(), count) != count)
        return {};
    QPolygonF stroke;
    stroke.reserve(qsizetype(count));
    for (const FS_POINTF& p : points)
        stroke.append(pdfToTopLeft(page, p.x, p.y));
    return stroke;
}

QByteArray annotAttachedFile(FPDF_ANNOTATION annot, QString* name)
{
    FPDF_ATTACHMENT file = FPDFAnnot_GetFileAttachment(annot);
    if (!file)
        return {};
    // Lengths count bytes, including the two-byte UTF-16 terminator. With 4095 as the limit the
    // longest name has 2046 units, since 2046 * 2 + 2 = 4094.
    const QString fileName = LibText::utf16(
        [&](void* buffer, unsigned long length) {
            return FPDFAttachment_GetName(file, static_cast<FPDF_WCHAR*>(buffer), length);
        },
        3, kMostFileNameBytes);
    // The name is handed over before the data is read, so a caller can receive a name together
    // with empty bytes when the content is missing or over the limit.
    if (name && !fileName.isEmpty())
        *name = fileName;
    unsigned long size = 0;
    // The first call has no buffer and only reports the size. The range test must come before the
    // allocation below, because the size comes from the document.
    if (!FPDFAttachment_GetFile(file, nullptr, 0, &size) || size < 1 || size > kMostFileBytes)
        return {};
    QByteArray data(qsizetype(size), '\0');
    unsigned long got = 0;
    // `got` has to equal the announced size; a short or failed read gives an empty array instead
    // of data padded with zero bytes.
    return FPDFAttachment_GetFile(file, data.data(), size, &got) && got == size ? data : QByteArray();
}

namespace {

// Names the shapes that readAnnotSpec turns into ink when forReAdd is set. An empty result means
// that the subtype needs no such change.
QString subtypeLabel(int subtype)
{
    switch (subtype) {
    case FPDF_ANNOT_LINE: return QStringLiteral("Line");
    case FPDF_ANNOT_POLYGON: return QStringLiteral("Polygon");
    case FPDF_ANNOT_POLYLINE: return QStringLiteral("PolyLine");
    default: return {};
    }
}

// The picture of a stamp's first appearance object, when that is an image of a usable size.
QImage stampPicture(FPDF_ANNOTATION annot)
{
    if (FPDFAnnot_GetObjectCount(annot) < 1)
        return {};
    // The page object stays the property of the annotation and is not freed here, unlike the
    // bitmap made from it below, which must be destroyed on every path once it exists.
    FPDF_PAGEOBJECT object = FPDFAnnot_GetObject(annot, 0);
    if (!object || FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_IMAGE)
        return {};
    FPDF_BITMAP bitmap = FPDFImageObj_GetBitmap(object);
    if (!bitmap)
        return {};
    const int width = FPDFBitmap_GetWidth(bitmap);
    const int height = FPDFBitmap_GetHeight(bitmap);
    const int stride = FPDFBitmap_GetStride(bitmap);
    const auto* pixels = static_cast<const uchar*>(FPDFBitmap_GetBuffer(bitmap));
    QImage picture;
    if (pixels && width >= 1 && height >= 1 && width <= kMostPictureSide && height <= kMostPictureSide) {
        // These QImage constructors only wrap the bitmap's memory, which is freed at the end of
        // the function. Each case therefore has to end in an image with pixels of its own, through
        // copy() or a conversion. An unlisted format leaves the picture null.
        switch (FPDFBitmap_GetFormat(bitmap)) {
        case FPDFBitmap_Gray:
            picture = QImage(pixels, width, height, stride, QImage::Format_Grayscale8).copy();
            break;
        case FPDFBitmap_BGR:
            // The bytes lie in the order blue, green, red, while RGB888 reads them as red, green,
            // blue; rgbSwapped exchanges the two outer channels.
            picture = QImage(pixels, width, height, stride, QImage::Format_RGB888).rgbSwapped().convertToFormat(QImage::Format_RGB32);
            break;
        case FPDFBitmap_BGRx:
            picture = QImage(pixels, width, height, stride, QImage::Format_RGB32).copy();
            break;
        case FPDFBitmap_BGRA:
            picture = QImage(pixels, width, height, stride, QImage::Format_ARGB32).copy();
            break;
        default:
            break;
        }
    }
    FPDFBitmap_Destroy(bitmap);
    return picture;
}

} // namespace

// The inverse of pdfToTopLeft. The point is first turned into a whole grid pixel, so the result is
// as fine as the grid and not as fine as the input.
QPointF topLeftToPdf(FPDF_PAGE page, QPointF point)
{
    double x = 0;
    double y = 0;
    FPDF_DeviceToPage(page, 0, 0, gridWidth(page), gridHeight(page), 0, AnnotUtil::gridPixel(point.x()),
                      AnnotUtil::gridPixel(point.y()), &x, &y);
    return {x, y};
}

QString pdfPointText(FPDF_PAGE page, QPointF point)
{
    const QPointF p = topLeftToPdf(page, point);
    return pdfNumber(p.x()) + QLatin1Char(' ') + pdfNumber(p.y());
}

// On an unrotated page 612 by 792 points with its origin at the lower left corner, the grid is
// 9792 by 12672. The point (72, 700) lands on pixel (1152, 1472) and returns as (72, 92). Steps
// are 1/16 point, or 0.0625.
QPointF pdfToTopLeft(FPDF_PAGE page, double x, double y)
{
    int dx = 0;
    int dy = 0;
    FPDF_PageToDevice(page, 0, 0, gridWidth(page), gridHeight(page), 0, x, y, &dx, &dy);
    return {double(dx) / kGrid, double(dy) / kGrid};
}

QString annotStringValue(FPDF_ANNOTATION annot, const char* key)
{
    return LibText::utf16(
        [&](void* buffer, unsigned long length) { return FPDFAnnot_GetStringValue(annot, key, static_cast<FPDF_WCHAR*>(buffer), length); },
        3, kMostTextBytes);
}

// The "#" form depends on the position, so it holds only while no entry before this one is added
// or removed. A /NM value stays valid across such changes.
QString annotId(FPDF_ANNOTATION annot, int index)
{
    const QString nm = annotStringValue(annot, "NM");
    return nm.isEmpty() ? QStringLiteral("#%1").arg(index) : nm;
}

QString annotInReplyTo(FPDF_PAGE page, FPDF_ANNOTATION annot)
{
    FPDF_ANNOTATION parent = FPDFAnnot_GetLinkedAnnot(annot, "IRT");
    // Without a linked parent the reply can still carry its parent's id as text under the private
    // key. That id is returned as it stands and need not exist on this page.
    if (!parent)
        return annotStringValue(annot, "QuillmarIRT");
    // PDFium opened the parent handle for this call, so it is closed before returning. An index of
    // -1 becomes "#-1", which findAnnotIndex rejects because the minus sign is no digit.
    const QString id = annotId(parent, FPDFPage_GetAnnotIndex(page, parent));
    FPDFPage_CloseAnnot(parent);
    return id;
}

QString annotReplyType(FPDF_ANNOTATION annot)
{
    QString type;
    // Only a name object counts as /RT; a string under that key is passed over in favour of the
    // private key.
    if (FPDFAnnot_GetValueType(annot, "RT") == FPDF_OBJECT_NAME)
        type = annotStringValue(annot, "RT");
    if (type.isEmpty())
        type = annotStringValue(annot, "QuillmarRT");
    if (type.startsWith(QLatin1Char('/')))
        type.remove(0, 1);
    return type;
}

int findAnnotIndex(FPDF_PAGE page, const QString& id)
{
    // The same limit bounds both lookups below, so an entry past it is found neither by position
    // nor by name.
    const int count = std::min(FPDFPage_GetAnnotCount(page), kMostAnnotEntries);
    if (id.startsWith(QLatin1Char('#'))) {
        const QString digits = id.mid(1);
        // toInt alone would also take a sign or surrounding spaces, so "#+3" has to be refused
        // here. A number too large for int passes this test but clears `ok` in the conversion.
        bool ok = !digits.isEmpty()
                  && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int index = ok ? digits.toInt(&ok, 10) : -1;
        if (!ok || index < 0 || index >= count)
            return -1;
        FPDF_ANNOTATION annot = FPDFPage_GetAnnot(page, index);
        if (!annot)
            return -1;
        // The position is valid, yet the entry must also be one that annotId would describe by
        // position. This keeps a "#n" id from reaching an entry that has a name.
        const int subtype = FPDFAnnot_GetSubtype(annot);
        // Named entries are found by their name, and links, popups and widgets are no comments.
        const bool comment = annotStringValue(annot, "NM").isEmpty() && subtype != FPDF_ANNOT_LINK
                             && subtype != FPDF_ANNOT_POPUP && subtype != FPDF_ANNOT_WIDGET;
        FPDFPage_CloseAnnot(annot);
        return comment ? index : -1;
    }
    int found = -1;
    // An empty id is kept out of the loop, because it would equal the missing /NM of every unnamed
    // entry. There is no early exit: a later entry with the same name replaces the earlier find.
    for (int i = 0; i < count && !id.isEmpty(); ++i) {
        FPDF_ANNOTATION annot = FPDFPage_GetAnnot(page, i);
        if (!annot)
            continue;
        if (annotStringValue(annot, "NM") == id)
            found = i;   // the last one: the newest, drawn on top
        FPDFPage_CloseAnnot(annot);
    }
    return found;
}

namespace AnnotUtil {

QColor colorOf(FPDF_ANNOTATION annot)
{
    unsigned int r = 0, g = 0, b = 0, a = 255;
    // PDFium reports failure here for an annotation that has an appearance stream, which is why
    // the appearance text is searched next. The alpha value is ignored, and a component above 255
    // makes the whole colour invalid.
    if (FPDFAnnot_GetColor(annot, FPDFANNOT_COLORTYPE_Color, &r, &g, &b, &a))
        return r > 255 || g > 255 || b > 255 ? QColor() : QColor(int(r), int(g), int(b));
    const QString ap = LibText::utf16(
        [&](void* buffer, unsigned long length) {
            return FPDFAnnot_GetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, static_cast<FPDF_WCHAR*>(buffer), length);
        },
        3, kMostColorApBytes);
    if (ap.isEmpty())
        return {};
    // Matches three operands followed by an RGB operator: RG sets the stroke colour, rg the fill
    // colour. Gray and CMYK operators are not matched, so an appearance using just those yields no
    // colour.
    static const QRegularExpression kColor(QStringLiteral("([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+(RG|rg)\\b"));
    QColor stroke;
    QColor fill;
    auto it = kColor.globalMatch(ap);
    // Stops once both slots are filled. In "0 0 0 RG 1 0.8 0 rg" the black stroke is passed over
    // and the fill becomes (1, 0.8, 0); later fills cannot replace it.
    while (it.hasNext() && !(stroke.isValid() && fill.isValid())) {
        const QRegularExpressionMatch m = it.next();
        double c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = std::clamp(m.captured(i + 1).toDouble(), 0.0, 1.0);   // unparsable: 0
        const bool black = c[0] == 0 && c[1] == 0 && c[2] == 0;
        const bool white = c[0] == 1 && c[1] == 1 && c[2] == 1;
        if (black || white)
            continue;
        QColor& slot = m.captured(4) == QLatin1String("RG") ? stroke : fill;
        if (!slot.isValid())
            slot = QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]));
    }
    // The subtype decides which slot carries the visible colour. Where the last return or the
    // highlight case falls back to the other slot, that one may be invalid too, and then so is the
    // result.
    const int subtype = FPDFAnnot_GetSubtype(annot);
    if (subtype == FPDF_ANNOT_TEXT || subtype == FPDF_ANNOT_HIGHLIGHT)
        return fill.isValid() ? fill : stroke;
    // A text box fills its text, whose colour /DA carries: taken for its /C, that colour would
    // come back as a box around the text.
    if (subtype == FPDF_ANNOT_FREETEXT)
        return stroke;
    return stroke.isValid() ? stroke : fill;
}

bool redrawn(int subtype)
{
    switch (subtype) {
    case FPDF_ANNOT_TEXT:
    case FPDF_ANNOT_SQUARE:
    case FPDF_ANNOT_CIRCLE:
    case FPDF_ANNOT_HIGHLIGHT:
    case FPDF_ANNOT_UNDERLINE:
    case FPDF_ANNOT_SQUIGGLY:
    case FPDF_ANNOT_STRIKEOUT:
    case FPDF_ANNOT_POPUP:
        return true;
    default:
        return false;
    }
}

} // namespace AnnotUtil

AnnotSpec readAnnotSpec(FPDF_PAGE page, FPDF_ANNOTATION annot, int pageIndex, bool forReAdd)
{
    AnnotSpec spec;
    spec.subtype = FPDFAnnot_GetSubtype(annot);
    spec.page = pageIndex;
    FS_RECTF rect{};
    if (FPDFAnnot_GetRect(annot, &rect))
        spec.rect = rectToTopLeft(page, rect);
    spec.color = AnnotUtil::colorOf(annot);
    unsigned int r = 0, g = 0, b = 0, a = 255;
    // Unlike the main colour, the interior colour keeps its alpha, limited to 255. A failed read
    // or a component out of range leaves the record's initial value.
    if (FPDFAnnot_GetColor(annot, FPDFANNOT_COLORTYPE_InteriorColor, &r, &g, &b, &a) && r <= 255 && g <= 255
        && b <= 255)
        spec.interiorColor = QColor(int(r), int(g), int(b), int(std::min(a, 255u)));
    float radiusX = 0, radiusY = 0, width = 1.0f;
    if (FPDFAnnot_GetBorder(annot, &radiusX, &radiusY, &width))
        spec.borderWidth = width;
    spec.flags = FPDFAnnot_GetFlags(annot);
    spec.NM = annotStringValue(annot, "NM");
    spec.Contents = annotStringValue(annot, "Contents");
    spec.T = annotStringValue(annot, "T");
    spec.Subj = annotStringValue(annot, "Subj");
    spec.M = annotStringValue(annot, "M");
    spec.DA = annotStringValue(annot, "DA");

    // Counts over the limit are cut to the first entries here and for ink strokes below, whereas a
    // list of vertices over its limit is left out entirely.
    const size_t quads = std::min<size_t>(FPDFAnnot_CountAttachmentPoints(annot), kMostAnnotStrokes);
    for (size_t i = 0; i < quads; ++i) {
        FS_QUADPOINTSF q{};
        if (!FPDFAnnot_GetAttachmentPoints(annot, i, &q))
            continue;
        const QPolygonF corners{pdfToTopLeft(page, q.x1, q.y1), pdfToTopLeft(page, q.x2, q.y2),
                                pdfToTopLeft(page, q.x3, q.y3), pdfToTopLeft(page, q.x4, q.y4)};
        // The bounding rectangle does not depend on the order of the four corners, but a slanted
        // quadrilateral loses its slant and becomes upright.
        spec.quads.append(corners.boundingRect());
    }
    const unsigned long strokes = std::min(FPDFAnnot_GetInkListCount(annot), kMostAnnotStrokes);
    for (unsigned long i = 0; i < strokes; ++i) {
        QPolygonF stroke = annotInkPath(page, annot, i);
        // Empty strokes are dropped, so positions in spec.ink can differ from the indexes in the
        // annotation's own ink list.
        if (!stroke.isEmpty())
            spec.ink.append(std::move(stroke));
    }

    // Tests the subtype as read from the file, so this must stay ahead of the forReAdd step: a
    // Caret becomes a Text annotation there, and its appearance would then no longer be captured.
    if (!AnnotUtil::redrawn(spec.subtype)) {
        // Only an appearance that needs no resources can be put back as it is: the form it is
        // reinstalled in has none. The opacity line of the program's own is dropped with its
        // graphics state (the mark comes back opaque, like every colour read here); any other
        // appearance is left to be drawn from the keys.
        const QString ap = AnnotUtil::withoutOpacityLine(LibText::utf16(
            [&](void* buffer, unsigned long length) {
                return FPDFAnnot_GetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, static_cast<FPDF_WCHAR*>(buffer), length);
            },
            3, kMostApBytes));
        if (AnnotUtil::selfContained(ap))
            spec.AP = ap;
    }

    if (spec.subtype == FPDF_ANNOT_FILEATTACHMENT)
        spec.fileData = annotAttachedFile(annot, &spec.fileName);

    spec.IRT = annotInReplyTo(page, annot);
    spec.RT = annotReplyType(annot);

    if (spec.subtype == FPDF_ANNOT_LINE) {
        FS_POINTF start{}, end{};
        if (FPDFAnnot_GetLine(annot, &start, &end))
            spec.vertices = {pdfToTopLeft(page, start.x, start.y), pdfToTopLeft(page, end.x, end.y)};
    } else if (spec.subtype == FPDF_ANNOT_POLYGON || spec.subtype == FPDF_ANNOT_POLYLINE) {
        const unsigned long count = FPDFAnnot_GetVertices(annot, nullptr, 0);
        if (count >= 1 && count <= kMostVertices) {
            std::vector<FS_POINTF> points(count);
            if (FPDFAnnot_GetVertices(annot, points.data(), count) == count) {
                for (const FS_POINTF& p : points)
                    spec.vertices.append(pdfToTopLeft(page, p.x, p.y));
            }
        }
    }

    // The new subtype replaces the real one, so typeLabel has to keep what the annotation was.
    // Everything above that depends on the real subtype has to run first.
    if (forReAdd) {
        if (spec.subtype == FPDF_ANNOT_CARET) {
            spec.subtype = FPDF_ANNOT_TEXT;
            spec.typeLabel = QStringLiteral("Caret");
        } else if (const QString label = subtypeLabel(spec.subtype); !label.isEmpty()) {
            QPolygonF stroke(spec.vertices.begin(), spec.vertices.end());
            // Ink strokes are open lines, so a polygon's first point is repeated at the end:
            // corners A, B, C become the stroke A, B, C, A. A polyline stays open.
            if (spec.subtype == FPDF_ANNOT_POLYGON && !stroke.isEmpty())
                stroke.append(stroke.first());
            spec.ink.append(stroke);
            // The points now live in the ink stroke; keeping them here as well would describe the
            // shape twice.
            spec.vertices.clear();
            spec.subtype = FPDF_ANNOT_INK;
            spec.typeLabel = label;
        }
    }

    spec.State = annotStringValue(annot, "State");
    spec.StateModel = annotStringValue(annot, "StateModel");
    spec.CreationDate = annotStringValue(annot, "CreationDate");
    if (FPDFAnnot_GetValueType(annot, "Name") == FPDF_OBJECT_NAME)
        spec.Name = annotStringValue(annot, "Name");
    if (spec.subtype == FPDF_ANNOT_STAMP)
        spec.image = stampPicture(annot);
    return spec;
}

// Passing false keeps Caret, Line, Polygon and PolyLine under their own subtypes, with their
// points in `vertices`.
AnnotSpec readSpecForExport(FPDF_PAGE page, FPDF_ANNOTATION annot, int pageIndex)
{
    return readAnnotSpec(page, annot, pageIndex, false);
}
