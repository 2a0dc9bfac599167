#include "FixtureBuilder.h"
#include "ForeignAnnots.h"
#include "ObjectGraph.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The Comments and Layers panels end to end: the real executable on a real X server lists the
// comments, searches, replies, sets a status, ticks the check mark, deletes a thread and switches
// a layer through the script steps, then saves; qpdf and pdftoppm read the saved file.
namespace {

// One page with two comments by different reviewers (the second with a reply) and two layers,
// "Shown" drawing a red square and "Hidden" (off) a green one, with a label over "Hidden".
Fixture::Doc reviewDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [100 600 120 620] /NM (ask) /Contents (Is this right?) /T (Alice) /C [1 1 0]"
        " /M (D:20240305101500Z) >>",
        "<< /Subtype /Square /Rect [300 650 360 700] /NM (box) /Contents (Remove this box) /T (Bob) /C [1 0 0] >>",
        "<< /Subtype /Text /Rect [300 650 318 668] /NM (boxreply) /IRT {{annot:0:1}} /Contents (Agreed) /T (Cy) /F 30 >>",
    };
    doc.objects = {"<< /Type /OCG /Name (Shown) >>", "<< /Type /OCG /Name (Hidden) >>"};
    doc.catalogExtra = "/OCProperties << /OCGs [{{object:0}} {{object:1}}] /D << /OFF [{{object:1}}]"
                       " /Order [{{object:0}} [(Extras) {{object:1}}]] >> >>";
    doc.pages[0].resources = "/Properties << /A {{object:0}} /B {{object:1}} >>";
    doc.pages[0].content = "/OC /A BDC 1 0 0 rg 100 300 100 100 re f EMC\n"
                           "/OC /B BDC 0 1 0 rg 300 300 100 100 re f EMC\n";
    return doc;
}

using XvfbRun::linesWith;

TEST(CommentPanelRun, ReviewingAndSwitchingLayersReachTheSavedFile)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdftoppm"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("review.pdf"));
    ASSERT_TRUE(Fixture::write(reviewDoc(), input));

    const QStringList steps = {
        "comments", "cmtlist",
        "cmtsearch:alice", "cmtselect:1", "cmtreply:Yes, it is.", "cmtstatus:Accepted", "cmtmark",
        "cmtsearch:", "cmtsort:author", "cmtlist",
        "cmtfilter:author=Alice", "cmtlist", "cmtfilter:clear",
        "cmtselect:2", "cmtdelete", "cmtlist",
        "layers", "layerslist", "layer:Hidden=on", "layer:Extras=off", "layerslist",
        "save"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                                              {QStringLiteral("USERNAME"), QStringLiteral("Reviewer")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList cmt = linesWith(run.out, QStringLiteral("CMT "));
    const QString dot = QStringLiteral("  \u00B7  ");
    const QStringList expected = {
        // As opened.
        "CMT [Page 1 (2)]",
        "CMT   Rectangle" + dot + "Bob | Remove this box | 1 reply",
        "CMT     Cy replied: Agreed",
        "CMT   Sticky Note" + dot + "Alice | Is this right? | ",
        // By author, after the reply, the status and the check mark on Alice's comment.
        "CMT [Alice (1)]",
        "CMT   Sticky Note" + dot + "Alice | Is this right? | Page 1" + dot + "Status: Accepted" + dot
            + "\u2713 Marked" + dot + "1 reply",
        "CMT     Reviewer replied: Yes, it is.",
        "CMT [Bob (1)]",
        "CMT   Rectangle" + dot + "Bob | Remove this box | Page 1" + dot + "1 reply",
        "CMT     Cy replied: Agreed",
        // Alice hidden.
        "CMT [Bob (1)]",
        "CMT   Rectangle" + dot + "Bob | Remove this box | Page 1" + dot + "1 reply",
        "CMT     Cy replied: Agreed",
        // Bob's thread deleted.
        "CMT [Alice (1)]",
        "CMT   Sticky Note" + dot + "Alice | Is this right? | Page 1" + dot + "Status: Accepted" + dot
            + "\u2713 Marked" + dot + "1 reply",
        "CMT     Reviewer replied: Yes, it is.",
    };
    EXPECT_EQ(cmt, expected) << run.out.toStdString();
    EXPECT_EQ(linesWith(run.out, QStringLiteral("LAYER ")),
              (QStringList{"LAYER Shown=on", "LAYER [Extras]", "LAYER   Hidden=off",
                           "LAYER Extras=off refused (locked or not found)", "LAYER Shown=on", "LAYER [Extras]",
                           "LAYER   Hidden=on"}))
        << run.out.toStdString();

    // The saved file: sound; Bob's thread gone; Alice's comment with its reply and two states.
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    const QJsonObject objects = Witness::qpdfObjectValues(input);
    QStringList contents;
    QStringList states;
    QStringList offLayers;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        if (dict.contains(QStringLiteral("/Subtype")) && dict.contains(QStringLiteral("/Rect"))) {
            contents << dict.value(QStringLiteral("/Contents")).toString();
            if (dict.contains(QStringLiteral("/State")))
                states << dict.value(QStringLiteral("/State")).toString() + QLatin1Char('/')
                        + dict.value(QStringLiteral("/StateModel")).toString();
        }
    }
    const QJsonObject d = Witness::layerConfig(objects);
    ASSERT_FALSE(d.isEmpty());
    offLayers.clear();
    for (const QJsonValue ref : d.value(QStringLiteral("/OFF")).toArray())
        offLayers << objects.value(QStringLiteral("obj:") + ref.toString()).toObject().value(QStringLiteral("/Name")).toString();
    contents.sort();
    states.sort();
    EXPECT_EQ(contents, (QStringList{"u:Accepted set by Reviewer", "u:Is this right?", "u:Marked set by Reviewer",
                                     "u:Yes, it is."}));
    EXPECT_EQ(states, (QStringList{"u:Accepted/u:Review", "u:Marked/u:Marked"}));
    EXPECT_TRUE(offLayers.isEmpty()) << offLayers.join(' ').toStdString();

    // Both squares show now, as another renderer draws the page.
    const QString prefix = dir.filePath(QStringLiteral("page"));
    const Witness::Run rendered = Witness::run(QStringLiteral("pdftoppm"),
                                               {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                QStringLiteral("-singlefile"), input, prefix});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output.toStdString();
    const QImage page(prefix + QStringLiteral(".png"));
    EXPECT_EQ(page.pixelColor(150, 792 - 350), QColor(255, 0, 0));
    EXPECT_EQ(page.pixelColor(350, 792 - 350), QColor(0, 255, 0));
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/comment-panel-run-window.png"));
    QFile::copy(dir.filePath(QStringLiteral("shot.png")), QStringLiteral(QM_TEST_OUTPUT "/comment-panel-run-window.png"));
}

