// The window's runner of annotation edits: one undoable command per edit, refused while the tab
// cannot be edited, with the pages it changed refreshed; and the two ready-made edits on top of it,
// adding and removing a list of annotations.
//
// The functions an edit hands to the undo stack capture the engine and the document id, never the
// tab: the stack belongs to the tab, and an id always names the document the edit was made on.

#include "MainWindow.h"

#include "BookmarkPanel.h"
#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "OrganizeView.h"
#include "SideRail.h"
#include "ThumbnailPanel.h"

#include <QMap>
#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

bool sameOutline(const QList<OutlineItem>& a, const QList<OutlineItem>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const OutlineItem& x = a.at(i);
        const OutlineItem& y = b.at(i);
        // What the panel shows of a bookmark: a new top or a fold alone does not reload it.
        if (x.title != y.title || x.page != y.page || !sameOutline(x.children, y.children))
            return false;
    }
    return true;
}

// The report of a list edit that failed at `failure` after `handled` (the steps before it and the
// ones that took them back): not ok with the failure's error, and every page touched.
PdfEngine::EditResult failedPartWay(const QList<PdfEngine::EditResult>& handled, const PdfEngine::EditResult& failure)
{
    PdfEngine::EditResult merged = MainWindow::mergeResults(handled);
    merged.ok = false;
    merged.error = failure.error;
    merged.pages += failure.pages;
    if (merged.info.id == 0)
        merged.info = failure.info;
    return merged;
}

} // namespace

PdfEngine::EditResult MainWindow::mergeResults(const QList<PdfEngine::EditResult>& results)
{
    PdfEngine::EditResult merged;
    merged.ok = true;
    for (const PdfEngine::EditResult& result : results) {
        merged.info = result.info;
        merged.pages += result.pages;
        merged.created += result.created;
        merged.removed += result.removed;
        if (!result.ok) {
            merged.ok = false;
            merged.error = result.error;
            break;
        }
    }
    return merged;
}

bool MainWindow::annotEdit(DocumentTab* tab, const QString& label, const EditStep& run, EditStep undo, EditStep redo,
                           std::function<void()> release)
{
    if (!tab || editsRefused(tab) || !signedEditAllowed(tab, SignedEdit::Comment))
        return false;
    const PdfEngine::EditResult result = run();
    refreshAfterAnnot(tab, result, label);
    if (!result.ok)
        return false;
    recordEdit(tab, label, std::move(undo), std::move(redo), &MainWindow::refreshAfterAnnot, std::move(release));
    return true;
}

void MainWindow::refreshOutline(DocumentTab* tab, const DocInfo& info)
{
    if (!tab || info.id == 0 || info.id != tab->doc.id || sameOutline(info.outline, tab->doc.outline))
        return;
    tab->doc.outline = info.outline;
    if (BookmarkPanel* panel = bookmarks.built(); panel && tab == currentTab())
        panel->setDocument(&tab->doc, outlineEditable(tab));
}

void MainWindow::refreshAfterAnnot(DocumentTab* tab, const PdfEngine::EditResult& result, const QString& label)
{
    if (result.ok)
        refreshOutline(tab, result.info);
    else
        reportEditFailure(label, result.error);
    if (result.pages.isEmpty()) {
        // A failed undo or redo has left the stack without moving its index.
        if (!result.ok && tab == currentTab())
            updateUndoActions();
        return;
    }
    for (DocumentView* view : tab->views())
        view->pagesChanged(result.pages);
    refreshCommentPages(tab, result.pages);
    if (tab == currentTab()) {
        // A snapshot restored by an undo may have brought other layers back, and an edit of the
        // whole document (removing hidden information, flattening) may have taken files away.
        if (rightRail && rightRail->currentPanel() == SideRail::Layers)
            refreshLayers();
        refreshAttachments();
        if (thumbnails)
            thumbnails->refreshPages(result.pages);
        updateUndoActions();
    }
    if (tab->isOrganizing())
        tab->organizer->setDocument(tab->doc);
    updateTabTitle(tab);
}

