/*
 * Interprets the standard "AF" calls in form scripts without running any JavaScript, and writes
 * such calls. parse reduces a script to the name and unquoted arguments of its first AF call;
 * display, accept, validate and calculation each start from that and act on the names they know.
 * Unknown calls leave a value as it is. accept turns typed text into the stored form, and display
 * turns the stored form into what is shown. Numbers pass through toNumber on the way in and
 * numberText on the way out. The writers at the end must keep the argument positions that the
 * readers index.
 */
#include "FormScripts.h"

#include "FormFormat.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace FormScripts {
namespace {

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// Splits at commas outside quotes and brackets; a backslash inside quotes keeps the next
// character. The pieces come back trimmed; "a," gives two pieces, an empty text none.
QList<QString> splitTopLevel(QStringView text)
{
    QList<QString> pieces;
    QString current;
    // Holds the quote character that opened the current literal, and is null outside one. An
    // apostrophe inside double quotes therefore does not end the literal.
    QChar quote;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            current += c;
            // Both the backslash and the character after it are kept, since unquote decodes them
            // later. Taking the pair together stops an escaped quote from ending the literal.
            if (c == u'\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (isQuote(c))
            quote = c;
        else if (c == u'(' || c == u'[')
            ++depth;
        else if (c == u')' || c == u']')
            --depth;
        else if (c == u',' && depth == 0) {
            pieces.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    // An empty last piece counts only after a comma, so that argument positions stay right while
    // an empty argument list gives no arguments.
    const QString last = current.trimmed();
    if (!last.isEmpty() || !pieces.isEmpty())
        pieces.append(last);
    return pieces;
}

// The character of the JavaScript escape \u or \x whose `digits` hex digits start at `from`;
// false when they are not all there.
bool hexEscape(QStringView text, qsizetype from, int digits, QChar* out)
{
    if (from + digits > text.size())
        return false;
    for (qsizetype i = from; i < from + digits; ++i) {
        // The digits are tested one by one because the conversion below would also ignore white
        // space around a shorter number.
        const char16_t u = text[i].unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return false;
    }
    bool ok = false;
    const uint code = text.mid(from, digits).toUInt(&ok, 16);
    if (!ok)
        return false;
    *out = QChar(char16_t(code));
    return true;
}

// A quoted literal loses its quotes, and its escapes become the characters they stand for: \n,
// \r, \t, \b, \f, \v, \uXXXX and \xXX as in JavaScript; any other backslash keeps the character
// after it. Anything else is only trimmed.
QString unquote(const QString& piece)
{
    const QString t = piece.trimmed();
    // A lone quote character has no partner to remove, hence the minimum of two.
    if (t.size() < 2 || !isQuote(t.front()) || t.back() != t.front())
        return t;
    const QStringView inner = QStringView(t).mid(1, t.size() - 2);
    QString out;
    out.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // A backslash that ends the literal has nothing to escape and is kept as it is.
        if (inner[i] != u'\\' || i + 1 >= inner.size()) {
            out += inner[i];
            continue;
        }
        const QChar c = inner[++i];
        QChar coded;
        if (c == u'n')
            out += u'\n';
        else if (c == u'r')
            out += u'\r';
        else if (c == u't')
            out += u'\t';
        else if (c == u'b')
            out += u'\b';
        else if (c == u'f')
            out += u'\f';
        else if (c == u'v')
            out += u'\v';
        else if (c == u'u' && hexEscape(inner, i + 1, 4, &coded)) {
            out += coded;
            i += 4;
        } else if (c == u'x' && hexEscape(inner, i + 1, 2, &coded)) {
            out += coded;
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Flattens a list into one string, so that every script argument can be held as plain text.
// calculation splits it again at the same separator.
QString unquotedList(QStringView items)
{
    QList<QString> out;
    for (const QString& item : splitTopLevel(items))
        out.append(unquote(item));
    return out.join(kListSeparator);
}

// The fallback is for an argument that is absent. One that is present but is not an integer gives
// 0, because toInt does.
int intArg(const ScriptCall& call, qsizetype i, int missing)
{
    return i < call.args.size() ? call.args[i].trimmed().toInt() : missing;
}

// |x| with nDec decimals and the separators of the style; the sign is the caller's business.
QString formatNumber(double x, int nDec, int sepStyle)
{
    // The count comes from a script, so it is held to 0 to 10 before it sets the length of the
    // text.
    nDec = std::clamp(nDec, 0, 10);
    // From 10^15 on a double has no decimals left to show, and its fixed notation would write
    // digits beyond the fifteen it keeps: the shown number is the one numberText() stores.
    const QString plain = std::fabs(x) >= 1e15
        ? numberText(std::fabs(x)) + (nDec > 0 ? u'.' + QString(nDec, u'0') : QString())
        : QString::number(std::fabs(x), 'f', nDec);
    const qsizetype dot = plain.indexOf(u'.');
    const QString whole = dot < 0 ? plain : plain.left(dot);
    QString group;
    // For 1234.5 with two decimals, style 0 gives 1,234.50, style 1 gives 1234.50, style 2 gives
    // 1.234,50, style 3 gives 1234,50 and style 4 gives 1'234.50. Other numbers are treated like
    // style 0.
    switch (sepStyle) {
    case 1:
    case 3:
        break;
    case 2:
        group = QStringLiteral(".");
        break;
    case 4:
        group = QStringLiteral("'");
        break;
    default:
        group = QStringLiteral(",");
    }
    QString out;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // Counts from the right end: the seven digits of 1234567 get a separator before positions
        // 1 and 4, giving 1,234,567. The test on i prevents a leading separator.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out += group;
        out += whole[i];
    }
    if (nDec > 0)
        out += (sepStyle == 2 || sepStyle == 3 ? QStringLiteral(",") : QStringLiteral(".")) + plain.mid(dot + 1);
    return out;
}

QString decimalDigits(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c.isDigit())
            out += c;
    }
    return out;
}

// Fills the source's letters and digits into the mask: 9 takes a digit, A a letter, O and X
// anything; other mask characters are copied. Fails when the source runs out, a character does not
// fit, or characters are left over.
bool fillMask(const QString& mask, const QString& source, QString* out)
{
    // Punctuation in the source is dropped first, so text that already has the mask's shape can be
    // filled in again: "12-b" and "12b" both give "12-b" under "99-A".
    QString chars;
    for (QChar c : source) {
        if (c.isLetterOrNumber())
            chars += c;
    }
    QString result;
    qsizetype next = 0;
    for (QChar m : mask) {
        if (m != u'9' && m != u'A' && m != u'O' && m != u'X') {
            result += m;
            continue;
        }
        if (next >= chars.size())
            return false;
        const QChar c = chars[next++];
        if ((m == u'9' && !c.isDigit()) || (m == u'A' && !c.isLetter()))
            return false;
        result += c;
    }
    // Leftover characters fail, so nothing typed is cut off silently. *out is written only after
    // this test.
    if (next != chars.size())
        return false;
    *out = result;
    return true;
}

QString shortest(double v)
{
    return QString::number(v, 'g', 15);
}

// A double-quoted JavaScript string literal. Line terminators may not stand in a literal, so they
// are written as escapes; other readers refuse the script otherwise.
QString jsString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        // Quotes and backslashes get a backslash in front, which unquote removes again when the
        // script is read back.
        if (c == u'\\' || c == u'"')
            out += u'\\';
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == QChar(0x2028))
            out += QStringLiteral("\\u2028");
        else if (c == QChar(0x2029))
            out += QStringLiteral("\\u2029");
        else
            out += c;
    }
    return out + u'"';
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString numberCall(const char* name, int nDec, int sepStyle, int negStyle, const QString& currency, bool prepend)
{
    // One arg call fills all the places in a single pass, so a "%1" inside the currency text is
    // not taken for a placeholder. The fixed 0 holds the fourth position, which keeps currency and
    // prepend at indexes 4 and 5, where display reads them.
    return QStringLiteral("%1(%2, %3, %4, 0, %5, %6);")
        .arg(QLatin1String(name), QString::number(nDec), QString::number(sepStyle), QString::number(negStyle),
             jsString(currency), boolText(prepend));
}

