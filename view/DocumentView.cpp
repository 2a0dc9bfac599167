#include "DocumentView.h"
#include "DocumentView_p.h"

#include "LateReads.h"
#include "PdfEngine.h"

#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

bool DocumentView::s_useLabels = true;

using namespace ViewConstants;

namespace {


// Priorities of the engine's queue, smallest first: visible page images by their distance from
// the viewport's centre, then visible page texts, then the neighbours of a paged layout's row.
constexpr int kTextPriority = 400000;
constexpr int kNextRowPriority = 500000;
constexpr int kPreviousRowPriority = 500001;
// A page text cache past this many pages is emptied and starts again.
constexpr int kMaxCachedTexts = 400;

} // namespace

DocumentView::DocumentView(PdfEngine* engine, const DocInfo& doc, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_engine(engine)
    , m_doc(doc)
{
    setFrameStyle(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::OpenHandCursor);
    m_lateReads = new LateReads([this] { viewport()->update(); }, this);

    connect(m_engine, &PdfEngine::rendered, this, &DocumentView::onRendered);
    // A paint takes a page image the worker has finished without waiting for its answer.
    m_engine->keepFinishedRenders(renderOwner(), true);
    connect(m_engine, &PdfEngine::regionRendered, this, &DocumentView::onRegionRendered);
    connect(m_engine, &PdfEngine::textReady, this, &DocumentView::onTextReady);
    connect(m_engine, &PdfEngine::findDone, this, &DocumentView::onFindDone);

    buildRows();
    relayout();
}

DocumentView::~DocumentView()
{
    // No work may be done for a view that is gone.
    for (quintptr owner : {renderOwner(), textOwner(), findOwner(), copyOwner()})
        m_engine->dropStale(owner, kAllTickets);
    m_engine->keepFinishedRenders(renderOwner(), false);
    ImageBudget::shared().releaseAll(this);
}

// --- Render passes ------------------------------------------------------------------------------

void DocumentView::scheduleRenders()
{
    if (m_rendersScheduled)
        return;
    m_rendersScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_rendersScheduled = false;
        requestRenders();
    });
}

void DocumentView::requestRenders()
{
    const auto [first, last] = visibleRows(1);
    if (first > last)
        return;
    ++m_renderTicket;
    m_engine->dropStale(renderOwner(), m_renderTicket);
    // Queued asks are gone; the one the worker runs may still answer.
    m_inFlight.clear();
    m_regionAsks.erase(m_regionAsks.begin(), m_regionAsks.lowerBound({m_renderTicket - 1, 0}));

    const double scale = renderScale();
    const double centreY = verticalScrollBar()->value() + viewport()->height() / 2.0;
    requestPageRenders(first, last, 0, scale, centreY);
    requestTexts(first, last);
    if (paged()) {
        if (m_currentRow + 1 < m_rows.size())
            requestPageRenders(m_currentRow + 1, m_currentRow + 1, kNextRowPriority, scale, centreY);
        if (m_currentRow > 0)
            requestPageRenders(m_currentRow - 1, m_currentRow - 1, kPreviousRowPriority, scale, centreY);
    }
}

void DocumentView::requestPageRenders(int firstRow, int lastRow, int priorityBase, double scale,
                                      double centreY)
{
    for (int r = firstRow; r <= lastRow; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            ImageBudget::shared().touch(this, page);
            if (m_refused.contains(page) || imageServes(page))
                continue;
            if (partialPage(page, scale)) {
                // Only the part on screen, and only for pages on screen.
                const QRect part = screenPart(page, scale, true);
                if (part.isEmpty())
                    continue;
                m_regionAsks.insert({m_renderTicket, page}, RegionAsk{scale, m_rotation, part});
                m_engine->requestRegion(m_doc.id, page, scale, m_rotation, part, renderOwner(),
                                        m_renderTicket);
            } else {
                const int distance = int(std::abs(m_pageRects.at(page).center().y() - centreY));
                m_engine->requestRender(m_doc.id, page, scale, priorityBase + distance,
                                        renderOwner(), m_renderTicket, m_rotation);
            }
            m_inFlight.insert(page);
        }
    }
}

