#include "CommandTable.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QtGlobal>

namespace Commands {

QList<QKeySequence> effectiveShortcuts(const QList<QKeySequence>& given)
{
    QList<QKeySequence> result;
    for (const QKeySequence& sequence : given) {
        const QString text = sequence.toString(QKeySequence::PortableText);
        if (text == QLatin1String("F10") || text == QLatin1String("Alt+M"))
            continue;
        if (text == QLatin1String("Ctrl+H"))
            result.append(QKeySequence(QStringLiteral("Ctrl+Shift+M")));
        else
            result.append(sequence);
    }
    return result;
}

namespace {

class KeyRules : public QObject {
public:
    explicit KeyRules(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !watched->isWidgetType())
            return false;
        // Judged once, at the focus widget; the event then travels up its parents.
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != QApplication::focusWidget() || widget->window() != m_window)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::KeyPress) {
            // The press after a keypad command ran: used up.
            const bool ran = key->key() == m_ranKey;
            m_ranKey = 0;
            return ran;
        }
        return keypadCommand(key) || claimLetter(widget, key);
    }

private:
    // X11 drops the keypad modifier before it matches shortcuts, so "Ctrl+Num++" would never
    // fire (and "Ctrl++" is Ctrl+Shift+= on most layouts): a keypad key of a command runs it here.
    bool keypadCommand(QKeyEvent* key)
    {
        if (!(key->modifiers() & Qt::KeypadModifier))
            return false;
        const QKeySequence pressed(QKeyCombination(key->modifiers(), Qt::Key(key->key())));
        for (QAction* action : m_window->actions()) {
            if (action->isEnabled() && action->shortcuts().contains(pressed)) {
                key->accept();
                m_ranKey = key->key();
                action->trigger();
                return true;
            }
        }
        return false;
    }

    // Keys without Ctrl, Alt or Meta that type a character go to the focused widget unless it is
    // the page view (or inside it) or the window itself.
    bool claimLetter(QWidget* widget, QKeyEvent* key)
    {
        if (widget == m_window || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        const QString text = key->text();
        if (text.isEmpty() || !text.at(0).isPrint())
            return false;
        for (const QWidget* w = widget; w && w != m_window; w = w->parentWidget()) {
            if (w->inherits("DocumentView"))
                return false;
        }
        // Claimed for the widget: the key goes to it as a key press and no shortcut fires.
        key->accept();
        return true;
    }

    QWidget* m_window;
    int m_ranKey = 0;
};

} // namespace

void installKeyRules(QWidget* window)
{
    new KeyRules(window);
}

QList<QKeySequence> keys(std::initializer_list<const char*> texts)
{
    QList<QKeySequence> result;
    for (const char* text : texts) {
        if (*text)
            result.append(QKeySequence(QString::fromLatin1(text)));
    }
    return result;
}

#ifndef QT_NO_DEBUG
namespace {

// The command of `table` that already answers one of `shortcuts`, if any. Two actions of one
// window with the same key make that key ambiguous, and then neither fires.
const QAction* shortcutOwner(const QHash<QString, QAction*>& table, const QList<QKeySequence>& shortcuts)
{
    for (const QAction* command : table) {
        for (const QKeySequence& sequence : shortcuts) {
            if (command->shortcuts().contains(sequence))
                return command;
        }
    }
    return nullptr;
}

} // namespace
#endif

QAction* add(QWidget* window, QHash<QString, QAction*>& table, const QString& id, const QString& text,
             const QList<QKeySequence>& shortcuts)
{
    if (table.contains(id)) {
        Q_ASSERT_X(false, "Commands::add", qPrintable(QStringLiteral("command %1 registered twice").arg(id)));
        qWarning("Command %s registered twice; the first registration stays", qPrintable(id));
        return new QAction(text, window);
    }
    const QList<QKeySequence> effective = effectiveShortcuts(shortcuts);
#ifndef QT_NO_DEBUG
    if (const QAction* owner = shortcutOwner(table, effective)) {
        Q_ASSERT_X(false, "Commands::add",
                   qPrintable(QStringLiteral("%1 takes a key of %2").arg(id, owner->objectName())));
    }
#endif
    auto* action = new QAction(text, window);
    action->setObjectName(id);
    action->setShortcuts(effective);
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    table.insert(id, action);
    return action;
}

} // namespace Commands
