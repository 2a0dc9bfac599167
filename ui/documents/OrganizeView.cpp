/*
 * Shows a document's pages as a grid of thumbnails and turns clicks, keys and drops into request
 * signals carrying page indexes. OrganizeGrid catches the input and hands it to OrganizeView,
 * which works out the new page order from the selection and emits it. The items change only when
 * setDocument brings a new summary and rebuild fills the grid again. Thumbnails take a separate
 * path: scrolling, showing or rebuilding runs requestVisible, the engine answers through
 * onRendered, and ticket numbers tell usable answers from outdated ones.
 */
#include "OrganizeView.h"

#include "DocumentView.h"
#include "Icons.h"
#include "PagePictures.h"
#include "PdfEngine.h"
#include "Theme.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <limits>

OrganizeGrid::OrganizeGrid(OrganizeView* owner)
    : QListWidget(owner)
    , owner(owner)
{
}

// Keys handled here are not passed on, so the list widget does not also move its current item. Up
// and Down shift the selection by one page, like Left and Right, not by a row of the grid. Delete
// is swallowed even when nothing is selected.
void OrganizeGrid::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (event->modifiers() & Qt::ControlModifier) {
        if (key == Qt::Key_Right || key == Qt::Key_Down) {
            owner->moveSelectionBy(1);
            return;
        }
        if (key == Qt::Key_Left || key == Qt::Key_Up) {
            owner->moveSelectionBy(-1);
            return;
        }
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentItem()) {
        emit owner->pageOpened(currentRow());
        return;
    }
    if (key == Qt::Key_Delete) {
        const QList<int> pages = owner->selectedPages();
        if (!pages.isEmpty())
            emit owner->deleteRequested(pages);
        return;
    }
    if (key == Qt::Key_Escape) {
        emit owner->closeRequested();
        return;
    }
    QListWidget::keyPressEvent(event);
}

std::pair<int, bool> OrganizeGrid::dropSlot(QPoint pos) const
{
    // The thumbnail of the nearest row of the grid that is nearest along the row.
    int best = -1;
    std::pair<int, int> bestDistance{INT_MAX, INT_MAX};
    for (int i = 0; i < count(); ++i) {
        const QRect r = visualItemRect(item(i));
        const int dy = pos.y() < r.top() ? r.top() - pos.y() : pos.y() > r.bottom() ? pos.y() - r.bottom() : 0;
        const int dx = pos.x() < r.left() ? r.left() - pos.x() : pos.x() > r.right() ? pos.x() - r.right() : 0;
        // Pairs compare by dy first, so a thumbnail level with the pointer beats a closer one in
        // another row: (0, 40) is less than (5, 0). On a tie the lowest index stays.
        if (std::pair(dy, dx) < bestDistance) {
            bestDistance = {dy, dx};
            best = i;
        }
    }
    if (best < 0)
        return {-1, false};
    return {best, pos.x() > visualItemRect(item(best)).center().x()};
}

void OrganizeGrid::setMark(const QRect& rect)
{
    if (rect == mark)
        return;
    mark = rect;
    viewport()->update();
}

void OrganizeGrid::dragMoveEvent(QDragMoveEvent* event)
{
    // The base scrolls near the edges; the list view's own moving of icons is not wanted.
    QAbstractItemView::dragMoveEvent(event);
    // Only a drag that began in this grid can reorder pages. The base handler has already run, so
    // the accept or ignore set from here on is the one that counts.
    if (event->source() != this) {
        setMark(QRect());
        event->ignore();
        return;
    }
    const auto [row, after] = dropSlot(event->position().toPoint());
    if (row < 0) {
        setMark(QRect());
        event->ignore();
        return;
    }
    // A bar in the gap on the side of the thumbnail the pages go to.
    const QRect r = visualItemRect(item(row));
    // With a spacing of 14 the bar is centred 7 pixels outside the thumbnail: for a left edge at
    // 100, x is 93 and the bar covers 91 to 94.
    const int gap = std::max(spacing(), 4);
    const int x = after ? r.right() + 1 + gap / 2 : r.left() - gap / 2;
    setMark(QRect(x - 2, r.top(), 4, r.height()));
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void OrganizeGrid::dragLeaveEvent(QDragLeaveEvent* event)
{
    setMark(QRect());
    QListWidget::dragLeaveEvent(event);
}

void OrganizeGrid::dropEvent(QDropEvent* event)
{
    setMark(QRect());
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const auto [row, after] = dropSlot(event->position().toPoint());
    // The list widget must not move the item itself: the grid changes only when the reordered
    // document comes back.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    // The base dropEvent is not called, so scrolling that the base dragMoveEvent started near an
    // edge has to be ended here.
    stopAutoScroll();
    if (row >= 0)
        owner->dropAt(row, after);
}

void OrganizeGrid::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (mark.isEmpty())
        return;
    QPainter painter(viewport());
    painter.fillRect(mark, Theme::kAccent);
}

