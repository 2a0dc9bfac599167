// libFuzzer entry: arbitrary bytes as a document whose form fields are read, changed, ordered,
// deleted and added to (tests/pdftools/run-fuzzer SECONDS fields runs it).

#include "FieldsExercise.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exerciseFields(data, size);
    return 0;
}