QString oneArgCall(const char* name, const QString& arg)
{
    return QLatin1String(name) + u'(' + arg + QStringLiteral(");");
}

} // namespace

// Reads only the first AF call in the script and ignores what follows it. For
// AFSimple_Calculate("SUM", new Array ("a", "b")); the arguments are SUM and one string holding a
// and b joined by kListSeparator. A script without such a call gives an empty name, which the
// callers test.
ScriptCall parse(const QString& script)
{
    static const QRegularExpression call(QStringLiteral(R"(\b(AF[A-Za-z]+_[A-Za-z]+)\s*\()"));
    // The dot has to match line breaks too, since a long field list may run over several lines.
    static const QRegularExpression array(QStringLiteral(R"(^new\s+Array\s*\((.*)\)$)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    ScriptCall result;
    const QRegularExpressionMatch m = call.match(script);
    if (!m.hasMatch())
        return result;
    result.name = m.captured(1);

    // The argument text runs to the parenthesis that closes the call (or to the end).
    const qsizetype begin = m.capturedEnd();
    qsizetype end = script.size();
    // Starts at 1 for the call's own parenthesis, which the expression has already consumed.
    // Parentheses inside quotes are not counted, so a currency text such as ")" does not end the
    // call.
    int depth = 1;
    QChar quote;
    for (qsizetype i = begin; i < script.size(); ++i) {
        const QChar c = script[i];
        if (!quote.isNull()) {
            // Skips the escaped character, so that \" does not close the literal.
            if (c == u'\\')
                ++i;
            else if (c == quote)
                quote = QChar();
        } else if (isQuote(c)) {
            quote = c;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && --depth == 0) {
            end = i;
            break;
        }
    }

    // Splitting comes before unquoting: once the quotes are gone, a comma inside a literal could
    // no longer be told from one between arguments.
    for (const QString& piece : splitTopLevel(QStringView(script).mid(begin, end - begin))) {
        const QRegularExpressionMatch a = array.match(piece);
        if (a.hasMatch())
            result.args.append(unquotedList(a.capturedView(1)));
        else if (piece.startsWith(u'['))
            result.args.append(unquotedList(QStringView(piece).mid(1, piece.size() - 2)));
        else
            result.args.append(unquote(piece));
    }
    return result;
}

// Whether the digits and separators of a typed number fit a style whose decimal mark is
// `decimal`: at most one decimal mark, and every other separator before it, each followed by a
// group of exactly three digits, the first group of one to three. "12.5" in a style that writes
// "1.234,56", or "0,5" in one that writes "1,234.56", do not fit.
bool fitsGrouping(const QByteArray& collected, char decimal)
{
    // Everything after the first decimal mark must be digits, which also rules out a second mark.
    const qsizetype mark = collected.indexOf(decimal);
    const QByteArray whole = mark < 0 ? collected : collected.left(mark);
    const QByteArray fraction = mark < 0 ? QByteArray() : collected.mid(mark + 1);
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return false;
    }
    qsizetype group = -1; // digits since the last separator; -1 before the first one
    qsizetype first = 0;
    for (char c : whole) {
        if (c >= '0' && c <= '9') {
            if (group < 0)
                ++first;
            else
                ++group;
            continue;
        }
        // Reached at a separator: the group it closes must have one to three digits if it is the
        // first, and exactly three otherwise. "1,234,567" passes; "1234,567" fails here and "1,23"
        // fails at the final return.
        if ((group < 0 && (first == 0 || first > 3)) || (group >= 0 && group != 3))
            return false;
        group = 0;
    }
    return group < 0 || group == 3;
}

// Reads a number in two modes. With sepStyle 0 or above the text was typed for a known style and
// its separators must fit it; with a negative one the decimal mark is guessed from the text. *out
// is written only on success and may be null when only the verdict matters.
bool toNumber(const QString& input, double* out, int sepStyle)
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return false;
    bool negative = false;
    // Parentheses mean a negative amount, as display writes them for negative styles 2 and 3.
    if (text.size() >= 2 && text.front() == u'(' && text.back() == u')') {
        negative = true;
        text = text.mid(1, text.size() - 2);
    }

    // A number typed for a known style: its separators must fit that style.
    const bool typed = sepStyle >= 0;
    QByteArray collected; // ASCII digits, ',' and '.' (and the apostrophes of style 4)
    bool percent = false;
    // Works on whole code points, so digits beyond the first Unicode plane, which take two QChars,
    // are recognised and stored as ASCII.
    const QList<uint> codes = text.toUcs4();
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const char32_t c = codes[i];
        if (QChar::isDigit(c)) {
            collected += char('0' + QChar::digitValue(c));
        } else if (c == U',' || c == U'.' || (c == U'\'' && sepStyle == 4)) {
            collected += char(c);
        } else if (typed && (c == U'e' || c == U'E') && i > 0 && QChar::isDigit(char32_t(codes[i - 1]))
                   && i + 1 < codes.size()
                   && (QChar::isDigit(char32_t(codes[i + 1])) || codes[i + 1] == U'+' || codes[i + 1] == U'-')) {
            return false; // an exponent: "1e3" is no thousand in a form's number
        } else if (c == U'%') {
            // The sign is only noted here; the division waits until the number has been read, so
            // 5% gives 0.05.
            percent = true;
        } else if (c == U'-') {
            // A minus counts only before the first digit or separator; a later hyphen does not
            // change the sign.
            if (collected.isEmpty())
                negative = !negative;
        } else if (c == U'e' || c == U'E' || !QChar::isLetter(c)) {
            // signs, blanks, currency symbols, exponent letters: not part of the number
        } else if (QChar::isUpper(c)) {
            if (text.size() >= 25)
                return false; // a long text with capitals is words, not a number with a unit
        } else {
            return false;
        }
    }
    if (collected.isEmpty())
        return false;

    char decimal = '.';
    if (sepStyle == 2 || sepStyle == 3) {
        decimal = ',';
    } else if (sepStyle < 0) {
        // The mark that stands last is taken as the decimal one: 1.234,56 gives 1234.56. Commas
        // alone are the doubtful case: exactly three digits after the last one make it a thousands
        // separator, so 1,234 gives 1234, while 1,5 gives 1.5.
        const qsizetype lastDot = collected.lastIndexOf('.');
        const qsizetype lastComma = collected.lastIndexOf(',');
        const bool dotLast = lastDot > lastComma || (lastDot < 0 && lastComma < 0);
        const bool thousandsComma = lastDot < 0 && lastComma >= 0 && collected.size() - lastComma - 1 == 3;
        decimal = dotLast || thousandsComma ? '.' : ',';
    }
    if (typed && !fitsGrouping(collected, decimal))
        return false;
    QByteArray number;
    for (char c : std::as_const(collected)) {
        if (c == decimal)
            number += '.';
        else if (c >= '0' && c <= '9')
            number += c;
    }
    // Catches a guessed decimal mark that occurs twice, as in 1,23,45.
    if (number.count('.') > 1)
        return false;
    bool ok = false;
    double v = number.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    if (negative)
        v = -v;
    if (percent)
        v /= 100;
    if (out)
        *out = v;
    return true;
}

