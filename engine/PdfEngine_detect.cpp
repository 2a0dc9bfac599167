#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"
#include "FieldDef.h"
#include "RowOrder.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Finding fields on a flat form: the page is rendered at two pixels a point, horizontal dark lines
// are found in it, lines with matching ends that enclose an empty area with a dark side on the
// left and the right become boxes (check boxes when small and square, text fields otherwise), and
// long lines with empty space above them become text fields over the line. Each proposal is named
// after the words printed beside it.

namespace {

constexpr int kPixelsPerPoint = 2;
constexpr int kMostSide = 8000;         // pixels of one side of the rendering
constexpr int kMostChars = 200000;      // characters read for the labels
constexpr int kMostLines = 5000;        // lines kept a page: pairing compares every two of them
constexpr int kShortestRun = 14;        // pixels: 7 points
constexpr int kThickestLine = 4;        // rows beyond the first: more is a filled bar
constexpr double kRowTolerance = 6;     // points between the centres of proposals on one row

struct HLine {
    int x0;   // first dark pixel
    int x1;   // first pixel after the run
    int y0;   // first row
    int y1;   // last row
};

struct WordBox {
    QString text;
    QRectF rect;   // view points
};

// One side of the rendering: two pixels a point, at least 1 and at most 8000.
int renderSide(double points)
{
    const double v = std::trunc(points * kPixelsPerPoint);
    if (!(v >= 1))
        return 1;
    return int(std::min(v, double(kMostSide)));
}

// A coordinate in view points on the page mapping's 1/16-point grid.
double onGrid(double v)
{
    return std::round(v * 16) / 16;
}

class Detector {
public:
    Detector(const QImage& image, QSizeF pagePoints, QList<WordBox> words, int page)
        : pixels(image.constBits()), stride(image.bytesPerLine()), w(image.width()), h(image.height()),
          points(pagePoints), words(std::move(words)), page(page), wordsPerRow((size_t(w) + 63) / 64),
          darkBits(wordsPerRow * size_t(h), 0), nearDarkRows(size_t(w) + 4)
    {
    }

    QList<FieldDef> run()
    {
        findLines();
        std::erase_if(lines, [](const HLine& l) { return l.y1 - l.y0 > kThickestLine; });
        used.assign(lines.size(), false);
        pairBoxes();
        findUnderlines();
        return inReadingOrder();
    }

private:
    const uchar* const pixels;   // the rendering's 32-bit pixels, row after row
    const qsizetype stride;      // bytes a row
    const int w;
    const int h;
    const QSizeF points;   // the displayed page in points
    const QList<WordBox> words;
    const int page;
    std::vector<HLine> lines;
    std::vector<bool> used;
    QList<FieldDef> found;
    // The dark pixels, a bit each, row after row (`wordsPerRow` words a row), set by findLines: the
    // column and area checks read these instead of the far larger rendering.
    const size_t wordsPerRow;
    std::vector<quint64> darkBits;
    // Per column x asked by edgeColumn, at x + 2 (empty for the others): how many of the rows before each row
    // have a dark pixel within two columns of it.
    std::vector<std::vector<quint16>> nearDarkRows;

    static bool darkPixel(QRgb p)
    {
        return p != 0xFFFFFFFF && ((11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) >> 8) <= 24;
    }

    static bool allWhite(const QRgb* four)
    {
        quint64 a;
        quint64 b;
        std::memcpy(&a, four, 8);
        std::memcpy(&b, four + 2, 8);
        return (a & b) == ~quint64(0);
    }

    // After findLines.
    bool dark(int x, int y) const
    {
        return (darkBits[size_t(y) * wordsPerRow + size_t(x) / 64] >> (x % 64)) & 1;
    }

    // Whether row y has a dark pixel in columns lo to hi, at most 64 apart. After findLines.
    bool anyDark(int y, int lo, int hi) const
    {
        if (lo > hi)
            return false;
        const quint64* bits = darkBits.data() + size_t(y) * wordsPerRow;
        const size_t a = size_t(lo) / 64;
        const size_t b = size_t(hi) / 64;
        const quint64 upTo = hi % 64 == 63 ? ~quint64(0) : (quint64(1) << (hi % 64 + 1)) - 1;
        if (a == b)
            return ((bits[a] & upTo) >> (lo % 64)) != 0;
        return (bits[a] >> (lo % 64)) != 0 || (bits[b] & upTo) != 0;
    }

