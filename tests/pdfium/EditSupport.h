#pragma once

#include "fpdf.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QTemporaryDir;

// Shared by the tests of editing through the layer: saving into memory, files for the
// independent tools, pages told apart by their width, and bytes behind an FPDF_FILEACCESS.
namespace LayerTest {

// A sink that collects what FPDF_SaveAsCopy writes. WriteBlock refuses (returns 0) its call
// number `refuseAt` (0-based); -1 never refuses.
struct MemoryWriter : FPDF_FILEWRITE {
    MemoryWriter();
    QByteArray bytes;
    int calls = 0;
    int refuseAt = -1;
    unsigned long largestBlock = 0;
};

// The saved bytes, or a null array when FPDF_SaveAsCopy failed.
QByteArray save(FPDF_DOCUMENT document, FPDF_DWORD flags);

// Writes `bytes` as `name` into the folder and returns the path (empty on failure).
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

// A document of `count` pages, page i being 100 + i points wide (500 high).
QByteArray widthPages(int count);

// Which page stands where: the width less 100 of each page, loaded by index (-1 when a page
// does not load).
QList<int> pageOrder(FPDF_DOCUMENT doc);

// Bytes read through FPDF_FILEACCESS; the object must outlive the access.
struct MemoryFile {
    QByteArray bytes;
    FPDF_FILEACCESS access();
};

} // namespace LayerTest
