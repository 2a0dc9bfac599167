#pragma once

// The PDF library interface the engine programs against: the PDFium C functions it calls, with
// PDFium's names, integer values, struct layouts and ownership rules, implemented on MuPDF.
//
// Rules that hold for every function below:
// - Call FPDF_InitLibrary first and FPDF_DestroyLibrary last. A document and everything obtained
//   from it (pages, text pages, bookmarks, ...) must be used by one thread at a time.
// - A function that fails returns PDFium's failure value (null, 0, false, -1) and never crashes on
//   damaged input; a null handle is a failure, not a fault.
// - Text comes out as UTF-16LE with a two-byte terminator. The return value is the number of
//   bytes that text needs, terminator included; the text is copied only when `buflen` is at least
//   that, so callers ask for the length first (null buffer) and then read.
// - Handles marked "borrowed" are owned by the document or page they came from and stay valid
//   until it is closed; the others are closed by the caller with the matching close function.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FPDF_EXPORT __attribute__((visibility("default")))
#define FPDF_CALLCONV

// ---- Basic types ---------------------------------------------------------------------------------

typedef int FPDF_BOOL;
typedef int FPDF_RESULT;
typedef unsigned long FPDF_DWORD;
typedef float FS_FLOAT;
typedef const char* FPDF_BYTESTRING;
typedef const char* FPDF_STRING;
typedef unsigned short FPDF_WCHAR;
typedef const unsigned short* FPDF_WIDESTRING;

// Handles: opaque to the caller.
typedef struct LDoc* FPDF_DOCUMENT;
typedef struct LPage* FPDF_PAGE;
typedef struct LBitmap* FPDF_BITMAP;
typedef struct LForm* FPDF_FORMHANDLE;
// Borrowed handles of document objects, valid while the document is open. The same PDF object
// always gives the same handle, so callers can compare handles to guard against cycles.
typedef struct LBookmark* FPDF_BOOKMARK;
typedef struct LDest* FPDF_DEST;
typedef struct LAction* FPDF_ACTION;
typedef struct LAttachment* FPDF_ATTACHMENT;
typedef struct LSignature* FPDF_SIGNATURE;
// Page objects and their fonts: borrowed from the page, valid until it is closed (fonts loaded
// with FPDFText_LoadFont or FPDFText_LoadStandardFont are the caller's until FPDFFont_Close).
typedef struct LObj* FPDF_PAGEOBJECT;
typedef struct LFont* FPDF_FONT;
typedef struct LMark* FPDF_PAGEOBJECTMARK;
typedef struct LSegment* FPDF_PATHSEGMENT;
typedef struct LTextPage* FPDF_TEXTPAGE;
typedef struct LAnnot* FPDF_ANNOTATION;
typedef struct LKeptAnnot* FPDF_KEPTANNOT;
typedef struct LPageTargets* FPDF_PAGETARGETS;
typedef struct LLink* FPDF_LINK;
typedef struct LSearch* FPDF_SCHHANDLE;

typedef struct FS_SIZEF_ {
    float width;
    float height;
} FS_SIZEF;

typedef struct FS_RECTF_ {
    float left;
    float top;
    float right;
    float bottom;
} FS_RECTF;

typedef struct FS_POINTF_ {
    float x;
    float y;
} FS_POINTF;

typedef struct FS_MATRIX_ {
    float a;
    float b;
    float c;
    float d;
    float e;
    float f;
} FS_MATRIX;

typedef struct FS_QUADPOINTSF_ {
    FS_FLOAT x1;
    FS_FLOAT y1;
    FS_FLOAT x2;
    FS_FLOAT y2;
    FS_FLOAT x3;
    FS_FLOAT y3;
    FS_FLOAT x4;
    FS_FLOAT y4;
} FS_QUADPOINTSF;

// ---- Library and documents -----------------------------------------------------------------------

// Error codes of FPDF_GetLastError.
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2      // the file could not be read (m_GetBlock failed)
#define FPDF_ERR_FORMAT 3    // not a PDF, or damaged beyond repair
#define FPDF_ERR_PASSWORD 4  // a password is needed, or the one given is wrong
#define FPDF_ERR_SECURITY 5  // encrypted with a handler other than the standard one
#define FPDF_ERR_PAGE 6

// Lazy file access: m_GetBlock fills `size` bytes from `position` and returns nonzero on success.
// The structure and m_Param must stay valid as long as the document is open.
typedef struct FPDF_FILEACCESS_ {
    unsigned long m_FileLen;
    int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
    void* m_Param;
} FPDF_FILEACCESS;

FPDF_EXPORT void FPDF_CALLCONV FPDF_InitLibrary(void);
FPDF_EXPORT void FPDF_CALLCONV FPDF_DestroyLibrary(void);

// The error of the last failed load on this thread (FPDF_ERR_*); FPDF_ERR_SUCCESS after a load
// that worked.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetLastError(void);

// `password` may be null. Null on failure, with FPDF_GetLastError telling why.
// Caller closes with FPDF_CloseDocument.
FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess,
                                                               FPDF_BYTESTRING password);
// Reads from `data_buf` in place: the bytes must stay unchanged until the document is closed.
FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_LoadMemDocument64(const void* data_buf, size_t size,
                                                              FPDF_BYTESTRING password);
// An empty document without pages.
FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_CreateNewDocument(void);
// Also closes pages of the document that are still open.
FPDF_EXPORT void FPDF_CALLCONV FPDF_CloseDocument(FPDF_DOCUMENT document);

FPDF_EXPORT int FPDF_CALLCONV FPDF_GetPageCount(FPDF_DOCUMENT document);
// Displayed size in points (the crop box, turned by /Rotate) without loading the page.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_GetPageSizeByIndexF(FPDF_DOCUMENT document, int page_index,
                                                            FS_SIZEF* size);
// 14 for PDF 1.4, 17 for 1.7. Fails for a document that was not loaded from a file.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_GetFileVersion(FPDF_DOCUMENT doc, int* fileVersion);
// False when the file's cross-reference data was broken, so that MuPDF rebuilt it by scanning the
// file, at opening or later while reading an object; true for a sound file and a document made in
// memory.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_DocumentHasValidCrossReferenceTable(FPDF_DOCUMENT document);
// A text entry of the document information dictionary ("Title", "Author", ...); 2 (an empty text)
// when it is missing.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetMetaText(FPDF_DOCUMENT document, FPDF_BYTESTRING tag,
                                                        void* buffer, unsigned long buflen);
// The /P bits of the encryption dictionary; 0xFFFFFFFF for an unencrypted document or one opened
// with its owner password.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetDocPermissions(FPDF_DOCUMENT document);
// /R of the standard security handler; -1 when the document is not encrypted.
FPDF_EXPORT int FPDF_CALLCONV FPDF_GetSecurityHandlerRevision(FPDF_DOCUMENT document);
// True when the catalog's /MarkInfo says /Marked true.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFCatalog_IsTagged(FPDF_DOCUMENT document);
// The page's label from /PageLabels (prefix and number in the range's style); 0 when the page has
// no label.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetPageLabel(FPDF_DOCUMENT document, int page_index,
                                                         void* buffer, unsigned long buflen);

// Saving. WriteBlock receives the file in order, in blocks of up to 1 MiB, and returns nonzero
// when it took the block; returning 0 stops the save, which then fails.
typedef struct FPDF_FILEWRITE_ {
    int version;  // 1
    int (*WriteBlock)(struct FPDF_FILEWRITE_* pThis, const void* pData, unsigned long size);
} FPDF_FILEWRITE;

// FPDF_SaveAsCopy flags.
#define FPDF_INCREMENTAL 1     // the original file unchanged, followed by an update with the changes
#define FPDF_NO_INCREMENTAL 2  // the whole document written anew (0 means the same)

// Writes the document with its current content (form values included); the document itself is
// not changed. Both kinds keep the document's encryption, so the copy opens with the same
// password. A full write leaves out objects nothing refers to (deleted pages, for one). An
// incremental save fails for a document MuPDF had to repair on loading and for one made in
// memory: write it in full instead. Other flags (FPDF_REMOVE_SECURITY) are refused.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* pFileWrite,
                                                   FPDF_DWORD flags);

// ---- Pages and geometry --------------------------------------------------------------------------

// Null for an index out of range. Each call gives its own handle; caller closes with FPDF_ClosePage.
FPDF_EXPORT FPDF_PAGE FPDF_CALLCONV FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
FPDF_EXPORT void FPDF_CALLCONV FPDF_ClosePage(FPDF_PAGE page);

// Displayed size in points: the crop box (within the media box, 612 x 792 when there is none)
// with width and height swapped for /Rotate 90 and 270.
FPDF_EXPORT float FPDF_CALLCONV FPDF_GetPageWidthF(FPDF_PAGE page);
FPDF_EXPORT float FPDF_CALLCONV FPDF_GetPageHeightF(FPDF_PAGE page);
// Quarter turns clockwise of /Rotate, 0 to 3.
FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetRotation(FPDF_PAGE page);
// The page's own (or inherited) box; false when the key is absent.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_GetMediaBox(FPDF_PAGE page, float* left, float* bottom,
                                                        float* right, float* top);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_GetCropBox(FPDF_PAGE page, float* left, float* bottom,
                                                       float* right, float* top);

