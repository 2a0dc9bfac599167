#pragma once

#include <QString>

// Named log files and the per-user data folders.
//
// The base folder is the per-user application data folder (mode 0700); in test mode it is
// "quillmar-test-logs" inside a folder private to this process run, so tests never touch the
// user's data and two runs never share one.
namespace Log {

// The path of `sub` inside the base folder (the base itself for an empty `sub`; an absolute `sub`
// unchanged). The folder and its missing parents are created on every call; the path is returned
// whether or not that worked.
QString folder(const QString& sub = QString());

// Appends "<local date-time> <text>\n" in UTF-8 to logs/<name>. A file over 512 KiB is first cut
// to its last 128 KiB (at an exact byte count, not at a line start). Never reports a failure.
// Any thread; calls are serialised by one process-wide lock, so a cut in one thread cannot lose
// a line that another thread is appending.
void write(const QString& name, const QString& text);

// Sizes behind the cut, for tests.
inline constexpr qint64 kCutAbove = 524288;
inline constexpr qint64 kKeepAfterCut = 131072;

} // namespace Log
