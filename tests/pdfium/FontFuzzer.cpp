// libFuzzer entry: arbitrary bytes as a TrueType file (tests/pdfium/run-fuzzer --fonts runs it).

#include "Exercise.h"

#include "fpdf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FPDF_InitLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseFont(data, size);
    return 0;
}
