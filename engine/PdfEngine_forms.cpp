/*
 * Gives each open document a form-fill environment, draws form fields over a rendered page and
 * reads the fields into FormField values. attachForm stores the handle and its callback table in
 * the OpenDoc, and drawing and field reading find no form until it has run. The library must be
 * told when a page is loaded and before it closes, which drawForms does by hand and LoadedFormPage
 * does by scope. The list of pages with widgets is cached in the OpenDoc and dropped on attaching
 * and detaching. The public queries run inside call() and give an empty or neutral answer for an
 * unknown document.
 */
#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <QDateTime>

// The library's form-fill environment of every open document. No scripts run in it, so the
// callbacks below never need to touch program state; only the clock is read.

namespace {

// These fill the library's callback slots with functions that do nothing. The ones that return a
// value answer 0 or null: no timer, no page, no rotation.
void ignoreRect(FPDF_FORMFILLINFO*, FPDF_PAGE, double, double, double, double) {}
void ignoreCursor(FPDF_FORMFILLINFO*, int) {}
int noTimer(FPDF_FORMFILLINFO*, int, TimerCallback) { return 0; }
void ignoreTimer(FPDF_FORMFILLINFO*, int) {}
void ignoreChange(FPDF_FORMFILLINFO*) {}
FPDF_PAGE noPage(FPDF_FORMFILLINFO*, FPDF_DOCUMENT, int) { return nullptr; }
FPDF_PAGE noCurrentPage(FPDF_FORMFILLINFO*, FPDF_DOCUMENT) { return nullptr; }
int noRotation(FPDF_FORMFILLINFO*, FPDF_PAGE) { return 0; }
void ignoreNamedAction(FPDF_FORMFILLINFO*, FPDF_BYTESTRING) {}
void ignoreFocus(FPDF_FORMFILLINFO*, FPDF_WIDESTRING, FPDF_DWORD, FPDF_BOOL) {}
void ignoreUri(FPDF_FORMFILLINFO*, FPDF_BYTESTRING) {}
void ignoreGoTo(FPDF_FORMFILLINFO*, int, int, float*, int) {}

FPDF_SYSTEMTIME localTime(FPDF_FORMFILLINFO*)
{
    // The clock is read once, so date and time belong to the same instant even around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    FPDF_SYSTEMTIME t{};
    t.wYear = static_cast<unsigned short>(date.year());
    t.wMonth = static_cast<unsigned short>(date.month());
    // The library counts from Sunday as 0, so Monday stays 1, Saturday stays 6 and Sunday's 7
    // wraps to 0.
    t.wDayOfWeek = static_cast<unsigned short>(date.dayOfWeek() % 7);   // Qt's Sunday is 7
    t.wDay = static_cast<unsigned short>(date.day());
    t.wHour = static_cast<unsigned short>(time.hour());
    t.wMinute = static_cast<unsigned short>(time.minute());
    t.wSecond = static_cast<unsigned short>(time.second());
    t.wMilliseconds = static_cast<unsigned short>(time.msec());
    return t;
}

std::shared_ptr<FPDF_FORMFILLINFO> newFormInfo()
{
    // The library keeps the bare pointer for as long as the environment lives, so the table is on
    // the heap with an owner that OpenDoc can hold. Clearing it leaves the slots not set below
    // null, among them the JavaScript platform.
    auto info = std::make_shared<FPDF_FORMFILLINFO>();
    *info = FPDF_FORMFILLINFO{};
    info->version = 1;
    info->FFI_Invalidate = &ignoreRect;
    info->FFI_OutputSelectedRect = &ignoreRect;
    info->FFI_SetCursor = &ignoreCursor;
    info->FFI_SetTimer = &noTimer;
    info->FFI_KillTimer = &ignoreTimer;
    info->FFI_GetLocalTime = &localTime;
    info->FFI_OnChange = &ignoreChange;
    info->FFI_GetPage = &noPage;
    info->FFI_GetCurrentPage = &noCurrentPage;
    info->FFI_GetRotation = &noRotation;
    info->FFI_ExecuteNamedAction = &ignoreNamedAction;
    info->FFI_SetTextFieldFocus = &ignoreFocus;
    info->FFI_DoURIAction = &ignoreUri;
    info->FFI_DoGoToAction = &ignoreGoTo;
    return info;
}

} // namespace

