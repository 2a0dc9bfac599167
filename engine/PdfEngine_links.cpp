/*
 * Reads links through PDFium and sends changes to links, bookmarks and page marks through
 * transformForm, whose callbacks turn the document's bytes into new bytes. Two coordinate systems
 * meet here: callers use top-left page points, while the writers take PDF user space. The
 * conversion needs a loaded page, so link and bookmark edits first make a round trip through call
 * to convert, and only then start the transform. A link is identified by its page and by its index
 * among all annotations of that page.
 */
#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"
#include "QpdfLinks.h"

#include <algorithm>
#include <memory>

// Links and bookmarks read through the PDF library and written into the document's bytes with
// qpdf (QpdfLinks), and page marks stamped the same way.

namespace {

// Annotations of one page that are looked at for links.
constexpr int kMostLinkAnnots = 5000;
// Longest file path or web address read from a link.
constexpr unsigned long kMostTargetBytes = 65536;

// The bytes the library gives through its two-call rule, up to the first NUL.
template <typename Get>
QByteArray libraryBytes(Get get)
{
    // The first call measures and the second fills. A path "a.pdf" is reported as 6 bytes with its
    // NUL and comes back as 5. An empty result stands for a missing text as well as for one over
    // the limit.
    const unsigned long length = get(nullptr, 0);
    if (length == 0 || length > kMostTargetBytes)
        return {};
    QByteArray buffer(qsizetype(length), '\0');
    get(buffer.data(), length);
    const qsizetype end = buffer.indexOf('\0');
    return end < 0 ? buffer : buffer.left(end);
}

// One link annotation of `page` as the library reads it; the look keeps its defaults.
LinkInfo readLibraryLink(FPDF_DOCUMENT doc, int docId, FPDF_PAGE page, int pageIndex, FPDF_ANNOTATION annot, int index)
{
    // The kind set below is 1 for a place in this document, 2 for a web address and 3 for another
    // file. If none of the cases applies it keeps its default, and linkDef takes 0 to mean that
    // the library named no target.
    LinkInfo link;
    link.index = index;
    link.page = pageIndex;
    FS_RECTF r{};
    // On a rotated page the mapped corners can change sides, so the rectangle is normalised before
    // anyone looks at its width and height.
    if (FPDFAnnot_GetRect(annot, &r))
        link.rect = QRectF(pdfToTopLeft(page, r.left, r.top), pdfToTopLeft(page, r.right, r.bottom)).normalized();

    FPDF_DEST dest = nullptr;
    if (FPDF_LINK target = FPDFAnnot_GetLink(annot)) {
        // An action takes precedence; the link's direct destination is asked for only when there
        // is no action at all.
        if (FPDF_ACTION action = FPDFLink_GetAction(target)) {
            switch (FPDFAction_GetType(action)) {
            case PDFACTION_GOTO:
                dest = FPDFAction_GetDest(doc, action);
                break;
            case PDFACTION_REMOTEGOTO:
            case PDFACTION_LAUNCH:
                link.kind = 3;
                link.file = QString::fromUtf8(libraryBytes([action](void* buffer, unsigned long length) {
                    return FPDFAction_GetFilePath(action, buffer, length);
                }));
                // The page number belongs to the other file. It is stored here and dest stays
                // null, because the block for local targets below would otherwise change the kind
                // to 1 and look the page up in this document.
                if (FPDFAction_GetType(action) == PDFACTION_REMOTEGOTO) {
                    if (FPDF_DEST remote = FPDFAction_GetDest(doc, action))
                        link.destPage = FPDFDest_GetDestPageIndex(doc, remote);
                }
                break;
            case PDFACTION_URI:
                link.kind = 2;
                link.uri = QpdfLinks::uriText(libraryBytes([doc, action](void* buffer, unsigned long length) {
                    return FPDFAction_GetURIPath(doc, action, buffer, length);
                }));
                break;
            default:
                break;
            }
        } else {
            dest = FPDFLink_GetDest(doc, target);
        }
    }
    if (dest) {
        link.kind = 1;
        link.destPage = FPDFDest_GetDestPageIndex(doc, dest);
        FPDF_BOOL hasX = 0;
        FPDF_BOOL hasY = 0;
        FPDF_BOOL hasZoom = 0;
        FS_FLOAT x = 0;
        FS_FLOAT y = 0;
        FS_FLOAT zoom = 0;
        // The top is set only when the destination names a height on a page that exists; otherwise
        // destTop keeps its default. A target above the page edge is clamped: on an unrotated page
        // 792 points high, y 800 maps to -8 and becomes 0.
        if (link.destPage >= 0 && FPDFDest_GetLocationInPage(dest, &hasX, &hasY, &hasZoom, &x, &y, &zoom) && hasY) {
            const auto top = [&](FPDF_PAGE target) {
                return std::max(pdfToTopLeft(target, hasX ? x : 0, y).y(), 0.0);
            };
            // A link to its own page uses the page already loaded; another target page has to be
            // loaded, because the mapping depends on that page's size and rotation.
            if (link.destPage == pageIndex) {
                link.destTop = top(page);
            } else {
                LoadedPage target(doc, docId, link.destPage, "reading a link's target");
                if (target.page)
                    link.destTop = top(target.page);
            }
        }
    }
    return link;
}

// Page-space rectangle corners to user space on `page`, normalised.
QRectF toUserRect(FPDF_PAGE page, const QRectF& rect)
{
    // Two opposite corners are enough, but their order changes because user space counts y
    // upwards. On an unrotated page 792 points high, a rectangle at (100, 72) sized 50 by 20 maps
    // to the corners (100, 720) and (150, 700), and comes out as x 100 to 150, y 700 to 720.
    const QPointF a = topLeftToPdf(page, rect.topLeft());
    const QPointF b = topLeftToPdf(page, QPointF(rect.x() + rect.width(), rect.y() + rect.height()));
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// The user-space y of the page-space point (0, top) on page `index`; `top` itself when the page
// does not load.
double userTop(FPDF_DOCUMENT doc, int docId, int index, double top)
{
    LoadedPage target(doc, docId, index, "placing a target");
    return target.page ? topLeftToPdf(target.page, QPointF(0, top)).y() : top;
}

// "add the header", "remove the bates", ...
QString markVerb(const char* action, PageMarks::Kind kind)
{
    return QStringLiteral("%1 the %2").arg(QLatin1String(action), PageMarks::kindName(kind).toLower());
}

} // namespace

PdfEngine::EditResult PdfEngine::applyPageMarks(int docId, const PageMarks::Options& options, const QString& fileName,
                                                PageMarks::Result* result)
{
    // Written on the worker during the round trip, read here once it has returned.
    auto shared = std::make_shared<PageMarks::Result>();
    EditResult edit = transformForm(docId, markVerb("add", options.kind),
                                    [options, fileName, shared](const QByteArray& bytes, const QByteArray& password,
                                                                QString* error) {
                                        *shared = PageMarks::apply(bytes, password, options, fileName);
                                        // An empty PDF is how the callback reports failure, so the
                                        // reason has to be passed on with it.
                                        if (shared->pdf.isEmpty())
                                            *error = shared->error;
                                        return shared->pdf;
                                    });
    // The stamping's own words say more than the round trip's general ones.
    if (!edit.ok && !shared->error.isEmpty())
        edit.error = shared->error;
    // The stamped bytes have already gone to transformForm. Dropping them keeps a second copy of
    // the whole document out of the caller's result, which carries only the remaining fields.
    shared->pdf.clear();
    if (result)
        *result = *shared;
    return edit;
}

PdfEngine::EditResult PdfEngine::removePageMarks(int docId, PageMarks::Kind kind)
{
    return transformForm(docId, markVerb("remove", kind),
                         [kind](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return PageMarks::remove(bytes, password, kind, error);
                         });
}

QList<PageMarks::Kind> PdfEngine::pageMarkKinds(int docId)
{
    return call<QList<PageMarks::Kind>>([this, docId] {
        OpenDoc* doc = findDoc(docId);
        const QByteArray bytes = doc ? currentBytes(doc, nullptr) : QByteArray();
        // Checking the bytes first also protects the password access: they are empty whenever the
        // document was not found.
        return bytes.isEmpty() ? QList<PageMarks::Kind>() : PageMarks::present(bytes, doc->password);
    });
}

bool PdfEngine::pageMarkOptions(int docId, PageMarks::Kind kind, PageMarks::Options* options, bool* unreadable)
{
    return call<bool>([this, docId, kind, options, unreadable] {
        OpenDoc* doc = findDoc(docId);
        const QByteArray bytes = doc ? currentBytes(doc, nullptr) : QByteArray();
        return !bytes.isEmpty() && PageMarks::read(bytes, doc->password, kind, options, unreadable);
    });
}

QList<LinkInfo> PdfEngine::links(int docId, int page)
{
    return call<QList<LinkInfo>>([this, docId, page] {
        QList<LinkInfo> out;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc || page < 0 || page >= FPDF_GetPageCount(doc->doc))
            return out;
        LoadedPage loaded(doc->doc, docId, page, "reading links");
        if (!loaded.page)
            return out;
        const int count = std::min(FPDFPage_GetAnnotCount(loaded.page), kMostLinkAnnots);
        // The index counts annotations of every type, so the numbers of the listed links can have
        // gaps. With a comment at 0 and links at 1 and 3, the list holds indexes 1 and 3.
        for (int i = 0; i < count; ++i) {
            FPDF_ANNOTATION annot = FPDFPage_GetAnnot(loaded.page, i);
            if (!annot)
                continue;
            if (FPDFAnnot_GetSubtype(annot) == FPDF_ANNOT_LINK) {
                const LinkInfo link = readLibraryLink(doc->doc, docId, loaded.page, page, annot, i);
                // Links without an area cannot be clicked and are left out.
                if (link.rect.width() > 0 && link.rect.height() > 0)
                    out.append(link);
            }
            // Each annotation handle must be closed by hand, so nothing between getting it and
            // this line may leave the loop early.
            FPDFPage_CloseAnnot(annot);
        }
        return out;
    });
}