// The mapping between page space and a device area (start, size) in which the displayed page,
// turned clockwise by a further `rotate` quarter turns, fills the area. Device points are
// integers rounded half away from zero; the two functions are exact inverses on them.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y,
                                                     int size_x, int size_y, int rotate,
                                                     double page_x, double page_y, int* device_x,
                                                     int* device_y);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_DeviceToPage(FPDF_PAGE page, int start_x, int start_y,
                                                     int size_x, int size_y, int rotate,
                                                     int device_x, int device_y, double* page_x,
                                                     double* page_y);

// Changing the page tree. Open page handles stay valid and follow their page: FPDF_LoadPage(i)
// always gives the page that is at index i now.

// A new empty page of width x height points at `page_index`, clamped to 0..page count (so -1
// inserts at the front and a large index appends). Returned open; null when a size is not
// positive.
FPDF_EXPORT FPDF_PAGE FPDF_CALLCONV FPDFPage_New(FPDF_DOCUMENT document, int page_index, double width,
                                                double height);
// Takes the page out of the page tree, and its widgets out of the form's fields (a field keeps
// its widgets on other pages); its objects stay in the file until a full save.
FPDF_EXPORT void FPDF_CALLCONV FPDFPage_Delete(FPDF_DOCUMENT document, int page_index);
// The object number of the page at page_index, 0 when there is no such page (or it is no object
// of its own). It stays the page's number across full saves as long as anything refers to it.
FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetObjectNumber(FPDF_DOCUMENT document, int page_index);
// Puts the page object `object_number`, taken out of the tree by FPDFPage_Delete, back at
// page_index (clamped to 0..page count), and its widgets back into the form's fields: everything
// that still points at that page (bookmarks, destinations, links, the open action) finds it
// again. False, with nothing changed, when that object is no page or is in the tree already.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_Reinsert(FPDF_DOCUMENT document, int object_number, int page_index);
// Takes out of the document every destination that names one of the listed pages (indexes in
// the tree, before they are deleted): named destinations, the bookmarks' and the other pages'
// annotations' destinations and go-to actions, also those that name a destination taken out,
// and the open action. The bookmarks stay, without a target. Null when nothing named the pages;
// else what was taken out, for FPDF_RestorePageTargets, freed by FPDF_ClosePageTargets.
FPDF_EXPORT FPDF_PAGETARGETS FPDF_CALLCONV FPDF_DetachPageTargets(FPDF_DOCUMENT document, const int* page_indices,
                                                                 unsigned long count);
// Once the pages are back at their former indexes: puts back what FPDF_DetachPageTargets took,
// naming the pages now at those indexes. A bookmark or annotation that is gone, or that has a
// target again, keeps what it has. The number of destinations put back.
FPDF_EXPORT int FPDF_CALLCONV FPDF_RestorePageTargets(FPDF_DOCUMENT document, FPDF_PAGETARGETS targets);
FPDF_EXPORT void FPDF_CALLCONV FPDF_ClosePageTargets(FPDF_PAGETARGETS targets);
// Moves the listed pages, in the order given, so that they stand at dest_page_index,
// dest_page_index + 1, ... afterwards. False, with nothing moved, for an empty list, repeated or
// missing indexes, or a destination outside 0..page count - length. A moved page keeps the
// attributes it inherited from its old place in the tree.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_MovePages(FPDF_DOCUMENT document, const int* page_indices,
                                                  unsigned long page_indices_len, int dest_page_index);
// Sets /Rotate to `rotate` quarter turns clockwise (taken modulo 4).
FPDF_EXPORT void FPDF_CALLCONV FPDFPage_SetRotation(FPDF_PAGE page, int rotate);
// Writes /CropBox; sizes read afterwards follow it.
FPDF_EXPORT void FPDF_CALLCONV FPDFPage_SetCropBox(FPDF_PAGE page, float left, float bottom, float right,
                                                  float top);

// ---- Bitmaps and rendering -----------------------------------------------------------------------

#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1  // 8 bits per pixel
#define FPDFBitmap_BGR 2   // 24 bits per pixel, blue first
#define FPDFBitmap_BGRx 3  // 32 bits per pixel, the fourth byte unused (kept opaque)
#define FPDFBitmap_BGRA 4  // 32 bits per pixel with alpha

// Render flags.
#define FPDF_ANNOT 0x01     // draw annotation appearances (form widgets are drawn by FPDF_FFLDraw)
#define FPDF_LCD_TEXT 0x02  // accepted and ignored: no sub-pixel text
#define FPDF_PRINTING 0x800 // render for printing: annotations without the Print flag stay off

// A BGRA bitmap when `alpha` is nonzero, else BGRx; stride width * 4, not cleared.
FPDF_EXPORT FPDF_BITMAP FPDF_CALLCONV FPDFBitmap_Create(int width, int height, int alpha);
// `first_scan` non-null: the bitmap draws into the caller's memory (not copied), which must hold
// height rows of `stride` bytes and outlive the bitmap. Null: the library allocates it.
FPDF_EXPORT FPDF_BITMAP FPDF_CALLCONV FPDFBitmap_CreateEx(int width, int height, int format,
                                                         void* first_scan, int stride);
FPDF_EXPORT void FPDF_CALLCONV FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
// Fills a rectangle (clipped to the bitmap) with 0xAARRGGBB; alpha is stored only in BGRA.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top,
                                                       int width, int height, FPDF_DWORD color);
FPDF_EXPORT void* FPDF_CALLCONV FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetFormat(FPDF_BITMAP bitmap);

// Draws the page over the bitmap's pixels in the device area (start, size, rotate) of
// FPDF_PageToDevice, clipped to the bitmap. Flags 0 draw the page content only.
FPDF_EXPORT void FPDF_CALLCONV FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                                    int start_y, int size_x, int size_y, int rotate,
                                                    int flags);

// ---- Page objects (reading) ---------------------------------------------------------------------

// FPDFPageObj_GetType
#define FPDF_PAGEOBJ_UNKNOWN 0
#define FPDF_PAGEOBJ_TEXT 1
#define FPDF_PAGEOBJ_PATH 2
#define FPDF_PAGEOBJ_IMAGE 3
#define FPDF_PAGEOBJ_SHADING 4
#define FPDF_PAGEOBJ_FORM 5

// The page's own objects in content order: one text object per text-showing operator, one path
// per painting operator, one image per image, one form object per form XObject drawn.
FPDF_EXPORT int FPDF_CALLCONV FPDFPage_CountObjects(FPDF_PAGE page);
FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPage_GetObject(FPDF_PAGE page, int index);
FPDF_EXPORT int FPDF_CALLCONV FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object);
// The object's box: in page space for the page's objects, in the form's space for a form's.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_GetBounds(FPDF_PAGEOBJECT page_object, float* left,
                                                         float* bottom, float* right, float* top);
// The objects a form object draws, in content order; -1 / null for other objects.
FPDF_EXPORT int FPDF_CALLCONV FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form_object);
FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFFormObj_GetObject(FPDF_PAGEOBJECT form_object,
                                                               unsigned long index);

// The font of a text object (borrowed) and the size its Tf operator set.
FPDF_EXPORT FPDF_FONT FPDF_CALLCONV FPDFTextObj_GetFont(FPDF_PAGEOBJECT text);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFTextObj_GetFontSize(FPDF_PAGEOBJECT text, float* size);
// The horizontal scaling in force at the text object's operator (Tz / 100: 1 for none), which the
// object's matrix leaves out.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFTextObj_GetHorizontalScale(FPDF_PAGEOBJECT text, float* scale);
// /BaseFont as stored (a subset's tag kept) in UTF-8 with a terminating zero, for a Type 3 font
// (which has none) its /Name; empty when the font has neither. Returns the bytes needed, 0 on
// failure.
FPDF_EXPORT size_t FPDF_CALLCONV FPDFFont_GetBaseFontName(FPDF_FONT font, char* buffer, size_t length);
// 1 when the font program is in the file (Type 3 fonts always are), 0 when not, -1 on failure.
FPDF_EXPORT int FPDF_CALLCONV FPDFFont_GetIsEmbedded(FPDF_FONT font);
// The embedded font program, decoded (the descendant's for a composite font): its length goes to
// `out_buflen`, and the bytes into `buffer` when `buflen` suffices. False when the font has no
// program in the file.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFFont_GetFontData(FPDF_FONT font, uint8_t* buffer, size_t buflen,
                                                        size_t* out_buflen);
// The advance of the character `glyph` (a UTF-16 code unit, not a glyph index) at `font_size`, in
// text-space units, as the font's widths give it for the code FPDFText_SetText would write. False
// when the font has no code for the character (PDFium gives 0 there; callers estimate instead).
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFFont_GetGlyphWidth(FPDF_FONT font, uint32_t glyph, float font_size,
                                                          float* width);
// Frees a handle of FPDFText_LoadFont or FPDFText_LoadStandardFont; text objects made in the font
// keep it. A font borrowed from a page is left alone.
FPDF_EXPORT void FPDF_CALLCONV FPDFFont_Close(FPDF_FONT font);

// The object's matrix: for text the text matrix times the CTM at its operator (horizontal scaling
// and rise left out), for an image the mapping of the unit square, for paths and shadings the
// CTM, for forms the form's /Matrix times the CTM (the space its children's boxes are in). Page space for the page's objects, the form's space for a form's.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_GetMatrix(FPDF_PAGEOBJECT page_object, FS_MATRIX* matrix);
// The object's turned box: for text the box of its glyphs in its own text space, for an image the
// unit square, each through the object's matrix; corners (left, bottom), (right, bottom),
// (right, top), (left, top). False for other objects and for text that shows no glyph.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_GetRotatedBounds(FPDF_PAGEOBJECT page_object,
                                                                FS_QUADPOINTSF* quad_points);
