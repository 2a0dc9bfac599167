/*
 * Makes the icons and captions that stand for pages in a thumbnail list. Rendered pictures and
 * blank placeholders both pass through pageIcon, so they carry the same edge and a row keeps its
 * look when one replaces the other.
 */
#include "PagePictures.h"

#include "DocumentView.h"

#include <QPainter>
#include <QPixmap>

QIcon pageIcon(QImage picture)
{
    // A white page on a light panel would have no edge: a thin grey line draws it, in either theme.
    if (picture.width() > 2 && picture.height() > 2) {
        // QPainter cannot draw on an indexed image, so the picture is first brought to a format it
        // can paint on.
        picture = picture.convertToFormat(QImage::Format_RGB32);
        QPainter painter(&picture);
        painter.setPen(QPen(QColor(kPageEdge), 0));
        painter.setBrush(Qt::NoBrush);
        // The painter counts in logical units. The outline is pulled in by one device pixel so
        // that its right and bottom lines stay inside: 232 pixels at ratio 2 are 116 units, and
        // the rectangle is 115.5 wide.
        const QSizeF size = QSizeF(picture.size()) / picture.devicePixelRatio();
        painter.drawRect(QRectF(QPointF(0, 0), size).adjusted(0, 0, -1.0 / picture.devicePixelRatio(),
                                                                -1.0 / picture.devicePixelRatio()));
    }
    const QPixmap pixmap = QPixmap::fromImage(picture);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

QIcon placeholderIcon(QHash<int, QIcon>& cache, int width, int height)
{
    // Only the height is the key, so one cache must serve a single width.
    auto it = cache.find(height);
    if (it == cache.end()) {
        QImage white(width, height, QImage::Format_RGB32);
        white.fill(Qt::white);
        it = cache.insert(height, pageIcon(white));
    }
    return it.value();
}

QString pageCaption(const DocInfo& doc, int page)
{
    if (DocumentView::s_useLabels && page < doc.pageLabels.size() && !doc.pageLabels.at(page).isEmpty())
        return doc.pageLabels.at(page);
    return QString::number(page + 1);
}
