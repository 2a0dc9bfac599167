/*
 * Turns the settings record of a page mark into JSON and back, resolves page-range text to page
 * indexes and formats Bates numbers. Reading goes field by field through small typed lookups: a
 * key that is missing or has the wrong JSON type yields a fallback equal to the field's default,
 * so an incomplete object still gives a full record. Page text is split at commas, the pieces are
 * read one by one, and the resulting intervals are merged into one flag per page. No state
 * survives a call, and numbers outside their useful range are left to the consumers.
 */
#include "PageMarks.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace PageMarks {
namespace {

// The JSON keys of the fields that hold three texts.
const char* const kHeaderKeys[3] = {"h0", "h1", "h2"};
// Index 0, 1 and 2 mean left, centre and right, as in Options::h and Options::f. Renaming a key
// would lose that text in records already saved.
const char* const kFooterKeys[3] = {"f0", "f1", "f2"};

// HexRgb leaves the alpha out, so a half-transparent red is written as "#ff0000".
QString colorText(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

// A missing key gives an undefined value, which fails the type test just as a number does, so one
// check covers both cases. An empty string in the object is kept.
QString stringOr(const QJsonObject& o, const char* key, const QString& fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

double numberOr(const QJsonObject& o, const char* key, double fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : fallback;
}

bool boolOr(const QJsonObject& o, const char* key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// A whole number that fits in 32 bits, else the fallback.
int wholeOr(const QJsonObject& o, const char* key, int fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // The limits of int are exact as doubles, so this test keeps the cast below defined: 6 is
    // taken, while 6.5 and 3000000000 give the fallback.
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return fallback;
    return int(d);
}

// Truncated toward zero; a value outside the 64-bit range (converting it would be undefined) keeps
// the fallback.
qint64 int64Or(const QJsonObject& o, const char* key, qint64 fallback)
{
    // This is 2^63. The largest qint64 has no exact double and would round up to this value, hence
    // >= at the upper end, while -2^63 is exact and allowed.
    constexpr double kTwo63 = 9223372036854775808.0;
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d) || d < -kTwo63 || d >= kTwo63)
        return fallback;
    return qint64(d);
}

// The colour parser's reading of the text (invalid when it can't parse it), made opaque.
QColor colorOr(const QJsonObject& o, const char* key, const QString& fallback)
{
    QColor c = QColor::fromString(stringOr(o, key, fallback));
    // A text such as "#80ff0000" carries an alpha of its own, which is dropped here.
    if (c.isValid())
        c.setAlpha(255);
    return c;
}

// A base-10 number of ASCII digits that fits in 32 bits.
bool readNumber(const QString& text, int* value)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        // toInt alone would also take a sign or surrounding spaces, so "+5" is refused here first.
        if (c < u'0' || c > u'9')
            return false;
    }
    // With digits alone, overflow is what can still fail, as in 99999999999.
    bool ok = false;
    *value = text.toInt(&ok, 10);
    return ok;
}

// One comma-separated piece: its first and last 1-based page, or false when it is bad.
bool readPiece(const QString& piece, int pageCount, int* first, int* last)
{
    if (piece.isEmpty())
        return false;
    // The split is at the first hyphen; a second one lands in `after`, where readNumber refuses
    // it, so "1-2-3" is bad.
    const qsizetype hyphen = piece.indexOf(u'-');
    if (hyphen < 0) {
        if (!readNumber(piece, first))
            return false;
        *last = *first;
    } else {
        const QString before = piece.left(hyphen).trimmed();
        const QString after = piece.mid(hyphen + 1).trimmed();
        *first = 1;
        *last = pageCount;
        if (!before.isEmpty() && !readNumber(before, first))
            return false;
        if (hyphen + 1 < piece.size() && !readNumber(after, last))
            return false;
        // "7-" runs to the end: on a shorter document it is a good piece that chooses nothing,
        // not a reversed range.
        if (after.isEmpty())
            *last = std::max(*last, *first);
    }
    // Refuses page 0 and reversed ranges such as "5-3". An end beyond the document passes, and
    // parsePages cuts it to the page count.
    return *first >= 1 && *last >= *first;
}

} // namespace