const DocumentView::PageImage* DocumentView::cachedImage(int page) const
{
    const auto it = m_images.constFind(page);
    return it == m_images.constEnd() ? nullptr : &*it;
}

bool DocumentView::partialPage(int page, double scale) const
{
    const QSizeF size = pageSize(page) * scale;
    return size.width() * size.height() > kWholePagePixels;
}

QRect DocumentView::screenPart(int page, double scale, bool margin) const
{
    if (page < 0 || page >= m_pageRects.size())
        return {};
    const QRectF pageRect = m_pageRects.at(page);
    QRectF screen(-originOffset(), QSizeF(viewport()->size()));
    if (!screen.intersects(pageRect))
        return {};
    if (margin)
        screen.adjust(-screen.width() / 2, -screen.height() / 2, screen.width() / 2, screen.height() / 2);
    // Page image pixels per logical pixel of the view.
    const double f = scale / displayScale();
    const QRectF part = (screen & pageRect).translated(-pageRect.topLeft());
    QRect pixels = QRectF(part.topLeft() * f, part.size() * f).toAlignedRect();
    if (margin) {
        // On a grid, so that small scrolls within the margin ask for nothing new.
        constexpr int kGrid = 256;
        const int left = pixels.left() / kGrid * kGrid;
        const int top = pixels.top() / kGrid * kGrid;
        pixels = QRect(QPoint(left, top), QPoint((pixels.right() / kGrid + 1) * kGrid - 1,
                                                  (pixels.bottom() / kGrid + 1) * kGrid - 1));
    }
    // The whole image's size as the engine computes it.
    const QSizeF whole = pageSize(page) * scale;
    return pixels & QRect(0, 0, int(whole.width()), int(whole.height()));
}

bool DocumentView::imageServes(int page) const
{
    const double scale = renderScale();
    const PageImage* img = cachedImage(page);
    if (!partialPage(page, scale))
        return img && img->scale == scale && img->region.isNull();
    // A page in a row on screen may still be off to one side: it needs nothing.
    const QRect part = screenPart(page, scale, false);
    return part.isEmpty() || (img && img->scale == scale && img->region.contains(part));
}

void DocumentView::onRendered(int docId, int page, double scale, int rotation, quintptr owner,
                              qulonglong ticket, QImage image)
{
    // An image a paint already took from the finished renders arrives here once more.
    if (owner == renderOwner() && !m_engine->settleRendered(owner, docId, page, scale, rotation, ticket))
        return;
    // An answer from an earlier pass is still good when it matches the present scale and turn.
    if (owner != renderOwner() || docId != m_doc.id || ticket < m_resetTicket
        || scale != renderScale() || rotation != m_rotation || page < 0 || page >= pageCount())
        return;
    m_inFlight.remove(page);
    keepImage(page, PageImage{image, scale, QRect()});
}

void DocumentView::onRegionRendered(int docId, int page, quintptr owner, qulonglong ticket,
                                    QImage image)
{
    if (owner != renderOwner() || docId != m_doc.id || ticket < m_resetTicket)
        return;
    const auto it = m_regionAsks.constFind({ticket, page});
    if (it == m_regionAsks.constEnd())
        return;
    const RegionAsk ask = *it;
    m_regionAsks.erase(it);
    m_inFlight.remove(page);
    if (ask.scale != renderScale() || ask.rotation != m_rotation || page < 0 || page >= pageCount())
        return;
    keepImage(page, PageImage{image, ask.scale, ask.rect});
}

bool DocumentView::takeFinishedImage(int page)
{
    // The same answers as onRendered takes: this pass's or an earlier one's at the present scale
    // and turn, never one from before a reset.
    const double scale = renderScale();
    if (page < 0 || page >= pageCount() || partialPage(page, scale))
        return false;
    QImage image = m_engine->takeFinishedRender(renderOwner(), m_doc.id, page, scale, m_rotation,
                                                m_resetTicket);
    if (image.isNull())
        return false;
    m_inFlight.remove(page);
    keepImage(page, PageImage{std::move(image), scale, QRect()}, false);
    return true;
}