// Formats a stored value for showing. Whenever the script is of another kind or the value does not
// fit it, the value comes back unchanged, so the user still sees what the field holds. Date and
// time scripts are among those passed through.
QString display(const QString& formatScript, const QString& value)
{
    const ScriptCall call = parse(formatScript);
    if (call.name.isEmpty() || value.trimmed().isEmpty())
        return value;
    double v = 0;
    if (call.name == QLatin1String("AFNumber_Format")) {
        if (!toNumber(value, &v, -1))
            return value;
        // The defaults for missing arguments are two decimals, style 0 and a plain minus sign.
        const int nDec = intArg(call, 0, 2);
        const int sepStyle = intArg(call, 1, 0);
        const int negStyle = intArg(call, 2, 0);
        const QString currency = call.args.size() >= 5 ? call.args[4] : QString();
        // Anything but the exact word false, a missing argument included, puts the currency in
        // front.
        const bool prepend = !(call.args.size() >= 6 && call.args[5] == QLatin1String("false"));
        const QString number = formatNumber(v, nDec, sepStyle);
        QString text = prepend ? currency + number : number + currency;
        // -0.001 at two decimals shows 0.00, without a sign.
        const bool showsZero = std::all_of(number.cbegin(), number.cend(), [](QChar c) { return !c.isDigit() || c == u'0'; });
        // The sign goes outside the currency: -1234.5 with "$" in front shows as -$1,234.50, or as
        // ($1,234.50) in negative styles 2 and 3.
        if (v < 0 && !showsZero)
            text = negStyle == 2 || negStyle == 3 ? u'(' + text + u')' : u'-' + text;
        return text;
    }
    if (call.name == QLatin1String("AFPercent_Format")) {
        if (!toNumber(value, &v, -1))
            return value;
        // The stored value is a fraction, so 0.125 shows as 12.50%. formatNumber drops the sign,
        // which is put back below.
        const QString text = formatNumber(100 * v, intArg(call, 0, 2), intArg(call, 1, 0)) + u'%';
        return v < 0 ? u'-' + text : text;
    }
    if (call.name == QLatin1String("AFSpecial_Format")) {
        const QString digits = decimalDigits(value);
        QString mask;
        switch (intArg(call, 0, 0)) {
        case 0:
            mask = QStringLiteral("99999");
            break;
        case 1:
            mask = QStringLiteral("99999-9999");
            break;
        case 2:
            // Seven digits take the short form: 5551234 shows as 555-1234, while 5551234567 shows
            // as (555) 123-4567.
            mask = digits.size() == 7 ? QStringLiteral("999-9999") : QStringLiteral("(999) 999-9999");
            break;
        case 3:
            mask = QStringLiteral("999-99-9999");
            break;
        default:
            break;
        }
        QString filled;
        // A digit count that does not match the mask shows the stored text instead of a
        // half-filled one.
        return fillMask(mask, digits, &filled) ? filled : value;
    }
    return value;
}

