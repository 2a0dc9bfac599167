#pragma once

class PdfEngine;
class QWidget;

// The window's sign that it waits on its engine. Once a blocking call from the window has waited a
// moment, the wait cursor and a small "Working…" box (no buttons, taking no focus) are shown; the
// window keeps painting while the call runs, and takes no input. Both go when the call returns.
namespace BusyIndicator {

// Shows the blocking calls of the calling thread (the GUI thread) on `engine` over `window`, for
// as long as the window lives.
void install(PdfEngine* engine, QWidget* window);

} // namespace BusyIndicator
