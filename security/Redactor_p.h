#pragma once

// The redaction engine's helpers that work on qpdf objects. Only the sources of this module (and
// their tests) include this header: qpdf is not part of the module's interface.

#include "Redactor.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pipeline.hh>

#include <QStringList>
#include <QTransform>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Redactor {

// The document written by a qpdf writer with its default settings into memory.
QByteArray writeDocument(QPDF& pdf);

// The rectangles of an annotation dictionary in user space: the bounding box of every complete
// group of eight /QuadPoints numbers; when there is none, the normalized /Rect, or (0, 0, 0, 0)
// when that is missing too. Never empty.
QList<QRectF> annotRects(const QPDFObjectHandle& annotation);

// The value of a PDF text string; empty when the object is not a string.
QString textValue(const QPDFObjectHandle& object);

// A PDF colour array (0 items: no colour; 1 grey, 3 RGB, 4 CMYK) as an opaque colour; `fallback`
// for anything else. Items that are not numbers count as 0; each is clamped to 0 .. 1.
QColor colorValue(const QPDFObjectHandle& array, const QColor& fallback);

// Loads `bytes` with warnings suppressed, under the description "document" for qpdf's messages;
// an empty password is none. qpdf reads from `bytes` as long as `pdf` lives: they must outlive it.
void loadDocument(QPDF& pdf, const QByteArray& bytes, const QByteArray& password);

// What the content filter is asked to do for one page. Rectangles are in the page's user space.
struct PageJob {
    QList<QRectF> rects;                    // the page's marks; empty when none apply
    // Same index as `rects` where a mark is turned: its four corners, `rects` holding their bounding
    // box; an empty entry (or none) is a mark that is its rectangle.
    QList<QPolygonF> quads;
    bool redact = false;                    // remove what lies under `rects`
    bool removeHiddenText = false;          // remove text that draws nothing visible (render mode 3, squeezed to nothing)
    QRectF cropBox;                         // content wholly outside is removed; empty: none
    std::set<QPDFObjGen> hiddenLayers;      // optional-content groups switched off
    QStringList words;                      // taken out of /ActualText, /Alt and /E
    // The job only reads what is left under the marks: the procedure of every Type 3 glyph whose
    // drawing meets a mark is walked where the glyph is shown, and a pattern cell, form or glyph
    // procedure that cannot be examined there counts as one hidden glyph.
    bool checking = false;
    // The job only places the text: every code shown is listed in the stats' `shown`.
    bool reading = false;
    // Beyond the marks, where the samples of pictures go too: the ink of scanned words whose
    // invisible text a mark covers, which reaches past the boxes of that text's glyphs.
    QList<QRectF> pictureReach;
};

// One code shown by a text operator: the font dictionary it is shown in (an index into the stats'
// `shownFonts`), the code (its bytes read big-endian), and the box of its glyph in page space.
struct ShownCode {
    int font = -1;
    unsigned code = 0;
    QRectF box;
    bool invisible = false;                 // drawn in a way that shows nothing
};
// The most codes one reading job lists; those drawn later are not listed.
inline constexpr size_t kMostShownCodes = 2000000;

// What the content filter removed, added up over every page of one run.
struct PageStats {
    int glyphs = 0;
    int images = 0;
    int imagesRemoved = 0;
    int inlineImages = 0;
    int shapes = 0;
    int groups = 0;
    int layerBlocks = 0;
    int scrubbed = 0;
    // Of `glyphs`, those inside the cells of tiling patterns and inside Type 3 glyph procedures:
    // text a reader's text page does not list where it shows.
    int hiddenGlyphs = 0;
    // With hidden text to remove: the glyphs met that draw nothing visible, and the others.
    int invisibleGlyphs = 0;
    int visibleGlyphs = 0;
    QStringList notes;                      // sentences for the user
    // The pictures and forms (the original objects) replaced or removed somewhere under a mark.
    std::set<QPDFObjGen> replacedXObjects;
    // With a reading job: every code shown, in the order drawn, and the fonts they name (one
    // entry each time a stream takes up a font).
    std::vector<ShownCode> shown;
    std::vector<QPDFObjectHandle> shownFonts;
};

