#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"
#include "AnnotUtil.h"
#include "CommentFile.h"

#include <QPainterPath>
#include <QSet>

#include <map>
#include <memory>

// Comment files: exporting a document's comments as XFDF or FDF, and reading such a file into
// records for the document. The formats themselves are pure functions (CommentFile.h); this side
// reads and maps through the library on the worker.

namespace {

constexpr double kGrid = 16;
constexpr int kWidestExportedPicture = 400;

bool exported(int subtype)
{
    switch (subtype) {
    case FPDF_ANNOT_TEXT: case FPDF_ANNOT_FREETEXT: case FPDF_ANNOT_LINE: case FPDF_ANNOT_SQUARE:
    case FPDF_ANNOT_CIRCLE: case FPDF_ANNOT_POLYGON: case FPDF_ANNOT_POLYLINE: case FPDF_ANNOT_HIGHLIGHT:
    case FPDF_ANNOT_UNDERLINE: case FPDF_ANNOT_SQUIGGLY: case FPDF_ANNOT_STRIKEOUT: case FPDF_ANNOT_STAMP:
    case FPDF_ANNOT_CARET: case FPDF_ANNOT_INK: case FPDF_ANNOT_FILEATTACHMENT:
        return true;
    default:
        return false;
    }
}

// A mark the program keeps under a carrier subtype until the document is saved is written as the
// kind it stands for, with the carrier's first stroke as its geometry (as the save does).
void restoreRealKind(AnnotSpec& spec, const QString& label)
{
    const QPolygonF stroke = spec.ink.value(0);
    if (label == QLatin1String("Caret") && (spec.subtype == FPDF_ANNOT_TEXT || spec.subtype == FPDF_ANNOT_INK)) {
        spec.subtype = FPDF_ANNOT_CARET;
        spec.Name.clear();   // a note's icon; carets have none
    } else if (spec.subtype != FPDF_ANNOT_INK) {
        return;
    } else if (label == QLatin1String("Line") && stroke.size() >= 2) {
        spec.subtype = FPDF_ANNOT_LINE;
        spec.vertices = {stroke.first(), stroke.last()};
    } else if (label == QLatin1String("Polygon") && stroke.size() >= 3) {
        spec.subtype = FPDF_ANNOT_POLYGON;
        spec.vertices = QList<QPointF>(stroke.begin(), stroke.end());
        if (spec.vertices.size() > 3 && spec.vertices.last() == spec.vertices.first())
            spec.vertices.removeLast();   // the stroke closes the shape; a polygon closes itself
    } else if (label == QLatin1String("PolyLine") && stroke.size() >= 2) {
        spec.subtype = FPDF_ANNOT_POLYLINE;
        spec.vertices = QList<QPointF>(stroke.begin(), stroke.end());
    } else {
        return;
    }
    spec.ink.clear();
}

// The stamp's picture as an inline image over the rectangle, at most 400 pixels wide.
QString pictureAppearance(const QImage& image, const double* rect)
{
    QImage picture = image.width() > kWidestExportedPicture
                         ? image.scaledToWidth(kWidestExportedPicture, Qt::SmoothTransformation)
                         : image;
    picture = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray data;
    data.reserve(qsizetype(picture.height()) * (picture.width() * 6 + 1));
    for (int y = 0; y < picture.height(); ++y) {
        data += QByteArray::fromRawData(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width() * 3)
                    .toHex();
        data += '\n';
    }
    return QStringLiteral("q %1 0 0 %2 %3 %4 cm\nBI /W %5 /H %6 /CS /RGB /BPC 8 /F /AHx ID\n")
               .arg(pdfNumber(rect[2] - rect[0]), pdfNumber(rect[3] - rect[1]), pdfNumber(rect[0]), pdfNumber(rect[1]))
               .arg(picture.width())
               .arg(picture.height())
           + QString::fromLatin1(data) + QStringLiteral(">\nEI Q\n");
}

ExportedComment exportedRecord(FPDF_PAGE page, const AnnotSpec& spec)
{
    ExportedComment r;
    r.spec = spec;
    auto append = [&](QList<double>& list, QPointF p) {
        const QPointF mapped = topLeftToPdf(page, p);
        list << mapped.x() << mapped.y();
    };
    const QRectF& box = spec.rect;
    QList<double> corners;
    for (const QPointF& p : {box.topLeft(), QPointF(box.x() + box.width(), box.y() + box.height()),
                             QPointF(box.x() + box.width(), box.y()), QPointF(box.x(), box.y() + box.height())})
        append(corners, p);
    r.pdfRect[0] = std::min({corners[0], corners[2], corners[4], corners[6]});
    r.pdfRect[1] = std::min({corners[1], corners[3], corners[5], corners[7]});
    r.pdfRect[2] = std::max({corners[0], corners[2], corners[4], corners[6]});
    r.pdfRect[3] = std::max({corners[1], corners[3], corners[5], corners[7]});
    for (const QRectF& q : spec.quads) {
        append(r.quadPoints, q.topLeft());
        append(r.quadPoints, QPointF(q.x() + q.width(), q.y()));
        append(r.quadPoints, QPointF(q.x(), q.y() + q.height()));
        append(r.quadPoints, QPointF(q.x() + q.width(), q.y() + q.height()));
    }
    for (const QPolygonF& stroke : spec.ink) {
        QList<double> points;
        for (const QPointF& p : stroke)
            append(points, p);
        r.inkList.append(points);
    }
    for (const QPointF& p : spec.vertices)
        append(r.vertices, p);
    if (!spec.image.isNull())
        r.appearance = pictureAppearance(spec.image, r.pdfRect);
    else if (!spec.AP.isEmpty() && !AnnotUtil::redrawn(spec.subtype) && AnnotUtil::selfContained(spec.AP))
        r.appearance = spec.AP;
    return r;
}

// A point of the file in page space; false when the library refuses it (not finite, or off any
// device the page can have).
bool toPageSpace(FPDF_PAGE page, double x, double y, QPointF* out)
{
    int dx = 0;
    int dy = 0;
    if (!FPDF_PageToDevice(page, 0, 0, int(FPDF_GetPageWidthF(page) * kGrid), int(FPDF_GetPageHeightF(page) * kGrid), 0,
                           x, y, &dx, &dy))
        return false;
    *out = QPointF(dx / kGrid, dy / kGrid);
    return true;
}

// Maps the comment's geometry into page space; false when a point does not map.
bool placeGeometry(FPDF_PAGE page, const ImportedComment& c, AnnotSpec& spec)
{
    auto points = [&](const QList<double>& numbers, qsizetype count, QList<QPointF>* out) {
        for (qsizetype i = 0; i + 1 < count; i += 2) {
            QPointF p;
            if (!toPageSpace(page, numbers[i], numbers[i + 1], &p))
                return false;
            out->append(p);
        }
        return true;
    };
    QList<QPointF> corners;
    if (!points(c.rect, 4, &corners))
        return false;
    spec.rect = QRectF(corners[0], corners[1]).normalized();
    for (qsizetype q = 0; q + 8 <= c.quadPoints.size(); q += 8) {
        QList<QPointF> quad;
        if (!points(c.quadPoints.mid(q, 8), 8, &quad))
            return false;
        spec.quads.append(QPolygonF(quad).boundingRect());
    }
    for (const QList<double>& numbers : c.inkList) {
        QList<QPointF> stroke;
        if (numbers.size() >= 2 && !points(numbers, numbers.size(), &stroke))
            return false;
        if (!stroke.isEmpty())
            spec.ink.append(QPolygonF(stroke));
    }
    return points(c.vertices, c.vertices.size(), &spec.vertices);
}

// A shape kept on an Ink carrier gets the program's own look when the file gave none: without
// one the library draws the carrier as ink, fitting its rectangle to the strokes (an empty
// rectangle for a caret, which has none).
void drawCarrier(AnnotSpec& spec)
{
    if (!spec.AP.isEmpty())
        return;
    const QColor color = spec.color.isValid() ? spec.color : QColor(Qt::black);
    if (spec.typeLabel == QLatin1String("Caret")) {
        const QRectF& r = spec.rect;
        QPainterPath caret;
        caret.moveTo(r.left(), r.bottom());
        caret.lineTo(r.center().x(), r.top());
        caret.lineTo(r.right(), r.bottom());
        caret.closeSubpath();
        spec.paths = {{caret, color, QColor(), 0}};
        return;
    }
    for (const QPolygonF& stroke : spec.ink) {
        QPainterPath path;
        path.addPolygon(stroke);
        const QColor fill = spec.typeLabel == QLatin1String("Polygon") ? spec.interiorColor : QColor();
        spec.paths.append({path, fill, color, std::max(spec.borderWidth, 0.0)});
    }
}

} // namespace

