// libFuzzer entry: arbitrary content and fonts through the redaction content filter
// (tests/security/run-redact-fuzzer filter runs it).

#include "RedactExercise.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!exerciseRedactFilter(data, size))
        std::abort();
    return 0;
}
