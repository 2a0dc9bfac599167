// The comment summary document: gathering a page's comments into numbered entries, ordering them,
// and drawing the summary PDF in one of three layouts, plus the options dialog.

#include "CommentSummary.h"

#include "CommentsPanel.h"
#include "FileWrite.h"
#include "PdfEngine.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Turns the comments of a document into a summary PDF and shows the dialog that asks for its
// options. write() has pageEntries() number a page's comments by their place on the page, then
// sortEntries() reorders them without renumbering, so a number in the list still matches its
// marker on the page picture. Drawing goes through Flow, whose pen height y is moved both by its
// own methods and by write(). Lengths are in points with y growing downwards. The PDF is finished
// in memory before it goes to disk.
constexpr double kMargin = 36;
constexpr double kBandHeight = 4;          // tops this close read as one row, left to right
const QColor kGreen(0x1E, 0x6E, 0x48);
const QColor kGrey(0x55, 0x55, 0x55);
const QColor kNoColor(0x2B, 0x5F, 0xA8);   // markers and lines of a comment without a colour

// Also handed to pageThreads(), so threading, sorting and the printed dates read a comment's date
// in the same way.
QDateTime modifiedDate(const AnnotInfo& info)
{
    return CommentsPanel::parseDate(info.modified);
}

QFont summaryFont(double size, bool bold)
{
    QFont font;
    // The first is not installed on every system; the second is on every Debian desktop.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(size);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

// A date that can't be parsed gives an empty string, so the entry's header just ends after the
// author.
QString displayDate(const AnnotInfo& info)
{
    const QDateTime when = modifiedDate(info);
    return when.isValid() ? QLocale().toString(when, QLocale::ShortFormat) : QString();
}

QString authorOrNone(const QString& author)
{
    return author.isEmpty() ? QObject::tr("(no author)") : author;
}

// The drawing state: the writer, its painter, the sheet in points and the pen's height on it.
class Flow {
public:
    // Keeps references, so the writer and the painter must outlive the Flow; write() declares it
    // after both.
    Flow(QPdfWriter& writer, QPainter& painter, double w, double h) : writer(writer), painter(painter), W(w), H(h) {}

    QPdfWriter& writer;
    QPainter& painter;
    const double W;
    const double H;
    // Top of the next thing to be drawn on the current sheet.
    double y = kMargin;

    double bottom() const { return H - kMargin; }

    // The two steps belong together: without the reset the text would go on at the old height of
    // the new sheet.
    void newSheet()
    {
        writer.newPage();
        y = kMargin;
    }

    // The text wrapped at word boundaries in the column x1 to x2, its lines placed from 0 down.
    std::unique_ptr<QTextLayout> layout(double x1, double x2, const QFont& font, const QString& text) const
    {
        // QTextLayout doesn't break lines at a newline character, but does at a line separator, so
        // the paragraphs of a comment need this swap.
        QString laid = text;
        laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // Passing the writer makes the font metrics those of the PDF at 72 dpi; with the screen's
        // metrics the measured heights and line breaks would not suit the sheet.
        auto out = std::make_unique<QTextLayout>(laid, font, &writer);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        out->setTextOption(option);
        out->beginLayout();
        double at = 0;
        // createLine() returns an invalid line once the text is used up. A line needs its width
        // before its height is read, because the width decides which text falls into it.
        for (QTextLine line = out->createLine(); line.isValid(); line = out->createLine()) {
            // Keeps the width positive even if the column's edges meet or cross.
            line.setLineWidth(std::max(1.0, x2 - x1));
            line.setPosition(QPointF(0, at));
            at += line.height();
        }
        out->endLayout();
        return out;
    }

    // The bottom edge of the last line, which is the full height because the lines are stacked
    // from 0; no lines give 0.
    static double height(const QTextLayout& laid)
    {
        const int n = laid.lineCount();
        return n == 0 ? 0 : laid.lineAt(n - 1).y() + laid.lineAt(n - 1).height();
    }

    // Uses the same layout() as text(), so what is measured here is what text() later draws.
    double measure(double x1, double x2, const QFont& font, const QString& text) const
    {
        return height(*layout(x1, x2, font, text));
    }

    // Flow text: moves to a new sheet when it does not fit below; a text taller than a sheet
    // goes on line by line over as many sheets as it needs.
    void text(double x1, double x2, const QFont& font, const QColor& color, const QString& text)
    {
        const std::unique_ptr<QTextLayout> laid = layout(x1, x2, font, text);
        const double h = height(*laid);
        // At the top of a sheet a further sheet would give no more room and leave a blank one,
        // hence the test against kMargin. On a portrait sheet (792 high, bottom 756) a text 100
        // high at y 700 moves on, while one 800 high at y 36 starts where it is.
        if (y + h > bottom() && y > kMargin)
            newSheet();
        painter.setPen(color);
        for (int i = 0; i < laid->lineCount(); ++i) {
            const QTextLine line = laid->lineAt(i);
            if (y + line.height() > bottom() && y > kMargin)
                newSheet();
            // draw() adds the line's own position to the point given, so line.y() is taken off to
            // put the line's top at y. A line laid at 720 that lands on a new sheet at y 36 gets
            // the origin -684 and is drawn at 36.
            line.draw(&painter, QPointF(x1, y - line.y()));
            y += line.height();
        }
    }

    // The parameter hides the method of the same name, hence this->text.
    void heading(const QFont& font, const QString& text) { this->text(kMargin, W - kMargin, font, kGreen, text); }

    // The pieces of a comment block: header, contents, status, replies.
    struct Piece {
        // Left edge of the piece, which carries its indent; the right edge comes from the caller
        // and is shared by the whole block.
        double x1;
        QFont font;
        QColor color;
        QString text;
    };
    // Both measureBlock() and drawBlock() take their pieces from here, so a change to fonts,
    // indents or texts reaches the two together.
    static QList<Piece> pieces(const SummaryEntry& entry, double x1)
    {
        QList<Piece> out;
        // The number is filled in first, then the three texts in a single arg() call. That call
        // doesn't look for placeholders in the texts it inserts, so an author name containing "%4"
        // is printed as it is.
        out.append({x1, summaryFont(9, true), QColor(0x20, 0x20, 0x20),
                     QStringLiteral("%1. %2    %3    %4")
                         .arg(entry.number)
                         .arg(CommentsPanel::typeName(entry.info), authorOrNone(entry.info.author),
                              displayDate(entry.info))});
        if (!entry.info.contents.isEmpty())
            out.append({x1 + 12, summaryFont(9, false), Qt::black, entry.info.contents});
        if (!entry.status.isEmpty())
            out.append({x1 + 12, summaryFont(8, false), kGrey, QObject::tr("Status: %1").arg(entry.status)});
        for (const AnnotInfo& reply : entry.replies)
            out.append({x1 + 24, summaryFont(8.5, false), QColor(0x30, 0x30, 0x30),
                         QObject::tr("%1 replied (%2): %3")
                             .arg(authorOrNone(reply.author), displayDate(reply), reply.contents)});
        return out;
    }

    double measureBlock(const SummaryEntry& entry, double x1, double x2) const
    {
        // The same 6 points that drawBlock() adds below a block; the two must change together or
        // the fit tests go wrong.
        double h = 6;
        for (const Piece& piece : pieces(entry, x1))
            h += measure(piece.x1, x2, piece.font, piece.text);
        return h;
    }

    // May turn to a new sheet by itself, since text() does so for a piece that doesn't fit. A
    // caller that needs the block on one sheet must measure it first.
    void drawBlock(const SummaryEntry& entry, double x1, double x2)
    {
        for (const Piece& piece : pieces(entry, x1))
            text(piece.x1, x2, piece.font, piece.color, piece.text);
        y += 6;
    }

    // A block where it fits, else on a new sheet.
    void blockWithRoom(const SummaryEntry& entry)
    {
        // A block taller than a whole sheet also starts at the top of one and then runs on through
        // text().
        if (y + measureBlock(entry, kMargin, W - kMargin) > bottom() && y > kMargin)
            newSheet();
        drawBlock(entry, kMargin, W - kMargin);
    }

    // Leaves y where it is; callers reserve the 16 points of the label by placing the page picture
    // at y + 16.
    void pageLabel(double width, int n)
    {
        painter.setFont(summaryFont(10, true));
        painter.setPen(kGreen);
        painter.drawText(QRectF(kMargin, y - 2, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         QObject::tr("Page %1").arg(n));
    }

    // Draws a disc of radius 7 centred on the point. The painter's state is saved and restored
    // because the brush, pen, font and render hint are all changed here.
    void marker(QPointF at, const SummaryEntry& entry)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QColor& c = entry.info.color;
        painter.setBrush(c.isValid() ? c.darker(115) : kNoColor);
        // One white pen serves both the outline and the number.
        painter.setPen(QPen(Qt::white, 1));
        const QRectF circle(at.x() - 7, at.y() - 7, 14, 14);
        painter.drawEllipse(circle);
        painter.setFont(summaryFont(7, true));
        painter.drawText(circle, Qt::AlignCenter, QString::number(entry.number));
        painter.restore();
    }

    // The picture is stretched to the target, so the render scale decides its sharpness, not its
    // size on the sheet. If rendering gives a null image the area stays blank and the summary goes
    // on.
    void pageImage(PdfEngine* engine, int docId, int page, const QRectF& target, double scale)
    {
        const QImage image = engine->renderForPrint(docId, page, 2.5 * scale, true, false, true, false);
        if (!image.isNull())
            painter.drawImage(target, image);
    }
};

} // namespace

