/*
 * Stamps a mark onto the chosen pages of a PDF and takes that kind's older marks off all the
 * others. The settings are first brought into range; page choice, Bates range and picture are
 * checked before any page changes. For a chosen page, markSpace gives a coordinate system that
 * matches the page as displayed, a draw function writes the operators, addResources supplies what
 * they name, and rebuildContents files the new stream. One Stamp carries the shared picture and
 * the running Bates number through the pages, so they must be visited in order. Failures end up as
 * a text in the result, with no PDF.
 */
#include "PageMarks.h"
#include "PageMarks_p.h"
#include "QpdfTools_p.h"

#include "Log.h"
#include "Platform.h"

#include <QBuffer>
#include <QDate>
#include <QImageReader>
#include <QJsonDocument>
#include <QLocale>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace PageMarks {
namespace {

// A larger picture is scaled down to fit, keeping its proportions: 6000 × 1500 becomes 3000 × 750.
constexpr int kLargestPicture = 3000;     // pixels, width and height
constexpr qint64 kMostMarkPictureBytes = 512LL * 1024 * 1024;   // a picture file read for a mark
constexpr double kLineHeight = 1.2;       // times the text size
constexpr double kHeaderAscent = 0.75;    // top margin to the first header baseline, times the size
constexpr double kFooterDescent = 0.22;   // bottom margin up to the last footer baseline
constexpr double kWatermarkAscent = 0.85; // top of a watermark text block to its first baseline
constexpr double kWatermarkCover = 0.95;  // share of the page a turned watermark may cover
// drawing (opacityOperator) and addResources must compare with the same limit, or a stream would
// name a graphics state that the page lacks.
constexpr double kOpaque = 0.999;         // opacities from here up are drawn fully opaque

const QString kBadPages = QStringLiteral("Those pages aren't in the document.");
const QString kBadPicture = QStringLiteral("The picture couldn't be read.");
const QString kBatesTooLarge = QStringLiteral("The Bates numbers would be too large.");

// std::clamp would hand a NaN straight back, so values that aren't finite are replaced by the
// fallback first.
double clamped(double value, double low, double high, double fallback)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// Settings from a document or a script can hold anything: the values are brought into the ranges
// the dialog offers before anything is laid out, and the font is a standard one.
Options sanitized(Options o)
{
    const Options defaults;
    o.font = standardFont(o.font);
    o.size = clamped(o.size, 4, 400, defaults.size);
    for (double* margin : {&o.mt, &o.mb, &o.ml, &o.mr})
        *margin = clamped(*margin, 0, 720, 0);
    o.offsetX = clamped(o.offsetX, -1440, 1440, 0);
    o.offsetY = clamped(o.offsetY, -1440, 1440, 0);
    o.opacity = clamped(o.opacity, 0, 1, defaults.opacity);
    // fmod keeps the sign: 405 becomes 45 and -450 becomes -90.
    o.rotation = std::isfinite(o.rotation) ? std::fmod(o.rotation, 360.0) : defaults.rotation;
    // The scale is limited later, because a watermark allows 1 to 400 percent and a background 1
    // to 100.
    o.scale = std::isfinite(o.scale) ? o.scale : defaults.scale;
    return o;
}

// The picture, scaled to fit 3000 × 3000 pixels, with straight alpha. Only a regular file is read
// (a FIFO would block), within the image reader's allocation limit.
QImage loadPicture(const QString& path)
{
    QByteArray bytes = Platform::readRegularFile(path, kMostMarkPictureBytes);
    QBuffer buffer(&bytes);
    // An empty result covers a missing, unreadable or empty file alike; the caller sees a null
    // image and reports one error for them all.
    if (bytes.isEmpty() || !buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    if (image.width() > kLargestPicture || image.height() > kLargestPicture)
        image = image.scaled(kLargestPicture, kLargestPicture, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // pictureStream reads the rows as QRgb values with colours not multiplied by alpha, so it
    // depends on this format.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// `samples` must hold the rows from top to bottom without padding, one byte per component: three
// per pixel for /DeviceRGB, one for /DeviceGray.
QPDFObjectHandle imageStream(QPDF& pdf, const QByteArray& samples, int width, int height, const char* colorSpace)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    // qCompress puts the length in front of a zlib stream.
    stream.replaceStreamData(qCompress(samples, 9).mid(4).toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return pdf.makeIndirectObject(stream);
}

// The picture's colour samples as an image stream, with its alpha as /SMask when a pixel is not opaque.
QPDFObjectHandle pictureStream(QPDF& pdf, const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    QByteArray colour;
    QByteArray alpha;
    colour.reserve(qsizetype(w) * h * 3);
    alpha.reserve(qsizetype(w) * h);
    bool transparent = false;
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            colour += char(qRed(row[x]));
            colour += char(qGreen(row[x]));
            colour += char(qBlue(row[x]));
            alpha += char(qAlpha(row[x]));
            // A single pixel below 255 is enough to need the mask; a fully opaque picture is
            // stored without one.
            transparent = transparent || qAlpha(row[x]) < 255;
        }
    }
    QPDFObjectHandle picture = imageStream(pdf, colour, w, h, "/DeviceRGB");
    if (transparent)
        picture.getDict().replaceKey("/SMask", imageStream(pdf, alpha, w, h, "/DeviceGray"));
    return picture;
}

// The page as displayed: the rotation prefix that maps mark space onto the page, and its size.
struct MarkSpace {
    QByteArray prefix;
    double width = 612;
    double height = 792;
};

// Falls back when the entry is missing, not a number or not finite. `box` must be an array, which
// markSpace ensures by passing an empty one in the worst case.
double boxItem(QPDFObjectHandle box, int i, double fallback)
{
    if (i >= box.getArrayNItems())
        return fallback;
    QPDFObjectHandle item = box.getArrayItem(i);
    if (!item.isNumber())
        return fallback;
    const double v = item.getNumericValue();
    return std::isfinite(v) ? v : fallback;
}

// Mark space starts at the top left of the page as the viewer shows it. A /Rotate of 90 turns a
// 612 × 792 page into a space 792 wide and 612 high, whose origin is the box's lower left corner,
// the one displayed at the top left.
MarkSpace markSpace(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle box = page.getAttribute("/CropBox", false);
    // A crop box without exactly four entries is passed over for the media box. With neither
    // usable, the fallbacks below give a page of 612 × 792.
    if (!box.isArray() || box.getArrayNItems() != 4)
        box = page.getAttribute("/MediaBox", false);
    if (!box.isArray())
        box = QPDFObjectHandle::newArray();
    const double x0 = boxItem(box, 0, 0);
    const double y0 = boxItem(box, 1, 0);
    const double x1 = boxItem(box, 2, 612);
    const double y1 = boxItem(box, 3, 792);
    // A PDF rectangle may name any two opposite corners, so they are put in order here; otherwise
    // width or height could come out negative.
    const double llx = std::min(x0, x1);
    const double urx = std::max(x0, x1);
    const double lly = std::min(y0, y1);
    const double ury = std::max(y0, y1);
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    long long turn = rotate.isInteger() ? rotate.getIntValue() % 360 : 0;
    // C++ keeps the sign in %, so a /Rotate of -90 arrives here as -90 and becomes 270.
    if (turn < 0)
        turn += 360;
    // Integer division drops an angle to the quarter turn below it: 135 counts as 90.
    turn = turn / 90 * 90;

    // Each prefix sends mark space's origin to the corner displayed at the top left, with x
    // running right and y down on screen. Unrotated that is (llx, ury), and the -1 flips y.
    const auto nums = [](double a, double b) { return numberText(a) + ' ' + numberText(b) + " cm\n"; };
    MarkSpace space;
    space.width = turn == 90 || turn == 270 ? ury - lly : urx - llx;
    space.height = turn == 90 || turn == 270 ? urx - llx : ury - lly;
    if (turn == 90)
        space.prefix = "0 1 1 0 " + nums(llx, lly);
    else if (turn == 180)
        space.prefix = "-1 0 0 1 " + nums(urx, lly);
    else if (turn == 270)
        space.prefix = "0 -1 -1 0 " + nums(urx, ury);
    else
        space.prefix = "1 0 0 -1 " + nums(llx, ury);
    return space;
}

// Empty lines are kept, so a blank row still takes up its height; an empty text gives one empty
// row.
QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'));
}

// Everything one stamping shares between its pages.
struct Stamp {
    Options options;
    QString fileName;
    int pageCount = 0;
    qint64 counter = 0;         // the next Bates number
    QPDFObjectHandle picture;   // uninitialized without a picture
    int pictureWidth = 0;       // pixels
    int pictureHeight = 0;
    // The opacity is part of the name so that marks at 0.5 and 0.3 on one page refer to different
    // graphics states.
    QByteArray gsName;          // "XQGS50" for opacity 0.5
};

// Header and footer texts or a Bates number: up to six boxes of lines at the page's margins.
QByteArray drawBoxes(Stamp& stamp, const MarkSpace& space, int pageIndex, TextCollector& collector)
{
    const Options& o = stamp.options;
    std::array<QString, 6> boxes;
    if (o.kind == Bates) {
        boxes[size_t(std::clamp(o.batesBox, 0, 5))] = batesText(o, stamp.counter);
        // Advances once per stamped page, so pages that aren't chosen use up no number.
        ++stamp.counter;
    } else {
        // Counts from the page's place in the document, not among the chosen pages. With
        // firstNumber 5 and 10 pages, the third page shows 7 and the total is 14. The sum is
        // 64-bit so that a large firstNumber can't overflow.
        const qint64 number = qint64(o.firstNumber) + pageIndex;
        const qint64 total = qint64(o.firstNumber) + stamp.pageCount - 1;
        const QString date = QLocale().toString(QDate::currentDate(), o.dateFormat);
        for (int i = 0; i < 6; ++i) {
            QString text = i < 3 ? o.h[size_t(i)] : o.f[size_t(i - 3)];
            text.replace(QLatin1String("<<page>>"), QString::number(number));
            text.replace(QLatin1String("<<pages>>"), QString::number(total));
            text.replace(QLatin1String("<<date>>"), date);
            // Replaced last, so that a file name which itself contains a token is printed as it
            // is.
            text.replace(QLatin1String("<<file>>"), stamp.fileName);
            boxes[size_t(i)] = text;
        }
    }
    for (int i = 0; i < 6; ++i) {
        if (boxes[size_t(i)].trimmed().isEmpty())
            continue;
        const QStringList rows = lines(boxes[size_t(i)]);
        const qsizetype n = rows.size();
        for (qsizetype j = 0; j < n; ++j) {
            const double width = lineWidth(rows[j], o.font, o.size);
            const int column = i % 3;
            const double x = column == 0 ? o.ml : column == 1 ? (space.width - width) / 2 : space.width - o.mr - width;
            // Header rows run down from the top margin; footer rows are counted back from the
            // last, so the block grows upward. At size 10 with 36-point margins, header baselines
            // are at 43.5 and 55.5, and the last footer baseline on a page 792 high is at 753.8.
            const double y = i < 3 ? o.mt + kHeaderAscent * o.size + double(j) * kLineHeight * o.size
                                   : space.height - o.mb - kFooterDescent * o.size
                                         - double(n - 1 - j) * kLineHeight * o.size;
            paintText(collector, rows[j], o.font, o.size, x, y);
        }
    }
    // One fill colour in front serves both paths of paintText, as text and outlines are both
    // filled.
    return colorOperator(o.color) + collector.operators;
}

QByteArray opacityOperator(const Stamp& stamp)
{
    return stamp.options.opacity < kOpaque ? "/" + stamp.gsName + " gs\n" : QByteArray();
}

QByteArray drawWatermark(const Stamp& stamp, const MarkSpace& space, TextCollector& collector)
{
    const Options& o = stamp.options;
    const QStringList rows = lines(o.text);
    double bw = 0;
    double bh = 0;
    if (o.useImage) {
        bw = space.width * std::clamp(o.scale, 1.0, 400.0) / 100;
        // The height follows from the picture's proportions, so the scale means percent of the
        // page width alone.
        bh = bw * stamp.pictureHeight / std::max(stamp.pictureWidth, 1);
    } else {
        for (const QString& row : rows)
            bw = std::max(bw, lineWidth(row, o.font, o.size));
        bh = double(rows.size()) * o.size * kLineHeight;
    }
    const double theta = o.rotation * M_PI / 180;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // rw and rh are the upright box around the turned block, used for fitting and for aligning to
    // the page edges.
    double rw = std::fabs(bw * c) + std::fabs(bh * s);
    double rh = std::fabs(bw * s) + std::fabs(bh * c);
    // Shrinks but does not enlarge. A block of 1000 × 60 turned by 45 degrees needs about 750
    // points each way; on a page 612 wide, 581 are allowed, so k is about 0.78. The floor of 1
    // avoids dividing by zero for an empty text.
    const double k = std::min({1.0, kWatermarkCover * space.width / std::max(rw, 1.0),
                               kWatermarkCover * space.height / std::max(rh, 1.0)});
    rw *= k;
    rh *= k;
    const double cx = o.hAlign == 0 ? rw / 2 : o.hAlign == 2 ? space.width - rw / 2 : space.width / 2;
    const double cy = o.vAlign == 0 ? rh / 2 : o.vAlign == 2 ? space.height - rh / 2 : space.height / 2;

    // Moves the origin to the block's centre and turns it. With y growing downward, these signs
    // make a positive angle turn counterclockwise on screen. The offsets are added after fitting,
    // so they can push the mark past the page edge.
    QByteArray content = numberText(k * c) + ' ' + numberText(-k * s) + ' ' + numberText(k * s) + ' '
                         + numberText(k * c) + ' ' + numberText(cx + o.offsetX) + ' ' + numberText(cy + o.offsetY)
                         + " cm\n";
    content += opacityOperator(stamp);
    if (o.useImage) {
        // An image fills the unit square with y growing upward, so the height is negative and the
        // origin is put at the block's lower left corner.
        content += numberText(bw) + " 0 0 " + numberText(-bh) + ' ' + numberText(-bw / 2) + ' ' + numberText(bh / 2)
                   + " cm " + QByteArray(kPictureName) + " Do\n";
        return content;
    }
    for (qsizetype j = 0; j < rows.size(); ++j) {
        // The block is centred on the origin, so its top is at -bh / 2. Two lines at size 40 make
        // a block 96 high with baselines at -14 and 34; every row is centred by its own width.
        const double y = -bh / 2 + kWatermarkAscent * o.size + double(j) * kLineHeight * o.size;
        paintText(collector, rows[j], o.font, o.size, -lineWidth(rows[j], o.font, o.size) / 2, y);
    }
    return content + colorOperator(o.color) + collector.operators;
}

QByteArray drawBackground(const Stamp& stamp, const MarkSpace& space)
{
    const Options& o = stamp.options;
    QByteArray content = opacityOperator(stamp);
    // A plain colour covers the whole displayed page; scale, alignment and offsets apply to a
    // picture alone.
    if (!o.useImage)
        return content + colorOperator(o.fill) + "0 0 " + numberText(space.width) + ' ' + numberText(space.height)
               + " re f\n";
    const double f = std::clamp(o.scale, 1.0, 100.0) / 100;
    const double pw = std::max(1, stamp.pictureWidth);
    const double ph = std::max(1, stamp.pictureHeight);
    // The tighter direction decides, so the proportions stay. At 50 percent on a 612 × 792 page, a
    // 1000 × 500 picture gets min(0.306, 0.792) and is drawn 306 × 153.
    const double fit = std::min(space.width * f / pw, space.height * f / ph);
    const double iw = pw * fit;
    const double ih = ph * fit;
    const double x = o.hAlign == 0 ? 0 : o.hAlign == 2 ? space.width - iw : (space.width - iw) / 2;
    const double y = o.vAlign == 0 ? 0 : o.vAlign == 2 ? space.height - ih : (space.height - ih) / 2;
    return content + numberText(iw) + " 0 0 " + numberText(-ih) + ' ' + numberText(x + o.offsetX) + ' '
           + numberText(y + o.offsetY + ih) + " cm " + QByteArray(kBackgroundPictureName) + " Do\n";
}

// The page's own resource sub-dictionary `key`, made a dictionary when it is missing or not one.
QPDFObjectHandle subDictionary(QPDFObjectHandle resources, const char* key)
{
    QPDFObjectHandle sub = resources.getKey(key);
    if (!sub.isDictionary()) {
        sub = QPDFObjectHandle::newDictionary();
        resources.replaceKey(key, sub);
    }
    // The handle refers to the dictionary held in `resources`, so keys set through it reach the
    // page.
    return sub;
}

void addResources(QPDF& pdf, QPDFPageObjectHelper& page, const Stamp& stamp, const TextCollector& collector,
                  std::map<QString, QPDFObjectHandle>& fonts)
{
    const Options& o = stamp.options;
    // Opacity and picture count for watermarks and backgrounds alone; the other kinds keep these
    // settings in their record without drawing with them.
    const bool faded = (o.kind == Watermark || o.kind == Background) && o.opacity < kOpaque;
    const bool picture = (o.kind == Watermark || o.kind == Background) && o.useImage;
    if (collector.fonts.isEmpty() && !faded && !picture)
        return;
    // With true, qpdf gives the page its own copy of a dictionary that is inherited or indirect,
    // so adding keys doesn't change other pages.
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
    }
    if (!collector.fonts.isEmpty()) {
        QPDFObjectHandle fontDict = subDictionary(resources, "/Font");
        for (const QString& name : collector.fonts) {
            // The map lives for the whole stamping: the first page that uses a font creates its
            // object, and later pages refer to the same one.
            QPDFObjectHandle& font = fonts[name];
            if (!font.isInitialized()) {
                font = QPDFObjectHandle::newDictionary();
                font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
                font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
                font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + name.toStdString()));
                font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
                font = pdf.makeIndirectObject(font);
            }
            fontDict.replaceKey("/" + fontResourceName(name).toStdString(), font);
        }
    }
    if (faded) {
        const std::string value = numberText(o.opacity).toStdString();
        // /ca applies to fills and pictures, /CA to strokes.
        subDictionary(resources, "/ExtGState")
            .replaceKey("/" + stamp.gsName.toStdString(),
                        QPDFObjectHandle::parse("<< /Type /ExtGState /ca " + value + " /CA " + value + " >>"));
    }
    if (picture)
        subDictionary(resources, "/XObject")
            .replaceKey(o.kind == Background ? kBackgroundPictureName : kPictureName, stamp.picture);
}

