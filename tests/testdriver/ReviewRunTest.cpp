#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Reviewing end to end: the real executable on a real X server works the Comments panel, writes
// and reads comment files, makes a comment summary, switches layers and labels pages through one
// script of the review steps; xmllint, qpdf and pdfinfo read what it wrote.
namespace {

// Three pages: page 1 with Alice's note and Bob's box (with Cy's reply), page 2 with Dee's
// note; one layer "Extras" that starts on.
Fixture::Doc reviewDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [100 600 120 620] /NM (ask) /Contents (Is this right?) /T (Alice) /C [1 1 0]"
        " /M (D:20240305101500Z) >>",
        "<< /Subtype /Square /Rect [300 650 360 700] /NM (box) /Contents (Remove this box) /T (Bob) /C [1 0 0] >>",
        "<< /Subtype /Text /Rect [300 650 318 668] /NM (boxreply) /IRT {{annot:0:1}} /Contents (Agreed) /T (Cy) /F 30 >>",
    };
    doc.pages[1].annots = {"<< /Subtype /Text /Rect [100 600 120 620] /NM (dee) /Contents (Page two note) /T (Dee) >>"};
    doc.objects = {"<< /Type /OCG /Name (Extras) >>"};
    doc.catalogExtra = "/OCProperties << /OCGs [{{object:0}}] /D << /Order [{{object:0}}] >> >>";
    doc.pages[0].resources = "/Properties << /A {{object:0}} >>";
    doc.pages[0].content = "/OC /A BDC 0 0 1 rg 100 300 100 100 re f EMC\n";
    return doc;
}

// An XFDF file from another program: one new comment on page 3 with a reply.
const char* const kIncoming = R"(<?xml version="1.0" encoding="UTF-8"?>
<xfdf xmlns="http://ns.adobe.com/xfdf/" xml:space="preserve">
<annots>
<text page="2" rect="100,100,120,120" name="incoming" title="Eve" color="#00FF00">
<contents>From another program</contents>
</text>
<text page="2" rect="100,100,120,120" name="incomingreply" title="Fay" inreplyto="incoming">
<contents>A reply to it</contents>
</text>
</annots>
</xfdf>
)";

using XvfbRun::linesWith;

