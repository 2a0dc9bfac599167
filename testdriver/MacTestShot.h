#pragma once

#include <QString>

class QWidget;

// The final shot of a scripted run, and shots of dialogs that features take the same way.
namespace MacTestShot {

// Whether the run shows a real, framed window on screen: QUILLMAR_TEST_FRAMED is a nonzero
// integer. Otherwise the window is laid out and painted off screen.
bool framed();

// Rounds of 50 ms that a framed shot waits for the harness: about 90 s.
inline constexpr int kDoneRounds = 1800;

// Saves a shot of `widget` to `path`.
//
// Off screen: the widget's own rendering, saved by the file's suffix; whether it was written.
//
// Framed: the harness takes the picture itself, with the window frame the window manager draws.
// The window is raised and activated and events run for about a second; then the line
// READY<<id|path|x,y,w,h>> gives the X11 id of the top-level window (0 without one, as on any
// platform other than xcb), the path and the frame geometry. The harness captures the window,
// writes the picture to `path` and creates `path` + ".done"; this waits for that file for up to
// `rounds` rounds of 50 ms (processing events between), removes it and returns whether it came.
// QUILLMAR_TEST_APPEARANCE is ignored: X11 has no per-window appearance.
bool save(QWidget* widget, const QString& path, int rounds = kDoneRounds);

} // namespace MacTestShot
