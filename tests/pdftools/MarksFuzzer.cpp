// libFuzzer entry: arbitrary bytes as page-mark settings (tests/pdftools/run-fuzzer runs it).

#include "MarksExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exercisePageMarks(data, size);
    return 0;
}
