// The page commands: choosing the pages, turning, deleting and moving them, inserting pages
// (blank, from another file, from the clipboard) and replacing pages with those of another file.
// Each is one undoable page edit (pageEdit).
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

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>

#include <algorithm>
#include <memory>

namespace {

// The engine's marker for a file that needs its password (see DocInfo); never shown.
const QLatin1String kPasswordMarker("password");
// Its marker for a file whose password withholds rights: pages come only with the permissions password.
const QLatin1String kPermissionsMarker("permissions");

// `count` page indexes from `first` on.
QList<int> span(int first, int count)
{
    QList<int> pages;
    for (int i = 0; i < count; ++i)
        pages << first + i;
    return pages;
}

// Lets go of what the engine keeps under the ids in `cells`: the pages of a deletion (restore
// tokens) or whole-document snapshots. An id already used up, or 0, is passed over.
std::function<void()> releaser(PdfEngine* engine, int doc, const QList<std::shared_ptr<int>>& cells)
{
    const QPointer<PdfEngine> guard(engine);
    return [guard, doc, cells] {
        for (const std::shared_ptr<int>& cell : cells) {
            if (guard && *cell != 0)
                guard->dropSnapshot(doc, *cell);
        }
    };
}

// A snapshot of a document that has no pages, taken before an insert changes it; 0 for any
// other document (see recordInsert).
int emptyState(PdfEngine* engine, const DocumentTab* tab)
{
    return tab->doc.pageSizes.isEmpty() ? engine->snapshotNow(tab->doc.id) : 0;
}

// Records an insert of `pages` that `run` makes (for a file: has already made) as one page edit,
// and selects the new pages in the organizer when it shows. Undo takes the new pages out and the
// engine keeps them under a restore token; redo puts those same pages back, so neither reads the
// file or the clipboard again. A document that had no pages cannot give up its last page, so
// there undo and redo move between two snapshots: `before` (from emptyState) and the state the
// insert made.
void recordInsert(MainWindow& window, DocumentTab* tab, const QString& label, const MainWindow::EditStep& run,
                  const QList<int>& pages, int before)
{
    PdfEngine* e = window.engine;
    const int doc = tab->doc.id;
    bool done = false;
    if (before != 0) {
        auto start = std::make_shared<int>(before);
        auto after = std::make_shared<int>(0);
        auto insert = [e, doc, run, after] {
            PdfEngine::EditResult result = run();
            if (result.ok)
                *after = e->snapshotNow(doc);
            return result;
        };
        auto restore = [e, doc](const std::shared_ptr<int>& state) {
            return [e, doc, state] { return e->restoreSnapshotKeep(doc, *state); };
        };
        const std::function<void()> release = releaser(e, doc, {start, after});
        done = window.pageEdit(tab, label, insert, restore(start), restore(after), release);
        if (!done)
            release();
    } else {
        auto token = std::make_shared<int>(0);
        auto remove = [e, doc, pages, token] {
            PdfEngine::EditResult result = e->deletePages(doc, pages);
            *token = result.snapshot;
            return result;
        };
        auto restore = [e, doc, token] { return e->restorePages(doc, *token); };
        done = window.pageEdit(tab, label, run, remove, restore, releaser(e, doc, {token}));
    }
    if (done && tab->isOrganizing())
        tab->organizer->selectPages(pages);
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
    if (!toolPermitted(QStringLiteral("organize")))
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
    if (!toolPermitted(QStringLiteral("organize")))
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
    pageEdit(tab, label, remove, restore, remove, releaser(e, doc, {token}));
}

void MainWindow::reorderPages(const QList<int>& order, const QList<int>& selectAfter)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    if (!toolPermitted(QStringLiteral("organize")))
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

int MainWindow::insertionIndex(DocumentTab* tab) const
{
    const QList<int> targets = targetPages(tab);
    return targets.isEmpty() ? 0 : targets.last() + 1;
}

QString MainWindow::restrictedPagesReason()
{
    return tr("Its security doesn't allow taking its pages into another document without its permissions password.");
}

PdfEngine::EditResult MainWindow::importWithPassword(int docId, const QString& path, const QString& range, int at,
                                                     bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    QByteArray password;
    PdfEngine::EditResult result;
    for (int prompts = 0;; ++prompts) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        result = engine->importPages(docId, path, password, range, at);
        QApplication::restoreOverrideCursor();
        if ((result.error != kPasswordMarker && result.error != kPermissionsMarker) || prompts == 3)
            break;
        if (Platform::testMode()) {
            // A scripted run answers once, with the run's password.
            if (prompts > 0)
                break;
            password = qgetenv("QUILLMAR_TEST_PASSWORD");
            if (password.isEmpty())
                break;
            continue;
        }
        password = askPassword(path);
        if (password.isEmpty()) {
            if (cancelled)
                *cancelled = true;
            break;
        }
    }
    // The marker is the engine's question, not a reason a person can read.
    if (!result.ok && result.error == kPasswordMarker)
        result.error = tr("The password was not correct.");
    if (!result.ok && result.error == kPermissionsMarker)
        result.error = restrictedPagesReason();
    return result;
}

