// In-place editors of the page view: a Qt editor laid over a text, dropdown or list widget (or at
// the point of a Fill & Sign text), its keys, commit and cancel.

#include "DocumentView.h"

#include "FormFormat.h"
#include "FormScripts.h"
#include "Icons.h"
#include "Identity.h"
#include "Platform.h"
#include "Theme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPassword = 0x2000;
constexpr int kMultiLine = 0x1000;
constexpr int kEditableCombo = 0x40000;
constexpr int kMultiSelect = 0x200000;

enum FieldType { Dropdown = 4, ListBox = 5, Text = 6 };

constexpr int kListMinHeight = 60;
// A list box's rows as the page draws them: the standard face's height (ascent 1.075 and descent
// 0.299 of the size) with a gap of 0.15 of it, at 12 points when the field's size is automatic.
constexpr double kListRowFactor = 1.374 * 1.15;
constexpr double kListAutoSize = 12;

// Dark ink on white, as on the page; what is selected, in the text or in a dropdown's open list,
// white on the accent, whichever theme the window has.
QString fieldStyle()
{
    return QStringLiteral("background:#ffffff; color:#111111; border:2px solid %1; selection-background-color:%1; "
                          "selection-color:#ffffff;")
        .arg(Theme::kAccent.name());
}

QString fillStyle()
{
    return QStringLiteral("background:rgba(255,255,255,230); color:#111111; border:1px dashed %1;")
        .arg(Theme::kAccent.name());
}

// The identity values as suggestions: case-insensitive, matching anywhere, in a popup.
QCompleter* suggestionCompleter(QLineEdit* edit, const QString& name, const QString& tooltip)
{
    const QList<QString> values = Identity::suggestions(name, tooltip);
    if (values.isEmpty())
        return nullptr;
    auto* completer = new QCompleter(QStringList(values), edit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    edit->setCompleter(completer);
    return completer;
}

// Whether the editor's own behaviour for a person's input applies: always outside test mode, and
// in a scripted run whose window takes real input.
bool personalInput()
{
    return !Platform::testMode() || Platform::liveInput();
}

// Whether `widget` is the editor or lies inside it, its popups (a dropdown's list) included.
bool withinEditor(const QWidget* editor, const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == editor)
            return true;
    }
    return false;
}

