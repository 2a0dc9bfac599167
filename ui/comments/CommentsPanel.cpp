/*
 * Shows a document's annotations as a searchable, filterable and sortable tree of cards, and turns
 * what the user does with them into signals instead of changing any annotation. The annotations
 * are held by page; each rebuild threads replies onto their comments, drops what the filters and
 * the search exclude, sorts and groups the rest, and stores it in tree items whose data roles the
 * delegate paints. A rebuild destroys the items, so the current comment is remembered by page and
 * name and found again afterwards. A flag held during a rebuild or a selection made by code keeps
 * the selection handler from asking for a jump.
 */
#include "CommentsPanel.h"

#include "Icons.h"

#include <QActionGroup>
#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Values of CardKindRole. An item whose kind was not set would read as 0 and so be treated as a
// header.
constexpr int kHeaderKind = 0;
constexpr int kCommentKind = 1;
constexpr int kReplyKind = 2;
// The Hidden bit in a PDF annotation's flags, tested with a bitwise and.
constexpr int kHiddenFlag = 2;
// The most links climb follows upward from one reply; a chain that needs more ends without a
// comment.
constexpr int kMaxThreadSteps = 50;
// Longer contents are cut at this many lines, in the measured height and in the painting alike, as
// both use contentsHeight.
constexpr int kMaxContentLines = 8;

const QString kDot = QStringLiteral("  \u00B7  ");

// One text serves as filter value, group title and sort key, so the three agree on what counts as
// the same color. Transparency is left out: two colors that differ only in alpha share a key such
// as "#FFCC00".
QString colorKey(const QColor& color)
{
    return color.isValid() ? color.name(QColor::HexRgb).toUpper() : QStringLiteral("No color");
}

// pageThreads stores a "None" review as an empty status, so a comment never reviewed and one set
// back to "None" share this filter value.
QString statusKey(const QString& status)
{
    return status.isEmpty() ? QStringLiteral("None") : status;
}

// For display only: the author filter and the author sort work on the raw, possibly empty name.
QString authorOrNone(const QString& author)
{
    return author.isEmpty() ? QObject::tr("(no author)") : author;
}

// The card's short date: the time for today, else month and day.
QString shortDate(const QString& pdfDate)
{
    const QDateTime when = CommentsPanel::parseDate(pdfDate);
    if (!when.isValid())
        return QString();
    // A fixed locale, so the card reads "2:05 PM" or "Mar 5" whatever the system's language is;
    // the date group titles use the user's locale instead.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(when, when.date() == QDate::currentDate() ? QStringLiteral("h:mm AP")
                                                                       : QStringLiteral("MMM d"));
}

// The replies' order: an unreadable date equals every other one and comes before every
// readable one.
bool earlierReply(const QDateTime& a, const QDateTime& b)
{
    // Two unreadable dates give false both ways round, which makes them equal and lets the stable
    // sort leave them in list order. std::stable_sort needs this consistency from its comparison.
    if (!a.isValid())
        return b.isValid();
    if (!b.isValid())
        return false;
    return a < b;
}


// Paints the items of the card tree and tells how tall each one is. It knows the comments only
// through the items' data.
class CardDelegate : public QStyledItemDelegate {
public:
    // The tree is also the delegate's parent, so it deletes the delegate and m_tree stays valid
    // for the delegate's whole life.
    explicit CardDelegate(QTreeWidget* tree)
        : QStyledItemDelegate(tree)
        , m_tree(tree)
    {
    }
    ~CardDelegate() override = default;

    // Draws the whole item without the base class, so the usual selection and text painting does
    // not happen. Its vertical steps must add up to what sizeHint returns; change the two
    // together.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QFont normal = opt.font;
        QFont bold = normal;
        bold.setWeight(QFont::Bold);
        const QPalette& pal = opt.palette;
        const bool selected = opt.state & QStyle::State_Selected;
        const int kind = index.data(CommentsPanel::CardKindRole).toInt();
        const QRect r = opt.rect;