void PdfEngine::attachForm(OpenDoc& doc)
{
    // Makes a repeated call harmless: an older environment is closed before a new one is made,
    // rather than leaked.
    detachForm(doc);
    if (!doc.doc)
        return;
    auto info = newFormInfo();
    // When no environment can be made the handle stays null and the table is freed on return; the
    // document then draws and lists no fields.
    if (FPDF_FORMHANDLE handle = FPDFDOC_InitFormFillEnvironment(doc.doc, info.get())) {
        doc.formHandle = handle;
        doc.formInfo = std::move(info);
    }
    doc.formPageCacheValid = false;
    doc.infoCacheValid = false;
}

void PdfEngine::detachForm(OpenDoc& doc)
{
    // The environment has to end while both its callback table and the document still exist, so
    // this comes before the reset below and must come before the document is closed.
    if (doc.formHandle)
        FPDFDOC_ExitFormFillEnvironment(doc.formHandle);
    doc.formHandle = nullptr;
    doc.formInfo.reset();
    doc.formPageCacheValid = false;
    doc.infoCacheValid = false;
}

void PdfEngine::drawForms(void* doc, void* bitmap, void* page, int startX, int startY, int sizeX,
                          int sizeY, int rotate, int flags)
{
    for (const OpenDoc& open : docs) {
        // The document arrives as a bare library handle, so its environment is looked up among the
        // open ones. Without one, nothing is drawn.
        if (open.doc != doc || !open.formHandle)
            continue;
        auto* p = static_cast<FPDF_PAGE>(page);
        // This call and the one after drawing must stay paired around it. The page itself remains
        // open and belongs to the caller.
        FORM_OnAfterLoadPage(p, open.formHandle);
        FPDF_FFLDraw(open.formHandle, static_cast<FPDF_BITMAP>(bitmap), p, startX, startY, sizeX,
                     sizeY, rotate, flags);
        FORM_OnBeforeClosePage(p, open.formHandle);
        return;
    }
}

QList<int> PdfEngine::formPages(OpenDoc* doc)
{
    // The first call loads every page of a document with a form, which can be slow; later calls
    // return the stored list until the flag is cleared.
    if (doc->formPageCacheValid)
        return doc->formPageCache;
    doc->formPageCache.clear();
    if (doc->doc && FPDF_GetFormType(doc->doc) != FORMTYPE_NONE) {
        const int pages = FPDF_GetPageCount(doc->doc);
        for (int i = 0; i < pages; ++i) {
            FPDF_PAGE page = FPDF_LoadPage(doc->doc, i);
            if (!page)
                continue;
            // Caps the work on a damaged or extreme page. An error count below zero simply skips
            // the loop.
            const int count = std::min(FPDFPage_GetAnnotCount(page), 20000);
            for (int k = 0; k < count; ++k) {
                FPDF_ANNOTATION annot = FPDFPage_GetAnnot(page, k);
                if (!annot)
                    continue;
                const bool widget = FPDFAnnot_GetSubtype(annot) == FPDF_ANNOT_WIDGET;
                FPDFPage_CloseAnnot(annot);
                // One widget settles the page, so each index enters the list once and in rising
                // order. The annotation is closed before this test so that the break cannot leak
                // it.
                if (widget) {
                    doc->formPageCache.append(i);
                    break;
                }
            }
            FPDF_ClosePage(page);
        }
    }
    // Set even when the list is empty, so a document without widgets is not scanned again.
    doc->formPageCacheValid = true;
    return doc->formPageCache;
}

// --- Reading live form fields ---------------------------------------------------------------------

LoadedFormPage::LoadedFormPage(FPDF_PAGE loaded, FPDF_FORMHANDLE handle)
    : page(loaded)
    , form(handle)
{
    // Takes over the page, which the destructor closes. Either argument may be null: a failed load
    // is kept as a null page for the caller to test.
    if (page && form)
        FORM_OnAfterLoadPage(page, form);
}