// The slider gets its first value before its signal is connected further down, because rebuild
// would need a grid that does not exist yet.
OrganizeView::OrganizeView(PdfEngine* engine, QWidget* parent)
    : QWidget(parent)
    , engine(engine)
{
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("OrganizeBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    auto* title = new QLabel(tr("<b>Organize pages</b>"), bar);
    title->setContentsMargins(6, 0, 12, 0);
    bar->addWidget(title);

    auto icon = [](const char* name) { return Icons::get(QLatin1String(name)); };
    auto* insertMenu = new QMenu(this);
    auto* insertButton = new QToolButton(bar);
    insertButton->setIcon(Icons::get(QStringLiteral("pages")));
    insertButton->setText(tr("Insert"));
    insertButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    insertButton->setPopupMode(QToolButton::InstantPopup);
    insertButton->setMenu(insertMenu);
    insertAction = bar->addWidget(insertButton);

    bool inMenu = true;
    // Pairs each action with the signal it leads to, for showConnectedCommands. The flag is read
    // through the reference at each call, so the calls made before it turns false are recorded as
    // insert commands.
    auto add = [this, &inMenu](QAction* action, auto signal) {
        pageCommands.append({action, QMetaMethod::fromSignal(signal), inMenu});
        return action;
    };
    connect(add(insertMenu->addAction(icon("open"), tr("From file…")), &OrganizeView::insertFileRequested),
            &QAction::triggered, this, [this] { emit insertFileRequested(insertPosition()); });
    connect(add(insertMenu->addAction(icon("singlePage"), tr("Blank page")), &OrganizeView::insertBlankRequested),
            &QAction::triggered, this, [this] { emit insertBlankRequested(insertPosition()); });
    connect(add(insertMenu->addAction(icon("copy"), tr("From clipboard")), &OrganizeView::insertClipboardRequested),
            &QAction::triggered, this, [this] { emit insertClipboardRequested(insertPosition()); });

    inMenu = false;

    // The commands on the selection do nothing while nothing is selected.
    auto onSelection = [this, &add](QAction* action, auto signal, auto emitter) {
        add(action, signal);
        connect(action, &QAction::triggered, this, [this, emitter] {
            const QList<int> pages = selectedPages();
            if (!pages.isEmpty())
                emitter(pages);
        });
    };
    auto withTip = [bar, icon](const char* name, const QString& text, const QString& tip) {
        QAction* action = bar->addAction(icon(name), text);
        action->setToolTip(tip);
        return action;
    };
    onSelection(withTip("rotateCcw", tr("Rotate left"), tr("Rotate the selected pages counterclockwise")),
                &OrganizeView::rotateRequested, [this](const QList<int>& p) { emit rotateRequested(p, -1); });
    onSelection(withTip("rotateCw", tr("Rotate right"), tr("Rotate the selected pages clockwise (Ctrl+Shift+R)")),
                &OrganizeView::rotateRequested, [this](const QList<int>& p) { emit rotateRequested(p, 1); });
    onSelection(withTip("close", tr("Delete"), tr("Delete the selected pages (Delete)")),
                &OrganizeView::deleteRequested, [this](const QList<int>& p) { emit deleteRequested(p); });
    onSelection(withTip("openExternal", tr("Extract…"), tr("Save the selected pages as a new PDF")),
                &OrganizeView::extractRequested, [this](const QList<int>& p) { emit extractRequested(p); });
    onSelection(withTip("copy", tr("Replace…"), tr("Replace the selected pages with pages from another PDF")),
                &OrganizeView::replaceRequested, [this](const QList<int>& p) { emit replaceRequested(p); });
    connect(add(withTip("split", tr("Split…"), tr("Split this PDF into several files")), &OrganizeView::splitRequested),
            &QAction::triggered, this, &OrganizeView::splitRequested);
    connect(add(withTip("info", tr("Page labels…"), tr("Number the selected pages (i, ii, iii... or A-1, A-2...)")),
                &OrganizeView::labelsRequested),
            &QAction::triggered, this, [this] { emit labelsRequested(selectedPages()); });

    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    countLabel = new QLabel(bar);
    bar->addWidget(countLabel);
    sizeSlider = new QSlider(Qt::Horizontal, bar);
    sizeSlider->setRange(90, 360);
    sizeSlider->setValue(160);
    sizeSlider->setFixedWidth(140);
    sizeSlider->setToolTip(tr("Thumbnail size"));
    bar->addWidget(sizeSlider);
    connect(withTip("close", tr("Close"), tr("Back to the page view (Esc)")), &QAction::triggered, this,
            &OrganizeView::closeRequested);

    grid = new OrganizeGrid(this);
    grid->setObjectName(QStringLiteral("OrganizeGrid"));
    grid->setViewMode(QListView::IconMode);
    grid->setResizeMode(QListView::Adjust);
    grid->setMovement(QListView::Snap);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setDragDropMode(QAbstractItemView::InternalMove);
    grid->setDefaultDropAction(Qt::MoveAction);
    // The grid draws its own insertion mark.
    grid->setDropIndicatorShown(false);
    grid->setUniformItemSizes(false);
    grid->setSpacing(14);
    grid->setWordWrap(true);
    // The theme's style sheet gives it the canvas colour, and a new one at every theme switch.

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(grid, 1);
    setFocusProxy(grid);

    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &OrganizeView::requestVisible);
    connect(grid, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { emit pageOpened(grid->row(item)); });
    connect(grid, &QListWidget::itemSelectionChanged, this, &OrganizeView::updateCount);
    // Rebuilding discards the items and the selection with them, so the selected pages are read
    // before it and selected again after it.
    connect(sizeSlider, &QSlider::valueChanged, this, [this] {
        const QList<int> selected = selectedPages();
        rebuild();
        selectPages(selected);
    });
    connect(engine, &PdfEngine::rendered, this, &OrganizeView::onRendered);
}

