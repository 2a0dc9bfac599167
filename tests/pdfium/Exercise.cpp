/*
 * Drives a broad run of PDFium calls over bytes taken as a document, a font program or a JPEG, and
 * ignores nearly all results: the calls themselves are the point. exerciseDocument reads
 * document-wide data, hands page 0 to exercisePage for drawing, form input, edits and text, then
 * lets exerciseCopies rearrange and save the document with those edits in it. The font and JPEG
 * entry points build a one-page document around their input, then draw and save it. Counts that
 * come from the input are capped before they drive a loop, so a small file cannot ask for endless
 * work.
 */
#include "Exercise.h"

#include "fpdf.h"

#include <algorithm>
#include <vector>

namespace {

// Walks depth first below parent, where null stands for the top level. The budget is shared by the
// whole recursion, so it bounds the total and not each level: starting at 2000, it lets 1999
// bookmarks through. It also ends the walk when sibling links form a loop, which the depth limit
// alone would not stop.
void walkOutline(FPDF_DOCUMENT doc, FPDF_BOOKMARK parent, int depth, int* budget)
{
    // Depths 0 to 16 are read, which makes 17 levels; children of the last one are dropped.
    if (depth > 16)
        return;
    for (FPDF_BOOKMARK b = FPDFBookmark_GetFirstChild(doc, parent); b && --*budget > 0;
         b = FPDFBookmark_GetNextSibling(doc, b)) {
        // A null buffer of length 0 asks only for the size needed. The other getters called with a
        // null buffer work the same way, so no text is copied out.
        FPDFBookmark_GetTitle(b, nullptr, 0);
        FPDFBookmark_GetCount(b);
        if (FPDF_DEST dest = FPDFBookmark_GetDest(doc, b))
            FPDFDest_GetDestPageIndex(doc, dest);
        if (FPDF_ACTION action = FPDFBookmark_GetAction(b)) {
            FPDFAction_GetType(action);
            FPDFAction_GetDest(doc, action);
            FPDFAction_GetURIPath(doc, action, nullptr, 0);
        }
        walkOutline(doc, b, depth + 1, budget);
    }
}

// Every getter of an annotation, the objects of its appearance included.
void exerciseAnnotation(FPDF_PAGE page, FPDF_ANNOTATION a)
{
    FS_RECTF rect;
    FPDFAnnot_GetRect(a, &rect);
    FPDFPage_GetAnnotIndex(page, a);
    for (const char* key : {"Contents", "T", "Subtype", "NM", "M"}) {
        FPDFAnnot_GetStringValue(a, key, nullptr, 0);
        FPDFAnnot_GetValueType(a, key);
        FPDFAnnot_HasKey(a, key);
    }
    float number;
    FPDFAnnot_GetNumberValue(a, "CA", &number);
    unsigned r, g, b, alpha;
    FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_Color, &r, &g, &b, &alpha);
    FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_InteriorColor, &r, &g, &b, &alpha);
    float h, v, w;
    FPDFAnnot_GetBorder(a, &h, &v, &w);
    // A linked annotation comes back as a handle of its own, so it is closed here, apart from the
    // caller's close of the annotation itself.
    for (const char* key : {"IRT", "Popup", "Parent"})
        FPDFPage_CloseAnnot(FPDFAnnot_GetLinkedAnnot(a, key));
    const size_t quads = std::min<size_t>(FPDFAnnot_CountAttachmentPoints(a), 1000);
    for (size_t q = 0; q < quads; ++q) {
        FS_QUADPOINTSF points;
        FPDFAnnot_GetAttachmentPoints(a, q, &points);
    }
    // One buffer of 64 points serves every ink stroke and the vertices below; its size goes along
    // with each call, so PDFium knows how much room there is.
    std::vector<FS_POINTF> points(64);
    const unsigned long strokes = std::min(FPDFAnnot_GetInkListCount(a), 100ul);
    for (unsigned long s = 0; s < strokes; ++s)
        FPDFAnnot_GetInkListPath(a, s, points.data(), static_cast<unsigned long>(points.size()));
    FS_POINTF start, end;
    FPDFAnnot_GetLine(a, &start, &end);
    FPDFAnnot_GetVertices(a, points.data(), static_cast<unsigned long>(points.size()));
    for (int mode = 0; mode < FPDF_ANNOT_APPEARANCEMODE_COUNT; ++mode)
        FPDFAnnot_GetAP(a, mode, nullptr, 0);
    if (FPDF_ATTACHMENT file = FPDFAnnot_GetFileAttachment(a)) {
        unsigned long length = 0;
        FPDFAttachment_GetName(file, nullptr, 0);
        FPDFAttachment_GetFile(file, nullptr, 0, &length);
    }
    const int objects = std::min(FPDFAnnot_GetObjectCount(a), 100);
    for (int i = 0; i < objects; ++i) {
        FPDF_PAGEOBJECT o = FPDFAnnot_GetObject(a, i);
        // The bitmap made from an image object belongs to the caller and would leak if it were not
        // destroyed at once.
        if (FPDFPageObj_GetType(o) == FPDF_PAGEOBJ_IMAGE)
            FPDFBitmap_Destroy(FPDFImageObj_GetBitmap(o));
    }
}

