/*
 * Turns mouse and key events into tool gestures, text selection, panning and page turns. Press,
 * move, release and key events are offered to a chain of handlers, and the first to return true
 * ends the matter; what remains is handled here. A press sets up either a selection (m_selecting)
 * or a pan (m_pan), moves carry it on and the release ends it. The selection runs from an anchor
 * to a cursor, each a page and a character position, and an anchor page of -1 means there is none.
 * Changing the tool closes open editors and running gestures first, so none passes to the next
 * tool.
 */
#include "DocumentView.h"

#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>
#include <utility>

QPoint DocumentView::viewportPoint(QPointF position) const
{
    // Halves away from zero, as std::lround rounds.
    return {int(std::lround(position.x())), int(std::lround(position.y()))};
}

QPointF DocumentView::toDisplayPoint(int page, QPoint viewportPos) const
{
    // Taking off the origin offset leads from the viewport to the layout, and the inverted page
    // transform from there to the page.
    return pageTransform(page).inverted().map(QPointF(viewportPos) - originOffset());
}

void DocumentView::setTool(DocumentView::Tool tool)
{
    // Choosing the current tool again must not close an editor or drop a gesture.
    if (tool == m_tool)
        return;
    // A refused value keeps its editor open; the tool changes all the same.
    commitFieldEdit();
    // Done while the old tool is still set, so listeners hear of the edited text before the tool
    // changes.
    commitTextEdit();
    m_tool = tool;
    // A gesture, a picked annotation and its drag belong to the tool that made them; the text
    // selection and the selected link stay.
    endGesture();
    m_linkDrag.mode = 0;
    dropAnnotSelection();
    endObjectTools(true);
    viewport()->update();
    // The pointer may be at rest, and no mouse move would come to change its shape.
    updateCursor(viewport()->mapFromGlobal(QCursor::pos()));
    // Emitted last, when listeners find the new tool in place and the old one's gestures gone.
    emit toolChanged(tool);
}

void DocumentView::updateCursor(QPoint viewportPos)
{
    // The cross stays for the tools that have no case of their own below.
    Qt::CursorShape shape = Qt::CrossCursor;
    if (m_tool == Select || m_tool == Hand) {
        // An arrow from fieldCursor means that no field claims the pointer.
        if (const Qt::CursorShape over = fieldCursor(viewportPos); over != Qt::ArrowCursor) {
            viewport()->setCursor(over);
            return;
        }
    }
    switch (m_tool) {
    case Select: {
        // An annotation goes before a link lying at the same place.
        std::optional<Qt::CursorShape> over = annotCursor(viewportPos);
        if (!over)
            over = linkCursor(viewportPos);
        if (over) {
            shape = *over;
            break;
        }
        // Reached only away from annotations and links, so a tool tip left over from one is taken
        // down.
        if (!viewport()->toolTip().isEmpty())
            viewport()->setToolTip(QString());
        // Only texts already at hand: a pointer that merely moves never waits for the engine.
        bool onChar = false;
        hitText(viewportPos, &onChar, false);
        shape = onChar ? Qt::IBeamCursor : Qt::OpenHandCursor;
        break;
    }
    case Hand:
        shape = linkCursor(viewportPos).value_or(Qt::OpenHandCursor);
        break;
    case DynamicZoom:
        shape = Qt::SizeVerCursor;
        break;
    case EditText:
        // The hover outline follows the pointer.
        shape = textBlockAt(viewportPos) ? Qt::IBeamCursor : Qt::ArrowCursor;
        viewport()->update();
        break;
    case Highlight:
    case Underline:
    case StrikeOut:
    case InsertText:
    case ReplaceText:
        shape = Qt::IBeamCursor;
        break;
    default:
        break;
    }
    viewport()->setCursor(shape);
}

// Keeps the press point and both scroll values. mouseMoveEvent works out each position from these,
// not from the move before, so no error adds up during a long drag.
void DocumentView::startPan(QPoint viewportPos)
{
    m_pan.active = true;
    m_pan.start = viewportPos;
    m_pan.startH = horizontalScrollBar()->value();
    m_pan.startV = verticalScrollBar()->value();
    viewport()->setCursor(Qt::ClosedHandCursor);
}

namespace {

// ASCII letters and digits, the apostrophe and the underscore; beyond ASCII, what Unicode calls
// a letter or a number.
bool isWordChar(char32_t c)
{
    // So "don't" and "file_name" are one word each, while "well-known" is two.
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\''
            || c == '_';
    return QChar::isLetterOrNumber(c);
}

} // namespace

