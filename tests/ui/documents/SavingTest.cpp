/*
 * Checks what saving does to the file on disk, to the tab and to the user's questions, from a
 * plain Save to closing a modified tab. Fixture builds the PDF bytes, window commands or direct
 * calls edit and save them, and the outcome is read back as raw bytes, through Witness and from
 * the tab's state. In scripted runs a Save As takes its path from testNextPath and messages are
 * captured as notes. Inside an InteractiveScope real dialogs open instead, so their answers must
 * be queued before the call that opens them.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FixtureSigner.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// known bytes fails rather than stopping the test.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pages are counted from 1 here and from 0 in the list. A page that is not in the list falls back
// to -1, so it cannot pass for an unrotated page, which gives 0.
int rotationOf(const QString& path, int page)
{
    return Witness::pageFacts(path).value(page - 1, {{}, -1}).rotation;
}

class Saving : public DocumentWindowTest {
protected:
    // Writes the bytes under the given name and returns the tab that is current afterwards. A
    // failed open is reported but does not stop the test, because a fatal assertion cannot be used
    // in a function that returns a value.
    DocumentTab* open(const QString& name, const QByteArray& bytes)
    {
        const QString path = writeBytes(name, bytes);
        EXPECT_TRUE(window().openFile(path));
        return window().currentTab();
    }
};

// Follows one document through Save, undo and redo, Save As onto itself, Save As to a new name,
// and Save again. The steps build on each other: each byte comparison uses what the step before
// left on disk.
TEST_F(Saving, SaveUpdatesTheFileAndSaveAsWritesAWholeCopy)
{
    const QByteArray original = Fixture::build(Fixture::numberedPages(3));
    DocumentTab* tab = open(QStringLiteral("a.pdf"), original);
    const QString path = tab->filePath;
    MainWindow& w = window();

    command("pages.rotateCw");
    EXPECT_TRUE(tab->isModified());
    EXPECT_EQ(tabText(tab), QStringLiteral("a.pdf *"));
    EXPECT_NE(notes([&] { command("file.save"); }).find("NOTE<<Saved " + QDir::toNativeSeparators(path).toStdString() + ">>"),
              std::string::npos);

    // An update appended to the file it came from.
    const QByteArray saved = readFile(path);
    // Starting with the old bytes and being longer is what tells an appended update from a
    // rewrite; the same prefix test, negated, shows a whole rewrite further down.
    EXPECT_TRUE(saved.startsWith(original));
    EXPECT_GT(saved.size(), original.size());
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(rotationOf(path, 1), 90);
    EXPECT_FALSE(tab->isModified());
    EXPECT_EQ(tabText(tab), QStringLiteral("a.pdf"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("a.pdf - Quillmar"));
    EXPECT_EQ(QSettings().value(QStringLiteral("recent")).toStringList().value(0), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(QSettings().value(QStringLiteral("lastDir")).toString(), QFileInfo(path).absolutePath());

    // The history survives the save: undoing makes the document modified again, redoing
    // brings it back to the saved state.
    command("edit.undo");
    EXPECT_EQ(tabText(tab), QStringLiteral("a.pdf *"));
    command("edit.redo");
    EXPECT_EQ(tabText(tab), QStringLiteral("a.pdf"));

    // Save As onto its own file writes it whole, with no update appended.
    w.testNextPath = path;
    // This Save As has no new edit to write, so the rotation must come through the rewrite
    // unchanged at 90.
    command("file.saveAs");
    const QByteArray rewritten = readFile(path);
    EXPECT_FALSE(rewritten.startsWith(original));
    EXPECT_EQ(rotationOf(path, 1), 90);
    EXPECT_TRUE(Witness::qpdfCheck(path));

    // Save As writes the whole document under the new name and leaves the old file alone.
    command("pages.delete");
    const QString copy = dir.filePath(QStringLiteral("copy.pdf"));
    w.testNextPath = copy;
    command("file.saveAs");
    // The queued path is used up by one save, so each later Save As in a scripted run has to set
    // it again.
    EXPECT_TRUE(w.testNextPath.isEmpty());
    EXPECT_EQ(tab->filePath, copy);
    EXPECT_EQ(tab->doc.path, copy);
    EXPECT_EQ(w.tabs->tabToolTip(w.tabs->indexOf(tab)), copy);
    EXPECT_EQ(tabText(tab), QStringLiteral("copy.pdf"));
    EXPECT_EQ(readFile(path), rewritten);
    EXPECT_FALSE(readFile(copy).startsWith(rewritten));
    EXPECT_TRUE(Witness::qpdfCheck(copy));
    EXPECT_EQ(Witness::pdfInfo(copy, QStringLiteral("Pages")), QStringLiteral("2"));
    // Of the three pages the first was deleted, so two remain and the new page 1 carries the text
    // of the old page 2.
    EXPECT_EQ(Witness::pdfToText(copy, 1).trimmed(), QStringLiteral("Page 2"));
    EXPECT_EQ(QSettings().value(QStringLiteral("recent")).toStringList().value(0), QFileInfo(copy).canonicalFilePath());

    // The document goes on from the new file: the next Save updates it.
    const QByteArray copied = readFile(copy);
    command("pages.rotateCw");
    command("file.save");
    EXPECT_TRUE(readFile(copy).startsWith(copied));
    // The copy's first page is the old page 2, which had not been turned before, so one turn gives
    // 90 and not 180.
    EXPECT_EQ(rotationOf(copy, 1), 90);
}

TEST_F(Saving, AFailedSaveLeavesFileAndStateAndSaysWhy)
{
    const QByteArray original = Fixture::build(Fixture::numberedPages(2));
    // The order of opening matters: a.pdf comes second and is therefore the current tab, the one
    // that the rotation and the Save As commands act on.
    DocumentTab* other = open(QStringLiteral("b.pdf"), original);
    DocumentTab* tab = open(QStringLiteral("a.pdf"), original);
    MainWindow& w = window();
    command("pages.rotateCw");
    const QString folderInTheWay = dir.filePath(QStringLiteral("busy.pdf"));
    // The folder gets a folder inside it, so it is not empty and could not be removed as an empty
    // directory to make room for the file.
    ASSERT_TRUE(QDir().mkpath(folderInTheWay + QStringLiteral("/inside")));

    struct Case {
        const char* name;
        QString target;
        std::string says;   // after "Couldn't save <name>.", a blank line, written as "\n\n"
    };
    const Case cases[] = {
        {"a folder that does not exist", dir.filePath(QStringLiteral("nowhere/x.pdf")), ""},
        {"a folder in the way", folderInTheWay, "Could not replace"},
        {"the file of another tab", other->filePath, "It is open in another tab. Close it there first, or choose another name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.testNextPath = c.target;
        const std::string said = notes([&] { command("file.saveAs"); });
        // The note's line breaks are written as backslash-n, so it stays one line.
        const std::string expected = "NOTE<<Couldn't save " + QFileInfo(c.target).fileName().toStdString() + ".\\n\\n";
        // This has to be fatal: the next check adds the heading's length to the position found,
        // which makes no sense if nothing was found. Searching from there also keeps a file name
        // in the heading from matching as the reason.
        ASSERT_NE(said.find(expected), std::string::npos) << said;
        EXPECT_NE(said.find(c.says, said.find(expected) + expected.size()), std::string::npos) << said;
        // If the closing marks followed the blank line directly, the note would name the file but
        // give no reason.
        EXPECT_EQ(said.find(expected + ">>"), std::string::npos) << "no reason given";
        EXPECT_TRUE(tab->isModified());
        EXPECT_EQ(tabText(tab), QStringLiteral("a.pdf *"));
        EXPECT_EQ(QFileInfo(tab->filePath).fileName(), QStringLiteral("a.pdf"));
        EXPECT_EQ(readFile(tab->filePath), original);
        // Both tabs were opened from the same bytes, so one array serves to show that neither the
        // tab's own file nor the other tab's file was touched.
        EXPECT_EQ(readFile(other->filePath), original);
    }
    EXPECT_TRUE(QFileInfo(folderInTheWay).isDir());

    // Protected View refuses to save.
    const DocInfo info = w.engine->open(writeBytes(QStringLiteral("c.pdf"), original), QByteArray());
    // The tab is added from the engine's document so that Protected View can be switched on
    // directly. It must then be made current, because file.save acts on the current tab.
    DocumentTab* guarded = w.addDocumentTab(info, true);
    w.tabs->setCurrentWidget(guarded);
    EXPECT_NE(notes([&] { command("file.save"); })
                  .find("NOTE<<This file is in Protected View. Choose Enable editing before saving.>>"),
              std::string::npos);
}

// Covers the first save of a document that has no path: first with a real dialog that is
// cancelled, then in scripted runs without and with a queued path.
TEST_F(Saving, ADocumentWithoutAFileAsksWhereItGoes)
{
    MainWindow& w = window();
    // The suggested path is built from the last used folder, so it is set here to make the
    // expected suggestion predictable.
    QSettings().setValue(QStringLiteral("lastDir"), dir.path());
    const int id = w.engine->createDocument();
    ASSERT_GT(id, 0);
    // A new document gets a page before it is saved; the page count of 1 read from the saved file
    // at the end is this one.
    ASSERT_TRUE(w.engine->insertBlankPage(id, 0, QSizeF(612, 792)).ok);
    DocumentTab* tab = w.addDocumentTab(w.engine->info(id), false);
    w.tabs->setCurrentWidget(tab);
    EXPECT_EQ(tabText(tab), QStringLiteral("Untitled *"));

    {
        // The scope ends with this block, so the saves after it run scripted again and open no
        // dialog.
        const InteractiveScope interactive;
        QString suggested;
        // The answer is queued before saveTab because that call does not return until the dialog
        // is closed. The suggestion is copied out to be compared afterwards.
        answerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            suggested = dialog->selectedFiles().value(0);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save"));
            dialog->reject();
        });
        EXPECT_FALSE(w.saveTab(tab, false));
        EXPECT_EQ(suggested, QDir(dir.path()).filePath(QStringLiteral("Untitled.pdf")));
        EXPECT_TRUE(tab->isModified());
    }

    // Scripted: no path queued is a cancelled dialog; a queued one is taken.
    EXPECT_FALSE(w.saveTab(tab, false));
    const QString target = dir.filePath(QStringLiteral("new.pdf"));
    w.testNextPath = target;
    EXPECT_TRUE(w.saveTab(tab, false));
    EXPECT_EQ(tab->filePath, target);
    EXPECT_FALSE(tab->isModified());
    EXPECT_EQ(tabText(tab), QStringLiteral("new.pdf"));
    EXPECT_TRUE(Witness::qpdfCheck(target));
    EXPECT_EQ(Witness::pdfInfo(target, QStringLiteral("Pages")), QStringLiteral("1"));
}

// Drives askSavePath alone: "fresh" becomes fresh.pdf, "notes.txt" keeps its suffix, and "report"
// becomes report.pdf, which exists and therefore brings up the replace question.
TEST_F(Saving, ATypedNameWithoutSuffixIsAskedAboutOnceCompleted)
{
    MainWindow& w = window();
    // The content need not be a PDF. It is compared at the end to show that asking for a path,
    // even with Yes to replacing, writes nothing.
    const QString taken = writeBytes(QStringLiteral("report.pdf"), QByteArray("keep me"));
    const InteractiveScope interactive;
    struct Case {
        const char* typed;
        // No value means that no question is expected, and none is queued for that case.
        std::optional<QMessageBox::StandardButton> replace;   // the question about the completed name
        QString result;
    };
    const Case cases[] = {
        {"fresh", {}, dir.filePath(QStringLiteral("fresh.pdf"))},
        {"notes.txt", {}, dir.filePath(QStringLiteral("notes.txt"))},
        {"report", QMessageBox::Yes, taken},
        {"report", QMessageBox::No, QString()},   // asked again, then cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QString question;
        answerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // Typed into the name field, as a person would.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QLatin1String(c.typed));
            static_cast<QDialog*>(dialog)->accept();   // QFileDialog::accept is protected
            if (!c.replace)
                return;
            // The follow-up answers are queued from inside the handler, in the order they are
            // needed: the question about the completed name, then, after No, the dialog that opens
            // again.
            answerNextBox(*c.replace, &question);
            if (*c.replace == QMessageBox::No) {
                // The dialog comes back with the completed name.
                answerNextModal([&](QWidget* modal) {
                    auto* again = qobject_cast<QFileDialog*>(modal);
                    ASSERT_NE(again, nullptr);
                    EXPECT_EQ(again->selectedFiles().value(0), taken);
                    again->reject();
                });
            }
        });
        EXPECT_EQ(w.askSavePath(QStringLiteral("Save As"), dir.filePath(QStringLiteral("x.pdf"))), c.result);
        // The variable is filled by the answered box, so it stays empty in the cases where no
        // question was expected.
        EXPECT_EQ(question, c.replace ? QStringLiteral("report.pdf already exists.\nDo you want to replace it?") : QString());
    }
    EXPECT_EQ(readFile(taken), QByteArray("keep me"));
}

TEST_F(Saving, ClosingAModifiedTabOffersToSaveFirst)
{
    const QByteArray original = Fixture::build(Fixture::numberedPages(2));
    MainWindow& w = window();
    struct Case {
        QMessageBox::StandardButton answer;
        bool closed;
        bool saved;
    };
    const Case cases[] = {
        {QMessageBox::Cancel, false, false},
        {QMessageBox::Discard, true, false},
        {QMessageBox::Save, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // Each case gets its own file name, so it starts from an unrotated file whatever the case
        // before saved.
        DocumentTab* tab = open(QStringLiteral("close%1.pdf").arg(++n), original);
        // The path is copied now because the tab may be gone once it is closed, while the file
        // still has to be read.
        const QString path = tab->filePath;
        command("pages.rotateCw");
        w.tabs->setCurrentIndex(0);

        const InteractiveScope interactive;
        answerNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            // Save must be the default button, so that pressing Enter keeps the changes.
            EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Save));
            EXPECT_NE(box->button(QMessageBox::Discard), nullptr);
            box->button(c.answer)->click();
        });
        w.closeTab(w.tabs->indexOf(tab));
        // The tab pointer is just compared with the open tabs here, not followed, which works for
        // a closed tab too.
        EXPECT_EQ(w.tabs->indexOf(tab) < 0, c.closed);
        EXPECT_EQ(rotationOf(path, 1), c.saved ? 90 : 0);
        // Cancel leaves the modified tab open. It is closed with Discard so that the next case
        // does not start with it.
        if (!c.closed) {
            answerNextBox(QMessageBox::Discard);
            w.closeTab(w.tabs->indexOf(tab));
        }
    }
}

// First shows that an ordinary Save keeps the signature, then builds a state in which saving would
// break it, and checks that nothing is written until the question is answered with Yes.
TEST_F(Saving, ASignedFileIsRewrittenOnlyAfterTheQuestion)
{
    const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Tester"));
    QString error;
    const QByteArray signedBytes = Fixture::sign(Fixture::build(Fixture::numberedPages(2)), key, &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();
    DocumentTab* tab = open(QStringLiteral("signed.pdf"), signedBytes);
    const QString path = tab->filePath;
    MainWindow& w = window();

    // Saved in place, the signed bytes stay as they were.
    command("pages.rotateCw");
    command("file.save");
    // The signature covers the bytes as they were signed, so they must remain an unchanged
    // beginning of the saved file.
    EXPECT_TRUE(readFile(path).startsWith(signedBytes));
    EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});

    // A change made on the document's bytes is appended to the signed file; with that file gone
    // only a rewrite, which breaks the signature, could save it.
    command("pages.rotateCw");
    ASSERT_TRUE(w.engine
                    ->transformForm(tab->doc.id, QStringLiteral("comment"),
                                    [](const QByteArray& bytes, const QByteArray&, QString* error) {
                                        return Fixture::appendAnnotation(
                                            bytes, 0, "<< /Subtype /Text /Rect [100 600 120 620] /Contents (ok) >>", error);
                                    })
                    .ok);
    ASSERT_TRUE(QFile::remove(path));
    const std::string question = PdfEngine::kSignaturesQuestion.arg(QStringLiteral("signed.pdf")).toStdString();
    // In a scripted run the question becomes a note and does not count as consent: no file appears
    // and the document stays modified.
    EXPECT_NE(notes([&] { command("file.save"); }).find("NOTE<<" + question + ">>"), std::string::npos);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(tab->isModified());
    // Save As under a new name asks about the signed file the document came from.
    const QString copy = QFileInfo(path).dir().filePath(QStringLiteral("copy.pdf"));
    w.testNextPath = copy;
    const std::string said = notes([&] { command("file.saveAs"); });
    EXPECT_NE(said.find("NOTE<<" + question + ">>"), std::string::npos) << said;
    EXPECT_FALSE(QFile::exists(copy));

    const InteractiveScope interactive;
    // No has to come before Yes. After No the document is still unsaved and the same call asks
    // again; Yes writes the file and ends the modified state.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        answerNextBox(answer);
        EXPECT_EQ(w.saveTab(tab, false), answer == QMessageBox::Yes);
        EXPECT_EQ(QFile::exists(path), answer == QMessageBox::Yes);
    }
    EXPECT_FALSE(tab->isModified());
    EXPECT_TRUE(Witness::qpdfCheck(path));
    // Two quarter turns add up to 180: the first was saved in place, the second is written with
    // the rewrite.
    EXPECT_EQ(rotationOf(path, 1), 180);
}

} // namespace