// Checks a finished entry and gives the text to store. True means accepted, with the normalised
// text in *acceptedOut; false leaves the typed value there and puts a message in *errorOut. The
// error string is not cleared on success, so callers must go by the return value.
bool accept(const QString& keystrokeScript, const QString& fieldName, const QString& value, QString* acceptedOut,
            QString* errorOut)
{
    // A caller may leave out (null) what it does not want to know.
    QString unusedValue;
    QString unusedError;
    QString& accepted = acceptedOut ? *acceptedOut : unusedValue;
    QString& error = errorOut ? *errorOut : unusedError;
    accepted = value;
    const ScriptCall call = parse(keystrokeScript);
    // A blank value passes every format, so that a field can be emptied again.
    if (call.name.isEmpty() || value.trimmed().isEmpty())
        return true;
    const QString message = QStringLiteral("The value entered does not match the format of the field [ %1 ].").arg(fieldName);
    const auto refuse = [&] {
        error = message;
        return false;
    };

    if (call.name == QLatin1String("AFSpecial_KeystrokeEx")) {
        QString filled;
        if (!fillMask(call.args.isEmpty() ? QString() : call.args[0], value, &filled))
            return refuse();
        accepted = filled;
        return true;
    }
    if (call.name == QLatin1String("AFSpecial_Keystroke")) {
        const QString digits = decimalDigits(value);
        const qsizetype n = digits.size();
        bool countFits = false;
        switch (intArg(call, 0, 0)) {
        case 0:
            countFits = n == 5;
            break;
        case 1:
        case 3:
            countFits = n == 9;
            break;
        case 2:
            countFits = n == 7 || n == 10;
            break;
        default:
            break;
        }
        // Only blanks, parentheses, hyphens, full stops and plus signs may stand between the digits.
        qsizetype rest = 0;
        // Digits are counted here as well, so rest equals n exactly when nothing but digits and
        // the permitted marks occur. "12345x" has five digits but a rest of six and is refused.
        for (QChar c : value) {
            if (!c.isSpace() && c != u'(' && c != u')' && c != u'-' && c != u'.' && c != u'+')
                ++rest;
        }
        if (!countFits || rest != n)
            return refuse();
        // Only the digits are stored, without punctuation; display puts the mask back.
        accepted = digits;
        return true;
    }
    if (call.name == QLatin1String("AFTime_Keystroke") || call.name == QLatin1String("AFTime_KeystrokeEx")) {
        const QTime time = FormFormat::parseTime(value);
        if (!time.isValid())
            return refuse();
        // The time is rewritten in the script's own pattern: "2:05 pm" under "HH:MM" is stored as
        // 14:05.
        accepted = QLocale::c().toString(time, FormFormat::timePattern(keystrokeScript));
        return true;
    }
    if (call.name == QLatin1String("AFNumber_Keystroke") || call.name == QLatin1String("AFPercent_Keystroke")) {
        double v = 0;
        // Passing the style makes toNumber strict: under style 2, "1.234,56" is stored as 1234.56,
        // while "12.5" is refused. Scripts that leave the style out are read as style 0.
        if (!toNumber(value, &v, intArg(call, 1, 0)))
            return refuse();
        accepted = numberText(v);
        return true;
    }
    return true;
}

