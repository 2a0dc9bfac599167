#pragma once

#include "Icons.h"

#include <QAction>
#include <QCoreApplication>
#include <QSizePolicy>
#include <QString>
#include <QToolBar>
#include <QWidget>

// The right end of a mode bar: a spacer that pushes the bar's Close action to the far right.
// The caller connects the action, which leaves the mode.
inline QAction* addModeBarClose(QToolBar* bar, const QString& toolTip)
{
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    QAction* close = bar->addAction(Icons::get(QStringLiteral("close")), QCoreApplication::translate("MainWindow", "Close"));
    close->setToolTip(toolTip);
    return close;
}
