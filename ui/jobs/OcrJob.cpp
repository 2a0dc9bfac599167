/*
 * Reads a list of pages one after another on the job's thread and writes the recognized words back
 * into the document through the engine. For each page run() calls readPage, which decides whether
 * to read it, may straighten it, renders and recognizes it, regroups the lines and converts the
 * word boxes from pixels to points. One Summary collects the counts on the way; it leaves with the
 * finished signal and reportText turns it into a sentence. The destructor joins the thread,
 * because the work uses the job's members throughout.
 */
#include "OcrJob.h"

#include "PdfEngine.h"

#include <QImage>
#include <QRectF>
#include <QStringList>

#include <algorithm>
#include <cmath>

// When set, it is called with the page index and the resolution finally chosen, just before the
// page is rendered for reading.
std::function<void(int, double)> OcrJob::testReading;

namespace {

// The resolution below which a scan counts as coarse, and the one such scans are read at.
constexpr double kCoarseDpi = 150;
constexpr double kFineDpi = 400;
// A page with more visible characters than this already has text.
constexpr int kTextChars = 20;

// The first word replaces the zero box instead of being united with it. A line without words keeps
// a height of 0, which makes its band in regroupLines 0, so it joins no other line.
QRectF lineBox(const QList<WinOcr::Word>& line)
{
    QRectF box;
    for (const WinOcr::Word& word : line)
        box = box.width() == 0 && box.height() == 0 ? word.box : box.united(word.box);
    return box;
}

} // namespace

OcrJob::OcrJob(PdfEngine* engine, int docId, const QList<int>& pages, const QList<QSizeF>& pageSizes,
               const OcrOptions& options, QObject* parent)
    : BackgroundJob(parent)
    , engine(engine)
    , docId(docId)
    , pages(pages)
    , pageSizes(pageSizes)
    , options(options)
{
}

OcrJob::~OcrJob()
{
    // The work reads this object's members until it returns.
    stopAndJoin();
}

void OcrJob::registerSummary()
{
    // The static makes registration happen once however often this is called. The type must be
    // known to Qt before a Summary can cross threads in a queued signal.
    static const int id = qRegisterMetaType<OcrJob::Summary>("OcrJob::Summary");
    Q_UNUSED(id);
}

bool OcrJob::start(QString* error)
{
    return startThread([this] { run(); }, error);
}

QSizeF OcrJob::pageSizeOf(const QList<QSizeF>& sizes, int page)
{
    const QSizeF size = page >= 0 && page < sizes.size() ? sizes.at(page) : QSizeF();
    // A width of zero would map every word to infinity, a negative one mirror it.
    return size.width() > 0 && size.height() > 0 ? size : QSizeF(612, 792);
}

// Joins pieces that stand side by side, such as the cells of a table row, into one line from left
// to right. Three or more pieces at one height always join; two join only if both are narrower
// than 30% of the text's width, so that two columns of prose stay apart. With text from 50 to 550
// the limit is 150: pieces 100 and 120 wide join, two of 240 don't.
QList<QList<WinOcr::Word>> OcrJob::regroupLines(const QList<QList<WinOcr::Word>>& lines)
{
    if (lines.isEmpty())
        return lines;
    QList<QRectF> boxes;
    double left = 0, right = 0;
    for (const QList<WinOcr::Word>& line : lines) {
        const QRectF box = lineBox(line);
        left = boxes.isEmpty() ? box.left() : std::min(left, box.left());
        right = boxes.isEmpty() ? box.right() : std::max(right, box.right());
        boxes.append(box);
    }
    const double narrow = 0.3 * (right - left);

    const qsizetype n = lines.size();
    QList<int> group(n, -1);
    QList<QList<qsizetype>> groups;
    for (qsizetype i = 0; i < n; ++i) {
        if (group[i] >= 0)
            continue;
        QList<qsizetype> row {i};
        for (qsizetype j = i + 1; j < n; ++j) {
            if (group[j] >= 0)
                continue;
            // Bottom edges must differ by less than half the smaller height: with heights 20 and
            // 12 the limit is 6. Each candidate is compared with piece i, not with the last one
            // added, so a row can't drift down the page.
            const double band = 0.5 * std::min(boxes[i].height(), boxes[j].height());
            if (std::abs(boxes[j].bottom() - boxes[i].bottom()) < band)
                row.append(j);
        }
        const bool merge = row.size() >= 3 ||
                           (row.size() == 2 && boxes[row[0]].width() < narrow && boxes[row[1]].width() < narrow);
        // The members stay ungrouped, so a later one may still start a row of its own.
        if (!merge)
            continue;
        for (qsizetype member : row)
            group[member] = int(groups.size());
        groups.append(row);
    }

    QList<QList<WinOcr::Word>> out;
    QList<bool> emitted(groups.size(), false);
    // A joined row appears where its first member stood, which keeps the reading order of
    // everything else.
    for (qsizetype i = 0; i < n; ++i) {
        if (group[i] < 0) {
            out.append(lines[i]);
            continue;
        }
        if (emitted[group[i]])
            continue;
        emitted[group[i]] = true;
        QList<qsizetype> members = groups[group[i]];
        std::stable_sort(members.begin(), members.end(),
                         [&boxes](qsizetype a, qsizetype b) { return boxes[a].left() < boxes[b].left(); });
        QList<WinOcr::Word> joined;
        for (qsizetype member : members)
            joined += lines[member];
        out.append(joined);
    }
    return out;
}

