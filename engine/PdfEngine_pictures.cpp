#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "Platform.h"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

// Pictures of a page: as files, with their places, a page without its text, and picture files
// put onto pages or in the place of a picture.

namespace {

// Forms are entered down to this depth, so pictures are found inside eight nested forms.
constexpr int kDeepestFormEntered = 7;
// A picture file decoded to pixels may have at most this many (256 MiB as 32-bit pixels): a small
// file that claims a huge picture is refused before it is decoded.
constexpr qint64 kMostPicturePixels = qint64(1) << 26;
// A picture file put onto a page is read only up to this size.
constexpr qint64 kMostPlacedPictureBytes = qint64(1) << 30;
// A page without its text is drawn into at most this many pixels (1 GiB).
constexpr double kMostRenderPixels = double(qint64(1) << 28);

// Visits the objects of a page, and those of the forms on it down to kDeepestFormEntered, in
// drawing order; `matrix` maps the object's space (a form's children's) to page space.
void walk(FPDF_PAGEOBJECT object, int depth, const QTransform& matrix,
          const std::function<void(FPDF_PAGEOBJECT, const QTransform&)>& visit)
{
    if (FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_FORM) {
        if (depth > kDeepestFormEntered)
            return;
        FS_MATRIX f{1, 0, 0, 1, 0, 0};
        if (!FPDFPageObj_GetMatrix(object, &f))
            f = FS_MATRIX{1, 0, 0, 1, 0, 0};
        const QTransform inner = QTransform(f.a, f.b, f.c, f.d, f.e, f.f) * matrix;
        const int count = FPDFFormObj_CountObjects(object);
        for (int i = 0; i < count; ++i) {
            if (FPDF_PAGEOBJECT child = FPDFFormObj_GetObject(object, static_cast<unsigned long>(i)))
                walk(child, depth + 1, inner, visit);
        }
        return;
    }
    visit(object, matrix);
}

void walkPage(FPDF_PAGE page, const std::function<void(FPDF_PAGEOBJECT, const QTransform&)>& visit)
{
    const int count = FPDFPage_CountObjects(page);
    for (int i = 0; i < count; ++i) {
        if (FPDF_PAGEOBJECT object = FPDFPage_GetObject(page, i))
            walk(object, 0, QTransform(), visit);
    }
}

// The pictures of a page that reach `minSize` pixels one way, with their rectangles when
// `placed` (pictures without a box are then left out).
QList<PdfEngine::PlacedPicture> collectPictures(FPDF_PAGE page, int minSize, bool placed)
{
    QList<PdfEngine::PlacedPicture> pictures;
    const QTransform toTopLeft = EngineObjects::pageToTopLeftTransform(page);
    walkPage(page, [&](FPDF_PAGEOBJECT object, const QTransform& matrix) {
        if (FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_IMAGE)
            return;
        unsigned int w = 0, h = 0;
        if (!FPDFImageObj_GetImagePixelSize(object, &w, &h) || w > INT_MAX || h > INT_MAX)
            return;
        if (minSize > 0 && int(w) < minSize && int(h) < minSize)
            return;
        PdfEngine::PlacedPicture picture;
        if (placed) {
            float l = 0, b = 0, r = 0, t = 0;
            if (!FPDFPageObj_GetBounds(object, &l, &b, &r, &t))
                return;
            picture.rect = toTopLeft.mapRect(EngineObjects::mapBox(matrix, l, b, r, t));
        }
        if (!EngineObjects::imageObjectBytes(object, &picture.data, &picture.ext))
            return;
        picture.pixelSize = QSize(int(w), int(h));
        pictures.append(picture);
    });
    return pictures;
}

// The render mode that hides a text and keeps what it does to the clip.
int hiddenMode(int mode)
{
    if (mode >= FPDF_TEXTRENDERMODE_FILL && mode <= FPDF_TEXTRENDERMODE_FILL_STROKE)
        return FPDF_TEXTRENDERMODE_INVISIBLE;
    if (mode >= FPDF_TEXTRENDERMODE_FILL_CLIP && mode <= FPDF_TEXTRENDERMODE_FILL_STROKE_CLIP)
        return FPDF_TEXTRENDERMODE_CLIP;
    return mode;
}

// A file the library reads through FPDF_FILEACCESS, straight from a byte array that outlives it.
struct BytesAccess {
    FPDF_FILEACCESS access{};
    const QByteArray* bytes = nullptr;

