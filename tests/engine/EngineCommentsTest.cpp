/*
 * Checks that comments exported from an open PDF as XFDF or FDF can be read back and added to
 * another document with kind, text, review state, reply links and place intact. The tests build
 * small PDFs from annotation dictionaries, open them in the fixture's engine, and parse exported
 * bytes with readXfdf and readFdf or pass comment files to readCommentFile, whose specs then go
 * into addAnnot. Duplicates are judged against the document as it stands, so a second reading
 * shows them only after the first batch was added. Some kinds live as labelled carriers until a
 * save and reopen.
 */
#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "AnnotRead_p.h"
#include "CommentFile.h"
#include "Witness.h"

#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// One page of every kind of comment a comment file carries, with replies and review states.
Fixture::Doc everyKind()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    // The length is given because the zero byte in the middle would otherwise end the C string
    // after 9 characters: 9 before it, the zero itself and 6 after it make 16.
    doc.streams = {{"/Type /EmbeddedFile", QByteArray("attached \0 bytes", 16)}};
    // Seventeen dictionaries, but the Link at the end is not listed as a comment, so 16 count. The
    // {{annot:0:0}} marks point at page 0, position 0, so the note has to stay in front or the
    // group and state entries would answer something else.
    doc.pages[0].annots = {
        "<< /Subtype /Text /NM (note) /Rect [50 700 70 720] /Contents (Hello) /T (Ann) /C [1 1 0] /Name /Comment >>",
        "<< /Subtype /FreeText /NM (free) /Rect [100 650 250 690] /Contents (Box text) /DA (/Helv 12 Tf 0 g) >>",
        "<< /Subtype /Line /NM (line) /Rect [50 500 200 560] /L [60 510 190 550] /C [1 0 0] /BS << /W 2 >> >>",
        "<< /Subtype /Square /NM (square) /Rect [300 600 400 700] /C [0 0 1] /IC [0 1 0] >>",
        "<< /Subtype /Circle /NM (circle) /Rect [420 600 520 700] /C [0 0 1] >>",
        "<< /Subtype /Polygon /NM (polygon) /Rect [300 400 420 520] /Vertices [310 410 410 410 360 510] /C [0 1 0] >>",
        "<< /Subtype /PolyLine /NM (polyline) /Rect [430 400 560 520] /Vertices [440 410 500 500 550 410] /C [0 1 0] >>",
        "<< /Subtype /Highlight /NM (hl) /Rect [70 300 300 340] /C [1 1 0]"
        " /QuadPoints [72 338 298 338 72 322 298 322 72 318 200 318 72 302 200 302] >>",
        "<< /Subtype /Underline /NM (under) /Rect [70 250 300 270] /QuadPoints [72 268 298 268 72 252 298 252] >>",
        "<< /Subtype /Squiggly /NM (squiggly) /Rect [70 220 300 240] /QuadPoints [72 238 298 238 72 222 298 222] >>",
        "<< /Subtype /StrikeOut /NM (strike) /Rect [70 190 300 210] /QuadPoints [72 208 298 208 72 192 298 192] >>",
        "<< /Subtype /Caret /NM (caret) /Rect [320 300 340 320] /Contents (insert) >>",
        "<< /Subtype /Ink /NM (ink) /Rect [320 150 500 280] /InkList [[330 160 400 270 490 160]] /C [0 0 0] >>",
        "<< /Subtype /FileAttachment /NM (file) /Rect [520 300 540 320] /Name /PushPin"
        " /FS << /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F {{stream:0}} >> >> >>",
        "<< /Subtype /Text /NM (group) /Rect [50 650 70 670] /IRT {{annot:0:0}} /RT /Group /Contents (grouped) >>",
        "<< /Subtype /Text /NM (state) /Rect [50 620 70 640] /IRT {{annot:0:0}} /State (Accepted) /StateModel (Review)"
        " /Contents (Accepted set by Ann) >>",
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
    };
    return doc;
}

