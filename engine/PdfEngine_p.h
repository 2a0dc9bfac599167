#pragma once

// Worker-side records and helpers of the engine, shared by its source files only.

#include "FileWrite.h"
#include "PdfEngine.h"

#include "PageLabels.h"
#include "QpdfTools.h"
#include "Security.h"
#include "fpdf.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QTransform>
#include <QList>
#include <QPair>
#include <QSet>

#include <atomic>
#include <future>
#include <memory>
#include <unordered_map>

// Feeds the library from a file on demand, so opening never reads the whole file.
struct PdfEngine::FileReader {
    QFile file;                       // open read-only as long as the document
    FPDF_FILEACCESS access{};         // m_Param points at this reader
    QList<qint64> stamp;              // the open file's FileWrite::fileStamp when it was last known whole
    bool changed = false;             // another program changed it since and no copy was kept: no more reads
    // Another program changed it since: `file` now reads the copy kept of the bytes it was opened
    // with (FileWrite::namelessCopyFor), which holds the document whole.
    bool detached = false;
    QString path;                     // the name it was opened under (a file opened from its
                                      // descriptor has no name of its own)

    FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    static int getBlock(void* param, unsigned long position, unsigned char* buffer,
                        unsigned long size);
    // Takes the stamp of the file just opened and starts reading its digest, and a copy of its
    // bytes where there is room for one, on a thread of its own: opening reads only what the
    // first pages need.
    void startDigest();
    // Whether the document can no longer be read whole: the open file's bytes were changed since
    // it was opened (rewritten in place, appended to, cut) and no copy of them was kept; once
    // changed, it stays so. Where a copy was kept, reading goes on from it instead (`detached`).
    // Any change of its stamp that this program did not make (its change time moves also with
    // permission bits, owner, links and extended attributes, and a rewrite may set its
    // modification time back) is judged by its bytes: they are still those it was opened with only
    // when their digest is.
    bool changedInPlace();
    // Whether the name it was opened under now leads to another file or a changed one (replaced
    // by a rename, or changed in place).
    bool replacedAtPath();
    // Waits until the bytes it was opened with have been read: whether their digest is known
    // (false when the file changed while they were read).
    bool openedBytesKnown() { return !opened().digest.isEmpty(); }

private:
    struct Opened {
        QByteArray digest;   // empty: the file could not be read whole before it changed
        bool copied = false; // the copy holds every byte
    };
    Opened opened();
    std::shared_future<Opened> m_opened;
    std::shared_ptr<std::atomic<bool>> m_stopDigest;
    int m_copy = -1;         // the copy's descriptor until reading moves to it
};

