/*
 * Shows a document's outline as an editable tree and sends the whole changed outline out after an
 * edit. setDocument fills the tree; renaming, dropping, deleting, adding and retargeting change it
 * in place and then go through edited(). That method notes the place of the row to select and
 * emits the outline, and the next setDocument finds the row again by that place, because the
 * rebuild deletes the old items. While `loading` is set, item changes made by code are not taken
 * for a rename. A placeholder row stands in for an empty outline and is kept out of the results.
 */
#include "BookmarkPanel.h"

#include "Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Stored in PathRole to mark the placeholder row. pathText yields only numbers and dots, or an
// empty string, so no bookmark's path can equal it.
const QString kPlaceholderPath = QStringLiteral("none");

// {0, 2, 1} becomes "0.2.1" and an empty path an empty string; itemToOutline turns the text back
// into numbers.
QString pathText(const QList<int>& path)
{
    QStringList parts;
    for (int index : path)
        parts << QString::number(index);
    return parts.join(QLatin1Char('.'));
}

// Pages count from 0 inside and from 1 for the reader: page 4 shows as "page 5". Both arguments go
// into one arg call, so a "%2" within a title is left alone.
QString toolTipFor(const QString& title, int page)
{
    return page >= 0 ? BookmarkPanel::tr("%1 (page %2)").arg(title, QString::number(page + 1)) : title;
}

// The item's place: its index among its siblings at every level, outermost first.
QList<int> indexPath(QTreeWidgetItem* item)
{
    QList<int> path;
    while (item) {
        QTreeWidgetItem* parent = item->parent();
        // Top-level items have no parent item, so the tree itself gives their index. For the
        // second child of the third top-level row, 1 is put in first and then 2 before it, giving
        // {2, 1}.
        path.prepend(parent ? parent->indexOfChild(item) : item->treeWidget()->indexOfTopLevelItem(item));
        item = parent;
    }
    return path;
}

// Copies an item and, by recursion, everything below it. The path is the one stored when the row
// was made, not its present place: a moved bookmark keeps its old path and a new one has an empty
// path.
OutlineItem itemToOutline(const QTreeWidgetItem* item)
{
    OutlineItem bookmark;
    bookmark.title = item->text(0);
    // Missing data would read as 0, which is the first page, so it is turned into -1 for no page.
    bookmark.page = item->data(0, BookmarkPanel::PageRole).isValid() ? item->data(0, BookmarkPanel::PageRole).toInt() : -1;
    // Skipping empty parts makes an empty text an empty path instead of a path holding one 0.
    const QStringList parts = item->data(0, BookmarkPanel::PathRole).toString().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        bookmark.path << part.toInt();   // 0 for a piece that is no number
    bookmark.targetChanged = item->data(0, BookmarkPanel::TargetChangedRole).toBool();
    bookmark.top = item->data(0, BookmarkPanel::TopRole).isValid() ? item->data(0, BookmarkPanel::TopRole).toDouble() : -1;
    bookmark.open = item->isExpanded();
    for (int i = 0; i < item->childCount(); ++i)
        bookmark.children << itemToOutline(item->child(i));
    return bookmark;
}

// The tree's item editor, the rename box: rows are only as tall as their text, so the box grows
// about its row's middle to the height its frame and font need.
class RenameBoxDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        const QRect box = editor->geometry();
        const int needed = editor->sizeHint().height();
        // For a row centred at y 50 and a needed height of 24, the box starts at 39 and ends at
        // 62. Boxes already tall enough keep the geometry of the base class.
        if (box.height() < needed)
            editor->setGeometry(box.x(), option.rect.center().y() - (needed - 1) / 2, box.width(), needed);
    }
};

QToolButton* headerButton(const char* icon, const QString& tip)
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    // Remembers the icon's name so that applyIcons can set the icon now and draw it again later.
    button->setProperty("iconName", QLatin1String(icon));
    button->setToolTip(tip);
    return button;
}

} // namespace