    explicit BytesAccess(const QByteArray& data)
        : bytes(&data)
    {
        access.m_FileLen = static_cast<unsigned long>(data.size());
        access.m_GetBlock = &BytesAccess::getBlock;
        access.m_Param = this;
    }
    static int getBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size)
    {
        const QByteArray& data = *static_cast<BytesAccess*>(param)->bytes;
        if (position > quint64(data.size()) || size > quint64(data.size()) - position)
            return 0;
        std::memcpy(buffer, data.constData() + position, size);
        return 1;
    }
};

const QString kCouldNotOpen = QStringLiteral("Couldn't open %1.");
const QString kUnreadable = QStringLiteral("%1 isn't a picture Quillmar can read.");
const QString kNotPut = QStringLiteral("The picture couldn't be put in the PDF.");
const QString kNotAdded = QStringLiteral("The picture couldn't be added.");
const QString kNotReplaced = QStringLiteral("The picture couldn't be replaced.");
const QString kNotAPicture = QStringLiteral("That isn't a picture any more; select it again.");

bool setMatrix(FPDF_PAGEOBJECT object, const QTransform& m)
{
    const FS_MATRIX matrix{float(m.m11()), float(m.m12()), float(m.m21()), float(m.m22()), float(m.dx()), float(m.dy())};
    return FPDFPageObj_SetMatrix(object, &matrix);
}

} // namespace

// ---- Pictures as files --------------------------------------------------------------------------------

QImage EngineObjects::bitmapToImage(FPDF_BITMAP bitmap)
{
    const int width = FPDFBitmap_GetWidth(bitmap);
    const int height = FPDFBitmap_GetHeight(bitmap);
    const int stride = FPDFBitmap_GetStride(bitmap);
    const auto* pixels = static_cast<const uchar*>(FPDFBitmap_GetBuffer(bitmap));
    QImage::Format format = QImage::Format_Invalid;
    switch (FPDFBitmap_GetFormat(bitmap)) {
    case FPDFBitmap_Gray: format = QImage::Format_Grayscale8; break;
    case FPDFBitmap_BGR: format = QImage::Format_BGR888; break;
    case FPDFBitmap_BGRx: format = QImage::Format_RGB32; break;
    case FPDFBitmap_BGRA: format = QImage::Format_ARGB32; break;
    default: break;
    }
    if (format == QImage::Format_Invalid || !pixels || width < 1 || height < 1)
        return {};
    return QImage(pixels, width, height, stride, format).copy();
}

bool EngineObjects::imageObjectBytes(FPDF_PAGEOBJECT image, QByteArray* data, QString* ext)
{
    data->clear();
    if (storedAsJpeg(image)) {
        const unsigned long size = FPDFImageObj_GetImageDataRaw(image, nullptr, 0);
        if (size > 0 && size <= unsigned(INT_MAX)) {
            data->resize(qsizetype(size));
            if (FPDFImageObj_GetImageDataRaw(image, data->data(), size) == size) {
                *ext = QStringLiteral("jpg");
                return true;
            }
        }
        data->clear();
    }
    FPDF_BITMAP bitmap = FPDFImageObj_GetBitmap(image);
    if (!bitmap)
        return false;
    const QImage picture = bitmapToImage(bitmap);
    FPDFBitmap_Destroy(bitmap);
    if (picture.isNull())
        return false;
    QBuffer buffer(data);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG", -1)) {
        buffer.close();
        data->clear();
        return false;
    }
    *ext = QStringLiteral("png");
    return true;
}

QList<PdfEngine::Picture> PdfEngine::pagePictures(int docId, int page, int minSize)
{
    return call([this, docId, page, minSize] {
        QList<Picture> pictures;
        OpenDoc* doc = findDoc(docId);
        const LoadedPage loaded(doc ? doc->doc : nullptr, docId, page, "listing the pictures");
        if (!loaded.page)
            return pictures;
        for (const PlacedPicture& p : collectPictures(loaded.page, minSize, false))
            pictures.append(Picture{p.data, p.ext, p.pixelSize});
        return pictures;
    });
}

QList<PdfEngine::PlacedPicture> PdfEngine::placedPictures(int docId, int page, int minSize)
{
    return call([this, docId, page, minSize] {
        OpenDoc* doc = findDoc(docId);
        const LoadedPage loaded(doc ? doc->doc : nullptr, docId, page, "listing the pictures");
        return loaded.page ? collectPictures(loaded.page, minSize, true) : QList<PlacedPicture>();
    });
}

