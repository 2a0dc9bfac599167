#pragma once

#include "fpdf.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

// Owning handles and small readers shared by the layer's contract tests. The library is
// initialised once for the whole test binary.
namespace LayerTest {

struct DocCloser {
    void operator()(FPDF_DOCUMENT d) const { FPDF_CloseDocument(d); }
};
struct PageCloser {
    void operator()(FPDF_PAGE p) const { FPDF_ClosePage(p); }
};
using DocPtr = std::unique_ptr<LDoc, DocCloser>;
using PagePtr = std::unique_ptr<LPage, PageCloser>;

// A document read from memory together with the bytes it reads from.
struct Loaded {
    std::shared_ptr<QByteArray> bytes;
    DocPtr doc;
    unsigned long error = FPDF_ERR_SUCCESS;

    FPDF_DOCUMENT get() const { return doc.get(); }
    explicit operator bool() const { return bool(doc); }
};

Loaded load(const QByteArray& bytes, const char* password = nullptr);

// Reads a UTF-16LE text through a "length first, then copy" function.
QString text(const std::function<unsigned long(void*, unsigned long)>& read);

// Renders a page into a white RGB32 image of w x h through a BGRx bitmap over the image's
// memory; draws the form widgets too when `form` is given.
QImage render(FPDF_PAGE page, int w, int h, int rotate = 0, int flags = 0, FPDF_FORMHANDLE form = nullptr);

// The colour at a point, as 0xRRGGBB.
unsigned rgb(const QImage& image, int x, int y);

} // namespace LayerTest
