/*
 * Checks how PdfEngine lists, reads, adds, moves, names and removes the comments on a PDF page,
 * and what its saved files then hold. Tests build small documents from raw PDF text, open them
 * through the Comments fixture and work on them by the returned id. Results are judged through the
 * engine itself, or by writing a copy and reading it with qpdf or a command-line tool. Points and
 * rectangles given to the engine count y down from the top of the page, whereas PDF text and saved
 * files count it upwards: on these 792-point pages y becomes 792 - y.
 */
#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "AnnotBuilder.h"
#include "AnnotRead_p.h"
#include "FixtureSigner.h"
#include "Log.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QHash>
#include <QPainterPath>

#include <functional>

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// A saved file as qpdf reads it.
class Saved {
public:
    // Throws when the file cannot be read as a PDF, which fails the running test, so the other
    // methods need not deal with a file that did not open.
    explicit Saved(const QString& path)
    {
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.toUtf8().constData());
    }
    // Both numbers count from zero in the file's own order, and at() throws for a page that does
    // not exist. The index covers the whole /Annots array, links, widgets and pop-ups included, so
    // it is the position that an id such as "#7" names and not a place in the engine's list of
    // comments.
    QPDFObjectHandle annot(int page, int index)
    {
        return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page)).getObjectHandle().getKey("/Annots").getArrayItem(index);
    }
    // Counts entries of whatever kind: a pop-up that goes with its comment lowers the number by
    // two, from 4 to 2 in RemovingKeepsTheRecordForUndo.
    int count(int page)
    {
        return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page)).getObjectHandle().getKey("/Annots").getArrayNItems();
    }
    // An absent key gives the empty string, so comparing with "" tests that an entry was not
    // written. An indirect value is written out in full and not as a reference; tests that ask
    // which object an entry points to compare getObjGen() of the handles.
    std::string key(int page, int index, const char* name)
    {
        QPDFObjectHandle v = annot(page, index).getKey(name);
        return v.isNull() ? std::string() : v.unparseResolved();
    }
    // A missing entry and one that is not a string both give an empty QString. Where absence
    // itself matters, the tests ask hasKey() or key().
    QString text(int page, int index, const char* name)
    {
        QPDFObjectHandle v = annot(page, index).getKey(name);
        return v.isString() ? QString::fromStdString(v.getUTF8Value()) : QString();
    }
    // Gives the drawing operators with the stream's compression undone, so they compare as text
    // however the file stores them. "none" means that there is no normal appearance stream, which
    // keeps that case apart from a stream that is there but empty.
    std::string appearance(int page, int index)
    {
        QPDFObjectHandle n = annot(page, index).getKey("/AP").getKey("/N");
        if (!n.isStream())
            return "none";
        const std::shared_ptr<Buffer> data = n.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    // Stays in the PDF's own space, where y grows upwards, so top() of the result is the lower
    // edge of the box. An engine rectangle at y 200 with height 50 is expected here as 542 to 592.
    QRectF rect(int page, int index)
    {
        QPDFObjectHandle r = annot(page, index).getKey("/Rect");
        auto n = [&](int i) { return r.getArrayItem(i).getNumericValue(); };
        return QRectF(QPointF(n(0), n(1)), QPointF(n(2), n(3)));
    }

    // Object handles taken from it depend on it, so a test that keeps a handle must keep the Saved
    // alive too.
    QPDF pdf;
};

// GoogleTest makes a new object of this class for each test, so the engine, the folder and the
// counter are never shared between tests.
class Comments : public ::testing::Test {
protected:
    int open(const Fixture::Doc& doc, const QString& name = QStringLiteral("doc.pdf"))
    {
        return openBytes(Fixture::build(doc), name);
    }
    // Two documents opened in one test need different names, since both are written to the same
    // folder.
    int openBytes(const QByteArray& bytes, const QString& name = QStringLiteral("doc.pdf"))
    {
        const DocInfo info = engine.open(writeFile(dir, name, bytes), {});
        // An ASSERT cannot stand in a function that returns a value. A failed open is therefore
        // reported with the engine's own error, and the id still goes back to the test.
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // Writes the document as it stands now to seen1.pdf, seen2.pdf and so on, so a later copy does
    // not overwrite an earlier one. The document stays open, and further edits go on from it.
    QString copy(int id) { return savedCopy(engine, id, dir, QStringLiteral("seen%1.pdf").arg(++seen)); }
    // Takes the raw index in /Annots. With forReAdd the record has the shape that addAnnot()
    // accepts, where a kind that cannot be created is replaced by its carrier; without it the
    // record keeps the real kind. A page that does not load, or an index without an annotation,
    // gives a default AnnotSpec.
    AnnotSpec read(int id, int page, int index, bool forReAdd)
    {
        return PdfEngineTestAccess::onPage(engine, id, page, [&](FPDF_PAGE p) {
            FPDF_ANNOTATION a = p ? FPDFPage_GetAnnot(p, index) : nullptr;
            AnnotSpec spec;
            if (a)
                spec = forReAdd ? readAnnotSpec(p, a, page, true) : readSpecForExport(p, a, page);
            FPDFPage_CloseAnnot(a);
            return spec;
        });
    }
    // -2 says that the page did not load, which keeps it apart from -1, the answer for an id that
    // finds no comment on a page that did.
    int find(int id, int page, const QString& annotId)
    {
        return PdfEngineTestAccess::onPage(engine, id, page, [&](FPDF_PAGE p) { return p ? findAnnotIndex(p, annotId) : -2; });
    }
    QStringList ids(int id, int page)
    {
        QStringList out;
        for (const AnnotInfo& info : engine.annotations(id, page))
            out << info.nm;
        return out;
    }

    // Members are destroyed in reverse order, so standing before the engine means that the folder
    // is deleted only after the engine is gone.
    QTemporaryDir dir;
    PdfEngine engine;
    int seen = 0;
};

// A red 2-point line from page-space (10, 10) to (110, 10).
AnnotPath redLine()
{
    QPainterPath path;
    path.moveTo(10, 10);
    path.lineTo(110, 10);
    // The invalid first colour means no fill, so the expected appearance has only a stroke: the
    // colour with RG, the width 2 and S. There the line runs at y 782, which is 792 - 10.
    return {path, QColor(), QColor(Qt::red), 2};
}

} // namespace

// A comment without /NM goes by its place in /Annots, counted over all entries. The link at 0, the
// widget at 3 and the pop-up at 6 take up places without being comments, so the list jumps from
// "#1" to "#7". A named comment is not reachable by position: "#2" finds nothing, "n" does. Of two
// entries with the same name the later one is found, here index 5.
TEST_F(Comments, IdsNameOnlyCommentsAndTheNewestOfAName)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /NM (n) /Rect [0 0 10 10] >>",
        "<< /Subtype /Widget /FT /Btn /T (w) /Rect [0 0 10 10] >>",
        "<< /Subtype /Text /NM (dup) /Rect [0 0 10 10] >>",
        "<< /Subtype /Text /NM (dup) /Rect [0 0 10 10] >>",
        "<< /Subtype /Popup /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /Rect [0 0 10 10] >>",
    };
    // Seven unnamed squares, so "#6" is the last entry of this page and "#7" is one past the end.
    doc.pages[1].annots = QList<QByteArray>(7, "<< /Subtype /Square /Rect [0 0 10 10] >>");
    const int id = open(doc);
    // After "#" only digits count. Leading zeros are accepted, so "#007" is entry 7, while a sign,
    // a letter or nothing at all finds no comment.
    const QList<std::tuple<int, QString, int>> cases{
        {0, "#007", 7}, {0, "#1", 1},   {0, "n", 2},     {0, "dup", 5},  {0, "#2", -1}, {0, "#3", -1},
        {0, "#0", -1},  {0, "#6", -1},  {0, "#", -1},    {0, "#-1", -1}, {0, "#x", -1}, {0, "#+1", -1},
        {0, "", -1},    {0, "nobody", -1}, {1, "#6", 6}, {1, "#7", -1},
    };
    for (const auto& [page, annotId, index] : cases)
        EXPECT_EQ(find(id, page, annotId), index) << page << " " << annotId.toStdString();
    // Both entries called dup are listed, although looking the name up reaches only the second.
    EXPECT_EQ(ids(id, 0), QStringList({"#1", "n", "dup", "dup", "#7"}));
    const QList<AnnotInfo> infos = engine.annotations(id, 0);
    ASSERT_EQ(infos.size(), 5);
    EXPECT_EQ(infos[0].subtype, 5);
    // The file's box runs from y 0 to 10, so its top edge is at 792 - 10 = 782 for the engine.
    EXPECT_EQ(infos[0].rect, QRectF(0, 782, 10, 10));
    EXPECT_EQ(infos[0].page, 0);
    // A page past the end and a document id that was not handed out both give an empty list.
    EXPECT_TRUE(engine.annotations(id, 2).isEmpty());
    EXPECT_TRUE(engine.annotations(id + 1, 0).isEmpty());
}

