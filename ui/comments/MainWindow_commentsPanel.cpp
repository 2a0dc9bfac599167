// The window's side of the Comments and Layers panels: feeding the Comments panel with the
// document's comments, answering its replies, review states, check marks and deletions as
// undoable edits, and showing, hiding and resetting layers.

#include "MainWindow.h"

#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "LayersPanel.h"
#include "SideRail.h"

#include <QApplication>
#include <QStackedWidget>
#include <QUndoStack>

#include <algorithm>

namespace {

QList<AnnotInfo> withoutFillSign(QList<AnnotInfo> list)
{
    list.removeIf([](const AnnotInfo& info) { return info.subject == AnnotBuilder::kFillSignSubject; });
    return list;
}

// Hidden, printable, neither zoomed nor turned: replies and states show only in the panel.
constexpr int kReplyFlags = 30;

} // namespace

void MainWindow::connectLayersPanel()
{
    // Queued: the panel's tree is refilled while the change is answered, which must not happen
    // inside the check box's own change signal.
    connect(layersPanel, &LayersPanel::visibilityChanged, this, &MainWindow::applyLayerVisibility,
            Qt::QueuedConnection);
    connect(layersPanel, &LayersPanel::resetRequested, this, &MainWindow::resetLayers);
}

void MainWindow::connectCommentsPanel()
{
    connect(commentsPanel, &CommentsPanel::jumpTo, this, [this](int page, const QString& name) {
        if (DocumentView* view = currentView())
            view->showAnnot(page, name);
    });
    connect(commentsPanel, &CommentsPanel::replyRequested, this,
            [this](int page, const QString& parent, const QString& text) {
                addReply(page, parent, text, QString(), QString());
            });
    connect(commentsPanel, &CommentsPanel::statusRequested, this,
            [this](int page, const QString& parent, const QString& state, const QString& model) {
                addReply(page, parent, QString(), state, model);
            });
    connect(commentsPanel, &CommentsPanel::deleteRequested, this, [this](int page, const QString& name) {
        if (DocumentTab* tab = currentTab())
            deleteThread(tab, page, name);
    });
    connect(commentsPanel, &CommentsPanel::editRequested, this, &MainWindow::editMark);
    connect(commentsPanel, &CommentsPanel::importRequested, this, &MainWindow::importComments);
    connect(commentsPanel, &CommentsPanel::exportRequested, this, &MainWindow::exportComments);
    connect(commentsPanel, &CommentsPanel::summarizeRequested, this, [this] { summarizeComments(false); });
    // Printing with a summary waits for the print dialog; the panel does not offer it yet.
    connect(commentsPanel, &CommentsPanel::printRequested, this, [this] { summarizeComments(true); });
}

bool MainWindow::commentsShown() const
{
    return commentsPanel.built() && rightRail && rightRail->stack->currentWidget() == commentsPanel.built()
        && rightRail->stack->isVisibleTo(this);
}

QMap<int, QList<AnnotInfo>> MainWindow::allComments(DocumentTab* tab) const
{
    QMap<int, QList<AnnotInfo>> map;
    if (!tab)
        return map;
    for (int page = 0; page < tab->doc.pageSizes.size(); ++page) {
        QList<AnnotInfo> list = withoutFillSign(engine->annotations(tab->doc.id, page));
        if (!list.isEmpty())
            map.insert(page, list);
    }
    return map;
}

void MainWindow::refreshComments(bool force)
{
    // A panel not built yet is filled as it comes into view.
    if (!commentsPanel.built())
        return;
    if (!force && !commentsShown()) {
        commentsDocId = 0;
        return;
    }
    if (DocumentTab* tab = currentTab()) {
        if (!force && commentsDocId == tab->doc.id)
            return;
        commentsDocId = tab->doc.id;
        commentsPanel->setHasDocument(true);
        commentsPanel->setComments(allComments(tab));
        return;
    }
    commentsDocId = 0;
    commentsPanel->setHasDocument(false);
}

void MainWindow::refreshCommentPages(DocumentTab* tab, const QList<int>& pages)
{
    if (!commentsPanel.built() || tab != currentTab())
        return;
    if (commentsDocId != tab->doc.id || !commentsShown()) {
        commentsDocId = 0;
        return;
    }
    QList<int> sorted = pages;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int page : std::as_const(sorted))
        commentsPanel->setPageComments(page, withoutFillSign(engine->annotations(tab->doc.id, page)));
}