QByteArray PdfEngine::exportComments(int docId, bool xfdf, const QList<std::pair<int, QString>>& chosen,
                                     const QString& fileName)
{
    return call([this, docId, xfdf, chosen, fileName] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return QByteArray();
        struct Entry {
            ExportedComment record;
            QString id;   // the listing's id: the name, or "#index"
        };
        QList<Entry> entries;
        QSet<QString> names;   // every name the exported comments carry
        const int pages = FPDF_GetPageCount(doc->doc);
        for (int p = 0; p < pages; ++p) {
            const LoadedPage loaded(doc->doc, docId, p, "exporting comments");
            if (!loaded.page)
                continue;
            const int count = std::min(FPDFPage_GetAnnotCount(loaded.page), kMostAnnotEntries);
            for (int i = 0; i < count; ++i) {
                FPDF_ANNOTATION annot = FPDFPage_GetAnnot(loaded.page, i);
                if (!annot)
                    continue;
                if (exported(FPDFAnnot_GetSubtype(annot))) {
                    AnnotSpec spec = readSpecForExport(loaded.page, annot, p);
                    restoreRealKind(spec, annotStringValue(annot, "QuillmarType"));
                    if (spec.NM.isEmpty())
                        spec.NM = QStringLiteral("#%1").arg(i);
                    else
                        names.insert(spec.NM);
                    const QString id = spec.NM;
                    entries.append({exportedRecord(loaded.page, spec), id});
                }
                FPDFPage_CloseAnnot(annot);
            }
        }

        // The chosen comments and their replies, matched by the listing's ids before any is
        // renamed. A nameless parent is known by its page and index, a named one by its name.
        if (!chosen.isEmpty()) {
            auto key = [](int page, const QString& id) {
                return id.startsWith(QLatin1Char('#')) ? std::pair(page, id) : std::pair(-1, id);
            };
            QHash<std::pair<int, QString>, QList<qsizetype>> replies;
            for (qsizetype k = 0; k < entries.size(); ++k) {
                const AnnotSpec& s = entries[k].record.spec;
                if (!s.IRT.isEmpty())
                    replies[key(s.page, s.IRT)].append(k);
            }
            QList<bool> keep(entries.size(), false);
            QList<qsizetype> todo;
            const QSet<std::pair<int, QString>> wanted(chosen.begin(), chosen.end());
            for (qsizetype k = 0; k < entries.size(); ++k) {
                if (wanted.contains({entries[k].record.spec.page, entries[k].id})) {
                    keep[k] = true;
                    todo.append(k);
                }
            }
            while (!todo.isEmpty()) {
                const qsizetype k = todo.takeLast();
                for (qsizetype reply : replies.value(key(entries[k].record.spec.page, entries[k].id))) {
                    if (!keep[reply]) {
                        keep[reply] = true;
                        todo.append(reply);
                    }
                }
            }
            QList<Entry> kept;
            for (qsizetype k = 0; k < entries.size(); ++k) {
                if (keep[k])
                    kept.append(std::move(entries[k]));
            }
            entries = std::move(kept);
        }

        // Final names for nameless comments, unique among the names the document uses; reply
        // links to them follow on their page.
        QHash<std::pair<int, QString>, QString> renamed;
        auto generated = [](int page, const QString& id) {
            return QStringLiteral("quillmar-p%1-%2").arg(page + 1).arg(id.mid(1));
        };
        for (Entry& e : entries) {
            AnnotSpec& s = e.record.spec;
            if (!s.NM.startsWith(QLatin1Char('#')))
                continue;
            const QString base = generated(s.page, s.NM);
            QString name = base;
            for (int n = 2; names.contains(name); ++n)
                name = QStringLiteral("%1-%2").arg(base, QString::number(n));
            names.insert(name);
            renamed.insert({s.page, s.NM}, name);
            s.NM = name;
        }
        QList<ExportedComment> records;
        records.reserve(entries.size());
        for (Entry& e : entries) {
            AnnotSpec& s = e.record.spec;
            if (s.IRT.startsWith(QLatin1Char('#')))
                s.IRT = renamed.value({s.page, s.IRT}, generated(s.page, s.IRT));
            records.append(std::move(e.record));
        }
        return xfdf ? writeXfdf(records, fileName) : writeFdf(records, fileName);
    });
}

