/*
 * Checks that the window refuses what a document's permissions deny, and lets it through once they
 * are lifted. Files are encrypted by qpdf with chosen rights, then opened through openWith() with
 * either the user or the permissions password. One test asks toolPermitted() directly about each
 * tool name; the others go through commands, bars, tab changes and form fields and look for the
 * refusal note and for changes. The gate answers for the tab in front, so a document has to be
 * made current before anything is asked. Modes and the current tool belong to the window and have
 * to be reset between runs.
 */
#include "DocumentWindowTest.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "TempXdgHome.h"
#include "WinCrypto.h"
#include "Witness.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

// The permission gate on documents that qpdf restricted, and its calls at the entry points of the
// tools that would change them or copy from them.
namespace {

// Opening with kUser leaves the restrictions in force, and opening with kOwner lifts them. The
// loops below compare these pointers, not the characters, so they have to run over these two
// constants themselves.
const char* const kUser = "userpw";
const char* const kOwner = "ownerpw";

// Builds the complete printed line including its line break, so that it serves both for exact
// comparison, which rules out a second note, and for a search within longer output.
std::string refusal(const char* what)
{
    return std::string("NOTE<<This document's security doesn't allow ") + what
           + ". Choose Protect a PDF > Enter permissions password to unlock it.>>\n";
}

// Two pages with words to select, a sticky note and a rectangle named for the edits.
Fixture::Doc markedPages()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    // Replaces the page's texts, so that selecting everything on this page yields this sentence.
    // The copy rows look for "Restricted" on the clipboard.
    doc.pages[0].texts = {{72, 700, QStringLiteral("Restricted words to copy"), 24}};
    // The /NM values are the names by which the edit, move, reply and delete rows address these
    // marks.
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [500 500 520 520] /NM (tx1) /Contents (note) /T (Other) /C [1 1 0] >>",
        "<< /Subtype /Square /Rect [300 300 360 340] /NM (sq1) /C [0 0 1] >>",
    };
    return doc;
}

// Prepares restricted files with qpdf instead of the engine, so that the gate is tested on
// permissions written by another program.
class PermissionGate : public DocumentWindowTest {
protected:
    // The document encrypted by qpdf (AES-256) with the permission options, as a path.
    QString restricted(const QString& name, const QStringList& options, const Fixture::Doc& doc = markedPages())
    {
        const QString plain = writePdf(name + QStringLiteral("-plain.pdf"), doc);
        const QString path = dir.filePath(name + QStringLiteral(".pdf"));
        // The order is qpdf's own: user password, permissions password, key length, then the
        // permission options. The "--" added below ends the encryption options, so the two paths
        // after it are read as input and output.
        QStringList args{QStringLiteral("--encrypt"), QLatin1String(kUser), QLatin1String(kOwner),
                         QStringLiteral("256")};
        args << options << QStringLiteral("--") << plain << path;
        const Witness::Run made = Witness::run(QStringLiteral("qpdf"), args);
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        return path;
    }
    // The P value qpdf reads back from the file.
    static QString pValue(const QString& path)
    {
        const Witness::Run shown = Witness::run(
            QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), QStringLiteral("--password=") + kUser, path});
        // The 4 skips "P = " itself, and only the rest of that line is kept: "P = -4" followed by
        // more lines gives "-4". Without a match the result is an empty string.
        const qsizetype at = shown.output.indexOf(QLatin1String("P = "));
        return at < 0 ? QString() : shown.output.mid(at + 4).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    // Opens through the engine to choose the password freely, then makes the new tab current,
    // because toolPermitted() and the commands act on the current tab.
    DocumentTab* openWith(const QString& path, const char* password)
    {
        MainWindow& w = window();
        const DocInfo info = w.engine->open(path, QByteArray(password));
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        DocumentTab* tab = w.addDocumentTab(info, false);
        w.tabs->setCurrentWidget(tab);
        return tab;
    }
};