// The limit counts entries of the array, so index 19999 is the last one looked at. The entry after
// it is left out of the list and is found neither by its position nor by its name.
TEST_F(Comments, OnlyTheFirstTwentyThousandEntriesCount)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = QList<QByteArray>(20000, "<< /Subtype /Square /Rect [0 0 1 1] >>");
    doc.pages[0].annots << "<< /Subtype /Square /NM (late) /Rect [0 0 1 1] >>";
    const int id = open(doc);
    EXPECT_EQ(find(id, 0, "#19999"), 19999);
    EXPECT_EQ(find(id, 0, "#20000"), -1);
    EXPECT_EQ(find(id, 0, "late"), -1);
    const QList<AnnotInfo> infos = engine.annotations(id, 0);
    EXPECT_EQ(infos.size(), 20000);
}

// One page carries fourteen entries that are checked separately. The number in front of an entry
// is the index that read() takes and that an id such as "#6" carries, so putting a new entry in
// the middle would shift the checks below and the {{annot:0:6}} link as well.
TEST_F(Comments, ReadingARecord)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // 8001 x 1 and 2 x 1 RGB pictures drawn by two stamps.
    doc.streams = {
        {"/Type /XObject /Subtype /Image /Width 8001 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         QByteArray(8001 * 3, '\x80')},
        {"/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         QByteArray("\xff\x00\x00\x00\x00\xff", 6)},
        {"/Type /XObject /Subtype /Form /BBox [0 0 100 10] /Resources << /XObject << /Im {{stream:0}} >> >>",
         "q 100 0 0 10 0 0 cm /Im Do Q"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 100 10] /Resources << /XObject << /Im {{stream:1}} >> >>",
         "q 100 0 0 10 0 0 cm /Im Do Q"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "1 1 0 rg 0 0 0 RG 0 0 50 50 re B"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "1 1 1 rg 0 0 1 rg 0 0 50 50 re f"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "1.5 0 0 RG 0 0 m 50 50 l S"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /ExtGState << /XqCA << /CA 0.5 >> >> >>",
         "/XqCA gs\n0 0 1 RG 0 0 m 50 50 l S"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1"
         " /BaseFont /Helvetica >> >> >>",
         "BT /F1 12 Tf (x) Tj ET"},
    };
    // This square is not listed in the page's /Annots, so the reply pointing to it has a parent
    // without a position on the page.
    doc.objects = {"<< /Type /Annot /Subtype /Square /Rect [0 0 5 5] >>"};
    // {{stream:4}} refers to the fifth entry of doc.streams and {{annot:0:6}} to entry 6 of the
    // first page, both counted from zero.
    doc.pages[0].annots = {
        /* 0 */ "<< /Subtype /Highlight /Rect [0 0 50 50] /QuadPoints [0 50 50 50 0 0 50 0] /AP << /N {{stream:4}} >> >>",
        /* 1 */ "<< /Subtype /Square /Rect [0 0 50 50] /AP << /N {{stream:5}} >> >>",
        /* 2 */ "<< /Subtype /FreeText /Rect [0 0 50 50] /AP << /N {{stream:6}} >> >>",
        /* 3 */ "<< /Subtype /Polygon /Rect [100 600 200 700] /Vertices [100 700 200 700 150 600] >>",
        /* 4 */ "<< /Subtype /Caret /Rect [100 100 110 110] /NM (caret) >>",
        /* 5 */ "<< /Subtype /Line /Rect [100 490 200 510] /L [100 500 200 500] /BS << /W 3 >> >>",
        /* 6 */ "<< /Subtype /Square /Rect [0 0 10 10] >>",
        /* 7 */ "<< /Subtype /Text /Rect [0 0 10 10] /IRT {{annot:0:6}} /RT /Group >>",
        /* 8 */ "<< /Subtype /Text /Rect [0 0 10 10] /IRT {{object:0}} /RT (Group) /QuillmarRT (/Group) >>",
        /* 9 */ "<< /Subtype /Text /Rect [0 0 10 10] /NM (" + QByteArray(600000, 'n') + ") >>",
        /* 10 */ "<< /Subtype /Stamp /Rect [0 0 100 10] /AP << /N {{stream:2}} >> >>",
        /* 11 */ "<< /Subtype /Stamp /Rect [0 0 100 10] /AP << /N {{stream:3}} >> /Name /Approved >>",
        /* 12 */ "<< /Subtype /FreeText /Rect [0 0 50 50] /AP << /N {{stream:7}} >> >>",
        /* 13 */ "<< /Subtype /FreeText /Rect [0 0 50 50] /AP << /N {{stream:8}} >> >>",
    };
    const int id = open(doc);

    // Entries 0 to 2 have no /C, so their colour comes from the operators of the appearance. Here
    // the fill 1 1 0 gives yellow, and the black stroke set after it changes nothing.
    EXPECT_EQ(read(id, 0, 0, false).color, QColor(255, 255, 0));   // black ignored, fill first
    const AnnotSpec square = read(id, 0, 1, false);
    EXPECT_EQ(square.color, QColor(0, 0, 255));                     // white ignored, only a fill
    // The entry gives no border width, and 1 is what it then counts as.
    EXPECT_EQ(square.borderWidth, 1.0);
    EXPECT_TRUE(square.AP.isEmpty());                               // drawn from its keys again
    EXPECT_EQ(read(id, 0, 2, false).color, QColor(255, 0, 0));      // 1.5 counts as 1

    // Kinds the library cannot create come back as their carriers for re-adding only.
    const QPointF a(100, 92), b(200, 92), c(150, 192);
    // The corners at y 700 and 600 in the file become 92 and 192. For re-adding, the outline is
    // one ink stroke that repeats its first point to close the shape, and typeLabel remembers the
    // real kind. For export, the three corners come back as vertices, without the repeated point.
    const AnnotSpec polygon = read(id, 0, 3, true);
    EXPECT_EQ(polygon.subtype, 15);
    EXPECT_EQ(polygon.typeLabel, QStringLiteral("Polygon"));
    EXPECT_EQ(polygon.ink, QList<QPolygonF>({QPolygonF({a, b, c, a})}));
    EXPECT_TRUE(polygon.vertices.isEmpty());
    const AnnotSpec exported = read(id, 0, 3, false);
    EXPECT_EQ(exported.subtype, 7);
    EXPECT_EQ(exported.vertices, QList<QPointF>({a, b, c}));
    EXPECT_TRUE(exported.ink.isEmpty());
    // The caret's carrier is a sticky note, subtype 1, and not ink. Read for export it has its own
    // subtype, 14, and needs no label.
    EXPECT_EQ(read(id, 0, 4, true).subtype, 1);
    EXPECT_EQ(read(id, 0, 4, true).typeLabel, QStringLiteral("Caret"));
    EXPECT_EQ(read(id, 0, 4, false).subtype, 14);
    EXPECT_TRUE(read(id, 0, 4, false).typeLabel.isEmpty());
    // The two ends of /L become a stroke of two points at 792 - 500 = 292. Unlike the polygon it
    // is not closed, and the width comes from /W in /BS.
    const AnnotSpec line = read(id, 0, 5, true);
    EXPECT_EQ(line.subtype, 15);
    EXPECT_EQ(line.typeLabel, QStringLiteral("Line"));
    EXPECT_EQ(line.ink, QList<QPolygonF>({QPolygonF({QPointF(100, 292), QPointF(200, 292)})}));
    EXPECT_EQ(line.borderWidth, 3.0);
    EXPECT_EQ(read(id, 0, 5, false).vertices, QList<QPointF>({QPointF(100, 292), QPointF(200, 292)}));

    // Reply links and their types.
    EXPECT_EQ(read(id, 0, 7, false).IRT, QStringLiteral("#6"));
    EXPECT_EQ(read(id, 0, 7, false).RT, QStringLiteral("Group"));
    // A parent that is not among the page's entries is reported as "#-1". That id finds no
    // comment, yet the record still shows that it is a reply.
    EXPECT_EQ(read(id, 0, 8, false).IRT, QStringLiteral("#-1"));
    // Entry 8 holds /RT as a string where entry 7 has a name, and carries /QuillmarRT besides. The
    // type comes out the same, without a slash.
    EXPECT_EQ(read(id, 0, 8, false).RT, QStringLiteral("Group"));
    // A name of 600,000 characters is read as no name at all, so the listing below falls back to
    // the position, "#9".
    EXPECT_TRUE(read(id, 0, 9, false).NM.isEmpty());

    // Pictures up to 8,000 pixels a side.
    EXPECT_TRUE(read(id, 0, 10, false).image.isNull());
    // The picture is reached through the resources of the stamp's appearance. It comes back with
    // its own 2 x 1 pixels, not at the 100 x 10 points it is drawn in.
    const AnnotSpec stamp = read(id, 0, 11, false);
    ASSERT_EQ(stamp.image.size(), QSize(2, 1));
    EXPECT_EQ(stamp.image.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(stamp.image.pixelColor(1, 0), QColor(0, 0, 255));
    EXPECT_EQ(stamp.Name, QStringLiteral("Approved"));

    // Appearances are captured only when they need no resources; the program's own opacity line
    // goes with its graphics state.
    EXPECT_EQ(read(id, 0, 12, false).AP, QStringLiteral("0 0 1 RG 0 0 m 50 50 l S"));
    EXPECT_TRUE(read(id, 0, 13, false).AP.isEmpty());
    // Only the colour taken from this stream is limited to 1; the captured text keeps 1.5 as it
    // was written.
    EXPECT_EQ(read(id, 0, 2, false).AP, QStringLiteral("1.5 0 0 RG 0 0 m 50 50 l S"));

    const QList<AnnotInfo> infos = engine.annotations(id, 0);
    // All fourteen entries are of kinds that count as comments, so here a place in the list equals
    // the raw index.
    ASSERT_EQ(infos.size(), 14);
    EXPECT_EQ(infos[9].nm, QStringLiteral("#9"));
    EXPECT_EQ(infos[7].inReplyTo, QStringLiteral("#6"));
    EXPECT_EQ(infos[7].replyType, QStringLiteral("Group"));
    EXPECT_EQ(infos[0].color, QColor(255, 255, 0));
    EXPECT_TRUE(infos[0].hasAppearance);
    EXPECT_FALSE(infos[3].hasAppearance);
}

// The first three entries have the same stroke and differ in /Subj. The eraser finds the one with
// the subject Pencil and the one without a subject, and passes over the arrow and the square. The
// last two entries attach a file with text and a file with no bytes.
TEST_F(Comments, EraserAndAttachedFiles)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Ink /NM (pencil) /Subj (Pencil) /Rect [90 680 120 700] /InkList [[100 692 110 692]] >>",
        "<< /Subtype /Ink /Rect [90 680 120 700] /InkList [[100 692 110 692]] >>",
        "<< /Subtype /Ink /NM (arrow) /Subj (Arrow) /Rect [90 680 120 700] /InkList [[100 692 110 692]] >>",
        "<< /Subtype /Square /NM (box) /Rect [90 680 120 700] >>",
        "<< /Subtype /FileAttachment /NM (file) /Rect [0 0 10 10] /FS << /Type /Filespec /F (notes.txt) /UF (notes.txt)"
        " /EF << /F {{stream:0}} >> >> >>",
        "<< /Subtype /FileAttachment /NM (empty) /Rect [0 0 10 10] /FS << /Type /Filespec /F (none.txt) /UF (none.txt)"
        " /EF << /F {{stream:1}} >> >> >>",
    };
    doc.streams = {{"/Type /EmbeddedFile", "line one\nline two\n"}, {"/Type /EmbeddedFile", ""}};
    const int id = open(doc);
    // The second point of the eraser's path is exactly the first point of the strokes, (100, 692)
    // in the file and (100, 100) here, so a tolerance of 0 is enough. The ids come in page order,
    // the unnamed stroke by its position.
    EXPECT_EQ(engine.inkTouching(id, 0, QPolygonF({QPointF(300, 300), QPointF(100, 100)}), 0),
              QList<QString>({"pencil", "#1"}));
    // This point lies on the line drawn between the stroke's two points but half a point from the
    // nearer one, so with tolerance 0 it touches nothing.
    EXPECT_TRUE(engine.inkTouching(id, 0, QPolygonF({QPointF(100.5, 100)}), 0).isEmpty());
    // Between two points of a stroke, farther than the tolerance from both: not touched.
    EXPECT_TRUE(engine.inkTouching(id, 0, QPolygonF({QPointF(105, 100)}), 4).isEmpty());
    // x 105 is 5 away from both 100 and 110, and a distance equal to the tolerance counts as a
    // touch.
    EXPECT_EQ(engine.inkTouching(id, 0, QPolygonF({QPointF(105, 100)}), 5).size(), 2);
    // An empty path touches nothing however wide the tolerance is, and a page that does not exist
    // gives an empty list as well.
    EXPECT_TRUE(engine.inkTouching(id, 0, QPolygonF(), 100).isEmpty());
    EXPECT_TRUE(engine.inkTouching(id, 1, QPolygonF({QPointF(100, 100)}), 100).isEmpty());

    // annotFile() writes the name only when it finds a comment with a file. The marker text makes
    // a write in the other cases show up.
    QString name = QStringLiteral("untouched");
    EXPECT_EQ(engine.annotFile(id, 0, "file", &name), QByteArray("line one\nline two\n"));
    EXPECT_EQ(name, QStringLiteral("notes.txt"));
    name = QStringLiteral("untouched");
    EXPECT_TRUE(engine.annotFile(id, 0, "box", &name).isEmpty());
    EXPECT_EQ(name, QStringLiteral("untouched"));
    EXPECT_TRUE(engine.annotFile(id, 0, "nobody", &name).isEmpty());
    EXPECT_EQ(name, QStringLiteral("untouched"));
    // A file of no bytes returns the same empty array as a comment without a file. The name, which
    // is set here, tells the two apart.
    EXPECT_TRUE(engine.annotFile(id, 0, "empty", &name).isEmpty());
    EXPECT_EQ(name, QStringLiteral("none.txt"));
    // A caller that does not need the name may pass nullptr.
    EXPECT_TRUE(engine.annotFile(id, 0, "file", nullptr).size() > 0);
}