    // Horizontal dark runs of at least 14 pixels, joined downwards into lines while a run on the
    // next row has ends within 2 pixels of a line that reached the row above. Marks every dark
    // pixel in `darkBits` on the way.
    void findLines()
    {
        std::vector<int> open;   // indexes of the lines whose last row is the row above, ascending
        std::vector<int> next;
        for (int y = 0; y < h; ++y) {
            next.clear();
            const QRgb* row = reinterpret_cast<const QRgb*>(pixels + y * stride);
            quint64* bits = darkBits.data() + size_t(y) * wordsPerRow;
            int x = 0;
            while (x < w) {
                for (;;) {
                    // White pixels, the most, four at a time.
                    while (x + 4 <= w && allWhite(row + x))
                        x += 4;
                    if (x >= w || darkPixel(row[x]))
                        break;
                    ++x;
                }
                if (x >= w)
                    break;
                const int l = x;
                while (x < w && darkPixel(row[x])) {
                    bits[x / 64] |= quint64(1) << (x % 64);
                    ++x;
                }
                const int j = x;
                if (j - l < kShortestRun)
                    continue;
                const auto match = std::find_if(open.begin(), open.end(), [&](int i) {
                    return std::abs(lines[i].x0 - l) <= 2 && std::abs(lines[i].x1 - j) <= 2;
                });
                if (match != open.end()) {
                    lines[*match].y1 = y;
                    next.push_back(*match);
                    open.erase(match);
                } else if (int(lines.size()) < kMostLines) {
                    next.push_back(int(lines.size()));
                    lines.push_back({l, j, y, y});
                }
            }
            std::sort(next.begin(), next.end());
            open.swap(next);
        }
    }

    // Whether at least 85 % of the rows first to last have a dark pixel within two columns of x.
    bool edgeColumn(int x, int first, int last)
    {
        if (first > last)
            return false;
        int counted = 0;
        // Columns more than two pixels outside the image have no pixel to count.
        if (x >= -2 && x <= w + 1) {
            std::vector<quint16>& counts = nearDarkRows[size_t(x + 2)];
            if (counts.empty()) {
                counts.assign(size_t(h) + 1, 0);
                const int lo = std::max(0, x - 2);
                const int hi = std::min(w - 1, x + 2);
                for (int y = 0; y < h; ++y)
                    counts[size_t(y) + 1] = quint16(counts[size_t(y)] + (anyDark(y, lo, hi) ? 1 : 0));
            }
            const int from = std::clamp(first, 0, h);
            const int to = std::clamp(last + 1, 0, h);
            counted = to > from ? counts[size_t(to)] - counts[size_t(from)] : 0;
        }
        return counted >= ((last - first + 1) * 85) / 100;
    }

    // Whether there is at least one sample of every second pixel of every second row in the area
    // and the dark ones are at most `share` of them.
    bool mostlyLight(int left, int right, int top, int bottom, double share) const
    {
        top = std::max(top, 0);
        right = std::min(right, w);
        bottom = std::min(bottom, h);
        left = std::max(left, 0);
        if (left >= right || top >= bottom)
            return false;
        const qint64 samples = qint64((right - left + 1) / 2) * ((bottom - top + 1) / 2);
        const double allowed = share * double(samples);
        qint64 darkSamples = 0;
        for (int y = top; y < bottom; y += 2) {
            for (int x = left; x < right; x += 2) {
                if (dark(x, y) && double(++darkSamples) > allowed)
                    return false;
            }
        }
        return true;
    }

    // Pixel corners as a rectangle in view points of the displayed page, which the rendering is.
    QRectF pixelRect(int x0, int y0, int x1, int y1) const
    {
        const auto point = [this](int x, int y) {
            return QPointF(onGrid(x * points.width() / w), onGrid(y * points.height() / h));
        };
        return QRectF(point(x0, y0), point(x1, y1)).normalized();
    }

