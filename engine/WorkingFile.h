#pragma once

#include <QByteArray>
#include <QString>

// Working copies finished outside the engine (a signed file, for one) before PdfEngine::installFile
// puts them in place.
namespace WorkingFile {

// Writes `bytes` as the new file `path`, created exclusively (never over an existing file or
// through a link), every write checked, flushed, synced to disk and closed, as a save writes its
// own working copy. Empty on success; otherwise, with nothing left behind, the reason: the
// system's, or FileWrite::diskRefused() when the disk did not take the bytes. Any thread.
QString write(const QString& path, const QByteArray& bytes);

} // namespace WorkingFile