// removeAnnot() hands back what it took off as a record, and giving that record to addAnnot() is
// the undo.
TEST_F(Comments, RemovingKeepsTheRecordForUndo)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Square /Rect [100 600 200 700] /C [0 0 1] /Popup {{annot:0:1}} >>",
        "<< /Subtype /Popup /Rect [200 600 300 700] /Parent {{annot:0:0}} >>",
        "<< /Subtype /Text /NM (reply) /Rect [0 0 10 10] /IRT {{annot:0:0}} >>",
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
    };
    const int id = open(doc);
    // A link, a pop-up and an unknown name are refused alike. The result still carries the
    // document's info, and the copy written afterwards has all four entries.
    for (const QString& gone : {QStringLiteral("#3"), QStringLiteral("#1"), QStringLiteral("nobody")}) {
        const PdfEngine::EditResult refused = engine.removeAnnot(id, 0, gone);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, QStringLiteral("That comment is not on the page any more.")) << gone.toStdString();
        EXPECT_EQ(refused.info.id, id);
    }
    EXPECT_EQ(Saved(copy(id)).count(0), 4);

    const PdfEngine::EditResult removed = engine.removeAnnot(id, 0, "#0");
    ASSERT_TRUE(removed.ok) << removed.error.toStdString();
    ASSERT_EQ(removed.removed.size(), 1);
    const AnnotSpec& record = removed.removed.first();
    // The square had no /NM, and its position stops being valid as soon as it is off the page. The
    // record therefore leaves with a generated name: the 9 characters of the prefix and 36 more
    // make 45.
    EXPECT_TRUE(record.NM.startsWith(QStringLiteral("quillmar-")));
    EXPECT_EQ(record.NM.size(), 45);
    EXPECT_EQ(record.subtype, 5);
    EXPECT_EQ(record.page, 0);
    EXPECT_TRUE(record.AP.isEmpty());
    EXPECT_EQ(record.color, QColor(0, 0, 255));
    EXPECT_EQ(removed.pages, QList<int>({0}));
    // Its pop-up goes with it; the reply stays.
    Saved after(copy(id));
    ASSERT_EQ(after.count(0), 2);
    EXPECT_EQ(after.key(0, 0, "/Subtype"), "/Text");
    EXPECT_EQ(after.key(0, 1, "/Subtype"), "/Link");
    // The reply's /IRT still leads to a dictionary, so taking the parent off the page does not cut
    // the link.
    EXPECT_TRUE(after.annot(0, 0).getKey("/IRT").isDictionary());

    // Undo: the record goes back under its new name.
    const PdfEngine::EditResult back = engine.addAnnot(id, record);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    EXPECT_EQ(back.created, QList<QString>({record.NM}));
    // A comment that is put back goes to the end of the page's entries and not to its old place,
    // so the former id "#0" no longer finds it.
    EXPECT_EQ(ids(id, 0).last(), record.NM);
}

