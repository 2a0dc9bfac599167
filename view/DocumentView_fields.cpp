// Form filling in the page view: the widget cache, hit testing, the field overlay, cursor and
// tooltip, activation by mouse and key, and the Tab order across pages.

#include "DocumentView.h"
#include "DocumentView_p.h"

#include "PdfEngine.h"
#include "Theme.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

using namespace ViewConstants;

// A static member, so one switch serves every DocumentView; paintFields reads it afresh at each
// paint.
bool DocumentView::s_highlightFields = true;

namespace {

// Field flags and annotation flags the view reads.
constexpr int kReadOnly = 0x1;
constexpr int kRequired = 0x2;
constexpr int kEditableCombo = 0x40000;
constexpr int kMultiSelect = 0x200000;
// Same value as kRequired but tested against a different word: this one belongs to annotFlags, the
// others to fieldFlags. Mixing the two would treat required fields as hidden.
constexpr int kHiddenAnnot = 0x2;

// The values must match what the engine puts in FormField::type. activeField and fieldPress also
// test the range PushButton to Signature, so a new type has to lie within those ends or they
// reject it.
enum FieldType { PushButton = 1, CheckBox = 2, Radio = 3, Dropdown = 4, ListBox = 5, Text = 6, Signature = 7 };

const QColor kRequiredFrame(224, 34, 26);

bool opensEditor(int type)
{
    return type == Dropdown || type == ListBox || type == Text;
}

} // namespace

// Decides which fields take part in filling: highlight, hand cursor, Tab stops and focusField all
// ask here. A hidden, read-only, unknown-typed or zero-area widget fails.
bool DocumentView::activeField(const FormField& field)
{
    return !(field.annotFlags & kHiddenAnnot) && !(field.fieldFlags & kReadOnly) && field.type >= PushButton
        && field.type <= Signature && hasArea(field.rect);
}

// Prepare mode keeps the form on even when the caller passes false. The cached lists go too, since
// they may describe the earlier state.
void DocumentView::setHasForm(bool on)
{
    m_hasForm = on || m_prepareMode;
    clearFields();
    viewport()->update();
}

void DocumentView::setHighlightFields(bool on)
{
    s_highlightFields = on;
    viewport()->update();
}

// An empty list means all pages, not none. The list of pages with widgets is dropped in either
// case, because a change on one page can add or remove that page from it. References and pointers
// got from fieldsOn, findField or fieldAt must not be used after this call.
void DocumentView::clearFields(QList<int> pages)
{
    m_fieldPages.reset();
    if (pages.isEmpty()) {
        m_fields.clear();
        return;
    }
    for (int page : pages)
        m_fields.remove(page);
}

// Reads a page's fields from the engine on first use and keeps them until clearFields. The result
// refers to the cache itself, so copy a field before doing anything that may drop the list.
const QList<FormField>& DocumentView::fieldsOn(int page)
{
    static const QList<FormField> none;
    if (!m_hasForm || page < 0 || page >= pageCount())
        return none;
    auto it = m_fields.find(page);
    if (it == m_fields.end()) {
        // When the read is put off, the caller gets an empty list for now and nothing is cached,
        // so a later call still asks the engine. The lambda repeats this same call to fill the
        // cache.
        if (readAfterPaint(LateList::Fields, page, [this, page] { fieldsOn(page); }))
            return none;
        it = m_fields.insert(page, m_engine->formFields(m_doc.id, page));
    }
    return *it;
}

const QList<int>& DocumentView::fieldPages()
{
    if (!m_fieldPages)
        m_fieldPages = m_engine->widgetPages(m_doc.id);
    return *m_fieldPages;
}

// The index is the field's widget number, not its position in the list, hence the search.
const FormField* DocumentView::findField(int page, int index)
{
    for (const FormField& field : fieldsOn(page)) {
        if (field.widget == index)
            return &field;
    }
    return nullptr;
}

