#include "CompressExercise.h"

#include "QpdfTools.h"

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "compress exercise: %s\n", what);
        std::abort();
    }
}

void forEach(const QList<QpdfTools::Layer>& layers, const std::function<void(const QpdfTools::Layer&)>& fn)
{
    for (const QpdfTools::Layer& layer : layers) {
        fn(layer);
        forEach(layer.children, fn);
    }
}

} // namespace

void exerciseCompress(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;

    CompressOptions options;
    options.losslessAsJpeg = true;
    options.jpegAgain = true;
    options.removeMetadata = true;
    options.abovePpi = 1;
    CompressReport report;
    const QByteArray copy = QpdfTools::compress(bytes, QByteArray(), options, &report, &error);

    // Integers outside 32 bits: each one found lies outside that range, and putting them back into
    // a copy of the file ends in a copy or an error.
    const QList<QpdfTools::WideNumber> wide = QpdfTools::wideNumbers(QString(), bytes, QByteArray(), &error);
    for (const QpdfTools::WideNumber& n : wide) {
        bool ok = false;
        const qlonglong v = n.digits.toLongLong(&ok);
        require(!n.digits.isEmpty() && (!n.keepable || (ok && (v < INT_MIN || v > INT_MAX))), "a number inside 32 bits");
    }
    if (!copy.isEmpty() && !wide.isEmpty())
        QpdfTools::keepWideNumbers(copy, QByteArray(), wide, &error);
    require(report.bytesBefore == qint64(size), "bytesBefore");
    if (!copy.isEmpty()) {
        require(report.bytesAfter == copy.size(), "bytesAfter");
        require(report.picturesReduced >= 0 && report.picturesKept >= 0, "counts");
        QList<QpdfTools::Layer> layers;
        const bool loads = QpdfTools::readLayers(copy, QByteArray(), &layers, &error);
        if (!loads)
            std::fprintf(stderr, "%s\n", qPrintable(error));
        require(loads, "the copy does not load");
    }

    QList<QpdfTools::Layer> layers;
    if (!QpdfTools::readLayers(bytes, QByteArray(), &layers, &error))
        return;
    int groups = 0;
    forEach(layers, [&groups](const QpdfTools::Layer& l) { groups = std::max(groups, l.index + 1); });
    QList<bool> visible;
    for (int i = 0; i < groups; ++i)
        visible.append(i % 2 == 1);
    const QByteArray switched = QpdfTools::withLayerVisibility(bytes, QByteArray(), visible, &error);
    if (switched.isEmpty())
        return;
    QList<QpdfTools::Layer> after;
    const bool switchedLoads = QpdfTools::readLayers(switched, QByteArray(), &after, &error);
    if (!switchedLoads)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    require(switchedLoads, "the switched document does not load");
    // A group listed twice in /OCGs takes both flags; it reads hidden when either hides it. Only
    // named groups are real ones: an entry that is no dictionary (a reference to nothing) is
    // written as null, and all such entries become one.
    forEach(after, [&visible](const QpdfTools::Layer& l) {
        const bool named = l.name != QStringLiteral("Layer %1").arg(l.index + 1);
        if (named && l.index >= 0 && l.index < visible.size() && !visible.at(l.index))
            require(!l.visible, "a group asked hidden reads visible");
    });
}
