/*
 * Turns one page into WordprocessingML. The page is first laid out as flowing paragraphs, rows
 * with tabs and inline pictures, while a running depth estimates how far down Word will get. If
 * that depth passes the bottom margin, the flow is dropped and the page is built again from frames
 * at fixed places, using the lines its text objects draw. Either way the result is appended to
 * body, and the page's section properties wait in pendingSection until the next page or finish
 * places them, so pages must be added in order.
 */
#include "DocxWriter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QSet>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

using namespace OfficeExport;

namespace {

// Twips are written as 32-bit values; nothing on a page needs more.
constexpr qint64 kMaxTwips = 2147483647;
// DocxWriter.cpp has its own constant of this name and value for the background picture; change
// both together.
constexpr qint64 kMaxEmu = 27273042316900;
// Word takes spacing before a paragraph up to 22 inches.
constexpr qint64 kMaxBefore = 31680;

// A point is 20 twips, so 72 points give 1440. With the default lower bound a negative distance
// becomes 0.
qint64 twips(double points, qint64 low = 0, qint64 high = kMaxTwips)
{
    return scaledUnits(points, 20, low, high);
}

QString str(qint64 value)
{
    return QString::number(value);
}

bool nonBlank(const TextBlock& block)
{
    return !block.text.trimmed().isEmpty();
}

QFont layoutFont(const QString& family, bool bold, bool italic, int pixelSize)
{
    QFont font(family);
    // Qt accepts only pixel sizes above zero.
    font.setPixelSize(std::max(pixelSize, 1));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    return font;
}

// Pixel sizes at ten times the page scale, held where fonts still work.
int tenfold(double size)
{
    // An 11-point font is measured at 110 pixels. Widths taken from such a font must be divided by
    // 10, or compared with a width multiplied by 10, to be in points again.
    return int(scaledUnits(size, 10, 1, 100000));
}

// A text run: the run properties and the text, spaces kept.
QString textRun(const QString& rPr, const QString& text)
{
    return QLatin1String("<w:r>") + rPr + QLatin1String("<w:t xml:space=\"preserve\">") + xmlEscape(text)
        + QLatin1String("</w:t></w:r>");
}

// The block's source lines as runs: a text run for the first, a break run and a text run for
// each further one.
QString blockRuns(const QString& rPr, const QStringList& lines)
{
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += QLatin1String("<w:r>") + rPr + QLatin1String("<w:br/></w:r>");
        out += textRun(rPr, lines[i]);
    }
    return out;
}

QStringList sourceLines(const TextBlock& block)
{
    return officeText(block.text).split(u'\n');
}

// One line of a block as its text objects draw it.
struct Piece {
    // Block and runs point into the page given to addPage, so pieces must not outlive that call.
    const TextBlock* block = nullptr;
    QList<const TextRun*> runs;   // left to right
    QRectF rect;
    int group = -1;               // the first piece of its line of the page
};

double middle(const QRectF& r)
{
    return r.y() + r.height() * 0.5;
}

bool sameLine(const QRectF& a, const QRectF& b)
{
    // Centres are compared rather than tops, so that sizes may differ: for heights of 10 and 12
    // points the centres may lie up to 4 apart.
    return std::abs(middle(a) - middle(b)) <= 0.4 * std::min(a.height(), b.height());
}

// The block's lines from its text objects, top to bottom; none when an object is not known or
// the block reads right to left.
QList<Piece> piecesOf(const TextBlock& block, const QHash<int, const TextRun*>& runs)
{
    QList<const TextRun*> own;
    for (int index : block.runs) {
        const TextRun* run = runs.value(index);
        // A single unknown object empties the whole result, since a partial list would lose text;
        // addPage then places the block as one frame from its own text.
        if (!run)
            return {};
        if (!run->text.trimmed().isEmpty() && !run->bounds.isEmpty())
            own.append(run);
    }
    if (block.rtl)
        return {};
    std::stable_sort(own.begin(), own.end(), [](const TextRun* a, const TextRun* b) { return middle(a->bounds) < middle(b->bounds); });
    QList<Piece> pieces;
    for (const TextRun* run : own) {
        // The comparison is with the first object of the piece, not with the grown rectangle, so a
        // series of small shifts can't pull the next line in. This relies on the order by middles,
        // which is why the sort from left to right comes only after the grouping.
        if (!pieces.isEmpty() && sameLine(pieces.last().runs.first()->bounds, run->bounds)) {
            pieces.last().runs.append(run);
            pieces.last().rect = pieces.last().rect.united(run->bounds);
        } else {
            pieces.append(Piece {&block, {run}, run->bounds});
        }
    }
    for (Piece& piece : pieces)
        std::stable_sort(piece.runs.begin(), piece.runs.end(),
                         [](const TextRun* a, const TextRun* b) { return a->bounds.x() < b->bounds.x(); });
    return pieces;
}

