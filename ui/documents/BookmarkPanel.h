#pragma once

#include "DocInfo.h"

#include <QList>
#include <QString>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

class QToolButton;

// The bookmark tree: a QTreeWidget that tells its panel which item a drop moved.
class OutlineTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;
    // Called after a drop with the item that was current before it.
    std::function<void(QTreeWidgetItem*)> dropped;

protected:
    void dropEvent(QDropEvent* event) override;
};

// The side rail's view and editor of a document's outline. A click on a bookmark reports its
// page; in an editable panel the user renames, deletes, adds, re-targets and drags bookmarks.
// The panel never changes the document: each edit changes the tree at once and is reported as
// the whole edited outline (outlineEdited) named by its undo text; the window writes it and loads
// the panel again, after which the edited item is selected once more.
//
// Each item keeps the index path its bookmark had when read, so the writer can keep what the
// panel does not show of it. GUI thread only.
class BookmarkPanel : public QWidget {
    Q_OBJECT
public:
    // Item data (column 0) besides the title.
    enum Role {
        PageRole = Qt::UserRole,            // target page, 0-based; -1: none
        PathRole = Qt::UserRole + 1,        // index path as read ("2.0"); empty: added here; "none": placeholder
        TargetChangedRole = Qt::UserRole + 2,
        TopRole = Qt::UserRole + 3,         // target top in page points from the top; -1: whole page
    };

    explicit BookmarkPanel(QWidget* parent = nullptr);

    // Loads a document's outline (null: nothing), editable only with a document and `editable`.
    void setDocument(const DocInfo* info, bool editable);
    // The tree as bookmarks, the placeholder row left out.
    QList<OutlineItem> outline() const;
    bool isEditable() const { return editable; }
    // The row shown for a document without bookmarks; null when there is none.
    QTreeWidgetItem* placeholderItem() const;
    // Draws the header buttons' icons again, in the theme's present icon colour.
    void applyIcons();

    OutlineTree* tree = nullptr;
    QToolButton* newButton = nullptr;
    QToolButton* deleteButton = nullptr;
    QToolButton* renameButton = nullptr;
    QToolButton* destButton = nullptr;

public slots:
    void renameSelected();
    void deleteSelected();
    // `page` 0-based; `top` in page points from the top of the page, -1 for the whole page.
    void addBookmark(const QString& title, int page, double top);
    void setDestination(int page, double top);

signals:
    void pageActivated(int page);
    void outlineEdited(QList<OutlineItem> items, QString what);
    void newRequested();
    void setDestRequested();

private:
    void addOutlineItems(QTreeWidgetItem* parent, const QList<OutlineItem>& items);
    // Remembers `item` for reselection after the reload and reports the edit.
    void edited(const QString& what, QTreeWidgetItem* item);
    void showContextMenu(const QPoint& at);
    bool isRealItem(const QTreeWidgetItem* item) const;
    Qt::ItemFlags itemFlags() const;

    bool editable = false;
    bool loading = false;
    QList<int> pendingPath;
    bool renameAfterLoad = false;
};
