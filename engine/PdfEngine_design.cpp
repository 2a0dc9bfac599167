/*
 * Reads a page's form widgets as records and carries changes to them back into the document.
 * Reading takes the document's current bytes through QpdfTools and then maps the rectangles with
 * defsInPageSpace; adding and changing map them first and then hand transformForm a function from
 * old bytes to new ones. Deleting, ordering and setting a picture name widgets by index, so they
 * need no mapping. Barcodes take another path: setBarcode edits the loaded page through PDFium and
 * ends in finishForm.
 */
#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"
#include "BarcodeTools.h"
#include "QpdfTools.h"

#include <QImage>
#include <QLocale>

#include <algorithm>
#include <cmath>

#include <map>
#include <memory>

// The form-preparation front: a page's widgets read as field records, and fields added, changed,
// deleted, ordered and given pictures as byte edits with an undo snapshot. Records cross this
// interface in top-left page points and the byte transforms in PDF user space.

namespace {

// Closes an annotation when its handle goes out of scope; unique_ptr does not call it for null. An
// annotation has to be closed before its page, so declare its handle after the page's.
struct AnnotCloser {
    void operator()(FPDF_ANNOTATION annot) const { FPDFPage_CloseAnnot(annot); }
};
using AnnotHandle = std::unique_ptr<std::remove_pointer_t<FPDF_ANNOTATION>, AnnotCloser>;

struct PageCloser {
    void operator()(FPDF_PAGE page) const { FPDF_ClosePage(page); }
};
using PageHandle = std::unique_ptr<std::remove_pointer_t<FPDF_PAGE>, PageCloser>;

// Makes a copy whose c_str() ends in a zero unit, as PDFium's wide strings must. Keep the result
// in a named variable for as long as the pointer is in use.
std::u16string utf16z(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

} // namespace

// Maps each record's rectangle between top-left page points and PDF user space, keeping the order
// of the list. An unknown document gives an empty list. Map a record only once each way, as
// nothing in it tells which space it is in.
QList<FieldDef> PdfEngine::defsInPageSpace(int docId, QList<FieldDef> defs, bool toPdf)
{
    return call([this, docId, defs = std::move(defs), toPdf]() mutable {
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return QList<FieldDef>();
        // Records of one page share its loaded page.
        std::map<int, PageHandle> pages;
        for (FieldDef& def : defs) {
            auto found = pages.find(def.page);
            // A page that fails to load is stored as null too, so it is tried only once. Its
            // records stay in the list with their rectangles as they came.
            if (found == pages.end())
                found = pages.emplace(def.page, PageHandle(FPDF_LoadPage(doc->doc, def.page))).first;
            FPDF_PAGE page = found->second.get();
            if (!page)
                continue;
            const QRectF r = def.rect;
            // In PDF space y grows upwards, so y is the lower edge and y + height the upper one. A
            // rectangle at 72, 700 sized 100 x 20 is passed as left 72, top 720, right 172, bottom
            // 700.
            def.rect = toPdf ? topLeftToPageRect(page, r)
                             : pageRectToTopLeft(page, r.x(), r.y() + r.height(), r.x() + r.width(), r.y());
        }
        return defs;
    });
}

QList<FieldDef> PdfEngine::fieldDefs(int docId, int page)
{
    QList<FieldDef> read = call([this, docId, page] {
        QList<FieldDef> list;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return list;
        // Works on the current bytes rather than the file, so edits not yet saved are read as
        // well. If they cannot be produced, the list stays empty.
        const QByteArray bytes = currentBytes(doc, nullptr);
        if (!bytes.isEmpty()) {
            QString error;   // logged by the reader; the records read so far are the answer
            QpdfTools::readFieldDefs(bytes, doc->password, page, &list, &error);
        }
        return list;
    });
    return defsInPageSpace(docId, std::move(read), false);
}

PdfEngine::EditResult PdfEngine::addFields(int docId, const QList<FieldDef>& defs)
{
    // Mapped before transformForm starts, because the byte transform gets only bytes and a
    // password and has no loaded page to map with.
    const QList<FieldDef> mapped = defsInPageSpace(docId, defs, true);
    // Shared with the queued work, so that the names are still here when the call returns.
    auto names = std::make_shared<QList<QString>>();
    EditResult result = transformForm(docId, QStringLiteral("add the fields"),
                                      [mapped, names](const QByteArray& bytes, const QByteArray& password, QString* error) {
                                          return QpdfTools::addFields(bytes, password, mapped, names.get(), error);
                                      });
    // Holds the names QpdfTools::addFields reported; it stays empty when the transform never ran.
    result.created = *names;
    return result;
}

PdfEngine::EditResult PdfEngine::updateFields(int docId, const QList<FieldDef>& defs)
{
    const QList<FieldDef> mapped = defsInPageSpace(docId, defs, true);
    return transformForm(docId, QStringLiteral("change the fields"),
                         [mapped](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfTools::updateWidgets(bytes, password, mapped, error);
                         });
}

PdfEngine::EditResult PdfEngine::deleteFields(int docId, const QList<std::pair<int, int>>& widgets)
{
    return transformForm(docId, QStringLiteral("delete the fields"),
                         [widgets](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfTools::deleteWidgets(bytes, password, widgets, error);
                         });
}

PdfEngine::EditResult PdfEngine::setTabOrder(int docId, int page, const QList<int>& order)
{
    return transformForm(docId, QStringLiteral("set the tab order"),
                         [page, order](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfTools::setTabOrder(bytes, password, page, order, error);
                         });
}

PdfEngine::EditResult PdfEngine::setFieldImage(int docId, int page, int widget, const QImage& image)
{
    return transformForm(docId, QStringLiteral("put the picture in"),
                         [page, widget, image](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfTools::setWidgetImage(bytes, password, page, widget, image, error);
                         });
}

// Stores the value and redraws the widget's appearance to match, so that what is shown and what is
// stored agree.
PdfEngine::EditResult PdfEngine::setBarcode(int docId, int page, int widget, const QString& value)
{
    return call([this, docId, page, widget, value] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return result;
        // An unloaded document, a bad page index and a missing annotation all end in a null annot,
        // which the one check below turns into an error.
        PageHandle loaded(doc->doc ? FPDF_LoadPage(doc->doc, page) : nullptr);
        AnnotHandle annot(loaded ? FPDFPage_GetAnnot(loaded.get(), widget) : nullptr);
        // Only a barcode widget is drawn on: an index from before another edit may now name a link,
        // a comment or another field.
        if (!annot || FPDFAnnot_GetSubtype(annot.get()) != FPDF_ANNOT_WIDGET ||
            !FPDFAnnot_HasKey(annot.get(), "QuillmarBarcode")) {
            result.error = QStringLiteral("The field is gone.");
            return finishForm(doc, result);
        }
        const std::u16string stored = utf16z(value);
        FPDFAnnot_SetStringValue(annot.get(), "V", reinterpret_cast<FPDF_WIDESTRING>(stored.c_str()));

        FS_RECTF r{};
        FPDFAnnot_GetRect(annot.get(), &r);
        // The corners may come in either order: left 200 and right 100 give x = 100 and w = 100.
        const double x = std::min(r.left, r.right);
        const double y = std::min(r.bottom, r.top);
        const double w = std::abs(r.right - r.left);
        const double h = std::abs(r.top - r.bottom);
        const QString symbology = annotStringValue(annot.get(), "QuillmarBarcode");
        QString barcodeError;
        // The symbol is drawn from its own origin and moved to the field's lower left corner; q
        // and Q keep that shift from leaking out. A field at 72.5, 100 starts with "q 1 0 0 1 72.5
        // 100 cm". QString::number writes a decimal point whatever the user's locale, as PDF
        // needs.
        const QString content = QStringLiteral("q 1 0 0 1 %1 %2 cm\n")
                                    .arg(QString::number(x, 'g', QLocale::FloatingPointShortest),
                                         QString::number(y, 'g', QLocale::FloatingPointShortest)) +
                                BarcodeTools::appearance(symbology, value, w, h, &barcodeError) +
                                QStringLiteral("Q\n");
        const std::u16string drawn = utf16z(content);
        if (!FPDFAnnot_SetAP(annot.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL,
                             reinterpret_cast<FPDF_WIDESTRING>(drawn.c_str())))
            result.error = QStringLiteral("The barcode couldn't be drawn.");
        // Comes second so that the barcode's own message, which names the cause, wins over the
        // general one.
        if (!barcodeError.isEmpty())
            result.error = barcodeError;
        // The annotation goes before its page, and both are released before the form's pages are
        // collected and the edit is finished.
        annot.reset();
        loaded.reset();

        result.ok = result.error.isEmpty();
        result.pages = formPages(doc);
        // The edited page must be among those reported as changed, but is not listed twice.
        if (!result.pages.contains(page))
            result.pages.append(page);
        return finishForm(doc, result);
    });
}