// One object handed over by qpdf's content parser: an operand, an operator or inline-image data.
struct Token {
    QPDFObjectHandle object;
    size_t offset = 0;
    size_t length = 0;
};

// Parses `content` into tokens. qpdf does not always raise an error on broken content: it may
// warn and hand over nothing further, so tokens that end before the content does make the content
// unreadable too. A stray delimiter (a lone ")", "]", ">>" or brace) is read past as every reader
// reads past it: qpdf warns and hands it over as a null at the warning's place; such a token is
// left out of `tokens` and its place goes to `strays` (offset, length). Any other warning makes
// the content unreadable. False with qpdf's message in `problem`.
bool parseTokens(const std::string& content, std::vector<Token>& tokens, QString& problem,
                 std::vector<std::pair<size_t, size_t>>* strays);

// Calls `visit(op, operands)` for every operator of `tokens`, with the operands before it, until
// `visit` returns false.
template <typename Visit>
void forEachOperator(const std::vector<Token>& tokens, Visit visit)
{
    std::vector<QPDFObjectHandle> operands;
    for (const Token& token : tokens) {
        QPDFObjectHandle object = token.object;
        if (!object.isOperator()) {
            operands.push_back(object);
            continue;
        }
        if (!visit(object.getOperatorValue(), operands))
            return;
        operands.clear();
    }
}

// The strings a text-showing operator shows: the last operand of "Tj", "'" and "\"", the strings of
// the array of "TJ"; none for any other operator.
std::vector<std::string> shownStrings(const std::string& op, const std::vector<QPDFObjectHandle>& operands);

// Collects stream data into a string and gives up beyond a limit (throwing std::length_error),
// so that a small compressed stream cannot make the filter hold gigabytes.
class CappedSink : public Pipeline
{
public:
    CappedSink(std::string& data, quint64 limit) : Pipeline("capped decode", nullptr), m_data(data), m_limit(limit) {}
    void write(unsigned char const* bytes, size_t length) override
    {
        if (m_data.size() + length < m_data.size() || m_data.size() + length > m_limit) {
            overflowed = true;
            throw std::length_error("decoded data beyond the limit");
        }
        m_data.append(reinterpret_cast<const char*>(bytes), length);
    }
    void finish() override {}

    bool overflowed = false;

private:
    std::string& m_data;
    quint64 m_limit;
};

// The most bytes a page's content may decode to, as much as drawing a page reads; also the most
// content the walk of a page holds at once (see WalkShared::heldContent).
inline constexpr quint64 kMostContentBytes = quint64(256) << 20;

// Thrown when a page's content would take more than kMostContentBytes to read: its message is the
// sentence for the user.
class ContentTooLarge : public std::runtime_error
{
public:
    ContentTooLarge();
};

// The page's content streams decoded and joined; empty when it has none. Content that decodes past
// kMostContentBytes is not read: ContentTooLarge is thrown.
std::string pageContentBytes(QPDFPageObjectHelper page);

// The normalized rectangle of the first four items of a PDF array (a non-number counts as 0); the
// zero rectangle for anything else.
QRectF rectFromArray(const QPDFObjectHandle& array);

// The turned quadrilateral of every complete group of /QuadPoints numbers of an annotation
// dictionary, one per rectangle of annotRects; an empty polygon for a group that is an upright
// rectangle or whose corners go round no area (its bounding box stands). Empty when no group is
// turned.
QList<QPolygonF> annotQuads(const QPDFObjectHandle& annotation);

// The four corners in an order that goes round a convex area: as given, else sorted round their
// centre; empty when they go round none.
QPolygonF convexQuad(const QPolygonF& corners);

// Whether two convex polygons overlap with an area above zero.
bool convexOverlap(const QPolygonF& a, const QPolygonF& b);
// The area of `subject` (convex) inside the convex `clip`.
double convexOverlapArea(const QPolygonF& subject, const QPolygonF& clip);

// The quadrilateral of the job's mark `index` when it is turned; null for an upright mark.
const QPolygonF* turnedMark(const PageJob& job, qsizetype index);

// overlapsAny over the job's marks, a turned mark judged by its quadrilateral.
bool overlapsMarks(const QRectF& rect, const PageJob& job);