bool MainWindow::addMarks(DocumentTab* tab, const QList<AnnotSpec>& specs, const QString& label)
{
    if (!tab || specs.isEmpty())
        return false;
    auto list = std::make_shared<QList<AnnotSpec>>(specs);
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    auto removeAdded = [e, doc, list](qsizetype count) {
        QList<PdfEngine::EditResult> results;
        for (qsizetype i = count - 1; i >= 0; --i)
            results << e->removeAnnot(doc, list->at(i).page, list->at(i).NM);
        return results;
    };
    auto add = [e, doc, list, removeAdded] {
        QList<PdfEngine::EditResult> results;
        for (qsizetype i = 0; i < list->size(); ++i) {
            const PdfEngine::EditResult result = e->addAnnot(doc, list->at(i));
            if (result.ok && !result.created.isEmpty())
                (*list)[i].NM = result.created.first();
            if (!result.ok) {
                // Nothing of a list edit that failed part way stays behind: the marks added
                // before the failure go again, so the document is as it was and no step is
                // needed to undo it.
                return failedPartWay(results + removeAdded(i), result);
            }
            results << result;
        }
        return mergeResults(results);
    };
    auto undo = [list, removeAdded] { return mergeResults(removeAdded(list->size())); };
    return annotEdit(tab, label, add, undo, add);
}

bool MainWindow::lastingMarkNames(DocumentTab* tab, int page, QList<QString>* ids, const QString& label)
{
    if (std::none_of(ids->begin(), ids->end(), [](const QString& id) { return id.startsWith(QLatin1Char('#')); }))
        return true;
    if (!tab || editsRefused(tab))
        return false;
    const PdfEngine::EditResult named = engine->nameAnnots(tab->doc.id, page, *ids);
    if (!named.ok || named.created.size() != ids->size()) {
        reportEditFailure(label, named.error);
        return false;
    }
    // The Comments panel keeps the comment it shows as current under its new name.
    if (CommentsPanel* panel = commentsPanel.built()) {
        for (qsizetype i = 0; i < ids->size(); ++i)
            panel->renamed(page, ids->at(i), named.created.at(i));
    }
    *ids = named.created;
    return true;
}

bool MainWindow::removeMarks(DocumentTab* tab, const QList<std::pair<int, QString>>& marks, const QString& label)
{
    if (!tab || marks.isEmpty())
        return false;
    // Removing one entry moves the ones after it: every mark is named before any goes.
    QMap<int, QList<QString>> byPage;
    for (const auto& [page, name] : marks)
        byPage[page].append(name);
    for (auto it = byPage.begin(); it != byPage.end(); ++it) {
        if (!lastingMarkNames(tab, it.key(), &it.value(), label))
            return false;
    }
    auto pairs = std::make_shared<QList<std::pair<int, QString>>>();
    for (const auto& [page, name] : marks)
        pairs->append({page, byPage[page].takeFirst()});
    auto removed = std::make_shared<QList<AnnotSpec>>();
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    auto addBack = [e, doc](const QList<AnnotSpec>& records) {
        QList<PdfEngine::EditResult> results;
        for (const AnnotSpec& record : records)
            results << e->addAnnot(doc, record);
        return results;
    };
    auto remove = [e, doc, pairs, removed, addBack] {
        removed->clear();
        QList<PdfEngine::EditResult> results;
        for (const auto& [page, name] : std::as_const(*pairs)) {
            const PdfEngine::EditResult result = e->removeAnnot(doc, page, name);
            if (!result.ok) {
                // The marks removed before the failure come back (see addMarks).
                const QList<PdfEngine::EditResult> restored = addBack(*removed);
                removed->clear();
                return failedPartWay(results + restored, result);
            }
            results << result;
            *removed += result.removed;
        }
        // From now on the removed marks are named by the names the engine gave them.
        pairs->clear();
        for (const AnnotSpec& record : std::as_const(*removed))
            pairs->append({record.page, record.NM});
        return mergeResults(results);
    };
    auto undo = [removed, addBack] { return mergeResults(addBack(*removed)); };
    return annotEdit(tab, label, remove, undo, remove);
}