// Comments without /NM are listed by position, which the next removal changes. Naming them
// makes ids that last; a record that still carries a position (as a name or as the comment it
// replies to) is never written with it: the reply links to its parent by the parent's object, the
// record gets a name of its own.
TEST_F(Comments, CommentsWithoutNamesGetLastingNames)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Square /Rect [100 600 200 700] /Contents (box) >>",
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Subtype /Text /Rect [10 10 30 30] /Contents (note) >>",
        "<< /Subtype /Circle /NM (named) /Rect [300 600 400 700] /Contents (circle) >>",
        "<< /Subtype /Ink /Rect [10 100 60 150] /InkList [[10 100 60 150]] /Contents (ink) >>",
    };
    const int id = open(doc);
    EXPECT_EQ(ids(id, 0), QStringList({"#0", "#2", "named", "#4"}));

    // A position that names nothing fails the whole call, and names nothing.
    const PdfEngine::EditResult refused = engine.nameAnnots(id, 0, {"#0", "#1"});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("That comment is not on the page any more."));
    // "#0" was valid and came first in the refused call, yet it is still without a name: no entry
    // is changed unless all ids are found.
    EXPECT_EQ(ids(id, 0), QStringList({"#0", "#2", "named", "#4"}));

    // Every position is looked up before any is named; a name stays as it is.
    const PdfEngine::EditResult named = engine.nameAnnots(id, 0, {"#4", "named", "#0", "#4"});
    ASSERT_TRUE(named.ok) << named.error.toStdString();
    // The result runs parallel to the ids passed in. "#4" was given twice and yields the same name
    // at 0 and 3, and a comment that already had a name returns it.
    ASSERT_EQ(named.created.size(), 4);
    EXPECT_EQ(named.created[1], QStringLiteral("named"));
    EXPECT_EQ(named.created[0], named.created[3]);
    for (const QString& name : named.created) {
        EXPECT_FALSE(name.startsWith(QLatin1Char('#')));
        EXPECT_FALSE(name.startsWith(QLatin1String("quillmar-"))) << "the comment was not made here";
    }
    EXPECT_EQ(ids(id, 0), QStringList({named.created[2], "#2", "named", named.created[0]}));

    // The names outlast a removal before them: the ink is still the ink.
    ASSERT_TRUE(engine.removeAnnot(id, 0, named.created[2]).ok);
    // Without the box the ink has moved from index 4 to 3. Its name leads find() to the new index,
    // where the id "#4" would now miss it.
    EXPECT_EQ(read(id, 0, find(id, 0, named.created[0]), true).Contents, QStringLiteral("ink"));

    // A reply given the note's position, and a record given a position as its name.
    AnnotSpec reply;
    reply.subtype = 1;
    reply.page = 0;
    reply.rect = QRectF(10, 760, 18, 18);
    reply.Contents = QStringLiteral("answer");
    reply.IRT = QStringLiteral("#1");   // the note, now that the box is gone
    const PdfEngine::EditResult replied = engine.addAnnot(id, reply);
    ASSERT_TRUE(replied.ok) << replied.error.toStdString();
    AnnotSpec positioned = reply;
    positioned.IRT.clear();
    // A record named "#1" would be mistaken for the entry at that position. addAnnot() gives it
    // another name, which the caller learns from created.
    positioned.NM = QStringLiteral("#1");
    positioned.Contents = QStringLiteral("positioned");
    const PdfEngine::EditResult added = engine.addAnnot(id, positioned);
    ASSERT_TRUE(added.ok) << added.error.toStdString();
    ASSERT_EQ(added.created.size(), 1);
    EXPECT_FALSE(added.created[0].startsWith(QLatin1Char('#')));

    const QString path = dir.filePath(QStringLiteral("named.pdf"));
    ASSERT_TRUE(engine.save(id, path, true).ok);
    Saved pdf(path);
    // Link, note, circle and ink are left of the first five entries, followed by the reply at
    // index 4 and the comment that was given a position as its name at 5.
    ASSERT_EQ(pdf.count(0), 6);
    EXPECT_EQ(pdf.text(0, 1, "/Contents"), QStringLiteral("note"));
    EXPECT_EQ(pdf.text(0, 4, "/Contents"), QStringLiteral("answer"));
    // Object and generation number are compared, so /IRT must lead to the note itself and not to a
    // dictionary that looks like it.
    EXPECT_EQ(pdf.annot(0, 4).getKey("/IRT").getObjGen(), pdf.annot(0, 1).getObjGen());
    EXPECT_EQ(pdf.key(0, 4, "/QuillmarIRT"), "");
    EXPECT_FALSE(pdf.annot(0, 1).hasKey("/NM")) << "the note is as the file wrote it";
    for (int i = 0; i < pdf.count(0); ++i)
        EXPECT_FALSE(pdf.text(0, i, "/NM").startsWith(QLatin1Char('#'))) << i;
}

// As long as a comment is as addAnnot() left it, removing it returns the record that was added,
// with its paths, matrix and alpha. That memory has to be kept for each document: both hold a
// comment called "shared", and the one taken from the first must still say "first" although the
// second was added later. A change in place puts the remembered record out of date, and the
// comment is then read from the page.
TEST_F(Comments, AnAddedCommentComesBackAsAddedInItsOwnDocument)
{
    const QByteArray bytes = Fixture::build(Fixture::numberedPages(1));
    const int first = openBytes(bytes, "first.pdf");
    const int second = openBytes(bytes, "second.pdf");
    AnnotSpec spec;
    spec.subtype = 3;
    spec.NM = QStringLiteral("shared");
    spec.Contents = QStringLiteral("first");
    spec.color = QColor(255, 0, 0, 128);
    spec.paths = {redLine()};
    spec.matrix = QTransform::fromTranslate(3, 4);
    spec.page = 5;   // not the page it goes to: set by the removal
    AnnotSpec other = spec;
    other.Contents = QStringLiteral("second");
    spec.page = 0;
    other.page = 0;
    ASSERT_TRUE(engine.addAnnot(first, spec).ok);
    ASSERT_TRUE(engine.addAnnot(second, other).ok);

    const PdfEngine::EditResult removed = engine.removeAnnot(first, 0, "shared");
    ASSERT_TRUE(removed.ok);
    const AnnotSpec& back = removed.removed.first();
    EXPECT_EQ(back.Contents, QStringLiteral("first"));
    EXPECT_EQ(back.color, spec.color);
    ASSERT_EQ(back.paths.size(), 1);
    EXPECT_EQ(back.paths[0].path, spec.paths[0].path);
    EXPECT_EQ(back.matrix, spec.matrix);
    // The record had no date when it was added; adding it filled this in.
    EXPECT_FALSE(back.M.isEmpty());
    EXPECT_EQ(back.page, 0);

    // Moved in place, the comment no longer is what was added: it is read from the page.
    const QRectF added = engine.annotations(second, 0).first().rect;
    const PdfEngine::EditResult moved = engine.moveAnnotInPlace(second, 0, "shared", added, added.translated(50, 60));
    ASSERT_TRUE(moved.ok) << moved.error.toStdString();
    // value(0) gives a default record if nothing was removed, so the checks below fail where
    // first() would read from an empty list.
    const AnnotSpec read = engine.removeAnnot(second, 0, "shared").removed.value(0);
    EXPECT_EQ(read.Contents, QStringLiteral("second"));
    EXPECT_TRUE(read.paths.isEmpty());
    EXPECT_EQ(read.rect, added.translated(50, 60));
    EXPECT_EQ(read.color, QColor(255, 0, 0));   // read back opaque; the appearance without opacity
    EXPECT_FALSE(read.AP.contains(QStringLiteral("XqCA")));
}