void OutlineTree::dropEvent(QDropEvent* event)
{
    // Read before the base class handles the drop, which can change the current item. The callback
    // runs afterwards, so it sees the rows in their new order.
    QTreeWidgetItem* moved = currentItem();
    QTreeWidget::dropEvent(event);
    if (dropped)
        dropped(moved);
}

BookmarkPanel::BookmarkPanel(QWidget* parent)
    : QWidget(parent)
{
    setMinimumWidth(250);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 2, 4, 2);
    header->setSpacing(2);
    header->addWidget(new QLabel(tr("<b>Bookmarks</b>")));
    header->addStretch();
    newButton = headerButton("bookmarkAdd", tr("New bookmark at the current view (Ctrl+B)"));
    newButton->setObjectName(QStringLiteral("BookmarkNew"));
    destButton = headerButton("target", tr("Set the selected bookmark to the current view"));
    renameButton = headerButton("rename", tr("Rename (F2)"));
    deleteButton = headerButton("close", tr("Delete (Del)"));
    for (QToolButton* button : {newButton, destButton, renameButton, deleteButton})
        header->addWidget(button);
    connect(newButton, &QToolButton::clicked, this, &BookmarkPanel::newRequested);
    connect(destButton, &QToolButton::clicked, this, &BookmarkPanel::setDestRequested);
    connect(renameButton, &QToolButton::clicked, this, &BookmarkPanel::renameSelected);
    connect(deleteButton, &QToolButton::clicked, this, &BookmarkPanel::deleteSelected);
    column->addLayout(header);
    applyIcons();

    tree = new OutlineTree;
    tree->setObjectName(QStringLiteral("BookmarkTree"));
    tree->setHeaderHidden(true);
    // Only the edit key opens the rename box from the tree, so a double click does not. The button
    // and the menu open it through renameSelected.
    tree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    // A view does not own its delegate, so the tree is also made its parent.
    tree->setItemDelegate(new RenameBoxDelegate(tree));
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(tree, 1);
    setFocusProxy(tree);

    // Works only while the tree itself has the focus. In the rename box the Delete key therefore
    // edits the text and leaves the bookmark alone.
    auto* deleteKey = new QShortcut(QKeySequence::Delete, tree, nullptr, nullptr, Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, &BookmarkPanel::deleteSelected);
    connect(tree, &QWidget::customContextMenuRequested, this, &BookmarkPanel::showContextMenu);
    auto activate = [this](QTreeWidgetItem* item) {
        const int page = item ? item->data(0, PageRole).toInt() : -1;
        // Bookmarks without a page carry -1 and do nothing here.
        if (isRealItem(item) && page >= 0)
            emit pageActivated(page);
    };
    connect(tree, &QTreeWidget::itemClicked, this, activate);
    connect(tree, &QTreeWidget::itemActivated, this, activate);
    connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // itemChanged also fires when code sets an item's data, hence the check of `loading`. What
        // remains is the user's finished rename.
        if (!loading && editable && isRealItem(item))
            edited(tr("Rename bookmark"), item);
    });
    tree->dropped = [this](QTreeWidgetItem* item) {
        if (editable && isRealItem(item))
            edited(tr("Move bookmark"), item);
    };

    // Without a document the panel is not editable, whatever the second argument says, so it
    // starts empty with its buttons disabled.
    setDocument(nullptr, true);
}

void BookmarkPanel::applyIcons()
{
    for (QToolButton* button : {newButton, destButton, renameButton, deleteButton})
        button->setIcon(Icons::get(button->property("iconName").toString()));
}

