#include "Redactor_p.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cmath>

// The content-stream filter: walks the operators of one stream, follows the graphics and text
// state, and drops what lies under the marks, outside the crop box, on hidden layers or (when
// asked) in invisible text. Kept operators are copied as the byte ranges they had in the input,
// so a stream changes only where something was taken out of it.

namespace Redactor {
namespace {

class Collector : public QPDFObjectHandle::ParserCallbacks
{
public:
    ~Collector() override = default;
    void handleObject(QPDFObjectHandle) override {}
    void handleObject(QPDFObjectHandle object, size_t offset, size_t length) override
    {
        tokens.push_back({object, offset, length});
    }
    void handleEOF() override {}

    std::vector<Token> tokens;
};


// One piece of a text-showing operand: a TJ number or the codes of one string.
struct TextPiece {
    bool isAdjustment = false;
    double adjustment = 0;
    std::vector<std::string> codes;
    std::vector<bool> removed;
    std::vector<double> advances;           // in text space
};

// One subpath of the path being built: its construction operators as they stood in the content,
// and the bounds of its points in page space.
struct Subpath {
    std::string text;
    QRectF bounds;
    bool hasBounds = false;
};

bool isConstruction(const std::string& op)
{
    return op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h" || op == "re";
}

bool isPainting(const std::string& op)
{
    return op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b"
        || op == "b*";
}

// Operators that only change the graphics state: met inside a path, they are held with it.
bool isStateOperator(const std::string& op)
{
    static const std::set<std::string> operators{"w", "J", "j", "M", "d", "ri", "i", "gs", "RG", "rg",
                                                 "G", "g", "K", "k", "CS", "cs", "SC", "SCN", "sc", "scn"};
    return operators.count(op) > 0;
}

// An open BMC or BDC section.
struct Section {
    bool dropped = false;
    bool lostText = false;                  // a character inside it was removed
    size_t start = 0;                       // the BDC's operator text in the output
    size_t end = 0;
    QPDFObjectHandle tag;
    QPDFObjectHandle properties;            // the property list (a named one looked up), or null
    bool named = false;
};

const char* const kTextKeys[] = {"/ActualText", "/Alt", "/E"};

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Whether nothing but white space and comments follows `from`.
bool onlyBlanksFrom(const std::string& content, size_t from)
{
    for (size_t i = from; i < content.size(); ++i) {
        if (content[i] == '%') {
            while (i < content.size() && content[i] != '\n' && content[i] != '\r')
                ++i;
        } else if (!isBlank(content[i])) {
            return false;
        }
    }
    return true;
}

QString describe(const QPDFExc& e)
{
    const QString detail = QString::fromLocal8Bit(e.getMessageDetail().c_str());
    return e.getFilePosition() > 0 ? QStringLiteral("%1 at byte %2").arg(detail, QString::number(e.getFilePosition())) : detail;
}

} // namespace

bool parseTokens(const std::string& content, std::vector<Token>& tokens, QString& problem,
                 std::vector<std::pair<size_t, size_t>>* strays)
{
    // A scratch document of its own keeps the parser's warnings apart from the caller's.
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    Collector collector;
    try {
        scratch.emptyPDF();
        QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&scratch, content), &collector);
    } catch (const QPDFExc& e) {
        problem = describe(e);
        return false;
    } catch (const std::exception& e) {
        problem = QString::fromLocal8Bit(e.what());
        return false;
    }
    const size_t end = collector.tokens.empty() ? 0 : collector.tokens.back().offset + collector.tokens.back().length;
    if (end > content.size() || !onlyBlanksFrom(content, end)) {
        const std::vector<QPDFExc> warnings = scratch.getWarnings();
        problem = warnings.empty() ? QStringLiteral("the content stops being readable at byte %1").arg(qulonglong(end))
                                   : describe(warnings.front());
        return false;
    }
    std::set<size_t> strayAt;
    for (const QPDFExc& warning : scratch.getWarnings()) {
        const auto at = static_cast<size_t>(std::max<qpdf_offset_t>(warning.getFilePosition(), 0));
        const auto token = std::find_if(collector.tokens.begin(), collector.tokens.end(),
                                        [at](const Token& t) { return t.offset == at; });
        static const std::set<std::string> delimiters{")", "]", ">>", "{", "}"};
        if (token == collector.tokens.end() || !token->object.isNull() || !strays
            || delimiters.count(content.substr(token->offset, token->length)) == 0) {
            problem = describe(warning);
            return false;
        }
        strayAt.insert(at);
    }
    tokens.clear();
    tokens.reserve(collector.tokens.size());
    for (Token& token : collector.tokens) {
        if (strayAt.count(token.offset) > 0 && token.object.isNull())
            strays->emplace_back(token.offset, token.length);
        else
            tokens.push_back(std::move(token));
    }
    return true;
}

namespace {


double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0;
}

// Text space to page space for one glyph.
QTransform glyphMatrix(const GraphicsState& state, const QTransform& textMatrix)
{
    return QTransform(state.fontSize * state.horizontalScaling, 0, 0, state.fontSize, 0, state.rise) * textMatrix
         * state.ctm;
}

// Whether a glyph shows nothing a reader could see while text tools still read it: drawn in the
// invisible render mode, or squeezed to nothing (zero size, zero horizontal scale, a matrix that
// flattens it), so that it covers less than a hundredth of a square point. (A glyph wholly outside
// the clip shows nothing either; the caller tells by its box.)
bool drawsNothing(const GraphicsState& state, const QTransform& matrix, double glyphArea)
{
    if (state.renderMode == 3)
        return true;
    const double area = std::abs(matrix.determinant()) * glyphArea;
    return !(area >= 0.01);
}

