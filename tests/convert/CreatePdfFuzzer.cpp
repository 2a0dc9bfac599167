// libFuzzer entries for the readers of the files a PDF creation takes in, one program each
// (tests/convert/run-fuzzer SECONDS jfif|html|text|officesettings|picture builds and runs them);
// QM_CREATEPDF_FUZZER picks the reader.

#include "CreatePdfExercise.h"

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
