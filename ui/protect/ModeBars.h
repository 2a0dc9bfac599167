#pragma once

#include <QString>

#include <functional>

class MainWindow;
class QAction;
class QToolBar;

// The pieces every mode bar of the window is built from.

// Registers a mode command: the table entry with no shortcut, `run` on triggered, and the
// command appended to the window's document commands.
QAction* addModeAction(MainWindow& w, const QString& id, const QString& text, std::function<void(MainWindow&)> run);
// A mode bar's frame: its title, object name and look (not movable, 20 px icons, text beside
// them) and the bold title label.
QToolBar* makeModeBar(const QString& title, const QString& objectName);
// The spacer that pushes the close action (tool tip "Close <title>") to the right edge, the close
// action running `close`, and the bar's place at the window's top on a row of its own, hidden.
void addBarCloseButton(MainWindow& w, QToolBar* bar, std::function<void()> close, const QString& title);
