#pragma once

#include <QString>

// The program's end of printing to it from other programs.
namespace PdfPrinter {

// Handles a command-line start whose first argument begins with "--printer-". Returns whether it
// handled the command, with the process exit code in *exitCode. No such command exists on Linux:
// nothing is handled and start-up goes on as a normal start.
bool runCommand(int argc, char** argv, int* exitCode);

// Where the printed-document channel listens: a local socket of the current user. It lies in
// $XDG_RUNTIME_DIR (private to the user), else in the data folder; in test mode in the run's
// private folder, so a test never talks to a running program.
QString handoffName();

} // namespace PdfPrinter
