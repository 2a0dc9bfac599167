#pragma once

#include <QString>

class QImage;

#include <cstdio>

// The executable's "--render-test IN.pdf OUT.png" mode: opens the file, renders its first page at
// twice its size and saves the picture, printing a line for each step. No window is created.
namespace RenderTest {

// Returns the process exit code: 0 when the PNG was written, 2 when the PDF did not open, 3 when
// it has no pages, no page image arrived within 30 seconds or it could not be saved. Needs a running
// QCoreApplication on the calling thread.
int run(const QString& pdfPath, const QString& pngPath, FILE* out = stdout, FILE* err = stderr);

// Writes a PNG with the fastest compression: the picture is the same (RGB, or RGBA when it has
// an alpha channel, 8 bits a channel), and the scripted runs spend their time rendering rather
// than compressing. False, with no file left behind, when the file can't be written.
bool savePng(const QImage& image, const QString& path);

} // namespace RenderTest
