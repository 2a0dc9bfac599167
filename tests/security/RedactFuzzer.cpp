// libFuzzer entry: arbitrary bytes through the redaction marks and the search
// (tests/security/run-redact-fuzzer runs it).

#include "RedactExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseRedaction(data, size);
    return 0;
}