// Every name of the gate's table, on documents each granting one kind of right.
TEST_F(PermissionGate, AnswersFromTheDocumentsBits)
{
    // "redact" and "Redact" are different names here: the first needs a right, and the second is
    // among those that are always allowed. The gate therefore has to respect case.
    const QStringList names{"organize", "stamp",  "comment",     "export",       "copy",      "fillsign",
                            "sign",     "print",  "prepareform", "edit",         "editobjects", "crop",
                            "headerfooter", "watermark", "bates", "compress",   "scan",      "redact",
                            "Redact",   "measure", "protect",    "compare",      "combine",   "create"};
    const QStringList always{"Redact", "measure", "protect", "compare", "combine", "create"};
    const QStringList noRights{"--print=none", "--modify-other=n", "--extract=n", "--annotate=n",
                               "--form=n",     "--assemble=n"};
    struct Case {
        const char* name;
        QStringList options;
        const char* p;         // as qpdf shows it
        QStringList allowed;   // besides the names that are always allowed
    };
    // Each case grants at most one right, so an allowed tool can be traced to it. Annotating opens
    // "fillsign" and "sign" as well as the comment tools, while the form right opens just those
    // two.
    const Case cases[] = {
        {"nothing", noRights, nullptr, {}},
        {"assemble", {"--print=none", "--modify-other=n", "--extract=n", "--annotate=n", "--form=n", "--assemble=y"},
         nullptr, {"organize"}},
        {"form", {"--print=none", "--modify-other=n", "--extract=n", "--annotate=n", "--form=y", "--assemble=n"},
         nullptr, {"fillsign", "sign"}},
        {"annotate", {"--print=none", "--modify-other=n", "--extract=n", "--annotate=y", "--form=n", "--assemble=n"},
         nullptr, {"stamp", "comment", "fillsign", "sign"}},
        {"extract", {"--print=none", "--modify-other=n", "--extract=y", "--annotate=n", "--form=n", "--assemble=n"},
         nullptr, {"export", "copy"}},
        {"print", {"--print=full", "--modify-other=n", "--extract=n", "--annotate=n", "--form=n", "--assemble=n"},
         nullptr, {"print"}},
    };
    MainWindow& w = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = restricted(QLatin1String(c.name), c.options);
        // P is a signed number and can be negative. The conversion to unsigned keeps its low bits,
        // and the mask then drops the reserved ones and the separate bit for high-quality
        // printing, so that full printing compares as plain 4.
        const qint64 p = pValue(path).toLongLong();
        // The bits qpdf wrote are the ones the case is about.
        const unsigned bits = unsigned(p) & (4 | 8 | 16 | 32 | 256 | 1024);
        const QHash<QString, unsigned> expectedBits{{"nothing", 0},  {"assemble", 1024}, {"form", 256},
                                                    {"annotate", 32}, {"extract", 16},    {"print", 4}};
        // Guards the test itself: if qpdf's options granted something else, the answers below
        // would be checked against the wrong premise. For "assemble", for example, only 1024 may
        // be left.
        EXPECT_EQ(bits, expectedBits.value(QLatin1String(c.name))) << p;
        openWith(path, kUser);
        for (const QString& name : names) {
            const bool expected = always.contains(name) || c.allowed.contains(name);
            // Remembered before the question, so that the difference shows whether this one call
            // went to the engine.
            const int queries = w.permissionQueries;
            const std::string said = notes([&] { EXPECT_EQ(w.toolPermitted(name), expected) << name.toStdString(); });
            // Ties the note to the answer: a refusal has to say something, and a permission has to
            // stay silent.
            EXPECT_EQ(said.empty(), expected) << name.toStdString() << said;
            // A name the gate doesn't know makes no engine query.
            if (always.contains(name)) {
                EXPECT_EQ(w.permissionQueries, queries) << name.toStdString();
            }
        }
    }

    // The two copying names say the same; "sign" and "fillsign" their own.
    openWith(restricted(QStringLiteral("again"), noRights), kUser);
    EXPECT_EQ(notes([&] { w.toolPermitted(QStringLiteral("export")); }), refusal("copying its content"));
    EXPECT_EQ(notes([&] { w.toolPermitted(QStringLiteral("copy")); }), refusal("copying its content"));
    EXPECT_EQ(notes([&] { w.toolPermitted(QStringLiteral("organize")); }), refusal("organizing pages"));
    EXPECT_EQ(notes([&] { w.toolPermitted(QStringLiteral("sign")); }), refusal("signing"));
    EXPECT_EQ(notes([&] { w.toolPermitted(QStringLiteral("fillsign")); }), refusal("filling in and signing"));
    EXPECT_EQ(notes([&] { w.toolPermitted(QStringLiteral("stamp")); }), refusal("commenting"));
    EXPECT_EQ(notes([&] { w.toolPermitted(QStringLiteral("edit")); }), refusal("changing it"));

    // Unlocked with the permissions password, everything passes.
    DocumentTab* tab = w.currentTab();
    // Unlocks the document in the tab that is already open. The same names have to pass right
    // away, so the gate must not hold on to its earlier answers.
    ASSERT_TRUE(w.engine->unlock(tab->doc.id, kOwner).ok);
    for (const QString& name : names)
        EXPECT_TRUE(w.toolPermitted(name)) << name.toStdString();

    // An unencrypted document, and the home page (without asking the engine), allow everything.
    openTab(markedPages());
    for (const QString& name : names)
        EXPECT_TRUE(w.toolPermitted(name)) << name.toStdString();
    // Tab 0 is the home page, which has no document to ask about. The query counter has to stand
    // still while all names pass.
    w.tabs->setCurrentIndex(0);
    const int queries = w.permissionQueries;
    for (const QString& name : names)
        EXPECT_TRUE(w.toolPermitted(name)) << name.toStdString();
    EXPECT_EQ(w.permissionQueries, queries);
}

