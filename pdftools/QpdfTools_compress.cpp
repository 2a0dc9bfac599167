#include "QpdfTools.h"
#include "QpdfTools_p.h"
#include "QpdfWriteReady.h"

#include "Log.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

// Compressed copies: pictures judged by the resolution they are drawn at, stored again as JPEG
// when that pays; fonts subset; extras removed; the file written with maximum Flate compression.

namespace QpdfTools {
namespace {

using Placements = std::map<QPDFObjGen, double>;

// A picture whose pixels would take more than this is left as it is: decoding it would cost more
// memory than a copy is worth, and a small stream can claim any size.
constexpr qint64 kMaxPixelBytes = qint64(256) << 20;

// Forms a page may have parsed in all. A form that draws other forms many times each could
// otherwise ask for an exponential number of parses within the eight levels followed.
constexpr int kMaxFormParsesPerPage = 2000;

double numberOr0(QPDFObjectHandle h)
{
    return h.isNumber() ? h.getNumericValue() : 0.0;
}

// Six numbers (a non-number counts as 0) as the matrix [a b c d e f].
QTransform matrixOf(const std::vector<QPDFObjectHandle>& items)
{
    return QTransform(numberOr0(items[0]), numberOr0(items[1]), numberOr0(items[2]), numberOr0(items[3]),
                      numberOr0(items[4]), numberOr0(items[5]));
}

// Follows the current transformation matrix through one content stream and records, for every
// image drawn, the highest resolution it is drawn at (pixels per inch).
class PlacementReader : public QPDFObjectHandle::ParserCallbacks
{
public:
    PlacementReader(QPDFObjectHandle resources, const QTransform& ctm, Placements* placements, int depth,
                    int* formBudget)
        : resources(resources), ctm(ctm), placements(placements), depth(depth), formBudget(formBudget)
    {
    }

    void handleObject(QPDFObjectHandle obj) override
    {
        if (!obj.isOperator()) {
            operands.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "q") {
            saved.push_back(ctm);
        } else if (op == "Q") {
            if (!saved.empty()) {
                ctm = saved.back();
                saved.pop_back();
            }
        } else if (op == "cm" && operands.size() >= 6) {
            // The new matrix applies first.
            ctm = matrixOf(operands) * ctm;
        } else if (op == "Do" && !operands.empty() && operands.back().isName() && resources.isDictionary()) {
            draw(operands.back().getName());
        }
        operands.clear();
    }

    void handleEOF() override {}

private:
    void draw(const std::string& name)
    {
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary())
            return;
        QPDFObjectHandle x = xobjects.getKey(name);
        if (!x.isStream())
            return;
        QPDFObjectHandle dict = x.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image"))
            image(x, dict);
        else if (subtype.isNameAndEquals("/Form"))
            form(x, dict);
    }

    void image(QPDFObjectHandle x, QPDFObjectHandle dict)
    {
        const double inchesWide = std::hypot(ctm.m11(), ctm.m12()) / 72.0;
        const double inchesHigh = std::hypot(ctm.m21(), ctm.m22()) / 72.0;
        const double w = numberOr0(dict.getKey("/Width"));
        const double h = numberOr0(dict.getKey("/Height"));
        if (inchesWide <= 0.01 || inchesHigh <= 0.01 || w <= 0 || h <= 0)
            return;
        const double ppi = std::max(w / inchesWide, h / inchesHigh);
        double& seen = (*placements)[x.getObjGen()];
        seen = std::max(seen, ppi);
    }

    void form(QPDFObjectHandle x, QPDFObjectHandle dict)
    {
        // Eight levels of nesting are followed.
        if (depth > 7 || *formBudget <= 0)
            return;
        --*formBudget;
        QTransform matrix;
        QPDFObjectHandle m = dict.getKey("/Matrix");
        if (m.isArray() && m.getArrayNItems() == 6)
            matrix = matrixOf(m.getArrayAsVector());
        QPDFObjectHandle formResources = dict.getKey("/Resources");
        PlacementReader reader(formResources.isDictionary() ? formResources : resources, matrix * ctm, placements,
                               depth + 1, formBudget);
        try {
            QPDFObjectHandle::parseContentStream(x, &reader);
        } catch (const std::exception&) {
            // What was read before the damage stays.
        }
    }

