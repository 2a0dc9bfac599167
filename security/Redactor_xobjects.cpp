#include "Redactor_p.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_DCT.hh>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

// The XObjects of the content filter: forms are filtered recursively and replaced by filtered
// copies; pictures partly under a mark are rewritten with the samples there overwritten; what
// cannot be examined or rewritten is removed whole.

namespace Redactor {
namespace {

// Forms nested deeper than this are not opened.
constexpr int kMaxFormDepth = 13;

const char* const kPictureNote = "A picture under a mark couldn't be changed (it is stored as %1), so it was removed whole.";
const char* const kDrawingNote = "A drawing under a mark couldn't be examined, so it was removed whole.";

// A dictionary number as an int: truncated; `fallback` when missing; 0 when not a finite number
// within the range of an int (a size that large is not worked on).
int intValue(QPDFObjectHandle object, int fallback)
{
    if (object.isNull())
        return fallback;
    if (!object.isNumber())
        return 0;
    const double value = std::trunc(object.getNumericValue());
    if (!std::isfinite(value) || value < -2147483647.0 || value > 2147483647.0)
        return 0;
    return int(value);
}

// Bytes per row and in all of decoded picture data, or false when they pass `limit`.
bool decodedSize(int width, int height, int components, int bits, quint64 limit, quint64& rowBytes, quint64& total)
{
    if (width <= 0 || height <= 0 || components <= 0 || bits <= 0)
        return false;
    const quint64 bitsPerRow = quint64(components) * quint64(bits);   // below 2^36
    if (bitsPerRow > (limit * 8 + 7) / quint64(width))
        return false;
    rowBytes = (bitsPerRow * quint64(width) + 7) / 8;
    if (rowBytes > limit / quint64(height))
        return false;
    total = rowBytes * quint64(height);
    return true;
}

// The one filter of a stream (a name, or an array of one name); empty for none or several.
std::string onlyFilter(QPDFObjectHandle stream)
{
    QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1)
        filter = filter.getArrayItem(0);
    return nameOf(filter);
}

std::string rawData(QPDFObjectHandle stream)
{
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    return raw ? std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()) : std::string();
}

