/*
 * Edits link annotations and the bookmark outline of a PDF through qpdf and hands back the whole
 * document as new bytes. The editing calls pass a lambda to `change`, which loads the bytes,
 * collects the pages once, runs the lambda and writes the document only when the lambda returns
 * true. Links are found by `findLink` and filled in by `fillLink`, which gets the target from
 * `action`. The outline is first indexed by `walkOld` and then built anew by `writeItems`, so that
 * new items can take over parts of old bookmarks. `readLink` loads the document on its own and
 * writes nothing.
 */
#include "QpdfLinks.h"
#include "QpdfTools_p.h"

#include <QStringDecoder>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Link annotations and the outline written into document bytes. Numbers are written as reals
// with two decimals, trailing zeros dropped.

namespace {

using QpdfTools::guarded;
using QpdfTools::reportFieldOpError;

// The old outline is read as stored, so a damaged one may loop, nest deeply or be huge.
constexpr int kDeepestOldOutline = 64;
constexpr size_t kMostOldBookmarks = 100000;

QPDFObjectHandle real2(double v)
{
    return QPDFObjectHandle::newReal(v, 2, true);
}

// PDF rectangles are two corners, not a corner and a size: x 100, y 200, width 50, height 20
// becomes [100 200 150 220]. The corners are not reordered, so a rectangle with a negative size
// comes out with them swapped.
QPDFObjectHandle rectArray(const QRectF& r)
{
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    for (double v : {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()})
        array.appendItem(real2(v));
    return array;
}

// [P /Fit] for a negative top, else [P /XYZ null top null]: the viewer keeps its left and zoom.
QPDFObjectHandle destination(QPDFObjectHandle page, double top)
{
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    array.appendItem(page);
    if (top < 0) {
        array.appendItem(QPDFObjectHandle::newName("/Fit"));
    } else {
        array.appendItem(QPDFObjectHandle::newName("/XYZ"));
        array.appendItem(QPDFObjectHandle::newNull());
        array.appendItem(real2(top));
        array.appendItem(QPDFObjectHandle::newNull());
    }
    return array;
}

// The dictionary test comes first because entries of /Annots can be of another type. A missing
// /Subtype reads as null and so is no link.
bool isLink(QPDFObjectHandle annot)
{
    return annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Link");
}

// The link annotation at (page, index), or a null handle when there is none.
QPDFObjectHandle findLink(const std::vector<QPDFObjectHandle>& pages, int page, int index)
{
    if (page < 0 || size_t(page) >= pages.size())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle pageObject = pages.at(size_t(page));
    QPDFObjectHandle annots = pageObject.getKey("/Annots");
    if (!annots.isArray() || index < 0 || index >= annots.getArrayNItems())
        return QPDFObjectHandle::newNull();
    // The handle shares the object with the document, so keys replaced through it by the callers
    // change the document itself.
    QPDFObjectHandle annot = annots.getArrayItem(index);
    return isLink(annot) ? annot : QPDFObjectHandle::newNull();
}

// The raw bytes with their length, not text: zero bytes survive and no encoding is assumed, which
// leaves the decoding to `uriText`.
QByteArray stringBytes(QPDFObjectHandle string)
{
    const std::string value = string.getStringValue();
    return QByteArray(value.data(), qsizetype(value.size()));
}

// The /URI bytes to write: those stored already when they read as the address given, so that a
// change of look does not rewrite an address in another encoding; else the address's UTF-8.
std::string uriBytes(QPDFObjectHandle oldAction, const QString& uri)
{
    // Example: a stored "é" as the single byte E9 reads as "é" through `uriText`; if the wanted
    // address is the same, the byte E9 stays, otherwise "é" is written as C3 A9. Only the wanted
    // address is trimmed, so a stored one with spaces around it never matches and is written
    // again.
    const QString wanted = uri.trimmed();
    if (oldAction.isDictionary() && oldAction.getKey("/S").isNameAndEquals("/URI")) {
        QPDFObjectHandle old = oldAction.getKey("/URI");
        if (old.isString() && QpdfLinks::uriText(stringBytes(old)) == wanted)
            return old.getStringValue();
    }
    return wanted.toUtf8().toStdString();
}

// Builds the /A dictionary for the link's kind, or gives null when the link has no target that can
// be written; `fillLink` then removes /A. `oldAction` is only read, and only for a web address.
QPDFObjectHandle action(const LinkInfo& link, const std::vector<QPDFObjectHandle>& pages, QPDFObjectHandle oldAction)
{
    QPDFObjectHandle a = QPDFObjectHandle::newDictionary();
    switch (link.kind) {
    case 3:
        a.replaceKey("/S", QPDFObjectHandle::newName("/GoToR"));
        a.replaceKey("/F", QPDFObjectHandle::newUnicodeString(link.file.toUtf8().toStdString()));
        // A page of another file can't be referenced as an object, so the destination holds its
        // 0-based number. A negative `destPage` becomes the first page: -1 gives [0 /Fit].
        a.replaceKey("/D", QPDFObjectHandle::parse("[" + std::to_string(std::max(link.destPage, 0)) + " /Fit]"));
        a.replaceKey("/NewWindow", QPDFObjectHandle::newBool(true));
        return a;
    case 2:
        a.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
        a.replaceKey("/URI", QPDFObjectHandle::newString(uriBytes(oldAction, link.uri)));
        return a;
    case 1:
        if (link.destPage >= 0 && size_t(link.destPage) < pages.size()) {
            a.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
            a.replaceKey("/D", destination(pages.at(size_t(link.destPage)), link.destTop));
            return a;
        }
        // A page outside the document ends like an unknown kind, in a null action, instead of a
        // destination without a page.
        break;
    default:
        break;
    }
    return QPDFObjectHandle::newNull();
}

// Writes what the record describes into the annotation; every other key stays.
void fillLink(QPDFObjectHandle annot, const LinkInfo& link, const std::vector<QPDFObjectHandle>& pages)
{
    annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
    annot.replaceKey("/Rect", rectArray(link.rect));
    // Replaces all flags the annotation had; they are not merged.
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));

    // A border that is on is at least 0.5 wide: 0.2 becomes 0.5 and 2 stays 2. Width 0 stands for
    // no border, and `readLink` reads it back that way.
    const double width = link.border ? (link.borderWidth > 0.5 ? link.borderWidth : 0.5) : 0;
    QPDFObjectHandle border = QPDFObjectHandle::newArray();
    border.appendItem(QPDFObjectHandle::newInteger(0));
    border.appendItem(QPDFObjectHandle::newInteger(0));
    border.appendItem(real2(width));
    annot.replaceKey("/Border", border);
    // The width goes into both /Border and /BS, which must agree: `readLink` looks at /BS first
    // and at /Border only without a width there. The dash is written to /BS alone.
    QPDFObjectHandle style = QPDFObjectHandle::newDictionary();
    style.replaceKey("/W", real2(width));
    style.replaceKey("/S", QPDFObjectHandle::newName(link.dashed ? "/D" : "/S"));
    if (link.dashed)
        style.replaceKey("/D", QPDFObjectHandle::parse("[3]"));
    annot.replaceKey("/BS", style);

    QPDFObjectHandle color = QPDFObjectHandle::newArray();
    for (double v : {link.color.redF(), link.color.greenF(), link.color.blueF()})
        color.appendItem(real2(v));
    annot.replaceKey("/C", color);
    // A character outside Latin-1 becomes 0 here and so falls back to 'I', like every letter that
    // is not in the list.
    const char mode = link.highlight.toLatin1();
    const bool known = mode == 'N' || mode == 'I' || mode == 'O' || mode == 'P';
    annot.replaceKey("/H", QPDFObjectHandle::newName(std::string("/") + (known ? mode : 'I')));
    annot.removeKey("/Dest");

    // The old /A must be read before it is replaced, since `uriBytes` may keep its address. /Dest
    // is already gone at this point, so a null action leaves a link without any target.
    QPDFObjectHandle a = action(link, pages, annot.getKey("/A"));
    if (a.isNull())
        annot.removeKey("/A");
    else
        annot.replaceKey("/A", a);
}

