// libFuzzer entry: a date field's format and keystroke scripts and a typed date, as a document
// and a user could give them (tests/pdftools/run-fuzzer SECONDS formformat runs it). The input is
// three UTF-8 parts separated by NUL bytes.

#include "FormFormat.h"

#include <QByteArray>
#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    FormField field;
    field.format = QString::fromUtf8(parts.value(0));
    field.keystroke = QString::fromUtf8(parts.value(1));
    const QString pattern = FormFormat::dateFormat(field);
    FormFormat::acrobatToQt(field.format);
    FormFormat::parseDate(QString::fromUtf8(parts.value(2)), pattern);
    return 0;
}