// Checks a stored value against a range whose limits are themselves allowed. Blank values and
// values that are no number pass, since there is nothing to compare.
bool validate(const QString& validateScript, const QString& value, QString* error)
{
    QString unused;
    QString& message = error ? *error : unused;
    const ScriptCall call = parse(validateScript);
    double v = 0;
    if (call.name != QLatin1String("AFRange_Validate") || value.trimmed().isEmpty() || !toNumber(value, &v, -1))
        return true;
    const auto flag = [&](qsizetype i) { return i < call.args.size() && call.args[i] == QLatin1String("true"); };
    // A missing or unreadable limit becomes 0, and still applies if its flag is true.
    const auto bound = [&](qsizetype i) {
        bool ok = false;
        const double b = i < call.args.size() ? call.args[i].trimmed().toDouble(&ok) : 0;
        return ok ? b : 0;
    };
    const bool hasMin = flag(0);
    const double min = bound(1);
    const bool hasMax = flag(2);
    const double max = bound(3);
    if (!(hasMin && v < min) && !(hasMax && v > max))
        return true;
    // With both limits active the message names both, whichever one was broken.
    if (hasMin && hasMax)
        message = QStringLiteral("Invalid value: must be greater than or equal to %1 and less than or equal to %2.")
                      .arg(shortest(min), shortest(max));
    else if (hasMin)
        message = QStringLiteral("Invalid value: must be greater than or equal to %1.").arg(shortest(min));
    else
        message = QStringLiteral("Invalid value: must be less than or equal to %1.").arg(shortest(max));
    return false;
}

