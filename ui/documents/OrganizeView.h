#pragma once

#include "DocInfo.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QListWidget>
#include <QMetaMethod>
#include <QWidget>

#include <utility>

class OrganizeView;
class PdfEngine;
class QAction;
class QLabel;
class QSlider;
class QToolBar;

// The thumbnail grid of the organizer: one item per page, row = page index. Keys and drops become
// the organizer's requests; the grid never moves an item itself.
class OrganizeGrid : public QListWidget {
    Q_OBJECT
public:
    explicit OrganizeGrid(OrganizeView* owner);

    // Where a drop at `pos` (viewport coordinates) puts the dragged pages: before or after the
    // thumbnail nearest to it in its row of the grid, also in the gaps between thumbnails.
    std::pair<int, bool> dropSlot(QPoint pos) const;
    // The insertion mark of the drag under way, in viewport coordinates; empty when none.
    QRect insertionMark() const { return mark; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setMark(const QRect& rect);

    OrganizeView* owner;
    QRect mark;
};

// The page organizer of one document tab: a bar of page commands above a grid of page
// thumbnails. It changes nothing itself: every command leaves as a request signal, and the grid
// is rebuilt from the summary that comes back (setDocument).
//
// Thumbnails are rendered by the engine with the organizer as the owner of the requests, only for
// the pages in and half a viewport around the visible part of the grid, each until it arrived.
// Page lists in the signals are 0-based and ascending.
class OrganizeView : public QWidget {
    Q_OBJECT
public:
    OrganizeView(PdfEngine* engine, QWidget* parent = nullptr);
    ~OrganizeView() override;

    void setDocument(const DocInfo& info);
    QList<int> selectedPages() const;
    // Selects the listed pages that exist; the first, when it exists, becomes the current item
    // and is scrolled into view.
    void selectPages(const QList<int>& pages);
    // The index after the last selected page, or the page count without a selection.
    int insertPosition() const;
    int thumbWidth() const;
    // The page order that gathers the selection, as one block, before the `position`-th of the
    // other pages: entry i is the old index of the page that goes to position i.
    QList<int> orderForMove(int position) const;
    void dropAt(int row, bool after);
    void moveSelectionBy(int delta);
    void rebuild();
    void requestVisible();

    PdfEngine* engine;        // not owned
    DocInfo doc;
    OrganizeGrid* grid = nullptr;
    QSlider* sizeSlider = nullptr;
    QLabel* countLabel = nullptr;
    quint64 ticket = 0;       // raised by every rebuild and request pass
    quint64 resetTicket = 0;  // answers below it belong to an earlier rebuild
    QByteArray rendered;      // one byte a page: 1 once its thumbnail arrived

signals:
    void rotateRequested(QList<int> pages, int quarterTurns);
    void deleteRequested(QList<int> pages);
    void reorderRequested(QList<int> order, QList<int> selectAfter);
    void insertBlankRequested(int at);
    void insertFileRequested(int at);
    void insertClipboardRequested(int at);
    void extractRequested(QList<int> pages);
    void replaceRequested(QList<int> pages);
    void splitRequested();
    void labelsRequested(QList<int> pages);
    void closeRequested();
    void pageOpened(int page);

public slots:
    void onRendered(int docId, int page, double scale, int rotation, quintptr owner, quint64 ticket,
                    QImage image);

protected:
    void showEvent(QShowEvent* event) override;

private:
    quintptr owner() const { return quintptr(this); }
    void updateCount();
    // Emits `reorderRequested` unless the order leaves every page where it is.
    void requestOrder(const QList<int>& order, int firstAfter);
    // A page command is offered only while something acts on its request.
    void showConnectedCommands();

    struct Command {
        QAction* action;
        QMetaMethod signal;
        bool inInsertMenu;
    };
    QList<Command> pageCommands;
    QAction* insertAction = nullptr;
};
