// libFuzzer entry: arbitrary bytes as a document (tests/pdfium/run-fuzzer runs it).

#include "Exercise.h"

#include "fpdf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FPDF_InitLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseDocument(data, size);
    return 0;
}
