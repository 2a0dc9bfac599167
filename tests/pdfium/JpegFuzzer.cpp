// libFuzzer entry: arbitrary bytes as a JPEG file placed on a page (tests/pdfium/run-fuzzer --jpeg
// runs it).

#include "Exercise.h"

#include "fpdf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FPDF_InitLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseJpeg(data, size);
    return 0;
}