TEST_F(Comments, AddingWritesKeysAndTheProgramsAppearance)
{
    const int id = open(Fixture::numberedPages(2));
    AnnotSpec line;
    line.subtype = 3;
    line.color = Qt::red;
    line.paths = {redLine()};
    const PdfEngine::EditResult added = engine.addAnnot(id, line);
    ASSERT_TRUE(added.ok) << added.error.toStdString();
    ASSERT_EQ(added.created.size(), 1);
    EXPECT_EQ(added.created[0].size(), 45);
    EXPECT_TRUE(added.created[0].startsWith(QStringLiteral("quillmar-")));
    // The record did not name a page, and its default is the first one.
    EXPECT_EQ(added.pages, QList<int>({0}));
    EXPECT_FALSE(PdfEngineTestAccess::replacedByBytes(engine, id));   // opaque: no round trip

    AnnotSpec marks;   // no rectangle of its own: the union of its quadrilaterals
    marks.subtype = 12;
    marks.color = Qt::blue;
    marks.quads = {QRectF(100, 100, 50, 10), QRectF(100, 120, 50, 10)};
    marks.CreationDate = QStringLiteral("D:20200101000000+00'00'");
    ASSERT_TRUE(engine.addAnnot(id, marks).ok);

    struct Rule {
        int subtype;
        bool paths;
        QString ap;
        QTransform matrix;
        std::string expected;   // the normal appearance in the saved file; "" for another one
    };
    const QString drawn = QStringLiteral("0 0 1 RG 0 0 m 50 50 l S");
    const QString font = QStringLiteral("BT /F1 12 Tf (x) Tj ET");
    // Paths come before an appearance text, and a text that selects a font is not installed. What
    // follows depends on the kind: ink shows its own strokes, subtype 3 is left without an
    // appearance, and the square gets the library's drawing even when the text needs no font. A
    // matrix is applied by wrapping the text in q, cm and Q.
    const QList<Rule> rules{
        {5, true, drawn, {}, "q 1 J 1 j\n1.0000 0.0000 0.0000 RG 2 w\n10 782 m\n110 782 l\nS\nQ\n"},
        {5, false, drawn, {}, ""},                    // the library draws squares
        {15, false, font, {}, ""},                    // its strokes instead of a stream needing a font
        {15, false, drawn, {}, drawn.toStdString()},
        {3, false, drawn, QTransform::fromTranslate(10, 0),
         "q 1.0000 0.0000 0.0000 1.0000 10.0000 0.0000 cm\n" + drawn.toStdString() + "\nQ\n"},
        {3, false, font, {}, "none"},                 // would draw nothing without its font
    };
    // Rule i becomes entry 2 + i of the first page, after the line and the marks. The comparison
    // at the end depends on this order.
    for (const Rule& r : rules) {
        AnnotSpec spec;
        spec.subtype = r.subtype;
        spec.rect = QRectF(0, 0, 60, 60);
        spec.color = Qt::red;
        spec.AP = r.ap;
        spec.matrix = r.matrix;
        if (r.paths)
            spec.paths = {redLine()};
        if (r.subtype == 15)
            spec.ink = {QPolygonF({QPointF(5, 5), QPointF(50, 50)})};
        ASSERT_TRUE(engine.addAnnot(id, spec).ok);
    }

    // The document has pages 0 and 1, so 2 and -1 are both refused. Subtype 4 is a line, which
    // PDFium cannot create; that is why such marks travel as ink with a label.
    AnnotSpec refused = line;
    refused.page = 2;
    EXPECT_EQ(engine.addAnnot(id, refused).error, QStringLiteral("That page does not exist."));
    refused.page = -1;
    EXPECT_EQ(engine.addAnnot(id, refused).error, QStringLiteral("That page does not exist."));
    refused.page = 0;
    refused.subtype = 4;
    EXPECT_EQ(engine.addAnnot(id, refused).error, QStringLiteral("PDFium cannot make this kind of annotation."));
    // An id of no open document fails without a message, unlike the refusals above.
    EXPECT_FALSE(engine.addAnnot(id + 1, line).ok);
    EXPECT_TRUE(engine.addAnnot(id + 1, line).error.isEmpty());

    const QString path = copy(id);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    Saved saved(path);
    ASSERT_EQ(saved.count(0), 2 + rules.size());
    EXPECT_EQ(saved.count(1), 0);
    EXPECT_EQ(saved.text(0, 0, "/NM"), added.created[0]);
    // When the record gives no dates, creation and change get the same moment.
    EXPECT_EQ(saved.text(0, 0, "/M"), saved.text(0, 0, "/CreationDate"));
    EXPECT_TRUE(saved.text(0, 0, "/M").startsWith(QStringLiteral("D:")));
    EXPECT_EQ(saved.rect(0, 0), QRectF(QPointF(8, 780), QPointF(112, 784)));   // grown by the width
    EXPECT_EQ(saved.appearance(0, 0), "q 1 J 1 j\n1.0000 0.0000 0.0000 RG 2 w\n10 782 m\n110 782 l\nS\nQ\n");
    // Each box is written as upper left, upper right, lower left, lower right. For the first one y
    // 100 and 110 become 692 and 682, for the second one y 120 and 130 become 672 and 662.
    EXPECT_EQ(saved.key(0, 1, "/QuadPoints"), "[ 100 692 150 692 100 682 150 682 100 672 150 672 100 662 150 662 ]");
    EXPECT_TRUE(saved.rect(0, 1).contains(QRectF(QPointF(100, 662), QPointF(150, 692))));
    EXPECT_EQ(saved.text(0, 1, "/CreationDate"), marks.CreationDate);
    // A creation date given in the record is kept, while the date of change is set anew.
    EXPECT_NE(saved.text(0, 1, "/M"), marks.CreationDate);
    for (int i = 0; i < rules.size(); ++i) {
        const std::string ap = saved.appearance(0, 2 + i);
        // An empty expectation stands for a look made by the library: there has to be a stream,
        // and it must not be the text from the record.
        if (rules[i].expected.empty())
            EXPECT_TRUE(ap != "none" && ap != rules[i].ap.toStdString()) << i << ap;
        else
            EXPECT_EQ(ap, rules[i].expected) << i;
    }
}