    bool wordInside(const QRectF& rect) const
    {
        const QRectF inner = rect.adjusted(1, 1, -1, -1);
        return std::any_of(words.begin(), words.end(), [&](const WordBox& word) { return inner.intersects(word.rect); });
    }

    // The words printed beside `rect`: up to three on its right (check boxes), or up to four on
    // its left (text fields), without a trailing ":", "*", "_" or ".".
    QString labelNear(const QRectF& rect, bool right) const
    {
        QList<const WordBox*> candidates;
        for (const WordBox& word : words) {
            const double centre = word.rect.y() + word.rect.height() / 2;
            if (centre < rect.top() - 4 || centre > rect.bottom() + 4)
                continue;
            const double left = word.rect.x();
            const double end = word.rect.x() + word.rect.width();
            if (right ? left >= rect.right() - 1 && left < rect.right() + 80
                      : end <= rect.left() + 1 && end > rect.left() - 220)
                candidates.append(&word);
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const WordBox* a, const WordBox* b) { return a->rect.x() < b->rect.x(); });
        QStringList taken;
        if (right) {
            const WordBox* previous = nullptr;
            for (const WordBox* word : candidates) {
                if (taken.size() == 3 || (previous && word->rect.x() > previous->rect.right() + 12))
                    break;
                taken.append(word->text);
                previous = word;
            }
        } else {
            const WordBox* previous = nullptr;
            for (qsizetype i = candidates.size() - 1; i >= 0; --i) {
                const WordBox* word = candidates.at(i);
                if (taken.size() == 4 || (previous && previous->rect.x() > word->rect.right() + 14))
                    break;
                taken.prepend(word->text);
                previous = word;
            }
        }
        static const QRegularExpression trailing(QStringLiteral("[:*_.]+$"));
        return taken.join(QLatin1Char(' ')).remove(trailing).trimmed();
    }

    FieldDef proposal(int type, const QRectF& rect, const QString& name) const
    {
        FieldDef def;
        def.type = type;
        def.page = page;
        def.rect = rect;
        def.name = name;
        return def;
    }

    // Each top line with the first bottom line below it that closes an empty box.
    void pairBoxes()
    {
        // The lines are listed by their first row. A bottom line starts more than 6 rows below the
        // top line's last row and at most 400 rows below its first, and its left end lies within 3
        // pixels of the top line's: only those are looked at, still in list order, so each top line
        // meets the same first acceptable bottom line as when every line is compared.
        std::vector<std::vector<int>> byLeft(size_t(w) + 1);
        for (int i = 0; i < int(lines.size()); ++i)
            byLeft[size_t(lines[size_t(i)].x0)].push_back(i);
        std::vector<int> candidates;
        for (int t = 0; t < int(lines.size()); ++t) {
            if (used[size_t(t)])
                continue;
            const HLine& T = lines[size_t(t)];
            candidates.clear();
            for (int x0 = std::max(T.x0 - 3, 0); x0 <= std::min(T.x0 + 3, w); ++x0) {
                const std::vector<int>& same = byLeft[size_t(x0)];
                auto b = std::partition_point(same.begin(), same.end(),
                                              [&](int i) { return lines[size_t(i)].y0 <= T.y1 + 6; });
                // Each left end's lines come in list order: merged into the ones before.
                const size_t before = candidates.size();
                for (; b != same.end() && lines[size_t(*b)].y0 <= T.y0 + 400; ++b)
                    candidates.push_back(*b);
                std::inplace_merge(candidates.begin(), candidates.begin() + qsizetype(before), candidates.end());
            }
            for (int b : candidates) {
                if (used[size_t(b)])
                    continue;
                const HLine& B = lines[size_t(b)];
                if (B.y0 <= T.y1 + 6 || std::abs(T.x0 - B.x0) > 3 || std::abs(T.x1 - B.x1) > 3 || B.y1 - T.y0 > 400)
                    continue;
                if (!edgeColumn(T.x0 + 1, T.y1, B.y0) || !edgeColumn(T.x1 - 2, T.y1, B.y0))
                    continue;
                if (!mostlyLight(T.x0 + 4, T.x1 - 4, T.y1 + 3, B.y0 - 2, 0.02))
                    continue;
                if (wordInside(pixelRect(T.x0, T.y0, T.x1, B.y1)))
                    continue;
                used[size_t(t)] = true;
                used[size_t(b)] = true;
                const int width = T.x1 - T.x0;
                const int height = B.y1 - T.y0;
                if (width <= 48 && std::abs(width - height) <= width / 4) {
                    // The whole box: B.y1 is the bottom line's last row, so its end is a row on.
                    const QRectF rect = pixelRect(T.x0, T.y0, T.x1, B.y1 + 1);
                    found.append(proposal(FieldDef::CheckBox, rect, labelNear(rect, true)));
                } else {
                    const QRectF rect = pixelRect(T.x0 + 2, T.y1 + 2, T.x1 - 2, B.y0 - 1);
                    FieldDef def = proposal(FieldDef::Text, rect, labelNear(rect, false));
                    def.multiline = rect.height() > 36;
                    found.append(def);
                }
                break;
            }
        }
    }