void DocumentView::keepImage(int page, PageImage image, bool repaint)
{
    image.image.setDevicePixelRatio(devicePixelRatioF());
    m_images.remove(page);
    // An image the budget cannot hold is dropped together with the page's earlier one, and not
    // asked for again until the view moves: asking again would only evict another.
    if (!ImageBudget::shared().admit(this, page, image.image.sizeInBytes())) {
        m_refused.insert(page);
        return;
    }
    m_images.insert(page, std::move(image));
    if (repaint)
        viewport()->update();
}

void DocumentView::viewMoved()
{
    m_refused.clear();
    scheduleRenders();
}

bool DocumentView::budgetShown() const
{
    return isVisible();
}

bool DocumentView::budgetOnScreen(int page) const
{
    const auto [first, last] = visibleRows(0);
    if (first > last || page < 0 || page >= pageCount())
        return false;
    // An image of another scale only stands in until the right one comes: it may go.
    const PageImage* img = cachedImage(page);
    if (!img || img->scale != renderScale())
        return false;
    const int row = rowOfPage(page);
    return row >= first && row <= last;
}

void DocumentView::budgetTaken(int page)
{
    m_images.remove(page);
}

void DocumentView::withdrawRenders()
{
    ++m_renderTicket;
    m_resetTicket = m_renderTicket;
    m_engine->dropStale(renderOwner(), m_renderTicket);
    m_inFlight.clear();
    m_regionAsks.clear();
    m_refused.clear();
}

void DocumentView::resetRenders()
{
    m_images.clear();
    ImageBudget::shared().releaseAll(this);
    withdrawRenders();
}

// --- Page texts ---------------------------------------------------------------------------------

void DocumentView::requestTexts(int firstRow, int lastRow)
{
    if (firstRow > lastRow || firstRow < 0)
        return;
    const int firstPage = m_rows.at(firstRow).first;
    for (int r = firstRow; r <= lastRow; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            if (m_texts.contains(page) || m_pendingTexts.contains(page))
                continue;
            m_pendingTexts.insert(page);
            m_engine->requestText(m_doc.id, page, kTextPriority + (page - firstPage), textOwner(),
                                  m_textTicket);
        }
    }
}

void DocumentView::onTextReady(int docId, int page, quintptr owner, qulonglong ticket,
                               PageTextPtr text)
{
    if (docId != m_doc.id || ticket < m_textTicket || !text)
        return;
    if (owner == copyOwner()) {
        takeCopyText(page, text);
    } else if (owner == textOwner()) {
        if (m_texts.size() > kMaxCachedTexts) {
            m_texts.clear();
            m_pendingTexts.clear();
        }
        m_texts.insert(page, text);
    }
}

PageTextPtr DocumentView::textFor(int page, bool fetch)
{
    if (const auto it = m_texts.constFind(page); it != m_texts.constEnd())
        return *it;
    if (m_copying) {
        if (const auto it = m_copyTexts.constFind(page); it != m_copyTexts.constEnd())
            return *it;
    }
    if (!fetch || page < 0 || page >= pageCount())
        return nullptr;
    if (readAfterPaint(LateList::Text, page, [this, page] { textFor(page, true); }))
        return nullptr;
    PageTextPtr text = m_engine->pageText(m_doc.id, page);
    if (text)
        m_texts.insert(page, text);
    return text;
}