// Also returns read-only fields, which fieldPress needs in order to swallow their clicks; callers
// that want only fillable ones check activeField as well. The page is written only on a hit.
const FormField* DocumentView::fieldAt(QPoint viewportPos, int* page)
{
    if (!m_hasForm)
        return nullptr;
    const int p = pageAt(QPointF(viewportPos) - originOffset(), false);
    if (p < 0)
        return nullptr;
    const QPointF at = toDisplayPoint(p, viewportPos);
    const QList<FormField>& fields = fieldsOn(p);
    // Searched from the end, so where widgets overlap the later one in the list wins.
    for (auto it = fields.crbegin(); it != fields.crend(); ++it) {
        if (!(it->annotFlags & kHiddenAnnot) && it->rect.contains(at)) {
            if (page)
                *page = p;
            return &*it;
        }
    }
    return nullptr;
}

QRect DocumentView::fieldViewportRect(int page, const QRectF& rect) const
{
    if (page < 0 || page >= pageCount())
        return {};
    return pageTransform(page).mapRect(rect).translated(originOffset()).toAlignedRect();
}

// Works in content coordinates: pageTransform is applied without the originOffset that
// fieldViewportRect adds, so the painter must arrive already shifted by it.
void DocumentView::paintFields(QPainter& painter)
{
    if (!m_hasForm)
        return;
    painter.save();
    QColor fill = Theme::kAccent;
    fill.setAlpha(46);
    const auto [first, last] = visibleRows(0);
    for (int r = first; r <= last; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            const QTransform toContent = pageTransform(page);
            const QList<FormField>& fields = fieldsOn(page);
            if (s_highlightFields) {
                for (const FormField& field : fields) {
                    // Push buttons get no tint, though they can still show the focus frame below.
                    if (!activeField(field) || field.type == PushButton)
                        continue;
                    const QRectF rect = toContent.mapRect(field.rect);
                    painter.fillRect(rect, fill);
                    if (field.fieldFlags & kRequired) {
                        painter.setPen(QPen(kRequiredFrame, 1.8, Qt::SolidLine));
                        painter.setBrush(Qt::NoBrush);
                        // Drawn half a pixel inside the field's edge, which keeps most of the 1.8
                        // wide pen within the tinted area.
                        painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
                    }
                }
            }
            // An open editor marks the focused field itself, so the dashed frame is left out while
            // one exists.
            if (page != m_fieldFocusPage || m_edit.editor)
                continue;
            for (const FormField& field : fields) {
                if (field.widget != m_fieldFocusIndex)
                    continue;
                painter.setPen(QPen(Theme::kAccent, 1.5, Qt::DashLine));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(toContent.mapRect(field.rect).adjusted(-2, -2, 2, 2));
                break;
            }
        }
    }
    painter.restore();
}

// Besides choosing the cursor, this keeps the viewport's tooltip in step with the field under the
// pointer, setting it only when the text differs. Leaving a field, or moving onto an inactive one,
// clears it.
Qt::CursorShape DocumentView::fieldCursor(QPoint viewportPos)
{
    if (m_prepareMode)
        return Qt::ArrowCursor;
    int page = -1;
    const FormField* field = fieldAt(viewportPos, &page);
    if (field && activeField(*field)) {
        if (viewport()->toolTip() != field->alternateName)
            viewport()->setToolTip(field->alternateName);
        return field->type == Text || (field->type == Dropdown && (field->fieldFlags & kEditableCombo))
                   ? Qt::IBeamCursor
                   : Qt::PointingHandCursor;
    }
    if (!viewport()->toolTip().isEmpty())
        viewport()->setToolTip(QString());
    return Qt::ArrowCursor;
}

// Returns true when the press belongs to a field. A read-only field takes the press and does
// nothing with it; a field of unknown type or without area lets it through.
bool DocumentView::fieldPress(QMouseEvent* event)
{
    int page = -1;
    const FormField* hit = fieldAt(viewportPoint(event->position()), &page);
    if (!hit)
        return false;
    if (hit->fieldFlags & kReadOnly)
        return true;
    if (hit->type < PushButton || hit->type > Signature || !hasArea(hit->rect))
        return false;
    const FormField field = *hit;   // the commit below may drop the cached list
    commitFieldEdit();
    activateField(page, field, true);
    // The press that opens a list box's editor picks the item under the pointer there.
    if (auto* list = qobject_cast<QListWidget*>(m_edit.editor)) {
        // The event position is in this view's viewport coordinates while itemAt wants those of
        // the list's own viewport, so it is mapped first.
        if (QListWidgetItem* item = list->itemAt(list->viewport()->mapFrom(viewport(), event->position().toPoint()))) {
            // With single selection the press is a complete choice and is committed at once.
            // Otherwise it toggles the item and the editor stays open for more.
            if (list->selectionMode() == QAbstractItemView::SingleSelection) {
                list->setCurrentItem(item);
                commitFieldEdit();
            } else {
                item->setSelected(!item->isSelected());
            }
        }
    }
    return true;
}