namespace CommentSummary {

// Takes the annotations of one page and returns its threads numbered from 1; the 0 given at first
// is a placeholder until the order is settled.
QList<SummaryEntry> pageEntries(const QList<AnnotInfo>& annots)
{
    QList<SummaryEntry> entries;
    for (const CommentsPanel::Entry& thread : CommentsPanel::pageThreads(annots, &modifiedDate))
        entries.append(SummaryEntry{thread.info, thread.replies, thread.status, 0});
    // Rows first: by top, then each band of tops within 4 points of its first entry's top by its
    // left edge. Comparing "tops within 4 points" pairwise is no ordering (0, 3 and 6).
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SummaryEntry& a, const SummaryEntry& b) { return a.info.rect.top() < b.info.rect.top(); });
    // With tops 0, 3 and 6 the first band is 0 and 3, since 6 is more than 4 below the first top;
    // 6 then opens a band of its own. The band's first entry differs from itself by 0, so the end
    // lies at least one further and the loop advances.
    for (auto band = entries.begin(); band != entries.end();) {
        const double first = band->info.rect.top();
        auto end = std::find_if(band, entries.end(), [first](const SummaryEntry& e) {
            return e.info.rect.top() - first > kBandHeight;
        });
        // Tops 100 and 103 with left edges 300 and 50 are one band, so the lower comment on the
        // left comes first. Equal left edges keep the order by top.
        std::stable_sort(band, end,
                         [](const SummaryEntry& a, const SummaryEntry& b) { return a.info.rect.left() < b.info.rect.left(); });
        band = end;
    }
    for (qsizetype i = 0; i < entries.size(); ++i)
        entries[i].number = int(i + 1);
    return entries;
}

