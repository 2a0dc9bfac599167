#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <QDateTime>

// The library's form-fill environment of every open document. No scripts run in it, so the
// callbacks below never need to touch program state; only the clock is read.

namespace {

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
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    FPDF_SYSTEMTIME t{};
    t.wYear = static_cast<unsigned short>(date.year());
    t.wMonth = static_cast<unsigned short>(date.month());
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
    detachForm(doc);
    if (!doc.doc)
        return;
    auto info = newFormInfo();
    if (FPDF_FORMHANDLE handle = FPDFDOC_InitFormFillEnvironment(doc.doc, info.get())) {
        doc.formHandle = handle;
        doc.formInfo = std::move(info);
    }
    doc.formPageCacheValid = false;
}

void PdfEngine::detachForm(OpenDoc& doc)
{
    if (doc.formHandle)
        FPDFDOC_ExitFormFillEnvironment(doc.formHandle);
    doc.formHandle = nullptr;
    doc.formInfo.reset();
    doc.formPageCacheValid = false;
}

void PdfEngine::drawForms(void* doc, void* bitmap, void* page, int startX, int startY, int sizeX,
                          int sizeY, int rotate, int flags)
{
    for (const OpenDoc& open : docs) {
        if (open.doc != doc || !open.formHandle)
            continue;
        auto* p = static_cast<FPDF_PAGE>(page);
        FORM_OnAfterLoadPage(p, open.formHandle);
        FPDF_FFLDraw(open.formHandle, static_cast<FPDF_BITMAP>(bitmap), p, startX, startY, sizeX,
                     sizeY, rotate, flags);
        FORM_OnBeforeClosePage(p, open.formHandle);
        return;
    }
}

QList<int> PdfEngine::formPages(OpenDoc* doc)
{
    if (doc->formPageCacheValid)
        return doc->formPageCache;
    doc->formPageCache.clear();
    if (doc->doc && FPDF_GetFormType(doc->doc) != FORMTYPE_NONE) {
        const int pages = FPDF_GetPageCount(doc->doc);
        for (int i = 0; i < pages; ++i) {
            FPDF_PAGE page = FPDF_LoadPage(doc->doc, i);
            if (!page)
                continue;
            const int count = std::min(FPDFPage_GetAnnotCount(page), 20000);
            for (int k = 0; k < count; ++k) {
                FPDF_ANNOTATION annot = FPDFPage_GetAnnot(page, k);
                if (!annot)
                    continue;
                const bool widget = FPDFAnnot_GetSubtype(annot) == FPDF_ANNOT_WIDGET;
                FPDFPage_CloseAnnot(annot);
                if (widget) {
                    doc->formPageCache.append(i);
                    break;
                }
            }
            FPDF_ClosePage(page);
        }
    }
    doc->formPageCacheValid = true;
    return doc->formPageCache;
}