OrganizeView::~OrganizeView()
{
    // The grid announces its emptied selection while it is taken apart, after this object has
    // stopped being an organizer.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
    // The owner id is this object's address, so requests are withdrawn before that address can go
    // to another object.
    engine->dropStale(owner(), std::numeric_limits<quint64>::max());
}

void OrganizeView::setDocument(const DocInfo& info)
{
    doc = info;
    rebuild();
}

QList<int> OrganizeView::selectedPages() const
{
    QList<int> pages;
    for (const QListWidgetItem* item : grid->selectedItems())
        pages << grid->row(item);
    // The order of selectedItems is not to be relied on. The binary searches in orderForMove and
    // dropAt need ascending pages, and insertPosition and moveSelectionBy take the last and first
    // entry as the extremes.
    std::sort(pages.begin(), pages.end());
    return pages;
}

void OrganizeView::selectPages(const QList<int>& pages)
{
    grid->clearSelection();
    for (int page : pages) {
        if (QListWidgetItem* item = grid->item(page))
            item->setSelected(true);
    }
    if (!pages.isEmpty()) {
        if (QListWidgetItem* first = grid->item(pages.first())) {
            // NoUpdate moves the current item without touching the selection just made; a plain
            // setCurrentItem would leave only this page selected.
            grid->setCurrentItem(first, QItemSelectionModel::NoUpdate);
            grid->scrollToItem(first);
        }
    }
}

int OrganizeView::insertPosition() const
{
    const QList<int> pages = selectedPages();
    return pages.isEmpty() ? int(doc.pageSizes.size()) : pages.last() + 1;
}

int OrganizeView::thumbWidth() const
{
    return sizeSlider->value();
}

// With 6 pages, pages 1 and 4 selected and position 2, the others are 0, 2, 3, 5 and the result is
// 0, 2, 1, 4, 3, 5. The position counts unselected pages only, so its upper limit is their number,
// which puts the block at the end.
QList<int> OrganizeView::orderForMove(int position) const
{
    const QList<int> selected = selectedPages();
    QList<int> rest;
    for (int i = 0, n = int(doc.pageSizes.size()); i < n; ++i) {
        if (!std::binary_search(selected.begin(), selected.end(), i))
            rest << i;
    }
    position = std::clamp(position, 0, int(rest.size()));
    return rest.mid(0, position) + selected + rest.mid(position);
}

void OrganizeView::dropAt(int row, bool after)
{
    const QList<int> selected = selectedPages();
    if (selected.isEmpty())
        return;
    // The drop names a slot among all pages, while orderForMove counts only the unselected ones.
    // With pages 1 and 4 selected, a drop after row 3 gives target 4; pages 0, 2 and 3 lie before
    // it, so n is 3, which is also where the block starts afterwards.
    const int target = after ? row + 1 : row;
    int n = 0;
    for (int page = 0; page < target; ++page) {
        if (!std::binary_search(selected.begin(), selected.end(), page))
            ++n;
    }
    requestOrder(orderForMove(n), n);
}

void OrganizeView::moveSelectionBy(int delta)
{
    const QList<int> selected = selectedPages();
    if (selected.isEmpty())
        return;
    const int count = int(doc.pageSizes.size());
    // The first selected page leads and the rest close up behind it. Pages 0 and 2 of 4 moved by
    // -1 stay clamped at 0, yet still become the block 0, 2, 1, 3. The upper limit is the last
    // start at which the whole block fits.
    const int p = std::clamp(selected.first() + delta, 0, count - int(selected.size()));
    requestOrder(orderForMove(p), p);
}

