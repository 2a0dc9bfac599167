// The view-only gestures that move or magnify what is shown: the marquee and dynamic zoom
// tools, the loupe tool's point and auto-scroll. Panning lives with the pointer dispatch.

#include "DocumentView.h"
#include "DocumentView_p.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace ViewConstants;

namespace {

constexpr double kMarqueeStep = 1.25;
constexpr int kClickBand = 5;             // a band this small or smaller is a click
constexpr double kDynamicStep = 1.01;     // zoom factor per pixel of vertical drag
constexpr int kAutoScrollInterval = 16;   // milliseconds
constexpr double kLongestTick = 0.1;      // seconds of travel one tick makes at most
constexpr int kScrollNoteMs = 2500;
constexpr int kOffNoteMs = 1200;
// Pixels per second, by speed.
constexpr double kAutoScrollSpeeds[] = {0, 15, 30, 50, 80, 120, 170, 240, 330, 450};

} // namespace

QRect DocumentView::marqueeBand() const
{
    if (!m_band.active)
        return {};
    // Built from its corners rather than with QRect::normalized, which in Qt 6 shrinks a
    // rectangle whose corners come in reverse order.
    return QRect(QPoint(std::min(m_band.start.x(), m_band.end.x()), std::min(m_band.start.y(), m_band.end.y())),
                 QPoint(std::max(m_band.start.x(), m_band.end.x()), std::max(m_band.start.y(), m_band.end.y())));
}

void DocumentView::zoomToolPress(QPoint p)
{
    switch (m_tool) {
    case MarqueeZoom:
        m_band = {true, p, p};
        viewport()->update();
        break;
    case DynamicZoom:
        m_dynamic = {true, p, m_zoom};
        break;
    case Loupe: {
        const int page = pageAt(QPointF(p) - originOffset(), false);
        if (page < 0)
            return;
        const QPointF q = loupePoint(page, p);
        if (page == m_loupePage && m_loupeArea.contains(q)) {
            // Grabbed inside the shown area: it follows the pointer without jumping to it.
            m_loupeDrag = {true, q - m_loupeArea.center()};
        } else {
            m_loupeDrag = {true, QPointF()};
            emit loupeAt(page, q);
        }
        break;
    }
    default:
        break;
    }
}

bool DocumentView::zoomToolMove(QPoint p)
{
    if (m_band.active) {
        m_band.end = p;
        viewport()->update();
        return true;
    }
    if (m_dynamic.active) {
        m_fit = FitNone;
        zoomAround(m_dynamic.start, m_dynamic.startZoom * std::pow(kDynamicStep, m_dynamic.start.y() - p.y()));
        return true;
    }
    if (m_loupeDrag.active && m_loupePage >= 0) {
        emit loupeAt(m_loupePage, loupePoint(m_loupePage, p) - m_loupeDrag.grab);
        return true;
    }
    return false;
}

void DocumentView::marqueeRelease(QPoint p, Qt::KeyboardModifiers modifiers)
{
    m_band.end = p;
    const QRect r = marqueeBand();
    const QPoint start = m_band.start;
    m_band.active = false;
    m_fit = FitNone;
    if (r.width() <= kClickBand && r.height() <= kClickBand) {
        const bool out = modifiers & Qt::ControlModifier;
        zoomAround(start, out ? m_zoom / kMarqueeStep : m_zoom * kMarqueeStep);
    } else {
        const int w = viewport()->width();
        const int h = viewport()->height();
        const QPoint c = r.center();
        zoomAround(c, m_zoom * std::min(double(w) / r.width(), double(h) / r.height()));
        // The point under the band's centre stayed put; now bring it to the viewport's centre.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + c.x() - w / 2);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + c.y() - h / 2);
    }
    viewport()->update();
}

QPointF DocumentView::loupePoint(int page, QPoint viewportPos) const
{
    // The quarter-turn rotation stays in: the magnifier and the frame it reports both work in
    // the page as turned on screen.
    return (QPointF(viewportPos) - originOffset() - m_pageRects.at(page).topLeft()) / displayScale();
}

bool DocumentView::autoScrolling() const
{
    return m_autoScroll.timer && m_autoScroll.timer->isActive();
}

void DocumentView::setAutoScroll(bool on)
{
    AutoScroll& a = m_autoScroll;
    if (a.timer && a.timer->isActive() == on)
        return;
    if (!on) {
        if (!a.timer)
            return;
        a.timer->stop();
        showNote(tr("Auto-scroll off"), kOffNoteMs);
        emit autoScrollChanged(false);
        return;
    }
    if (!a.timer) {
        a.timer = new QTimer(this);
        a.timer->setInterval(kAutoScrollInterval);
        connect(a.timer, &QTimer::timeout, this, &DocumentView::autoScrollTick);
    }
    a.carry = 0;
    a.clock.start();
    a.timer->start();
    showAutoScrollNote();
    emit autoScrollChanged(true);
}

void DocumentView::autoScrollTick()
{
    AutoScroll& a = m_autoScroll;
    // Travel follows the time that passed, not the count of ticks, so a slow repaint neither
    // slows the scrolling nor, capped, makes it leap.
    const double dt = std::min(a.clock.restart() / 1000.0, kLongestTick);
    a.carry += a.direction * kAutoScrollSpeeds[a.speed] * dt;
    const int n = int(a.carry);   // toward zero
    if (n == 0)
        return;
    a.carry -= n;
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + n);
    if (bar->value() != before)
        return;
    // The bar is at its end: a paged layout turns to the next or previous row.
    if (paged() && a.direction > 0 && m_currentRow + 1 < m_rows.size())
        showRow(m_currentRow + 1, false);
    else if (paged() && a.direction < 0 && m_currentRow > 0)
        showRow(m_currentRow - 1, true);
    else
        setAutoScroll(false);
}

bool DocumentView::autoScrollKey(QKeyEvent* event)
{
    AutoScroll& a = m_autoScroll;
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        a.speed = key - Qt::Key_0;
    } else if (key == Qt::Key_Minus) {
        a.direction = -a.direction;
    } else if (key == Qt::Key_Down || key == Qt::Key_Up) {
        // The arrow that points the way of travel speeds it up.
        const int step = (key == Qt::Key_Down) == (a.direction > 0) ? 1 : -1;
        a.speed = std::clamp(a.speed + step, 0, 9);
    } else if (key == Qt::Key_Escape) {
        setAutoScroll(false);
        return true;
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
        const int row = m_currentPage >= 0 && m_currentPage < pageCount() ? rowOfPage(m_currentPage) : m_currentRow;
        const int to = row + (key == Qt::Key_Left ? -1 : 1);
        if (to >= 0 && to < m_rows.size())
            goToPage(m_rows.at(to).first);
        return true;
    } else {
        return false;
    }
    showAutoScrollNote();
    return true;
}

void DocumentView::showAutoScrollNote()
{
    const bool down = m_autoScroll.direction > 0;
    const QString faster = down ? QStringLiteral("↓") : QStringLiteral("↑");
    const QString slower = down ? QStringLiteral("↑") : QStringLiteral("↓");
    showNote(tr("Auto-scroll %1, speed %2   ·   %3/%4 or 0–9: speed   ·   −: reverse   ·   Esc: stop")
                 .arg(down ? tr("down") : tr("up"))
                 .arg(m_autoScroll.speed)
                 .arg(faster, slower),
             kScrollNoteMs);
}
