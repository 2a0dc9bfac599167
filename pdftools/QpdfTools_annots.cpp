#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "AnnotUtil.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>
#include <vector>

// Byte edits of one annotation: its opacity, and its geometry when it is moved in place. Both
// find the annotation the way every annotation operation does (see findEntry) and change nothing
// else about it.

namespace QpdfTools {
namespace {

// Entries of a page the annotation operations look at, as everywhere in the program.
constexpr int kMostEntries = 20000;
// A /NM longer than this (UTF-16 with its terminator) is not read: the annotation has no name.
constexpr qsizetype kMostNameBytes = 1048576;

double number(QPDFObjectHandle h)
{
    return h.isNumber() ? h.getNumericValue() : 0;
}

QPDFObjectHandle real(double v)
{
    return QPDFObjectHandle::newReal(v, 3, true);
}

// The /NM text as the annotation's id reads it; empty when missing, not a string or too long.
QString nameOf(QPDFObjectHandle annot)
{
    QPDFObjectHandle nm = annot.getKey("/NM");
    if (!nm.isString())
        return {};
    const QString text = QString::fromStdString(nm.getUTF8Value());
    return (text.size() + 1) * 2 > kMostNameBytes ? QString() : text;
}

// The /Annots array of page `page`, or null when the page does not exist or has none.
QPDFObjectHandle pageAnnots(QPDF& pdf, int page)
{
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (page < 0 || page >= int(pages.size()))
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle annots = pages[size_t(page)].getObjectHandle().getKey("/Annots");
    return annots.isArray() ? annots : QPDFObjectHandle::newNull();
}

// The entry an annotation id names, or null. "#n" names entry n only when it is a listed
// annotation without a name (a link, popup or widget is never a comment, and a named entry is
// found by its name); a name names the last of the first kMostEntries entries that carry it, the
// newest and the one drawn on top. With `cap` false every entry is looked at.
QPDFObjectHandle findEntry(QPDFObjectHandle annots, const QString& id, bool cap)
{
    const int count = cap ? std::min(annots.getArrayNItems(), kMostEntries) : annots.getArrayNItems();
    if (id.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const QString digits = id.mid(1);
        const int index = digits.toInt(&ok, 10);
        const bool plain = ok && !digits.isEmpty()
                           && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        if (!plain || index < 0 || index >= count)
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle entry = annots.getArrayItem(index);
        if (!entry.isDictionary() || !nameOf(entry).isEmpty())
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle subtype = entry.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Link") || subtype.isNameAndEquals("/Popup") || subtype.isNameAndEquals("/Widget"))
            return QPDFObjectHandle::newNull();
        return entry;
    }
    QPDFObjectHandle found = QPDFObjectHandle::newNull();
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle entry = annots.getArrayItem(i);
        if (entry.isDictionary() && !id.isEmpty() && nameOf(entry) == id)
            found = entry;
    }
    return found;
}

struct PointMap {
    QRectF from;
    QRectF to;
    double sx = 1;
    double sy = 1;

    PointMap(const QRectF& f, const QRectF& t) : from(f), to(t)
    {
        if (f.width() > 0)
            sx = t.width() / f.width();
        if (f.height() > 0)
            sy = t.height() / f.height();
    }
    double x(double px) const { return to.x() + (px - from.x()) * sx; }
    double y(double py) const { return to.y() + (py - from.y()) * sy; }
};

// The numbers of an array as points, mapped; an odd last number is dropped.
QPDFObjectHandle mappedPoints(QPDFObjectHandle array, const PointMap& map)
{
    std::vector<double> values;
    for (QPDFObjectHandle item : array.aitems()) {
        if (item.isNumber())
            values.push_back(item.getNumericValue());
    }
    QPDFObjectHandle out = QPDFObjectHandle::newArray();
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        out.appendItem(real(map.x(values[i])));
        out.appendItem(real(map.y(values[i + 1])));
    }
    return out;
}

} // namespace

QByteArray withAppearanceOpacity(const QByteArray& bytes, const QByteArray& password, int page, const QString& name,
                                 double opacity, QString* error)
{
    return withAppearanceOpacity(bytes, password, {{page, name, opacity}}, error);
}

