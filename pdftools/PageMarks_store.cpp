#include "PageMarks.h"
#include "PageMarks_p.h"
#include "QpdfTools_p.h"

#include <QJsonDocument>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <set>
#include <vector>

namespace PageMarks {
namespace {

using Handles = std::vector<QPDFObjectHandle>;

// The elements of a page's /Contents: an array's items, a lone stream, or nothing.
Handles contentElements(QPDFObjectHandle page)
{
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isArray())
        return contents.getArrayAsVector();
    if (contents.isStream())
        return {contents};
    return {};
}

// The element's mark name ("/Wrap" for a wrapper), or empty for the page's own content.
std::string markTag(QPDFObjectHandle element)
{
    if (!element.isStream())
        return std::string();
    QPDFObjectHandle tag = element.getDict().getKey(kMarkKey);
    return tag.isName() ? tag.getName() : std::string();
}

bool isBehind(QPDFObjectHandle mark)
{
    QPDFObjectHandle layer = mark.getDict().getKey(kLayerKey);
    return layer.isName() && layer.getName() == "/Behind";
}

// What the operators of some content streams do to the graphics-state stack, and which names they
// use. A stream whose data can't be decoded counts as empty.
struct ContentScan {
    int unmatchedRestores = 0;   // Q with nothing left to restore
    int openSaves = 0;           // q never restored
    std::set<std::string> names;
};

ContentScan scanContent(const Handles& streams)
{
    ContentScan scan;
    for (QPDFObjectHandle stream : streams) {
        if (!stream.isStream())
            continue;
        std::string data;
        try {
            const std::shared_ptr<Buffer> buffer = stream.getStreamData(qpdf_dl_generalized);
            data.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        } catch (const std::exception&) {
            continue;
        }
        auto input = std::make_shared<BufferInputSource>("content", data);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        for (;;) {
            const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
            const QPDFTokenizer::token_type_e type = token.getType();
            if (type == QPDFTokenizer::tt_eof)
                break;
            if (type == QPDFTokenizer::tt_name) {
                scan.names.insert(token.getValue());
            } else if (type == QPDFTokenizer::tt_word) {
                const std::string& word = token.getValue();
                if (word == "q") {
                    ++scan.openSaves;
                } else if (word == "Q") {
                    if (scan.openSaves > 0)
                        --scan.openSaves;
                    else
                        ++scan.unmatchedRestores;
                } else if (word == "ID") {
                    tokenizer.expectInlineImage(input);
                }
            }
        }
    }
    return scan;
}

// `data` deflated as the writer would (zlib's default level), or empty when zlib fails.
//
// The streams the marks add are compressed here rather than by the writer: the writer sets up a
// zlib state of about 270 KB for every stream it compresses and frees it again, and a free at the
// top of the heap hands the memory back to the system, which in a process with several threads
// costs a TLB flush on every core they ran on. A document gets three new streams a page; numbering
// a hundred files spent most of its time there. One state per thread, reset between streams, gives
// the same stream bytes; only the /Filter key now stands first in the stream's dictionary.
std::string deflated(const std::string& data)
{
    struct Deflater {
        z_stream zs{};
        bool ready = deflateInit(&zs, Z_DEFAULT_COMPRESSION) == Z_OK;
        Deflater() = default;
        Deflater(const Deflater&) = delete;
        Deflater& operator=(const Deflater&) = delete;
        ~Deflater()
        {
            if (ready)
                deflateEnd(&zs);
        }
    };
    thread_local Deflater deflater;
    if (!deflater.ready || data.size() > UINT_MAX / 2 || deflateReset(&deflater.zs) != Z_OK)
        return std::string();
    z_stream& zs = deflater.zs;
    std::string out(deflateBound(&zs, uLong(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        return std::string();
    out.resize(size_t(zs.total_out));
    return out;
}

// A new stream holding `data`, flate-compressed.
QPDFObjectHandle newPackedStream(QPDF& pdf, const std::string& data)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    const std::string packed = deflated(data);
    if (packed.empty())
        stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    else
        stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    return stream;
}

QPDFObjectHandle newWrapper(QPDF& pdf, const std::string& data)
{
    QPDFObjectHandle stream = newPackedStream(pdf, data);
    stream.getDict().replaceKey(kMarkKey, QPDFObjectHandle::newName(kWrapName));
    return pdf.makeIndirectObject(stream);
}

std::string repeated(const char* piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Takes the mark pictures that no content stream of the page names out of its /XObject, so that
// removing a picture mark removes the picture's bytes from the file too.
void dropUnusedPictures(QPDFObjectHandle page, const Handles& contents)
{
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.isDictionary())
        return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary())
        return;
    std::vector<std::string> unused;
    for (const char* name : {kPictureName, kBackgroundPictureName}) {
        if (xobjects.hasKey(name))
            unused.emplace_back(name);
    }
    if (unused.empty())
        return;
    const ContentScan scan = scanContent(contents);
    unused.erase(std::remove_if(unused.begin(), unused.end(),
                                [&](const std::string& name) { return scan.names.count(name) > 0; }),
                 unused.end());
    if (unused.empty())
        return;
    // Another page may share the dictionary and still draw the picture: change a copy of our own.
    if (resources.isIndirect()) {
        resources = resources.shallowCopy();
        page.replaceKey("/Resources", resources);
    }
    if (xobjects.isIndirect()) {
        xobjects = xobjects.shallowCopy();
        resources.replaceKey("/XObject", xobjects);
    }
    for (const std::string& name : unused)
        xobjects.removeKey(name);
}

template <typename Visit>
void forEachMark(QPDF& pdf, Visit&& visit)
{
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        for (QPDFObjectHandle element : contentElements(page.getObjectHandle())) {
            const std::string tag = markTag(element);
            if (!tag.empty() && tag != kWrapName && !visit(page.getObjectHandle(), element, tag))
                return;
        }
    }
}

} // namespace

