#include "QpdfTools_p.h"

#include "Log.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <hb-subset.h>

#include <QStringList>

#include <map>
#include <set>

// Reduces embedded TrueType programs to the glyphs the pages show. Only composite fonts whose
// character codes are glyph ids qualify (Type0, /Identity-H, one /CIDFontType2 descendant with an
// identity CIDToGIDMap and a /FontFile2): their glyphs can be read straight from the content, and a
// reduced program that keeps every glyph at its id leaves content, /W and /ToUnicode valid.
//
// A glyph that is drawn somewhere this file does not read must not be lost, so a font used
// anywhere else (form XObjects, patterns, Type 3 glyphs, appearance streams, the form's default
// resources, a graphics-state font) is kept whole, and so is a font whose program another font
// shares.

namespace QpdfTools {
namespace {

struct FontCandidate {
    QPDFObjectHandle fontDict;
    QPDFObjectHandle descendant;
    QPDFObjectHandle descriptor;
    QPDFObjectHandle fontFile;
    std::string baseName;
    std::set<uint32_t> glyphs;
    bool keptWhole = false;
};

using Candidates = std::map<QPDFObjGen, FontCandidate>;

// The descendant of a Type0 font: the one element of /DescendantFonts, or the value itself when a
// dictionary stands there in place of the array.
QPDFObjectHandle descendantOf(QPDFObjectHandle font)
{
    QPDFObjectHandle d = font.getKey("/DescendantFonts");
    if (d.isArray())
        return d.getArrayNItems() == 1 ? d.getArrayItem(0) : QPDFObjectHandle::newNull();
    return d;
}

// The embedded program of any font, for telling which fonts share one.
QPDFObjectHandle programOf(QPDFObjectHandle font)
{
    if (!font.isDictionary())
        return {};
    QPDFObjectHandle holder = font.getKey("/Subtype").isNameAndEquals("/Type0") ? descendantOf(font) : font;
    if (!holder.isDictionary())
        return {};
    QPDFObjectHandle descriptor = holder.getKey("/FontDescriptor");
    if (!descriptor.isDictionary())
        return {};
    for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
        QPDFObjectHandle program = descriptor.getKey(key);
        if (program.isStream())
            return program;
    }
    return {};
}

bool wanted(const QList<QString>& names, const std::string& baseName)
{
    return names.contains(QStringLiteral("*")) || names.contains(QString::fromStdString(baseName));
}

// The candidate record of a font, or false when it does not qualify.
bool qualifies(QPDFObjectHandle font, const QList<QString>& names, FontCandidate* out)
{
    if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0"))
        return false;
    QPDFObjectHandle base = font.getKey("/BaseFont");
    if (!base.isName())
        return false;
    const std::string baseName = base.getName().substr(1);
    // A "+" means a subset tag already: such a font was reduced before and stays as it is.
    if (baseName.empty() || baseName.find('+') != std::string::npos || !wanted(names, baseName))
        return false;
    if (!font.getKey("/Encoding").isNameAndEquals("/Identity-H"))
        return false;
    QPDFObjectHandle descendant = descendantOf(font);
    if (!descendant.isDictionary() || !descendant.getKey("/Subtype").isNameAndEquals("/CIDFontType2"))
        return false;
    QPDFObjectHandle map = descendant.getKey("/CIDToGIDMap");
    if (!map.isNull() && !map.isNameAndEquals("/Identity"))
        return false;
    QPDFObjectHandle descriptor = descendant.getKey("/FontDescriptor");
    if (!descriptor.isDictionary())
        return false;
    QPDFObjectHandle program = descriptor.getKey("/FontFile2");
    if (!program.isStream())
        return false;
    *out = FontCandidate{font, descendant, descriptor, program, baseName, {}, false};
    return true;
}

// Reads the glyph ids that a page's text operators show in candidate fonts.
class GlyphCollector : public QPDFObjectHandle::ParserCallbacks
{
public:
    GlyphCollector(const std::map<std::string, QPDFObjGen>* fonts, Candidates* candidates)
        : fonts(fonts), candidates(candidates)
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
            saved.push_back(current);
        } else if (op == "Q") {
            if (!saved.empty()) {
                current = saved.back();
                saved.pop_back();
            }
        } else if (op == "Tf") {
            if (operands.size() >= 2 && operands[0].isName()) {
                const auto it = fonts->find(operands[0].getName());
                current = it != fonts->end() ? it->second : QPDFObjGen();
            }
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            const auto it = candidates->find(current);
            if (it != candidates->end() && !operands.empty()) {
                QPDFObjectHandle shown = operands.back();
                if (shown.isString()) {
                    addCodes(it->second, shown);
                } else if (shown.isArray()) {
                    for (QPDFObjectHandle item : shown.aitems()) {
                        if (item.isString())
                            addCodes(it->second, item);
                    }
                }
            }
        }
        operands.clear();
    }

    void handleEOF() override {}