// Text drawn by two objects needs a space between them where the gap between the objects shows
// one and neither side has it.
bool needsSpace(const QString& before, const QString& next, bool gap)
{
    return gap && !before.isEmpty() && !before.back().isSpace() && !next.isEmpty() && !next.front().isSpace();
}

double sizeOf(const TextBlock& block)
{
    // The same fallback as the 22 half-points in runProperties; measuring and writing have to
    // agree on it.
    return block.fontSize > 0 ? block.fontSize : 11;
}

// The text of a line's objects, left to right.
QString pieceText(const Piece& piece)
{
    QString text;
    double end = 0;
    for (const TextRun* run : piece.runs) {
        // A line break inside an object would split the line in Word, so it becomes a space.
        const QString next = officeText(run->text).replace(u'\n', u' ');
        // At size 10 a gap of more than 1.5 points counts as a space. For the first object the
        // text is still empty, so the starting value of end doesn't matter.
        if (needsSpace(text, next, run->bounds.x() - end > 0.15 * sizeOf(*piece.block)))
            text += u' ';
        text += next;
        end = run->bounds.x() + run->bounds.width();
    }
    return text;
}

// Lines of a paragraph set justified: every line ends at the farthest end (within half the size)
// but the last and those that end a paragraph inside it, which the next line's indent shows; and
// every line starts at the left edge or indented from it.
bool setJustified(const QList<Piece>& lines, double size)
{
    if (lines.size() < 2)
        return false;
    double left = lines.first().rect.x();
    double most = 0;
    for (const Piece& line : lines) {
        left = std::min(left, line.rect.x());
        most = std::max(most, line.rect.x() + line.rect.width());
    }
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QRectF& r = lines[k].rect;
        // A start more than six sizes in from the left edge is too far for a paragraph indent.
        if (r.x() > left + 6 * size)
            return false;
        const bool last = k + 1 == lines.size();
        // With size 10, left edge 72 and farthest end 500, a line ending at 480 is short. It is
        // accepted only if the next line starts beyond 77, as the indented first line of a new
        // paragraph would.
        if (!last && r.x() + r.width() < most - 0.5 * size && lines[k + 1].rect.x() <= left + 0.5 * size)
            return false;
    }
    return true;
}

// One thing to place in the flow: a block, a picture, or a row given by its index. The one in use
// is set, and the others keep null or -1.
struct Item {
    const TextBlock* block = nullptr;
    int row = -1;
    const PdfEngine::PlacedPicture* picture = nullptr;
    QRectF rect;
};

} // namespace