std::string markName(Kind kind)
{
    return "/" + kindName(kind).toStdString();
}

QPDFObjectHandle newMarkStream(QPDF& pdf, Kind kind, bool behind, const QString& settings, const std::string& data)
{
    QPDFObjectHandle stream = newPackedStream(pdf, data);
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey(kMarkKey, QPDFObjectHandle::newName(markName(kind)));
    dict.replaceKey(kLayerKey, QPDFObjectHandle::newName(behind ? "/Behind" : "/Front"));
    dict.replaceKey(kSettingsKey, QPDFObjectHandle::newUnicodeString(settings.toStdString()));
    return pdf.makeIndirectObject(stream);
}

void rebuildContents(QPDF& pdf, QPDFObjectHandle page, const std::string& name, QPDFObjectHandle mark, bool behind)
{
    Handles own;
    Handles back;
    Handles front;
    for (QPDFObjectHandle element : contentElements(page)) {
        const std::string tag = markTag(element);
        if (tag.empty())
            own.push_back(element);
        else if (tag != kWrapName && tag != name)
            (isBehind(element) ? back : front).push_back(element);
    }
    if (mark.isInitialized() && !mark.isNull())
        (behind ? back : front).push_back(mark);

    Handles all;
    if (back.empty() && front.empty()) {
        all = own;
    } else {
        // Front marks start from the page's initial state even when its own content leaves a q
        // open or restores more than it saved.
        const ContentScan scan = scanContent(own);
        all.push_back(newWrapper(pdf, repeated("q\n", 1 + scan.unmatchedRestores)));
        all.insert(all.end(), back.begin(), back.end());
        all.insert(all.end(), own.begin(), own.end());
        all.push_back(newWrapper(pdf, "\n" + repeated("Q\n", 1 + scan.openSaves)));
        all.insert(all.end(), front.begin(), front.end());
    }
    page.replaceKey("/Contents", all.size() == 1 ? all.front() : QPDFObjectHandle::newArray(all));
    dropUnusedPictures(page, all);
}

QByteArray remove(const QByteArray& pdf, const QByteArray& password, Kind kind, QString* error)
{
    try {
        QPDF doc;
        QpdfTools::loadBytes(doc, pdf, password);
        const std::string name = markName(kind);
        bool changed = false;
        for (QPDFPageObjectHelper& helper : QPDFPageDocumentHelper(doc).getAllPages()) {
            QPDFObjectHandle page = helper.getObjectHandle();
            const Handles elements = contentElements(page);
            const bool marked = std::any_of(elements.begin(), elements.end(),
                                            [&](QPDFObjectHandle e) { return markTag(e) == name; });
            if (!marked)
                continue;
            rebuildContents(doc, page, name, QPDFObjectHandle(), false);
            changed = true;
        }
        return changed ? QpdfTools::writeToBytes(doc) : QByteArray();
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return QByteArray();
    }
}

bool read(const QByteArray& pdf, const QByteArray& password, Kind kind, Options* out, bool* unreadable)
{
    try {
        QPDF doc;
        QpdfTools::loadBytes(doc, pdf, password);
        const std::string name = markName(kind);
        bool found = false;
        forEachMark(doc, [&](QPDFObjectHandle, QPDFObjectHandle mark, const std::string& tag) {
            if (tag != name)
                return true;
            found = true;
            QPDFObjectHandle settings = mark.getDict().getKey(kSettingsKey);
            if (settings.isString()) {
                QJsonParseError parsed;
                const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(settings.getUTF8Value()),
                                                                   &parsed);
                const bool good = parsed.error == QJsonParseError::NoError && json.isObject();
                if (!good && unreadable)
                    *unreadable = true;
                *out = Options::fromJson(good ? json.object() : QJsonObject());
            }
            out->kind = kind;
            return false;
        });
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

QList<Kind> present(const QByteArray& pdf, const QByteArray& password)
{
    QList<Kind> kinds;
    try {
        QPDF doc;
        QpdfTools::loadBytes(doc, pdf, password);
        forEachMark(doc, [&](QPDFObjectHandle, QPDFObjectHandle, const std::string& tag) {
            for (Kind kind : {HeaderFooter, Watermark, Background, Bates}) {
                if (tag == markName(kind) && !kinds.contains(kind))
                    kinds.append(kind);
            }
            return kinds.size() < 4;
        });
    } catch (const std::exception&) {
    }
    return kinds;
}

} // namespace PageMarks