// Whether `rect`, grown by 0.01 on every side, overlaps one of `rects` with an area above zero:
// the rule for annotations, forms and pictures under a mark (a shared edge counts).
bool overlapsAny(const QRectF& rect, const QRectF* rects, qsizetype count);

// Font facts the content filter needs to place every character of a string, read from the font
// dictionaries alone (no font program is loaded). Widths are in glyph units.
struct CodespaceRange {
    int byteCount = 0;
    quint32 low = 0;
    quint32 high = 0;
};

struct CidRange {
    quint32 low = 0;
    quint32 high = 0;
    quint32 firstCid = 0;
};

struct FontMetrics {
    bool type3 = false;                     // widths scaled by the font matrix
    bool composite = false;                 // Type 0: codes of 1 to 4 bytes map to CIDs
    bool vertical = false;
    std::map<unsigned, double> widths;      // by code (simple fonts) or by CID (Type 0)
    std::map<unsigned, double> verticalAdvances; // vertical writing: /W2's advance by CID (negative: down)
    double verticalDefault = -1000;         // /DW2's advance
    double defaultWidth = 500;              // a simple font's code without an entry
    double cidDefaultWidth = 1000;          // /DW
    const double* standardWidths = nullptr; // codes 32 to 126 of a simple font without /Widths
    std::vector<CodespaceRange> codespaces; // of an embedded CMap
    std::vector<CidRange> cidRanges;        // of an embedded CMap
    bool identity = true;                   // a Type 0 code is its CID
    bool mixedWidth = false;                // no codespaces: bytes below 0x80 are one-byte codes
    double ascent = 0.8;                    // glyph box, in units of the font size
    double descent = -0.2;
    double glyphScaleX = 0.001;             // glyph units to font-size units (Type 3: the matrix)
    double glyphScaleY = 0.001;
    QTransform fontMatrix;                  // Type 3: glyph space to text space
};

// The metrics of a font dictionary; anything but a dictionary gives the defaults, so text in a
// missing font is still placed.
FontMetrics readFontMetrics(const QPDFObjectHandle& font);
// Ascent, descent and the missing width from a font descriptor; the box always reaches at least
// from -0.15 to 0.7 of the font size.
void readFontDescriptor(const QPDFObjectHandle& descriptor, FontMetrics& metrics);
// The byte length of each code of a string; they add up to the string's length.
std::vector<int> codeLengths(const FontMetrics& metrics, const std::string& bytes);
// The width of one code (its bytes read big-endian) in glyph units.
double glyphWidth(const FontMetrics& metrics, unsigned code);
// How far one code moves the pen of vertical writing, in glyph units (negative: downwards).
double glyphAdvanceDown(const FontMetrics& metrics, unsigned code);
// The matrix of an array of at least six items (non-numbers read as 0); the identity otherwise.
QTransform matrixFromArray(const QPDFObjectHandle& array);

// Which standard Latin font the /BaseFont name of a font without widths stands for (a subset tag
// and a style as producers write them: "Arial,Bold", "Times-Italic"): 0 Helvetica, 1
// Helvetica-Bold, 2 Times-Roman, 3 Times-Bold, 4 Times-Italic, 5 Times-BoldItalic; -1 for Courier,
// Symbol and ZapfDingbats (Redactor_metrics.cpp).
int standardStyle(const std::string& baseFont);
// The width (in thousandths of the size) of a glyph, by name, in the standard font of `style`; -1
// when the style is none or the font has no such glyph.
int standardGlyphWidth(int style, const std::string& glyph);
// The glyph name of a code in the standard encoding (`standard`) or in WinAnsiEncoding; null
// where the encoding names none.
const char* encodedGlyph(bool standard, unsigned code);

// A font's ToUnicode map: the text of each code, and how many bytes its codes take (1 to 4).
struct ToUnicode {
    std::map<unsigned, QString> chars;
    int codeBytes = 1;
};
// Reads the single-character and range entries of a ToUnicode CMap stream, at most 65536 codes;
// empty for anything that is no stream or cannot be decoded.
ToUnicode readToUnicode(QPDFObjectHandle stream);
// A ToUnicode CMap that maps the codes of `map` as it says, one entry per code.
std::string writeToUnicode(const ToUnicode& map);