// The fill colour at the object's operator as RGB 0-255 and A = /ca x 255. False for a pattern
// or shading fill.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_GetFillColor(FPDF_PAGEOBJECT page_object, unsigned int* R,
                                                            unsigned int* G, unsigned int* B, unsigned int* A);

// The marked-content tags (BMC, BDC) around the object, outermost first. Marks are borrowed
// from the object.
FPDF_EXPORT int FPDF_CALLCONV FPDFPageObj_CountMarks(FPDF_PAGEOBJECT page_object);
FPDF_EXPORT FPDF_PAGEOBJECTMARK FPDF_CALLCONV FPDFPageObj_GetMark(FPDF_PAGEOBJECT page_object, unsigned long index);
// The tag as UTF-16LE; `*out_buflen` receives the bytes needed, the text is copied when `buflen`
// suffices.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObjMark_GetName(FPDF_PAGEOBJECTMARK mark, void* buffer,
                                                           unsigned long buflen, unsigned long* out_buflen);

// FPDFPath_GetDrawMode fill modes
#define FPDF_FILLMODE_NONE 0
#define FPDF_FILLMODE_ALTERNATE 1
#define FPDF_FILLMODE_WINDING 2
// FPDFPathSegment_GetType
#define FPDF_SEGMENT_UNKNOWN -1
#define FPDF_SEGMENT_LINETO 0
#define FPDF_SEGMENT_BEZIERTO 1
#define FPDF_SEGMENT_MOVETO 2

// How a path is painted: fill mode (none, even-odd = alternate, nonzero winding) and stroke.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPath_GetDrawMode(FPDF_PAGEOBJECT path, int* fillmode, FPDF_BOOL* stroke);
// The points of a path in its own space (apply the matrix for the page): `re` gives a move and
// four lines ending closed, a curve three BEZIERTO points (two control points, then the end).
// Segments are borrowed from the object.
FPDF_EXPORT int FPDF_CALLCONV FPDFPath_CountSegments(FPDF_PAGEOBJECT path);
FPDF_EXPORT FPDF_PATHSEGMENT FPDF_CALLCONV FPDFPath_GetPathSegment(FPDF_PAGEOBJECT path, int index);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPathSegment_GetPoint(FPDF_PATHSEGMENT segment, float* x, float* y);
FPDF_EXPORT int FPDF_CALLCONV FPDFPathSegment_GetType(FPDF_PATHSEGMENT segment);
// True when the subpath is closed after this point.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPathSegment_GetClose(FPDF_PATHSEGMENT segment);

// FPDFTextObj_GetTextRenderMode
#define FPDF_TEXTRENDERMODE_UNKNOWN -1
#define FPDF_TEXTRENDERMODE_FILL 0
#define FPDF_TEXTRENDERMODE_STROKE 1
#define FPDF_TEXTRENDERMODE_FILL_STROKE 2
#define FPDF_TEXTRENDERMODE_INVISIBLE 3
#define FPDF_TEXTRENDERMODE_FILL_CLIP 4
#define FPDF_TEXTRENDERMODE_STROKE_CLIP 5
#define FPDF_TEXTRENDERMODE_FILL_STROKE_CLIP 6
#define FPDF_TEXTRENDERMODE_CLIP 7
// The text render mode 0-7, -1 for an object that is not text.
FPDF_EXPORT int FPDF_CALLCONV FPDFTextObj_GetTextRenderMode(FPDF_PAGEOBJECT text);
// The characters of the text page that the object shows, with the spaces generated between them,
// as UTF-16LE; the bytes needed (terminator included), 0 without a text page or for other objects.
// The text page must be the object's page's.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFTextObj_GetText(FPDF_PAGEOBJECT text_object, FPDF_TEXTPAGE text_page,
                                                           FPDF_WCHAR* buffer, unsigned long length);

// FPDF_IMAGEOBJ_METADATA colorspace
#define FPDF_COLORSPACE_UNKNOWN 0
#define FPDF_COLORSPACE_DEVICEGRAY 1
#define FPDF_COLORSPACE_DEVICERGB 2
#define FPDF_COLORSPACE_DEVICECMYK 3
#define FPDF_COLORSPACE_CALGRAY 4
#define FPDF_COLORSPACE_CALRGB 5
#define FPDF_COLORSPACE_LAB 6
#define FPDF_COLORSPACE_ICCBASED 7
#define FPDF_COLORSPACE_SEPARATION 8
#define FPDF_COLORSPACE_DEVICEN 9
#define FPDF_COLORSPACE_INDEXED 10
#define FPDF_COLORSPACE_PATTERN 11

typedef struct FPDF_IMAGEOBJ_METADATA_ {
    unsigned int width;
    unsigned int height;
    float horizontal_dpi;
    float vertical_dpi;
    unsigned int bits_per_pixel;
    int colorspace;
    int marked_content_id;
} FPDF_IMAGEOBJ_METADATA;

// The image's /Width and /Height in pixels.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_GetImagePixelSize(FPDF_PAGEOBJECT image_object, unsigned int* width,
                                                                  unsigned int* height);
// The filters of the image data as written (an inline image's abbreviations, such as "Fl",
// stay as they are); the name as a zero-terminated Latin-1 string, returning the bytes needed.
FPDF_EXPORT int FPDF_CALLCONV FPDFImageObj_GetImageFilterCount(FPDF_PAGEOBJECT image_object);
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFImageObj_GetImageFilter(FPDF_PAGEOBJECT image_object, int index,
                                                                   void* buffer, unsigned long buflen);
// The image data as stored, still encoded; returns the bytes, copied when `buflen` suffices.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFImageObj_GetImageDataRaw(FPDF_PAGEOBJECT image_object, void* buffer,
                                                                    unsigned long buflen);
// Size, resolution over the object's box (pixels per 72 points), bits per pixel (components x
// bits per component), colour space and the /MCID around it (-1 when none). Without `page` the
// bits and colour space stay 0.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_GetImageMetadata(FPDF_PAGEOBJECT image, FPDF_PAGE page,
                                                                 FPDF_IMAGEOBJ_METADATA* metadata);

// ---- Text page and search ------------------------------------------------------------------------

// FPDFText_FindStart flags
#define FPDF_MATCHCASE 0x00000001
#define FPDF_MATCHWHOLEWORD 0x00000002

// The page's text as characters in content order (text in forms and invisible text included),
// with spaces and line breaks the library inserts where the layout shows them ("generated"
// characters). Caller closes with FPDFText_ClosePage. The text page may outlive its page: its
// characters, boxes and searches stay usable, but FPDFText_GetTextObject needs the page still open.
FPDF_EXPORT FPDF_TEXTPAGE FPDF_CALLCONV FPDFText_LoadPage(FPDF_PAGE page);
FPDF_EXPORT void FPDF_CALLCONV FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
// Not in PDFium: whether the text page holds only the text of the part of its page's content
// that was read (a page whose content runs past the reading's bounds).
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_IsCut(FPDF_TEXTPAGE text_page);
// Not in PDFium: whether the text page is cut (FPDFText_IsCut) because FPDF_StopPageRuns stopped
// its reading, rather than by a bound: a reading that is not stopped may give the whole text.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_IsStopped(FPDF_TEXTPAGE text_page);
FPDF_EXPORT int FPDF_CALLCONV FPDFText_CountChars(FPDF_TEXTPAGE text_page);
// The character's Unicode code point; 0 for an index out of range.
FPDF_EXPORT unsigned int FPDF_CALLCONV FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
// 1 for a generated space or line break, 0 for a character of the page, -1 for a bad index.
FPDF_EXPORT int FPDF_CALLCONV FPDFText_IsGenerated(FPDF_TEXTPAGE text_page, int index);
// The glyph's own box in page space (zero-sized for blanks and generated characters).
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetCharBox(FPDF_TEXTPAGE text_page, int index, double* left,
                                                       double* right, double* bottom, double* top);
// The character's advance across the font's ascent and descent, in page space; false for
// generated characters.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index,
                                                            FS_RECTF* rect);
// The same box turned with the glyph, in page space: (x1, y1) and (x2, y2) the start and end of
// its lower side, (x3, y3) and (x4, y4) the end and start of its upper side, as the text runs;
// false for generated characters.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetLooseCharQuad(FPDF_TEXTPAGE text_page, int index,
                                                             FS_QUADPOINTSF* quad);
// The text object that shows the character (borrowed from the page); null for generated ones.
FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFText_GetTextObject(FPDF_TEXTPAGE text_page, int index);

// Searches the text page for `findwhat` (UTF-16, zero-terminated) from character `start_index`.
// White space in the query matches any run of spaces and line breaks. Caller closes with
// FPDFText_FindClose.
FPDF_EXPORT FPDF_SCHHANDLE FPDF_CALLCONV FPDFText_FindStart(FPDF_TEXTPAGE text_page, FPDF_WIDESTRING findwhat,
                                                           unsigned long flags, int start_index);
// Moves to the next match in reading order; false when there is none.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_FindNext(FPDF_SCHHANDLE handle);
FPDF_EXPORT int FPDF_CALLCONV FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle);
FPDF_EXPORT int FPDF_CALLCONV FPDFText_GetSchCount(FPDF_SCHHANDLE handle);
FPDF_EXPORT void FPDF_CALLCONV FPDFText_FindClose(FPDF_SCHHANDLE handle);

