/*
 * Builds PDFs with a chosen /Contents layout through the qpdf library, and inspects files through
 * the JSON that the qpdf command prints. The builders take and return bytes and load a new QPDF on
 * each call; the inspectors take a path and run the command anew each time, so nothing is shared
 * between calls. JSON lookups yield empty objects for whatever is absent, so a failed command
 * shows up as empty results and not as an error.
 */
#include "MarksSupport.h"

#include "PageMarks_p.h"
#include "QpdfTools_p.h"
#include "Witness.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <qpdf/QPDFPageDocumentHelper.hh>

namespace MarksSupport {
namespace {

// The "qpdf" array holds a header first and the object table second, hence index 1. A reference "4
// 0 R" is looked up under the key "obj:4 0 R".
QJsonObject object(const QJsonObject& json, const QString& ref)
{
    return json.value(QStringLiteral("qpdf")).toArray().at(1).toObject().value(QStringLiteral("obj:") + ref).toObject();
}

// A dictionary value, looking through an indirect reference.
QJsonObject dictionary(const QJsonObject& json, const QJsonValue& value)
{
    // qpdf writes a reference as a string and a direct dictionary as an object, so the JSON type
    // tells which one this is.
    if (value.isString())
        return object(json, value.toString()).value(QStringLiteral("value")).toObject();
    return value.toObject();
}

QString label(const QJsonObject& json, const QString& ref)
{
    const QJsonObject stream = object(json, ref).value(QStringLiteral("stream")).toObject();
    const QString tag = stream.value(QStringLiteral("dict")).toObject().value(QStringLiteral("/QuillmarPageMark")).toString();
    if (tag.isEmpty())
        return QStringLiteral("own");
    if (tag != QLatin1String("/Wrap"))
        return tag.mid(1);
    // Inline stream data is base64 in the JSON. Wrappers share one tag, so their content has to
    // tell them apart.
    const QByteArray data = QByteArray::fromBase64(stream.value(QStringLiteral("data")).toString().toLatin1());
    return QString::fromLatin1(data).simplified();
}

} // namespace

QByteArray handBuilt(const Fixture::Doc& doc, const QList<QStringList>& layouts, const QByteArray& settings,
                     const QByteArray& markData)
{
    const QByteArray base = Fixture::build(doc);
    QPDF pdf;
    QpdfTools::loadBytes(pdf, base, QByteArray());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (qsizetype i = 0; i < layouts.size() && size_t(i) < pages.size(); ++i) {
        QPDFObjectHandle page = pages[size_t(i)].getObjectHandle();
        // Taken before /Contents is replaced below; each "own" in a layout appends this same
        // handle.
        QPDFObjectHandle own = page.getKey("/Contents");
        QPDFObjectHandle contents = QPDFObjectHandle::newArray();
        for (const QString& spec : layouts[i]) {
            if (spec == QLatin1String("own")) {
                contents.appendItem(own);
                continue;
            }
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, spec == QLatin1String("wrap") ? "q\n" : markData.toStdString());
            QPDFObjectHandle dict = stream.getDict();
            if (spec == QLatin1String("wrap")) {
                dict.replaceKey(PageMarks::kMarkKey, QPDFObjectHandle::newName("/Wrap"));
            } else {
                // "Bates/Front" gives the tag /Bates and the layer /Front, while plain "Bates"
                // gets no layer key at all.
                const QStringList parts = spec.split(QLatin1Char('/'));
                dict.replaceKey(PageMarks::kMarkKey, QPDFObjectHandle::newName("/" + parts[0].toStdString()));
                if (parts.size() > 1)
                    dict.replaceKey(PageMarks::kLayerKey, QPDFObjectHandle::newName("/" + parts[1].toStdString()));
                PageMarks::Options o;
                // A one-key record lets fromJson turn the name into a kind. A name it does not
                // know leaves the default kind in the settings, while the tag keeps the name as
                // given.
                o.kind = PageMarks::Options::fromJson({{QStringLiteral("kind"), parts[0]}}).kind;
                // Tests for null and not for empty, so a caller can store an empty settings string
                // by passing a non-null empty array.
                const QByteArray text = settings.isNull() ? QJsonDocument(o.toJson()).toJson(QJsonDocument::Compact) : settings;
                dict.replaceKey(PageMarks::kSettingsKey, QPDFObjectHandle::newString(text.toStdString()));
            }
            contents.appendItem(pdf.makeIndirectObject(stream));
        }
        // The result is an array even for a layout of one element or none.
        page.replaceKey("/Contents", contents);
    }
    return QpdfTools::writeToBytes(pdf);
}