// The object's name with its leading slash when it is a name; otherwise empty.
std::string nameOf(const QPDFObjectHandle& object);

// The graphics and text state the content filter follows, copied by `q` and into forms.
struct GraphicsState {
    QTransform ctm;                         // to the page's user space
    double charSpacing = 0;
    double wordSpacing = 0;
    double horizontalScaling = 1;           // Tz / 100
    double leading = 0;
    double fontSize = 0;
    double rise = 0;
    int renderMode = 0;
    std::string fontName;                   // the font resource name, with its slash
    std::string fillPattern;                // the pattern filling, with its slash; empty: a colour
    std::string strokePattern;              // the pattern stroking
    // Once a clipping path was set: the bounds of what it lets through, in page space (empty when
    // the clips set meet nowhere).
    bool clipped = false;
    QRectF clip;
};

// What the streams of one walk share: the page's content (or the first stream filtered) and the
// forms, pattern cells and glyph procedures inside it.
struct WalkShared {
    std::map<QPDFObjGen, QRectF> procedureReach;   // where each glyph procedure draws, in glyph space
    int procedureReads = 0;                        // glyph procedures walked where a glyph is shown
    // The decoded content the walk holds: the page's, that of each form, pattern cell and glyph
    // procedure being walked inside it, and the new content of each one replaced. At most
    // kMostContentBytes (see HeldContent).
    quint64 heldContent = 0;
};

// The state of one filtered stream (a page's content or one form's).
struct FilterContext {
    QPDF* pdf = nullptr;                    // new streams are made here
    const PageJob* job = nullptr;
    PageStats* stats = nullptr;
    QPDFObjectHandle resources;             // a private shallow copy the filter may change
    int depth = 0;                          // 0 for page content, one more per form level
    std::set<QPDFObjGen>* formsOnStack = nullptr;
    std::map<std::string, FontMetrics> fonts;
    std::set<std::string> keptXObjects;     // names whose Do stayed as it was
    std::set<std::string> replacedXObjects; // names whose Do was replaced or removed
    // The filtered copies of forms made in this stream, by form and by what the copy holds (its
    // content and resources): a form drawn alike many times is copied once.
    std::map<QPDFObjGen, std::map<std::string, QPDFObjectHandle>> formCopies;
    // The XObjects entered in this stream's resources, by the name given; the private /XObject
    // dictionary they went into; the names the resources use and the next number to try.
    std::map<QPDFObjGen, std::string> enteredXObjects;
    QPDFObjectHandle ownXObjects;
    std::set<std::string> resourceNames;
    bool resourceNamesRead = false;
    int nextResourceNumber = 1;
    // Where each pattern (by resource name) was painted, in page space: what a mark over one of
    // its cells must also cover for the cell to show there.
    std::map<std::string, QList<QRectF>> patternAreas;
    // The codes shown with each Type 3 font (by resource name): those removed under a mark, and those
    // kept somewhere. A glyph procedure drawn only under marks leaves the font.
    std::map<std::string, std::set<unsigned>> type3Removed;
    std::map<std::string, std::set<unsigned>> type3Kept;
    // A form without resources of its own drew with these: what it shows is not counted above.
    bool resourcesLent = false;
    // Inside a tiling pattern's cell or a Type 3 glyph procedure: characters removed here are
    // hidden glyphs too.
    bool hidden = false;
    // When set, grows by the bounds (in the space of the stream's state) of everything painted.
    QRectF* painted = nullptr;
    // Set when the stream could not be read.
    bool unreadable = false;
    // Where each Type 3 glyph (by font resource name and code) draws, in glyph space.
    std::map<std::pair<std::string, unsigned>, QRectF> glyphReach;
    // Made by the first filterContent of a walk, handed on to the streams inside.
    std::shared_ptr<WalkShared> shared;
    // With a reading job: the font the stream took up last, and its index among the stats'
    // `shownFonts`; -1 before the first.
    std::string readingFontName;
    int readingFont = -1;
    // The graphics states whose soft masks were filtered, by name and matrix.
    std::set<std::string> softMasks;
    // The most bytes one picture or form may decode to; beyond it the picture or form counts as
    // unreadable. Tests and the fuzzer lower it.
    quint64 decodeLimit = quint64(512) << 20;
};

