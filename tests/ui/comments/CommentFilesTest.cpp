/*
 * Drives the window's import and export commands with real files in a temporary folder and judges
 * them by four things: the notes the window shows, the tab's undo stack, what the engine lists
 * afterwards, and what outside tools such as xmllint and qpdf read. The usual path is a round
 * trip: a small document with known comments is exported, another document is opened in its own
 * tab, and the exported file is imported there. Both commands work on the current tab, so the
 * order in which tabs are opened matters. The path for a command goes into testNextPath
 * beforehand, except in the test that answers the real dialog.
 */
#include "DocumentWindowTest.h"

#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "SideRail.h"
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>
#include <QTreeWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <unistd.h>

// Comment files from the window's side: rebuilding imported records, importing as one undoable
// step with its messages and limits, and exporting all or the selected comments.
namespace {

class CommentFiles : public DocumentWindowTest {
protected:
    std::string run(const std::function<void()>& act) { return notes(act); }
    // Exports all comments of the current tab, since the second argument of exportComments asks
    // for the selection when true. The check on the note is not fatal, so the path comes back even
    // after a failed export and the caller's own checks then fail on the file.
    QString exported(bool xfdf, const QString& name)
    {
        const QString path = dir.filePath(name);
        window().testNextPath = path;
        const std::string said = run([&] { window().exportComments(xfdf, false); });
        EXPECT_NE(said.find("NOTE<<Exported comments to " + name.toStdString() + ">>"), std::string::npos) << said;
        return path;
    }
    // Imports into whichever tab is current, so the caller opens the target document first. The
    // notes are returned unchecked because the tests expect different outcomes, refusals among
    // them.
    std::string importFile(const QString& path)
    {
        window().testNextPath = path;
        return run([&] { window().importComments(); });
    }
};

// The fixed name and author let a test see whether they survive a rebuild. No appearance, paths,
// text style or vertices are set, so any that turn up in the result came from the import or from
// the test itself.
AnnotSpec record(int subtype, const QString& typeLabel = QString())
{
    AnnotSpec spec;
    spec.subtype = subtype;
    spec.typeLabel = typeLabel;
    spec.rect = QRectF(100, 100, 80, 40);
    spec.NM = QStringLiteral("nm");
    spec.T = QStringLiteral("Importer");
    return spec;
}

TEST_F(CommentFiles, PrepareImportedRebuildsOrKeepsEachKind)
{
    AnnotSpec note = record(1);
    note.Contents = QStringLiteral("fdf note");
    AnnotSpec freeText = record(3);
    freeText.Contents = QStringLiteral("box text");
    AnnotSpec signHere = record(13);
    signHere.Name = QStringLiteral("SHSignHere");
    AnnotSpec notApproved = record(13);
    notApproved.Name = QStringLiteral("SBNotApproved");
    AnnotSpec confidential = record(13);
    confidential.Name = QStringLiteral("#Confidential");
    AnnotSpec arrow = record(15, QStringLiteral("Line"));
    arrow.Subj = QStringLiteral("Arrow");
    arrow.vertices = {QPointF(100, 100), QPointF(200, 150)};
    // The copy shares the arrow's type label and end points and differs in its subject alone, so
    // any difference between the two results must come from the subject.
    AnnotSpec plainLine = arrow;
    plainLine.Subj.clear();
    // One point cannot make a line, so this record has to fall back on its rectangle, 80 by 40 at
    // (100, 100).
    AnnotSpec oneVertex = record(15, QStringLiteral("PolyLine"));
    oneVertex.vertices = {QPointF(100, 100)};
    AnnotSpec reply = record(1);
    reply.IRT = QStringLiteral("parent");
    // This differs from the plain reply above in having its own appearance and the reply type
    // "Group". Both name the same parent, so the parent alone must not decide which one is hidden.
    AnnotSpec grouped = record(5);
    grouped.AP = QStringLiteral("0 0 m 1 1 l S");
    grouped.IRT = QStringLiteral("parent");
    grouped.RT = QStringLiteral("Group");
    // A text box that brings its own text style: blue 14-point text, no border, no box colour.
    AnnotSpec styledBox = record(3);
    styledBox.Contents = QStringLiteral("blue words");
    styledBox.DA = QStringLiteral("/Helv 14 Tf 0 0 1 rg");
    styledBox.borderWidth = 0;

    // The checks below go by position: 0 note, 1 text box, 2 to 4 stamps, 5 arrow, 6 plain line, 7
    // one vertex, 8 reply, 9 grouped, 10 styled box. A new record belongs at the end, or the
    // indexes and the mid(0, 9) slice must change with it.
    const QList<AnnotSpec> in = {note, freeText, signHere, notApproved, confidential, arrow, plainLine, oneVertex,
                                 reply, grouped, styledBox};
    const QList<AnnotSpec> out = window().prepareImported(in);
    // Fatal, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(out.size(), in.size());

    EXPECT_EQ(out[0].subtype, 1);
    EXPECT_EQ(out[0].Contents, QStringLiteral("fdf note"));
    EXPECT_TRUE(out[0].AP.isEmpty());   // kept as read

    EXPECT_EQ(out[1].subtype, 3);
    EXPECT_FALSE(out[1].paths.isEmpty());   // drawn by this program
    // The record brought no text style, so this one was made during the import. The styled box at
    // index 10 is the counterpart that must keep its own 14-point style.
    EXPECT_TRUE(out[1].DA.contains(QLatin1String("12"))) << out[1].DA.toStdString();

    // The caption is derived from the stamp's name: a leading "SH", "SB" or "#" goes, the words
    // are split and put in capitals. SBNotApproved, at index 3, so gives "NOT APPROVED".
    const QStringList captions = {"SIGN HERE", "NOT APPROVED", "CONFIDENTIAL"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[2 + i].subtype, 13);
        // A stamp may be drawn either as paths or as a ready appearance; the test accepts both but
        // not a stamp with neither.
        EXPECT_FALSE(out[2 + i].paths.isEmpty() && out[2 + i].AP.isEmpty());
        // The builder keeps the caption as the stamp's contents when the record brings none.
        EXPECT_EQ(out[2 + i].Contents, captions[i]) << i;
    }