// A changing operation: open, change (false: nothing to change, empty bytes), write.
QByteArray change(const char* operation, const QByteArray& bytes, const QByteArray& password, QString* error,
                  const std::function<bool(QPDF&, const std::vector<QPDFObjectHandle>&)>& work)
{
    // When `work` returns false, whatever it changed goes away with the local `pdf`. The page
    // numbers in the records are indexes into `pages`, which is taken before the work starts.
    return guarded(reportFieldOpError, QLatin1String(operation), error, [&]() -> QByteArray {
        QPDF pdf;
        QpdfTools::loadBytes(pdf, bytes, password);
        const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        if (!work(pdf, pages))
            return {};
        return QpdfTools::writeToBytes(pdf);
    });
}

// --- Outline -----------------------------------------------------------------------------------

// The bookmarks of the outline as it is, by dotted path ("0.1.2").
struct OldOutline {
    std::map<std::string, QPDFObjectHandle> byPath;
    // One set for all levels, so an object reached twice anywhere in the tree is recorded only at
    // the place met first.
    std::set<QPDFObjGen> seen;
};

// Goes down by /First and along by /Next, recording each bookmark under its position: the third
// child of the first bookmark gets "0.2". The outline root itself has the empty key and is not
// recorded. The limit on the number of bookmarks counts across all levels, and it also ends a
// chain of direct objects, which `seen` can't track.
void walkOld(QPDFObjectHandle node, const std::string& key, int depth, OldOutline& old)
{
    if (depth > kDeepestOldOutline || !node.isDictionary())
        return;
    QPDFObjectHandle child = node.getKey("/First");
    for (int i = 0; child.isDictionary() && old.byPath.size() < kMostOldBookmarks; ++i) {
        // A repeated object is a loop: the level ends there.
        if (child.isIndirect() && !old.seen.insert(child.getObjGen()).second)
            break;
        const std::string childKey = key.empty() ? std::to_string(i) : key + "." + std::to_string(i);
        old.byPath[childKey] = child;
        walkOld(child, childKey, depth + 1, old);
        child = child.getKey("/Next");
    }
}