// Rewrites `content`, drawn with `resources` under `state`, without what `context.job` asks to
// remove; everything kept is copied byte for byte. Returns true when anything was removed or
// replaced, with the new content in `out`; `out` is left alone otherwise. Content that cannot
// be read is left out when marks apply and kept (with a note) when they don't.
bool filterContent(FilterContext& context, const std::string& content, QPDFObjectHandle resources,
                   GraphicsState state, std::string& out, int depth, std::set<QPDFObjGen>* formsOnStack);

// Filters one text-showing operation whose string (or, with `allowArray`, TJ array) is
// `operand`, moving `textMatrix` over all of it. True when characters were removed; then
// `replacement` holds the new TJ operation, in which every removed character is replaced by
// the distance it advanced.
bool showText(FilterContext& context, const GraphicsState& state, QTransform& textMatrix,
              const QPDFObjectHandle& operand, bool allowArray, std::string& replacement);

// A held subpath whose bounds (in page space) make it go: it lies wholly outside the crop box, or
// it meets a mark and is either about the mark's size or at least half under it. A large
// background or frame that a mark only touches stays.
bool shapeUnderMarks(const QRectF& bounds, const PageJob& job);

// Gives every tiling pattern of the context's resources whose cell draws under a mark (in any of
// its copies) a filtered copy, entered under the same name in a private copy of /Pattern; a cell
// that cannot be examined becomes empty. `base` maps the space the resources belong to onto the
// page. True when any pattern was replaced.
bool filterPatterns(FilterContext& context, const QTransform& base);

// Gives every Type 3 font of the context's resources that showed glyphs only under marks a copy,
// entered under the same name in a private copy of /Font, in which the procedures of those glyphs
// draw nothing (what they drew, text too, leaves the file with them). Glyphs kept anywhere in the
// stream keep their procedures. True when any font was replaced.
bool pruneType3Glyphs(FilterContext& context);

// Where the glyph `code` of the Type 3 font `fontName` (a name in the context's /Font) draws, in
// glyph space: the d1 box of its procedure joined with the bounds of what the procedure paints.
// A code that /Differences does not name may draw any procedure of the font: all of them count.
// A procedure that cannot be read counts as the font's box. Empty when nothing is drawn.
QRectF type3GlyphReach(FilterContext& context, const std::string& fontName, unsigned code);

// Walks the procedures the glyph `code` of the Type 3 font `fontName` may draw, placed by `toPage`
// (glyph space to page space), under the marks of the context's job: what they would lose there
// is counted in the context's stats, characters among the hidden glyphs. A procedure that cannot
// be examined counts as one hidden glyph, and so does every procedure beyond a bound on the
// procedures one walk reads this way.
void readGlyphProcedures(FilterContext& context, const std::string& fontName, unsigned code, const QTransform& toPage);

// What to do with the `Do` of the XObject `name`, drawn under `state`.
enum class XObjectAnswer { Keep = 0, Replace = 1, Remove = 2 };
// Keep: the XObject is not affected. Replace: `replacement` holds "/Name Do" of a filtered form or
// a rewritten picture, entered in the context's resources. Remove: the XObject goes whole
// (hidden layer, outside the crop box, a picture that cannot be rewritten, a form under a mark
// that cannot be examined).
XObjectAnswer filterXObject(FilterContext& context, const GraphicsState& state, const std::string& name,
                            std::string& replacement);

// At "gs": the soft mask of the graphics state `name` draws a form (its /G), which is filtered as
// forms drawn with Do are, in the space in force at the gs. True when the state was replaced, under
// its name in the context's private /ExtGState, by a copy whose mask draws the filtered form (or
// none, when the form cannot be examined).
bool filterSoftMask(FilterContext& context, const GraphicsState& state, const std::string& name);

// Enters the indirect `stream` in the context's /XObject under the first unused name "/XqRdxN"
// (N from 1, unused by every resource category) and returns the name. The /XObject dictionary is
// replaced by a private copy, so a shared one is never changed.
std::string addXObjectResource(FilterContext& context, QPDFObjectHandle stream);