QList<AnnotSpec> PdfEngine::readCommentFile(int docId, const QByteArray& bytes, QString* error, int* skipped,
                                            int* cut, int* tooLong)
{
    QString readError;
    int dropped = 0;
    int cutTexts = 0;
    int longTexts = 0;
    const QList<AnnotSpec> result = call([&] {
        QList<AnnotSpec> out;
        OpenDoc* doc = findDoc(docId);
        if (!doc) {
            readError = QStringLiteral("The document is not open.");
            return out;
        }
        const QList<ImportedComment> comments = readCommentBytes(bytes, &readError, &dropped);
        const int pageCount = FPDF_GetPageCount(doc->doc);
        struct Page {
            std::unique_ptr<LoadedPage> loaded;
            QSet<QString> names;
        };
        std::map<int, Page> pages;
        QSet<QString> given;                 // names this import gives
        QHash<QString, QString> renamed;     // a name the reader made up -> the one given
        for (const ImportedComment& c : comments) {
            AnnotSpec spec = c.spec;
            if (spec.page < 0 || spec.page >= pageCount || c.rect.size() != 4) {
                ++dropped;
                continue;
            }
            Page& page = pages[spec.page];
            if (!page.loaded || !page.loaded->page) {
                page.loaded = std::make_unique<LoadedPage>(doc->doc, docId, spec.page, "importing comments");
                if (!page.loaded->page) {
                    ++dropped;
                    continue;
                }
                const int count = std::min(FPDFPage_GetAnnotCount(page.loaded->page), kMostAnnotEntries);
                for (int i = 0; i < count; ++i) {
                    if (FPDF_ANNOTATION annot = FPDFPage_GetAnnot(page.loaded->page, i)) {
                        const QString nm = annotStringValue(annot, "NM");
                        if (!nm.isEmpty())
                            page.names.insert(nm);
                        FPDFPage_CloseAnnot(annot);
                    }
                }
            }
            if (!c.generatedName && !spec.NM.isEmpty() && page.names.contains(spec.NM)) {
                ++dropped;
                continue;
            }
            if (!placeGeometry(page.loaded->page, c, spec)) {
                ++dropped;
                continue;
            }
            // Only an appearance that needs no resources draws the same in the document.
            spec.AP = AnnotUtil::selfContained(c.appearance) ? c.appearance : QString();
            switch (spec.subtype) {
            case FPDF_ANNOT_LINE: case FPDF_ANNOT_POLYGON: case FPDF_ANNOT_POLYLINE: case FPDF_ANNOT_CARET:
                // Kept on an Ink carrier until the save gives it its kind back from its first
                // stroke: a shape whose file gave no strokes takes its vertices as the stroke.
                if (spec.ink.isEmpty() && spec.subtype != FPDF_ANNOT_CARET && !spec.vertices.isEmpty()) {
                    QPolygonF stroke(spec.vertices.begin(), spec.vertices.end());
                    if (spec.subtype == FPDF_ANNOT_POLYGON)
                        stroke.append(stroke.first());
                    spec.ink.append(stroke);
                }
                spec.subtype = FPDF_ANNOT_INK;
                drawCarrier(spec);
                break;
            default:
                spec.typeLabel.clear();
            }
            if (c.generatedName) {
                const QString base = spec.NM;
                for (int n = 2; page.names.contains(spec.NM) || given.contains(spec.NM); ++n)
                    spec.NM = QStringLiteral("%1-%2").arg(base, QString::number(n));
                renamed.insert(base, spec.NM);
            }
            given.insert(spec.NM);
            cutTexts += c.textCut ? 1 : 0;
            longTexts += c.textTooLong ? 1 : 0;
            out.append(spec);
        }
        for (AnnotSpec& spec : out) {
            if (const auto it = renamed.constFind(spec.IRT); it != renamed.constEnd())
                spec.IRT = it.value();
        }
        return out;
    });
    if (error)
        *error = readError;
    if (skipped)
        *skipped = dropped;
    if (cut)
        *cut = cutTexts;
    if (tooLong)
        *tooLong = longTexts;
    return result;
}
