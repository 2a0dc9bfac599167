/*
 * Turns a PDF font dictionary into a FontMetrics record, and from that record tells how a string's
 * bytes split into codes and how far a code advances. readFontMetrics comes first: it takes one
 * path for Type 0 fonts and another for all the rest, and both finish with the font descriptor.
 * codeLengths, glyphWidth and glyphAdvanceDown then read the record without changing it. A
 * separate pair reads a ToUnicode stream into a map and writes such a map back as CMap text.
 */
#include "Redactor_p.h"

#include <qpdf/Buffer.hh>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

// Where the characters of a string land, read from font dictionaries: code lengths, widths and
// glyph heights. Font programs are never loaded; where the dictionaries say nothing, fixed
// defaults keep every character placeable.

namespace Redactor {
namespace {

// Advance widths of codes 32 to 126 in the standard Times-Roman and Helvetica fonts (Adobe's
// core-font metrics; 39 is quotesingle, 96 grave).
constexpr double kTimesRoman[95] = {
    250, 333, 408, 500, 500, 833, 778, 180, 333, 333, 500, 564, 250, 333, 250, 278,   // 32-47
    500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444,   // 48-63
    921, 722, 667, 667, 722, 611, 556, 722, 722, 333, 389, 722, 611, 889, 722, 722,   // 64-79
    556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611, 333, 278, 333, 469, 500,   // 80-95
    333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 500, 500,   // 96-111
    500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541,        // 112-126
};
// Indexed by code minus 32, like the table above, in thousandths of the text size: code 65 is
// index 33, which gives 667.
constexpr double kHelvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // 32-47
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 48-63
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64-79
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // 80-95
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // 96-111
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,        // 112-126
};

// Limits on the work a font dictionary can ask for. The first bounds the position in a /W array at
// which a new entry may start. The second bounds one entry, so "0 4294967295 500" writes 100000
// map items and not four billion.
constexpr int kMostWItems = 400000;
constexpr int kMostCodesPerEntry = 100000;
// Codes of simple fonts are single bytes, so no more than 256 widths can be of use.
constexpr int kMostWidths = 256;

// A number item, or `fallback` for anything else.
double numberOr(QPDFObjectHandle item, double fallback)
{
    if (!item.isNumber())
        return fallback;
    const double v = item.getNumericValue();
    // Infinity and NaN also become the fallback, so callers can clamp, cast and scale the result
    // without checking it again.
    return std::isfinite(v) ? v : fallback;
}

// A non-negative number as a code, held to 32 bits.
quint32 codeOf(double v)
{
    // Clamping has to come before the cast, because converting an out-of-range double to an
    // integer is undefined. 65.9 gives 65, -3 gives 0 and 1e12 gives 4294967295.
    return static_cast<quint32>(std::clamp(std::trunc(v), 0.0, 4294967295.0));
}

// A hexadecimal or decimal number of a CMap; 0 when it does not fit 32 bits.
quint32 cmapNumber(const QString& text, int base)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, base);
    // The parse itself fails beyond 64 bits; the comparison catches what lies between 32 and 64
    // bits, such as 1FFFFFFFF.
    return ok && v <= 0xFFFFFFFFull ? static_cast<quint32>(v) : 0;
}

