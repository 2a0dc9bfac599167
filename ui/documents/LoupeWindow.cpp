/*
 * Turns a page point and a magnification into a region request, and shows the image that answers
 * it. New targets, slider moves and resizes all end in refresh, which fits the area to the page,
 * announces it and asks the engine under a new ticket. The answer comes back later through a
 * signal, and onRegion takes it only if it still matches the window's latest request. Closing
 * clears the page, which stops both halves until a target is set again.
 */
#include "LoupeWindow.h"

#include "PdfEngine.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMinPercent = 100;
constexpr int kMaxPercent = 3200;
constexpr double kKeyStep = 1.25;
constexpr double kPixelsPerPoint = 96.0 / 72.0;

// One side of the shown area: its start on a page side of `length` points, for an area `size`
// long centred on `centre`. An area shorter than the page stays on it; a longer one shows the
// whole side centred.
double areaStart(double centre, double size, double length)
{
    // The start is negative for an area longer than the page: 67.5 points over a 50 point side
    // start at -8.75, leaving equal margins.
    if (size >= length)
        return (length - size) / 2;
    const double start = centre - size / 2;
    return start < 0 ? 0 : std::min(start, length - size);
}

} // namespace

LoupeWindow::LoupeWindow(PdfEngine* engine, QWidget* parent)
    : QWidget(parent, Qt::Tool), m_engine(engine)
{
    setWindowTitle(tr("Loupe"));
    m_picture = new QLabel(this);
    m_picture->setMinimumSize(360, 240);
    m_picture->setAlignment(Qt::AlignCenter);
    // The picture never drives the layout: it is made to the label's size.
    m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_picture->setStyleSheet(QStringLiteral("background: #3A3E41;"));
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(kMinPercent, kMaxPercent);
    m_slider->setSingleStep(25);
    m_slider->setPageStep(100);
    m_slider->setValue(400);
    m_slider->setToolTip(tr("Magnification (+ and - keys)"));
    m_percent = new QLabel(this);
    m_percent->setMinimumWidth(56);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_picture, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(m_slider, 1);
    row->addWidget(m_percent);
    layout->addLayout(row);
    resize(480, 360);

    // Connected after the starting value is set, since refresh writes to m_percent, which did not
    // exist at that point; the first percentage is therefore written by hand below.
    connect(m_slider, &QSlider::valueChanged, this, &LoupeWindow::refresh);
    connect(m_engine, &PdfEngine::regionRendered, this, &LoupeWindow::onRegion);
    m_percent->setText(QStringLiteral("%1%").arg(m_slider->value()));
}

int LoupeWindow::zoomPercent() const
{
    return m_slider->value();
}

// The slider bounds the value to its range, and its valueChanged signal leads to refresh; setting
// the value it already has requests nothing.
void LoupeWindow::setZoomPercent(int percent)
{
    m_slider->setValue(percent);
}

void LoupeWindow::setTarget(int docId, int page, QSizeF pageSize, int rotation, QPointF center)
{
    m_docId = docId;
    m_page = page;
    m_pageSize = pageSize;
    m_rotation = rotation;
    m_center = center;
    refresh();
}

QImage LoupeWindow::picture() const
{
    return m_picture->pixmap().toImage();
}

void LoupeWindow::refresh()
{
    m_percent->setText(QStringLiteral("%1%").arg(m_slider->value()));
    if (m_page < 0 || !isVisible())
        return;
    // Logical pixels per point: 400% gives 4 * 96 / 72 = 5.33, so a label 360 pixels wide covers
    // 67.5 points.
    const double s = m_slider->value() / 100.0 * kPixelsPerPoint;
    const QSize label = m_picture->size();
    const double aw = label.width() / s;
    const double ah = label.height() / s;
    // With that width, a centre at 20 would start at -13.75; it is held at 0, and the kept centre
    // becomes 33.75.
    const double x = areaStart(m_center.x(), aw, m_pageSize.width());
    const double y = areaStart(m_center.y(), ah, m_pageSize.height());
    // The next change of magnification pivots on the point as it was kept on the page.
    m_center = QPointF(x + aw / 2, y + ah / 2);
    emit areaChanged(m_page, QRectF(x, y, aw, ah));

    const double r = devicePixelRatioF();
    // The request is in device pixels, hence the extra factor r in both scale and rectangle.
    const QRect pixels(int(std::floor(x * s * r)), int(std::floor(y * s * r)), int(label.width() * r),
                       int(label.height() * r));
    // Raised before the request, so that answers to earlier ones no longer match in onRegion.
    ++m_ticket;
    m_engine->requestRegion(m_docId, m_page, s * r, m_rotation, pixels, quintptr(this), m_ticket);
}

void LoupeWindow::onRegion(int docId, int page, quintptr owner, qulonglong ticket, QImage image)
{
    if (owner != quintptr(this) || ticket != m_ticket || docId != m_docId || page != m_page)
        return;
    QPixmap pixmap = QPixmap::fromImage(image);
    // At a ratio of 2, a 720 pixel image fills a 360 pixel label instead of overflowing it.
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    m_picture->setPixmap(pixmap);
}

void LoupeWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void LoupeWindow::keyPressEvent(QKeyEvent* event)
{
    const int value = m_slider->value();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Keys step by a factor, 400 to 500 or down to 320, and the clamp holds the ends: 100 /
        // 1.25 = 80 stays 100.
        m_slider->setValue(std::clamp(int(value * kKeyStep), kMinPercent, kMaxPercent));
        break;
    case Qt::Key_Minus:
        m_slider->setValue(std::clamp(int(value / kKeyStep), kMinPercent, kMaxPercent));
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        QWidget::keyPressEvent(event);
        break;
    }
}

void LoupeWindow::closeEvent(QCloseEvent* event)
{
    m_engine->dropStale(quintptr(this), std::numeric_limits<quint64>::max());
    // Without a page, refresh returns early and an answer still under way fails onRegion's page
    // check.
    m_page = -1;
    emit closed();
    QWidget::closeEvent(event);
}
