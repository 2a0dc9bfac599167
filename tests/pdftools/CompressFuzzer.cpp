// libFuzzer entry: arbitrary bytes as a document to compress and to switch the layers of
// (tests/pdftools/run-fuzzer SECONDS compress runs it).

#include "CompressExercise.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseCompress(data, size);
    return 0;
}
