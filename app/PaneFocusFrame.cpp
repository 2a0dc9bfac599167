/*
 * Draws an accent outline over one pane of a window and keeps it in place. showAround() makes the
 * frame an event filter on the pane; its move and resize events then lead to follow(), and hiding
 * it or moving the focus elsewhere leads to drop(). The pane is held in a QPointer, so a deleted
 * pane reads as null.
 */
#include "PaneFocusFrame.h"

#include "Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

PaneFocusFrame::PaneFocusFrame(QWidget* window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("PaneFocusFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (m_pane && (!now || (now != m_pane && !m_pane->isAncestorOf(now))))
            drop();
    });
}

void PaneFocusFrame::showAround(QWidget* pane)
{
    if (m_pane && m_pane != pane)
        m_pane->removeEventFilter(this);
    m_pane = pane;
    // mapTo() in follow() needs the parent to be an ancestor of the pane.
    if (!pane || !parentWidget() || !parentWidget()->isAncestorOf(pane)) {
        drop();
        return;
    }
    pane->installEventFilter(this);
    follow();
}

void PaneFocusFrame::follow()
{
    if (!m_pane || !m_pane->isVisible()) {
        drop();
        return;
    }
    setGeometry(QRect(m_pane->mapTo(parentWidget(), QPoint(0, 0)), m_pane->size()));
    raise();
    show();
    update();
}

void PaneFocusFrame::drop()
{
    if (m_pane)
        m_pane->removeEventFilter(this);
    m_pane = nullptr;
    hide();
}

bool PaneFocusFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pane) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            follow();
            break;
        case QEvent::Hide:
            drop();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PaneFocusFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(QPen(Theme::kAccent, 2));
    p.setBrush(Qt::NoBrush);
    // A pen 2 wide reaches 1 to each side of its path, so the inset of 1 keeps the whole stroke
    // inside the widget.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}
