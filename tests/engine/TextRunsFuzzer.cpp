// libFuzzer entry: arbitrary bytes as a document whose text is read as runs, lines and paragraphs
// (tests/engine/run-fuzzer with the name textruns).

#include "TextRunsExercise.h"

#include "fpdf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FPDF_InitLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseTextRuns(data, size);
    return 0;
}
