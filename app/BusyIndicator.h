#pragma once

class PdfEngine;
class QWidget;

// The window's sign that it waits on its engine. Once a blocking call from the window has waited a
// moment, the wait cursor and a small "Working…" box (taking no focus) are shown; the window keeps
// painting while the call runs. Its Stop button stops the engine's job the call waits on; so do the
// Quit command ("file.quit") and closing the window, which then go ahead once the call has
// returned. Other keys typed meanwhile reach the window after it, other pointer input is dropped.
// Both go when the call returns.
namespace BusyIndicator {

// Shows the blocking calls of the calling thread (the GUI thread) on `engine` over `window`, for
// as long as the window lives.
void install(PdfEngine* engine, QWidget* window);

} // namespace BusyIndicator