// A copy of the picture `image` in which every sample under a mark of the context's job is
// overwritten (black, or opaque in its soft mask, painted in its stencil mask), stored without a
// filter; a null handle when the picture cannot be rewritten (its colour space, depth, size or
// data).
QPDFObjectHandle redactImage(FilterContext& context, QPDFObjectHandle image, const GraphicsState& state);

// The number of colour components of an image colour space (names looked up in `resources`'s
// /ColorSpace); 0 when unsupported, and for a name that refers back to itself.
int colorComponents(const QPDFObjectHandle& colorSpace, const QPDFObjectHandle& resources);

// Overwrites, in decoded sample data, every sample under a mark of `job` (with a margin of one
// sample) for a picture mapped to the page by `ctm`: 0 in every component, except the fourth of a
// CMYK picture and every component of a soft mask, which get the maximum. False when the sizes,
// the depth or the matrix do not allow it or the data is too short.
bool blankSamples(std::string& data, int width, int height, int components, int bits, bool cmyk,
                  const QTransform& ctm, const PageJob& job, bool softMask);

// How a CCITT fax picture is encoded (its /DecodeParms) and how far it may decode.
struct FaxParams {
    int k = 0;                              // < 0 Group 4, 0 Group 3 one-dimensional, > 0 mixed
    int columns = 1728;
    int rows = 0;                           // the picture's height
    bool encodedByteAlign = false;
    bool blackIs1 = false;
    quint64 limit = 0;                      // the most bytes the samples may take
};
// Decodes CCITT fax data into rows of one bit a sample, each row padded to a whole byte, black 0
// (1 with `blackIs1`). Rows the data ends before are white. False when the data is broken, decodes
// to no row, or would pass the limit.
bool decodeFax(const std::string& encoded, const FaxParams& params, std::string& out);
// The samples of a picture stored with /CCITTFaxDecode as its one filter (Redactor_fax.cpp), at
// most `limit` bytes; false for any other picture or data that cannot be decoded.
bool decodeFaxPicture(QPDFObjectHandle stream, int width, int height, quint64 limit, std::string& data);

// The stream's data with every filter of `level` undone, at most `limit` bytes. False when qpdf
// cannot decode it or it would be longer (then `overflowed`, when given, is set).
bool decodeStream(QPDFObjectHandle stream, qpdf_stream_decode_level_e level, quint64 limit, std::string& data,
                  bool* overflowed = nullptr);

// The content of a stream walked inside a page's (a form, a pattern's cell, a glyph procedure),
// counted in what the walk holds for as long as this lives: the content of streams drawn inside
// one another is held all at once, and together with the page's may not pass kMostContentBytes.
class HeldContent
{
public:
    explicit HeldContent(FilterContext& context);
    ~HeldContent();
    HeldContent(const HeldContent&) = delete;
    HeldContent& operator=(const HeldContent&) = delete;

    // Decodes `stream` into `content` (at most the context's decodeLimit bytes) and counts it. False
    // when it cannot be read. Throws ContentTooLarge when the walk would hold too much with it.
    bool read(QPDFObjectHandle stream, std::string& content);
    // Counts `bytes` of new content made to replace the stream, kept by the walk's document from
    // here on. Throws ContentTooLarge when the walk would hold too much with it.
    void keep(quint64 bytes);

private:
    FilterContext& m_context;
    quint64 m_bytes = 0;
};

// Filters the content of one page (with a private shallow copy of its, possibly inherited,
// resources, which `resources` receives) without changing the page: true when anything was
// removed or replaced, with the new content in `out`.
bool filterPage(QPDF& pdf, QPDFPageObjectHelper page, const PageJob& job, PageStats* stats, std::string& out,
                QPDFObjectHandle& resources);
// The same for any content drawn with `resources` (a form's, a look's), which is given in
// `resources` and replaced by its private shallow copy.
bool filterStream(QPDF& pdf, const PageJob& job, PageStats* stats, const std::string& content,
                  QPDFObjectHandle& resources, std::string& out);

