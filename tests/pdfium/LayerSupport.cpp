/*
 * Starts the library before the first test and shuts it down after the last, and gives the tests
 * helpers that load a document, fetch a text, render a page and read a pixel.
 */
#include "LayerSupport.h"

#include <gtest/gtest.h>

namespace {

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { FPDF_InitLibrary(); }
    void TearDown() override { FPDF_DestroyLibrary(); }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

} // namespace

namespace LayerTest {

Loaded load(const QByteArray& bytes, const char* password)
{
    Loaded result;
    // The document reads from this buffer without a copy, so the two travel together; shared
    // ownership keeps the address fixed when the result is moved.
    result.bytes = std::make_shared<QByteArray>(bytes);
    result.doc.reset(FPDF_LoadMemDocument64(result.bytes->constData(), size_t(result.bytes->size()), password));
    result.error = FPDF_GetLastError();
    return result;
}

QString text(const std::function<unsigned long(void*, unsigned long)>& read)
{
    const unsigned long length = read(nullptr, 0);
    if (length < 2)
        return {};
    // The length is in bytes and includes the two-byte terminator: 12 bytes make 12 / 2 - 1 = 5
    // units.
    QByteArray buffer(qsizetype(length), '\0');
    if (read(buffer.data(), length) != length)
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.constData()), qsizetype(length / 2 - 1));
}

QImage render(FPDF_PAGE page, int w, int h, int rotate, int flags, FPDF_FORMHANDLE form)
{
    QImage image(w, h, QImage::Format_RGB32);
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRx, image.bits(), int(image.bytesPerLine()));
    FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFF);
    FPDF_RenderPageBitmap(bitmap, page, 0, 0, w, h, rotate, flags);
    if (form) {
        // The form must know the page before drawing its widgets.
        FORM_OnAfterLoadPage(page, form);
        FPDF_FFLDraw(form, bitmap, page, 0, 0, w, h, rotate, flags);
        FORM_OnBeforeClosePage(page, form);
    }
    FPDFBitmap_Destroy(bitmap);
    return image;
}

unsigned rgb(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace LayerTest