// `glyph`: the glyph's box turned with it, `box` the upright rectangle around that. Under a turned
// mark the glyph is judged by its own box against the mark's quadrilateral, by the same rule.
bool glyphRemoved(const PageJob& job, const QRectF& box, const QPolygonF& glyph, bool invisible)
{
    const double area = box.width() * box.height();
    if (job.redact && !job.rects.isEmpty()) {
        const QPointF centre = box.center();
        for (qsizetype i = 0; i < job.rects.size(); ++i) {
            const QRectF r = job.rects[i].normalized();
            if (const QPolygonF* quad = turnedMark(job, i)) {
                if (!r.intersects(box) && !r.contains(centre))
                    continue;
                const QPolygonF own = glyph.size() == 4 ? glyph : rectQuad(box);
                const double ownArea = convexOverlapArea(own, own);
                if (quad->containsPoint((own[0] + own[2]) / 2, Qt::OddEvenFill))
                    return true;
                if (ownArea > 0 && convexOverlapArea(own, *quad) >= 0.3 * ownArea * (1 - 1e-9))
                    return true;
                continue;
            }
            if (r.contains(centre))
                return true;
            if (area > 0) {
                // A hair of tolerance, so that exactly 30 % counts whatever the rounding.
                const QRectF common = box.intersected(r);
                if (common.width() * common.height() >= 0.3 * area * (1 - 1e-9))
                    return true;
            }
        }
    }
    if (invisible && job.removeHiddenText)
        return true;
    const QRectF crop = job.cropBox.normalized();
    if (crop.width() > 0 && crop.height() > 0 && !box.adjusted(-0.5, -0.5, 0.5, 0.5).intersects(crop))
        return true;
    return false;
}

// Whether a glyph drawing within `drawn` meets a mark outside its own `box` (beyond a hair of
// ink around it).
bool reachesUnderMarks(const QRectF& box, const QRectF& drawn, const QList<QRectF>& marks)
{
    const QRectF own = box.adjusted(-1, -1, 1, 1);
    for (const QRectF& mark : marks) {
        const QRectF common = drawn.intersected(mark.normalized());
        if (common.width() > 0 && common.height() > 0 && !own.contains(common))
            return true;
    }
    return false;
}

// Grows the context's painted bounds, when it collects them, by `area`.
void notePainted(FilterContext& context, const QRectF& area)
{
    if (!context.painted || area.isNull())
        return;
    *context.painted = context.painted->isNull() ? area : context.painted->united(area);
}

// The index among the stats' `shownFonts` of the font `name` of the context's resources.
int readingFont(FilterContext& context, const std::string& name)
{
    if (context.readingFont >= 0 && context.readingFontName == name)
        return context.readingFont;
    QPDFObjectHandle fonts = context.resources.isDictionary() ? context.resources.getKey("/Font")
                                                              : QPDFObjectHandle::newNull();
    context.stats->shownFonts.push_back(fonts.isDictionary() && !name.empty() ? fonts.getKey(name)
                                                                              : QPDFObjectHandle::newNull());
    context.readingFontName = name;
    context.readingFont = int(context.stats->shownFonts.size()) - 1;
    return context.readingFont;
}

void measureGlyphs(FilterContext& context, const GraphicsState& state, const FontMetrics& font, QTransform& textMatrix,
                   const std::string& bytes, std::vector<TextPiece>& pieces)
{
    const PageJob& job = *context.job;
    TextPiece piece;
    size_t p = 0;
    for (int length : codeLengths(font, bytes)) {
        const std::string code = bytes.substr(p, size_t(length));
        p += size_t(length);
        unsigned value = 0;
        for (char c : code)
            value = value << 8 | static_cast<unsigned char>(c);
        const double w = finiteOr0(glyphWidth(font, value) * font.glyphScaleX);
        const double spacing = length == 1 && value == 32 ? state.wordSpacing : 0;
        const QTransform matrix = glyphMatrix(state, textMatrix);
        QRectF box;
        QPolygonF glyph;
        double advance;
        // A vertical glyph hangs from the pen, one font size wide and as tall as its advance.
        const double down = font.vertical ? finiteOr0(glyphAdvanceDown(font, value) * 0.001) : 0;
        if (font.vertical) {
            const QRectF own(-0.5, std::min(down, 0.0), 1, std::fabs(down));
            glyph = matrix.map(rectQuad(own));
            box = matrix.mapRect(own);
            advance = state.charSpacing + down * state.fontSize + spacing;
            textMatrix = QTransform::fromTranslate(0, advance) * textMatrix;
        } else {
            const QRectF own(0, font.descent, std::max(w, 0.05), font.ascent - font.descent);
            glyph = matrix.map(rectQuad(own));
            box = matrix.mapRect(own);
            advance = (w * state.fontSize + state.charSpacing + spacing) * state.horizontalScaling;
            textMatrix = QTransform::fromTranslate(advance, 0) * textMatrix;
        }
        piece.codes.push_back(code);
        const double glyphArea = font.vertical ? std::fabs(down) : std::max(w, 0.05) * (font.ascent - font.descent);
        const bool invisible = drawsNothing(state, matrix, glyphArea) || (state.clipped && !box.intersects(state.clip));
        if (job.reading && context.stats->shown.size() < kMostShownCodes)
            context.stats->shown.push_back({readingFont(context, state.fontName), value, box, invisible});
        bool removed = glyphRemoved(job, box, glyph, invisible);
        if (job.removeHiddenText)
            ++(invisible ? context.stats->invisibleGlyphs : context.stats->visibleGlyphs);
        const bool marks = job.redact && !job.rects.isEmpty();
        QRectF drawn = box;
        if (font.type3 && (marks || context.painted)) {
            // A glyph procedure may draw beyond the glyph's box: the glyph is judged by where it
            // draws, and one whose drawing reaches under a mark from beyond its box goes.
            const QTransform toPage = font.fontMatrix * matrix;
            const QRectF reach = toPage.mapRect(type3GlyphReach(context, state.fontName, value));
            if (!reach.isNull())
                drawn = box.united(reach);
            removed = removed || (marks && reachesUnderMarks(box, drawn, job.rects));
            if (job.checking && marks && overlapsMarks(drawn, job))
                readGlyphProcedures(context, state.fontName, value, toPage);
        }
        if (state.renderMode != 3 && state.renderMode != 7)
            notePainted(context, drawn);
        piece.removed.push_back(removed);
        if (font.type3) {
            const bool underMark = removed && job.redact && overlapsMarks(drawn, job);
            (underMark ? context.type3Removed : context.type3Kept)[state.fontName].insert(value);
        }
        piece.advances.push_back(advance);
    }
    pieces.push_back(std::move(piece));
}

