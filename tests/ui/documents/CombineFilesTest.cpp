#include "DocumentWindowTest.h"

#include "CombineDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

Fixture::Doc words(const QString& word, int count)
{
    Fixture::Doc doc = Fixture::numberedPages(count);
    for (int i = 0; i < count; ++i)
        doc.pages[i].texts[0].text = QStringLiteral("%1 %2").arg(word).arg(i + 1);
    return doc;
}

class CombineFiles : public DocumentWindowTest {
protected:
    // How many documents the engine holds open: ids are never reused, so every id up to the
    // next new one is asked about.
    int openDocuments()
    {
        PdfEngine* engine = window().engine;
        const int probe = engine->createDocument();
        int open = 0;
        for (int id = 1; id < probe; ++id)
            open += engine->info(id).id != 0 ? 1 : 0;
        engine->close(probe);
        return open;
    }

    QString save(DocumentTab* tab, const QString& name)
    {
        window().testNextPath = dir.filePath(name);
        EXPECT_TRUE(window().saveTab(tab, true));
        return dir.filePath(name);
    }
};

// Two files in their order, into a new unsaved tab; comments and form fields come along.
TEST_F(CombineFiles, FilesJoinInOrderIntoANewUnsavedTab)
{
    MainWindow& w = window();
    Fixture::Doc first = words(QStringLiteral("Alpha"), 3);
    first.pages[0].annots = {
        "<< /Subtype /Text /Rect [300 700 320 720] /Contents (A comment) /NM (note-1) >>",
        "<< /Subtype /Widget /FT /Tx /T (name) /Rect [72 500 272 524] /DA (/Helv 12 Tf 0 g) /F 4 >>",
    };
    const QString a = writePdf(QStringLiteral("a.pdf"), first);
    const QString b = writePdf(QStringLiteral("b.pdf"), words(QStringLiteral("Beta"), 2));

    // The window counts every new unsaved document once: after a printed one this is the second.
    ASSERT_TRUE(w.openPrinted(writePdf(QStringLiteral("printed.pdf"), words(QStringLiteral("P"), 1)), QString()));
    const int tabsBefore = w.tabs->count();
    w.testPendingPaths = {a, b};
    const std::string said = notes([&] { command("file.combine"); });
    EXPECT_NE(said.find("NOTE<<Combined 2 files into 5 pages. Save it with Ctrl+S.>>"), std::string::npos) << said;
    EXPECT_TRUE(w.testPendingPaths.isEmpty());
    ASSERT_EQ(w.tabs->count(), tabsBefore + 1);
    DocumentTab* tab = w.currentTab();
    EXPECT_EQ(tab->title(), QStringLiteral("Combined 2"));
    EXPECT_EQ(tabText(tab), QStringLiteral("Combined 2 *"));
    EXPECT_TRUE(tab->filePath.isEmpty());
    EXPECT_TRUE(tab->isModified());
    EXPECT_EQ(tab->doc.pageSizes.size(), 5);

    const QString out = save(tab, QStringLiteral("combined.pdf"));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
    EXPECT_EQ(Witness::pageTexts(out), QStringList({"Alpha 1", "Alpha 2", "Alpha 3", "Beta 1", "Beta 2"}));
    const Witness::Marks marks = Witness::marks(out);
    EXPECT_EQ(marks.annotsPerPage, QStringList({"/Text /Widget", "", "", "", ""}));
    EXPECT_EQ(marks.fields, QStringList{"name@1"});

    // A closed combination still counts.
    w.closeTab(w.tabs->indexOf(tab));
    w.testPendingPaths = {b};
    command("file.combine");
    EXPECT_EQ(w.currentTab()->title(), QStringLiteral("Combined 3"));
}