// The samples of a JPEG picture that qpdf leaves alone because of decode parameters the filter
// does not take (recognisers write /Columns and /Predictor there), decoded as qpdf decodes JPEG.
bool decodeJpegPicture(QPDFObjectHandle stream, quint64 limit, std::string& data)
{
    data.clear();
    if (onlyFilter(stream) != "/DCTDecode")
        return false;
    try {
        const std::string encoded = rawData(stream);
        CappedSink sink(data, limit);
        Pl_DCT decode("picture", &sink);
        decode.write(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
        decode.finish();
        return !data.empty();
    } catch (const std::exception&) {
        data.clear();
        return false;
    }
}

// A picture's samples: every filter qpdf knows undone, or a JPEG or bi-level fax picture decoded
// here.
bool decodePicture(QPDFObjectHandle stream, int width, int height, quint64 limit, std::string& data)
{
    return decodeStream(stream, qpdf_dl_all, limit, data) || decodeJpegPicture(stream, limit, data)
        || decodeFaxPicture(stream, width, height, limit, data);
}

// The quality a JPEG was written at, as the IJG scale of its first quantization table against the
// standard luminance table; 0 when it has none.
int jpegQuality(const std::string& jpeg)
{
    static const int standard[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    auto byte = [&](size_t at) { return at < jpeg.size() ? static_cast<unsigned char>(jpeg[at]) : 0u; };
    size_t at = 2;
    while (at + 4 <= jpeg.size() && byte(at) == 0xff) {
        const unsigned marker = byte(at + 1);
        const size_t length = size_t(byte(at + 2)) << 8 | byte(at + 3);
        if (marker == 0xda || length < 2)
            break;
        if (marker == 0xdb && length >= 67) {
            const bool wide = (byte(at + 4) >> 4) != 0;
            double sum = 0, reference = 0;
            for (size_t i = 0; i < 64; ++i) {
                sum += wide ? double(byte(at + 5 + 2 * i) << 8 | byte(at + 6 + 2 * i)) : double(byte(at + 5 + i));
                reference += standard[i];
            }
            const double scale = sum * 100 / reference;
            const double quality = scale <= 100 ? (200 - scale) / 2 : 5000 / scale;
            return int(std::clamp(std::lround(quality), 1L, 100L));
        }
        at += 2 + length;
    }
    return 0;
}

class JpegQuality : public Pl_DCT::CompressConfig
{
public:
    explicit JpegQuality(int quality) : m_quality(quality) {}
    void apply(jpeg_compress_struct* info) override { jpeg_set_quality(info, m_quality, TRUE); }

private:
    int m_quality;
};

// A JPEG picture of grey or RGB samples, rewritten, is stored as JPEG again at the quality it had:
// the samples encoded, or empty when the picture is stored otherwise (and left to the writer,
// which compresses it).
std::string asBefore(QPDFObjectHandle original, const std::string& samples, int width, int height, int components,
                     int bits)
{
    if (onlyFilter(original) != "/DCTDecode" || bits != 8 || (components != 1 && components != 3))
        return {};
    try {
        const int quality = jpegQuality(rawData(original));
        if (quality <= 0)
            return {};
        std::string encoded;
        CappedSink sink(encoded, quint64(samples.size()) + (quint64(1) << 20));
        JpegQuality config(quality);
        Pl_DCT encode("picture", &sink, JDIMENSION(width), JDIMENSION(height), components,
                      components == 1 ? JCS_GRAYSCALE : JCS_RGB, &config);
        encode.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
        encode.finish();
        return encoded;
    } catch (const std::exception&) {
        return {};
    }
}

bool supportedDepth(int bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Sets one component (index `at` among all components of the data, counted from a row's start)
// to `value`.
void setComponent(std::string& data, quint64 rowStart, quint64 at, int bits, unsigned value)
{
    if (bits == 8) {
        data[size_t(rowStart + at)] = char(value);
    } else if (bits == 16) {
        data[size_t(rowStart + at * 2)] = char(value >> 8);
        data[size_t(rowStart + at * 2 + 1)] = char(value & 0xff);
    } else {
        const quint64 bit = at * quint64(bits);
        const size_t byte = size_t(rowStart + bit / 8);
        const int shift = 8 - bits - int(bit % 8);
        const unsigned mask = ((1u << bits) - 1) << shift;
        const auto old = static_cast<unsigned char>(data[byte]);
        data[byte] = char((old & ~mask) | ((value << shift) & mask));
    }
}

int componentsOf(QPDFObjectHandle colorSpace, QPDFObjectHandle resources, std::set<std::string>& seen)
{
    if (colorSpace.isName()) {
        const std::string name = colorSpace.getName();
        if (name == "/DeviceGray" || name == "/CalGray" || name == "/G")
            return 1;
        if (name == "/DeviceRGB" || name == "/CalRGB" || name == "/RGB")
            return 3;
        if (name == "/DeviceCMYK" || name == "/CMYK")
            return 4;
        // A name met a second time refers back to itself.
        if (!seen.insert(name).second || !resources.isDictionary())
            return 0;
        QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
        if (!spaces.isDictionary() || !spaces.hasKey(name))
            return 0;
        return componentsOf(spaces.getKey(name), resources, seen);
    }
    if (!colorSpace.isArray() || colorSpace.getArrayNItems() < 1)
        return 0;
    const std::string family = nameOf(colorSpace.getArrayItem(0));
    if (family == "/ICCBased") {
        if (colorSpace.getArrayNItems() < 2)
            return 0;
        QPDFObjectHandle profile = colorSpace.getArrayItem(1);
        QPDFObjectHandle n = profile.isStream() ? profile.getDict().getKey("/N") : QPDFObjectHandle::newNull();
        if (!n.isNumber())
            return 3;
        const double value = std::trunc(n.getNumericValue());
        return std::isfinite(value) && value > 0 && value <= 32 ? int(value) : 0;
    }
    if (family == "/Indexed" || family == "/I" || family == "/Separation" || family == "/CalGray")
        return 1;
    if (family == "/DeviceN") {
        QPDFObjectHandle names = colorSpace.getArrayNItems() >= 2 ? colorSpace.getArrayItem(1) : QPDFObjectHandle();
        return names.isArray() ? names.getArrayNItems() : 0;
    }
    if (family == "/CalRGB" || family == "/Lab")
        return 3;
    return 0;
}

// A copy of `stream` holding `data` without a filter, with every key of its dictionary but those
// of `leftOut`.
QPDFObjectHandle copyWithData(QPDF& pdf, QPDFObjectHandle stream, std::string data,
                              std::initializer_list<const char*> leftOut)
{
    QPDFObjectHandle copy = pdf.newStream(std::move(data));
    QPDFObjectHandle dict = copy.getDict();
    QPDFObjectHandle original = stream.getDict();
    for (const std::string& key : original.getKeys()) {
        if (std::find_if(leftOut.begin(), leftOut.end(), [&](const char* k) { return key == k; }) == leftOut.end())
            dict.replaceKey(key, original.getKey(key));
    }
    return copy;
}

// The soft mask or the stencil mask of a rewritten picture with its samples under the marks
// overwritten (a soft mask opaque, a stencil painting); null when it cannot be read or changed.
QPDFObjectHandle redactMask(FilterContext& context, QPDFObjectHandle mask, const GraphicsState& state, bool stencil)
{
    try {
        QPDFObjectHandle dict = mask.getDict();
        const int width = intValue(dict.getKey("/Width"), 0);
        const int height = intValue(dict.getKey("/Height"), 0);
        const int bits = stencil ? 1 : intValue(dict.getKey("/BitsPerComponent"), 8);
        // A stencil paints where its samples are 0, or 1 when its /Decode is [1 0]: the covered
        // area is painted, so the black over it shows.
        bool fillMaximum = !stencil;
        if (stencil) {
            QPDFObjectHandle decode = dict.getKey("/Decode");
            fillMaximum = decode.isArray() && decode.getArrayNItems() >= 1 && decode.getArrayItem(0).isNumber()
                       && decode.getArrayItem(0).getNumericValue() >= 0.5;
        }
        quint64 rowBytes = 0, total = 0;
        if (!supportedDepth(bits) || !decodedSize(width, height, 1, bits, context.decodeLimit, rowBytes, total))
            return QPDFObjectHandle();
        std::string data;
        if (!decodePicture(mask, width, height, context.decodeLimit, data)
            || !blankSamples(data, width, height, 1, bits, false, state.ctm, *context.job, fillMaximum))
            return QPDFObjectHandle();
        return copyWithData(*context.pdf, mask, std::move(data),
                            {"/Length", "/Filter", "/DecodeParms", "/DL", "/Alternates", "/OPI"});
    } catch (const std::exception&) {
        return QPDFObjectHandle();
    }
}

void noteRemovedPicture(FilterContext& context, QPDFObjectHandle image)
{
    QPDFObjectHandle filter = image.isStream() ? image.getDict().getKey("/Filter") : QPDFObjectHandle::newNull();
    std::string stored;
    try {
        stored = filter.unparseResolved();
    } catch (const std::exception&) {
        stored = "null";
    }
    ++context.stats->imagesRemoved;
    context.stats->notes.append(QString::fromLatin1(kPictureNote).arg(QString::fromStdString(stored)));
}

// Whether a form that cannot be examined must go: marks apply and its box meets one. A form
// without a usable box may draw anywhere, so it meets every mark.
// The context of a stream drawn inside another (a form, a pattern's cell, a glyph procedure): the
// outer walk's document, limits and shared state, with fonts and names of its own.
FilterContext nestedContext(const FilterContext& outer, const PageJob* job, PageStats* stats, bool hidden)
{
    FilterContext inner;
    inner.pdf = outer.pdf;
    inner.job = job;
    inner.stats = stats;
    inner.decodeLimit = outer.decodeLimit;
    inner.hidden = hidden;
    inner.shared = outer.shared;
    return inner;
}

// The resources a nested stream draws with, as a private copy: its own, else those of the stream
// it is drawn in.
QPDFObjectHandle nestedResources(QPDFObjectHandle own, QPDFObjectHandle around)
{
    return own.isDictionary()      ? own.shallowCopy()
           : around.isDictionary() ? around.shallowCopy()
                                   : QPDFObjectHandle::newDictionary();
}

bool unexaminedFormUnderMark(const PageJob& job, const QRectF& box)
{
    if (!job.redact || job.rects.isEmpty())
        return false;
    if (!(box.width() > 0 && box.height() > 0))
        return true;
    return overlapsMarks(box, job);
}

XObjectAnswer removeUnexaminedForm(FilterContext& context)
{
    if (context.hidden && context.job->checking)
        ++context.stats->hiddenGlyphs;
    ++context.stats->imagesRemoved;
    context.stats->notes.append(QString::fromLatin1(kDrawingNote));
    return XObjectAnswer::Remove;
}

bool outsideCropBox(const PageJob& job, const QRectF& box)
{
    const QRectF crop = job.cropBox.normalized();
    return crop.width() > 0 && crop.height() > 0 && !box.adjusted(-0.5, -0.5, 0.5, 0.5).intersects(crop);
}

// Replace: `copy` is the form filtered, a new indirect stream not yet entered anywhere.
XObjectAnswer filterForm(FilterContext& context, const GraphicsState& state, QPDFObjectHandle form,
                         QPDFObjectHandle& copy)
{
    const PageJob& job = *context.job;
    QPDFObjectHandle dict = form.getDict();
    GraphicsState inner = state;
    inner.ctm = matrixFromArray(dict.getKey("/Matrix")) * state.ctm;
    const QRectF box = inner.ctm.mapRect(rectFromArray(dict.getKey("/BBox")));
    const bool hasBox = box.width() > 0 && box.height() > 0;

    const QPDFObjGen identity = form.getObjGen();
    if (context.depth >= kMaxFormDepth || (context.formsOnStack && context.formsOnStack->count(identity) > 0))
        return unexaminedFormUnderMark(job, box) ? removeUnexaminedForm(context) : XObjectAnswer::Keep;

    if (hasBox) {
        if (outsideCropBox(job, box))
            return XObjectAnswer::Remove;
        if (job.redact && !overlapsMarks(box, job) && job.hiddenLayers.empty()
            && !job.removeHiddenText)
            return XObjectAnswer::Keep;
    }

    std::string content;
    HeldContent held(context);
    if (!held.read(form, content))
        return unexaminedFormUnderMark(job, box) ? removeUnexaminedForm(context) : XObjectAnswer::Keep;

    QPDFObjectHandle ownResources = dict.getKey("/Resources");
    context.resourcesLent = context.resourcesLent || !ownResources.isDictionary();
    QPDFObjectHandle resources = nestedResources(ownResources, context.resources);
    FilterContext innerContext = nestedContext(context, context.job, context.stats, context.hidden);
    std::set<QPDFObjGen> ownStack;
    std::set<QPDFObjGen>* stack = context.formsOnStack ? context.formsOnStack : &ownStack;
    stack->insert(identity);
    std::string out;
    bool changed = false;
    try {
        changed = filterContent(innerContext, content, resources, inner, out, context.depth + 1, stack);
    } catch (...) {
        stack->erase(identity);
        throw;
    }
    stack->erase(identity);
    if (!changed)
        return XObjectAnswer::Keep;

    // Drawn alike before, the form has its copy already.
    std::string key = out;
    key += '\0';
    key += resources.unparse();
    std::map<std::string, QPDFObjectHandle>& copies = context.formCopies[identity];
    const auto known = copies.find(key);
    if (known != copies.end()) {
        copy = known->second;
        ++context.stats->groups;
        return XObjectAnswer::Replace;
    }
    held.keep(out.size());
    // The copy leaves out what would carry the original content along: private page-piece data,
    // metadata and OPI proxies.
    copy = copyWithData(*context.pdf, form, std::move(out),
                        {"/Length", "/Filter", "/DecodeParms", "/DL", "/Resources", "/PieceInfo", "/Metadata", "/OPI"});
    copy.getDict().replaceKey("/Resources", resources);
    copies.emplace(std::move(key), copy);
    ++context.stats->groups;
    return XObjectAnswer::Replace;
}

// A form drawn at a Do: filtered, a filtered copy entered in the resources.
XObjectAnswer drawnForm(FilterContext& context, const GraphicsState& state, QPDFObjectHandle form,
                        std::string& replacement)
{
    QPDFObjectHandle copy;
    const XObjectAnswer answer = filterForm(context, state, form, copy);
    if (answer == XObjectAnswer::Replace)
        replacement = addXObjectResource(context, copy) + " Do";
    return answer;
}

XObjectAnswer filterImage(FilterContext& context, const GraphicsState& state, QPDFObjectHandle image,
                          std::string& replacement)
{
    const PageJob& job = *context.job;
    const QRectF box = state.ctm.mapRect(QRectF(0, 0, 1, 1));
    if (outsideCropBox(job, box)) {
        ++context.stats->imagesRemoved;
        return XObjectAnswer::Remove;
    }
    // A check looks for text, which a picture does not hold.
    if (!job.redact || job.checking || !overlapsMarks(box, job))
        return XObjectAnswer::Keep;
    QPDFObjectHandle rewritten;
    try {
        rewritten = redactImage(context, image, state);
    } catch (const std::exception&) {
        rewritten = QPDFObjectHandle();
    }
    if (!rewritten.isInitialized() || !rewritten.isStream()) {
        noteRemovedPicture(context, image);
        return XObjectAnswer::Remove;
    }
    replacement = addXObjectResource(context, rewritten) + " Do";
    ++context.stats->images;
    return XObjectAnswer::Replace;
}

// The marks of `job` as they fall on the one cell of a tiling pattern that the pattern's content
// draws, in page space: the cell drawn at `toPage` (pattern space to page space) repeats every
// `xStep` and `yStep`, so a mark over any copy of the cell is a mark over the cell. Where the
// copies are too many to list, or the steps or the matrix are unusable, the whole cell.
QList<QRectF> marksOnTheCell(const PageJob& job, const QTransform& toPage, const QRectF& cell, double xStep,
                             double yStep)
{
    constexpr qint64 kMostCopies = 4096;
    const QList<QRectF> whole{toPage.mapRect(cell)};
    bool invertible = false;
    const QTransform toPattern = toPage.inverted(&invertible);
    xStep = std::abs(xStep);
    yStep = std::abs(yStep);
    if (!invertible || !std::isfinite(xStep) || !std::isfinite(yStep) || xStep < 1e-3 || yStep < 1e-3
        || cell.isEmpty())
        return whole;
    QList<QRectF> rects;
    for (const QRectF& mark : job.rects) {
        const QRectF p = toPattern.mapRect(mark);
        const double i0 = std::floor((p.left() - cell.right()) / xStep), i1 = std::ceil((p.right() - cell.left()) / xStep);
        const double j0 = std::floor((p.top() - cell.bottom()) / yStep), j1 = std::ceil((p.bottom() - cell.top()) / yStep);
        if (!std::isfinite(i0) || !std::isfinite(i1) || !std::isfinite(j0) || !std::isfinite(j1)
            || (i1 - i0 + 1) * (j1 - j0 + 1) > double(kMostCopies))
            return whole;
        for (double i = i0; i <= i1; ++i) {
            for (double j = j0; j <= j1; ++j) {
                const QRectF onCell = p.translated(-i * xStep, -j * yStep).intersected(cell);
                if (onCell.width() > 0 && onCell.height() > 0)
                    rects.append(toPage.mapRect(onCell));
            }
        }
    }
    return rects;
}

// The glyph names of a Type 3 font's codes, as its /Encoding /Differences gives them.
std::map<unsigned, std::string> type3GlyphNames(QPDFObjectHandle font)
{
    std::map<unsigned, std::string> names;
    QPDFObjectHandle encoding = font.isDictionary() ? font.getKey("/Encoding") : QPDFObjectHandle::newNull();
    QPDFObjectHandle differences = encoding.isDictionary() ? encoding.getKey("/Differences") : QPDFObjectHandle::newNull();
    if (differences.isArray()) {
        long long code = -1;
        for (QPDFObjectHandle item : differences.aitems()) {
            if (item.isInteger())
                code = item.getIntValue();
            else if (item.isName() && code >= 0 && code < 256)
                names[unsigned(code++)] = item.getName();
        }
    }
    return names;
}

QPDFObjectHandle fontResource(const FilterContext& context, const std::string& name)
{
    QPDFObjectHandle resources = context.resources;
    QPDFObjectHandle fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
    return fonts.isDictionary() && !name.empty() ? fonts.getKey(name) : QPDFObjectHandle::newNull();
}

// The procedures the code may draw: the one /Differences names, or every one when it names none.
std::vector<QPDFObjectHandle> glyphProceduresOf(QPDFObjectHandle font, unsigned code)
{
    std::vector<QPDFObjectHandle> found;
    QPDFObjectHandle procs = font.isDictionary() ? font.getKey("/CharProcs") : QPDFObjectHandle::newNull();
    if (!procs.isDictionary())
        return found;
    const std::map<unsigned, std::string> names = type3GlyphNames(font);
    const auto named = names.find(code);
    if (named != names.end()) {
        QPDFObjectHandle procedure = procs.getKey(named->second);
        if (procedure.isStream())
            found.push_back(procedure);
        return found;
    }
    for (auto [name, procedure] : procs.ditems()) {
        if (procedure.isStream())
            found.push_back(procedure);
    }
    return found;
}

// Walks one glyph procedure of `font` under `job`, its glyph space mapped by `ctm`, as a pattern's
// cell is walked: with the font's resources (or those of the stream showing the glyph), counting
// into `stats`, growing `painted` when given. False when it cannot be examined.
bool walkGlyphProcedure(FilterContext& context, QPDFObjectHandle font, QPDFObjectHandle procedure, const PageJob& job,
                        PageStats& stats, const QTransform& ctm, QRectF* painted)
{
    const QPDFObjGen identity = procedure.getObjGen();
    std::string content;
    HeldContent held(context);
    if (context.depth >= kMaxFormDepth || (context.formsOnStack && context.formsOnStack->count(identity) > 0)
        || !held.read(procedure, content))
        return false;
    QPDFObjectHandle resources = nestedResources(font.getKey("/Resources"), context.resources);
    FilterContext inner = nestedContext(context, &job, &stats, true);
    inner.painted = painted;
    std::set<QPDFObjGen> ownStack;
    std::set<QPDFObjGen>* stack = context.formsOnStack ? context.formsOnStack : &ownStack;
    GraphicsState state;
    state.ctm = ctm;
    std::string out;
    stack->insert(identity);
    try {
        filterContent(inner, content, resources, state, out, context.depth + 1, stack);
    } catch (...) {
        stack->erase(identity);
        throw;
    }
    stack->erase(identity);
    return !inner.unreadable;
}

} // namespace

QRectF type3GlyphReach(FilterContext& context, const std::string& fontName, unsigned code)
{
    const auto key = std::make_pair(fontName, code);
    const auto known = context.glyphReach.find(key);
    if (known != context.glyphReach.end())
        return known->second;
    if (!context.shared)
        context.shared = std::make_shared<WalkShared>();
    QPDFObjectHandle font = fontResource(context, fontName);
    QRectF reach;
    try {
        for (QPDFObjectHandle procedure : glyphProceduresOf(font, code)) {
            // A procedure draws the same wherever it is shown: it is measured once in a walk.
            std::map<QPDFObjGen, QRectF>& measured = context.shared->procedureReach;
            const auto once = measured.find(procedure.getObjGen());
            QRectF painted;
            if (once != measured.end()) {
                painted = once->second;
            } else {
                const PageJob nothing;
                PageStats ignored;
                if (!walkGlyphProcedure(context, font, procedure, nothing, ignored, QTransform(), &painted))
                    painted = rectFromArray(font.getKey("/FontBBox"));
                measured.emplace(procedure.getObjGen(), painted);
            }
            reach = reach.isNull() ? painted : painted.isNull() ? reach : reach.united(painted);
        }
    } catch (const ContentTooLarge&) {
        throw;
    } catch (const std::exception&) {
        reach = rectFromArray(font.getKey("/FontBBox"));
    }
    context.glyphReach.emplace(key, reach);
    return reach;
}

void readGlyphProcedures(FilterContext& context, const std::string& fontName, unsigned code, const QTransform& toPage)
{
    // Glyphs that show glyphs nest: without a bound a small file could keep the check busy for ages.
    constexpr int kMostReads = 5000;
    if (!context.shared)
        context.shared = std::make_shared<WalkShared>();
    QPDFObjectHandle font = fontResource(context, fontName);
    try {
        for (QPDFObjectHandle procedure : glyphProceduresOf(font, code)) {
            if (++context.shared->procedureReads > kMostReads) {
                ++context.stats->hiddenGlyphs;
                return;
            }
            if (!walkGlyphProcedure(context, font, procedure, *context.job, *context.stats, toPage, nullptr))
                ++context.stats->hiddenGlyphs;
        }
    } catch (const ContentTooLarge&) {
        throw;
    } catch (const std::exception&) {
        ++context.stats->hiddenGlyphs;
    }
}

bool filterPatterns(FilterContext& context, const QTransform& base)
{
    const PageJob& job = *context.job;
    if (!job.redact || job.rects.isEmpty() || !context.resources.isDictionary())
        return false;
    QPDFObjectHandle patterns = context.resources.getKey("/Pattern");
    if (!patterns.isDictionary())
        return false;
    QPDFObjectHandle copy;   // the private /Pattern dictionary, made on the first change
    for (const std::string& name : patterns.getKeys()) {
        QPDFObjectHandle pattern = patterns.getKey(name);
        if (!pattern.isStream())
            continue;
        QPDFObjectHandle dict = pattern.getDict();
        if (intValue(dict.getKey("/PatternType"), 0) != 1)
            continue;   // a shading pattern draws no content of its own
        // The pattern's matrix maps its space to that of the page or form whose resources hold it.
        const QTransform toPage = matrixFromArray(dict.getKey("/Matrix")) * base;
        const QRectF cell = rectFromArray(dict.getKey("/BBox"));
        auto number = [&dict](const char* key) {
            QPDFObjectHandle value = dict.getKey(key);
            return value.isNumber() ? value.getNumericValue() : 0.0;
        };
        // Only where this stream painted with the pattern do its cells show.
        const auto painted = context.patternAreas.find(name);
        if (painted == context.patternAreas.end())
            continue;
        PageJob cellJob = job;
        cellJob.rects.clear();
        // A turned mark counts as its bounding box over a cell: what the cell draws repeats.
        cellJob.quads.clear();
        for (const QRectF& mark : job.rects) {
            for (const QRectF& area : painted->second) {
                const QRectF shown = mark.intersected(area.normalized());
                if (shown.width() > 0 && shown.height() > 0)
                    cellJob.rects.append(shown);
            }
        }
        if (cellJob.rects.isEmpty())
            continue;
        cellJob.rects = marksOnTheCell(cellJob, toPage, cell, number("/XStep"), number("/YStep"));
        if (!overlapsAny(toPage.mapRect(cell), cellJob.rects.constData(), cellJob.rects.size()))
            continue;
        std::string content;
        std::string out;
        QPDFObjectHandle resources = dict.getKey("/Resources").isDictionary() ? dict.getKey("/Resources").shallowCopy()
                                                                               : QPDFObjectHandle::newDictionary();
        const QPDFObjGen identity = pattern.getObjGen();
        bool changed = false;
        HeldContent held(context);
        if (context.depth >= kMaxFormDepth || (context.formsOnStack && context.formsOnStack->count(identity) > 0)
            || !held.read(pattern, content)) {
            // A cell under a mark that cannot be examined is left empty.
            context.stats->notes.append(QString::fromLatin1(kDrawingNote));
            if (job.checking)
                ++context.stats->hiddenGlyphs;
            changed = true;
        } else {
            FilterContext inner = nestedContext(context, &cellJob, context.stats, true);
            std::set<QPDFObjGen> ownStack;
            std::set<QPDFObjGen>* stack = context.formsOnStack ? context.formsOnStack : &ownStack;
            GraphicsState state;
            state.ctm = toPage;
            stack->insert(identity);
            try {
                changed = filterContent(inner, content, resources, state, out, context.depth + 1, stack);
            } catch (...) {
                stack->erase(identity);
                throw;
            }
            stack->erase(identity);
        }
        if (!changed)
            continue;
        held.keep(out.size());
        QPDFObjectHandle replaced = copyWithData(*context.pdf, pattern, std::move(out),
                                                 {"/Length", "/Filter", "/DecodeParms", "/DL", "/Resources"});
        replaced.getDict().replaceKey("/Resources", resources);
        if (!copy.isInitialized()) {
            copy = patterns.shallowCopy();
            context.resources.replaceKey("/Pattern", copy);
        }
        copy.replaceKey(name, replaced);
        ++context.stats->groups;
    }
    return copy.isInitialized();
}

bool pruneType3Glyphs(FilterContext& context)
{
    if (context.type3Removed.empty() || context.resourcesLent || !context.resources.isDictionary())
        return false;
    QPDFObjectHandle fonts = context.resources.getKey("/Font");
    if (!fonts.isDictionary())
        return false;
    QPDFObjectHandle copy;   // the private /Font dictionary, made on the first change
    for (const auto& [name, removed] : context.type3Removed) {
        QPDFObjectHandle font = fonts.getKey(name);
        QPDFObjectHandle procs = font.isDictionary() ? font.getKey("/CharProcs") : QPDFObjectHandle::newNull();
        if (!procs.isDictionary())
            continue;
        // A kept code that /Differences does not name may draw any procedure, so then none goes.
        const std::map<unsigned, std::string> glyphNames = type3GlyphNames(font);
        const auto kept = context.type3Kept.find(name);
        std::set<std::string> keptNames;
        bool keptUnnamed = false;
        if (kept != context.type3Kept.end()) {
            for (unsigned code : kept->second) {
                const auto named = glyphNames.find(code);
                if (named == glyphNames.end())
                    keptUnnamed = true;
                else
                    keptNames.insert(named->second);
            }
        }
        if (keptUnnamed)
            continue;
        if (kept == context.type3Kept.end() || kept->second.empty()) {
            // No glyph of the font is left: it keeps what a text-showing operator needs to stand,
            // nothing that names or spells what it drew.
            QPDFObjectHandle fontCopy = font.shallowCopy();
            fontCopy.replaceKey("/CharProcs", QPDFObjectHandle::newDictionary());
            fontCopy.replaceKey("/Encoding", QPDFObjectHandle::parse("<< /Type /Encoding /Differences [] >>"));
            fontCopy.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
            for (const char* key : {"/ToUnicode", "/Name", "/FontDescriptor"})
                fontCopy.removeKey(key);
            if (!copy.isInitialized()) {
                copy = fonts.shallowCopy();
                context.resources.replaceKey("/Font", copy);
            }
            copy.replaceKey(name, context.pdf->makeIndirectObject(fontCopy));
            ++context.stats->groups;
            continue;
        }
        QPDFObjectHandle procsCopy;
        std::set<std::string> emptied;
        for (unsigned code : removed) {
            const auto named = glyphNames.find(code);
            if (named == glyphNames.end() || keptNames.count(named->second) > 0
                || !procs.getKey(named->second).isStream())
                continue;
            if (!procsCopy.isInitialized())
                procsCopy = procs.shallowCopy();
            procsCopy.replaceKey(named->second, context.pdf->newStream("0 0 d0"));
            emptied.insert(named->second);
        }
        if (!procsCopy.isInitialized())
            continue;
        QPDFObjectHandle fontCopy = font.shallowCopy();
        fontCopy.replaceKey("/CharProcs", procsCopy);
        // The text of the emptied glyphs leaves the font's ToUnicode map with them.
        if (fontCopy.getKey("/ToUnicode").isStream()) {
            ToUnicode map = readToUnicode(fontCopy.getKey("/ToUnicode"));
            for (auto it = map.chars.begin(); it != map.chars.end();) {
                const auto named = glyphNames.find(it->first);
                it = named != glyphNames.end() && emptied.count(named->second) > 0 ? map.chars.erase(it) : std::next(it);
            }
            fontCopy.replaceKey("/ToUnicode", context.pdf->newStream(writeToUnicode(map)));
        }
        if (!copy.isInitialized()) {
            copy = fonts.shallowCopy();
            context.resources.replaceKey("/Font", copy);
        }
        copy.replaceKey(name, context.pdf->makeIndirectObject(fontCopy));
        ++context.stats->groups;
    }
    return copy.isInitialized();
}

bool decodeStream(QPDFObjectHandle stream, qpdf_stream_decode_level_e level, quint64 limit, std::string& data,
                  bool* overflowed)
{
    data.clear();
    CappedSink sink(data, limit);
    bool filtered = false;
    bool ok = false;
    try {
        ok = stream.pipeStreamData(&sink, &filtered, 0, level, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    // Without filtering qpdf would hand over the encoded bytes: a filter it does not know.
    QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
    const bool hasFilter = !filter.isNull() && !(filter.isArray() && filter.getArrayNItems() == 0);
    if (overflowed)
        *overflowed = sink.overflowed;
    if (!ok || sink.overflowed || (hasFilter && !filtered)) {
        data.clear();
        return false;
    }
    return true;
}

HeldContent::HeldContent(FilterContext& context) : m_context(context)
{
    if (!m_context.shared)
        m_context.shared = std::make_shared<WalkShared>();
}

HeldContent::~HeldContent()
{
    m_context.shared->heldContent -= m_bytes;
}

bool HeldContent::read(QPDFObjectHandle stream, std::string& content)
{
    const quint64 held = m_context.shared->heldContent;
    const quint64 left = held < kMostContentBytes ? kMostContentBytes - held : 0;
    bool overflowed = false;
    if (!decodeStream(stream, qpdf_dl_generalized, std::min(m_context.decodeLimit, left), content, &overflowed)) {
        // Past the stream's own bound it is unreadable; within it, past what the page may hold.
        if (overflowed && left < m_context.decodeLimit)
            throw ContentTooLarge();
        return false;
    }
    m_context.shared->heldContent += content.size();
    m_bytes += content.size();
    return true;
}

void HeldContent::keep(quint64 bytes)
{
    m_context.shared->heldContent += bytes;
    if (m_context.shared->heldContent > kMostContentBytes)
        throw ContentTooLarge();
}

bool shapeUnderMarks(const QRectF& bounds, const PageJob& job)
{
    const QRectF g = bounds.adjusted(-0.5, -0.5, 0.5, 0.5);
    if (outsideCropBox(job, g))
        return true;
    if (!job.redact)
        return false;
    const double area = g.width() * g.height();
    for (qsizetype i = 0; i < job.rects.size(); ++i) {
        const QRectF r = job.rects[i].normalized();
        const double w = std::max(0.0, std::min(g.right(), r.right()) - std::max(g.left(), r.left()));
        const double h = std::max(0.0, std::min(g.bottom(), r.bottom()) - std::max(g.top(), r.top()));
        const QPolygonF* quad = turnedMark(job, i);
        const double common = quad && w * h > 0 ? convexOverlapArea(rectQuad(g), *quad) : w * h;
        if (common > 0
            && ((g.width() <= 1.5 * r.width() + 2 && g.height() <= 1.5 * r.height() + 2) || common >= 0.5 * area))
            return true;
    }
    return false;
}

std::string addXObjectResource(FilterContext& context, QPDFObjectHandle stream)
{
    const auto entered = stream.isIndirect() ? context.enteredXObjects.find(stream.getObjGen())
                                             : context.enteredXObjects.end();
    if (entered != context.enteredXObjects.end())
        return entered->second;
    if (!context.resources.isDictionary())
        context.resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = context.resources.getKey("/XObject");
    // One private copy of /XObject takes every entry this stream adds.
    if (!context.ownXObjects.isInitialized() || !xobjects.isSameObjectAs(context.ownXObjects)) {
        xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        context.ownXObjects = xobjects;
        context.resources.replaceKey("/XObject", xobjects);
    }
    if (!context.resourceNamesRead) {
        context.resourceNames = context.resources.getResourceNames();
        context.resourceNamesRead = true;
    }
    const std::string name =
        context.resources.getUniqueResourceName("/XqRdx", context.nextResourceNumber, &context.resourceNames);
    context.resourceNames.insert(name);
    xobjects.replaceKey(name, stream);
    if (stream.isIndirect())
        context.enteredXObjects.emplace(stream.getObjGen(), name);
    return name;
}

XObjectAnswer filterXObject(FilterContext& context, const GraphicsState& state, const std::string& name,
                            std::string& replacement)
{
    const PageJob& job = *context.job;
    QPDFObjectHandle xobjects =
        context.resources.isDictionary() ? context.resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (name.empty() || !xobjects.isDictionary() || !xobjects.hasKey(name))
        return XObjectAnswer::Keep;
    QPDFObjectHandle xobject = xobjects.getKey(name);
    if (!xobject.isStream())
        return XObjectAnswer::Keep;
    QPDFObjectHandle dict = xobject.getDict();
    QPDFObjectHandle layer = dict.getKey("/OC");
    if (!job.hiddenLayers.empty() && layer.isIndirect() && job.hiddenLayers.count(layer.getObjGen()) > 0) {
        ++context.stats->layerBlocks;
        return XObjectAnswer::Remove;
    }
    const std::string subtype = nameOf(dict.getKey("/Subtype"));
    if (subtype == "/Form") {
        try {
            return drawnForm(context, state, xobject, replacement);
        } catch (const ContentTooLarge&) {
            throw;
        } catch (const std::exception&) {
            // A form that breaks the filter cannot be examined either.
            const bool underMark = job.redact && !job.rects.isEmpty();
            return underMark ? removeUnexaminedForm(context) : XObjectAnswer::Keep;
        }
    }
    if (subtype == "/Image")
        return filterImage(context, state, xobject, replacement);
    return XObjectAnswer::Keep;
}

bool filterSoftMask(FilterContext& context, const GraphicsState& state, const std::string& name)
{
    const PageJob& job = *context.job;
    QPDFObjectHandle states =
        context.resources.isDictionary() ? context.resources.getKey("/ExtGState") : QPDFObjectHandle::newNull();
    QPDFObjectHandle graphicsState = states.isDictionary() && !name.empty() ? states.getKey(name) : QPDFObjectHandle::newNull();
    QPDFObjectHandle mask = graphicsState.isDictionary() ? graphicsState.getKey("/SMask") : QPDFObjectHandle::newNull();
    QPDFObjectHandle group = mask.isDictionary() ? mask.getKey("/G") : QPDFObjectHandle::newNull();
    if (!group.isStream() || nameOf(group.getDict().getKey("/Subtype")) != "/Form")
        return false;
    // The same state set again under the same matrix has nothing more to lose.
    const QTransform& m = state.ctm;
    const std::string key = name + ' ' + pdfNumber(m.m11()) + ' ' + pdfNumber(m.m12()) + ' ' + pdfNumber(m.m21()) + ' '
                          + pdfNumber(m.m22()) + ' ' + pdfNumber(m.dx()) + ' ' + pdfNumber(m.dy());
    if (!context.softMasks.insert(key).second)
        return false;
    QPDFObjectHandle copy;
    XObjectAnswer answer = XObjectAnswer::Keep;
    // A reader's text page does not list what a soft mask draws: its text counts among the hidden
    // glyphs, which the check after applying looks for.
    const bool hidden = context.hidden;
    context.hidden = true;
    try {
        answer = filterForm(context, state, group, copy);
    } catch (const ContentTooLarge&) {
        context.hidden = hidden;
        throw;
    } catch (const std::exception&) {
        answer = job.redact && !job.rects.isEmpty() ? removeUnexaminedForm(context) : XObjectAnswer::Keep;
    }
    context.hidden = hidden;
    if (answer == XObjectAnswer::Keep)
        return false;
    // The state keeps its name in a private /ExtGState: set elsewhere too, it masks with what is
    // left there as well. A mask that cannot be examined goes, and what it masked is drawn unmasked.
    QPDFObjectHandle newState = graphicsState.shallowCopy();
    if (answer == XObjectAnswer::Replace) {
        QPDFObjectHandle newMask = mask.shallowCopy();
        newMask.replaceKey("/G", copy);
        newState.replaceKey("/SMask", newMask);
    } else {
        newState.replaceKey("/SMask", QPDFObjectHandle::newName("/None"));
    }
    QPDFObjectHandle ownStates = states.shallowCopy();
    ownStates.replaceKey(name, context.pdf->makeIndirectObject(newState));
    context.resources.replaceKey("/ExtGState", ownStates);
    return true;
}

int colorComponents(const QPDFObjectHandle& colorSpace, const QPDFObjectHandle& resources)
{
    std::set<std::string> seen;
    return componentsOf(colorSpace, resources, seen);
}

bool blankSamples(std::string& data, int width, int height, int components, int bits, bool cmyk,
                  const QTransform& ctm, const PageJob& job, bool softMask)
{
    if (width <= 0 || height <= 0 || components <= 0 || !supportedDepth(bits))
        return false;
    quint64 rowBytes = 0, total = 0;
    if (!decodedSize(width, height, components, bits, std::numeric_limits<quint64>::max() / 16, rowBytes, total)
        || data.size() < total)
        return false;
    bool invertible = false;
    const QTransform inverse = ctm.inverted(&invertible);
    if (!invertible)
        return false;
    if (job.rects.isEmpty())
        return true;

    const unsigned maximum = (1u << bits) - 1;
    const double w = width, h = height;
    // A column or row index of a mark edge, kept within a range where it converts safely.
    auto index = [](double v, double limit) { return std::clamp(v, -2.0, limit + 2); };
    // The marks, then where the ink under them reaches beyond them.
    for (qsizetype m = 0; m < job.rects.size() + job.pictureReach.size(); ++m) {
        const bool isMark = m < job.rects.size();
        const QRectF& mark = isMark ? job.rects[m] : job.pictureReach[m - job.rects.size()];
        const QRectF u = inverse.mapRect(mark.normalized());
        // A turned mark in sample space: a sample goes when its square, grown by one sample as
        // the rows and columns around a rectangle are, meets the quadrilateral.
        const QPolygonF* quad = isMark ? turnedMark(job, m) : nullptr;
        QPolygonF samples;
        if (quad) {
            for (const QPointF& p : inverse.map(*quad))
                samples << QPointF(p.x() * w, (1 - p.y()) * h);
            if (!convexQuad(samples).isEmpty())
                samples = convexQuad(samples);
            else
                quad = nullptr;
        }
        if (!std::isfinite(u.x()) || !std::isfinite(u.y()) || !std::isfinite(u.width()) || !std::isfinite(u.height()))
            return false;
        const auto c0 = qint64(index(std::max(std::floor(u.x() * w), 1.0) - 1, w));
        const auto c1 = qint64(index(std::min(std::ceil((u.x() + u.width()) * w) + 1, w - 1), w));
        const auto r0 = qint64(index(std::max(std::floor((1 - (u.y() + u.height())) * h), 1.0) - 1, h));
        const auto r1 = qint64(index(std::min(std::ceil((1 - u.y()) * h) + 1, h - 1), h));
        if (c0 > c1 || r0 > r1)
            continue;
        for (qint64 row = r0; row <= r1; ++row) {
            const quint64 rowStart = quint64(row) * rowBytes;
            for (qint64 column = c0; column <= c1; ++column) {
                if (quad && !convexOverlap(rectQuad(QRectF(double(column) - 1, double(row) - 1, 3, 3)), samples))
                    continue;
                for (int k = 0; k < components; ++k) {
                    const unsigned value = softMask || (cmyk && k == 3) ? maximum : 0;
                    setComponent(data, rowStart, quint64(column) * quint64(components) + quint64(k), bits, value);
                }
            }
        }
    }
    return true;
}

QPDFObjectHandle redactImage(FilterContext& context, QPDFObjectHandle image, const GraphicsState& state)
{
    QPDFObjectHandle dict = image.getDict();
    const int width = intValue(dict.getKey("/Width"), 0);
    const int height = intValue(dict.getKey("/Height"), 0);
    QPDFObjectHandle imageMask = dict.getKey("/ImageMask");
    int components = 1, bits = 1;
    if (!(imageMask.isBool() && imageMask.getBoolValue())) {
        bits = intValue(dict.getKey("/BitsPerComponent"), 8);
        components = colorComponents(dict.getKey("/ColorSpace"), context.resources);
        if (components == 0)
            return QPDFObjectHandle();
    }
    // Sizes are checked before anything is decoded: a picture that would decode beyond the limit
    // is not rewritten.
    quint64 rowBytes = 0, total = 0;
    if (!supportedDepth(bits) || !decodedSize(width, height, components, bits, context.decodeLimit, rowBytes, total))
        return QPDFObjectHandle();
    std::string data;
    data.reserve(size_t(std::min<quint64>(total, quint64(16) << 20)));   // a claimed size is not believed
    if (!decodePicture(image, width, height, context.decodeLimit, data))
        return QPDFObjectHandle();
    const std::string space = nameOf(dict.getKey("/ColorSpace"));
    const bool cmyk = space == "/DeviceCMYK" || space == "/CMYK";
    if (!blankSamples(data, width, height, components, bits, cmyk, state.ctm, *context.job, false))
        return QPDFObjectHandle();

    // Other versions of the picture (/Alternates) and OPI proxies would still show what was
    // covered; the masks are set below when they could be rewritten too.
    const std::string jpeg = asBefore(image, data, width, height, components, bits);
    QPDFObjectHandle copy = copyWithData(*context.pdf, image, std::move(data),
                                         {"/Length", "/Filter", "/DecodeParms", "/SMask", "/DL", "/Metadata",
                                          "/Alternates", "/OPI", "/Mask"});
    if (!jpeg.empty())
        copy.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    QPDFObjectHandle softMask = dict.getKey("/SMask");
    if (softMask.isStream()) {
        QPDFObjectHandle mask = redactMask(context, softMask, state, false);
        if (mask.isInitialized())
            copy.getDict().replaceKey("/SMask", mask);
    }
    QPDFObjectHandle stencil = dict.getKey("/Mask");
    if (stencil.isStream()) {
        QPDFObjectHandle mask = redactMask(context, stencil, state, true);
        if (mask.isInitialized())
            copy.getDict().replaceKey("/Mask", mask);
    } else if (!stencil.isNull()) {
        copy.getDict().replaceKey("/Mask", stencil);   // a colour-key range stays as it is
    }
    return copy;
}

} // namespace Redactor