    // The builder makes the reference shapes from the same two points, once with the arrow flag
    // and once without. Comparing path counts avoids fixing the exact geometry here.
    const AnnotSpec expectArrow = AnnotBuilder::line(0, arrow.vertices[0], arrow.vertices[1], true, MarkStyle{});
    const AnnotSpec expectLine = AnnotBuilder::line(0, arrow.vertices[0], arrow.vertices[1], false, MarkStyle{});
    EXPECT_EQ(out[5].Subj, QStringLiteral("Arrow"));
    EXPECT_EQ(out[5].paths.size(), expectArrow.paths.size());
    EXPECT_EQ(out[6].paths.size(), expectLine.paths.size());
    // Guards the two checks above: if both shapes had the same number of paths, those checks could
    // not tell an arrow from a plain line.
    EXPECT_NE(expectArrow.paths.size(), expectLine.paths.size());

    EXPECT_EQ(out[7].subtype, 5);   // a one-vertex polyline: a rectangle over its rect
    // Both rectangles are widened to whole units first, so small fractional differences don't
    // matter.
    EXPECT_EQ(out[7].rect.toAlignedRect(), AnnotBuilder::rectangle(0, oneVertex.rect, MarkStyle{}).rect.toAlignedRect());

    // Takes indexes 0 to 8, the reply being the last. These cover both the rebuilt records and the
    // ones kept as read.
    for (const AnnotSpec& spec : out.mid(0, 9)) {
        EXPECT_EQ(spec.NM, QStringLiteral("nm"));
        EXPECT_EQ(spec.T, QStringLiteral("Importer"));
    }
    // Bit value 2 is the PDF annotation flag for hidden; masking it leaves the other flags free to
    // vary.
    EXPECT_EQ(out[8].flags & 2, 2);   // a reply comes in hidden
    EXPECT_EQ(out[9].flags & 2, 0);   // a grouped one does not