// The height a text editor needs to show a whole line of its font: a line edit's size hint (its
// frame from the style sheet included), a text box's line spacing with its frame and margins.
int textEditorHeight(const QWidget* editor)
{
    if (auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->sizeHint().height();
    if (auto* box = qobject_cast<const QPlainTextEdit*>(editor)) {
        const int margin = int(std::ceil(box->document()->documentMargin()));
        return box->fontMetrics().lineSpacing() + 2 * (margin + box->frameWidth() + 2);
    }
    return 0;
}

// Text a key types: printable, without Ctrl, Alt or Meta.
bool typedText(const QKeyEvent* key)
{
    if (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
        return false;
    const QString text = key->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

// Whether `line` takes the key as an edit of its text, before any shortcut of the window.
bool editsText(QLineEdit* line, const QKeyEvent* key)
{
    QKeyEvent probe(QEvent::ShortcutOverride, key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
    probe.ignore();
    static_cast<QObject*>(line)->event(&probe);
    return probe.isAccepted();
}

// A plain letter or digit: what a list or dropdown searches with, never a window shortcut while
// an editor has the focus.
bool plainCharacter(const QKeyEvent* key)
{
    return typedText(key) && key->text().size() == 1 && key->text().at(0).isLetterOrNumber();
}

} // namespace

QFont DocumentView::editorFont(double points) const
{
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(std::max(7, int(points * m_zoom * 96.0 / 72.0 + 0.5)));
    return font;
}

void DocumentView::resetEdit()
{
    m_edit = FieldEdit();
}

void DocumentView::openFieldEditor(int page, const FormField& field)
{
    closeEditor();
    resetEdit();
    m_edit.page = page;
    m_edit.field = field;
    m_edit.oldText = field.value;
    m_edit.oldSelected = field.selected;

    double size = field.fontSize > 0 ? field.fontSize : std::clamp(field.rect.height() * 0.62, 7.0, 12.0);
    QWidget* editor = nullptr;
    if (field.type == Dropdown) {
        size = std::min(size, 12.0);
        auto* combo = new QComboBox(viewport());
        combo->addItems(QStringList(field.options));
        combo->setEditable(field.fieldFlags & kEditableCombo);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCurrentIndex(-1);
        if (!field.selected.isEmpty())
            combo->setCurrentIndex(field.selected.first());
        else if (combo->isEditable())
            combo->setEditText(field.value);
        if (QLineEdit* line = combo->lineEdit()) {
            line->setCompleter(nullptr);
            // What is typed first replaces the shown value, as in a text field's editor.
            line->selectAll();
            line->installEventFilter(this);
            connect(line, &QLineEdit::returnPressed, this, &DocumentView::commitFieldEdit);
        }
        // A letter typed into the closed list picks the next item that begins with it: a search,
        // which Qt also reports as an activation, but no choice yet.
        connect(combo, &QComboBox::activated, this, [this, combo] {
            if (!m_keySearch)
                commitChoice(combo);
        });
        // Opened by a press, the list waits for the release: shown at once, it would lie under
        // the pointer and the release would choose the item there and close it again.
        // Reached by Tab, or opened again after a choice, the list stays closed, so that the next
        // Tab goes on to the next field and typing goes into the text.
        if (personalInput() && !m_listClosed) {
            if (QGuiApplication::mouseButtons() != Qt::NoButton)
                m_edit.listOnRelease = true;
            else
                QTimer::singleShot(0, combo, [combo] { showList(combo); });
        }
        combo->view()->installEventFilter(this);
        editor = combo;
    } else if (field.type == ListBox) {
        size = std::min(size, 12.0);
        auto* list = new QListWidget(viewport());
        list->addItems(QStringList(field.options));
        const bool multiple = field.fieldFlags & kMultiSelect;
        list->setSelectionMode(multiple ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
        for (int row : field.selected) {
            if (QListWidgetItem* item = list->item(row))
                item->setSelected(true);
        }
        if (!field.selected.isEmpty() && list->item(field.selected.first()))
            list->scrollToItem(list->item(field.selected.first()));
        if (!multiple)
            connect(list, &QListWidget::itemClicked, this, &DocumentView::commitFieldEdit);
        // The rows lie where the page draws them, so the item under the pointer is the one a
        // click picks: as high as the page's rows, and no horizontal scroll bar over the last.
        const double drawn = field.fontSize > 0 ? field.fontSize : kListAutoSize;
        const int rowHeight = std::max(1, int(std::lround(drawn * kListRowFactor * m_zoom * 96.0 / 72.0)));
        list->setUniformItemSizes(true);
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setSizeHint(QSize(fieldViewportRect(page, field.rect).width(), rowHeight));
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor = list;
    } else if (field.type == Text && (field.fieldFlags & kMultiLine)) {
        auto* text = new QPlainTextEdit(viewport());
        text->setPlainText(field.value);
        text->setTabChangesFocus(true);
        text->setFrameStyle(QFrame::NoFrame);
        text->moveCursor(QTextCursor::End);
        editor = text;
    } else if (field.type == Text) {
        auto* line = new QLineEdit(viewport());
        QString value = field.value;
        QString accepted;
        if (!field.keystroke.isEmpty()
            && FormScripts::accept(field.keystroke, field.name, field.value, &accepted, nullptr))
            value = accepted;
        line->setText(value);
        line->setFrame(false);
        if (field.fieldFlags & kPassword)
            line->setEchoMode(QLineEdit::Password);
        if (field.maxLen > 0)
            line->setMaxLength(field.maxLen);
        line->selectAll();
        connect(line, &QLineEdit::returnPressed, this, &DocumentView::commitFieldEdit);
        if (!(field.fieldFlags & kPassword)) {
            m_edit.completer = suggestionCompleter(line, field.name, field.alternateName);
            if (m_edit.completer && field.value.isEmpty()) {
                QCompleter* completer = m_edit.completer;
                QTimer::singleShot(0, completer, [completer] {
                    completer->setCompletionPrefix(QString());
                    completer->complete();
                });
            }
        }
        m_edit.datePattern = FormFormat::dateFormat(field);
        if (!m_edit.datePattern.isEmpty()) {
            QAction* pick = line->addAction(Icons::get(QStringLiteral("calendar")), QLineEdit::TrailingPosition);
            pick->setToolTip(tr("Pick a date"));
            connect(pick, &QAction::triggered, this, &DocumentView::showCalendar);
            line->setPlaceholderText(tr("Date: %1").arg(m_edit.datePattern));
        }
        editor = line;
    } else {
        return;
    }

    editor->setFont(editorFont(size));
    editor->setStyleSheet(fieldStyle());
    editor->installEventFilter(this);
    m_edit.editor = editor;
    placeEditor();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

void DocumentView::showList(QComboBox* combo)
{
    // Qt drops the selection of an editable dropdown's text as its list shows; it is kept, so
    // that what is typed into the open list replaces the selected value as it would in the text.
    QLineEdit* line = combo->lineEdit();
    const int start = line ? line->selectionStart() : -1;
    const int length = line ? line->selectionLength() : 0;
    combo->showPopup();
    if (line && start >= 0)
        line->setSelection(start, length);
}

void DocumentView::commitChoice(QComboBox* combo)
{
    // Return in an editable dropdown's text ends the edit with what it shows. An item chosen
    // from its list (or by the arrows or the wheel) is committed too, and the field stays in
    // the editor, opened again on the value it holds now with its text selected: what is typed
    // next replaces the item, as in a text field, instead of reaching the window's keys.
    const bool stay = combo->isEditable() && !m_lineReturn;
    const int page = m_edit.page;
    const int widget = m_edit.field.widget;
    commitFieldEdit();
    if (!stay || m_edit.editor)
        return;
    const FormField* now = findField(page, widget);
    if (!now || !activeField(*now))
        return;
    const FormField field = *now;
    const QScopedValueRollback closed(m_listClosed, true);
    openFieldEditor(page, field);
}

void DocumentView::editFillText(int page, QPointF topLeft, double fontSize, QString initial, QString annotName)
{
    if (!commitFieldEdit())
        return;
    resetEdit();
    m_edit.page = page;
    m_edit.fillText = true;
    m_edit.topLeft = topLeft;
    m_edit.fontSize = fontSize;
    m_edit.annotName = annotName;
    m_edit.oldText = initial;

    auto* line = new QLineEdit(viewport());
    line->setText(initial);
    line->setFrame(false);
    line->setFont(editorFont(fontSize));
    line->setStyleSheet(fillStyle());
    line->selectAll();
    connect(line, &QLineEdit::returnPressed, this, &DocumentView::commitFieldEdit);
    connect(line, &QLineEdit::textChanged, this, &DocumentView::placeEditor);
    m_edit.completer = suggestionCompleter(line, QString(), QString());
    line->installEventFilter(this);
    m_edit.editor = line;
    placeEditor();
    line->show();
    line->setFocus(Qt::OtherFocusReason);
}

void DocumentView::placeEditor()
{
    QWidget* editor = m_edit.editor;
    if (!editor || m_edit.page < 0 || m_edit.page >= pageCount())
        return;
    QRect geometry;
    if (m_edit.fillText) {
        const QFont font = editorFont(m_edit.fontSize);
        if (editor->font() != font)
            editor->setFont(font);
        const QFontMetrics metrics(font);
        const QString text = static_cast<QLineEdit*>(editor)->text();
        const int width = std::max(metrics.horizontalAdvance(text + QStringLiteral("WW")),
                                   int(m_zoom * 96.0 / 72.0 * 60.0 / 1.33));
        const QPointF at = pageTransform(m_edit.page).map(m_edit.topLeft) + originOffset();
        const QPoint p(int(std::lround(at.x())), int(std::lround(at.y())));
        geometry = QRect(p.x() - 3, p.y() - 2, width, metrics.height() + 6);
    } else {
        QRect r = fieldViewportRect(m_edit.page, m_edit.field.rect);
        if (m_edit.field.type == Dropdown) {
            r.setHeight(std::max(r.height(), editor->sizeHint().height()));
        } else if (m_edit.field.type == ListBox) {
            r.setHeight(std::max(r.height(), kListMinHeight));
        } else if (const int needed = textEditorHeight(editor); r.height() < needed) {
            // A short field's editor grows about the field's middle until its text fits.
            r = QRect(r.left(), r.center().y() - needed / 2, r.width(), needed);
        }
        geometry = r.adjusted(-1, -1, 1, 1);
    }
    if (editor->geometry() != geometry)
        editor->setGeometry(geometry);
}

void DocumentView::showCalendar()
{
    auto* line = qobject_cast<QLineEdit*>(m_edit.editor);
    if (!line || m_edit.fillText || m_edit.datePattern.isEmpty())
        return;
    auto* calendar = new QCalendarWidget(this);
    calendar->setWindowFlags(Qt::Popup);
    calendar->setAttribute(Qt::WA_DeleteOnClose);
    const QDateTime typed = FormFormat::parseDateTime(line->text(), m_edit.datePattern);
    calendar->setSelectedDate(typed.isValid() ? typed.date() : QDate::currentDate());
    calendar->move(line->mapToGlobal(QPoint(0, line->height())));
    const QPointer<QWidget> editor(line);
    // A picked day keeps the time of day already typed.
    const QTime time = typed.isValid() ? typed.time() : QTime(0, 0);
    connect(calendar, &QCalendarWidget::clicked, this, [this, editor, calendar, time](QDate date) {
        if (!editor || m_edit.editor != editor)
            return;
        static_cast<QLineEdit*>(m_edit.editor)->setText(FormFormat::writeDateTime(QDateTime(date, time), m_edit.datePattern));
        calendar->close();
        commitFieldEdit();
    });
    m_edit.calendar = calendar;
    calendar->show();
}

QCalendarWidget* DocumentView::fieldCalendar() const
{
    return m_edit.calendar;
}

QString DocumentView::editorText() const
{
    if (auto* line = qobject_cast<QLineEdit*>(m_edit.editor))
        return line->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(m_edit.editor))
        return text->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(m_edit.editor))
        return combo->currentText();
    return {};
}

QString DocumentView::editorFieldName() const
{
    return m_edit.editor && !m_edit.fillText ? m_edit.field.name : QString();
}

bool DocumentView::commitFieldEdit()
{
    if (!m_edit.editor || m_committing)
        return true;
    // Cleared on every way out, so that a later commit is never taken for a running one.
    m_committing = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_committing};

    const FieldEdit edit = m_edit;
    const QString text = editorText();
    const int index = edit.field.widget;

    if (edit.fillText) {
        closeEditor();
        if (text != edit.oldText)
            emit fillTextEdited(edit.page, edit.topLeft, edit.fontSize, text, edit.annotName);
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(edit.editor)) {
        const int current = combo->currentIndex();
        const bool typed = combo->isEditable() && (current < 0 || combo->itemText(current) != text);
        const QList<int> selected = current >= 0 && !typed ? QList<int>{current} : QList<int>();
        closeEditor();
        // Item by item: Qt's own comparison of two empty lists may pass memcmp a null pointer.
        if (!std::ranges::equal(selected, edit.oldSelected) || (typed && text != edit.oldText))
            emit fieldChoiceEdited(edit.page, index, edit.oldSelected, edit.oldText, selected,
                                   typed ? text : QString());
        return true;
    }
    if (auto* list = qobject_cast<QListWidget*>(edit.editor)) {
        QList<int> selected;
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->isSelected())
                selected.append(row);
        }
        closeEditor();
        if (!std::ranges::equal(selected, edit.oldSelected))
            emit fieldChoiceEdited(edit.page, index, edit.oldSelected, edit.oldText, selected, QString());
        return true;
    }
    if (edit.field.type == Text) {
        QString value = text;
        if (!value.trimmed().isEmpty()) {
            if (!edit.datePattern.isEmpty()) {
                const QDateTime date = FormFormat::parseDateTime(value, edit.datePattern);
                if (!date.isValid()) {
                    const QDateTime now(QDate::currentDate(), QTime(QTime::currentTime().hour(), QTime::currentTime().minute()));
                    showNote(tr("“%1” isn't a date. Type it like %2.")
                                 .arg(value, FormFormat::writeDateTime(now, edit.datePattern)),
                             4000);
                    return false;
                }
                value = FormFormat::writeDateTime(date, edit.datePattern);
            } else {
                QString accepted;
                QString error;
                if (!FormScripts::accept(edit.field.keystroke, edit.field.name, value, &accepted, &error)
                    || !FormScripts::validate(edit.field.validate, accepted, &error)) {
                    showNote(error, 4500);
                    return false;
                }
                // What the keystroke rule accepts is the value; the format only changes what the
                // field shows of it.
                value = accepted;
            }
        }
        closeEditor();
        if (value != edit.oldText)
            emit fieldTextEdited(edit.page, index, edit.oldText, value);
        return true;
    }
    closeEditor();
    return true;
}