// Flags are given to a row when it is made, so `editable` must be set before rows are added.
// Allowing drops on rows lets one bookmark be nested in another.
Qt::ItemFlags BookmarkPanel::itemFlags() const
{
    if (editable)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
               | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// False for null as well, so callers can pass currentItem() unchecked. A newly added bookmark has
// an empty path and counts as real.
bool BookmarkPanel::isRealItem(const QTreeWidgetItem* item) const
{
    return item && item->data(0, PathRole).toString() != kPlaceholderPath;
}

QTreeWidgetItem* BookmarkPanel::placeholderItem() const
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (!isRealItem(tree->topLevelItem(i)))
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// A null parent means the top level. The item joins the tree and gets its children before it is
// expanded, because setExpanded has no effect on an item outside a view.
void BookmarkPanel::addOutlineItems(QTreeWidgetItem* parent, const QList<OutlineItem>& items)
{
    for (const OutlineItem& bookmark : items) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, bookmark.title);
        item->setData(0, PageRole, bookmark.page);
        item->setData(0, PathRole, pathText(bookmark.path));
        item->setData(0, TargetChangedRole, false);
        item->setData(0, TopRole, -1.0);
        item->setToolTip(0, toolTipFor(bookmark.title, bookmark.page));
        item->setFlags(itemFlags());
        if (parent)
            parent->addChild(item);
        else
            tree->addTopLevelItem(item);
        addOutlineItems(item, bookmark.children);
        item->setExpanded(bookmark.open);
    }
}

void BookmarkPanel::setDocument(const DocInfo* info, bool editableArgument)
{
    loading = true;
    tree->clear();
    // Set before any row is made, since itemFlags reads it.
    editable = info && editableArgument;
    tree->setDragDropMode(editable ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
    tree->setDragEnabled(editable);
    tree->setAcceptDrops(editable);
    for (QToolButton* button : {newButton, destButton, renameButton, deleteButton})
        button->setEnabled(editable);

    if (info && !info->outline.isEmpty()) {
        addOutlineItems(nullptr, info->outline);
    } else if (info) {
        auto* placeholder = new QTreeWidgetItem;
        placeholder->setText(0, editable ? tr("No bookmarks yet. New bookmark (Ctrl+B) adds one for the page you see.")
                                         : tr("This document has no bookmarks."));
        placeholder->setData(0, PageRole, -1);
        placeholder->setData(0, PathRole, kPlaceholderPath);
        placeholder->setFlags(Qt::NoItemFlags);
        tree->addTopLevelItem(placeholder);
    }
    loading = false;

    // Follows the noted place level by level: {2, 1} is the third top-level row, then its second
    // child. An index out of range ends the search with nothing selected.
    if (!pendingPath.isEmpty()) {
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < pendingPath.size(); ++i) {
            const int index = pendingPath.at(i);
            const int available = found ? found->childCount() : tree->topLevelItemCount();
            if (index < 0 || index >= available) {
                found = nullptr;
                break;
            }
            found = found ? found->child(index) : tree->topLevelItem(index);
        }
        // Used once, so a later load does not select by an outdated place.
        pendingPath.clear();
        // The path {0} can also lead to the placeholder, which must not be selected or renamed.
        if (found && isRealItem(found)) {
            tree->setCurrentItem(found);
            tree->scrollToItem(found);
            if (renameAfterLoad && editable)
                tree->editItem(found, 0);
        }
    }
    // Cleared even when no row was found, so the rename box cannot open on some later load.
    renameAfterLoad = false;
}

QList<OutlineItem> BookmarkPanel::outline() const
{
    QList<OutlineItem> items;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        if (isRealItem(item))
            items << itemToOutline(item);
    }
    return items;
}

// The place is noted before the signal goes out, because a directly connected receiver may call
// setDocument while it is being emitted. That would delete the items, so callers must not touch
// `item` afterwards. A null item leaves nothing to select.
void BookmarkPanel::edited(const QString& what, QTreeWidgetItem* item)
{
    pendingPath = item ? indexPath(item) : QList<int>();
    emit outlineEdited(outline(), what);
}

// Only opens the rename box; the new title is reported through itemChanged when the user finishes.
void BookmarkPanel::renameSelected()
{
    QTreeWidgetItem* item = tree->currentItem();
    if (editable && isRealItem(item) && (item->flags() & Qt::ItemIsEditable))
        tree->editItem(item, 0);
}

