// Signing from the window: the sign commands, the sign bar and its mode, the page gestures that
// start a signing, the signing transaction itself and placing Fill & Sign signatures.

#include "SignTestSupport.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FileSizeLimit.h"
#include "FormField.h"
#include "Log.h"
#include "Platform.h"
#include "SideRail.h"
#include "SignatureCache.h"
#include "SignatureMakerDialog.h"
#include "Settings.h"
#include "Witness.h"

#include <QAction>
#include <QCloseEvent>
#include <QDirIterator>
#include <QListWidget>
#include <QPainter>
#include <QProgressDialog>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

#include <unistd.h>

namespace {

// A file that can't be opened reads as empty bytes, just like an empty file, so callers that
// compare contents need a file they know exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest takes one stdout capture at a time, so calls to this must not be nested. What `act`
// prints is swallowed and returned, which is why the tests stream `out` into their failure
// messages.
std::string said(const std::function<void()>& act)
{
    testing::internal::CaptureStdout();
    act();
    return testing::internal::GetCapturedStdout();
}

// Both delimiters are part of the search, so `text` has to be the whole note: "Signed as Jane Doe"
// alone would not match a note that goes on with the field name and path.
bool saidNote(const std::string& out, const QString& text)
{
    return QString::fromStdString(out).contains(QStringLiteral("NOTE<<") + text + QStringLiteral(">>"));
}

// Every file below `folder` that holds `needle`.
QStringList filesHolding(const QString& folder, const QByteArray& needle)
{
    QStringList found;
    // QDirIterator leaves out dot files unless QDir::Hidden is given, and a leaked password in
    // such a file would then go unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readAll(path).contains(needle))
            found << path;
    }
    return found;
}

// A picture of dark ink of the given size.
QImage ink(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it must be filled before anything is painted on
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // A transparent border of 2 pixels stays on each side: a picture of 300 by 600 holds a black
    // block of 296 by 596.
    painter.fillRect(image.rect().adjusted(2, 2, -2, -2), Qt::black);
    return image;
}

// Fixture for tests that act on the main window. openWithId prepares the ID, the settings and the
// document; the static helpers read fields and stamps back through the window's engine by document
// id, so the tests check what the document holds and not just what the window says.
class SignWindow : public SignTest {
protected:
    // Opens a copy of `doc` as the current tab, with a digital ID "Jane Doe" (password "secret12")
    // as the last used one and the scripted answers of the sign dialog.
    DocumentTab* openWithId(const Fixture::Doc& doc, const QString& name = QStringLiteral("in.pdf"))
    {
        const QString id = makeId(QStringLiteral("Jane Doe"), QString(), QStringLiteral("secret12"));
        // The word "last" in the script below refers to this setting, so the ID has to be made and
        // recorded before a signing starts.
        writeSetting(Settings::kLastDigitalId, id);
        writeSetting(Settings::kTimestampOn, false);
        MainWindow& w = window();
        // The parts are separated by bars, and the second is the password of the ID made above. A
        // test that wants a failure replaces that part.
        w.testSignWith = QStringLiteral("last|secret12|Approved|name");
        // This has to be EXPECT: the ASSERT macros return without a value and don't compile in a
        // function that returns a pointer.
        EXPECT_TRUE(w.openFile(writePdf(name, doc)));
        return w.currentTab();
    }

    // Returns the widget number of the first matching field on the first page, or -1 if there is
    // none.
    static int widgetOfType(MainWindow& w, DocumentTab* tab, int type)
    {
        for (const FormField& field : w.engine->formFields(tab->doc.id, 0)) {
            if (field.type == type)
                return field.widget;
        }
        return -1;
    }

    // The Fill & Sign stamps of the first page.
    static QList<AnnotInfo> fillStamps(MainWindow& w, DocumentTab* tab)
    {
        // The engine's order is kept, and the tests index into it: after a second placement the
        // new stamp is expected at position 1. Other annotations are left out by their subject.
        QList<AnnotInfo> stamps;
        for (const AnnotInfo& info : w.engine->annotations(tab->doc.id, 0)) {
            if (info.subject == QLatin1String("Fill & Sign"))
                stamps << info;
        }
        return stamps;
    }
};

