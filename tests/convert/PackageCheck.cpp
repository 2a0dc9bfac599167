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

Result python(const QString& script, const QStringList& args)
{
    const Witness::Run run = Witness::run(QString::fromLatin1(kPython), QStringList {QStringLiteral("-c"), script} + args);
    return {run.exitCode, run.output};
}

} // namespace PackageCheck