// Takes out of /Font, /Properties, /Pattern and /Shading of a page's private `resources` every
// entry whose name `content` does not write (nor a form or Type 3 glyph procedure among them that
// draws with these resources); a shared category dictionary is replaced by a copy. Nothing leaves
// when such a form or procedure cannot be read.
void dropUnusedResources(QPDFObjectHandle resources, const std::string& content);

// Where the ink of the words a mark covers in the invisible text over a scan reaches beyond the
// glyphs' boxes: from the last glyph under the mark to the next word's start (leaving a quarter of
// the gap), or to the end of the blanks that close the word when no word follows on its line.
// Text recognisers place a word's glyphs narrower than its ink and give the rest to the blank
// after it. Empty when no mark covers such text.
QList<QRectF> invisibleWordInk(QPDF& pdf, QPDFPageObjectHelper page, const PageJob& job);

// Filters the content of one page and, when anything changed, gives the page a new content
// stream and its filtered copy of the resources; otherwise the page is left as it was.
void redactPageContent(QPDF& pdf, QPDFPageObjectHelper page, const PageJob& job, PageStats* stats);

// Calls `visit(object, key)` once for every indirect object and every direct array or dictionary
// reachable from the trailer, except through the objects of `skip`; `key` is the dictionary key
// under which the object (or the array holding it) was found. `visit` may change the object
// before its items are followed. No recursion: chains of any length are fine.
template <typename Visit>
void walkReachable(QPDF& pdf, const std::set<QPDFObjGen>& skip, Visit visit)
{
    std::vector<std::pair<QPDFObjectHandle, std::string>> stack{{pdf.getTrailer(), std::string()}};
    std::set<QPDFObjGen> seen;
    auto follow = [](QPDFObjectHandle& item) { return item.isIndirect() || item.isArray() || item.isDictionary(); };
    while (!stack.empty()) {
        auto [object, key] = std::move(stack.back());
        stack.pop_back();
        if (object.isIndirect()) {
            const QPDFObjGen id = object.getObjGen();
            if (skip.count(id) > 0 || !seen.insert(id).second)
                continue;
        }
        visit(object, key);
        QPDFObjectHandle container = object.isStream() ? object.getDict() : object;
        if (container.isArray()) {
            for (QPDFObjectHandle item : container.aitems()) {
                if (follow(item))
                    stack.emplace_back(item, key);
            }
        } else if (container.isDictionary()) {
            for (auto& [itemKey, item] : container.ditems()) {
                if (follow(item))
                    stack.emplace_back(item, itemKey);
            }
        }
    }
}

// The text `content` shows with `resources` (forms it draws included), each code read through its
// font's ToUnicode map and the glyphs put in reading order as find reads a page: lines from the
// top, each from the left. Empty when that is the order they are drawn in (Redactor_remaining.cpp).
QString textInReadingOrder(QPDF& pdf, const std::string& content, QPDFObjectHandle resources);

// The boxes of every place where `content`, drawn with `resources`, shows one of `words`, in the
// space of the content, read as textInReadingOrder reads it (Redactor_remaining.cpp).
QList<QRectF> wordBoxes(QPDF& pdf, const std::string& content, QPDFObjectHandle resources, const QStringList& words);

// Whether `object`, or anything reachable from it, holds one of `words` as wordPlaces reads a
// document (Redactor_remaining.cpp).
bool holdsWord(QPDFObjectHandle object, const QStringList& words);

// Applying marks (Redactor_apply.cpp).

// Calls `visit(annots, index, annotation)` for every dictionary item of every page's /Annots array,
// from the last item to the first, so that `visit` may erase the item it is given.
void forEachAnnotation(QPDF& pdf, const std::function<void(QPDFObjectHandle& annots, int index,
                                                           QPDFObjectHandle& annotation)>& visit);

// Takes the widget (or an emptied field, in turn) out of the field tree: out of its parent's
// /Kids, or /AcroForm /Fields at the top; a parent left without kids goes the same way. Every
// object taken out is added to `removed` (may be null). Does nothing without an /AcroForm
// dictionary or for a direct object; a /Parent cycle ends at an object already visited.
void removeFromFields(QPDF& pdf, const QPDFObjectHandle& widget, std::set<QPDFObjGen>* removed = nullptr);