LinkInfo PdfEngine::linkDef(int docId, int page, int index)
{
    LinkInfo found;
    for (const LinkInfo& link : links(docId, page)) {
        // The search goes by annotation index and not by position in the list, since the two
        // differ as soon as an annotation was skipped.
        if (link.index == index)
            found = link;
    }
    // Relies on a fresh record having a negative index; that record is also what the caller gets
    // for a link that is not there.
    if (found.index < 0)
        return found;
    return call<LinkInfo>([this, docId, found] {
        LinkInfo link = found;
        OpenDoc* doc = findDoc(docId);
        const QByteArray bytes = doc ? currentBytes(doc, nullptr) : QByteArray();
        // The bytes add what the library does not read, such as the look. If they cannot be read,
        // the library's record is still a usable answer.
        if (bytes.isEmpty() || !QpdfLinks::readLink(bytes, doc->password, found.page, found.index, &link))
            return found;
        // The library's reading of the target wins; the bytes fill in what it could not name.
        if (found.kind != 0)
            link.kind = found.kind;
        // Page and top are taken from the library without a check, so the result stays in top-left
        // page points like the records from links.
        link.destPage = found.destPage;
        link.destTop = found.destTop;
        if (!found.uri.isEmpty())
            link.uri = found.uri;
        if (!found.file.isEmpty())
            link.file = found.file;
        return link;
    }, found);
}