private:
    // Two-byte big-endian codes, which are glyph ids under Identity-H; an odd last byte is no code.
    static void addCodes(FontCandidate& candidate, QPDFObjectHandle string)
    {
        const std::string bytes = string.getStringValue();
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            candidate.glyphs.insert(uint32_t(uint8_t(bytes[i])) << 8 | uint8_t(bytes[i + 1]));
    }

    const std::map<std::string, QPDFObjGen>* fonts;
    Candidates* candidates;
    std::vector<QPDFObjectHandle> operands;
    QPDFObjGen current;
    std::vector<QPDFObjGen> saved;
};

// Marks every candidate that is drawn somewhere page text scanning does not see, and every
// candidate whose program another font uses too.
class UsageScan
{
public:
    explicit UsageScan(Candidates& candidates) : candidates(candidates) {}

    // A page's own resources: its /Font is what the page content uses (scanned for glyphs), but
    // everything drawn through its other resources is not.
    void examinePage(QPDFObjectHandle resources) { examineResources(resources, false); }

    // Resources of content that is not scanned: every candidate font in them is kept whole.
    void examineResources(QPDFObjectHandle resources, bool fontsUnscanned = true)
    {
        if (!resources.isDictionary())
            return;
        QPDFObjectHandle fonts = resources.getKey("/Font");
        if (fonts.isDictionary()) {
            for (auto item : fonts.ditems()) {
                QPDFObjectHandle font = item.second;
                noteProgramUser(font);
                if (fontsUnscanned)
                    keepWhole(font);
                if (font.isDictionary() && font.getKey("/Subtype").isNameAndEquals("/Type3")
                    && firstVisit(font))
                    examineResources(font.getKey("/Resources"));
            }
        }
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (xobjects.isDictionary()) {
            for (auto item : xobjects.ditems()) {
                if (item.second.isStream()
                    && item.second.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
                    examineStream(item.second, resources);
            }
        }
        QPDFObjectHandle patterns = resources.getKey("/Pattern");
        if (patterns.isDictionary()) {
            for (auto item : patterns.ditems()) {
                if (item.second.isStream()) // tiling patterns carry content; shadings do not
                    examineStream(item.second, resources);
            }
        }
        QPDFObjectHandle states = resources.getKey("/ExtGState");
        if (states.isDictionary()) {
            for (auto item : states.ditems()) {
                QPDFObjectHandle gs = item.second;
                if (!gs.isDictionary())
                    continue;
                // A font set through a graphics state ("gs") is never seen by "Tf" scanning.
                QPDFObjectHandle font = gs.getKey("/Font");
                if (font.isArray() && font.getArrayNItems() > 0) {
                    noteProgramUser(font.getArrayItem(0));
                    keepWhole(font.getArrayItem(0));
                }
                QPDFObjectHandle mask = gs.getKey("/SMask");
                if (mask.isDictionary() && mask.getKey("/G").isStream())
                    examineStream(mask.getKey("/G"), resources);
            }
        }
    }

    // Content of its own (a form, a pattern, an appearance). One without /Resources draws with
    // those of the place that uses it.
    void examineStream(QPDFObjectHandle stream, QPDFObjectHandle usedFrom)
    {
        QPDFObjectHandle resources = stream.getDict().getKey("/Resources");
        if (!resources.isDictionary()) {
            if (usedFrom.isDictionary() && usedFrom.getKey("/Font").isDictionary()) {
                for (auto item : usedFrom.getKey("/Font").ditems())
                    keepWhole(item.second);
            }
            return;
        }
        if (firstVisit(stream))
            examineResources(resources);
    }

    void noteProgramUser(QPDFObjectHandle font)
    {
        QPDFObjectHandle program = programOf(font);
        if (program.isStream())
            programUsers[program.getObjGen()].insert(font.isIndirect() ? font.getObjGen() : QPDFObjGen());
    }

    // A program shared with any other font cannot be cut down to one font's glyphs.
    void keepSharedProgramsWhole()
    {
        for (auto& [key, candidate] : candidates) {
            const std::set<QPDFObjGen>& users = programUsers[candidate.fontFile.getObjGen()];
            if (users.size() > 1 || (users.size() == 1 && *users.begin() != key))
                candidate.keptWhole = true;
        }
    }

    void keepWhole(QPDFObjectHandle font)
    {
        if (!font.isIndirect())
            return;
        const auto it = candidates.find(font.getObjGen());
        if (it != candidates.end())
            it->second.keptWhole = true;
    }

private:
    bool firstVisit(QPDFObjectHandle obj)
    {
        return !obj.isIndirect() || visited.insert(obj.getObjGen()).second;
    }

    Candidates& candidates;
    std::set<QPDFObjGen> visited;
    std::map<QPDFObjGen, std::set<QPDFObjGen>> programUsers;
};

uint32_t bigEndian(const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// The OS/2 fsType bit 0x0100 says the font's license forbids subsetting. A program without an OS/2
// table, or too short to tell, is taken as allowing it.
bool forbidsSubsetting(const unsigned char* data, size_t size)
{
    if (size < 12)
        return false;
    const uint32_t tables = bigEndian(data + 4, 2);
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t record = 12 + size_t(16) * i;
        if (record + 16 > size)
            break;
        if (std::string_view(reinterpret_cast<const char*>(data + record), 4) != "OS/2")
            continue;
        const uint64_t offset = bigEndian(data + record + 8, 4);
        return offset + 10 <= size && (bigEndian(data + offset + 8, 2) & 0x0100) != 0;
    }
    return false;
}

// The program cut down to glyph 0 and `glyphs`, every glyph at its old id; empty on failure.
std::string subsetProgram(const unsigned char* data, size_t size, const std::set<uint32_t>& glyphs)
{
    static const char* const kDropTables[] = {"GSUB", "GPOS", "GDEF", "kern", "morx", "mort", "JSTF", "BASE",
                                              "MATH", "DSIG", "hdmx", "VDMX", "LTSH", "vhea", "vmtx"};
    if (size > std::numeric_limits<unsigned int>::max())
        return {};
    std::string result;
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // A program HarfBuzz cannot read (no glyphs) would come back as an empty shell that still
    // passes as "smaller"; another renderer may well read the original, so keep it.
    hb_subset_input_t* input = hb_face_get_glyph_count(face) > 0 ? hb_subset_input_create_or_fail() : nullptr;
    if (input) {
        hb_set_t* keep = hb_subset_input_glyph_set(input);
        hb_set_add(keep, 0); // .notdef
        for (uint32_t g : glyphs)
            hb_set_add(keep, g);
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_RETAIN_GIDS);
        hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const char* tag : kDropTables)
            hb_set_add(drop, hb_tag_from_string(tag, 4));
        if (hb_face_t* reduced = hb_subset_or_fail(face, input)) {
            hb_blob_t* out = hb_face_reference_blob(reduced);
            unsigned int length = 0;
            const char* bytes = hb_blob_get_data(out, &length);
            if (bytes && length > 0)
                result.assign(bytes, length);
            hb_blob_destroy(out);
            hb_face_destroy(reduced);
        }
        hb_subset_input_destroy(input);
    }
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return result;
}

} // namespace

