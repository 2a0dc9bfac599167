#include "DocxWriter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace OfficeExport;

namespace {

// Twips are written as 32-bit values; nothing on a page needs more.
constexpr qint64 kMaxTwips = 2147483647;
constexpr qint64 kMaxEmu = 27273042316900;
// Word takes spacing before a paragraph up to 22 inches.
constexpr qint64 kMaxBefore = 31680;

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
    font.setPixelSize(std::max(pixelSize, 1));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    return font;
}

// Pixel sizes at ten times the page scale, held where fonts still work.
int tenfold(double size)
{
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
    const bool hasBackground = !page.background.isNull() && !isBlankPicture(page.background);
    const bool useBackground = !invisibleText && pictureBehindText && hasBackground;
    QList<const PdfEngine::PlacedPicture*> placed;
    if (!useBackground) {
        for (const PdfEngine::PlacedPicture& picture : page.pictures) {
            if (!meetsPage(picture.rect, size))
                continue;
            if (invisibleText && picture.rect.width() * picture.rect.height() > 0.6 * W * H)
                continue;
            placed.append(&picture);
            unite(picture.rect);
        }
    }

    // 3. Margins.
    double left = 72, top = 72, right = 72, bottom = 72;
    if (content.width() != 0 || content.height() != 0) {
        left = std::clamp(content.x() - 1, 18.0, 144.0);
        top = std::clamp(content.y() - 2, 18.0, 144.0);
        right = std::clamp(W - (content.x() + content.width()) - 1, 18.0, 144.0);
        bottom = std::clamp((H - (content.y() + content.height())) * 0.5, 12.0, 72.0);
    }
    const double textWidth = std::max(W - left - right, 72.0);
    const qint64 T = twips(textWidth);
    const qint64 maxIndent = T - 720;

    // 4. Rows of single lines standing side by side.
    QHash<const TextBlock*, int> rowOf;
    QList<QList<const TextBlock*>> rows;
    for (qsizetype j = 0; j < textBlocks.size(); ++j) {
        const TextBlock* first = textBlocks[j];
        if (rowOf.contains(first) || first->lineCount > 1)
            continue;
        QList<const TextBlock*> candidate {first};
        const double centre = first->rect.y() + first->rect.height() * 0.5;
        for (qsizetype k = j + 1; k < textBlocks.size(); ++k) {
            const TextBlock* other = textBlocks[k];
            if (rowOf.contains(other) || other->lineCount > 1)
                continue;
            const QRectF& r = other->rect;
            if (std::abs(centre - (r.y() + r.height() * 0.5)) > 0.4 * std::min(first->rect.height(), r.height()))
                continue;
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
            if (!items[i].picture && items[i].rect.y() >= picture->rect.y() - 1) {
                at = i;
                break;
            }
        }
        items.insert(at, Item {nullptr, -1, picture, picture->rect});
    }

    // 6. Flow layout.
    const int paragraphsBefore = paragraphs;
    const int picturesBefore = pictures;
    QString pageBody = useBackground ? backgroundParagraph(page) : QString();
    double depth = top;
    for (const Item& item : items) {
        const double gap = item.rect.y() - depth;
        const qint64 S = gap > 0 ? twips(gap, 0, kMaxBefore) : 0;
        const qint64 I = std::clamp(twips(item.rect.x() - left, 0, kMaxTwips), qint64(0), std::max(maxIndent, qint64(0)));
        double height = 0;

        if (item.picture) {
            const PdfEngine::PlacedPicture& picture = *item.picture;
            height = picture.rect.height();
            const PicturePart part = writePicture(picture.data, picture.ext == QLatin1String("jpg")
                                                                    ? QStringLiteral("jpeg")
                                                                    : QStringLiteral("png"));
            if (part.ok) {
                double w = picture.rect.width();
                double h = picture.rect.height();
                const double available = textWidth - double(I) / 20;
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
            const qint64 R = std::max(T - I - twips(fontSize * 0.6 + block.rect.width(), 0, kMaxTwips), qint64(0));

            const QFont font = layoutFont(family, bold, italic, tenfold(fontSize));
            const double lineWidth = std::max((textWidth - double(I + R) / 20) * 10, 10.0);
            qint64 estimate = 0;
            for (const QString& source : lines) {
                QTextLayout layout(source, font);
                QTextOption option;
                option.setWrapMode(QTextOption::WordWrap);
                layout.setTextOption(option);
                int count = 0;
                layout.beginLayout();
                for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
                    textLine.setLineWidth(lineWidth);
                    ++count;
                }
                layout.endLayout();
                estimate += std::max(count, 1);
            }
            estimate = std::max(estimate, qint64(block.lineCount));
            height = std::max(double(L) / 20, lineHeightFor(family, bold, italic, fontSize)) * double(estimate);

            QString alignment;
            if (block.align == 1)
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
            for (qsizetype i = 0; i + 1 < members.size(); ++i) {
                const TextBlock& m = *members[i];
                const int pixels = m.fontSize > 0 ? tenfold(m.fontSize) : 110;
                const QFontMetricsF metrics(layoutFont(families[i], styles[i].first, styles[i].second, pixels));
                if (metrics.horizontalAdvance(texts[i]) / 10 > (members[i + 1]->rect.x() - m.rect.x()) - 2)
                    crowded = true;
            }
            if (crowded)
                height *= 2;

            QString tabs;
            QString runs;
            for (qsizetype i = 0; i < members.size(); ++i) {
                const TextBlock& m = *members[i];
                const QString rPr = runProperties(m);
                if (i > 0) {
                    const bool last = i + 1 == members.size();
                    const bool toRight = last && m.rect.x() + m.rect.width() >= content.x() + content.width() - 4;
                    const double position = toRight ? m.rect.x() + m.rect.width() : m.rect.x();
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
        depth = std::max(depth, item.rect.y()) + height;
    }
    // Every paragraph closes its properties, so the next section can always find where to go.
    if (pageBody.isEmpty())
        pageBody = QStringLiteral("<w:p><w:pPr></w:pPr></w:p>");

    // 7. Exact layout when the flow would run past the bottom margin.
    if (depth > H - bottom + 1 && !blocks.isEmpty()) {
        paragraphs = paragraphsBefore;
        pictures = picturesBefore;
        pageBody = hasBackground ? backgroundParagraph(page) : QString();
        for (const TextBlock* b : textBlocks) {
            const TextBlock& block = *b;
            int hp = 22;
            const QString rPr = runProperties(block, &hp);
            const double P = hp / 2.0;
            const double line = block.lineCount >= 2 && block.lineSpacing > 0 ? block.lineSpacing : P * 1.17;
            const qint64 L = twips(line, 0, kMaxTwips);
            const double slack = std::max(0.6 * P, 0.04 * block.rect.width());
            double x = block.rect.x();
            QString alignment = QStringLiteral("left");
            if (block.align == 2) {
                x -= slack;
                alignment = QStringLiteral("right");
            } else if (block.align == 1) {
                x -= slack * 0.5;
                alignment = QStringLiteral("center");
            }
            if (block.rtl && block.align != 1)
                alignment = block.align == 2 ? QStringLiteral("left") : QStringLiteral("right");
            const double y = block.rect.y()
                - (double(L) / 20 - block.rect.height() / std::max(block.lineCount, 1)) * 0.5;
            // Frames stay on the page: Word refuses a frame placed far beyond it.
            const qint64 pageW = twips(W, 0, kMaxTwips);
            const qint64 pageH = twips(H, 0, kMaxTwips);
            pageBody += QLatin1String("<w:p><w:pPr><w:framePr w:w=\"")
                + str(twips(block.rect.width() + slack, 0, pageW)) + QLatin1String("\" w:h=\"")
                + str(twips(std::max(block.rect.height(), 1.0), 0, pageH))
                + QLatin1String("\" w:hRule=\"atLeast\" w:wrap=\"around\" w:hAnchor=\"page\" w:vAnchor=\"page\" w:x=\"")
                + str(twips(std::max(x, 0.0), 0, pageW)) + QLatin1String("\" w:y=\"")
                + str(twips(std::max(y, 0.0), 0, pageH)) + QLatin1String("\"/>");
            if (block.rtl)
                pageBody += QLatin1String("<w:bidi/>");
            pageBody += QLatin1String("<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"") + str(L)
                + QLatin1String("\" w:lineRule=\"atLeast\"/><w:jc w:val=\"") + alignment + QLatin1String("\"/></w:pPr>")
                + blockRuns(rPr, sourceLines(block)) + QLatin1String("</w:p>");
            ++paragraphs;
        }
        pageBody += QLatin1String("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" "
                                  "w:lineRule=\"exact\"/></w:pPr></w:p>");
        ++exactPages;
    }

    // 8. Section properties.
    QString section = QLatin1String("<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"") + str(twips(W, 1))
        + QLatin1String("\" w:h=\"") + str(twips(H, 1)) + QLatin1Char('"');
    if (H < W)
        section += QLatin1String(" w:orient=\"landscape\"");
    section += QLatin1String("/><w:pgMar w:top=\"") + str(twips(top)) + QLatin1String("\" w:right=\"") + str(twips(right))
        + QLatin1String("\" w:bottom=\"") + str(twips(bottom)) + QLatin1String("\" w:left=\"") + str(twips(left))
        + QLatin1String("\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>");

    // 9. The previous page's section closes its last paragraph.
    if (!pendingSection.isEmpty()) {
        const qsizetype at = body.lastIndexOf(QLatin1String("</w:pPr>"));
        if (at >= 0)
            body.insert(at, pendingSection);
        else
            body += QLatin1String("<w:p><w:pPr>") + pendingSection + QLatin1String("</w:pPr></w:p>");
    }
    body += pageBody;
    pendingSection = section;
    ++pages;
    return true;
}
