/*
 * Runs one byte buffer through reading and writing of measurements: scales are read at fixed
 * points, three measurements are added, and the result is read again, with nothing checked but
 * that it all returns.
 */
#include "MeasureExercise.h"

#include "Measure.h"

namespace {

void readScales(const QByteArray& bytes)
{
    const QPointF points[] = {{0, 0}, {100, 100}, {306, 396}, {-5, 1e6}};
    for (int page = 0; page < 3; ++page) {
        for (const QPointF& at : points) {
            Measure::Scale scale;
            if (Measure::viewportScale(bytes, {}, page, at, &scale))
                Measure::valueText(0, 100, scale);
        }
    }
}

} // namespace

void exerciseMeasure(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    readScales(bytes);
    QList<Measure::Spec> specs;
    for (int kind = 0; kind < 3; ++kind) {
        Measure::Spec spec;
        spec.kind = kind;
        spec.points = QPolygonF(QList<QPointF>{{10, 10}, {80, 20}, {60, 90}});
        spec.color = Qt::blue;
        spec.name = QStringLiteral("m%1").arg(kind);
        specs.append(spec);
    }
    QList<QString> names;
    QString error;
    const QByteArray written = Measure::addAnnotations(bytes, {}, specs, &names, &error);
    // Arbitrary bytes are often no document at all; the writer then returns nothing and there is
    // no second reading to do.
    if (!written.isEmpty())
        readScales(written);
}
