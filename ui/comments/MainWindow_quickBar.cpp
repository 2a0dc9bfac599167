// The quick bar's actions on the current view's text selection.

#include "MainWindow.h"

#include "DocumentView.h"

// Copying is checked against its own permission and ends early, so it works where commenting is
// refused. The marking actions need the "comment" permission and a selection that yields lines.
// The lines are fetched before clearSelection, since they are the only record of where to mark. An
// action matching none of the compared names, such as "replace", keeps the starting tool,
// ReplaceText.
void MainWindow::quickAction(const QString& action)
{
    DocumentView* view = currentView();
    if (!view)
        return;
    if (action == QLatin1String("copy")) {
        if (toolPermitted(QStringLiteral("copy")))
            view->copySelection();
        return;
    }
    if (!toolPermitted(QStringLiteral("comment")))
        return;
    const QMap<int, QList<QRectF>> lines = view->selectionLines();
    if (lines.isEmpty())
        return;
    if (action == QLatin1String("note")) {
        bool ok = false;
        const QString note = askText(tr("Note"), tr("Comment on the selected text:"), QString(), &ok);
        // A cancelled question leaves the selection to try again.
        if (!ok)
            return;
        view->clearSelection();
        markText(DocumentView::Highlight, lines, note);
        return;
    }
    int tool = DocumentView::ReplaceText;
    if (action == QLatin1String("highlight"))
        tool = DocumentView::Highlight;
    else if (action == QLatin1String("underline"))
        tool = DocumentView::Underline;
    else if (action == QLatin1String("strikeout"))
        tool = DocumentView::StrikeOut;
    view->clearSelection();
    markText(tool, lines, QString());
}
