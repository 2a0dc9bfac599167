// libFuzzer entry: the form scripts a document carries, read as the program reads them, and a
// text written into each script writer's string literal, which must read back unchanged
// (tests/pdftools/run-fuzzer SECONDS formscripts runs it). The input is two UTF-8 parts
// separated by a NUL byte: a script and a text.

#include "FormScripts.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    const QString script = QString::fromUtf8(parts.value(0));
    const QString text = QString::fromUtf8(parts.value(1));

    FormScripts::parse(script);
    FormScripts::calculation(script);
    FormScripts::display(script, text);
    QString accepted;
    QString error;
    FormScripts::accept(script, QStringLiteral("Field"), text, &accepted, &error);
    FormScripts::validate(script, text, &error);

    const QString written[] = {FormScripts::numberFormat(2, 0, 0, text, true), FormScripts::dateFormat(text),
                               FormScripts::timeKeystroke(text), FormScripts::maskKeystroke(text)};
    const qsizetype argument[] = {4, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // Every text survives its literal, and no line terminator stands in the script.
        if (FormScripts::parse(written[i]).args.value(argument[i]) != text)
            std::abort();
        for (QChar c : written[i]) {
            if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029))
                std::abort();
        }
    }
    return 0;
}
