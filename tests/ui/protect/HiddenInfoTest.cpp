/*
 * Tests the removal of hidden information, from the dialog down to the saved PDF. The dialog tests
 * feed made-up report lines to HiddenInfoDialog and compare its ten boxes, in row order, with an
 * expected list. The HiddenInfo fixture tests open a document built by hiddenDoc(), survey it
 * through the engine, run the command and check the output, the undo stack and the attachment
 * list. A survey has to be taken before the removal it is compared with, because the report names
 * what was found beforehand. Answers to dialogs are queued before the call that opens them.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "EngineTestAccess.h"
#include "HiddenInfoDialog.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <algorithm>

// Removing hidden information from the window: the dialog over survey reports, the two commands
// on a real engine with undo, the report in test mode and in its message box, and a document
// that cannot be examined.
namespace {

// Indexed by row: entry i is the title expected on checkBoxes[i], and the same i selects the entry
// in Case::found and in flags(). Inserting or moving a title means changing all three together.
const char* const kRowTitles[] = {"Metadata",
                                  "Attached files",
                                  "Bookmarks",
                                  "Comments and markup",
                                  "Form fields (flattened)",
                                  "Hidden text (also text added by text recognition)",
                                  "Hidden layers",
                                  "Links, actions and JavaScript",
                                  "Deleted or cropped content, earlier versions",
                                  "Page thumbnails and private application data"};

// Lists the options in the order of kRowTitles, so that they can be compared position by position
// with the boxes. A member placed out of order here would show up as a wrong mapping between box
// and option.
QList<bool> flags(const Redactor::SanitizeOptions& o)
{
    return {o.metadata,     o.attachedFiles, o.bookmarks,    o.comments,
            o.formFields,   o.hiddenText,    o.hiddenLayers, o.linksActionsJavaScript,
            o.croppedContentAndEarlierVersions, o.thumbnailsAndPrivateData};
}

// Row i: its box's text, whether checked, whether enabled.
struct RowState {
    QString text;
    bool checked;
    bool enabled;
    // Lets EXPECT_EQ compare whole lists of rows, so a single failure shows all ten rows and not
    // just the first one that differs.
    bool operator==(const RowState&) const = default;
};

// Reads the boxes in the order the dialog keeps them in checkBoxes, which makes the row order
// itself part of what is tested.
QList<RowState> rowsOf(const HiddenInfoDialog& d)
{
    QList<RowState> rows;
    for (const QCheckBox* box : d.checkBoxes)
        rows << RowState{box->text(), box->isChecked(), box->isEnabled()};
    return rows;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// RowState. A failing row then reads like "Bookmarks (none found) [ ]" instead of a dump of bytes.
void PrintTo(const RowState& r, std::ostream* os)
{
    *os << r.text.toStdString() << (r.checked ? " [x]" : " [ ]") << (r.enabled ? "" : " disabled");
}

// Builds each dialog from report lines alone and derives the expected rows from the case table.
// Lines are sorted into rows by how they begin, and several lines in one row are joined by "; " in
// the order of the report.
TEST(HiddenInfoDialog, RowsFromMadeUpReports)
{
    struct Case {
        const char* name;
        QStringList lines;
        bool sanitize;
        QList<QString> found;   // per row: the text after the title, empty for " (none found)"
    };
    // Where a line's row is not obvious: "Content on hidden layers" goes with "Hidden layers", and
    // "Earlier versions" goes with "Cropped-away pictures". Matching respects case, so the line
    // starting with a small "metadata" must leave the Metadata row at "(none found)".
    const Case cases[] = {
        {"attachments and an outline",
         {"Attached files: 2 (a.txt, b.txt)", "Attached files in annotations: 0", "Bookmarks"},
         false,
         {"", "Attached files: 2 (a.txt, b.txt); Attached files in annotations: 0", "Bookmarks", "", "", "", "", "",
          "", ""}},
        {"cropped pictures and earlier versions share a row",
         {"Cropped-away pictures: 3", "Earlier versions of the document and unused objects (the file is written anew)"},
         false,
         {"", "", "", "", "", "", "", "", "Cropped-away pictures: 3; Earlier versions of the document and unused "
                                          "objects (the file is written anew)", ""}},
        {"both prefixes of layers and of private data",
         {"Content on hidden layers: 2 parts", "Hidden layers: 1", "Private application data: 1", "Page thumbnails: 4",
          "Comments and markup: 5", "metadata in lower case belongs nowhere"},
         false,
         {"", "", "", "Comments and markup: 5", "", "", "Content on hidden layers: 2 parts; Hidden layers: 1", "", "",
          "Private application data: 1; Page thumbnails: 4"}},
        {"the sanitize form", {"Metadata: title"}, true, {"Metadata: title", "", "", "", "", "", "", "", "", ""}},
        {"an empty report", {}, false, {"", "", "", "", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Redactor::SanitizeReport report;
        report.lines = c.lines;
        HiddenInfoDialog d(report, c.sanitize);
        QList<RowState> expected;
        for (int i = 0; i < 10; ++i) {
            const QString title = QLatin1String(kRowTitles[i]);
            // In the first case row 2 has the line "Bookmarks", so it reads "Bookmarks: Bookmarks"
            // and is checked and enabled, while row 0 reads "Metadata (none found)" and is
            // unchecked. With sanitize set, all rows are checked and disabled whether or not
            // something was found.
            const bool any = !c.found[i].isEmpty();
            expected << RowState{any ? title + QStringLiteral(": ") + c.found[i] : title + QStringLiteral(" (none found)"),
                                 any || c.sanitize, !c.sanitize};
        }
        EXPECT_EQ(rowsOf(d), expected);
        QList<bool> chosen;
        for (const RowState& r : expected)
            chosen << r.checked;
        // The options are expected to follow the check marks, also for disabled boxes: the
        // sanitize form has to hand over ten true flags although the user can't touch a box.
        EXPECT_EQ(flags(d.options()), chosen);
    }
}

// Goes through the fixed texts and the buttons of both forms with an empty report, so nothing here
// depends on findings.
TEST(HiddenInfoDialog, TitlesLabelsAndButtons)
{
    for (const bool sanitize : {false, true}) {
        SCOPED_TRACE(sanitize);
        HiddenInfoDialog d(Redactor::SanitizeReport{}, sanitize);
        EXPECT_EQ(d.windowTitle(), sanitize ? QStringLiteral("Sanitize Document") : QStringLiteral("Remove Hidden Information"));
        // The labels come back in the order of the object tree, so the introduction has to be
        // created before the closing note. A further QLabel in the dialog would break the count of
        // two.
        const QList<QLabel*> labels = d.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[0]->text(),
                  sanitize ? QStringLiteral("Sanitizing removes hidden information that may be private: metadata, "
                                            "attached files, comments, form fields (flattened), hidden text and "
                                            "layers, links and scripts, cropped-away content and earlier versions. "
                                            "The document stays as it looks.")
                           : QStringLiteral("Choose what to remove. Found in this document:"));
        EXPECT_EQ(labels[1]->text(),
                  QStringLiteral("You can undo this until you close the document. Save it to keep the result."));
        auto* buttons = d.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        ASSERT_EQ(buttons->buttons().size(), 2);
        // The accepting button has a text of its own, Sanitize or Remove, so it is looked up by
        // its role. Cancel is looked up as a standard button further down.
        QPushButton* go = nullptr;
        for (QAbstractButton* b : buttons->buttons()) {
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                go = qobject_cast<QPushButton*>(b);
        }
        ASSERT_NE(go, nullptr);
        EXPECT_EQ(go->text(), sanitize ? QStringLiteral("Sanitize") : QStringLiteral("Remove"));
        EXPECT_TRUE(go->isDefault());
        ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
        // The layout: the label, ten boxes, the closing label, the buttons.
        EXPECT_EQ(d.checkBoxes.size(), 10);
        // A grab with findings, for a person to look at.
        Redactor::SanitizeReport report;
        report.lines = QStringList{"Metadata: title, author", "Attached files: 2", "Bookmarks",
                                   "Earlier versions of the document and unused objects (the file is written anew)"};
        // A second dialog, so that the grab with findings leaves d and its pending click alone.
        HiddenInfoDialog shown(report, sanitize);
        // QPixmap::save() does not create directories, so the output folder has to exist before
        // the picture is written.
        QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
        EXPECT_TRUE(shown.grab().save(QStringLiteral(QM_TEST_OUTPUT "/hidden-info-%1.png").arg(sanitize ? "sanitize" : "choose")));
        // A disabled button ignores click(), so the result also shows that the button works with
        // an empty report, even in the choosing form where no box is checked.
        go->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
}

// A document with something in most categories: information and XMP, two attached files, an
// outline, a comment, a link, a script run on opening, and text cropped away.
Fixture::Doc hiddenDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.info.insert("Title", QStringLiteral("Private title"));
    doc.attachments << Fixture::Attachment{QStringLiteral("a.txt"), {}, "first"}
                    << Fixture::Attachment{QStringLiteral("b.txt"), {}, "second"};
    doc.outline << Fixture::OutlineItem{QStringLiteral("Chapter"), 1, {}, true};
    doc.pages[0].annots << "<< /Subtype /Text /Rect [300 700 320 720] /Contents (A note) >>";
    // The visible area runs from y = 300 to 300 + 492 = 792. The word placed at y = 100 below lies
    // outside it, while the note at y = 700 to 720 stays inside.
    doc.pages[0].cropBox = QRectF(0, 300, 612, 492);
    doc.pages[0].texts << Fixture::Text{72, 100, QStringLiteral("Outsideword"), 12};
    // The object holds the script, and the catalog entry on the next line makes it the action run
    // on opening. Both are needed for the saved file to lose its /OpenAction in the test below.
    doc.objects << "<< /S /JavaScript /JS (app.alert\\(1\\)) >>";
    doc.catalogExtra = "/OpenAction {{object:0}}";
    return doc;
}

// Adds a direct way to ask the engine what a document still hides, independent of the commands and
// dialogs under test.
class HiddenInfo : public DocumentWindowTest {
protected:
    // An error fails the test but still returns the lines, since a fatal assertion can't be used
    // in a function that returns a value.
    QStringList survey(DocumentTab* tab)
    {
        QString error;
        const QStringList lines = window().engine->sanitizeSurvey(tab->doc.id, &error).lines;
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return lines;
    }
};

// Follows one document through sanitize, save, undo, the choosing command and a run with no
// category selected. The steps share one undo stack, so the counts at the end depend on their
// order.
TEST_F(HiddenInfo, SanitizeInTestModeIsOneUndoableStep)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(hiddenDoc());
    ASSERT_NE(tab, nullptr);
    // The command prints what it found before removing, so the expected output has to be read now;
    // afterwards the survey would give a different answer.
    const QStringList before = survey(tab);
    // Exactly one line may mention attached files. It also keeps the later comparison from passing
    // on an empty survey.
    ASSERT_TRUE(before.filter(QStringLiteral("Attached files")).size() == 1) << before.join(u'|').toStdString();
    ASSERT_EQ(w.attachmentList.size(), 2);

    testing::internal::CaptureStdout();
    command("protect.sanitize");
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The whole output is compared, so the order is fixed too: first the note for the user, then
    // the survey lines on one line, joined by "; ".
    EXPECT_EQ(printed, QStringLiteral("NOTE<<Hidden information removed>>\nSANITIZE<<%1>>\n").arg(before.join(QLatin1String("; "))));
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Hidden information removed"));
    const QString path = dir.filePath(QStringLiteral("clean.pdf"));
    // The saved file is examined with qpdf, so the result does not rest on the engine's own view
    // of what it removed.
    ASSERT_TRUE(w.engine->save(tab->doc.id, path, false).ok);
    EXPECT_TRUE(Witness::qpdfCheck(path));
    const QString json = QString::fromUtf8(Witness::run(QStringLiteral("qpdf"), {"--json", path}).output.toUtf8());
    for (const char* gone : {"/OpenAction", "/Outlines", "/EmbeddedFiles", "Private title", "Outsideword"})
        EXPECT_FALSE(json.contains(QLatin1String(gone))) << gone;

    // The Attachments panel lists what is left: nothing.
    EXPECT_TRUE(w.attachmentList.isEmpty());

    // Undo gives it all back; a new survey finds the same, and the panel the two files.
    tab->undoStack->undo();
    // Comparing the complete lists catches a category that undo brings back only partly, for
    // instance one attachment instead of two.
    EXPECT_EQ(survey(tab), before);
    EXPECT_EQ(w.attachmentList.size(), 2);

    // The same through the choosing command: in test mode it removes every category too.
    testing::internal::CaptureStdout();
    command("protect.hidden");
    EXPECT_TRUE(QString::fromStdString(testing::internal::GetCapturedStdout()).contains(QLatin1String("SANITIZE<<Metadata")));

    // Nothing chosen: still a step, with nothing to tell.
    testing::internal::CaptureStdout();
    Redactor::SanitizeOptions none;
    // Clears all ten flags through member pointers, so the test does not depend on the defaults of
    // SanitizeOptions. A category added there has to be added to this list, or it keeps its
    // default.
    for (bool Redactor::SanitizeOptions::*f :
         {&Redactor::SanitizeOptions::metadata, &Redactor::SanitizeOptions::attachedFiles,
          &Redactor::SanitizeOptions::bookmarks, &Redactor::SanitizeOptions::comments,
          &Redactor::SanitizeOptions::formFields, &Redactor::SanitizeOptions::hiddenText,
          &Redactor::SanitizeOptions::hiddenLayers, &Redactor::SanitizeOptions::linksActionsJavaScript,
          &Redactor::SanitizeOptions::croppedContentAndEarlierVersions,
          &Redactor::SanitizeOptions::thumbnailsAndPrivateData})
        none.*f = false;
    // Calls the step below the dialog directly, because in test mode the choosing command selects
    // everything and could not produce this case.
    EXPECT_TRUE(w.runSanitize(tab, none));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "NOTE<<Hidden information removed>>\nSANITIZE<<Nothing hidden was found.>>\n");
    // The first sanitize was undone, and pushing the step of protect.hidden dropped it from the
    // stack. What remains is that step and the empty one, which makes 2, not 3.
    EXPECT_EQ(tab->undoStack->count(), 2);
}

// Runs the same removal outside test mode, with real dialogs and the closing message box, in the
// order cancel, nothing chosen, sanitize. The document stays complete until the last part, so each
// part can start from the full set of findings.
TEST_F(HiddenInfo, TheUserChoosesAndReadsWhatWent)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(hiddenDoc());
    ASSERT_NE(tab, nullptr);
    // From here to the end of the test sanitizeUi() opens its dialog instead of answering itself,
    // so each call needs an answer queued beforehand or it would wait for input.
    InteractiveScope interactive;

    // Cancel changes nothing.
    answerNextModal([](QWidget* modal) {
        auto* d = qobject_cast<HiddenInfoDialog*>(modal);
        ASSERT_NE(d, nullptr);
        d->reject();
    });
    w.sanitizeUi(false);
    EXPECT_EQ(tab->undoStack->count(), 0);

    // Every box unchecked, then Remove: a step whose message lists nothing.
    QString text;
    QString title;
    answerNextModal([&text, &title](QWidget* modal) {
        auto* d = qobject_cast<HiddenInfoDialog*>(modal);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Remove Hidden Information"));
        // Row 1 is "Attached files". It is checked on opening because the document has two of
        // them, which proves that the dialog was filled from the real survey.
        EXPECT_TRUE(d->checkBoxes[1]->isChecked());
        for (QCheckBox* box : d->checkBoxes)
            box->setChecked(false);
        // The message box appears only after the dialog has been accepted, so its answer has to be
        // queued before accept() is called.
        answerNextBox(QMessageBox::Ok, &text, &title);
        d->accept();
    });
    w.sanitizeUi(false);
    EXPECT_EQ(title, QStringLiteral("Remove hidden information"));
    // With no lines the list between the two paragraphs is empty, so its two pairs of line breaks
    // meet and give four in a row.
    EXPECT_EQ(text, QStringLiteral("Removed:\n\n\n\nSave the document to keep the result."));
    EXPECT_EQ(tab->undoStack->count(), 1);

    // Sanitize: the form that cannot be changed, and each removed line on its own.
    answerNextModal([&text](QWidget* modal) {
        auto* d = qobject_cast<HiddenInfoDialog*>(modal);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Sanitize Document"));
        for (QCheckBox* box : d->checkBoxes)
            EXPECT_TRUE(box->isChecked() && !box->isEnabled());
        answerNextBox(QMessageBox::Ok, &text);
        d->accept();
    });
    // Surveyed again after the empty step, which removed nothing, so all findings are still there
    // to be listed in the sanitize message.
    const QStringList before = survey(tab);
    w.sanitizeUi(true);
    EXPECT_EQ(text, QStringLiteral("Removed:\n\n%1\n\nSave the document to keep the result.").arg(before.join(u'\n')));
    EXPECT_EQ(tab->undoStack->count(), 2);
}

// Makes the survey fail on a document that is already open, and checks that the failure is
// reported instead of an empty result. The engine's stored password is swapped to cause this and
// put back at the end to show that the dialog works again.
TEST_F(HiddenInfo, ADocumentThatCannotBeExaminedIsNotShownAsClean)
{
    MainWindow& w = window();
    Fixture::Doc doc = hiddenDoc();
    doc.userPassword = QStringLiteral("open sesame");
    const QString path = writePdf(QStringLiteral("locked.pdf"), doc);
    // Supplies the password openFile() needs in test mode. It is unset right after opening, so
    // that it can't answer a later password request.
    qputenv("QUILLMAR_TEST_PASSWORD", "open sesame");
    ASSERT_TRUE(w.openFile(path));
    qunsetenv("QUILLMAR_TEST_PASSWORD");
    DocumentTab* tab = w.currentTab();
    ASSERT_NE(tab, nullptr);
    // The tab stays open and its id stays valid; only the next attempt to examine the document
    // with this password fails.
    PdfEngineTestAccess::setPassword(*w.engine, tab->doc.id, "wrong");

    // Test mode: the reason, and no removal.
    for (const char* id : {"protect.sanitize", "protect.hidden"}) {
        const std::string said = notes([&] { command(id); });
        // Searching backwards from position 0 can match only at the start, so this tests how the
        // output begins. The single line break required next rules out a SANITIZE line after the
        // note.
        EXPECT_EQ(said.rfind("NOTE<<Couldn't examine the document: ", 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_EQ(tab->undoStack->count(), 0);

    // Outside it: the reason in the status bar, and no dialog. Should one open, it is answered
    // here, and said.
    bool dialogShown = false;
    // The answer stays queued as long as no dialog appears. The first call below must leave it
    // unused and the second must use it up.
    answerNextModal([&dialogShown](QWidget* modal) {
        dialogShown = true;
        qobject_cast<QDialog*>(modal)->reject();
    });
    {
        InteractiveScope interactive;
        w.sanitizeUi(false);
        ASSERT_NE(tab->activeView->noteLabel(), nullptr);
        EXPECT_TRUE(tab->activeView->noteLabel()->text().startsWith(QLatin1String("Couldn't examine the document: ")))
            << tab->activeView->noteLabel()->text().toStdString();
        EXPECT_FALSE(dialogShown);
        // With the right password the dialog opens (and takes the answer waiting above).
        PdfEngineTestAccess::setPassword(*w.engine, tab->doc.id, "open sesame");
        w.sanitizeUi(false);
    }
    // Shows that the queued answer does react to a dialog, which gives the earlier check that none
    // was shown its meaning.
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(tab->undoStack->count(), 0);
}

} // namespace