        // The view uses the same painter for other items, so each way out of this function has to
        // restore it.
        painter->save();
        if (kind == kHeaderKind) {
            painter->setFont(bold);
            painter->setPen(pal.color(QPalette::PlaceholderText));
            painter->drawText(r.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        const QFontMetrics fm(normal);
        const QFontMetrics bfm(bold);
        const int line = fm.height();
        // The width comes from textWidth rather than from the item's rectangle, so that text wraps
        // here just as it did when sizeHint measured it.
        const int w = textWidth(index);
        const QString date = index.data(CommentsPanel::CardDateRole).toString();
        const int j = fm.horizontalAdvance(date);
        const QString contents = index.data(CommentsPanel::CardContentsRole).toString();
        const QString meta = index.data(CommentsPanel::CardMetaRole).toString();
        const QColor stripColor = index.data(CommentsPanel::CardColorRole).value<QColor>();
        const QColor text = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const QColor muted = pal.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
        // A selected reply is darkened more than a selected comment, which keeps the two apart
        // when both are highlighted.
        const QColor background = selected ? pal.color(QPalette::Highlight).darker(kind == kCommentKind ? 110 : 130)
                                           : pal.color(QPalette::AlternateBase);

        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        const QRect card = r.adjusted(2, 2, -4, -2);
        painter->setBrush(background);
        painter->drawRoundedRect(card, 5, 5);
        // Replies carry no color role and comments may have no valid color; neither gets a strip.
        if (kind == kCommentKind && stripColor.isValid()) {
            painter->setBrush(stripColor);
            painter->drawRoundedRect(QRect(r.left() + 2, r.top() + 2, 4, card.height()), 2, 2);
        }
        const int left = r.left() + 12;
        const bool dateBelow = dateOnItsOwnLine(normal, index, w);
        // Beside the heading the date takes its own width and a gap of 8. With w 200 and a date 40
        // wide, the heading gets 152 and the date's box the remaining 48, right-aligned to the
        // same edge.
        const int headingWidth = dateBelow ? w : w - j - 8;
        painter->setFont(bold);
        painter->setPen(text);
        // The limit at 0 matters when the date is wider than the space beside it and headingWidth
        // turns negative.
        painter->drawText(QRect(left, r.top() + 6, headingWidth, line), Qt::AlignLeft | Qt::AlignVCenter,
                          bfm.elidedText(index.data(CommentsPanel::CardHeadingRole).toString(), Qt::ElideRight,
                                         std::max(0, headingWidth)));
        painter->setFont(normal);
        painter->setPen(muted);
        // The first line under the heading; a date on its own line pushes everything after it down
        // by one line.
        int y = r.top() + 8 + line;
        if (dateBelow) {
            painter->drawText(QRect(left, y, w, line), Qt::AlignLeft | Qt::AlignVCenter, date);
            y += line;
        } else {
            painter->drawText(QRect(left + headingWidth, r.top() + 6, j + 8, line), Qt::AlignRight | Qt::AlignVCenter,
                              date);
        }
        if (!contents.isEmpty()) {
            const int height = contentsHeight(fm, contents, w);
            painter->setPen(text);
            // The box is no taller than contentsHeight allows, so text past the line cap is cut
            // off without an ellipsis. Intersecting keeps within the clip already set.
            painter->setClipRect(QRect(left, y, w, height), Qt::IntersectClip);
            painter->drawText(QRect(left, y, w, height), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, contents);
            painter->setClipping(false);
            y += height + 2;
        }
        if (!meta.isEmpty()) {
            painter->setPen(muted);
            painter->drawText(QRect(left, y, w, line), Qt::AlignLeft | Qt::AlignVCenter,
                              fm.elidedText(meta, Qt::ElideRight, w));
        }
        painter->restore();
    }

    // Adds up the same parts paint draws. With a line height of 16, contents 32 tall, a meta line
    // and the date beside the heading: 16 + 42 + 16 + 6 = 80. paint puts the contents at 24 to 56
    // and the meta line at 58 to 74, which leaves 6 below.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QFontMetrics fm(opt.font);
        const int line = fm.height();
        if (index.data(CommentsPanel::CardKindRole).toInt() == kHeaderKind)
            return QSize(100, line + 10);
        const int w = textWidth(index);
        const QString contents = index.data(CommentsPanel::CardContentsRole).toString();
        int height = dateOnItsOwnLine(opt.font, index, w) ? 2 * line : line;
        // Without contents, 8 is the offset paint adds before the next line; with contents, 10 is
        // that offset plus the gap of 2 after the text.
        height += contents.isEmpty() ? 8 : contentsHeight(fm, contents, w) + 10;
        if (!index.data(CommentsPanel::CardMetaRole).toString().isEmpty())
            height += line;
        return QSize(w, height + 6);
    }

private:
    // The text width of an item, from the viewport and the item's depth. In a viewport of 300 with
    // an indentation of 14, a comment (depth 1) gets 264 and a reply (depth 2) gets 250. The 22 is
    // the 12 left of the text and 10 right of it; a very narrow panel still yields 80.
    int textWidth(const QModelIndex& index) const
    {
        int depth = 0;
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            ++depth;
        return std::max(m_tree->viewport()->width() - depth * m_tree->indentation(), 102) - 22;
    }

    // Whether the date goes under the heading: when the heading would be cut short beside it but
    // fits the card's width alone, so that a short heading such as the author is read whole.
    static bool dateOnItsOwnLine(const QFont& normal, const QModelIndex& index, int width)
    {
        const QString date = index.data(CommentsPanel::CardDateRole).toString();
        if (date.isEmpty())
            return false;
        // Measured in bold because paint draws the heading in bold; the date is measured in the
        // normal font.
        QFont bold = normal;
        bold.setWeight(QFont::Bold);
        const int heading = QFontMetrics(bold).horizontalAdvance(index.data(CommentsPanel::CardHeadingRole).toString());
        // With a width of 200 and a date of 40, 152 is left beside the date. A heading of 150
        // stays beside it, one of 160 sends the date below, and one of 210 stays beside it and is
        // elided, since a line of its own would not save it.
        return heading > width - QFontMetrics(normal).horizontalAdvance(date) - 8 && heading <= width;
    }

    // The height of 10000 only gives the wrapped text room to be measured; the width alone decides
    // the line breaks.
    static int contentsHeight(const QFontMetrics& fm, const QString& contents, int width)
    {
        const int height = fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, contents).height();
        return std::min(height, kMaxContentLines * fm.height());
    }

    QTreeWidget* m_tree;
};

} // namespace

