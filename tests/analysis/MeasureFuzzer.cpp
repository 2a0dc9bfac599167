// libFuzzer entry: arbitrary bytes as a document whose viewport scales are read and onto which
// measurements are written (tests/analysis/run-fuzzer).

#include "MeasureExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseMeasure(data, size);
    return 0;
}