// Computes the rectangles covering `count` characters from `start_index` (-1: to the end), one
// per line, and returns how many there are; FPDFText_GetRect reads them.
FPDF_EXPORT int FPDF_CALLCONV FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left,
                                                    double* top, double* right, double* bottom);

// ---- Annotations (reading) ----------------------------------------------------------------------

typedef int FPDF_ANNOTATION_SUBTYPE;
#define FPDF_ANNOT_UNKNOWN 0
#define FPDF_ANNOT_TEXT 1
#define FPDF_ANNOT_LINK 2
#define FPDF_ANNOT_FREETEXT 3
#define FPDF_ANNOT_LINE 4
#define FPDF_ANNOT_SQUARE 5
#define FPDF_ANNOT_CIRCLE 6
#define FPDF_ANNOT_POLYGON 7
#define FPDF_ANNOT_POLYLINE 8
#define FPDF_ANNOT_HIGHLIGHT 9
#define FPDF_ANNOT_UNDERLINE 10
#define FPDF_ANNOT_SQUIGGLY 11
#define FPDF_ANNOT_STRIKEOUT 12
#define FPDF_ANNOT_STAMP 13
#define FPDF_ANNOT_CARET 14
#define FPDF_ANNOT_INK 15
#define FPDF_ANNOT_POPUP 16
#define FPDF_ANNOT_FILEATTACHMENT 17
#define FPDF_ANNOT_SOUND 18
#define FPDF_ANNOT_MOVIE 19
#define FPDF_ANNOT_WIDGET 20
#define FPDF_ANNOT_SCREEN 21
#define FPDF_ANNOT_PRINTERMARK 22
#define FPDF_ANNOT_TRAPNET 23
#define FPDF_ANNOT_WATERMARK 24
#define FPDF_ANNOT_THREED 25
#define FPDF_ANNOT_RICHMEDIA 26
#define FPDF_ANNOT_XFAWIDGET 27
#define FPDF_ANNOT_REDACT 28

// Annotation flags (/F)
#define FPDF_ANNOT_FLAG_NONE 0
#define FPDF_ANNOT_FLAG_INVISIBLE (1 << 0)
#define FPDF_ANNOT_FLAG_HIDDEN (1 << 1)
#define FPDF_ANNOT_FLAG_PRINT (1 << 2)
#define FPDF_ANNOT_FLAG_NOZOOM (1 << 3)
#define FPDF_ANNOT_FLAG_NOROTATE (1 << 4)
#define FPDF_ANNOT_FLAG_NOVIEW (1 << 5)
#define FPDF_ANNOT_FLAG_READONLY (1 << 6)
#define FPDF_ANNOT_FLAG_LOCKED (1 << 7)
#define FPDF_ANNOT_FLAG_TOGGLENOVIEW (1 << 8)

// Entries of the page's /Annots array, every kind included (links, popups, widgets); an index
// is a position in that array.
FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetAnnotCount(FPDF_PAGE page);
// Caller closes with FPDFPage_CloseAnnot.
FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFPage_GetAnnot(FPDF_PAGE page, int index);
FPDF_EXPORT void FPDF_CALLCONV FPDFPage_CloseAnnot(FPDF_ANNOTATION annot);
FPDF_EXPORT FPDF_ANNOTATION_SUBTYPE FPDF_CALLCONV FPDFAnnot_GetSubtype(FPDF_ANNOTATION annot);
FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFlags(FPDF_ANNOTATION annot);
// Writes /F as given; the appearance stream is left as it is.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetFlags(FPDF_ANNOTATION annot, int flags);
// The link of a Link annotation (borrowed from the document); null for other subtypes.
FPDF_EXPORT FPDF_LINK FPDF_CALLCONV FPDFAnnot_GetLink(FPDF_ANNOTATION annot);
FPDF_EXPORT FPDF_ACTION FPDF_CALLCONV FPDFLink_GetAction(FPDF_LINK link);
// The link's /Dest (named destinations resolved); null when it has none.
FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFLink_GetDest(FPDF_DOCUMENT document, FPDF_LINK link);

// Position of `annot` in the page's /Annots array; -1 when the page does not list it.
FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetAnnotIndex(FPDF_PAGE page, FPDF_ANNOTATION annot);
// /Rect, normalised (left < right, bottom < top); false when the annotation has none.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetRect(FPDF_ANNOTATION annot, FS_RECTF* rect);

// FPDFAnnot_GetValueType: the kind of the value stored under a key (a reference is not followed).
typedef int FPDF_OBJECT_TYPE;
#define FPDF_OBJECT_UNKNOWN 0
#define FPDF_OBJECT_BOOLEAN 1
#define FPDF_OBJECT_NUMBER 2
#define FPDF_OBJECT_STRING 3
#define FPDF_OBJECT_NAME 4
#define FPDF_OBJECT_ARRAY 5
#define FPDF_OBJECT_DICTIONARY 6
#define FPDF_OBJECT_STREAM 7
#define FPDF_OBJECT_NULLOBJ 8
#define FPDF_OBJECT_REFERENCE 9

// Keys of the annotation's own dictionary (nothing is inherited). A text string or a name reads
// as text; any other value, or a missing key, as the empty text (2).
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                                                FPDF_WCHAR* buffer, unsigned long buflen);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_HasKey(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);
// FPDF_OBJECT_*; FPDF_OBJECT_UNKNOWN for a missing key.
FPDF_EXPORT FPDF_OBJECT_TYPE FPDF_CALLCONV FPDFAnnot_GetValueType(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);
// False unless the value is a number.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetNumberValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                                            float* value);

typedef int FPDFANNOT_COLORTYPE;
#define FPDFANNOT_COLORTYPE_Color 0          // /C
#define FPDFANNOT_COLORTYPE_InteriorColor 1  // /IC

// The colour as 0-255 components (gray and CMYK converted to RGB) with alpha = /CA * 255 (255
// without /CA). False when the key is absent or holds no colour.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetColor(FPDF_ANNOTATION annot, FPDFANNOT_COLORTYPE type,
                                                      unsigned int* R, unsigned int* G, unsigned int* B,
                                                      unsigned int* A);
// The border: /BS /W as width (radii 0) when present, else /Border [h v w]; false with neither.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetBorder(FPDF_ANNOTATION annot, float* horizontal_radius,
                                                       float* vertical_radius, float* border_width);
// The dictionary under `key` (/Parent, /IRT, /Popup) as an annotation of the same page handle,
// whether or not the page lists it; null when the value is no dictionary. Caller closes it.
FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFAnnot_GetLinkedAnnot(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);

// /QuadPoints of Link, Highlight, Underline, Squiggly, StrikeOut and Redact annotations, eight
// numbers each, in the order stored (PDFium's order: top left, top right, bottom left, bottom
// right). 0 / false for other subtypes and bad indexes.
FPDF_EXPORT size_t FPDF_CALLCONV FPDFAnnot_CountAttachmentPoints(FPDF_ANNOTATION annot);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetAttachmentPoints(FPDF_ANNOTATION annot, size_t quad_index,
                                                                 FS_QUADPOINTSF* quad_points);
// The strokes of an Ink annotation's /InkList. GetInkListPath returns the stroke's number of
// points and copies them when `length` (in points) suffices; 0 for a bad index.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetInkListCount(FPDF_ANNOTATION annot);
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetInkListPath(FPDF_ANNOTATION annot, unsigned long path_index,
                                                                FS_POINTF* buffer, unsigned long length);
// /L of a Line annotation.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetLine(FPDF_ANNOTATION annot, FS_POINTF* start, FS_POINTF* end);
// /Vertices of a Polygon or PolyLine annotation: the number of points, copied when `length` (in
// points) suffices; 0 for other subtypes.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetVertices(FPDF_ANNOTATION annot, FS_POINTF* buffer,
                                                             unsigned long length);

// Appearance modes of FPDFAnnot_GetAP / SetAP.
typedef int FPDF_ANNOT_APPEARANCEMODE;
#define FPDF_ANNOT_APPEARANCEMODE_NORMAL 0
#define FPDF_ANNOT_APPEARANCEMODE_ROLLOVER 1
#define FPDF_ANNOT_APPEARANCEMODE_DOWN 2
#define FPDF_ANNOT_APPEARANCEMODE_COUNT 3

// The content of the appearance stream of `appearanceMode` (the /AS state's when there are
// several), one UTF-16 unit per byte, as it draws in page space. A stream whose /BBox is the
// annotation's /Rect and that has no /Matrix (as FPDFAnnot_SetAP writes them) comes back as
// stored; any other is wrapped in "q <clip to /Rect> <cm mapping its box onto /Rect> ... Q", so
// that setting the text as another annotation's appearance over the same /Rect draws the same.
// (PDFium returns the raw content in every case.) 2 when there is no such stream.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetAP(FPDF_ANNOTATION annot, FPDF_ANNOT_APPEARANCEMODE appearanceMode,
                                                       FPDF_WCHAR* buffer, unsigned long buflen);