bool DocxWriter::addPage(const Page& page)
{
    const QSizeF size = pageSizeOf(page);
    const double W = size.width();
    const double H = size.height();

    // What lies wholly off the page doesn't show in the PDF and is left out here too.
    QList<const TextBlock*> blocks;       // every block on the page, blank ones included
    QList<const TextBlock*> textBlocks;   // the non-blank ones
    for (const TextBlock& block : page.blocks) {
        // A blank block has no rectangle of its own; it still counts as text of the page.
        const bool shows = nonBlank(block) ? showsOnPage(block, size) : block.rect.isNull() || meetsPage(block.rect, size);
        if (!shows)
            continue;
        blocks.append(&block);
        if (nonBlank(block))
            textBlocks.append(&block);
    }

    // 1. Content box.
    QRectF content;
    const auto unite = [&content](const QRectF& r) { content = content.united(r); };  // a null box takes the other
    for (const TextBlock* block : textBlocks)
        unite(block->rect);

    // 2. Pictures and background.
    const bool invisibleText = std::any_of(blocks.cbegin(), blocks.cend(), [](const TextBlock* b) { return b->renderMode == 3; });
    // Kept apart from useBackground because the framed layout puts the page picture behind its
    // text whenever there is one, whatever the option says.
    const bool hasBackground = !page.background.isNull() && !isBlankPicture(page.background);
    const bool useBackground = !invisibleText && pictureBehindText && hasBackground;
    QList<const PdfEngine::PlacedPicture*> placed;
    if (!useBackground) {
        for (const PdfEngine::PlacedPicture& picture : page.pictures) {
            if (!meetsPage(picture.rect, size))
                continue;
            // The invisible text is written out as ordinary text, so a picture covering most of
            // the page would show the same words again. On a page of 612 by 792 points the limit
            // is about 290822 square points.
            if (invisibleText && picture.rect.width() * picture.rect.height() > 0.6 * W * H)
                continue;
            placed.append(&picture);
            // Only pictures that will really be placed widen the content box, since the margins
            // are derived from it.
            unite(picture.rect);
        }
    }

    // 3. Margins.
    double left = 72, top = 72, right = 72, bottom = 72;
    // A page without content keeps one-inch margins.
    if (content.width() != 0 || content.height() != 0) {
        left = std::clamp(content.x() - 1, 18.0, 144.0);
        top = std::clamp(content.y() - 2, 18.0, 144.0);
        right = std::clamp(W - (content.x() + content.width()) - 1, 18.0, 144.0);
        // Only half of the free space below becomes the margin; the rest is reserve for text that
        // runs longer in Word. On a page 792 high with content ending at 692 the margin is 50.
        bottom = std::clamp((H - (content.y() + content.height())) * 0.5, 12.0, 72.0);
    }
    const double textWidth = std::max(W - left - right, 72.0);
    const qint64 T = twips(textWidth);
    // Leaves at least 36 points for text to the right of an indent. As textWidth is at least 72
    // points, this is never less than 720.
    const qint64 maxIndent = T - 720;

    // 4. Rows of single lines standing side by side.
    QHash<const TextBlock*, int> rowOf;
    QList<QList<const TextBlock*>> rows;
    for (qsizetype j = 0; j < textBlocks.size(); ++j) {
        const TextBlock* first = textBlocks[j];
        if (rowOf.contains(first) || first->lineCount > 1)
            continue;
        // A row is gathered around its first block: the others are compared with that block's
        // centre, so the result depends on the page order. Blocks of several lines stay out, as a
        // tabbed line can't hold them.
        QList<const TextBlock*> candidate {first};
        const double centre = first->rect.y() + first->rect.height() * 0.5;
        for (qsizetype k = j + 1; k < textBlocks.size(); ++k) {
            const TextBlock* other = textBlocks[k];
            if (rowOf.contains(other) || other->lineCount > 1)
                continue;
            const QRectF& r = other->rect;
            if (std::abs(centre - (r.y() + r.height() * 0.5)) > 0.4 * std::min(first->rect.height(), r.height()))
                continue;
            // A newcomer needs more than one point of clearance from each member so far, because
            // overlapping blocks can't be put in order by tab stops.
            const bool clear = std::all_of(candidate.cbegin(), candidate.cend(), [&r](const TextBlock* m) {
                return r.x() - 1 > m->rect.x() + m->rect.width() || r.x() + r.width() < m->rect.x() - 1;
            });
            if (clear)
                candidate.append(other);
        }
        if (candidate.size() < 2)
            continue;
        std::stable_sort(candidate.begin(), candidate.end(),
                         [](const TextBlock* a, const TextBlock* b) { return a->rect.x() < b->rect.x(); });
        // The index is the size of rows before the append, so the two steps must stay in this
        // order.
        for (const TextBlock* member : candidate)
            rowOf.insert(member, int(rows.size()));
        rows.append(candidate);
    }

    // 5. Layout items in the page's order, pictures placed by their tops.
    QList<Item> items;
    QList<bool> rowEmitted(rows.size(), false);
    for (const TextBlock* block : textBlocks) {
        const int row = rowOf.value(block, -1);
        if (row < 0) {
            // The row takes the place of its first member in the page order; the flag keeps later
            // members from adding it again.
            items.append(Item {block, -1, nullptr, block->rect});
        } else if (!rowEmitted[row]) {
            rowEmitted[row] = true;
            QRectF rect;
            for (const TextBlock* member : rows[row])
                rect = rect.isNull() ? member->rect : rect.united(member->rect);
            items.append(Item {nullptr, row, nullptr, rect});
        }
    }
    for (const PdfEngine::PlacedPicture* picture : placed) {
        qsizetype at = items.size();
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Only text items are compared, so pictures meant for the same spot line up before
            // that text in the order they came. With no text at or below the picture's top it goes
            // to the end.
            if (!items[i].picture && items[i].rect.y() >= picture->rect.y() - 1) {
                at = i;
                break;
            }
        }
        items.insert(at, Item {nullptr, -1, picture, picture->rect});
    }

    // The page's text objects by their indexes, for the lines of its blocks.
    QHash<int, const TextRun*> runByIndex;
    for (const TextRun& run : page.runs)
        runByIndex.insert(run.index, &run);

    // 6. Flow layout.
    const int paragraphsBefore = paragraphs;
    const int picturesBefore = pictures;
    QString pageBody = useBackground ? backgroundParagraph(page) : QString();
    // The estimated height on the page, in points, at which the next item would start in Word.
    double depth = top;
    for (const Item& item : items) {
        const double gap = item.rect.y() - depth;
        // An item that begins above the current depth gets no spacing and simply follows, as
        // spacing can't be negative.
        const qint64 S = gap > 0 ? twips(gap, 0, kMaxBefore) : 0;
        const qint64 I = std::clamp(twips(item.rect.x() - left, 0, kMaxTwips), qint64(0), std::max(maxIndent, qint64(0)));
        double height = 0;

        if (item.picture) {
            const PdfEngine::PlacedPicture& picture = *item.picture;
            // Set before the write, so a picture that fails still counts in the depth estimate.
            height = picture.rect.height();
            const PicturePart part = writePicture(picture.data, picture.ext == QLatin1String("jpg")
                                                                    ? QStringLiteral("jpeg")
                                                                    : QStringLiteral("png"));
            if (part.ok) {
                double w = picture.rect.width();
                double h = picture.rect.height();
                const double available = textWidth - double(I) / 20;
                // Scaled down in proportion to fit beside the indent: 500 by 200 with 400
                // available becomes 400 by 160. The height has to be computed while w still holds
                // the old width.
                if (w > available && w > 0) {
                    h = h * available / w;
                    w = available;
                }
                ++pictures;
                pageBody += inlinePictureParagraph(S, I, scaledUnits(std::max(w, 1.0), 12700, 12700, kMaxEmu),
                                                   scaledUnits(std::max(h, 1.0), 12700, 12700, kMaxEmu), part);
            }
        } else if (item.block) {
            const TextBlock& block = *item.block;
            bool bold = false;
            bool italic = false;
            const QString family = officeFontFor(block.fontName, &bold, &italic, &fontSubstitutions);
            const double fontSize = block.fontSize > 0 ? block.fontSize : 11;
            const double line = block.lineCount > 1 && block.lineSpacing > 0 ? block.lineSpacing : fontSize * 1.17;
            const qint64 L = twips(line, 0, kMaxTwips);
            const QStringList lines = sourceLines(block);
            // The right indent keeps the paragraph about as wide as in the PDF, plus 0.6 of the
            // size for wider letters. With T at 9360, no indent and a 200-point block at size 10,
            // the text gets 4120 twips and R is 5240.
            const qint64 R = std::max(T - I - twips(fontSize * 0.6 + block.rect.width(), 0, kMaxTwips), qint64(0));

            const QFont font = layoutFont(family, bold, italic, tenfold(fontSize));
            const double lineWidth = std::max((textWidth - double(I + R) / 20) * 10, 10.0);
            qint64 estimate = 0;
            // Each source line is wrapped in the Office font at the width Word will have, to count
            // the lines it will take. An empty source line counts as one.
            for (const QString& source : lines) {
                QTextLayout layout(source, font);
                QTextOption option;
                option.setWrapMode(QTextOption::WordWrap);
                layout.setTextOption(option);
                int count = 0;
                layout.beginLayout();
                for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
                    // The width must be set before the next createLine, which carries on where
                    // this line ends.
                    textLine.setLineWidth(lineWidth);
                    ++count;
                }
                layout.endLayout();
                estimate += std::max(count, 1);
            }
            estimate = std::max(estimate, qint64(block.lineCount));
            // The spacing is written as a minimum, so a font with a taller line sets the height;
            // the larger of the two is used for every line.
            height = std::max(double(L) / 20, lineHeightFor(family, bold, italic, fontSize)) * double(estimate);

            // A justified paragraph is known by its lines, whatever alignment was guessed for it.
            QString alignment;
            // In a paragraph marked w:bidi Word reads left as the starting side, which is the
            // right-hand one, so the names are swapped for right-to-left blocks. The indents are
            // exchanged below for the same reason.
            if (!block.rtl && block.align != 2 && block.lineCount > 1 && setJustified(piecesOf(block, runByIndex), fontSize))
                alignment = QStringLiteral("both");
            else if (block.align == 1)
                alignment = QStringLiteral("center");
            else if (block.align == 2)
                alignment = block.rtl ? QStringLiteral("left") : QStringLiteral("right");
            else
                alignment = block.rtl ? QStringLiteral("right") : QStringLiteral("left");

            pageBody += QLatin1String("<w:p><w:pPr>");
            if (block.rtl)
                pageBody += QLatin1String("<w:bidi/>");
            pageBody += QLatin1String("<w:spacing w:before=\"") + str(S) + QLatin1String("\" w:after=\"0\" w:line=\"")
                + str(L) + QLatin1String("\" w:lineRule=\"atLeast\"/><w:ind w:left=\"") + str(block.rtl ? R : I)
                + QLatin1String("\" w:right=\"") + str(block.rtl ? I : R) + QLatin1String("\"/><w:jc w:val=\"")
                + alignment + QLatin1String("\"/></w:pPr>") + blockRuns(runProperties(block), lines)
                + QLatin1String("</w:p>");
            ++paragraphs;
        } else {
            const QList<const TextBlock*>& members = rows[item.row];
            double largest = 0;
            for (const TextBlock* m : members)
                largest = std::max(largest, m->fontSize > 0 ? m->fontSize : 11);
            const qint64 L = twips(largest * 1.17, 0, kMaxTwips);
            height = double(L) / 20;
            QList<QString> families;
            QList<std::pair<bool, bool>> styles;
            // The families and styles share their indexes with members; the width test below
            // depends on that.
            for (const TextBlock* m : members) {
                bool bold = false;
                bool italic = false;
                families.append(officeFontFor(m->fontName, &bold, &italic, &fontSubstitutions));
                styles.append({bold, italic});
                height = std::max(height, lineHeightFor(families.last(), bold, italic, m->fontSize > 0 ? m->fontSize : 11));
            }
            QStringList texts;
            for (const TextBlock* m : members)
                texts.append(officeText(m->text).replace(u'\n', u' '));
            bool crowded = false;
            // Checks that each text, set in its Office font, ends at least 2 points before the
            // next member starts. The last member has no neighbour and is not checked.
            for (qsizetype i = 0; i + 1 < members.size(); ++i) {
                const TextBlock& m = *members[i];
                const int pixels = m.fontSize > 0 ? tenfold(m.fontSize) : 110;
                const QFontMetricsF metrics(layoutFont(families[i], styles[i].first, styles[i].second, pixels));
                if (metrics.horizontalAdvance(texts[i]) / 10 > (members[i + 1]->rect.x() - m.rect.x()) - 2)
                    crowded = true;
            }
            // A text that overruns its tab stop may push the row onto a second line, so the
            // estimate allows for two.
            if (crowded)
                height *= 2;

            QString tabs;
            QString runs;
            for (qsizetype i = 0; i < members.size(); ++i) {
                const TextBlock& m = *members[i];
                const QString rPr = runProperties(m);
                // The first member is placed by the paragraph's indent, each further one by a tab
                // stop of its own.
                if (i > 0) {
                    const bool last = i + 1 == members.size();
                    // A last member ending within 4 points of the content's right edge is aligned
                    // by its end, so the edge stays straight even when the Office font has other
                    // widths.
                    const bool toRight = last && m.rect.x() + m.rect.width() >= content.x() + content.width() - 4;
                    const double position = toRight ? m.rect.x() + m.rect.width() : m.rect.x();
                    // Tab stops count from the left margin and must lie to the right of the
                    // indent; 20 twips is one point.
                    const qint64 pos = std::max(twips(position - left, 0, kMaxTwips), I + 20);
                    tabs += QLatin1String("<w:tab w:val=\"") + QLatin1String(toRight ? "right" : "left")
                        + QLatin1String("\" w:pos=\"") + str(pos) + QLatin1String("\"/>");
                    runs += QLatin1String("<w:r>") + rPr + QLatin1String("<w:tab/></w:r>");
                }
                runs += textRun(rPr, texts[i]);
            }
            pageBody += QLatin1String("<w:p><w:pPr><w:tabs>") + tabs + QLatin1String("</w:tabs><w:spacing w:before=\"")
                + str(S) + QLatin1String("\" w:after=\"0\" w:line=\"") + str(L)
                + QLatin1String("\" w:lineRule=\"atLeast\"/><w:ind w:left=\"") + str(I)
                + QLatin1String("\" w:right=\"0\"/><w:jc w:val=\"left\"/></w:pPr>") + runs + QLatin1String("</w:p>");
            paragraphs += int(members.size());
        }
        // With depth 100, an item at 120 that is 13 high moves the depth to 133; one at 90 follows
        // directly and gives 113.
        depth = std::max(depth, item.rect.y()) + height;
    }
    // Every paragraph closes its properties, so the next section can always find where to go.
    if (pageBody.isEmpty())
        pageBody = QStringLiteral("<w:p><w:pPr></w:pPr></w:p>");

    // 7. Exact layout when the flow would run past the bottom margin.
    if (depth > H - bottom + 1 && !blocks.isEmpty()) {
        // The text is written anew below, so both counts start again. Picture numbers do not go
        // back, so the background gets a fresh one here.
        paragraphs = paragraphsBefore;
        pictures = picturesBefore;
        pageBody = hasBackground ? backgroundParagraph(page) : QString();
        // Frames stay on the page: Word refuses a frame placed far beyond it.
        const qint64 pageW = twips(W, 0, kMaxTwips);
        const qint64 pageH = twips(H, 0, kMaxTwips);
        // A frame at (x, y) of width w whose first line box, L twips high, is centred on a line
        // `lineHeight` points high.
        const auto frame = [&](double x, double y, double w, double h, double lineHeight, qint64 L, bool exact,
                               const QString& alignment, bool rtl, const QString& runs, double firstIndent = 0) {
            // If L is 280 twips, or 14 points, and the line on the page is 12 high, the frame
            // moves up by one point so that the letters stay at their height.
            y -= (double(L) / 20 - lineHeight) * 0.5;
            pageBody += QLatin1String("<w:p><w:pPr><w:framePr w:w=\"") + str(twips(w, 0, pageW))
                + QLatin1String("\" w:h=\"") + str(twips(std::max(h, 1.0), 0, pageH))
                + QLatin1String("\" w:hRule=\"atLeast\" w:wrap=\"around\" w:hAnchor=\"page\" w:vAnchor=\"page\" w:x=\"")
                + str(twips(std::max(x, 0.0), 0, pageW)) + QLatin1String("\" w:y=\"")
                + str(twips(std::max(y, 0.0), 0, pageH)) + QLatin1String("\"/>");
            // The properties follow the order the schema demands: frame, bidi, spacing, indent,
            // alignment.
            if (rtl)
                pageBody += QLatin1String("<w:bidi/>");
            pageBody += QLatin1String("<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"") + str(L)
                + QLatin1String(exact ? "\" w:lineRule=\"exact\"/>" : "\" w:lineRule=\"atLeast\"/>");
            if (const qint64 indent = twips(firstIndent, 0, pageW); indent > 0)
                pageBody += QLatin1String("<w:ind w:firstLine=\"") + str(indent) + QLatin1String("\"/>");
            pageBody += QLatin1String("<w:jc w:val=\"") + alignment + QLatin1String("\"/></w:pPr>") + runs + QLatin1String("</w:p>");
            ++paragraphs;
        };
        // Extra width against wrapping, as Office fonts may run wider. At size 10 a block 200 wide
        // gets 8 points and one 100 wide gets 6.
        const auto slackFor = [](double P, double width) { return std::max(0.6 * P, 0.04 * width); };
        const auto blockFrame = [&](const TextBlock& block) {
            // Replaced by the size that runProperties writes, so the spacing is computed from the
            // size in the document.
            int hp = 22;
            const QString rPr = runProperties(block, &hp);
            const double P = hp / 2.0;
            const double line = block.lineCount >= 2 && block.lineSpacing > 0 ? block.lineSpacing : P * 1.17;
            const qint64 L = twips(line, 0, kMaxTwips);
            const double slack = slackFor(P, block.rect.width());
            double x = block.rect.x();
            QString alignment = QStringLiteral("left");
            if (block.align == 2) {
                // The frame is wider than the block by the slack. Moving it left by all of that
                // keeps the right edge in place, and by half of it keeps the centre.
                x -= slack;
                alignment = QStringLiteral("right");
            } else if (block.align == 1) {
                x -= slack * 0.5;
                alignment = QStringLiteral("center");
            }
            if (block.rtl && block.align != 1)
                alignment = block.align == 2 ? QStringLiteral("left") : QStringLiteral("right");
            frame(x, block.rect.y(), block.rect.width() + slack, block.rect.height(),
                  block.rect.height() / std::max(block.lineCount, 1), L, false, alignment, block.rtl,
                  blockRuns(rPr, sourceLines(block)));
        };

        // The blocks' lines from their text objects. Where pieces of several blocks (a link, a
        // change of font) stand side by side on a line of the page, they make one line.
        QList<QList<Piece>> pieces;
        QList<Piece*> all;
        for (const TextBlock* block : textBlocks)
            pieces.append(page.runs.isEmpty() ? QList<Piece>() : piecesOf(*block, runByIndex));
        // These are raw pointers into the lists, so pieces must be complete here and must not
        // change afterwards.
        for (QList<Piece>& list : pieces)
            for (Piece& piece : list)
                all.append(&piece);
        for (qsizetype i = 0; i < all.size(); ++i)
            all[i]->group = int(i);
        // While lines are being merged, group is a link to another piece of the same line, and a
        // piece linking to itself stands for the line. Links lead only to smaller indexes, so the
        // walk ends.
        const auto root = [&all](int i) {
            while (all[i]->group != i)
                i = all[i]->group;
            return i;
        };
        // Pieces by their middles, each compared with those whose middles are near enough.
        QList<int> byMiddle(all.size());
        std::iota(byMiddle.begin(), byMiddle.end(), 0);
        std::stable_sort(byMiddle.begin(), byMiddle.end(),
                         [&all](int a, int b) { return middle(all[a]->rect) < middle(all[b]->rect); });
        for (qsizetype m = 0; m < byMiddle.size(); ++m) {
            const int i = byMiddle[m];
            const Piece& a = *all[i];
            for (qsizetype n = m + 1; n < byMiddle.size(); ++n) {
                const int j = byMiddle[n];
                const Piece& b = *all[j];
                // The middles are in ascending order, so once one is too far away all later ones
                // are too.
                if (middle(b.rect) - middle(a.rect) > 0.4 * a.rect.height())
                    break;
                // Pieces of one block are already known to be separate lines.
                if (a.block == b.block || !sameLine(a.rect, b.rect))
                    continue;
                const QRectF& l = a.rect.x() <= b.rect.x() ? a.rect : b.rect;
                const QRectF& r = a.rect.x() <= b.rect.x() ? b.rect : a.rect;
                const double gap = r.x() - (l.x() + l.width());
                // Columns must not merge: between sizes 10 and 12 the gap may be at most 7.2
                // points, and an overlap at most one point.
                if (gap < -1 || gap > 0.6 * std::max(sizeOf(*a.block), sizeOf(*b.block)))
                    continue;
                const int ra = root(i);
                const int rb = root(j);
                // The smaller index wins, so a line is known by its earliest piece in writing
                // order.
                all[std::max(ra, rb)]->group = std::min(ra, rb);
            }
        }
        QHash<int, QList<const Piece*>> members;   // every line's pieces, in writing order
        for (qsizetype i = 0; i < all.size(); ++i) {
            // From here on group holds the final line number instead of a link.
            all[i]->group = root(int(i));
            members[all[i]->group].append(all[i]);
        }

        struct Line {
            QList<const Piece*> pieces;   // left to right
            QRectF rect;
            int halfPoints = 2;           // the largest size on the line
        };
        // Gathers a line from its pieces and puts them from left to right, since the writing order
        // of blocks needn't follow their places on the line.
        const auto lineOf = [&](int group) {
            Line line;
            for (const Piece* piece : members.value(group)) {
                line.pieces.append(piece);
                line.rect = line.rect.isNull() ? piece->rect : line.rect.united(piece->rect);
                line.halfPoints = std::max(line.halfPoints, int(scaledUnits(sizeOf(*piece->block), 2, 2, 3276)));
            }
            std::stable_sort(line.pieces.begin(), line.pieces.end(),
                             [](const Piece* a, const Piece* b) { return a->rect.x() < b->rect.x(); });
            return line;
        };
        const auto right = [](const Line& line) { return line.rect.x() + line.rect.width(); };
        // Lines that end together (within half the size), the last one aside.
        const auto flush = [&](const QList<const Line*>& lines, qsizetype count, double size) {
            // The farthest end is taken over all the lines, although only the first count of them
            // are tested against it. This lets a caller leave the last line out of the test but
            // not out of the measure.
            double most = 0;
            for (const Line* line : lines)
                most = std::max(most, right(*line));
            for (qsizetype k = 0; k < count; ++k)
                if (right(*lines[k]) < most - 0.5 * size)
                    return false;
            return true;
        };
        // The next line joins a frame when it stands under the last at the frame's distance, starts
        // where the frame's lines start (the first may be indented) and is of the same size, and
        // when the frame's last line does not end a justified paragraph.
        const auto joins = [&](const QList<const Line*>& lines, const Line& next) {
            const Line& first = *lines.first();
            const Line& last = *lines.last();
            const double size = first.halfPoints / 2.0;
            // A frame has one exact line pitch, so lines of different sizes can't share it.
            if (next.halfPoints != first.halfPoints)
                return false;
            const double step = middle(next.rect) - middle(last.rect);
            // With a single line there is no pitch yet. At size 10 the second line may stand 10 to
            // 22 points below and start up to 60 points further left, which covers an indented
            // first line.
            if (lines.size() == 1)
                return step >= size && step <= 2.2 * size && next.rect.x() <= first.rect.x() + 1
                    && next.rect.x() >= first.rect.x() - 6 * size;
            // From the third line on, the first step is the measure, within half a point, and the
            // second line gives the left edge, as the first may be indented.
            if (std::abs(step - (middle(lines[1]->rect) - middle(first.rect))) > 0.5
                || std::abs(next.rect.x() - lines[1]->rect.x()) > 1)
                return false;
            // When all lines but the last end together and the last falls short, the paragraph is
            // over and the next line opens a new frame. Three lines are needed before this says
            // anything.
            return !(lines.size() >= 3 && flush(lines, lines.size() - 1, size) && !flush(lines, lines.size(), size));
        };
        // One frame of lines: a break run between them, each piece a run in its block's properties;
        // justified when every line but the last ends at the frame's right edge.
        const auto linesFrame = [&](const QList<const Line*>& lines) {
            const double P = lines.first()->halfPoints / 2.0;
            double x = lines.first()->rect.x();
            QRectF rect;
            for (const Line* line : lines) {
                x = std::min(x, line->rect.x());
                rect = rect.isNull() ? line->rect : rect.united(line->rect);
            }
            const bool justified = lines.size() > 1 && flush(lines, lines.size() - 1, P);
            const double width = rect.x() + rect.width() - x;
            const double room = width + slackFor(P, width);
            // Each line's pieces with their texts, and the widest line in the Office fonts.
            QList<QList<std::pair<const Piece*, QString>>> texts;
            double widest = 0;
            for (const Line* line : lines) {
                QList<std::pair<const Piece*, QString>> parts;
                QString before;
                double end = 0;
                // The first line's indent takes up room in the frame, so it counts in that line's
                // width.
                double natural = line == lines.first() ? lines.first()->rect.x() - x : 0;
                for (const Piece* piece : line->pieces) {
                    QString text = pieceText(*piece);
                    // Pieces of different blocks carry no space between them; where the page shows
                    // a gap, it is put in front of the later piece so that it is measured as well.
                    if (needsSpace(before, text, piece->rect.x() - end > 0.15 * sizeOf(*piece->block)))
                        text.prepend(u' ');
                    bool bold = false;
                    bool italic = false;
                    const QString family = officeFontFor(piece->block->fontName, &bold, &italic, &fontSubstitutions);
                    natural += QFontMetricsF(layoutFont(family, bold, italic, tenfold(sizeOf(*piece->block))))
                                   .horizontalAdvance(text) / 10;
                    parts.append({piece, text});
                    before = text;
                    end = piece->rect.x() + piece->rect.width();
                }
                widest = std::max(widest, natural);
                texts.append(parts);
            }
            // Letters narrowed where the Office font is wider than the page's, so that no line wraps.
            QString narrow;
            // With room for 200 points and a widest line of 220 the letters are set to 90 percent.
            // Using 99 instead of 100 leaves a small reserve, and the width never goes below 50
            // percent.
            if (widest > room && widest > 0)
                narrow = QLatin1String("<w:w w:val=\"") + str(std::max(qint64(50), qint64(std::floor(99 * room / widest))))
                    + QLatin1String("\"/>");
            QString runs;
            for (qsizetype k = 0; k < texts.size(); ++k) {
                for (qsizetype i = 0; i < texts[k].size(); ++i) {
                    QString rPr = runProperties(*texts[k][i].first->block);
                    // The schema wants the letter width before the size.
                    if (const qsizetype at = rPr.indexOf(QLatin1String("<w:sz ")); !narrow.isEmpty() && at >= 0)
                        rPr.insert(at, narrow);
                    // The break carries the properties of the piece it precedes, so it doesn't
                    // bring a different font into the line.
                    if (i == 0 && k > 0)
                        runs += QLatin1String("<w:r>") + rPr + QLatin1String("<w:br/></w:r>");
                    runs += textRun(rPr, texts[k][i].second);
                }
            }
            const bool several = lines.size() > 1;
            // Several lines keep the distance measured between the first two, written as an exact
            // height, because joins admitted only lines at that pitch. A single line gets 1.17
            // times its size as a minimum.
            const double line = several ? middle(lines[1]->rect) - middle(lines[0]->rect) : P * 1.17;
            frame(x, rect.y(), room, rect.height(), lines.first()->rect.height(),
                  twips(line, 0, kMaxTwips), several, justified ? QStringLiteral("both") : QStringLiteral("left"), false,
                  runs, lines.first()->rect.x() - x);
        };

        QList<Line> sequence;   // lines in writing order, joined into frames as they allow
        const auto writeLines = [&] {
            QList<const Line*> lines;
            // The collected pointers refer to elements of sequence, so it may be cleared only
            // after the last frame is written.
            for (const Line& line : sequence) {
                if (!lines.isEmpty() && !joins(lines, line)) {
                    linesFrame(lines);
                    lines.clear();
                }
                lines.append(&line);
            }
            if (!lines.isEmpty())
                linesFrame(lines);
            sequence.clear();
        };
        QSet<int> linesMet;
        for (qsizetype b = 0; b < textBlocks.size(); ++b) {
            if (pieces[b].isEmpty()) {
                // Lines gathered so far are written first, which keeps the frames in the order of
                // the blocks.
                writeLines();
                blockFrame(*textBlocks[b]);
                continue;
            }
            for (const Piece& piece : pieces[b]) {
                // A line shared by several blocks is written once, where the first of them comes.
                if (!linesMet.contains(piece.group)) {
                    linesMet.insert(piece.group);
                    sequence.append(lineOf(piece.group));
                }
            }
        }
        writeLines();
        // A one-point paragraph outside the frames ends the page; the page's section properties
        // will be put into it when another page follows.
        pageBody += QLatin1String("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" "
                                  "w:lineRule=\"exact\"/></w:pPr></w:p>");
        ++exactPages;
    }

    // 8. Section properties.
    QString section = QLatin1String("<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"") + str(twips(W, 1))
        + QLatin1String("\" w:h=\"") + str(twips(H, 1)) + QLatin1Char('"');
    // Width and height already stand as they are on the page; the attribute only names the
    // orientation.
    if (H < W)
        section += QLatin1String(" w:orient=\"landscape\"");
    section += QLatin1String("/><w:pgMar w:top=\"") + str(twips(top)) + QLatin1String("\" w:right=\"") + str(twips(right))
        + QLatin1String("\" w:bottom=\"") + str(twips(bottom)) + QLatin1String("\" w:left=\"") + str(twips(left))
        + QLatin1String("\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>");

    // 9. The previous page's section closes its last paragraph.
    if (!pendingSection.isEmpty()) {
        // This has to happen before the new page is appended, while the last closing tag still
        // belongs to the previous page. Word ends a section at the paragraph holding its
        // properties, so placing them any later would give this page the wrong size.
        const qsizetype at = body.lastIndexOf(QLatin1String("</w:pPr>"));
        if (at >= 0)
            body.insert(at, pendingSection);
        else
            body += QLatin1String("<w:p><w:pPr>") + pendingSection + QLatin1String("</w:pPr></w:p>");
    }
    body += pageBody;
    // Held back because the last page's properties belong at the end of w:body, where finish puts
    // them, and only the next call shows that another page follows.
    pendingSection = section;
    ++pages;
    // A picture that could not be written is left out without failing the page.
    return true;
}
