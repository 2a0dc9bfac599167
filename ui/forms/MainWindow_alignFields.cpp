// Prepare a form: aligning, sizing and distributing the selected fields, and the order in which
// Tab walks a page's fields. Each change is one undoable formBuild step.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FieldAlign.h"
#include "FieldDef.h"
#include "FormField.h"
#include "Platform.h"
#include "TabOrderDialog.h"

#include <QPointer>

#include <utility>

void MainWindow::alignFields(const QString& mode)
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    if (!tab || !view)
        return;
    const QList<std::pair<int, int>> selection = view->selectedFields();
    if (selection.size() < 2) {
        say(tr("Select two or more fields first (Ctrl+click)."), 2500);
        return;
    }
    // The fields on the page of the one selected first, in selection order; that one is the
    // reference.
    const int page = selection.first().first;
    const QList<FieldDef> defs = engine->fieldDefs(tab->doc.id, page);
    QList<FieldDef> working;
    for (const auto& [p, index] : selection) {
        if (p != page)
            continue;
        for (const FieldDef& def : defs) {
            if (def.widget == index) {
                working.append(def);
                break;
            }
        }
    }
    if (working.size() < 2)
        return;
    QList<QRectF> rects;
    for (const FieldDef& def : std::as_const(working))
        rects.append(def.rect);
    rects = FieldAlign::aligned(rects, mode);
    for (qsizetype i = 0; i < working.size(); ++i)
        working[i].rect = rects.at(i);
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    const QPointer<DocumentView> guard(view);
    formBuild(tab, tr("Align fields"), [e, docId, working] { return e->updateFields(docId, working); });
    // The widgets keep their places in the pages' lists: the whole selection stays, fields on
    // other pages included, whatever the edit's outcome.
    if (guard)
        guard->selectFields(selection);
}

void MainWindow::showTabOrder()
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    if (!tab || !view)
        return;
    const int page = view->currentPage();
    const QList<FormField> fields = engine->formFields(tab->doc.id, page);
    if (fields.isEmpty()) {
        say(tr("This page has no fields."), 2500);
        return;
    }
    TabOrderDialog dialog(fields, this);
    QList<int> order;
    if (Platform::testMode() && !pendingTabOrder.isEmpty()) {
        order = std::exchange(pendingTabOrder, {});
    } else {
        if (dialog.exec() != QDialog::Accepted)
            return;
        order = dialog.order();
    }
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    formBuild(tab, tr("Tab order"), [e, docId, page, order] { return e->setTabOrder(docId, page, order); });
}