// Reads every widget's field, focuses and clicks it, chooses its first option, lets it go.
void exerciseForm(FPDF_FORMHANDLE form, FPDF_PAGE page)
{
    // The count is taken once, before any widget is clicked, and the handle for each index is
    // fetched afresh in the loop.
    const int annots = std::min(FPDFPage_GetAnnotCount(page), 200);
    for (int i = 0; i < annots; ++i) {
        FPDF_ANNOTATION a = FPDFPage_GetAnnot(page, i);
        if (FPDFAnnot_GetSubtype(a) == FPDF_ANNOT_WIDGET) {
            FPDFAnnot_GetFormFieldType(form, a);
            FPDFAnnot_GetFormFieldName(form, a, nullptr, 0);
            FPDFAnnot_GetFormFieldValue(form, a, nullptr, 0);
            FPDFAnnot_GetFormFieldExportValue(form, a, nullptr, 0);
            const int options = std::min(FPDFAnnot_GetOptionCount(form, a), 100);
            for (int o = 0; o < options; ++o) {
                FPDFAnnot_GetOptionLabel(form, a, o, nullptr, 0);
                FPDFAnnot_IsOptionSelected(form, a, o);
            }
            float size;
            unsigned r, g, b;
            FPDFAnnot_GetFontSize(form, a, &size);
            FPDFAnnot_GetFontColor(form, a, &r, &g, &b);
            // Relies on the constants being consecutive: key stroke, format, validate, calculate.
            for (int event = FPDF_ANNOT_AACTION_KEY_STROKE; event <= FPDF_ANNOT_AACTION_CALCULATE; ++event)
                FPDFAnnot_GetFormAdditionalActionJavaScript(form, a, event, nullptr, 0);
            // Focus comes first because the index calls further down act on the focused widget and
            // are given no annotation.
            FORM_SetFocusedAnnot(form, a);
            FS_RECTF rect;
            if (FPDFAnnot_GetRect(a, &rect)) {
                // The click goes to the middle of the widget, in page coordinates: edges at 100
                // and 200 give 150.
                const double x = (rect.left + rect.right) / 2;
                const double y = (rect.top + rect.bottom) / 2;
                FORM_OnMouseMove(form, page, 0, x, y);
                FORM_OnLButtonDown(form, page, 0, x, y);
                FORM_OnLButtonUp(form, page, 0, x, y);
            }
            FORM_SetIndexSelected(form, page, 0, true);
            FORM_IsIndexSelected(form, page, 0);
            // Ends the focus before the annotation is closed, so that the next widget starts
            // without the state of this one.
            FORM_ForceToKillFocus(form);
        }
        FPDFPage_CloseAnnot(a);
    }
}

