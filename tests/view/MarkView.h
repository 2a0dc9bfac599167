#pragma once

#include "ViewHarness.h"

#include <QHash>
#include <QKeyEvent>
#include <QStringList>

#include <cmath>

// Letter pages at one pixel a point whose annotations, links and snap points are what the test
// puts in `annots`, `links` and `snaps`; every read of those lists is counted per page. Every page
// has the text "ab cd   ef" from (100, 100), characters 10 x 12 points.
struct MarkView {
    explicit MarkView(int pages = 1, QSize viewport = QSize(800, 900))
        : h(letterPages(pages), viewport)
    {
        h.giveTexts(textLines({QStringLiteral("ab cd   ef")}, 100, 100, 10, 12));
        h.atPointSize();
        v().setAnnotSource([this](int, int page) {
            ++annotCalls[page];
            return annots.value(page);
        });
        v().setLinkSource([this](int, int page) {
            ++linkCalls[page];
            QList<LinkInfo> list = links.value(page);
            for (LinkInfo& link : list)
                link.page = page;
            return list;
        });
        v().setSnapSource([this](int, int page) {
            ++snapCalls[page];
            return snaps.value(page);
        });
    }

    DocumentView& v() { return h.view(); }

    // The viewport point over a page point.
    QPoint at(double x, double y, int page = 0)
    {
        const QPointF p = v().pageTransform(page).map(QPointF(x, y)) + v().originOffset();
        return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    }
    QPoint at(QPointF p, int page = 0) { return at(p.x(), p.y(), page); }

    void press(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        ViewHarness::mouse(v(), QEvent::MouseButtonPress, p, Qt::LeftButton, mods);
    }
    void move(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        ViewHarness::mouse(v(), QEvent::MouseMove, p, Qt::LeftButton, mods);
    }
    void release(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        ViewHarness::mouse(v(), QEvent::MouseButtonRelease, p, Qt::NoButton, mods);
    }
    void click(QPoint p)
    {
        press(p);
        release(p);
    }
    // Press, release and the double-click event that stands for the second press.
    void doubleClick(QPoint p)
    {
        click(p);
        ViewHarness::mouse(v(), QEvent::MouseButtonDblClick, p, Qt::LeftButton);
        release(p);
    }
    // Press, four moves on the way, release.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        press(from, mods);
        for (int k = 1; k <= 4; ++k)
            move(from + (to - from) * k / 4, mods);
        release(to, mods);
    }
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(&v(), &event);
    }

    ViewHarness h;
    QHash<int, QList<AnnotInfo>> annots;
    QHash<int, QList<LinkInfo>> links;
    QHash<int, QList<QPointF>> snaps;
    QHash<int, int> annotCalls;
    QHash<int, int> linkCalls;
    QHash<int, int> snapCalls;
};

// The view's request signals as lines of text, in order, with numbers to two decimals at most:
// "rect 11 p0 200,300 180x40", "line 12 p0 200,300 260,250", "point 9 p0 120,112 h12",
// "points 49 p0 100,100;200,100", "text 6 p0:100,100 40x12".
class MarkLog : public QObject {
public:
    explicit MarkLog(DocumentView& view);
    QStringList lines;
    QStringList take()
    {
        QStringList out = lines;
        lines.clear();
        return out;
    }
};

QString num(double v);
QString pointText(QPointF p);
QString rectText(const QRectF& r);
AnnotInfo annot(const QString& name, int subtype, QRectF rect);
LinkInfo link(int index, int kind, QRectF rect);
