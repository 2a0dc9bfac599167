/*
 * Unpacks a fax-coded picture into packed one-bit rows of a fixed width and height.
 * decodeFaxPicture checks the stream's filter and parameters and hands the raw bytes to decodeFax,
 * which reads them row after row through one BitReader. A row is first decoded to the list of
 * columns where its colour changes, then painted into the output by writeRow, and kept as the
 * reference line for a two-dimensional row that follows. Rows therefore have to be decoded in
 * order from the first, and a code that cannot be read fails the whole picture.
 */
#include "Redactor_p.h"

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <array>
#include <unordered_map>

// Bi-level pictures stored with the CCITT fax filter (Group 3 one- and two-dimensional, Group 4),
// which qpdf does not decode: decoded here so that only the samples under a mark change.

namespace Redactor {
namespace {

// `bits` spells the code as text, in the order its bits are read. `run` is a length in pixels,
// except in kModeCodes, where it holds a Mode.
struct RunCode {
    const char* bits;
    int run;
};

// The run-length codes of ITU-T T.4: terminating codes (0 to 63), make-up codes (64 to 1728) and
// the extended make-up codes both colours share (1792 to 2560).
constexpr RunCode kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728}};

// Black needs its own table because the same bits mean other runs: 0111 is a white run of 2, while
// in black its first three bits, 011, are already a run of 4.
constexpr RunCode kBlackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},             {"011", 4},
    {"0011", 5},           {"0010", 6},           {"00011", 7},          {"000101", 8},         {"000100", 9},
    {"0000100", 10},       {"0000101", 11},       {"0000111", 12},       {"00000100", 13},      {"00000111", 14},
    {"000011000", 15},     {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},   {"00000010111", 24},
    {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},  {"000011001100", 28},  {"000011001101", 29},
    {"000001101000", 30},  {"000001101001", 31},  {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},
    {"000011010011", 35},  {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},  {"000001010100", 44},
    {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},  {"000001100100", 48},  {"000001100101", 49},
    {"000001010010", 50},  {"000001010011", 51},  {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},
    {"000000100111", 55},  {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},  {"0000001111", 64},
    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256}, {"000000110011", 320}, {"000000110100", 384},
    {"000000110101", 448}, {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832}, {"0000001110010", 896},
    {"0000001110011", 960}, {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600}, {"0000001100100", 1664},
    {"0000001100101", 1728}};

constexpr RunCode kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560}};

// The two-dimensional modes of ITU-T T.4 and T.6.
enum Mode { Pass, Horizontal, V0, VR1, VR2, VR3, VL1, VL2, VL3 };
// The Mode values stored here also index `offsets` in decodeTwoDimensional, so the order of the
// enum and that array have to change together.
constexpr RunCode kModeCodes[] = {{"0001", Pass}, {"001", Horizontal}, {"1", V0},        {"011", VR1},
                                  {"000011", VR2}, {"0000011", VR3},   {"010", VL1},     {"000010", VL2},
                                  {"0000010", VL3}};

// A code table keyed by length and bits (length << 16 | bits).
using CodeTable = std::unordered_map<quint32, int>;

void addCodes(CodeTable& table, const RunCode* codes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        quint32 bits = 0, length = 0;
        for (const char* c = codes[i].bits; *c; ++c, ++length)
            bits = bits << 1 | quint32(*c == '1');
        // The length is part of the key because leading zeros count: white 0111 (run 2) and 00111
        // (run 10) both have the value 7, and only the lengths 4 and 5 tell them apart.
        table.emplace(length << 16 | bits, codes[i].run);
    }
}

// The lookup form of the code lists. The extended make-up codes go into both colour tables, so
// readRun needs just one table for a colour.
struct Tables {
    CodeTable white, black, modes;
    Tables()
    {
        addCodes(white, kWhiteCodes, std::size(kWhiteCodes));
        addCodes(white, kExtendedCodes, std::size(kExtendedCodes));
        addCodes(black, kBlackCodes, std::size(kBlackCodes));
        addCodes(black, kExtendedCodes, std::size(kExtendedCodes));
        addCodes(modes, kModeCodes, std::size(kModeCodes));
    }
};

const Tables& tables()
{
    // A function-local static is built on the first call, and its initialisation is thread-safe;
    // afterwards the tables are only read.
    static const Tables instance;
    return instance;
}