// Gives an empty Calc for anything that is not a known simple calculation, which calculate then
// turns into 0. The operation name is matched in any letter case and kept in capitals, as
// calculate compares it.
Calc calculation(const QString& calculateScript)
{
    const ScriptCall call = parse(calculateScript);
    if (call.name != QLatin1String("AFSimple_Calculate") || call.args.size() < 2)
        return {};
    const QString operation = call.args[0].toUpper();
    static const QList<QString> kOperations{QStringLiteral("SUM"), QStringLiteral("AVG"), QStringLiteral("PRD"),
                                            QStringLiteral("MIN"), QStringLiteral("MAX")};
    if (!kOperations.contains(operation))
        return {};
    Calc calc;
    calc.operation = operation;
    const QString& list = call.args[1];
    // An array argument arrives joined by kListSeparator. Without that separator the text is split
    // at commas, which covers scripts that list the fields in one string such as "a, b".
    for (const QString& name : list.split(list.contains(kListSeparator) ? kListSeparator : QChar(u','))) {
        if (!name.trimmed().isEmpty())
            calc.fields.append(name.trimmed());
    }
    return calc;
}

double calculate(const Calc& calc, const QList<double>& values)
{
    // The empty list has to be caught first: the average would divide by zero, and min_element and
    // max_element would return an end iterator that must not be dereferenced.
    if (values.isEmpty() || calc.operation.size() != 3)
        return 0;
    if (calc.operation == QLatin1String("SUM") || calc.operation == QLatin1String("AVG")) {
        double sum = 0;
        for (double v : values)
            sum += v;
        return calc.operation == QLatin1String("SUM") ? sum : sum / double(values.size());
    }
    if (calc.operation == QLatin1String("PRD")) {
        double product = 1;
        for (double v : values)
            product *= v;
        return product;
    }
    if (calc.operation == QLatin1String("MIN"))
        return *std::min_element(values.cbegin(), values.cend());
    if (calc.operation == QLatin1String("MAX"))
        return *std::max_element(values.cbegin(), values.cend());
    return 0;
}