QByteArray PdfEngine::imageFile(int docId, int page, int index, QString* ext)
{
    QString found;
    const QByteArray data = call([this, docId, page, index, &found] {
        OpenDoc* doc = findDoc(docId);
        const LoadedPage loaded(doc ? doc->doc : nullptr, docId, page, "saving a picture");
        QByteArray bytes;
        if (!loaded.page || index < 0 || index >= FPDFPage_CountObjects(loaded.page))
            return bytes;
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(loaded.page, index);
        if (object && FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_IMAGE)
            EngineObjects::imageObjectBytes(object, &bytes, &found);
        return bytes;
    });
    if (!data.isEmpty() && ext)
        *ext = found;
    return data;
}

QImage PdfEngine::renderWithoutText(int docId, int page, double scale)
{
    return callUnlessStopped<QImage>([this, docId, page, scale] {
        OpenDoc* doc = findDoc(docId);
        const LoadedPage loaded(doc ? doc->doc : nullptr, docId, page, "drawing without text");
        if (!loaded.page)
            return QImage();
        QList<QPair<FPDF_PAGEOBJECT, int>> texts;
        walkPage(loaded.page, [&texts](FPDF_PAGEOBJECT object, const QTransform&) {
            if (FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_TEXT)
                texts.append({object, FPDFTextObj_GetTextRenderMode(object)});
        });
        const double w = std::round(scale * FPDF_GetPageWidthF(loaded.page));
        const double h = std::round(scale * FPDF_GetPageHeightF(loaded.page));
        // A size no image can have (or not a number) gives no image rather than a huge one.
        if (!(std::max(w, 1.0) * std::max(h, 1.0) <= kMostRenderPixels))
            return QImage();
        QImage image = newPageImage(QSize(int(std::max(w, 1.0)), int(std::max(h, 1.0))));
        if (image.isNull())
            return image;
        image.fill(Qt::white);
        for (const auto& [object, mode] : std::as_const(texts)) {
            if (hiddenMode(mode) != mode)
                FPDFTextObj_SetTextRenderMode(object, hiddenMode(mode));
        }
        {
            const ImageBitmap bitmap(image);
            if (bitmap.bitmap)
                FPDF_RenderPageBitmap(bitmap.bitmap, loaded.page, 0, 0, image.width(), image.height(), 0, FPDF_ANNOT);
        }
        // The page is closed without writing its content: the document never sees the change.
        for (const auto& [object, mode] : std::as_const(texts)) {
            if (hiddenMode(mode) != mode)
                FPDFTextObj_SetTextRenderMode(object, mode);
        }
        return image;
    });
}

// ---- Picture files into the document ------------------------------------------------------------------

QTransform EngineObjects::uprightTransform(int qtTransformations)
{
    // The same steps as Qt's own: mirror and flip first, then a quarter turn clockwise. In the
    // unit square with y up, the first pixel row lies at y = 1.
    QTransform m;
    if (qtTransformations & QImageIOHandler::TransformationMirror)
        m = m * QTransform(-1, 0, 0, 1, 1, 0);
    if (qtTransformations & QImageIOHandler::TransformationFlip)
        m = m * QTransform(1, 0, 0, -1, 0, 1);
    if (qtTransformations & QImageIOHandler::TransformationRotate90)
        m = m * QTransform(0, -1, 1, 0, 0, 1);
    return m;
}

QSize EngineObjects::loadPictureIntoImageObject(FPDF_PAGE page, FPDF_PAGEOBJECT image, const QString& path,
                                                QString* error, QTransform* upright)
{
    const QSize failed(-1, -1);
    *upright = QTransform();
    // Only a regular file: a named pipe or a device would keep the worker (and the window
    // waiting for it) forever.
    if (Platform::refusedAsNotAFile(path, error))
        return failed;
    const QByteArray bytes = Platform::readRegularFile(path, kMostPlacedPictureBytes);
    if (bytes.isEmpty()) {
        *error = kCouldNotOpen.arg(path);
        return failed;
    }
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    FPDF_PAGE pages[1] = {page};
    {
        // The header alone: the format, the stored size and the orientation mark.
        QImageReader header(&source);
        header.setAutoTransform(false);
        const QByteArray format = header.format().toLower();
        const QSize stored = header.size();
        const int turn = int(header.transformation());
        if ((format == "jpg" || format == "jpeg") && stored.width() >= 0 && stored.height() >= 0) {
            const BytesAccess access(bytes);
            FPDF_FILEACCESS fileAccess = access.access;
            if (FPDFImageObj_LoadJpegFileInline(pages, 1, image, &fileAccess)) {
                // Stored as it is, so the orientation goes into the picture's matrix.
                *upright = uprightTransform(turn);
                return (turn & QImageIOHandler::TransformationRotate90) ? stored.transposed() : stored;
            }
        }
    }
    source.seek(0);
    QImageReader reader(&source);
    reader.setAutoTransform(true);
    const QSize claimed = reader.size();
    QImage picture;
    if (!claimed.isValid() || qint64(claimed.width()) * claimed.height() <= kMostPicturePixels)
        picture = reader.read();
    if (picture.isNull() || qint64(picture.width()) * picture.height() > kMostPicturePixels) {
        *error = kUnreadable.arg(path);
        return failed;
    }
    const bool alpha = picture.hasAlphaChannel();
    picture = picture.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(picture.width(), picture.height(),
                                             alpha ? FPDFBitmap_BGRA : FPDFBitmap_BGRx, picture.bits(),
                                             int(picture.bytesPerLine()));
    const bool taken = bitmap && FPDFImageObj_SetBitmap(pages, 1, image, bitmap);
    if (bitmap)
        FPDFBitmap_Destroy(bitmap);
    if (!taken) {
        *error = kNotPut;
        return failed;
    }
    return picture.size();
}

