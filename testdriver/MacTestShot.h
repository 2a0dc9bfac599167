#pragma once

#include <QString>

class QWidget;

// Captures of the window in the scripted screenshot run.
namespace MacTestShot {

// Whether the run shows a real, framed window on screen: QUILLMAR_TEST_FRAMED is a nonzero
// integer. Otherwise the window is laid out and painted off screen.
bool framed();

// Saves a capture of `widget` to `path` (format from the suffix): the widget's own rendering, or
// when framed the screen area of its window frame as the display shows it. Returns whether the
// file was written.
bool save(QWidget* widget, const QString& path);

} // namespace MacTestShot
