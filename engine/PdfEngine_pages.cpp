#include "PdfEngine.h"
#include "Log.h"
#include "PdfEngine_fonts_p.h"
#include "PdfEngine_p.h"
#include "TextEditReport.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cstring>

// Whole-page operations on an open document. They change the library's document in place (no
// byte round trip, no snapshot) and keep the page-label ranges with the pages they belong to.

namespace {

const QString kCouldNotAddPage = QStringLiteral("The page could not be added to the document's page tree.");
const QString kCouldNotCopy = QStringLiteral("The pages could not be copied from the document's page tree.");

int pageCount(FPDF_DOCUMENT doc)
{
    return std::max(0, FPDF_GetPageCount(doc));
}

// Sorted, without repeats and without indexes outside the document.
QList<int> cleaned(QList<int> pages, int count)
{
    pages.removeIf([count](int page) { return page < 0 || page >= count; });
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

PdfEngine::EditResult failed(const QString& error)
{
    PdfEngine::EditResult result;
    result.error = error;
    return result;
}

} // namespace

namespace EnginePages {

PicturePlacement placePicture(QSize pixels)
{
    PicturePlacement placement;
    // 96 pixels to the inch.
    const double w = pixels.width() * 0.75;
    const double h = pixels.height() * 0.75;
    const double s = std::min({kMaxPageSide / w, 1.0, kMaxPageSide / h});
    placement.page = QSizeF(std::max(w * s, kMinPictureSide), std::max(h * s, kMinPictureSide));
    // Where the minimum makes the page wider or taller than the picture, the picture keeps its
    // proportions and sits in the middle: a strip of 100 by 10 pixels stays a strip.
    const double fit = std::min(placement.page.width() / (w * s), placement.page.height() / (h * s));
    const QSizeF shown(w * s * fit, h * s * fit);
    placement.picture = QRectF(QPointF((placement.page.width() - shown.width()) / 2,
                                       (placement.page.height() - shown.height()) / 2),
                               shown);
    return placement;
}

bool placePicturePage(const PicturePage& picture, const PicturePageOptions& options, PicturePlacement* placement)
{
    const QSize pixels = picture.size.width() >= 0 && picture.size.height() >= 0 ? picture.size : picture.image.size();
    if (pixels.width() < 1 || pixels.height() < 1)
        return false;
    const auto usable = [](double dpi) { return dpi >= 10 && dpi <= 10000 ? dpi : 96.0; };
    const double dpiX = usable(picture.dpiX);
    const double dpiY = usable(picture.dpiY > 0 ? picture.dpiY : picture.dpiX);
    // A picture stored on its side shows its pixel height across.
    const bool turned = picture.transform & 4;
    const double width = (turned ? pixels.height() / dpiY : pixels.width() / dpiX) * 72;
    const double height = (turned ? pixels.width() / dpiX : pixels.height() / dpiY) * 72;

    QSizeF page;
    QSizeF box;
    const QSizeF paper = options.paper;
    if (options.fit && paper.width() > 0 && paper.height() > 0) {
        const double longer = std::max(paper.width(), paper.height());
        const double shorter = std::min(paper.width(), paper.height());
        page = width > height ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
        if (width <= page.width() + 0.5 && height <= page.height() + 0.5) {
            // Small pictures are never enlarged, and need no margin.
            box = QSizeF(std::min(width, page.width()), std::min(height, page.height()));
        } else {
            // A margin that would leave no room is narrowed so that the picture still shows.
            const double margin = std::clamp(options.margin, 0.0, shorter / 4);
            const double s = std::min((page.width() - 2 * margin) / width, (page.height() - 2 * margin) / height);
            box = QSizeF(width * s, height * s);
        }
    } else {
        const double s = std::min({1.0, kMaxPageSide / width, kMaxPageSide / height});
        box = QSizeF(width * s, height * s);
        page = QSizeF(std::max(box.width(), kMinPictureSide), std::max(box.height(), kMinPictureSide));
    }
    placement->page = page;
    placement->picture = QRectF(QPointF((page.width() - box.width()) / 2, (page.height() - box.height()) / 2), box);
    return true;
}

QTransform pictureMatrix(const QRectF& box, int transform)
{
    // PDF space: box.top() is the bottom edge. Mirror and flip come first, then the quarter turn
    // clockwise, as Qt's image transformations define them.
    const bool mirror = transform & 1;
    const bool flip = transform & 2;
    const double w = box.width();
    const double h = box.height();
    const double left = box.left();
    const double right = box.left() + w;
    const double bottom = box.top();
    const double top = box.top() + h;
    if (!(transform & 4))
        return QTransform(mirror ? -w : w, 0, 0, flip ? -h : h, mirror ? right : left, flip ? top : bottom);
    return QTransform(0, mirror ? h : -h, flip ? -w : w, 0, flip ? right : left, mirror ? bottom : top);
}

namespace {

// Copies the pages still kept for restore tokens into a new hidden document, which leaves the
// objects of the forgotten pages behind. Nothing changes when the copy fails.
void remakeRemovedPages(PdfEngine::OpenDoc* doc)
{
    QList<int> kept;
    for (const auto& set : std::as_const(doc->removedSets)) {
        for (const auto& pair : set)
            kept.append(pair.first);
    }
    std::sort(kept.begin(), kept.end());
    FPDF_DOCUMENT fresh = FPDF_CreateNewDocument();
    if (!fresh)
        return;
    if (!FPDF_ImportPagesByIndex(fresh, doc->removedPages, kept.constData(), static_cast<unsigned long>(kept.size()),
                                 0)) {
        FPDF_CloseDocument(fresh);
        return;
    }
    for (auto& set : doc->removedSets) {
        for (auto& pair : set)
            pair.first = int(std::lower_bound(kept.cbegin(), kept.cend(), pair.first) - kept.cbegin());
    }
    FPDF_CloseDocument(doc->removedPages);
    doc->removedPages = fresh;
    doc->removedDead = 0;
}

} // namespace

void dropRemovedSet(PdfEngine::OpenDoc* doc, int token)
{
    const QList<QPair<int, int>> pairs = doc->removedSets.take(token);
    doc->removedLabels.remove(token);
    doc->removedObjects.remove(token);
    FPDF_ClosePageTargets(doc->removedTargets.take(token));
    if (!doc->removedPages || pairs.isEmpty())
        return;
    if (doc->removedSets.isEmpty()) {
        FPDF_CloseDocument(doc->removedPages);
        doc->removedPages = nullptr;
        doc->removedDead = 0;
        return;
    }
    QList<int> copies;
    for (const auto& pair : pairs)
        copies.append(pair.first);
    std::sort(copies.begin(), copies.end(), std::greater<int>());
    // From the highest index down, so the indexes still to delete stay valid. A page that does
    // not leave only stays unused.
    QList<int> taken;
    for (int copy : copies) {
        const int before = pageCount(doc->removedPages);
        FPDFPage_Delete(doc->removedPages, copy);
        if (pageCount(doc->removedPages) != before - 1)
            break;
        taken.append(copy);
    }
    for (auto& set : doc->removedSets) {
        for (auto& pair : set) {
            const int copy = pair.first;
            pair.first -= int(std::count_if(taken.cbegin(), taken.cend(), [copy](int t) { return t < copy; }));
        }
    }
    // Pages taken out of the tree still hold their objects in the document.
    doc->removedDead += int(pairs.size());
    if (doc->removedDead > pageCount(doc->removedPages))
        remakeRemovedPages(doc);
}

QList<QString> textPageLines(const QString& text, QSizeF size)
{
    const double width = std::clamp(size.width(), kMinTextPageSide, kMaxPageSide);
    const double height = std::clamp(size.height(), kMinTextPageSide, kMaxPageSide);
    const int perLine = std::max(10, int((width - 144) / 5.5));
    const int perPage = std::max(1, int((height - 144) / 14));

    QList<QString> lines;
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString& paragraph : plain.split(QLatin1Char('\n'))) {
        QString line;
        // Split at single blanks, keeping empty words, so runs of blanks survive as blanks.
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            if (!line.isEmpty() && line.size() + 1 + word.size() > perLine) {
                lines.append(line);
                line.clear();
            }
            if (!line.isEmpty())
                line += QLatin1Char(' ');
            line += word;
        }
        lines.append(line);
    }
    if (lines.size() > perPage) {
        lines.resize(perPage - 1);
        lines.append(QStringLiteral("[\u2026 more text did not fit on this page]"));
    }
    return lines;
}

} // namespace EnginePages