void appendHexRun(std::string& out, std::string& run)
{
    if (run.empty())
        return;
    static const char digits[] = "0123456789ABCDEF";
    out += '<';
    for (char c : run) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    out += '>';
    run.clear();
}

// A number for content the filter writes. Beyond what a PDF integer holds the number keeps a
// decimal point: written without one, a reader (qpdf among them) takes it for an integer that
// overflows.
std::string contentNumber(double value)
{
    std::string text = pdfNumber(value);
    if (std::abs(value) >= 2147483647.0 && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

void appendAdjustment(std::string& out, double& pending)
{
    if (std::abs(pending) > 1e-6 && std::isfinite(pending))
        out += ' ' + contentNumber(pending) + ' ';
    pending = 0;
}

bool hasTextKey(QPDFObjectHandle dict)
{
    if (!dict.isDictionary())
        return false;
    for (const char* key : kTextKeys) {
        if (dict.hasKey(key))
            return true;
    }
    return false;
}

// The property list without /ActualText, /Alt and /E, as it can stand in content. A named list
// has to be written inline: its indirect parts are copied in; when that fails (a stream or a
// loop), only its /MCID stays.
std::string cleanedProperties(QPDFObjectHandle dict, bool named)
{
    QPDFObjectHandle copy = dict.shallowCopy();
    for (const char* key : kTextKeys)
        copy.removeKey(key);
    if (!named)
        return copy.unparse();
    try {
        copy.makeDirect();
        return copy.unparse();
    } catch (const std::exception&) {
        QPDFObjectHandle mcid = dict.getKey("/MCID");
        return mcid.isInteger() ? "<< /MCID " + mcid.unparse() + " >>" : std::string("<< >>");
    }
}

std::string bdcText(QPDFObjectHandle tag, const std::string& properties)
{
    return tag.unparse() + ' ' + properties + " BDC";
}

// Walks the tokens of one readable stream.
class Walk
{
public:
    Walk(FilterContext& context, const std::string& content, const std::vector<Token>& tokens, GraphicsState state)
        : m_context(context), m_job(*context.job), m_content(content), m_tokens(tokens), m_state(std::move(state))
    {
        m_out.reserve(content.size());
    }

    bool run();
    std::string& output() { return m_out; }

private:
    void handleOperator(const std::string& op, size_t first, size_t end);
    void beginSection(const std::string& op, size_t first, size_t end);
    void endSection(const Section& section);
    void holdConstruction(const std::string& op, size_t end);
    void growBounds(Subpath& subpath, double x, double y) const;
    void writePath(const std::string& op, size_t end);
    void notePattern(const std::string& op);
    void notePatternArea(const std::string& pattern, const QRectF& area);
    void notePatternsEverywhere();
    void flushPath();
    void clearPath();
    void endInlineImage();
    std::string rewriteInlineImage();
    void drawXObject(size_t first, size_t end);
    void notePaintedXObject();
    void noteReplaced(const std::string& name);
    // Appends the leading text and the operator text of the operator ending at `end`.
    void copy(size_t end) { m_out.append(m_content, m_start, end - m_start); }
    std::string leading(size_t first) const { return m_content.substr(m_start, first - m_start); }
    double numberOperand(size_t i) const;
    QPDFObjectHandle operand(size_t i) const
    {
        return i < m_operands.size() ? m_tokens[m_operands[i]].object : QPDFObjectHandle::newNull();
    }
    void nextLine()
    {
        m_lineMatrix = QTransform::fromTranslate(0, -m_state.leading) * m_lineMatrix;
        m_textMatrix = m_lineMatrix;
    }

    FilterContext& m_context;
    const PageJob& m_job;
    const std::string& m_content;
    const std::vector<Token>& m_tokens;
    GraphicsState m_state;
    std::vector<GraphicsState> m_saved;
    QTransform m_textMatrix;
    QTransform m_lineMatrix;
    std::vector<Section> m_sections;
    int m_dropDepth = 0;
    bool m_inImage = false;
    size_t m_imageStart = 0;
    std::vector<QPDFObjectHandle> m_imageDict;   // the entries between "BI" and "ID"
    std::vector<Subpath> m_subpaths;        // the path being built, held until it is painted
    bool m_pathOpen = false;
    bool m_clipPending = false;
    std::string m_heldState;                // state operators met inside the path
    std::string m_heldClip;                 // W and W* met inside the path
    std::vector<size_t> m_operands;
    size_t m_start = 0;                     // where the next leading text begins
    std::string m_out;
    bool m_changed = false;
};

double Walk::numberOperand(size_t i) const
{
    QPDFObjectHandle o = operand(i);
    return o.isNumber() ? finiteOr0(o.getNumericValue()) : 0;
}

bool Walk::run()
{
    for (size_t i = 0; i < m_tokens.size(); ++i) {
        QPDFObjectHandle object = m_tokens[i].object;
        if (!object.isOperator()) {
            m_operands.push_back(i);
            continue;
        }
        const size_t first = std::max(m_operands.empty() ? m_tokens[i].offset : m_tokens[m_operands.front()].offset,
                                      m_start);
        const size_t end = m_tokens[i].offset + m_tokens[i].length;
        handleOperator(object.getOperatorValue(), first, end);
        m_start = end;
        m_operands.clear();
    }
    flushPath();
    if (m_start < m_content.size())
        m_out.append(m_content, m_start, std::string::npos);
    // Sections left open at the end still lose their replacement texts.
    while (!m_sections.empty()) {
        const Section section = m_sections.back();
        m_sections.pop_back();
        if (!section.dropped)
            endSection(section);
    }
    return m_changed;
}

void Walk::handleOperator(const std::string& op, size_t first, size_t end)
{
    if (op == "BI") {
        m_imageStart = m_out.size();
        copy(end);
        m_inImage = true;
        return;
    }
    if (m_inImage) {
        copy(end);
        if (op == "ID") {
            m_imageDict.clear();
            for (size_t i = 0; i < m_operands.size(); ++i)
                m_imageDict.push_back(operand(i));
        }
        if (op == "EI") {
            m_inImage = false;
            endInlineImage();
        }
        return;
    }
    if ((op == "BDC" || op == "BMC") && m_dropDepth > 0) {
        Section section;
        section.dropped = true;
        m_sections.push_back(section);
        ++m_dropDepth;
        return;
    }
    if (op == "EMC") {
        if (!m_sections.empty()) {
            const Section section = m_sections.back();
            m_sections.pop_back();
            if (section.dropped) {
                --m_dropDepth;
                return;
            }
            copy(end);
            endSection(section);
        } else if (m_dropDepth == 0) {
            copy(end);
        }
        return;
    }
    if (op == "BDC" || op == "BMC") {
        beginSection(op, first, end);
        return;
    }
    if (m_dropDepth > 0)
        return;
    notePattern(op);

    // A soft mask draws a form whose content is filtered as the page's is.
    if (op == "gs" && filterSoftMask(m_context, m_state, nameOf(operand(0))))
        m_changed = true;

    if (isConstruction(op)) {
        holdConstruction(op, end);
        return;
    }
    if (m_pathOpen) {
        if (isStateOperator(op)) {
            m_heldState.append(m_content, m_start, end - m_start);
            return;
        }
        if (op == "W" || op == "W*") {
            m_clipPending = true;
            m_heldClip.append(m_content, m_start, end - m_start);
            return;
        }
        if (isPainting(op) || op == "n") {
            writePath(op, end);
            return;
        }
        flushPath();
    }

    if (op == "q") {
        m_saved.push_back(m_state);
    } else if (op == "Q") {
        if (!m_saved.empty()) {
            m_state = m_saved.back();
            m_saved.pop_back();
        }
    } else if (op == "cm") {
        m_state.ctm = QTransform(numberOperand(0), numberOperand(1), numberOperand(2), numberOperand(3),
                                 numberOperand(4), numberOperand(5)) * m_state.ctm;
    } else if (op == "BT") {
        m_textMatrix = m_lineMatrix = QTransform();
    } else if (op == "Tc") {
        m_state.charSpacing = numberOperand(0);
    } else if (op == "Tw") {
        m_state.wordSpacing = numberOperand(0);
    } else if (op == "Tz") {
        m_state.horizontalScaling = numberOperand(0) / 100;
    } else if (op == "TL") {
        m_state.leading = numberOperand(0);
    } else if (op == "Ts") {
        m_state.rise = numberOperand(0);
    } else if (op == "Tr") {
        m_state.renderMode = int(std::clamp(std::trunc(numberOperand(0)), -1e9, 1e9));
    } else if (op == "Tf") {
        m_state.fontName = nameOf(operand(0));
        m_state.fontSize = numberOperand(1);
    } else if (op == "Td" || op == "TD") {
        if (op == "TD")
            m_state.leading = -numberOperand(1);
        m_lineMatrix = QTransform::fromTranslate(numberOperand(0), numberOperand(1)) * m_lineMatrix;
        m_textMatrix = m_lineMatrix;
    } else if (op == "Tm") {
        m_lineMatrix = m_textMatrix = QTransform(numberOperand(0), numberOperand(1), numberOperand(2),
                                                 numberOperand(3), numberOperand(4), numberOperand(5));
    } else if (op == "T*") {
        nextLine();
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
        std::string prefix;
        QPDFObjectHandle text = operand(0);
        if (op == "'") {
            nextLine();
            prefix = "T* ";
        } else if (op == "\"") {
            const double wordSpacing = numberOperand(0), charSpacing = numberOperand(1);
            m_state.wordSpacing = wordSpacing;
            m_state.charSpacing = charSpacing;
            nextLine();
            text = operand(2);
            prefix = contentNumber(wordSpacing) + " Tw " + contentNumber(charSpacing) + " Tc T* ";
        }
        // Text filled or stroked with a pattern: its place is not followed here, so the pattern
        // counts as painted everywhere.
        notePatternsEverywhere();
        std::string replacement;
        if (showText(m_context, m_state, m_textMatrix, text, op == "TJ", replacement)) {
            m_out += leading(first);
            m_out += prefix;
            m_out += replacement;
            m_changed = true;
            for (Section& section : m_sections)
                section.lostText = true;
            return;
        }
    } else if (op == "Do") {
        // A form drawn while a pattern is current may paint with it: counted as everywhere.
        notePatternsEverywhere();
        notePaintedXObject();
        drawXObject(first, end);
        return;
    } else if (op == "sh") {
        // A shading fills the whole clip, which is not followed.
        notePainted(m_context, QRectF(-1e7, -1e7, 2e7, 2e7));
    } else if (op == "d1") {
        // A glyph procedure's box.
        notePainted(m_context, m_state.ctm.mapRect(QRectF(QPointF(numberOperand(2), numberOperand(3)),
                                                          QPointF(numberOperand(4), numberOperand(5)))
                                                       .normalized()));
    }
    copy(end);
}

void Walk::holdConstruction(const std::string& op, size_t end)
{
    if (!m_pathOpen) {
        m_pathOpen = true;
        m_clipPending = false;
    }
    if (op == "m" || op == "re" || m_subpaths.empty())
        m_subpaths.emplace_back();
    Subpath& subpath = m_subpaths.back();
    subpath.text.append(m_content, m_start, end - m_start);
    if (op == "m" || op == "l") {
        growBounds(subpath, numberOperand(0), numberOperand(1));
    } else if (op == "c") {
        for (size_t i = 0; i < 6; i += 2)
            growBounds(subpath, numberOperand(i), numberOperand(i + 1));
    } else if (op == "v" || op == "y") {
        growBounds(subpath, numberOperand(0), numberOperand(1));
        growBounds(subpath, numberOperand(2), numberOperand(3));
    } else if (op == "re") {
        const double x = numberOperand(0), y = numberOperand(1), w = numberOperand(2), h = numberOperand(3);
        growBounds(subpath, x, y);
        growBounds(subpath, x + w, y + h);
        growBounds(subpath, x + w, y);
        growBounds(subpath, x, y + h);
        m_subpaths.emplace_back();
    }
}

void Walk::growBounds(Subpath& subpath, double x, double y) const
{
    const QPointF p = m_state.ctm.map(QPointF(x, y));
    if (!subpath.hasBounds) {
        subpath.bounds = QRectF(p, QSizeF(0, 0));
        subpath.hasBounds = true;
        return;
    }
    const double left = std::min(subpath.bounds.left(), p.x()), right = std::max(subpath.bounds.right(), p.x());
    const double top = std::min(subpath.bounds.top(), p.y()), bottom = std::max(subpath.bounds.bottom(), p.y());
    subpath.bounds = QRectF(left, top, right - left, bottom - top);
}

// The held path at its painting operator (or "n"): subpaths under a mark or outside the crop box
// are removed; a clipping path and one ended with "n" paint nothing and stay whole. The state
// operators held with the path are always written, in its place.
// Which pattern, if any, fills and strokes from here on: set by scn and SCN with a name, gone with
// any other colour.
void Walk::notePattern(const std::string& op)
{
    static const std::set<std::string> fillColours{"cs", "sc", "scn", "g", "rg", "k"};
    static const std::set<std::string> strokeColours{"CS", "SC", "SCN", "G", "RG", "K"};
    const bool fill = fillColours.count(op) > 0;
    if (!fill && strokeColours.count(op) == 0)
        return;
    QPDFObjectHandle last = m_operands.empty() ? QPDFObjectHandle::newNull() : operand(m_operands.size() - 1);
    const std::string name = (op == "scn" || op == "SCN") && last.isName() ? last.getName() : std::string();
    (fill ? m_state.fillPattern : m_state.strokePattern) = name;
}

// Notes where a pattern was painted, for its cells' filtering.
void Walk::notePatternArea(const std::string& pattern, const QRectF& area)
{
    if (!pattern.empty())
        m_context.patternAreas[pattern].append(area);
}

void Walk::notePatternsEverywhere()
{
    const QRectF everywhere(-1e7, -1e7, 2e7, 2e7);
    notePatternArea(m_state.fillPattern, everywhere);
    notePatternArea(m_state.strokePattern, everywhere);
}

void Walk::writePath(const std::string& op, size_t end)
{
    if (op != "n") {
        QRectF painted;
        for (const Subpath& subpath : m_subpaths) {
            if (subpath.hasBounds)
                painted = painted.united(subpath.bounds);
        }
        const bool strokes = op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*";
        const bool fills = op != "S" && op != "s";
        // A stroke reaches beyond the path by half its width, which is not followed: a margin.
        if (fills)
            notePatternArea(m_state.fillPattern, painted);
        if (strokes)
            notePatternArea(m_state.strokePattern, painted.adjusted(-10, -10, 10, 10));
        notePainted(m_context, strokes ? painted.adjusted(-10, -10, 10, 10) : painted);
    }
    if (m_clipPending) {
        // The clip from here on: its bounds are what can show at most.
        QRectF area;
        bool bounded = false;
        for (const Subpath& subpath : m_subpaths) {
            if (subpath.hasBounds) {
                area = bounded ? area.united(subpath.bounds) : subpath.bounds;
                bounded = true;
            }
        }
        if (bounded) {
            m_state.clip = m_state.clipped ? m_state.clip.intersected(area) : area;
            m_state.clipped = true;
        }
    }
    const QRectF crop = m_job.cropBox.normalized();
    const bool keepAll = m_clipPending || op == "n" || (!m_job.redact && !(crop.width() > 0 && crop.height() > 0));
    std::string kept;
    int removed = 0;
    bool keptWithBounds = false;
    for (const Subpath& subpath : m_subpaths) {
        if (!keepAll && subpath.hasBounds && shapeUnderMarks(subpath.bounds, m_job)) {
            ++removed;
            continue;
        }
        kept += subpath.text;
        keptWithBounds = keptWithBounds || subpath.hasBounds;
    }
    if (removed == 0 || keptWithBounds) {
        m_out += kept;
        m_out += m_heldState;
        m_out += m_heldClip;
        copy(end);
    } else {
        m_out += m_heldState;
    }
    if (removed > 0) {
        m_context.stats->shapes += removed;
        m_changed = true;
    }
    clearPath();
}

// Writes the held path as it came, when something other than painting ends it.
void Walk::flushPath()
{
    if (!m_pathOpen)
        return;
    for (const Subpath& subpath : m_subpaths)
        m_out += subpath.text;
    m_out += m_heldState;
    m_out += m_heldClip;
    clearPath();
}

void Walk::clearPath()
{
    m_subpaths.clear();
    m_heldState.clear();
    m_heldClip.clear();
    m_pathOpen = false;
    m_clipPending = false;
}

// At "EI": an inline picture inside a dropped section or wholly outside the crop box is cut out of
// the output, from the text before its "BI" to its "EI". One touching a mark is drawn instead as a
// picture object whose samples under the marks are overwritten, as pictures drawn with "Do" are;
// when it cannot be rewritten, it is cut out whole.
void Walk::endInlineImage()
{
    bool remove = m_dropDepth > 0;
    if (!remove) {
        const QRectF box = m_state.ctm.mapRect(QRectF(0, 0, 1, 1));
        notePainted(m_context, box);
        const QRectF crop = m_job.cropBox.normalized();
        const bool outside =
            crop.width() > 0 && crop.height() > 0 && !box.adjusted(-0.5, -0.5, 0.5, 0.5).intersects(crop);
        if (!outside && m_job.redact && overlapsMarks(box, m_job)) {
            const std::string name = rewriteInlineImage();
            if (!name.empty()) {
                m_out.resize(m_imageStart);
                m_out += ' ' + name + " Do";
                ++m_context.stats->images;
                m_changed = true;
                return;
            }
        }
        remove = outside || (m_job.redact && overlapsMarks(box, m_job));
        if (remove)
            ++m_context.stats->inlineImages;
    }
    if (remove) {
        m_out.resize(m_imageStart);
        m_changed = true;
    }
}

// The inline picture just ended as a picture object with its samples under the marks overwritten,
// entered in the resources; its name, or empty when it cannot be rewritten.
std::string Walk::rewriteInlineImage()
{
    // The abbreviations an inline picture may use, for keys and for the names of its values.
    static const std::map<std::string, std::string> keys{
        {"/W", "/Width"},   {"/H", "/Height"},      {"/BPC", "/BitsPerComponent"}, {"/CS", "/ColorSpace"},
        {"/F", "/Filter"},  {"/DP", "/DecodeParms"}, {"/IM", "/ImageMask"},        {"/D", "/Decode"},
        {"/I", "/Interpolate"}};
    static const std::map<std::string, std::string> values{
        {"/G", "/DeviceGray"},      {"/RGB", "/DeviceRGB"},     {"/CMYK", "/DeviceCMYK"}, {"/I", "/Indexed"},
        {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"}, {"/LZW", "/LZWDecode"},   {"/Fl", "/FlateDecode"},
        {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
    auto full = [&](QPDFObjectHandle value) {
        auto named = [&](QPDFObjectHandle item) {
            const auto found = item.isName() ? values.find(item.getName()) : values.end();
            return found != values.end() ? QPDFObjectHandle::newName(found->second) : item;
        };
        if (!value.isArray())
            return named(value);
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle item : value.aitems())
            array.appendItem(named(item));
        return array;
    };
    QPDFObjectHandle data = operand(0);
    if (!data.isInlineImage() || m_imageDict.size() % 2 != 0)
        return {};
    try {
        QPDFObjectHandle dict = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image >>");
        for (size_t i = 0; i + 1 < m_imageDict.size(); i += 2) {
            if (!m_imageDict[i].isName())
                return {};
            const auto key = keys.find(m_imageDict[i].getName());
            // The parser's objects belong to a document of its own: each value is read anew.
            dict.replaceKey(key != keys.end() ? key->second : m_imageDict[i].getName(),
                            full(QPDFObjectHandle::parse(m_imageDict[i + 1].unparse())));
        }
        QPDFObjectHandle image = m_context.pdf->newStream();
        image.replaceStreamData(data.getInlineImageValue(), dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        for (const std::string& key : dict.getKeys()) {
            if (key != "/Filter" && key != "/DecodeParms")
                image.getDict().replaceKey(key, dict.getKey(key));
        }
        QPDFObjectHandle rewritten = redactImage(m_context, image, m_state);
        if (!rewritten.isInitialized() || !rewritten.isStream())
            return {};
        return addXObjectResource(m_context, rewritten);
    } catch (const std::exception&) {
        return {};
    }
}

void Walk::drawXObject(size_t first, size_t end)
{
    const std::string name = nameOf(operand(0));
    std::string replacement;
    switch (filterXObject(m_context, m_state, name, replacement)) {
    case XObjectAnswer::Keep:
        if (!name.empty())
            m_context.keptXObjects.insert(name);
        copy(end);
        break;
    case XObjectAnswer::Replace:
        m_out += leading(first);
        m_out += replacement;
        noteReplaced(name);
        break;
    case XObjectAnswer::Remove:
        noteReplaced(name);
        break;
    }
}

// Where the XObject of the "Do" in hand paints, when painted bounds are collected: a form within
// its box, a picture within the unit square.
void Walk::notePaintedXObject()
{
    if (!m_context.painted || m_dropDepth > 0)
        return;
    QPDFObjectHandle xobjects =
        m_context.resources.isDictionary() ? m_context.resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    const std::string name = nameOf(operand(0));
    QPDFObjectHandle xobject =
        xobjects.isDictionary() && !name.empty() ? xobjects.getKey(name) : QPDFObjectHandle::newNull();
    if (!xobject.isStream())
        return;
    QPDFObjectHandle dict = xobject.getDict();
    if (nameOf(dict.getKey("/Subtype")) == "/Form")
        notePainted(m_context, (matrixFromArray(dict.getKey("/Matrix")) * m_state.ctm)
                                   .mapRect(rectFromArray(dict.getKey("/BBox"))));
    else
        notePainted(m_context, m_state.ctm.mapRect(QRectF(0, 0, 1, 1)));
}

// The original of a replaced or removed XObject is remembered for the whole run, so that it can
// leave resource dictionaries shared with pages that never draw it.
void Walk::noteReplaced(const std::string& name)
{
    m_context.replacedXObjects.insert(name);
    m_changed = true;
    QPDFObjectHandle xobjects =
        m_context.resources.isDictionary() ? m_context.resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    QPDFObjectHandle original = xobjects.isDictionary() ? xobjects.getKey(name) : QPDFObjectHandle::newNull();
    if (original.isIndirect())
        m_context.stats->replacedXObjects.insert(original.getObjGen());
}

void Walk::beginSection(const std::string& op, size_t first, size_t end)
{
    Section section;
    QPDFObjectHandle tag = operand(0);
    section.tag = tag;
    if (op == "BDC") {
        QPDFObjectHandle properties = operand(1);
        if (properties.isName()) {
            QPDFObjectHandle named = m_context.resources.isDictionary()
                                         ? m_context.resources.getKey("/Properties")
                                         : QPDFObjectHandle::newNull();
            properties = named.isDictionary() ? named.getKey(properties.getName()) : QPDFObjectHandle::newNull();
            section.named = true;
        }
        if (nameOf(tag) == "/OC" && !m_job.hiddenLayers.empty() && properties.isIndirect()
            && m_job.hiddenLayers.count(properties.getObjGen()) > 0) {
            ++m_context.stats->layerBlocks;
            m_changed = true;
            section.dropped = true;
            m_sections.push_back(section);
            ++m_dropDepth;
            return;
        }
        section.properties = properties.isDictionary() ? properties : QPDFObjectHandle::newNull();
        if (!section.named && properties.isDictionary() && !m_job.words.isEmpty()) {
            bool holdsWord = false;
            for (const char* key : kTextKeys) {
                const QString value = textValue(properties.getKey(key));
                for (const QString& word : m_job.words) {
                    if (!word.isEmpty() && value.contains(word, Qt::CaseInsensitive))
                        holdsWord = true;
                }
            }
            if (holdsWord) {
                m_out += leading(first);
                section.start = m_out.size();
                m_out += bdcText(tag, cleanedProperties(properties, false));
                section.end = m_out.size();
                section.properties = QPDFObjectHandle::newNull();
                ++m_context.stats->scrubbed;
                m_changed = true;
                m_sections.push_back(section);
                return;
            }
        }
    }
    section.start = m_out.size() + (first - m_start);
    copy(end);
    section.end = m_out.size();
    m_sections.push_back(section);
}

// A section that lost characters loses its replacement texts too, whatever they say: they
// would otherwise still hold what was cut. The BDC already written is replaced.
void Walk::endSection(const Section& section)
{
    if (!section.lostText || !hasTextKey(section.properties))
        return;
    const std::string text = bdcText(section.tag, cleanedProperties(section.properties, section.named));
    m_out.replace(section.start, section.end - section.start, text);
    ++m_context.stats->scrubbed;
    m_changed = true;
}

} // namespace

std::string nameOf(const QPDFObjectHandle& objectRef)
{
    QPDFObjectHandle object = objectRef;   // qpdf's accessors are not const
    return object.isName() ? object.getName() : std::string();
}

bool showText(FilterContext& context, const GraphicsState& state, QTransform& textMatrix,
              const QPDFObjectHandle& operandRef, bool allowArray, std::string& replacement)
{
    auto found = context.fonts.find(state.fontName);
    if (found == context.fonts.end()) {
        QPDFObjectHandle font = QPDFObjectHandle::newNull();
        QPDFObjectHandle fonts =
            context.resources.isDictionary() ? context.resources.getKey("/Font") : QPDFObjectHandle::newNull();
        if (fonts.isDictionary() && !state.fontName.empty())
            font = fonts.getKey(state.fontName);
        found = context.fonts.emplace(state.fontName, readFontMetrics(font)).first;
    }
    const FontMetrics& metrics = found->second;

    QPDFObjectHandle operand = operandRef;
    std::vector<TextPiece> pieces;
    if (operand.isString()) {
        measureGlyphs(context, state, metrics, textMatrix, operand.getStringValue(), pieces);
    } else if (operand.isArray() && allowArray) {
        for (QPDFObjectHandle item : operand.aitems()) {
            if (item.isString()) {
                measureGlyphs(context, state, metrics, textMatrix, item.getStringValue(), pieces);
            } else if (item.isNumber()) {
                TextPiece piece;
                piece.isAdjustment = true;
                piece.adjustment = finiteOr0(item.getNumericValue());
                const double move = -piece.adjustment / 1000 * state.fontSize;
                textMatrix = metrics.vertical
                                 ? QTransform::fromTranslate(0, move) * textMatrix
                                 : QTransform::fromTranslate(move * state.horizontalScaling, 0) * textMatrix;
                pieces.push_back(std::move(piece));
            }
        }
    }

    int removed = 0;
    for (const TextPiece& piece : pieces)
        removed += int(std::count(piece.removed.begin(), piece.removed.end(), true));
    if (removed == 0)
        return false;
    context.stats->glyphs += removed;
    if (context.hidden)
        context.stats->hiddenGlyphs += removed;

    const double scale = metrics.vertical ? state.fontSize : state.fontSize * state.horizontalScaling;
    std::string out = "[";
    std::string run;
    double pending = 0;
    for (const TextPiece& piece : pieces) {
        if (piece.isAdjustment) {
            appendHexRun(out, run);
            pending += piece.adjustment;
            continue;
        }
        for (size_t i = 0; i < piece.codes.size(); ++i) {
            if (piece.removed[i]) {
                appendHexRun(out, run);
                if (std::abs(scale) > 1e-9)
                    pending += -1000 * piece.advances[i] / scale;
            } else {
                appendAdjustment(out, pending);
                run += piece.codes[i];
            }
        }
    }
    appendHexRun(out, run);
    appendAdjustment(out, pending);
    out += "] TJ";
    replacement = std::move(out);
    return true;
}

bool filterContent(FilterContext& context, const std::string& content, QPDFObjectHandle resources,
                   GraphicsState state, std::string& out, int depth, std::set<QPDFObjGen>* formsOnStack)
{
    context.resources = resources;
    context.depth = depth;
    context.formsOnStack = formsOnStack;
    if (!context.shared)
        context.shared = std::make_shared<WalkShared>();

    std::vector<Token> tokens;
    QString problem;
    std::vector<std::pair<size_t, size_t>> strays;
    if (!parseTokens(content, tokens, problem, &strays)) {
        // Under marks nothing unreadable may stay; when only hidden information is removed, one
        // bad operator must not cost the whole drawing.
        context.unreadable = true;
        if (!context.job->redact) {
            context.stats->notes.append(
                QStringLiteral("A drawing couldn't be read (%1); it was kept as it was.").arg(problem));
            return false;
        }
        context.stats->notes.append(QStringLiteral("A drawing couldn't be read (%1); it was left out.").arg(problem));
        out.clear();
        return !content.empty();
    }

    // Stray tokens become blanks, so that every token keeps its place and the output drops them.
    std::string readable;
    if (!strays.empty()) {
        readable = content;
        for (const auto& [offset, length] : strays)
            readable.replace(offset, length, length, ' ');
    }
    const QTransform base = state.ctm;
    Walk walk(context, strays.empty() ? content : readable, tokens, std::move(state));
    const bool walked = walk.run();
    // Text in a pattern's cell is drawn wherever the pattern fills, under a mark as well.
    const bool patterns = filterPatterns(context, base);
    const bool glyphs = walked && pruneType3Glyphs(context);
    if (!walked && !patterns && !glyphs)
        return false;
    out = walked ? std::move(walk.output()) : content;

    // A picture or form replaced wherever this stream draws it leaves its resources.
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (xobjects.isDictionary() && !context.replacedXObjects.empty()) {
        QPDFObjectHandle copy = xobjects.shallowCopy();
        bool lost = false;
        for (const std::string& name : context.replacedXObjects) {
            if (context.keptXObjects.count(name) == 0 && copy.hasKey(name)) {
                copy.removeKey(name);
                lost = true;
            }
        }
        if (lost)
            resources.replaceKey("/XObject", copy);
    }
    return true;
}

bool filterPage(QPDF& pdf, QPDFPageObjectHelper page, const PageJob& job, PageStats* stats, std::string& out,
                QPDFObjectHandle& resources)
{
    resources = page.getAttribute("/Resources", false);
    return filterStream(pdf, job, stats, pageContentBytes(page), resources, out);
}

bool filterStream(QPDF& pdf, const PageJob& job, PageStats* stats, const std::string& content,
                  QPDFObjectHandle& resources, std::string& out)
{
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    FilterContext context;
    context.pdf = &pdf;
    context.job = &job;
    context.stats = stats;
    context.shared = std::make_shared<WalkShared>();
    context.shared->heldContent = content.size();
    std::set<QPDFObjGen> formsOnStack;
    return filterContent(context, content, resources, GraphicsState(), out, 0, &formsOnStack);
}

namespace {

// Whether the page's resources hold a picture or its content an inline one, which the ink of
// scanned words may lie in.
bool drawsPictures(QPDFPageObjectHelper page)
{
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (xobjects.isDictionary()) {
        for (auto& [name, xobject] : xobjects.ditems()) {
            if (xobject.isStream() && nameOf(xobject.getDict().getKey("/Subtype")) == "/Image")
                return true;
        }
    }
    return pageContentBytes(page).find("BI") != std::string::npos;
}

bool sameLine(const QRectF& a, const QRectF& b)
{
    const double middle = b.center().y();
    return middle > a.top() && middle < a.bottom();
}

} // namespace

QList<QRectF> invisibleWordInk(QPDF& pdf, QPDFPageObjectHelper page, const PageJob& job)
{
    QList<QRectF> reach;
    if (!job.redact || job.rects.isEmpty() || !drawsPictures(page))
        return reach;
    PageJob reading;
    reading.reading = true;
    PageStats stats;
    std::string out;
    QPDFObjectHandle resources;
    filterPage(pdf, page, reading, &stats, out, resources);
    const std::vector<ShownCode>& shown = stats.shown;
    auto blank = [&](size_t i) { return shown[i].code == 32; };
    auto covered = [&](size_t i) {
        const QRectF& box = shown[i].box;
        return shown[i].invisible && !blank(i) && glyphRemoved(job, box, rectQuad(box), false);
    };
    for (size_t i = 0; i < shown.size(); ++i) {
        if (!covered(i) || (i + 1 < shown.size() && covered(i + 1)))
            continue;
        const QRectF last = shown[i].box;
        // The word's blanks, then the next word on the line, both upright and to the right.
        double wordEnd = last.right();
        size_t j = i + 1;
        for (; j < shown.size() && blank(j) && sameLine(last, shown[j].box) && shown[j].box.left() >= last.left(); ++j)
            wordEnd = std::max(wordEnd, shown[j].box.right());
        double right = wordEnd;
        if (j < shown.size() && shown[j].invisible && sameLine(last, shown[j].box)
            && shown[j].box.left() > last.right()) {
            const double next = shown[j].box.left();
            right = std::max(wordEnd, next - 0.25 * (next - last.right()));
            right = std::min(right, next);
        }
        // As high as the mark over the glyph, where one holds its centre.
        QRectF band = last;
        for (const QRectF& mark : job.rects) {
            if (mark.normalized().contains(last.center())) {
                band = mark.normalized();
                break;
            }
        }
        if (right > last.right() + 1e-6 && std::isfinite(right))
            reach.append(QRectF(last.right(), band.top(), right - last.right(), band.height()));
    }
    return reach;
}

void redactPageContent(QPDF& pdf, QPDFPageObjectHelper page, const PageJob& givenJob, PageStats* stats)
{
    PageJob job = givenJob;
    job.pictureReach += invisibleWordInk(pdf, page, givenJob);
    std::string out;
    QPDFObjectHandle resources;
    if (!filterPage(pdf, page, job, stats, out, resources))
        return;
    // What the filtered content no longer uses leaves the page, with the words its fonts, property
    // lists and patterns may spell.
    dropUnusedResources(resources, out);
    QPDFObjectHandle pageObject = page.getObjectHandle();
    pageObject.replaceKey("/Resources", resources);
    pageObject.replaceKey("/Contents", pdf.newStream(out));
}

int hiddenTextUnderMarks(const QByteArray& bytes, const QByteArray& password, const QHash<int, QList<QRectF>>& marks,
                         QString* error, const QHash<int, QList<QPolygonF>>& quads)
{
    try {
        QPDF pdf;
        loadDocument(pdf, bytes, password);
        const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        PageStats stats;
        for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
            if (it.key() < 0 || size_t(it.key()) >= pages.size() || it.value().isEmpty())
                continue;
            // The filter, asked to remove what lies under the marks, walks the page as it would
            // redact it; only what it finds is kept.
            PageJob job;
            job.rects = it.value();
            job.quads = quads.value(it.key());
            job.redact = true;
            job.checking = true;
            std::string out;
            QPDFObjectHandle resources;
            filterPage(pdf, pages[size_t(it.key())], job, &stats, out, resources);
        }
        return stats.hiddenGlyphs;
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return -1;
}

} // namespace Redactor
