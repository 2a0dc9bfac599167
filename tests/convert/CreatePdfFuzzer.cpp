// libFuzzer entries for the readers of the files a PDF creation takes in, one program each
// (tests/convert/run-fuzzer SECONDS jfif|html|text|officesettings|picture builds and runs them);
// QM_CREATEPDF_FUZZER picks the reader.

#include "CreatePdfExercise.h"

#if QM_CREATEPDF_FUZZER == 5
#include "WicImage.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QLoggingCategory>

// An application object, as the program has one: without it every picture reader looks for its
// plugins again. A header may claim any size: pictures beyond 32 MB of pixels are refused before
// they are decoded, so that runs go to the readers rather than to filling memory, and the
// decoders' complaints about damaged files stay quiet.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    QImageReader::setAllocationLimit(32);
    WicImage::setMostPictureMegabytesForTest(32);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if QM_CREATEPDF_FUZZER == 1
    exerciseJfif(data, size);
#elif QM_CREATEPDF_FUZZER == 2
    exerciseInertHtml(data, size);
#elif QM_CREATEPDF_FUZZER == 3
    exerciseText(data, size);
#elif QM_CREATEPDF_FUZZER == 4
    exerciseOfficeSettings(data, size);
#else
    exercisePicture(data, size);
#endif
    return 0;
}