// These names are part of the saved format, because fromJson finds the kind by comparing with
// them.
QString kindName(Kind kind)
{
    switch (kind) {
    case Watermark:
        return QStringLiteral("Watermark");
    case Background:
        return QStringLiteral("Background");
    case Bates:
        return QStringLiteral("Bates");
    default:
        return QStringLiteral("Header");
    }
}

QJsonObject Options::toJson() const
{
    QJsonObject o;
    o.insert(QLatin1String("kind"), kindName(kind));
    o.insert(QLatin1String("pages"), pages);
    o.insert(QLatin1String("subset"), subset);
    o.insert(QLatin1String("font"), font);
    o.insert(QLatin1String("size"), size);
    o.insert(QLatin1String("color"), colorText(color));
    for (int i = 0; i < 3; ++i) {
        o.insert(QLatin1String(kHeaderKeys[i]), h[size_t(i)]);
        o.insert(QLatin1String(kFooterKeys[i]), f[size_t(i)]);
    }
    o.insert(QLatin1String("firstNumber"), firstNumber);
    o.insert(QLatin1String("dateFormat"), dateFormat);
    o.insert(QLatin1String("mt"), mt);
    o.insert(QLatin1String("mb"), mb);
    o.insert(QLatin1String("ml"), ml);
    o.insert(QLatin1String("mr"), mr);
    o.insert(QLatin1String("batesPrefix"), batesPrefix);
    o.insert(QLatin1String("batesSuffix"), batesSuffix);
    o.insert(QLatin1String("batesDigits"), batesDigits);
    o.insert(QLatin1String("batesStart"), double(batesStart));
    o.insert(QLatin1String("batesBox"), batesBox);
    o.insert(QLatin1String("useImage"), useImage);
    o.insert(QLatin1String("text"), text);
    o.insert(QLatin1String("imagePath"), imagePath);
    o.insert(QLatin1String("scale"), scale);
    o.insert(QLatin1String("rotation"), rotation);
    o.insert(QLatin1String("opacity"), opacity);
    o.insert(QLatin1String("behind"), behind);
    o.insert(QLatin1String("vAlign"), vAlign);
    o.insert(QLatin1String("hAlign"), hAlign);
    o.insert(QLatin1String("offsetX"), offsetX);
    o.insert(QLatin1String("offsetY"), offsetY);
    o.insert(QLatin1String("fill"), colorText(fill));
    return o;
}

