/*
 * Reads a PDF's optional-content groups into a tree of layers and writes a chosen visibility back
 * as the default configuration. The readers all go through layersOf, which first turns /OCGs into
 * a flat list with each group's name, visibility and lock, then lets walkOrder copy entries from
 * that list into the shape /Order gives. A group is known to callers by its position in /OCGs:
 * Layer::index, the list of states and the list passed to withLayerVisibility all count the same
 * way, so the three must stay in step.
 */
#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>

// Optional-content layers: the default configuration (/OCProperties /D) read as a tree and
// written with new visibility. Alternate configurations and the groups themselves are left alone.

namespace QpdfTools {
namespace {

constexpr int kMostReferences = 100000;   // entries read of /ON, /OFF, /Locked and each /Order array
constexpr int kMostGroups = 10000;        // entries read of /OCGs
constexpr int kDeepestOrder = 32;         // levels of /Order walked below /Order itself
// Elements of /Order read in all. An array that holds itself many times would otherwise be walked
// an exponential number of times within the levels allowed.
constexpr int kMostOrderVisits = 200000;

// Object ids of the entries, so membership is tested by identity, not by name. Repeated entries
// collapse, and a missing or non-array key gives an empty set.
std::set<QPDFObjGen> referenceSet(QPDFObjectHandle array)
{
    std::set<QPDFObjGen> out;
    if (!array.isArray())
        return out;
    const int n = std::min(array.getArrayNItems(), kMostReferences);
    for (int i = 0; i < n; ++i)
        out.insert(array.getArrayItem(i).getObjGen());
    return out;
}

struct FlatLayers {
    QList<Layer> list;
    // If /OCGs lists a group twice, the later entry wins here, and /Order then yields that entry's
    // index.
    std::map<QPDFObjGen, qsizetype> position;   // group -> its entry in `list`
};

// Appends to *out what one /Order array describes. The budget is shared by the whole recursion, so
// once it is spent each level stops and the tree built so far stands.
void walkOrder(QPDFObjectHandle array, int depth, const FlatLayers& flat, int* budget, QList<Layer>* out)
{
    if (depth > kDeepestOrder)
        return;
    const int n = std::min(array.getArrayNItems(), kMostReferences);
    for (int i = 0; i < n && *budget > 0; ++i) {
        --*budget;
        QPDFObjectHandle item = array.getArrayItem(i);
        if (item.isDictionary()) {
            const auto found = flat.position.find(item.getObjGen());
            // Direct dictionaries all share the object id 0 0, so without the isIndirect test one
            // could match an unrelated entry of /OCGs.
            if (item.isIndirect() && found != flat.position.end())
                out->append(flat.list.at(found->second));
        } else if (item.isArray()) {
            QList<Layer> children;
            // Walked before its kind is known: a leading string is neither dictionary nor array,
            // so the walk passes over it and it never shows up among the children.
            walkOrder(item, depth + 1, flat, budget, &children);
            QPDFObjectHandle first = item.getArrayNItems() > 0 ? item.getArrayItem(0) : QPDFObjectHandle::newNull();
            if (first.isString()) {
                Layer heading;
                heading.name = QString::fromStdString(first.getUTF8Value());
                heading.children = std::move(children);
                out->append(std::move(heading));
            } else if (out->isEmpty()) {
                out->append(std::move(children));
            } else {
                // An array without a title belongs to the entry before it: [A [B C]] gives A with
                // children B and C. With nothing before it, as in [[B C] A], its entries join this
                // level instead.
                out->last().children.append(std::move(children));
            }
        }
    }
}

// The tree into *layers; with `states`, also the default visibility of every group in /OCGs order.
bool layersOf(QPDF& pdf, QList<Layer>* layers, QList<bool>* states = nullptr)
{
    QPDFObjectHandle properties = pdf.getRoot().getKey("/OCProperties");
    if (!properties.isDictionary())
        return true;
    QPDFObjectHandle groups = properties.getKey("/OCGs");
    if (!groups.isArray())
        return true;
    QPDFObjectHandle config = properties.getKey("/D");
    if (!config.isDictionary())
        config = QPDFObjectHandle::newDictionary();
    std::set<QPDFObjGen> off = referenceSet(config.getKey("/OFF"));
    const std::set<QPDFObjGen> on = referenceSet(config.getKey("/ON"));
    const std::set<QPDFObjGen> locked = referenceSet(config.getKey("/Locked"));
    const bool baseOff = config.getKey("/BaseState").isNameAndEquals("/OFF");

    FlatLayers flat;
    const int n = std::min(groups.getArrayNItems(), kMostGroups);
    for (int i = 0; i < n; ++i) {
        QPDFObjectHandle group = groups.getArrayItem(i);
        const QPDFObjGen og = group.getObjGen();
        // With a base state of /OFF, a group is hidden unless /ON names it. A group in both /ON
        // and /OFF ends up hidden, since only `off` is asked below.
        if (baseOff && !on.count(og))
            off.insert(og);
        flat.position[og] = flat.list.size();
        Layer layer;
        layer.index = i;
        QPDFObjectHandle name = group.isDictionary() ? group.getKey("/Name") : QPDFObjectHandle::newNull();
        if (name.isString())
            layer.name = QString::fromStdString(name.getUTF8Value());
        // Covers a missing, non-string or empty /Name; numbering starts at 1, so index 0 becomes
        // "Layer 1".
        if (layer.name.isEmpty())
            layer.name = QStringLiteral("Layer %1").arg(i + 1);
        layer.visible = !off.count(og);
        layer.locked = locked.count(og) > 0;
        if (states)
            states->append(layer.visible);
        flat.list.append(std::move(layer));
    }

    QPDFObjectHandle order = config.getKey("/Order");
    int budget = kMostOrderVisits;
    if (order.isArray())
        walkOrder(order, 0, flat, &budget, layers);
    // Falls back to the flat list when /Order is absent or yields nothing. This relies on *layers
    // being empty on entry, which the callers see to.
    if (layers->isEmpty())
        *layers = std::move(flat.list);
    return true;
}

} // namespace

bool readLayers(const QByteArray& bytes, const QByteArray& password, QList<Layer>* layers, QString* error)
{
    layers->clear();
    return guarded(reportQpdfError, QStringLiteral("layers"), error, [&] {
        QPDF pdf;
        loadBytes(pdf, bytes, password);
        return layersOf(pdf, layers);
    });
}

bool readLayersFromFile(const QString& path, const QByteArray& password, QList<Layer>* layers, QString* error)
{
    layers->clear();
    return guarded(reportQpdfError, QStringLiteral("layers of %1").arg(path), error, [&] {
        QPDF pdf;
        loadFile(pdf, path, password);
        return layersOf(pdf, layers);
    });
}

bool readLayerStates(const QByteArray& bytes, const QString& path, const QByteArray& password, QList<bool>* visible,
                     QString* error)
{
    visible->clear();
    const QString what = bytes.isEmpty() ? QStringLiteral("layers of %1").arg(path) : QStringLiteral("layers");
    return guarded(reportQpdfError, what, error, [&] {
        QPDF pdf;
        loadBytesOrFile(pdf, bytes, path, password);
        QList<Layer> tree;
        // The tree is discarded; the states come from the pass over /OCGs, so groups that /Order
        // leaves out are included.
        return layersOf(pdf, &tree, visible);
    });
}

// Returns an empty array when the document has no /OCProperties dictionary or no /OCGs array.
QByteArray withLayerVisibility(const QByteArray& bytes, const QByteArray& password, const QList<bool>& visible,
                               QString* error)
{
    return guarded(reportQpdfError, QStringLiteral("layer visibility"), error, [&] {
        QPDF pdf;
        loadBytes(pdf, bytes, password);
        QPDFObjectHandle properties = pdf.getRoot().getKey("/OCProperties");
        if (!properties.isDictionary())
            return QByteArray();
        QPDFObjectHandle groups = properties.getKey("/OCGs");
        if (!groups.isArray())
            return QByteArray();
        QPDFObjectHandle config = properties.getKey("/D");
        if (!config.isDictionary()) {
            config = QPDFObjectHandle::newDictionary();
            properties.replaceKey("/D", config);
        }
        QPDFObjectHandle on = QPDFObjectHandle::newArray();
        QPDFObjectHandle off = QPDFObjectHandle::newArray();
        const int n = groups.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            // Groups beyond the end of `visible` are shown: three groups with {true, false} put
            // the first and third in /ON and the second in /OFF.
            const bool shown = i >= visible.size() || visible.at(i);
            (shown ? on : off).appendItem(groups.getArrayItem(i));
        }
        // Replaces an earlier /OFF base state, so that /OFF alone tells what is hidden. Other keys
        // of /D, such as /Order and /Locked, stay as they were.
        config.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
        config.replaceKey("/ON", on);
        config.replaceKey("/OFF", off);
        return writeToBytes(pdf);
    });
}

} // namespace QpdfTools
