// libFuzzer entry: arbitrary bytes as page-mark settings (tests/pdftools/run-fuzzer runs it).

#include "MarksExercise.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Stamping measures and outlines text with the toolkit's fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exercisePageMarks(data, size);
    return 0;
}