// Every getter of a page object, its children included.
void exerciseObject(FPDF_PAGE page, FPDF_TEXTPAGE text, FPDF_PAGEOBJECT o, int depth)
{
    // The path, text, image and form getters below are called whatever the type of the object, so
    // each also meets objects it does not fit.
    float l, b, r, t;
    FPDFPageObj_GetBounds(o, &l, &b, &r, &t);
    FS_MATRIX m;
    FPDFPageObj_GetMatrix(o, &m);
    FS_QUADPOINTSF quad;
    FPDFPageObj_GetRotatedBounds(o, &quad);
    unsigned red, green, blue, alpha;
    FPDFPageObj_GetFillColor(o, &red, &green, &blue, &alpha);
    for (int k = 0; k < std::min(FPDFPageObj_CountMarks(o), 50); ++k) {
        unsigned long length = 0;
        FPDFPageObjMark_GetName(FPDFPageObj_GetMark(o, static_cast<unsigned long>(k)), nullptr, 0, &length);
    }
    int fill;
    FPDF_BOOL stroke;
    FPDFPath_GetDrawMode(o, &fill, &stroke);
    for (int k = 0; k < std::min(FPDFPath_CountSegments(o), 200); ++k) {
        FPDF_PATHSEGMENT segment = FPDFPath_GetPathSegment(o, k);
        float x, y;
        FPDFPathSegment_GetPoint(segment, &x, &y);
        FPDFPathSegment_GetType(segment);
        FPDFPathSegment_GetClose(segment);
    }
    FPDFTextObj_GetText(o, text, nullptr, 0);
    FPDFTextObj_GetTextRenderMode(o);
    if (FPDF_FONT font = FPDFTextObj_GetFont(o)) {
        FPDFFont_GetBaseFontName(font, nullptr, 0);
        FPDFFont_GetIsEmbedded(font);
    }
    unsigned w, h;
    FPDFImageObj_GetImagePixelSize(o, &w, &h);
    for (int k = 0; k < std::min(FPDFImageObj_GetImageFilterCount(o), 10); ++k)
        FPDFImageObj_GetImageFilter(o, k, nullptr, 0);
    FPDFImageObj_GetImageDataRaw(o, nullptr, 0);
    FPDF_IMAGEOBJ_METADATA metadata;
    FPDFImageObj_GetImageMetadata(o, page, &metadata);
    // Objects at depth 8 are still read, but their children are not. This bounds nested form
    // objects, while the 100 bounds how many children each level follows.
    if (depth < 8) {
        for (int k = 0; k < std::min(FPDFFormObj_CountObjects(o), 100); ++k)
            exerciseObject(page, text, FPDFFormObj_GetObject(o, static_cast<unsigned long>(k)), depth + 1);
    }
}

