#include "AttachmentsPanel.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

AttachmentInfo file(const QString& name, qint64 size, const QString& description = QString())
{
    AttachmentInfo info;
    info.name = name;
    info.size = size;
    info.description = description;
    return info;
}

QStringList column(const QTreeWidget* list, int c)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(c);
    return texts;
}

} // namespace

// Each row shows the name (or "(no name)") and the size in units of 1024; a size the engine could
// not tell is "?"; the tool tip is the description, else the name.
TEST(AttachmentsPanel, RowsShowNamesSizesAndTips)
{
    AttachmentsPanel panel;
    panel.setAttachments({file("report.docx", 1536, "Quarterly report"), file("", 10), file("broken.bin", -1),
                          file("big.iso", 5LL * 1024 * 1024 * 1024)},
                         true);
    EXPECT_EQ(column(panel.list, 0), (QStringList{"report.docx", "(no name)", "broken.bin", "big.iso"}));
    const QLocale locale;
    EXPECT_EQ(column(panel.list, 1),
              (QStringList{locale.formattedDataSize(1536, 2, QLocale::DataSizeIecFormat),
                           locale.formattedDataSize(10, 2, QLocale::DataSizeIecFormat), "?",
                           locale.formattedDataSize(5LL * 1024 * 1024 * 1024, 2, QLocale::DataSizeIecFormat)}));
    EXPECT_EQ(AttachmentsPanel::sizeText(1536), QStringLiteral("1.50 KiB"));
    EXPECT_EQ(panel.list->topLevelItem(0)->toolTip(0), QStringLiteral("Quarterly report"));
    EXPECT_EQ(panel.list->topLevelItem(2)->toolTip(0), QStringLiteral("broken.bin"));
    EXPECT_EQ(panel.currentIndex(), 0);
    EXPECT_TRUE(panel.bar->isEnabled());

    // A file whose size is unknown can still be chosen.
    QSignalSpy saves(&panel, &AttachmentsPanel::saveRequested);
    panel.list->setCurrentItem(panel.list->topLevelItem(2));
    panel.saveButton->click();
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves.at(0).at(0).toInt(), 2);
}

// Without files one inert row: the sentence with a document, blank without; the buttons are
// disabled and activating the row asks for nothing.
TEST(AttachmentsPanel, EmptyListIsInert)
{
    AttachmentsPanel panel;
    QSignalSpy opens(&panel, &AttachmentsPanel::openRequested);
    QSignalSpy saves(&panel, &AttachmentsPanel::saveRequested);
    for (const bool hasDocument : {true, false}) {
        panel.setAttachments({}, hasDocument);
        ASSERT_EQ(panel.list->topLevelItemCount(), 1);
        QTreeWidgetItem* row = panel.list->topLevelItem(0);
        EXPECT_EQ(row->text(0), hasDocument ? QStringLiteral("This document has no attachments.") : QString());
        EXPECT_FALSE(row->flags() & Qt::ItemIsEnabled);
        EXPECT_FALSE(row->flags() & Qt::ItemIsSelectable);
        EXPECT_FALSE(panel.bar->isEnabled());
        EXPECT_EQ(panel.currentIndex(), -1);
        emit panel.list->itemActivated(row, 0);
        panel.openButton->click();
        panel.saveButton->click();
    }
    EXPECT_EQ(opens.size(), 0);
    EXPECT_EQ(saves.size(), 0);
}

// The index sent is the file's list position, also when names repeat; activating a row opens it.
TEST(AttachmentsPanel, EmitsListPositionsEvenForRepeatedNames)
{
    AttachmentsPanel panel;
    panel.setAttachments({file("same.txt", 1), file("same.txt", 2), file("same.txt", 3)}, true);
    QSignalSpy opens(&panel, &AttachmentsPanel::openRequested);
    QSignalSpy saves(&panel, &AttachmentsPanel::saveRequested);
    for (int i : {2, 1, 0}) {
        panel.list->setCurrentItem(panel.list->topLevelItem(i));
        panel.openButton->click();
        panel.saveButton->click();
    }
    emit panel.list->itemActivated(panel.list->topLevelItem(1), 0);
    ASSERT_EQ(opens.size(), 4);
    ASSERT_EQ(saves.size(), 3);
    EXPECT_EQ(opens.at(0).at(0).toInt(), 2);
    EXPECT_EQ(opens.at(1).at(0).toInt(), 1);
    EXPECT_EQ(opens.at(2).at(0).toInt(), 0);
    EXPECT_EQ(saves.at(0).at(0).toInt(), 2);
    EXPECT_EQ(saves.at(2).at(0).toInt(), 0);
    // Activation opens the row activated.
    EXPECT_EQ(opens.at(3).at(0).toInt(), 1);
}