// Builds the widgets first, then the menus and connections, and finishes with a rebuild that sets
// the status text and the state of the buttons.
CommentsPanel::CommentsPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(6, 6, 6, 6);
    box->setSpacing(4);
    box->addWidget(new QLabel(tr("<b>Comments</b>")));

    auto* header = new QHBoxLayout;
    header->setSpacing(2);
    searchField = new QLineEdit;
    searchField->setPlaceholderText(tr("Search comments"));
    searchField->setClearButtonEnabled(true);
    header->addWidget(searchField, 1);
    // Makes a header button that opens its menu on a plain click. The menu starts empty and
    // belongs to the button; its actions are added further down or, for the filter, each time it
    // opens.
    auto menuButton = [this, header](const char* icon, const QString& tip) {
        auto* button = new QToolButton;
        button->setIcon(Icons::get(QLatin1String(icon)));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setToolTip(tip);
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setMenu(new QMenu(button));
        header->addWidget(button);
        return button;
    };
    filterButton = menuButton("filter", tr("Filter comments"));
    sortButton = menuButton("sort", tr("Sort comments"));
    moreButton = menuButton("more", tr("More options"));
    box->addLayout(header);

    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("Muted"));
    statusLabel->setWordWrap(true);
    box->addWidget(statusLabel);

    tree = new QTreeWidget;
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    // Cards differ in height, so the view must ask the delegate about each item instead of reusing
    // the first item's height.
    tree->setUniformRowHeights(false);
    tree->setRootIsDecorated(false);
    tree->setIndentation(14);
    // Several cards can be selected, for the export of a selection; replying, setting a status,
    // marking and deleting act on the one current comment.
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The delegate fits its text to the viewport's width, so there is nothing to scroll to
    // sideways.
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setItemDelegate(new CardDelegate(tree));
    // Lets eventFilter see the Delete key before the tree does.
    tree->installEventFilter(this);
    box->addWidget(tree, 1);

    actionBox = new QWidget;
    auto* actions = new QVBoxLayout(actionBox);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(3);
    auto* replyRow = new QHBoxLayout;
    replyField = new QLineEdit;
    replyField->setPlaceholderText(tr("Add a reply\u2026"));
    replyRow->addWidget(replyField, 1);
    replyButton = new QPushButton(tr("Reply"));
    replyRow->addWidget(replyButton);
    actions->addLayout(replyRow);
    auto* stateRow = new QHBoxLayout;
    statusButton = new QToolButton;
    statusButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    statusButton->setText(tr("Set status"));
    statusButton->setPopupMode(QToolButton::InstantPopup);
    auto* statusMenu = new QMenu(statusButton);
    // The text shown is also the state sent in the request, so it is not translated. "None" clears
    // the review status when pageThreads reads it back.
    for (const char* state : {"None", "Accepted", "Cancelled", "Completed", "Rejected"}) {
        const QString text = QLatin1String(state);
        connect(statusMenu->addAction(text), &QAction::triggered, this, [this, text] { setStatusOfCurrent(text); });
    }
    statusButton->setMenu(statusMenu);
    stateRow->addWidget(statusButton);
    markButton = new QToolButton;
    markButton->setText(tr("Mark"));
    markButton->setCheckable(true);
    markButton->setToolTip(tr("Add or remove a check mark (for your own tracking)"));
    stateRow->addWidget(markButton);
    stateRow->addStretch(1);
    deleteButton = new QToolButton;
    deleteButton->setIcon(Icons::get(QStringLiteral("close")));
    deleteButton->setToolTip(tr("Delete the comment (Delete)"));
    stateRow->addWidget(deleteButton);
    actions->addLayout(stateRow);
    box->addWidget(actionBox);

    // Sort menu: one checked order.
    QMenu* sortMenu = sortButton->menu();
    auto* sortGroup = new QActionGroup(sortMenu);
    // The position in this list is cast to Sort below, so the names must keep the order of that
    // enumeration.
    const char* sortNames[] = {"Page", "Author", "Date", "Type", "Color"};
    for (int i = 0; i < 5; ++i) {
        QAction* action = sortMenu->addAction(tr("Sort by %1").arg(QLatin1String(sortNames[i])));
        action->setCheckable(true);
        action->setChecked(i == 0);
        sortGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, i] { setSort(Sort(i)); });
    }

    // More menu.
    moreMenu = moreButton->menu();
    moreMenu->addAction(tr("Import comments\u2026"), this, &CommentsPanel::importRequested);
    // The first argument of exportRequested chooses XFDF over FDF, the second limits the export to
    // the selected comments.
    moreMenu->addAction(tr("Export all to data file (XFDF)\u2026"), this, [this] { emit exportRequested(true, false); });
    moreMenu->addAction(tr("Export all to data file (FDF)\u2026"), this, [this] { emit exportRequested(false, false); });
    moreMenu->addAction(tr("Export selected to data file\u2026"), this, [this] { emit exportRequested(true, true); });
    moreMenu->addSeparator();
    moreMenu->addAction(tr("Summarize comments\u2026"), this, &CommentsPanel::summarizeRequested);
    moreMenu->addAction(tr("Print with comments summary\u2026"), this, &CommentsPanel::printRequested);
    moreMenu->addSeparator();
    moreMenu->addAction(tr("Expand all"), tree, &QTreeWidget::expandAll);
    // Collapses the cards and leaves the groups open. The next rebuild creates new items and
    // expands each card again.
    moreMenu->addAction(tr("Collapse replies"), this, [this] {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* group = tree->topLevelItem(i);
            for (int c = 0; c < group->childCount(); ++c)
                group->child(c)->setExpanded(false);
        }
    });

    filterMenu = filterButton->menu();
    // The choices depend on the comments held at the moment, so the menu is filled anew each time
    // it is about to open.
    connect(filterMenu, &QMenu::aboutToShow, this, &CommentsPanel::fillFilterMenu);
    // Each change of the text rebuilds the tree. Spaces at the ends are dropped, so a search of
    // blanks alone shows the same as an empty one.
    connect(searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_search = text.trimmed();
        rebuild();
    });
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &CommentsPanel::onSelectionChanged);
    // A double click on a reply asks to edit that reply, by its own name, whereas selecting it
    // makes its parent comment the current one.
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->data(0, CardKindRole).toInt() != kHeaderKind)
            emit editRequested(item->data(0, CardPageRole).toInt(), item->data(0, CardNameRole).toString());
    });
    connect(replyButton, &QPushButton::clicked, this, &CommentsPanel::sendReply);
    connect(replyField, &QLineEdit::returnPressed, this, &CommentsPanel::sendReply);
    // Connected to clicked, which setChecked does not emit; updateButtons can therefore set the
    // check without sending a request.
    connect(markButton, &QToolButton::clicked, this, [this] { toggleMarkOfCurrent(); });
    connect(deleteButton, &QToolButton::clicked, this, &CommentsPanel::deleteCurrent);

    updateButtons();
    rebuild();
}

