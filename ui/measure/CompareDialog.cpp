/*
 * Fills two lists from the same open tabs and later turns a list's current entry back into a tab,
 * through the index stored as that entry's data.
 */
#include "CompareDialog.h"

#include "DocumentTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

CompareDialog::CompareDialog(const QList<DocumentTab*>& tabs, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Compare Files"));
    setModal(true);
    auto* form = new QFormLayout(this);
    // The widgets are created without a parent; the form's addRow gives them to the dialog, which
    // then deletes them.
    oldBox = new QComboBox;
    oldBox->setObjectName(QStringLiteral("CompareOld"));
    newBox = new QComboBox;
    newBox->setObjectName(QStringLiteral("CompareNew"));
    for (DocumentTab* tab : tabs) {
        // The entry carries the tab's place in m_tabs.
        const int index = int(m_tabs.size());
        // A guarded pointer turns null when its tab is destroyed, while its slot stays, so the
        // stored indexes remain right.
        m_tabs << tab;
        oldBox->addItem(tab->title(), index);
        newBox->addItem(tab->title(), index);
    }
    // Comes after the tabs: with none open it is row 0, where both lists then start.
    oldBox->addItem(tr("Choose a file…"), -1);
    newBox->addItem(tr("Choose a file…"), -1);
    oldBox->setCurrentIndex(0);
    // With two documents or more the new one is the second.
    newBox->setCurrentIndex(newBox->count() > 2 ? 1 : 0);
    form->addRow(tr("Old file:"), oldBox);
    form->addRow(tr("New file:"), newBox);

    imagesBox = new QCheckBox(tr("Also compare images and graphics"));
    imagesBox->setChecked(true);
    form->addRow(imagesBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    compareButton = buttons->addButton(tr("Compare"), QDialogButtonBox::AcceptRole);
    compareButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

DocumentTab* CompareDialog::chosenTab(const QComboBox* list) const
{
    // A null list gives -1, the same as the "Choose a file…" entry.
    const int index = list ? list->currentData().toInt() : -1;
    return index >= 0 && index < m_tabs.size() ? m_tabs.at(index).data() : nullptr;
}
