#pragma once

#include "Log.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Helpers of the signing and signed-file update tests.

// Writes `bytes` to `name` in `dir`; the path, or empty on failure.
inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}

// The whole "signing.log" of this test run.
inline QByteArray logText()
{
    QFile f(Log::folder(QStringLiteral("logs")) + QLatin1String("/signing.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
