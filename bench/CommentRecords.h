#pragma once

#include "CommentFile.h"

#include <QColor>
#include <QList>
#include <QString>

namespace Bench {

// `count` comments as a comment file carries them, a hundred to a page: highlights, notes and
// pencil strokes in turn, every second one a reply to the one before.
inline QList<ExportedComment> commentRecords(int count)
{
    QList<ExportedComment> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        ExportedComment r;
        r.spec.subtype = i % 3 == 0 ? 9 : i % 3 == 1 ? 1 : 15;
        r.spec.page = i / 100;
        r.spec.NM = QStringLiteral("comment-%1").arg(i);
        r.spec.T = QStringLiteral("Reviewer");
        r.spec.Contents = QStringLiteral("Comment number %1 with a few words of text").arg(i);
        r.spec.M = QStringLiteral("D:20260101120000+01'00'");
        r.spec.color = QColor(255, 204, 0);
        const double y = 700 - (i % 100) * 6;
        r.pdfRect[0] = 72;
        r.pdfRect[1] = y;
        r.pdfRect[2] = 300;
        r.pdfRect[3] = y + 12;
        if (r.spec.subtype == 9)
            r.quadPoints = {72, y + 12, 300, y + 12, 72, y, 300, y};
        if (r.spec.subtype == 15)
            r.inkList = {{72, y, 120, y + 10, 180, y + 2, 240, y + 11, 300, y}};
        if (i % 2)
            r.spec.IRT = QStringLiteral("comment-%1").arg(i - 1);
        out.append(r);
    }
    return out;
}

} // namespace Bench
