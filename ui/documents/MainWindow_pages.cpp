// The page commands that act on the pages a document already has: choosing the pages, turning,
// deleting and moving them. Each is one undoable page edit (pageEdit).
//
// The functions a command hands to pageEdit capture the engine and the document id, never the
// tab: the undo stack holding them belongs to the tab, and an id always names the document the
// edit was made on.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "OrganizeView.h"
#include "PageLists.h"
#include "PdfEngine.h"
#include "Platform.h"

#include <QMessageBox>

#include <memory>

namespace {

// "page" for exactly one, "pages" for any other count, 0 included.
QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

} // namespace

QList<int> MainWindow::targetPages(DocumentTab* tab) const
{
    if (!tab)
        return {};
    if (tab->isOrganizing()) {
        const QList<int> selected = tab->organizer->selectedPages();
        if (!selected.isEmpty())
            return selected;
    }
    return {tab->activeView->currentPage()};
}

void MainWindow::rotatePages(const QList<int>& pages, int quarterTurns)
{
    DocumentTab* tab = currentTab();
    if (!tab || pages.isEmpty())
        return;
    const QString label = tr("Rotate %1 page%2").arg(pages.size()).arg(plural(pages.size()));
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    // The engine keeps each page's rotation within a whole turn, so turning back restores it.
    auto turn = [e, doc, pages](int turns) { return [e, doc, pages, turns] { return e->rotatePages(doc, pages, turns); }; };
    pageEdit(tab, label, turn(quarterTurns), turn(-quarterTurns), turn(quarterTurns));
}

void MainWindow::deletePages(const QList<int>& pages)
{
    DocumentTab* tab = currentTab();
    if (!tab || pages.isEmpty())
        return;
    if (!Platform::testMode()) {
        const auto answer = QMessageBox::question(
            this, tr("Delete pages"),
            tr("Delete page%1 %2? You can undo this with Ctrl+Z.").arg(plural(pages.size()), pageListText(pages)),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    const QString label = tr("Delete %1 page%2").arg(pages.size()).arg(plural(pages.size()));
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    // The engine's restore token of the pages the last deletion removed. Every deletion writes
    // it (0 after a failed one) and every restore reads it, so undo and redo can alternate any
    // number of times.
    auto token = std::make_shared<int>(0);
    auto remove = [e, doc, pages, token] {
        PdfEngine::EditResult result = e->deletePages(doc, pages);
        *token = result.snapshot;
        return result;
    };
    auto restore = [e, doc, token] { return e->restorePages(doc, *token); };
    // The engine keeps the deleted pages for a restore until told that no command can ask for
    // them any more.
    const QPointer<PdfEngine> guard(e);
    auto release = [guard, doc, token] {
        if (guard && *token != 0)
            guard->dropSnapshot(doc, *token);
    };
    pageEdit(tab, label, remove, restore, remove, release);
}

void MainWindow::reorderPages(const QList<int>& order, const QList<int>& selectAfter)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const QString label = tr("Move %1 page%2").arg(selectAfter.size()).arg(plural(selectAfter.size()));
    const std::optional<QList<int>> inverse = inverseOrder(order);
    if (!inverse) {
        // Not a move of the document's pages: nothing to undo it with, so nothing is run.
        PdfEngine::EditResult refused;
        refused.error = tr("Invalid page order.");
        refreshAfterEdit(tab, refused, label);
        return;
    }
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    auto move = [e, doc](const QList<int>& o) { return [e, doc, o] { return e->reorderPages(doc, o); }; };
    if (pageEdit(tab, label, move(order), move(*inverse), move(order)) && tab->isOrganizing())
        tab->organizer->selectPages(selectAfter);
}