PdfEngine::EditResult PdfEngine::rotatePages(int docId, const QList<int>& pages, int turns)
{
    return call([this, docId, pages, turns] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        for (int index : cleaned(pages, pageCount(doc->doc))) {
            FPDF_PAGE page = FPDF_LoadPage(doc->doc, index);
            if (!page)
                continue;
            const int rotation = std::max(0, FPDFPage_GetRotation(page));
            // & 3 makes -1 a quarter turn back.
            FPDFPage_SetRotation(page, (rotation + (turns & 3)) & 3);
            FPDF_ClosePage(page);
        }
        EditResult result;
        result.ok = true;
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::reorderPages(int docId, const QList<int>& order)
{
    return call([this, docId, order] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        const int count = pageCount(doc->doc);
        QList<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        bool valid = sorted.size() == count;
        for (int i = 0; valid && i < count; ++i)
            valid = sorted[i] == i;
        if (!valid)
            return failed(QStringLiteral("Invalid page order."));
        ensureLabels(doc);

        EditResult result;
        // current[k] is the former index of the page now at k.
        QList<int> current(count);
        for (int k = 0; k < count; ++k)
            current[k] = k;
        bool moved = false;
        for (int i = 0; i < count; ++i) {
            const int j = int(current.indexOf(order[i], i));
            if (j == i)
                continue;
            if (!FPDF_MovePages(doc->doc, &j, 1, i)) {
                result.error = QStringLiteral("The pages could not be moved in the document's page tree.");
                break;
            }
            current.move(j, i);
            moved = true;
        }
        // The labels follow the pages that did move, also when a move failed part way.
        if (moved && !doc->labelRanges.isEmpty()) {
            doc->labelRanges = PageLabels::afterReorder(doc->labelRanges, current);
            doc->labelsChanged = true;
        }
        result.ok = result.error.isEmpty();
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::deletePages(int docId, const QList<int>& pages)
{
    return call([this, docId, pages] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        const int countBefore = pageCount(doc->doc);
        const QList<int> gone = cleaned(pages, countBefore);
        if (gone.isEmpty())
            return failed(QStringLiteral("No pages to delete."));
        if (gone.size() == countBefore)
            return failed(QStringLiteral("A PDF must keep at least one page."));

        if (!doc->removedPages)
            doc->removedPages = FPDF_CreateNewDocument();
        const int base = doc->removedPages ? pageCount(doc->removedPages) : 0;
        // The copies keep the pages' annotations and widgets, so a restore brings them back.
        if (!doc->removedPages
            || !FPDF_ImportPagesByIndex(doc->removedPages, doc->doc, gone.constData(),
                                        static_cast<unsigned long>(gone.size()), base))
            return failed(QStringLiteral("The pages could not be copied for undo, so none was deleted."));
        QList<QPair<int, int>> pairs;
        QList<int> objects;
        for (int k = 0; k < gone.size(); ++k) {
            pairs.append({base + k, gone[k]});
            objects.append(FPDFPage_GetObjectNumber(doc->doc, gone[k]));
        }

        ensureLabels(doc);
        // Nothing may point at a deleted page, or a save would keep it in the file.
        FPDF_PAGETARGETS targets = FPDF_DetachPageTargets(doc->doc, gone.constData(), static_cast<unsigned long>(gone.size()));
        // From the highest index down, so the indexes still to delete stay valid.
        for (auto it = gone.crbegin(); it != gone.crend(); ++it)
            FPDFPage_Delete(doc->doc, *it);

        const int token = doc->nextUndoId++;
        if (targets)
            doc->removedTargets.insert(token, targets);
        doc->removedSets.insert(token, pairs);
        doc->removedObjects.insert(token, objects);
        if (!doc->labelRanges.isEmpty()) {
            doc->removedLabels.insert(token, doc->labelRanges);
            doc->labelRanges = PageLabels::afterDelete(doc->labelRanges, gone, countBefore);
            doc->labelsChanged = true;
        }
        EditResult result;
        result.ok = true;
        result.snapshot = token;
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::restorePages(int docId, int token)
{
    return call([this, docId, token] {
        const EditResult nothing = failed(QStringLiteral("Nothing to restore."));
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->removedPages || !doc->removedSets.contains(token))
            return nothing;
        const QList<QPair<int, int>> pairs = doc->removedSets.value(token);
        const QList<int> objects = doc->removedObjects.value(token);
        // In ascending order of former index, so every page lands where it was: the page object
        // itself where the document still holds it, else its copy (a save dropped the page
        // because nothing pointed at it).
        qsizetype restored = 0;
        for (const auto& [copy, former] : pairs) {
            const int object = objects.value(restored);
            if (!(object > 0 && FPDFPage_Reinsert(doc->doc, object, former))
                && !FPDF_ImportPagesByIndex(doc->doc, doc->removedPages, &copy, 1, former))
                break;
            ++restored;
        }
        EditResult result;
        if (restored == 0) {
            // Nothing changed: the token stays good for another try.
            result.error = QStringLiteral("A page could not be put back into the document's page tree.");
            return finish(doc, result);
        }
        // Every page at its former index again: what pointed at the pages points at them again.
        if (restored == pairs.size())
            FPDF_RestorePageTargets(doc->doc, doc->removedTargets.value(token));
        const bool hadLabels = doc->removedLabels.contains(token);
        const QList<LabelRange> before = doc->removedLabels.value(token);
        EnginePages::dropRemovedSet(doc, token);   // used up: its copies are not needed again
        if (restored < pairs.size()) {
            result.error = QStringLiteral("A page could not be put back into the document's page tree.");
            // The document is the one before the deletion without the pages still missing: label
            // it so, and each page that came back has its own label again.
            if (hadLabels) {
                QList<int> missing;
                for (qsizetype k = restored; k < pairs.size(); ++k)
                    missing.append(pairs[k].second);
                const int original = pageCount(doc->doc) + int(missing.size());
                doc->labelRanges = PageLabels::afterDelete(before, missing, original);
                doc->labelsChanged = true;
            }
            return finish(doc, result);
        }
        result.number = int(pairs.size());
        if (hadLabels) {
            doc->labelRanges = before;
            doc->labelsChanged = true;
        }
        result.ok = true;
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::insertBlankPage(int docId, int at, QSizeF size)
{
    return call([this, docId, at, size] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        const int where = std::clamp(at, 0, pageCount(doc->doc));
        FPDF_PAGE page = FPDFPage_New(doc->doc, where, std::clamp(size.width(), 72.0, EnginePages::kMaxPageSide),
                                      std::clamp(size.height(), 72.0, EnginePages::kMaxPageSide));
        if (!page)
            return failed(kCouldNotAddPage);
        FPDF_ClosePage(page);
        insertedPages(doc, where, 1);
        EditResult result;
        result.ok = true;
        result.number = 1;
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::importPages(int docId, const QString& path, const QByteArray& password,
                                             const QString& range, int at)
{
    return call([this, docId, path, password, range, at] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        FPDF_DOCUMENT source = nullptr;
        std::shared_ptr<FileReader> reader;
        const QString openError = loadDocument(path, password, &source, &reader);
        if (!openError.isEmpty())
            return failed(openError);   // "password" included: the caller asks and tries again
        if (!grantsEverything(static_cast<quint32>(FPDF_GetDocPermissions(source)))) {
            FPDF_CloseDocument(source);
            return failed(QStringLiteral("permissions"));   // the caller asks and tries again
        }

        const int before = pageCount(doc->doc);
        const int where = std::clamp(at, 0, before);
        const QByteArray trimmed = range.trimmed().toUtf8();
        const bool imported =
            FPDF_ImportPages(doc->doc, source, trimmed.isEmpty() ? nullptr : trimmed.constData(), where);
        FPDF_CloseDocument(source);

        EditResult result;
        if (!imported) {
            result.error = trimmed.isEmpty()
                ? kCouldNotCopy
                : QStringLiteral("The page range \"%1\" does not fit that file.").arg(range);
            return finish(doc, result);
        }
        result.number = pageCount(doc->doc) - before;
        result.ok = result.number > 0;
        if (result.number > 0)
            insertedPages(doc, where, result.number);
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::insertImagePage(int docId, int at, const QImage& image)
{
    // Flattened here, on the calling thread: transparent parts become white, and the worker gets
    // a picture of its own in the layout the library reads (BGRx in memory).
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull())
        return failed(QStringLiteral("There is no picture to insert."));
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, source);
    }
    return call([this, docId, at, flat = std::move(flat)] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        const int where = std::clamp(at, 0, pageCount(doc->doc));
        const EnginePages::PicturePlacement placement = EnginePages::placePicture(flat.size());
        FPDF_PAGE page = FPDFPage_New(doc->doc, where, placement.page.width(), placement.page.height());
        if (!page)
            return failed(kCouldNotAddPage);

        bool placed = false;
        FPDF_PAGEOBJECT object = FPDFPageObj_NewImageObj(doc->doc);
        if (object) {
            FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(flat.width(), flat.height(), FPDFBitmap_BGRx,
                                                     const_cast<uchar*>(flat.constBits()),
                                                     int(flat.bytesPerLine()));
            placed = bitmap && FPDFImageObj_SetBitmap(&page, 1, object, bitmap);
            if (bitmap)
                FPDFBitmap_Destroy(bitmap);
        }
        if (placed) {
            // The image fills the unit square until transformed; PDF space has its origin at
            // the bottom left, and the picture is centred, so y is the same measured either way.
            const QRectF r = placement.picture;
            FPDFPageObj_Transform(object, r.width(), 0, 0, r.height(), r.x(), r.y());
            FPDFPage_InsertObject(page, object);
            placed = FPDFPage_GenerateContent(page);
            object = nullptr;   // the page owns it now
        }
        if (object)
            FPDFPageObj_Destroy(object);
        FPDF_ClosePage(page);

        EditResult result;
        if (!placed) {
            FPDFPage_Delete(doc->doc, where);
            result.error = QStringLiteral("PDFium could not place the picture.");
            return finish(doc, result);
        }
        insertedPages(doc, where, 1);
        result.ok = true;
        result.number = 1;
        return finish(doc, result);
    });
}

namespace {

// Hands the library the blocks of a JPEG held in memory; a block past the end fails.
int readJpegBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size)
{
    const auto* bytes = static_cast<const QByteArray*>(param);
    const auto length = static_cast<unsigned long>(bytes->size());
    if (position > length || size > length - position)
        return 0;
    std::memcpy(buffer, bytes->constData() + position, size);
    return 1;
}

// The picture's pixels as the library's bitmap reads them: 8-bit gray, BGRA with alpha, else BGRx.
QImage bitmapPixels(const QImage& image, int* format)
{
    if (image.format() == QImage::Format_Grayscale8) {
        *format = FPDFBitmap_Gray;
        return image;
    }
    if (image.hasAlphaChannel()) {
        *format = FPDFBitmap_BGRA;
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    *format = FPDFBitmap_BGRx;
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

PdfEngine::EditResult PdfEngine::addPicturePage(int document, int index, const PicturePage& page,
                                                const PicturePageOptions& options)
{
    return call([this, document, index, page, options] {
        OpenDoc* doc = findDoc(document);
        if (!doc)
            return EditResult();
        EnginePages::PicturePlacement placement;
        if (!EnginePages::placePicturePage(page, options, &placement))
            return failed(QStringLiteral("The picture is empty."));
        const int where = std::clamp(index, 0, pageCount(doc->doc));
        FPDF_PAGE newPage = FPDFPage_New(doc->doc, where, placement.page.width(), placement.page.height());
        if (!newPage)
            return failed(kCouldNotAddPage);

        const bool asJpeg = !page.jpeg.isEmpty();
        bool placed = false;
        FPDF_PAGEOBJECT object = FPDFPageObj_NewImageObj(doc->doc);
        if (object) {
            if (asJpeg) {
                FPDF_FILEACCESS access{static_cast<unsigned long>(page.jpeg.size()), readJpegBlock,
                                       const_cast<QByteArray*>(&page.jpeg)};
                placed = !s_refuseJpegForTest && FPDFImageObj_LoadJpegFileInline(&newPage, 1, object, &access);
            } else {
                // The bitmap points into this copy until it has been set and destroyed.
                int format = FPDFBitmap_BGRx;
                const QImage pixels = bitmapPixels(page.image, &format);
                FPDF_BITMAP bitmap = pixels.isNull()
                    ? nullptr
                    : FPDFBitmap_CreateEx(pixels.width(), pixels.height(), format,
                                          const_cast<uchar*>(pixels.constBits()), int(pixels.bytesPerLine()));
                placed = bitmap && FPDFImageObj_SetBitmap(&newPage, 1, object, bitmap);
                if (bitmap)
                    FPDFBitmap_Destroy(bitmap);
            }
        }
        if (placed) {
            const QTransform m = EnginePages::pictureMatrix(placement.picture, page.transform);
            placed = FPDFImageObj_SetMatrix(object, m.m11(), m.m12(), m.m21(), m.m22(), m.dx(), m.dy());
        }
        if (placed) {
            FPDFPage_InsertObject(newPage, object);
            object = nullptr;   // the page owns it now
            placed = FPDFPage_GenerateContent(newPage);
        }
        if (object)
            FPDFPageObj_Destroy(object);
        FPDF_ClosePage(newPage);

        EditResult result;
        if (!placed) {
            FPDFPage_Delete(doc->doc, where);
            result.error = asJpeg ? QStringLiteral("jpeg") : QStringLiteral("PDFium could not place the picture.");
            return finish(doc, result);
        }
        insertedPages(doc, where, 1);
        result.ok = true;
        result.number = 1;
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::insertTextPage(int docId, int at, const QString& text, QSizeF size)
{
    return call([this, docId, at, text, size] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        const double width = std::clamp(size.width(), EnginePages::kMinTextPageSide, EnginePages::kMaxPageSide);
        const double height = std::clamp(size.height(), EnginePages::kMinTextPageSide, EnginePages::kMaxPageSide);
        const int where = std::clamp(at, 0, pageCount(doc->doc));
        FPDF_PAGE page = FPDFPage_New(doc->doc, where, width, height);
        if (!page)
            return failed(kCouldNotAddPage);
        const QList<QString> lines = EnginePages::textPageLines(text, QSizeF(width, height));
        // Text that Helvetica cannot encode is written in an installed font that shows all of it,
        // as a paragraph edit chooses one, embedded (and subset when the document is saved).
        TextEditReport report;
        EngineFonts::FontChoice choice;
        const QString letters = EngineFonts::letters(lines.join(QString()));
        if (!EngineFonts::fitsWinAnsi(letters)) {
            choice.document = doc->doc;
            choice.page = page;
            choice.pageIndex = where;
            choice.letters = letters;
            choice.report = &report;
            choice.doc = doc;
            if (!EngineFonts::useFallbackFont(choice))
                Log::write(QStringLiteral("edit.log"),
                           QStringLiteral("text page: no installed font shows every letter; Helvetica leaves out "
                                          "those it cannot encode"));
        }
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // An empty line keeps its slot and places nothing.
            if (lines[i].isEmpty())
                continue;
            FPDF_PAGEOBJECT object = choice.font ? FPDFPageObj_CreateTextObj(doc->doc, choice.font, 11)
                                                 : FPDFPageObj_NewTextObj(doc->doc, "Helvetica", 11);
            if (!object)
                continue;
            const QString& line = lines[i];   // zero-terminated UTF-16
            FPDFText_SetText(object, reinterpret_cast<FPDF_WIDESTRING>(line.utf16()));
            FPDFPageObj_Transform(object, 1, 0, 0, 1, 72, height - 72 - 11 - 14 * double(i));
            FPDFPage_InsertObject(page, object);
        }
        FPDFPage_GenerateContent(page);
        FPDF_ClosePage(page);
        if (choice.fontToClose)
            FPDFFont_Close(choice.fontToClose);
        if (choice.extraPage)
            FPDF_ClosePage(choice.extraPage);
        insertedPages(doc, where, 1);
        EditResult result;
        result.ok = true;
        result.number = 1;
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::writePages(int docId, const QList<int>& pages, const QString& path)
{
    return call([this, docId, pages, path] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        const int count = pageCount(doc->doc);
        for (int page : pages) {
            if (page < 0 || page >= count)
                return failed(QStringLiteral("Page %1 does not exist.").arg(page + 1));
        }
        // The library reads a null list as "every page"; an empty list writes nothing.
        if (pages.isEmpty())
            return failed(kCouldNotCopy);
        FPDF_DOCUMENT out = FPDF_CreateNewDocument();
        if (!out || !FPDF_ImportPagesByIndex(out, doc->doc, pages.constData(),
                                             static_cast<unsigned long>(pages.size()), 0)) {
            if (out)
                FPDF_CloseDocument(out);
            return failed(kCouldNotCopy);
        }
        FPDF_CopyViewerPreferences(out, doc->doc);
        // A link to a page left behind leads nowhere in the new file.
        FPDF_RemoveLinksToNoPage(out);

        QString error;
        const QString target = EngineFiles::saveTarget(path, &error);
        if (target.isEmpty()) {
            FPDF_CloseDocument(out);
            return failed(error);
        }
        const QString temp = tempFileFor(target);
        error = EngineFiles::writeSaveCopy(out, temp, FPDF_NO_INCREMENTAL, EngineFiles::modeFor(target));
        FPDF_CloseDocument(out);
        if (error.isEmpty())
            error = EngineFiles::verifySavedCopy(temp, QByteArray(), int(pages.size()));
        if (error.isEmpty())
            EngineFiles::replaceFile(temp, target, &error);
        if (!error.isEmpty()) {
            QFile::remove(temp);
            return failed(error);
        }
        EditResult result;
        result.ok = true;
        result.number = int(pages.size());
        return result;
    });
}

int PdfEngine::createDocument()
{
    return call([this] {
        FPDF_DOCUMENT created = FPDF_CreateNewDocument();
        if (!created)
            return 0;
        OpenDoc doc;
        doc.id = nextDocId++;
        doc.doc = created;
        docs.push_back(std::move(doc));
        attachForm(docs.back());
        return docs.back().id;
    });
}