// Must spell paths exactly as `walkOld` does, or no old bookmark is found: {0, 2} gives "0.2".
std::string pathKey(const QList<int>& path)
{
    std::string key;
    for (int index : path) {
        if (!key.empty())
            key += '.';
        key += std::to_string(index);
    }
    return key;
}

// What the children add to their parent's /Count: each one, and an open one's own open count.
long long openCount(const QList<OutlineItem>& children)
{
    // Example: two items, the first open with three closed children. The first adds 1 + 3, the
    // second 1, so the result is 5; with the first closed it is 2.
    long long count = 0;
    for (const OutlineItem& child : children)
        count += 1 + (child.open ? openCount(child.children) : 0);
    return count;
}

// Both handles stay uninitialized for an empty list, so `writeItems` is called only with items to
// write.
struct Level {
    QPDFObjectHandle first;
    QPDFObjectHandle last;
};

// Writes one level and, recursively, the levels below it, and returns its ends for the parent's
// /First and /Last. The dictionaries are new; only selected values are carried over from old
// bookmarks.
Level writeItems(QPDF& pdf, const QList<OutlineItem>& items, QPDFObjectHandle parent, const OldOutline& old,
                 const std::vector<QPDFObjectHandle>& pages)
{
    Level level;
    for (const OutlineItem& item : items) {
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(item.title.toUtf8().toStdString()));
        dict.replaceKey("/Parent", parent);
        bool targetKept = false;
        // An empty path marks an item without an old bookmark. It must not reach the lookup as a
        // key.
        const auto found = item.path.isEmpty() ? old.byPath.end() : old.byPath.find(pathKey(item.path));
        if (found != old.byPath.end()) {
            QPDFObjectHandle was = found->second;
            for (const char* key : {"/Dest", "/A", "/SE", "/C", "/F"}) {
                // /Dest, /A and /SE say where the bookmark leads and are dropped when the target
                // changed; /C and /F are its look and are kept in either case.
                const bool target = std::string_view(key) != "/C" && std::string_view(key) != "/F";
                if (was.hasKey(key) && !(target && item.targetChanged))
                    dict.replaceKey(key, was.getKey(key));
            }
            // With the target kept, `item.page` and `item.top` are not used, even if the old
            // bookmark had no target at all.
            targetKept = !item.targetChanged;
        }
        if (!targetKept && item.page >= 0 && size_t(item.page) < pages.size())
            dict.replaceKey("/Dest", destination(pages.at(size_t(item.page)), item.top));
        // Indirect before the children are written: they name it as their /Parent.
        dict = pdf.makeIndirectObject(dict);
        if (!item.children.isEmpty()) {
            const Level children = writeItems(pdf, item.children, dict, old, pages);
            dict.replaceKey("/First", children.first);
            dict.replaceKey("/Last", children.last);
            // The sign holds the state: three visible descendants give 3 for an open item and -3
            // for a closed one.
            const long long count = openCount(item.children);
            dict.replaceKey("/Count", QPDFObjectHandle::newInteger(item.open ? count : -count));
        }
        // Siblings are linked backwards as they appear: the previous item gets its /Next only now,
        // through the handle it shares with the document.
        if (level.last.isInitialized()) {
            level.last.replaceKey("/Next", dict);
            dict.replaceKey("/Prev", level.last);
        } else {
            level.first = dict;
        }
        level.last = dict;
    }
    return level;
}

} // namespace

