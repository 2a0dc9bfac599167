// libFuzzer entry: arbitrary bytes through the certificate and CMS readers
// (tests/platform/run-crypto-fuzzer runs it).

#include "CryptoExercise.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseCrypto(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