// The keys are compared as plain text: lower case makes author and type ignore case, and the ISO
// form puts the year first. A comment without a valid date has an empty key and so sorts first.
// Any other sortKey gives equal keys, which leaves the page order as it was.
QString sortKeyText(const AnnotInfo& info, int sortKey)
{
    switch (sortKey) {
    case 1:
        return info.author.toLower();
    case 2: {
        const QDateTime when = modifiedDate(info);
        return when.isValid() ? when.toString(Qt::ISODate) : QString();
    }
    case 3:
        return CommentsPanel::typeName(info).toLower();
    default:
        return QString();
    }
}

// Works out each key once instead of at every comparison. The sort is stable, so comments with
// equal keys stay in page order.
void sortEntries(QList<SummaryEntry>& entries, int sortKey)
{
    QList<std::pair<QString, SummaryEntry>> keyed;
    keyed.reserve(entries.size());
    // The entries are moved out here and stay hollow until the last loop moves them back. Within
    // the braces the key is computed before the pair takes over the entry.
    for (SummaryEntry& entry : entries)
        keyed.append({sortKeyText(entry.info, sortKey), std::move(entry)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype i = 0; i < keyed.size(); ++i)
        entries[i] = std::move(keyed[i].second);
}

// Returns false on failure, with a message in *error if error isn't null. Layout 0 lists comments
// only, 1 sets them beside the page picture, and any other value is drawn as layout 2.
bool write(PdfEngine* engine, const DocInfo& doc, const QString& title, const QMap<int, QList<AnnotInfo>>& comments,
           const SummaryOptions& options, const QString& path, QString* error)
{
    auto fail = [error](const QString& why = QString()) {
        if (error)
            *error = QObject::tr("Couldn't write the summary file.") + (why.isEmpty() ? QString() : QLatin1Char(' ') + why);
        return false;
    };
    const bool landscape = options.layout == 1;
    const double W = landscape ? 792 : 612;
    const double H = landscape ? 612 : 792;
    // Made in memory and written through the checked writer: the PDF writer reports no failed
    // write, and a file cut short by a full disk would only be found unreadable afterwards.
    QByteArray bytes;
    {
        // The inner block ends the lives of the painter, writer and buffer, in that order, before
        // the bytes are checked and saved.
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly))
            return fail();
        QPdfWriter writer(&buffer);
        // At 72 dpi one painter unit is one point, so page sizes and comment rectangles need no
        // conversion.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(W, H), QPageSize::Point, QString(), QPageSize::ExactMatch));
        // Puts the origin at the sheet's corner; the visible margin comes from kMargin alone, not
        // from both.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setTitle(QObject::tr("Summary of comments on %1").arg(title));
        writer.setCreator(QStringLiteral("Quillmar"));
        QPainter painter;
        if (!painter.begin(&writer))
            return fail();
        Flow flow(writer, painter, W, H);

        const int pageCount = int(doc.pageSizes.size());
        QList<QList<SummaryEntry>> perPage(pageCount);
        qsizetype total = 0;
        for (int p = 0; p < pageCount; ++p) {
            perPage[p] = pageEntries(comments.value(p));
            // Sorted page by page, so the sort key never carries a comment over to another page.
            sortEntries(perPage[p], options.sortKey);
            // Counts threads; replies sit inside their entry and don't add to the total.
            total += perPage[p].size();
        }
        QList<int> pages;
        for (int p = 0; p < pageCount; ++p) {
            // A page without comments has nothing to show in the comments-only layout, so allPages
            // has no effect there.
            if (!perPage.at(p).isEmpty() || (options.allPages && options.layout != 0))
                pages << p;
        }

        flow.heading(summaryFont(15, true), QObject::tr("Summary of comments on %1").arg(title));
        flow.text(kMargin, W - kMargin, summaryFont(9, false), kGrey,
                  QObject::tr("%1 comment%2. Made by Quillmar on %3.")
                      .arg(total)
                      .arg(total == 1 ? QString() : QStringLiteral("s"),
                           QLocale().toString(QDate::currentDate(), QLocale::LongFormat)));
        flow.y += 10;
        if (pages.isEmpty())
            flow.text(kMargin, W - kMargin, summaryFont(11, false), Qt::black, QObject::tr("This document has no comments."));

        bool first = true;
        for (int p : std::as_const(pages)) {
            const QList<SummaryEntry>& entries = perPage.at(p);
            const int n = p + 1;
            const QSizeF size = doc.pageSizes.value(p, QSizeF(612, 792));
            // A size of zero or less is replaced by Letter, which also keeps the scale below from
            // dividing by zero.
            const double pw = size.width() > 0 ? size.width() : 612;
            const double ph = size.height() > 0 ? size.height() : 792;
            if (options.layout == 0) {
                // Less than 40 points left would strand the heading at the foot of the sheet.
                if (flow.y + 40 > flow.bottom())
                    flow.newSheet();
                flow.heading(summaryFont(12, true), QObject::tr("Page %1").arg(n));
                flow.y += 4;
                for (const SummaryEntry& entry : entries)
                    flow.blockWithRoom(entry);
                flow.y += 8;
                continue;
            }
            // The first page shares the sheet with the title, so its picture has less height to
            // fit into.
            if (!first)
                flow.newSheet();
            first = false;
            if (options.layout == 1) {
                // The tighter side decides. For a Letter page on a fresh landscape sheet the
                // height allows (612 - 36 - 36 - 16) / 792 = 0.66 and the width (435.6 - 72) / 612
                // = 0.59, so 0.59 is used and the picture is about 364 wide.
                const double s = std::min((H - flow.y - kMargin - 16) / ph, (0.55 * W - 72) / pw);
                flow.pageLabel(0.55 * W, n);
                const QRectF R(kMargin, flow.y + 16, pw * s, ph * s);
                flow.pageImage(engine, doc.id, p, R, s);
                painter.setPen(QPen(QColor(0xBB, 0xBB, 0xBB), 0.5));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(R);
                // Takes the pen back up, so the comment column starts level with the top of the
                // picture.
                flow.y = R.top();
                const double bx = 0.55 * W + 10;
                // The pointers refer into perPage, which must not change while they are in use.
                QList<const SummaryEntry*> later;
                for (const SummaryEntry& entry : entries) {
                    // Once one does not fit beside the page, the rest follow it to the
                    // continuation, so both groups keep the list order.
                    const double h = flow.measureBlock(entry, bx + 6, W - kMargin);
                    // There is no exception for a block at the top: one too tall for the column
                    // goes to the continuation. So drawBlock() can't turn the sheet here, which
                    // would put the connector line on the wrong one.
                    if (!later.isEmpty() || flow.y + h > flow.bottom()) {
                        later << &entry;
                        continue;
                    }
                    const double y0 = flow.y;
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(QColor(0xF4, 0xF6, 0xF5));
                    // Drawn before the text, which it would otherwise cover. It starts 2 points
                    // above the block and is h high, so neighbouring boxes just meet: with y0 100
                    // and h 40 it spans 98 to 138, where the next one begins.
                    painter.drawRoundedRect(QRectF(bx, y0 - 2, W - kMargin - bx, h), 3, 3);
                    flow.drawBlock(entry, bx + 6, W - kMargin);
                    // The comment's rectangle is in page points, so it is scaled like the picture
                    // and then shifted to the picture's corner.
                    const QPointF anchor = R.topLeft() + entry.info.rect.center() * s;
                    painter.save();
                    painter.setRenderHint(QPainter::Antialiasing, true);
                    const QColor& c = entry.info.color;
                    painter.setPen(QPen(c.isValid() ? c.darker(120) : kNoColor, 0.8));
                    painter.drawLine(anchor, QPointF(bx, y0 + 6));
                    painter.restore();
                    // After the line, so that the disc covers the line's end.
                    flow.marker(anchor, entry);
                }
                if (!later.isEmpty()) {
                    flow.newSheet();
                    flow.heading(summaryFont(10, true), QObject::tr("Page %1 (continued)").arg(n));
                    for (const SummaryEntry* entry : std::as_const(later))
                        flow.blockWithRoom(*entry);
                }
                continue;
            }
            // Layout 2: the page, then its numbered comments on a sheet of their own.
            const double s = std::min((H - flow.y - kMargin - 16) / ph, (W - 72) / pw);
            flow.pageLabel(W - 72, n);
            const QRectF R((W - pw * s) / 2, flow.y + 16, pw * s, ph * s);
            flow.pageImage(engine, doc.id, p, R, s);
            // Reached with allPages: the page is shown but gets no comment sheet.
            if (entries.isEmpty())
                continue;
            for (const SummaryEntry& entry : entries)
                flow.marker(R.topLeft() + entry.info.rect.topLeft() * s, entry);
            flow.newSheet();
            flow.heading(summaryFont(12, true), QObject::tr("Comments on page %1").arg(n));
            flow.y += 4;
            for (const SummaryEntry& entry : entries)
                flow.blockWithRoom(entry);
        }
        // Ending the painter completes the PDF, so it must come before the bytes are looked at.
        if (!painter.end())
            return fail();
    }
    if (bytes.size() < 8 || !bytes.startsWith("%PDF-"))
        return fail();
    // A full disk is named; a folder that is missing or locked speaks for itself.
    const QString why = FileWrite::writeFile(path, bytes);
    // An empty string from writeFile() means success. Of the failures only the refused disk adds
    // its reason to the message; others get the general sentence.
    if (!why.isEmpty())
        return fail(why == FileWrite::diskRefused() ? why : QString());
    return true;
}