// The annotation's own subject wins over its subtype. Two annotations of one subtype can thus
// count as different types in the filter, the sort and the groups.
QString CommentsPanel::typeName(const AnnotInfo& info)
{
    if (!info.subject.isEmpty())
        return info.subject;
    // A subtype without a case, such as 2 or 16, is called "Comment".
    switch (info.subtype) {
    case 1: return tr("Sticky Note");
    case 3: return tr("Text Box");
    case 4: return tr("Line");
    case 5: return tr("Rectangle");
    case 6: return tr("Oval");
    case 7: return tr("Polygon");
    case 8: return tr("Polygonal Line");
    case 9: return tr("Highlight");
    case 10: return tr("Underline");
    case 11: return tr("Squiggly");
    case 12: return tr("Strikethrough");
    case 13: return tr("Stamp");
    case 14: return tr("Inserted Text");
    case 15: return tr("Pencil");
    case 17: return tr("File Attachment");
    default: return tr("Comment");
    }
}

// Reads a PDF date, with or without the "D:" prefix, into local time; an invalid result means it
// could not be read. "D:20240305140700+02'00'" is 14:07 at two hours ahead of UTC, so 12:07 UTC,
// then converted to local time.
QDateTime CommentsPanel::parseDate(const QString& input)
{
    QString text = input.trimmed();
    if (text.startsWith(QLatin1String("D:")))
        text.remove(0, 2);
    // The year is the one part a date cannot do without; four characters are the least that can
    // hold it.
    if (text.size() < 4)
        return QDateTime();
    // A part that is missing or not a number takes the fallback, so "2024" means midnight on
    // January 1. The size check catches a half-written part: in "20240" the month would read as 0
    // and spoil the date, but falls back to 1.
    auto field = [&text](int at, int length, int fallback) {
        bool ok = false;
        const int value = text.mid(at, length).toInt(&ok);
        return ok && text.size() >= at + length ? value : fallback;
    };
    const QDate date(field(0, 4, 1970), field(4, 2, 1), field(6, 2, 1));
    const QTime time(field(8, 2, 0), field(10, 2, 0), field(12, 2, 0));
    // Parts that are numbers but out of range, such as month 13, make the whole date unreadable.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // The zone sign follows the 14 digits of a full date and time, at index 14.
    if (text.size() >= 15) {
        const QChar zone = text.at(14);
        if (zone == QLatin1Char('Z'))
            return QDateTime(date, time, Qt::UTC).toLocalTime();
        if (zone == QLatin1Char('+') || zone == QLatin1Char('-')) {
            // The hours stand at index 15 and the minutes at 18, past the apostrophe at 17.
            // "+02'30'" gives (2 * 60 + 30) * 60 = 9000 seconds.
            const int seconds = (field(15, 2, 0) * 60 + field(18, 2, 0)) * 60;
            // Offsets beyond 16 hours are refused: 17 hours are 61200 seconds, over the limit of
            // 57600.
            if (seconds > 16 * 3600)
                return QDateTime();
            const int offset = zone == QLatin1Char('+') ? seconds : -seconds;
            return QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
        }
    }
    // Without a zone, or with an unknown character in its place, the time is taken as local.
    return QDateTime(date, time);
}

// The creation date is preferred, so editing a reply does not move it within its thread. The
// choice goes by emptiness alone: a creation date that is present but unreadable is not replaced
// by the modification date.
QDateTime CommentsPanel::replyDate(const AnnotInfo& reply)
{
    return parseDate(reply.creationDate.isEmpty() ? reply.modified : reply.creationDate);
}

// Turns one page's flat list into threads: comments in list order, each with its replies oldest
// first by dateOf and with the status and mark that its state replies leave on it. A reply at any
// depth is attached directly to the comment its chain leads to. Replies whose chain ends at a
// hidden comment or an unknown name are left out.
QList<CommentsPanel::Entry> CommentsPanel::pageThreads(const QList<AnnotInfo>& list,
                                                       const std::function<QDateTime(const AnnotInfo&)>& dateOf)
{
    QList<Entry> result;
    // Holds positions rather than pointers, because appending to `result` may move its entries.
    QHash<QString, qsizetype> index;   // name to entry of this page
    QList<std::pair<QDateTime, const AnnotInfo*>> replies;
    for (const AnnotInfo& info : list) {
        if (info.inReplyTo.isEmpty()) {
            // A hidden comment stays out of the index as well, so its replies find no comment and
            // go with it.
            if (info.flags & kHiddenFlag)
                continue;
            // If two comments share a name, the later one takes the entry in the index and so
            // receives the replies.
            index.insert(info.nm, result.size());
            result.append(Entry{info, {}, {}, false});
        } else if (info.replyType != QLatin1String("Group")) {
            replies.append({dateOf(info), &info});
        }
    }
    // The order matters beyond display: state replies are applied in this order below, so the
    // latest one decides the status and the mark.
    std::stable_sort(replies.begin(), replies.end(),
                     [](const auto& a, const auto& b) { return earlierReply(a.first, b.first); });
    // The comment a reply's chain leads to (a name not in `index` when it leads to none); `looped`
    // is set when the chain comes round to a reply it passed before.
    auto climb = [&list, &index](QString target, bool* looped) {
        QSet<QString> seen;
        // Follows names upward until one is a listed comment. If "r2" answers "r1" and "r1"
        // answers the comment "c1", the climb for "r2" starts at "r1", which is not in the index,
        // moves to "c1", which is, and returns it.
        for (int step = 0; !index.contains(target) && step < kMaxThreadSteps; ++step) {
            if (seen.contains(target)) {
                *looped = true;
                break;
            }
            seen.insert(target);
            // Searches the whole list rather than the collected replies, so a chain can also pass
            // through a "Group" member that is not itself shown as a reply.
            auto up = std::find_if(list.cbegin(), list.cend(), [&target](const AnnotInfo& a) {
                return a.nm == target && !a.inReplyTo.isEmpty();
            });
            if (up == list.cend())
                break;
            target = up->inReplyTo;
        }
        return target;
    };
    // Replies that reply to one another round a loop lead to no comment: the earliest of each
    // loop is listed as a comment of its own (hidden, as replies are, or not), the others as its
    // replies.
    QSet<const AnnotInfo*> promoted;
    // Needs the sorted order and must finish before replies are attached. If "r1" and the later
    // "r2" answer each other, "r1" is met first, found looped and put in the index; the climb for
    // "r2" then stops at "r1" and reports no loop, so "r2" becomes its reply.
    for (const auto& [when, reply] : std::as_const(replies)) {
        Q_UNUSED(when);
        bool looped = false;
        climb(reply->inReplyTo, &looped);
        if (!looped)
            continue;
        index.insert(reply->nm, result.size());
        result.append(Entry{*reply, {}, {}, false});
        promoted.insert(reply);
    }
    for (const auto& [when, reply] : std::as_const(replies)) {
        Q_UNUSED(when);
        // A promoted reply is already an entry; attaching it again would list it twice.
        if (promoted.contains(reply))
            continue;
        bool looped = false;
        const QString target = climb(reply->inReplyTo, &looped);
        if (!index.contains(target))
            continue;
        // The reference holds because nothing is appended to `result` in this pass.
        Entry& entry = result[index.value(target)];
        // A reply with a state is not shown as text but changes its comment. In the "Marked" model
        // any state other than "Marked" removes the mark; otherwise the state becomes the review
        // status, with "None" stored as empty. "Accepted" followed by "None" leaves no status.
        if (!reply->state.isEmpty()) {
            if (reply->stateModel.compare(QLatin1String("Marked"), Qt::CaseInsensitive) == 0)
                entry.marked = reply->state == QLatin1String("Marked");
            else
                entry.status = reply->state == QLatin1String("None") ? QString() : reply->state;
        } else {
            entry.replies.append(*reply);
        }
    }
    return result;
}

