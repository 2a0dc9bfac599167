#pragma once

#include "FixtureBuilder.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace Bench {

// A two-page builder document whose bulk is an unused, incompressible stream of `megabytes` MiB.
inline QByteArray largeDocument(qint64 megabytes)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    QByteArray padding(megabytes << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(padding.data()), padding.size() / 4);
    doc.streams = {{"/Type /Padding", padding}};
    doc.catalogExtra = "/Padding {{stream:0}}";
    return Fixture::build(doc);
}

} // namespace Bench