// A document opened with a digital ID can't be signed yet, even when its envelope grants every
// permission.
TEST_F(PermissionGate, CertificateDocumentsAreNotSigned)
{
    TempXdgHome home;
    ASSERT_TRUE(home.isValid());
    const QString idPassword = QStringLiteral("id-password");
    QString id;
    QString error;
    ASSERT_TRUE(WinCrypto::createSelfSigned(QStringLiteral("Alice"), {}, {}, idPassword, &id, &error))
        << error.toStdString();
    MainWindow& w = window();
    // Opened in the engine alone, without a tab, since this copy only serves to write the sealed
    // file.
    const int plain = w.engine->open(writePdf(QStringLiteral("plain.pdf"), markedPages()), {}).id;
    ASSERT_GT(plain, 0);
    ASSERT_TRUE(w.engine->applyCertificateSecurity(plain, {{WinCrypto::certificateOfId(id), {}, QStringLiteral("Alice")}})
                    .ok);
    const QString path = dir.filePath(QStringLiteral("sealed.pdf"));
    ASSERT_TRUE(w.engine->save(plain, path, false).ok);
    // The password here is the one protecting the ID, not a password of the document.
    const DocInfo info = w.engine->openCertificate(path, idPassword);
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    DocumentTab* tab = w.addDocumentTab(info, false);
    w.tabs->setCurrentWidget(tab);
    // The text differs from refusal(): there is no permissions password that would help, so the
    // note must not suggest entering one.
    EXPECT_EQ(notes([&] { EXPECT_FALSE(w.toolPermitted(QStringLiteral("sign"))); }),
              "NOTE<<Signing a certificate-encrypted document isn't supported yet.>>\n");
    // Its other tools follow its permissions, which grant everything here.
    EXPECT_TRUE(w.toolPermitted(QStringLiteral("fillsign")));
    EXPECT_TRUE(w.toolPermitted(QStringLiteral("organize")));
    // Closed while the temporary home still exists, because that is a local object and is gone
    // when the test returns.
    w.closeTab(w.tabs->indexOf(tab));
}

