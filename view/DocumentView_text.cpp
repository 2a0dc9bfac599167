#include "DocumentView.h"
#include "DocumentView_p.h"

#include "PdfEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTimer>
#include <QLocale>
#include <QScrollBar>

#include <limits>

using namespace ViewConstants;

int DocumentView::s_copyTimeoutMs = 15000;

namespace {

constexpr int kCopyPriority = 300000;
constexpr int kFindPriority = 900000;
// From this many unread pages on, a copy gathers their texts in the background.
constexpr int kBackgroundCopyPages = 33;
// How close to a character a point may be and still count as on it, in points.
constexpr double kOnCharVertical = 6;
constexpr double kOnCharHorizontal = 12;
// Room kept above and below a target that ensureVisible need not move.
constexpr double kVisibleSlack = 20;

double distanceAlong(double v, double low, double high)
{
    return v < low ? low - v : v > high ? v - high : 0;
}

// Characters the clipboard gets: no controls but tab and line breaks, no byte-order marks.
bool copyable(char32_t c)
{
    if (c == 0 || c == 0xFEFF || c == 0xFFFE)
        return false;
    return c >= 32 || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// --- Selection ----------------------------------------------------------------------------------

DocumentView::TextPos DocumentView::hitText(QPoint viewportPos, bool* onChar, bool fetch)
{
    if (onChar)
        *onChar = false;
    const QPointF content = QPointF(viewportPos) - originOffset();
    const int page = pageAt(content, true);
    if (page < 0)
        return {-1, 0};
    const PageTextPtr text = textFor(page, fetch);
    if (!text || text->text.isEmpty())
        return {page, 0};
    const QPointF p = pageTransform(page).inverted().map(content);

    // The first box holding the point; else the nearest, with vertical distance weighing four
    // times the horizontal, so that a point between lines picks the nearest line first.
    int chosen = -1;
    double dx = 0, dy = 0, best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < text->boxes.size(); ++i) {
        const QRectF& box = text->boxes.at(i);
        if (!hasArea(box))
            continue;
        const double x = distanceAlong(p.x(), box.left(), box.right());
        const double y = distanceAlong(p.y(), box.top(), box.bottom());
        if (box.contains(p)) {
            chosen = i;
            dx = dy = 0;
            break;
        }
        const double score = 4 * y + x;
        if (score < best) {
            best = score;
            chosen = i;
            dx = x;
            dy = y;
        }
    }
    if (chosen < 0)
        return {page, 0};
    if (onChar)
        *onChar = dy <= kOnCharVertical && dx <= kOnCharHorizontal;
    const QRectF& box = text->boxes.at(chosen);
    return {page, chosen + (p.x() > box.center().x() ? 1 : 0)};
}

std::pair<DocumentView::TextPos, DocumentView::TextPos> DocumentView::selectionRange() const
{
    if (m_anchorPage < 0 || m_cursorPage < 0)
        return {{-1, 0}, {-1, 0}};
    const TextPos a{m_anchorPage, m_anchorChar};
    const TextPos c{m_cursorPage, m_cursorChar};
    return a <= c ? std::pair{a, c} : std::pair{c, a};
}

bool DocumentView::hasSelection() const
{
    return m_anchorPage >= 0 && m_cursorPage >= 0
        && (m_anchorPage != m_cursorPage || m_anchorChar != m_cursorChar);
}

QList<QRectF> DocumentView::lineRects(int page, int from, int to)
{
    QList<QRectF> lines;
    const PageTextPtr text = textFor(page, true);
    if (!text)
        return lines;
    from = std::max(from, 0);
    to = std::min<qsizetype>(to, text->boxes.size());
    QRectF line;
    for (int i = from; i < to; ++i) {
        const QRectF& box = text->boxes.at(i);
        if (!hasArea(box))
            continue;
        if (line.isEmpty()) {
            line = box;
            continue;
        }
        // Same line: they overlap vertically by more than half the smaller height, and the text
        // has not jumped back to the left.
        const double overlap = std::min(line.bottom(), box.bottom()) - std::max(line.top(), box.top());
        if (overlap > std::min(line.height(), box.height()) / 2 && box.left() >= line.left() - 2) {
            line = line.united(box);
        } else {
            lines.append(line);
            line = box;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

QMap<int, QList<QRectF>> DocumentView::selectionLines()
{
    QMap<int, QList<QRectF>> out;
    if (!hasSelection())
        return out;
    const auto [start, end] = selectionRange();
    for (int page = start.first; page <= end.first; ++page) {
        const QList<QRectF> lines = lineRects(page, page == start.first ? start.second : 0,
                                              page == end.first ? end.second : std::numeric_limits<int>::max());
        if (!lines.isEmpty())
            out.insert(page, lines);
    }
    return out;
}

QString DocumentView::selectedText(bool fetch)
{
    QString out;
    if (!hasSelection())
        return out;
    const auto [start, end] = selectionRange();
    for (int page = start.first; page <= end.first; ++page) {
        const PageTextPtr text = textFor(page, fetch);
        if (!text)
            continue;
        const int count = int(text->text.size());
        const int from = page == start.first ? start.second : 0;
        const int to = page == end.first && end.second < count ? end.second : count;
        for (int i = std::max(from, 0); i < to; ++i) {
            const char32_t c = text->text.at(i);
            if (copyable(c))
                out += QString::fromUcs4(&c, 1);
        }
        // Exactly one line break between pages.
        if (page < end.first && !out.endsWith(QLatin1Char('\n')) && !out.endsWith(QLatin1Char('\r')))
            out += QLatin1Char('\n');
    }
    // The text layer ends its lines as CR LF; copied text has the line feeds of this system.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

void DocumentView::selectAll()
{
    if (pageCount() == 0)
        return;
    m_anchorPage = 0;
    m_anchorChar = 0;
    m_cursorPage = pageCount() - 1;
    m_cursorChar = std::numeric_limits<int>::max();
    viewport()->update();
    emit selectionChanged(true);
}

void DocumentView::clearSelection()
{
    const bool had = hasSelection();
    m_anchorPage = m_cursorPage = -1;
    m_anchorChar = m_cursorChar = 0;
    viewport()->update();
    if (had)
        emit selectionChanged(false);
}

// --- Copy ---------------------------------------------------------------------------------------

bool DocumentView::copySelection()
{
    if (!hasSelection())
        return false;
    cancelCopy();
    const auto [start, end] = selectionRange();
    QList<int> unread;
    for (int page = start.first; page <= end.first; ++page)
        if (!m_texts.contains(page))
            unread.append(page);

    if (unread.size() < kBackgroundCopyPages) {
        const QString text = selectedText();
        if (text.isEmpty())
            return false;
        QGuiApplication::clipboard()->setText(text);
        return true;
    }

    m_copying = true;
    m_copyNeeded = int(unread.size());
    m_copyReceived = 0;
    m_copyTexts.clear();
    m_copyPages = unread;
    for (int j = 0; j < unread.size(); ++j)
        m_engine->requestText(m_doc.id, unread.at(j), kCopyPriority + j, copyOwner(), m_textTicket);
    showNote(tr("Copying text… 0%   (Esc to cancel)"), 0);
    if (!m_copyTimer) {
        m_copyTimer = new QTimer(this);
        m_copyTimer->setSingleShot(true);
        connect(m_copyTimer, &QTimer::timeout, this, &DocumentView::copyTimedOut);
    }
    m_copyTimer->start(s_copyTimeoutMs);
    // Esc cancels wherever the focus is.
    qApp->installEventFilter(this);
    return true;
}

void DocumentView::takeCopyText(int page, const PageTextPtr& text)
{
    if (!m_copying || m_copyTexts.contains(page))
        return;
    m_copyTexts.insert(page, text);
    ++m_copyReceived;
    if (m_copyReceived >= m_copyNeeded) {
        finishCopy();
    } else {
        m_copyTimer->start(s_copyTimeoutMs);
        showNote(tr("Copying text… %1%   (Esc to cancel)").arg(m_copyReceived * 100 / std::max(m_copyNeeded, 1)), 0);
    }
}

void DocumentView::finishCopy()
{
    const QString text = selectedText();
    endCopy();
    QGuiApplication::clipboard()->setText(text);
    showNote(tr("Copied %1 characters").arg(QLocale().toString(text.size())), 2000);
}

// A page whose text never comes (the engine could not read it, or is stuck) must not keep the
// copy waiting: it ends with the pages that came, and says which did not.
void DocumentView::copyTimedOut()
{
    if (!m_copying)
        return;
    QStringList missing;
    for (int page : std::as_const(m_copyPages))
        if (!m_copyTexts.contains(page) && !m_texts.contains(page))
            missing.append(pageLabel(page));
    m_engine->dropStale(copyOwner(), kAllTickets);
    // No blocking look-ups: the engine may be the reason the texts did not come.
    const QString text = selectedText(false);
    endCopy();
    QGuiApplication::clipboard()->setText(text);
    constexpr int kNamed = 10;
    QString pages = QStringList(missing.mid(0, kNamed)).join(QStringLiteral(", "));
    if (missing.size() > kNamed)
        pages += tr(" and %1 more").arg(missing.size() - kNamed);
    showNote(tr("Copied %1 characters; no text came from page %2")
                 .arg(QLocale().toString(text.size()), pages),
             6000);
}

void DocumentView::cancelCopy()
{
    if (!m_copying)
        return;
    m_engine->dropStale(copyOwner(), kAllTickets);
    endCopy();
    showNote(tr("Copy canceled"), 1500);
}

void DocumentView::endCopy()
{
    m_copying = false;
    m_copyNeeded = 0;
    m_copyReceived = 0;
    m_copyTexts.clear();
    m_copyPages.clear();
    if (m_copyTimer)
        m_copyTimer->stop();
    qApp->removeEventFilter(this);
}

bool DocumentView::eventFilter(QObject* watched, QEvent* event)
{
    if (bool result = false; editorEvent(watched, event, &result) || textEditorEvent(watched, event, &result))
        return result;
    // Only while a background copy runs: Esc in any widget of this view's window cancels it.
    // The override claims the key from the window's shortcuts; the press itself is used up here.
    const QEvent::Type type = event->type();
    if (m_copying && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress)
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == window()) {
        event->accept();
        if (type == QEvent::KeyPress)
            cancelCopy();
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// --- Find ---------------------------------------------------------------------------------------

void DocumentView::resetFindState()
{
    // The hit the last search selected goes with it; a selection the user made since stays.
    if (m_matchPage >= 0 && m_matchPage < m_matches.size() && m_matchIndex >= 0
        && m_matchIndex < m_matches.at(m_matchPage).size()) {
        const FindMatch& hit = m_matches.at(m_matchPage).at(m_matchIndex);
        if (m_anchorPage == m_matchPage && m_cursorPage == m_matchPage && m_anchorChar == hit.index
            && m_cursorChar == hit.index + hit.count)
            clearSelection();
    }
    m_query.clear();
    m_matches.clear();
    m_done.clear();
    m_pagesDone = 0;
    m_matchTotal = 0;
    m_matchesCut = false;
    m_searchedChars = -1;
    m_matchPage = -1;
    m_matchIndex = -1;
    m_pendingStep = 0;
    m_hitsBefore = 0;
    m_findWalk = FindWalk();
}

void DocumentView::startFind(QString query, bool matchCase, bool wholeWords)
{
    ++m_findTicket;
    m_engine->dropStale(findOwner(), m_findTicket);
    resetFindState();
    const int n = pageCount();
    m_query = query;
    m_matchCase = matchCase;
    m_wholeWords = wholeWords;
    m_matches = QList<QList<FindMatch>>(n);
    m_done = QByteArray(n, 0);
    viewport()->update();

    if (m_query.isEmpty()) {
        m_done.fill(1);
        m_pagesDone = n;
        emit findProgress(0, 0, true);
        return;
    }
    // From the current page onward, wrapping to the start, so the hit nearest the reader comes
    // first; the first hit at or after the current page is selected as soon as it is known.
    const int from = std::clamp(m_currentPage, 0, std::max(n - 1, 0));
    for (int i = 0; i < n; ++i)
        m_engine->requestFind(m_doc.id, (from + i) % n, m_query, matchCase, wholeWords,
                              kFindPriority + i, findOwner(), m_findTicket);
    m_pendingStep = 1;
    emit findProgress(0, 0, n == 0);
}

void DocumentView::onFindDone(int docId, int page, quintptr owner, qulonglong ticket,
                              QList<FindMatch> matches, int searchedChars)
{
    if (owner != findOwner() || docId != m_doc.id || page < 0 || ticket != m_findTicket
        || page >= m_matches.size() || m_done.at(page) != 0)
        return;
    m_matchTotal += int(matches.size());
    // The engine lists at most this many hits a page: a page that gave them all may have more.
    constexpr int kMostHitsAPage = 10000;
    m_matchesCut = m_matchesCut || matches.size() >= kMostHitsAPage;
    if (searchedChars >= 0)
        m_searchedChars = m_searchedChars < 0 ? searchedChars : std::min(m_searchedChars, searchedChars);
    if (page < m_matchPage)
        m_hitsBefore += int(matches.size());
    m_matches[page] = std::move(matches);
    m_done[page] = 1;
    ++m_pagesDone;
    if (m_pendingStep != 0) {
        const int direction = std::exchange(m_pendingStep, 0);
        findStep(direction);
    }
    viewport()->update();
    emitFindProgress();
}

void DocumentView::emitFindProgress()
{
    // Kept as the answers come: counting here would walk the pages before the hit at every answer.
    const int current = m_matchPage >= 0 ? m_hitsBefore + m_matchIndex + 1 : 0;
    emit findProgress(current, m_matchTotal, m_pagesDone >= pageCount(), m_matchesCut, m_searchedChars);
}

bool DocumentView::findStep(int direction)
{
    const int n = pageCount();
    if (m_query.isEmpty() || n == 0 || m_done.size() < n)
        return false;
    int page;
    int index;
    if (m_matchPage >= 0) {
        page = m_matchPage;
        index = m_matchIndex;
    } else {
        page = std::clamp(m_currentPage, 0, n - 1);
        // Backward from no hit starts after the page's last hit.
        index = direction > 0 ? -1 : int(m_matches.at(page).size());
    }
    const auto answered = [this](int p) { return m_done.at(p) != 0; };
    if (!answered(page)) {
        m_pendingStep = direction;
        return false;
    }
    const int hits = int(m_matches.at(page).size());
    if (direction > 0 && index + 1 < hits) {
        selectMatch(page, index + 1);
        return true;
    }
    if (direction < 0 && index - 1 >= 0 && index - 1 < hits) {
        selectMatch(page, index - 1);
        return true;
    }
    // Walk the other pages cyclically, ending with the start page itself; each at most once. A
    // walk of the same step that stopped at a page still unanswered goes on from that page: the
    // pages before it answered without a hit, and an answer never changes. Walking them again at
    // every answer would make a search whose hits are far away (or absent) quadratic.
    const FindWalk walk{page, index, direction, n, 1};
    const bool resumed = m_findWalk.page == walk.page && m_findWalk.index == walk.index
        && m_findWalk.direction == walk.direction && m_findWalk.pages == walk.pages;
    for (int step = resumed ? m_findWalk.steps : 1; step <= n; ++step) {
        const int p = ((page + direction * step) % n + n) % n;
        if (!answered(p)) {
            m_pendingStep = direction;
            m_findWalk = walk;
            m_findWalk.steps = step;
            return false;
        }
        const int count = int(m_matches.at(p).size());
        if (count > 0) {
            selectMatch(p, direction > 0 ? 0 : count - 1);
            return true;
        }
    }
    return false;
}

void DocumentView::selectMatch(int page, int index)
{
    const FindMatch& hit = m_matches.at(page).at(index);
    if (page != m_matchPage) {
        m_hitsBefore = 0;
        for (int p = 0; p < page; ++p)
            m_hitsBefore += int(m_matches.at(p).size());
    }
    m_matchPage = page;
    m_matchIndex = index;
    m_anchorPage = m_cursorPage = page;
    m_anchorChar = hit.index;
    m_cursorChar = hit.index + hit.count;
    QRectF area;
    for (const QRectF& r : hit.rects)
        area = area.united(r);
    ensureVisible(page, area);
    viewport()->update();
    emit selectionChanged(true);
}

void DocumentView::findNext()
{
    findStep(1);
    emitFindProgress();
}

void DocumentView::findPrevious()
{
    findStep(-1);
    emitFindProgress();
}

void DocumentView::clearFind()
{
    ++m_findTicket;
    m_engine->dropStale(findOwner(), m_findTicket);
    resetFindState();
    viewport()->update();
    emit findProgress(0, 0, true);
}

void DocumentView::setHighlightAll(bool on)
{
    m_highlightAll = on;
    viewport()->update();
}

void DocumentView::ensureVisible(int page, const QRectF& rect)
{
    if (page < 0 || page >= pageCount())
        return;
    if (paged() && rowOfPage(page) != m_currentRow) {
        m_currentRow = std::clamp(rowOfPage(page), 0, int(m_rows.size()) - 1);
        relayout();
        verticalScrollBar()->setValue(0);
        viewport()->update();
        updateCurrentPage();
    }
    const QRectF r = pageTransform(page).mapRect(rect);
    const double w = viewport()->width();
    const double h = viewport()->height();
    QScrollBar* vbar = verticalScrollBar();
    QScrollBar* hbar = horizontalScrollBar();
    const double v = vbar->value();
    const double x = hbar->value();
    if (r.top() < v + kVisibleSlack || r.bottom() > v + h - kVisibleSlack)
        vbar->setValue(int(r.center().y() - h / 2));
    if (hbar->maximum() > 0 && (r.left() < x || r.right() > x + w))
        hbar->setValue(int(r.center().x() - w / 2));
    updateCurrentPage();
}
