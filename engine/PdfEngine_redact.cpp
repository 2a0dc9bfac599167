#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"

#include <cmath>
#include <memory>
#include <optional>

// The redaction front: marks drawn on the displayed pages written into the document.

namespace {

// The marks in user space, or why they cannot be written.
struct ConvertedMarks {
    bool open = false;
    QList<Redactor::Mark> marks;
    std::optional<PdfEngine::EditResult> failure;
};

} // namespace

PdfEngine::EditResult PdfEngine::addRedactMarks(int docId, QList<Redactor::Mark> marks)
{
    const ConvertedMarks converted = call([this, docId, marks]() mutable {
        ConvertedMarks out;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return out;
        out.open = true;
        const int pageCount = FPDF_GetPageCount(doc->doc);
        for (Redactor::Mark& mark : marks) {
            // A page the document does not have passes on unchanged, and the writer skips it.
            if (mark.page < 0 || mark.page >= pageCount)
                continue;
            const LoadedPage page(doc->doc, docId, mark.page, "marking for redaction");
            if (!page.page) {
                // Its rectangles would land as if they were user space: a mark over the wrong
                // area. Nothing is written instead.
                EditResult failed;
                failed.error = QStringLiteral("The page could not be loaded.");
                out.failure = finish(doc, failed);
                return out;
            }
            for (QRectF& rect : mark.rects)
                rect = topLeftToPageRect(page.page, rect);
            // A turned mark: each corner where it lies on the page; the writer takes the
            // rectangles from them.
            for (QPolygonF& quad : mark.quads) {
                for (QPointF& corner : quad) {
                    if (std::isfinite(corner.x()) && std::isfinite(corner.y()))
                        corner = topLeftToPdf(page.page, corner);
                }
            }
        }
        out.marks = marks;
        return out;
    });
    if (converted.failure)
        return *converted.failure;
    if (!converted.open)
        return {};
    auto names = std::make_shared<QList<QString>>();
    const QList<Redactor::Mark> userMarks = converted.marks;
    EditResult result = transformForm(docId, QStringLiteral("mark for redaction"),
                                      [names, userMarks](const QByteArray& bytes, const QByteArray& password, QString* error) {
                                          return Redactor::addMarks(bytes, password, userMarks, names.get(), error);
                                      });
    // A failed transform may have written names before it failed: they name nothing.
    result.created = result.ok ? *names : QList<QString>();
    return result;
}

// Removing hidden information: the survey reads the current bytes, the removal is one byte edit.

Redactor::SanitizeReport PdfEngine::sanitizeSurvey(int docId, QString* error)
{
    struct Survey {
        Redactor::SanitizeReport report;
        QString error;
    };
    const Survey survey = call([this, docId] {
        Survey out;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return out;
        QString reason;
        const QByteArray bytes = currentBytes(doc, &reason);
        if (!bytes.isEmpty())
            out.report = Redactor::survey(bytes, doc->password, &reason);
        // A document that cannot be read must not pass for one without hidden information.
        if (out.report.lines.isEmpty()) {
            if (reason.isEmpty())
                reason = QStringLiteral("it couldn't be read");
            out.error = QStringLiteral("Couldn't examine the document: %1").arg(reason);
        }
        return out;
    });
    if (error)
        *error = survey.error;
    return survey.report;
}

PdfEngine::EditResult PdfEngine::sanitize(int docId, const Redactor::SanitizeOptions& options,
                                          Redactor::SanitizeReport* report)
{
    auto shared = std::make_shared<Redactor::SanitizeReport>();
    const Redactor::SanitizeOptions chosen = options;
    const bool wasSigned = call([this, docId] {
        OpenDoc* doc = findDoc(docId);
        return doc && carriesSignature(doc->doc);
    });
    EditResult result = transformForm(docId, QStringLiteral("remove hidden information"),
                                      [shared, chosen](const QByteArray& bytes, const QByteArray& password, QString* error) {
                                          return Redactor::sanitize(bytes, password, chosen, shared.get(), error);
                                      });
    if (report)
        *report = *shared;
    if (result.ok) {
        // The file the document came from, and any earlier revision, still hold what was removed.
        call([this, docId, wasSigned] {
            OpenDoc* doc = findDoc(docId);
            if (doc) {
                doc->holdsRemovedContent = true;
                if (wasSigned && !carriesSignature(doc->doc))
                    doc->signaturesRemoved = true;
            }
            return doc != nullptr;
        });
    }
    return result;
}
