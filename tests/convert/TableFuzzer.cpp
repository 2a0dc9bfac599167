// libFuzzer entry: arbitrary bytes as the characters and words of a page, grouped into words and
// rebuilt as table rows (tests/convert/run-fuzzer).

#include "TableExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseTable(data, size);
    return 0;
}
