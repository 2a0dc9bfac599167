// The page-label command: a span of pages gets one numbering style, prefix and first number as
// one undoable page edit. The label arithmetic is PageLabels'; the ranges live in the engine
// and reach the file at the next save.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "PageDialogs.h"
#include "PageLabels.h"
#include "PdfEngine.h"
#include "Platform.h"

#include <algorithm>

void MainWindow::editPageLabels(const QList<int>& pages)
{
    DocumentTab* tab = currentTab();
    // Refused before the question is asked.
    if (!tab || editsRefused(tab))
        return;
    if (!toolPermitted(QStringLiteral("organize")) || !signedEditAllowed(tab, SignedEdit::Unseen))
        return;
    const QPointer<DocumentTab> guard(tab);
    PageLabelsDialog dialog(int(tab->doc.pageSizes.size()), pages, this);
    // In scripted runs the proposal is taken as it stands, as OK would take it.
    if (!Platform::testMode() && dialog.exec() != QDialog::Accepted)
        return;
    if (guard)
        applyPageLabels(guard, dialog.firstPage(), dialog.lastPage(), dialog.section());
}

bool MainWindow::applyPageLabels(DocumentTab* tab, int first, int last, const LabelRange& section)
{
    if (!tab)
        return false;
    const int pageCount = int(tab->doc.pageSizes.size());
    if (pageCount < 1)
        return false;
    first = std::clamp(first, 0, pageCount - 1);
    last = std::clamp(last, first, pageCount - 1);
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    const QList<LabelRange> before = e->pageLabelRanges(doc);
    const QList<LabelRange> after = PageLabels::withSection(before, first, last, section, pageCount);
    const QString label = first == last ? tr("Label page %1").arg(first + 1)
                                        : tr("Label pages %1-%2").arg(first + 1).arg(last + 1);
    // Both lists are copied into the steps, so undo and redo give back exactly these states.
    auto set = [e, doc](const QList<LabelRange>& ranges) { return [e, doc, ranges] { return e->setPageLabels(doc, ranges); }; };
    return pageEdit(tab, label, set(after), set(before), set(after));
}
