/*
 * Turns the counts of one redaction report into translated sentences for the user, with a warning
 * placed ahead of them while marked words remain.
 */
#include "RedactResult.h"

#include "MainWindow.h"

QStringList redactionResultLines(const Redactor::Report& r)
{
    QStringList lines;
    // What still holds a word comes first: the rest must not read as a clean result over it.
    if (!r.remaining.isEmpty())
        lines << MainWindow::tr("The marked words are still in the file, at: %1").arg(r.remaining.join(QLatin1String("; ")));
    // Written even when both counts are zero, so the list is never empty.
    lines << MainWindow::tr("%1 mark(s) on %2 page(s) applied.").arg(r.marks).arg(r.pages);
    if (r.glyphs != 0)
        lines << MainWindow::tr("%1 characters removed.").arg(r.glyphs);
    // One line stands for the sum: 2 changed, 1 removed whole and 1 inline give "4 picture(s)
    // changed."
    if (const int pictures = r.images + r.imagesRemoved + r.inlineImages; pictures != 0)
        lines << MainWindow::tr("%1 picture(s) changed.").arg(pictures);
    if (r.shapes != 0)
        lines << MainWindow::tr("%1 drawing(s) removed.").arg(r.shapes);
    if (const int gone = r.annots + r.fields; gone != 0)
        lines << MainWindow::tr("%1 comment(s) and form field(s) removed.").arg(gone);
    if (r.scrubbed != 0)
        lines << MainWindow::tr("The words were also taken out of %1 place(s) outside the pages (metadata, "
                                "bookmarks...).")
                     .arg(r.scrubbed);
    lines << r.notes;
    return lines;
}