// An input that can't be read stops the whole combination: no tab, no document left behind.
TEST_F(CombineFiles, ABadInputLeavesNoTabAndNoDocument)
{
    MainWindow& w = window();
    const QString a = writePdf(QStringLiteral("a.pdf"), words(QStringLiteral("Alpha"), 2));
    Fixture::Doc lockedDoc = words(QStringLiteral("Secret"), 1);
    lockedDoc.userPassword = QStringLiteral("right");
    const QString locked = writePdf(QStringLiteral("locked.pdf"), lockedDoc);
    const QString bad = writeBytes(QStringLiteral("bad.pdf"), "%PDF-1.7\nnothing else");
    ASSERT_TRUE(w.openFile(a));
    struct Case {
        QStringList paths;
        const char* note;
    };
    const Case cases[] = {
        {{a, locked}, "NOTE<<Couldn't add locked.pdf: The password was not correct.>>"},
        {{bad, a}, "NOTE<<Couldn't add bad.pdf: "},
        {{a, dir.filePath(QStringLiteral("gone.pdf"))}, "NOTE<<Couldn't add gone.pdf: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const int tabs = w.tabs->count();
        const int documents = openDocuments();
        w.testPendingPaths = c.paths;
        const std::string said = notes([&] { command("file.combine"); });
        EXPECT_NE(said.find(c.note), std::string::npos) << said;
        EXPECT_EQ(said.find("Combined"), std::string::npos);
        EXPECT_EQ(w.tabs->count(), tabs);
        EXPECT_EQ(openDocuments(), documents);
    }
    // Nothing was counted for them.
    w.testPendingPaths = {a};
    command("file.combine");
    EXPECT_EQ(w.currentTab()->title(), QStringLiteral("Combined 1"));
}

// The dialog starts with the current document, which is combined as its tab holds it: pages
// deleted, turned and moved there since the last save count.
TEST_F(CombineFiles, TheCurrentDocumentComesAsItsTabHoldsIt)
{
    MainWindow& w = window();
    const QString path = writePdf(QStringLiteral("doc.pdf"), Fixture::numberedPages(4));
    const QString b = writePdf(QStringLiteral("b.pdf"), words(QStringLiteral("Beta"), 1));
    ASSERT_TRUE(w.openFile(path));
    DocumentTab* tab = w.currentTab();
    w.deletePages({1});
    w.rotatePages({0}, 1);
    w.reorderPages({2, 0, 1}, {0});
    ASSERT_TRUE(tab->isModified());

    const InteractiveScope interactive;
    QStringList rows;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CombineDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Combine files"));
        for (int i = 0; i < dialog->list->count(); ++i) {
            const QListWidgetItem* item = dialog->list->item(i);
            rows << item->text() << item->data(Qt::UserRole).toString() << item->toolTip();
        }
        // A file added after it, as the Add button would.
        dialog->addRow(QStringLiteral("b.pdf"), {b, 0}, true);
        dialog->combineButton->click();
    });
    command("file.combine");
    EXPECT_EQ(rows, QStringList({"doc.pdf", path, ""}));
    DocumentTab* combined = w.currentTab();
    ASSERT_NE(combined, tab);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(w.engine->writePages(combined->doc.id, {0, 1, 2, 3}, out).ok);
    EXPECT_EQ(Witness::numberedPages(out),
              (QList<Witness::NumberedPage>{{4, 0}, {1, 90}, {3, 0}, {0, 0}}));
    EXPECT_EQ(Witness::pageTexts(out).last(), QStringLiteral("Beta 1"));
    // The document in the tab and its file are untouched.
    EXPECT_EQ(tab->undoStack->count(), 3);
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")), QStringLiteral("4"));

    // An untitled document starts nothing, and Cancel makes nothing.
    const int tabs = w.tabs->count();
    int startRows = -1;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CombineDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        startRows = dialog->list->count();
        dialog->reject();
    });
    command("file.combine");
    EXPECT_EQ(startRows, 0);
    EXPECT_EQ(w.tabs->count(), tabs);
}

} // namespace
