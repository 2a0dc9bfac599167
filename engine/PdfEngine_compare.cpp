// Comparing two open documents: the page records of the comparison and the report document.

#include "PdfEngine_p.h"

#include "Compare.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The page's words in text order: runs of characters between separators and characters the page
// does not place.
QList<CompareWord> wordsOf(const PageText& text)
{
    QList<CompareWord> words;
    CompareWord current;
    // Closes the word being built. With nothing collected it adds nothing, so a run of separators
    // never yields an empty word.
    auto end = [&] {
        if (!current.text.isEmpty())
            words.append(current);
        current = CompareWord();
    };
    for (qsizetype i = 0; i < text.text.size(); ++i) {
        const char32_t code = text.text.at(i);
        // A character past the end of the boxes gets a null rectangle, whose zero width makes it
        // count as a separator below.
        const QRectF box = i < text.boxes.size() ? text.boxes.at(i) : QRectF();
        if (code == 9 || code == 10 || code == 13 || code == 32 || code == 160 || box.width() <= 0
            || box.height() <= 0) {
            end();
            continue;
        }
        // The box grows to the union of its characters: spans of x 10 to 15 and 15 to 21 give 10
        // to 21.
        current.box = current.text.isEmpty() ? box : current.box.united(box);
        current.text += QString::fromUcs4(&code, 1);
    }
    end();
    return words;
}

// The page rendered at the comparison's scale on white, without annotations or form fields; null
// when the page does not load or no bitmap can be made.
QImage compareRendering(FPDF_DOCUMENT doc, int docId, int index, QSizeF size)
{
    const LoadedPage loaded(doc, docId, index, "rendering for a comparison");
    if (!loaded.page)
        return {};
    // Rounded down but at least one pixel: a page whose size could not be read arrives as 0 x 0
    // and would otherwise ask for an empty bitmap.
    const int w = std::max(1, int(std::floor(size.width() * Compare::kRenderScale)));
    const int h = std::max(1, int(std::floor(size.height() * Compare::kRenderScale)));
    FPDF_BITMAP bitmap = FPDFBitmap_Create(w, h, 0);
    if (!bitmap)
        return {};
    // Rendering draws over what the bitmap already holds, so the white has to be laid down first.
    FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFF);
    FPDF_RenderPageBitmap(bitmap, loaded.page, 0, 0, w, h, 0, 0);
    QImage image(w, h, QImage::Format_RGB32);
    const auto* buffer = static_cast<const uchar*>(FPDFBitmap_GetBuffer(bitmap));
    // Rows may be padded beyond w * 4 bytes, so each is found by the bitmap's own stride. The
    // buffer belongs to the bitmap, so the copy must be done before FPDFBitmap_Destroy.
    const int stride = FPDFBitmap_GetStride(bitmap);
    if (!image.isNull() && buffer) {
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            std::memcpy(row, buffer + qsizetype(y) * stride, std::size_t(w) * 4);
            // The fourth byte of BGRx is undefined; RGB32 wants it opaque.
            for (int x = 0; x < w; ++x)
                row[x] |= 0xFF000000u;
        }
    } else {
        image = QImage();
    }
    FPDFBitmap_Destroy(bitmap);
    return image;
}

// One line of the summary page in a standard font, its baseline at (x, y) in PDF page space.
void writeLine(FPDF_DOCUMENT doc, FPDF_PAGE page, const QString& text, bool bold, double size, double x, double y)
{
    FPDF_PAGEOBJECT object = FPDFPageObj_NewTextObj(doc, bold ? "Helvetica-Bold" : "Helvetica", float(size));
    if (!object)
        return;
    FPDFText_SetText(object, reinterpret_cast<FPDF_WIDESTRING>(text.utf16()));
    FPDFPageObj_Transform(object, 1, 0, 0, 1, x, y);
    // The page owns the object from here on, so it is not destroyed here. It enters the content
    // stream only with FPDFPage_GenerateContent, which writeSummary calls once after its last
    // line.
    FPDFPage_InsertObject(page, object);
}

QString cut(const QString& text, int units)
{
    return text.size() > units ? text.left(units) : text;
}

// Quotes the side that has something to show: the new text for kinds 0 and 4, the old for 1 and 5,
// both for 2. Any other kind gives its name alone.
QString changeLine(const CompareChange& change)
{
    const QString name = Compare::kindName(change.kind);
    switch (change.kind) {
    case 0:
    case 4:
        return name + QStringLiteral(": \"%1\"").arg(cut(change.newText, 100));
    case 1:
    case 5:
        return name + QStringLiteral(": \"%1\"").arg(cut(change.oldText, 100));
    case 2:
        // Both texts go into one arg() call, which fills the places in a single pass. With chained
        // calls, an old text containing "%2" would have the new text put inside it.
        return name + QStringLiteral(": \"%1\" -> \"%2\"").arg(cut(change.oldText, 60), cut(change.newText, 60));
    default:
        return name;
    }
}