// The file of a FileAttachment annotation (/FS), borrowed from the document; null when it has
// none.
FPDF_EXPORT FPDF_ATTACHMENT FPDF_CALLCONV FPDFAnnot_GetFileAttachment(FPDF_ANNOTATION annot);
// The objects the normal appearance draws, read like a page's (the annotation's appearance
// objects are borrowed from `annot` and valid until it is closed or its appearance changes).
FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetObjectCount(FPDF_ANNOTATION annot);
FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFAnnot_GetObject(FPDF_ANNOTATION annot, int index);
// An image object's decoded pixels without its soft mask: FPDFBitmap_Gray for gray images,
// FPDFBitmap_BGRx for all others. Caller destroys the bitmap; null when nothing can be decoded.
FPDF_EXPORT FPDF_BITMAP FPDF_CALLCONV FPDFImageObj_GetBitmap(FPDF_PAGEOBJECT image_object);

// ---- Annotations (writing) ----------------------------------------------------------------------

// The setters write the dictionary and nothing else: an appearance stream is never regenerated
// because of them. When drawn with FPDF_ANNOT, a Text, Square, Circle, Highlight, Underline,
// Squiggly, StrikeOut or Ink annotation without a normal appearance gets one made from its keys;
// in a document with unsaved changes it is written into the document (and saved), in an
// unchanged one it is kept in memory only. Popups are never drawn.

// True for the subtypes FPDFPage_CreateAnnot makes: Text, Link, FreeText, Square, Circle,
// Highlight, Underline, Squiggly, StrikeOut, Stamp, Ink, Popup and FileAttachment.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_IsSupportedSubtype(FPDF_ANNOTATION_SUBTYPE subtype);
// A new annotation dictionary (/Type, /Subtype) appended to the page's /Annots; null for a
// subtype that is not supported. Caller closes the handle; the annotation stays.
FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFPage_CreateAnnot(FPDF_PAGE page, FPDF_ANNOTATION_SUBTYPE subtype);
// Takes entry `index` out of /Annots and nothing else: its popup, its replies and its form
// field stay. Open handles of it become handles of an annotation the page no longer lists.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_RemoveAnnot(FPDF_PAGE page, int index);
// Not in PDFium: a copy of the annotation's dictionary as it is now (direct values copied,
// references shared), so that the annotation can be written back as it was after a removal.
// Null on failure; freed with FPDFAnnot_FreeKept.
FPDF_EXPORT FPDF_KEPTANNOT FPDF_CALLCONV FPDFAnnot_Keep(FPDF_ANNOTATION annot);
FPDF_EXPORT void FPDF_CALLCONV FPDFAnnot_FreeKept(FPDF_KEPTANNOT kept);
// Not in PDFium: a new annotation appended to the page's /Annots whose dictionary holds exactly
// the kept entries, its appearance included and never regenerated (/P, when it had one, names
// this page). Popups and replies on the page that named the kept annotation (/Parent, /IRT) name
// the new one, and so do those written back from kept copies later. Null when the copy was taken from another document or an earlier load of this
// one, or when its subtype cannot be made.
FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFPage_CreateAnnotFromKept(FPDF_PAGE page, FPDF_KEPTANNOT kept);
// Not in PDFium: makes the appearance the library owes this one annotation when it is of a kind
// drawn from its keys and has none (as drawing its page would), and nothing for the rest of the
// page. False when the page no longer lists it or the appearance could not be made.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_UpdateAppearance(FPDF_ANNOTATION annot);
// Not in PDFium: makes the appearances the library owes the page's annotations (those of kinds
// drawn from their keys that have none), as drawing the page would, without drawing it.
FPDF_EXPORT void FPDF_CALLCONV FPDFPage_UpdateAppearances(FPDF_PAGE page);
// Not in PDFium: makes the appearances the library owes the annotations FPDFPage_CreateAnnot made
// through this handle since the last call, and looks at no other annotation of the page or of
// another open page (when it cannot tell the new ones apart, it does what
// FPDFPage_UpdateAppearances does).
FPDF_EXPORT void FPDF_CALLCONV FPDFPage_UpdateNewAppearances(FPDF_PAGE page);
// Not in PDFium: frees a part of the appearances this thread's documents made in memory and set
// aside at their first change; true while some are left. For the caller's idle time: each call
// takes about a quarter of a millisecond.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_FreeSetAsideAppearances(void);
// Not in PDFium: the objects this thread set aside that are not freed yet (0: none).
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetSetAsideWaiting(void);
// Not in PDFium: the blocks of the library's memory freed on this thread so far, freeing what was
// set aside excepted; for tests of how the work of an operation grows.
FPDF_EXPORT unsigned long long FPDF_CALLCONV FPDF_GetBlocksFreed(void);
// Not in PDFium: the annotations listed on the pages the library read from the document so far (a
// page already open when it is loaded again is not read again).
FPDF_EXPORT unsigned long long FPDF_CALLCONV FPDF_GetAnnotationsRead(void);
// Not in PDFium: work done by this process so far, for tests of how the cost of an operation
// grows: pages loaded, annotations whose appearance was looked at to be made, and annotations
// listed on pages drawn with their annotations.
FPDF_EXPORT void FPDF_CALLCONV FPDF_GetWorkCounts(unsigned long* pages_loaded, unsigned long* appearances_looked_at,
                                                 unsigned long* annotations_drawn);
// Not in PDFium: content operators run so far by page drawing and page reading.
FPDF_EXPORT unsigned long long FPDF_CALLCONV FPDF_GetOperatorsRun(void);
// Not in PDFium: decoded content bytes counted by page runs against their bound (page contents,
// forms, appearances), and glyphs shown by them, so far. Safe to call on any thread.
FPDF_EXPORT void FPDF_CALLCONV FPDF_GetContentWork(unsigned long long* content_bytes, unsigned long long* glyphs);
// Not in PDFium: the shadings, patterns and pictures page drawing left out so far, each costing
// more than was left of its run's bound. Safe to call on any thread.
FPDF_EXPORT unsigned long long FPDF_CALLCONV FPDF_GetDrawsLeftOut(void);
// Not in PDFium: the kinds of what drawing a page leaves out (FPDF_GetPageLeftOut): a picture too
// large to draw (its pixels, as stored, past the run's bound or past what the library reads), a
// picture that cannot be read, a shading or a pattern too costly to draw, and the part of the
// page's content past what a run reads.
#define FPDF_LEFTOUT_LARGE_PICTURE 0
#define FPDF_LEFTOUT_UNREADABLE_PICTURE 1
#define FPDF_LEFTOUT_SHADING 2
#define FPDF_LEFTOUT_PATTERN 3
#define FPDF_LEFTOUT_CONTENT 4
#define FPDF_LEFTOUT_KINDS 5
// Not in PDFium: how many draws of `kind` the drawing of this page handle left out since it was
// loaded (for FPDF_LEFTOUT_CONTENT, the drawings that read its content only in part); 0 for an
// unknown kind.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetPageLeftOut(FPDF_PAGE page, int kind);
// Not in PDFium: asks the page run under way (drawing a page, reading its content or its text) to
// stop at its next operator, keeping what it made so far; runs started later stop at once, until
// FPDF_ResumePageRuns. The one function of the library that may be called from any thread.
FPDF_EXPORT void FPDF_CALLCONV FPDF_StopPageRuns(void);
// Not in PDFium: lets page runs go on to their end again.
FPDF_EXPORT void FPDF_CALLCONV FPDF_ResumePageRuns(void);
// Not in PDFium: the parts of the document refused so far for nesting too deep to read: PostScript
// calculator functions found when the pages that use them are loaded (each then gives zeros), and
// values dropped from page dictionaries. Grows as pages are loaded.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetTooDeepCount(FPDF_DOCUMENT document);
// Not in PDFium: the base font name (UTF-8, as the file writes it) of the `index`th font refused so
// far for an embedded program too large to read, which is drawn with a substitute; found when the
// pages that use it are loaded. Returns the length with its terminating zero, copied when `buflen`
// suffices; 0 past the last.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetRefusedFont(FPDF_DOCUMENT document, unsigned long index, char* buffer,
                                                           unsigned long buflen);
// Not in PDFium: the entries of the page tree that refer to objects that cannot be read, which the
// document's pages leave out (0 when every page the tree lists was read).
FPDF_EXPORT int FPDF_CALLCONV FPDF_GetUnreadPageCount(FPDF_DOCUMENT document);
// Not in PDFium: removes `key` from the annotation's dictionary (true when it is gone).
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_RemoveKey(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);
// Writes /Rect (normalised).
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetRect(FPDF_ANNOTATION annot, const FS_RECTF* rect);
// Writes /C or /IC as RGB from 0-255 components; with FPDFANNOT_COLORTYPE_Color also /CA = A/255.
// False for a component above 255.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetColor(FPDF_ANNOTATION annot, FPDFANNOT_COLORTYPE type,
                                                      unsigned int R, unsigned int G, unsigned int B,
                                                      unsigned int A);
// Writes /Border [h v w].
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetBorder(FPDF_ANNOTATION annot, float horizontal_radius,
                                                       float vertical_radius, float border_width);
// Writes `value` (UTF-16LE, zero-terminated) as a text string under `key`.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                                            FPDF_WIDESTRING value);
// Not in PDFium: writes under `key` (/IRT, /Popup) a reference to `linked`, an annotation of the
// same document, and `type` as a name under /RT when it is not null. False when `linked` is no
// object of that document.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetLinkedAnnot(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                                            FPDF_ANNOTATION linked, FPDF_BYTESTRING type);
// Appends one quadrilateral to /QuadPoints in the order given (subtypes as for
// FPDFAnnot_CountAttachmentPoints).
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_AppendAttachmentPoints(FPDF_ANNOTATION annot,
                                                                    const FS_QUADPOINTSF* quad_points);