QString QpdfLinks::uriText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: the conversion to QString does the decoding, so `hasError` is only
    // meaningful after it, and `auto` here would break the check. Being stateless, it counts a
    // sequence cut off at the end as an error: a lone E9 is then read as Latin-1 "é".
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QByteArray QpdfLinks::addLink(const QByteArray& bytes, const QByteArray& password, const LinkInfo& link,
                              QString* error)
{
    return change("addLink", bytes, password, error, [&](QPDF& pdf, const std::vector<QPDFObjectHandle>& pages) {
        if (link.page < 0 || size_t(link.page) >= pages.size())
            return false;
        QPDFObjectHandle page = pages.at(size_t(link.page));
        QPDFObjectHandle annot = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        fillLink(annot, link, pages);
        annot.replaceKey("/P", page);
        if (!page.getKey("/Annots").isArray())
            page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        // Fetched again because the array may just have been created. Appending leaves the indexes
        // of the existing entries as they were.
        page.getKey("/Annots").appendItem(annot);
        return true;
    });
}

QByteArray QpdfLinks::updateLink(const QByteArray& bytes, const QByteArray& password, const LinkInfo& link,
                                 QString* error)
{
    return change("updateLink", bytes, password, error, [&](QPDF&, const std::vector<QPDFObjectHandle>& pages) {
        QPDFObjectHandle annot = findLink(pages, link.page, link.index);
        if (annot.isNull())
            return false;
        fillLink(annot, link, pages);
        return true;
    });
}

QByteArray QpdfLinks::setLinkRect(const QByteArray& bytes, const QByteArray& password, int page, int index,
                                  const QRectF& rect, QString* error)
{
    return change("setLinkRect", bytes, password, error, [&](QPDF&, const std::vector<QPDFObjectHandle>& pages) {
        QPDFObjectHandle annot = findLink(pages, page, index);
        if (annot.isNull())
            return false;
        annot.replaceKey("/Rect", rectArray(rect));
        // The quad points are page coordinates of their own and would still mark the old place.
        annot.removeKey("/QuadPoints");
        return true;
    });
}

QByteArray QpdfLinks::deleteLinks(const QByteArray& bytes, const QByteArray& password,
                                  const QList<std::pair<int, int>>& links, QString* error)
{
    // The set drops repeated requests as well as sorting them: (0, 3) given twice erases entry 3
    // once, where a second erase would hit the entry that moved into its place.
    std::map<int, std::set<int, std::greater<int>>> byPage;
    for (const auto& [page, index] : links)
        byPage[page].insert(index);
    return change("deleteLinks", bytes, password, error, [&](QPDF&, const std::vector<QPDFObjectHandle>& pages) {
        bool erased = false;
        for (const auto& [page, indexes] : byPage) {
            if (page < 0 || size_t(page) >= pages.size())
                continue;
            QPDFObjectHandle pageObject = pages.at(size_t(page));
            QPDFObjectHandle annots = pageObject.getKey("/Annots");
            if (!annots.isArray())
                continue;
            // Highest first, so that each index still names the entry it named when asked.
            for (int index : indexes) {
                if (index < 0 || index >= annots.getArrayNItems() || !isLink(annots.getArrayItem(index)))
                    continue;
                annots.eraseItem(index);
                erased = true;
            }
        }
        // When no entry was erased the document is not written and the caller gets empty bytes.
        return erased;
    });
}

