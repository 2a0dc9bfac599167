/*
 * Keeps one document's summary, views, organizer, message bars and undo stack in step. A new
 * summary enters through applyInfo or takeWholeInfo, is stored in doc and passed on to each view,
 * and to the organizer only while that is showing. Focus decides which view is active, and
 * organizing and splitting work from that view. The three replaceable bars share setBar, which
 * drops the old bar before building the next.
 */
#include "DocumentTab.h"

#include "DocumentView.h"
#include "Icons.h"
#include "OrganizeView.h"
#include "PdfEngine.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QUndoStack>
#include <QVBoxLayout>

DocumentTab::DocumentTab(PdfEngine* engine, const DocInfo& info, bool protectedView, QWidget* parent)
    : QWidget(parent)
    , engine(engine)
    , doc(info)
    , protectedView(protectedView)
    , filePath(info.path)
{
    stack = new QStackedWidget(this);
    splitter = new QSplitter(Qt::Vertical, this);
    organizer = new OrganizeView(engine, this);
    view = new DocumentView(engine, info, this);
    activeView = view;
    undoStack = new QUndoStack(this);
    undoStack->setUndoLimit(200);
    // The signal names its document by id, so a completion that belongs to another tab is passed
    // over here.
    connect(engine, &PdfEngine::infoCompleted, this, [this](int docId, const DocInfo& whole) {
        if (docId == doc.id)
            takeWholeInfo(whole);
    });

    box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    if (protectedView) {
        protectedBar = new QFrame(this);
        protectedBar->setObjectName(QStringLiteral("ProtectedBar"));
        auto* row = new QHBoxLayout(protectedBar);
        row->setContentsMargins(12, 6, 12, 6);
        auto* shield = new QLabel(protectedBar);
        shield->setPixmap(Icons::get(QStringLiteral("shield")).pixmap(18, 18));
        row->addWidget(shield);
        auto* text = new QLabel(tr("<b>Protected View:</b> this file came from the internet and may be "
                                   "unsafe. It is open read-only; attachments stay closed."),
                                protectedBar);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto* enable = new QPushButton(tr("Enable editing"), protectedBar);
        enable->setToolTip(tr("Trust this file for now (Ctrl+Alt+E)"));
        connect(enable, &QPushButton::clicked, this, &DocumentTab::enableEditing);
        row->addWidget(enable);
        box->addWidget(protectedBar);
    }

    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(6);
    splitter->addWidget(view);
    stack->addWidget(splitter);
    stack->addWidget(organizer);
    box->addWidget(stack, 1);

    // Focus given to the tab goes on to the main view; setOrganizing and setSplit move the proxy
    // when another widget should have it.
    setFocusProxy(view);
    watch(view);
    connect(undoStack, &QUndoStack::cleanChanged, this, &DocumentTab::titleChanged);
}