// Appends a stroke to the /InkList of an Ink annotation; returns its index, -1 on failure.
FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_AddInkStroke(FPDF_ANNOTATION annot, const FS_POINTF* points,
                                                    size_t point_count);
// Makes `value` (UTF-16LE, zero-terminated; units up to 255 become one byte each, others their
// UTF-8 bytes) the content of the appearance stream of `appearanceMode`: a form whose /BBox is
// the annotation's /Rect, without /Matrix, so the content draws in page space. A null value
// removes that appearance (the normal one: the whole /AP). False without /Rect. The stream is
// never regenerated afterwards.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetAP(FPDF_ANNOTATION annot, FPDF_ANNOT_APPEARANCEMODE appearanceMode,
                                                   FPDF_WIDESTRING value);
// Draws a new image or text object (FPDFPageObj_New*, not inserted into a page) in the
// annotation's normal appearance, after what it drew before, in that appearance's own space: page
// space for a new form (/BBox = /Rect, made when there was none) and for those FPDFAnnot_SetAP
// writes. The annotation takes the object over: it lives until the
// annotation handle is closed. The appearance is never regenerated afterwards.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_AppendObject(FPDF_ANNOTATION annot, FPDF_PAGEOBJECT obj);
// Gives a FileAttachment annotation a new embedded-file dictionary /FS with /F and /UF = `name`;
// its data comes with FPDFAttachment_SetFile. Borrowed from the document; null for other
// subtypes or an empty name.
FPDF_EXPORT FPDF_ATTACHMENT FPDF_CALLCONV FPDFAnnot_AddFileAttachment(FPDF_ANNOTATION annot, FPDF_WIDESTRING name);
// Stores `contents` as the attachment's embedded file (/EF /F) with /Params /Size and
// /CheckSum (MD5). `document` must be the attachment's document.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAttachment_SetFile(FPDF_ATTACHMENT attachment, FPDF_DOCUMENT document,
                                                          const void* contents, unsigned long len);
// Sets the matrix of an image object: the mapping of the unit square onto the page. False for
// other objects and for images inside forms.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_SetMatrix(FPDF_PAGEOBJECT image_object, double a, double b,
                                                          double c, double d, double e, double f);

// ---- Outline, actions and destinations ----------------------------------------------------------

// FPDFAction_GetType
#define PDFACTION_UNSUPPORTED 0
#define PDFACTION_GOTO 1
#define PDFACTION_REMOTEGOTO 2
#define PDFACTION_URI 3
#define PDFACTION_LAUNCH 4

// The outline is read as stored: the caller guards against cycles. `bookmark` null: the first
// top-level item.
FPDF_EXPORT FPDF_BOOKMARK FPDF_CALLCONV FPDFBookmark_GetFirstChild(FPDF_DOCUMENT document,
                                                                  FPDF_BOOKMARK bookmark);
FPDF_EXPORT FPDF_BOOKMARK FPDF_CALLCONV FPDFBookmark_GetNextSibling(FPDF_DOCUMENT document,
                                                                   FPDF_BOOKMARK bookmark);
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFBookmark_GetTitle(FPDF_BOOKMARK bookmark, void* buffer,
                                                             unsigned long buflen);
// /Count as stored: positive for an open item, negative for a closed one, 0 without children.
FPDF_EXPORT int FPDF_CALLCONV FPDFBookmark_GetCount(FPDF_BOOKMARK bookmark);
// The item's /Dest (named destinations resolved); null when it has none.
FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFBookmark_GetDest(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark);
FPDF_EXPORT FPDF_ACTION FPDF_CALLCONV FPDFBookmark_GetAction(FPDF_BOOKMARK bookmark);

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAction_GetType(FPDF_ACTION action);
// The destination of a GoTo or GoToR action; a GoToR destination names its page by number.
FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFAction_GetDest(FPDF_DOCUMENT document, FPDF_ACTION action);
// The file of a GoToR or Launch action as UTF-8 bytes with a terminating zero; returns the bytes
// needed, 0 when there is none.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAction_GetFilePath(FPDF_ACTION action, void* buffer,
                                                              unsigned long buflen);
// The URI of a URI action as bytes with a terminating zero (a relative one joined to the
// catalog's /URI /Base); returns the bytes needed, 0 when there is none.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAction_GetURIPath(FPDF_DOCUMENT document, FPDF_ACTION action,
                                                             void* buffer, unsigned long buflen);

// 0-based index of the destination's page; -1 when it names no page of the document. For a remote
// destination, the page number it stores.
FPDF_EXPORT int FPDF_CALLCONV FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest);
// The position of an /XYZ destination; false for every other kind. A null value leaves its flag 0.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFDest_GetLocationInPage(FPDF_DEST dest, FPDF_BOOL* hasXVal,
                                                              FPDF_BOOL* hasYVal, FPDF_BOOL* hasZoomVal,
                                                              FS_FLOAT* x, FS_FLOAT* y, FS_FLOAT* zoom);

// ---- Attachments and signatures ------------------------------------------------------------------

// Files of the /EmbeddedFiles name tree, in tree order.
FPDF_EXPORT int FPDF_CALLCONV FPDFDoc_GetAttachmentCount(FPDF_DOCUMENT document);
FPDF_EXPORT FPDF_ATTACHMENT FPDF_CALLCONV FPDFDoc_GetAttachment(FPDF_DOCUMENT document, int index);
// The file name (/UF, else /F).
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAttachment_GetName(FPDF_ATTACHMENT attachment,
                                                              FPDF_WCHAR* buffer, unsigned long buflen);
// The file's /Desc; 2 (an empty text) when it has none. (No such function in PDFium, which
// reads the key through a generic getter.)
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAttachment_GetDescription(FPDF_ATTACHMENT attachment,
                                                                     FPDF_WCHAR* buffer,
                                                                     unsigned long buflen);
// The decoded file bytes; *out_buflen gets their length, and they are copied when buflen
// suffices. False when the attachment carries no file data.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAttachment_GetFile(FPDF_ATTACHMENT attachment, void* buffer,
                                                          unsigned long buflen, unsigned long* out_buflen);

// Every form field of type /Sig, signed or not, in field-tree order.
FPDF_EXPORT int FPDF_CALLCONV FPDF_GetSignatureCount(FPDF_DOCUMENT document);
FPDF_EXPORT FPDF_SIGNATURE FPDF_CALLCONV FPDF_GetSignatureObject(FPDF_DOCUMENT document, int index);
// The raw /Contents bytes of the signature value; 0 for an unsigned field.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFSignatureObj_GetContents(FPDF_SIGNATURE signature,
                                                                    void* buffer, unsigned long length);

// ---- Form-fill environment -----------------------------------------------------------------------

// FPDF_GetFormType
#define FORMTYPE_NONE 0
#define FORMTYPE_ACRO_FORM 1
#define FORMTYPE_XFA_FULL 2        // /XFA with the catalog's /NeedsRendering true
#define FORMTYPE_XFA_FOREGROUND 3  // /XFA over an AcroForm

typedef struct _FPDF_SYSTEMTIME {
    unsigned short wYear;
    unsigned short wMonth;
    unsigned short wDayOfWeek;  // 0 = Sunday
    unsigned short wDay;
    unsigned short wHour;
    unsigned short wMinute;
    unsigned short wSecond;
    unsigned short wMilliseconds;
} FPDF_SYSTEMTIME;

typedef void (*TimerCallback)(int idEvent);
typedef struct _IPDF_JsPlatform IPDF_JSPLATFORM;

// The application's callbacks. The library keeps the pointer (the structure must outlive the
// environment) and, running no scripts and no timers, calls none of them today; `version` 1.
typedef struct _FPDF_FORMFILLINFO {
    int version;
    void (*Release)(struct _FPDF_FORMFILLINFO* pThis);
    void (*FFI_Invalidate)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page, double left, double top,
                           double right, double bottom);
    void (*FFI_OutputSelectedRect)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page, double left,
                                   double top, double right, double bottom);
    void (*FFI_SetCursor)(struct _FPDF_FORMFILLINFO* pThis, int nCursorType);
    int (*FFI_SetTimer)(struct _FPDF_FORMFILLINFO* pThis, int uElapse, TimerCallback lpTimerFunc);
    void (*FFI_KillTimer)(struct _FPDF_FORMFILLINFO* pThis, int nTimerID);
    FPDF_SYSTEMTIME (*FFI_GetLocalTime)(struct _FPDF_FORMFILLINFO* pThis);
    void (*FFI_OnChange)(struct _FPDF_FORMFILLINFO* pThis);
    FPDF_PAGE (*FFI_GetPage)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document, int nPageIndex);
    FPDF_PAGE (*FFI_GetCurrentPage)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document);
    int (*FFI_GetRotation)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page);
    void (*FFI_ExecuteNamedAction)(struct _FPDF_FORMFILLINFO* pThis, FPDF_BYTESTRING namedAction);
    void (*FFI_SetTextFieldFocus)(struct _FPDF_FORMFILLINFO* pThis, FPDF_WIDESTRING value,
                                  FPDF_DWORD valueLen, FPDF_BOOL is_focus);
    void (*FFI_DoURIAction)(struct _FPDF_FORMFILLINFO* pThis, FPDF_BYTESTRING bsURI);
    void (*FFI_DoGoToAction)(struct _FPDF_FORMFILLINFO* pThis, int nPageIndex, int zoomMode,
                             float* fPosArray, int sizeofArray);
    IPDF_JSPLATFORM* m_pJsPlatform;  // ignored: scripts never run
} FPDF_FORMFILLINFO;

