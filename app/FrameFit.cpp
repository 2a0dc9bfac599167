#include "FrameFit.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QProgressDialog>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace FrameFit {
namespace {

class Fitter : public QObject {
public:
    explicit Fitter(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
        case QEvent::LayoutRequest:   // the least size may have changed
            if (!m_pending) {
                m_pending = true;
                QTimer::singleShot(0, this, [this] {
                    m_pending = false;
                    fit();
                });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void fit()
    {
        QWidget* w = m_window;
        if (!w->isVisible() || (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            return;
        const QRect frame = w->frameGeometry();
        const QRect inner = w->geometry();
        if (frame == inner || !w->screen())
            return;   // not framed (yet)
        const QRect area = w->screen()->availableGeometry();
        const QSize extra = frame.size() - inner.size();
        const QSize size = inner.size().boundedTo(area.size() - extra).expandedTo(w->minimumSize());
        // Once placed, the window keeps the place and size it is given. Only where its least size
        // pushed it past the screen (a panel or bar shown for a moment) does it go back within
        // the screen once that least size allows.
        if (m_placed) {
            const bool fits = inner.width() <= area.width() - extra.width() && inner.height() <= area.height() - extra.height();
            if (fits) {
                m_pushed = QSize();
                m_fitted = true;
            } else if (m_pushed.isEmpty()) {
                // Past the edge from a size that fitted, at its least size: pushed there.
                if (m_fitted && (inner.width() == w->minimumWidth() || inner.height() == w->minimumHeight()))
                    m_pushed = inner.size();
                m_fitted = false;
            } else if (inner.size() != m_pushed) {
                m_pushed = QSize();   // given another size since: that one stays
            } else if (size != inner.size()) {
                m_pushed = QSize();
                m_fitted = true;
                w->resize(size);
            }
            return;
        }
        if (size != inner.size())
            w->resize(size);
        m_placed = true;
        m_fitted = size == size.boundedTo(area.size() - extra);
        const QSize frameSize = size + extra;
        const QPoint at(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frameSize.width())),
                        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frameSize.height())));
        // A top-level window's position is its frame's.
        if (at != frame.topLeft())
            w->move(at);
    }

    QWidget* m_window;
    bool m_pending = false;
    bool m_placed = false;
    bool m_fitted = false;      // within the screen when last looked at
    QSize m_pushed;             // the size its least size pushed it to, past the screen
};

} // namespace

void keepOnScreen(QWidget* window)
{
    new Fitter(window);
}

void roomForTitle(QWidget* window)
{
    QFont bold = window->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The window's icon and its minimize, maximize and close buttons, each about a line and a
    // half square, with the bar's padding at both ends.
    const int buttons = 4 * metrics.height() * 3 / 2 + 2 * metrics.height();
    int width = metrics.horizontalAdvance(window->windowTitle()) + buttons;
    if (const QScreen* screen = window->screen())
        width = std::min(width, screen->availableGeometry().width());
    if (window->minimumWidth() < width)
        window->setMinimumWidth(width);
}

std::unique_ptr<QProgressDialog> progressWindow(const QString& title, const QString& label, const QString& stop,
                                                int total, int delay, QWidget* parent)
{
    auto dialog = std::make_unique<QProgressDialog>(label, stop, 0, total, parent);
    if (stop.isEmpty())
        dialog->setCancelButton(nullptr);
    dialog->setWindowTitle(title);
    roomForTitle(dialog.get());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(delay);
    return dialog;
}

} // namespace FrameFit
