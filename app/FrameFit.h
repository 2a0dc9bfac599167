#pragma once

#include <memory>

class QProgressDialog;
class QString;
class QWidget;

namespace FrameFit {

// Once a window manager has framed `window` (a top-level window), makes the whole frame, title
// bar included, fit the available area of its screen: the inner size alone may fit while the
// frame pushes the bottom edge (with the status bar) off the screen. It places the window at the
// first frame it sees; from then on it only brings the window back within the screen where its
// least size had pushed it past the edge (a panel or bar shown for a moment) and no longer does.
// A window without a frame (no window manager) is left as it is.
void keepOnScreen(QWidget* window);

// Makes `window` (a top-level window) at least wide enough for a window manager's title bar to
// show its title whole, in a bold face, beside the bar's icon and buttons; never wider than its
// screen's available width. Call after the title is set.
void roomForTitle(QWidget* window);

// The progress window of work that runs while the window waits: window-modal over `parent`, with
// `title` in its title bar (room made for it with roomForTitle), `label` over a bar of `total`
// steps and a button `stop` (none when empty); it shows once the work has taken `delay` ms.
std::unique_ptr<QProgressDialog> progressWindow(const QString& title, const QString& label, const QString& stop,
                                                int total, int delay, QWidget* parent);

} // namespace FrameFit
