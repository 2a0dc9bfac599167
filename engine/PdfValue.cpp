/*
 * Turns PDF object syntax in a byte array into a tree of PdfValue nodes by recursive descent.
 * parsePdfValue picks a kind from the first byte after white space and hands names, strings and
 * tokens to readers that advance the same `pos`; arrays and dictionaries call it again for their
 * contents. Count and budget limits end a container early with what it already holds, while the
 * depth limit yields null values. get and numbers then read the tree, answering a wrong kind with
 * a null value or an empty list.
 */
#include "PdfValue.h"

#include <cmath>

namespace {

// Bounds the recursion, and with it the call stack that nested containers can use.
constexpr int kDeepest = 64;
// This cap and the next hold even when the caller passes no budget.
constexpr size_t kMostArrayItems = 1000000;
constexpr int kMostDictPasses = 100000;

bool isWhite(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// These bytes end a token without any white space, so "/A/B" reads as two names.
bool isDelimiter(char c)
{
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
        return true;
    default:
        return false;
    }
}

// Inside a token NUL is an ordinary byte.
bool isRegular(char c)
{
    return (c == '\0' || !isWhite(c)) && !isDelimiter(c);
}

void skipWhite(const QByteArray& bytes, int& pos)
{
    const int size = int(bytes.size());
    while (pos < size) {
        const char c = bytes[pos];
        if (isWhite(c)) {
            ++pos;
        } else if (c == '%') {
            // Stops at the line end, which the next pass skips as white space.
            while (pos < size && bytes[pos] != '\r' && bytes[pos] != '\n')
                ++pos;
        } else {
            break;
        }
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray readName(const QByteArray& bytes, int& pos)
{
    const int size = int(bytes.size());
    int end = pos;
    while (end < size && isRegular(bytes[end]))
        ++end;
    QByteArray name;
    name.reserve(end - pos);
    for (int i = pos; i < end; ++i) {
        // "A#20B" becomes "A B". A "#" with fewer than two bytes after it in the name stays as it
        // is; one followed by a non-hex byte turns into a single NUL, and both bytes are consumed.
        if (bytes[i] == '#' && i + 2 < end) {
            const int hi = hexDigit(bytes[i + 1]);
            const int lo = hexDigit(bytes[i + 2]);
            name.append(hi >= 0 && lo >= 0 ? char(hi * 16 + lo) : '\0');
            i += 2;
        } else {
            name.append(bytes[i]);
        }
    }
    pos = end;
    return name;
}

QByteArray readHexString(const QByteArray& bytes, int& pos)
{
    const int size = int(bytes.size());
    QByteArray digits;
    while (pos < size && bytes[pos] != '>') {
        if (hexDigit(bytes[pos]) >= 0)
            digits.append(bytes[pos]);
        ++pos;
    }
    if (pos < size)
        ++pos;   // the '>'
    // An odd last digit counts as the high half: "<ABC>" gives the bytes AB and C0.
    if (digits.size() % 2)
        digits.append('0');
    QByteArray out;
    out.reserve(digits.size() / 2);
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2)
        out.append(char(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1])));
    return out;
}

QByteArray readLiteralString(const QByteArray& bytes, int& pos)
{
    const int size = int(bytes.size());
    QByteArray out;
    // The caller has already consumed the opening parenthesis. Balanced inner pairs are kept as
    // text; escaped ones reach the switch below and leave the count alone.
    int nesting = 1;
    while (pos < size) {
        const char c = bytes[pos++];
        if (c == '(') {
            ++nesting;
            out.append(c);
        } else if (c == ')') {
            if (--nesting == 0)
                break;
            out.append(c);
        } else if (c == '\\') {
            if (pos >= size) {
                out.append(c);
                break;
            }
            const char e = bytes[pos++];
            switch (e) {
            case 'n': out.append('\n'); break;
            case 'r': out.append('\r'); break;
            case 't': out.append('\t'); break;
            case 'b': out.append('\b'); break;
            case 'f': out.append('\f'); break;
            // A backslash before a line end joins the two lines, with CR LF taken as one line end.
            case '\n': break;
            case '\r':
                if (pos < size && bytes[pos] == '\n')
                    ++pos;
                break;
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    // Takes at most two more octal digits, so "\1014" is "A" followed by "4".
                    // Values above 255 keep their low eight bits.
                    for (int k = 0; k < 2 && pos < size && bytes[pos] >= '0' && bytes[pos] <= '7'; ++k)
                        value = value * 8 + (bytes[pos++] - '0');
                    out.append(char(value & 0xff));
                } else {
                    out.append(e);
                }
            }
        } else {
            out.append(c);
        }
    }
    return out;
}

