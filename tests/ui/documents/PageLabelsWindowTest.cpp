#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "FixtureSigner.h"
#include "MainWindow.h"
#include "OrganizeView.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAction>
#include <QDir>
#include <QUndoStack>

#include <gtest/gtest.h>

// The page-label command through the window: one undoable edit, saved with the file, also into
// a signed file without breaking its signature.
namespace {

QList<QString> decimal(int from, int to)
{
    QList<QString> labels;
    for (int n = from; n <= to; ++n)
        labels << QString::number(n);
    return labels;
}

class PageLabelsWindow : public DocumentWindowTest {};

TEST_F(PageLabelsWindow, ASpanGetsItsStyleAsOneUndoableEdit)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(10));
    MainWindow& w = window();
    PdfEngine* e = w.engine;
    LabelRange roman;
    roman.style = 'r';
    const std::string said = notes([&] { EXPECT_TRUE(w.applyPageLabels(tab, 2, 4, roman)); });
    EXPECT_NE(said.find("NOTE<<Label pages 3-5>>"), std::string::npos) << said;
    const QList<QString> labelled = QList<QString>{"1", "2", "i", "ii", "iii"} + decimal(6, 10);
    EXPECT_EQ(tab->doc.pageLabels, labelled);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Label pages 3-5"));
    const QList<LabelRange> after = e->pageLabelRanges(tab->doc.id);

    command("edit.undo");
    EXPECT_TRUE(e->pageLabelRanges(tab->doc.id).isEmpty());
    EXPECT_TRUE(tab->doc.pageLabels.isEmpty());
    command("edit.redo");
    EXPECT_EQ(e->pageLabelRanges(tab->doc.id), after);
    EXPECT_EQ(tab->doc.pageLabels, labelled);

    // A second span on top: undo brings back exactly the first state.
    LabelRange lettered;
    lettered.style = 'A';
    lettered.prefix = QStringLiteral("A-");
    lettered.start = 27;
    ASSERT_TRUE(w.applyPageLabels(tab, 9, 9, lettered));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Label page 10"));
    EXPECT_EQ(tab->doc.pageLabels.value(9), QStringLiteral("A-AA"));
    command("edit.undo");
    EXPECT_EQ(e->pageLabelRanges(tab->doc.id), after);

    // Saved: qpdf reads the ranges from the file.
    const QString saved = dir.filePath(QStringLiteral("labelled.pdf"));
    w.testNextPath = saved;
    ASSERT_TRUE(w.saveTab(tab, true));
    EXPECT_FALSE(tab->isModified());
    EXPECT_TRUE(Witness::qpdfCheck(saved));
    EXPECT_EQ(Witness::pageLabelEntries(saved), QStringList({"0 /D - 1", "2 /r - 1", "5 /D - 6"}));
}

// In a scripted run the proposal of the dialog is taken: the organizer's pages, decimal from 1.
// Protected View refuses before any question.
TEST_F(PageLabelsWindow, TheCommandRefusesFirstThenTakesTheProposal)
{
    DocumentTab* locked = openTab(Fixture::numberedPages(4), true);
    const std::string refused = notes([&] { command("pages.labels"); });
    EXPECT_NE(refused.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos);
    EXPECT_EQ(locked->undoStack->count(), 0);

    DocumentTab* tab = openTab(Fixture::numberedPages(4));
    MainWindow& w = window();
    w.setOrganizing(true);
    tab->organizer->selectPages({2, 3});
    EXPECT_NE(notes([&] { command("pages.labels"); }).find("NOTE<<Label pages 3-4>>"), std::string::npos);
    EXPECT_EQ(tab->doc.pageLabels, (QList<QString>{"1", "2", "1", "2"}));
}

// Labels set on a signed document go into the update appended to it: the signature stays valid,
// qpdf reads the labels, and the tab is saved.
TEST_F(PageLabelsWindow, LabelsOfASignedFileAreSavedInsideTheUpdate)
{
    const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Tester"));
    QString error;
    const QByteArray signedBytes = Fixture::sign(Fixture::build(Fixture::numberedPages(4)), key, &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();
    const QString path = writeBytes(QStringLiteral("signed.pdf"), signedBytes);
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(path));
    DocumentTab* tab = w.currentTab();
    LabelRange roman;
    roman.style = 'R';
    ASSERT_TRUE(w.applyPageLabels(tab, 1, 2, roman));

    const std::string said = notes([&] { command("file.save"); });
    EXPECT_NE(said.find("NOTE<<Saved " + QDir::toNativeSeparators(path).toStdString() + ">>"), std::string::npos) << said;
    EXPECT_FALSE(tab->isModified());
    EXPECT_FALSE(w.engine->labelsPending(tab->doc.id));
    EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(Witness::pageLabelEntries(path), QStringList({"0 /D - 1", "1 /R - 1", "3 /D - 4"}));
}

} // namespace