void exercisePage(FPDF_DOCUMENT doc, FPDF_PAGE page)
{
    const float w = FPDF_GetPageWidthF(page);
    const float h = FPDF_GetPageHeightF(page);
    // Small, so that a huge page costs no more than a normal one.
    const float scale = std::min(1.0f, 160.0f / std::max({w, h, 1.0f}));
    // A page of 640 by 320 points has a scale of 160 / 640 = 0.25 and becomes 160 by 80 pixels. A
    // page within 160 points keeps its size, and the 1.0f in the divisor keeps a page without
    // extent from dividing by zero. The lower clamp matters for long thin pages, whose short side
    // would otherwise round down to 0.
    const int bw = std::clamp(int(w * scale), 1, 200);
    const int bh = std::clamp(int(h * scale), 1, 200);
    // The bitmap draws straight into this vector, with 4 bytes a pixel and rows of bw * 4 bytes,
    // so the vector has to outlive it. For 160 by 80 pixels that is 51200 bytes.
    std::vector<unsigned char> pixels(size_t(bw) * size_t(bh) * 4);
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(bw, bh, FPDFBitmap_BGRx, pixels.data(), bw * 4);
    FPDFBitmap_FillRect(bitmap, 0, 0, bw, bh, 0xFFFFFFFF);
    FPDF_RenderPageBitmap(bitmap, page, 0, 0, bw, bh, 1, FPDF_ANNOT | FPDF_LCD_TEXT);
    // The form environment keeps using this struct through its pointer, so it must stay alive
    // until FPDFDOC_ExitFormFillEnvironment below.
    FPDF_FORMFILLINFO info{};
    info.version = 1;
    FPDF_FORMHANDLE form = FPDFDOC_InitFormFillEnvironment(doc, &info);
    // The page is announced to the form environment before any form drawing or input, and taken
    // back with FORM_OnBeforeClosePage before the environment ends.
    FORM_OnAfterLoadPage(page, form);
    FPDF_FFLDraw(form, bitmap, page, 0, 0, bw, bh, 0, FPDF_ANNOT | FPDF_PRINTING);
    exerciseForm(form, page);
    // Drawn a second time because exerciseForm may have changed field values and appearances since
    // the first.
    FPDF_FFLDraw(form, bitmap, page, 0, 0, bw, bh, 0, FPDF_ANNOT);
    FORM_OnBeforeClosePage(page, form);
    FPDFDOC_ExitFormFillEnvironment(form);
    FPDFBitmap_Destroy(bitmap);

    // Needed by FPDFTextObj_GetText for the text of single objects. It is closed before the edits
    // below, which change the objects it was built from.
    FPDF_TEXTPAGE objectText = FPDFText_LoadPage(page);
    const int objects = std::min(FPDFPage_CountObjects(page), 1000);
    for (int i = 0; i < objects; ++i) {
        FPDF_PAGEOBJECT o = FPDFPage_GetObject(page, i);
        exerciseObject(page, objectText, o, 0);
    }
    FPDFText_ClosePage(objectText);
    // Edits: move the first object, recolour and hide it, remove the second, write the page,
    // then draw and read it again.
    if (FPDF_PAGEOBJECT first = FPDFPage_GetObject(page, 0)) {
        FPDFPageObj_Transform(first, 0.5, 0.2, -0.2, 0.5, 10, 20);
        FPDFPageObj_SetFillColor(first, 10, 20, 30, 128);
        FPDFTextObj_SetTextRenderMode(first, FPDF_TEXTRENDERMODE_INVISIBLE);
    }
    if (FPDF_PAGEOBJECT second = FPDFPage_GetObject(page, 1)) {
        // Removing an object hands it over to the caller, who must then destroy it. If the removal
        // fails the page still owns it, and destroying it would leave the page with a dangling
        // object.
        if (FPDFPage_RemoveObject(page, second))
            FPDFPageObj_Destroy(second);
    }
    FPDF_BITMAP edited = FPDFBitmap_Create(40, 40, 0);
    // Drawn and read once from the edited objects alone, then drawn again after
    // FPDFPage_GenerateContent has written them into the content stream.
    FPDF_RenderPageBitmap(edited, page, 0, 0, 40, 40, 0, 0);
    FPDFText_ClosePage(FPDFText_LoadPage(page));
    FPDFPage_GenerateContent(page);
    FPDF_RenderPageBitmap(edited, page, 0, 0, 40, 40, 0, 0);
    FPDFBitmap_Destroy(edited);
    const int annots = std::min(FPDFPage_GetAnnotCount(page), 1000);
    for (int i = 0; i < annots; ++i) {
        FPDF_ANNOTATION a = FPDFPage_GetAnnot(page, i);
        if (FPDF_LINK link = FPDFAnnot_GetLink(a))
            FPDFLink_GetDest(doc, link);
        exerciseAnnotation(page, a);
        FPDFPage_CloseAnnot(a);
    }

    // A new text page, loaded after the edits, so characters and search results reflect the
    // changed page.
    FPDF_TEXTPAGE text = FPDFText_LoadPage(page);
    const int chars = FPDFText_CountChars(text);
    for (int i = 0; i < std::min(chars, 2000); ++i) {
        FS_RECTF box;
        FPDFText_GetUnicode(text, i);
        FPDFText_GetLooseCharBox(text, i, &box);
    }
    // PDFium takes the query as UTF-16 ended by a zero, hence the array of shorts instead of a
    // string literal.
    static const unsigned short query[] = {'e', ' ', 't', 0};
    FPDF_SCHHANDLE search = FPDFText_FindStart(text, query, FPDF_MATCHWHOLEWORD, 0);
    for (int n = 0; n < 100 && FPDFText_FindNext(search); ++n)
        FPDFText_CountRects(text, FPDFText_GetSchResultIndex(search), FPDFText_GetSchCount(search));
    FPDFText_FindClose(search);
    FPDFText_ClosePage(text);
}

// Reports each block as written, so a save runs to its end without storing anything.
int discard(FPDF_FILEWRITE*, const void*, unsigned long)
{
    return 1;
}

