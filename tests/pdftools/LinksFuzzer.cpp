// libFuzzer entry: arbitrary bytes as a document whose links and outline are read and rewritten
// (tests/pdftools/run-fuzzer SECONDS links runs it).

#include "LinksExercise.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseLinks(data, size);
    return 0;
}