// A handle for any document, with or without a form. JavaScript stays off and no document
// actions run. Caller ends it with FPDFDOC_ExitFormFillEnvironment (before or after closing the
// document).
FPDF_EXPORT FPDF_FORMHANDLE FPDF_CALLCONV FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document,
                                                                         FPDF_FORMFILLINFO* formInfo);
FPDF_EXPORT void FPDF_CALLCONV FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle);
// FORMTYPE_*: whether the catalog has an /AcroForm, and whether that carries /XFA.
FPDF_EXPORT int FPDF_CALLCONV FPDF_GetFormType(FPDF_DOCUMENT document);
FPDF_EXPORT void FPDF_CALLCONV FORM_OnAfterLoadPage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle);
FPDF_EXPORT void FPDF_CALLCONV FORM_OnBeforeClosePage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle);
// Draws the page's form widgets, with their current values, over the bitmap in the same device
// area as FPDF_RenderPageBitmap. FPDF_RenderPageBitmap never draws widgets, so rendering and
// then calling this draws each widget once. FPDF_PRINTING in `flags` selects print appearance.
FPDF_EXPORT void FPDF_CALLCONV FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                                           int start_x, int start_y, int size_x, int size_y, int rotate,
                                           int flags);

// ---- Form filling: focus and typing --------------------------------------------------------------

// Typed text goes into the field's value (/V) at once, without running any field script, so a
// render or a save made while the widget still has the focus already shows it. Losing the focus
// brings the widget's appearance stream up to date with the value.

// Gives the focus to a form widget, taking it from the one that had it. False, with the focus
// unchanged, for an annotation that is not a widget of a field, a read-only field, or a widget of
// another document. Text typed afterwards goes after the current value until FORM_SelectAllText.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_SetFocusedAnnot(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot);
// Selects the whole value of the focused text field or combo box, so that the next
// FORM_ReplaceSelection replaces it. False when no such widget on `page` has the focus.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_SelectAllText(FPDF_FORMHANDLE hHandle, FPDF_PAGE page);
// Types `wsText` (UTF-16LE, zero-terminated) into the focused text field on `page`, in place of the
// selection. A single-line field drops carriage returns and line feeds; a field with /MaxLen takes
// only as many characters as it has room for. A combo box whose value can be edited takes the
// text as its value; one that cannot takes only the exact label of one of its options, which it
// then chooses, and ignores other text. Does nothing for a read-only field or when no text field
// or combo box on `page` has the focus.
FPDF_EXPORT void FPDF_CALLCONV FORM_ReplaceSelection(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, FPDF_WIDESTRING wsText);
// Has the focused text field on `page` show `wsShown` (UTF-16LE, zero-terminated) in the appearance
// drawn when it loses the focus, while its value stays what was typed: the text a format script
// makes of the value. Null shows the value again. False when no text field on `page` has the focus.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_SetShownText(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, FPDF_WIDESTRING wsShown);
// Takes the focus from the focused widget (updating its appearance); true when one had it. Closing
// the widget's page with FORM_OnBeforeClosePage or ending the environment does the same.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_ForceToKillFocus(FPDF_FORMHANDLE hHandle);
// Gives every text field, combo box and list box widget of the document that has no normal
// appearance one, drawn as filling one in draws it (borders and background from /MK, a list box's
// rows with the chosen ones highlighted), and every check box and radio button that shows a state
// whose appearance is missing or not a stream one for that state (as ticking one draws it).
// Widgets with an appearance are left as they are. The number of widgets drawn; -1 on failure.
FPDF_EXPORT int FPDF_CALLCONV FORM_DrawMissingAppearances(FPDF_DOCUMENT document);

// ---- Form fields: reading ------------------------------------------------------------------------

// FPDFAnnot_GetFormFieldType (PDFium's numbers)
#define FPDF_FORMFIELD_UNKNOWN 0
#define FPDF_FORMFIELD_PUSHBUTTON 1
#define FPDF_FORMFIELD_CHECKBOX 2
#define FPDF_FORMFIELD_RADIOBUTTON 3
#define FPDF_FORMFIELD_COMBOBOX 4
#define FPDF_FORMFIELD_LISTBOX 5
#define FPDF_FORMFIELD_TEXTFIELD 6
#define FPDF_FORMFIELD_SIGNATURE 7

// Field flags (/Ff) of FPDFAnnot_GetFormFieldFlags
#define FPDF_FORMFLAG_NONE 0
#define FPDF_FORMFLAG_READONLY (1 << 0)
#define FPDF_FORMFLAG_REQUIRED (1 << 1)
#define FPDF_FORMFLAG_NOEXPORT (1 << 2)
#define FPDF_FORMFLAG_TEXT_MULTILINE (1 << 12)
#define FPDF_FORMFLAG_TEXT_PASSWORD (1 << 13)
#define FPDF_FORMFLAG_CHOICE_COMBO (1 << 17)
#define FPDF_FORMFLAG_CHOICE_EDIT (1 << 18)
#define FPDF_FORMFLAG_CHOICE_MULTI_SELECT (1 << 21)

// Events of FPDFAnnot_GetFormAdditionalActionJavaScript (/AA keys K, F, V, C)
#define FPDF_ANNOT_AACTION_KEY_STROKE 12
#define FPDF_ANNOT_AACTION_FORMAT 13
#define FPDF_ANNOT_AACTION_VALIDATE 14
#define FPDF_ANNOT_AACTION_CALCULATE 15

// The getters below take a widget annotation and its document's form handle; field attributes
// (/FT, /Ff, /V, /Opt, /DA, /TU, /AA) are inherited from the widget's parent fields, followed
// for at most 64 levels. Each fails (-1, 0, false) for a null or foreign handle and for an
// annotation that is not a widget.

// FPDF_FORMFIELD_*; -1 on failure.
FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFormFieldType(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot);
// /Ff (FPDF_FORMFLAG_* and the other bits as stored); 0 on failure.
FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFormFieldFlags(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot);
// Writes /Ff on the field's own dictionary (the nearest one with /T).
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetFormFieldFlags(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot,
                                                               int flags);
// The full name: the /T of the field and its parents, outermost first, joined by dots.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormFieldName(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                                  FPDF_WCHAR* buffer, unsigned long buflen);
// /TU; the empty text (2) when there is none.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormFieldAlternateName(FPDF_FORMHANDLE hHandle,
                                                                           FPDF_ANNOTATION annot,
                                                                           FPDF_WCHAR* buffer, unsigned long buflen);
// /V as text (a name's text for buttons, the first entry of a list of values).
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormFieldValue(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                                   FPDF_WCHAR* buffer, unsigned long buflen);
// The value a check box or radio button widget stands for when on: its /Opt entry when the field
// has /Opt, else the name of its appearance state other than Off. 0 for other fields.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormFieldExportValue(FPDF_FORMHANDLE hHandle,
                                                                         FPDF_ANNOTATION annot,
                                                                         FPDF_WCHAR* buffer, unsigned long buflen);
// A check box or radio button widget whose /AS is a state other than Off.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_IsChecked(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot);
// The options of a combo or list box (/Opt); -1 for other fields.
FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetOptionCount(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot);
// The label shown for an option (the second element of an [export label] pair); 0 for a bad index.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetOptionLabel(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                                int index, FPDF_WCHAR* buffer, unsigned long buflen);
// Whether the option is chosen: by /I when the field has it, else by /V.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_IsOptionSelected(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot,
                                                              int index);
// The font size of the default appearance (/DA of the widget, its parents, then the form); 0 means
// the size is chosen to fit. False when none of them has /DA.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetFontSize(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                         float* value);
// The text colour of that default appearance as 0-255 RGB (gray and CMYK converted); false when it
// sets no colour.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetFontColor(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                          unsigned int* R, unsigned int* G, unsigned int* B);
// The JavaScript text of the field's additional action for `event` (FPDF_ANNOT_AACTION_*), from a
// /JS string or stream; the empty text (2) when there is none. Never run.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormAdditionalActionJavaScript(FPDF_FORMHANDLE hHandle,
                                                                                   FPDF_ANNOTATION annot, int event,
                                                                                   FPDF_WCHAR* buffer,
                                                                                   unsigned long buflen);

// The position of the widget's field in the form's calculation order (/AcroForm /CO), from 0;
// -1 when the order does not list it, the form has none, or on failure.
FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFormFieldCalculationOrder(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot);

// ---- Form filling: clicks and choices ------------------------------------------------------------

// Points are in page space. A click (button down and up on the same widget) reaches the topmost
// widget under the point that is not hidden (flags Hidden or NoView); a read-only field ignores
// it. A check box toggles; a radio button turns on and its siblings off (a click on an "on" radio
// button leaves it on, whatever NoToggleToOff says); a text field, combo or list box gets the
// focus. A push button performs only its ResetForm and Hide actions (along /Next too); URI, GoTo
// and Named actions are handed to FFI_DoURIAction, FFI_DoGoToAction and FFI_ExecuteNamedAction
// when those are set; every other action (Launch, SubmitForm, ImportData, JavaScript, ...) does
// nothing. Values change at once, with no field script run.

