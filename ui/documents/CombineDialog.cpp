/*
 * Shows a list of inputs the user can put in order and gives that order back as data. The list
 * widget is the only store: addRow writes the path and document id into an item, dragging or the
 * move buttons reorder the items, and inputs() reads them back from top to bottom. Combine and
 * Cancel only close the dialog with their result, so the caller starts the work itself from
 * inputs().
 */
#include "CombineDialog.h"

#include "Icons.h"
#include "ListRows.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// One above Qt::UserRole, which holds the path; addRow and inputs() must agree on both roles.
constexpr int kDocumentRole = Qt::UserRole + 1;

} // namespace

CombineDialog::CombineDialog(std::function<QStringList()> askPaths, QWidget* parent)
    : QDialog(parent), askPaths(std::move(askPaths))
{
    setWindowTitle(tr("Combine files"));
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Files are combined in this order (drag to change it):")));

    auto* row = new QHBoxLayout;
    list = new QListWidget;
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    row->addWidget(list, 1);
    auto* buttons = new QVBoxLayout;
    addButton = new QPushButton(Icons::get(QStringLiteral("open")), tr("Add files…"));
    removeButton = new QPushButton(tr("Remove"));
    upButton = new QPushButton(tr("Move up"));
    downButton = new QPushButton(tr("Move down"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press one
    // of these instead of Combine.
    for (QPushButton* button : {addButton, removeButton, upButton, downButton}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);

    auto* box = new QDialogButtonBox;
    combineButton = box->addButton(tr("Combine"), QDialogButtonBox::AcceptRole);
    // The application's style sheet draws the "Primary" button as the main one.
    combineButton->setObjectName(QStringLiteral("Primary"));
    box->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(box);

    connect(addButton, &QPushButton::clicked, this, &CombineDialog::addFiles);
    connect(removeButton, &QPushButton::clicked, this, &CombineDialog::removeCurrent);
    connect(upButton, &QPushButton::clicked, this, [this] { moveCurrentRow(list, -1); });
    connect(downButton, &QPushButton::clicked, this, [this] { moveCurrentRow(list, 1); });
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CombineDialog::addRow(const QString& text, const Input& input, bool tip)
{
    // Constructing the item with the list as parent appends it and makes the list its owner.
    auto* item = new QListWidgetItem(text, list);
    item->setData(Qt::UserRole, input.path);
    item->setData(kDocumentRole, input.docId);
    if (tip)
        item->setToolTip(input.path);
}

QList<CombineDialog::Input> CombineDialog::inputs() const
{
    QList<Input> rows;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        rows.append({item->data(Qt::UserRole).toString(), item->data(kDocumentRole).toInt()});
    }
    return rows;
}

void CombineDialog::addFiles()
{
    // An empty answer adds no row. Paths are not compared with the rows present, so a file picked
    // twice is listed twice.
    for (const QString& path : askPaths())
        addRow(QFileInfo(path).fileName(), {path, 0}, true);
}

void CombineDialog::removeCurrent()
{
    // Deleting an item also takes it out of its list widget; without a current row the pointer is
    // null and delete does nothing.
    delete list->currentItem();
}

