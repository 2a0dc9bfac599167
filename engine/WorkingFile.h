#pragma once

#include <QByteArray>
#include <QString>

// Working copies finished outside the engine (a signed file, for one) before PdfEngine::installFile
// puts them in place.
namespace WorkingFile {

// Writes `bytes` as the new file `path`, created exclusively (never over an existing file or
// through a link), every write checked, flushed, synced to disk and closed, as a save writes its
// own working copy. False with nothing left behind when any of that fails. Any thread.
bool write(const QString& path, const QByteArray& bytes);

} // namespace WorkingFile
