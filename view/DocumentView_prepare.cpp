// Prepare-form mode in the page view: every widget of the visible pages as a labelled box, picked
// with a click, Ctrl+click or a band, moved and resized with the mouse, its handles or the arrow
// keys. The view changes nothing; it emits the new places and the requests of the keys.

#include "DocumentView.h"
#include "DocumentView_p.h"

#include "Theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace ViewConstants;

namespace {

// Turns mouse and key events into a selection of widgets and into proposed rectangles, and paints
// both. m_fieldSel holds the selection as (page, widget) pairs; m_prep holds the gesture in
// progress, where kind 0 is idle, 1 a press on a widget, 2 a move, 3 a resize and 4 a band.
// prepPress chooses the kind, prepMove follows the pointer, and prepRelease returns to 0 and emits
// the result. During a drag the fields keep their old rectangles and only prepRectAfterDrag gives
// the shifted ones, so a new place lasts only if the receiver of fieldsPlaced changes the fields.
constexpr int kHiddenAnnot = 0x2;
// A widget is hit this many points outside its rectangle too.
constexpr double kHitMargin = 2;
// A handle is hit within this many pixels of its centre, both ways.
constexpr int kPrepHandleReach = 6;
// Drawn 3.5 pixels to each side of the centre, while kPrepHandleReach accepts 6, so a near miss
// still takes the handle.
constexpr double kPrepHandleSize = 7;
// A press becomes a move after this much travel (horizontal plus vertical pixels).
constexpr int kPrepMoveStart = 4;
// No resize makes a widget narrower or lower than this many points.
constexpr double kMinFieldSide = 4;
// A band smaller than this both ways selects nothing.
constexpr int kMinBand = 4;

QColor selectedFrame()
{
    return Theme::kAccent.darker(130);
}

bool isSelectAll(QKeyEvent* event)
{
    return event->matches(QKeySequence::SelectAll);
}

} // namespace

// The field's own name wins; an unnamed field gets a word for its type.
QString DocumentView::prepLabel(const FormField& field)
{
    if (!field.name.isEmpty())
        return field.name;
    static const char* const kWords[] = {"Button", "Check box", "Radio", "Dropdown", "List", "Text", "Signature"};
    // The order of kWords is tied to the type numbers: type 1 gives "Button", type 4 "Dropdown". A
    // number outside 1 to 7 falls through to "Text" instead of reading past the array.
    if (field.type >= 1 && field.type <= 7)
        return tr(kWords[field.type - 1]);
    return tr("Text");
}

// Entering and leaving both drop the selection, any drag and the loaded fields. The selection is
// cleared directly, so fieldSelectionChanged is not emitted here.
void DocumentView::setPrepareMode(bool on)
{
    if (on == m_prepareMode)
        return;
    // Must come first: an edit still open belongs to a field that clearFields() is about to drop.
    commitFieldEdit();
    m_prepareMode = on;
    m_fieldSel.clear();
    m_prep = PrepDrag();
    if (on)
        m_hasForm = true;
    clearFields();
    m_linkPending = false;
    viewport()->update();
}

// Replaces the whole selection and emits even when the list is the same. The list comes by value,
// so m_fieldSel itself may be passed. Its order matters: prepMove takes the page of a drag from
// the first entry.
void DocumentView::selectFields(QList<std::pair<int, int>> widgets)
{
    m_fieldSel = std::move(widgets);
    viewport()->update();
    emit fieldSelectionChanged();
}

const FormField* DocumentView::prepField(int page, int index)
{
    return findField(page, index);
}

// Writes page and index only on a hit; on false they keep what the caller put there.
bool DocumentView::prepHit(QPoint viewportPos, int* page, int* index)
{
    const int p = pageAt(QPointF(viewportPos) - originOffset(), false);
    if (p < 0)
        return false;
    const QPointF at = toDisplayPoint(p, viewportPos);
    const QList<FormField>& fields = fieldsOn(p);
    // Backwards, because paintPrepare draws the list forwards: where widgets overlap, the one
    // painted last, on top, is the one picked.
    for (auto it = fields.crbegin(); it != fields.crend(); ++it) {
        if (it->rect.adjusted(-kHitMargin, -kHitMargin, kHitMargin, kHitMargin).contains(at)) {
            *page = p;
            *index = it->widget;
            return true;
        }
    }
    return false;
}