QByteArray subsetTag(const std::set<uint32_t>& glyphs, const std::string& baseName)
{
    uint32_t h = 2166136261u;
    for (uint32_t g : glyphs) {
        h ^= g;
        h *= 16777619u;
    }
    for (unsigned char c : baseName) {
        h ^= c;
        h *= 16777619u;
    }
    QByteArray tag;
    for (uint32_t k = 1; k <= 6; ++k) {
        tag += char('A' + h % 26);
        h = h < 26 ? (k + 6) * 2654435761u : h / 26; // unsigned arithmetic wraps modulo 2^32
    }
    return tag;
}

int subsetFonts(QPDF& pdf, const QList<QString>& fontNames, QString* notes)
{
    if (fontNames.isEmpty())
        return 0;

    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    Candidates candidates;
    for (QPDFPageObjectHelper& page : pages) {
        QPDFObjectHandle fonts = page.getAttribute("/Resources", false).getKey("/Font");
        if (!fonts.isDictionary())
            continue;
        for (auto item : fonts.ditems()) {
            QPDFObjectHandle font = item.second;
            if (!font.isIndirect() || candidates.count(font.getObjGen()))
                continue;
            FontCandidate candidate;
            if (qualifies(font, fontNames, &candidate))
                candidates.emplace(font.getObjGen(), candidate);
        }
    }
    if (candidates.empty())
        return 0;

    UsageScan usage(candidates);
    for (QPDFPageObjectHelper& page : pages) {
        usage.examinePage(page.getAttribute("/Resources", false));
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle annot : annots.aitems()) {
            QPDFObjectHandle ap = annot.isDictionary() ? annot.getKey("/AP") : QPDFObjectHandle();
            if (!ap.isDictionary())
                continue;
            for (const char* which : {"/N", "/R", "/D"}) {
                QPDFObjectHandle entry = ap.getKey(which);
                if (entry.isStream()) {
                    usage.examineStream(entry, QPDFObjectHandle());
                } else if (entry.isDictionary()) {
                    for (auto state : entry.ditems()) {
                        if (state.second.isStream())
                            usage.examineStream(state.second, QPDFObjectHandle());
                    }
                }
            }
        }
    }
    QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
    if (form.isDictionary())
        usage.examineResources(form.getKey("/DR"));
    usage.keepSharedProgramsWhole();

    for (QPDFPageObjectHelper& page : pages) {
        QPDFObjectHandle fonts = page.getAttribute("/Resources", false).getKey("/Font");
        if (!fonts.isDictionary())
            continue;
        std::map<std::string, QPDFObjGen> names;
        bool any = false;
        for (auto item : fonts.ditems()) {
            const QPDFObjGen og = item.second.isIndirect() ? item.second.getObjGen() : QPDFObjGen();
            names[item.first] = og;
            any = any || candidates.count(og);
        }
        if (!any)
            continue;
        GlyphCollector collector(&names, &candidates);
        const size_t warningsBefore = pdf.numWarnings();
        bool readWhole = true;
        try {
            page.parseContents(&collector);
        } catch (const std::exception&) {
            readWhole = false;
        }
        // Damaged content that qpdf only warns about may hide text it skipped.
        if (!readWhole || pdf.numWarnings() != warningsBefore) {
            for (const auto& [name, og] : names) {
                const auto it = candidates.find(og);
                if (it != candidates.end())
                    it->second.keptWhole = true;
            }
        }
    }

    QStringList lines;
    int reduced = 0;
    for (auto& [key, c] : candidates) {
        if (c.keptWhole || c.glyphs.empty())
            continue;
        const std::shared_ptr<Buffer> program = c.fontFile.getStreamData(qpdf_dl_generalized);
        const unsigned char* data = program->getBuffer();
        const size_t size = program->getSize();
        const QString base = QString::fromStdString(c.baseName);
        if (forbidsSubsetting(data, size)) {
            lines.append(QStringLiteral("%1 kept whole (its license doesn't allow subsetting)").arg(base));
            continue;
        }
        const std::string smaller = subsetProgram(data, size, c.glyphs);
        if (smaller.empty() || smaller.size() >= size)
            continue;

        c.fontFile.replaceStreamData(smaller, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        c.fontFile.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(qint64(smaller.size())));
        const QPDFObjectHandle name =
            QPDFObjectHandle::newName("/" + subsetTag(c.glyphs, c.baseName).toStdString() + "+" + c.baseName);
        c.fontDict.replaceKey("/BaseFont", name);
        c.descendant.replaceKey("/BaseFont", name);
        c.descriptor.replaceKey("/FontName", name);
        c.descriptor.removeKey("/CIDSet");
        lines.append(QStringLiteral("%1: %2 glyphs, %3 KB -> %4 KB")
                         .arg(base, QString::number(c.glyphs.size()), QString::number(size / 1024),
                              QString::number(smaller.size() / 1024)));
        ++reduced;
    }

    const QString joined = lines.join(QStringLiteral("; "));
    if (notes)
        *notes = joined;
    if (!lines.isEmpty())
        Log::write(QStringLiteral("qpdf.log"), QStringLiteral("font subsets: ") + joined);
    return reduced;
}

} // namespace QpdfTools