    QPDFObjectHandle resources;
    QTransform ctm;
    Placements* placements;
    int depth;
    int* formBudget;
    std::vector<QPDFObjectHandle> operands;
    std::vector<QTransform> saved;
};

// The fully decoded data of `stream` when it is exactly `expected` bytes; false otherwise.
bool decodeExactly(QPDFObjectHandle stream, qint64 expected, std::string* out)
{
    if (expected <= 0 || expected > kMaxPixelBytes)
        return false;
    // Reserves no more than a sound picture of modest size needs: the size is only a claim.
    CappedSink sink{size_t(expected), size_t(16) << 20};
    bool filtered = false;
    bool ok = false;
    try {
        ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_all, true, false);
    } catch (const std::exception&) {
        return false;
    }
    // Data the library could not decode arrives as it is stored.
    if (!ok || (!filtered && !stream.getDict().getKey("/Filter").isNull()) || qint64(sink.data().size()) != expected)
        return false;
    *out = sink.take();
    return true;
}

// Components of a picture's colour space that can be stored as JPEG: 3 or 1; 0 for any other.
int jpegComponents(QPDFObjectHandle colorSpace)
{
    if (colorSpace.isNameAndEquals("/DeviceRGB"))
        return 3;
    if (colorSpace.isNameAndEquals("/DeviceGray"))
        return 1;
    if (colorSpace.isArray() && colorSpace.getArrayNItems() == 2 && colorSpace.getArrayItem(0).isNameAndEquals("/ICCBased")
        && colorSpace.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = colorSpace.getArrayItem(1).getDict().getKey("/N");
        if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3))
            return int(n.getIntValue());
    }
    return 0;
}

bool isJpeg(QPDFObjectHandle filter)
{
    return filter.isNameAndEquals("/DCTDecode")
        || (filter.isArray() && filter.getArrayNItems() == 1 && filter.getArrayItem(0).isNameAndEquals("/DCTDecode"));
}

int intOf(QPDFObjectHandle h)
{
    return h.isInteger() ? int(std::clamp<long long>(h.getIntValue(), -1, 1 << 30)) : 0;
}

// Halves away from zero, at least 1.
int scaledSide(int side, double factor)
{
    return std::max(1, int(std::round(side * factor)));
}

