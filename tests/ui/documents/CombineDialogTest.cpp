/*
 * Drives the combine dialog with no real file chooser: the callback given to its constructor
 * returns a list that the test sets beforehand. Button clicks and direct calls change the rows,
 * which are then read back as shown texts and through inputs(), which gives paths and document ids
 * in row order.
 */
#include "CombineDialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class CombineList : public ::testing::Test {
protected:
    // The callback reads the list when it is called, not when the dialog is built, so a test can
    // set new paths before each click.
    CombineList()
        : dialog([this] { return next; })
    {
    }

    QStringList texts() const
    {
        QStringList rows;
        for (int i = 0; i < dialog.list->count(); ++i)
            rows << dialog.list->item(i)->text();
        return rows;
    }

    // Must stay declared before the dialog: members are destroyed in reverse order, so the list
    // outlives the dialog whose callback reads it.
    QStringList next;
    CombineDialog dialog;
};

TEST_F(CombineList, AddAppendsEachFileWithItsPath)
{
    dialog.addRow(QStringLiteral("Current"), {QStringLiteral("/docs/current.pdf"), 7}, false);
    next = {QStringLiteral("/one/a.pdf"), QStringLiteral("/two/b.pdf")};
    QTest::mouseClick(dialog.addButton, Qt::LeftButton);
    ASSERT_EQ(texts(), QStringList({"Current", "a.pdf", "b.pdf"}));
    const QListWidgetItem* added = dialog.list->item(2);
    EXPECT_EQ(added->data(Qt::UserRole).toString(), QStringLiteral("/two/b.pdf"));
    EXPECT_EQ(added->toolTip(), QStringLiteral("/two/b.pdf"));
    // A row added with false has no tooltip, yet its path still comes out of inputs().
    EXPECT_TRUE(dialog.list->item(0)->toolTip().isEmpty());
    const QList<CombineDialog::Input> inputs = dialog.inputs();
    ASSERT_EQ(inputs.size(), 3);
    EXPECT_EQ(inputs.at(0).path, QStringLiteral("/docs/current.pdf"));
    EXPECT_EQ(inputs.at(0).docId, 7);
    // A row made from a chosen file has document id 0; the first row keeps the 7 it was given.
    EXPECT_EQ(inputs.at(1).docId, 0);
    // A cancelled file question adds nothing.
    next.clear();
    QTest::mouseClick(dialog.addButton, Qt::LeftButton);
    EXPECT_EQ(dialog.list->count(), 3);
}

TEST_F(CombineList, ButtonsMoveAndRemoveTheCurrentRowOnly)
{
    next = {QStringLiteral("/a.pdf"), QStringLiteral("/b.pdf"), QStringLiteral("/c.pdf")};
    dialog.addFiles();
    struct Step {
        const char* name;
        int current;            // -1: no current row
        QPushButton* button;
        QStringList rows;
        // -2: the current row afterwards is not checked.
        int currentAfter;
    };
    // The steps share one list, so their order matters: moving the first row down gives b, a, c;
    // moving the last row up then gives b, c, a; removing row 1 leaves b, a.
    const Step steps[] = {
        {"remove without a current row", -1, dialog.removeButton, {"a.pdf", "b.pdf", "c.pdf"}, -1},
        {"up without a current row", -1, dialog.upButton, {"a.pdf", "b.pdf", "c.pdf"}, -1},
        {"up on the first row", 0, dialog.upButton, {"a.pdf", "b.pdf", "c.pdf"}, 0},
        {"down on the last row", 2, dialog.downButton, {"a.pdf", "b.pdf", "c.pdf"}, 2},
        {"down on the first row", 0, dialog.downButton, {"b.pdf", "a.pdf", "c.pdf"}, 1},
        {"up on the last row", 2, dialog.upButton, {"b.pdf", "c.pdf", "a.pdf"}, 1},
        {"remove the middle row", 1, dialog.removeButton, {"b.pdf", "a.pdf"}, -2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Set before every click, so no step depends on the selection the last one left; -1 clears
        // it.
        dialog.list->setCurrentRow(s.current);
        QTest::mouseClick(s.button, Qt::LeftButton);
        EXPECT_EQ(texts(), s.rows);
        if (s.currentAfter != -2) {
            EXPECT_EQ(dialog.list->currentRow(), s.currentAfter);
        }
    }
    // The paths go with their rows.
    EXPECT_EQ(dialog.inputs().at(1).path, QStringLiteral("/a.pdf"));
}

TEST_F(CombineList, CombineIsThePrimaryButtonAndAccepts)
{
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Combine files"));
    EXPECT_EQ(dialog.size(), QSize(560, 420));
    EXPECT_EQ(dialog.combineButton->objectName(), QStringLiteral("Primary"));
    EXPECT_EQ(dialog.combineButton->text(), QStringLiteral("Combine"));
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->buttonRole(dialog.combineButton), QDialogButtonBox::AcceptRole);
    EXPECT_EQ(dialog.list->dragDropMode(), QAbstractItemView::InternalMove);
    QStringList labels;
    for (QPushButton* button : {dialog.addButton, dialog.removeButton, dialog.upButton, dialog.downButton})
        labels << button->text();
    EXPECT_EQ(labels, QStringList({"Add files…", "Remove", "Move up", "Move down"}));
    // show() returns at once, where exec() would block before the click.
    dialog.show();
    QTest::mouseClick(dialog.combineButton, Qt::LeftButton);
    // The result starts as Rejected, so Accepted can only come from the click.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
