#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "OrganizeView.h"
#include "PageLists.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

const QSizeF kLetter(612, 792);
const QSizeF kA4(595, 842);
const QSizeF kA5(420, 595);

// `count` pages of `size`, page i showing "<word> i+1".
Fixture::Doc words(const QString& word, int count, QSizeF size = kLetter)
{
    Fixture::Doc doc = Fixture::numberedPages(count);
    for (int i = 0; i < count; ++i) {
        Fixture::Page& page = doc.pages[i];
        page.width = size.width();
        page.height = size.height();
        page.texts[0].y = size.height() - 72;
        page.texts[0].text = QStringLiteral("%1 %2").arg(word).arg(i + 1);
    }
    return doc;
}

// A document as other tools read it: each page's text and size.
struct Seen {
    QStringList texts;
    QList<QSizeF> sizes;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* os)
{
    *os << seen.texts.join(QStringLiteral(" / ")).toStdString() << " (";
    for (const QSizeF& size : seen.sizes)
        *os << size.width() << "x" << size.height() << " ";
    *os << ")";
}

Seen seen(const QStringList& texts, const QList<QSizeF>& sizes)
{
    return {texts, sizes};
}

class InsertPages : public DocumentWindowTest {
protected:
    DocumentTab* open(const Fixture::Doc& doc, bool protectedView = false) { return openTab(doc, protectedView); }

    // The document as it stands, written to a file of its own and read by pdftotext and pdfinfo.
    Seen now(DocumentTab* tab)
    {
        const int count = int(window().engine->info(tab->doc.id).pageSizes.size());
        EXPECT_EQ(tab->doc.pageSizes.size(), count);
        if (count == 0)
            return {};
        const QString copy = dir.filePath(QStringLiteral("copy%1.pdf").arg(++files));
        const PdfEngine::EditResult written = window().engine->writePages(tab->doc.id, span(count), copy);
        EXPECT_TRUE(written.ok) << written.error.toStdString();
        EXPECT_TRUE(Witness::qpdfCheck(copy));
        Seen s{Witness::pageTexts(copy), {}};
        for (const Witness::PageFacts& page : Witness::pageFacts(copy))
            s.sizes << page.size;
        return s;
    }

    QString copyNow(DocumentTab* tab)
    {
        const QString copy = dir.filePath(QStringLiteral("copy%1.pdf").arg(++files));
        const int count = int(tab->doc.pageSizes.size());
        EXPECT_TRUE(window().engine->writePages(tab->doc.id, span(count), copy).ok);
        return copy;
    }

    static QList<int> span(int count)
    {
        QList<int> all;
        for (int i = 0; i < count; ++i)
            all << i;
        return all;
    }

    void queue(const QString& path) { window().testPendingPaths = {path}; }

    int files = 0;
};

QStringList numbered(const char* word, QList<int> numbers)
{
    QStringList texts;
    for (int n : numbers)
        texts << QStringLiteral("%1 %2").arg(QLatin1String(word)).arg(n);
    return texts;
}

TEST(SourcePath, TheFirstBarSplitsFileAndRange)
{
    struct Case {
        const char* text;
        const char* path;
        const char* range;
    };
    const Case cases[] = {
        {"/a/src.pdf|2-3", "/a/src.pdf", "2-3"},
        {"/a/src.pdf", "/a/src.pdf", ""},
        {"/a/src.pdf|", "/a/src.pdf", ""},
        {"/a/src.pdf|1|2", "/a/src.pdf", "1|2"},
    };
    for (const Case& c : cases) {
        const SourcePages split = splitSourcePath(QString::fromLatin1(c.text));
        EXPECT_EQ(split.path, QLatin1String(c.path)) << c.text;
        EXPECT_EQ(split.range, QLatin1String(c.range)) << c.text;
    }
}