QImage resized(const QImage& image, int w, int h)
{
    return image.size() == QSize(w, h) ? image.copy() : image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Scales the 8-bit soft mask of a picture of `oldSize` to `newSize`; any other mask stays.
void scaleSoftMask(QPDFObjectHandle dict, QSize oldSize, QSize newSize)
{
    QPDFObjectHandle mask = dict.getKey("/SMask");
    if (!mask.isStream())
        return;
    QPDFObjectHandle m = mask.getDict();
    if (intOf(m.getKey("/Width")) != oldSize.width() || intOf(m.getKey("/Height")) != oldSize.height()
        || intOf(m.getKey("/BitsPerComponent")) != 8)
        return;
    try {
        std::string pixels;
        if (!decodeExactly(mask, qint64(oldSize.width()) * oldSize.height(), &pixels))
            return;
        const QImage grey(reinterpret_cast<const uchar*>(pixels.data()), oldSize.width(), oldSize.height(),
                          oldSize.width(), QImage::Format_Grayscale8);
        const QImage scaled = resized(grey, newSize.width(), newSize.height());
        std::string out;
        out.reserve(size_t(newSize.width()) * size_t(newSize.height()));
        for (int y = 0; y < scaled.height(); ++y)
            out.append(reinterpret_cast<const char*>(scaled.constScanLine(y)), size_t(newSize.width()));
        mask.replaceStreamData(out, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        m.replaceKey("/Width", QPDFObjectHandle::newInteger(newSize.width()));
        m.replaceKey("/Height", QPDFObjectHandle::newInteger(newSize.height()));
        m.removeKey("/DecodeParms");
    } catch (const std::exception&) {
        // The mask stays as it was.
    }
}

// A CMYK colour space: the name /DeviceCMYK, or an ICC profile of four components.
bool isCmyk(QPDFObjectHandle colorSpace)
{
    if (colorSpace.isNameAndEquals("/DeviceCMYK"))
        return true;
    if (colorSpace.isArray() && colorSpace.getArrayNItems() == 2 && colorSpace.getArrayItem(0).isNameAndEquals("/ICCBased")
        && colorSpace.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = colorSpace.getArrayItem(1).getDict().getKey("/N");
        return n.isInteger() && n.getIntValue() == 4;
    }
    return false;
}

// The decode array that shows a CMYK JPEG stored with inverted values (Adobe's way): [1 0 1 0 1 0 1 0].
bool isInvertedCmykDecode(QPDFObjectHandle decode)
{
    if (!decode.isArray() || decode.getArrayNItems() != 8)
        return false;
    for (int i = 0; i < 8; ++i) {
        QPDFObjectHandle v = decode.getArrayItem(i);
        if (!v.isNumber() || v.getNumericValue() != (i % 2 == 0 ? 1.0 : 0.0))
            return false;
    }
    return true;
}

// CMYK samples (4 bytes a pixel) scaled to w x h: the first three channels as one RGB picture
// and the fourth as a grey one, so that no channel is taken for alpha.
std::string resizedCmyk(const std::string& pixels, int width, int height, int w, int h)
{
    if (width == w && height == h)
        return pixels;
    QImage three(width, height, QImage::Format_RGB888);
    QImage fourth(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        const uchar* in = reinterpret_cast<const uchar*>(pixels.data()) + qsizetype(y) * width * 4;
        uchar* a = three.scanLine(y);
        uchar* b = fourth.scanLine(y);
        for (int x = 0; x < width; ++x) {
            a[3 * x] = in[4 * x];
            a[3 * x + 1] = in[4 * x + 1];
            a[3 * x + 2] = in[4 * x + 2];
            b[x] = in[4 * x + 3];
        }
    }
    three = resized(three, w, h);
    fourth = resized(fourth, w, h);
    std::string out(size_t(w) * size_t(h) * 4, '\0');
    for (int y = 0; y < h; ++y) {
        const uchar* a = three.constScanLine(y);
        const uchar* b = fourth.constScanLine(y);
        uchar* o = reinterpret_cast<uchar*>(out.data()) + qsizetype(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            o[4 * x] = a[3 * x];
            o[4 * x + 1] = a[3 * x + 1];
            o[4 * x + 2] = a[3 * x + 2];
            o[4 * x + 3] = b[x];
        }
    }
    return out;
}

// CMYK samples as a CMYK JPEG that keeps the values as they are (with Adobe's marker, as libjpeg
// writes CMYK); empty on failure.
QByteArray cmykJpegBytes(const std::string& samples, int w, int h, int quality)
{
    struct Quality : Pl_DCT::CompressConfig {
        int value = 75;
        void apply(jpeg_compress_struct* info) override
        {
            jpeg_set_quality(info, value, TRUE);
            info->optimize_coding = TRUE;
        }
    } config;
    config.value = std::clamp(quality, 1, 100);
    try {
        Pl_Buffer buffer("cmyk jpeg");
        Pl_DCT dct("cmyk jpeg", &buffer, JDIMENSION(w), JDIMENSION(h), 4, JCS_CMYK, &config);
        dct.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
        dct.finish();
        const std::shared_ptr<Buffer> bytes = buffer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(bytes->getBuffer()), qsizetype(bytes->getSize()));
    } catch (const std::exception&) {
        return QByteArray();
    }
}

// Works on one picture; every test that fails leaves it untouched and uncounted.
void recompress(QPDFObjectHandle x, double ppi, const CompressOptions& options, CompressReport* report)
{
    if (!x.isStream())
        return;
    QPDFObjectHandle dict = x.getDict();
    if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue())
        return;
    const bool jpeg = isJpeg(dict.getKey("/Filter"));
    // A CMYK JPEG is stored again as CMYK with its samples as they are, so its decode array
    // (the inverted one Adobe's JPEGs need, or none) keeps its meaning.
    const bool cmyk = jpeg && isCmyk(dict.getKey("/ColorSpace"))
        && (!dict.hasKey("/Decode") || isInvertedCmykDecode(dict.getKey("/Decode")));
    if (intOf(dict.getKey("/BitsPerComponent")) != 8 || (dict.hasKey("/Decode") && !cmyk) || dict.hasKey("/Mask"))
        return;
    const int components = cmyk ? 4 : jpegComponents(dict.getKey("/ColorSpace"));
    if (components == 0)
        return;
    const int w = intOf(dict.getKey("/Width"));
    const int h = intOf(dict.getKey("/Height"));
    if (w < 16 || h < 16)
        return;
    const double scale = ppi > options.abovePpi ? options.targetPpi / ppi : 1.0;
    if (!(scale < 1 || (jpeg && options.jpegAgain) || (!jpeg && options.losslessAsJpeg)))
        return;
    const qint64 stored = qint64(x.getRawStreamData()->getSize());
    std::string pixels;
    if (!decodeExactly(x, qint64(w) * h * components, &pixels))
        return;
    const double f = std::min(scale, 1.0);
    const int newW = scaledSide(w, f);
    const int newH = scaledSide(h, f);
    QByteArray encoded;
    if (cmyk) {
        encoded = cmykJpegBytes(resizedCmyk(pixels, w, h, newW, newH), newW, newH, options.jpegQuality);
    } else {
        const QImage image(reinterpret_cast<const uchar*>(pixels.data()), w, h, qsizetype(w) * components,
                           components == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        encoded = jpegBytes(resized(image, newW, newH), options.jpegQuality);
    }
    if (encoded.isEmpty() || double(encoded.size()) > 0.9 * double(stored)) {
        ++report->picturesKept;
        return;
    }
    x.replaceStreamData(encoded.toStdString(), QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(newW));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(newH));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.removeKey("/DecodeParms");
    if (newW != w || newH != h)
        scaleSoftMask(dict, QSize(w, h), QSize(newW, newH));
    ++report->picturesReduced;
    report->pictureBytesBefore += stored;
    report->pictureBytesAfter += encoded.size();
}