// Reads bits from the highest of a byte to the lowest. It keeps a reference to the data, which
// must outlive the reader. The position may run past the end: peek then gives -1 and atEnd is
// true.
class BitReader
{
public:
    explicit BitReader(const std::string& data) : m_data(data) {}
    bool atEnd() const { return m_bit >= m_data.size() * 8; }
    // The next bit, or -1 past the end.
    int peek(size_t ahead = 0) const
    {
        const size_t at = m_bit + ahead;
        if (at >= m_data.size() * 8)
            return -1;
        // Bit 10, for example, is in byte 1 and is brought down by a shift of 7 - 2 = 5.
        return (static_cast<unsigned char>(m_data[at / 8]) >> (7 - at % 8)) & 1;
    }
    void skip(size_t bits) { m_bit += bits; }
    // Rounds up to a byte boundary: position 13 becomes 16, and 16 stays 16.
    void alignToByte() { m_bit = (m_bit + 7) / 8 * 8; }
    // Reads one code of `table` (at most 13 bits): its value, or -1 when no code matches.
    int readCode(const CodeTable& table)
    {
        quint32 bits = 0;
        // No code in a table is the beginning of another, so the first match, trying short lengths
        // first, is the right one. The position moves only on a match; after -1 the reader stands
        // where it was.
        for (quint32 length = 1; length <= 13; ++length) {
            const int bit = peek(length - 1);
            if (bit < 0)
                return -1;
            bits = bits << 1 | quint32(bit);
            const auto found = table.find(length << 16 | bits);
            if (found != table.end()) {
                m_bit += length;
                return found->second;
            }
        }
        return -1;
    }
    // Whether an end-of-line code (eleven or more zeros, then a one) comes next; with `consume`
    // it is read.
    bool endOfLine(bool consume)
    {
        // Zeros beyond eleven are fill bits and belong to the end of line. Zeros that run to the
        // end of the data are no end of line, since the closing one is missing.
        size_t zeros = 0;
        while (peek(zeros) == 0)
            ++zeros;
        if (zeros < 11 || peek(zeros) != 1)
            return false;
        if (consume)
            m_bit += zeros + 1;
        return true;
    }

private:
    const std::string& m_data;
    size_t m_bit = 0;
};

// One run of a colour: make-up codes and a terminating code. -1 when the data is broken.
qint64 readRun(BitReader& reader, bool black)
{
    const CodeTable& table = black ? tables().black : tables().white;
    qint64 total = 0;
    // Codes of 64 and more are make-up codes and call for another; one below 64 ends the run. A
    // run of 2000 is 1984 and then 16, and a run of exactly 64 is 64 and then 0. A chain of 64
    // codes without an ending counts as broken.
    for (int i = 0; i < 64; ++i) {
        const int run = reader.readCode(table);
        if (run < 0)
            return -1;
        total += run;
        if (run < 64)
            return total;
    }
    return -1;
}

// Changing elements of a row: the columns where the colour changes, starting from white.
using Changes = std::vector<qint64>;

// Runs alternate from white, so entries at even positions of `row` turn to black. With 8 columns,
// white 3 and black 5 give {3, 8}; a row that begins black starts with a white run of 0 and so
// with a change at 0.
bool decodeOneDimensional(BitReader& reader, qint64 columns, Changes& row)
{
    row.clear();
    qint64 at = 0;
    bool black = false;
    while (at < columns) {
        const qint64 run = readRun(reader, black);
        if (run < 0)
            return false;
        // A run that overshoots is cut at the row's end, so no change lies beyond `columns`.
        at = std::min(at + run, columns);
        row.push_back(at);
        black = !black;
    }
    return true;
}