// What page edits and saving do with a document: copy a page out, lay pages out two by two,
// save in full and as an update.
void exerciseCopies(FPDF_DOCUMENT doc)
{
    FPDF_DOCUMENT copy = FPDF_CreateNewDocument();
    const int first[] = {0};
    // The index array counts from 0 and the range string \"1\" below counts from 1, so both calls
    // copy the first page, to positions 0 and 1.
    FPDF_ImportPagesByIndex(copy, doc, first, 1, 0);
    FPDF_ImportPages(copy, doc, "1", 1);
    FPDF_CloseDocument(copy);
    // Two columns and one row on sheets of 400 by 300 points: 5 pages would need 3 sheets.
    if (FPDF_DOCUMENT sheets = FPDF_ImportNPagesToOne(doc, 400, 300, 2, 1))
        FPDF_CloseDocument(sheets);
    FPDF_FILEWRITE sink{1, discard};
    FPDF_SaveAsCopy(doc, &sink, FPDF_NO_INCREMENTAL);
    FPDF_SaveAsCopy(doc, &sink, FPDF_INCREMENTAL);
    // The first page deleted with what points at it, the file written, and both put back.
    if (FPDF_GetPageCount(doc) > 1) {
        // The order matters. The object number has to be read while the page is still at index 0,
        // since FPDFPage_Reinsert finds it by that number afterwards. Targets are detached before
        // the deletion and restored once the page is back, and their handle is closed last. With
        // more than one page required, the save in between still has a page to write.
        const int object = FPDFPage_GetObjectNumber(doc, 0);
        FPDF_PAGETARGETS targets = FPDF_DetachPageTargets(doc, first, 1);
        FPDFPage_Delete(doc, 0);
        FPDF_SaveAsCopy(doc, &sink, FPDF_NO_INCREMENTAL);
        FPDFPage_Reinsert(doc, object, 0);
        FPDF_RestorePageTargets(doc, targets);
        FPDF_ClosePageTargets(targets);
    }
}

} // namespace

void exerciseDocument(const uint8_t* data, size_t size)
{
    // PDFium reads from this memory for as long as the document is open and makes no copy, so data
    // must stay valid until FPDF_CloseDocument.
    FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(data, size, nullptr);
    if (!doc)
        return;
    const int pages = FPDF_GetPageCount(doc);
    // Size and label are asked for by index, without loading the pages; page 0 is the one loaded
    // further down.
    for (int i = 0; i < std::min(pages, 50); ++i) {
        FS_SIZEF pageSize;
        FPDF_GetPageSizeByIndexF(doc, i, &pageSize);
        FPDF_GetPageLabel(doc, i, nullptr, 0);
    }
    int budget = 2000;
    walkOutline(doc, nullptr, 0, &budget);
    for (int i = 0; i < std::min(FPDFDoc_GetAttachmentCount(doc), 100); ++i) {
        unsigned long length = 0;
        FPDFAttachment_GetFile(FPDFDoc_GetAttachment(doc, i), nullptr, 0, &length);
    }
    for (int i = 0; i < std::min(FPDF_GetSignatureCount(doc), 100); ++i)
        FPDFSignatureObj_GetContents(FPDF_GetSignatureObject(doc, i), nullptr, 0);
    FPDF_GetMetaText(doc, "Title", nullptr, 0);
    // The page is closed before exerciseCopies runs, because that function deletes page 0 and puts
    // it back.
    if (FPDF_PAGE page = FPDF_LoadPage(doc, 0)) {
        exercisePage(doc, page);
        FPDF_ClosePage(page);
    }
    // Copying and saving handle the whole document, so a capped loop would not help here;
    // documents with more than 50 pages skip this step.
    if (pages > 0 && pages <= 50)
        exerciseCopies(doc);
    FPDF_CloseDocument(doc);
}

