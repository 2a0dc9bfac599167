/*
 * Turns arbitrary bytes into words with boxes, runs the table and word code of OfficeExport on
 * them and aborts when a result breaks a rule. Each record feeds both the word list for tableOf
 * and a page of characters for wordsOf.
 */
#include "TableExercise.h"

#include "OfficeExport.h"
#include "XlsxWriter.h"

#include <QRectF>

#include <cstdlib>
#include <cstring>

namespace {

// Reading past the end gives zeros or empty bytes instead of failing, so a cut-off record is still
// used.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool atEnd() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Signed, from -3276.8 to 3276.7: the bytes FF FF give -0.1.
    double tenths()
    {
        const auto value = int16_t(uint16_t(byte()) | uint16_t(byte()) << 8);
        return value / 10.0;
    }
    // Any bit pattern can come out, including NaN and infinity.
    double raw()
    {
        unsigned char bytes[8] = {};
        for (unsigned char& b : bytes)
            b = byte();
        double value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    QByteArray bytes(size_t count)
    {
        const size_t n = std::min(count, size - std::min(at, size));
        QByteArray out(reinterpret_cast<const char*>(data + at), qsizetype(n));
        at += n;
        return out;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Unlike assert, this also works with NDEBUG defined.
void check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

void exerciseTable(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    QList<OfficeExport::Word> words;
    PageText page;
    // The control byte guarantees progress; the cap bounds the work on long input.
    for (int records = 0; !in.atEnd() && records < 2000; ++records) {
        const uint8_t control = in.byte();
        QRectF box;
        if (control & 0x80)
            box = QRectF(in.raw(), in.raw(), in.raw(), in.raw());
        else
            box = QRectF(in.tenths(), in.tenths(), in.tenths(), in.tenths());
        const QString text = QString::fromUtf8(in.bytes(in.byte()));
        words.append({text, box});
        // The same text as characters of a page, sharing the box in a row.
        const QList<uint> codes = text.toUcs4();
        for (qsizetype i = 0; i < codes.size(); ++i) {
            page.text.append(char32_t(codes[i]));
            // Bit 0x40 leaves the page with fewer boxes than characters.
            if (!(control & 0x40))
                page.boxes.append(box.translated(box.width() * double(i), 0));
        }
    }

    for (const OfficeExport::Word& w : OfficeExport::wordsOf(page))
        check(!w.text.trimmed().isEmpty());

    QList<double> widths;
    const QList<QMap<int, QString>> rows = OfficeExport::tableOf(words, &widths);
    // NaN fails this too.
    for (const double w : widths)
        check(w >= 40);
    for (const QMap<int, QString>& row : rows) {
        check(!row.isEmpty());
        check(row.lastKey() < widths.size());
        for (const QString& cell : row) {
            double value = 0;
            // The result is ignored; only the call matters.
            XlsxWriter::numberOf(cell, &value);
            const QString escaped = OfficeExport::xmlEscape(cell);
            check(!escaped.contains(u'<') && !escaped.contains(u'>'));
        }
    }
}