    // Lines of at least 30 points left over, with empty space above them: a field over the line.
    void findUnderlines()
    {
        for (size_t i = 0; i < lines.size(); ++i) {
            const HLine& L = lines[i];
            if (used[i] || L.x1 - L.x0 < 60)
                continue;
            const QRectF area = pixelRect(L.x0, L.y0 - 36, L.x1, L.y0 - 1);
            if (!mostlyLight(L.x0 + 4, L.x1 - 4, std::max(L.y0 - 30, 0), L.y0 - 3, 0.03) || wordInside(area))
                continue;
            found.append(proposal(FieldDef::Text, area, labelNear(area, false)));
        }
    }

    // Rows top to bottom (centres within 6 points of the one before share a row), each row left
    // to right.
    QList<FieldDef> inReadingOrder() const
    {
        QList<QPointF> keys;
        keys.reserve(found.size());
        for (const FieldDef& def : found)
            keys.append(QPointF(def.rect.y() + def.rect.height() / 2, def.rect.x()));
        QList<FieldDef> ordered;
        ordered.reserve(found.size());
        for (int i : orderInBands(keys, kRowTolerance))
            ordered.append(found.at(i));
        return ordered;
    }
};

// The page's words: runs of characters other than NUL, LF, CR and space that have a box, each with
// the union of their boxes in view points.
QList<WordBox> pageWords(FPDF_PAGE page, FPDF_TEXTPAGE text)
{
    QList<WordBox> words;
    if (!text)
        return words;
    const int count = std::min(FPDFText_CountChars(text), kMostChars);
    WordBox word;
    for (int i = 0; i <= std::max(count, 0); ++i) {
        double left = 0, right = 0, bottom = 0, top = 0;
        const char32_t c = i < count ? char32_t(FPDFText_GetUnicode(text, i)) : 0;
        const bool wordChar = c != 0 && c != '\n' && c != '\r' && c != ' ';
        if (wordChar && FPDFText_GetCharBox(text, i, &left, &right, &bottom, &top)) {
            word.text.append(QString::fromUcs4(&c, 1));
            word.rect |= QRectF(pdfToTopLeft(page, left, top), pdfToTopLeft(page, right, bottom)).normalized();
            continue;
        }
        if (!word.text.isEmpty())
            words.append(word);
        word = WordBox();
    }
    return words;
}

} // namespace

QList<FieldDef> PdfEngine::detectFields(int docId, int page)
{
    return call<QList<FieldDef>>([this, docId, page]() -> QList<FieldDef> {
        const LoadedText loaded(docHandle(docId), docId, page, "finding fields");
        if (!loaded.page)
            return {};
        const QSizeF points(FPDF_GetPageWidthF(loaded.page), FPDF_GetPageHeightF(loaded.page));
        QImage image = newPageImage(QSize(renderSide(points.width()), renderSide(points.height())));
        {
            const ImageBitmap bitmap(image);
            if (!bitmap.bitmap) {
                logPageFailure("finding fields", docId, page, "no memory for the image");
                return {};
            }
            // The page's own drawing only: widgets and other annotations are not part of the form.
            FPDF_RenderPageBitmap(bitmap.bitmap, loaded.page, 0, 0, image.width(), image.height(), 0, 0);
        }
        return Detector(image, points, pageWords(loaded.page, loaded.text), page).run();
    });
}