// Several independent readers look at one file: pdfimages for picture sizes, pdfdetach for the
// attached bytes, qpdf for the keys and pdftoppm for the pixels. The indexes used below follow the
// order of adding: stamp 0, wide stamp 1, file 2, glass 3, plain 4, lost 5.
TEST_F(Comments, PicturesFilesAndOpacityAsOtherReadersSeeThem)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].content = "0 g 0 0 612 792 re f";   // black, so that white shows
    const int id = open(doc);

    QImage picture(4, 2, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // Only the left two of the four columns are painted, so one stamp shows both opaque and
    // transparent pixels.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            picture.setPixelColor(x, y, Qt::red);
    AnnotSpec stamp;
    stamp.subtype = 13;
    stamp.rect = QRectF(100, 100, 200, 50);
    stamp.image = picture;
    stamp.AP = QStringLiteral("0 1 0 rg 0 0 10 10 re f");   // the picture wins
    ASSERT_TRUE(engine.addAnnot(id, stamp).ok);
    AnnotSpec wide = stamp;
    wide.rect = QRectF(0, 0, 100, 10);
    wide.image = QImage(8001, 10, QImage::Format_RGB32);
    wide.image.fill(Qt::green);
    ASSERT_TRUE(engine.addAnnot(id, wide).ok);

    // The length is given because the text contains a zero byte, at which a plain C string would
    // end. That byte and 0xff would not survive being handled as text.
    const QByteArray data = QByteArray("binary\0data\xff", 12).repeated(100);
    AnnotSpec file;
    file.subtype = 17;
    file.rect = QRectF(400, 100, 20, 20);
    file.fileName = QStringLiteral("données.bin");
    file.fileData = data;
    ASSERT_TRUE(engine.addAnnot(id, file).ok);

    // Half-transparent red over the black page: (128, 0, 0).
    AnnotSpec glass;
    glass.subtype = 3;
    glass.NM = QStringLiteral("glass");
    glass.color = QColor(255, 0, 0, 128);
    QPainterPath square;
    square.addRect(400, 400, 100, 100);
    glass.paths = {{square, QColor(Qt::red), QColor(), 0}};
    ASSERT_TRUE(engine.addAnnot(id, glass).ok);
    // An opaque comment leaves the open document in place, but opacity makes the engine replace it
    // with rewritten bytes. The document id stays valid, as the next addAnnot() shows.
    EXPECT_TRUE(PdfEngineTestAccess::replacedByBytes(engine, id));
    AnnotSpec plain = glass;
    plain.NM = QStringLiteral("plain");
    plain.color = QColor();
    // Moved down by 200, so that it does not cover the glass square, whose pixel is measured
    // below.
    plain.paths[0].path.translate(0, 200);
    ASSERT_TRUE(engine.addAnnot(id, plain).ok);

    // An appearance that could not be installed cannot be made translucent: the comment stays,
    // and the loss is logged.
    AnnotSpec lost = glass;
    lost.NM = QStringLiteral("lost");
    lost.paths.clear();
    lost.AP = QStringLiteral("BT /F1 12 Tf (x) Tj ET");
    const PdfEngine::EditResult kept = engine.addAnnot(id, lost);
    EXPECT_TRUE(kept.ok);
    EXPECT_TRUE(kept.error.isEmpty());
    QFile log(Log::folder(QStringLiteral("logs")) + QStringLiteral("/engine.log"));
    // Only the last line of the log is compared, so it has to be read right after the call, before
    // another step writes to it. The log counts pages from 1.
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().trimmed().split('\n').last().endsWith(
        "opacity of comment lost on page 1 lost: the comment has no appearance stream"));

    const QString path = copy(id);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    // A row of this listing gives page, number, type, width and height. The first pattern looks
    // for a 4 x 2 picture on page 1: it is stored with its own pixels, not at the 200 x 50 points
    // of the stamp.
    const QString images = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path}).output;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n\\s*1\\s+\\d+\\s+image\\s+4\\s+2\\s")).match(images).hasMatch())
        << images.toStdString();
    // Scaled to 8,000 pixels wide, its aspect kept (10 · 8000 / 8001 rows).
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\simage\\s+8000\\s+9\\s")).match(images).hasMatch())
        << images.toStdString();

    const QString saved = dir.filePath(QStringLiteral("detached.bin"));
    const Witness::Run detach = Witness::run(QStringLiteral("pdfdetach"),
                                             {QStringLiteral("-save"), QStringLiteral("1"), QStringLiteral("-o"), saved, path});
    EXPECT_EQ(detach.exitCode, 0) << detach.output.toStdString();
    QFile detached(saved);
    ASSERT_TRUE(detached.open(QIODevice::ReadOnly));
    EXPECT_EQ(detached.readAll(), data);
    EXPECT_TRUE(Witness::run(QStringLiteral("pdfdetach"), {QStringLiteral("-list"), path}).output.contains(file.fileName));

    Saved pdf(path);
    // Alpha 128 of 255 is 0.50196, which is written as 0.502.
    EXPECT_DOUBLE_EQ(pdf.annot(0, 3).getKey("/CA").getNumericValue(), 0.502);
    // rfind() with position 0 asks whether the text starts with this line. The graphics state has
    // to be selected before anything is painted, or the first shapes would be opaque.
    EXPECT_EQ(pdf.appearance(0, 3).rfind("/XqCA gs\n", 0), 0u);
    QPDFObjectHandle state =
        pdf.annot(0, 3).getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/ExtGState").getKey("/XqCA");
    EXPECT_EQ(state.getKey("/Type").unparse(), "/ExtGState");
    // /CA acts on strokes and /ca on fills. The glass square is only filled, so with /CA alone it
    // would stay opaque.
    EXPECT_DOUBLE_EQ(state.getKey("/CA").getNumericValue(), 0.502);
    EXPECT_DOUBLE_EQ(state.getKey("/ca").getNumericValue(), 0.502);
    // This record had no valid colour, so no /C is written, and its appearance starts directly
    // with the drawing and selects no graphics state.
    EXPECT_EQ(pdf.key(0, 4, "/C"), "");
    EXPECT_EQ(pdf.appearance(0, 4).rfind("q 1 J 1 j\n", 0), 0u);

    QTemporaryDir out;
    // At 72 dots per inch one pixel is one point, and images count y downwards too, so the
    // engine's coordinates serve as pixel coordinates.
    const Witness::Run ppm = Witness::run(QStringLiteral("pdftoppm"),
                                          {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                                           QStringLiteral("-singlefile"), path, out.filePath(QStringLiteral("p"))});
    ASSERT_EQ(ppm.exitCode, 0) << ppm.output.toStdString();
    const QImage page(out.filePath(QStringLiteral("p.png")));
    ASSERT_FALSE(page.isNull());
    const QColor red = page.pixelColor(150, 125);      // left half of the stamp
    // The stamp spans x 100 to 300, so 150 lies in its red half and 250 in the clear one. The page
    // behind is black, so white here means that the transparent part was laid on white.
    const QColor white = page.pixelColor(250, 125);    // its transparent half
    EXPECT_TRUE(red.red() > 240 && red.green() < 15 && red.blue() < 15) << red.name().toStdString();
    EXPECT_TRUE(white.red() > 240 && white.green() > 240 && white.blue() > 240) << white.name().toStdString();
    const QColor half = page.pixelColor(450, 450);
    // Red 255 at half opacity over black gives about 128, and the margin of 4 leaves room for the
    // renderer's rounding.
    EXPECT_NEAR(half.red(), 128, 4);
    EXPECT_LT(half.green(), 8);
}

TEST_F(Comments, MovingInPlaceIsUndoneByItsSnapshot)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots = {"<< /Subtype /Square /NM (box) /Rect [100 642 200 692] /C [0 0 1] >>",
                           "<< /Subtype /Link /Rect [0 0 10 10] >>"};
    const int id = open(doc);
    // The same box as /Rect above: its upper edge is 792 - 692 = 100 and its height 692 - 642 =
    // 50.
    const QRectF from(100, 100, 100, 50);
    // The target is twice as wide as the source, so the call resizes as well as moves. The saved
    // box runs in x from 150 to 350 and in y from 792 - 250 = 542 to 592.
    const PdfEngine::EditResult moved = engine.moveAnnotInPlace(id, 0, "box", from, QRectF(150, 200, 200, 50));
    ASSERT_TRUE(moved.ok) << moved.error.toStdString();
    EXPECT_GT(moved.snapshot, 0);
    EXPECT_EQ(Saved(copy(id)).rect(0, 0), QRectF(QPointF(150, 542), QPointF(350, 592)));
    EXPECT_EQ(engine.annotations(id, 0).first().rect, QRectF(150, 200, 200, 50));
    // The snapshot number that came with the move is all the undo needs; no record is taken off
    // and put back here.
    ASSERT_TRUE(engine.restoreSnapshot(id, moved.snapshot).ok);
    EXPECT_EQ(engine.annotations(id, 0).first().rect, from);

    struct Case {
        int page;
        QString annotId;
        QString error;
    };
    // Page 1 does load but has no box on it, and its message differs from the one for an unknown
    // id on page 0.
    const QList<Case> cases{
        {0, "nobody", "Couldn't move the comment."},
        {0, "#1", "Couldn't move the comment."},          // a link is no comment
        {2, "box", "Couldn't move the comment."},         // the page does not load
        {1, "box", "There was nothing to move the comment."},
    };
    for (const Case& c : cases) {
        const PdfEngine::EditResult failed = engine.moveAnnotInPlace(id, c.page, c.annotId, from, from.translated(5, 5));
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error, c.error) << c.page << c.annotId.toStdString();
        EXPECT_EQ(failed.info.id, id);
    }
    // None of the refused moves may have shifted the box by the 5 points they asked for.
    EXPECT_EQ(engine.annotations(id, 0).first().rect, from);
    const PdfEngine::EditResult closed = engine.moveAnnotInPlace(id + 1, 0, "box", from, from);
    EXPECT_FALSE(closed.ok);
    EXPECT_TRUE(closed.error.isEmpty());
}