// One open document. Moved, never copied; only the worker touches it. releaseDoc frees what it
// holds outside its own members (the record itself frees nothing).
struct PdfEngine::OpenDoc {
    int id = 0;
    FPDF_DOCUMENT doc = nullptr;
    std::shared_ptr<FileReader> reader;     // empty once the document was replaced by bytes
    QString path;                            // empty for a document made in memory
    QByteArray password;                     // byte for byte as given; empty: none
    FPDF_DOCUMENT removedPages = nullptr;    // copies of deleted pages, for restoring them
    QHash<int, QList<QPair<int, int>>> removedSets; // token -> (index in removedPages, former index)
    // token -> the object numbers the deleted pages had in `doc`, in the order of removedSets: a
    // restore puts those very objects back where they still exist, so that bookmarks, named
    // destinations, links and the open action that point at them find them again.
    QHash<int, QList<int>> removedObjects;
    // token -> the destinations that named the deleted pages, taken out with them (none: no entry)
    QHash<int, FPDF_PAGETARGETS> removedTargets;
    int removedDead = 0;                     // pages removedPages still holds objects of for no token
    int nextUndoId = 1;                      // restore tokens, snapshot ids: one counter
    bool labelsLoaded = false;
    bool labelsChanged = false;
    QList<LabelRange> labelRanges;
    QHash<int, QList<LabelRange>> removedLabels;
    QByteArray memoryBytes;                  // the library reads these in place: keep with `doc`
    bool needsFullSave = false;
    // The document's earlier bytes (its file, a signed revision) hold content that was removed
    // from it: set by applying redactions, cleared by a save that wrote the file whole. Its saves
    // never append to those bytes.
    bool holdsRemovedContent = false;
    // Removing hidden information took the signatures of the document's earlier bytes away: its
    // saves ask as a signed document's do, until one wrote the file whole.
    bool signaturesRemoved = false;
    FPDF_FORMHANDLE formHandle = nullptr;
    std::shared_ptr<FPDF_FORMFILLINFO> formInfo; // lives exactly as long as formHandle
    QList<int> formPageCache;
    bool formPageCacheValid = false;
    // The summary the last edit result carried. Filling fields changes no page, bookmark or
    // label, so their results reuse it; every other edit (finish) and every reload drops it.
    DocInfo infoCache;
    bool infoCacheValid = false;
    // Opened for its first page alone: the rest of the summary is still to be read (and, once
    // queued, its reading waits in the queue).
    bool restPending = false;
    bool restQueued = false;
    QHash<int, QByteArray> snapshots;
    QSet<int> snapshotsDropped;              // ids dropped to stay within the snapshot budget
    QSet<QString> fontsToSubset;
    Security::PubSecState pubSecState;
    QHash<int, QByteArray> snapshotPasswords;
    QHash<int, Security::PubSecState> snapshotSecurity;
    // The text of pages searched, kept so that the next query does not read them again: the
    // first pages read, until the bounds of PdfEngine_text.cpp are reached. Dropped by every edit
    // and before the document is closed or replaced (dropTextCache).
    // A kept text page outlives its page, which is closed as soon as the text is read: searching
    // reads only characters and boxes, never the page's objects (FPDFText_GetTextObject).
    QHash<int, FPDF_TEXTPAGE> textCache;   // by page
    qint64 textCacheBytes = 0;
    // The text of a page read once the cache was full, or read in part because the job was
    // stopped: it serves the one search that asked for it and is closed by the next call (or
    // dropTextCache).
    FPDF_TEXTPAGE passingText = nullptr;
    // The text page of `page` from the text cache, read (and kept while the cache has room and
    // the reading was not stopped) when it is not there (a page that does not load is logged as a
    // failure of searching); null when the page or its text cannot be read. Valid until the next
    // call or dropTextCache.
    FPDF_TEXTPAGE searchText(int page);
    // Pages kept open for the next add (by page index, the most recent last): the last few the
    // adds of single comments used, and the crowded pages the view's jobs read (keepPage). MuPDF
    // reads every annotation of a page when it loads it, and a page open here comes back to any
    // job from MuPDF's list of open pages as it is. The next add takes them all (AddPage).
    static constexpr size_t kMostKeptPages = 4;
    std::vector<std::pair<int, FPDF_PAGE>> addPages;
    // Takes over `page` (at `index`), which a job that only read it is done with: it stays open
    // with addPages when it lists many annotations, the page kept longest ago making way once
    // kMostKeptPages are kept; any other page is closed. Never called inside an edit, whose result
    // must find no page kept from before it.
    void keepPage(int index, FPDF_PAGE page);
    // Closes the text pages kept for searching and the pages kept for adding: before every edit
    // result and before the document is closed or replaced.
    void dropTextCache();
    // A working copy the engine itself wrote and then loaded this document from, when its content
    // also stands elsewhere (the destination was written). Deleted when the document is released.
    // Empty otherwise: a user's file is never deleted, whatever its name, and neither is a working
    // copy that holds the only copy of unsaved work.
    QString disposableCopy;
    // The working copy a save could not put in place after the document's own file was closed:
    // the document was reloaded from it and it holds the only copy of the saved work. Removed by
    // the next save that puts the document's content in place.
    QString keptCopy;
    // The parts of the document refused for nesting too deep to read that a note told of.
    unsigned long tooDeepTold = 0;
    // The fonts refused for a program too large to read that a note named.
    unsigned long fontsRefusedTold = 0;
    // The integers outside 32 bits of what the document was loaded from (EngineNumbers::of), found
    // when first needed: the file `reader` reads, else the bytes `bytes` holds on to.
    struct WideNumbers {
        bool known = false;
        std::weak_ptr<FileReader> reader;
        QByteArray bytes;
        QList<QpdfTools::WideNumber> list;
    } wideNumbers;
    // By page index, the kinds of draws left out (bits of 1 << FPDF_LEFTOUT_*) that a note told of.
    std::unordered_map<int, unsigned> leftOutTold;
};

// A page loaded for one job and closed when the job is done with it. A page of an open document
// that does not load is logged as a failure of `what` ("rendering", "searching", ...); a
// document that is not open (null `doc`) is no failure, only a request that came too late.
struct LoadedPage {
    FPDF_DOCUMENT doc = nullptr;
    FPDF_PAGE page = nullptr;
    PdfEngine::OpenDoc* keeper = nullptr;
    int index = -1;

    LoadedPage(FPDF_DOCUMENT doc, int docId, int index, const char* what);
    // For a job that only reads the page (drawing it, its text, its comments): when done, the
    // page goes to the document's keepPage instead of closing, while the document is still the
    // one it was loaded from. `doc` may be null.
    LoadedPage(PdfEngine::OpenDoc* doc, int index, const char* what);
    // Takes over a page handle loaded earlier.
    LoadedPage(FPDF_DOCUMENT document, FPDF_PAGE loaded)
        : doc(document), page(loaded)
    {
    }
    ~LoadedPage();
    LoadedPage(const LoadedPage&) = delete;
    LoadedPage& operator=(const LoadedPage&) = delete;
};

