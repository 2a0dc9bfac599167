#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>

// A menu as text: command ids, "-" for separators, "Title[...]" for submenus.
inline QString dump(const QList<QAction*>& actions)
{
    QStringList parts;
    for (const QAction* action : actions) {
        if (action->isSeparator())
            parts << QStringLiteral("-");
        else if (action->menu())
            parts << action->menu()->title() + QLatin1Char('[') + dump(action->menu()->actions()) + QLatin1Char(']');
        else
            parts << action->objectName();
    }
    return parts.join(QLatin1Char(' '));
}
