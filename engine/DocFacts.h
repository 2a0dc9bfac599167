#pragma once

#include <QString>

// Read-only facts about an open document: its embedded files, metadata and fonts.

struct AttachmentInfo {
    QString name;                 // empty when missing or too long
    QString description;
    qint64 size = -1;             // bytes; -1 when the library cannot tell
};

struct DocProperties {
    // Document information entries exactly as stored (dates in PDF date form).
    QString title;
    QString author;
    QString subject;
    QString keywords;
    QString creator;
    QString producer;
    QString creationDate;
    QString modDate;
    int fileVersion = 0;          // 14 for PDF 1.4, 17 for 1.7; 0 when unknown
    int securityRevision = -1;    // standard security handler revision; -1 when not encrypted
    bool certificate = false;     // certificate security; the permissions are the recipient's
    unsigned long permissions = 0xFFFFFFFF;
    bool tagged = false;
};

struct FontInfo {
    QString name;                 // base name as stored (a subset tag stays), read as Latin-1
    bool embedded = false;
};
