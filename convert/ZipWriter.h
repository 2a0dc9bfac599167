#pragma once

#include "FileWrite.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes a new ZIP package entry by entry, each entry from bytes held in memory, in the order of
// the add calls. Every failure becomes one sentence in `error`, which the export shows as the
// reason; the package knows nothing of Office formats.
//
// Calling order: open once, add any number of times, close. A writer destroyed while its
// package is open closes it silently, so an abandoned export leaves a readable but partial file.
class ZipWriter {
public:
    // minizip takes an entry's length as an unsigned int, so larger entries go in pieces of this
    // size. Tests pass a small size to see the pieces joined.
    static constexpr qsizetype kDefaultChunk = 64 * 1024 * 1024;

    explicit ZipWriter(qsizetype chunk = kDefaultChunk);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates the package, replacing a file of that name.
    bool open(const QString& path);
    // One complete entry: deflated at level 6 when `compress`, stored byte for byte otherwise.
    bool add(const QString& name, const QByteArray& data, bool compress);
    // Writes the central directory, syncs the file to disk and closes it, each step checked; false
    // without an open package. A package that could not be finished is removed.
    bool close();

    // The text of the last failure; empty until something fails.
    QString error;

private:
    FileWrite::File file;         // the package, written unbuffered
    void* handle = nullptr;       // minizip's zipFile; null while no package is open
    qsizetype chunk;
};