// Files the mark with newMarkStream and rebuildContents, so the page-mark code itself decides the
// order of the array, whereas handBuilt lays out the streams exactly as told.
QByteArray fileMark(const QByteArray& bytes, int page, const PageMarks::Options& o, bool behind,
                    const QByteArray& markData)
{
    try {
        QPDF pdf;
        QpdfTools::loadBytes(pdf, bytes, QByteArray());
        // at() throws for a page outside the document, and a negative one becomes a huge index, so
        // both end in the catch below with empty bytes.
        QPDFObjectHandle target = QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page)).getObjectHandle();
        const QString settings = QString::fromUtf8(QJsonDocument(o.toJson()).toJson(QJsonDocument::Compact));
        QPDFObjectHandle mark = PageMarks::newMarkStream(pdf, o.kind, behind, settings, markData.toStdString());
        PageMarks::rebuildContents(pdf, target, PageMarks::markName(o.kind), mark, behind);
        return QpdfTools::writeToBytes(pdf);
    } catch (const std::exception&) {
        return QByteArray();
    }
}

QJsonObject qpdfJson(const QString& path)
{
    // label and markContent read the "data" member of streams, which is there only because stream
    // data is requested inline. qpdf exits with 3 when it merely warns, so such a file gives an
    // empty object too.
    const Witness::Run r = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json=2"),
                                                                 QStringLiteral("--json-stream-data=inline"), path});
    return r.exitCode == 0 ? QJsonDocument::fromJson(r.output.toUtf8()).object() : QJsonObject();
}

QList<Layout> layouts(const QString& path)
{
    const QJsonObject json = qpdfJson(path);
    QList<Layout> out;
    for (const QJsonValue page : json.value(QStringLiteral("pages")).toArray()) {
        Layout layout;
        const QJsonObject dict = dictionary(json, page.toObject().value(QStringLiteral("object")));
        // Read from the page dictionary, because the "contents" list of the JSON is an array even
        // for a single stream. A reference to an array counts as false here.
        layout.array = dict.value(QStringLiteral("/Contents")).isArray();
        for (const QJsonValue ref : page.toObject().value(QStringLiteral("contents")).toArray())
            layout.labels.append(label(json, ref.toString()));
        out.append(layout);
    }
    return out;
}

QStringList resourceKeys(const QString& path, int page, const QString& sub)
{
    const QJsonObject json = qpdfJson(path);
    const QJsonValue pageRef = json.value(QStringLiteral("pages")).toArray().at(page).toObject().value(QStringLiteral("object"));
    // Only the page's own dictionary is consulted, so resources inherited from a parent node do
    // not appear. The keys come back sorted, not in file order.
    const QJsonObject resources = dictionary(json, dictionary(json, pageRef).value(QStringLiteral("/Resources")));
    return dictionary(json, resources.value(sub)).keys();
}

QByteArray markContent(const QString& path, int page, const QString& name)
{
    const QJsonObject json = qpdfJson(path);
    const QJsonArray contents = json.value(QStringLiteral("pages")).toArray().at(page).toObject()
                                    .value(QStringLiteral("contents")).toArray();
    for (const QJsonValue ref : contents) {
        const QJsonObject stream = object(json, ref.toString()).value(QStringLiteral("stream")).toObject();
        if (stream.value(QStringLiteral("dict")).toObject().value(QStringLiteral("/QuillmarPageMark")).toString()
            == QLatin1Char('/') + name)
            return QByteArray::fromBase64(stream.value(QStringLiteral("data")).toString().toLatin1());
    }
    return QByteArray();
}

QByteArray withPageKey(const QByteArray& bytes, int page, const char* key, const char* value)
{
    QPDF pdf;
    QpdfTools::loadBytes(pdf, bytes, QByteArray());
    QPDFObjectHandle target = QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page)).getObjectHandle();
    // Unlike fileMark this catches nothing: a page out of range or a value that does not parse
    // throws to the caller.
    if (std::string(value) == "null")
        target.removeKey(key);
    else
        target.replaceKey(key, QPDFObjectHandle::parse(value));
    return QpdfTools::writeToBytes(pdf);
}

} // namespace MarksSupport