// Handles exist only while exactly one widget is selected. The test is done in content pixels, so
// the reach is the same at every zoom. On a small widget the squares overlap and the lowest handle
// number wins. A result of 0 or more also proves that the selected field was found.
int DocumentView::prepHandleAt(QPoint viewportPos)
{
    if (m_fieldSel.size() != 1)
        return -1;
    const auto [page, index] = m_fieldSel.first();
    const FormField* field = prepField(page, index);
    if (!field)
        return -1;
    const QList<QPointF> points = handlePointsOn(page, field->rect);
    const QPointF at = QPointF(viewportPos) - originOffset();
    for (int handle = 0; handle < 8; ++handle) {
        const QPointF d = points.at(handle) - at;
        if (std::abs(d.x()) <= kPrepHandleReach && std::abs(d.y()) <= kPrepHandleReach)
            return handle;
    }
    return -1;
}

// The reverse of prepHandleAt: the viewport position of a handle's centre, or (-1, -1) when there
// is no single selected field or no such handle.
QPoint DocumentView::fieldHandlePos(int handle)
{
    if (m_fieldSel.size() != 1 || handle < 0 || handle > 7)
        return {-1, -1};
    const auto [page, index] = m_fieldSel.first();
    const FormField* field = prepField(page, index);
    if (!field)
        return {-1, -1};
    return viewportPoint(handlePointsOn(page, field->rect).at(handle) + originOffset());
}

// Looks only at fields already in m_fields and gives a null rectangle if the page or widget is not
// there. It does not check the selection: during a drag it must be asked only about selected
// widgets, or an unselected one would appear to move too.
QRectF DocumentView::prepRectAfterDrag(int page, int index) const
{
    const auto it = m_fields.constFind(page);
    if (it == m_fields.constEnd())
        return {};
    for (const FormField& field : *it) {
        if (field.widget != index)
            continue;
        if (m_prep.kind == 3)
            return m_prep.resizeRect;
        if (m_prep.kind == 2)
            return field.rect.translated(m_prep.delta);
        return field.rect;
    }
    return {};
}