// Any exception gives false without a message, and fields filled before it keep their new values.
bool QpdfLinks::readLink(const QByteArray& bytes, const QByteArray& password, int page, int index, LinkInfo* link)
{
    try {
        QPDF pdf;
        QpdfTools::loadBytes(pdf, bytes, password);
        QPDFObjectHandle annot = findLink(pdf.getAllPages(), page, index);
        if (annot.isNull())
            return false;

        QPDFObjectHandle style = annot.getKey("/BS");
        // Without a usable width in /BS or /Border the border counts as 1 wide, the default in
        // PDF.
        double width = 1;
        if (style.isDictionary() && style.getKey("/W").isNumber()) {
            width = style.getKey("/W").getNumericValue();
        } else {
            QPDFObjectHandle border = annot.getKey("/Border");
            if (border.isArray() && border.getArrayNItems() >= 3 && border.getArrayItem(2).isNumber())
                width = border.getArrayItem(2).getNumericValue();
        }
        link->border = width > 0;
        // A link without a border still reports width 1, so that switching the border on starts
        // from a visible line.
        link->borderWidth = width > 0 ? width : 1;
        link->dashed = style.isDictionary() && style.getKey("/S").isNameAndEquals("/D");

        QPDFObjectHandle color = annot.getKey("/C");
        // Only three components are read as RGB; with a grey, CMYK or empty array the caller's
        // colour stays. Values are clamped to the range `fromRgbF` accepts.
        if (color.isArray() && color.getArrayNItems() == 3) {
            double rgb[3] = {0, 0, 0};
            for (int i = 0; i < 3; ++i) {
                QPDFObjectHandle v = color.getArrayItem(i);
                rgb[i] = v.isNumber() ? std::clamp(v.getNumericValue(), 0.0, 1.0) : 0;
            }
            link->color = QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
        }
        QPDFObjectHandle mode = annot.getKey("/H");
        // The name includes its slash, so "/I" has size 2 and the letter is at index 1.
        if (mode.isName() && mode.getName().size() == 2 && std::string_view("NIOP").find(mode.getName()[1]) != std::string_view::npos)
            link->highlight = QLatin1Char(mode.getName()[1]);

        // `kind` changes only for the actions handled here; for a link to a page of this document,
        // by /GoTo or /Dest, it stays as the caller set it.
        QPDFObjectHandle a = annot.getKey("/A");
        if (a.isDictionary() && a.getKey("/S").isName()) {
            const std::string type = a.getKey("/S").getName();
            if (type == "/URI") {
                link->kind = 2;
                QPDFObjectHandle uri = a.getKey("/URI");
                link->uri = uri.isString() ? uriText(stringBytes(uri)) : QString();
            } else if (type == "/GoToR" || type == "/Launch") {
                // /Launch reads as the same kind as /GoToR, so writing the record back through
                // `action` makes it a /GoToR.
                link->kind = 3;
                QPDFObjectHandle file = a.getKey("/F");
                QString path;
                if (file.isString()) {
                    path = QString::fromStdString(file.getUTF8Value());
                } else if (file.isDictionary()) {
                    // /UF is the Unicode form of the file name and is preferred over /F.
                    for (const char* key : {"/UF", "/F"}) {
                        if (file.getKey(key).isString()) {
                            path = QString::fromStdString(file.getKey(key).getUTF8Value());
                            break;
                        }
                    }
                }
                link->file = path;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray QpdfLinks::setOutline(const QByteArray& bytes, const QByteArray& password, const QList<OutlineItem>& items,
                                 QString* error)
{
    return change("setOutline", bytes, password, error, [&](QPDF& pdf, const std::vector<QPDFObjectHandle>& pages) {
        QPDFObjectHandle catalog = pdf.getRoot();
        OldOutline old;
        // Must run before the catalog gets its new /Outlines, while the old tree can still be
        // reached from there.
        walkOld(catalog.getKey("/Outlines"), std::string(), 0, old);
        if (items.isEmpty()) {
            catalog.removeKey("/Outlines");
            // This page mode opens the bookmark panel, which would have nothing to show.
            if (catalog.getKey("/PageMode").isNameAndEquals("/UseOutlines"))
                catalog.removeKey("/PageMode");
            return true;
        }
        // Made indirect first, because the top-level items refer to it as their /Parent.
        QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        const Level top = writeItems(pdf, items, outlines, old, pages);
        outlines.replaceKey("/First", top.first);
        outlines.replaceKey("/Last", top.last);
        outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(openCount(items)));
        catalog.replaceKey("/Outlines", outlines);
        return true;
    });
}
