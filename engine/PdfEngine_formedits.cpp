#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "QpdfTools.h"

#include <algorithm>

// Edits of a document's whole form, each a byte transform with a snapshot for undo.

PdfEngine::EditResult PdfEngine::clearForm(int docId)
{
    return drawChangedFields(docId, transformForm(docId, QStringLiteral("clear"), &QpdfTools::clearForm));
}

PdfEngine::EditResult PdfEngine::setFieldValuesQpdf(int docId, const QList<std::pair<QString, QString>>& values)
{
    return drawChangedFields(docId, transformForm(docId, QStringLiteral("set the fields"),
                                                  [values](const QByteArray& bytes, const QByteArray& password,
                                                           QString* error) {
                                                      return QpdfTools::setFieldValues(bytes, password, values, error);
                                                  }));
}

PdfEngine::EditResult PdfEngine::drawChangedFields(int docId, EditResult edited)
{
    // On a form that asks viewers to draw its fields, the fields whose values changed come back
    // from the edit without a picture of their old value; they get one drawn as filling them in
    // draws it, so that every reader shows them with their borders, items and selection.
    if (edited.ok) {
        call<bool>([this, docId] {
            OpenDoc* doc = findDoc(docId);
            return doc && doc->doc && FORM_DrawMissingAppearances(doc->doc) >= 0;
        });
    }
    return edited;
}

PdfEngine::EditResult PdfEngine::flattenForm(int docId, const QString& subject)
{
    // An empty signature field does not count: flattening it only draws its box.
    const bool isSigned = call<bool>([this, docId] {
        const OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return false;
        const int count = std::min(FPDF_GetSignatureCount(doc->doc), 1000);
        for (int i = 0; i < count; ++i) {
            FPDF_SIGNATURE signature = FPDF_GetSignatureObject(doc->doc, i);
            if (signature && FPDFSignatureObj_GetContents(signature, nullptr, 0) != 0)
                return true;
        }
        return false;
    });
    if (isSigned) {
        EditResult refused;
        refused.error = QStringLiteral("This document is signed. Flattening it would break the signatures.");
        return refused;
    }
    return transformForm(docId, QStringLiteral("flatten"),
                         [subject](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfTools::flattenForm(bytes, password, subject, error);
                         });
}

int PdfEngine::signatureCount(int docId)
{
    return call<int>([this, docId] {
        const OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return 0;
        return std::max(FPDF_GetSignatureCount(doc->doc), 0);
    });
}