// Starts from the values in *options, which must not be null, and writes them back only when the
// dialog is accepted; a cancel leaves them untouched.
bool askOptions(QWidget* parent, SummaryOptions* options)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Summarize comments"));
    auto* layout = new QVBoxLayout(&dialog);
    // The numbers are the layout values write() tests, kept apart from the order shown. The texts
    // are only marked for translation here and translated when the buttons are made.
    const std::pair<const char*, int> layouts[] = {
        {QT_TR_NOOP("Document and comments with connector lines on single pages"), 1},
        {QT_TR_NOOP("Document and comments on separate pages, with numbers"), 2},
        {QT_TR_NOOP("Comments only"), 0},
    };
    auto* group = new QButtonGroup(&dialog);
    for (const auto& [text, value] : layouts) {
        auto* button = new QRadioButton(QObject::tr(text), &dialog);
        button->setChecked(options->layout == value);
        group->addButton(button, value);
        layout->addWidget(button);
    }
    auto* form = new QFormLayout;
    auto* sort = new QComboBox(&dialog);
    // The position in this list is the sortKey that sortKeyText() switches on, so the order of the
    // items must stay in step with it.
    sort->addItems({QObject::tr("Page"), QObject::tr("Author"), QObject::tr("Date"), QObject::tr("Type")});
    sort->setCurrentIndex(options->sortKey >= 0 && options->sortKey < 4 ? options->sortKey : 0);
    sort->setObjectName(QStringLiteral("sort"));
    auto* include = new QComboBox(&dialog);
    include->addItems({QObject::tr("Only pages with comments"), QObject::tr("All pages")});
    include->setCurrentIndex(options->allPages ? 1 : 0);
    include->setObjectName(QStringLiteral("include"));
    form->addRow(QObject::tr("Sort comments by:"), sort);
    form->addRow(QObject::tr("Include:"), include);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QObject::tr("Create summary"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const int checked = group->checkedId();
    // checkedId() is -1 when no button is checked, as happens if the layout passed in was none of
    // the three; that becomes 0.
    options->layout = checked == 1 || checked == 2 ? checked : 0;
    options->sortKey = sort->currentIndex();
    options->allPages = include->currentIndex() == 1;
    return true;
}

} // namespace CommentSummary
