#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"

#include <cmath>
#include <memory>
#include <optional>

// The measuring front: the drawing's own scale at a point, the points a measuring click snaps to,
// and measurements written as one undoable edit. Points cross in top-left page points and are
// mapped to and from PDF user space with the 1/16-point device mapping of the comment operations.

namespace {

constexpr int kMaxSnapDepth = 8;
constexpr qsizetype kMaxSnapPoints = 20000;

// The ends of the straight segments of `object` and, for a form, of its objects, in the page's
// user space; `parent` maps the object's space there.
void collectPathPoints(FPDF_PAGEOBJECT object, const QTransform& parent, QList<QPointF>& points, int depth)
{
    if (!object || depth > kMaxSnapDepth || points.size() > kMaxSnapPoints)
        return;
    FS_MATRIX m;
    const QTransform transform = FPDFPageObj_GetMatrix(object, &m) ? QTransform(m.a, m.b, m.c, m.d, m.e, m.f) * parent
                                                                   : parent;
    switch (FPDFPageObj_GetType(object)) {
    case FPDF_PAGEOBJ_PATH: {
        const int count = FPDFPath_CountSegments(object);
        for (int i = 0; i < count && points.size() < kMaxSnapPoints; ++i) {
            FPDF_PATHSEGMENT segment = FPDFPath_GetPathSegment(object, i);
            float x = 0;
            float y = 0;
            // A curve gives neither its control points nor its end: only corners are snapped to.
            if (!segment || !FPDFPathSegment_GetPoint(segment, &x, &y) ||
                FPDFPathSegment_GetType(segment) == FPDF_SEGMENT_BEZIERTO)
                continue;
            points.append(transform.map(QPointF(x, y)));
        }
        break;
    }
    case FPDF_PAGEOBJ_FORM: {
        const int count = FPDFFormObj_CountObjects(object);
        for (int i = 0; i < count; ++i)
            collectPathPoints(FPDFFormObj_GetObject(object, i), transform, points, depth + 1);
        break;
    }
    default:
        break;
    }
}

} // namespace

bool PdfEngine::drawingScale(int docId, int page, QPointF at, Measure::Scale* out)
{
    struct Found {
        bool ok = false;
        Measure::Scale scale;
    };
    const Found found = call([this, docId, page, at] {
        Found result;
        OpenDoc* doc = findDoc(docId);
        if (!doc || page < 0 || page >= FPDF_GetPageCount(doc->doc))
            return result;
        QPointF mapped;
        {
            const LoadedPage loaded(doc->doc, docId, page, "reading the drawing scale");
            if (!loaded.page)
                return result;
            mapped = topLeftToPdf(loaded.page, at);
        }
        const QByteArray bytes = currentBytes(doc, nullptr);
        if (bytes.isEmpty())
            return result;
        result.ok = Measure::viewportScale(bytes, doc->password, page, mapped, &result.scale);
        return result;
    });
    if (found.ok && out)
        *out = found.scale;
    return found.ok;
}

QList<QPointF> PdfEngine::snapPoints(int docId, int page)
{
    return call([this, docId, page] {
        QList<QPointF> points;
        OpenDoc* doc = findDoc(docId);
        if (!doc || page < 0 || page >= FPDF_GetPageCount(doc->doc))
            return points;
        const LoadedPage loaded(doc->doc, docId, page, "finding snap points");
        if (!loaded.page)
            return points;
        const int count = FPDFPage_CountObjects(loaded.page);
        for (int i = 0; i < count; ++i)
            collectPathPoints(FPDFPage_GetObject(loaded.page, i), QTransform(), points, 0);
        for (QPointF& point : points)
            point = pdfToTopLeft(loaded.page, point.x(), point.y());
        return points;
    });
}

PdfEngine::EditResult PdfEngine::addMeasurements(int docId, QList<Measure::Spec> specs)
{
    struct Mapped {
        QList<Measure::Spec> specs;
        std::optional<EditResult> failure;
    };
    const Mapped mapped = call([this, docId, specs]() mutable {
        Mapped out;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return out;
        const int pageCount = FPDF_GetPageCount(doc->doc);
        for (Measure::Spec& spec : specs) {
            // A page the document does not have passes on unchanged, and the writer skips it.
            if (spec.page < 0 || spec.page >= pageCount)
                continue;
            const LoadedPage page(doc->doc, docId, spec.page, "measuring");
            if (!page.page) {
                // Its points would land as if they were user space: a measurement in the wrong
                // place. Nothing is written instead.
                EditResult failed;
                failed.error = QStringLiteral("The page could not be loaded.");
                out.failure = finish(doc, failed);
                return out;
            }
            // A point that is no finite number stays one: the writer passes its spec over.
            for (QPointF& point : spec.points) {
                if (std::isfinite(point.x()) && std::isfinite(point.y()))
                    point = topLeftToPdf(page.page, point);
            }
        }
        out.specs = specs;
        return out;
    });
    if (mapped.failure)
        return *mapped.failure;
    // An unknown document fails in transformForm, which writes nothing.
    auto names = std::make_shared<QList<QString>>();
    const QList<Measure::Spec> userSpecs = mapped.specs;
    EditResult result = transformForm(docId, QStringLiteral("add the measurement"),
                                      [names, userSpecs](const QByteArray& bytes, const QByteArray& password, QString* error) {
                                          return Measure::addAnnotations(bytes, password, userSpecs, names.get(), error);
                                      });
    // A failed transform may have named annotations before it failed: they were not kept.
    result.created = result.ok ? *names : QList<QString>();
    return result;
}