// The page and its text page, closed in the right order when the job is done with them.
struct LoadedText : LoadedPage {
    FPDF_TEXTPAGE text = nullptr;
    LoadedText(FPDF_DOCUMENT doc, int docId, int index, const char* what)
        : LoadedPage(doc, docId, index, what)
    {
        text = page ? FPDFText_LoadPage(page) : nullptr;
    }
    LoadedText(PdfEngine::OpenDoc* doc, int index, const char* what)
        : LoadedPage(doc, index, what)
    {
        text = page ? FPDFText_LoadPage(page) : nullptr;
    }
    ~LoadedText()
    {
        if (text)
            FPDFText_ClosePage(text);
    }
    LoadedText(const LoadedText&) = delete;
    LoadedText& operator=(const LoadedText&) = delete;
};

// A page loaded for a form operation: while held it is known to the form environment; released, it
// loses the focus it may have (committing what was typed) and is closed.
struct LoadedFormPage {
    FPDF_PAGE page = nullptr;
    FPDF_FORMHANDLE form = nullptr;

    LoadedFormPage(FPDF_PAGE page, FPDF_FORMHANDLE form);
    ~LoadedFormPage();
    LoadedFormPage(const LoadedFormPage&) = delete;
    LoadedFormPage& operator=(const LoadedFormPage&) = delete;
};

// A Format_RGB32 image of `size` for the library to draw into (contents undefined; null when there
// is no memory). A large one lives in memory of its own that the system may back with huge pages:
// a page image is written whole right after it is made, and faulting it in 4 KiB at a time cost
// about as much as drawing a plain page.
QImage newPageImage(const QSize& size);

// A library bitmap drawing straight into a QImage's pixels (no copy), filled with opaque white.
// Null `bitmap` when the image is null or the library refuses.
struct ImageBitmap {
    FPDF_BITMAP bitmap = nullptr;
    explicit ImageBitmap(QImage& image);
    ~ImageBitmap();
    ImageBitmap(const ImageBitmap&) = delete;
    ImageBitmap& operator=(const ImageBitmap&) = delete;
};

// Appends "<what> of page <n> of document <id> failed: <reason>" to the engine's log.
void logPageFailure(const char* what, int docId, int page, const char* reason);

// Whether the document holds a signature: a signature field that is still empty is a place to
// sign and does not count (PdfEngine_save.cpp).
bool carriesSignature(FPDF_DOCUMENT doc);

// Whether the document's outline holds more bookmarks or levels than the engine reads into a
// DocInfo (PdfEngine_open.cpp): such an outline cannot be written back whole.
bool outlineBeyondReach(FPDF_DOCUMENT doc);

namespace LibText {

// Reads a UTF-16LE text through the library's two-call rule: `get(buffer, buflen)` returns the
// byte length including the two-byte terminator and copies only when buflen suffices. A length
// outside [minBytes, maxBytes] gives an empty text; the text is length / 2 - 1 UTF-16 units.
template <typename Get>
QString utf16(Get get, unsigned long minBytes, unsigned long maxBytes)
{
    const unsigned long length = get(nullptr, 0);
    if (length < minBytes || length > maxBytes || length < 2)
        return {};
    QList<char16_t> buffer(qsizetype(length / 2 + 1), u'\0');
    get(buffer.data(), length);
    return QString::fromUtf16(buffer.constData(), qsizetype(length / 2 - 1));
}

} // namespace LibText

// Working copies (PdfEngine_files.cpp). Worker thread only. Texts are the user-facing reasons.
namespace EngineFiles {

// The checked file writes every route shares (platform/FileWrite.h).
using FileWrite::createNewFile;
using FileWrite::modeFor;
using FileWrite::replaceFile;
using FileWrite::saveTarget;

// Writes the document to a new file at `path` (never over an existing one), created with `mode`
// as createNewFile does, with FPDF_SaveAsCopy `flags` (1 incremental, 2 whole file), every write
// checked and the file synced to disk. Empty on success; otherwise the reason, and no file is left
// behind.
QString writeSaveCopy(FPDF_DOCUMENT doc, const QString& path, int flags, int mode);
// Empty when the file opens with `password` (none when empty), has exactly `pages` pages, its
// first page loads (not asked for 0 pages) and the library needed no repair to read it;
// otherwise the reason.
// `repairAllowed`: the copy appends to a file the library itself read only by repairing it, so
// the copy needs the same repair.
QString verifySavedCopy(const QString& path, const QByteArray& password, int pages, bool repairAllowed = false);
} // namespace EngineFiles