// A 1200 x 600 picture: left half red, right half blue.
QImage wideStamp()
{
    QImage image(1200, 600, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter(&image).fillRect(600, 0, 600, 600, Qt::blue);
    return image;
}

// The parts of an annotation that must survive the trip. listing fills it by position, so the
// order of the fields here has to match the order there.
struct Listed {
    QString nm;
    int subtype = 0;
    QString contents;
    QString state;
    QString inReplyTo;
    QRectF rect;
};

class CommentFiles : public ::testing::Test {
protected:
    // A failure is recorded with EXPECT, since ASSERT returns without a value and cannot stand in
    // a function that returns one. A test that opens several documents gives each its own name, or
    // a later file would replace one already open.
    int open(const Fixture::Doc& doc, const QString& name = QStringLiteral("doc.pdf"))
    {
        const DocInfo info = engine.open(writeFile(dir, name, Fixture::build(doc)), {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // The document saved and opened again (carriers become their real kinds), listed.
    QList<Listed> listing(int id, int pages)
    {
        QList<Listed> out;
        for (int page = 0; page < pages; ++page) {
            for (const AnnotInfo& a : engine.annotations(id, page))
                out.append({a.nm, a.subtype, a.contents, a.state, a.inReplyTo, a.rect});
        }
        return out;
    }
    // Lists what a saved file really holds: the document is written under a new name, opened as a
    // second document, listed and closed. The one behind id stays open.
    QList<Listed> savedListing(int id)
    {
        const QString path = dir.filePath(QStringLiteral("saved%1.pdf").arg(++saves));
        const PdfEngine::EditResult saved = engine.save(id, path, false);
        EXPECT_TRUE(saved.ok) << saved.error.toStdString();
        const DocInfo info = engine.open(path, {});
        const QList<Listed> out = listing(info.id, int(info.pageSizes.size()));
        engine.close(info.id);
        return out;
    }
    // Imports the file into the document: the records added one by one; the number added.
    int import(int id, const QByteArray& bytes, QString* error, int* skipped)
    {
        // readCommentFile runs once, before the first addAnnot, so what this loop adds cannot make
        // later records of the same file count as already there. Both error and skipped may be
        // null.
        int added = 0;
        for (const AnnotSpec& spec : engine.readCommentFile(id, bytes, error, skipped)) {
            const PdfEngine::EditResult result = engine.addAnnot(id, spec);
            EXPECT_TRUE(result.ok) << spec.NM.toStdString() << ": " << result.error.toStdString();
            added += result.ok;
        }
        return added;
    }
    QList<AnnotSpec> readBack(int id, const QByteArray& bytes, QString* error = nullptr, int* skipped = nullptr)
    {
        return engine.readCommentFile(id, bytes, error, skipped);
    }
    AnnotSpec stampSpec(const QImage& image)
    {
        AnnotSpec stamp;
        stamp.subtype = 13;
        stamp.NM = QStringLiteral("stamp");
        stamp.rect = QRectF(400, 500, 150, 75);
        stamp.image = image;
        return stamp;
    }

    // Declared before the engine and therefore destroyed after it: the engine is gone by the time
    // the folder and the files in it are removed.
    QTemporaryDir dir;
    PdfEngine engine;
    int saves = 0;
};

Fixture::Doc blank(int pages = 2)
{
    return Fixture::numberedPages(pages);
}

} // namespace

TEST_F(CommentFiles, EveryKindTravelsBothWaysThroughBothFormats)
{
    const int original = open(everyKind());
    ASSERT_TRUE(engine.addAnnot(original, stampSpec(wideStamp())).ok);
    // Its pages drawn, as the window draws them before anything is exported: the comments the
    // file wrote without an appearance get the one the imported copies get, for as long as the
    // document is open (a save writes them as the file had them).
    QSignalSpy drawn(&engine, &PdfEngine::rendered);
    for (int page = 0; page < 2; ++page)
        engine.requestRender(original, page, 0.5, 0, 1, quint64(page) + 1, 0);
    // One wait may end with only the first of the two signals, hence the loop. A wait without a
    // signal for 20 seconds returns false and ends the test.
    while (drawn.size() < 2)
        ASSERT_TRUE(drawn.wait(20000));
    const QList<Listed> expected = listing(original, 2);
    ASSERT_EQ(expected.size(), 17);

    for (const bool xfdf : {true, false}) {
        SCOPED_TRACE(xfdf ? "XFDF" : "FDF");
        const QByteArray file = engine.exportComments(original, xfdf, {}, QStringLiteral("doc.pdf"));
        if (xfdf) {
            const QString path = writeFile(dir, QStringLiteral("all.xfdf"), file);
            const Witness::Run lint = Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
            EXPECT_EQ(lint.exitCode, 0) << lint.output.toStdString();
        }
        const int copy = open(blank(), QStringLiteral("clean%1.pdf").arg(xfdf));
        QString error;
        int skipped = -1;
        EXPECT_EQ(import(copy, file, &error, &skipped), 17);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(skipped, 0);

        // A second import finds every comment there already.
        EXPECT_TRUE(readBack(copy, file, &error, &skipped).isEmpty());
        EXPECT_EQ(skipped, 17);

        // Saving comes before comparing because lines, polygons, polylines and the caret sit in
        // the copy as carriers, with a subtype that differs from the original's.
        const QList<Listed> got = savedListing(copy);
        ASSERT_EQ(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            const Listed& e = expected[i];
            const Listed& g = got[i];
            SCOPED_TRACE(e.nm.toStdString());
            EXPECT_EQ(g.nm, e.nm);
            EXPECT_EQ(g.subtype, e.subtype);
            EXPECT_EQ(g.contents, e.contents);
            EXPECT_EQ(g.state, e.state);
            EXPECT_EQ(g.inReplyTo, e.inReplyTo);
            // The four edges are compared one by one, with a sixteenth of a point (0.0625) for
            // rounding on the way through text and saving: 50 against 50.05 passes, 50 against
            // 50.1 does not.
            for (const auto& [a, b] : {std::pair(g.rect.left(), e.rect.left()), {g.rect.top(), e.rect.top()},
                                       {g.rect.right(), e.rect.right()}, {g.rect.bottom(), e.rect.bottom()}})
                EXPECT_NEAR(a, b, 1.0 / 16);
        }
    }
}

TEST_F(CommentFiles, ExportNamesNamelessCommentsAndFollowsReplies)
{
    Fixture::Doc doc = blank(1);
    // A, B and C form a chain of replies. Positions 3, 4 and 5 have no name, and the last square
    // already bears the name that position 5 would receive, so the exporter has to find another
    // one.
    doc.pages[0].annots = {
        "<< /Subtype /Text /NM (A) /Rect [10 10 20 20] >>",
        "<< /Subtype /Text /NM (B) /Rect [10 30 20 40] /IRT {{annot:0:0}} >>",
        "<< /Subtype /Text /NM (C) /Rect [10 50 20 60] /IRT {{annot:0:1}} >>",
        "<< /Subtype /Highlight /Rect [100 100 200 120] /QuadPoints [100 120 200 120 100 100 200 100] >>",
        "<< /Subtype /Text /Rect [10 70 20 80] /IRT {{annot:0:3}} /Contents (reply to nameless) >>",
        "<< /Subtype /Square /Rect [300 300 320 320] >>",
        "<< /Subtype /Square /NM (quillmar-p1-5) /Rect [300 400 320 420] >>",
    };
    const int id = open(doc);
    auto exported = [&](const QList<std::pair<int, QString>>& chosen) {
        QStringList names;
        for (const ImportedComment& c : readXfdf(engine.exportComments(id, true, chosen, QString()), nullptr))
            names << c.spec.NM + QLatin1Char('>') + c.spec.IRT;
        return names.join(QLatin1Char(' '));
    };
    // An empty choice exports everything. A made-up name holds the page counted from 1 and the
    // position counted from 0, so position 3 on the first page becomes quillmar-p1-3. For position
    // 5 that name is in use by the last square, so it gets the ending -2 and the square keeps its
    // own name.
    EXPECT_EQ(exported({}), QStringLiteral("A> B>A C>B quillmar-p1-3> quillmar-p1-4>quillmar-p1-3 quillmar-p1-5-2> "
                                           "quillmar-p1-5>"));
    EXPECT_EQ(exported({{0, QStringLiteral("A")}}), QStringLiteral("A> B>A C>B"));
    // Replies are followed downwards only. Choosing A brought B and then C along, while C comes
    // alone here and still names B as its target.
    EXPECT_EQ(exported({{0, QStringLiteral("C")}}), QStringLiteral("C>B"));
    EXPECT_EQ(exported({{0, QStringLiteral("#3")}}), QStringLiteral("quillmar-p1-3> quillmar-p1-4>quillmar-p1-3"));
    // The document has only page 0 and no comment called nothing, so neither choice matches. The
    // outcome is an empty export and not the full one that an empty choice gives.
    EXPECT_EQ(exported({{1, QStringLiteral("#3")}, {0, QStringLiteral("nothing")}}), QString());
    // The name is settled against the whole page and not just the exported part: the square that
    // owns quillmar-p1-5 is left out here, and the ending -2 stays.
    EXPECT_EQ(exported({{0, QStringLiteral("#5")}}), QStringLiteral("quillmar-p1-5-2>"));

    // Both formats write both comments of one name; nothing is lost in FDF.
    const QByteArray fdf = engine.exportComments(id, false, {}, QString());
    EXPECT_EQ(readFdf(fdf, nullptr).size(), 7);
    // An id that is not open gives no bytes at all, while an open document without a match gives a
    // complete file with an empty annots element.
    EXPECT_TRUE(engine.exportComments(12345, true, {}, QString()).isEmpty());
    EXPECT_TRUE(engine.exportComments(id, true, {{0, QStringLiteral("none")}}, QString()).contains("<annots/>"));
}

TEST_F(CommentFiles, ExportWritesCarriersAsTheirRealKindAndStampsAsSmallPictures)
{
    const int id = open(blank(1));
    // Builds a carrier: a comment whose own subtype is 15 or 1 here, while typeLabel names the
    // kind it is exported as. The rectangle is the stroke's bounds grown by 5 points on each side.
    auto carrier = [](const QString& name, const QString& label, int subtype, const QPolygonF& stroke) {
        AnnotSpec spec;
        spec.subtype = subtype;
        spec.NM = name;
        spec.typeLabel = label;
        spec.rect = stroke.boundingRect().adjusted(-5, -5, 5, 5);
        if (!stroke.isEmpty())
            spec.ink = {stroke};
        return spec;
    };
    // The middle point (60, 30) lies off the straight way from end to end. A Line has only two
    // ends, so the export is expected to drop it.
    ASSERT_TRUE(engine.addAnnot(id, carrier("l", "Line", 15, QPolygonF({QPointF(10, 10), QPointF(60, 30), QPointF(110, 60)}))).ok);
    ASSERT_TRUE(engine.addAnnot(id, carrier("p", "Polygon", 15,
                                            QPolygonF({QPointF(10, 100), QPointF(60, 100), QPointF(30, 150), QPointF(10, 100)})))
                    .ok);
    ASSERT_TRUE(engine.addAnnot(id, carrier("pl", "PolyLine", 15, QPolygonF({QPointF(200, 100), QPointF(260, 100)}))).ok);
    AnnotSpec caret = carrier("c", "Caret", 1, QPolygonF());
    caret.rect = QRectF(300, 300, 20, 10);
    ASSERT_TRUE(engine.addAnnot(id, caret).ok);
    ASSERT_TRUE(engine.addAnnot(id, stampSpec(wideStamp())).ok);
    AnnotSpec small = stampSpec(QImage(300, 150, QImage::Format_RGB32));
    small.NM = QStringLiteral("small");
    ASSERT_TRUE(engine.addAnnot(id, small).ok);

    const QList<ImportedComment> got = readXfdf(engine.exportComments(id, true, {}, QString()), nullptr);
    ASSERT_EQ(got.size(), 6);
    EXPECT_EQ(got[0].spec.subtype, 4);
    // PDF counts y from the bottom: on a page 792 high, 10 becomes 782 and 60 becomes 732.
    EXPECT_EQ(got[0].vertices, (QList<double>{10, 782, 110, 732}));
    EXPECT_TRUE(got[0].inkList.isEmpty());
    EXPECT_EQ(got[1].spec.subtype, 7);
    EXPECT_EQ(got[1].vertices, (QList<double>{10, 692, 60, 692, 30, 642}));
    EXPECT_EQ(got[2].spec.subtype, 8);
    EXPECT_EQ(got[2].vertices.size(), 4);
    EXPECT_EQ(got[3].spec.subtype, 14);
    // The matrix places the picture 150 wide and 75 high at x 400 and y 217, which is 792 less the
    // rectangle's lower edge at 575. The 1200 x 600 pixels are reduced to 400 x 200 and written as
    // hex, so the data starts with the red of the left half and ends with the blue of the right
    // half.
    EXPECT_TRUE(got[4].appearance.startsWith(QStringLiteral("q 150 0 0 75 400 217 cm\nBI /W 400 /H 200 /CS /RGB /BPC 8 /F /AHx ID\nff0000")))
        << got[4].appearance.left(120).toStdString();
    EXPECT_TRUE(got[4].appearance.endsWith(QStringLiteral("0000ff\n>\nEI Q\n")));
    EXPECT_TRUE(got[5].appearance.contains(QStringLiteral("/W 300 /H 150 ")));

    const QList<ImportedComment> fdf = readFdf(engine.exportComments(id, false, {}, QString()), nullptr);
    ASSERT_EQ(fdf.size(), 6);
    EXPECT_EQ(fdf[0].vertices, (QList<double>{10, 782, 110, 732}));
    EXPECT_EQ(fdf[1].vertices.size(), 6);
}

TEST_F(CommentFiles, ImportPlacesWhatItCanAndCountsTheRest)
{
    Fixture::Doc doc = blank(2);
    doc.pages[0].annots = {"<< /Subtype /Text /NM (taken) /Rect [10 10 20 20] >>"};
    const int id = open(doc);
    // Sixteen records. The first one, those with page -1, page 2 and the page number too big to
    // read, the rectangle of five numbers and the two that do not map are the 7 skipped; the other
    // 9 come back in file order. Pages count from 0, so page 2 is past the end of this two-page
    // document.
    const QByteArray file = "<?xml version=\"1.0\"?><xfdf><annots>"
                            "<text name=\"taken\" page=\"0\" rect=\"1,2,3,4\"/>"              // already there
                            "<text name=\"taken\" page=\"1\" rect=\"1,2,3,4\"/>"              // another page
                            "<text page=\"-1\" rect=\"1,2,3,4\"/>"
                            "<text page=\"2\" rect=\"1,2,3,4\"/>"
                            "<text page=\"99999999999999999999\" rect=\"1,2,3,4\"/>"
                            "<text page=\"0\" rect=\"1,2,3,4,5\"/>"
                            "<text page=\"0\" rect=\"1,2,99999999999999999999,4\"/>"          // does not map
                            "<ink page=\"0\" rect=\"0,0,100,100\"><inklist><gesture>1</gesture><gesture>1,2,3</gesture>"
                            "<gesture>1e20,0</gesture></inklist></ink>"                        // does not map
                            "<highlight page=\"0\" rect=\"0,0,100,100\" coords=\"0,10,20,10,0,0,20,0,5,5,5,5\"/>"
                            "<ink page=\"0\" rect=\"0,0,100,100\"><inklist><gesture>1</gesture><gesture>1,2,3</gesture></inklist></ink>"
                            "<line page=\"0\" rect=\"0,0,100,100\" start=\"10,20\" end=\"30,40\"/>"
                            "<polygon page=\"0\" rect=\"0,0,100,100\"><vertices>10,10;50,10;30,50</vertices></polygon>"
                            "<polyline page=\"0\" rect=\"0,0,100,100\" vertices=\"1,1,5,5\"/>"
                            "<caret page=\"1\" rect=\"0,0,10,10\"/>"
                            "<freetext page=\"0\" rect=\"0,0,100,100\"><quillmar:appearance xmlns:quillmar=\"urn:marrowbeck:quillmar\">"
                            + QByteArray("/F1 12 Tf (x) Tj").toBase64() + "</quillmar:appearance></freetext>"
                            "<stamp page=\"0\" rect=\"0,0,100,100\"><quillmar:appearance xmlns:quillmar=\"urn:marrowbeck:quillmar\">"
                            + QByteArray("0 0 1 rg 0 0 10 10 re f").toBase64() + "</quillmar:appearance></stamp>"
                            "</annots></xfdf>";
    QString error;
    int skipped = 0;
    const QList<AnnotSpec> got = readBack(id, file, &error, &skipped);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(skipped, 7);
    ASSERT_EQ(got.size(), 9);
    EXPECT_EQ(got[0].page, 1);
    EXPECT_EQ(got[0].rect, QRectF(QPointF(1, 788), QPointF(3, 790)));
    EXPECT_TRUE(got[0].typeLabel.isEmpty());
    // Twelve numbers are one full quad of 8 and 4 left over. The quad spans y 0 to 10, so its top
    // lies at 792 - 10 = 782.
    EXPECT_EQ(got[1].quads, (QList<QRectF>{QRectF(0, 782, 20, 10)})) << "a partial quad is ignored";
    ASSERT_EQ(got[2].ink.size(), 1);
    // The gesture 1 holds no whole point and vanishes; in 1,2,3 the pair (1, 2) becomes (1, 790)
    // and the odd 3 is dropped.
    EXPECT_EQ(got[2].ink[0], QPolygonF({QPointF(1, 790)}));
    // The polygon has 4 stroke points for 3 vertices because the stroke returns to its start. The
    // caret has none and is carried by its label alone.
    const struct {
        int index;
        const char* label;
        qsizetype strokePoints;
    } carriers[] = {{3, "Line", 2}, {4, "Polygon", 4}, {5, "PolyLine", 2}, {6, "Caret", 0}};
    for (const auto& c : carriers) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(got[c.index].subtype, 15);
        EXPECT_EQ(got[c.index].typeLabel, QLatin1String(c.label));
        EXPECT_EQ(got[c.index].ink.value(0).size(), c.strokePoints);
    }
    EXPECT_EQ(got[3].vertices, (QList<QPointF>{QPointF(10, 772), QPointF(30, 752)}));
    // A font name such as F1 needs resources that the record does not bring. The stamp's stream
    // below uses only colour, path and fill operators and is taken.
    EXPECT_TRUE(got[7].AP.isEmpty()) << "an appearance that names a font is not taken";
    EXPECT_EQ(got[8].AP, QStringLiteral("0 0 1 rg 0 0 10 10 re f"));

    error = QStringLiteral("old");
    skipped = 5;
    EXPECT_TRUE(readBack(4242, file, &error, &skipped).isEmpty());
    EXPECT_EQ(error, QStringLiteral("The document is not open."));
    EXPECT_EQ(skipped, 0);
    EXPECT_TRUE(readBack(id, QByteArray(), &error, &skipped).isEmpty());
    EXPECT_EQ(error, QStringLiteral("This is not an FDF comment file."));
}

TEST_F(CommentFiles, NamesAnFdfReaderMadeUpNeverBlockAnotherFile)
{
    const QByteArray fdf = "%FDF-1.2\n1 0 obj <</FDF <</Annots [12 0 R 13 0 R]>> >> endobj\n"
                           "12 0 obj <</Subtype /Square /Page 0 /Rect [10 10 50 50]>> endobj\n"
                           "13 0 obj <</Subtype /Text /Page 0 /Rect [60 60 70 70] /IRT 12 0 R>> endobj\n";
    const int id = open(blank(1));
    int skipped = 0;
    QList<AnnotSpec> first = readBack(id, fdf, nullptr, &skipped);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].NM, QStringLiteral("fdf-12"));
    EXPECT_EQ(first[1].IRT, QStringLiteral("fdf-12"));
    for (const AnnotSpec& spec : first)
        ASSERT_TRUE(engine.addAnnot(id, spec).ok);

    // An unrelated file with the same object numbers.
    const QList<AnnotSpec> second = readBack(id, fdf, nullptr, &skipped);
    // The names are taken by now, yet nothing is skipped: a name the reader made up does not show
    // that a comment is already there, unlike a name written in the file.
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0].NM, QStringLiteral("fdf-12-2"));
    // The reply has to follow the renamed square. Kept at fdf-12 it would hang on the square of
    // the first file.
    EXPECT_EQ(second[1].IRT, QStringLiteral("fdf-12-2"));
    EXPECT_TRUE(second[1].NM.startsWith(QStringLiteral("fdf-13")));
}

