#include "PagePictures.h"

#include "DocumentView.h"

#include <QPixmap>

QIcon placeholderIcon(QHash<int, QIcon>& cache, int width, int height)
{
    auto it = cache.find(height);
    if (it == cache.end()) {
        QPixmap white(width, height);
        white.fill(Qt::white);
        QIcon icon;
        icon.addPixmap(white, QIcon::Normal);
        icon.addPixmap(white, QIcon::Selected);
        it = cache.insert(height, icon);
    }
    return it.value();
}

QString pageCaption(const DocInfo& doc, int page)
{
    if (DocumentView::s_useLabels && page < doc.pageLabels.size() && !doc.pageLabels.at(page).isEmpty())
        return doc.pageLabels.at(page);
    return QString::number(page + 1);
}
