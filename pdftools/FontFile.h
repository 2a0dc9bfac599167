#pragma once

// Readers of a TrueType file's tables: what its licence allows and the names it carries. Pure and
// bounded by the data: a truncated or malformed file gives the defaults (allowed, empty names).

#include <QByteArray>
#include <QString>

namespace FontFile {

// The embedding licence of the file's "OS/2" fsType, in the order the bits are judged.
enum class Embedding {
    Allowed,             // installable, or editable embedding
    NotAllowed,          // restricted-licence embedding
    PicturesOnly,        // bitmap embedding only
    ViewingAndPrinting,  // preview-and-print without the editable bit
};

// The licence of the file; a file without an "OS/2" table, or with one shorter than 10 bytes,
// counts as allowed.
Embedding embeddingPermission(const QByteArray& data);
// The user-facing reason a font found as `name` is refused; empty for Allowed.
QString embeddingRefusal(Embedding permission, const QString& name);

// The string of name id `nameId` from the "name" table: the first Windows record (UTF-16BE) wins
// wherever it stands, else the last Macintosh record (Latin-1); empty when there is none.
QString nameRecord(const QByteArray& data, int nameId);
// The PostScript name (name id 6).
QString postScriptName(const QByteArray& data);
// The full font name (name id 4), such as "Liberation Sans Bold".
QString fullName(const QByteArray& data);

} // namespace FontFile
