/*
 * Drives a DocumentView in tests from a made-up document that is little more than an id, a path
 * and page sizes. While the gate holds the engine's worker, the jobs the view asks for stay
 * queued, so a test can read them with requests(). The test then answers in the worker's place:
 * render() and giveText() emit the engine's own result signals, carrying the document id and owner
 * the view goes by. Mouse input is sent straight to the viewport, and settle() lets posted events
 * take effect before a test looks at the result.
 */
#include "ViewHarness.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cmath>

ViewHarness::ViewHarness(const QList<QSizeF>& sizes, QSize viewport, bool holdWorker)
{
    // The gate has to be in place before the view exists, or the worker could take the first jobs
    // the view queues.
    if (holdWorker)
        hold();
    m_view = std::make_unique<DocumentView>(&m_engine, docWithPages(sizes));
    // The engine does not know the document, and may be held: pages have no annotations unless
    // a test says otherwise.
    m_view->setAnnotSource([](int, int) { return QList<AnnotInfo>(); });
    // The hidden bars take no room from the viewport, yet their ranges and values still work for
    // scrolling.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->resize(viewport);
    // Laid out as if on screen, but painted only when a test grabs it: a paint may look up page
    // texts, which would block while the worker is held.
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    m_view->show();
    settle();
}

ViewHarness::~ViewHarness()
{
    // The view goes first, while the engine it points to is still there and the worker is still
    // held.
    m_view.reset();
    release();
}

bool waitUntilRendered(DocumentView& view)
{
    // The visible rows are read again on each poll, since layout may change while events run. An
    // empty row range, such as 0 to -1, counts as rendered at once; after 30 seconds the result is
    // false.
    return QTest::qWaitFor([&view] {
        const auto [first, last] = view.visibleRows(0);
        for (int r = first; r <= last; ++r) {
            const DocumentView::Row& row = view.rows().at(r);
            for (int p = row.first; p < row.first + row.count; ++p) {
                if (!view.imageServes(p))
                    return false;
            }
        }
        return true;
    }, 30000);
}

void ViewHarness::atPointSize()
{
    m_view->setZoom(0.75);
    settle();
}

void ViewHarness::hold()
{
    // A second call keeps the existing gate, so one release() always undoes any number of holds.
    if (!m_gate)
        m_gate.emplace(m_engine);
}

void ViewHarness::release()
{
    m_gate.reset();
}

void ViewHarness::settle()
{
    // The second pass picks up events that handlers posted during the first. Neither waits for
    // timers that are not yet due.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void ViewHarness::hover(DocumentView& view, QPoint viewportPos)
{
    mouse(view, QEvent::MouseMove, viewportPos, Qt::NoButton);
}

void ViewHarness::mouse(DocumentView& view, QEvent::Type type, QPoint viewportPos, Qt::MouseButtons held,
                        Qt::KeyboardModifiers modifiers)
{
    // Qt reports no causing button for a move; buttons kept down during a drag come in through
    // held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(viewportPos), QPointF(view.viewport()->mapToGlobal(viewportPos)), button, held,
                      modifiers);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

QList<PdfEngine::Job> ViewHarness::requests(quintptr owner) const
{
    QList<PdfEngine::Job> out;
    for (const PdfEngine::Job& job : m_engine.queuedJobList())
        if (job.owner == owner)
            out.append(job);
    // Ordered by page, then priority, so tests need not depend on queue order; full ties keep it.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::pair(a.page, a.priority) < std::pair(b.page, b.priority);
    });
    return out;
}

QList<int> ViewHarness::requestedPages(quintptr owner) const
{
    QList<int> pages;
    for (const PdfEngine::Job& job : requests(owner))
        pages.append(job.page);
    return pages;
}

void ViewHarness::render(int page, double scale, int rotation, quint64 ticket, QColor fill)
{
    QSizeF size = PageLayout::turned(PageLayout::pageSize(m_view->docInfo().pageSizes, page), rotation) * scale;
    // A 612 by 792 page at scale 1.5, unturned, gives 918 by 1188 pixels. The minimum of 1 avoids
    // a null image at tiny scales.
    QImage image(std::max(1, int(std::lround(size.width()))), std::max(1, int(std::lround(size.height()))),
                 QImage::Format_RGB32);
    image.fill(fill);
    emit m_engine.rendered(m_view->docInfo().id, page, scale, rotation, m_view->renderOwner(), ticket, image);
}

void ViewHarness::answerRenders(QColor fill)
{
    quint64 newest = 0;
    // requests() returns a copy, so slots that change the queue while an answer is delivered do
    // not disturb this loop.
    for (const PdfEngine::Job& job : requests(m_view->renderOwner())) {
        render(job.page, job.scale, job.rotation, job.ticket, fill);
        newest = std::max(newest, job.ticket);
    }
    // The answered jobs leave the queue, as if the worker had run them.
    m_engine.dropStale(m_view->renderOwner(), newest + 1);
}

void ViewHarness::giveText(int page, const PageText& text)
{
    // Any ticket at or above the view's current one is accepted.
    emit m_engine.textReady(m_view->docInfo().id, page, m_view->textOwner(),
                            std::numeric_limits<quint64>::max(), std::make_shared<const PageText>(text));
}

void ViewHarness::giveTexts(const PageText& text)
{
    for (int page = 0; page < m_view->pageCount(); ++page)
        giveText(page, text);
}

int ViewHarness::verticalValue() const
{
    return m_view->verticalScrollBar()->value();
}

int ViewHarness::horizontalValue() const
{
    return m_view->horizontalScrollBar()->value();
}

DocInfo docWithPages(const QList<QSizeF>& sizes, int id)
{
    DocInfo info;
    info.id = id;
    info.path = QStringLiteral("/nowhere/test.pdf");
    info.pageSizes = sizes;
    return info;
}

QList<QSizeF> letterPages(int count)
{
    return QList<QSizeF>(count, QSizeF(612, 792));
}

// Text and boxes stay index for index in step. Lines "ab" and "c" with x 10, firstTop 20, advance
// 5 and lineStep 12 give boxes at (10, 20) and (15, 20), a null box for the newline, then (10,
// 32).
PageText textLines(const QStringList& lines, double x, double firstTop, double advance, double height,
                   double lineStep)
{
    PageText text;
    for (int i = 0; i < lines.size(); ++i) {
        // Whole code points, so a character that is a surrogate pair in the QString still gets a
        // single box.
        const QList<uint> chars = lines.at(i).toUcs4();
        for (int k = 0; k < chars.size(); ++k) {
            text.text.append(char32_t(chars.at(k)));
            text.boxes.append(QRectF(x + k * advance, firstTop + i * lineStep, advance, height));
        }
        if (i + 1 < lines.size()) {
            text.text.append(U'\n');
            text.boxes.append(QRectF());
        }
    }
    return text;
}