QString documentLine(const QString& label, const QString& path, qsizetype pages)
{
    // Only the file name is shown, not its folder. The label must hold %1 for the name and %2 for
    // the page count.
    const QString name = path.isEmpty() ? QStringLiteral("(not saved)") : QFileInfo(path).fileName();
    return label.arg(name, QString::number(pages));
}

QString pageNumber(int index)
{
    // Page indexes count from 0 and the report counts from 1: 0 gives "1", and -1, a side without
    // a page, gives "-".
    return index < 0 ? QStringLiteral("-") : QString::number(index + 1);
}

// The summary: what was compared, the counters and one line per change, written top down while
// the lines stay above y = 40.
void writeSummary(FPDF_DOCUMENT report, double width, double height, const Compare::Result& result,
                  const QString& oldPath, qsizetype oldPages, const QString& newPath, qsizetype newPages)
{
    // Inserted in front of the pair pages already in the report, which moves each of them back by
    // one.
    FPDF_PAGE page = FPDFPage_New(report, 0, width, height);
    if (!page)
        return;
    double y = height - 60;
    // Lowers y by the gap, writes at that baseline, then lowers y by 1.45 times the font size. On
    // a page 842 high the title sits at 782 and leaves y at 753; the next line, with a gap of 6,
    // sits at 747. As y never rises, nothing is written once it has fallen below 40.
    auto line = [&](double before, const QString& text, bool bold, double size, double x) {
        y -= before;
        if (y < 40)
            return;
        writeLine(report, page, text, bold, size, x, y);
        y -= 1.45 * size;
    };
    line(0, QStringLiteral("Compare report"), true, 20, 54);
    line(6, documentLine(QStringLiteral("Old document: %1 (%2 pages)"), oldPath, oldPages), false, 11, 54);
    line(0, documentLine(QStringLiteral("New document: %1 (%2 pages)"), newPath, newPages), false, 11, 54);
    if (result.changes.isEmpty()) {
        line(6, QStringLiteral("No differences were found."), true, 13, 54);
    } else {
        line(6, QStringLiteral("%1 changes").arg(result.changes.size()), true, 13, 54);
        line(0, QStringLiteral("Replaced text: %1   Inserted words: %2   Deleted words: %3")
                    .arg(result.replaced).arg(result.insertedWords).arg(result.deletedWords),
             false, 11, 54);
        line(0, QStringLiteral("Images and graphics: %1   Pages inserted: %2   Pages deleted: %3")
                    .arg(result.imagesAndGraphics).arg(result.pagesInserted).arg(result.pagesDeleted),
             false, 11, 54);
        line(0, QStringLiteral("Each following page shows the old page (left) and the new page (right). Red: "
                               "deleted, green: inserted, blue: replaced, orange: images and graphics."),
             false, 9, 54);
        if (!result.pairs.isEmpty())
            y -= 8;
        // Pair j is on report page j + 2: one for the summary in front and one for counting from
        // 1. A pair without changes still has its page, so it is skipped here without shifting the
        // numbers of the others.
        for (qsizetype j = 0; j < result.pairs.size(); ++j) {
            const ComparePagePair& pair = result.pairs.at(j);
            if (pair.changes.isEmpty())
                continue;
            line(0, QStringLiteral("Report page %1 (old page %2, new page %3): %4 change(s)")
                        .arg(j + 2).arg(pageNumber(pair.oldPage), pageNumber(pair.newPage))
                        .arg(pair.changes.size()),
                 true, 10, 54);
            for (int index : pair.changes)
                line(0, changeLine(result.changes.at(index)), false, 9, 68);
        }
    }
    // Writes the inserted text objects into the page's content; without it they would be lost when
    // the page is closed.
    FPDFPage_GenerateContent(page);
    FPDF_ClosePage(page);
}

// Adds the page `index` of `source` to `scratch` at *at, or a blank page of `size` when there is
// no such page, its size is unknown, or it cannot be imported.
void addScratchPage(FPDF_DOCUMENT scratch, FPDF_DOCUMENT source, int index, QSizeF readSize, QSizeF size, int* at)
{
    // A page without a size would make the side-by-side layout divide by zero: it shows blank.
    const bool sized = readSize == size;
    // The page is imported only when the layout kept the size that was read. A failed import falls
    // through to the blank page, and *at moves on only after a page was added, so it stays the
    // next insert position.
    if (index >= 0 && sized && FPDF_ImportPagesByIndex(scratch, source, &index, 1, *at)) {
        ++*at;
        return;
    }
    if (FPDF_PAGE blank = FPDFPage_New(scratch, *at, size.width(), size.height())) {
        FPDF_ClosePage(blank);
        ++*at;
    }
}

} // namespace

// Reads the pages as compareDocuments does, but with `images` set it keeps the full renderings
// instead of thumbnails.
QList<Compare::PageData> PdfEngine::comparePages(int docId, bool images)
{
    return comparePageData(docId, images, false);
}