QByteArray withAppearanceOpacity(const QByteArray& bytes, const QByteArray& password,
                                 const QList<AppearanceOpacity>& marks, QString* error)
{
    return guarded(reportQpdfError, QStringLiteral("appearance opacity"), error, [&]() -> QByteArray {
        QPDF pdf;
        loadBytes(pdf, bytes, password);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        // Each page's named entries, read once; of several with one name the last is meant.
        std::map<int, std::map<QString, QPDFObjectHandle>> named;
        int applied = 0;
        for (const AppearanceOpacity& mark : marks) {
            if (mark.page < 0 || mark.page >= int(pages.size()) || mark.name.isEmpty()
                || mark.name.startsWith(QLatin1Char('#')))
                continue;
            auto onPage = named.find(mark.page);
            if (onPage == named.end()) {
                std::map<QString, QPDFObjectHandle> names;
                QPDFObjectHandle annots = pages[size_t(mark.page)].getObjectHandle().getKey("/Annots");
                if (annots.isArray()) {
                    for (QPDFObjectHandle entry : annots.aitems()) {
                        if (entry.isDictionary()) {
                            if (const QString name = nameOf(entry); !name.isEmpty())
                                names.insert_or_assign(name, entry);
                        }
                    }
                }
                onPage = named.emplace(mark.page, std::move(names)).first;
            }
            const auto found = onPage->second.find(mark.name);
            if (found == onPage->second.end())
                continue;
            QPDFObjectHandle annot = found->second;
            QPDFObjectHandle ap = annot.getKey("/AP");
            QPDFObjectHandle normal = ap.isDictionary() ? ap.getKey("/N") : QPDFObjectHandle::newNull();
            if (!normal.isStream())
                continue;
            const std::shared_ptr<Buffer> decoded = normal.getStreamData(qpdf_dl_generalized);
            const std::string content(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize());

            // Copies: a resource dictionary may be shared with other streams, which must not change.
            QPDFObjectHandle dict = normal.getDict();
            QPDFObjectHandle oldResources = dict.getKey("/Resources");
            QPDFObjectHandle resources =
                oldResources.isDictionary() ? oldResources.shallowCopy() : QPDFObjectHandle::newDictionary();
            QPDFObjectHandle oldStates = resources.getKey("/ExtGState");
            QPDFObjectHandle states =
                oldStates.isDictionary() ? oldStates.shallowCopy() : QPDFObjectHandle::newDictionary();
            const std::string value = QString::number(mark.opacity, 'f', 3).toStdString();
            states.replaceKey("/XqCA",
                              QPDFObjectHandle::parse("<< /Type /ExtGState /CA " + value + " /ca " + value + " >>"));
            resources.replaceKey("/ExtGState", states);
            dict.replaceKey("/Resources", resources);
            normal.replaceStreamData("/XqCA gs\n" + content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            annot.replaceKey("/CA", real(mark.opacity));
            ++applied;
        }
        if (applied == 0)
            return {};
        return writeToBytes(pdf);
    });
}

QByteArray moveAnnotation(const QByteArray& bytes, const QByteArray& password, int page, const QString& id,
                          const QRectF& from, const QRectF& to, QString* error)
{
    return guarded(reportQpdfError, QStringLiteral("move the comment"), error, [&]() -> QByteArray {
        QPDF pdf;
        loadBytes(pdf, bytes, password);
        QPDFObjectHandle annots = pageAnnots(pdf, page);
        if (annots.isNull())
            return {};
        QPDFObjectHandle annot = findEntry(annots, id, true);
        if (annot.isNull()) {
            if (error)
                *error = QStringLiteral("The comment wasn't found.");
            return {};
        }
        const PointMap map(from, to);
        QPDFObjectHandle rect = annot.getKey("/Rect");
        if (rect.isArray() && rect.getArrayNItems() >= 4) {
            const double x1 = map.x(number(rect.getArrayItem(0)));
            const double y1 = map.y(number(rect.getArrayItem(1)));
            const double x2 = map.x(number(rect.getArrayItem(2)));
            const double y2 = map.y(number(rect.getArrayItem(3)));
            QPDFObjectHandle moved = QPDFObjectHandle::newArray();
            for (double v : {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)})
                moved.appendItem(real(v));
            annot.replaceKey("/Rect", moved);
        }
        for (const char* key : {"/CL", "/L", "/Vertices", "/QuadPoints"}) {
            QPDFObjectHandle points = annot.getKey(key);
            if (points.isArray())
                annot.replaceKey(key, mappedPoints(points, map));
        }
        QPDFObjectHandle ink = annot.getKey("/InkList");
        if (ink.isArray()) {
            QPDFObjectHandle strokes = QPDFObjectHandle::newArray();
            for (QPDFObjectHandle stroke : ink.aitems())
                strokes.appendItem(stroke.isArray() ? mappedPoints(stroke, map) : QPDFObjectHandle::newArray());
            annot.replaceKey("/InkList", strokes);
        }
        annot.replaceKey("/M", QPDFObjectHandle::newString(pdfDateNow().toStdString()));
        return writeToBytes(pdf);
    });
}

} // namespace QpdfTools
