#include "RedactSearch.h"

#include "Redactor.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>

namespace RedactSearch {
namespace {

const QString kMonth = QStringLiteral(
    "(?:Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|June?|July?|Aug(?:ust)?|Sep(?:t(?:ember)?)?|"
    "Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)");

// The page text as one string the expressions run on, and for every UTF-16 unit the page
// character it came from (a last entry holds the character count). Line breaks become spaces and
// the hyphen and dash variants a plain "-", so a term or a pattern matches across them.
struct Normalized {
    QString text;
    QList<int> source;
};

Normalized normalize(const PageText& page)
{
    Normalized n;
    const qsizetype count = page.text.size();
    n.text.reserve(count);
    n.source.reserve(count + 1);
    for (qsizetype i = 0; i < count; ++i) {
        const char32_t c = page.text[i];
        const int index = int(i);
        if (c == U'\r' || c == U'\n') {
            n.text.append(QLatin1Char(' '));
            n.source.append(index);
        } else if ((c >= 0x2010 && c <= 0x2013) || c == 0xAD) {
            n.text.append(QLatin1Char('-'));
            n.source.append(index);
        } else if (c > 0xFFFF && c <= 0x10FFFF) {
            const char32_t v = c - 0x10000;
            n.text.append(QChar(char16_t(0xD800 + (v >> 10))));
            n.text.append(QChar(char16_t(0xDC00 + (v & 0x3FF))));
            n.source.append(index);
            n.source.append(index);
        } else {
            n.text.append(QChar(c <= 0xFFFF ? char16_t(c) : char16_t(0xFFFD)));
            n.source.append(index);
        }
    }
    n.source.append(int(count));
    return n;
}

// How the matched text of a pattern is checked before it counts.
enum class Check { None, PhoneDigits, CardDigits, Date };

struct PatternDef {
    QStringList expressions;
    QList<bool> caseInsensitive;
    Check check = Check::None;
};

PatternDef patternDef(int id)
{
    switch (id) {
    case PhoneNumbers:
        return {{QStringLiteral(R"((?<![\d\w])(?:\+?1[\s.\-]?)?(?:\(\d{3}\)\s?|\d{3}[\s.\-])\d{3}[\s.\-]\d{4}(?!\d))"),
                 QStringLiteral(R"((?<![\d\w+])\+\d{1,3}(?:[\s.\-]?\(?\d{1,5}\)?){2,6}(?!\d))")},
                {false, false},
                Check::PhoneDigits};
    case EmailAddresses:
        return {{QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})")}, {false}, Check::None};
    case SocialSecurityNumbers:
        return {{QStringLiteral(R"((?<!\d)(?!000|666|9\d\d)\d{3}[\- ](?!00)\d{2}[\- ](?!0000)\d{4}(?!\d))")},
                {false},
                Check::None};
    case CreditCardNumbers:
        return {{QStringLiteral(R"((?<!\d)\d(?:[ \-]?\d){12,18}(?!\d))")}, {false}, Check::CardDigits};
    case Dates:
        return {{QStringLiteral(R"((?<!\d)(?:\d{1,2}[/.\-]\d{1,2}[/.\-](?:\d{4}|\d{2})|\d{4}-\d{1,2}-\d{1,2})(?!\d))"),
                 kMonth + QStringLiteral(R"(\.?\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4})"),
                 QStringLiteral(R"(\b\d{1,2}(?:st|nd|rd|th)?\s+)") + kMonth + QStringLiteral(R"(\.?,?\s+\d{4})")},
                {false, true, true},
                Check::Date};
    default:
        return {};
    }
}

// The ASCII digits of a text, everything else left out.
QString digitsOf(const QString& text)
{
    QString digits;
    for (QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    return digits;
}

// Day and month in either order, or year first with a month; a date written with a month name
// always passes.
bool plausibleDate(const QString& text)
{
    static const QRegularExpression numeric(QStringLiteral(R"(^(\d{1,4})[/.\-](\d{1,2})[/.\-](\d{1,4})$)"));
    const QRegularExpressionMatch m = numeric.match(text);
    if (!m.hasMatch())
        return true;
    const int a = m.captured(1).toInt();
    const int b = m.captured(2).toInt();
    if (m.capturedLength(1) == 4)
        return b >= 1 && b <= 12;
    return a >= 1 && a <= 31 && b >= 1 && b <= 31 && (a <= 12 || b <= 12);
}

bool passes(Check check, const QString& matched)
{
    const QString trimmed = matched.trimmed();
    switch (check) {
    case Check::None:
        return true;
    case Check::PhoneDigits: {
        const qsizetype digits = digitsOf(trimmed).size();
        return digits >= 7 && digits <= 15;
    }
    case Check::CardDigits: {
        const QString digits = digitsOf(trimmed);
        return digits.size() >= 13 && digits.size() <= 19 && luhn(digits);
    }
    case Check::Date:
        return plausibleDate(trimmed);
    }
    return false;
}

// A run of turned characters on one baseline: its corners measured from the first character's
// lower start corner, along the text and up from its baseline.
struct TurnedRun {
    QPointF origin;
    QPointF along;      // unit vector in the text's direction
    QPointF up;         // unit vector at right angles to it, towards the characters' tops
    double height = 0;
    double alongLow = 0, alongHigh = 0, upLow = 0, upHigh = 0;

    // The lower side of a character: its own, or across from its upper side when it has no width.
    static QPointF direction(const QPolygonF& quad)
    {
        QPointF d = quad[1] - quad[0];
        if (std::hypot(d.x(), d.y()) < 1e-6) {
            const QPointF u = quad[3] - quad[0];
            d = QPointF(-u.y(), u.x());
        }
        const double length = std::hypot(d.x(), d.y());
        return length > 0 ? d / length : QPointF();
    }

    bool start(const QPolygonF& quad)
    {
        along = direction(quad);
        if (along.isNull())
            return false;
        origin = quad[0];
        // The page's top-left points grow downwards: the tops lie on the side of the upper corners.
        up = QPointF(along.y(), -along.x());
        if (QPointF::dotProduct(quad[3] - quad[0], up) < 0)
            up = -up;
        alongLow = alongHigh = upLow = upHigh = 0;
        add(quad);
        height = upHigh - upLow;
        return true;
    }

    // Whether the character runs on from this one: the same direction, level with its baseline,
    // not starting far behind its end.
    bool continues(const QPolygonF& quad) const
    {
        const QPointF d = direction(quad);
        if (QPointF::dotProduct(d, along) < 0.998)
            return false;
        const QPointF p = quad[0] - origin;
        return std::abs(QPointF::dotProduct(p, up)) <= 0.15 * height && QPointF::dotProduct(p, along) >= alongHigh - 2;
    }

    void add(const QPolygonF& quad)
    {
        for (const QPointF& corner : quad) {
            const double a = QPointF::dotProduct(corner - origin, along), u = QPointF::dotProduct(corner - origin, up);
            alongLow = std::min(alongLow, a);
            alongHigh = std::max(alongHigh, a);
            upLow = std::min(upLow, u);
            upHigh = std::max(upHigh, u);
        }
    }

    QPolygonF quad() const
    {
        return QPolygonF({origin + alongLow * along + upLow * up, origin + alongHigh * along + upLow * up,
                          origin + alongHigh * along + upHigh * up, origin + alongLow * along + upHigh * up});
    }
};

// The boxes of page characters [start, end) joined line by line: a box that shares more than half
// its height with the last one and does not start more than 2 points left of it belongs to the
// same line, when it also sits level with the character before it. Turned characters on one
// baseline join into one box turned with them, in `quads` (same index as the boxes, whose box
// is the upright rectangle around it); an upright line's quadrilateral is its box's corners. A
// character squeezed to no width (drawn at zero horizontal scale) still has its place: text
// tools read it there.
QList<QRectF> lineBoxes(const PageText& page, int start, int end, QList<QPolygonF>& quads)
{
    QList<QRectF> boxes;
    QRectF before;   // the character before, when it had a box
    TurnedRun turned;   // the last line, when `inTurned`
    bool inTurned = false;
    const int last = std::min(end, int(page.boxes.size()));
    for (int i = start; i < last; ++i) {
        const QRectF box = page.boxes[i];
        if (!(box.width() >= 0) || !(box.height() > 0))
            continue;
        if (i < page.quads.size() && page.quads[i].size() == 4) {
            const QPolygonF& quad = page.quads[i];
            if (inTurned && turned.continues(quad)) {
                turned.add(quad);
                quads.last() = turned.quad();
                continue;
            }
            TurnedRun run;
            if (run.start(quad)) {
                turned = run;
                inTurned = true;
                quads.append(run.quad());
                boxes.append(QRectF());
                before = QRectF();
                continue;
            }
        }
        if (!boxes.isEmpty() && !inTurned) {
            QRectF& prev = boxes.last();
            const double overlap = std::min(prev.bottom(), box.bottom()) - std::max(prev.top(), box.top());
            const double shift = std::max(std::abs(box.top() - before.top()), std::abs(box.bottom() - before.bottom()));
            if (overlap > std::min(prev.height(), box.height()) / 2 && box.left() >= prev.left() - 2
                && shift <= 0.15 * std::min(before.height(), box.height())) {
                prev = prev.united(box);
                before = box;
                continue;
            }
        }
        boxes.append(box);
        quads.append(QPolygonF());
        inTurned = false;
        before = box;
    }
    for (qsizetype k = 0; k < boxes.size(); ++k) {
        if (quads[k].isEmpty()) {
            boxes[k].adjust(-0.5, -0.5, 0.5, 0.5);
            quads[k] = Redactor::rectQuad(boxes[k]);
        } else {
            quads[k] = Redactor::growQuad(quads[k], 0.5);
            boxes[k] = quads[k].boundingRect();
        }
    }
    return boxes;
}

class Collector {
public:
    Collector(const PageText& page, const Normalized& normalized, int pageIndex)
        : page(page), normalized(normalized), pageIndex(pageIndex)
    {
    }

    void add(qsizetype at, qsizetype length, const QString& label)
    {
        if (length <= 0)
            return;
        Hit hit;
        hit.page = pageIndex;
        hit.start = normalized.source[at];
        const int end = normalized.source[at + length - 1] + 1;
        hit.count = end - hit.start;
        if (!seen.contains({hit.start, hit.count})) {
            hit.boxes = lineBoxes(page, hit.start, end, hit.quads);
            if (hit.boxes.isEmpty())
                return;
            seen.insert({hit.start, hit.count});
            const QString& text = normalized.text;
            hit.text = text.mid(at, length);
            const qsizetype from = std::max<qsizetype>(0, at - 30);
            const qsizetype to = std::min(at + length + 30, text.size());
            hit.context = text.mid(from, to - from).simplified();
            hit.label = label;
            hits.append(std::move(hit));
        }
    }

    QList<Hit> hits;

private:
    const PageText& page;
    const Normalized& normalized;
    const int pageIndex;
    QSet<std::pair<int, int>> seen;
};

} // namespace

QString patternName(int id)
{
    switch (id) {
    case PhoneNumbers:
        return QStringLiteral("Phone numbers");
    case EmailAddresses:
        return QStringLiteral("Email addresses");
    case SocialSecurityNumbers:
        return QStringLiteral("Social Security numbers (US)");
    case CreditCardNumbers:
        return QStringLiteral("Credit card numbers");
    case Dates:
        return QStringLiteral("Dates");
    default:
        return {};
    }
}

bool luhn(const QString& digits)
{
    int sum = 0;
    bool doubled = false;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int d = digits[i].digitValue();
        if (d < 0)
            return false;
        if (doubled) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

namespace {

// The hits of `query` in the characters of `text` in their own order.
QList<Hit> searchInOrder(const PageText& text, int page, const Query& query);

} // namespace

bool readingOrder(const PageText& text, PageText& ordered, QList<int>& source)
{
    QList<int> placed;
    for (qsizetype i = 0; i < text.boxes.size() && i < text.text.size(); ++i) {
        const QRectF& box = text.boxes[i];
        if (box.height() > 0 && box.width() >= 0)
            placed.append(int(i));
    }
    QList<int> byTop = placed;
    std::stable_sort(byTop.begin(), byTop.end(),
                     [&](int a, int b) { return text.boxes[a].center().y() < text.boxes[b].center().y(); });
    QList<QList<int>> lines;
    double lineY = 0, lineHeight = 0;
    for (int i : byTop) {
        const QRectF& box = text.boxes[i];
        if (lines.isEmpty() || std::abs(box.center().y() - lineY) > std::min(lineHeight, box.height()) / 2) {
            lines.append(QList<int>());
            lineY = box.center().y();
            lineHeight = box.height();
        }
        lines.last().append(i);
    }
    QList<int> order;
    for (QList<int>& line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [&](int a, int b) { return text.boxes[a].left() < text.boxes[b].left(); });
        order += line;
    }
    if (order == placed)
        return false;
    auto put = [&](char32_t c, const QRectF& box, int from) {
        ordered.text.append(c);
        ordered.boxes.append(box);
        source.append(from);
    };
    for (const QList<int>& line : lines) {
        if (!ordered.text.isEmpty())
            put(U'\n', QRectF(), -1);
        for (qsizetype k = 0; k < line.size(); ++k) {
            const QRectF& box = text.boxes[line[k]];
            if (k > 0 && box.left() - text.boxes[line[k - 1]].right() > box.height() / 5)
                put(U' ', QRectF(), -1);
            put(text.text[line[k]], box, line[k]);
        }
    }
    return true;
}

QList<Hit> search(const PageText& text, int page, const Query& query)
{
    QList<Hit> hits = searchInOrder(text, page, query);
    // Text drawn out of order (one glyph at a time from the end, columns interleaved) reads as
    // the text tools read it too.
    PageText ordered;
    QList<int> source;
    if (!readingOrder(text, ordered, source))
        return hits;
    for (Hit& hit : searchInOrder(ordered, page, query)) {
        int first = -1, last = -1;
        for (int i = hit.start; i < hit.start + hit.count && i < source.size(); ++i) {
            if (source[i] < 0)
                continue;
            first = first < 0 ? source[i] : std::min(first, source[i]);
            last = std::max(last, source[i]);
        }
        if (first < 0)
            continue;
        // Found in the page's own order already.
        const bool known = std::any_of(hits.begin(), hits.end(), [&](const Hit& h) {
            return h.start <= first && last < h.start + h.count;
        });
        if (known)
            continue;
        hit.start = first;
        hit.count = last - first + 1;
        hits.append(std::move(hit));
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.start < b.start; });
    return hits;
}

namespace {

QList<Hit> searchInOrder(const PageText& text, int page, const Query& query)
{
    const Normalized normalized = normalize(text);
    Collector collector(text, normalized, page);

    for (const QString& raw : query.terms) {
        const QString term = raw.trimmed();
        if (term.isEmpty())
            continue;
        // A blank in the term stands for any run of white space, a line break included.
        QString pattern = QRegularExpression::escape(term).replace(QStringLiteral("\\ "), QStringLiteral("\\s+"));
        if (query.wholeWords)
            pattern = QStringLiteral("(?<![\\w])") + pattern + QStringLiteral("(?![\\w])");
        const QRegularExpression expression(pattern, query.matchCase ? QRegularExpression::NoPatternOption
                                                                     : QRegularExpression::CaseInsensitiveOption);
        for (auto it = expression.globalMatch(normalized.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            collector.add(m.capturedStart(), m.capturedLength(), term);
        }
    }

    for (int id : query.patterns) {
        const PatternDef def = patternDef(id);
        for (qsizetype e = 0; e < def.expressions.size(); ++e) {
            const QRegularExpression expression(def.expressions[e], def.caseInsensitive[e]
                                                                        ? QRegularExpression::CaseInsensitiveOption
                                                                        : QRegularExpression::NoPatternOption);
            for (auto it = expression.globalMatch(normalized.text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                if (passes(def.check, m.captured()))
                    collector.add(m.capturedStart(), m.capturedLength(), patternName(id));
            }
        }
    }

    QList<Hit> hits = std::move(collector.hits);
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.start < b.start; });
    return hits;
}

} // namespace

} // namespace RedactSearch
