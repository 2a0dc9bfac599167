#pragma once

#include "Log.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "FixtureBuilder.h"
#include "PageLabels.h"
#include "Witness.h"

#include <ostream>

#include <QImage>

// Readable failure messages for label ranges.
inline void PrintTo(const LabelRange& r, std::ostream* os)
{
    *os << "(" << r.firstPage << ", '" << (r.style ? r.style : '0') << "', \"" << r.prefix.toStdString() << "\", "
        << r.start << ")";
}

namespace TestSupport {

// The text of the last line of a log, without its time stamp; empty when there is none.
inline QString lastLogLine(const QString& name)
{
    QFile file(Log::folder(QStringLiteral("logs")) + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    const QByteArray last = lines.isEmpty() ? QByteArray() : lines.last();
    const qsizetype blank = last.indexOf(' ');
    return blank < 0 ? QString() : QString::fromUtf8(last.mid(blank + 1));
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A fixture written to `dir`/`name`; the path, or empty when it could not be built.
inline QString writeFixture(const QTemporaryDir& dir, const QString& name, const Fixture::Doc& doc)
{
    const QString path = dir.filePath(name);
    return Fixture::write(doc, path) ? path : QString();
}

// Page `page` (1-based) of a file as pdftoppm renders it; a null image on failure.
inline QImage render(const QString& path, int page = 1, int dpi = 72)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    const Witness::Run r = Witness::run(QStringLiteral("pdftoppm"),
                                        {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-r"),
                                         QString::number(dpi), QStringLiteral("-f"), QString::number(page),
                                         QStringLiteral("-l"), QString::number(page), path, prefix});
    return r.exitCode == 0 ? QImage(prefix + QStringLiteral(".png")) : QImage();
}

} // namespace TestSupport