Fixture::Doc withEmptyField()
{
    // The field has no /V entry, which is what makes it unsigned. Its /Rect is 480 - 300 = 180
    // points wide and 650 - 600 = 50 high, the size of the boxes the other tests sign in.
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Sig /T (Signature1) /F 4 /Rect [300 600 480 650] >>"};
    return doc;
}

TEST_F(SignWindow, CommandsTheirTextsAndTheBar)
{
    // No document is opened in this test, so the enabled state checked below tells which commands
    // work without one.
    MainWindow& w = window();
    struct Row {
        const char* id;
        const char* text;
        const char* tip;
        bool withoutDocument;
    };
    const Row rows[] = {
        {"sign.toolbar", "Sign with certificate", "", false},
        {"sign.sign", "Digitally sign", "Sign with a digital ID in a box you draw", false},
        {"sign.certify", "Certify (visible signature)",
         "Certify the document as its author and choose which changes stay allowed", false},
        {"sign.certifyInvisible", "Certify (invisible signature)", "", false},
        {"sign.validate", "Validate all signatures", "", false},
        {"sign.digitalIds", "Digital IDs…", "", true},
        {"sign.panel", "Signatures panel", "", false},
        {"fill.changeSignature", "Change saved signature and initials…", "", true},
    };
    for (const Row& row : rows) {
        QAction* command = w.commandById(QLatin1String(row.id));
        // ASSERT, because the lines below dereference the command.
        ASSERT_TRUE(command) << row.id;
        // The texts contain "…", which takes three bytes in UTF-8; read as Latin-1 it would become
        // three characters and the comparison would fail.
        EXPECT_EQ(command->text(), QString::fromUtf8(row.text)) << row.id;
        // A command without a tooltip of its own shows its text.
        if (*row.tip) {
            EXPECT_EQ(command->toolTip(), QString::fromUtf8(row.tip)) << row.id;
        }
        EXPECT_EQ(command->isEnabled(), row.withoutDocument) << row.id;
    }
    EXPECT_TRUE(w.commandById(QStringLiteral("sign.toolbar"))->isCheckable());

    ASSERT_TRUE(w.signBar);
    EXPECT_EQ(w.signBar->objectName(), QStringLiteral("SignBar"));
    EXPECT_TRUE(w.signBar->isHidden());
    // The bar is flattened into a list of names, with "|" for a separator, so that one comparison
    // checks content, order and grouping. Actions without an object name are passed over.
    QStringList ids;
    for (QAction* action : w.signBar->actions()) {
        if (action->isSeparator())
            ids << QStringLiteral("|");
        else if (!action->objectName().isEmpty())
            ids << action->objectName();
    }
    EXPECT_EQ(ids, (QStringList{"tool.select", "tool.hand", "|", "sign.sign", "sign.certify", "sign.certifyInvisible", "|",
                                "sign.validate", "sign.panel", "sign.digitalIds"}));
    // The Fill & Sign bar offers the signature and initials now that they are placed.
    EXPECT_TRUE(w.fillSignBar->actions().contains(w.commandById(QStringLiteral("fill.signature"))));
    EXPECT_TRUE(w.fillSignBar->actions().contains(w.commandById(QStringLiteral("fill.initials"))));
}

