/*
 * Reads a written package back in two independent ways: in this process through minizip, and in a
 * Python process whose script checks how the parts refer to each other. The first yields the
 * entries with their bytes, the second a text to compare. Both take a path, so the writer has to
 * have closed the file by then.
 */
#include "PackageCheck.h"

#include "Witness.h"

#include <QFile>

#include <minizip/unzip.h>

namespace PackageCheck {

QList<Entry> readZip(const QString& path, QString* error)
{
    QList<Entry> entries;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip) {
        if (error)
            *error = QStringLiteral("not a ZIP");
        return {};
    }
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        unz_file_info64 info {};
        char name[1024] = {};
        // minizip ends the name with a zero only when it is shorter than the buffer, so one byte
        // of the zeroed array is held back.
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK
            || unzOpenCurrentFile(zip) != UNZ_OK) {
            if (error)
                *error = QStringLiteral("entry %1 unreadable").arg(entries.size());
            unzClose(zip);
            return {};
        }
        Entry entry {QString::fromUtf8(name), static_cast<int>(info.compression_method), {}};
        char buffer[65536];
        int read = 0;
        while ((read = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            entry.data.append(buffer, read);
        // Closing checks the CRC of what was read.
        const bool sound = read == 0 && unzCloseCurrentFile(zip) == UNZ_OK;
        // A negative read skips the close; either failure also discards the entries gathered so
        // far.
        if (!sound) {
            if (error)
                *error = QStringLiteral("entry %1 damaged").arg(entry.name);
            unzClose(zip);
            return {};
        }
        entries.append(entry);
    }
    unzClose(zip);
    return entries;
}

namespace {

const char kPackageScript[] = R"(
import sys, zipfile, posixpath
import xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
ct = ET.fromstring(z.read('[Content_Types].xml'))
ns = '{http://schemas.openxmlformats.org/package/2006/content-types}'
defaults = {d.get('Extension') for d in ct.findall(ns + 'Default')}
overrides = {o.get('PartName') for o in ct.findall(ns + 'Override')}
bad = []
for n in names:
    if n != '[Content_Types].xml' and '/' + n not in overrides and n.rsplit('.', 1)[-1] not in defaults:
        bad.append('no content type: ' + n)
for o in overrides:
    if o[1:] not in names:
        bad.append('override without part: ' + o)
rns = '{http://schemas.openxmlformats.org/package/2006/relationships}'
targets = set()
for n in names:
    if not n.endswith('.rels'):
        continue
    base = posixpath.dirname(posixpath.dirname(n))
    for r in ET.fromstring(z.read(n)).findall(rns + 'Relationship'):
        target = posixpath.normpath(posixpath.join(base, r.get('Target')))
        targets.add(target)
        if target not in names:
            bad.append('missing target: ' + n + ' -> ' + target)
for n in names:
    if '/media/' in n and n not in targets:
        bad.append('media without relationship: ' + n)
print('\n'.join(bad) if bad else 'ok')
)";

} // namespace

QString structureProblems(const QString& path)
{
    // The exit code is dropped here: a script that throws leaves its traceback in the output,
    // which then differs from "ok".
    return python(QString::fromLatin1(kPackageScript), {path}).output.trimmed();
}

Result python(const QString& script, const QStringList& args)
{
    // After -c, sys.argv[0] is "-c" itself, so the first of args is sys.argv[1].
    const Witness::Run run = Witness::run(QString::fromLatin1(kPython), QStringList {QStringLiteral("-c"), script} + args);
    return {run.exitCode, run.output};
}

} // namespace PackageCheck