int removeKey(QPDFObjectHandle dict, const char* key)
{
    if (!dict.isDictionary() || !dict.hasKey(key))
        return 0;
    dict.removeKey(key);
    return 1;
}

// Raises qpdf's library-wide Flate level for one write and puts the default back whatever happens.
struct MaximumFlate {
    MaximumFlate() { Pl_Flate::setCompressionLevel(9); }
    ~MaximumFlate() { Pl_Flate::setCompressionLevel(-1); }
    MaximumFlate(const MaximumFlate&) = delete;
    MaximumFlate& operator=(const MaximumFlate&) = delete;
};

QByteArray writeCompressed(QPDF& pdf, const CompressOptions& options)
{
    const MaximumFlate level;
    readyForWriting(pdf);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setCompressStreams(true);
    writer.setDecodeLevel(qpdf_dl_generalized);
    writer.setRecompressFlate(true);
    writer.setObjectStreamMode(options.objectStreams ? qpdf_o_generate : qpdf_o_preserve);
    writer.setLinearization(options.fastWebView);
    // The copy keeps the document's security: qpdf drops it on its own once streams are decoded.
    if (pdf.isEncrypted())
        writer.copyEncryptionParameters(pdf);
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

} // namespace

QByteArray jpegBytes(const QImage& image, int quality)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);
    return writer.write(image) ? jpeg : QByteArray();
}

QByteArray compress(const QByteArray& bytes, const QByteArray& password, const CompressOptions& options,
                    CompressReport* report, QString* error)
{
    CompressReport counted;
    counted.bytesBefore = bytes.size();
    QByteArray result;
    try {
        QPDF pdf;
        loadBytes(pdf, bytes, password);
        const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();

        Placements placements;
        for (QPDFObjectHandle page : pages) {
            int formBudget = kMaxFormParsesPerPage;
            try {
                PlacementReader reader(QPDFPageObjectHelper(page).getAttribute("/Resources", false), QTransform(),
                                       &placements, 0, &formBudget);
                QPDFPageObjectHelper(page).parseContents(&reader);
            } catch (const std::exception&) {
                // The placements read before the damage stay.
            }
        }
        // The map is ordered by object number: pictures are looked at in ascending object order.
        for (const auto& [og, ppi] : placements)
            recompress(pdf.getObjectByObjGen(og), ppi, options, &counted);

        if (options.subsetEmbeddedFonts) {
            QString fontNotes;
            counted.fontsSubset = subsetFonts(pdf, {QStringLiteral("*")}, &fontNotes);
            if (!fontNotes.isEmpty())
                counted.notes.append(fontNotes);
        }
        QPDFObjectHandle root = pdf.getRoot();
        if (options.removeExtras) {
            for (QPDFObjectHandle page : pages) {
                counted.extrasRemoved += removeKey(page, "/Thumb");
                counted.extrasRemoved += removeKey(page, "/PieceInfo");
            }
            counted.extrasRemoved += removeKey(root, "/PieceInfo");
        }
        if (options.removeMetadata)
            counted.extrasRemoved += removeKey(root, "/Metadata");

        result = writeCompressed(pdf, options);
        // qpdf can write a copy of a damaged file that it cannot read again (a cross-reference
        // stream without proper /W and /Index): such a copy is no copy.
        QPDF check;
        loadBytes(check, result, password);
        if (check.getAllPages().size() != pages.size())
            throw std::runtime_error("the written copy does not read back with its pages");
    } catch (const std::exception& e) {
        const QString reason = QString::fromLocal8Bit(e.what());
        if (error)
            *error = QStringLiteral("The file couldn't be compressed: %1").arg(reason);
        Log::write(QStringLiteral("qpdf.log"), QStringLiteral("compress failed: %1").arg(reason));
        if (report)
            *report = counted;
        return {};
    }
    counted.bytesAfter = result.size();
    if (result.size() >= bytes.size() && !options.fastWebView) {
        result = bytes;
        counted.bytesAfter = counted.bytesBefore;
        counted.notes.append(QStringLiteral("already compact"));
    }
    Log::write(QStringLiteral("qpdf.log"), QStringLiteral("compress: %1 -> %2 bytes, %3 pictures (%4 kept), %5 fonts subset")
                                               .arg(counted.bytesBefore)
                                               .arg(counted.bytesAfter)
                                               .arg(counted.picturesReduced)
                                               .arg(counted.picturesKept)
                                               .arg(counted.fontsSubset));
    if (report)
        *report = counted;
    return result;
}

} // namespace QpdfTools