// The /Annots index of the topmost widget at the point, -1 for none.
FPDF_EXPORT int FPDF_CALLCONV FPDFPage_FormFieldZOrderAtPoint(FPDF_FORMHANDLE hHandle, FPDF_PAGE page,
                                                             double page_x, double page_y);
// True when a widget is under the point.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_OnMouseMove(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int modifier,
                                                    double page_x, double page_y);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_OnLButtonDown(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int modifier,
                                                      double page_x, double page_y);
// True when the click reached a widget.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_OnLButtonUp(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int modifier,
                                                    double page_x, double page_y);
// Selects or deselects option `index` of the focused combo or list box on `page`: a multi-select
// list keeps its other choices, other fields replace them. /V gets the chosen export values and
// /I their indexes. False for an index out of range or without such a focus.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_SetIndexSelected(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int index,
                                                         FPDF_BOOL selected);
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_IsIndexSelected(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int index);

// ---- Importing pages -----------------------------------------------------------------------------

// Copies pages of `src_doc` into `dest_doc`, inserted in order from `index` (clamped to
// 0..page count). `page_indices` are 0-based, kept in their order, repeats allowed; null copies
// every page. Each copy brings its annotations and form widgets; the widgets' fields join the
// destination's /AcroForm (with the source form's /DA, /DR fonts and /NeedAppearances). Links
// between copied pages lead to the copies; references to pages that were not copied (a link's
// destination among them) become null. False, with nothing
// copied, for an index outside the source, and for a source that is the destination itself.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_ImportPagesByIndex(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc,
                                                           const int* page_indices, unsigned long length,
                                                           int index);
// Not in PDFium: takes out of every page's /Annots the links whose destination is a page the
// document does not have (a null page, as copying leaves a link to a page not copied); named
// destinations stay. The number of links taken out; -1 on failure.
FPDF_EXPORT int FPDF_CALLCONV FPDF_RemoveLinksToNoPage(FPDF_DOCUMENT document);
// As FPDF_ImportPagesByIndex with 1-based page numbers as text: numbers and ranges separated by
// commas, such as "1,3,5-7" (spaces allowed). Null copies every page. False, with nothing copied,
// for a malformed text or a page the source does not have. The source is taken as another file:
// a copied field whose name the destination has already is renamed ("name+1", as qpdf does),
// where FPDF_ImportPagesByIndex merges it into the field of that name.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_ImportPages(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc,
                                                    FPDF_BYTESTRING pagerange, int index);
// A new document whose pages of output_width x output_height points each show a grid of x by y
// source pages, filled left to right, then top to bottom. Each source page (its crop box, turned
// upright by its /Rotate) is scaled to fit its cell and centred in it. Annotations are not
// carried over. Null for sizes or counts below 1. Caller closes it with FPDF_CloseDocument.
FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_ImportNPagesToOne(FPDF_DOCUMENT src_doc, float output_width,
                                                              float output_height,
                                                              size_t num_pages_on_x_axis,
                                                              size_t num_pages_on_y_axis);
// Copies the catalog's /ViewerPreferences; false when the source has none.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_CopyViewerPreferences(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc);

// ---- New page objects ----------------------------------------------------------------------------

// A new object belongs to the caller, who either inserts it into a page (which then owns it) or
// destroys it. Edits (new objects inserted, objects of the page moved, recoloured, given another
// render mode or picture, or removed) show at once on that page handle: in its object list (an
// inserted object takes the last index; no other edit changes an index), its renders and the text
// pages loaded from it after the edit. They stay in memory, and the document unchanged, until
// FPDFPage_GenerateContent writes them into the page's content. Other handles of the same page
// and reloaded pages see them only after that.

// An empty text object in one of the twelve standard Latin fonts (Helvetica, Times-Roman, Courier
// and their bold and italic forms, by their PostScript names), not embedded, WinAnsi encoded, at
// `font_size` points with its origin at (0, 0). Null for any other name (Symbol and ZapfDingbats
// included).
FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPageObj_NewTextObj(FPDF_DOCUMENT document, FPDF_BYTESTRING font,
                                                                float font_size);
// FPDFText_LoadFont font types
#define FPDF_FONT_TYPE1 1
#define FPDF_FONT_TRUETYPE 2

// Embeds a TrueType file (`size` bytes, copied) whole as a composite font: /Type0 with
// /Identity-H over one /CIDFontType2 whose codes are glyph ids, with widths (/W) and a /ToUnicode
// for every character the file maps, all named by the file's PostScript name (else its family
// name without spaces). The same file loaded again gives the same font dictionary. Null for other
// types, for `cid` false, and for data that is not a sound single TrueType font. The handle is the
// caller's until FPDFFont_Close.
FPDF_EXPORT FPDF_FONT FPDF_CALLCONV FPDFText_LoadFont(FPDF_DOCUMENT document, const uint8_t* data, uint32_t size,
                                                     int font_type, FPDF_BOOL cid);
// One of the 14 standard fonts by name, not embedded; the twelve Latin ones WinAnsi encoded, and
// sharing their dictionary with FPDFPageObj_NewTextObj. Null for any other name. The handle is the
// caller's until FPDFFont_Close.
FPDF_EXPORT FPDF_FONT FPDF_CALLCONV FPDFText_LoadStandardFont(FPDF_DOCUMENT document, FPDF_BYTESTRING font);
// An empty text object in `font` (loaded, or borrowed from any page of the same document) at
// `font_size` points, with an identity matrix. Null for a null document or font, a font of another
// document, and sizes not above 0.
FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPageObj_CreateTextObj(FPDF_DOCUMENT document, FPDF_FONT font,
                                                                   float font_size);
// Sets the text of a new text object (UTF-16LE, zero-terminated, surrogate pairs joined) as codes of
// its font: glyph ids in a font of FPDFText_LoadFont, WinAnsi codes in the standard text fonts,
// and otherwise the codes whose ToUnicode (else encoding) gives back each character. Characters the
// font cannot encode, and control characters, are left out, so reading the text back shows what is
// missing; a space the font has no glyph (or no width) for becomes a word gap of a third of an em,
// written as a TJ number, which readers read as a space. Its glyphs show at once in text pages, its box and renders. False for objects already
// written into a page's content.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_SetText(FPDF_PAGEOBJECT text_object, FPDF_WIDESTRING text);

// An image object without an image; it fills the unit square until transformed.
FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPageObj_NewImageObj(FPDF_DOCUMENT document);
// Makes the bitmap's pixels the object's image (copied; the bitmap may go afterwards). BGRA keeps
// its alpha as a soft mask. `pages` and `count` are not needed and may be null and 0. An image
// object of the page's own content takes the new picture in its place (false inside forms).
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_SetBitmap(FPDF_PAGE* pages, int count,
                                                          FPDF_PAGEOBJECT image_object, FPDF_BITMAP bitmap);
// Makes the JPEG file read through `file_access` the object's image, its bytes embedded unchanged
// (DCTDecode). False when the data is not a JPEG image.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_LoadJpegFileInline(FPDF_PAGE* pages, int count,
                                                                   FPDF_PAGEOBJECT image_object,
                                                                   FPDF_FILEACCESS* file_access);

// Follows the object's matrix (see FPDFPageObj_GetMatrix) with (a b c d e f): M x T. Objects inside
// forms are left as they are.
FPDF_EXPORT void FPDF_CALLCONV FPDFPageObj_Transform(FPDF_PAGEOBJECT page_object, double a, double b,
                                                    double c, double d, double e, double f);
// Sets the object's matrix (as FPDFPageObj_GetMatrix gives it); false for objects inside forms.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_SetMatrix(FPDF_PAGEOBJECT page_object, const FS_MATRIX* matrix);
// Sets the fill colour (0-255) and its alpha (written as /ca); false for values above 255 and for
// objects inside forms.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_SetFillColor(FPDF_PAGEOBJECT page_object, unsigned int R,
                                                            unsigned int G, unsigned int B, unsigned int A);
// Sets the text render mode 0-7. On a text object inside a form it changes only how the page
// is drawn by this handle: forms are not written.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFTextObj_SetTextRenderMode(FPDF_PAGEOBJECT text, int render_mode);
// Takes one of the page's own objects off the page (false for objects inside forms and objects
// of other pages); the indexes after it move down by one. The caller then owns the handle: an
// object read from the content stays valid (and is freed with the page) until the caller
// destroys it, and cannot be inserted again; an inserted object not yet written may be.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_RemoveObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_obj);
// Gives a new object to the page, on top of everything drawn so far (the last index).
FPDF_EXPORT void FPDF_CALLCONV FPDFPage_InsertObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_obj);
// Frees an object the caller owns; an object inserted into a page is left alone (the page frees it).
FPDF_EXPORT void FPDF_CALLCONV FPDFPageObj_Destroy(FPDF_PAGEOBJECT page_obj);
// Writes the page's edits into its content, the fonts, pictures and colours they need into its
// resources; every other object keeps its look and place. With only inserted objects, the
// existing content is kept, closed in a balanced q ... Q, and followed by one q ... Q block per
// object. Otherwise the content is written anew as one new stream object (a page sharing the old
// stream keeps it): false, with /Contents unchanged, when the content cannot be read to its end
// (a replay would lose what follows the damage). Objects inside forms are not written. Handles
// stay valid and keep their indexes.
FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_GenerateContent(FPDF_PAGE page);

#ifdef __cplusplus
}
#endif