LoadedFormPage::~LoadedFormPage()
{
    if (!page)
        return;
    if (form) {
        // The order counts: the focused field lets go and the environment forgets the page while
        // it is still loaded, and only then is it closed.
        FORM_ForceToKillFocus(form);
        FORM_OnBeforeClosePage(page, form);
    }
    FPDF_ClosePage(page);
}

namespace {

constexpr int kMaxAnnots = 20000;
constexpr int kMaxOptions = 5000;
// An empty text reports 2 bytes, its terminator alone, and so falls below this; a single letter
// reports 4.
constexpr unsigned long kMinText = 3;          // bytes, terminator included: one UTF-16 unit
constexpr unsigned long kMaxText = 1048576;

// Closing releases the handle only; the annotation stays in the document. As a unique_ptr deleter
// it is not run for null.
struct AnnotCloser {
    void operator()(FPDF_ANNOTATION annot) const { FPDFPage_CloseAnnot(annot); }
};
using AnnotHandle = std::unique_ptr<std::remove_pointer_t<FPDF_ANNOTATION>, AnnotCloser>;

// `get` follows the library's text getters: it takes a buffer and its length in bytes and returns
// the number of bytes needed.
template <typename Get>
QString libText(Get get)
{
    return LibText::utf16(get, kMinText, kMaxText);
}

QString stringValue(FPDF_ANNOTATION annot, const char* key)
{
    return libText([&](void* buffer, unsigned long length) {
        return FPDFAnnot_GetStringValue(annot, key, static_cast<FPDF_WCHAR*>(buffer), length);
    });
}

// /MaxLen of the annotation as an integer; false when it has none.
bool maxLenOf(FPDF_ANNOTATION annot, int* out)
{
    // The library hands numbers out as floats, so a fraction is cut off. *out is written on
    // success only, which lets the field keep its default.
    float value = 0;
    if (!FPDFAnnot_GetNumberValue(annot, "MaxLen", &value))
        return false;
    *out = static_cast<int>(value);
    return true;
}

} // namespace

