/*
 * Chooses between the XFDF and FDF readers by looking at a file's first bytes, and holds the table
 * and parsing helpers behind the comment formats. One table ties each subtype code to its PDF and
 * XFDF names, and is searched by name or by code. The number helpers turn malformed or overflowing
 * text into a refusal, a zero or a clamped value, so a bad number does not stop a read.
 * Decompression draws on a budget the caller passes in, which has to be the same object for a
 * whole file if its total is to be limited.
 */
#include "CommentFile.h"
#include "CommentFile_p.h"

#include "AnnotUtil.h"

#include <QRegularExpression>

#include <zlib.h>

#include <charconv>
#include <climits>
#include <cmath>

namespace {

// The Text row must stay first, because commentSubtypeOf falls back to row 0. The codes have gaps
// (2 and 16), so rows are found by searching, not by index.
constexpr CommentSubtype kSubtypes[] = {
    {1, "Text", "text"},           {3, "FreeText", "freetext"},   {4, "Line", "line"},
    {5, "Square", "square"},       {6, "Circle", "circle"},       {7, "Polygon", "polygon"},
    {8, "PolyLine", "polyline"},   {9, "Highlight", "highlight"}, {10, "Underline", "underline"},
    {11, "Squiggly", "squiggly"},  {12, "StrikeOut", "strikeout"}, {13, "Stamp", "stamp"},
    {14, "Caret", "caret"},        {15, "Ink", "ink"},            {17, "FileAttachment", "fileattachment"},
};

constexpr qsizetype kSniffBytes = 1024;

bool asciiWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

const CommentSubtype* findCommentSubtype(const QString& name, int column)
{
    for (const CommentSubtype& row : kSubtypes) {
        if (name.compare(QLatin1String(column == 0 ? row.pdfName : row.xfdfName), Qt::CaseInsensitive) == 0)
            return &row;
    }
    return nullptr;
}

const CommentSubtype& commentSubtypeOf(int code)
{
    for (const CommentSubtype& row : kSubtypes) {
        if (row.code == code)
            return row;
    }
    return kSubtypes[0];
}

QList<double> numberList(const QString& text)
{
    static const QRegularExpression kSeparators(QStringLiteral("[,;\\s]+"));
    QList<double> out;
    for (const QString& part : text.split(kSeparators, Qt::SkipEmptyParts)) {
        double v = 0;
        // A bad part keeps its place as 0, so the coordinates after it do not shift: "10,x,30"
        // gives 10, 0, 30.
        out.append(CommentFileDetail::finiteNumber(part, &v) ? v : 0);
    }
    return out;
}

QString joinNumbers(const double* values, qsizetype count, QChar separator)
{
    QString out;
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            out += separator;
        out += pdfNumber(values[i]);
    }
    return out;
}

bool looksLikeXfdf(const QByteArray& bytes)
{
    // The cut comes before the trim, so a file that opens with 1024 blank bytes leaves nothing to
    // test and goes to readFdf.
    QByteArray head = bytes.left(kSniffBytes);
    qsizetype start = 0;
    qsizetype end = head.size();
    while (start < end && asciiWhite(head[start]))
        ++start;
    while (end > start && asciiWhite(head[end - 1]))
        --end;
    head = head.mid(start, end - start);
    return head.startsWith("<?xml") || head.startsWith("<xfdf") || head.contains("<xfdf");
}

QList<ImportedComment> readCommentBytes(const QByteArray& bytes, QString* error, int* skipped)
{
    return looksLikeXfdf(bytes) ? readXfdf(bytes, error, skipped) : readFdf(bytes, error, skipped);
}

namespace CommentFileDetail {

bool inflateCapped(const QByteArray& data, qsizetype cap, InflateBudget& budget, QByteArray* out, bool* overCap)
{
    out->clear();
    if (overCap)
        *overCap = false;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    constexpr qsizetype kChunk = 64 * 1024;
    // The loop may produce one byte more than this. With a limit of 10, a result of 10 bytes fits
    // and an 11th proves the output too long, without inflating the rest.
    const qsizetype limit = std::min(cap, budget.left);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());   // comment files are far below 4 GiB
    int status = Z_OK;
    QByteArray result;
    while (status == Z_OK) {
        const qsizetype have = result.size();
        if (have >= limit + 1)
            break;
        const qsizetype room = std::min(kChunk, limit + 1 - have);
        result.resize(have + room);
        // Set again in each round, because the resize above may have moved the buffer.
        zs.next_out = reinterpret_cast<Bytef*>(result.data() + have);
        zs.avail_out = uInt(room);
        status = inflate(&zs, Z_NO_FLUSH);
        result.resize(have + room - qsizetype(zs.avail_out));
    }
    inflateEnd(&zs);
    // Charged before the checks below, so refused data counts too. The result can be one byte over
    // the budget, hence the min, which stops at 0.
    budget.left -= std::min(budget.left, result.size());
    if (result.size() > limit) {
        if (overCap)
            *overCap = true;
        return false;
    }
    // Truncated input ends here: inflate can make no more progress and returns something other
    // than Z_OK, which leaves the loop without a stream end.
    if (status != Z_STREAM_END)
        return false;
    *out = std::move(result);
    return true;
}

bool finiteNumber(const QString& text, double* value)
{
    const QByteArray latin = text.toLatin1();
    // from_chars takes no '+'; one is allowed, but not before a '-'.
    const qsizetype skip = latin.startsWith('+') ? 1 : 0;
    if (latin.size() == skip || (skip && latin[skip] == '-'))
        return false;
    double v = 0;
    const char* begin = latin.constData() + skip;
    const char* end = latin.constData() + latin.size();
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    // from_chars stops at the first character it cannot use, so "12pt" fails on ptr. It also
    // accepts "inf" and "nan", which the last test refuses.
    if (ec != std::errc() || ptr != end || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool clampedInt(const QString& text, int* value)
{
    static const QRegularExpression kInteger(QStringLiteral("^[+-]?[0-9]+$"));
    if (!kInteger.match(text).hasMatch())
        return false;
    const bool negative = text.startsWith(QLatin1Char('-'));
    long long v = 0;
    const QByteArray digits = text.toLatin1().mid(text.startsWith(QLatin1Char('+')) || negative ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(digits.constData(), digits.constData() + digits.size(), v);
    (void)ptr;
    // The sign was cut off, so v is a magnitude. "-2147483648" gives 2147483648, which is over
    // INT_MAX and becomes INT_MIN, its exact value.
    if (ec != std::errc() || v > INT_MAX)
        *value = negative ? INT_MIN : INT_MAX;
    else
        *value = int(negative ? -v : v);
    return true;
}

int clampToInt(double v)
{
    // NaN needs its own test, since both comparisons below are false for it and converting it to
    // int is undefined.
    if (std::isnan(v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

} // namespace CommentFileDetail