// Takes the field by value because callers pass entries of the cached list, which a slot run by
// one of these signals may clear before ensureVisible uses the rectangle. With activate false,
// buttons, boxes and signatures only receive the focus, while the other types open their editor
// regardless.
void DocumentView::activateField(int page, FormField field, bool activate)
{
    m_fieldFocusPage = page;
    m_fieldFocusIndex = field.widget;
    switch (field.type) {
    case PushButton:
        if (activate)
            emit fieldButtonPressed(page, field.widget);
        break;
    case CheckBox:
        if (activate)
            emit fieldCheckRequested(page, field.widget, !field.checked);
        break;
    // A radio button is always asked to be on, whereas a check box is asked for the opposite of
    // its state; pressing a chosen radio button does not turn it off.
    case Radio:
        if (activate)
            emit fieldCheckRequested(page, field.widget, true);
        break;
    case Signature:
        if (activate)
            emit signatureFieldClicked(page, field.widget);
        break;
    default:
        openFieldEditor(page, field);
        break;
    }
    ensureVisible(page, field.rect);
    viewport()->update();
}

// Handles keys for a focused field without an open editor. False means the key was not used here.
bool DocumentView::fieldKey(QKeyEvent* event)
{
    if (m_fieldFocusPage < 0 || m_edit.editor)
        return false;
    const FormField* focused = findField(m_fieldFocusPage, m_fieldFocusIndex);
    if (!focused)
        return false;
    // Alt+Down opens a dropdown's or list's editor, as it opens any drop-down list.
    if ((event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))
        && (focused->type == Dropdown || focused->type == ListBox)) {
        activateField(m_fieldFocusPage, *focused, true);
        return true;
    }
    // Up and Down give a closed dropdown or a list its previous or next item, as any list takes
    // them; the page does not scroll. A list that takes several items opens for the keys.
    const bool arrow = !(event->modifiers() & ~Qt::KeypadModifier)
        && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up);
    if (arrow && focused->type == ListBox && (focused->fieldFlags & kMultiSelect)) {
        activateField(m_fieldFocusPage, *focused, true);
        return true;
    }
    if (arrow && (focused->type == Dropdown || focused->type == ListBox)) {
        const QList<int> old = focused->selected;
        const QString oldText = focused->value;
        // In a list of five with nothing selected, current is -1 and both Down and Up lead to item
        // 0. From item 4, Down is clamped back to 4, so no edit is sent, yet the key still counts
        // as used.
        const int current = old.isEmpty() ? -1 : old.first();
        const int next = std::clamp(current + (event->key() == Qt::Key_Down ? 1 : -1), 0,
                                    int(focused->options.size()) - 1);
        if (next >= 0 && next != current)
            emit fieldChoiceEdited(m_fieldFocusPage, m_fieldFocusIndex, old, oldText, {next}, QString());
        return true;
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateField(m_fieldFocusPage, *focused, true);
        return true;
    case Qt::Key_Escape:
        m_fieldFocusPage = -1;
        viewport()->update();
        return true;
    default:
        return false;
    }
}

