#pragma once

#include <QSet>
#include <QString>

// Office documents to PDF by driving Microsoft Office. Office can't be driven on Linux: the
// interface stays so that start-up and PDF creation read the same everywhere, and every operation
// answers that the feature is missing. PDF creation converts Office files with LibreOffice.
namespace OfficeConvert {

enum App { Word = 0, Excel = 1, PowerPoint = 2 };

// "Microsoft Word", "Microsoft Excel", "Microsoft PowerPoint"; empty for any other value.
QString appName(App app);
// "word", "excel", "powerpoint"; empty for any other value.
QString helperArg(App app);
// True, with *app set when not null, when `arg` is exactly one of the helper arguments (letter
// case counts); false otherwise, *app untouched.
bool appFromArg(const QString& arg, App* app);
bool available(App app);   // false
QString exeName(App app);  // empty
// Writes nothing and returns false, with the not-available sentence in *error (when not null).
bool convert(App app, const QString& input, const QString& output, QString* error, int timeoutSeconds);
// The "--office-to-pdf" helper mode: ends at once with exit code 1.
int runHelper(int argc, char** argv);
bool endStartedProgram(const QString& path);   // false: nothing was started, nothing ended
QSet<unsigned> runningOfficeProcesses();        // empty
void endAutomationProcessesSince(const QSet<unsigned>& before, int waitMs);   // does nothing

} // namespace OfficeConvert