// Gives 0 for a blank or unreadable value, so a caller cannot tell such a field from one that
// holds zero.
double operand(const QString& value)
{
    double number = 0;
    if (!toNumber(value, &number, -1))
        number = 0;
    return number;
}

QString numberText(double v)
{
    if (!std::isfinite(v))
        return QString::number(v);
    // Rounding to 15 digits and back removes binary noise, so 0.30000000000000004 becomes 0.3. The
    // 'f' format then writes the shortest digits without an exponent, which a strict toNumber
    // would refuse.
    return QString::number(QString::number(v, 'g', 15).toDouble(), 'f', QLocale::FloatingPointShortest);
}

// With two decimals, style 0 and "$" in front this gives AFNumber_Format(2, 0, 0, 0, "$", true);
QString numberFormat(int nDec, int sepStyle, int negStyle, const QString& currency, bool prepend)
{
    return numberCall("AFNumber_Format", nDec, sepStyle, negStyle, currency, prepend);
}

// Takes the same arguments as numberFormat. Of these accept uses only the separator style, which
// should match the one in the format script, or text typed the way the field shows it may be
// refused.
QString numberKeystroke(int nDec, int sepStyle, int negStyle, const QString& currency, bool prepend)
{
    return numberCall("AFNumber_Keystroke", nDec, sepStyle, negStyle, currency, prepend);
}

QString percentFormat(int nDec, int sepStyle)
{
    return QStringLiteral("AFPercent_Format(%1, %2);").arg(nDec).arg(sepStyle);
}

QString percentKeystroke(int nDec, int sepStyle)
{
    return QStringLiteral("AFPercent_Keystroke(%1, %2);").arg(nDec).arg(sepStyle);
}

// The pattern must be in the script style, not Qt's: FormFormat translates it on reading, so a
// month written "MM" would come back as minutes.
QString dateFormat(const QString& pattern)
{
    return oneArgCall("AFDate_FormatEx", jsString(pattern));
}

QString dateKeystroke(const QString& pattern)
{
    return oneArgCall("AFDate_KeystrokeEx", jsString(pattern));
}

// A script-style pattern is expected here too. An empty one reads back through
// FormFormat::timePattern as "HH:mm".
QString timeFormat(const QString& pattern)
{
    return oneArgCall("AFTime_FormatEx", jsString(pattern));
}

QString timeKeystroke(const QString& pattern)
{
    return oneArgCall("AFTime_KeystrokeEx", jsString(pattern));
}

// display and accept know the numbers 0 to 3; with any other, accept refuses every value that is
// not blank.
QString specialFormat(int psf)
{
    return oneArgCall("AFSpecial_Format", QString::number(psf));
}

QString specialKeystroke(int psf)
{
    return oneArgCall("AFSpecial_Keystroke", QString::number(psf));
}

// The mask uses the characters fillMask knows, 9, A, O and X; anything else in it is copied into
// the stored value.
QString maskKeystroke(const QString& mask)
{
    return oneArgCall("AFSpecial_KeystrokeEx", jsString(mask));
}

// Both limits are written even when their flag is false, because validate finds the four arguments
// by position.
QString rangeValidate(bool hasMin, double min, bool hasMax, double max)
{
    return QStringLiteral("AFRange_Validate(%1, %2, %3, %4);")
        .arg(boolText(hasMin), shortest(min), boolText(hasMax), shortest(max));
}

QString simpleCalculate(const QString& operation, const QList<QString>& fields)
{
    QList<QString> quoted;
    // Each name becomes a literal of its own, so quotes and backslashes in it survive the way back
    // through parse. An empty list gives "new Array ()", which calculation reads as an operation
    // without fields.
    for (const QString& f : fields)
        quoted.append(jsString(f));
    return QStringLiteral("AFSimple_Calculate(%1, new Array (%2));").arg(jsString(operation), quoted.join(QStringLiteral(", ")));
}

} // namespace FormScripts