// The subtype written into the content stream's artifact tag. It is separate from markName, which
// labels the stream itself, and the two differ for Bates.
QByteArray artifactSubtype(Kind kind)
{
    switch (kind) {
    case Watermark:
        return "/Watermark";
    case Background:
        return "/Background";
    case Bates:
        return "/BatesN";
    default:
        return "/Header";
    }
}

} // namespace

Result apply(const QByteArray& pdf, const QByteArray& password, const Options& options, const QString& fileName)
{
    Result result;
    Stamp stamp;
    stamp.options = sanitized(options);
    stamp.fileName = fileName;
    const Options& o = stamp.options;
    try {
        QPDF doc;
        QpdfTools::loadBytes(doc, pdf, password);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc).getAllPages();
        stamp.pageCount = int(std::min<size_t>(pages.size(), size_t(std::numeric_limits<int>::max())));
        bool ok = false;
        const QList<int> chosenList = parsePages(o.pages, o.subset, stamp.pageCount, &ok);
        if (!ok) {
            result.error = kBadPages;
            return result;
        }
        qint64 last = 0;
        // `last` is the number after the final one, because the counter is advanced after each
        // page and must not overflow either. A batesStart at the top of the 64-bit range is
        // therefore refused even for one page.
        if (o.kind == Bates && __builtin_add_overflow(o.batesStart, qint64(chosenList.size()), &last)) {
            result.error = kBatesTooLarge;
            return result;
        }
        const bool usesPicture = (o.kind == Watermark || o.kind == Background) && o.useImage;
        if (usesPicture) {
            const QImage image = loadPicture(o.imagePath);
            if (image.isNull()) {
                result.error = kBadPicture;
                return result;
            }
            // Built once before the loop, so all stamped pages share a single image object.
            stamp.picture = pictureStream(doc, image);
            stamp.pictureWidth = image.width();
            stamp.pictureHeight = image.height();
        }
        const QSet<int> chosen(chosenList.begin(), chosenList.end());
        // The stored settings are the sanitized ones, so reading them back gives the values that
        // were drawn.
        const QString settings = QString::fromUtf8(QJsonDocument(o.toJson()).toJson(QJsonDocument::Compact));
        const bool behind = o.kind == Background || (o.kind == Watermark && o.behind);
        stamp.gsName = "XQGS" + QByteArray::number(qint64(std::round(o.opacity * 100)));
        const std::string name = markName(o.kind);
        // The q here and the Q at the end keep the mark's matrix, colour and graphics state from
        // reaching other content; BDC and EMC must nest inside them.
        const QByteArray opening = "q\n/Artifact << /Type /Pagination /Subtype " + artifactSubtype(o.kind) + " >> BDC\n";
        stamp.counter = o.batesStart;
        std::map<QString, QPDFObjectHandle> fonts;

        for (size_t i = 0; i < pages.size(); ++i) {
            QPDFPageObjectHelper& page = pages[i];
            if (!chosen.contains(int(i))) {
                // A null mark files nothing and strips the old ones of this kind, so narrowing the
                // page range also cleans the pages left out.
                rebuildContents(doc, page.getObjectHandle(), name, QPDFObjectHandle(), false);
                continue;
            }
            const MarkSpace space = markSpace(page);
            TextCollector collector;
            QByteArray content;
            if (o.kind == Watermark)
                content = drawWatermark(stamp, space, collector);
            else if (o.kind == Background)
                content = drawBackground(stamp, space);
            else
                content = drawBoxes(stamp, space, int(i), collector);
            addResources(doc, page, stamp, collector, fonts);
            // The prefix comes before the drawing, whose coordinates are meaningful only once it
            // has mapped mark space onto the page.
            const QByteArray data = opening + space.prefix + content + "EMC\nQ\n";
            rebuildContents(doc, page.getObjectHandle(), name,
                            newMarkStream(doc, o.kind, behind, settings, data.toStdString()), behind);
            ++result.pages;
            for (const QString& line : collector.shapes) {
                if (!result.outlined.contains(line))
                    result.outlined.append(line);
            }
        }
        result.nextNumber = o.kind == Bates ? stamp.counter : o.batesStart;
        result.pdf = QpdfTools::writeToBytes(doc);
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
        // Callers tell failure by an empty pdf, so nothing partial may stay behind after an
        // exception.
        result.pdf.clear();
        Log::write(QStringLiteral("qpdf.log"), QStringLiteral("page marks failed: %1").arg(result.error));
    }
    return result;
}

} // namespace PageMarks