// Handles run clockwise from the top left corner: 0, 2, 4 and 6 are corners, 1, 3, 5 and 7 the
// sides between, so a corner passes two of the blocks below. A widget that already sticks out of
// the page may keep its overhang but not enlarge it. With a negative page size only the least side
// is enforced.
QRectF DocumentView::prepResized(const QRectF& rect, QPointF delta) const
{
    const int h = m_prep.handle;
    const QSizeF bounds = pageBounds(m_fieldSel.isEmpty() ? -1 : m_fieldSel.first().first);
    const bool inside = bounds.width() >= 0 && bounds.height() >= 0;
    double left = rect.left(), top = rect.top(), right = rect.right(), bottom = rect.bottom();
    // Each edge the handle holds follows the pointer, no further than the page's edge and never
    // closer than the least side to the edge that stays.
    if (h == 0 || h == 6 || h == 7) {
        // With left 10 and right 50, a delta of 45 gives 55, held at 46 by the least side; a delta
        // of -30 gives -20, which the page's edge then raises to 0.
        left = std::min(left + delta.x(), right - kMinFieldSide);
        if (inside)
            left = std::max(left, std::min(0.0, rect.left()));
    }
    if (h == 2 || h == 3 || h == 4) {
        right = std::max(right + delta.x(), left + kMinFieldSide);
        if (inside)
            right = std::min(right, std::max(bounds.width(), rect.right()));
    }
    if (h == 0 || h == 1 || h == 2) {
        top = std::min(top + delta.y(), bottom - kMinFieldSide);
        if (inside)
            top = std::max(top, std::min(0.0, rect.top()));
    }
    if (h == 4 || h == 5 || h == 6) {
        bottom = std::max(bottom + delta.y(), top + kMinFieldSide);
        if (inside)
            bottom = std::min(bottom, std::max(bounds.height(), rect.bottom()));
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Handles are tried before widgets, since they lie on the frame and would otherwise count as a
// press on the widget. Then come widgets, and a press on empty space starts a band.
bool DocumentView::prepPress(QMouseEvent* event)
{
    if (!m_prepareMode || (m_tool != Select && m_tool != Hand))
        return false;
    const QPoint p = viewportPoint(event->position());
    m_prep = PrepDrag();
    m_prep.press = p;
    const int handle = prepHandleAt(p);
    if (handle >= 0) {
        const auto [page, index] = m_fieldSel.first();
        m_prep.kind = 3;
        m_prep.handle = handle;
        // No null check is needed, as prepHandleAt has just found this same field.
        m_prep.resizeRect = prepField(page, index)->rect;
        m_prep.pressPage = toDisplayPoint(page, p);
        return true;
    }
    int page = -1;
    int index = -1;
    if (prepHit(p, &page, &index)) {
        const std::pair<int, int> hit{page, index};
        // Ctrl+click only toggles the widget. The kind stays 0, so moving on with the button down
        // drags nothing.
        if (event->modifiers() & Qt::ControlModifier) {
            if (m_fieldSel.contains(hit))
                m_fieldSel.removeAll(hit);
            else
                m_fieldSel.append(hit);
            selectFields(m_fieldSel);
            return true;
        }
        // A press on a widget already selected keeps the group, so that the group can be dragged.
        if (!m_fieldSel.contains(hit))
            selectFields({hit});
        // A drag has one delta, in the points of one page, so widgets selected on other pages
        // leave the selection here.
        QList<std::pair<int, int>> onPage;
        for (const auto& entry : m_fieldSel) {
            if (entry.first == page)
                onPage.append(entry);
        }
        if (onPage != m_fieldSel)
            selectFields(onPage);
        m_prep.kind = 1;
        m_prep.pressPage = toDisplayPoint(page, p);
        return true;
    }
    if (!(event->modifiers() & Qt::ControlModifier) && !m_fieldSel.isEmpty())
        selectFields({});
    m_prep.kind = 4;
    m_prep.bandEnd = p;
    return true;
}

bool DocumentView::prepMove(QMouseEvent* event)
{
    if (!m_prepareMode)
        return false;
    const QPoint p = viewportPoint(event->position());
    switch (m_prep.kind) {
    case 4:
        m_prep.bandEnd = p;
        viewport()->update();
        return true;
    case 0: {
        if (m_tool != Select && m_tool != Hand)
            return false;
        Qt::CursorShape shape = Qt::ArrowCursor;
        int page = -1;
        int index = -1;
        if (const int handle = prepHandleAt(p); handle >= 0)
            shape = handleCursor(handle);
        else if (prepHit(p, &page, &index))
            shape = Qt::SizeAllCursor;
        viewport()->setCursor(shape);
        return true;
    }
    default:
        break;
    }
    // The selection can be emptied in mid-drag, by Esc for instance; then there is nothing to
    // move, and first() would have no entry.
    if (m_fieldSel.isEmpty())
        return true;
    const int page = m_fieldSel.first().first;
    const QPointF at = toDisplayPoint(page, p);
    if (m_prep.kind == 1) {
        // From (100, 100), a pointer at (102, 101) has travelled 3 and is still a click; at (102,
        // 102) it is 4 and the move starts. Once kind is 2 it stays so, even if the pointer comes
        // back.
        if ((p - m_prep.press).manhattanLength() < kPrepMoveStart)
            return true;
        m_prep.kind = 2;
    }
    if (m_prep.kind == 2) {
        // The widgets move together and stay inside their page.
        QPointF delta = at - m_prep.pressPage;
        const QSizeF bounds = pageBounds(page);
        // Each widget passes on the distance it could really go, so the delta left at the end
        // suits them all. With left edges at 5 and 20 and a drag of -12, the first stops at the
        // page's edge and leaves -5 for both.
        for (const auto& [p2, index] : m_fieldSel) {
            if (const FormField* field = prepField(p2, index); field && p2 == page)
                delta = movedRect(field->rect, delta, bounds).topLeft() - field->rect.topLeft();
        }
        m_prep.delta = delta;
    } else if (m_prep.kind == 3) {
        const auto [p3, index] = m_fieldSel.first();
        if (const FormField* field = prepField(p3, index))
            m_prep.resizeRect = prepResized(field->rect, at - m_prep.pressPage);
    }
    viewport()->update();
    return true;
}

bool DocumentView::prepRelease(QMouseEvent* event)
{
    if (!m_prepareMode || m_prep.kind == 0)
        return false;
    const PrepDrag drag = m_prep;
    // Back to idle before any signal goes out, so that slots and repaints find no drag; the rest
    // works on the copy.
    m_prep.kind = 0;
    QList<FieldPlace> places;
    if (drag.kind == 4) {
        const QRect band = QRect(drag.press, viewportPoint(event->position())).normalized();
        // QRect counts both end pixels: a drag right from x 10 to 13 is 4 wide and selects
        // nothing, to 14 is 5 and counts. One side long enough will do.
        if (band.width() > kMinBand || band.height() > kMinBand) {
            QList<std::pair<int, int>> picked;
            if (event->modifiers() & Qt::ControlModifier)
                picked = m_fieldSel;
            const auto [first, last] = visibleRows(0);
            for (int r = first; r <= last; ++r) {
                const Row& row = m_rows.at(r);
                for (int page = row.first; page < row.first + row.count; ++page) {
                    for (const FormField& field : fieldsOn(page)) {
                        const std::pair<int, int> entry{page, field.widget};
                        // Touching the band is enough. The contains test keeps widgets that Ctrl
                        // carried over from being listed twice.
                        if (fieldViewportRect(page, field.rect).intersects(band) && !picked.contains(entry))
                            picked.append(entry);
                    }
                }
            }
            selectFields(picked);
        }
    } else if (drag.kind == 3 && m_fieldSel.size() == 1) {
        const auto [page, index] = m_fieldSel.first();
        const FormField* field = prepField(page, index);
        // A press and release on a handle changes nothing and asks for nothing.
        if (field && changedBeyond(drag.resizeRect, field->rect, kMinChange))
            places.append({page, index, drag.resizeRect});
    } else if (drag.kind == 2 && drag.delta != QPointF()) {
        for (const auto& [page, index] : m_fieldSel) {
            if (const FormField* field = prepField(page, index))
                places.append({page, index, field->rect.translated(drag.delta)});
        }
    }
    viewport()->update();
    if (!places.isEmpty())
        emit fieldsPlaced(places);
    return true;
}

bool DocumentView::prepDoubleClick(QMouseEvent* event)
{
    if (!m_prepareMode)
        return false;
    int page = -1;
    int index = -1;
    if (prepHit(viewportPoint(event->position()), &page, &index)) {
        selectFields({{page, index}});
        emit fieldPropertiesRequested(page, index);
    }
    return true;
}

// Unlike a drag, each widget is moved on its own, by 1 point or 10 with Shift, and one that cannot
// move is left out while the others go.
QList<DocumentView::FieldPlace> DocumentView::prepNudged(QKeyEvent* event)
{
    QList<FieldPlace> places;
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    for (const auto& [page, index] : m_fieldSel) {
        const FormField* field = prepField(page, index);
        // The arrow's direction on screen, whatever way the page is turned.
        const std::optional<QPointF> direction = nudgeDirection(page, event->key());
        if (!field || !direction)
            continue;
        const QRectF to = movedRect(field->rect, *direction * step, pageBounds(page));
        if (changedBeyond(to, field->rect, kMinChange))
            places.append({page, index, to});
    }
    return places;
}

// Select all works without a selection and replaces it with the current page's widgets; the other
// keys need one. Arrows count as used even when nothing could move.
bool DocumentView::prepKey(QKeyEvent* event)
{
    if (!m_prepareMode)
        return false;
    if (isSelectAll(event)) {
        QList<std::pair<int, int>> all;
        for (const FormField& field : fieldsOn(m_currentPage))
            all.append({m_currentPage, field.widget});
        selectFields(all);
        return true;
    }
    if (m_fieldSel.isEmpty())
        return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        selectFields({});
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit fieldPropertiesRequested(m_fieldSel.first().first, m_fieldSel.first().second);
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        emit fieldsDeleteRequested(m_fieldSel);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const QList<FieldPlace> places = prepNudged(event);
        if (!places.isEmpty())
            emit fieldsPlaced(places);
        return true;
    }
    default:
        return false;
    }
}