// Each page ends in exactly one of skipped, failed, empty or pages; deskewed and bw are counted in
// addition. A page may be straightened and then fail, so deskewed alone can mean that the document
// changed.
void OcrJob::readPage(int p, Summary* s)
{
    const PdfEngine::PageTextInfo info = engine->pageTextInfo(docId, p);
    // Visible text above the limit skips the page even when replacing; invisible text does so only
    // when not replacing.
    if (info.textChars > kTextChars || (info.invisibleChars > 0 && !options.replace)) {
        ++s->skipped;
        return;
    }

    // Straightening, with a recogniser that measures skew; with one that can't, the reading that
    // looks for the angle would only double the work.
    if (options.deskew && info.pictures > 0 && WinOcr::measuresSkew()) {
        // Only the angle is wanted here, so a coarse render will do. A failure isn't counted: the
        // page is simply read as it stands.
        const QImage picture = engine->renderForPrint(docId, p, kCoarseDpi / 72.0, false, false, false, false);
        WinOcr::Result skew;
        if (!picture.isNull() && WinOcr::recognize(picture, options.language, &skew, nullptr) && skew.hasAngle) {
            const double angle = std::abs(skew.angle);
            if (angle >= 0.25 && angle <= 20 && engine->deskewPage(docId, p, skew.angle).ok)
                ++s->deskewed;
        }
    }

    double dpi = options.dpi;
    // A picture at 100 dpi, or one with 1 bit, is read at 400 even if 300 was chosen. An unknown
    // picture resolution of 0 doesn't count as coarse, and a choice of 400 is left alone and not
    // counted in bw.
    if (info.pictures > 0 && ((info.pictureDpi > 0 && info.pictureDpi < kCoarseDpi) || info.pictureBits == 1) &&
        dpi < kFineDpi) {
        dpi = kFineDpi;
        ++s->bw;
    }
    if (testReading)
        testReading(p, dpi);

    auto fail = [s, p](const QString& why) {
        ++s->failed;
        // The first error is kept for the report; later ones only raise the count.
        if (s->error.isEmpty())
            s->error = why.isEmpty() ? tr("Page %1 couldn't be read.").arg(p + 1) : why;
    };
    // No resolution (a settings text that is no number) renders nothing to read.
    const QImage picture =
        dpi > 0 ? engine->renderForPrint(docId, p, dpi / 72.0, false, false, false, false) : QImage();
    WinOcr::Result result;
    QString err;
    if (picture.isNull() || !WinOcr::recognize(picture, options.language, &result, &err)) {
        fail(err);
        return;
    }

    s->lang = result.language;
    // Pixels per point, from the picture itself: a render the engine had to make smaller is still
    // mapped exactly.
    const double k = picture.width() / pageSizeOf(pageSizes, p).width();
    // A page 612 points wide rendered 2550 pixels wide gives k = 4.17, so a word at pixel 1250
    // lands at 300 points.
    QList<QList<OcrWordBox>> lines;
    int count = 0;
    for (const QList<WinOcr::Word>& line : regroupLines(result.lines)) {
        QList<OcrWordBox> words;
        for (const WinOcr::Word& word : line) {
            const QRectF b = word.box;
            words.append({word.text, QRectF(b.x() / k, b.y() / k, b.width() / k, b.height() / k)});
        }
        count += int(words.size());
        lines.append(words);
    }
    // Nothing is written for a page without words, not even when replacing.
    if (count == 0) {
        ++s->empty;
        return;
    }
    QString font;
    const PdfEngine::EditResult written = engine->addOcrText(docId, p, lines, options.replace, &font);
    if (!written.ok) {
        fail(written.error);
        return;
    }
    ++s->pages;
    s->words += written.number;
    if (!font.isEmpty())
        s->font = font;
}

// A stop is noticed between pages, so the current page is always finished. With 10 pages and
// stopAfter 3, three are read and notReached is 7; a negative stopAfter sets no limit. finished is
// emitted after a stop too.
void OcrJob::run()
{
    Summary s;
    int done = 0;
    const int total = int(pages.size());
    for (int p : std::as_const(pages)) {
        if (stopRequested || (stopAfter >= 0 && done >= stopAfter)) {
            s.cancelled = true;
            s.notReached = total - done;
            break;
        }
        readPage(p, &s);
        ++done;
        // Sent for skipped and failed pages as well, so progress reaches the total; p is the
        // page's index from 0, not its place in the list.
        emit pageDone(done, total, p);
    }
    emit finished(s);
}

// The first part is present even when it is zero, the others only when they count something: "1
// page recognized (240 words, eng); 2 already had text (skipped)."
QString OcrJob::reportText(const Summary& s)
{
    QStringList parts;
    parts << tr("%1 page%2 recognized (%3 words%4)")
                 .arg(s.pages)
                 .arg(s.pages == 1 ? QString() : QStringLiteral("s"))
                 .arg(s.words)
                 .arg(s.lang.isEmpty() ? QString() : QStringLiteral(", ") + s.lang);
    if (s.deskewed > 0)
        parts << tr("%1 straightened").arg(s.deskewed);
    if (s.skipped > 0)
        parts << tr("%1 already had text (skipped)").arg(s.skipped);
    if (s.empty > 0)
        parts << tr("%1 with no text found").arg(s.empty);
    if (s.failed > 0)
        parts << tr("%1 failed: %2").arg(s.failed).arg(s.error);
    if (s.notReached > 0)
        parts << tr("%1 page%2 not recognized").arg(s.notReached).arg(s.notReached == 1 ? QString() : QStringLiteral("s"));
    return (s.cancelled ? tr("Stopped. ") : QString()) + parts.join(QStringLiteral("; ")) + QStringLiteral(".");
}