TEST_F(SignWindow, ModeLeavesTheOtherModesAndTheBoxTool)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))));
    struct Case {
        const char* what;
        std::function<void()> enterOther;
        std::function<bool()> otherShows;
    };
    const Case cases[] = {
        {"comment", [&] { w.setCommentMode(true); }, [&] { return w.commentBar->isVisible(); }},
        {"fill & sign", [&] { w.setFillSignMode(true); }, [&] { return w.fillSignBar->isVisible(); }},
    };
    for (const Case& c : cases) {
        // The first round ends in sign mode. The command is checkable, so triggering it while it
        // is still checked would switch the mode off, not on.
        w.setSignMode(false);
        c.enterOther();
        // Without this the check after the trigger would also pass if the other bar had never been
        // shown.
        ASSERT_TRUE(c.otherShows()) << c.what;
        w.commandById(QStringLiteral("sign.toolbar"))->trigger();
        EXPECT_FALSE(c.otherShows()) << c.what;
        EXPECT_TRUE(w.signBar->isVisible()) << c.what;
        EXPECT_TRUE(w.commandById(QStringLiteral("sign.toolbar"))->isChecked()) << c.what;
    }
    // Entering picks no tool; the sign commands pick the box and leaving puts the select tool back.
    w.setToolForAll(DocumentView::Hand);
    w.setSignMode(true);
    EXPECT_EQ(w.currentTool, int(DocumentView::Hand));
    w.commandById(QStringLiteral("sign.sign"))->trigger();
    EXPECT_EQ(w.currentTool, int(DocumentView::SignatureBox));
    // sign.sign asks for an ordinary signature, so the box drawn next must not certify.
    EXPECT_FALSE(w.certifyNext);
    w.setSignMode(false);
    EXPECT_EQ(w.currentTool, int(DocumentView::Select));
    EXPECT_FALSE(w.commandById(QStringLiteral("sign.toolbar"))->isChecked());
    // Leaving the mode resets the signature box but not a tool the person chose: with the hand in
    // use, going in and out changes nothing.
    w.setToolForAll(DocumentView::Hand);
    w.setSignMode(true);
    w.setSignMode(false);
    EXPECT_EQ(w.currentTool, int(DocumentView::Hand));
}

TEST_F(SignWindow, ADrawnBoxPutsTheSelectToolBackBeforeTheDialog)
{
    DocumentTab* tab = openWithId(Fixture::numberedPages(1));
    MainWindow& w = window();
    w.commandById(QStringLiteral("sign.certify"))->trigger();
    ASSERT_EQ(w.currentTool, int(DocumentView::SignatureBox));
    // While this scope lives, a real dialog opens instead of the scripted answers being used, so
    // the handler below has something to look at.
    InteractiveScope asking;
    // Starts at a value that is no tool, so the check fails if the dialog never opens and the
    // handler never runs.
    int toolAtDialog = -1;
    QString title;
    // The handler must be in place before the signal: the dialog is modal, so the emit returns
    // only after something has closed it.
    answerNextModal([&](QWidget* dialog) {
        toolAtDialog = w.currentTool;
        title = dialog->windowTitle();
        dialog->close();
    });
    const QByteArray before = readAll(tab->filePath);
    // Emitting the view's signal stands in for dragging the box with the mouse.
    emit tab->view->rectMarked(DocumentView::SignatureBox, 0, QRectF(72, 72, 180, 50));
    EXPECT_EQ(toolAtDialog, int(DocumentView::Select));
    EXPECT_FALSE(title.isEmpty());
    // Cancelled: nothing was signed.
    EXPECT_EQ(readAll(tab->filePath), before);
    // Another tool's rectangle is no signature box: no dialog comes.
    QString unexpected;
    // If a dialog does come, this closes it, so the test fails on the recorded title and doesn't
    // hang.
    answerNextModal([&](QWidget* dialog) {
        unexpected = dialog->windowTitle();
        dialog->close();
    });
    emit tab->view->rectMarked(DocumentView::Rectangle, 0, QRectF(72, 72, 180, 50));
    EXPECT_EQ(unexpected, QString());
    EXPECT_EQ(readAll(tab->filePath), before);
}