// Threads all pages afresh on each call, in ascending page order, and returns copies. Pointers
// into the result last only as long as the caller keeps the list.
QList<CommentsPanel::Entry> CommentsPanel::entries() const
{
    QList<Entry> result;
    for (auto it = m_annots.cbegin(); it != m_annots.cend(); ++it)
        result += pageThreads(it.value(), &CommentsPanel::replyDate);
    return result;
}

// The sets name what is hidden, so a type, author, color or status that turns up for the first
// time is shown. One hidden property is enough to drop a comment, whatever the search finds.
bool CommentsPanel::passes(const Entry& entry) const
{
    const QString type = typeName(entry.info);
    if (m_hiddenTypes.contains(type) || m_hiddenAuthors.contains(entry.info.author)
        || m_hiddenColors.contains(colorKey(entry.info.color)) || m_hiddenStatuses.contains(statusKey(entry.status)))
        return false;
    if (m_search.isEmpty())
        return true;
    auto has = [this](const QString& text) { return text.contains(m_search, Qt::CaseInsensitive); };
    if (has(entry.info.contents) || has(entry.info.author) || has(type))
        return true;
    // A match in one reply keeps the comment, and the card then shows its whole thread.
    return std::any_of(entry.replies.cbegin(), entry.replies.cend(),
                       [&has](const AnnotInfo& reply) { return has(reply.contents) || has(reply.author); });
}

// The title of the group a card belongs to. rebuild compares it with the previous card's title
// alone, so it has to go with the order sortKey gives.
QString CommentsPanel::groupOf(const Entry& entry) const
{
    switch (m_sort) {
    case Author:
        return authorOrNone(entry.info.author);
    case Date: {
        const QDateTime when = parseDate(entry.info.modified);
        return when.isValid() ? QLocale().toString(when.date(), QLocale::LongFormat) : tr("(no date)");
    }
    case Type:
        return typeName(entry.info);
    case Color:
        return colorKey(entry.info.color);
    case Page:
        break;
    }
    return tr("Page %1").arg(entry.info.page + 1);
}

// Keys are compared as text, so numbers are padded to a fixed width.
QString CommentsPanel::sortKey(const Entry& entry) const
{
    switch (m_sort) {
    case Author:
        return entry.info.author.toLower();
    case Date: {
        // Newest first: a fixed-width count down from a point after every four-digit year, so
        // that dates before 1970 sort as the oldest and unreadable dates after every dated one.
        const QDateTime when = parseDate(entry.info.modified);
        // Dated keys start with "0", which puts this key after them.
        if (!when.isValid())
            return QStringLiteral("9999999999999999");
        constexpr qint64 kAfterEveryYear = 400000000000000LL;
        // Later moments give smaller numbers. The start of 1970 gives "0400000000000000" and one
        // day later "0399999913600000", which sorts first.
        return QStringLiteral("%1").arg(kAfterEveryYear - when.toMSecsSinceEpoch(), 16, 10, QLatin1Char('0'));
    }
    case Type:
        return typeName(entry.info).toLower();
    case Color:
        // "No color" begins with a letter, after every "#".
        return colorKey(entry.info.color);
    case Page:
        break;
    }
    // Padding keeps the pages in numeric order: "000002" comes before "000010", whereas a bare
    // "10" would come before "2".
    return QStringLiteral("%1").arg(entry.info.page, 6, 10, QLatin1Char('0'));
}

// Looks for page and name together, as threads are built page by page and a name alone need not be
// unique in the document. The pointer returned points into `all`, which the caller must keep
// alive.
const CommentsPanel::Entry* CommentsPanel::findEntry(const QList<Entry>& all, int page, const QString& name) const
{
    for (const Entry& entry : all) {
        if (entry.info.page == page && entry.info.nm == name)
            return &entry;
    }
    return nullptr;
}