// A token as a finite number; 0 when it is none.
double toNumber(const QByteArray& token)
{
    bool ok = false;
    const double v = token.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

bool spend(PdfParseBudget* budget)
{
    if (!budget)
        return true;
    if (budget->values <= 0)
        return false;
    --budget->values;
    return true;
}

} // namespace

const PdfValue& PdfValue::get(const char* key) const
{
    // One shared null lets lookups be chained through missing entries without a check at each
    // step.
    static const PdfValue kNone;
    if (kind != Dictionary)
        return kNone;
    const auto it = dict.find(QByteArray(key));
    return it == dict.end() ? kNone : it->second;
}

std::vector<double> PdfValue::numbers() const
{
    std::vector<double> out;
    if (kind != Array)
        return out;
    out.reserve(items.size());
    // Keeps one entry per item, so positions still match the array.
    for (const PdfValue& item : items)
        out.push_back(item.kind == Number ? item.number : 0);
    return out;
}

QByteArray readToken(const QByteArray& bytes, int& pos)
{
    skipWhite(bytes, pos);
    const int size = int(bytes.size());
    const int start = pos;
    while (pos < size && isRegular(bytes[pos]))
        ++pos;
    return bytes.mid(start, pos - start);
}

void parsePdfValue(PdfValue& out, const QByteArray& bytes, int& pos, int depth, PdfParseBudget* budget)
{
    out = PdfValue();
    skipWhite(bytes, pos);
    const int size = int(bytes.size());
    if (depth > kDeepest || pos >= size)
        return;
    const char c = bytes[pos];
    if (c == '/') {
        ++pos;
        out.kind = PdfValue::Name;
        out.text = readName(bytes, pos);
    } else if (c == '[') {
        ++pos;
        out.kind = PdfValue::Array;
        while (out.items.size() < kMostArrayItems) {
            skipWhite(bytes, pos);
            if (pos >= size)
                break;
            if (bytes[pos] == ']') {
                ++pos;
                break;
            }
            // Paid before the item is added, so a spent budget adds nothing more.
            if (!spend(budget))
                break;
            const int before = pos;
            out.items.emplace_back();
            parsePdfValue(out.items.back(), bytes, pos, depth + 1, budget);
            // Only a child beyond the depth limit consumes nothing. Stepping one byte keeps the
            // loop moving: "[12]" at depth 64 gives two null items and still ends at "]".
            if (pos == before)
                ++pos;
        }
    } else if (c == '<' && pos + 1 < size && bytes[pos + 1] == '<') {
        pos += 2;
        out.kind = PdfValue::Dictionary;
        for (int passes = 0; passes < kMostDictPasses; ++passes) {
            skipWhite(bytes, pos);
            if (pos + 1 < size && bytes[pos] == '>' && bytes[pos + 1] == '>') {
                pos += 2;
                break;
            }
            // One unit covers a key and its value together.
            if (pos >= size || !spend(budget))
                break;
            PdfValue key;
            parsePdfValue(key, bytes, pos, depth + 1, budget);
            if (key.kind == PdfValue::Name) {
                PdfValue value;
                parsePdfValue(value, bytes, pos, depth + 1, budget);
                // When a name is repeated, the last value wins.
                out.dict[key.text] = std::move(value);
            } else {
                // Guarantees progress even when the key was too deep to be parsed.
                ++pos;
            }
        }
    } else if (c == '<') {
        ++pos;
        out.kind = PdfValue::String;
        out.text = readHexString(bytes, pos);
    } else if (c == '(') {
        ++pos;
        out.kind = PdfValue::String;
        out.text = readLiteralString(bytes, pos);
    } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        const QByteArray first = readToken(bytes, pos);
        out.kind = PdfValue::Number;
        out.number = toNumber(first);
        // Looks ahead for a reference. "12 0 R" becomes a Reference with ref 12, its second number
        // dropped; for "12 0 5" `pos` returns to just after 12, and the 0 is read as a value of
        // its own.
        const int mark = pos;
        bool isInt = false;
        readToken(bytes, pos).toInt(&isInt, 10);
        if (isInt && !first.contains('.') && readToken(bytes, pos) == "R") {
            bool ok = false;
            const int ref = first.toInt(&ok, 10);
            out.kind = PdfValue::Reference;
            // An object number that does not fit an int gives ref 0.
            out.ref = ok ? ref : 0;
        } else {
            pos = mark;
        }
    } else {
        const QByteArray token = readToken(bytes, pos);
        if (token == "true" || token == "false") {
            out.kind = PdfValue::Boolean;
            out.number = token == "true" ? 1 : 0;
        } else if (token.isEmpty()) {
            // A stray delimiter such as ")" makes an empty token, so it is stepped over and stays
            // null. Other unknown words, "null" among them, were already consumed by readToken.
            ++pos;
        }
    }
}