Options Options::fromJson(const QJsonObject& o)
{
    Options r;
    // "Header", an unknown name and a missing key all match none of the three names below, so the
    // kind stays at its default, HeaderFooter.
    const QString kind = stringOr(o, "kind", QString());
    for (Kind k : {Watermark, Background, Bates}) {
        if (kind == kindName(k))
            r.kind = k;
    }
    r.pages = stringOr(o, "pages", r.pages);
    r.subset = wholeOr(o, "subset", r.subset);
    r.font = stringOr(o, "font", r.font);
    r.size = numberOr(o, "size", r.size);
    r.color = colorOr(o, "color", colorText(r.color));
    for (int i = 0; i < 3; ++i) {
        r.h[size_t(i)] = stringOr(o, kHeaderKeys[i], QString());
        r.f[size_t(i)] = stringOr(o, kFooterKeys[i], QString());
    }
    r.firstNumber = wholeOr(o, "firstNumber", r.firstNumber);
    r.dateFormat = stringOr(o, "dateFormat", r.dateFormat);
    r.mt = numberOr(o, "mt", r.mt);
    r.mb = numberOr(o, "mb", r.mb);
    r.ml = numberOr(o, "ml", r.ml);
    r.mr = numberOr(o, "mr", r.mr);
    r.batesPrefix = stringOr(o, "batesPrefix", r.batesPrefix);
    r.batesSuffix = stringOr(o, "batesSuffix", r.batesSuffix);
    r.batesDigits = wholeOr(o, "batesDigits", r.batesDigits);
    r.batesStart = int64Or(o, "batesStart", r.batesStart);
    r.batesBox = wholeOr(o, "batesBox", r.batesBox);
    r.useImage = boolOr(o, "useImage", r.useImage);
    r.text = stringOr(o, "text", r.text);
    r.imagePath = stringOr(o, "imagePath", r.imagePath);
    r.scale = numberOr(o, "scale", r.scale);
    r.rotation = numberOr(o, "rotation", r.rotation);
    r.opacity = numberOr(o, "opacity", r.opacity);
    r.behind = boolOr(o, "behind", r.behind);
    r.vAlign = wholeOr(o, "vAlign", r.vAlign);
    r.hAlign = wholeOr(o, "hAlign", r.hAlign);
    r.offsetX = numberOr(o, "offsetX", r.offsetX);
    r.offsetY = numberOr(o, "offsetY", r.offsetY);
    r.fill = colorOr(o, "fill", colorText(r.fill));
    return r;
}

QList<int> parsePages(const QString& text, int subset, int pageCount, bool* ok)
{
    const int count = std::max(pageCount, 0);
    bool good = true;
    // One flag per page: the range syntax also serves documents of a million pages. The pieces are
    // merged first, so that a long list of overlapping ranges still sets each flag once.
    QByteArray chosen(count, text.trimmed().isEmpty() ? '\1' : '\0');
    char* flags = chosen.data();
    if (!text.trimmed().isEmpty()) {
        std::vector<std::pair<int, int>> ranges;
        for (const QString& raw : text.split(u',', Qt::SkipEmptyParts)) {
            int first = 0;
            int last = 0;
            if (!readPiece(raw.trimmed(), count, &first, &last))
                good = false;
            else if (first <= count)
                ranges.emplace_back(first - 1, std::min(last, count)); // 0-based, end exclusive
        }
        // Sorted by first page, the ranges need a single pass, with `done` as the end of what is
        // already set. "1-5,3-8" becomes [0,5) and [2,8); the second fills from 5 on, and a range
        // inside an earlier one adds nothing.
        std::sort(ranges.begin(), ranges.end());
        int done = 0;
        for (const auto& [begin, end] : ranges) {
            if (end > done) {
                std::fill(flags + std::max(begin, done), flags + end, '\1');
                done = end;
            }
        }
    }
    if (subset == 1 || subset == 2) {
        // Page numbers are index + 1, so keeping odd pages clears indexes 1, 3, 5 and keeping even
        // pages clears 0, 2, 4.
        for (int i = subset == 1 ? 1 : 0; i < count; i += 2)
            flags[i] = '\0';
    }
    // Counting first sizes the list exactly, so the writes through `out` stay inside it.
    QList<int> pages(qsizetype(std::count(chosen.cbegin(), chosen.cend(), '\1')));
    int* out = pages.data();
    for (int i = 0; i < count; ++i) {
        if (flags[i])
            *out++ = i;
    }
    // A text of commas alone has no bad piece but chooses nothing, so it is not ok either. The
    // pages of good pieces are returned even when *ok is false.
    if (ok)
        *ok = good && !pages.isEmpty();
    return pages;
}

QString batesText(const Options& options, qint64 number)
{
    const int width = std::clamp(options.batesDigits, 1, 15);
    // The prefix and suffix are joined outside arg, so a "%1" typed into them stays literal. With
    // prefix "A-", 6 digits and number 42 the result is "A-000042".
    return options.batesPrefix + QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0')) + options.batesSuffix;
}

} // namespace PageMarks