// The record with its rectangle, and a go-to target's top, in the user space of their pages.
LinkInfo PdfEngine::linkToUserSpace(int docId, const LinkInfo& link)
{
    return call<LinkInfo>([this, docId, link] {
        LinkInfo out = link;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return out;
        const int pages = FPDF_GetPageCount(doc->doc);
        if (link.page >= 0 && link.page < pages) {
            LoadedPage loaded(doc->doc, docId, link.page, "placing a link");
            if (loaded.page)
                out.rect = toUserRect(loaded.page, link.rect);
        }
        // Only a go-to link has a top to convert, and it is measured on the target page, not on
        // the page that holds the link. A negative top means none was given and passes through
        // unchanged; on an unrotated page 792 points high, 72 becomes 720.
        if (link.kind == 1 && link.destTop >= 0 && link.destPage >= 0 && link.destPage < pages)
            out.destTop = userTop(doc->doc, docId, link.destPage, link.destTop);
        return out;
    }, link);
}

PdfEngine::EditResult PdfEngine::addLink(int docId, const LinkInfo& link)
{
    const LinkInfo user = linkToUserSpace(docId, link);
    return transformForm(docId, QStringLiteral("add the link"),
                         [user](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfLinks::addLink(bytes, password, user, error);
                         });
}

PdfEngine::EditResult PdfEngine::updateLink(int docId, const LinkInfo& link)
{
    const LinkInfo user = linkToUserSpace(docId, link);
    return transformForm(docId, QStringLiteral("change the link"),
                         [user](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfLinks::updateLink(bytes, password, user, error);
                         });
}