// The page must already have been announced to `form`, as LoadedFormPage does. `widget` is stored
// as given: the annotation's index on the page.
FormField PdfEngine::readFormField(FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_ANNOTATION annot, int pageIndex,
                                   int widget)
{
    FormField f;
    f.page = pageIndex;
    f.widget = widget;
    f.type = FPDFAnnot_GetFormFieldType(form, annot);
    f.fieldFlags = FPDFAnnot_GetFormFieldFlags(form, annot);
    f.annotFlags = FPDFAnnot_GetFlags(annot);
    FS_RECTF r{};
    if (FPDFAnnot_GetRect(annot, &r))
        f.rect = pageRectToTopLeft(page, r.left, r.top, r.right, r.bottom);
    const auto formText = [&](auto getter) {
        return libText([&](void* buffer, unsigned long length) {
            return getter(form, annot, static_cast<FPDF_WCHAR*>(buffer), length);
        });
    };
    f.name = formText(&FPDFAnnot_GetFormFieldName);
    f.alternateName = formText(&FPDFAnnot_GetFormFieldAlternateName);
    f.value = formText(&FPDFAnnot_GetFormFieldValue);
    if (f.type == FPDF_FORMFIELD_CHECKBOX || f.type == FPDF_FORMFIELD_RADIOBUTTON) {
        f.checked = FPDFAnnot_IsChecked(form, annot);
        f.exportValue = formText(&FPDFAnnot_GetFormFieldExportValue);
    }
    if (f.type == FPDF_FORMFIELD_COMBOBOX || f.type == FPDF_FORMFIELD_LISTBOX) {
        // An error count of -1 stays -1 here and leaves both lists empty. `selected` holds
        // positions in `options`, and several may be set in a list box.
        const int count = std::min(FPDFAnnot_GetOptionCount(form, annot), kMaxOptions);
        for (int j = 0; j < count; ++j) {
            // An unreadable label stays as an empty text, so positions match the library's indexes.
            f.options.append(libText([&](void* buffer, unsigned long length) {
                return FPDFAnnot_GetOptionLabel(form, annot, j, static_cast<FPDF_WCHAR*>(buffer), length);
            }));
            if (FPDFAnnot_IsOptionSelected(form, annot, j))
                f.selected.append(j);
        }
    }
    float size = 0;
    if (FPDFAnnot_GetFontSize(form, annot, &size))
        f.fontSize = size;
    unsigned int red = 0, green = 0, blue = 0;
    // Colour parts outside 0..255 would make an invalid QColor, so the field then keeps its
    // default colour.
    if (FPDFAnnot_GetFontColor(form, annot, &red, &green, &blue) && red < 256 && green < 256 && blue < 256)
        f.fontColor = QColor(int(red), int(green), int(blue));
    // The limit can sit on the parent field when several widgets share it. The widget's own value
    // wins, and only one level up is searched.
    if (!maxLenOf(annot, &f.maxLen)) {
        if (AnnotHandle parent{FPDFAnnot_GetLinkedAnnot(annot, "Parent")})
            maxLenOf(parent.get(), &f.maxLen);
    }
    if (FPDFAnnot_HasKey(annot, "QuillmarBarcode")) {
        f.barcode = stringValue(annot, "QuillmarBarcode");
        // The names are stored as one text with U+001F between them. Empty parts are skipped, so a
        // missing key gives an empty list rather than one empty name.
        f.barcodeFields = stringValue(annot, "QuillmarBarcodeFields").split(QChar(0x1F), Qt::SkipEmptyParts);
        f.barcodeSep = stringValue(annot, "QuillmarBarcodeSep");
    }
    // Scripts are only read as text here, not run; a field without one for the event gets an empty
    // string.
    const auto script = [&](int event) {
        return libText([&](void* buffer, unsigned long length) {
            return FPDFAnnot_GetFormAdditionalActionJavaScript(form, annot, event, static_cast<FPDF_WCHAR*>(buffer),
                                                               length);
        });
    };
    f.keystroke = script(FPDF_ANNOT_AACTION_KEY_STROKE);
    f.format = script(FPDF_ANNOT_AACTION_FORMAT);
    f.validate = script(FPDF_ANNOT_AACTION_VALIDATE);
    f.calculate = script(FPDF_ANNOT_AACTION_CALCULATE);
    // The order means something only for a calculated field; others keep the default.
    if (!f.calculate.isEmpty())
        f.calculationOrder = FPDFAnnot_GetFormFieldCalculationOrder(form, annot);
    return f;
}

QList<FormField> PdfEngine::formFields(int docId, int page)
{
    return call([this, docId, page] {
        QList<FormField> fields;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->formHandle || !doc->doc)
            return fields;
        LoadedFormPage loaded(FPDF_LoadPage(doc->doc, page), doc->formHandle);
        if (!loaded.page)
            return fields;
        const int count = std::min(FPDFPage_GetAnnotCount(loaded.page), kMaxAnnots);
        // The index counts all annotations, not just widgets: with a link at 0 and a text field at
        // 1, the field is reported as widget 1. Each annotation handle closes at the end of its
        // round, before `loaded` closes the page.
        for (int i = 0; i < count; ++i) {
            AnnotHandle annot(FPDFPage_GetAnnot(loaded.page, i));
            if (!annot || FPDFAnnot_GetSubtype(annot.get()) != FPDF_ANNOT_WIDGET)
                continue;
            fields.append(readFormField(doc->formHandle, loaded.page, annot.get(), page, i));
        }
        return fields;
    });
}

int PdfEngine::formType(int docId)
{
    return call([this, docId] {
        const OpenDoc* doc = findDoc(docId);
        // Reads the document itself, so it works without a form-fill environment.
        return doc && doc->doc ? FPDF_GetFormType(doc->doc) : FORMTYPE_NONE;
    });
}

bool PdfEngine::hasFormFields(int docId)
{
    return call([this, docId] {
        OpenDoc* doc = findDoc(docId);
        // True only when some page carries a widget; a form dictionary without any gives false.
        // The first call may scan the whole document.
        return doc && doc->doc && !formPages(doc).isEmpty();
    });
}

QList<int> PdfEngine::widgetPages(int docId)
{
    return call([this, docId] {
        OpenDoc* doc = findDoc(docId);
        return doc && doc->doc ? formPages(doc) : QList<int>();
    });
}