QList<Compare::PageData> PdfEngine::comparePageData(int docId, bool images, bool thumbnailsOnly)
{
    QList<Compare::PageData> pages;
    FPDF_DOCUMENT doc = docHandle(docId);
    if (!doc)
        return pages;
    const int count = std::max(0, FPDF_GetPageCount(doc));
    pages.reserve(count);
    // Each page gets an entry even when its size or text cannot be read, so that a position in the
    // list is also the page index. compareDocuments looks pages up that way.
    for (int i = 0; i < count; ++i) {
        Compare::PageData data;
        FS_SIZEF size{};
        if (FPDF_GetPageSizeByIndexF(doc, i, &size))
            data.size = QSizeF(size.width, size.height);
        else
            data.size = QSizeF(0, 0);
        if (const PageTextPtr text = doPageText(docId, i))
            data.words = wordsOf(*text);
        if (images) {
            QImage image = compareRendering(doc, docId, i, data.size);
            // The alignment needs only the thumbnail; the pairs' renderings are made again when
            // their picture difference is taken, so a long document never holds them all.
            if (thumbnailsOnly)
                data.thumb = Compare::thumbnail(image);
            else
                data.image = std::move(image);
        }
        pages.append(std::move(data));
    }
    return pages;
}

// Returns the id of the report, which is added as an open document of its own, or 0 on failure.
// `result` and `transforms` are filled only on success and `error` only on failure; each may be
// null.
int PdfEngine::compareDocuments(int oldDoc, int newDoc, bool images, Compare::Result* result,
                                QList<std::pair<QTransform, QTransform>>* transforms, QString* error)
{
    struct Outcome {
        int id = 0;
        // Set in advance, so that the steps below can give up with a plain return; it is cleared
        // once the report has its id.
        QString error = QStringLiteral("The report couldn't be made.");
        Compare::Result result;
        QList<std::pair<QTransform, QTransform>> transforms;
    };
    Outcome outcome = call<Outcome>([&] {
        Outcome out;
        const OpenDoc* oldOpen = findDoc(oldDoc);
        const OpenDoc* newOpen = findDoc(newDoc);
        if (!oldOpen || !newOpen || !oldOpen->doc || !newOpen->doc) {
            out.error = QStringLiteral("Both documents must be open.");
            return out;
        }
        FPDF_DOCUMENT oldHandle = oldOpen->doc;
        FPDF_DOCUMENT newHandle = newOpen->doc;
        const QString oldPath = oldOpen->path;
        const QString newPath = newOpen->path;

        const QList<Compare::PageData> oldPages = comparePageData(oldDoc, images, true);
        const QList<Compare::PageData> newPages = comparePageData(newDoc, images, true);
        // The pages were read with thumbnails only, so this callback renders a pair again at the
        // comparison's scale when asked. Both indexes must name existing pages, since they are
        // looked up without a check.
        const Compare::Result compared = Compare::compare(oldPages, newPages, images, [&](int o, int n) {
            return std::pair<QImage, QImage>(compareRendering(oldHandle, oldDoc, o, oldPages.at(o).size),
                                             compareRendering(newHandle, newDoc, n, newPages.at(n).size));
        });

        const Compare::ReportLayout layout = Compare::reportLayout(oldPages, newPages, compared.pairs);
        const double width = layout.half.width();
        const double height = layout.half.height();
        FPDF_DOCUMENT scratch = FPDF_CreateNewDocument();
        if (!scratch)
            return out;
        int at = 0;
        // Each pair puts its old page and then its new page into the scratch document, with a
        // blank for a missing side. Pair 3 thus takes scratch pages 6 and 7, and the two-up step
        // below relies on this evenness.
        for (qsizetype j = 0; j < compared.pairs.size(); ++j) {
            const ComparePagePair& pair = compared.pairs.at(j);
            const auto& [left, right] = layout.sizes.at(j);
            addScratchPage(scratch, oldHandle, pair.oldPage, pair.oldPage >= 0 ? oldPages.at(pair.oldPage).size : QSizeF(),
                           left, &at);
            addScratchPage(scratch, newHandle, pair.newPage, pair.newPage >= 0 ? newPages.at(pair.newPage).size : QSizeF(),
                           right, &at);
        }
        // Two pages across and one down on a sheet twice the half width: halves 600 wide give a
        // sheet of 1200 with the old page on the left. The report holds its own copy of the
        // content, so the scratch document can be closed.
        FPDF_DOCUMENT report = FPDF_ImportNPagesToOne(scratch, float(2 * width), float(height), 2, 1);
        FPDF_CloseDocument(scratch);
        if (!report)
            return out;
        // Must come after the two-up step, as the summary goes into the finished report and not
        // among the pages being paired.
        writeSummary(report, 2 * width, height, compared, oldPath, oldPages.size(), newPath, newPages.size());

        OpenDoc record;
        record.doc = report;
        out.id = addDoc(std::move(record));
        out.error.clear();
        out.result = compared;
        out.transforms = layout.transforms;
        return out;
    }, Outcome());
    if (!outcome.id) {
        if (error)
            *error = outcome.error;
        return 0;
    }
    if (result)
        *result = std::move(outcome.result);
    if (transforms)
        *transforms = std::move(outcome.transforms);
    return outcome.id;
}
