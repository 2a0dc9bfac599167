/*
 * Exercises link and bookmark editing from end to end: a fixture PDF goes in as bytes, one
 * operation returns a rewritten PDF, and the result is reopened as qpdf's JSON and compared as
 * short strings. In those strings "-" stands for a missing key, "P2" for the page with index 2,
 * and "u:" precedes text. An empty result has two meanings that the tests keep apart: with the
 * error left alone there was nothing to do, with an error set the input could not be processed.
 * Links are addressed by page and /Annots index, old bookmarks by their path in the existing tree.
 * Some outline tests also ask command line tools, so that the result does not rest on one reader.
 */
#include "QpdfLinks.h"

#include "PdfJson.h"

#include "TestSupport.h"
#include "Witness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace TestSupport;

namespace {

// The rectangle is in PDF space, where y grows upwards: QRectF's y is the lower edge. Left 72,
// bottom 684, width 144 and height 36 therefore become /Rect [72 684 216 720].
LinkInfo rectLink(QRectF rect = QRectF(72, 684, 144, 36))
{
    LinkInfo link;
    link.page = 0;
    link.rect = rect;
    return link;
}

// A five-page document whose first page has, by /Annots index: 0 a link with /Dest,
// /QuadPoints, /NM and a red /C; 1 a text note; 2 a web link; 3 a link without /BS or /Border.
QByteArray annotatedDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(5);
    // Indexes count every annotation, not only links, so the note at 1 takes up a place and the
    // web link is at 2. {{page:2}} is filled in by the fixture with a reference to the third page.
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [10 10 50 30] /Dest [{{page:2}} /Fit] /QuadPoints [10 30 50 30 10 10 50 10] "
        "/NM (keep) /C [1 0 0] /Border [0 0 2] >>",
        "<< /Subtype /Text /Rect [100 100 120 120] /Contents (note) >>",
        "<< /Subtype /Link /Rect [60 10 90 30] /A << /S /URI /URI (https://example.org/) >> >>",
        "<< /Subtype /Link /Rect [100 10 140 30] >>",
    };
    return Fixture::build(doc);
}