    // Kept as read: its text keeps its colour, and no border or box colour comes with it.
    EXPECT_EQ(out[10].subtype, 3);
    EXPECT_TRUE(out[10].paths.isEmpty());
    EXPECT_EQ(out[10].DA, styledBox.DA);
    EXPECT_FALSE(out[10].color.isValid());
    EXPECT_EQ(out[10].borderWidth, 0);
}

// An inserted-text mark goes out to a comment file and comes back where it was, however often:
// one this program placed keeps its rectangle, another program's keeps its bottom, its centre and
// its height, and neither moves on the next round.
TEST_F(CommentFiles, ImportedCaretsStayWhereTheyWere)
{
    const AnnotSpec placed = AnnotBuilder::insertMark(0, QPointF(200, 300), 12, QStringLiteral("ours"), MarkStyle{});
    AnnotSpec foreign = record(1, QStringLiteral("Caret"));
    // Its bottom is at 472 + 20 = 492 and its centre at x = 330; these and the height of 20 are
    // what must survive. The width may change, so it is checked just for the mark placed here.
    foreign.rect = QRectF(320, 472, 20, 20);
    for (const bool ours : {true, false}) {
        const AnnotSpec& made = ours ? placed : foreign;
        SCOPED_TRACE(ours ? "placed here" : "another program's");
        // Both kinds go in as the same plain record with nothing but the rectangle taken over, so
        // the import has to tell them apart by the rectangle's shape and not by subject, contents
        // or paths.
        AnnotSpec in = record(1, QStringLiteral("Caret"));
        in.rect = made.rect;
        QRectF previous;
        // Each round feeds the last result back in. The first round may adjust the width of the
        // other program's mark; from the second on, the whole rectangle must equal the previous
        // one, which catches a drift that builds up slowly.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const QList<AnnotSpec> out = window().prepareImported({in});
            ASSERT_EQ(out.size(), 1);
            const QRectF got = out[0].rect;
            EXPECT_NEAR(got.bottom(), made.rect.bottom(), 1e-6);
            EXPECT_NEAR(got.center().x(), made.rect.center().x(), 1e-6);
            EXPECT_NEAR(got.height(), made.rect.height(), 1e-6);
            if (ours) {
                EXPECT_NEAR(got.width(), made.rect.width(), 1e-6);
            }
            if (round > 0) {
                EXPECT_EQ(got, previous);
            }
            previous = got;
            in.rect = got;
        }
    }
}

// Page 1: a comment with a reply; page 2: a comment named as page 1's is.
Fixture::Doc commentedDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    // {{annot:0:0}} points the reply at the first annotation of the first page. Its flags, 30 = 2
    // + 4 + 8 + 16, include the hidden bit. The doubled backslash puts a PDF escape into the
    // string, which a PDF reader turns into a real line break.
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [100 600 120 620] /NM (same) /Contents (First page) /T (Ann) >>",
        "<< /Subtype /Text /Rect [100 600 118 618] /NM (rep) /IRT {{annot:0:0}} /Contents (Two\\nlines) /T (Bo) /F 30 >>",
    };
    doc.pages[1].annots = {"<< /Subtype /Square /Rect [100 100 200 200] /NM (same) /Contents (Second page) /C [1 0 0] >>"};
    return doc;
}


