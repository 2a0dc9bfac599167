#pragma once

#include "DocInfo.h"

#include <QHash>
#include <QIcon>
#include <QListWidget>
#include <QPointer>
#include <QSizeF>

#include <optional>
#include <vector>

class PdfEngine;

// The side rail's list of page thumbnails of one document: one small picture per page with the
// page's label or number under it. Only the rows in sight (and two on each side) are asked of the
// engine, each page once; a scroll, resize or show starts a new pass that drops the queued rest.
// A click on a page is reported as pageActivated; the panel never changes the document.
//
// The panel keeps its own copy of the summary it shows (its lists are implicitly shared, so the
// copy is cheap), so a tab that goes away or replaces its summary never leaves it reading freed
// memory. GUI thread only.
class ThumbnailPanel : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kThumbWidth = 116;        // logical pixels
    static constexpr int kMinThumbHeight = 20;
    static constexpr int kMaxThumbHeight = 348;
    static constexpr int kPriorityBase = 1000000;  // after every page view's own requests
    static constexpr int kMargin = 2;              // rows asked for above and below those in sight

    // The engine is not owned; a panel that outlives it asks nothing more.
    explicit ThumbnailPanel(PdfEngine* engine, QWidget* parent = nullptr);
    ~ThumbnailPanel() override;

    // Shows the document's thumbnails (copying the summary), or nothing for null. Pictures of
    // earlier passes are ignored from now on.
    void setDocument(const DocInfo* info);
    // Marks and scrolls to a page without emitting anything; a page outside the list is ignored.
    void setCurrentPage(int page);
    // Renders the thumbnails of edited pages again; the old pictures stay until the new arrive.
    void refreshPages(const QList<int>& pages);
    // The render scale of a page: the thumbnail width in device pixels per point of page width.
    double scaleFor(int page) const;
    // The placeholder height of a page of that size (points): the width's share of 116 pixels,
    // held to 20..348; a page without a size counts as 612 x 792.
    static int placeholderHeight(QSizeF pageSize);

    // The shown document's id; 0 for none.
    int docId() const { return m_doc ? m_doc->id : 0; }
    // The token the panel's render requests carry as their owner.
    quint64 owner() const { return quint64(quintptr(this)); }

public slots:
    void onRendered(int docId, int page, double scale, int rotation, quintptr owner, qulonglong ticket,
                    const QImage& image);
    // Asks the engine for the pictures of the rows in sight that have not arrived.
    void requestVisible();

signals:
    void pageActivated(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The row at height `y` of the viewport; -1 when there is none there or just past it in the
    // direction `step` (1 down, -1 up).
    int rowNear(int y, int step) const;

    QPointer<PdfEngine> engine;
    std::optional<DocInfo> m_doc;
    quint64 requestCounter = 0;   // the ticket of the latest pass; only grows
    quint64 acceptFrom = 0;       // the lowest ticket whose pictures are still taken
    std::vector<bool> pictureArrived;
    QHash<int, QIcon> placeholders;   // one white picture per height, shared by its rows
};
