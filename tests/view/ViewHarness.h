#pragma once

#include "DocumentView.h"
#include "PdfEngine.h"

#include "../engine/EngineTestUtil.h"

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

// A page view over a document the engine does not know, so that the engine never answers on its
// own: the test reads the view's queued requests and answers them by hand, as the worker would.
//
// While the worker is held, blocking engine calls (page text or content box the view has not
// got) would wait for ever: tests that hold it give the view every text it will look up first.
class ViewHarness {
public:
    static constexpr int kDocId = 4242;

    // Scroll bars stay hidden so that the viewport is exactly `viewport` large.
    explicit ViewHarness(const QList<QSizeF>& sizes, QSize viewport = QSize(800, 600),
                         bool hold = true);
    ~ViewHarness();

    DocumentView& view() { return *m_view; }
    PdfEngine& engine() { return m_engine; }

    // Zoom 0.75, one logical pixel a point, with the render pass run.
    void atPointSize();

    void hold();
    void release();
    // Runs pending events: the zero-delay render pass among them.
    static void settle();
    // A pointer move with no button down (QTest moves the system cursor for those instead).
    static void hover(DocumentView& view, QPoint viewportPos);
    // A left-button press, release or double-click, or a move, delivered to the viewport.
    static void mouse(DocumentView& view, QEvent::Type type, QPoint viewportPos, Qt::MouseButtons held,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // The view's queued jobs for one of its owner tokens, by page then priority.
    QList<PdfEngine::Job> requests(quintptr owner) const;
    QList<int> requestedPages(quintptr owner) const;

    // Answers every queued render of the view with a page image of one colour and takes those
    // jobs out of the queue.
    void answerRenders(QColor fill = Qt::white);
    // An answer as the worker would send it.
    void render(int page, double scale, int rotation, quint64 ticket, QColor fill = Qt::white);
    void giveText(int page, const PageText& text);
    void giveTexts(const PageText& text);   // the same text for every page

    int verticalValue() const;
    int horizontalValue() const;

private:
    PdfEngine m_engine;
    std::optional<EngineTest::Gate> m_gate;
    std::unique_ptr<DocumentView> m_view;
};

// Waits, running the event loop, until every page on screen has its image at the present scale;
// false after a generous bound.
bool waitUntilRendered(DocumentView& view);

DocInfo docWithPages(const QList<QSizeF>& sizes, int id = ViewHarness::kDocId);
QList<QSizeF> letterPages(int count);

// Text laid out in lines of equal glyphs: each character is `advance` wide and `height` high,
// line i at top y = firstTop + i * lineStep, starting at x. A '\n' ends a line and has no box.
PageText textLines(const QStringList& lines, double x = 72, double firstTop = 72,
                   double advance = 6, double height = 10, double lineStep = 14);