TEST_F(CommentFiles, ImportIsOneUndoStepAndASecondImportFindsNothingNew)
{
    openTab(commentedDoc());
    const QString xfdf = exported(true, QStringLiteral("all.xfdf"));
    // With --noout, xmllint prints no document and just parses it, so exit code 0 means
    // well-formed XML.
    EXPECT_EQ(Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), xfdf}).exitCode, 0);

    // Opened after the export, so that this empty document is the current tab when the import
    // runs.
    DocumentTab* target = openTab(Fixture::numberedPages(2));
    MainWindow& w = window();
    const std::string first = importFile(xfdf);
    EXPECT_NE(first.find("NOTE<<Imported 3 comments from all.xfdf.>>"), std::string::npos) << first;
    EXPECT_TRUE(w.commentsShown());
    ASSERT_EQ(target->undoStack->count(), 1);
    EXPECT_EQ(target->undoStack->text(0), QStringLiteral("Import 3 comments"));
    const QList<AnnotInfo> page1 = w.engine->annotations(target->doc.id, 0);
    ASSERT_EQ(page1.size(), 2);
    // The reply is compared with the name its parent has now, not with a fixed string, so the
    // check is about the link itself.
    EXPECT_EQ(page1[1].inReplyTo, page1[0].nm);
    EXPECT_EQ(page1[1].flags & 2, 2);

    const std::string second = importFile(xfdf);
    EXPECT_NE(second.find("NOTE<<Nothing new to import: 3 comments are already in this document or on pages it "
                          "doesn't have.>>"),
              std::string::npos)
        << second;
    EXPECT_EQ(target->undoStack->count(), 1);

    // A single undo has to clear both pages, which shows that the step covers the whole import and
    // not just its last comment.
    target->undoStack->undo();
    EXPECT_TRUE(w.engine->annotations(target->doc.id, 0).isEmpty());
    EXPECT_TRUE(w.engine->annotations(target->doc.id, 1).isEmpty());

    // Onto a one-page document the second page's comment is skipped and said so.
    openTab(Fixture::numberedPages(1));
    // The file's first two comments, the note and its reply, fit on the one page; the third
    // belongs to page 2. That gives 2 imported and 1 skipped.
    const std::string shorter = importFile(xfdf);
    EXPECT_NE(shorter.find("NOTE<<Imported 2 comments from all.xfdf. 1 skipped (already here, or on pages this "
                           "document doesn't have).>>"),
              std::string::npos)
        << shorter;
}

TEST_F(CommentFiles, AStoppedImportKeepsWhatWentInAsOneUndoStep)
{
    openTab(commentedDoc());
    const QString xfdf = exported(true, QStringLiteral("all.xfdf"));
    DocumentTab* target = openTab(Fixture::numberedPages(2));
    MainWindow& w = window();
    // Saves the document and counts the objects that have both /NM and /Rect. Going through all
    // objects, not the pages' lists, also finds a comment that was taken off its page but left
    // behind in the file, which the engine's own listing would not show.
    auto commentsInFile = [&](const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(w.engine->save(target->doc.id, path, false).ok);
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
        // Every comment of the file, referenced or not.
        int count = 0;
        for (const QJsonValue value : Witness::qpdfObjectValues(path)) {
            const QJsonObject object = value.toObject();
            count += object.contains(QStringLiteral("/NM")) && object.contains(QStringLiteral("/Rect")) ? 1 : 0;
        }
        return count;
    };

    // Stop before the first comment: nothing changes and no step is recorded.
    w.testImportStopBefore = 0;
    const std::string none = importFile(xfdf);
    EXPECT_NE(none.find("NOTE<<Import stopped: no comments were imported.>>"), std::string::npos) << none;
    EXPECT_EQ(target->undoStack->count(), 0);

    // Stop before the third: the two before it are in, and said so.
    w.testImportStopBefore = 2;
    const std::string two = importFile(xfdf);
    EXPECT_NE(two.find("NOTE<<Import stopped: 2 of 3 comments imported from all.xfdf.>>"), std::string::npos) << two;
    ASSERT_EQ(target->undoStack->count(), 1);
    // The two that went in are the first page's comment and its reply; the third would have gone
    // to the second page, which therefore stays empty.
    EXPECT_EQ(w.engine->annotations(target->doc.id, 0).size(), 2);
    EXPECT_TRUE(w.engine->annotations(target->doc.id, 1).isEmpty());
    EXPECT_EQ(commentsInFile(QStringLiteral("two.pdf")), 2);

    // A partial import must undo and redo as a whole like a complete one. The saved files are
    // counted again each time, because the listing alone would miss leftovers.
    target->undoStack->undo();
    EXPECT_TRUE(w.engine->annotations(target->doc.id, 0).isEmpty());
    EXPECT_EQ(commentsInFile(QStringLiteral("undone.pdf")), 0);
    target->undoStack->redo();
    EXPECT_EQ(w.engine->annotations(target->doc.id, 0).size(), 2);
    EXPECT_EQ(commentsInFile(QStringLiteral("redone.pdf")), 2);
}