// A text box comes back from a comment file as it went: its text colour and font (/DA, which the
// FDF carries as the bytes of its operators), its border width and its colours.
TEST_F(CommentFiles, TextBoxKeepsItsLookThroughBothFormats)
{
    Fixture::Doc doc = blank(1);
    // Its appearance as the producer drew it: blue text, no border.
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [100 600 300 660] "
                    "/Resources << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                    "BT /Helv 14 Tf 0 0 1 rg 104 640 Td (Blue words) Tj ET"}};
    // The box has a zero border and no /C, so the checks at the end can tell whether the trip
    // invents a border or a colour.
    doc.pages[0].annots = {
        "<< /Subtype /FreeText /NM (blue) /Rect [100 600 300 660] /Contents (Blue words) "
        "/DA (/Helv 14 Tf 0 0 1 rg) /BS << /W 0 >> /AP << /N {{stream:0}} >> >>",
    };
    const int original = open(doc);
    for (const bool xfdf : {true, false}) {
        SCOPED_TRACE(xfdf ? "XFDF" : "FDF");
        const QByteArray file = engine.exportComments(original, xfdf, {}, QStringLiteral("doc.pdf"));
        // FEFF is the byte order mark of UTF-16 text. The operators in /DA are plain bytes, so a
        // hex string with that mark must not occur.
        if (!xfdf) {
            EXPECT_FALSE(file.contains("/DA<FEFF")) << file.toStdString();
        }
        const int copy = open(blank(1), QStringLiteral("box%1.pdf").arg(xfdf));
        ASSERT_EQ(import(copy, file, nullptr, nullptr), 1);
        const QString path = dir.filePath(QStringLiteral("box%1-saved.pdf").arg(xfdf));
        ASSERT_TRUE(engine.save(copy, path, false).ok);
        const QJsonObject objects = Witness::qpdfObjectValues(path);
        QJsonObject box;
        for (const QJsonValue& v : objects) {
            if (v.toObject().value(QStringLiteral("/Subtype")).toString() == QLatin1String("/FreeText"))
                box = v.toObject();
        }
        ASSERT_FALSE(box.isEmpty());
        EXPECT_TRUE(box.value(QStringLiteral("/DA")).toString().contains(QLatin1String("0 0 1 rg")))
            << QJsonDocument(box).toJson().toStdString();
        EXPECT_FALSE(box.contains(QStringLiteral("/C")) && !box.value(QStringLiteral("/C")).toArray().isEmpty())
            << QJsonDocument(box).toJson().toStdString();
        const QJsonValue width = box.value(QStringLiteral("/BS")).toObject().value(QStringLiteral("/W"));
        EXPECT_TRUE(width.isUndefined() || width.toDouble() == 0) << QJsonDocument(box).toJson().toStdString();
    }
}
