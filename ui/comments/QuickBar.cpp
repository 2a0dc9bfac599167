// The quick bar over a text selection: six buttons and a handle to drag it by.

#include "QuickBar.h"

#include "Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>
#include <cmath>

// Builds the handle and one button per table row. A click emits chosen with that row's action id.
// The bar places itself only when showNear is called.
QuickBar::QuickBar(QWidget* parent)
    : QFrame(parent)
{
    // It shares the find bar's look.
    setObjectName(QStringLiteral("FindBar"));
    setAutoFillBackground(true);

    handle = new QLabel(QStringLiteral("\u22EE\u22EE"), this);
    handle->setToolTip(tr("Drag to move"));
    handle->setCursor(Qt::SizeAllCursor);
    handle->setContentsMargins(4, 0, 2, 0);
    // Sends the label's mouse events through eventFilter, which does the dragging.
    handle->installEventFilter(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(2);
    layout->addWidget(handle);
    const struct {
        const char* action;
        const char* icon;
        const char* tip;
    } buttons[] = {
        {"highlight", "highlight", QT_TR_NOOP("Highlight text (U)")},
        {"underline", "underline", QT_TR_NOOP("Underline text")},
        {"strikeout", "strikethrough", QT_TR_NOOP("Strike through text")},
        {"replace", "replaceText", QT_TR_NOOP("Replace text")},
        {"note", "note", QT_TR_NOOP("Highlight and add a note")},
        {"copy", "copy", QT_TR_NOOP("Copy (Ctrl+C)")},
    };
    for (const auto& b : buttons) {
        auto* button = new QToolButton(this);
        button->setIcon(Icons::get(QLatin1String(b.icon)));
        button->setToolTip(tr(b.tip));
        button->setAutoRaise(true);
        button->setIconSize(QSize(18, 18));
        // Copied for the lambda to capture by value, since the loop variable is gone by the time
        // of a click.
        const QString action = QLatin1String(b.action);
        connect(button, &QToolButton::clicked, this, [this, action] {
            emit chosen(action);
            hide();
        });
        layout->addWidget(button);
    }
    resize(sizeHint());
    // An explicit hide keeps the bar from appearing together with its parent.
    hide();
}

void QuickBar::showNear(QPoint point)
{
    resize(sizeHint());
    const int w = width();
    const int h = height();
    const QWidget* area = parentWidget();
    const int W = area ? area->width() : w;
    const int H = area ? area->height() : h;
    // Centred on the point; inside() then corrects both coordinates. With a height of 30, a point
    // at y 100 puts the bar at 56, and one at y 40 puts it below, at 58. The limit of 18 is the
    // gap of 14 plus the margin of 4.
    int x = point.x() - w / 2;
    // Above the point when there is room, else below it, clear of the pointer.
    int y = point.y() - h < 18 ? point.y() + 18 : point.y() - h - 14;
    // Keeps a 4 pixel margin at both ends: a bar 200 wide in a room of 800 starts at 596 at most.
    // When the bar is larger than the room, the result is 4, so its left or top end stays visible.
    auto inside = [](int v, int size, int room) { return v < 4 ? 4 : std::min(v, std::max(room - size, 8) - 4); };
    x = inside(x, w, W);
    y = inside(y, h, H);
    move(x, y);
    show();
    raise();
}

bool QuickBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != handle)
        return QFrame::eventFilter(watched, event);
    // The cast holds only for mouse events, so this is called just from the press and move cases.
    const auto globalPoint = [event] {
        const QPointF p = static_cast<QMouseEvent*>(event)->globalPosition();
        return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        dragging = true;
        // Global position minus the bar's position in its parent, so the subtraction during a move
        // gives parent coordinates again. A press at 500 with the bar at 100 stores 400; moving to
        // 510 puts the bar at 110.
        grabOffset = globalPoint() - pos();
        return true;
    case QEvent::MouseMove:
        if (!dragging)
            break;
        move(globalPoint() - grabOffset);
        return true;
    case QEvent::MouseButtonRelease:
        dragging = false;
        return true;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}