// One row per entry point, on a document that grants nothing: the note, and nothing changed.
// Opened with the permissions password, the same row goes through.
TEST_F(PermissionGate, EntryPointsAskTheGate)
{
    // The field what is the phrase expected in the refusal; act performs the action, and did looks
    // for its effect. In the restricted run did has to be false as well.
    struct Row {
        const char* name;
        const char* what;
        std::function<void(MainWindow&)> act;
        // Whether the row did its work (checked only with the permissions password).
        std::function<bool(MainWindow&, DocumentTab*)> did;
    };
    // Enough as a test of "something happened", because each run opens a new tab whose undo stack
    // starts empty.
    const auto undoGrew = [](MainWindow&, DocumentTab* tab) { return tab->undoStack->count() > 0; };
    // Turns a command id into an action for the table. The assertion leaves only the inner
    // function, so a missing command fails its row and the loop goes on.
    const auto trigger = [](const char* id) {
        return [id](MainWindow& w) {
            QAction* action = w.commandById(QLatin1String(id));
            ASSERT_NE(action, nullptr) << id;
            action->trigger();
        };
    };
    const Row rows[] = {
        {"rotate", "organizing pages", trigger("pages.rotateCw"), undoGrew},
        {"delete", "organizing pages", trigger("pages.delete"), undoGrew},
        {"blank page", "organizing pages", trigger("pages.insertBlank"), undoGrew},
        {"organizer", "organizing pages", trigger("pages.organize"),
         [](MainWindow&, DocumentTab* tab) { return tab->isOrganizing(); }},
        {"drag", "organizing pages", [](MainWindow& w) { w.reorderPages({1, 0}, {0}); }, undoGrew},
        {"labels", "organizing pages", trigger("pages.labels"), undoGrew},
        {"tool task", "organizing pages", [](MainWindow& w) { w.runToolTask(QStringLiteral("organize")); },
         [](MainWindow&, DocumentTab* tab) { return tab->isOrganizing(); }},
        {"comment bar", "commenting", trigger("comment.toolbar"),
         [](MainWindow& w, DocumentTab*) { return w.commentBar->isVisible(); }},
        {"comment task", "commenting", [](MainWindow& w) { w.runToolTask(QStringLiteral("comment")); },
         [](MainWindow& w, DocumentTab*) { return w.commentBar->isVisible(); }},
        {"highlight key", "commenting", trigger("mark.highlight"),
         [](MainWindow& w, DocumentTab*) { return w.currentTool == DocumentView::Highlight; }},
        {"stamp tool", "commenting", trigger("mark.stamp"),
         [](MainWindow& w, DocumentTab*) { return w.currentTool == DocumentView::Stamp; }},
        {"stamp menu", "commenting",
         [](MainWindow& w) { w.chooseStamp(AnnotBuilder::builtInStamps().constFirst()); },
         [](MainWindow& w, DocumentTab*) { return w.currentTool == DocumentView::Stamp; }},
        {"quick highlight", "commenting",
         [](MainWindow& w) {
             // Highlighting works on the selection, so the words have to be selected first. The
             // selection itself needs no right; the quick action is what gets refused.
             w.currentView()->selectAll();
             w.quickAction(QStringLiteral("highlight"));
         },
         undoGrew},
        {"edit comment", "commenting",
         [](MainWindow& w) {
             // Supplies the text that would otherwise be typed. It is cleared afterwards because a
             // refused edit never uses it, and it would then be left for a later row.
             w.testNextText = QStringLiteral("changed");
             w.editMark(0, QStringLiteral("tx1"));
             w.testNextText.clear();
         },
         undoGrew},
        {"move comment", "commenting",
         [](MainWindow& w) {
             // These rectangles count from the top of the page: the square's upper edge at 340
             // lies 792 - 340 = 452 below it. The move shifts it 20 to the right and keeps its
             // size.
             w.transformMark(w.currentView(), 0, QStringLiteral("sq1"), QRectF(300, 452, 60, 40),
                             QRectF(320, 452, 60, 40));
         },
         undoGrew},
        {"reply", "commenting",
         [](MainWindow& w) { w.addReply(0, QStringLiteral("sq1"), QStringLiteral("Agreed"), QString(), QString()); },
         undoGrew},
        {"delete thread", "commenting", [](MainWindow& w) { w.deleteThread(w.currentTab(), 0, QStringLiteral("sq1")); },
         undoGrew},
        {"fill & sign bar", "filling in and signing", trigger("fillsign.toolbar"),
         [](MainWindow& w, DocumentTab*) { return w.fillSignBar->isVisible(); }},
        {"fill & sign task", "filling in and signing", [](MainWindow& w) { w.runToolTask(QStringLiteral("fillsign")); },
         [](MainWindow& w, DocumentTab*) { return w.fillSignBar->isVisible(); }},
        {"sign bar", "signing", trigger("sign.toolbar"),
         [](MainWindow& w, DocumentTab*) { return w.signBar->isVisible(); }},
        {"sign task", "signing", [](MainWindow& w) { w.runToolTask(QStringLiteral("sign")); },
         [](MainWindow& w, DocumentTab*) { return w.signBar->isVisible(); }},
        {"fill tool", "filling in and signing", trigger("fill.check"),
         [](MainWindow& w, DocumentTab*) { return w.currentTool == DocumentView::FillCheck; }},
        {"copy", "copying its content",
         [](MainWindow& w) {
             // The copy command also needs a selection. Success is read from the clipboard, since
             // copying leaves no undo step.
             w.currentView()->selectAll();
             w.commandById(QStringLiteral("edit.copy"))->trigger();
         },
         [](MainWindow&, DocumentTab*) {
             return QGuiApplication::clipboard()->text().contains(QLatin1String("Restricted"));
         }},
        {"quick copy", "copying its content",
         [](MainWindow& w) {
             w.currentView()->selectAll();
             w.quickAction(QStringLiteral("copy"));
         },
         [](MainWindow&, DocumentTab*) {
             return QGuiApplication::clipboard()->text().contains(QLatin1String("Restricted"));
         }},
    };

    MainWindow& w = window();
    const QStringList noRights{"--print=none", "--modify-other=n", "--extract=n", "--annotate=n",
                               "--form=n",     "--assemble=n"};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The running number gives each row its own files, such as row1-plain.pdf and row1.pdf, so
        // no row opens a file that another one has used.
        const QString path = restricted(QStringLiteral("row%1").arg(++n), noRights);
        for (const char* password : {kUser, kOwner}) {
            const bool owner = password == kOwner;
            // A known text, so that a refused copy can be recognised by the clipboard staying as
            // it was, and a successful one can't be confused with the row before.
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            DocumentTab* tab = openWith(path, password);
            const int docId = tab->doc.id;
            // Counted before the action and compared afterwards, which would catch a mark added or
            // deleted without an undo step.
            const qsizetype annots = w.engine->annotations(docId, 0).size();
            const std::string said = notes([&] { row.act(w); });
            if (owner) {
                // Only the gate's wording is excluded, because an action that goes through may
                // print notes of its own.
                EXPECT_EQ(said.find("security doesn't allow"), std::string::npos) << said;
                EXPECT_TRUE(row.did(w, tab));
            } else {
                // A search and not an exact comparison, as the row may print more than the
                // refusal. What did not happen is covered by the checks that follow.
                EXPECT_NE(said.find(refusal(row.what)), std::string::npos) << said;
                EXPECT_FALSE(row.did(w, tab));
                EXPECT_FALSE(w.commentBar->isVisible());
                EXPECT_FALSE(w.fillSignBar->isVisible());
                EXPECT_FALSE(w.commandById(QStringLiteral("comment.toolbar"))->isChecked());
                EXPECT_EQ(tab->undoStack->count(), 0);
                EXPECT_FALSE(tab->isModified());
                EXPECT_EQ(w.engine->info(docId).pageSizes.size(), 2);
                EXPECT_EQ(w.engine->annotations(docId, 0).size(), annots);
                EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
                EXPECT_EQ(w.currentTool, int(DocumentView::Select));
            }
            // Back to a plain window for the next run.
            w.setCommentMode(false);
            w.setFillSignMode(false);
            w.setSignMode(false);
            w.setToolForAll(DocumentView::Select);
            tab->undoStack->clear();
            tab->setOrganizing(false);
            w.closeTab(w.tabs->indexOf(tab));
        }
    }
}