DocumentTab::~DocumentTab()
{
    // The children die after this object has stopped being a tab, and some of them still speak
    // on the way out: the undo stack reports its clean state as it clears, a view its focus.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void DocumentTab::enableEditing()
{
    // The flag and the bar change before the signal goes out, so a listener that reads the tab
    // already finds it editable.
    if (!protectedView)
        return;
    protectedView = false;
    if (protectedBar)
        protectedBar->hide();
    emit protectionChanged(false);
}

// Each view needs this call once: without it, focusing the view would leave activeView pointing at
// the other one.
void DocumentTab::watch(DocumentView* v)
{
    connect(v, &DocumentView::focused, this, [this, v] { onViewFocused(v); });
}

void DocumentTab::onViewFocused(DocumentView* v)
{
    // Focus coming back to the view that is already active is no change and sends no signal.
    if (v == activeView)
        return;
    activeView = v;
    emit activeViewChanged(v);
}

void DocumentTab::setFormBar(const QString& text, const QList<QWidget*>& widgets, bool warning)
{
    setBar(formBar, text, widgets, warning ? BarLook::Yellow : BarLook::Green);
}

void DocumentTab::setSecurityBar(const QString& text, const QList<QWidget*>& widgets)
{
    // Kept beside the bar so securityBarText() can answer without looking into its widgets;
    // removing the bar with an empty text empties this too.
    securityText = text;
    setBar(securityBar, text, widgets, BarLook::Yellow);
}

void DocumentTab::setSignatureBar(const QString& text, const QList<QWidget*>& widgets, int level)
{
    // Level 1 gives yellow and 2 gives red; any other value, 0 included, gives green.
    const BarLook look = level == 1 ? BarLook::Yellow : level == 2 ? BarLook::Red : BarLook::Green;
    setBar(signatureBar, text, widgets, look);
}

// The bar is passed by reference to the tab's own pointer, so clearing it and storing the new
// frame here updates formBar, securityBar or signatureBar directly.
void DocumentTab::setBar(QFrame*& bar, const QString& text, const QList<QWidget*>& widgets, BarLook look)
{
    if (bar) {
        // The old bar may be the sender of the click that brought us here (a bar button that
        // replaces or removes its own bar): it leaves the layout and the screen now and is
        // deleted once its signal has returned.
        bar->hide();
        box->removeWidget(bar);
        bar->deleteLater();
        bar = nullptr;
    }
    if (text.isEmpty())
        return;

    bar = new QFrame(this);
    // Red has no object name of its own: it takes the green bar's and then overrides the colours
    // with a style sheet on the frame.
    bar->setObjectName(look == BarLook::Yellow ? QStringLiteral("ProtectedBar") : QStringLiteral("FormBar"));
    if (look == BarLook::Red)
        bar->setStyleSheet(QStringLiteral("QFrame { background: #FBE3E1; border-bottom: 1px solid #E8A39C; } "
                                          "QLabel { color: #5C1410; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 5, 12, 5);
    auto* label = new QLabel(text, bar);
    label->setObjectName(QStringLiteral("FormBarText"));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    for (QWidget* w : widgets)
        row->addWidget(w);
    // Below the Protected View bar (shown or hidden) when there is one, else at the top: the bar
    // set last is the topmost of the others.
    box->insertWidget(protectedBar ? 1 : 0, bar);
}

QList<DocumentView*> DocumentTab::views() const
{
    QList<DocumentView*> list{view};
    if (splitView)
        list << splitView;
    return list;
}

void DocumentTab::setFilePath(const QString& path)
{
    // The path is held twice, and both copies must change before the signal, since title() reads
    // filePath.
    filePath = path;
    doc.path = path;
    emit titleChanged();
}

QString DocumentTab::title() const
{
    if (!filePath.isEmpty())
        return QFileInfo(filePath).fileName();
    if (!displayName.isEmpty())
        return displayName;
    return tr("Untitled");
}

bool DocumentTab::isModified() const
{
    return !undoStack->isClean() || changedOutsideHistory || filePath.isEmpty();
}

namespace {

// Shows `doc` in the organizer. The selection is kept by index: after pages 2 and 3 are deleted,
// the pages that now stand there are selected.
void showKeepingSelection(OrganizeView* organizer, const DocInfo& doc)
{
    // Read before the new summary is set, because these indexes belong to the pages shown until
    // now.
    const QList<int> selected = organizer->selectedPages();
    organizer->setDocument(doc);
    organizer->selectPages(selected);
}

} // namespace

void DocumentTab::applyInfo(const DocInfo& info)
{
    // Id 0 stands for no document; taking such a summary would cut the tab off from the one the
    // engine holds.
    if (info.id == 0)
        return;
    // The assignment below replaces the whole summary, path included, so the tab's own path is
    // saved and put back.
    const QString path = doc.path;
    doc = info;
    doc.path = path;
    for (DocumentView* v : views())
        v->setDocInfo(doc);
    if (isOrganizing())
        showKeepingSelection(organizer, doc);
}

void DocumentTab::takeWholeInfo(const DocInfo& info)
{
    // The whole summary can come from the engine's signal or from ensureWholeInfo. The first to
    // arrive sets sizesKnown, and a later one stops here, so it can't overwrite newer data or emit
    // wholeInfoTaken twice.
    if (doc.sizesKnown || info.id == 0 || info.id != doc.id)
        return;
    const QString path = doc.path;
    // Like the path, the repaired flag is carried over from the present summary instead of being
    // taken from the incoming one.
    const bool repaired = doc.repaired;
    doc = info;
    doc.path = path;
    doc.repaired = repaired;
    doc.sizesKnown = true;
    for (DocumentView* v : views())
        v->takeWholeInfo(doc);
    if (isOrganizing())
        showKeepingSelection(organizer, doc);
    emit wholeInfoTaken();
}

void DocumentTab::ensureWholeInfo()
{
    // The result is applied before this returns, so a caller can use doc right after the call. A
    // summary that is already whole costs nothing.
    if (!doc.sizesKnown && doc.id != 0)
        takeWholeInfo(engine->completeInfo(doc.id));
}

bool DocumentTab::isOrganizing() const
{
    // The page on show is the state itself; there is no separate flag to keep in step.
    return stack->currentWidget() == organizer;
}

void DocumentTab::setOrganizing(bool on)
{
    if (on == isOrganizing())
        return;
    if (!on) {
        stack->setCurrentWidget(splitter);
        // The proxy goes back to the active view, which in split view may be the lower one.
        setFocusProxy(activeView);
        activeView->setFocus(Qt::OtherFocusReason);
        return;
    }
    stack->setCurrentWidget(organizer);
    // The organizer gets no updates while hidden, so it must be given the present summary each
    // time it is shown, before a page is selected in it.
    organizer->setDocument(doc);
    organizer->selectPages({activeView->currentPage()});
    organizer->setFocus(Qt::OtherFocusReason);
    setFocusProxy(organizer);
}

void DocumentTab::setSplit(bool on)
{
    if (on == (splitView != nullptr))
        return;
    if (on) {
        splitView = new DocumentView(engine, doc, this);
        splitter->addWidget(splitView);
        watch(splitView);
        // Sent before the view becomes active, so a listener can set it up before it hears
        // activeViewChanged for it.
        emit viewAdded(splitView);
        const int h = splitter->height();
        // Subtracting gives the odd pixel to the lower view: a height of 401 is split into 200 and
        // 201.
        splitter->setSizes({h / 2, h - h / 2});
        // Must come before activeView is reassigned, or the new view would copy from itself.
        splitView->copyViewFrom(activeView);
        activeView = splitView;
        emit activeViewChanged(splitView);
        splitView->setFocus(Qt::OtherFocusReason);
        return;
    }
    DocumentView* removed = splitView;
    // Cleared first, so that views() no longer lists the dying view when listeners react to
    // activeViewChanged. The view is deleted only after activeView and the focus proxy have moved
    // off it.
    splitView = nullptr;
    if (activeView == removed) {
        activeView = view;
        emit activeViewChanged(view);
    }
    // While organizing, the proxy is the organizer and has to stay so.
    if (!isOrganizing())
        setFocusProxy(view);
    delete removed;
    view->setFocus(Qt::OtherFocusReason);
}