// A blank page takes the size of the page before it (of the first page at 0), letter size in a
// document without pages; the organizer's selection places it and selects it afterwards.
TEST_F(InsertPages, BlankPagesTakeTheSizeOfThePageBefore)
{
    MainWindow& w = window();
    Fixture::Doc mixed = words(QStringLiteral("Page"), 4);
    mixed.pages[0].width = kA4.width();
    mixed.pages[0].height = kA4.height();
    mixed.pages[2].width = kA5.width();
    mixed.pages[2].height = kA5.height();
    mixed.pages[2].texts[0].y = kA5.height() - 72;
    DocumentTab* tab = open(mixed);
    const QStringList before = numbered("Page", {1, 2, 3, 4});

    // At 0: the size of the A4 first page.
    EXPECT_NE(notes([&] { w.insertBlankPage(0); }).find("NOTE<<Insert blank page>>"), std::string::npos);
    EXPECT_EQ(now(tab), seen(QStringList{""} + before, {kA4, kA4, kLetter, kA5, kLetter}));
    command("edit.undo");
    EXPECT_EQ(now(tab), seen(before, {kA4, kLetter, kA5, kLetter}));

    // The command while index 2 is current: at 3, with the size of index 2.
    tab->activeView->goToPage(2);
    command("pages.insertBlank");
    EXPECT_EQ(now(tab), seen(numbered("Page", {1, 2, 3}) + QStringList{"", "Page 4"}, {kA4, kLetter, kA5, kA5, kLetter}));
    EXPECT_TRUE(tab->organizer->selectedPages().isEmpty());

    // Pages 2 and 6 (0-based) selected: before index 7, which is then selected.
    DocumentTab* eight = open(words(QStringLiteral("Page"), 8));
    w.setOrganizing(true);
    eight->organizer->selectPages({2, 6});
    command("pages.insertBlank");
    EXPECT_EQ(now(eight).texts, (numbered("Page", {1, 2, 3, 4, 5, 6, 7}) + QStringList{"", "Page 8"}));
    EXPECT_EQ(eight->organizer->selectedPages(), QList<int>{7});
}