void DocumentView::cancelFieldEdit()
{
    closeEditor();
    resetEdit();
}

void DocumentView::closeEditor()
{
    QWidget* editor = m_edit.editor;
    if (!editor)
        return;
    m_edit.editor = nullptr;
    m_edit.completer = nullptr;
    editor->removeEventFilter(this);
    for (QWidget* child : editor->findChildren<QWidget*>())
        child->removeEventFilter(this);
    QWidget* focus = QApplication::focusWidget();
    // Taken before the editor hides: a hidden focus widget hands the focus on along the chain,
    // which would reach this view's Tab order and open the next widget's editor.
    if (!focus || focus == this || withinEditor(editor, focus))
        setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->deleteLater();
    if (m_edit.calendar)
        m_edit.calendar->close();
    viewport()->update();
}

bool DocumentView::listKey(QComboBox* combo, QKeyEvent* key, bool* result)
{
    // Tab leaves the field with the list closed, for the next field in the tab order.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        if (key->type() != QEvent::KeyPress)
            return false;
        combo->hidePopup();
        focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        key->accept();
        *result = true;
        return true;
    }
    if (!combo->isEditable())
        return false;
    // The keys that edit a line of text, typed into an editable dropdown's open list, edit the
    // dropdown's own text: the list closes and the key reaches the line edit, as the first of
    // what the person types. Those are the keys a line edit takes before the window's shortcuts
    // (characters, BackSpace, Delete, Left, Right, Home, End, Ctrl+A, undo, cut and paste); Up,
    // Down, the page keys, Return and Escape stay with the list. The keys that follow may still
    // come to the list while the window system hands the keyboard back; they go on to the line
    // edit too, Return included.
    if (combo->view()->isVisible() && !editsText(combo->lineEdit(), key))
        return false;
    if (key->type() == QEvent::KeyPress) {
        combo->hidePopup();
        combo->lineEdit()->setFocus(Qt::PopupFocusReason);
        QKeyEvent typed(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
        QCoreApplication::sendEvent(combo->lineEdit(), &typed);
    }
    key->accept();
    *result = true;
    return true;
}