// Refills the tree from the annotations held: thread, filter, sort, group, then restore the
// current comment. Anything that changes the annotations, the filters, the search or the order
// ends here, and item pointers from before the call are dead after it.
void CommentsPanel::rebuild()
{
    // Restoring the selection below runs onSelectionChanged, which must not ask for a jump the
    // user did not make.
    m_rebuilding = true;
    tree->clear();
    // The sorted list holds pointers into this one, so it must stay unchanged until the function
    // ends.
    const QList<Entry> all = m_hasDocument ? entries() : QList<Entry>();
    struct Keyed {
        QString key;
        const Entry* entry;
    };
    QList<Keyed> shown;
    for (const Entry& entry : all) {
        if (passes(entry))
            shown.append({sortKey(entry), &entry});
    }
    // Equal keys fall back to page, then to the top of the rectangle, and last to the order of
    // entries(), which the stable sort keeps.
    std::stable_sort(shown.begin(), shown.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key)
            return a.key < b.key;
        if (a.entry->info.page != b.entry->info.page)
            return a.entry->info.page < b.entry->info.page;
        return a.entry->info.rect.top() < b.entry->info.rect.top();
    });

    QTreeWidgetItem* group = nullptr;
    QString groupTitle;
    int groupCount = 0;
    QTreeWidgetItem* current = nullptr;
    for (const Keyed& keyed : std::as_const(shown)) {
        const Entry& entry = *keyed.entry;
        const QString title = groupOf(entry);
        // A group ends where the title changes from one card to the next, which works because the
        // cards are already sorted.
        if (!group || title != groupTitle) {
            group = new QTreeWidgetItem(tree);
            // Enabled but not selectable, so a header cannot become part of the selection.
            group->setFlags(Qt::ItemIsEnabled);
            group->setData(0, CardKindRole, kHeaderKind);
            group->setExpanded(true);
            groupTitle = title;
            groupCount = 0;
        }
        ++groupCount;
        // The title is written again with each card, so after the group's last card it carries the
        // full count.
        group->setText(0, QStringLiteral("%1 (%2)").arg(title, QString::number(groupCount)));

        const QString type = typeName(entry.info);
        QStringList meta;
        // In page order the group title already names the page.
        if (m_sort != Page)
            meta << tr("Page %1").arg(entry.info.page + 1);
        if (!entry.status.isEmpty())
            meta << tr("Status: ") + entry.status;
        if (entry.marked)
            meta << tr("\u2713 Marked");
        if (!entry.replies.isEmpty())
            meta << tr("%1 repl%2").arg(entry.replies.size()).arg(entry.replies.size() == 1 ? "y" : "ies");
        auto* card = new QTreeWidgetItem(group);
        card->setData(0, CardPageRole, entry.info.page);
        card->setData(0, CardNameRole, entry.info.nm);
        card->setData(0, CardKindRole, kCommentKind);
        card->setData(0, CardHeadingRole, type + kDot + authorOrNone(entry.info.author));
        card->setData(0, CardContentsRole, entry.info.contents);
        card->setData(0, CardMetaRole, meta.join(kDot));
        card->setData(0, CardColorRole, entry.info.color);
        card->setData(0, CardDateRole, shortDate(entry.info.modified));
        // The delegate does not paint this text for a card; Qt's own type-to-find in the tree
        // matches against it.
        card->setText(0, type + QLatin1Char(' ') + entry.info.contents);
        for (const AnnotInfo& reply : entry.replies) {
            auto* item = new QTreeWidgetItem(card);
            item->setData(0, CardPageRole, reply.page);
            // The reply's own name, used for editing it; its parent item carries the comment's
            // name.
            item->setData(0, CardNameRole, reply.nm);
            item->setData(0, CardKindRole, kReplyKind);
            item->setData(0, CardHeadingRole, authorOrNone(reply.author) + tr(" replied"));
            item->setData(0, CardContentsRole, reply.contents);
            item->setData(0, CardDateRole, shortDate(reply.modified));
            item->setText(0, tr("Reply ") + reply.contents);
        }
        card->setExpanded(true);
        // Finds the current comment again by page and name, since the item that stood for it is
        // gone.
        if (!m_currentName.isEmpty() && entry.info.page == m_currentPage && entry.info.nm == m_currentName)
            current = card;
    }
    if (current) {
        tree->setCurrentItem(current);
        tree->scrollToItem(current);
    } else {
        // The current comment was removed or is filtered out. Forgetting it disables the action
        // row, so no request can go to a comment the user does not see.
        m_currentName.clear();
        m_currentPage = -1;
    }

    if (!m_hasDocument)
        statusLabel->setText(tr("No document open"));
    else if (all.isEmpty())
        statusLabel->setText(tr("No comments yet. Use the Comment tools to add some."));
    else if (shown.size() == all.size())
        statusLabel->setText(tr("%1 comment%2").arg(all.size()).arg(all.size() == 1 ? "" : "s"));
    else
        statusLabel->setText(tr("%1 of %2 comments shown").arg(shown.size()).arg(all.size()));
    // Counts the filters alone; a search that hides comments shows in the status text instead.
    const bool someHidden = !m_hiddenTypes.isEmpty() || !m_hiddenAuthors.isEmpty() || !m_hiddenColors.isEmpty()
        || !m_hiddenStatuses.isEmpty();
    filterButton->setToolTip(someHidden ? tr("Filter comments (some are hidden)") : tr("Filter comments"));
    filterButton->setDown(false);
    m_rebuilding = false;
    updateButtons();
}

// Brings the action row in line with the current comment. Mark and status come from the threaded
// annotations, not from the buttons, so a request changes them only once updated annotations have
// been handed in.
void CommentsPanel::updateButtons()
{
    actionBox->setEnabled(!m_currentName.isEmpty());
    const QList<Entry> all = entries();
    const Entry* entry = m_currentName.isEmpty() ? nullptr : findEntry(all, m_currentPage, m_currentName);
    markButton->setChecked(entry && entry->marked);
    const QString status = entry ? entry->status : QString();
    statusButton->setText(status.isEmpty() ? tr("Set status") : tr("Status: ") + status);
}