bool MainWindow::replaceMark(DocumentTab* tab, const QString& label, int page, const QString& name,
                             const std::function<AnnotSpec(const AnnotSpec& before)>& rebuild, QString* newName)
{
    if (!tab)
        return false;
    QList<QString> lasting{name};
    if (!lastingMarkNames(tab, page, &lasting, label))
        return false;
    const QString named = lasting.constFirst();
    // The mark as the engine took it out, and the record put in its place, as the last run of
    // the edit left them: undo and redo swap these two.
    auto before = std::make_shared<AnnotSpec>();
    auto after = std::make_shared<AnnotSpec>();
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    auto run = [this, e, doc, page, named, rebuild, before, after] {
        const PdfEngine::EditResult removed = e->removeAnnot(doc, page, named);
        if (!removed.ok || removed.removed.isEmpty())
            return removed;
        *before = removed.removed.constFirst();
        *after = rebuild(*before);
        PdfEngine::EditResult added;
        if (const QString fault = std::exchange(testReplaceFault, QString()); !fault.isEmpty())
            added.error = fault;
        else
            added = e->addAnnot(doc, *after);
        if (!added.ok) {
            // The mark goes back as it was: a failed edit leaves nothing to undo.
            return failedPartWay({removed, e->addAnnot(doc, *before)}, added);
        }
        if (after->NM.isEmpty() && !added.created.isEmpty())
            after->NM = added.created.constFirst();
        return mergeResults({removed, added});
    };
    auto swap = [e, doc, page](const AnnotSpec& out, const AnnotSpec& in) {
        const PdfEngine::EditResult removed = e->removeAnnot(doc, page, out.NM);
        return mergeResults({removed, e->addAnnot(doc, in)});
    };
    auto undo = [swap, before, after] { return swap(*after, *before); };
    auto redo = [swap, before, after] { return swap(*before, *after); };
    if (!annotEdit(tab, label, run, undo, redo))
        return false;
    if (newName)
        *newName = after->NM;
    return true;
}

bool MainWindow::snapshotEdit(DocumentTab* tab, EditStep fn, const SnapshotRecorder& record)
{
    if (!tab)
        return false;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // The snapshot of the last run of fn: 0 when there is none, or once an undo has restored
    // (and so consumed) it.
    auto holder = std::make_shared<int>(0);
    auto run = [holder, fn = std::move(fn)] {
        const PdfEngine::EditResult result = fn();
        *holder = result.snapshot;
        return result;
    };
    auto undo = [e, docId, holder] { return e->restoreSnapshot(docId, std::exchange(*holder, 0)); };
    // Once the command is gone its snapshot can never be restored: the engine lets go of it
    // instead of keeping a copy of the document until it closes.
    auto release = [e, docId, holder] {
        if (const int snapshot = std::exchange(*holder, 0); snapshot != 0)
            e->dropSnapshot(docId, snapshot);
    };
    const bool done = record(run, undo, run, release);
    if (!done && *holder != 0) {
        // A failed edit that still hands back a snapshot could not put the document back itself
        // (a redaction whose check failed, and whose rollback did not load): the snapshot does it
        // now. Should that fail too, the engine keeps the snapshot while the document is open.
        const PdfEngine::EditResult restored = e->restoreSnapshot(docId, std::exchange(*holder, 0));
        if (restored.ok)
            refreshAfterAnnot(tab, restored, QString());
        return false;
    }
    // A failed edit records no command, so nothing else will let go of what it kept.
    if (!done)
        release();
    return done;
}
