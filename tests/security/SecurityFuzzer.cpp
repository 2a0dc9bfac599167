// libFuzzer entry: arbitrary bytes through document security
// (tests/security/run-security-fuzzer runs it).

#include "SecurityExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseSecurity(data, size);
    return 0;
}
