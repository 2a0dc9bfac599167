#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Reading written ZIP packages back: with minizip's reader, and with tools outside the program.
namespace PackageCheck {

struct Entry {
    QString name;
    int method = -1;           // 0 stored, 8 deflated
    QByteArray data;
};

// Every entry in package order; empty when the file is not a readable ZIP (*error says why).
QList<Entry> readZip(const QString& path, QString* error = nullptr);

// Debian's Python with its packages (openpyxl); the python3 on PATH may be another interpreter.
inline const char kPython[] = "/usr/bin/python3";

// Runs a Python script with arguments; the exit code and the merged output.
struct Result {
    int exitCode = -1;
    QString output;
};
Result python(const QString& script, const QStringList& args);

// Read by Python's zipfile: every part has a content type (default or override), every override
// names a part, every relationship target exists and every media entry is the target of a
// relationship. "ok", or one line per problem.
QString structureProblems(const QString& path);

} // namespace PackageCheck