namespace {

// Marks kept under carrier subtypes, and a reply, as the comment tools make them.
QList<AnnotSpec> carriedMarks()
{
    // The order of the five records matters: the test that adds them finds them by counting from
    // the first of them, and the reply has to follow its parent.
    AnnotSpec arrow;
    arrow.subtype = 15;
    arrow.typeLabel = QStringLiteral("Line");
    arrow.Subj = QStringLiteral("Arrow");
    arrow.color = Qt::red;
    arrow.ink = {QPolygonF({QPointF(100, 100), QPointF(200, 100)})};
    AnnotSpec polygon = arrow;
    polygon.typeLabel = polygon.Subj = QStringLiteral("Polygon");
    // The first point is repeated at the end to close the outline, the same form in which a
    // polygon is read for re-adding.
    polygon.ink = {QPolygonF({QPointF(100, 200), QPointF(200, 200), QPointF(150, 300), QPointF(100, 200)})};
    AnnotSpec caret;
    caret.subtype = 1;
    caret.typeLabel = QStringLiteral("Caret");
    caret.rect = QRectF(300, 300, 10, 10);
    AnnotSpec parent;
    parent.subtype = 1;
    parent.NM = QStringLiteral("parent");
    parent.rect = QRectF(400, 400, 20, 20);
    // Copied from the parent, so it needs a name of its own; otherwise "parent" would stand for
    // two comments and /IRT could lead to the reply itself.
    AnnotSpec reply = parent;
    reply.NM = QStringLiteral("reply");
    reply.IRT = QStringLiteral("parent");
    reply.RT = QStringLiteral("Group");
    return {arrow, polygon, caret, parent, reply};
}

} // namespace

// The engine holds lines, polygons and carets under kinds that PDFium can create, and saving
// writes them as what they are. The signed file goes through the same steps and its signature must
// stay valid: the bytes it covers may not change, so the new objects and types have to come after
// them.
TEST_F(Comments, SavingGivesMarksTheirRealTypeAlsoInASignedFile)
{
    const QByteArray plain = Fixture::build(Fixture::numberedPages(1));
    QString error;
    const QByteArray signedBytes = Fixture::sign(plain, Fixture::makeSigningKey(QStringLiteral("Tester")), &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();
    for (const bool isSigned : {false, true}) {
        SCOPED_TRACE(isSigned ? "signed" : "plain");
        const QString name = isSigned ? QStringLiteral("signed.pdf") : QStringLiteral("plain.pdf");
        const int id = openBytes(isSigned ? signedBytes : plain, name);
        for (const AnnotSpec& spec : carriedMarks())
            ASSERT_TRUE(engine.addAnnot(id, spec).ok);
        const PdfEngine::EditResult saved = engine.save(id, dir.filePath(name), true);
        ASSERT_TRUE(saved.ok) << saved.error.toStdString();
        const QString path = dir.filePath(name);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        if (isSigned) {
            EXPECT_EQ(Witness::signatureValidations(path), QStringList({"Signature is Valid."}));
        }

        Saved pdf(path);
        const int first = pdf.count(0) - 5;   // the signed file's widget stands before them
        EXPECT_EQ(pdf.key(0, first, "/Subtype"), "/Line");
        // The stroke's two points become the ends of the line at 792 - 100 = 692. The subject
        // Arrow shows up as an open arrow head at the second end, and the ink's own list of points
        // is gone.
        EXPECT_EQ(pdf.key(0, first, "/L"), "[ 100 692 200 692 ]");
        EXPECT_EQ(pdf.key(0, first, "/LE"), "[ /None /OpenArrow ]");
        EXPECT_EQ(pdf.key(0, first, "/InkList"), "");
        EXPECT_EQ(pdf.key(0, first + 1, "/Subtype"), "/Polygon");
        // Four points went in and three come out, because the repeated closing point is dropped. y
        // 200 and 300 become 592 and 492.
        EXPECT_EQ(pdf.key(0, first + 1, "/Vertices"), "[ 100 592 200 592 150 492 ]");
        EXPECT_EQ(pdf.key(0, first + 2, "/Subtype"), "/Caret");
        EXPECT_EQ(pdf.key(0, first + 2, "/QuillmarType"), "");
        // The reply was added with its parent's name, and the file links it to the parent's
        // object. The /QuillmarIRT entry is not left behind.
        EXPECT_EQ(pdf.annot(0, first + 4).getKey("/IRT").getObjGen(), pdf.annot(0, first + 3).getObjGen());
        EXPECT_EQ(pdf.key(0, first + 4, "/RT"), "/Group");
        EXPECT_EQ(pdf.key(0, first + 4, "/QuillmarIRT"), "");

        // Read back, the real kinds become carriers again for re-adding.
        const QList<AnnotInfo> infos = engine.annotations(id, 0);
        ASSERT_GE(infos.size(), 5);
        EXPECT_EQ(infos[infos.size() - 1].inReplyTo, QStringLiteral("parent"));
        // The list reports the real kind, 4 for a line, while read() for re-adding turns the same
        // entry into its carrier with the label.
        EXPECT_EQ(infos[infos.size() - 5].subtype, 4);
        EXPECT_EQ(read(id, 0, first, true).typeLabel, QStringLiteral("Line"));
    }
}

namespace {

// One page whose comments came from another program, with entries this program never writes:
//   0 ft  a FreeText with its own appearance, /P, /Q, /IT, /RC, /BS and a vendor key
//   1 tx  a sticky note 24 x 30 with its own appearance, /Open, /Name, /P, a popup and a vendor key
//   2     the note's popup
//   3 bare  a sticky note 30 x 40 without an appearance
Fixture::Doc foreignComments()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // Each /BBox is as large as the /Rect of its comment, 200 x 50 and 24 x 30, so the looks are
    // drawn unscaled. A comment that comes back in another size would stretch its look.
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 200 50]", "0 0 1 rg 0 0 200 50 re f"},
                   {"/Type /XObject /Subtype /Form /BBox [0 0 24 30]", "1 0.5 0 rg 0 0 24 30 re f"}};
    doc.pages[0].annots = {
        "<< /Type /Annot /Subtype /FreeText /P {{page:0}} /Rect [100 600 300 650] /NM (ft) /Contents (Old words)"
        " /DA (/Helv 12 Tf 0 g) /Q 1 /IT /FreeTextTypeWriter /RC (<p>Old words</p>) /BS << /W 0 >> /F 4"
        " /Vendor (kept as it was) /AP << /N {{stream:0}} >> >>",
        "<< /Type /Annot /Subtype /Text /P {{page:0}} /Rect [400 500 424 530] /NM (tx) /Contents (note)"
        " /Name /Comment /Open true /T (Someone) /C [1 0.5 0] /F 28 /Vendor [1 2 3] /Popup {{annot:0:2}}"
        " /AP << /N {{stream:1}} >> >>",
        "<< /Type /Annot /Subtype /Popup /Rect [430 450 530 530] /Parent {{annot:0:1}} >>",
        "<< /Type /Annot /Subtype /Text /Rect [300 500 330 540] /NM (bare) /Contents (no look of its own) >>",
    };
    return doc;
}

// qpdf --json of a file: the first page's listed annotations by /NM (or by subtype without one),
// each with its own object key under "ref".
QHash<QString, QJsonObject> listedAnnots(const QString& path)
{
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    QHash<QString, QJsonObject> out;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject page = it.value().toObject();
        if (page.value(QStringLiteral("/Type")).toString() != QLatin1String("/Page"))
            continue;
        for (const QJsonValue ref : page.value(QStringLiteral("/Annots")).toArray()) {
            // An entry of /Annots is a reference such as "7 0 R", and the object itself stands
            // under "obj:7 0 R".
            QJsonObject annot = objects.value(QStringLiteral("obj:") + ref.toString()).toObject();
            const QString nm = annot.value(QStringLiteral("/NM")).toString();
            // The object's number is not part of its dictionary. It is added so that tests can
            // check which object /Parent points to, and changedKeys() takes it out again.
            annot.insert(QStringLiteral("ref"), ref.toString());
            // qpdf writes text strings with "u:" in front, so the comment ft is found as "u:ft".
            // The pop-up has no name and is found as "/Popup".
            out.insert(nm.isEmpty() ? annot.value(QStringLiteral("/Subtype")).toString() : nm, annot);
        }
        // mid(4) cuts off "obj:", which leaves the reference in the form in which a comment's /P
        // holds it.
        out.insert(QStringLiteral("page"), QJsonObject{{QStringLiteral("ref"), it.key().mid(4)}});
        break;
    }
    return out;
}

