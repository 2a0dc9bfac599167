#include "Redactor_p.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// The page-level pieces that applying redactions and removing hidden information share.

namespace Redactor {

ContentTooLarge::ContentTooLarge()
    : std::runtime_error("A page's content expands to more than 256 MB, too much to read whole, so the document was "
                         "left as it was.")
{
}

std::string pageContentBytes(QPDFPageObjectHelper page)
{
    std::string bytes;
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    if (contents.isNull())
        return bytes;
    // Each stream straight into the string, as qpdf joins them (a line end between two where the
    // first does not end in one), rather than through qpdf's joining, which holds all of it in a
    // buffer of its own first.
    std::vector<QPDFObjectHandle> streams = contents.isArray() ? contents.getArrayAsVector()
                                                               : std::vector<QPDFObjectHandle>{contents};
    CappedSink sink(bytes, kMostContentBytes);
    for (QPDFObjectHandle& stream : streams) {
        if (!stream.isStream())
            continue;
        if (!bytes.empty() && bytes.back() != '\n')
            sink.write(reinterpret_cast<const unsigned char*>("\n"), 1);
        bool read = false;
        try {
            read = stream.pipeStreamData(&sink, 0, qpdf_dl_specialized);
        } catch (const std::length_error&) {
            read = false;
        }
        if (sink.overflowed)
            throw ContentTooLarge();
        if (!read)
            throw std::runtime_error("A page's content stream can't be decoded, so the document was left as it was.");
    }
    return bytes;
}

QRectF rectFromArray(const QPDFObjectHandle& arrayRef)
{
    QPDFObjectHandle array = arrayRef;   // qpdf's accessors are not const
    if (!array.isArray() || array.getArrayNItems() < 4)
        return QRectF(0, 0, 0, 0);
    double a[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        a[i] = item.isNumber() ? item.getNumericValue() : 0;
    }
    const double x = std::min(a[0], a[2]), y = std::min(a[1], a[3]);
    return QRectF(x, y, std::max(a[0], a[2]) - x, std::max(a[1], a[3]) - y);
}

bool overlapsAny(const QRectF& rect, const QRectF* rects, qsizetype count)
{
    const QRectF grown = rect.adjusted(-0.01, -0.01, 0.01, 0.01);
    for (qsizetype i = 0; i < count; ++i) {
        const QRectF common = grown.intersected(rects[i].normalized());
        if (common.width() > 0 && common.height() > 0)
            return true;
    }
    return false;
}

namespace {

bool isDelimiterOrBlank(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr || std::isspace(static_cast<unsigned char>(c)) || c == 0;
}

// Every name written anywhere in `content` (#xx escapes undone), with its slash. Names inside
// strings and comments count too: what could be a use keeps its resource.
void namesIn(const std::string& content, std::set<std::string>& names)
{
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '/')
            continue;
        std::string name = "/";
        size_t j = i + 1;
        for (; j < content.size() && !isDelimiterOrBlank(content[j]); ++j) {
            if (content[j] == '#' && j + 2 < content.size() && std::isxdigit(static_cast<unsigned char>(content[j + 1]))
                && std::isxdigit(static_cast<unsigned char>(content[j + 2]))) {
                name += char(std::stoi(content.substr(j + 1, 2), nullptr, 16));
                j += 2;
            } else {
                name += content[j];
            }
        }
        names.insert(name);
        i = j - 1;
    }
}

// The most bytes one stream that borrows a page's resources may decode to.
constexpr quint64 kMostBorrowed = quint64(256) << 20;

// Adds the names used by forms and Type 3 glyph procedures among `resources` that have no
// resources of their own, and so draw with these. False when one of them cannot be read.
bool borrowedNames(QPDFObjectHandle resources, std::set<std::string>& names)
{
    std::vector<QPDFObjectHandle> streams;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (xobjects.isDictionary()) {
        for (auto& [key, xobject] : xobjects.ditems()) {
            if (xobject.isStream() && nameOf(xobject.getDict().getKey("/Subtype")) == "/Form"
                && !xobject.getDict().getKey("/Resources").isDictionary())
                streams.push_back(xobject);
        }
    }
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (fonts.isDictionary()) {
        for (auto& [key, font] : fonts.ditems()) {
            if (!font.isDictionary() || nameOf(font.getKey("/Subtype")) != "/Type3"
                || font.getKey("/Resources").isDictionary())
                continue;
            QPDFObjectHandle procs = font.getKey("/CharProcs");
            if (!procs.isDictionary())
                continue;
            for (auto& [glyph, proc] : procs.ditems()) {
                if (proc.isStream())
                    streams.push_back(proc);
            }
        }
    }
    for (QPDFObjectHandle& stream : streams) {
        std::string data;
        if (!decodeStream(stream, qpdf_dl_generalized, kMostBorrowed, data))
            return false;
        namesIn(data, names);
    }
    return true;
}

} // namespace

void dropUnusedResources(QPDFObjectHandle resources, const std::string& content)
{
    if (!resources.isDictionary())
        return;
    std::set<std::string> names;
    namesIn(content, names);
    if (!borrowedNames(resources, names))
        return;
    for (const char* category : {"/Font", "/Properties", "/Pattern", "/Shading"}) {
        QPDFObjectHandle entries = resources.getKey(category);
        if (!entries.isDictionary())
            continue;
        QPDFObjectHandle kept = entries.shallowCopy();
        bool changed = false;
        for (const std::string& name : entries.getKeys()) {
            if (names.count(name) == 0) {
                kept.removeKey(name);
                changed = true;
            }
        }
        // The dictionary may be shared: the page gets a copy of its own.
        if (changed)
            resources.replaceKey(category, kept);
    }
}

} // namespace Redactor