// Decodes a row as differences from `reference`. a0 is the position reached and `black` the colour
// there; a0 starts at -1, just before the row, so that a reference change at column 0 still counts
// as lying to its right.
bool decodeTwoDimensional(BitReader& reader, qint64 columns, const Changes& reference, Changes& row)
{
    row.clear();
    qint64 a0 = -1;
    bool black = false;
    size_t search = 0;   // reference changes before this one lie at or left of a0
    // The search must be able to step back, because a change skipped for its colour can be the
    // right one after the next colour change. With reference {10, 12}, VL3 puts a change at 7;
    // black then skips 10 and takes 12, and another VL3 gives 9. White again, it needs the 10 that
    // was skipped.
    auto b1b2 = [&](qint64& b1, qint64& b2) {
        // b1: the first change on the reference line right of a0 to the colour opposite a0's;
        // reference change i turns to black when i is even.
        while (search > 0 && reference[search - 1] > a0)
            --search;
        size_t i = search;
        while (i < reference.size() && (reference[i] <= a0 || (i % 2 == 0) == black))
            ++i;
        search = i;
        b1 = i < reference.size() ? reference[i] : columns;
        b2 = i + 1 < reference.size() ? reference[i + 1] : columns;
    };
    while (a0 < columns) {
        const int mode = reader.readCode(tables().modes);
        if (mode < 0)
            return false;
        qint64 b1 = 0, b2 = 0;
        b1b2(b1, b2);
        if (mode == Pass) {
            // The run goes on below the reference's run, so no change is recorded and the colour
            // stays. If this reaches `columns`, the row ends without a change there.
            a0 = b2;
            continue;
        }
        if (mode == Horizontal) {
            const qint64 first = readRun(reader, black);
            const qint64 second = first < 0 ? -1 : readRun(reader, !black);
            if (second < 0)
                return false;
            // The first run of a row counts from column 0, not from the -1 that a0 starts with.
            // Runs of 4 and 3 at the start give changes at 4 and 7. Two runs bring the colour back
            // to what it was, so `black` is left alone.
            const qint64 a1 = std::min(std::max<qint64>(a0, 0) + first, columns);
            const qint64 a2 = std::min(a1 + second, columns);
            row.push_back(a1);
            row.push_back(a2);
            a0 = a2;
            continue;
        }
        // Indexed by Mode; the first two entries are placeholders for Pass and Horizontal, which
        // were dealt with above.
        static const int offsets[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
        const qint64 a1 = b1 + offsets[mode];
        // Changes must stay inside the row and never go backwards, which writeRow and the search
        // in `reference` build on. A change equal to a0 is allowed and makes an empty run.
        if (a1 < 0 || a1 > columns || a1 < a0)
            return false;
        row.push_back(a1);
        a0 = a1;
        black = !black;
    }
    return true;
}

// Writes one decoded row: white bits 1 and black bits 0, or the other way round.
void writeRow(const Changes& changes, qint64 columns, bool blackIs1, std::string& out, size_t rowStart)
{
    const char white = blackIs1 ? '\0' : '\xff';
    // The row is made white first, unused bits of its last byte included; `out` must already be
    // large enough.
    std::fill(out.begin() + qint64(rowStart), out.begin() + qint64(rowStart) + (columns + 7) / 8, white);
    qint64 from = 0;
    bool black = false;
    for (qint64 change : changes) {
        const qint64 to = std::min(change, columns);
        if (black) {
            for (qint64 x = from; x < to; ++x) {
                char& byte = out[rowStart + size_t(x / 8)];
                // Flipping a white bit makes it black under either polarity. With white as 1,
                // changes {3, 5} in 8 columns turn 0xFF into 0xE7. A column must be flipped only
                // once, which holds because `from` never moves back.
                byte = char(byte ^ (0x80 >> (x % 8)));
            }
        }
        from = std::max(from, to);
        black = !black;
    }
    // A row that ended in pass mode while black has no closing change, so the black is carried to
    // the last column here.
    if (black) {
        for (qint64 x = from; x < columns; ++x) {
            char& byte = out[rowStart + size_t(x / 8)];
            byte = char(byte ^ (0x80 >> (x % 8)));
        }
    }
}

int intParam(QPDFObjectHandle params, const char* key, int fallback)
{
    QPDFObjectHandle value = params.isDictionary() ? params.getKey(key) : QPDFObjectHandle::newNull();
    if (!value.isNumber())
        return fallback;
    const double number = value.getNumericValue();
    // The range is checked before the conversion because a double that does not fit an int has no
    // defined result; a value outside it gives the fallback.
    return number >= -1e9 && number <= 1e9 ? int(number) : fallback;
}

bool boolParam(QPDFObjectHandle params, const char* key, bool fallback)
{
    QPDFObjectHandle value = params.isDictionary() ? params.getKey(key) : QPDFObjectHandle::newNull();
    return value.isBool() ? value.getBoolValue() : fallback;
}

} // namespace

