#pragma once

#include "FileWrite.h"

#include <QFile>
#include <QString>

class QImage;

// Writes rendered pages into a classic little-endian TIFF file, one image file directory (IFD)
// per page, without a TIFF library. Each page is appended as it comes (a Deflate strip of 24-bit
// RGB, a pad byte to an even offset, a 13-entry IFD and its three value areas) and linked into the
// chain by patching the previous page's next-IFD field, so only one page is in memory at a time
// and the file is a valid TIFF after every page.
//
// The file is written as a new hidden file beside `path`, every write checked, and `close` syncs it
// and renames it into place (FileWrite), so a TIFF is never half-written at its final name: a
// writer whose `open` or `addPage` failed, or that is destroyed without `close`, removes its part
// file. Offsets are 32-bit, so a page that would take the file
// past 4 GiB fails instead of writing offsets that wrap.
//
// Calling order: open, addPage once per page, close. `error` may be null; a failing call puts one
// sentence into it. One thread.
class TiffWriter {
public:
    // The largest file the 32-bit offsets can address.
    static constexpr qint64 kMaxFileSize = 0xFFFFFFFFLL;

    TiffWriter() = default;
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // Creates the part file beside `path` and writes the 8-byte header.
    bool open(const QString& path, QString* error);
    // Appends one page at `dpi` dots per inch (72 when 0 or below); `multiPage` marks it as a
    // page of a multi-page document (NewSubfileType 2) and is true exactly when the file is to
    // hold more than one page.
    bool addPage(const QImage& picture, double dpi, bool multiPage, QString* error);
    // Syncs the file and renames it to the path given to `open`. A file without pages, or of a
    // writer that failed, is removed instead and the result is false ("No pages were written."
    // when nothing failed before).
    bool close(QString* error);

    int pageCount() const { return pages; }

    // Test seam: the largest file size allowed, kMaxFileSize by default.
    qint64 sizeLimit = kMaxFileSize;

private:
    bool fail(QString* error, const QString& text);
    void discard();

    FileWrite::File file;    // the part file, opened unbuffered
    QString part;            // its path; empty while none is open
    qint64 linkPosition = 4; // where the offset of the next page's IFD goes
    int pages = 0;
    QString target;          // the final path (a link's file for a link)
    QString failure;         // the first failure's text; empty while all went well
};