void CommentsPanel::fillFilterMenu()
{
    filterMenu->clear();
    const bool someHidden = !m_hiddenTypes.isEmpty() || !m_hiddenAuthors.isEmpty() || !m_hiddenColors.isEmpty()
        || !m_hiddenStatuses.isEmpty();
    QAction* showAll = filterMenu->addAction(tr("Show all comments"), this, &CommentsPanel::clearFilters);
    showAll->setEnabled(someHidden);
    filterMenu->addSeparator();
    const QList<Entry> all = m_hasDocument ? entries() : QList<Entry>();
    struct Category {
        QString title;
        QString key;
        const QSet<QString>* hidden;
    };
    const Category categories[] = {
        {tr("Type"), QStringLiteral("type"), &m_hiddenTypes},
        {tr("Reviewer"), QStringLiteral("author"), &m_hiddenAuthors},
        {tr("Color"), QStringLiteral("color"), &m_hiddenColors},
        {tr("Status"), QStringLiteral("status"), &m_hiddenStatuses},
    };
    for (const Category& category : categories) {
        QStringList values;
        // The five review states are offered even when no comment has them; removing duplicates
        // below takes care of those that occur.
        if (category.key == QLatin1String("status"))
            values << QStringLiteral("None") << QStringLiteral("Accepted") << QStringLiteral("Cancelled")
                   << QStringLiteral("Completed") << QStringLiteral("Rejected");
        // The values come from all comments rather than those shown; otherwise a hidden value
        // would vanish from the menu and could not be switched back on.
        for (const Entry& entry : all) {
            if (category.key == QLatin1String("type"))
                values << typeName(entry.info);
            else if (category.key == QLatin1String("author"))
                values << entry.info.author;
            else if (category.key == QLatin1String("color"))
                values << colorKey(entry.info.color);
            else
                values << statusKey(entry.status);
        }
        values.removeDuplicates();
        std::sort(values.begin(), values.end(),
                  [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
        QMenu* sub = filterMenu->addMenu(category.title);
        sub->setEnabled(!values.isEmpty());
        for (const QString& value : std::as_const(values)) {
            // An empty author is labelled "(none)", while the filter still gets the empty text it
            // has to match.
            QAction* action = sub->addAction(value.isEmpty() ? tr("(none)") : value);
            action->setCheckable(true);
            action->setChecked(!category.hidden->contains(value));
            // "No color" is not a color name and gets no swatch.
            if (category.key == QLatin1String("color") && QColor::isValidColorName(value)) {
                QPixmap swatch(14, 14);
                swatch.fill(QColor::fromString(value));
                action->setIcon(QIcon(swatch));
            }
            // The handler outlives this function and its list of categories, so it captures copies
            // of the key and the value. It is connected after setChecked, which would otherwise
            // already run the filter.
            const QString key = category.key;
            connect(action, &QAction::toggled, this, [this, key, value](bool on) { setFilter(key, value, on); });
        }
    }
}

void CommentsPanel::onSelectionChanged()
{
    QTreeWidgetItem* item = tree->currentItem();
    // The current item need not be selected, for instance after it was deselected or the selection
    // was cleared; the remembered comment then stays as it is.
    if (item && item->isSelected() && item->data(0, CardKindRole).toInt() != kHeaderKind) {
        // A selected reply stands for its comment, so answers, status, mark and deletion apply to
        // the thread.
        QTreeWidgetItem* card = item->data(0, CardKindRole).toInt() == kReplyKind ? item->parent() : item;
        m_currentPage = card->data(0, CardPageRole).toInt();
        m_currentName = card->data(0, CardNameRole).toString();
        if (!m_rebuilding)
            emit jumpTo(m_currentPage, m_currentName);
    }
    updateButtons();
}

// Forgets the current comment in either case. Closing also drops the annotations; opening keeps
// those held until setComments replaces them.
void CommentsPanel::setHasDocument(bool open)
{
    m_hasDocument = open;
    if (!open)
        m_annots.clear();
    m_currentName.clear();
    m_currentPage = -1;
    rebuild();
}

void CommentsPanel::setComments(const QMap<int, QList<AnnotInfo>>& comments)
{
    // The current comment survives if the new lists still hold it and the filters let it through.
    m_annots = comments;
    rebuild();
}

void CommentsPanel::setPageComments(int page, const QList<AnnotInfo>& list)
{
    // A page that has become empty is taken out of the map instead of being kept with an empty
    // list.
    if (list.isEmpty())
        m_annots.remove(page);
    else
        m_annots.insert(page, list);
    rebuild();
}

// Returns an empty name and sets the page to -1 once a rebuild has found no current comment;
// `page` may be null.
QString CommentsPanel::currentComment(int* page) const
{
    if (page)
        *page = m_currentPage;
    return m_currentName;
}

// Call this before handing in the list with the new name, or the rebuild will look for the old one
// and lose the current comment. The tree's items keep the old name until then.
void CommentsPanel::renamed(int page, const QString& from, const QString& to)
{
    if (page == m_currentPage && from == m_currentName)
        m_currentName = to;
}

// Selects a comment from code without emitting jumpTo. If it has no card, because it is filtered
// out or unknown, the selection stays as it was.
void CommentsPanel::selectComment(int page, const QString& name)
{
    m_rebuilding = true;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem* card = group->child(c);
            if (card->data(0, CardPageRole).toInt() == page && card->data(0, CardNameRole).toString() == name) {
                tree->setCurrentItem(card);
                tree->scrollToItem(card);
                // Set here as well, because no selection signal comes when the card was already
                // the selected one.
                m_currentPage = page;
                m_currentName = name;
            }
        }
    }
    m_rebuilding = false;
    updateButtons();
}

QStringList CommentsPanel::selectedNames() const
{
    QStringList names;
    for (QTreeWidgetItem* item : tree->selectedItems()) {
        // Selected replies are skipped; only whole comments are reported.
        if (item->data(0, CardKindRole).toInt() == kCommentKind)
            names << item->data(0, CardNameRole).toString();
    }
    return names;
}