TEST_F(SignWindow, AClickedFieldSignsWhenEmptyAndShowsItsStatusWhenSigned)
{
    DocumentTab* tab = openWithId(withEmptyField());
    MainWindow& w = window();
    // The certify-next flag stays, and an empty field is signed all the same.
    w.commandById(QStringLiteral("sign.certify"))->trigger();
    w.testSignWith = QStringLiteral("last|wrong-password|Approved|name");
    // The document's only field is the empty signature field, so this finds that one or gives -1.
    const int widget = widgetOfType(w, tab, 7);
    ASSERT_GE(widget, 0);
    // A wrong password is found before the question where to save.
    const QString elsewhere = QFileInfo(tab->filePath).dir().filePath(QStringLiteral("signed-copy.pdf"));
    // Answering the save question uses this path up. Finding it still set after the failed signing
    // shows that the question was not reached.
    w.testNextPath = elsewhere;
    std::string out = said([&] { emit tab->view->signatureFieldClicked(0, widget); });
    EXPECT_TRUE(saidNote(out, QStringLiteral("Sign failed: The password is wrong, or the file isn't a digital ID."))) << out;
    EXPECT_EQ(w.testNextPath, elsewhere) << "the save question came before the password was checked";
    // With no path waiting, the next signing goes into the tab's own file, as the note expected
    // below says.
    w.testNextPath.clear();
    // A failed signing must not use up the choice to certify.
    EXPECT_TRUE(w.certifyNext);

    w.testSignWith = QStringLiteral("last|secret12|Approved|name");
    out = said([&] { emit tab->view->signatureFieldClicked(0, widget); });
    EXPECT_TRUE(saidNote(out, QStringLiteral("Signed as Jane Doe (Signature1) and saved to %1.")
                                  .arg(QDir::toNativeSeparators(tab->filePath))))
        << out;
    const QList<SignUi::Status> statuses = w.signatureStatuses(tab);
    ASSERT_EQ(statuses.size(), 1);
    // The note expected after the next click begins with "Validity unknown: ", which holds only
    // for this level.
    ASSERT_EQ(statuses[0].level, int(SignUi::Unknown));
    // Level 0 shows an ordinary signature: the pending certify flag is not applied to a field that
    // was clicked.
    EXPECT_EQ(statuses[0].info.certifyLevel, 0);

    // Signed now: the click shows its status and the panel, and signs nothing.
    const QByteArray signedBytes = readAll(tab->filePath);
    // Another panel is brought up first, so that finding the signatures panel afterwards proves
    // that the click switched to it.
    w.showRailPanel(SideRail::Pages);
    out = said([&] { emit tab->view->signatureFieldClicked(0, widgetOfType(w, tab, 7)); });
    EXPECT_TRUE(saidNote(out, QStringLiteral("Validity unknown: ") + statuses[0].summary)) << out;
    EXPECT_EQ(w.rightRail->currentPanel(), int(SideRail::Signatures));
    EXPECT_EQ(readAll(tab->filePath), signedBytes);
}

TEST_F(SignWindow, SigningToANewPathSavesFirstAndMovesTheTab)
{
    DocumentTab* tab = openWithId(Fixture::numberedPages(1));
    MainWindow& w = window();
    const QString input = tab->filePath;
    // An unsaved change is saved before the file is read.
    ASSERT_TRUE(w.addMarks(tab, {AnnotBuilder::fillText(0, QPointF(60, 60), QStringLiteral("Before signing"), 11,
                                                         QStringLiteral("me"))},
                           QStringLiteral("Add text")));
    ASSERT_TRUE(tab->isModified());
    const QString target = dir.filePath(QStringLiteral("signed copy.pdf"));
    w.testNextPath = target;
    QString label;
    QByteArray readBytes;
    // The hook runs in the middle of the signing, after the unsaved mark has been written. It is
    // the one moment to see the progress dialog and to take the input's bytes as the signing finds
    // them.
    w.testWhileSigning = [&] {
        // If no progress dialog is found, the label stays empty and the comparison below fails.
        if (auto* progress = w.findChild<QProgressDialog*>())
            label = progress->labelText();
        readBytes = readAll(input);
    };
    const std::string out = said([&] { w.signDocument(tab, 0, QRectF(72, 72, 180, 50), QString(), false); });
    // The hook refers to local variables of this test, so it must not stay set once they are gone.
    w.testWhileSigning = nullptr;
    const QString sentence = QStringLiteral("Signed as Jane Doe (Signature1) and saved to %1.").arg(QDir::toNativeSeparators(target));
    EXPECT_TRUE(saidNote(out, sentence)) << out;
    EXPECT_EQ(label, QStringLiteral("Signing…"));

    // The file read stays as it was; the signed copy starts with it.
    EXPECT_EQ(readAll(input), readBytes);
    // A PDF signature is appended as an incremental update, so the earlier bytes must come first
    // and unchanged. Rewriting them would also break signatures made before.
    EXPECT_TRUE(readAll(target).startsWith(readBytes));
    // The validity is judged from the written file through Witness, separately from the status the
    // window reports.
    EXPECT_TRUE(Witness::signatureValidations(target).join(QLatin1Char(' ')).contains(QStringLiteral("Signature is Valid.")))
        << Witness::signatureValidations(target).join(QLatin1Char('\n')).toStdString();
    // The tab shows the signed copy, with the mark saved before; nothing to undo.
    EXPECT_EQ(tab->filePath, target);
    EXPECT_TRUE(w.tabs->tabText(w.tabs->indexOf(tab)).contains(QStringLiteral("signed copy")));
    EXPECT_EQ(w.recentList->item(0)->data(Qt::UserRole).toString(), target);
    EXPECT_FALSE(tab->undoStack->canUndo());
    EXPECT_FALSE(w.commandById(QStringLiteral("edit.undo"))->isEnabled());
    EXPECT_FALSE(tab->isModified());
    bool markKept = false;
    for (const AnnotInfo& info : w.engine->annotations(tab->doc.id, 0))
        markKept = markKept || info.contents == QLatin1String("Before signing");
    EXPECT_TRUE(markKept);
    EXPECT_EQ(w.signatureStatuses(tab).size(), 1);

    // The result is the one line of the signing log; the password is in no log and no settings.
    QStringList lines;
    QDirIterator it(Log::folder(), {QStringLiteral("signing.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        for (const QString& line : QString::fromUtf8(readAll(it.next())).split(QLatin1Char('\n'))) {
            // The log may hold lines of other signings, so only those naming this target are
            // counted. Something may stand before the sentence on the line, hence endsWith below.
            if (line.contains(QDir::toNativeSeparators(target)))
                lines << line;
        }
    }
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(sentence)) << lines[0].toStdString();
    // QSettings may hold changes in memory for a while. They are written out first, or the search
    // of the settings folder could miss a password about to be stored.
    QSettings().sync();
    EXPECT_EQ(filesHolding(Log::folder(), "secret12"), QStringList());
    EXPECT_EQ(filesHolding(settingsDir.path(), "secret12"), QStringList());
}

