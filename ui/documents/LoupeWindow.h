#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class PdfEngine;
class QLabel;
class QSlider;

// The magnifier: a small tool window showing a freshly rendered piece of one page around a point
// picked with the loupe tool, at its own magnification. It asks the engine for just the piece it
// shows and reports the page area it covers, so that the page view can outline it.
//
// Areas and points are in points of the page as displayed (turned by the view's quarter turns,
// origin at its displayed top-left corner). GUI thread only; the window is its own owner token
// for region requests, and a ticket that only grows keeps late answers out.
class LoupeWindow : public QWidget {
    Q_OBJECT
public:
    // The engine is not owned and must outlive the window.
    LoupeWindow(PdfEngine* engine, QWidget* parent);

    int zoomPercent() const;
    void setZoomPercent(int percent);
    // What to magnify: a page of a document, its displayed size in points, the view's quarter
    // turns and the point to centre on. A hidden window stores it and requests nothing.
    void setTarget(int docId, int page, QSizeF pageSize, int rotation, QPointF center);
    int page() const { return m_page; }
    QPointF center() const { return m_center; }
    quint64 ticket() const { return m_ticket; }   // of the latest region request
    // The picture shown; null before the first answer.
    QImage picture() const;

public slots:
    void refresh();
    void onRegion(int docId, int page, quintptr owner, qulonglong ticket, QImage image);

signals:
    void areaChanged(int page, QRectF area);
    void closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    PdfEngine* m_engine;
    QLabel* m_picture = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_percent = nullptr;
    int m_docId = 0;
    int m_page = -1;             // -1: no target
    QSizeF m_pageSize{-1, -1};
    int m_rotation = 0;
    QPointF m_center;
    quint64 m_ticket = 0;
};
