#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// How the executable runs, decided from its argument list (QCoreApplication::arguments(), the
// executable first). Arguments are compared exactly; a mode is recognised only with enough
// arguments, else the start is interactive and the mode's own argument, beginning with "-", is
// skipped as a file.
namespace Entry {

enum class Mode {
    Interactive,   // opens `files`
    Printed,       // interactive, opening the printed document `input` titled `title`
    RenderTest,    // renders page 1 of `input` to the PNG `output`; no window
    Screenshot,    // opens `input` in a window under test, runs `steps`, captures to `output`
    ExportIcon,    // writes the application icon to the ICO file `output`
    ExportPng,     // writes the application icon as a `size` pixel PNG to `output`
};

struct Plan {
    Mode mode = Mode::Interactive;
    // The two scripted runs use their own settings store and switch the process to test mode.
    bool testMode = false;
    QString input;
    QString output;
    QString title;
    int size = 0;          // a size that is no 32-bit decimal integer reads as 0
    QStringList files;
    QStringList steps;
};

Plan plan(const QStringList& arguments);

// The arguments as the application object decodes them, before one exists (the executable first).
QStringList arguments(int argc, char** argv);

// Whether the run shows no window, so that a core application serves it: no display platform,
// widget style or fonts are started (the render test).
bool windowless(const Plan& plan);

// Before the application object exists: a run that draws without a window (the icon exports) is
// moved to the offscreen platform on a machine without a display, so that it does not abort. Returns an
// exit code when the run cannot go on (a screenshot run without a display, after saying how to
// run it), -1 otherwise.
int prepareDisplay(int argc, char** argv, FILE* err = stderr);

// Exit codes of the executable.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // an icon export failed
inline constexpr int kExitCannotOpen = 2;    // the test PDF could not be opened
inline constexpr int kExitNoPicture = 3;     // no page image, or the PNG or capture not written
inline constexpr int kExitUnknownStep = 4;   // the step runner rejected a screenshot step

} // namespace Entry