bool DocumentView::editorEvent(QObject* watched, QEvent* event, bool* result)
{
    QWidget* editor = m_edit.editor;
    if (!editor || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (combo && widget == combo->view() && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride))
        return listKey(combo, static_cast<QKeyEvent*>(event), result);
    if (widget != editor && !editor->isAncestorOf(widget))
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Letters and digits belong to the editor (a list or dropdown searches its items with
        // them), not to the window's one-letter tool shortcuts.
        if (plainCharacter(static_cast<QKeyEvent*>(event))) {
            event->accept();
            *result = true;
            return true;
        }
        return false;
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::PopupFocusReason || m_edit.calendar || !personalInput())
            return false;
        const QPointer<QWidget> left(editor);
        QTimer::singleShot(0, this, [this, left] {
            if (!left || m_edit.editor != left)
                return;
            QWidget* focus = QApplication::focusWidget();
            if (withinEditor(left, focus))
                return;
            commitFieldEdit();
        });
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (combo && !combo->isEditable() && plainCharacter(key)) {
            m_keySearch = true;
            static_cast<QObject*>(widget)->event(event);
            m_keySearch = false;
            event->accept();
            *result = true;
            return true;
        }
        switch (key->key()) {
        case Qt::Key_Escape:
            if (m_edit.completer && m_edit.completer->popup() && m_edit.completer->popup()->isVisible())
                return false;
            cancelFieldEdit();
            event->accept();
            *result = true;
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A list and a fixed dropdown commit here; the other editors take the key themselves
            // (and commit or break the line), and it goes no further: left to the view, it would
            // activate the widget that has just been committed again.
            if (qobject_cast<QListWidget*>(editor) || (combo && !combo->isEditable())) {
                commitFieldEdit();
            } else {
                const QScopedValueRollback returning(m_lineReturn, true);
                static_cast<QObject*>(widget)->event(event);
            }
            event->accept();
            *result = true;
            return true;
        case Qt::Key_Backtab:
        case Qt::Key_Tab:
            if (m_edit.fillText)
                commitFieldEdit();
            else
                focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            event->accept();
            *result = true;
            return true;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}
