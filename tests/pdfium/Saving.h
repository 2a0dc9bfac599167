#pragma once

#include "fpdf.h"

#include <QByteArray>
#include <QString>

class QTemporaryDir;

// Saving through the layer into memory, and files for the independent tools.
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

} // namespace LayerTest
