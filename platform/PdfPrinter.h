#pragma once

#include <QString>

// The program's end of printing to it from other programs. A virtual PDF printer doesn't exist on
// Linux: its install commands answer that it is missing, and printed documents arrive through the
// printed-document channel alone.
namespace PdfPrinter {

inline constexpr wchar_t kPrinterName[] = L"Quillmar PDF";
inline constexpr wchar_t kPortName[] = L"";
inline constexpr wchar_t kDriverName[] = L"";

// Each false, with the not-available sentence in *error (when not null).
bool isInstalled(QString* error);
bool install(QString* error);
bool uninstall(QString* error);

// Handles a command-line start whose first argument begins with "--printer-". Returns whether it
// handled the command, with the process exit code in *exitCode. No such command exists on Linux:
// nothing is handled and start-up goes on as a normal start.
bool runCommand(int argc, char** argv, int* exitCode);

// Where the printed-document channel listens: a local socket of the current user. It lies in
// $XDG_RUNTIME_DIR (private to the user), else in the data folder; in test mode in the run's
// private folder, so a test never talks to a running program.
QString handoffName();

} // namespace PdfPrinter