XvfbRun::Output runSteps(const QString& input, const QString& dir, const QString& tmp, const QStringList& steps)
{
    return XvfbRun::run(input, dir + QStringLiteral("/shot.png"), steps, tmp,
                        {{QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
                         {QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8")},
                         {QStringLiteral("TZ"), QStringLiteral("UTC")},
                         {QStringLiteral("USERNAME"), QStringLiteral("Reviewer")}});
}

TEST(ReviewRun, EveryReviewStepInOneScript)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdfinfo", "xmllint"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(Fixture::write(reviewDoc(), input));
    QFile incoming(dir.filePath(QStringLiteral("incoming.xfdf")));
    ASSERT_TRUE(incoming.open(QIODevice::WriteOnly) && incoming.write(kIncoming) > 0);
    incoming.close();
    const QString d = dir.path();

    const QStringList steps = {
        "comments", "cmtlist",
        "cmtsearch:alice", "cmtselect:1", "cmtreply:Yes.\nIt is.", "cmtstatus:Accepted", "cmtmark",
        "cmtsearch:", "cmtsort:author", "cmtfilter:author=Dee", "cmtlist", "cmtfilter:clear", "cmtsort:page",
        "cmtsearch:Page two", "cmtselect:1", "cmtdelete", "cmtsearch:",
        "exportcmt:fdf|" + d + "/all.fdf", "exportcmt:xfdf|" + d + "/all.xfdf", "cmtselect:1",
        "exportcmt:xfdfsel|" + d + "/sel.xfdf",
        "importcmt:" + d + "/incoming.xfdf", "cmtlist",
        "summarize:separate,date", "saveas:" + d + "/summary.pdf", "tab.previous",
        "layerslist", "layer:Extras=off", "layer:Nothing=on", "layerslist", "layersreset", "layerslist",
        "labels:1,2,r,,1", "labelsprint", "save"};
    const XvfbRun::Output run = runSteps(input, d, tmp.path(), steps);
    const std::string out = run.out.toStdString() + run.err.toStdString();
    ASSERT_EQ(run.exitCode, 0) << out;

    // The listing: the reply's line break as "\n", Dee's thread gone, the import listed.
    const QStringList cmt = linesWith(run.out, QStringLiteral("CMT "));
    EXPECT_TRUE(cmt.contains(QStringLiteral("CMT     Reviewer replied: Yes.\\nIt is."))) << out;
    // Sorted by author with Dee's comments filtered out.
    EXPECT_TRUE(cmt.contains(QStringLiteral("CMT [Alice (1)]"))) << out;
    EXPECT_FALSE(cmt.contains(QStringLiteral("CMT [Dee (1)]"))) << out;
    const qsizetype afterImport = cmt.lastIndexOf(QStringLiteral("CMT [Page 1 (2)]"));
    ASSERT_GE(afterImport, 0) << out;
    const QStringList last = cmt.mid(afterImport);
    EXPECT_FALSE(last.join('\n').contains(QLatin1String("Page two note"))) << out;
    EXPECT_TRUE(last.contains(QStringLiteral("CMT [Page 3 (1)]"))) << out;
    EXPECT_TRUE(last.contains(QStringLiteral("CMT     Fay replied: A reply to it"))) << out;

    EXPECT_EQ(linesWith(run.out, QStringLiteral("NOTE<<Exported")),
              (QStringList{"NOTE<<Exported comments to all.fdf>>", "NOTE<<Exported comments to all.xfdf>>",
                           "NOTE<<Exported comments to sel.xfdf>>"}))
        << out;
    EXPECT_TRUE(run.out.contains(QLatin1String("NOTE<<Imported 2 comments from incoming.xfdf.>>"))) << out;
    EXPECT_TRUE(run.out.contains(QLatin1String("NOTE<<Comment summary: 4 pages. Save it with Ctrl+S.>>"))) << out;
    EXPECT_EQ(linesWith(run.out, QStringLiteral("LAYER ")),
              (QStringList{"LAYER Extras=on", "LAYER Nothing=on refused (locked or not found)", "LAYER Extras=off",
                           "LAYER Extras=on"}))
        << out;
    const QStringList labels = linesWith(run.out, QStringLiteral("LABELS"));
    ASSERT_EQ(labels.size(), 1) << out;
    EXPECT_TRUE(labels.first().startsWith(QLatin1String("LABELS<<i ii "))) << out;

    // The comment files.
    for (const char* xml : {"all.xfdf", "sel.xfdf"}) {
        const Witness::Run lint = Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), dir.filePath(xml)});
        EXPECT_EQ(lint.exitCode, 0) << xml << lint.output.toStdString();
    }
    QFile sel(dir.filePath(QStringLiteral("sel.xfdf")));
    ASSERT_TRUE(sel.open(QIODevice::ReadOnly));
    const QByteArray selected = sel.readAll();
    // The first card in page order: Bob's box, which stands higher on the page, with its reply.
    EXPECT_TRUE(selected.contains("Remove this box")) << selected.constData();
    EXPECT_TRUE(selected.contains("Agreed")) << selected.constData();
    EXPECT_FALSE(selected.contains("Is this right?")) << selected.constData();
    const Witness::Run fdf = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=trailer"),
                                                                    dir.filePath(QStringLiteral("all.fdf"))});
    EXPECT_TRUE(fdf.output.contains(QLatin1String("/Root"))) << fdf.output.toStdString();

    // The summary.
    const QString summary = dir.filePath(QStringLiteral("summary.pdf"));
    EXPECT_TRUE(Witness::qpdfCheck(summary));
    // The saved summary is the engine's copy of the drawn pages (their title stays with the drawn
    // file, which the comments tests read).
    EXPECT_EQ(Witness::pdfInfo(summary, QStringLiteral("Pages")), QStringLiteral("4"));
    EXPECT_TRUE(Witness::pdfToText(summary).contains(QLatin1String("Summary of comments on report.pdf")));
    EXPECT_TRUE(Witness::pdfInfo(summary, QStringLiteral("Page size")).startsWith(QLatin1String("612 x 792")));

    // The document: replies and states as hidden Text annotations, the layers, and sound.
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    const QJsonObject objects = Witness::qpdfObjectValues(input);
    QStringList states;
    int hiddenReplies = 0;
    int panelReplies = 0;
    bool hasLayers = false;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        if (dict.contains(QStringLiteral("/OCProperties")))
            hasLayers = true;
        if (!dict.contains(QStringLiteral("/IRT")))
            continue;
        if (dict.value(QStringLiteral("/F")).toInt() & 2)
            ++hiddenReplies;
        if (dict.value(QStringLiteral("/F")).toInt() == 30)
            ++panelReplies;
        if (dict.contains(QStringLiteral("/State")))
            states << dict.value(QStringLiteral("/State")).toString() + QLatin1Char('/')
                    + dict.value(QStringLiteral("/StateModel")).toString();
    }
    states.sort();
    EXPECT_EQ(states, (QStringList{"u:Accepted/u:Review", "u:Marked/u:Marked"}));
    // Cy's, the reviewer's, the two states and the imported reply; all but the imported one were
    // written by the panel (hidden, printable, neither zoomed nor turned).
    EXPECT_EQ(hiddenReplies, 5);
    EXPECT_GE(panelReplies, 4);
    EXPECT_TRUE(hasLayers);
    EXPECT_TRUE(QDir(tmp.path()).entryList({QStringLiteral("quillmar-summary-*")}).isEmpty());
}

TEST(ReviewRun, RefusedStepsEndTheRun)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("review.pdf"));
    ASSERT_TRUE(Fixture::write(reviewDoc(), input));
    for (const char* refused : {"cmtselect:0", "cmtfilter:Type=x", "labels:1,2,r,x"}) {
        const XvfbRun::Output run = runSteps(input, dir.path(), tmp.path(), {"comments", refused});
        EXPECT_EQ(run.exitCode, 4) << refused << run.out.toStdString() << run.err.toStdString();
    }
}

} // namespace