QString DocumentView::pageTextForReading(int page)
{
    const PageTextPtr text = textFor(page, true);
    QString out;
    if (!text)
        return out;
    for (const char32_t c : text->text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            if (!out.endsWith(QLatin1Char(' ')))
                out += QLatin1Char(' ');
        } else if (c >= 32 && c != 0xFFFE && c != 0xFEFF) {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

bool DocumentView::readAfterPaint(LateList list, int page, std::function<void()> read)
{
    if (!m_painting)
        return false;
    m_lateReads->want((quint64(list) << 32) | quint32(page), std::move(read));
    return true;
}

// --- The document under the view changes -------------------------------------------------------

void DocumentView::setDocInfo(DocInfo doc)
{
    const int remembered = m_currentPage;
    cancelFieldEdit();
    cancelTextEdit();
    m_fieldFocusPage = -1;
    clearFields();
    m_fieldSel.clear();
    m_prep = PrepDrag();
    cancelCopy();
    clearSelection();
    clearFind();
    m_loupePage = -1;
    m_loupeArea = QRectF();
    m_lateReads->clear();
    dropPageLists(nullptr);
    viewport()->update();
    resetRenders();

    m_doc = std::move(doc);
    const int n = pageCount();
    m_contentBoxes.clear();

    m_texts.clear();
    m_pendingTexts.clear();
    ++m_textTicket;
    m_engine->dropStale(textOwner(), m_textTicket);

    m_back.clear();
    m_forward.clear();
    m_currentPage = -1;

    // The page to come back to may be gone, or may never have been (-1 after an earlier empty
    // document): clamp it into the new document before looking its row up.
    rebuildAt(std::clamp(remembered, 0, std::max(n - 1, 0)));
    viewport()->update();
    emit viewChanged();
}

void DocumentView::takeWholeInfo(const DocInfo& doc)
{
    if (doc.id != m_doc.id || doc.pageSizes.size() != m_doc.pageSizes.size()) {
        setDocInfo(doc);
        return;
    }
    QList<int> resized;
    for (int page = 0; page < pageCount(); ++page) {
        if (doc.pageSizes.at(page) != m_doc.pageSizes.at(page))
            resized.append(page);
    }
    // The point of the current page at the top edge of the view, as a share of the page's height;
    // above the page (in the margin before it) the distance to its top stays as it is.
    QScrollBar* bar = verticalScrollBar();
    const int page = m_currentPage;
    const bool anchored = !paged() && page >= 0 && page < m_pageRects.size() && m_pageRects.at(page).height() > 0;
    const double offset = anchored ? bar->value() - m_pageRects.at(page).top() : 0;
    const double above = std::min(offset, 0.0);
    const double into = offset > 0 ? offset / m_pageRects.at(page).height() : 0;

    m_doc = doc;
    if (!resized.isEmpty()) {
        relayout();
        if (m_fit != FitNone)
            applyFit(true);
        if (anchored) {
            const QRectF& rect = m_pageRects.at(page);
            bar->setValue(int(std::lround(rect.top() + above + into * rect.height())));
        }
        // The page read stays the current one, also where the new sizes would count another.
        if (page >= 0 && m_currentPage != page) {
            m_currentPage = page;
            emit currentPageChanged(page);
        }
        // Pages drawn at the stand-in size are drawn again at their own.
        pagesChanged(resized);
    }
    viewport()->update();
    emit viewChanged();
}

void DocumentView::pagesChanged(QList<int> pages)
{
    for (int page : pages) {
        m_images.remove(page);
        ImageBudget::shared().release(this, page);
        m_texts.remove(page);
    }
    m_pendingTexts.clear();
    ++m_textTicket;
    m_engine->dropStale(textOwner(), m_textTicket);
    dropPageLists(&pages);
    if (!pages.isEmpty())
        clearFields(pages);
    // Answers under way for any page are refused; unchanged pages keep their images.
    withdrawRenders();
    viewport()->update();
    scheduleRenders();
}

void DocumentView::dropPageLists(const QList<int>* pages)
{
    if (!pages) {
        m_annots.clear();
        m_links.clear();
        m_snapPoints.clear();
        m_textBlocks.clear();
        selectAnnot(-1, QString());
        selectLink(-1, -1);
        m_linkPending = false;
        endGesture();
        dropObjectPages(nullptr);
        return;
    }
    dropObjectPages(pages);
    for (int page : *pages) {
        m_annots.remove(page);
        m_links.remove(page);
        // Measuring must not snap to corners of content that was moved or deleted.
        m_snapPoints.remove(page);
        m_textBlocks.remove(page);
    }
    if (m_annotName.isEmpty() || !pages->contains(m_annotPage))
        return;
    // A name made of the annotation's index stands for another annotation after a removal, so
    // such a selection goes; one held by the annotation's own name goes only with the name.
    if (isIndexName(m_annotName) || !selectedAnnotInfo())
        selectAnnot(-1, QString());
}