void MainWindow::addReply(int page, const QString& parent, const QString& text, const QString& state,
                          const QString& model)
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("comment")))
        return;
    const QList<AnnotInfo> list = engine->annotations(tab->doc.id, page);
    const AnnotInfo* found = nullptr;
    for (const AnnotInfo& info : list) {
        if (info.nm == parent)
            found = &info;
    }
    if (!found) {
        // The panel has already let go of what was typed: say why nothing happened.
        say(tr("That comment is not on the page any more."), 4000);
        return;
    }
    QString label;
    if (state.isEmpty())
        label = tr("Reply to comment");
    else if (model == QLatin1String("Marked"))
        label = state == QLatin1String("Marked") ? tr("Mark comment") : tr("Unmark comment");
    else
        label = tr("Set status: %1").arg(state);
    // A parent the file names by no /NM is linked by its object and stays as it was.
    AnnotSpec reply;
    reply.subtype = 1;
    reply.page = page;
    reply.rect = QRectF(found->rect.x(), found->rect.y(), 18, 18);
    reply.color = found->color.isValid() ? found->color : QColor(255, 211, 61);
    reply.T = markStyle(5).author;
    reply.flags = kReplyFlags;
    reply.IRT = parent;
    if (!state.isEmpty()) {
        reply.State = state;
        reply.StateModel = model;
        reply.Contents = tr("%1 set by %2").arg(state, reply.T);
    } else {
        reply.Contents = text;
    }
    addMarks(tab, {reply}, label);
}

void MainWindow::deleteThread(DocumentTab* tab, int page, const QString& name)
{
    if (!tab || !toolPermitted(QStringLiteral("comment")))
        return;
    const QList<AnnotInfo> list = engine->annotations(tab->doc.id, page);
    QStringList names{name};
    for (bool grew = true; grew;) {
        grew = false;
        for (const AnnotInfo& info : list) {
            if (!names.contains(info.nm) && names.contains(info.inReplyTo)) {
                names << info.nm;
                grew = true;
            }
        }
    }
    QList<std::pair<int, QString>> pairs;
    for (const QString& n : std::as_const(names))
        pairs.append({page, n});
    const qsizetype replies = names.size() - 1;
    const QString label = replies == 0
        ? tr("Delete comment")
        : tr("Delete comment and %1 repl%2").arg(replies).arg(replies == 1 ? "y" : "ies");
    removeMarks(tab, pairs, label);
}

void MainWindow::refreshLayers()
{
    // A panel not built yet is filled as it comes into view.
    if (!layersPanel.built())
        return;
    DocumentTab* tab = currentTab();
    if (!tab) {
        layersPanel->setLayers({}, false);
        return;
    }
    layersPanel->setLayers(engine->layers(tab->doc.id), true, engine->layerStates(tab->doc.id));
    if (!initialLayerVisibility.contains(tab->doc.id))
        initialLayerVisibility.insert(tab->doc.id, layersPanel->visibility());
}

void MainWindow::applyLayerVisibility(const QList<bool>& visible)
{
    DocumentTab* tab = currentTab();
    if (!tab || !layersPanel)
        return;
    // The switch changes the document (what it shows, prints and saves): refused like any edit,
    // and the panel shows the layers as they still are.
    if (editsRefused(tab)) {
        refreshLayers();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const PdfEngine::EditResult result = engine->setLayersVisible(tab->doc.id, visible);
    QApplication::restoreOverrideCursor();
    // Not an undo step, yet a change of the document: the tab stays modified until it is saved.
    if (result.ok)
        tab->changedOutsideHistory = true;
    refreshAfterAnnot(tab, result, tr("Showing or hiding layers"));
    if (!result.ok)
        refreshLayers();
}

void MainWindow::resetLayers()
{
    DocumentTab* tab = currentTab();
    if (!tab || !initialLayerVisibility.contains(tab->doc.id) || editsRefused(tab))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const PdfEngine::EditResult result = engine->setLayersVisible(tab->doc.id, initialLayerVisibility.value(tab->doc.id));
    QApplication::restoreOverrideCursor();
    if (result.ok)
        tab->changedOutsideHistory = true;
    refreshAfterAnnot(tab, result, tr("Resetting the layers"));
    refreshLayers();
}