PdfEngine::EditResult PdfEngine::moveLink(int docId, int page, int index, const QRectF& rect)
{
    // The record serves only to carry the rectangle through linkToUserSpace. setLinkRect receives
    // just page, index and rectangle, so the link's target is not part of a move.
    LinkInfo link;
    link.page = page;
    link.index = index;
    link.rect = rect;
    const LinkInfo user = linkToUserSpace(docId, link);
    return transformForm(docId, QStringLiteral("move the link"),
                         [user](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfLinks::setLinkRect(bytes, password, user.page, user.index, user.rect, error);
                         });
}

PdfEngine::EditResult PdfEngine::deleteLinks(int docId, const QList<std::pair<int, int>>& links)
{
    // The pairs hold no coordinates, so this edit needs no conversion first.
    return transformForm(docId, QStringLiteral("delete the links"),
                         [links](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfLinks::deleteLinks(bytes, password, links, error);
                         });
}

namespace {

void outlineToUserSpace(FPDF_DOCUMENT doc, int docId, int pages, QList<OutlineItem>* items)
{
    for (OutlineItem& item : *items) {
        // Only a changed target is converted; the top of every other item is handed on as it came.
        // The recursion below runs in either case, since a child can have changed under an
        // untouched parent.
        if (item.targetChanged && item.top >= 0 && item.page >= 0 && item.page < pages)
            item.top = userTop(doc, docId, item.page, item.top);
        outlineToUserSpace(doc, docId, pages, &item.children);
    }
}

} // namespace

PdfEngine::EditResult PdfEngine::setOutline(int docId, const QList<OutlineItem>& items)
{
    struct Prepared {
        QList<OutlineItem> items;
        bool refused = false;
    };
    Prepared failed;
    failed.items = items;
    const Prepared prepared = call<Prepared>([this, docId, items] {
        Prepared out;
        out.items = items;
        OpenDoc* doc = findDoc(docId);
        // An unknown document leaves refused unset, so the call goes on to transformForm, which
        // reports the failure.
        if (!doc || !doc->doc)
            return out;
        // Writing back what was read of an outline the reader cut short would drop the rest.
        out.refused = outlineBeyondReach(doc->doc);
        if (!out.refused)
            outlineToUserSpace(doc->doc, docId, FPDF_GetPageCount(doc->doc), &out.items);
        return out;
    }, failed);
    // Returning here, before transformForm, leaves the document as it was.
    if (prepared.refused) {
        EditResult refused;
        refused.error = QStringLiteral("This document has more bookmarks than Quillmar can edit.");
        return refused;
    }
    return transformForm(docId, QStringLiteral("change the bookmarks"),
                         [list = prepared.items](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return QpdfLinks::setOutline(bytes, password, list, error);
                         });
}