// As selectedNames, but with the page, which is needed to tell apart equal names on different
// pages.
QList<std::pair<int, QString>> CommentsPanel::selectedComments() const
{
    QList<std::pair<int, QString>> chosen;
    for (QTreeWidgetItem* item : tree->selectedItems()) {
        if (item->data(0, CardKindRole).toInt() == kCommentKind)
            chosen.append({item->data(0, CardPageRole).toInt(), item->data(0, CardNameRole).toString()});
    }
    return chosen;
}

void CommentsPanel::setSearch(const QString& text)
{
    // Goes through the field so that its textChanged handler trims the text and rebuilds. Setting
    // the text it already has emits nothing and rebuilds nothing.
    searchField->setText(text);
}

void CommentsPanel::setSort(Sort sort)
{
    m_sort = sort;
    rebuild();
}

// Shows or hides one value of a category; false for an unknown key, in which case nothing changes.
// Values must be spelled as the menu passes them: "None" for no status, the empty text for no
// author.
bool CommentsPanel::setFilter(const QString& key, const QString& value, bool shown)
{
    QSet<QString>* set = nullptr;
    QString item = value;
    if (key == QLatin1String("type"))
        set = &m_hiddenTypes;
    else if (key == QLatin1String("author"))
        set = &m_hiddenAuthors;
    else if (key == QLatin1String("status"))
        set = &m_hiddenStatuses;
    else if (key == QLatin1String("color")) {
        set = &m_hiddenColors;
        // Brings any valid spelling into the form passes compares: "red" becomes "#FF0000". "No
        // color" is not a valid name and is kept as given.
        if (QColor::isValidColorName(value))
            item = colorKey(QColor::fromString(value));
    }
    if (!set)
        return false;
    if (shown)
        set->remove(item);
    else
        set->insert(item);
    rebuild();
    return true;
}

// Empties the sets directly so that one rebuild serves them all. The search text stays in force.
void CommentsPanel::clearFilters()
{
    m_hiddenTypes.clear();
    m_hiddenAuthors.clear();
    m_hiddenColors.clear();
    m_hiddenStatuses.clear();
    rebuild();
}

// Selects the nth card from 1, counted across groups and without replies. With groups of 2 and 3
// cards, 4 is the second card of the second group. Unlike selectComment it leaves the flag unset,
// so the selection asks for a jump as a click would. False when there is no such card.
bool CommentsPanel::selectVisible(int n)
{
    int count = 0;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int c = 0; c < group->childCount(); ++c) {
            if (++count == n) {
                tree->clearSelection();
                tree->setCurrentItem(group->child(c));
                group->child(c)->setSelected(true);
                return true;
            }
        }
    }
    return false;
}

void CommentsPanel::replyToCurrent(const QString& text)
{
    if (!m_currentName.isEmpty() && !text.isEmpty())
        emit replyRequested(m_currentPage, m_currentName, text);
}

// Only asks for the change; "Review" names the state model, which makes pageThreads read the state
// as a status and not as a mark.
void CommentsPanel::setStatusOfCurrent(const QString& state)
{
    if (!m_currentName.isEmpty())
        emit statusRequested(m_currentPage, m_currentName, state, QStringLiteral("Review"));
}

void CommentsPanel::toggleMarkOfCurrent()
{
    if (m_currentName.isEmpty())
        return;
    // The new state is worked out from the annotations, because the click has already flipped the
    // button's own check.
    const QList<Entry> all = entries();
    const Entry* entry = findEntry(all, m_currentPage, m_currentName);
    emit statusRequested(m_currentPage, m_currentName,
                         entry && entry->marked ? QStringLiteral("Unmarked") : QStringLiteral("Marked"),
                         QStringLiteral("Marked"));
}

void CommentsPanel::sendReply()
{
    const QString text = replyField->text().trimmed();
    // Text of blanks alone is trimmed to nothing and sends no reply, but the field is cleared all
    // the same.
    replyField->clear();
    replyToCurrent(text);
}

void CommentsPanel::deleteCurrent()
{
    if (!m_currentName.isEmpty())
        emit deleteRequested(m_currentPage, m_currentName);
}

// The tree as plain text: group titles in brackets, cards indented by two spaces, replies by four.
// Filters, search and order are reflected because the lines are read from the items.
QStringList CommentsPanel::visibleLines() const
{
    QStringList lines;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        lines << QLatin1Char('[') + group->text(0) + QLatin1Char(']');
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem* card = group->child(c);
            // Card contents are cut to 40 characters and their line breaks become spaces, which
            // keeps each card on one line; replies are given in full.
            QString contents = card->data(0, CardContentsRole).toString().left(40);
            contents.replace(QLatin1Char('\n'), QLatin1Char(' '));
            lines << QStringLiteral("  %1 | %2 | %3")
                         .arg(card->data(0, CardHeadingRole).toString(), contents,
                              card->data(0, CardMetaRole).toString());
            for (int r = 0; r < card->childCount(); ++r) {
                QTreeWidgetItem* reply = card->child(r);
                // One line per reply: a line break in it is written as a backslash and "n".
                QString text = reply->data(0, CardContentsRole).toString();
                text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
                lines << QStringLiteral("    %1: %2").arg(reply->data(0, CardHeadingRole).toString(), text);
            }
        }
    }
    return lines;
}

void CommentsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Card heights depend on the wrapping width, so the items must be measured again; otherwise
    // they would keep the heights of the old width.
    tree->doItemsLayout();
}

bool CommentsPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Delete in the card tree deletes the current comment's thread, as the button does; it is
    // taken before any window-wide Delete shortcut.
    if (watched == tree && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Delete with a modifier goes on as usual. The filter sits on the tree alone, so Delete
        // typed in the reply field still edits text.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            // Accepting the ShortcutOverride makes Qt deliver the key as an ordinary KeyPress
            // instead of firing a shortcut. The deletion waits for that KeyPress, so one press of
            // the key asks for it once.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                deleteCurrent();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
