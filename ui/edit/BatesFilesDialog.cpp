/*
 * Lets the user gather PDF paths, put them in order and type a suffix. The list widget is the only
 * store: addFiles puts the full path into each row's data beside the file name it shows, and
 * files() reads the rows back from top to bottom, so dragging, moving and removing rows need no
 * bookkeeping of their own. The caller reads files() and suffix() once accept() has let the dialog
 * close.
 */
#include "BatesFilesDialog.h"

#include "ListRows.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

BatesFilesDialog::BatesFilesDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Bates Numbering: several files"));
    resize(620, 380);
    auto* layout = new QVBoxLayout(this);

    auto* row = new QHBoxLayout;
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("BatesFiles"));
    // A dragged row takes its data along, so the path stays with the name.
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    row->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(tr("Add files…"));
    auto* remove = new QPushButton(tr("Remove"));
    auto* up = new QPushButton(tr("Move up"));
    auto* down = new QPushButton(tr("Move down"));
    for (QPushButton* button : {add, remove, up, down})
        buttons->addWidget(button);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);

    auto* form = new QFormLayout;
    m_suffix = new QLineEdit(QStringLiteral("_Bates"));
    form->addRow(tr("Save each as its name plus:"), m_suffix);
    layout->addLayout(form);

    auto* hint = new QLabel(tr("Numbers continue from one file to the next, in this order. Each numbered file is saved "
                               "next to its original, which is left as it is. Next you choose the number's look and "
                               "start."));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Ok)->setText(tr("Next…"));
    layout->addWidget(box);

    // The button only asks; accept() decides whether the dialog closes.
    connect(box, &QDialogButtonBox::accepted, this, &BatesFilesDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &BatesFilesDialog::reject);
    connect(add, &QPushButton::clicked, this, [this] {
        // A cancelled file dialog returns an empty list, which adds nothing.
        addFiles(QFileDialog::getOpenFileNames(this, windowTitle(), QString(), tr("PDF files (*.pdf)")));
    });
    // Deleting an item also takes it out of its list. Without a current row this deletes null,
    // which does nothing.
    connect(remove, &QPushButton::clicked, this, [this] { delete m_list->currentItem(); });
    connect(up, &QPushButton::clicked, this, [this] { moveCurrentRow(m_list, -1); });
    connect(down, &QPushButton::clicked, this, [this] { moveCurrentRow(m_list, 1); });
}

void BatesFilesDialog::addFiles(const QList<QString>& paths)
{
    for (const QString& path : paths) {
        // Passing the list as parent appends the item and hands over its ownership. Files of the
        // same name from different folders look alike here; the tooltip tells them apart.
        auto* item = new QListWidgetItem(QFileInfo(path).fileName(), m_list);
        item->setData(Qt::UserRole, path);
        item->setToolTip(QDir::toNativeSeparators(path));
    }
}

QList<QString> BatesFilesDialog::files() const
{
    QList<QString> paths;
    for (int i = 0; i < m_list->count(); ++i)
        paths << m_list->item(i)->data(Qt::UserRole).toString();
    return paths;
}

QString BatesFilesDialog::suffix() const
{
    return m_suffix->text().trimmed();
}

void BatesFilesDialog::accept()
{
    // The copies go next to their originals, so without a suffix a copy would have its original's
    // own name.
    if (m_list->count() == 0 || suffix().isEmpty())
        return;
    QDialog::accept();
}