// A document without pages can't lose its last page again: the undo of an insert there goes
// back to no pages all the same, and redo brings the page back.
TEST_F(InsertPages, UndoInADocumentWithoutPagesGoesBackToNone)
{
    MainWindow& w = window();
    const QString source = writePdf(QStringLiteral("src.pdf"), words(QStringLiteral("Src"), 2, kA5));
    struct Case {
        const char* name;
        std::function<void()> insert;
        Seen after;
    };
    const Case cases[] = {
        {"blank", [&] { command("pages.insertBlank"); }, seen({""}, {kLetter})},
        {"file",
         [&] {
             queue(source);
             command("pages.insertFile");
         },
         seen(numbered("Src", {1, 2}), {kA5, kA5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = w.engine->createDocument();
        ASSERT_GT(id, 0);
        DocumentTab* tab = w.addDocumentTab(w.engine->info(id), false);
        w.tabs->setCurrentWidget(tab);
        c.insert();
        EXPECT_EQ(now(tab), c.after);
        for (int round = 0; round < 2; ++round) {
            command("edit.undo");
            EXPECT_TRUE(tab->doc.pageSizes.isEmpty());
            EXPECT_EQ(now(tab), Seen());
            command("edit.redo");
            EXPECT_EQ(now(tab), c.after);
        }
        EXPECT_EQ(tab->undoStack->count(), 1);
    }
}

// Inserting from a file and replacing pages, each undone, redone and undone again; the document
// read by other tools is what the history says after every step, also once the source file is
// gone between undo and redo.
TEST_F(InsertPages, FileInsertsAndReplacesUndoAndRedoWithoutTheSource)
{
    MainWindow& w = window();
    DocumentTab* tab = open(words(QStringLiteral("Page"), 5));
    const QString src = writePdf(QStringLiteral("src.pdf"), words(QStringLiteral("Src"), 4, kA5));
    const QString three = writePdf(QStringLiteral("new.pdf"), words(QStringLiteral("New"), 3, kA4));
    const QString one = writePdf(QStringLiteral("one.pdf"), words(QStringLiteral("New"), 1, kA4));
    const Seen original = seen(numbered("Page", {1, 2, 3, 4, 5}), {kLetter, kLetter, kLetter, kLetter, kLetter});

    struct Case {
        const char* name;
        std::function<void()> act;
        const char* note;
        Seen after;
        // An insert selects its new pages; a replace selects nothing, and the organizer keeps the
        // selection it had.
        QList<int> selectedAfter;
        QString removeBeforeRedo;
    };
    const Case cases[] = {
        {"pages 2 and 3 of a file after the current page",
         [&] {
             queue(src + QStringLiteral("|2-3"));
             command("pages.insertFile");
         },
         "NOTE<<Insert 2 pages from src.pdf>>",
         seen({"Page 1", "Src 2", "Src 3", "Page 2", "Page 3", "Page 4", "Page 5"},
              {kLetter, kA5, kA5, kLetter, kLetter, kLetter, kLetter}),
         {},
         src},
        {"every page into the organizer's place",
         [&] {
             w.setOrganizing(true);
             tab->organizer->selectPages({3});
             queue(three);
             command("pages.insertFile");
         },
         "NOTE<<Insert 3 pages from new.pdf>>",
         seen({"Page 1", "Page 2", "Page 3", "Page 4", "New 1", "New 2", "New 3", "Page 5"},
              {kLetter, kLetter, kLetter, kLetter, kA4, kA4, kA4, kLetter}),
         {4, 5, 6},
         {}},
        {"indexes 1 and 2 replaced by three pages",
         [&] {
             w.setOrganizing(true);
             tab->organizer->selectPages({1, 2});
             queue(three);
             command("pages.replace");
         },
         "NOTE<<Replace 2 pages>>",
         seen({"Page 1", "New 1", "New 2", "New 3", "Page 4", "Page 5"}, {kLetter, kA4, kA4, kA4, kLetter, kLetter}),
         {1, 2},
         three},
        {"indexes 0 and 3 replaced by one page",
         [&] {
             w.setOrganizing(true);
             tab->organizer->selectPages({0, 3});
             queue(one);
             command("pages.replace");
         },
         "NOTE<<Replace 2 pages>>",
         seen({"New 1", "Page 2", "Page 3", "Page 5"}, {kA4, kLetter, kLetter, kLetter}),
         {0, 3},
         one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.setOrganizing(false);
        tab->activeView->goToPage(0);
        EXPECT_NE(notes(c.act).find(c.note), std::string::npos);
        EXPECT_EQ(now(tab), c.after);
        if (tab->isOrganizing()) {
            EXPECT_EQ(tab->organizer->selectedPages(), c.selectedAfter);
        }
        command("edit.undo");
        EXPECT_EQ(now(tab), original);
        if (!c.removeBeforeRedo.isEmpty()) {
            ASSERT_TRUE(QFile::remove(c.removeBeforeRedo));
        }
        command("edit.redo");
        EXPECT_EQ(now(tab), c.after);
        command("edit.undo");
        EXPECT_EQ(now(tab), original);
        EXPECT_FALSE(tab->isModified());
    }
}

// Imports that can't be made, and replaces whose second half fails, leave the document and its
// history as they were, with the reason a person can read.
TEST_F(InsertPages, FailedInsertsAndReplacesChangeNothing)
{
    MainWindow& w = window();
    DocumentTab* tab = open(words(QStringLiteral("Page"), 3));
    const QString src = writePdf(QStringLiteral("src.pdf"), words(QStringLiteral("Src"), 4));
    Fixture::Doc lockedDoc = words(QStringLiteral("Secret"), 1);
    lockedDoc.userPassword = QStringLiteral("right");
    const QString locked = writePdf(QStringLiteral("locked.pdf"), lockedDoc);
    const QString bad = writeBytes(QStringLiteral("bad.pdf"), "not a PDF at all");
    const Seen original = now(tab);

    struct Case {
        const char* name;
        std::function<void()> act;
        const char* note;
    };
    const Case cases[] = {
        {"a range the file can't supply",
         [&] {
             queue(src + QStringLiteral("|9"));
             command("pages.insertFile");
         },
         "NOTE<<Insert 0 pages from src.pdf didn't work: The page range \"9\" does not fit that file.>>"},
        {"a protected file, and no password in scripted runs",
         [&] {
             queue(locked);
             command("pages.insertFile");
         },
         "NOTE<<Insert 0 pages from locked.pdf didn't work: The password was not correct.>>"},
        {"replace from a protected file",
         [&] {
             queue(locked);
             command("pages.replace");
         },
         "NOTE<<Replace 1 page didn't work: The password was not correct.>>"},
        {"replace from a file that is no PDF",
         [&] {
             queue(bad);
             command("pages.replace");
         },
         "NOTE<<Replace 1 page didn't work: "},
        {"replace pages the document doesn't have: the new pages go again",
         [&] {
             queue(src);
             w.replacePages({7});
         },
         "NOTE<<Replace 1 page didn't work: No pages to delete.>>"},
        {"a clipboard of blanks",
         [&] {
             QGuiApplication::clipboard()->setText(QStringLiteral("  \n\t "));
             command("pages.insertClipboard");
         },
         "NOTE<<The clipboard holds no picture or text to make a page from.>>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(notes(c.act).find(c.note), std::string::npos);
        EXPECT_EQ(tab->undoStack->count(), 0);
        EXPECT_EQ(now(tab), original);
        EXPECT_TRUE(w.testPendingPaths.isEmpty());
    }

    // Protected View refuses before any question: the queued answer stays unused.
    DocumentTab* guarded = open(words(QStringLiteral("Page"), 2), true);
    for (const char* id : {"pages.insertFile", "pages.replace"}) {
        SCOPED_TRACE(id);
        queue(src);
        const std::string said = notes([&] { command(id); });
        EXPECT_NE(said.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos);
        EXPECT_EQ(w.testPendingPaths, QStringList{src});
        EXPECT_EQ(guarded->undoStack->count(), 0);
    }
}

TEST_F(InsertPages, ClipboardPicturesComeBeforeText)
{
    MainWindow& w = window();
    // The view as wide as the screen's width less the side rail: without the all-tools panel,
    // so that the last page scrolls to the top and becomes the current page below.
    command("view.toolsPanel");
    w.resize(800, 600);
    DocumentTab* tab = open(words(QStringLiteral("Page"), 2));
    // A picture and a text together: a page showing the picture at its own pixel size.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    auto* both = new QMimeData;
    both->setImageData(picture);
    both->setText(QStringLiteral("Not this"));
    QGuiApplication::clipboard()->setMimeData(both);
    EXPECT_NE(notes([&] { command("pages.insertClipboard"); }).find("NOTE<<Insert picture from clipboard>>"),
              std::string::npos);
    const Witness::Run images = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), copyNow(tab)});
    const QStringList lines = images.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << images.output.toStdString();   // two heading lines, one picture
    // page num type width height
    EXPECT_EQ(lines.at(2).simplified().split(QLatin1Char(' ')).mid(0, 5), QStringList({"2", "0", "image", "40", "30"}));

    // Text: a page of its lines, after the current page, with that page's size.
    QGuiApplication::clipboard()->setText(QStringLiteral("Hello\nWorld"));
    tab->activeView->goToPage(2);
    EXPECT_NE(notes([&] { command("pages.insertClipboard"); }).find("NOTE<<Insert text from clipboard>>"),
              std::string::npos);
    const Seen after = now(tab);
    ASSERT_EQ(after.texts.size(), 4);
    EXPECT_EQ(after.texts.at(3), QStringLiteral("Hello World"));
    EXPECT_EQ(after.sizes.at(3), after.sizes.at(2));
    QStringList printed;
    for (const QString& line : Witness::pdfToText(copyNow(tab), 4).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            printed << line.trimmed();
    }
    EXPECT_EQ(printed, QStringList({"Hello", "World"}));

    // Undo never reads the clipboard again: the same text page comes back.
    QGuiApplication::clipboard()->setText(QStringLiteral("Changed"));
    command("edit.undo");
    command("edit.redo");
    EXPECT_EQ(now(tab), after);
    EXPECT_EQ(w.currentTab(), tab);
}

// Answers the modal dialogs of the window in turn: a file dialog takes its answer as the file,
// an input dialog as its text (a null answer cancels it), a message box is closed. The labels of
// the input dialogs and the texts of the boxes are kept in *seen. Each next dialog is looked for
// only once the one before has closed.
void answerInTurn(QStringList answers, QStringList* seen)
{
    if (answers.isEmpty())
        return;
    const QString answer = answers.takeFirst();
    answerNextModal([answer, answers, seen](QWidget* modal) {
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->selectFile(answer);
            static_cast<QDialog*>(files)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen->append(box->text());
            box->accept();
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            seen->append(input->labelText());
            if (answer.isNull()) {
                input->reject();
            } else {
                input->setTextValue(answer);
                input->accept();
            }
        } else {
            ADD_FAILURE() << "an unexpected dialog: " << modal->metaObject()->className();
            modal->close();
        }
        answerInTurn(answers, seen);
    });
}

TEST_F(InsertPages, AProtectedSourceIsAskedForItsPasswordThreeTimesAtMost)
{
    MainWindow& w = window();
    DocumentTab* tab = open(words(QStringLiteral("Page"), 2));
    Fixture::Doc lockedDoc = words(QStringLiteral("Secret"), 1);
    lockedDoc.userPassword = QStringLiteral("right");
    const QString locked = writePdf(QStringLiteral("locked.pdf"), lockedDoc);
    const InteractiveScope interactive;
    const QString prompt = QStringLiteral("locked.pdf is protected. Enter its password:");

    // Wrong, wrong, right: inserted.
    QStringList labels;
    answerInTurn({locked, "wrong", "wrong", "right"}, &labels);
    w.insertPagesFromFile(1);
    EXPECT_EQ(labels, QStringList({prompt, prompt, prompt}));
    EXPECT_EQ(now(tab).texts, QStringList({"Page 1", "Secret 1", "Page 2"}));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Insert 1 page from locked.pdf"));

    // Three wrong answers: told why, nothing changes.
    labels.clear();
    answerInTurn({locked, "no", "no", "no", "ok"}, &labels);
    w.insertPagesFromFile(0);
    EXPECT_EQ(labels, QStringList({prompt, prompt, prompt,
                                   "Insert 0 pages from locked.pdf didn't work: The password was not correct."}));
    EXPECT_EQ(tab->undoStack->count(), 1);

    // A cancelled question ends the command silently, for replacing too (after its range
    // question, answered empty: every page).
    labels.clear();
    answerInTurn({locked, QString()}, &labels);
    w.insertPagesFromFile(0);
    labels.clear();
    answerInTurn({locked, "", "wrong", QString()}, &labels);
    w.replacePages({0});
    EXPECT_EQ(labels, QStringList({"Pages of locked.pdf to use (for example 1-3; empty = all):", prompt, prompt}));
    EXPECT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(now(tab).texts, QStringList({"Page 1", "Secret 1", "Page 2"}));
    // No dialog is left open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
