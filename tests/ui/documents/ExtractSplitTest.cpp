/*
 * Queues a scripted answer for the window's next question, runs an extract or split, and compares
 * the captured notes and the files on disk with what was asked for. The answer holds the target
 * path together with markers such as [separate] and [delete], or a split mode and a bar before the
 * folder. Page indexes given to the window count from 0 while the page texts count from 1, so
 * index 3 has to read back as "Page 4". File names are built from the base name of the document's
 * own file.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "OrganizeView.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

// Extracting pages and splitting documents through the window, in scripted mode: every written
// file is read back by qpdf, pdfinfo and pdftotext.
namespace {

// A file that can't be opened gives empty bytes, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the printed page numbers, not indexes: {4, 2} becomes "Page 4", "Page 2".
QStringList numbered(const QList<int>& numbers)
{
    QStringList texts;
    for (int n : numbers)
        texts << QStringLiteral("Page %1").arg(n);
    return texts;
}

class ExtractSplit : public DocumentWindowTest {
protected:
    DocumentTab* open(int pages) { return openTab(Fixture::numberedPages(pages)); }

    // A sound file whose pages read as listed, in that order.
    static void expectPages(const QString& path, const QList<int>& numbers)
    {
        // Names the file in each failure below, since one test often checks several.
        SCOPED_TRACE(path.toStdString());
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")).toInt(), numbers.size());
        EXPECT_EQ(Witness::pageTexts(path), numbered(numbers));
    }

    // Runs `act` with `path` queued and returns what the window said.
    std::string queued(const QString& path, const std::function<void()>& act)
    {
        // The window takes this answer in place of asking, so it has to be set before `act` runs.
        window().testNextPath = path;
        return notes(act);
    }

    QString base(DocumentTab* tab) const { return QFileInfo(tab->filePath).completeBaseName(); }
    // Creates the folder, with any parents it lacks, and returns its full path.
    QString sub(const QString& name) const
    {
        QDir(dir.path()).mkpath(name);
        return dir.filePath(name);
    }
};

TEST_F(ExtractSplit, ExtractWritesOneFileOrOneFilePerPage)
{
    DocumentTab* tab = open(5);
    MainWindow& w = window();
    const QString one = dir.filePath(QStringLiteral("x.pdf"));
    // The order of the list counts, not the order in the document: indexes 3 and 1 come out as
    // pages 4 and 2.
    std::string said = queued(one, [&] { w.extractPages({3, 1}); });
    EXPECT_NE(said.find("NOTE<<Extracted 2 pages to " + QDir::toNativeSeparators(one).toStdString() + ">>"),
              std::string::npos)
        << said;
    expectPages(one, {4, 2});
    // The answer was used up; left in place, it would answer the next question too.
    EXPECT_TRUE(w.testNextPath.isEmpty());

    const QString folder = sub(QStringLiteral("each"));
    // The marker may stand before the path, as here, or after it, as in the one-page case below.
    said = queued(QStringLiteral("[separate]") + folder, [&] { w.extractPages({0, 1, 2, 3, 4}); });
    EXPECT_NE(said.find("NOTE<<Extracted 5 pages to 5 files>>"), std::string::npos) << said;
    for (int n = 1; n <= 5; ++n)
        expectPages(QDir(folder).filePath(QStringLiteral("%1 page %2.pdf").arg(base(tab)).arg(n)), {n});

    // One page, one file: the note names it.
    const QString single = sub(QStringLiteral("single"));
    said = queued(single + QStringLiteral("[separate]"), [&] { w.extractPages({2}); });
    // The file name uses the number that a reader sees, so index 2 is written as page 3.
    const QString written = QDir(single).filePath(base(tab) + QStringLiteral(" page 3.pdf"));
    EXPECT_NE(said.find("NOTE<<Extracted 1 page to " + QDir::toNativeSeparators(written).toStdString() + ">>"),
              std::string::npos)
        << said;
    // Nothing of this changed the document.
    EXPECT_FALSE(tab->isModified());
    // No undo entry either: a plain extract only reads from the document.
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST_F(ExtractSplit, ExtractKeepsCommentsAndFormFields)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    // Both marks go on the second page, the one extracted below. The widget has a value but no /AP
    // entry, so "Ada" in the page's text can't come from an appearance supplied here.
    doc.pages[1].annots = {
        "<< /Subtype /Text /Rect [300 700 320 720] /Contents (A comment) /NM (note-1) >>",
        "<< /Subtype /Widget /FT /Tx /T (name) /V (Ada) /Rect [72 500 272 524] /DA (/Helv 12 Tf 0 g) /F 4 >>",
    };
    openTab(doc);
    const QString one = dir.filePath(QStringLiteral("marks.pdf"));
    queued(one, [&] { window().extractPages({1}); });
    EXPECT_TRUE(Witness::qpdfCheck(one));
    // The page, and the field's value drawn on it.
    EXPECT_EQ(Witness::pageTexts(one), QStringList{QStringLiteral("Page 2 Ada")});
    const Witness::Marks marks = Witness::marks(one);
    // Checks the annotations as objects, since a comment or a field that was merely painted onto
    // the page would pass the text check.
    EXPECT_EQ(marks.annotsPerPage, QStringList{QStringLiteral("/Text /Widget")});
    EXPECT_EQ(marks.fields, QStringList{QStringLiteral("name@1")});
}

// A folder stands where the third file would go: the two before it stay, the document keeps its
// pages although deleting was asked for, and the failure is reported.
TEST_F(ExtractSplit, AFailurePartWayKeepsEarlierFilesAndDeletesNothing)
{
    DocumentTab* tab = open(5);
    const QString folder = sub(QStringLiteral("out"));
    // mkpath makes a directory with the name of the third file, which can't then be opened for
    // writing.
    ASSERT_TRUE(QDir(folder).mkpath(base(tab) + QStringLiteral(" page 3.pdf")));
    const std::string said =
        queued(folder + QStringLiteral("[separate][delete]"), [&] { window().extractPages({0, 1, 2, 3}); });
    // Only the start of the note is compared, as the reason follows it.
    EXPECT_NE(said.find("NOTE<<Extract didn't work: "), std::string::npos) << said;
    EXPECT_EQ(said.find("Extracted"), std::string::npos) << said;
    expectPages(QDir(folder).filePath(base(tab) + QStringLiteral(" page 1.pdf")), {1});
    expectPages(QDir(folder).filePath(base(tab) + QStringLiteral(" page 2.pdf")), {2});
    // The run stops at the failure: the fourth page is not tried.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(base(tab) + QStringLiteral(" page 4.pdf"))));
    // Asks the engine itself, so that a deletion not yet shown in the tab would be noticed too.
    EXPECT_EQ(window().engine->info(tab->doc.id).pageSizes.size(), 5);
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST_F(ExtractSplit, DeleteAfterExtractingIsOneUndoablePageEdit)
{
    DocumentTab* tab = open(5);
    const QString one = dir.filePath(QStringLiteral("y.pdf"));
    // Indexes 1 and 3 are extracted as pages 2 and 4 and then deleted, which leaves three of the
    // five pages.
    const std::string said = queued(QStringLiteral("[delete]") + one, [&] { window().extractPages({1, 3}); });
    EXPECT_NE(said.find("NOTE<<Extracted 2 pages to "), std::string::npos) << said;
    EXPECT_NE(said.find("NOTE<<Delete 2 pages>>"), std::string::npos) << said;
    expectPages(one, {2, 4});
    EXPECT_EQ(tab->doc.pageSizes.size(), 3);
    EXPECT_TRUE(tab->isModified());
    // A single undo has to bring back both pages; two separate deletions would leave four.
    command("edit.undo");
    EXPECT_EQ(tab->doc.pageSizes.size(), 5);
}

// A target that a tab shows, even the document's own file, is refused before anything is
// written: that tab's next save would silently write over the new file.
TEST_F(ExtractSplit, TargetsOpenInATabAreRefused)
{
    // Opened first, so that the four-page document below becomes the current tab, on which extract
    // and split act.
    DocumentTab* other = open(2);
    const QString otherPath = other->filePath;
    DocumentTab* tab = open(4);
    // The bytes before the attempts, to show that neither refused target was touched.
    const QByteArray own = readFile(tab->filePath);
    const QByteArray others = readFile(otherPath);
    const std::string refusal =
        "NOTE<<Extract didn't work: It is open in another tab. Close it there first, or choose another name.>>";
    EXPECT_NE(queued(tab->filePath, [&] { window().extractPages({0}); }).find(refusal), std::string::npos);
    EXPECT_NE(queued(otherPath, [&] { window().extractPages({0}); }).find(refusal), std::string::npos);
    EXPECT_EQ(readFile(tab->filePath), own);
    EXPECT_EQ(readFile(otherPath), others);

    // The same for a file the split would write: nothing at all is written.
    const QString folder = QFileInfo(otherPath).absolutePath();
    const QString splitRefusal = QStringLiteral("NOTE<<Split didn't work: It is open in another tab.");
    // Four pages in parts of two make part 1 and part 2, and only the second name is open in a
    // tab. If the targets were checked one by one while writing, part 1 would already be on disk
    // when the refusal came.
    const QString named = QDir(folder).filePath(base(tab) + QStringLiteral(" part 2.pdf"));
    ASSERT_TRUE(QFile::copy(otherPath, named));
    ASSERT_TRUE(window().openFile(named));
    // Opening the copy made it the current tab; without going back, the split would work on the
    // copy.
    window().tabs->setCurrentWidget(tab);
    EXPECT_NE(queued(QStringLiteral("2|") + folder, [&] { window().splitDocument(); }).find(splitRefusal.toStdString()),
              std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(base(tab) + QStringLiteral(" part 1.pdf"))));
}

TEST_F(ExtractSplit, SplitEveryNPagesOrAtBookmarks)
{
    DocumentTab* tab = open(5);
    struct Case {
        const char* mode;
        QList<QList<int>> parts;
    };
    // Five pages in twos leave a last part with one page. The mode "x" is not a number and splits
    // into single pages.
    const Case cases[] = {
        {"2", {{1, 2}, {3, 4}, {5}}},
        {"x", {{1}, {2}, {3}, {4}, {5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const QString folder = sub(QStringLiteral("split-") + QLatin1String(c.mode));
        const std::string said =
            queued(QLatin1String(c.mode) + QStringLiteral("|") + folder, [&] { window().splitDocument(); });
        EXPECT_NE(said.find(QStringLiteral("NOTE<<Split into %1 files in %2>>")
                                .arg(c.parts.size())
                                .arg(QDir::toNativeSeparators(folder))
                                .toStdString()),
                  std::string::npos)
            << said;
        for (qsizetype k = 0; k < c.parts.size(); ++k)
            expectPages(QDir(folder).filePath(QStringLiteral("%1 part %2.pdf").arg(base(tab)).arg(k + 1)), c.parts[k]);
        // Looks for one part too many: after three parts, for example, there must be no part 4.
        EXPECT_FALSE(
            QFileInfo::exists(QDir(folder).filePath(QStringLiteral("%1 part %2.pdf").arg(base(tab)).arg(c.parts.size() + 1))));
    }

    // Top-level bookmarks at pages 4 and 2 (0-based) of six, a child and a second bookmark on page
    // 2 that make no part of their own.
    Fixture::Doc doc = Fixture::numberedPages(6);
    // The distinct top-level starts in page order are 2 and 4, and the pages before the first
    // bookmark form a part as well. That gives indexes 0-1, 2-3 and 4-5, which read as pages 1-2,
    // 3-4 and 5-6. Counting the child at index 5 would cut the last part in two.
    doc.outline = {{QStringLiteral("Late"), 4, {{QStringLiteral("Child"), 5, {}, true}}, true},
                   {QStringLiteral("Middle"), 2, {}, true},
                   {QStringLiteral("Middle again"), 2, {}, true}};
    DocumentTab* outlined = openTab(doc);
    const QString folder = sub(QStringLiteral("marks"));
    EXPECT_NE(queued(QStringLiteral("bookmarks|") + folder, [&] { window().splitDocument(); })
                  .find("NOTE<<Split into 3 files in "),
              std::string::npos);
    const QList<QList<int>> parts = {{1, 2}, {3, 4}, {5, 6}};
    for (qsizetype k = 0; k < parts.size(); ++k)
        expectPages(QDir(folder).filePath(QStringLiteral("%1 part %2.pdf").arg(base(outlined)).arg(k + 1)), parts[k]);
}

// Files already in the chosen folder: a scripted run replaces them and says so.
TEST_F(ExtractSplit, ExistingFilesInTheFolderAreNamedBeforeTheyAreReplaced)
{
    DocumentTab* tab = open(4);
    const QString folder = sub(QStringLiteral("again"));
    queued(QStringLiteral("2|") + folder, [&] { window().splitDocument(); });
    // Splitting four pages by three also gives two parts, so both names from the first run are met
    // again.
    const std::string said = queued(QStringLiteral("3|") + folder, [&] { window().splitDocument(); });
    EXPECT_NE(said.find(QStringLiteral("NOTE<<Replacing 2 existing files in %1>>").arg(QDir::toNativeSeparators(folder)).toStdString()),
              std::string::npos)
        << said;
    expectPages(QDir(folder).filePath(base(tab) + QStringLiteral(" part 1.pdf")), {1, 2, 3});
    // Part 2 held pages 3 and 4 after the first run; page 4 alone shows that it was really
    // replaced.
    expectPages(QDir(folder).filePath(base(tab) + QStringLiteral(" part 2.pdf")), {4});
}

// A printed document's title comes from another program: it never leads the new files out of
// the chosen folder.
TEST_F(ExtractSplit, AnUnsavedDocumentsTitleStaysInsideTheFolder)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openPrinted(writePdf(QStringLiteral("printed.pdf"), Fixture::numberedPages(2)),
                              QStringLiteral("../../escape")));
    // Two levels deep to match the two "../" in the title: a name used as it stands would end up
    // in the test's main folder, which is searched below.
    const QString folder = sub(QStringLiteral("deep/inner"));
    const std::string said = queued(QStringLiteral("[separate]") + folder, [&] { w.extractPages({0, 1}); });
    EXPECT_NE(said.find("NOTE<<Extracted 2 pages to 2 files>>"), std::string::npos) << said;
    const QStringList made = QDir(folder).entryList(QDir::Files);
    // The names contain no separator and don't begin with a dot, so the files are neither
    // elsewhere nor hidden.
    EXPECT_EQ(made, QStringList({"-. page 1.pdf", "-. page 2.pdf"}));
    // Counts hidden files as well, which the listing above leaves out.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size() == 2);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("deep"))).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*escape*")}).isEmpty());
}

TEST_F(ExtractSplit, CancelledQuestionsWriteAndSayNothing)
{
    open(3);
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    // An empty answer stands for a cancelled question, and cancelling must not produce a note
    // either.
    EXPECT_EQ(queued(QString(), [&] { window().extractPages({0}); }), "");
    EXPECT_EQ(queued(QString(), [&] { window().splitDocument(); }), "");
    // Here the mode is answered but no bar and folder follow, so the split stops at the second
    // question.
    EXPECT_EQ(queued(QStringLiteral("2"), [&] { window().splitDocument(); }), "");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

} // namespace
