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

class LetterKeyGuard : public QObject {
public:
    explicit LetterKeyGuard(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == m_window || widget->window() != m_window)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        const QString text = key->text();
        if (text.isEmpty() || !text.at(0).isPrint())
            return false;
        for (const QWidget* w = widget; w && w != m_window; w = w->parentWidget()) {
            if (w->inherits("DocumentView"))
                return false;
        }
        // Claimed for the widget: the key goes to it as a key press and no shortcut fires.
        event->accept();
        return true;
    }

private:
    QWidget* m_window;
};

} // namespace

void keepLetterKeysInWidgets(QWidget* window)
{
    new LetterKeyGuard(window);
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