TEST_F(CommentFiles, TheSizeLimitEmptyFilesAndTheReadersErrors)
{
    openTab(Fixture::numberedPages(1));
    // Makes a file of the given length without writing data, so it reads as zero bytes. It is
    // closed when the QFile goes out of scope, before the import opens it.
    auto sparse = [this](const QString& name, qint64 size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));   // sparse: no blocks written
        return file.fileName();
    };
    // The limit is 256 × 1024 × 1024 = 268435456 bytes and is inclusive. At exactly that size the
    // complaint is about the content, which proves the file was read; one byte more, below, and it
    // is turned away as unreadable.
    const std::string limit = importFile(sparse(QStringLiteral("limit.xfdf"), 268435456));
    EXPECT_EQ(limit.find("Couldn't read"), std::string::npos) << limit;
    EXPECT_NE(limit.find("NOTE<<This is not"), std::string::npos) << limit;   // read, then refused by the reader
    QFile::remove(dir.filePath(QStringLiteral("limit.xfdf")));
    const std::string over = importFile(sparse(QStringLiteral("over.xfdf"), 268435457));
    EXPECT_NE(over.find("NOTE<<Couldn't read over.xfdf.>>"), std::string::npos) << over;
    QFile::remove(dir.filePath(QStringLiteral("over.xfdf")));

    const std::string missing = importFile(dir.filePath(QStringLiteral("missing.fdf")));
    EXPECT_NE(missing.find("NOTE<<Couldn't read missing.fdf.>>"), std::string::npos) << missing;

    // Well-formed and of the right kind, so this must give the note about having no comments and
    // not a format error.
    const QString empty = writeBytes(QStringLiteral("empty.xfdf"),
                                     "<?xml version=\"1.0\"?>\n<xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><annots/></xfdf>\n");
    const std::string none = importFile(empty);
    EXPECT_NE(none.find("NOTE<<The file has no comments.>>"), std::string::npos) << none;

    const std::string garbage = importFile(writeBytes(QStringLiteral("garbage.fdf"), "not a comment file"));
    EXPECT_NE(garbage.find("NOTE<<This is not an FDF comment file.>>"), std::string::npos) << garbage;
}

TEST_F(CommentFiles, ExportingTheSelectionTakesPagesWithTheNames)
{
    openTab(commentedDoc());
    MainWindow& w = window();
    // A path is ready, so a missing file afterwards shows that the command stopped for lack of a
    // selection and not for lack of a target.
    w.testNextPath = dir.filePath(QStringLiteral("never.xfdf"));
    const std::string refused = run([&] { w.exportComments(true, true); });
    EXPECT_NE(refused.find("NOTE<<Select the comments to export in the Comments panel first.>>"), std::string::npos)
        << refused;
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("never.xfdf"))));
    // The refused command may not have used the path, so it is cleared before the next steps.
    w.testNextPath.clear();

    // The second page's "same" only, though page 1 has a comment of that name too.
    w.showRailPanel(SideRail::Comments);
    w.commentsPanel->selectComment(1, QStringLiteral("same"));
    // A selection is a list of page index and name pairs, with pages counted from zero, so 1 is
    // the second page. The name alone would match a comment on both pages.
    ASSERT_EQ(w.commentsPanel->selectedComments(), (QList<std::pair<int, QString>>{{1, QStringLiteral("same")}}));
    const QString path = dir.filePath(QStringLiteral("selected.xfdf"));
    w.testNextPath = path;
    const std::string said = run([&] { w.exportComments(true, true); });
    EXPECT_NE(said.find("NOTE<<Exported comments to selected.xfdf>>"), std::string::npos) << said;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    EXPECT_TRUE(xml.contains("Second page")) << xml.constData();
    EXPECT_FALSE(xml.contains("First page")) << xml.constData();

    // The FDF of everything, as qpdf reads it.
    const QString fdf = exported(false, QStringLiteral("all.fdf"));
    const Witness::Run shown = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=trailer"), fdf});
    // qpdf warns about the FDF header and still reads the trailer.
    EXPECT_TRUE(shown.output.contains(QLatin1String("/Root"))) << shown.output.toStdString();
}