void OrganizeView::requestOrder(const QList<int>& order, int firstAfter)
{
    bool identity = true;
    for (int i = 0; i < order.size() && identity; ++i)
        identity = order.at(i) == i;
    if (identity)
        return;
    // The moved pages end up side by side from firstAfter on. The list travels with the request
    // because the rebuild that follows a reorder loses the selection.
    QList<int> selectAfter;
    for (int i = 0, n = int(selectedPages().size()); i < n; ++i)
        selectAfter << firstAfter + i;
    emit reorderRequested(order, selectAfter);
}

void OrganizeView::rebuild()
{
    engine->dropStale(owner(), std::numeric_limits<quint64>::max());
    // Answers to requests made before this point carry a lower ticket and are refused by
    // onRendered, even if they were already on their way when the requests were dropped.
    resetTicket = ++ticket;
    grid->clear();
    const int pages = int(doc.pageSizes.size());
    rendered = QByteArray(pages, 0);

    const int w = thumbWidth();
    QHash<int, QIcon> placeholders;
    for (int i = 0; i < pages; ++i) {
        const QSizeF size = doc.pageSizes.at(i);
        // A page of 612 by 792 at width 160 gets height 207. The limits keep extreme shapes usable
        // as items, and the lower bound on the width prevents a division by zero.
        const int h = std::clamp(int(size.height() * w / std::max(size.width(), 1.0)), 24, 3 * w);
        auto* item = new QListWidgetItem(placeholderIcon(placeholders, w, h), pageCaption(doc, i));
        item->setSizeHint(QSize(w + 20, h + 34));
        item->setTextAlignment(Qt::AlignHCenter);
        grid->addItem(item);
    }
    grid->setIconSize(QSize(w, 3 * w / 2));
    // Runs updateCount even when no selection changed, since the page count in the label may be
    // different now.
    emit grid->itemSelectionChanged();
    // Waits for the event loop so that the new items can be laid out before their rectangles are
    // tested.
    QTimer::singleShot(0, this, &OrganizeView::requestVisible);
}

void OrganizeView::requestVisible()
{
    if (!isVisible() || grid->count() == 0)
        return;
    const QRect viewport = grid->viewport()->rect();
    const int margin = viewport.height() / 2;
    const QRect wanted = viewport.adjusted(0, -margin, 0, margin);
    // Each pass replaces the one before: requests for pages scrolled out of reach are dropped, and
    // wanted pages without a thumbnail are asked for again under the new ticket.
    ++ticket;
    engine->dropStale(owner(), ticket);
    const double ratio = devicePixelRatioF();
    int k = 0;
    for (int page = 0, n = grid->count(); page < n; ++page) {
        if (rendered.at(page) || !grid->visualItemRect(grid->item(page)).intersects(wanted))
            continue;
        // Renders in device pixels: at ratio 2 and width 160, a page 612 wide gets scale 0.52 and
        // comes out about 320 pixels wide.
        const double scale = ratio * thumbWidth() / std::max(doc.pageSizes.at(page).width(), 1.0);
        engine->requestRender(doc.id, page, scale, 800000 + k++, owner(), ticket, 0);
    }
}

void OrganizeView::onRendered(int docId, int page, double, int, quintptr owner, quint64 ticket, QImage image)
{
    // The ticket is compared with resetTicket, not with the latest one, so a thumbnail requested
    // before a scroll is still used. The range check protects the item and byte accesses below.
    if (owner != this->owner() || docId != doc.id || ticket < resetTicket || page < 0 || page >= grid->count())
        return;
    image.setDevicePixelRatio(devicePixelRatioF());
    grid->item(page)->setIcon(pageIcon(image));
    rendered[page] = 1;
}

void OrganizeView::updateCount()
{
    const int pages = int(doc.pageSizes.size());
    const int selected = int(grid->selectedItems().size());
    countLabel->setText(selected > 0 ? tr("%1 of %2 pages selected   ").arg(selected).arg(pages)
                                     : tr("%1 pages   ").arg(pages));
}

void OrganizeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Connections may be made after construction, so the commands are checked at every show.
    // Thumbnails are requested here too, because requestVisible does nothing while the view is
    // hidden.
    showConnectedCommands();
    QTimer::singleShot(0, this, &OrganizeView::requestVisible);
}

void OrganizeView::showConnectedCommands()
{
    bool anyInsert = false;
    for (const Command& c : std::as_const(pageCommands)) {
        const bool connected = isSignalConnected(c.signal);
        c.action->setVisible(connected);
        anyInsert = anyInsert || (c.inInsertMenu && connected);
    }
    // A widget in a toolbar is shown and hidden through the action that addWidget returned, not
    // through the widget itself.
    insertAction->setVisible(anyInsert);
}
