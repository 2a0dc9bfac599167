#pragma once

#include "AnnotSpec.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <utility>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The side rail's list of the current document's comments: one card per comment under group
// headers, with its replies below it, searchable, filterable by type, reviewer, colour and review
// status, and sortable five ways. The panel never changes the document: replying, setting a
// status, ticking the check mark, deleting and editing leave as signals that the window turns into
// undoable edits, after which it hands the panel fresh lists.
//
// Review states and check marks are replies that carry a state: the newest reply of the model
// "Marked" decides the check mark, the newest of any other model the status. They are never shown
// as replies, and neither are replies of type "Group".
//
// GUI thread only.
class CommentsPanel : public QWidget {
    Q_OBJECT
public:
    // One comment with what is attached to it.
    struct Entry {
        AnnotInfo info;
        QList<AnnotInfo> replies;   // plain replies, oldest first
        QString status;             // review status; empty for none
        bool marked = false;        // the private check mark
    };
    enum Sort { Page = 0, Author = 1, Date = 2, Type = 3, Color = 4 };

    // Item data of the card tree.
    enum Role {
        CardPageRole = Qt::UserRole + 1,
        CardNameRole = Qt::UserRole + 2,
        CardKindRole = Qt::UserRole + 3,   // 0 group header, 1 comment card, 2 reply card
        CardHeadingRole = Qt::UserRole + 4,
        CardContentsRole = Qt::UserRole + 5,
        CardMetaRole = Qt::UserRole + 6,
        CardColorRole = Qt::UserRole + 7,
        CardDateRole = Qt::UserRole + 8,
    };

    explicit CommentsPanel(QWidget* parent = nullptr);

    // The type shown for an annotation: its subject, else the name of its subtype.
    static QString typeName(const AnnotInfo& info);
    // A PDF date ("D:YYYYMMDDHHmmSSOHH'mm'", any tail may be missing) as local time; invalid when
    // it cannot be read.
    static QDateTime parseDate(const QString& text);

    // Every comment of the document, unfiltered, pages ascending.
    QList<Entry> entries() const;
    // One page's comments in list order: each visible top-level annotation with the replies and
    // state replies that lead to it in at most 50 steps, taken oldest first by `dateOf`, an
    // unreadable date before every readable one. Replies of type "Group" take no part.
    static QList<Entry> pageThreads(const QList<AnnotInfo>& list,
                                    const std::function<QDateTime(const AnnotInfo&)>& dateOf);
    // The date by which the panel orders replies: the creation date, else the modification date.
    static QDateTime replyDate(const AnnotInfo& reply);
    // Whether the entry survives the search text and the filters.
    bool passes(const Entry& entry) const;
    // The title of the entry's group under the current sort.
    QString groupOf(const Entry& entry) const;

    // Whether a document is shown; without one the comments are dropped. Forgets the current
    // comment either way.
    void setHasDocument(bool open);
    // The document's annotations by page (replies and state replies included).
    void setComments(const QMap<int, QList<AnnotInfo>>& comments);
    // One page's annotations; an empty list drops the page.
    void setPageComments(int page, const QList<AnnotInfo>& list);

    // The current comment's name (empty for none), its page through `page` (may be null).
    QString currentComment(int* page) const;
    // A comment of `page` listed as `from` is now named `to`: the current one stays current.
    void renamed(int page, const QString& from, const QString& to);
    // Makes the listed comment current without asking the view to show it.
    void selectComment(int page, const QString& name);
    // The names of the selected comment cards, in selection order.
    QStringList selectedNames() const;
    // The same as (page, name) pairs: a name alone may stand on two pages.
    QList<std::pair<int, QString>> selectedComments() const;
    void setSearch(const QString& text);
    void setSort(Sort sort);
    // Hides (`shown` false) or shows a value of the filter "type", "author", "color" or "status";
    // false for any other key.
    bool setFilter(const QString& key, const QString& value, bool shown);
    void clearFilters();
    // Makes the n-th comment card (from 1, in display order) current and shows it on the page.
    bool selectVisible(int n);
    void replyToCurrent(const QString& text);
    void setStatusOfCurrent(const QString& state);
    void toggleMarkOfCurrent();
    // The tree as text lines, collapsed cards included.
    QStringList visibleLines() const;

    // The widgets, for the window's tests.
    QLineEdit* searchField = nullptr;
    QToolButton* filterButton = nullptr;
    QToolButton* sortButton = nullptr;
    QToolButton* moreButton = nullptr;
    QLabel* statusLabel = nullptr;
    QTreeWidget* tree = nullptr;
    QWidget* actionBox = nullptr;
    QLineEdit* replyField = nullptr;
    QPushButton* replyButton = nullptr;
    QToolButton* statusButton = nullptr;
    QToolButton* markButton = nullptr;
    QToolButton* deleteButton = nullptr;
    QMenu* filterMenu = nullptr;
    QMenu* moreMenu = nullptr;

signals:
    void jumpTo(int page, QString name);
    void replyRequested(int page, QString parent, QString text);
    void statusRequested(int page, QString parent, QString state, QString model);
    void deleteRequested(int page, QString name);
    void editRequested(int page, QString name);
    void importRequested();
    void exportRequested(bool xfdf, bool selectedOnly);
    void summarizeRequested();
    void printRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void updateButtons();
    void fillFilterMenu();
    void onSelectionChanged();
    void sendReply();
    void deleteCurrent();
    QString sortKey(const Entry& entry) const;
    const Entry* findEntry(const QList<Entry>& all, int page, const QString& name) const;

    QMap<int, QList<AnnotInfo>> m_annots;
    bool m_hasDocument = false;
    Sort m_sort = Page;
    QString m_search;
    QSet<QString> m_hiddenTypes;
    QSet<QString> m_hiddenAuthors;
    QSet<QString> m_hiddenColors;
    QSet<QString> m_hiddenStatuses;
    QString m_currentName;
    int m_currentPage = -1;
    bool m_rebuilding = false;
};
