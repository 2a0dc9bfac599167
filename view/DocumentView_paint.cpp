#include "DocumentView.h"

#include "Markers.h"
#include "Platform.h"
#include "Theme.h"

#include <QLabel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QTimer>

#include <cstdio>

namespace {

const QColor kShadow(0, 0, 0, 70);
const QPointF kShadowOffset(2, 3);
const QColor kFindHit(255, 214, 0, 90);
const QColor kCurrentHit(255, 140, 0, 130);

QColor selectionColour()
{
    QColor c = Theme::kAccent;
    c.setAlpha(90);
    return c;
}

// For the start-up benchmark (bench/FirstPageBench.cpp): with QUILLMAR_BENCH_FIRST_PAINT set, one
// line on standard error the first time a view paints its first page's image at the current scale.
void reportFirstPaint()
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    if (qEnvironmentVariableIsSet("QUILLMAR_BENCH_FIRST_PAINT")) {
        std::fputs("first page painted\n", stderr);
        std::fflush(stderr);
    }
}

} // namespace

void DocumentView::paintEvent(QPaintEvent*)
{
    // Every list the layers below look up comes from what the view holds (readAfterPaint).
    const QScopedValueRollback painting(m_painting, true);
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), Theme::canvas());
    p.translate(originOffset());
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    const auto [first, last] = visibleRows(0);
    bool needsPass = false;
    for (int r = first; r <= last; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            const QRectF rect = m_pageRects.at(page);
            p.fillRect(rect.translated(kShadowOffset), kShadow);
            p.fillRect(rect, Qt::white);
            // An image the worker has already finished is drawn in this paint, not the next.
            if (!imageServes(page))
                takeFinishedImage(page);
            // Another scale's image is drawn stretched until the right one arrives.
            if (const PageImage* img = cachedImage(page)) {
                if (img->region.isNull()) {
                    p.drawImage(rect, img->image);
                } else {
                    const double f = displayScale() / img->scale;   // logical pixels per image pixel
                    p.drawImage(QRectF(rect.topLeft() + QPointF(img->region.topLeft()) * f,
                                       QSizeF(img->image.size()) * f),
                                img->image);
                }
                if (page == 0 && imageServes(0))
                    reportFirstPaint();
            }
            // A page asked for, or refused by the image budget, waits for an answer or for the
            // view to move: asking again here would render the same page over and over.
            if (!imageServes(page) && !m_inFlight.contains(page) && !m_refused.contains(page))
                needsPass = true;
        }
    }

    if (m_prepareMode)
        paintPrepare(p);
    else
        paintFields(p);

    // Find hits, then the selection over them, page by page in content space.
    p.setPen(Qt::NoPen);
    const bool selection = hasSelection();
    const auto [selStart, selEnd] = selectionRange();
    for (int r = first; r <= last; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            const QTransform toContent = pageTransform(page);
            if (m_highlightAll && page < m_matches.size()) {
                const QList<FindMatch>& hits = m_matches.at(page);
                for (int i = 0; i < hits.size(); ++i) {
                    const bool current = page == m_matchPage && i == m_matchIndex;
                    // The selection shows the current hit while there is one.
                    if (current && selection)
                        continue;
                    for (const QRectF& box : hits.at(i).rects)
                        p.fillRect(toContent.mapRect(box).adjusted(-1, -1, 1, 1),
                                   current ? kCurrentHit : kFindHit);
                }
            }
            if (selection && page >= selStart.first && page <= selEnd.first) {
                const int from = page == selStart.first ? selStart.second : 0;
                const int to = page == selEnd.first ? selEnd.second : std::numeric_limits<int>::max();
                for (const QRectF& line : lineRects(page, from, to))
                    p.fillRect(toContent.mapRect(line), selectionColour());
            }
        }
    }

    if (m_loupePage >= 0 && m_loupePage < pageCount()) {
        const int row = rowOfPage(m_loupePage);
        if (row >= first && row <= last) {
            p.setPen(QPen(Theme::kAccent, 2, Qt::SolidLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(loupeContentRect());
        }
    }

    paintLinks(p);
    paintTextBlocks(p);
    paintMarkupPreview(p);
    paintObjects(p);
    paintCrop(p);

    if (m_band.active) {
        p.resetTransform();
        QColor fill = Theme::kAccent;
        fill.setAlpha(40);
        p.setPen(QPen(Theme::kAccent, 1, Qt::DashLine));
        p.setBrush(fill);
        p.drawRect(marqueeBand());
    }

    placeEditor();
    placeTextEditor();
    if (needsPass)
        scheduleRenders();
}

void DocumentView::setLoupeArea(int page, QRectF area)
{
    m_loupePage = page;
    m_loupeArea = area;
    viewport()->update();
}

QRectF DocumentView::loupeContentRect() const
{
    if (m_loupePage < 0 || m_loupePage >= m_pageRects.size())
        return {};
    const QPointF corner = m_pageRects.at(m_loupePage).topLeft();
    const double s = displayScale();
    return {corner.x() + s * m_loupeArea.x(), corner.y() + s * m_loupeArea.y(),
            s * m_loupeArea.width(), s * m_loupeArea.height()};
}

void DocumentView::showNote(const QString& text, int ms)
{
    // Every note a person sees is also a line of a scripted run's report.
    if (Platform::testMode())
        Markers::write("NOTE", {text});
    if (!m_noteLabel) {
        m_noteLabel = new QLabel(this);
        m_noteLabel->setObjectName(QStringLiteral("ViewNote"));
        m_noteLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_noteTimer = new QTimer(this);
        m_noteTimer->setSingleShot(true);
        connect(m_noteTimer, &QTimer::timeout, m_noteLabel, &QWidget::hide);
    }
    m_noteLabel->setText(text);
    m_noteLabel->resize(m_noteLabel->sizeHint());
    placeNote();
    m_noteLabel->show();
    m_noteLabel->raise();
    if (ms < 1)
        m_noteTimer->stop();
    else
        m_noteTimer->start(ms);
}

void DocumentView::placeNote()
{
    if (!m_noteLabel)
        return;
    const QRect vp = viewport()->geometry();
    m_noteLabel->move((vp.left() + vp.right()) / 2 - m_noteLabel->width() / 2,
                      vp.bottom() - m_noteLabel->height() - 16);
}