// The keys whose values differ between two dictionaries, a key only one has included.
QStringList changedKeys(QJsonObject a, QJsonObject b)
{
    // A comment that was taken off and put back may have another object number, so this is not
    // compared. References inside the dictionaries are compared as text: /AP counts as unchanged
    // only while it names the same stream object.
    a.remove(QStringLiteral("ref"));
    b.remove(QStringLiteral("ref"));
    QStringList keys = a.keys();
    for (const QString& key : b.keys())
        if (!a.contains(key))
            keys << key;
    QStringList changed;
    // A key that one side lacks gives an undefined value there, which differs from whatever the
    // other side holds. Sorting the result lets the expected lists be written in alphabetical
    // order.
    for (const QString& key : keys)
        if (a.value(key) != b.value(key))
            changed << key;
    changed.sort();
    return changed;
}

QList<double> numbers(const QJsonValue& array)
{
    QList<double> out;
    for (const QJsonValue v : array.toArray())
        out << v.toDouble();
    return out;
}

} // namespace

// An edit takes the comment off the page and puts the changed record back (as the window's edit,
// move, undo and redo do): a comment read from the file comes back with its own dictionary, only
// the edited entries changed, its own size, its appearance, and its popup still pointing at it.
TEST_F(Comments, ACommentFromTheFileComesBackWithItsOwnEntries)
{
    const QString original = writeFile(dir, QStringLiteral("orig.pdf"), Fixture::build(foreignComments()));
    // Taken from the untouched file. Every later state is compared with this one and not with the
    // step before it.
    const QHash<QString, QJsonObject> was = listedAnnots(original);
    // The three named comments, the pop-up and the entry for the page itself.
    ASSERT_EQ(was.size(), 5);
    const int id = open(foreignComments());
    // The document as it is now, written out without saving (a save loads the document again).
    auto save = [&] {
        const QString path = copy(id);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        return listedAnnots(path);
    };
    // Takes `name` off and puts `change` of it back: the record taken off and the one put back.
    auto replace = [&](const QString& name, const std::function<AnnotSpec(AnnotSpec)>& change) {
        const PdfEngine::EditResult removed = engine.removeAnnot(id, 0, name);
        EXPECT_TRUE(removed.ok) << removed.error.toStdString();
        // The failed removal has been reported already; leaving here keeps first() from being
        // called on an empty list.
        if (removed.removed.isEmpty())
            return std::pair<AnnotSpec, AnnotSpec>();
        const AnnotSpec before = removed.removed.first();
        const AnnotSpec after = change(before);
        const PdfEngine::EditResult added = engine.addAnnot(id, after);
        EXPECT_TRUE(added.ok) << added.error.toStdString();
        EXPECT_EQ(added.created, QList<QString>({after.NM}));
        return std::pair(before, after);
    };
    // Both records carry the same name, so the old one must be off the page before the new one
    // goes on. With two of that name on the page, a lookup finds the later one, and the removal
    // would take the wrong comment.
    auto swap = [&](const AnnotSpec& out, const AnnotSpec& in) {
        EXPECT_TRUE(engine.removeAnnot(id, 0, out.NM).ok);
        EXPECT_TRUE(engine.addAnnot(id, in).ok);
    };

    // A new text comes with its look drawn anew, as the window's edit gives it.
    const auto text = replace(QStringLiteral("ft"), [](AnnotSpec spec) {
        spec.Contents = QStringLiteral("New words\nsecond line");
        spec.paths = AnnotBuilder::textBoxLook(spec.rect, spec.Contents, spec.DA, spec.borderWidth, spec.color,
                                               spec.interiorColor);
        return spec;
    });
    const auto move = replace(QStringLiteral("tx"), [](const AnnotSpec& spec) {
        return AnnotBuilder::transformed(spec, spec.rect, spec.rect.translated(30, 10));
    });
    QHash<QString, QJsonObject> now = save();
    ASSERT_TRUE(now.contains(QStringLiteral("u:ft")) && now.contains(QStringLiteral("u:tx")));
    const QJsonObject ft = now.value(QStringLiteral("u:ft"));
    const QJsonObject tx = now.value(QStringLiteral("u:tx"));
    // The rich text said the old words too.
    EXPECT_EQ(changedKeys(was.value(QStringLiteral("u:ft")), ft), QStringList({"/AP", "/Contents", "/RC"}));
    EXPECT_EQ(ft.value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:New words\nsecond line"));
    // Only the place may differ: the note's look, its /Open state, the vendor's key and its other
    // entries have to survive being taken off and put back.
    EXPECT_EQ(changedKeys(was.value(QStringLiteral("u:tx")), tx), QStringList({"/Rect"}));
    // The move is 30 to the right and 10 down. x 400 becomes 430, and since the file counts
    // upwards, y 500 becomes 490; the note stays 24 x 30.
    EXPECT_EQ(numbers(tx.value(QStringLiteral("/Rect"))), QList<double>({430, 490, 454, 520}))
        << "moved, and as large as before";
    EXPECT_EQ(tx.value(QStringLiteral("/P")).toString(), now.value(QStringLiteral("page")).value(QStringLiteral("ref")).toString());
    // A pop-up leaves the page together with its comment, so it has to come back too and point to
    // the object the note is now, whatever its number.
    EXPECT_EQ(now.value(QStringLiteral("/Popup")).value(QStringLiteral("/Parent")).toString(),
              tx.value(QStringLiteral("ref")).toString());

    // Undo gives back the file's own comments exactly; redo the edited ones.
    swap(move.second, move.first);
    // The edits are undone in reverse order, each by exchanging the changed record for the one
    // that was taken off.
    swap(text.second, text.first);
    now = save();
    for (const QString& name : {QStringLiteral("u:ft"), QStringLiteral("u:tx")})
        EXPECT_EQ(changedKeys(was.value(name), now.value(name)), QStringList()) << name.toStdString();
    EXPECT_EQ(now.value(QStringLiteral("/Popup")).value(QStringLiteral("/Parent")).toString(),
              now.value(QStringLiteral("u:tx")).value(QStringLiteral("ref")).toString());
    // Only the text is edited again. The note stays as the file had it, and the change of colour
    // at the end starts from there.
    swap(text.first, text.second);
    now = save();
    EXPECT_EQ(changedKeys(was.value(QStringLiteral("u:ft")), now.value(QStringLiteral("u:ft"))),
              QStringList({"/AP", "/Contents", "/RC"}));

    // A note without an appearance of its own gets the library's, drawn at the library's icon
    // size; nothing else changes.
    replace(QStringLiteral("bare"), [](AnnotSpec spec) {
        spec.Contents = QStringLiteral("edited");
        return spec;
    });
    now = save();
    EXPECT_EQ(changedKeys(was.value(QStringLiteral("u:bare")), now.value(QStringLiteral("u:bare"))),
              QStringList({"/AP", "/Contents", "/Rect"}));

    // A new colour changes the look: the note is drawn anew, the rest stays.
    replace(QStringLiteral("tx"), [](AnnotSpec spec) {
        spec.color = QColor(0, 0, 255);
        return spec;
    });
    now = save();
    // Moving the note left its look alone, but a new colour cannot. The file's note had no /CA, so
    // the entry that is added here counts as a change.
    EXPECT_EQ(changedKeys(was.value(QStringLiteral("u:tx")), now.value(QStringLiteral("u:tx"))),
              QStringList({"/AP", "/C", "/CA"}));
    EXPECT_EQ(numbers(now.value(QStringLiteral("u:tx")).value(QStringLiteral("/C"))), QList<double>({0, 0, 1}));
}