TEST_F(SignWindow, AWorkingFileThatCantBeMadeLeavesNothing)
{
    DocumentTab* tab = openWithId(Fixture::numberedPages(1));
    MainWindow& w = window();
    const QByteArray before = readAll(tab->filePath);
    // A folder that isn't there, and one that can't be written (root may write anywhere).
    QStringList folders = {dir.filePath(QStringLiteral("missing"))};
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // Read and execute without write: the folder can still be listed for the check below, but no
    // file can be created in it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    if (::geteuid() != 0)
        folders << locked;
    for (const QString& folder : folders) {
        const QString target = folder + QStringLiteral("/out.pdf");
        w.testNextPath = target;
        const std::string out = said([&] { w.signDocument(tab, 0, QRectF(72, 72, 180, 50), QString(), false); });
        EXPECT_TRUE(saidNote(out, QStringLiteral("Sign failed: The signed file couldn't be written next to %1.")
                                      .arg(QDir::toNativeSeparators(target))))
            << out;
        // Hidden files are listed as well, since a leftover working file may have a name that
        // starts with a dot.
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << folder.toStdString();
        EXPECT_EQ(tab->filePath, dir.filePath(QStringLiteral("in.pdf")));
    }
    // The folder gets its write permission back so that it can be cleaned up normally.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A disk that takes none of it: the note says that the disk is full.
    {
        const QString target = dir.filePath(QStringLiteral("full/out.pdf"));
        // This folder exists and can be written, unlike the two above, so the size limit is what
        // makes the signing fail.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        w.testNextPath = target;
        std::string out;
        {
            // The limit ends with this inner block, so it covers the signing but not the checks
            // that follow.
            const Fixture::FileSizeLimit limit{1000};
            out = said([&] { w.signDocument(tab, 0, QRectF(72, 72, 180, 50), QString(), false); });
        }
        EXPECT_TRUE(saidNote(out, QStringLiteral("Sign failed: The signed file couldn't be written next to %1. The disk "
                                                 "refused the data (is it full?).")
                                      .arg(QDir::toNativeSeparators(target))))
            << out;
        EXPECT_TRUE(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    // Checked once after the whole series of failures: none of them may have touched the document
    // being signed.
    EXPECT_EQ(readAll(tab->filePath), before);
}

TEST_F(SignWindow, ProtectedViewAsksNothing)
{
    DocumentTab* tab = openWithId(Fixture::numberedPages(1));
    MainWindow& w = window();
    tab->protectedView = true;
    std::string out = said([&] { w.signDocument(tab, 0, QRectF(72, 72, 180, 50), QString(), false); });
    EXPECT_TRUE(saidNote(out, QStringLiteral("This file is in Protected View. Choose Enable editing first."))) << out;
    out = said([&] { w.placeFillSignature(tab, 0, QPointF(100, 100), false); });
    EXPECT_TRUE(saidNote(out, QStringLiteral("This file is in Protected View. Choose Enable editing first."))) << out;
    // Where questions are asked, none is.
    InteractiveScope asking;
    // Collects the titles of dialogs that open. An empty list shows that the refusal comes before
    // the sign dialog and before the signature maker.
    ModalWatch watch;
    w.signDocument(tab, 0, QRectF(72, 72, 180, 50), QString(), false);
    w.placeFillSignature(tab, 0, QPointF(100, 100), false);
    EXPECT_EQ(watch.titles, QStringList());
    EXPECT_TRUE(fillStamps(w, tab).isEmpty());
}

TEST_F(SignWindow, ClosingTheWindowOrTheTabWaitsForTheSigning)
{
    DocumentTab* tab = openWithId(Fixture::numberedPages(1));
    MainWindow& w = window();
    // A QPointer becomes null when the tab is deleted. The plain `tab` pointer would dangle after
    // the close and could not be tested.
    const QPointer<DocumentTab> guard(tab);
    // Starts as true so that the check below fails if the captured code does not get as far as
    // setting it.
    bool closedMeanwhile = true;
    w.testWhileSigning = [&] {
        // As from the desktop: both arrive while the window waits for the signing thread.
        QCoreApplication::postEvent(&w, new QCloseEvent);
        // The queued call runs after the hook has returned, so it holds its own copy of `guard`
        // and looks up the tab's index only when it runs.
        QMetaObject::invokeMethod(&w, [&w, guard] { w.closeTab(w.tabs->indexOf(guard)); }, Qt::QueuedConnection);
    };
    const std::string out = said([&] {
        w.signDocument(tab, 0, QRectF(72, 72, 180, 50), QString(), false);
        // Read right after signDocument returns, before the event loop runs again and lets the
        // postponed closes through.
        closedMeanwhile = guard.isNull();
    });
    w.testWhileSigning = nullptr;
    EXPECT_FALSE(closedMeanwhile);
    // Only the start of the note is compared, so saidNote, which needs the whole text, doesn't
    // fit.
    EXPECT_TRUE(QString::fromStdString(out).contains(QStringLiteral("NOTE<<Signed as Jane Doe (Signature1)"))) << out;
    // Both closes happen once the signing is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull() && !w.isVisible(); }, 10000));
}

TEST_F(SignWindow, FillSignPicturesAreMadeScaledAndCapped)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))));
    DocumentTab* tab = w.currentTab();
    // The expected heights follow from this size: 2.8 × 11 = 30.8 points.
    writeSetting(Settings::kFillTextSize, 11);

    // Initials 600 pixels tall are used as stored: the mark is 2.8 times the text size tall.
    ASSERT_TRUE(ink(300, 600).save(SignUi::savedSignaturePath(true), "PNG"));
    w.placeFillSignature(tab, 0, QPointF(200, 300), true);
    QList<AnnotInfo> stamps = fillStamps(w, tab);
    ASSERT_EQ(stamps.size(), 1);
    // Coordinates are read back as the file keeps them, to a few decimals.
    EXPECT_NEAR(stamps[0].rect.height(), 30.8, 0.1);
    // Placing the mark must not rewrite the stored picture: the limit of 240 pixels further down
    // applies when a new one is made.
    EXPECT_EQ(QImage(SignUi::savedSignaturePath(true)).height(), 600);

    // Much wider than tall: 260 points wide at most, the height shrinking with it.
    ASSERT_TRUE(ink(2600, 100).save(SignUi::savedSignaturePath(false), "PNG"));
    w.placeFillSignature(tab, 0, QPointF(300, 400), false);
    stamps = fillStamps(w, tab);
    ASSERT_EQ(stamps.size(), 2);
    EXPECT_NEAR(stamps[1].rect.width(), 260, 0.05);
    EXPECT_NEAR(stamps[1].rect.height(), 10, 0.05);

    // A new picture is made with the maker and kept no taller than 240 pixels.
    QFile::remove(SignUi::savedSignaturePath(false));
    // The probe draws the same picture as the script below and shows that it starts out taller
    // than 240 pixels; otherwise the check would say nothing about scaling.
    SignatureMakerDialog probe(false);
    probe.setForTest(QStringLiteral("draw"), QString());
    ASSERT_GT(probe.result().height(), 240);
    w.testNextMaker = QStringLiteral("draw|");
    w.placeFillSignature(tab, 0, QPointF(300, 500), false);
    // The script is emptied when the maker takes it, so this shows that the maker was really used.
    EXPECT_TRUE(w.testNextMaker.isEmpty());
    EXPECT_EQ(QImage(SignUi::savedSignaturePath(false)).height(), 240);
    EXPECT_EQ(fillStamps(w, tab).size(), 3);
    // One undoable edit each.
    EXPECT_EQ(tab->undoStack->count(), 3);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add signature"));

    // The tool's click places it too.
    emit tab->view->pointMarked(DocumentView::FillInitials, 0, QPointF(100, 100), 0);
    EXPECT_EQ(fillStamps(w, tab).size(), 4);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add initials"));

    // A full disk: the picture is placed but not kept for next time, and the person is told why.
    QFile::remove(SignUi::savedSignaturePath(false));
    w.testNextMaker = QStringLiteral("draw|");
    std::string out;
    {
        // The limit covers just the placing, where the picture is saved; the stamp itself goes
        // into the open document and must succeed.
        const Fixture::FileSizeLimit limit{1000};
        out = said([&] { w.placeFillSignature(tab, 0, QPointF(300, 600), false); });
    }
    EXPECT_TRUE(saidNote(out, QStringLiteral("The signature couldn't be kept for next time: The disk refused the data (is "
                                             "it full?).")))
        << out;
    EXPECT_EQ(fillStamps(w, tab).size(), 5);
    EXPECT_FALSE(QFileInfo::exists(SignUi::savedSignaturePath(false)));
    // Files named ".~*" would be the remains of a save that was broken off. The leading dot makes
    // them hidden, so the listing has to ask for hidden files.
    EXPECT_EQ(QDir(QFileInfo(SignUi::savedSignaturePath(false)).path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

TEST_F(SignWindow, ForgettingTheSavedPicturesAsksFirst)
{
    MainWindow& w = window();
    ASSERT_TRUE(ink(100, 50).save(SignUi::savedSignaturePath(false), "PNG"));
    ASSERT_TRUE(ink(50, 50).save(SignUi::savedSignaturePath(true), "PNG"));
    {
        // Outside test mode the pictures live in the user's own folder: No keeps whatever is there.
        InteractiveScope asking;
        // Inside this scope the path points elsewhere than the pictures saved above, so the state
        // before is recorded and compared, not assumed.
        const bool signatureThere = QFile::exists(SignUi::savedSignaturePath(false));
        const bool initialsThere = QFile::exists(SignUi::savedSignaturePath(true));
        // Must be set before the trigger, because the question blocks until it is answered.
        answerNextBox(QMessageBox::No);
        w.commandById(QStringLiteral("fill.changeSignature"))->trigger();
        EXPECT_EQ(QFile::exists(SignUi::savedSignaturePath(false)), signatureThere);
        EXPECT_EQ(QFile::exists(SignUi::savedSignaturePath(true)), initialsThere);
    }
    // The scope has ended, so these paths mean the test's own pictures again, which the refused
    // question must have left alone.
    EXPECT_TRUE(QFile::exists(SignUi::savedSignaturePath(false)));
    EXPECT_TRUE(QFile::exists(SignUi::savedSignaturePath(true)));
    // Outside the interactive scope no question is shown and the command goes straight on to
    // remove both pictures.
    const std::string out = said([&] { w.commandById(QStringLiteral("fill.changeSignature"))->trigger(); });
    EXPECT_TRUE(saidNote(out, QStringLiteral("Saved signature and initials removed."))) << out;
    EXPECT_FALSE(QFile::exists(SignUi::savedSignaturePath(false)));
    EXPECT_FALSE(QFile::exists(SignUi::savedSignaturePath(true)));
}

} // namespace