// Integers outside the 32-bit range, which the library reads and writes as other numbers
// (QpdfTools::wideNumbers). Worker thread only.
namespace EngineNumbers {

// Those of what `doc` was loaded from: its file, or the bytes it was replaced by. Found once for
// each (none when they could not be read; logged).
const QList<QpdfTools::WideNumber>& of(PdfEngine::OpenDoc* doc);
// `bytes`, a whole copy of `doc` the library wrote, with those numbers put back where it cut them;
// empty when one of them cannot be kept or the copy could not be read.
QByteArray keptIn(PdfEngine::OpenDoc* doc, const QByteArray& bytes);
// The text that ends a save (`saving`) or an edit which would write `digits` as another number.
QString cannotKeep(const QByteArray& digits, bool saving = true);

} // namespace EngineNumbers

// Page arithmetic of the page operations (PdfEngine_pages.cpp).
namespace EnginePages {

inline constexpr double kMaxPageSide = 14400;     // the largest page side PDF allows, in points
inline constexpr double kMinPictureSide = 36;
inline constexpr double kMinTextPageSide = 144;

// A picture page: the page size, and where the picture stands on it (PDF space, points).
struct PicturePlacement {
    QSizeF page;
    QRectF picture;
};
// A picture of `pixels` at 96 pixels to the inch, scaled down to fit kMaxPageSide, on a page of
// at least kMinPictureSide a side; the picture keeps its proportions, centred.
PicturePlacement placePicture(QSize pixels);
// The page of a picture page and the picture's box on it: the picture at its resolution (96 dpi
// where it has none or one outside 10 .. 10000) and turned as `transform` says, fitted on the
// paper or at its own size. False when the picture has no pixels.
bool placePicturePage(const PicturePage& picture, const PicturePageOptions& options, PicturePlacement* placement);
// The image matrix (a b c d e f) that maps the picture's unit square onto `box` (PDF space) with
// the stored orientation `transform` applied.
QTransform pictureMatrix(const QRectF& box, int transform);

// Every page index of the document, in order.
QList<int> allPages(FPDF_DOCUMENT doc);

// Forgets restore token `token` and the copies of deleted pages it kept: they leave the hidden
// document (the other tokens' indexes follow), which is made anew once it holds more objects of
// forgotten pages than pages in use, and closed when no token is left.
void dropRemovedSet(PdfEngine::OpenDoc* doc, int token);

// The lines of a text page of `size` points (each side clamped to 144 .. 14400): paragraphs
// wrapped greedily at blanks, cut with a marker line when they do not all fit.
QList<QString> textPageLines(const QString& text, QSizeF size);

} // namespace EnginePages

// Page objects and pictures (PdfEngine_objects.cpp, PdfEngine_pictures.cpp). Worker thread only.
namespace EngineObjects {

// The mapping from the page's PDF space to top-left page points, through the library's device
// mapping at 16 pixels a point (so to 1/16 point).
QTransform pageToTopLeftTransform(FPDF_PAGE page);
// A box (left, bottom, right, top) of the library mapped through `t`: the bounding box of the
// mapped corners of the normalised rectangle.
QRectF mapBox(const QTransform& t, double left, double bottom, double right, double top);
// Whether the picture's data is a JPEG file as it stands: DCTDecode is its one filter.
bool storedAsJpeg(FPDF_PAGEOBJECT image);
// The file bytes of an image object: its stored JPEG ("jpg"), else its decoded pixels as PNG
// ("png"). False, with *data empty and *ext untouched, when neither can be made.
bool imageObjectBytes(FPDF_PAGEOBJECT image, QByteArray* data, QString* ext);
// A deep copy of a library bitmap's pixels (grey, BGR, BGRx, BGRA); null for anything else.
QImage bitmapToImage(FPDF_BITMAP bitmap);
// How the picture of an image file must be turned or mirrored to stand upright, as a mapping of
// the unit square onto itself in PDF space (y up, the first pixel row at the top).
QTransform uprightTransform(int qtTransformations);
// Puts the picture file at `path` into `image` (of `page`): a JPEG file as it is, any other
// picture Qt reads as pixels. Returns the upright picture's size in pixels, and in *upright how
// the stored pixels are turned to stand upright (the identity but for a JPEG with an orientation
// mark); -1 x -1 with the reason in *error on failure.
QSize loadPictureIntoImageObject(FPDF_PAGE page, FPDF_PAGEOBJECT image, const QString& path, QString* error,
                                 QTransform* upright);

} // namespace EngineObjects