TEST_F(CommentFiles, AFailedWriteLeavesTheTargetAsItWas)
{
    openTab(commentedDoc());
    // A folder that is a file: nothing can be made inside it, whoever runs the test.
    const QString blocker = writeBytes(QStringLiteral("blocker"), "x");
    window().testNextPath = blocker + QStringLiteral("/out.xfdf");
    const std::string said = run([&] { window().exportComments(true, false); });
    // The note carries the system's reason as well. Using a regular file as a folder fails with
    // "Not a directory" even for root, so this half runs for every user.
    EXPECT_NE(said.find("NOTE<<Couldn't write out.xfdf. Couldn't write in " + blocker.toStdString() + ": Not a directory>>"),
              std::string::npos)
        << said;

    // Root may write in a folder whatever its permissions, so the second half would prove nothing.
    // The checks above have already run by then.
    if (geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop root";
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray before = "existing bytes";
    QFile existing(folder + QStringLiteral("/kept.xfdf"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly) && existing.write(before) == before.size());
    existing.close();
    // Without write permission on the folder no file can be created or replaced in it, while
    // kept.xfdf itself stays writable. Overwriting it in place would therefore succeed and change
    // its bytes, and the checks below would fail.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    window().testNextPath = existing.fileName();
    const std::string locked = run([&] { window().exportComments(true, false); });
    // Restored before the checks, so that a failing one cannot leave behind a folder whose
    // contents can't be removed.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_NE(locked.find("NOTE<<Couldn't write kept.xfdf.>>"), std::string::npos) << locked;
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), before);
}

TEST_F(CommentFiles, TheDialogSuggestsTheTitleAndAddsTheSuffixOnlyWhenMissing)
{
    MainWindow& w = window();
    const QString last = dir.filePath(QStringLiteral("last"));
    ASSERT_TRUE(QDir().mkpath(last));
    QSettings().setValue(QStringLiteral("lastDir"), last);
    // The document is made in memory and its path left empty, so the suggested file name has to
    // come from the tab's display name and the folder from the lastDir setting.
    const int id = w.engine->createDocument();
    ASSERT_NE(id, 0);
    ASSERT_TRUE(w.engine->insertBlankPage(id, 0, QSizeF(612, 792)).ok);
    DocInfo info = w.engine->info(id);
    info.path.clear();
    DocumentTab* tab = w.addDocumentTab(info, false);
    tab->displayName = QStringLiteral("Notes draft");
    w.updateTabTitle(tab);
    w.tabs->setCurrentWidget(tab);

    // "typed" has no suffix and becomes typed.xfdf; "kept.txt" has one already and is left alone,
    // although it is not a comment file's suffix.
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {{"typed", "typed.xfdf"}, {"kept.txt", "kept.txt"}};
    InteractiveScope interactive;
    for (const auto& c : cases) {
        QString suggested;
        // Set up before the command, because exportComments doesn't return until its modal dialog
        // is closed. The suggestion is read first, since selectFile replaces it.
        answerNextModal([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            suggested = files->selectedFiles().value(0);
            files->selectFile(QDir(last).filePath(QLatin1String(c.typed)));
            // Called by name because QFileDialog makes accept protected, so it can't be called
            // directly from here.
            QMetaObject::invokeMethod(files, "accept");
        });
        w.exportComments(true, false);
        EXPECT_EQ(suggested, QDir(last).filePath(QStringLiteral("Notes draft.xfdf")));
        EXPECT_TRUE(QFile::exists(QDir(last).filePath(QLatin1String(c.written)))) << c.written;
    }
}

TEST_F(CommentFiles, RepliesWithLineBreaksStayOnOneListingLine)
{
    openTab(commentedDoc());
    MainWindow& w = window();
    w.showRailPanel(SideRail::Comments);
    const QStringList lines = w.commentsPanel->visibleLines();
    // The comment's real line break is listed as a backslash and an "n", so one reply takes up one
    // line of the listing.
    EXPECT_TRUE(lines.contains(QStringLiteral("    Bo replied: Two\\nlines"))) << lines.join('\n').toStdString();
}

} // namespace