// Deletes the bookmark with its children and picks the next selection: the sibling that moves up
// into its place, else the last sibling, else the parent. Deleting index 3 of four children gives
// min(3, 2), the new last one. Indexes are read before the delete, which takes the item out of the
// tree.
void BookmarkPanel::deleteSelected()
{
    QTreeWidgetItem* item = tree->currentItem();
    if (!editable || !isRealItem(item))
        return;
    QTreeWidgetItem* next = nullptr;
    if (QTreeWidgetItem* parent = item->parent()) {
        const int index = parent->indexOfChild(item);
        delete item;
        next = parent->childCount() > 0 ? parent->child(std::min(index, parent->childCount() - 1)) : parent;
    } else {
        const int index = tree->indexOfTopLevelItem(item);
        delete item;
        const int remaining = tree->topLevelItemCount();
        next = remaining > 0 ? tree->topLevelItem(std::min(index, remaining - 1)) : nullptr;
    }
    edited(tr("Delete bookmark"), next);
}

void BookmarkPanel::addBookmark(const QString& title, int page, double top)
{
    if (!editable)
        return;
    // The current row may be the placeholder deleted just below, so whether it is real is settled
    // first and the pointer is used only if it is.
    QTreeWidgetItem* current = tree->currentItem();
    const bool onReal = isRealItem(current);
    loading = true;
    // The placeholder is left out of outline(), so if it stayed, the new first bookmark would be
    // noted at index 1 but reloaded at index 0.
    while (QTreeWidgetItem* placeholder = placeholderItem())
        delete placeholder;

    auto* item = new QTreeWidgetItem;
    item->setText(0, title);
    item->setData(0, PageRole, page);
    item->setData(0, PathRole, QString());
    item->setData(0, TargetChangedRole, true);
    item->setData(0, TopRole, top);
    item->setToolTip(0, toolTipFor(title, page));
    item->setFlags(itemFlags());
    // The new bookmark becomes the next sibling of the current one, at the same level; without a
    // current bookmark it goes to the end of the top level.
    if (onReal) {
        if (QTreeWidgetItem* parent = current->parent())
            parent->insertChild(parent->indexOfChild(current) + 1, item);
        else
            tree->insertTopLevelItem(tree->indexOfTopLevelItem(current) + 1, item);
    } else {
        tree->addTopLevelItem(item);
    }
    loading = false;
    // Set before edited(), whose signal may lead straight to setDocument, which reads it. The box
    // is opened there because rows made here do not survive the reload.
    renameAfterLoad = true;
    edited(tr("Add bookmark"), item);
}

void BookmarkPanel::setDestination(int page, double top)
{
    QTreeWidgetItem* item = tree->currentItem();
    if (!editable || !isRealItem(item))
        return;
    // Keeps the three data changes from being reported as renames; edited() then reports them as
    // one change.
    loading = true;
    item->setData(0, PageRole, page);
    item->setData(0, TargetChangedRole, true);
    item->setData(0, TopRole, top);
    loading = false;
    edited(tr("Set bookmark destination"), item);
}

// The actions work on the current row, not on whatever lies under `at`. Without a real current
// bookmark only "New bookmark" is enabled.
void BookmarkPanel::showContextMenu(const QPoint& at)
{
    if (!editable)
        return;
    const bool real = isRealItem(tree->currentItem());
    QMenu menu(this);
    connect(menu.addAction(tr("New bookmark")), &QAction::triggered, this, &BookmarkPanel::newRequested);
    QAction* dest = menu.addAction(tr("Set destination"));
    connect(dest, &QAction::triggered, this, &BookmarkPanel::setDestRequested);
    QAction* rename = menu.addAction(tr("Rename"));
    connect(rename, &QAction::triggered, this, &BookmarkPanel::renameSelected);
    QAction* remove = menu.addAction(tr("Delete"));
    connect(remove, &QAction::triggered, this, &BookmarkPanel::deleteSelected);
    for (QAction* action : {dest, rename, remove})
        action->setEnabled(real);
    // The position is relative to the tree's viewport, so that is what maps it to the screen. exec
    // returns once the menu closes, so the menu can live on the stack.
    menu.exec(tree->viewport()->mapToGlobal(at));
}
