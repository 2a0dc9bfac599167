/*
 * Turns a tag and its fields, or one plain text, into a UTF-8 line: field() flattens the line
 * breaks of each text first, the line is then built and encoded, and put() writes and flushes it
 * for both writers.
 */
#include "Markers.h"

namespace Markers {

QString field(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            // CR LF is one break, not two.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray format(const char* tag, const QStringList& fields)
{
    QStringList escaped;
    escaped.reserve(fields.size());
    for (const QString& f : fields)
        escaped << field(f);
    // An empty list keeps the brackets: the tag X alone gives X<<>>, the same as one empty field.
    return QByteArray(tag) + "<<" + escaped.join(QLatin1Char('|')).toUtf8() + ">>\n";
}

namespace {

void put(const QByteArray& line, FILE* out)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    std::fflush(out);
}

} // namespace

void write(const char* tag, const QStringList& fields, FILE* out)
{
    put(format(tag, fields), out);
}

void writePlain(const QString& line, FILE* out)
{
    put(field(line).toUtf8() + '\n', out);
}

} // namespace Markers
