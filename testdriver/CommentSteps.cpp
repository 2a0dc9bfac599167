// The generic verbs of comment marks: text answers, the tool's colour, stamps, the listing of a
// document's comments and the quick bar.

#include "CommentSteps.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "MainWindow.h"
#include "Markers.h"
#include "PdfEngine.h"
#include "QuickBar.h"

#include <QAction>
#include <QMenu>

namespace TestDriver {

bool nextTextStep(MainWindow& w, const QString& text)
{
    // The script holds a backslash and an n as two characters; "a\nb" is four characters there and
    // three once stored.
    w.testNextText = QString(text).replace(QLatin1String("\\n"), QLatin1String("\n"));
    return true;
}

bool colorStep(MainWindow& w, const QString& name)
{
    const QColor color = QColor::fromString(name);
    // Checked before anything is stored, so a bad name leaves the tool's colour as it was.
    if (!color.isValid())
        return false;
    w.toolColors.insert(w.currentTool, color);
    // Set again only after the insert, so the new colour is already in the map when this runs.
    w.setToolForAll(w.currentTool);
    return true;
}

bool stampStep(MainWindow& w, const QString& id)
{
    const QLatin1String custom("custom:");
    if (id.startsWith(custom)) {
        const QString path = id.mid(custom.size());
        // Must be set before the trigger below, which runs the menu entry's handler before it
        // returns.
        w.testNextPath = path;
        if (w.stampMenu) {
            for (QAction* action : w.stampMenu->actions()) {
                // Matched by the start of the visible text, so rewording the menu entry breaks
                // this verb.
                if (action->text().startsWith(QLatin1String("Create custom stamp")))
                    action->trigger();
            }
        }
        // Judged by the outcome: without the menu or a matching entry, this holds only if that
        // picture was already the current stamp.
        return w.currentStamp.imagePath == path;
    }
    // Built-in stamps come first, so they win if an id occurs in both tables.
    for (const StampDef& stamp : AnnotBuilder::builtInStamps() + AnnotBuilder::dynamicStamps()) {
        if (stamp.id == id) {
            w.chooseStamp(stamp);
            return true;
        }
    }
    return false;
}

bool annotsStep(MainWindow& w, const QString&)
{
    DocumentTab* tab = w.currentTab();
    if (!tab)
        return false;
    int count = 0;
    for (int page = 0; page < tab->doc.pageSizes.size(); ++page) {
        for (const AnnotInfo& annot : w.engine->annotations(tab->doc.id, page)) {
            // Skipped before the counter, so the total matches the lines printed.
            if (annot.subtype == 16)
                continue;
            // One character for one, so each comment's text stays on a single line of at most 40
            // characters.
            const QString text = annot.contents.left(40).replace(QLatin1Char('\n'), QLatin1Char('|'));
            const QRectF& r = annot.rect;
            const QString rect = QStringLiteral("%1,%2,%3,%4")
                                     .arg(r.x(), 0, 'f', 0)
                                     .arg(r.y(), 0, 'f', 0)
                                     .arg(r.width(), 0, 'f', 0)
                                     .arg(r.height(), 0, 'f', 0);
            // One arg for every text: a subject or author holding "%2" stays as it is.
            Markers::writePlain(QStringLiteral("annot: p%1 type=%2 subj=\"%3\" ap=%4 author=\"%5\" text=\"%6\" rect=%7")
                                    .arg(QString::number(page + 1), QString::number(annot.subtype), annot.subject,
                                         QString::number(annot.hasAppearance ? 1 : 0), annot.author, text, rect));
            ++count;
        }
    }
    // Printed for zero comments too, and the step still passes.
    Markers::writePlain(QStringLiteral("annots: %1").arg(count));
    return true;
}

bool quickStep(MainWindow& w, const QString& action)
{
    // isHidden() looks at the bar's own state, so a bar in a window not yet shown can still count
    // as shown.
    if (!w.quickBar || w.quickBar->isHidden()) {
        Markers::writePlain(QStringLiteral("quick bar: not shown"));
        return false;
    }
    w.quickAction(action);
    return true;
}

bool quickShownStep(MainWindow& w, const QString&)
{
    // A missing bar counts as hidden; unlike quickStep, that is an answer and not a failure.
    const bool shown = w.quickBar && !w.quickBar->isHidden();
    Markers::writePlain(QStringLiteral("quick bar: %1").arg(shown ? QStringLiteral("shown") : QStringLiteral("hidden")));
    return true;
}

} // namespace TestDriver