// Comments as many programs write them: without /NM. Bob's box stands first in the page's array,
// Alice's note second, Cy's oval third.
Fixture::Doc namelessDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Square /Rect [300 650 360 700] /Contents (Remove this box) /T (Bob) /C [1 0 0] >>",
        "<< /Subtype /Text /Rect [100 600 120 620] /Contents (Is this right?) /T (Alice) /C [1 1 0] >>",
        "<< /Subtype /Circle /Rect [400 500 450 550] /Contents (Round one) /T (Cy) /C [0 0 1] >>",
    };
    return doc;
}

// A reply and a status on a comment without a name, then the deletion of a comment before it in
// the array: the thread stays with its parent in the window, in the saved file (a real /IRT, no
// private key, no position written as a name) and after reopening it.
TEST(CommentPanelRun, RepliesToCommentsWithoutNamesStayWithTheirParent)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("nameless.pdf"));
    ASSERT_TRUE(Fixture::write(namelessDoc(), input));

    const QStringList steps = {
        "comments", "cmtsort:author",
        "cmtsearch:alice", "cmtselect:1", "cmtreply:Yes, it is.", "cmtstatus:Accepted",
        "cmtsearch:bob", "cmtselect:1", "cmtdelete",
        "cmtsearch:", "cmtlist", "save", "reopen", "comments", "cmtsort:author", "cmtlist"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                                              {QStringLiteral("USERNAME"), QStringLiteral("Reviewer")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QString dot = QStringLiteral("  \u00B7  ");
    const QStringList listing = {
        "CMT [Alice (1)]",
        "CMT   Sticky Note" + dot + "Alice | Is this right? | Page 1" + dot + "Status: Accepted" + dot + "1 reply",
        "CMT     Reviewer replied: Yes, it is.",
        "CMT [Cy (1)]",
        "CMT   Oval" + dot + "Cy | Round one | Page 1",
    };
    // Before the save and after reopening the saved file.
    EXPECT_EQ(linesWith(run.out, QStringLiteral("CMT ")), listing + listing) << run.out.toStdString();

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    EXPECT_EQ(XvfbRun::readerComplaints(input), QString());
    QString note;
    QStringList kept;
    QHash<QString, QString> replies;   // contents -> the object it replies to
    for (const QJsonObject& dict : XvfbRun::listedAnnotDicts(input)) {
        const QString contents = dict.value(QStringLiteral("/Contents")).toString();
        kept << contents;
        EXPECT_FALSE(dict.value(QStringLiteral("/NM")).toString().startsWith(QLatin1String("u:#"))) << contents.toStdString();
        EXPECT_FALSE(dict.contains(QStringLiteral("/QuillmarIRT"))) << contents.toStdString();
        EXPECT_FALSE(dict.contains(QStringLiteral("/QuillmarRT"))) << contents.toStdString();
        if (contents == QLatin1String("u:Is this right?"))
            note = dict.value(QStringLiteral("ref")).toString();
        if (dict.contains(QStringLiteral("/IRT")))
            replies.insert(contents, dict.value(QStringLiteral("/IRT")).toString());
    }
    kept.sort();
    EXPECT_EQ(kept, (QStringList{"u:Accepted set by Reviewer", "u:Is this right?", "u:Round one", "u:Yes, it is."}));
    ASSERT_FALSE(note.isEmpty());
    EXPECT_EQ(replies.value(QStringLiteral("u:Yes, it is.")), note);
    EXPECT_EQ(replies.value(QStringLiteral("u:Accepted set by Reviewer")), note);
}

} // namespace

