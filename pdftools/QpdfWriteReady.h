#pragma once

class QPDF;

namespace QpdfTools {

// Mends what qpdf's writer would otherwise pass on in a form no reader takes; call before every
// write. An empty stream, without filters or Flate-compressed, gets a valid empty Flate body that
// is written as it is (the writer compresses no data to no bytes at all, also when it recompresses
// Flate), and a trailer without /Size gets one (the writer only fills in a /Size that is there,
// and a file without it is read by reconstruction, which can take objects from the text of a
// stream).
void readyForWriting(QPDF& pdf);

} // namespace QpdfTools