void MainWindow::insertBlankPage(int at)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    if (!toolPermitted(QStringLiteral("organize")))
        return;
    const QList<QSizeF>& sizes = tab->doc.pageSizes;
    at = std::clamp(at, 0, int(sizes.size()));
    // The size of the page before the new one (of the first page for an insert at 0).
    const QSizeF size = sizes.isEmpty() ? QSizeF(612, 792) : sizes.at(std::max(at - 1, 0));
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    recordInsert(*this, tab, tr("Insert blank page"), [e, doc, at, size] { return e->insertBlankPage(doc, at, size); },
                 {at}, emptyState(e, tab));
}

void MainWindow::insertPagesFromFile(int at)
{
    DocumentTab* tab = currentTab();
    if (!tab || editsRefused(tab))
        return;
    if (!toolPermitted(QStringLiteral("organize")))
        return;
    const QPointer<DocumentTab> guard(tab);
    const QStringList paths = askOpenPaths(tr("Insert pages from"), false);
    if (paths.isEmpty() || !guard)
        return;
    const SourcePages source = splitSourcePath(paths.first());
    at = std::clamp(at, 0, int(tab->doc.pageSizes.size()));
    const int before = emptyState(engine, tab);
    bool cancelled = false;
    const PdfEngine::EditResult imported = importWithPassword(tab->doc.id, source.path, source.range, at, &cancelled);
    if (cancelled || !guard) {
        if (before != 0 && guard)
            engine->dropSnapshot(tab->doc.id, before);
        return;
    }
    const int count = imported.ok ? imported.number : 0;
    const QString label =
        tr("Insert %1 page%2 from %3").arg(count).arg(plural(count), QFileInfo(source.path).fileName());
    // The pages are in the document already: doing the edit is handing on the import's result.
    recordInsert(*this, tab, label, [imported] { return imported; }, span(at, count), before);
}

void MainWindow::insertFromClipboard(int at)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    if (!toolPermitted(QStringLiteral("organize")))
        return;
    const QList<QSizeF>& sizes = tab->doc.pageSizes;
    at = std::clamp(at, 0, int(sizes.size()));
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    // Read now and copied into the edit, so later changes of the clipboard do not reach it.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data && data->hasImage()) {
        const QImage picture = qvariant_cast<QImage>(data->imageData());
        recordInsert(*this, tab, tr("Insert picture from clipboard"),
                     [e, doc, at, picture] { return e->insertImagePage(doc, at, picture); }, {at}, emptyState(e, tab));
        return;
    }
    const QString text = data && data->hasText() ? data->text() : QString();
    if (text.trimmed().isEmpty()) {
        say(tr("The clipboard holds no picture or text to make a page from."), 2500);
        return;
    }
    const QSizeF size = sizes.isEmpty() ? QSizeF(612, 792) : sizes.at(std::max(at - 1, 0));
    recordInsert(*this, tab, tr("Insert text from clipboard"),
                 [e, doc, at, text, size] { return e->insertTextPage(doc, at, text, size); }, {at},
                 emptyState(e, tab));
}

