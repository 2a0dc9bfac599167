// libFuzzer entry: arbitrary bytes through the certificate, CMS and envelope readers
// (tests/platform/run-crypto-fuzzer runs it).

#include "CryptoExercise.h"
#include "Platform.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Test mode keeps the digital-ID folder that the envelope reader lists inside a private folder of
// this run, never in the user's data.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Platform::setTestMode(true);
    std::atexit([] { QDir(Platform::testRunFolder()).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseCrypto(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