TEST(QpdfLinks, AddLinkWritesTheLinkDictionary)
{
    // Each row changes one aspect of a default link and names the key where it must show. The
    // kinds used are 1 for a page of this document, 2 for an address and 3 for another file; 7 is
    // unknown and writes no action.
    struct Case {
        const char* name;
        // Runs on a fresh link for each row, so rows cannot influence one another.
        std::function<void(LinkInfo&)> set;
        const char* key;
        // Numbers are rounded to two decimals: green 128 / 255 = 0.50196 becomes 0.5, and top
        // 100.456 becomes 100.46. A visible border is at least 0.5 wide, so 0.2 is raised, while a
        // hidden one is written as 0 whatever its width. A top of 0 is a real position and gives
        // /XYZ; only an unset top gives /Fit. Page 5 of five pages is past the end here, but for
        // another file the number is written unchecked, with 0 when none is set.
        const char* expected;
    } cases[] = {
        {"rectangle", [](LinkInfo&) {}, "/Rect", "[72 684 216 720]"},
        {"print flag", [](LinkInfo&) {}, "/F", "4"},
        {"page", [](LinkInfo&) {}, "/P", "P0"},
        {"blue by default", [](LinkInfo&) {}, "/C", "[0 0 1]"},
        {"hidden border ignores the width", [](LinkInfo& l) { l.borderWidth = 3; }, "/Border", "[0 0 0]"},
        {"hidden style", [](LinkInfo& l) { l.borderWidth = 3; }, "/BS", "<< /S /S /W 0 >>"},
        {"thin border widened", [](LinkInfo& l) { l.border = true; l.borderWidth = 0.2; }, "/Border", "[0 0 0.5]"},
        {"thin style widened", [](LinkInfo& l) { l.border = true; l.borderWidth = 0.2; }, "/BS", "<< /S /S /W 0.5 >>"},
        {"dashed", [](LinkInfo& l) { l.border = true; l.dashed = true; }, "/BS", "<< /D [3] /S /D /W 1 >>"},
        {"unknown highlight", [](LinkInfo& l) { l.highlight = QLatin1Char('X'); }, "/H", "/I"},
        {"outline highlight", [](LinkInfo& l) { l.highlight = QLatin1Char('O'); }, "/H", "/O"},
        {"colour rounded", [](LinkInfo& l) { l.color = QColor(255, 128, 0); }, "/C", "[1 0.5 0]"},
        {"page past the end: no action", [](LinkInfo& l) { l.kind = 1; l.destPage = 5; }, "/A", "-"},
        {"nothing: no action", [](LinkInfo& l) { l.kind = 7; }, "/A", "-"},
        {"whole page", [](LinkInfo& l) { l.kind = 1; l.destPage = 3; }, "/A", "<< /D [P3 /Fit] /S /GoTo >>"},
        {"top 0", [](LinkInfo& l) { l.kind = 1; l.destPage = 3; l.destTop = 0; }, "/A",
         "<< /D [P3 /XYZ null 0 null] /S /GoTo >>"},
        {"top rounded", [](LinkInfo& l) { l.kind = 1; l.destPage = 1; l.destTop = 100.456; }, "/A",
         "<< /D [P1 /XYZ null 100.46 null] /S /GoTo >>"},
        {"other file, no page", [](LinkInfo& l) { l.kind = 3; l.file = QStringLiteral("other.pdf"); }, "/A",
         "<< /D [0 /Fit] /F u:other.pdf /NewWindow true /S /GoToR >>"},
        {"other file, page 4", [](LinkInfo& l) { l.kind = 3; l.destPage = 4; l.file = QStringLiteral("b.pdf"); }, "/A",
         "<< /D [4 /Fit] /F u:b.pdf /NewWindow true /S /GoToR >>"},
        {"other file, empty", [](LinkInfo& l) { l.kind = 3; }, "/A", "<< /D [0 /Fit] /F u: /NewWindow true /S /GoToR >>"},
        {"address trimmed", [](LinkInfo& l) { l.kind = 2; l.uri = QStringLiteral("  https://example.org/a \t"); }, "/A",
         "<< /S /URI /URI u:https://example.org/a >>"},
        {"empty address", [](LinkInfo& l) { l.kind = 2; }, "/A", "<< /S /URI /URI u: >>"},
    };
    // One input serves all rows, since addLink returns a new document and leaves these bytes as
    // they are.
    const QByteArray pdf = Fixture::build(Fixture::numberedPages(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkInfo link = rectLink();
        c.set(link);
        QString error;
        const PdfJson out(QpdfLinks::addLink(pdf, {}, link, &error));
        ASSERT_TRUE(out.checked) << out.report.toStdString() << error.toStdString();
        // The page had no /Annots: the new array holds the link alone.
        ASSERT_EQ(out.annots(0).size(), 1);
        const QJsonObject annot = out.annot(0, 0);
        EXPECT_EQ(out.key(annot, "/Subtype"), QStringLiteral("/Link"));
        EXPECT_EQ(out.key(annot, c.key), QLatin1String(c.expected));
    }
}

TEST(QpdfLinks, AddLinkAppendsAndRefusesMissingPages)
{
    const QByteArray pdf = annotatedDoc();
    LinkInfo link = rectLink();
    const PdfJson out(QpdfLinks::addLink(pdf, {}, link, nullptr));
    ASSERT_TRUE(out.checked) << out.report.toStdString();
    // Four annotations were there, so the new link is the fifth and its index is 4.
    EXPECT_EQ(out.annots(0).size(), 5);
    EXPECT_EQ(out.key(out.annot(0, 4), "/Rect"), QStringLiteral("[72 684 216 720]"));

    // The valid pages are 0 to 4; these are the nearest values outside on both sides. A refusal is
    // silent: empty bytes and no error.
    for (int page : {-1, 5}) {
        link.page = page;
        QString error = QStringLiteral("untouched");
        EXPECT_TRUE(QpdfLinks::addLink(pdf, {}, link, &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("untouched"));
    }
}

TEST(QpdfLinks, UpdateAndMoveKeepWhatTheyDoNotDescribe)
{
    const QByteArray pdf = annotatedDoc();
    // This is the rectangle the link already has, [10 10 50 30], so the update changes target and
    // look but not the area.
    LinkInfo link = rectLink(QRectF(10, 10, 40, 20));
    link.index = 0;
    link.kind = 2;
    link.uri = QStringLiteral("https://example.org/new");
    const PdfJson updated(QpdfLinks::updateLink(pdf, {}, link, nullptr));
    ASSERT_TRUE(updated.checked) << updated.report.toStdString();
    const QJsonObject u = updated.annot(0, 0);
    // The old /Dest has to go when /A is written, or the link would carry two targets.
    EXPECT_EQ(updated.key(u, "/Dest"), QStringLiteral("-"));
    EXPECT_EQ(updated.key(u, "/A"), QStringLiteral("<< /S /URI /URI u:https://example.org/new >>"));
    // The area is the same as before, so the quad points still fit it and stay.
    EXPECT_EQ(updated.key(u, "/QuadPoints"), QStringLiteral("[10 30 50 30 10 10 50 10]"));
    EXPECT_EQ(updated.key(u, "/NM"), QStringLiteral("u:keep"));
    // The update writes the look from the LinkInfo, so its default blue replaces the red in the
    // file. A caller who wants to keep the look has to read the link first.
    EXPECT_EQ(updated.key(u, "/C"), QStringLiteral("[0 0 1]"));
    EXPECT_EQ(updated.annots(0).size(), 4);

    // Right edge 20 + 30.004 = 50.004 is rounded to 50; top edge 40 + 10 = 50.
    const PdfJson moved(QpdfLinks::setLinkRect(pdf, {}, 0, 0, QRectF(20, 40, 30.004, 10), nullptr));
    ASSERT_TRUE(moved.checked) << moved.report.toStdString();
    const QJsonObject m = moved.annot(0, 0);
    EXPECT_EQ(moved.key(m, "/Rect"), QStringLiteral("[20 40 50 50]"));
    // Quad points describe the clickable area in page coordinates. Left in place they would still
    // mark the old position, so a move drops them.
    EXPECT_EQ(moved.key(m, "/QuadPoints"), QStringLiteral("-"));
    // A move takes only a rectangle, so target, colour and border must come through as they were.
    EXPECT_EQ(moved.key(m, "/Dest"), QStringLiteral("[P2 /Fit]"));
    EXPECT_EQ(moved.key(m, "/C"), QStringLiteral("[1 0 0]"));
    EXPECT_EQ(moved.key(m, "/Border"), QStringLiteral("[0 0 2]"));

    // The target is the link at (page, index); anything else there is left alone, quietly.
    struct Miss {
        // In order, the pairs hit the text note, the place after the last entry, a negative index,
        // a page that does not exist and a page without annotations.
        int page;
        int index;
    } misses[] = {{0, 1}, {0, 4}, {0, -1}, {5, 0}, {1, 0}};
    for (const Miss& miss : misses) {
        // Gives each pair its own number in the failure output, for example 50 for page 5, index
        // 0, and -1 for page 0, index -1.
        SCOPED_TRACE(miss.page * 10 + miss.index);
        LinkInfo other = link;
        other.page = miss.page;
        other.index = miss.index;
        QString error = QStringLiteral("untouched");
        EXPECT_TRUE(QpdfLinks::updateLink(pdf, {}, other, &error).isEmpty());
        EXPECT_TRUE(QpdfLinks::setLinkRect(pdf, {}, miss.page, miss.index, QRectF(1, 1, 2, 2), &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("untouched"));
    }
}

// The indexes in a request refer to the array as it was before the call. Removing 1 first would
// shift (d) from 3 to 2, and the later request for 3 would miss it; going from 3 down to 1 leaves
// the lower positions valid.
TEST(QpdfLinks, DeleteLinksWorksFromTheHighestIndexDown)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [0 0 10 10] /NM (a) >>", "<< /Subtype /Link /Rect [0 0 10 10] /NM (b) >>",
        "<< /Subtype /Text /Rect [0 0 10 10] /NM (c) >>", "<< /Subtype /Link /Rect [0 0 10 10] /NM (d) >>",
    };
    const QByteArray pdf = Fixture::build(doc);
    QString error;
    // Entry 3 is named twice on purpose: the repeat must neither fail nor take another annotation
    // with it, so (a) and (c) remain.
    const PdfJson out(QpdfLinks::deleteLinks(pdf, {}, {{0, 1}, {0, 3}, {0, 3}}, &error));
    ASSERT_TRUE(out.checked) << out.report.toStdString() << error.toStdString();
    ASSERT_EQ(out.annots(0).size(), 2);
    EXPECT_EQ(out.key(out.annot(0, 0), "/NM"), QStringLiteral("u:a"));
    EXPECT_EQ(out.key(out.annot(0, 1), "/NM"), QStringLiteral("u:c"));
    // The deleted annotations are gone from the file, not only from the array.
    EXPECT_FALSE(TestSupport::readFile(out.path).contains("(b)"));

    // A text note, a missing page, a missing entry and a page without /Annots: nothing to do.
    error = QStringLiteral("untouched");
    // One bad entry after another adds up to no change at all, and the call then returns empty
    // bytes rather than a copy of the document.
    EXPECT_TRUE(QpdfLinks::deleteLinks(pdf, {}, {{0, 2}, {7, 0}, {0, 9}, {1, 0}, {0, -1}}, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("untouched"));
}

TEST(QpdfLinks, ReadLinkTakesTheLookAndKeepsWhatItCannotRead)
{
    // The rows separate what a file leaves out from what it holds in a form that is not read.
    // Without border keys the link gets a solid border of width 1. A four-part CMYK colour and the
    // name /Push are not read, so the caller's colour and highlight stay. In a file dictionary /UF
    // is preferred to /F, and its octal \351 is the letter é.
    struct Case {
        const char* name;
        // Only the part after /Subtype /Link; the loop adds the rest of the dictionary.
        QByteArray annot;
        // A width of 0 shows up as border 0 while the width field stays 1, so switching the border
        // on again has a usable width. The last field is the file for kind 3 and the address
        // otherwise.
        QString expected;   // border width dashed colour highlight kind uri|file
    } cases[] = {
        {"no border keys", "/Rect [0 0 9 9]", "1 1 0 #00ff00 O 0 "},
        {"border 0", "/Rect [0 0 9 9] /Border [0 0 0]", "0 1 0 #00ff00 O 0 "},
        {"border 2, red", "/Rect [0 0 9 9] /Border [0 0 2] /C [1 0 0]", "1 2 0 #ff0000 O 0 "},
        {"style wins over border", "/Rect [0 0 9 9] /Border [0 0 2] /BS << /W 0 /S /D >>", "0 1 1 #00ff00 O 0 "},
        {"CMYK and /Push kept", "/Rect [0 0 9 9] /C [0 1 1 0] /H /Push", "1 1 0 #00ff00 O 0 "},
        {"highlight P", "/Rect [0 0 9 9] /H /P", "1 1 0 #00ff00 P 0 "},
        {"launch with a file dictionary",
         "/Rect [0 0 9 9] /A << /S /Launch /F << /Type /Filespec /F (old.pdf) /UF (n\\351w.pdf) >> >>",
         "1 1 0 #00ff00 O 3 n\u00e9w.pdf"},
        {"remote go-to", "/Rect [0 0 9 9] /A << /S /GoToR /F (r.pdf) /D [2 /Fit] >>", "1 1 0 #00ff00 O 3 r.pdf"},
        {"go-to is the engine's", "/Rect [0 0 9 9] /A << /S /GoTo /D [{{page:0}} /Fit] >>", "1 1 0 #00ff00 O 0 "},
        // Producers write addresses in UTF-8 and in Latin-1: both read as the same text.
        {"UTF-8 address", "/Rect [0 0 9 9] /A << /S /URI /URI <68747470733a2f2f782e6f72672f636166c3a9> >>",
         "1 1 0 #00ff00 O 2 https://x.org/caf\u00e9"},
        {"Latin-1 address", "/Rect [0 0 9 9] /A << /S /URI /URI <68747470733a2f2f782e6f72672f636166e9> >>",
         "1 1 0 #00ff00 O 2 https://x.org/caf\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc = Fixture::numberedPages(1);
        doc.pages[0].annots = {"<< /Subtype /Link " + c.annot + " >>"};
        const QByteArray pdf = Fixture::build(doc);
        ASSERT_FALSE(pdf.isEmpty());
        LinkInfo link;
        // The start values differ from what the rows store, so a kept value can be told from a
        // read one. Colour and highlight survive when the file has nothing readable, but dashed is
        // reset to 0 when no dashed style is found.
        link.color = Qt::green;
        link.highlight = QLatin1Char('O');
        link.border = true;
        link.dashed = true;
        ASSERT_TRUE(QpdfLinks::readLink(pdf, {}, 0, 0, &link));
        // The address goes in last, so a percent sign inside it could not be taken for a later
        // placeholder.
        const QString got = QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                                .arg(int(link.border))
                                .arg(link.borderWidth)
                                .arg(int(link.dashed))
                                .arg(link.color.name())
                                .arg(link.highlight)
                                .arg(link.kind)
                                .arg(link.kind == 3 ? link.file : link.uri);
        EXPECT_EQ(got, c.expected);
    }
    LinkInfo untouched;
    // Reading fails with a plain false for the wrong kind of annotation as well as for bytes that
    // are no PDF, and there is no error text to tell them apart.
    EXPECT_FALSE(QpdfLinks::readLink(annotatedDoc(), {}, 0, 1, &untouched));   // a text note
    EXPECT_FALSE(QpdfLinks::readLink("not a pdf", {}, 0, 0, &untouched));
    EXPECT_EQ(untouched.kind, 0);
}

// Changing only the look of a link keeps its address's bytes, whatever their encoding.
TEST(QpdfLinks, UpdateKeepsTheStoredAddressBytes)
{
    const QByteArray utf8 = "68747470733a2f2f782e6f72672f636166c3a9";
    const QByteArray latin1 = "68747470733a2f2f782e6f72672f636166e9";
    for (const QByteArray& hex : {utf8, latin1}) {
        SCOPED_TRACE(hex.constData());
        Fixture::Doc doc = Fixture::numberedPages(1);
        doc.pages[0].annots = {"<< /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI <" + hex + "> >> >>"};
        const QByteArray pdf = Fixture::build(doc);
        LinkInfo link = rectLink(QRectF(0, 0, 9, 9));
        link.index = 0;
        // Fills in the address as decoded text. Handing that same text back is what marks the
        // target as unchanged in the update below.
        ASSERT_TRUE(QpdfLinks::readLink(pdf, {}, 0, 0, &link));
        link.color = Qt::red;
        const QByteArray updated = QpdfLinks::updateLink(pdf, {}, link, nullptr);
        ASSERT_FALSE(updated.isEmpty());
        LinkInfo back;
        ASSERT_TRUE(QpdfLinks::readLink(updated, {}, 0, 0, &back));
        // Reading back alone proves little, since both encodings decode to this text; the stored
        // string has to be looked at as well.
        EXPECT_EQ(back.uri, QStringLiteral("https://x.org/caf\u00e9"));
        EXPECT_EQ(back.color, QColor(Qt::red));
        const PdfJson out(updated);
        ASSERT_TRUE(out.checked);
        // qpdf shows a string it cannot read as text by its bytes: the same bytes as before.
        const QString stored = out.dict(out.annot(0, 0).value(QStringLiteral("/A"))).value(QStringLiteral("/URI")).toString();
        // Byte e9 is shown as é, while c3 a9 is shown as the two characters Ã and ©. Had the
        // update encoded the address anew, both inputs would end up with the same string.
        if (hex == latin1)
            EXPECT_EQ(stored, QStringLiteral("u:https://x.org/caf\u00e9"));
        else
            EXPECT_EQ(stored, QStringLiteral("u:https://x.org/caf\u00c3\u00a9"));
    }
}

TEST(QpdfLinks, DamagedInputIsReportedAndLogged)
{
    QByteArray pdf = Fixture::build(Fixture::numberedPages(1));
    // Cutting off the end removes the cross-reference data. qpdf can rebuild that by scanning for
    // objects, so the "obj" keywords are spoiled too, which leaves it nothing to recover from.
    pdf.truncate(pdf.size() / 3);
    pdf.replace("obj", "jbo");
    QString error;
    EXPECT_TRUE(QpdfLinks::addLink(pdf, {}, rectLink(), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    const QString line = lastLogLine(QStringLiteral("qpdf.log"));
    // The caller gets the bare reason; the log line puts the name of the operation in front.
    EXPECT_EQ(line, QStringLiteral("addLink failed: ") + error);

    // Emptied so that the check at the end can only be met by setOutline's own error.
    error.clear();
    // Even an empty list, which asks for the outline to be removed, needs a readable document
    // first.
    EXPECT_TRUE(QpdfLinks::setOutline(pdf, {}, {}, &error).isEmpty());
    EXPECT_TRUE(lastLogLine(QStringLiteral("qpdf.log")).startsWith(QStringLiteral("setOutline failed: ")));
    EXPECT_FALSE(error.isEmpty());
}

// --- Outline -------------------------------------------------------------------------------------

OutlineItem item(const QString& title, int page = -1, bool open = false, const QList<OutlineItem>& children = {})
{
    // The path is left empty, which makes this a new bookmark with no old entry to take a target
    // from. Page -1 means that it leads nowhere.
    OutlineItem i;
    i.title = title;
    i.page = page;
    i.open = open;
    i.children = children;
    return i;
}

// Each bookmark of the written outline, depth first: "title /Count|-" per line, indented.
QStringList outlineCounts(const PdfJson& out)
{
    QStringList lines;
    // A std::function is needed because the lambda calls itself for the children, one level deeper
    // each time.
    std::function<void(const QJsonObject&, int)> walk = [&](const QJsonObject& parent, int depth) {
        QJsonObject node = out.dict(parent.value(QStringLiteral("/First")));
        // Stops after 100 siblings, so a /Next chain that runs in a circle gives a wrong list and
        // not an endless loop.
        for (int guard = 0; !node.isEmpty() && guard < 100; ++guard) {
            // mid(2) cuts off the "u:" in front of the title.
            lines << QString(depth * 2, QLatin1Char(' ')) + out.key(node, "/Title").mid(2) + QLatin1Char(' ')
                         + out.key(node, "/Count");
            walk(node, depth + 1);
            node = out.dict(node.value(QStringLiteral("/Next")));
        }
    };
    const QJsonObject outlines = out.dict(out.catalog().value(QStringLiteral("/Outlines")));
    // The root has a count but no title, so it gets a line of its own at the top.
    lines.prepend(QStringLiteral("outline ") + out.key(outlines, "/Count"));
    walk(outlines, 0);
    return lines;
}

TEST(QpdfLinks, SetOutlineCountsOpenBookmarks)
{
    const QByteArray pdf = Fixture::build(Fixture::numberedPages(3));
    // An open bookmark counts the descendants visible below it; a closed one has the negative of
    // what opening it would show. C is closed with C1 and C2 plus the three children of the open
    // C1, hence -5. The root counts A, B, C and the two children of the open A, hence 5. A2 is
    // open but has no children, so it gets no count.
    const QList<OutlineItem> items = {
        item(QStringLiteral("A"), 0, true, {item(QStringLiteral("A1")), item(QStringLiteral("A2"), -1, true)}),
        item(QStringLiteral("B"), 1, false, {item(QStringLiteral("B1"))}),
        item(QStringLiteral("C"), 2, false,
             {item(QStringLiteral("C1"), -1, true, {item(QStringLiteral("x")), item(QStringLiteral("y")), item(QStringLiteral("z"))}),
              item(QStringLiteral("C2"))}),
    };
    const PdfJson out(QpdfLinks::setOutline(pdf, {}, items, nullptr));
    ASSERT_TRUE(out.checked) << out.report.toStdString();
    const QStringList expected = {
        QStringLiteral("outline 5"), QStringLiteral("A 2"), QStringLiteral("  A1 -"), QStringLiteral("  A2 -"),
        QStringLiteral("B -1"), QStringLiteral("  B1 -"), QStringLiteral("C -5"), QStringLiteral("  C1 3"),
        QStringLiteral("    x -"), QStringLiteral("    y -"), QStringLiteral("    z -"), QStringLiteral("  C2 -"),
    };
    EXPECT_EQ(outlineCounts(out), expected);
    // Writing an outline does not make the document open with the bookmark panel; the page mode
    // stays unset.
    EXPECT_EQ(out.key(out.catalog(), "/PageMode"), QStringLiteral("-"));
}

TEST(QpdfLinks, SetOutlineEmptyListRemovesTheOutline)
{
    struct Case {
        // With the outline gone, /UseOutlines would ask viewers for an empty panel, so it is
        // removed. Another mode has nothing to do with bookmarks and stays.
        const char* pageMode;
        const char* after;
    } cases[] = {{"/UseOutlines", "-"}, {"/UseThumbs", "/UseThumbs"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageMode);
        Fixture::Doc doc = Fixture::numberedPages(2);
        doc.outline = {{QStringLiteral("Old"), 1, {}, true}};
        doc.catalogExtra = QByteArray("/PageMode ") + c.pageMode;
        const PdfJson out(QpdfLinks::setOutline(Fixture::build(doc), {}, {}, nullptr));
        ASSERT_TRUE(out.checked) << out.report.toStdString();
        EXPECT_EQ(out.key(out.catalog(), "/Outlines"), QStringLiteral("-"));
        EXPECT_EQ(out.key(out.catalog(), "/PageMode"), QLatin1String(c.after));
        // The old items must be gone from the file too, not merely unlinked from the catalog.
        EXPECT_FALSE(TestSupport::readFile(out.path).contains("(Old)"));
    }
}

// An outline written by hand: A (a web address, red, bold), B ([page 1 /Fit], green) and C
// (named destination "chap3") at the top, and B's child B1. "{{next}}" closes the loop when asked.
QByteArray handOutline(bool loop)
{
    Fixture::Doc doc = Fixture::numberedPages(4);
    // {{object:n}} refers to the entry at index n of this list: 0 is the root, 1 to 3 are A, B and
    // C, 4 is B1 and 5 is the name tree that resolves chap3 to the last page.
    doc.objects = {
        "<< /Type /Outlines /First {{object:1}} /Last {{object:3}} /Count 3 >>",
        "<< /Title (A) /Parent {{object:0}} /Next {{object:2}} /A << /S /URI /URI (https://a.example/) >> /C [1 0 0] /F 2 >>",
        "<< /Title (B) /Parent {{object:0}} /Prev {{object:1}} /Next {{object:3}} /Dest [{{page:1}} /Fit] /C [0 1 0] "
        "/First {{object:4}} /Last {{object:4}} /Count 1 >>",
        QByteArray("<< /Title (C) /Parent {{object:0}} /Prev {{object:2}} /Dest (chap3)")
            + (loop ? " /Next {{object:1}}" : "") + " >>",
        "<< /Title (B1) /Parent {{object:2}} /Dest [{{page:2}} /XYZ null 500 null] >>",
        "<< /Names [(chap3) [{{page:3}} /Fit]] >>",
    };
    // The catalog has to point to both the outline and the names; without the name tree C's target
    // would lead nowhere.
    doc.catalogExtra = "/Outlines {{object:0}} /Names << /Dests {{object:5}} >> /PageMode /UseOutlines";
    return Fixture::build(doc);
}

OutlineItem old(const QString& title, QList<int> path, int page = -1)
{
    // The path gives the child index at each level, so {1, 0} is the first child of the second
    // top-level bookmark. It finds the old entry even when title or position has changed.
    OutlineItem i = item(title, page);
    i.path = std::move(path);
    return i;
}

TEST(QpdfLinks, SetOutlineKeepsTheTargetsOfUnchangedBookmarks)
{
    const QByteArray pdf = handOutline(false);
    // No page is given, since a web address has none. Because the target is not marked as changed,
    // the old action is copied and not dropped.
    OutlineItem a = old(QStringLiteral("A renamed"), {0});
    OutlineItem b = old(QStringLiteral("B"), {1}, 1);
    b.targetChanged = true;   // to page 3, the whole page: its old target goes, its look stays
    b.page = 2;
    b.children = {old(QStringLiteral("B1"), {1, 0}, 2)};
    b.open = true;
    // Page 3 is where chap3 leads, but the page is ignored for an unchanged target, so the name
    // itself is kept.
    OutlineItem c = old(QStringLiteral("C"), {2}, 3);
    OutlineItem fresh = item(QStringLiteral("New, no target"));
    // No old entry lies at {9, 9}, so the target is built from the fields instead: page 1 with top
    // 250 becomes [P1 /XYZ null 250 null].
    OutlineItem lost = old(QStringLiteral("Path not found"), {9, 9}, 1);
    lost.top = 250;
    const PdfJson out(QpdfLinks::setOutline(pdf, {}, {a, b, c, fresh, lost}, nullptr));
    ASSERT_TRUE(out.checked) << out.report.toStdString();

    struct Row {
        QString title;
        QString dest;
        QString action;
        QString color;
        QString flags;
    };
    QList<Row> rows;
    // Follows only the top level; B's child is checked separately further down.
    QJsonObject node = out.dict(out.dict(out.catalog().value(QStringLiteral("/Outlines"))).value(QStringLiteral("/First")));
    for (int guard = 0; !node.isEmpty() && guard < 10; ++guard) {
        rows.append({out.key(node, "/Title"), out.key(node, "/Dest"), out.key(node, "/A"), out.key(node, "/C"),
                     out.key(node, "/F")});
        node = out.dict(node.value(QStringLiteral("/Next")));
    }
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].title, QStringLiteral("u:A renamed"));
    EXPECT_EQ(rows[0].dest, QStringLiteral("-"));
    EXPECT_EQ(rows[0].action, QStringLiteral("<< /S /URI /URI u:https://a.example/ >>"));
    EXPECT_EQ(rows[0].color, QStringLiteral("[1 0 0]"));
    EXPECT_EQ(rows[0].flags, QStringLiteral("2"));
    EXPECT_EQ(rows[1].dest, QStringLiteral("[P2 /Fit]"));
    EXPECT_EQ(rows[1].color, QStringLiteral("[0 1 0]"));
    EXPECT_EQ(rows[2].dest, QStringLiteral("u:chap3"));
    // Both keys are missing, so the two dashes join to "--".
    EXPECT_EQ(rows[3].dest + rows[3].action, QStringLiteral("--"));
    EXPECT_EQ(rows[4].dest, QStringLiteral("[P1 /XYZ null 250 null]"));
    // The catalog keeps its page mode; B keeps its child with its old target.
    EXPECT_EQ(out.key(out.catalog(), "/PageMode"), QStringLiteral("/UseOutlines"));
    const QJsonObject outlines = out.dict(out.catalog().value(QStringLiteral("/Outlines")));
    const QJsonObject bPdfJson = out.dict(out.dict(outlines.value(QStringLiteral("/First"))).value(QStringLiteral("/Next")));
    const QJsonObject b1 = out.dict(bPdfJson.value(QStringLiteral("/First")));
    EXPECT_EQ(out.key(b1, "/Title"), QStringLiteral("u:B1"));
    EXPECT_EQ(out.key(b1, "/Dest"), QStringLiteral("[P2 /XYZ null 500 null]"));
    // B was given as open and has one child, so its count is positive.
    EXPECT_EQ(out.key(bPdfJson, "/Count"), QStringLiteral("1"));
}

TEST(QpdfLinks, SetOutlineWalksALoopingOutlineToTheRepeat)
{
    // With the loop, C's /Next points to A again. The walk over the old outline has to notice the
    // repeat, or it would never end.
    const QByteArray pdf = handOutline(true);
    // C's /Next leads back to A: the walk stops there, and C is still found by its path.
    const PdfJson out(QpdfLinks::setOutline(pdf, {}, {old(QStringLiteral("C"), {2}), old(QStringLiteral("A"), {0})}, nullptr));
    ASSERT_TRUE(out.checked) << out.report.toStdString();
    // The new list has C before A and leaves out B, so B and its child are dropped. The count of 2
    // and the missing third line show that the loop was not copied.
    const QStringList expected = {QStringLiteral("outline 2"), QStringLiteral("C -"), QStringLiteral("A -")};
    EXPECT_EQ(outlineCounts(out), expected);
    const QJsonObject first = out.dict(out.dict(out.catalog().value(QStringLiteral("/Outlines"))).value(QStringLiteral("/First")));
    // C now comes first, but its path {2} still led to the old third entry and its named target.
    EXPECT_EQ(out.key(first, "/Dest"), QStringLiteral("u:chap3"));
}

// Renaming one bookmark leaves every other target where it led: poppler finds the same named
// destinations and the same outline pages before and after.
TEST(QpdfLinks, SetOutlineKeepsNamedDestinationsReachable)
{
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before.pdf"));
    const QString after = dir.filePath(QStringLiteral("after.pdf"));
    const QByteArray pdf = handOutline(false);
    // The command line tools read files, so both versions are written to disk.
    ASSERT_TRUE(writeFile(before, pdf));
    OutlineItem b = old(QStringLiteral("B"), {1}, 1);
    b.children = {old(QStringLiteral("B1"), {1, 0}, 2)};
    const QByteArray edited = QpdfLinks::setOutline(
        pdf, {}, {old(QStringLiteral("A"), {0}), b, old(QStringLiteral("C, renamed"), {2}, 3)}, nullptr);
    ASSERT_TRUE(writeFile(after, edited));
    const Witness::Run destsBefore = Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), before});
    const Witness::Run destsAfter = Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), after});
    ASSERT_EQ(destsBefore.exitCode, 0);
    // Makes sure that the comparison below is about a real destination and not two outputs that
    // both lack it.
    EXPECT_TRUE(destsBefore.output.contains(QStringLiteral("chap3")));
    EXPECT_EQ(destsAfter.output, destsBefore.output);

    const Witness::Run outline = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=outlines"), after});
    const QJsonArray top = QJsonDocument::fromJson(outline.output.toUtf8()).object().value(QStringLiteral("outlines")).toArray();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top.at(2).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("C, renamed"));
    // qpdf counts these positions from 1, so page index 3 is reported as 4. C stores only the name
    // chap3, so the number also proves that the name still resolves.
    EXPECT_EQ(top.at(2).toObject().value(QStringLiteral("destpageposfrom1")).toInt(), 4);
    EXPECT_EQ(top.at(1).toObject().value(QStringLiteral("kids")).toArray().at(0).toObject().value(QStringLiteral("destpageposfrom1")).toInt(), 3);
}