// Gives exactly `params.rows` rows of whole bytes. When it returns false, `out` may hold some rows
// already and must not be used.
bool decodeFax(const std::string& encoded, const FaxParams& params, std::string& out)
{
    out.clear();
    const qint64 columns = params.columns;
    if (columns <= 0 || params.rows <= 0 || columns > (qint64(1) << 24))
        return false;
    const size_t rowBytes = size_t((columns + 7) / 8);
    // Checked before anything is allocated. A row takes whole bytes: 1728 columns need 216, and
    // 1729 need 217.
    if (quint64(rowBytes) * quint64(params.rows) > params.limit)
        return false;
    out.resize(rowBytes * size_t(params.rows));
    BitReader reader(encoded);
    // The line above the first row counts as all white: its only change is at the right edge.
    Changes reference{columns}, row;
    int rows = 0;
    for (; rows < params.rows; ++rows) {
        // With byte alignment a row, or the end of line before it, ends a byte's fill bits.
        if (params.encodedByteAlign && !reader.endOfLine(false))
            reader.alignToByte();
        bool twoDimensional = params.k < 0;
        // A negative K means purely two-dimensional rows, and zero purely one-dimensional ones.
        // With a positive K a tag bit before the row decides.
        if (params.k < 0) {
            // The end of the facsimile block: two ends of line.
            if (reader.endOfLine(false))
                break;
        } else {
            // For K = 0 an end of line before a row is optional, so none or one is simply passed
            // over. For K > 0 they are read one at a time, because a tag bit follows each.
            int endsOfLine = 0;
            while (reader.endOfLine(true)) {
                ++endsOfLine;
                if (params.k > 0)
                    break;
            }
            // The return to control: ends of line one after the other.
            if (params.k == 0 && endsOfLine >= 2)
                break;
            if (params.k > 0) {
                const int tag = reader.peek();
                if (tag < 0)
                    break;
                reader.skip(1);
                // An end of line straight after the tag bit means no row lies between the two:
                // this is the return to control for mixed coding.
                if (reader.endOfLine(false))
                    break;
                twoDimensional = tag == 0;
            }
        }
        // Data that stops between rows is accepted and leaves the rest white; data that stops
        // inside a row fails in the decoder below.
        if (reader.atEnd())
            break;
        const bool decoded = twoDimensional ? decodeTwoDimensional(reader, columns, reference, row)
                                            : decodeOneDimensional(reader, columns, row);
        if (!decoded)
            return false;
        writeRow(row, columns, params.blackIs1, out, rowBytes * size_t(rows));
        // One-dimensional rows are kept too, as the next row may be coded against them. The right
        // edge is added when the row lacks it, as after a final pass: {3} in 8 columns becomes {3,
        // 8}.
        reference = row;
        if (reference.empty() || reference.back() < columns)
            reference.push_back(columns);
    }
    // Without this, data that holds no row at all would come back as a blank picture.
    if (rows == 0)
        return false;
    // Rows the data does not hold stay white, as readers draw them.
    for (int r = rows; r < params.rows; ++r)
        writeRow({}, columns, params.blackIs1, out, rowBytes * size_t(r));
    return true;
}

// Handles a picture whose one filter is the fax filter, under its full or its short name. False
// leaves the picture undecoded, and `data` is then not to be used.
bool decodeFaxPicture(QPDFObjectHandle stream, int width, int height, quint64 limit, std::string& data)
{
    data.clear();
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    QPDFObjectHandle params = dict.getKey("/DecodeParms");
    // An array with one filter means the same as the bare name, and its parameters may be wrapped
    // in an array as well. An array of parameters with another count matches no filter, so the
    // defaults apply.
    if (filter.isArray() && filter.getArrayNItems() == 1) {
        filter = filter.getArrayItem(0);
        if (params.isArray())
            params = params.getArrayNItems() == 1 ? params.getArrayItem(0) : QPDFObjectHandle::newNull();
    }
    if (nameOf(filter) != "/CCITTFaxDecode" && nameOf(filter) != "/CCF")
        return false;
    // The fallbacks are the defaults the PDF format gives these entries. The row count comes from
    // the caller's height, and ends of line are recognised in the data itself, so /Rows and
    // /EndOfLine are not read.
    FaxParams fax;
    fax.k = intParam(params, "/K", 0);
    fax.columns = intParam(params, "/Columns", 1728);
    fax.rows = height;
    fax.encodedByteAlign = boolParam(params, "/EncodedByteAlign", false);
    fax.blackIs1 = boolParam(params, "/BlackIs1", false);
    fax.limit = limit;
    // The picture's samples are what the filter gives: its columns must be the picture's width.
    if (fax.columns != width)
        return false;
    std::shared_ptr<Buffer> raw;
    // The raw bytes are wanted, still fax-coded. qpdf reports a failed read by throwing, which is
    // turned into a plain false here.
    try {
        raw = stream.getRawStreamData();
    } catch (const std::exception&) {
        return false;
    }
    if (!raw)
        return false;
    const std::string encoded(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    return decodeFax(encoded, fax, data);
}

} // namespace Redactor
