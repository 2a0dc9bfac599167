// Laying out the new text of an edited paragraph and writing it into the page as new text objects.
#include "TextEdit_p.h"

#include "TextShaping.h"

#include <QRectF>

#include <algorithm>
#include <cmath>

namespace TextLayout {
namespace {

bool blankText(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The width a line of the paragraph may take along the page, before the 4 x size minimum.
double lineWidth(FPDF_PAGE page, const QList<PlacedRun>& runs, const TextParagraph& paragraph)
{
    const PlacedRun& first = runs.at(paragraph.first);
    // Positions are measured along the writing direction, not along the page's x axis, so turned
    // text works the same way.
    double left = 0, right = 0, widest = 0;
    for (qsizetype i = 0; i < paragraph.lines.size(); ++i) {
        const TextLine& line = paragraph.lines.at(i);
        left = i == 0 ? line.start : std::min(left, line.start);
        right = i == 0 ? line.end : std::max(right, line.end);
        widest = std::max(widest, line.end - line.start);
    }
    // Several lines already show how wide the column is. A single line doesn't, so below it may
    // grow into the room the page's other text and margins suggest.
    if (paragraph.lines.size() != 1)
        return widest;

    // Starts from the line itself and widens over the page's non-blank runs that go in the same
    // direction, within 0.01 for each component.
    double textRight = right, textLeft = left;
    for (const PlacedRun& run : runs) {
        if (std::abs(run.dirX - first.dirX) >= 0.01 || std::abs(run.dirY - first.dirY) >= 0.01 || blankText(run.text))
            continue;
        textRight = std::max({textRight, run.end, run.high});
        textLeft = std::min({textLeft, run.start, run.low});
    }

    float l = 0, b = 0, r = 0, t = 0;
    const bool hasBox = FPDFPage_GetCropBox(page, &l, &b, &r, &t) || FPDFPage_GetMediaBox(page, &l, &b, &r, &t);
    double boxLow = 0, boxHigh = 0;
    if (hasBox) {
        // All four corners are projected on the writing direction, so the box's extent is right
        // for any turn: with direction (0, 1), a box from 0,0 to 612,792 spans 0 to 792.
        const double along[4] = {l * first.dirX + b * first.dirY, r * first.dirX + b * first.dirY,
                                 l * first.dirX + t * first.dirY, r * first.dirX + t * first.dirY};
        boxLow = *std::min_element(along, along + 4);
        boxHigh = *std::max_element(along, along + 4);
    }

    double extent = 0;
    if (paragraph.align == 1) {
        // A centred line grows equally both ways, so the nearer side decides: centre 300 with text
        // from 72 to 500 gives 2 * min(200, 228) = 400.
        const double c = (left + right) / 2;
        extent = 2 * std::min(textRight - c, c - textLeft);
    } else if (paragraph.align == 2) {
        // The mirror image of the left-aligned case: the margin right of the line is assumed on
        // the left as well, if that reaches further than the page's text does.
        extent = right - textLeft;
        if (hasBox) {
            const double limit = boxLow + (boxHigh - right);
            if (right < boxHigh && limit < textLeft)
                extent = right - limit;
        }
    } else {
        extent = textRight - left;
        if (hasBox) {
            // The left margin is assumed on the right too: in a box from 0 to 612, a line starting
            // at 72 may run to 540, so its extent is 468. This applies only if the page's text
            // ends before that.
            const double limit = boxHigh - (left - boxLow);
            if (left > boxLow && textRight < limit)
                extent = limit - left;
        }
    }
    return std::max(widest, extent);
}

// A box of the library, normalised and shrunk by one point on every side.
QRectF shrunkBounds(FPDF_PAGEOBJECT object)
{
    // The shrinking keeps boxes that merely touch, or overlap by a sliver, from counting as an
    // overlap.
    float l = 0, b = 0, r = 0, t = 0;
    FPDFPageObj_GetBounds(object, &l, &b, &r, &t);
    const QRectF box = QRectF(l, b, double(r) - l, double(t) - b).normalized();
    return box.adjusted(1, 1, -1, -1);
}

} // namespace

// Fills each line greedily. `limit` and `firstLimit` are in the units of advanceOf, before the
// matrix scales the text; a negative firstLimit means the first line has no limit of its own.
QStringList wrapText(FPDF_FONT font, const QString& text, double fontSize, double limit, double firstLimit)
{
    QStringList lines;
    // Each typed line break starts a new line, and an empty part still gives an empty line.
    // Repeated spaces collapse into one.
    for (const QString& part : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : part.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The first word of a line is taken without measuring it, so a word wider than the
            // limit stands whole on its own line instead of being split.
            if (current.isEmpty()) {
                current = word;
                continue;
            }
            const QString candidate = current + QLatin1Char(' ') + word;
            // `lines` stays empty until the first line is finished, so firstLimit holds for the
            // first line of the whole text and not for one after a typed break. The 0.01 below
            // absorbs rounding.
            const double room = lines.isEmpty() && firstLimit >= 0 ? firstLimit : limit;
            if (advanceOf(font, candidate, fontSize) <= room + 0.01) {
                current = candidate;
            } else {
                lines.append(current);
                current = word;
            }
        }
        lines.append(current);
    }
    return lines;
}

// Brings typed and read text to a common form: the compatibility form turns the single character
// for the ligature "fi" into two letters and a no-break space into a space.
QString normalizeForCompare(const QString& text)
{
    QString out = TextShaping::unshapeArabic(text).normalized(QString::NormalizationForm_KC);
    // Runs before simplified(), so a control character such as a tab disappears without leaving a
    // space behind.
    out.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    return out.simplified();
}

namespace {

// The new text of a recognised (invisible) paragraph broken where recognition broke its lines: each
// old line keeps as many words as it had, so that the words stay over the words of the picture
// they were recognised from. Empty when the new text has another number of words or line breaks
// of its own: it is then wrapped as any text.
QStringList recognisedBreaks(const TextParagraph& paragraph, const QString& shaped)
{
    if (shaped.contains(QLatin1Char('\n')))
        return {};
    const QStringList words = shaped.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<qsizetype> counts;
    qsizetype total = 0;
    for (const TextLine& line : paragraph.lines) {
        counts.append(line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        total += counts.last();
    }
    // With old lines of three and two words, five new words split into three and two; four or six
    // words give an empty list, and the caller wraps the text instead.
    if (total != words.size() || words.isEmpty())
        return {};
    QStringList lines;
    qsizetype at = 0;
    for (const qsizetype n : counts) {
        // An old line without words has nothing to place new words over, so this scheme is given
        // up for the whole paragraph.
        if (n == 0)
            return {};
        lines.append(words.mid(at, n).join(QLatin1Char(' ')));
        at += n;
    }
    return lines;
}

// The stretch of each word of a recognised line, from the runs it was written in: one run per
// word, as recognition writes them. Empty when a run holds more or less than one word.
QList<std::pair<double, double>> wordSpans(const QList<PlacedRun>& runs, const TextLine& line)
{
    QList<std::pair<double, double>> spans;
    for (int k : line.runs) {
        if (k < 0 || k >= runs.size())
            return {};
        const PlacedRun& run = runs.at(k);
        const qsizetype words = run.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
        // A run of spaces between two words is passed over and doesn't spoil the match.
        if (words == 0)
            continue;
        if (words != 1 || run.end <= run.start)
            return {};
        // The stretch is scaled by hscale from its start: a run from 100 to 150 with hscale 0.8
        // gives 100 to 140.
        spans.append({run.start, run.start + (run.end - run.start) * run.hscale});
    }
    return spans;
}

} // namespace

// Works out text and matrix of every new line without changing the page. Positions are pairs of a
// distance along the direction and a baseline, turned into page coordinates as x * dir + y * norm.
EditedLayoutPlan planEditedParagraph(FPDF_PAGE page, const QList<PlacedRun>& runs, const TextParagraph& paragraph,
                                     FPDF_FONT font, const QString& shaped, bool blank, bool rtl)
{
    EditedLayoutPlan plan;
    if (paragraph.first < 0 || paragraph.first >= runs.size() || paragraph.lines.isEmpty())
        return plan;
    const PlacedRun& first = runs.at(paragraph.first);
    // The scale from text units to page units. Page widths are divided by it before wrapping, and
    // measured widths are multiplied by it when placed: 300 on the page at scale 2 is a limit of
    // 150.
    const double sx = std::hypot(first.matrix[0], first.matrix[1]);   // float operands: single precision
    plan.limit = std::max(lineWidth(page, runs, paragraph), 4 * first.size) / sx;
    const qsizetype oldCount = paragraph.lines.size();
    // The average distance between the old baselines: 700, 686 and 672 give 14. A single line has
    // no distance to measure, so 1.2 times its size is used, 12 for size 10.
    plan.spacing = oldCount < 2 ? first.size * 1.2
                                : (paragraph.lines.first().baseline - paragraph.lines.last().baseline) / double(oldCount - 1);
    // No lines are planned for blank text; the caller then just removes the old runs.
    if (blank)
        return plan;

    double left = 0, right = 0;
    for (qsizetype i = 0; i < oldCount; ++i) {
        left = i == 0 ? paragraph.lines.at(i).start : std::min(left, paragraph.lines.at(i).start);
        right = i == 0 ? paragraph.lines.at(i).end : std::max(right, paragraph.lines.at(i).end);
    }
    // An indented first line of a left-aligned paragraph has its indent less room.
    const double indent = paragraph.align == 0 && oldCount > 1 ? paragraph.lines.first().start - left : 0;
    QStringList lines = first.renderMode == kInvisible ? recognisedBreaks(paragraph, shaped) : QStringList();
    // With a limit of 200, an indent of 20 and scale 1, the first line gets 180. Without an
    // indent, -1 tells wrapText to use the same limit throughout.
    if (lines.isEmpty())
        lines = wrapText(font, shaped, first.fontSize, plan.limit, indent > 0 ? std::max(plan.limit - indent / sx, 0.0) : -1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EditedLine line;
        line.text = lines.at(i);
        line.visual = TextShaping::toVisual(line.text, rtl);
        const double width = advanceOf(font, line.visual, first.fontSize);
        // Lines that replace an old one take over its place; further ones are marked as added,
        // which later selects them for the overlap check.
        const bool old = i < oldCount;
        line.added = !old;
        if (first.renderMode == kInvisible && old && !rtl) {
            // Each word over the word it was recognised from, when every word had a run of its own.
            const TextLine& was = paragraph.lines.at(i);
            const QList<std::pair<double, double>> spans = wordSpans(runs, was);
            const QStringList words = line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Word-by-word placing needs exactly one old stretch for each new word; otherwise the
            // line is placed as a whole below.
            if (!spans.isEmpty() && spans.size() == words.size()) {
                for (qsizetype w = 0; w < words.size(); ++w) {
                    EditedLine word;
                    word.text = words.at(w);
                    word.visual = word.text;
                    const double wordWidth = advanceOf(font, word.visual, first.fontSize);
                    const double span = spans.at(w).second - spans.at(w).first;
                    std::copy(first.matrix, first.matrix + 6, word.matrix);
                    // Stretches the word to cover its old span: a width of 25 over a span of 50
                    // gives a factor of 2. With no width or no span, the run's own matrix keeps
                    // its scale.
                    if (wordWidth > 0 && span > 0) {
                        word.matrix[0] = float(first.dirX * span / wordWidth);
                        word.matrix[1] = float(first.dirY * span / wordWidth);
                    }
                    word.matrix[4] = float(spans.at(w).first * first.dirX + was.baseline * first.normX);
                    word.matrix[5] = float(spans.at(w).first * first.dirY + was.baseline * first.normY);
                    // Each word becomes an entry of its own, so plan.lines can be longer than
                    // `lines` and an index there doesn't tell an old line from an added one.
                    plan.lines.append(word);
                }
                continue;
            }
        }
        // A left-aligned line keeps its old start, and an added one begins at the paragraph's left
        // edge. Centred and right-aligned lines are placed anew by their new width: right edge 540
        // and width 200 at scale 1 give 340.
        double x = old ? paragraph.lines.at(i).start : left;
        if (paragraph.align == 1)
            x = (left + right) / 2 - width * sx / 2;
        else if (paragraph.align == 2)
            x = right - width * sx;
        // Added lines continue downwards from the first baseline: with 700, spacing 14 and i = 3,
        // the fourth line lies at 658.
        const double y = old ? paragraph.lines.at(i).baseline : paragraph.lines.first().baseline - plan.spacing * double(i);
        std::copy(first.matrix, first.matrix + 6, line.matrix);
        line.matrix[4] = float(x * first.dirX + y * first.normX);
        line.matrix[5] = float(x * first.dirY + y * first.normY);
        // Reached by recognised lines that were not placed word by word, right-to-left ones among
        // them. The scale and position set above are replaced here.
        if (first.renderMode == kInvisible && old) {
            // Invisible text covers exactly the span the old line had, whatever the alignment.
            const TextLine& was = paragraph.lines.at(i);
            const double span = was.end - was.start;
            if (width > 0 && span > 0) {
                line.matrix[0] = float(first.dirX * span / width);
                line.matrix[1] = float(first.dirY * span / width);
                line.matrix[4] = float(was.start * first.dirX + was.baseline * first.normX);
                line.matrix[5] = float(was.start * first.dirY + was.baseline * first.normY);
            }
        }
        plan.lines.append(line);
    }
    return plan;
}

bool addedLinesOverlap(const QList<PlacedRun>& runs, const TextParagraph& paragraph,
                       const QList<FPDF_PAGEOBJECT>& objects, int oldCount)
{
    QList<QRectF> others;
    for (qsizetype k = 0; k < runs.size(); ++k) {
        const PlacedRun& run = runs.at(k);
        // The paragraph's own runs are about to go, and blank or invisible text can't be visibly
        // covered, so none of them count as neighbours.
        if (paragraph.runs.contains(int(k)) || blankText(run.text) || run.renderMode == kInvisible)
            continue;
        others.append(shrunkBounds(run.object));
    }
    for (qsizetype i = oldCount; i < objects.size(); ++i) {
        const QRectF box = shrunkBounds(objects.at(i));
        for (const QRectF& other : std::as_const(others)) {
            if (box.intersects(other))
                return true;
        }
    }
    return false;
}

// Inserts one text object for each planned line. On a failure it returns with earlier lines
// already on the page, and doEditTextBlock then restores the page from its kept bytes.
EditedLayout layoutEditedParagraph(FPDF_DOCUMENT document, FPDF_PAGE page, const QList<PlacedRun>& runs,
                                   const TextParagraph& paragraph, FPDF_FONT font, const QString& shaped,
                                   bool blank, bool rtl)
{
    EditedLayout layout;
    if (paragraph.first < 0 || paragraph.first >= runs.size())
        return layout;
    const PlacedRun& first = runs.at(paragraph.first);
    const EditedLayoutPlan plan = planEditedParagraph(page, runs, paragraph, font, shaped, blank, rtl);
    const QColor fill = first.fill;
    for (const EditedLine& line : plan.lines) {
        // Added before its object exists, so `lines` and `objects` are sure to match by position
        // only when `ok` is set.
        layout.lines.append(line.text);
        // Created with the unscaled font size; the line's matrix brings the scale.
        FPDF_PAGEOBJECT object = FPDFPageObj_CreateTextObj(document, font, float(first.fontSize));
        if (!object)
            return layout;
        const std::u16string units = line.visual.toStdU16String();
        const FS_MATRIX m{line.matrix[0], line.matrix[1], line.matrix[2],
                          line.matrix[3], line.matrix[4], line.matrix[5]};
        const int before = FPDFPage_CountObjects(page);
        // The library reads the text as zero-terminated UTF-16, which c_str() supplies. Until it
        // is inserted, the object belongs to this function, so a failed step has to destroy it.
        if (!FPDFText_SetText(object, reinterpret_cast<FPDF_WIDESTRING>(units.c_str()))
            || !FPDFPageObj_SetMatrix(object, &m)
            || !FPDFPageObj_SetFillColor(object, unsigned(fill.red()), unsigned(fill.green()), unsigned(fill.blue()),
                                         unsigned(fill.alpha()))
            || !FPDFTextObj_SetTextRenderMode(object, first.renderMode)) {
            FPDFPageObj_Destroy(object);
            return layout;
        }
        FPDFPage_InsertObject(page, object);
        // The count taken just before the insertion shows whether the page took the object.
        if (FPDFPage_CountObjects(page) != before + 1) {
            FPDFPageObj_Destroy(object);
            return layout;
        }
        layout.objects.append(object);
    }
    QList<FPDF_PAGEOBJECT> added;
    for (qsizetype i = 0; i < plan.lines.size(); ++i) {
        if (plan.lines.at(i).added)
            added.append(layout.objects.at(i));
    }
    // The list holds added lines alone, so the check starts at 0. An overlap doesn't stop the
    // edit; it is passed on in the report.
    if (!added.isEmpty())
        layout.overlapsBelow = addedLinesOverlap(runs, paragraph, added, 0);
    layout.ok = true;
    return layout;
}

} // namespace TextLayout