// Extracting and splitting write the pages into new files without the document's security, so a
// document that denies copying keeps them.
TEST_F(PermissionGate, ExtractAndSplitAskForExport)
{
    MainWindow& w = window();
    openWith(restricted(QStringLiteral("noextract"), {"--extract=n"}), kUser);
    // The destination is supplied in advance, so a command that got past the gate would write this
    // file, and its absence means something.
    w.testNextPath = dir.filePath(QStringLiteral("out.pdf"));
    EXPECT_EQ(notes([&] { w.commandById(QStringLiteral("pages.extract"))->trigger(); }),
              refusal("copying its content"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out.pdf"))));
    w.testNextPath = QStringLiteral("1|") + dir.path();
    EXPECT_EQ(notes([&] { w.commandById(QStringLiteral("pages.split"))->trigger(); }),
              refusal("copying its content"));
    // The refused command left the answer unused, so it is removed before anything else could pick
    // it up.
    w.testNextPath.clear();
    // Organizing is still allowed there.
    EXPECT_TRUE(w.toolPermitted(QStringLiteral("organize")));
}

// Modes are window-wide: an open mode is asked about again when another tab comes to the front.
TEST_F(PermissionGate, ModesAreCheckedAgainOnTabChange)
{
    MainWindow& w = window();
    DocumentTab* plain = openTab(markedPages());
    // Fill & Sign is open to whoever may either fill forms or annotate, so both rights have to be
    // denied for it to be refused.
    const QString path = restricted(QStringLiteral("nocomments"), {"--annotate=n", "--form=n", "--modify-other=n"});
    DocumentTab* locked = openWith(path, kUser);
    // Opening the restricted document made it current. The plain one has to be in front before the
    // modes are switched on, or they would be tested against the wrong document.
    w.tabs->setCurrentWidget(plain);
    // Switching to Fill & Sign and back shows that only the last mode counts. Were both still
    // open, the tab change would print a second refusal and the exact comparison below would fail.
    w.setCommentMode(true);
    w.setFillSignMode(true);
    w.setCommentMode(true);
    ASSERT_TRUE(w.commentBar->isVisible());
    // Picks a tool other than the default, so that the return to Select after the tab change can
    // be seen.
    w.setToolForAll(DocumentView::Highlight);
    const std::string said = notes([&] { w.tabs->setCurrentWidget(locked); });
    EXPECT_EQ(said, refusal("commenting"));
    EXPECT_FALSE(w.commentBar->isVisible());
    EXPECT_FALSE(w.commandById(QStringLiteral("comment.toolbar"))->isChecked());
    EXPECT_EQ(w.currentTool, int(DocumentView::Select));
    // Back on the plain tab the mode stays off.
    EXPECT_EQ(notes([&] { w.tabs->setCurrentWidget(plain); }), "");
    EXPECT_FALSE(w.commentBar->isVisible());

    // Fill & Sign is left the same way.
    w.setFillSignMode(true);
    ASSERT_TRUE(w.fillSignBar->isVisible());
    EXPECT_EQ(notes([&] { w.tabs->setCurrentWidget(locked); }), refusal("filling in and signing"));
    EXPECT_FALSE(w.fillSignBar->isVisible());
}

// A value typed, ticked or chosen in a field of the page asks the gate like the Fill & Sign bar.
TEST_F(PermissionGate, FieldRequestsFromThePageAskTheGate)
{
    MainWindow& w = window();
    // Denying form filling alone would not do, since the right to annotate also permits it.
    const QString path = restricted(QStringLiteral("form"), {"--form=n", "--annotate=n"}, Fixture::formFieldsDoc());
    for (const char* password : {kUser, kOwner}) {
        const bool owner = password == kOwner;
        DocumentTab* tab = openWith(path, password);
        const std::string said = notes([&] {
            // Emits the view's signals directly, as if a value had been entered, so the test
            // covers the window's handling and not the mouse or keyboard input.
            emit tab->view->fieldTextEdited(0, 1, QString(), QStringLiteral("Jane"));
            emit tab->view->fieldCheckRequested(0, 3, true);
        });
        if (owner) {
            EXPECT_EQ(said.find("security doesn't allow"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(refusal("filling in and signing")), std::string::npos) << said;
        }
        // The text and the tick each make one undo step, so an unlocked document ends with 2.
        // Under restriction both are refused, and the document has to stay unmodified.
        EXPECT_EQ(tab->undoStack->count(), owner ? 2 : 0);
        EXPECT_EQ(tab->isModified(), owner);
        // Done after the checks on the stack and the modified state, since clearing resets both
        // the count and the clean state.
        tab->undoStack->clear();
        w.closeTab(w.tabs->indexOf(tab));
    }
}

} // namespace
