/*
 * Rewrites the /ToUnicode maps of a PDF so that they name plain Arabic letters in place of
 * presentation forms. withBaseLettersInPdf walks the document's objects, decodes each map stream
 * and hands its text to withBaseLetters, which gathers the bfchar and bfrange blocks into one
 * table of code to text and writes that table back as bfchar blocks. A map with nothing to change,
 * or one the parser doesn't follow, comes back byte for byte, and by that equality the caller
 * leaves the stream alone.
 */
#include "TextMaps.h"

#include "QpdfTools_p.h"

#include <qpdf/Buffer.hh>

#include <QList>
#include <QMap>
#include <QRegularExpression>

#include <memory>

namespace TextMaps {

namespace {

bool isForm(char16_t c)
{
    return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Big-endian UTF-16 in hex, as a map writes its text.
QString fromHex(const QByteArray& hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    QString text;
    // The high byte comes first: FE and FB become U+FEFB. An odd byte at the end is dropped.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])));
    return text;
}

QByteArray toHex(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes += char(c.unicode() >> 8);
        bytes += char(c.unicode() & 0xFF);
    }
    return bytes.toHex().toUpper();
}

QString baseLetters(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        // U+FEFB gives lam and alef, so the result can be longer than the input. The ranges also
        // hold code points without a decomposition, such as U+FEFF, and these stay as they are.
        const QString letters = isForm(c.unicode()) ? c.decomposition() : QString();
        out += letters.isEmpty() ? QString(c) : letters;
    }
    return out;
}

} // namespace

QByteArray withBaseLetters(const QByteArray& cmap)
{
    // The entries: "<code> <text>" in bfchar blocks, "<low> <high> <text>" or "<low> <high>
    // [<text> ...]" in bfrange blocks. Codes keep the width they were written with.
    static const QRegularExpression blocks(
        QStringLiteral("\\d+\\s+begin(bfchar|bfrange)(.*?)end\\1"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression token(QStringLiteral("<([0-9A-Fa-f\\s]*)>|\\[|\\]|(\\S+)"));
    // Latin-1 turns each byte into one QChar, so match offsets in the text are also byte offsets
    // in cmap, which the cuts at the end depend on.
    const QString text = QString::fromLatin1(cmap);
    QMap<QByteArray, QString> map;   // code in hex, upper case -> text
    bool anyForm = false;
    qsizetype first = -1;
    qsizetype last = -1;
    for (auto it = blocks.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch block = it.next();
        // The blocks are written again together: nothing else may stand between them.
        if (last >= 0 && !text.mid(last, block.capturedStart() - last).trimmed().isEmpty())
            return cmap;
        first = first < 0 ? block.capturedStart() : first;
        last = block.capturedEnd();
        const bool range = block.captured(1) == QLatin1String("bfrange");
        QList<QByteArray> items;   // hex strings, "[" and "]"
        for (auto t = token.globalMatch(block.captured(2)); t.hasNext();) {
            const QRegularExpressionMatch m = t.next();
            if (m.hasCaptured(2))
                return cmap;   // an entry of a kind not read here
            // Without spaces and in upper case, 00 4a and 004A are the same key; in the map a
            // later entry replaces an earlier one.
            items.append(m.hasCaptured(1) ? m.captured(1).remove(QRegularExpression(QStringLiteral("\\s"))).toLatin1().toUpper()
                                          : m.captured(0).toLatin1());
        }
        qsizetype i = 0;
        const auto isHex = [&](qsizetype at) { return at < items.size() && items[at] != "[" && items[at] != "]"; };
        while (i < items.size()) {
            if (!range) {
                if (!isHex(i) || !isHex(i + 1))
                    return cmap;
                map.insert(items[i], fromHex(items[i + 1]));
                i += 2;
                continue;
            }
            // Eight hex digits are the most a 32-bit uint holds, and equal widths let one width
            // serve the whole range.
            if (!isHex(i) || !isHex(i + 1) || items[i].size() != items[i + 1].size() || items[i].size() > 8)
                return cmap;
            const uint low = items[i].toUInt(nullptr, 16);
            const uint high = items[i + 1].toUInt(nullptr, 16);
            const int width = int(items[i].size());
            if (high < low || high - low > 0xFFFF)
                return cmap;
            i += 2;
            // Leading zeros are part of a code, since its width tells how many bytes it takes:
            // 0x1F in a four-digit range becomes 001F.
            const auto code = [width](uint value) { return QByteArray::number(value, 16).rightJustified(width, '0').toUpper(); };
            if (i < items.size() && items[i] == "[") {
                ++i;
                for (uint value = low; isHex(i); ++value, ++i)
                    map.insert(code(value), fromHex(items[i]));
                if (i >= items.size() || items[i] != "]")
                    return cmap;
                ++i;
            } else if (isHex(i)) {
                // Consecutive codes map to consecutive texts: the last unit counts up.
                QString mapped = fromHex(items[i++]);
                // Codes 0003 to 0005 with the text FE8D get FE8D, FE8E and FE8F, which later
                // become alef, alef and beh. Those no longer count up by one, so a range with a
                // single text could not express them.
                for (uint value = low; value <= high; ++value) {
                    map.insert(code(value), mapped);
                    if (!mapped.isEmpty())
                        mapped.back() = QChar(char16_t(mapped.back().unicode() + 1));
                }
            } else {
                return cmap;
            }
        }
    }
    for (QString& mapped : map) {
        for (const QChar c : mapped)
            anyForm = anyForm || isForm(c.unicode());
    }
    if (!anyForm)
        return cmap;
    QByteArray entries;
    int inBlock = 0;
    QByteArray block;
    const auto flush = [&] {
        if (inBlock > 0)
            entries += QByteArray::number(inBlock) + " beginbfchar\n" + block + "endbfchar\n";
        inBlock = 0;
        block.clear();
    };
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        block += '<' + it.key() + "> <" + toHex(baseLetters(it.value())) + ">\n";
        // The CMap format allows at most 100 entries in a block: 250 entries come out as blocks of
        // 100, 100 and 50.
        if (++inBlock == 100)
            flush();
    }
    flush();
    // Getting here takes a form in the map, so at least one block was written.
    entries.chop(1);   // the line end after the last block is the map's own
    return cmap.left(first) + entries + cmap.mid(last);
}

QByteArray withBaseLettersInPdf(const QByteArray& pdf, QString* error)
{
    try {
        QPDF document;
        QpdfTools::loadBytes(document, pdf, {});
        bool changed = false;
        for (QPDFObjectHandle object : document.getAllObjects()) {
            if (!object.isDictionary() || !object.getKey("/ToUnicode").isStream())
                continue;
            QPDFObjectHandle stream = object.getKey("/ToUnicode");
            const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
            const QByteArray cmap(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
            const QByteArray mended = withBaseLetters(cmap);
            if (mended == cmap)
                continue;
            // The new data is plain text, so null has to take the place of the old filter and its
            // parameters; a reader would otherwise try to decode it.
            stream.replaceStreamData(mended.toStdString(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            changed = true;
        }
        return changed ? QpdfTools::writeToBytes(document) : pdf;
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return {};
    }
}

} // namespace TextMaps
