// libFuzzer entry: arbitrary bytes through signing and certifying
// (tests/security/run-sign-fuzzer runs it).

#include "SignExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseSigning(data, size);
    return 0;
}