// A comment thread as a pikepdf script writes it (a note without /NM, two replies naming it by
// /IRT, a highlight), on the first of two pages: one edit elsewhere through the window (another
// page turned, a note added there, a reply to the highlight, a status set on the note) and a save
// leave every comment the file had as it was; a file whose permissions forbid changing comments
// refuses the comment edits and changes none of its comments either.
TEST(CommentPanelRun, EditsElsewhereLeaveAForeignThreadAsTheFileWroteIt)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc thread = Fixture::pikepdfThread();
    thread.pages.append(Fixture::Page{});
    thread.pages.last().texts = {{72, 700, QStringLiteral("Page two."), 12}};
    const QString plain = dir.filePath(QStringLiteral("thread.pdf"));
    ASSERT_TRUE(Fixture::write(thread, plain));
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    const Witness::Run encrypted = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                                                                         QStringLiteral("256"), QStringLiteral("--annotate=n"),
                                                                         QStringLiteral("--"), plain, locked});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output.toStdString();

    const struct {
        const char* name;
        QString file;
        QStringList steps;
        const char* note;   // what the window says of the edit
    } cases[] = {
        {"another page turned", plain, {"nav.next", "pages.rotateCw"}, "Rotate 1 page"},
        {"a note on another page", plain, {"nav.next", "mark.note", "click:400,300"}, "Add sticky note"},
        {"a reply to the highlight", plain, {"comments", "cmtselect:1", "cmtreply:Seen."}, "Reply to comment"},
        {"a status on the note", plain, {"comments", "cmtselect:2", "cmtstatus:Accepted"}, "Set status: Accepted"},
        {"comments locked, another page turned", locked, {"nav.next", "pages.rotateCw"}, "Rotate 1 page"},
        {"comments locked, a reply refused", locked, {"comments", "cmtselect:1", "cmtreply:Seen.", "nav.next", "pages.rotateCw"},
         "security doesn't allow commenting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = dir.filePath(QStringLiteral("edited.pdf"));
        QFile::remove(input);
        ASSERT_TRUE(QFile::copy(c.file, input));
        const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), c.steps + QStringList{"save"},
                                                 tmp.path(), {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String(c.note))) << run.out.toStdString();
        const QMap<QString, QByteArray> before = Fixture::reachableObjects(c.file);
        const QMap<QString, QByteArray> after = Fixture::reachableObjects(input);
        ASSERT_FALSE(before.isEmpty());
        ASSERT_FALSE(after.isEmpty());
        const Fixture::GraphChange change = Fixture::graphChange(before, after);
        for (const QString& comment : Fixture::objectsHolding(before, "/Subtype /Text") + Fixture::objectsHolding(before, "/Subtype /Highlight")) {
            EXPECT_FALSE(change.changed.contains(comment)) << comment.toStdString() << ": " << after.value(comment).toStdString();
            EXPECT_FALSE(change.unreachable.contains(comment)) << comment.toStdString();
        }
    }
}