// Titles in Greek, Cyrillic and Chinese read back the same in qpdf and in poppler.
TEST(QpdfLinks, SetOutlineStoresTitlesBeyondLatin1)
{
    // PDF's single-byte text encoding lacks these scripts, so the titles survive only if they are
    // stored as Unicode.
    const QString greek = QStringLiteral("Κεφάλαιο πρώτο");
    const QString cyrillic = QStringLiteral("Глава вторая");
    const QString chinese = QStringLiteral("第三章 结论");
    const QList<OutlineItem> items = {
        item(greek, 0, true, {item(cyrillic, 1)}),
        item(chinese, 2),
    };
    const PdfJson out(QpdfLinks::setOutline(Fixture::build(Fixture::numberedPages(3)), {}, items, nullptr));
    ASSERT_TRUE(out.checked) << out.report.toStdString();

    // Reads the file that PdfJson has already written, so both tools see the same bytes.
    const Witness::Run q = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=outlines"), out.path});
    const QJsonArray top = QJsonDocument::fromJson(q.output.toUtf8()).object().value(QStringLiteral("outlines")).toArray();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top.at(0).toObject().value(QStringLiteral("title")).toString(), greek);
    EXPECT_EQ(top.at(0).toObject().value(QStringLiteral("kids")).toArray().at(0).toObject().value(QStringLiteral("title")).toString(), cyrillic);
    EXPECT_EQ(top.at(1).toObject().value(QStringLiteral("title")).toString(), chinese);

    // poppler: <outline><item page="1">title</item><outline>…</outline>…</outline>
    const Witness::Run p = Witness::run(QStringLiteral("pdftohtml"),
                                        {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-stdout"), out.path});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    QString flat;
    // Group 1 is an outline tag, group 2 the page and group 3 the title. A match fills either the
    // first group or the other two.
    static const QRegularExpression token(QStringLiteral("<(/?outline)>|<item page=\"(\\d+)\">([^<]*)</item>"));
    for (auto it = token.globalMatch(p.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Flattens the XML to one string in which an item becomes title@page; and the tags stay,
        // so nesting can be compared along with titles and pages.
        flat += m.captured(1).isEmpty() ? m.captured(3) + QLatin1Char('@') + m.captured(2) + QLatin1Char(';')
                                        : QLatin1Char('<') + m.captured(1) + QLatin1Char('>');
    }
    // The inner outline directly after the first item shows that the Cyrillic title is its child.
    // Page indexes 0, 1 and 2 appear as 1, 2 and 3.
    EXPECT_EQ(flat, QStringLiteral("<outline>%1@1;<outline>%2@2;</outline>%3@3;</outline>").arg(greek, cyrillic, chinese));
}

} // namespace
