#pragma once

// Worker-side records of the engine, shared by its source files only.

#include "PdfEngine.h"

struct PdfEngine::OpenDoc {
    int id = 0;
    QString path;
    QByteArray password;
};

// Working copies (PdfEngine_files.cpp). Worker thread only. Texts are the user-facing reasons.
namespace EngineFiles {

// Writes the document to a new file at `path` (never over an existing one) with FPDF_SaveAsCopy
// `flags` (1 incremental, 2 whole file), every write checked and the file synced to disk. Empty on
// success; otherwise the reason, and no file is left behind.
QString writeSaveCopy(FPDF_DOCUMENT doc, const QString& path, int flags);
// Empty when the file opens with `password` (none when empty), has exactly `pages` pages and its
// first page loads (not asked for 0 pages); otherwise the reason.
QString verifySavedCopy(const QString& path, const QByteArray& password, int pages);
// Renames `from` over `to` in one step. On failure `to` is untouched and `from` is left for the
// caller, who removes it or, when it holds the only copy of unsaved work, keeps it.
bool replaceFile(const QString& from, const QString& to, QString* error);

} // namespace EngineFiles

// Page arithmetic of the page operations (PdfEngine_pages.cpp).
namespace EnginePages {

inline constexpr double kMaxPageSide = 14400;     // the largest page side PDF allows, in points
inline constexpr double kMinPictureSide = 36;
inline constexpr double kMinTextPageSide = 144;

// A picture page: the page size, and where the picture stands on it (PDF space, points).
struct PicturePlacement {
    QSizeF page;
    QRectF picture;
};
// A picture of `pixels` at 96 pixels to the inch, scaled down to fit kMaxPageSide, on a page of
// at least kMinPictureSide a side; the picture keeps its proportions, centred.
PicturePlacement placePicture(QSize pixels);

// The lines of a text page of `size` points (each side clamped to 144 .. 14400): paragraphs
// wrapped greedily at blanks, cut with a marker line when they do not all fit.
QList<QString> textPageLines(const QString& text, QSizeF size);

} // namespace EnginePages