// Finds the mapping sections by pattern and does not interpret the PostScript around them. Results
// are appended to the metrics, ranges before single characters, and cidOf takes the first match,
// so a range wins over a single character given for the same code.
void readCMap(const QString& text, FontMetrics& m)
{
    // The lazy group stops at the nearest end keyword; a greedy one would run several blocks
    // together, with whatever stands between them. The dot must match line breaks because blocks
    // span lines.
    static const QRegularExpression codespaceBlock(QStringLiteral("begincodespacerange(.*?)endcodespacerange"),
                                                   QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression codespace(QStringLiteral(R"(<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>)"));
    static const QRegularExpression cidRangeBlock(QStringLiteral("begincidrange(.*?)endcidrange"),
                                                  QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cidRange(QStringLiteral(R"(<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*(\d+))"));
    static const QRegularExpression cidCharBlock(QStringLiteral("begincidchar(.*?)endcidchar"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cidChar(QStringLiteral(R"(<([0-9A-Fa-f]+)>\s*(\d+))"));

    for (auto blocks = codespaceBlock.globalMatch(text); blocks.hasNext();) {
        const QString block = blocks.next().captured(1);
        for (auto it = codespace.globalMatch(block); it.hasNext();) {
            const QRegularExpressionMatch m2 = it.next();
            // Two hexadecimal digits make a byte, so <8140> is a two-byte code. The length is kept
            // beside the value since <20> and <0020> are equal as numbers but not as codes.
            m.codespaces.push_back({int(m2.capturedLength(1) / 2), cmapNumber(m2.captured(1), 16),
                                    cmapNumber(m2.captured(2), 16)});
        }
    }
    for (auto blocks = cidRangeBlock.globalMatch(text); blocks.hasNext();) {
        const QString block = blocks.next().captured(1);
        for (auto it = cidRange.globalMatch(block); it.hasNext();) {
            const QRegularExpressionMatch m2 = it.next();
            m.cidRanges.push_back({cmapNumber(m2.captured(1), 16), cmapNumber(m2.captured(2), 16),
                                   cmapNumber(m2.captured(3), 10)});
        }
    }
    for (auto blocks = cidCharBlock.globalMatch(text); blocks.hasNext();) {
        const QString block = blocks.next().captured(1);
        for (auto it = cidChar.globalMatch(block); it.hasNext();) {
            const QRegularExpressionMatch m2 = it.next();
            const quint32 code = cmapNumber(m2.captured(1), 16);
            // Stored as a range of one code, so that cidOf has a single list to search.
            m.cidRanges.push_back({code, code, cmapNumber(m2.captured(2), 10)});
        }
    }
}

// A CID font's /W or /W2: "c [v ...]" and "first last v" entries, each value followed by
// `extra` more numbers (none in /W; the vertical origin's two in /W2) that are not kept. An
// entry that is not a number reads as `fallback`.
void readCidMetrics(QPDFObjectHandle array, int extra, double fallback, std::map<unsigned, double>& values)
{
    if (!array.isArray())
        return;
    const int n = array.getArrayNItems();
    // Numbers per code: one in /W, three in /W2, of which the first is kept.
    const int stride = 1 + extra;
    int i = 0;
    while (i + 1 < n && i < kMostWItems) {
        QPDFObjectHandle item = array.getArrayItem(i);
        // A stray item where a code should start is stepped over alone, so reading picks up again
        // at the next number.
        if (!item.isNumber()) {
            ++i;
            continue;
        }
        const quint32 c = codeOf(numberOr(item, 0));
        QPDFObjectHandle next = array.getArrayItem(i + 1);
        if (next.isArray()) {
            // The division drops an incomplete last group: seven numbers at a stride of three give
            // two codes. For /W, "10 [500 600]" sets code 10 to 500 and code 11 to 600.
            const int count = std::min(next.getArrayNItems() / stride, kMostCodesPerEntry);
            for (int j = 0; j < count; ++j)
                values[c + quint32(j)] = numberOr(next.getArrayItem(j * stride), fallback);
            i += 2;
        } else if (i + 1 + stride < n) {
            // Held in 64 bits so that the loop counter can step past 4294967295 and end, where a
            // 32-bit one would wrap round to 0. A last code below the first writes nothing, and
            // the entry is still skipped whole.
            const quint64 last = codeOf(numberOr(next, 0));
            const double value = numberOr(array.getArrayItem(i + 2), fallback);
            int written = 0;
            for (quint64 code = c; code <= last && written < kMostCodesPerEntry; ++code, ++written)
                values[static_cast<unsigned>(code)] = value;
            i += 2 + stride;
        } else {
            // The array ends inside this entry, so nothing complete can follow.
            break;
        }
    }
}

// The widths of a simple font without /Widths that stands for a standard font, for every code its
// encoding names a glyph for: the base encoding (WinAnsi or the standard encoding; codes 32 to 126
// read as WinAnsi reads them, also without a base encoding) and the encoding's differences.
void standardFontWidths(QPDFObjectHandle font, const std::string& baseFont, FontMetrics& m)
{
    // The name still has its leading slash, which substr removes; on an empty string substr(1)
    // would throw. A negative style means no standard font, and the widths stay as they are.
    const int style = standardStyle(baseFont.empty() ? std::string() : baseFont.substr(1));
    if (style < 0)
        return;
    QPDFObjectHandle encoding = font.getKey("/Encoding");
    const std::string base = nameOf(encoding.isDictionary() ? encoding.getKey("/BaseEncoding") : encoding);
    // With these encodings no widths are added here, and glyphWidth falls back on the table or
    // default that readFontMetrics set before the call.
    if (base == "/MacRomanEncoding" || base == "/MacExpertEncoding")
        return;
    // Without an encoding named, only the printable ASCII codes are sure of their glyphs.
    const bool named = base == "/WinAnsiEncoding" || base == "/StandardEncoding";
    std::map<unsigned, std::string> names;
    for (unsigned code = 32; code < (named ? 256u : 127u); ++code) {
        const char* glyph = encodedGlyph(base == "/StandardEncoding" && code > 126, code);
        if (glyph)
            names[code] = glyph;
    }
    // A number sets the current code and each name after it takes the next one, replacing the base
    // encoding's glyph: [65 /B /C 97 /z] names 65 B, 66 C and 97 z.
    QPDFObjectHandle differences = encoding.isDictionary() ? encoding.getKey("/Differences") : QPDFObjectHandle();
    if (differences.isArray()) {
        unsigned code = 0;
        // Even 256 codes that each bring their own number need just 512 items.
        const int count = std::min(differences.getArrayNItems(), 1024);
        for (int i = 0; i < count; ++i) {
            QPDFObjectHandle item = differences.getArrayItem(i);
            if (item.isNumber())
                code = codeOf(numberOr(item, 0));
            else if (item.isName() && code < 256)
                names[code++] = item.getName().substr(1);
        }
    }
    for (const auto& [code, glyph] : names) {
        // A negative width means the glyph is not known; leaving the code out of the map lets
        // glyphWidth use its later fallbacks.
        const int width = standardGlyphWidth(style, glyph);
        if (width >= 0)
            m.widths[code] = width;
    }
}

} // namespace

// The six numbers go into QTransform in PDF order. Anything but an array of at least six items
// gives the identity, while a single item that is not a number counts as 0.
QTransform matrixFromArray(const QPDFObjectHandle& arrayRef)
{
    QPDFObjectHandle array = arrayRef;   // qpdf's accessors are not const
    if (!array.isArray() || array.getArrayNItems() < 6)
        return QTransform();
    double v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = numberOr(array.getArrayItem(i), 0);
    return QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
}

// Fills in glyph heights and the default width. Each height comes from its own key if that has the
// expected sign, else from the font box, else stays as the caller left it. Thousandths become
// fractions of the text size: /Ascent 718 gives 0.718.
void readFontDescriptor(const QPDFObjectHandle& descriptorRef, FontMetrics& metrics)
{
    QPDFObjectHandle descriptor = descriptorRef;
    if (!descriptor.isDictionary())
        return;
    const double a = numberOr(descriptor.getKey("/Ascent"), 0);
    const double d = numberOr(descriptor.getKey("/Descent"), 0);
    // PDF's y axis points up, so y() is the lower edge of the box and y() plus the height the
    // upper one.
    const QRectF box = rectFromArray(descriptor.getKey("/FontBBox"));
    if (a > 0)
        metrics.ascent = a / 1000;
    else if (box.height() > 0)
        metrics.ascent = (box.y() + box.height()) / 1000;
    if (d < 0)
        metrics.descent = d / 1000;
    else if (box.height() > 0 && box.y() < 0)
        metrics.descent = box.y() / 1000;
    QPDFObjectHandle missing = descriptor.getKey("/MissingWidth");
    // glyphWidth uses this value for simple fonts alone; composite ones have cidDefaultWidth.
    if (missing.isNumber())
        metrics.defaultWidth = numberOr(missing, metrics.defaultWidth);
    // Keeps the height from shrinking below a plausible glyph when the dictionary gives tiny
    // numbers: an ascent of 0.45 becomes 0.7 and a descent of -0.1 becomes -0.15.
    metrics.ascent = std::max(metrics.ascent, 0.7);
    metrics.descent = std::min(metrics.descent, -0.15);
}

// Anything but a dictionary returns the record's defaults. The order matters below: defaults are
// set before the tables and the descriptor that may refine them.
FontMetrics readFontMetrics(const QPDFObjectHandle& fontRef)
{
    FontMetrics m;
    QPDFObjectHandle font = fontRef;
    if (!font.isDictionary())
        return m;
    const std::string subtype = nameOf(font.getKey("/Subtype"));

    if (subtype == "/Type0") {
        m.composite = true;
        QPDFObjectHandle encoding = font.getKey("/Encoding");
        if (encoding.isName()) {
            const std::string name = encoding.getName();
            m.identity = name == "/Identity-H" || name == "/Identity-V";
            // The size test comes first because size() - 2 is unsigned and would wrap for a
            // shorter name.
            m.vertical = name.size() > 2 && name.compare(name.size() - 2, 2, "-V") == 0;
            // Among the predefined CMaps, the UCS2 ones use two bytes throughout and the UTF16
            // ones get explicit ranges below. The rest are read as mixed: a byte under 0x80 stands
            // alone and others start a pair, which codeLengths applies.
            if (!m.identity)
                m.mixedWidth = name.find("UCS2") == std::string::npos && name.find("UTF16") == std::string::npos;
            // UTF-16 codes are two bytes, or four for a surrogate pair.
            if (name.find("UTF16") != std::string::npos)
                m.codespaces = {{2, 0x0000, 0xD7FF}, {4, 0xD800DC00, 0xDBFFDFFF}, {2, 0xE000, 0xFFFF}};
        } else if (encoding.isStream()) {
            QString text;
            // qpdf throws when a filter cannot decode the data; catching it here lets the
            // descendant font's widths still be read.
            try {
                const std::shared_ptr<Buffer> data = encoding.getStreamData(qpdf_dl_generalized);
                text = QString::fromLatin1(reinterpret_cast<const char*>(data->getBuffer()),
                                           qsizetype(data->getSize()));
            } catch (const std::exception&) {
                // An unreadable CMap leaves two-byte codes mapped to themselves.
            }
            static const QRegularExpression wmode(QStringLiteral(R"(/WMode\s+1)"));
            m.vertical = wmode.match(text).hasMatch();
            readCMap(text, m);
            // Makes cidOf search the ranges just read; a code outside them is its own CID.
            m.identity = false;
        }
        QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
        if (descendants.isArray() && descendants.getArrayNItems() > 0) {
            QPDFObjectHandle descendant = descendants.getArrayItem(0);
            if (descendant.isDictionary()) {
                // 1000 is the default the PDF standard gives for /DW.
                m.cidDefaultWidth = numberOr(descendant.getKey("/DW"), 1000);
                readCidMetrics(descendant.getKey("/W"), 0, 1000, m.widths);
                // /DW2 holds the origin's height and then the advance, so the second number is the
                // one wanted. It must be read before /W2, which takes the result as its fallback.
                QPDFObjectHandle dw2 = descendant.getKey("/DW2");
                if (dw2.isArray() && dw2.getArrayNItems() >= 2)
                    m.verticalDefault = numberOr(dw2.getArrayItem(1), m.verticalDefault);
                readCidMetrics(descendant.getKey("/W2"), 2, m.verticalDefault, m.verticalAdvances);
                readFontDescriptor(descendant.getKey("/FontDescriptor"), m);
            }
        }
        return m;
    }

    if (subtype == "/Type3") {
        m.type3 = true;
        QPDFObjectHandle matrixObject = font.getKey("/FontMatrix");
        const QTransform matrix =
            matrixObject.isArray() ? matrixFromArray(matrixObject) : QTransform(0.001, 0, 0, 0.001, 0, 0);
        // A zero or infinite scale would leave glyphs without a usable size. A matrix that turns
        // by 90 degrees has m11 of 0 and gets 0.001 here, while fontMatrix keeps the matrix as
        // given.
        m.glyphScaleX = matrix.m11() != 0 && std::isfinite(matrix.m11()) ? matrix.m11() : 0.001;
        m.glyphScaleY = matrix.m22() != 0 && std::isfinite(matrix.m22()) ? matrix.m22() : 0.001;
        m.fontMatrix = matrix;
        // The font's box in text space: a matrix that turns glyphs upside down turns it too.
        const QRectF box = rectFromArray(font.getKey("/FontBBox"));
        if (box.height() > 0) {
            // mapRect returns an upright rectangle even if the matrix flips. With a vertical scale
            // of -0.001, a box from -200 to 800 becomes -0.8 to 0.2, so the ascent is 0.7 and the
            // descent -0.8.
            const QRectF inText = matrix.mapRect(box);
            if (std::isfinite(inText.top()) && std::isfinite(inText.bottom())) {
                m.ascent = std::max(inText.bottom(), 0.7);   // QRectF's bottom is the larger y
                m.descent = std::min(inText.top(), -0.15);
            }
        }
    }

    // Every font but Type 0.
    const double firstChar = numberOr(font.getKey("/FirstChar"), 0);
    // In 64 bits, adding an index below cannot overflow. A negative code then wraps to a huge
    // unsigned key, which no one-byte code reaches: with -1 as first, the second width belongs to
    // code 0.
    const qint64 first = static_cast<qint64>(std::clamp(std::trunc(firstChar), -2147483648.0, 2147483647.0));
    QPDFObjectHandle widths = font.getKey("/Widths");
    // With /Widths present the standard tables stay unset, so codes outside the array get the
    // default width.
    if (widths.isArray()) {
        const int count = std::min(widths.getArrayNItems(), kMostWidths);
        for (int i = 0; i < count; ++i)
            m.widths[static_cast<unsigned>(first + i)] = numberOr(widths.getArrayItem(i), 0);
    } else {
        // Searching within the name also finds subset fonts with a prefix, such as
        // ABCDEF+Times-Roman. Courier is 600 wide throughout and needs no table.
        const std::string name = nameOf(font.getKey("/BaseFont"));
        if (name.find("Courier") != std::string::npos)
            m.defaultWidth = 600;
        else if (name.find("Times") != std::string::npos)
            m.standardWidths = kTimesRoman;
        else
            m.standardWidths = kHelvetica;
        standardFontWidths(font, name, m);
    }
    // Comes last so that a /MissingWidth replaces the default chosen above, Courier's 600
    // included.
    readFontDescriptor(font.getKey("/FontDescriptor"), m);
    return m;
}

// Splits a string into codes, one length per code. Each length is at least 1 and they add up to
// the size of the string, so a caller can walk the bytes with them.
std::vector<int> codeLengths(const FontMetrics& metrics, const std::string& bytes)
{
    std::vector<int> lengths;
    const size_t size = bytes.size();
    // The detour through unsigned char keeps bytes from 0x80 up from turning negative where char
    // is signed.
    auto byteAt = [&bytes](size_t i) { return quint32(static_cast<unsigned char>(bytes[i])); };
    size_t p = 0;
    while (p < size) {
        size_t length = 1;
        if (metrics.composite) {
            if (metrics.codespaces.empty()) {
                // Under a mixed CMap the bytes 41 82 A0 split into lengths 1 and 2; under an
                // identity encoding they split into 2 and 1.
                length = !metrics.identity && metrics.mixedWidth && byteAt(p) < 0x80 ? 1 : 2;
            } else {
                length = 0;
                // The shortest match wins. With the UTF-16 ranges, D8 40 DC 0B fits no two-byte
                // range, since 0xD840 lies between them, and is then found as the four-byte code
                // 0xD840DC0B.
                for (size_t n = 1; n <= 4 && length == 0 && p + n <= size; ++n) {
                    quint32 code = 0;
                    for (size_t k = 0; k < n; ++k)
                        code = code << 8 | byteAt(p + k);
                    for (const CodespaceRange& range : metrics.codespaces) {
                        if (size_t(range.byteCount) == n && code >= range.low && code <= range.high) {
                            length = n;
                            break;
                        }
                    }
                }
                // Bytes outside the codespaces are taken singly so that the walk always moves on.
                if (length == 0)
                    length = 1;
            }
        }
        // A two-byte code cut off by the end of the string becomes a code of one byte.
        length = std::min(length, size - p);
        lengths.push_back(int(length));
        p += length;
    }
    return lengths;
}

namespace {

// The CID of a Type 0 font's code.
unsigned cidOf(const FontMetrics& metrics, unsigned code)
{
    if (!metrics.identity) {
        // The first range that holds the code decides. For a range 0x20 to 0x7E starting at CID 1,
        // code 0x41 gives 1 + 0x21 = 34.
        for (const CidRange& range : metrics.cidRanges) {
            if (code >= range.low && code <= range.high)
                return range.firstCid + (code - range.low);
        }
    }
    return code;
}

} // namespace

// The advance in vertical writing. /W2 is keyed by CID, so a composite font's code is translated
// before the lookup.
double glyphAdvanceDown(const FontMetrics& metrics, unsigned code)
{
    const auto it = metrics.verticalAdvances.find(metrics.composite ? cidOf(metrics, code) : code);
    return it != metrics.verticalAdvances.end() ? it->second : metrics.verticalDefault;
}

// Goes from the most specific source to the least: the font's own width for the code, then the
// standard table, then the default. Composite fonts know just the first and /DW.
double glyphWidth(const FontMetrics& metrics, unsigned code)
{
    if (metrics.composite) {
        const auto it = metrics.widths.find(cidOf(metrics, code));
        return it != metrics.widths.end() ? it->second : metrics.cidDefaultWidth;
    }
    const auto it = metrics.widths.find(code);
    if (it != metrics.widths.end())
        return it->second;
    // The table has 95 entries, so the bounds must match it exactly.
    if (metrics.standardWidths && code >= 32 && code <= 126)
        return metrics.standardWidths[code - 32];
    return metrics.defaultWidth;
}

namespace {

// The most entries one ToUnicode map gives; a range beyond it is cut.
constexpr int kMostUnicodeEntries = 65536;
// The most bytes a ToUnicode stream may decode to.
constexpr quint64 kMostUnicodeStream = quint64(4) << 20;

// A destination of a ToUnicode entry: UTF-16 big-endian code units written in hexadecimal.
QString unicodeOf(const QString& hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    QString text;
    // Takes whole pairs of bytes, so a leftover byte is dropped and <41> gives an empty string. A
    // surrogate pair such as D83DDE00 stays as two units.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]))));
    return text;
}

} // namespace

// Returns the map untouched if the stream is missing, cannot be decoded or decodes to too much.
// Ranges are read after single characters and overwrite them where both name a code; the entry
// limit counts the two together.
ToUnicode readToUnicode(QPDFObjectHandle stream)
{
    static const QRegularExpression charBlock(QStringLiteral("beginbfchar(.*?)endbfchar"),
                                              QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression charEntry(QStringLiteral(R"(<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]*)>)"));
    static const QRegularExpression rangeBlock(QStringLiteral("beginbfrange(.*?)endbfrange"),
                                               QRegularExpression::DotMatchesEverythingOption);
    // The destination is either one string, in group 3, or a bracketed list, in group 4.
    static const QRegularExpression rangeEntry(
        QStringLiteral(R"(<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*(?:<([0-9A-Fa-f]*)>|\[([^\]]*)\]))"));
    static const QRegularExpression hexItem(QStringLiteral(R"(<([0-9A-Fa-f]*)>)"));

    ToUnicode map;
    std::string data;
    if (!stream.isStream() || !decodeStream(stream, qpdf_dl_generalized, kMostUnicodeStream, data))
        return map;
    const QString text = QString::fromLatin1(data.data(), qsizetype(data.size()));
    int entries = 0;
    for (auto blocks = charBlock.globalMatch(text); blocks.hasNext() && entries < kMostUnicodeEntries;) {
        const QString block = blocks.next().captured(1);
        for (auto it = charEntry.globalMatch(block); it.hasNext() && entries < kMostUnicodeEntries; ++entries) {
            const QRegularExpressionMatch m = it.next();
            // The longest code sets the width with which writeToUnicode prints them all.
            map.codeBytes = std::max(map.codeBytes, int(m.capturedLength(1) / 2));
            map.chars[cmapNumber(m.captured(1), 16)] = unicodeOf(m.captured(2));
        }
    }
    for (auto blocks = rangeBlock.globalMatch(text); blocks.hasNext() && entries < kMostUnicodeEntries;) {
        const QString block = blocks.next().captured(1);
        for (auto it = rangeEntry.globalMatch(block); it.hasNext() && entries < kMostUnicodeEntries;) {
            const QRegularExpressionMatch m = it.next();
            map.codeBytes = std::max(map.codeBytes, int(m.capturedLength(1) / 2));
            const quint32 low = cmapNumber(m.captured(1), 16);
            const quint32 high = cmapNumber(m.captured(2), 16);
            // An empty destination, <> or [], also comes this way and maps the whole range to
            // empty strings.
            if (m.capturedLength(3) > 0 || m.capturedLength(4) == 0) {
                // One destination counting up with the code: its last unit grows.
                const QString first = unicodeOf(m.captured(3));
                // The 64-bit counter can pass a range ending at FFFFFFFF without wrapping.
                for (quint64 code = low; code <= high && entries < kMostUnicodeEntries; ++code, ++entries) {
                    QString chars = first;
                    // Reading the last character of an empty string is not allowed. Otherwise <41>
                    // <43> <0061> maps 41 to a, 42 to b and 43 to c; the sum keeps 16 bits and
                    // does not carry into the unit before.
                    if (!chars.isEmpty())
                        chars.back() = QChar(char16_t(chars.back().unicode() + (code - low)));
                    map.chars[quint32(code)] = chars;
                }
            } else {
                quint64 code = low;
                // Items pair with codes in order. Items beyond the high code are ignored, and
                // codes beyond the end of the list get no entry.
                for (auto items = hexItem.globalMatch(m.captured(4));
                     items.hasNext() && code <= high && entries < kMostUnicodeEntries; ++code, ++entries)
                    map.chars[quint32(code)] = unicodeOf(items.next().captured(1));
            }
        }
    }
    // A map without entries, or with codes of a single digit, has counted 0 bytes. The upper bound
    // matches the 32 bits in which codes are kept.
    map.codeBytes = std::clamp(map.codeBytes, 1, 4);
    return map;
}

// Writes each code as its own bfchar entry, so ranges come out spelled in full. It needs codeBytes
// from 1 to 4: two bytes give the codespace <0000> <FFFF>, and the shift by up to 32 bits needs
// the 64-bit one.
std::string writeToUnicode(const ToUnicode& map)
{
    // The digit count is a minimum: short values are padded with zeros, longer ones are not cut.
    auto hex = [](quint64 value, int digits) {
        return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper().toStdString();
    };
    const int digits = map.codeBytes * 2;
    std::string out = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /QmUnicode def\n"
                      "/CMapType 2 def\n1 begincodespacerange\n<"
                      + hex(0, digits) + "> <" + hex((quint64(1) << (8 * map.codeBytes)) - 1, digits)
                      + ">\nendcodespacerange\n";
    auto it = map.chars.begin();
    while (it != map.chars.end()) {
        // At most 100 entries a block, as CMaps are written.
        std::string block;
        // The count stands before the entries in the output but is known after the loop, so the
        // block is collected first. 250 entries give blocks of 100, 100 and 50; an empty map gives
        // none.
        int count = 0;
        for (; it != map.chars.end() && count < 100; ++it, ++count) {
            std::string chars;
            // Four digits per UTF-16 unit, surrogates included, is the form unicodeOf reads back.
            for (QChar c : it->second)
                chars += hex(c.unicode(), 4);
            block += "<" + hex(it->first, digits) + "> <" + chars + ">\n";
        }
        out += std::to_string(count) + " beginbfchar\n" + block + "endbfchar\n";
    }
    out += "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    return out;
}

} // namespace Redactor