void exerciseFont(const uint8_t* data, size_t size)
{
    FPDF_DOCUMENT doc = FPDF_CreateNewDocument();
    FPDF_PAGE page = FPDFPage_New(doc, 0, 200, 200);
    // PDFium takes a 32-bit length, so a larger size is cut to the maximum instead of wrapping
    // round to a small one.
    const auto length = static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFFu));
    // The last argument asks for a CID font, which can address characters beyond a single byte, as
    // the text below needs.
    FPDF_FONT font = FPDFText_LoadFont(doc, data, length, FPDF_FONT_TRUETYPE, true);
    if (font) {
        FPDFFont_GetBaseFontName(font, nullptr, 0);
        FPDFFont_GetIsEmbedded(font);
        size_t program = 0;
        FPDFFont_GetFontData(font, nullptr, 0, &program);
        float width;
        // The loop runs over the literal's array, so its closing zero is asked for as well: 7
        // units for 6 characters.
        for (const char16_t unit : u"A \u00e9\u03a9\u0436\u4e2d")
            FPDFFont_GetGlyphWidth(font, unit, 10, &width);
        FPDF_PAGEOBJECT text = FPDFPageObj_CreateTextObj(doc, font, 12);
        // Mixes Latin, Greek, Cyrillic and Chinese with a surrogate pair, where 0xD83D 0xDE00 is
        // the one character U+1F600, and a control character. The zero ends the text.
        static const unsigned short letters[] = {'H', 'i', ' ', 0x3A9, 0x436, 0x4E2D, 0xD83D, 0xDE00, 0x7F, 0};
        FPDFText_SetText(text, letters);
        FPDFPageObj_Transform(text, 1, 0, 0, 1, 10, 100);
        // From here the page owns the text object, so it is not destroyed separately.
        FPDFPage_InsertObject(page, text);
        FPDF_TEXTPAGE textPage = FPDFText_LoadPage(page);
        FPDFText_CountChars(textPage);
        FPDFTextObj_GetText(text, textPage, nullptr, 0);
        FPDFText_ClosePage(textPage);
        FPDF_BITMAP bitmap = FPDFBitmap_Create(40, 40, 0);
        FPDF_RenderPageBitmap(bitmap, page, 0, 0, 40, 40, 0, 0);
        FPDFBitmap_Destroy(bitmap);
        // Gives back only this handle. The text object holds its own reference to the font, so
        // generating and saving the content still works.
        FPDFFont_Close(font);
        FPDFPage_GenerateContent(page);
        FPDF_FILEWRITE sink{1, discard};
        FPDF_SaveAsCopy(doc, &sink, FPDF_NO_INCREMENTAL);
    }
    FPDF_ClosePage(page);
    FPDF_CloseDocument(doc);
}

namespace {

// Carries the input through the void pointer of FPDF_FILEACCESS. It only borrows the memory.
struct Bytes {
    const uint8_t* data;
    size_t size;
};

int readBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size)
{
    const auto* bytes = static_cast<const Bytes*>(param);
    // Comparing with the bytes left avoids a sum that could overflow. With 10 bytes, a read of 4
    // at position 8 is refused because only 2 remain, while a read of 0 at position 10 passes.
    if (position > bytes->size || size > bytes->size - position)
        return 0;
    std::copy(bytes->data + position, bytes->data + position + size, buffer);
    return 1;
}

} // namespace

void exerciseJpeg(const uint8_t* data, size_t size)
{
    FPDF_DOCUMENT doc = FPDF_CreateNewDocument();
    FPDF_PAGE page = FPDFPage_New(doc, 0, 200, 200);
    Bytes bytes{data, size};
    FPDF_FILEACCESS access{static_cast<unsigned long>(std::min<size_t>(size, 0xFFFFFFFFu)), readBlock, &bytes};
    FPDF_PAGEOBJECT image = FPDFPageObj_NewImageObj(doc);
    // The inline variant takes the JPEG data in during the call, so later drawing and saving do
    // not go back to readBlock.
    if (FPDFImageObj_LoadJpegFileInline(nullptr, 0, image, &access)) {
        // An image fills the unit square, so this matrix makes it 100 by 100 points, from 50 to
        // 150 on both axes of the 200-point page.
        FPDFPageObj_Transform(image, 100, 0, 0, 100, 50, 50);
        FPDFPage_InsertObject(page, image);
        FPDFPage_GenerateContent(page);
        FPDF_BITMAP bitmap = FPDFBitmap_Create(40, 40, 0);
        FPDF_RenderPageBitmap(bitmap, page, 0, 0, 40, 40, 0, 0);
        FPDFBitmap_Destroy(bitmap);
        FPDF_FILEWRITE sink{1, discard};
        FPDF_SaveAsCopy(doc, &sink, FPDF_NO_INCREMENTAL);
    } else {
        // An image that failed to load was never inserted, so no page owns it and it must be
        // destroyed here.
        FPDFPageObj_Destroy(image);
    }
    FPDF_ClosePage(page);
    FPDF_CloseDocument(doc);
}
