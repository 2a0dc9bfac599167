/*
 * Shows a list of embedded files with Open and Save buttons, and turns the user's choice into a
 * signal carrying a list position. setAttachments rebuilds the rows and stores each file's
 * position in the row's user data; the buttons and row activation read it back from there. A
 * position of -1 marks the row shown when there are no files, and code that emits or draws icons
 * checks for it. Positions refer to the latest list given, so a receiver must look them up in that
 * same list.
 */
#include "AttachmentsPanel.h"

#include "Icons.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

AttachmentsPanel::AttachmentsPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Created without a parent; adding it to the column layout below makes the panel its owner.
    // The buttons come to belong to the bar in the same way.
    bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 4);
    auto button = [this, row](const QString& text, const QString& tip) {
        auto* b = new QToolButton;
        b->setText(text);
        b->setToolTip(tip);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->addWidget(b);
        return b;
    };
    openButton = button(tr("Open"), tr("Open the attachment (asks first)"));
    saveButton = button(tr("Save"), tr("Save the attachment as a file"));
    row->addStretch(1);

    list = new QTreeWidget;
    list->setColumnCount(2);
    list->setHeaderLabels({tr("Name"), tr("Size")});
    list->setRootIsDecorated(false);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    column->addWidget(bar);
    column->addWidget(list, 1);

    // The inert row of an empty list carries -1, so nothing is asked for it.
    auto emitFor = [this](void (AttachmentsPanel::*signal)(int)) {
        const int index = currentIndex();
        if (index >= 0)
            emit(this->*signal)(index);
    };
    connect(openButton, &QToolButton::clicked, this, [emitFor] { emitFor(&AttachmentsPanel::openRequested); });
    connect(saveButton, &QToolButton::clicked, this, [emitFor] { emitFor(&AttachmentsPanel::saveRequested); });
    connect(list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const int index = item ? item->data(0, Qt::UserRole).toInt() : -1;
        if (index >= 0)
            emit openRequested(index);
    });

    applyIcons();
    // Needs the list and the bar to exist. It leaves the panel in its state without a document:
    // one blank row and disabled buttons.
    setAttachments({}, false);
}

// 1536 bytes gives 1.50 KiB, with the decimal sign of the user's locale. A negative size counts as
// unknown.
QString AttachmentsPanel::sizeText(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("?");
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeIecFormat);
}

void AttachmentsPanel::setAttachments(const QList<AttachmentInfo>& files, bool hasDocument)
{
    list->clear();
    const QIcon icon = Icons::get(QStringLiteral("attachment"));
    for (int i = 0; i < files.size(); ++i) {
        const AttachmentInfo& file = files.at(i);
        auto* item = new QTreeWidgetItem(list);
        item->setText(0, file.name.isEmpty() ? tr("(no name)") : file.name);
        item->setText(1, sizeText(file.size));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(0, Qt::UserRole, i);
        // A file without a description shows its name as the tip, which helps when the column cuts
        // the name short.
        const QString tip = file.description.isEmpty() ? file.name : file.description;
        item->setToolTip(0, tip);
        item->setToolTip(1, tip);
        item->setIcon(0, icon);
    }
    if (files.isEmpty()) {
        auto* item = new QTreeWidgetItem(list);
        item->setText(0, hasDocument ? tr("This document has no attachments.") : QString());
        item->setData(0, Qt::UserRole, -1);
        item->setFlags(Qt::NoItemFlags);
    } else {
        // With a current row set, the buttons have a file to act on at once.
        list->setCurrentItem(list->topLevelItem(0));
    }
    bar->setEnabled(!files.isEmpty());
}

// The inert row stores -1 itself, so it gives the same answer as having no current row.
int AttachmentsPanel::currentIndex() const
{
    const QTreeWidgetItem* item = list->currentItem();
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

void AttachmentsPanel::applyIcons()
{
    openButton->setIcon(Icons::get(QStringLiteral("openExternal")));
    saveButton->setIcon(Icons::get(QStringLiteral("save")));
    const QIcon icon = Icons::get(QStringLiteral("attachment"));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        // The inert row is passed over, so it stays without an icon.
        QTreeWidgetItem* item = list->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() >= 0)
            item->setIcon(0, icon);
    }
}