// The order of the handlers decides who gets a press. An open field editor must give up its value
// first, then come form preparation, fields, text blocks, objects, cropping and links, and only
// then the tools' own gestures.
void DocumentView::mousePressEvent(QMouseEvent* event)
{
    // The objects tool opens its menu on a right press before anything else sees it.
    if (event->button() == Qt::RightButton && m_tool == EditObjects) {
        setFocus(Qt::MouseFocusReason);
        objectPress(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A value the editor refuses keeps it open, and the press goes no further.
    if (!commitFieldEdit())
        return;
    setFocus(Qt::MouseFocusReason);
    // A press takes the focus mark off the field that had it, and the repaint removes it from the
    // page.
    if (m_fieldFocusPage >= 0) {
        m_fieldFocusPage = -1;
        viewport()->update();
    }
    if (prepPress(event))
        return;
    // Fields are filled in only with the select and hand tools, and not while the form is being
    // prepared.
    if (!m_prepareMode && (m_tool == Select || m_tool == Hand) && fieldPress(event))
        return;
    if (textPress(event))
        return;
    if (objectPress(event) || cropPress(event))
        return;
    if (linkPress(event))
        return;
    // The marking, Fill & Sign, field, editing and measuring tools have gestures of their own;
    // the text handling below is the select tool's.
    if (m_tool >= Note) {
        // The comparison rests on the order of the Tool values: each tool from Note onwards ends
        // here. A new tool's place in that order decides whether its press gets past this point.
        markupPress(event);
        return;
    }
    if (m_tool == Select) {
        if (annotDragPress(event))
            return;
        // A press that starts no annotation drag lets go of the picked annotation.
        dropAnnotSelection();
    }
    const QPoint p = viewportPoint(event->position());
    if (m_tool == Hand) {
        startPan(p);
        return;
    }
    if (m_tool != Select) {
        zoomToolPress(p);
        return;
    }

    bool onChar = false;
    const TextPos hit = hitText(p, &onChar, true);
    // Shift keeps the anchor and moves only the cursor end, so the selection grows or shrinks to
    // the press. Without an anchor the press starts afresh below.
    if ((event->modifiers() & Qt::ShiftModifier) && m_anchorPage >= 0 && hit.first >= 0) {
        m_cursorPage = hit.first;
        m_cursorChar = hit.second;
        m_selecting = true;
        viewport()->update();
        return;
    }
    // Read before the anchor is overwritten, since the signal at the end is sent only if a
    // selection was really lost.
    const bool had = hasSelection();
    if (onChar) {
        // Anchor and cursor start at the same place, so nothing is selected until the pointer
        // moves.
        m_anchorPage = m_cursorPage = hit.first;
        m_anchorChar = m_cursorChar = hit.second;
        m_selecting = true;
    } else {
        // A press beside the text moves the page instead.
        m_anchorPage = m_cursorPage = -1;
        m_anchorChar = m_cursorChar = 0;
        startPan(p);
    }
    viewport()->update();
    if (had)
        emit selectionChanged(false);
}

bool DocumentView::event(QEvent* event)
{
    // Keys the active mode or tool claims before the window's shortcuts see them.
    if (event->type() == QEvent::ShortcutOverride && (prepShortcut(event) || objectShortcut(event)))
        return true;
    return QAbstractScrollArea::event(event);
}

// A running gesture takes the move and ends the method. With none running, the move only changes
// the pointer shape.
void DocumentView::mouseMoveEvent(QMouseEvent* event)
{
    if (prepMove(event) || objectMove(event) || cropMove(event) || linkDragMove(event) || markupMove(event)
        || annotDragMove(event))
        return;
    const QPoint p = viewportPoint(event->position());
    if (m_selecting) {
        // Dragging past the top or bottom edge scrolls by the overshoot.
        QScrollBar* bar = verticalScrollBar();
        // Above the top edge y is negative, so adding it scrolls up: y = -15 takes 15 off the bar.
        // Below a viewport 600 high, y = 620 adds 20.
        if (p.y() < 0)
            bar->setValue(bar->value() + p.y());
        else if (p.y() > viewport()->height())
            bar->setValue(bar->value() + p.y() - viewport()->height());
        // Looked up after the scrolling, so the selection reaches the text now under the pointer.
        const TextPos hit = hitText(p, nullptr, true);
        if (hit.first >= 0 && hit != TextPos{m_cursorPage, m_cursorChar}) {
            m_cursorPage = hit.first;
            m_cursorChar = hit.second;
            viewport()->update();
        }
        return;
    }
    if (m_pan.active) {
        // Start minus current position makes the page follow the hand: 30 pixels to the right
        // lower the scroll value by 30.
        horizontalScrollBar()->setValue(m_pan.startH + m_pan.start.x() - p.x());
        verticalScrollBar()->setValue(m_pan.startV + m_pan.start.y() - p.y());
        return;
    }
    if (zoomToolMove(p))
        return;
    updateCursor(p);
}

void DocumentView::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag is cleared as it is read, so it serves one release only. That release goes no
    // further, even if the editor is not a combo box.
    if (std::exchange(m_edit.listOnRelease, false)) {
        if (auto* combo = qobject_cast<QComboBox*>(m_edit.editor))
            showList(combo);
        return;
    }
    if (prepRelease(event) || objectRelease(event) || cropRelease(event) || linkRelease(event)
        || markupRelease(event) || annotDragRelease(event))
        return;
    const QPoint p = viewportPoint(event->position());
    if (m_band.active) {
        marqueeRelease(p, event->modifiers());
        return;
    }
    m_dynamic.active = false;
    m_loupeDrag.active = false;
    if (m_selecting) {
        m_selecting = false;
        const bool has = hasSelection();
        // Sent after a plain click too, then with false. The new selection is announced here and
        // not during the drag.
        emit selectionChanged(has);
        if (has && m_tool == Select)
            emit textSelectedAt(p);
    }
    if (m_pan.active) {
        m_pan.active = false;
        // Brings back the tool's own pointer in place of the closed hand.
        updateCursor(p);
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void DocumentView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (prepDoubleClick(event) || linkDoubleClick(event))
        return;
    if (m_tool == Polygon || m_tool == Cloud || m_tool == MeasurePerimeter || m_tool == MeasureArea) {
        // For tools that collect points, the double click ends the shape.
        finishPolygon();
        return;
    }
    if (m_tool != Select)
        return;
    const QPoint p = viewportPoint(event->position());
    int page = -1;
    const QString name = annotAt(p, &page);
    if (!name.isEmpty()) {
        emit annotActivated(page, name);
        return;
    }
    bool onChar = false;
    const TextPos hit = hitText(p, &onChar, true);
    if (!onChar)
        return;
    const PageTextPtr text = textFor(hit.first, true);
    if (!text || text->text.isEmpty())
        return;
    const QList<char32_t>& chars = text->text;
    // A hit can lie behind the last character: position 3 in "cat" becomes index 2.
    int i = std::min(hit.second, int(chars.size()) - 1);
    // The position right after a word belongs to that word.
    if (i > 0 && !isWordChar(chars.at(i)) && isWordChar(chars.at(i - 1)))
        --i;
    int first = i;
    int last = i;
    // In "the cat sat" index 5 widens to 4 and 6. A character that belongs to no word is selected
    // alone.
    if (isWordChar(chars.at(i))) {
        while (first > 0 && isWordChar(chars.at(first - 1)))
            --first;
        while (last + 1 < chars.size() && isWordChar(chars.at(last + 1)))
            ++last;
    }
    m_anchorPage = m_cursorPage = hit.first;
    m_anchorChar = first;
    // The cursor stands behind the last character, so "cat" at 4 to 6 is selected as 4 to 7.
    m_cursorChar = last + 1;
    // The release that follows must neither widen the word nor announce the selection again.
    m_selecting = false;
    viewport()->update();
    emit selectionChanged(true);
}

void DocumentView::keyPressEvent(QKeyEvent* event)
{
    if (autoScrolling() && autoScrollKey(event))
        return;
    if (prepKey(event) || linkKey(event) || fieldKey(event) || objectKey(event) || markupKey(event)
        || nudgeSelected(event))
        return;
    QScrollBar* vbar = verticalScrollBar();
    QScrollBar* hbar = horizontalScrollBar();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // In paged mode a step back scrolls until the top of the row is reached, and the next one
    // shows the row before. On the first row nothing happens.
    const auto backward = [&](QAbstractSlider::SliderAction step) {
        if (!paged() || vbar->value() > vbar->minimum())
            vbar->triggerAction(step);
        else if (m_currentRow > 0)
            showRow(m_currentRow - 1, true);
    };
    // The counterpart: only at the very bottom of a paged view does a step turn the page.
    const auto forward = [&](QAbstractSlider::SliderAction step) {
        if (paged() && vbar->value() == vbar->maximum())
            nextPage();
        else
            vbar->triggerAction(step);
    };

    switch (event->key()) {
    case Qt::Key_Space:
        if (shift)
            backward(QAbstractSlider::SliderPageStepSub);
        else
            forward(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_PageDown:
        forward(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_PageUp:
        backward(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_Down:
        forward(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Up:
        backward(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Left:
        // The arrow scrolls sideways while there is room on that side; at the edge, or when the
        // page fits the width, it turns the page.
        if (hbar->maximum() > hbar->minimum() && hbar->value() > hbar->minimum())
            hbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        else
            previousPage();
        break;
    case Qt::Key_Right:
        if (hbar->maximum() > hbar->minimum() && hbar->value() < hbar->maximum())
            hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        else
            nextPage();
        break;
    case Qt::Key_Home:
        jumpToPage(0);
        break;
    case Qt::Key_End:
        jumpToPage(pageCount() - 1);
        break;
    case Qt::Key_Escape:
        // Each press of Escape undoes one thing, in this order: the picked annotation, a running
        // copy, the text selection. With none of them the key goes to the base class.
        if (!m_annotName.isEmpty())
            selectAnnot(-1, QString());
        else if (m_copying)
            cancelCopy();
        else if (hasSelection())
            clearSelection();
        else
            QAbstractScrollArea::keyPressEvent(event);
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Nothing is deleted here; the signal only asks for it, naming the page and the
        // annotation.
        if (!m_annotName.isEmpty())
            emit annotDeleteRequested(m_annotPage, m_annotName);
        else
            QAbstractScrollArea::keyPressEvent(event);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        break;
    }
}

void DocumentView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Sent after the base class has dealt with the focus.
    emit focused();
}