// Accepting a ShortcutOverride makes Qt deliver the key as a normal press instead of firing a
// shortcut, and prepKey then acts on it. A key added there must be listed here too if the window
// binds it.
bool DocumentView::prepShortcut(QEvent* event)
{
    // In prepare mode the keys of the selection belong to the view, also those the window
    // binds (Ctrl+A selects text there, Delete deletes pages or comments).
    if (m_prepareMode && !m_edit.editor) {
        // The cast is unchecked, so callers may pass only key events.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool arrows = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up
                            || key->key() == Qt::Key_Down;
        const bool onSelection = !m_fieldSel.isEmpty()
                                 && (arrows || key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace
                                     || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
                                     || key->key() == Qt::Key_Escape);
        if (isSelectAll(key) || onSelection) {
            event->accept();
            return true;
        }
    }
    return false;
}

void DocumentView::paintPrepare(QPainter& painter)
{
    painter.save();
    QFont font = this->font();
    // The label grows with the zoom within limits: at 1.5 pixels per point it is 10 pixels, at 1
    // it is held up to 9 and at 3 down to 13.
    font.setPixelSize(std::clamp(int(m_zoom * kPixelsPerPoint * 7), 9, 13));
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    QColor fill = Theme::kAccent;
    fill.setAlpha(34);
    const auto [first, last] = visibleRows(0);
    for (int r = first; r <= last; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            const QTransform toContent = pageTransform(page);
            for (const FormField& field : fieldsOn(page)) {
                const bool selected = m_fieldSel.contains(std::pair<int, int>{page, field.widget});
                const QRectF rect =
                    toContent.mapRect(selected ? prepRectAfterDrag(page, field.widget) : field.rect);
                painter.fillRect(rect, fill);
                const QColor frame = selected ? selectedFrame() : Theme::kAccent;
                painter.setBrush(Qt::NoBrush);
                // A field with the hidden flag is still drawn and can be picked in this mode; the
                // dashes tell it apart.
                painter.setPen(QPen(frame, selected ? 2 : 1,
                                    (field.annotFlags & kHiddenAnnot) ? Qt::DashLine : Qt::SolidLine));
                painter.drawRect(rect);

                const QString label = prepLabel(field);
                const double advance = metrics.horizontalAdvance(label);
                const double lineHeight = metrics.height();
                QRectF box(rect.topLeft(), QSizeF(advance + 6, lineHeight + 2));
                // A label that does not fit inside goes above the frame, one pixel clear of it, so
                // that it does not cover a small field. With a line height of 12, a field lower
                // than 16 pixels gets this.
                if (rect.height() < lineHeight + 4 || rect.width() < advance + 6)
                    box.moveTop(rect.top() - 1 - box.height());
                painter.fillRect(box, frame);
                painter.setPen(Qt::white);
                painter.drawText(box.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
            }
        }
    }
    // Handles follow the rectangle during a resize but are left out during a move.
    if (m_fieldSel.size() == 1 && m_prep.kind != 2) {
        const auto [page, index] = m_fieldSel.first();
        const QRectF rect = prepRectAfterDrag(page, index);
        if (!rect.isNull()) {
            painter.setPen(QPen(selectedFrame(), 1, Qt::SolidLine));
            painter.setBrush(Qt::white);
            for (const QPointF& c : handlePointsOn(page, rect))
                painter.drawRect(QRectF(c.x() - kPrepHandleSize / 2, c.y() - kPrepHandleSize / 2, kPrepHandleSize,
                                        kPrepHandleSize));
        }
    }
    if (m_prep.kind == 4) {
        // The band's corners are viewport pixels, while all the rest is painted in content
        // coordinates, hence the transform is reset for it and restored after.
        painter.save();
        painter.resetTransform();
        QColor band = Theme::kAccent;
        band.setAlpha(40);
        painter.setBrush(band);
        painter.setPen(QPen(Theme::kAccent, 1, Qt::DashLine));
        painter.drawRect(QRect(m_prep.press, m_prep.bandEnd).normalized());
        painter.restore();
    }
    painter.restore();
}