// Lets annotations, widgets and fields that were taken out of the document leave the written file.
// First the replies (/IRT) and popups of a removed annotation go with it, from every page's
// /Annots, and join `removed`; then every reference to a removed object reachable from the
// trailer is cut: array items and dictionary entries that name it, pairs of number and name
// trees, and structure elements' object references (/OBJR) to it. Returns the number of replies
// removed (popups not counted).
int dropRemovedObjects(QPDF& pdf, std::set<QPDFObjGen>& removed);

// Takes each of `replaced` (pictures and forms replaced under a mark) out of every resource
// dictionary whose content does not draw it, so that it stays in the file only where something
// still draws it. No other resource is touched.
void dropUndrawnXObjects(QPDF& pdf, const std::set<QPDFObjGen>& replaced);

// Removing hidden information (Redactor_sanitize.cpp).

// The function that flattens the form before the rest of a removal, QpdfTools::flattenForm. Tests
// put one that fails in its place; it is set only while no removal runs.
using FormFlattener = QByteArray (*)(const QByteArray& bytes, const QByteArray& password, const QString& subject,
                                     QString* error);
extern FormFlattener formFlattener;

// The overlay (Redactor_overlay.cpp).

// The content text that draws the look of the /Redact `annotation` over its `rects`: the fill box
// and the overlay text in marked content tagged `tag` (without its slash), with the font resource
// `fontName` (with its slash). A rectangle with a turned quadrilateral in `quads` (same index) is
// filled, and its text clipped, along the quadrilateral. Empty when there is neither a fill nor a text.
std::string drawRedactionOverlay(const QPDFObjectHandle& annotation, const QList<QRectF>& rects,
                                 const QList<QPolygonF>& quads, const std::string& fontName, const std::string& tag);

// A PDF literal string of one byte per UTF-16 code unit: 32 to 255 as that byte, anything else
// as "?"; parentheses and backslashes escaped.
std::string pdfLiteral(QStringView text);

// Scrubbing the document's texts (Redactor_scrub.cpp).

struct Scrubber {
    QStringList words;                      // matched case-insensitively anywhere; empty ones ignored
    int count = 0;                          // text values changed or removed
    std::set<QPDFObjGen> removed;           // annotations deleted by scrubbing
    std::set<QPDFObjGen> renamed;           // fields whose /T was scrubbed
    bool needAppearances = false;
    // Named destinations renamed by scrubbing, old -> new: keys of the /Dests name tree (named by
    // strings) and of the catalog's /Dests dictionary (named by names).
    std::map<QString, QString> destinations;
    std::map<QString, QString> destinationNames;
};

// `text` with every occurrence of every word replaced by "[redacted]"; true when anything was.
bool scrubString(const QStringList& words, QString& text);

// Scrubs the text under `key` of `dictionary`: a text string, an array of them (a list box's
// value) or of [export display] pairs (a choice field's options), a rich-text stream. True when
// anything changed (counted once in `count`).
bool scrubText(Scrubber& scrubber, QPDFObjectHandle dictionary, const std::string& key);

// What scrubbing did to an XMP packet.
enum class XmpScrub { Unchanged = 0, Changed = 1, Unreadable = 2 };
// Replaces the words in the text and attribute values of an XMP packet (UTF-8 XML), leaving its
// markup as it was; `out` gets the new packet when it changed. Unreadable when it is no XML.
XmpScrub scrubXmp(const QByteArray& packet, const QStringList& words, QByteArray& out);

// Whether one of the streams of an appearance dictionary (/N, /R, /D, each a stream or a
// dictionary of states) shows a word: written in its decoded content plainly or as hex, or spelled
// by the strings of one text object together (kerned, split, in two-byte codes), in the stream or
// a form it draws. A stream that cannot be read counts as showing one.
bool appearanceShowsWord(const QStringList& words, QPDFObjectHandle appearance);

// Takes the words out of the document information, XMP metadata, outline, annotation texts, form
// fields (values, options, names, kept unique among siblings) and structure texts; deletes
// free-text comments that show one of them (counted in the report's `annots`) and notes attached
// files, which are not searched.
void scrubDocument(QPDF& pdf, Scrubber& scrubber, Report* report);

} // namespace Redactor