// Moves the field focus for Tab and Shift+Tab. Qt's own focus chain takes over when no field is
// focused or when the open editor is a fillText one. In all other cases true is returned, even if
// no field is found or the commit is refused, so the keyboard focus stays in the view.
bool DocumentView::focusNextPrevChild(bool next)
{
    if (!m_hasForm || (m_fieldFocusPage < 0 && !m_edit.editor) || (m_edit.editor && m_edit.fillText))
        return QAbstractScrollArea::focusNextPrevChild(next);
    // Read before the commit, since an open editor, not the stored focus, says where the walk
    // starts.
    const int startPage = m_edit.editor ? m_edit.page : m_fieldFocusPage;
    const int startIndex = m_edit.editor ? m_edit.field.widget : m_fieldFocusIndex;
    if (!commitFieldEdit())
        return true;
    const int n = pageCount();
    if (n < 1)
        return true;

    // The pages in the order of the walk: the start page, then (skipping pages without widgets)
    // every other page onwards or backwards, wrapping round, then the start page once more.
    QList<int> order{startPage};
    const QList<int>& withFields = fieldPages();
    // The search needs the engine's page list in ascending order. The split is the start page's
    // place in it, or the place it would have if it holds no widgets.
    const auto at = std::lower_bound(withFields.begin(), withFields.end(), startPage);
    const qsizetype split = at - withFields.begin();
    const qsizetype count = withFields.size();
    for (qsizetype i = 0; i < count; ++i) {
        // With widget pages 0, 2, 5 and start page 2, split is 1. Forwards k runs 1, 2, 0 and the
        // order becomes 2, 5, 0, 2; backwards k runs 0, 2, 1 and it becomes 2, 0, 5, 2. The added
        // count keeps the remainder from going negative.
        const qsizetype k = next ? (split + i) % count : ((split - 1 - i) % count + count) % count;
        const int p = withFields.at(k);
        if (p != startPage && p >= 0 && p < n)
            order.append(p);
    }
    order.append(startPage);

    for (qsizetype pass = 0; pass < order.size(); ++pass) {
        const int page = order.at(pass);
        // A copy, so that reversing it leaves the cached order alone.
        QList<FormField> fields = fieldsOn(page);
        if (!next)
            std::reverse(fields.begin(), fields.end());
        for (const FormField& field : fields) {
            if (!activeField(field))
                continue;
            // The first pass takes only fields beyond the start one by widget number. The last
            // pass over the same page has no such limit, so the walk wraps round and a lone field
            // gets the focus back.
            if (pass == 0 && (next ? field.widget <= startIndex : field.widget >= startIndex))
                continue;
            m_fieldFocusPage = page;
            m_fieldFocusIndex = field.widget;
            if (opensEditor(field.type)) {
                // Raised just around this call, which sets an editor reached by Tab apart from one
                // opened by press, key or focusField.
                m_listClosed = true;
                openFieldEditor(page, field);
                m_listClosed = false;
            }
            ensureVisible(page, field.rect);
            viewport()->update();
            return true;
        }
    }
    return true;
}

// Focuses a field without pressing it: unlike activateField, it emits no signal for buttons or
// check boxes. On false the focus fields keep their values, whether the field is absent, inactive
// or the commit was refused.
bool DocumentView::focusField(int page, int index)
{
    const FormField* found = findField(page, index);
    if (!found || !activeField(*found))
        return false;
    const FormField field = *found;
    if (!commitFieldEdit())
        return false;
    m_fieldFocusPage = page;
    m_fieldFocusIndex = index;
    if (opensEditor(field.type))
        openFieldEditor(page, field);
    ensureVisible(page, field.rect);
    viewport()->update();
    return true;
}

// nth counts from zero over all pages in order, among widgets sharing the name: 1 gives the second
// such widget. A miss gives (-1, -1).
QPoint DocumentView::fieldCenter(const QString& name, int nth)
{
    int seen = 0;
    for (int page = 0; page < pageCount(); ++page) {
        for (const FormField& field : fieldsOn(page)) {
            if (field.name != name)
                continue;
            if (seen++ == nth)
                return fieldCenterAt(page, field.widget);
        }
    }
    return {-1, -1};
}

QPoint DocumentView::fieldCenterAt(int page, int index)
{
    const FormField* field = findField(page, index);
    if (!field)
        return {-1, -1};
    const QRectF rect = field->rect;
    // May scroll, so the viewport rectangle has to be computed after it; the page rectangle was
    // copied beforehand for the same reason of order.
    ensureVisible(page, rect);
    const QRect r = fieldViewportRect(page, rect);
    // QRect::right() is left + width - 1, so a field at left 10 and 5 wide gives (10 + 14) / 2 =
    // 12, its middle pixel.
    return {(r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2};
}