PdfEngine::EditResult PdfEngine::addImage(int docId, int page, const QString& path, const QRectF& rect)
{
    return call([=, this] {
        auto edit = [&](FPDF_PAGE loaded, EditResult* result) {
            FPDF_PAGEOBJECT object = FPDFPageObj_NewImageObj(docHandle(docId));
            QTransform upright;
            if (!object
                || EngineObjects::loadPictureIntoImageObject(loaded, object, path, &result->error, &upright).width() < 0) {
                FPDFPageObj_Destroy(object);
                return false;
            }
            // The unit square onto the rectangle: its bottom edge along a, b, its left edge along c, d.
            const QTransform back = EngineObjects::pageToTopLeftTransform(loaded).inverted();
            const QPointF p1 = back.map(QPointF(rect.x(), rect.y() + rect.height()));
            const QPointF p2 = back.map(QPointF(rect.x() + rect.width(), rect.y() + rect.height()));
            const QPointF p3 = back.map(rect.topLeft());
            const QTransform fill(p2.x() - p1.x(), p2.y() - p1.y(), p3.x() - p1.x(), p3.y() - p1.y(), p1.x(), p1.y());
            if (!setMatrix(object, upright * fill)) {
                FPDFPageObj_Destroy(object);
                return false;
            }
            FPDFPage_InsertObject(loaded, object);
            result->number = FPDFPage_CountObjects(loaded) - 1;
            return true;
        };
        EditResult result = pageEdit(docId, page, {}, edit, kNotAdded);
        if (!result.ok)
            result.number = 0;
        return result;
    });
}

PdfEngine::EditResult PdfEngine::replaceImage(int docId, int page, int index, const QString& path)
{
    return call([=, this] {
        auto object = [&](FPDF_PAGE loaded) {
            FPDF_PAGEOBJECT found =
                index >= 0 && index < FPDFPage_CountObjects(loaded) ? FPDFPage_GetObject(loaded, index) : nullptr;
            return found && FPDFPageObj_GetType(found) == FPDF_PAGEOBJ_IMAGE ? found : nullptr;
        };
        auto refuse = [&](FPDF_PAGE loaded) { return object(loaded) ? QString() : kNotAPicture; };
        auto edit = [&](FPDF_PAGE loaded, EditResult* result) {
            FPDF_PAGEOBJECT picture = object(loaded);
            FS_MATRIX old{0, 0, 0, 0, 0, 0};
            if (!FPDFPageObj_GetMatrix(picture, &old))
                old = FS_MATRIX{0, 0, 0, 0, 0, 0};
            QTransform upright;
            const QSize size = EngineObjects::loadPictureIntoImageObject(loaded, picture, path, &result->error, &upright);
            if (size.width() <= 0 || size.height() <= 0)
                return false;
            // As large as fits into the old box along its own axes, the proportions kept, centred.
            const double w = std::hypot(old.a, old.b);
            const double h = std::hypot(old.c, old.d);
            const double r = double(size.width()) / size.height();
            double sx = 1;
            double sy = 1;
            if (w > 0 && h > 0) {
                if (r > w / h)
                    sy = (w / r) / h;
                else
                    sx = r * h / w;
            }
            const QTransform fit(sx, 0, 0, sy, (1 - sx) / 2, (1 - sy) / 2);
            return setMatrix(picture, upright * fit * QTransform(old.a, old.b, old.c, old.d, old.e, old.f));
        };
        return pageEdit(docId, page, refuse, edit, kNotReplaced);
    });
}
