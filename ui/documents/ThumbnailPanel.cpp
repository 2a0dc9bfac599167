/*
 * Fills a list with one placeholder row per page and swaps in the rendered pictures as they
 * arrive. Setting a document, scrolling, resizing, showing and refreshing lead to requestVisible,
 * which takes a new ticket, drops this panel's older queued requests and asks for the rows near
 * the viewport that pictureArrived does not mark yet. onRendered takes a picture only when owner,
 * document and ticket fit, then marks the row. Row number and page index are the same throughout,
 * so the rows must stay in page order.
 */
#include "ThumbnailPanel.h"

#include "PagePictures.h"
#include "PdfEngine.h"

#include <QPixmap>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A page with no usable size is drawn as a letter page, as everywhere else.
QSizeF usableSize(QSizeF size)
{
    // Written as "not above 0" so that a NaN, which fails every comparison, is caught as well.
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        return {612, 792};
    return size;
}

} // namespace

ThumbnailPanel::ThumbnailPanel(PdfEngine* pdfEngine, QWidget* parent)
    : QListWidget(parent)
    , engine(pdfEngine)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setSpacing(8);
    setIconSize(QSize(kThumbWidth, 174));
    setMinimumWidth(160);

    if (engine)
        connect(engine, &PdfEngine::rendered, this, &ThumbnailPanel::onRendered);
    // itemActivated brings in the keyboard. A double click can raise both signals, so
    // pageActivated may repeat a page.
    auto activate = [this](QListWidgetItem* item) { emit pageActivated(row(item)); };
    connect(this, &QListWidget::itemClicked, this, activate);
    connect(this, &QListWidget::itemActivated, this, activate);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ThumbnailPanel::requestVisible);
}

ThumbnailPanel::~ThumbnailPanel()
{
    // Nothing this panel asked for may be rendered once it is gone.
    if (engine)
        engine->dropStale(owner(), std::numeric_limits<quint64>::max());
}

int ThumbnailPanel::placeholderHeight(QSizeF pageSize)
{
    // A 612 x 792 page gives 792 * 116 / 612 = 150; a strip of 100 x 1000 would give 1160 and is
    // held to 348.
    const QSizeF size = usableSize(pageSize);
    const double h = size.height() * kThumbWidth / std::max(size.width(), 1.0);
    // Clamped before the conversion, so a page of absurd proportions cannot overflow it.
    return int(std::clamp(h, double(kMinThumbHeight), double(kMaxThumbHeight)));
}

void ThumbnailPanel::setDocument(const DocInfo* info)
{
    if (engine)
        engine->dropStale(owner(), std::numeric_limits<quint64>::max());
    clear();
    placeholders.clear();
    m_doc.reset();
    if (info)
        m_doc = *info;
    pictureArrived.clear();
    ++requestCounter;
    // A picture already being rendered may still arrive. If the last pass had ticket 7, both
    // values are now 8 and the next pass asks with 9, so onRendered refuses the 7 even when the
    // document id is the same.
    acceptFrom = requestCounter;
    if (!m_doc)
        return;

    const int count = int(m_doc->pageSizes.size());
    // requestVisible and onRendered index this by a row they check only against count(), so it
    // must be as long as the list.
    pictureArrived.assign(count, false);
    setUpdatesEnabled(false);
    for (int page = 0; page < count; ++page) {
        const int h = placeholderHeight(m_doc->pageSizes.at(page));
        auto* item = new QListWidgetItem(placeholderIcon(placeholders, kThumbWidth, h), pageCaption(*m_doc, page));
        item->setTextAlignment(Qt::AlignHCenter);
        item->setSizeHint(QSize(132, h + 28));
        addItem(item);
    }
    setUpdatesEnabled(true);
    // Once the list has laid out its rows.
    QTimer::singleShot(0, this, &ThumbnailPanel::requestVisible);
}

void ThumbnailPanel::setCurrentPage(int page)
{
    if (page < 0 || page >= count())
        return;
    // Only the panel's own signals are blocked. The scroll bar's still arrive, so scrolling to the
    // page also asks for its picture.
    const QSignalBlocker blocker(this);
    setCurrentRow(page);
    scrollToItem(item(page), QAbstractItemView::EnsureVisible);
}

void ThumbnailPanel::refreshPages(const QList<int>& pages)
{
    if (!m_doc)
        return;
    for (int page : pages) {
        if (page >= 0 && page < int(pictureArrived.size()))
            pictureArrived[page] = false;
    }
    // Pictures of the pages before the edit carry lower tickets and are refused from here on;
    // whatever else was still waiting is asked for again by the pass below.
    ++requestCounter;
    acceptFrom = requestCounter;
    requestVisible();
}

double ThumbnailPanel::scaleFor(int page) const
{
    QSizeF size;
    if (m_doc && page >= 0 && page < m_doc->pageSizes.size())
        size = m_doc->pageSizes.at(page);
    // A page 612 points wide on a screen of ratio 2 gives 232 / 612, about 0.38.
    return kThumbWidth * devicePixelRatioF() / std::max(usableSize(size).width(), 1.0);
}

void ThumbnailPanel::requestVisible()
{
    // A hidden panel asks for nothing; showEvent makes up for it.
    if (!m_doc || !engine || !isVisible() || count() == 0)
        return;
    const int firstVisible = rowNear(4, 1);
    const int lastVisible = rowNear(viewport()->height() - 5, -1);

    const quint64 ticket = ++requestCounter;
    engine->dropStale(owner(), ticket);

    const int first = firstVisible <= kMargin ? 0 : firstVisible - kMargin;
    // Rows 10 to 14 in sight ask for 8 to 16. When no row is found at the bottom, as with a list
    // shorter than the viewport, twelve rows past the first stand in, held to the end of the list.
    const int last = std::min((lastVisible >= 0 ? lastVisible : first + 12) + kMargin, count() - 1);
    for (int i = first; i <= last; ++i) {
        if (pictureArrived.at(i))
            continue;
        engine->requestRender(m_doc->id, i, scaleFor(i), kPriorityBase + (i - first), owner(), ticket, 0);
    }
}

// Needs at least one row, since item(0) gives the column to look in; requestVisible has checked
// that.
int ThumbnailPanel::rowNear(int y, int step) const
{
    // Every row stands in one column of the same width, which need not be the viewport's middle
    // when the panel is wider than its rows. A point in the spacing between two rows finds none:
    // it looks once more, past the gap (towards the inside of the viewport).
    const int x = visualItemRect(item(0)).center().x();
    for (int tries = 0; tries < 2; ++tries, y += step * (spacing() + 1)) {
        const QModelIndex index = indexAt(QPoint(x, y));
        if (index.isValid())
            return index.row();
    }
    return -1;
}

void ThumbnailPanel::onRendered(int doc, int page, double, int, quintptr from, qulonglong ticket, const QImage& image)
{
    // The ticket is held against acceptFrom, not the latest pass: a picture asked for before a
    // scroll is still right for its page.
    if (from != quintptr(this) || !m_doc || doc != m_doc->id || page < 0 || page >= count() || ticket < acceptFrom
        || image.isNull())
        return;
    QImage picture = image;
    // scaleFor counted device pixels, so the picture needs the ratio back to measure 116 logical
    // pixels and to get its edge in the right place.
    picture.setDevicePixelRatio(devicePixelRatioF());
    item(page)->setIcon(pageIcon(picture));
    pictureArrived[page] = true;
}

void ThumbnailPanel::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    requestVisible();
}

void ThumbnailPanel::showEvent(QShowEvent* event)
{
    QListWidget::showEvent(event);
    requestVisible();
}