void MainWindow::replacePages(const QList<int>& pages)
{
    DocumentTab* tab = currentTab();
    // Refused before any question is asked.
    if (!tab || pages.isEmpty() || editsRefused(tab))
        return;
    if (!toolPermitted(QStringLiteral("organize")))
        return;
    const QPointer<DocumentTab> guard(tab);
    const QStringList paths = askOpenPaths(tr("Replace pages with pages from"), false);
    if (paths.isEmpty() || !guard)
        return;
    SourcePages source = splitSourcePath(paths.first());
    if (!paths.first().contains(QLatin1Char('|')) && !Platform::testMode()) {
        bool ok = false;
        const QString range = QInputDialog::getText(
            this, tr("Replace pages"),
            tr("Pages of %1 to use (for example 1-3; empty = all):").arg(QFileInfo(source.path).fileName()),
            QLineEdit::Normal, QString(), &ok);
        if (!ok || !guard)
            return;
        source.range = range;
    }

    const int doc = tab->doc.id;
    // The new pages go where the first listed page stands (after the last page for a list that
    // names none of the document's pages, which the deletion then refuses).
    const int first = std::clamp(pages.first(), 0, int(tab->doc.pageSizes.size()));
    const QString label = tr("Replace %1 page%2").arg(pages.size()).arg(plural(pages.size()));
    bool cancelled = false;
    const PdfEngine::EditResult imported = importWithPassword(doc, source.path, source.range, first, &cancelled);
    if (cancelled || !guard)
        return;

    PdfEngine* e = engine;
    // The number of new pages, and the restore tokens of the replaced pages and of the new ones,
    // each written by the step that deletes them and read by the step that puts them back.
    auto count = std::make_shared<int>(imported.ok ? imported.number : 0);
    auto oldPages = std::make_shared<int>(0);
    auto newPages = std::make_shared<int>(0);
    // The replaced pages stand behind the new ones.
    auto removeOld = [e, doc, pages, count, oldPages] {
        QList<int> shifted;
        for (int page : pages)
            shifted << page + *count;
        PdfEngine::EditResult result = e->deletePages(doc, shifted);
        *oldPages = result.snapshot;
        return result;
    };
    auto replace = [e, doc, imported, first, count, removeOld] {
        if (!imported.ok)
            return imported;
        PdfEngine::EditResult removed = removeOld();
        if (!removed.ok) {
            // Nothing is recorded for a failed edit, so the new pages go again: the document is
            // left as it was.
            const PdfEngine::EditResult back = e->deletePages(doc, span(first, *count));
            e->dropSnapshot(doc, back.snapshot);
            if (back.info.id != 0)
                removed.info = back.info;
        }
        return removed;
    };
    // The old pages come back at their former places behind the new ones, then the new ones go.
    auto undo = [e, doc, first, count, oldPages, newPages] {
        const PdfEngine::EditResult restored = e->restorePages(doc, *oldPages);
        if (!restored.ok)
            return restored;
        PdfEngine::EditResult removed = e->deletePages(doc, span(first, *count));
        *newPages = removed.snapshot;
        return removed;
    };
    auto redo = [e, doc, newPages, removeOld] {
        const PdfEngine::EditResult restored = e->restorePages(doc, *newPages);
        if (!restored.ok)
            return restored;
        return removeOld();
    };
    pageEdit(tab, label, replace, undo, redo, releaser(e, doc, {oldPages, newPages}));
}
