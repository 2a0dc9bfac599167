/*
 * Checks the annotation helpers at two levels: text and number formatting called directly, and
 * whole edits that take PDF bytes and return new PDF bytes. For the edits, a fixture builder makes
 * a small document, QpdfTools changes one annotation, and the local readers parse the result again
 * with qpdf so that stored keys and streams can be compared as text. Annotations are picked out by
 * page and position in /Annots, so the order of entries in the fixtures is part of the
 * expectations. An empty result means no edit was made, and the error string tells a failure from
 * having nothing to do.
 */
#include "AnnotUtil.h"
#include "QpdfTools.h"
#include "TestSupport.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

// qpdf's text of `key` of annotation `index` on page `page` (0-based); "" when missing.
std::string annotKey(const QByteArray& bytes, int page, int index, const char* key)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it, so bytes has to outlive pdf. The object
    // handles also depend on pdf, which is why only a plain string leaves this function.
    pdf.processMemoryFile("result", bytes.constData(), size_t(bytes.size()));
    // at() throws for a page that does not exist, so a wrong page number fails the test instead of
    // reading as a missing key.
    QPDFObjectHandle annots = QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page)).getObjectHandle().getKey("/Annots");
    QPDFObjectHandle value = annots.getArrayItem(index).getKey(key);
    // unparseResolved prints the contents of an indirect value, where unparse would give only its
    // object reference. qpdf puts one space between tokens and sorts dictionary keys, so the
    // expected strings must follow that form.
    return value.isNull() ? std::string() : value.unparseResolved();
}

// The decoded normal appearance and its /Resources of annotation `index` on page 0.
std::pair<std::string, std::string> appearance(const QByteArray& bytes, int index)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("result", bytes.constData(), size_t(bytes.size()));
    QPDFObjectHandle annot = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots").getArrayItem(index);
    QPDFObjectHandle n = annot.getKey("/AP").getKey("/N");
    // Generalized decoding undoes Flate, so the text compares equal whether or not the stream was
    // compressed.
    const std::shared_ptr<Buffer> data = n.getStreamData(qpdf_dl_generalized);
    // The size is passed explicitly because stream data is not zero-terminated.
    return {std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
            n.getDict().getKey("/Resources").unparseResolved()};
}

} // namespace

TEST(AnnotText, NumbersDatesAndGrid)
{
    // Two decimals at most, with trailing zeros dropped: 7.999 rounds to "8" and -2.5 keeps one
    // decimal. Small negatives must give "0", not "-0".
    const QList<std::pair<double, QString>> numbers{
        {0, "0"},       {3.14159, "3.14"}, {7.999, "8"},   {-0.001, "0"},   {-0.004, "0"},
        {-2.5, "-2.5"}, {100, "100"},      {612, "612"},   {12.5, "12.5"},  {0.1, "0.1"},
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(pdfNumber(value), text) << value;

    const QDate day(2026, 3, 4);
    const QTime time(5, 6, 7);
    // Offsets are in seconds east of UTC: -19800 is five and a half hours west. Seconds below a
    // whole minute are dropped before the sign is chosen, so -30 gives +00'00' while -60 gives
    // -00'01'.
    const QList<std::pair<int, QString>> offsets{
        {-19800, "D:20260304050607-05'30'"}, {3600, "D:20260304050607+01'00'"}, {0, "D:20260304050607+00'00'"},
        {-30, "D:20260304050607+00'00'"},    {-60, "D:20260304050607-00'01'"},
    };
    for (const auto& [offset, text] : offsets)
        EXPECT_EQ(pdfDate(QDateTime(day, time, Qt::OffsetFromUTC, offset)), text) << offset;

    // The local zone pinned to five and a half hours west of UTC.
    const QByteArray oldZone = qgetenv("TZ");
    // POSIX zone strings count westward as positive, so +05:30 here comes out as -05'30' in the
    // date.
    qputenv("TZ", "QMT+05:30");
    // The C library keeps the zone it has already read, so tzset must follow each change of TZ,
    // including the restore below.
    tzset();
    const QString now = pdfDateNow();
    const QString expectedStart = QDateTime::currentDateTime().toString(QStringLiteral("'D:'yyyyMMddHH"));
    // A null array means TZ was not set at all, which differs from set but empty; putting back an
    // empty value would leave a different environment for later tests.
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    tzset();
    EXPECT_TRUE(now.endsWith(QStringLiteral("-05'30'"))) << now.toStdString();
    // 23 is "D:" (2), fourteen digits, the sign, and 05'30' (6).
    EXPECT_EQ(now.size(), 23);
    // Only "D:" and the eight date digits are compared, so the hour may change between the two
    // clock reads.
    EXPECT_TRUE(now.startsWith(expectedStart.left(10))) << now.toStdString();

    // Sixteen steps to a unit: 1.5 gives 24. Halves round away from zero, so 0.03125 (half a step)
    // gives 1 and its negative -1. Values beyond int are clamped, because converting them directly
    // would be undefined, and NaN becomes 0.
    const QList<std::pair<double, int>> grid{
        {0, 0}, {1.5, 24}, {0.03125, 1}, {-0.03125, -1}, {std::nan(""), 0}, {1e300, INT_MAX}, {-1e300, INT_MIN},
        {std::numeric_limits<double>::infinity(), INT_MAX},
    };
    for (const auto& [value, pixel] : grid)
        EXPECT_EQ(AnnotUtil::gridPixel(value), pixel) << value;
}

TEST(AnnotText, SelfContainedContent)
{
    // Content that refers to a named resource is not self-contained, since the name means nothing
    // without its /Resources. The cases cover fonts, graphics states, XObjects, shadings, color
    // spaces and patterns, with a newline as separator in one of them.
    const QList<std::pair<QString, bool>> cases{
        {"0 0 1 RG 10 10 m 20 20 l S", true},
        {"1 0 0 rg 0 0 10 10 re f 0.5 w 1 1 m 2 2 3 3 4 4 c S", true},
        {"BT /F1 12 Tf (x) Tj ET", false},
        {"/GS0 gs 0 0 m", false},
        {"q /Im1 Do Q", false},
        {"/Sh1 sh", false},
        {"/CS0 cs 1 scn", false},
        {"/P0\nSCN", false},
        {"/Name Dox", true},   // not an operator: the word goes on
        {"", true},
    };
    for (const auto& [content, expected] : cases)
        EXPECT_EQ(AnnotUtil::selfContained(content), expected) << content.toStdString();
    EXPECT_EQ(AnnotUtil::withoutOpacityLine("/XqCA gs\n1 0 0 RG"), QStringLiteral("1 0 0 RG"));
    // The line is removed only at the very start of the content; after another operator it stays.
    EXPECT_EQ(AnnotUtil::withoutOpacityLine("q /XqCA gs\n"), QStringLiteral("q /XqCA gs\n"));
}

namespace {

// Page 0: [0] "a" drawn by a Flate stream whose resources it shares with [1]; [1] "a" again, the
// newest of that name; [2] "b" already translucent; [3] "states" with appearance states.
// Page 1 has no annotations.
Fixture::Doc opacityDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.compress = true;
    // One resource dictionary serves streams 0 and 1, so an edit that changed it in place would
    // show up in both appearances.
    doc.objects = {"<< /ProcSet [/PDF] >>"};
    doc.streams = {
        {"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources {{object:0}}", "0 0 1 RG 10 10 m 20 20 l S"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources {{object:0}}", "1 0 0 RG 0 0 m 5 5 l S"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /ExtGState << /XqCA << /CA 0.9 >> >> >>",
         "/XqCA gs\n0 1 0 rg 0 0 5 5 re f"},
    };
    doc.pages[0].annots = {
        "<< /Subtype /Square /NM (a) /Rect [0 0 50 50] /AP << /N {{stream:0}} >> >>",
        "<< /Subtype /Square /NM (a) /Rect [0 0 50 50] /AP << /N {{stream:1}} >> >>",
        "<< /Subtype /Square /NM (b) /Rect [0 0 50 50] /AP << /N {{stream:2}} >> >>",
        "<< /Subtype /Square /NM (states) /Rect [0 0 50 50] /AP << /N << /On {{stream:0}} >> >> >>",
    };
    return doc;
}

} // namespace

TEST(AnnotOpacity, TranslucentAppearanceOfTheNewestByName)
{
    const QByteArray bytes = Fixture::build(opacityDoc());
    ASSERT_FALSE(bytes.isEmpty());
    QString error;
    // 128 / 255 is 0.50196, which is expected as 0.502 after rounding to three decimals.
    const QByteArray half = QpdfTools::withAppearanceOpacity(bytes, {}, 0, "a", 128 / 255.0, &error);
    ASSERT_FALSE(half.isEmpty()) << error.toStdString();
    // The newest "a" changed; the older one and its shared resources did not.
    const auto [content, resources] = appearance(half, 1);
    EXPECT_EQ(content, "/XqCA gs\n1 0 0 RG 0 0 m 5 5 l S");
    // Nested indirect objects would print as references, so this match also requires the graphics
    // state to be written inline in /Resources.
    EXPECT_NE(resources.find("/XqCA << /CA 0.502 /Type /ExtGState /ca 0.502 >>"), std::string::npos) << resources;
    EXPECT_EQ(annotKey(half, 0, 1, "/CA"), "0.502");
    EXPECT_EQ(appearance(half, 0), std::make_pair(std::string("0 0 1 RG 10 10 m 20 20 l S"),
                                                  std::string("<< /ProcSet [ /PDF ] >>")));
    EXPECT_EQ(annotKey(half, 0, 0, "/CA"), "");

    // An earlier opacity is replaced, and its line stays in front of the new one.
    const QByteArray quarter = QpdfTools::withAppearanceOpacity(bytes, {}, 0, "b", 0.25, &error);
    ASSERT_FALSE(quarter.isEmpty());
    const auto [again, againResources] = appearance(quarter, 2);
    // Both lines name the same entry, which now holds 0.25. Setting alpha replaces the earlier
    // value and does not multiply it, so the repeated line has no further effect.
    EXPECT_EQ(again, "/XqCA gs\n/XqCA gs\n0 1 0 rg 0 0 5 5 re f");
    EXPECT_NE(againResources.find("/XqCA << /CA 0.250 /Type /ExtGState /ca 0.250 >>"), std::string::npos);
    // The annotation's own /CA drops the trailing zero that the graphics state entry keeps as
    // 0.250.
    EXPECT_EQ(annotKey(quarter, 0, 2, "/CA"), "0.25");
    QTemporaryDir dir;
    for (const QByteArray& written : {half, quarter}) {
        const QString path = dir.filePath(QStringLiteral("written.pdf"));
        ASSERT_TRUE(TestSupport::writeFile(path, written));
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    }

    // Nothing to do: no error text. Bytes that do not load: qpdf's words.
    struct Case {
        int page;
        QString name;
    };
    // In order: a page past the end, a negative page, a page without annotations, an unknown name,
    // an appearance with states, and an empty name.
    for (const Case& c : {Case{2, "a"}, Case{-1, "a"}, Case{1, "a"}, Case{0, "missing"}, Case{0, "states"}, Case{0, ""}}) {
        QString none;
        EXPECT_TRUE(QpdfTools::withAppearanceOpacity(bytes, {}, c.page, c.name, 0.5, &none).isEmpty());
        EXPECT_TRUE(none.isEmpty()) << c.page << c.name.toStdString();
    }
    QString broken;
    EXPECT_TRUE(QpdfTools::withAppearanceOpacity("not a pdf", {}, 0, "a", 0.5, &broken).isEmpty());
    EXPECT_FALSE(broken.isEmpty());
}

namespace {

// Page 0: [0] a link, [1] an unnamed square with every geometry key, [2] "n", [3] a widget,
// [4] and [5] both "dup", [6] an unnamed square whose /Rect is short. Page 1 has none.
QByteArray moveDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 RG 0 0 m 100 100 l S"}};
    // Positions matter here: tests address unnamed entries as "#" plus the index, and that index
    // counts the link and the widget too. /Vertices has an odd fifth number on purpose.
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /Rect [100 100 200 200] /CL [100 100 150 150] /L [100 100 200 200]"
        " /Vertices [100 100 200 200 150] /QuadPoints [100 200 200 200 100 100 200 100]"
        " /InkList [[100 100 150 150] [200 200]] /RD [1 1 1 1] /AP << /N {{stream:0}} >> >>",
        "<< /Subtype /Square /NM (n) /Rect [0 0 10 10] >>",
        "<< /Subtype /Widget /FT /Btn /T (w) /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /NM (dup) /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /NM (dup) /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /Rect [0 0] /L [0 0 10 10] >>",
    };
    return Fixture::build(doc);
}

QStringList rects(const QByteArray& bytes)
{
    QStringList out;
    // Seven is the number of annotations moveDoc puts on page 0; the two must change together.
    // Comparing the whole list shows that no other entry moved.
    for (int i = 0; i < 7; ++i)
        out << QString::fromStdString(annotKey(bytes, 0, i, "/Rect"));
    return out;
}

} // namespace

TEST(AnnotMove, EveryGeometryKeyFollowsAndNothingElse)
{
    const QByteArray bytes = moveDoc();
    ASSERT_FALSE(bytes.isEmpty());
    QString error;
    // Twice as wide, moved right by 50 and up by 200.
    const QByteArray moved =
        QpdfTools::moveAnnotation(bytes, {}, 0, "#1", QRectF(100, 100, 100, 100), QRectF(150, 300, 200, 100), &error);
    ASSERT_FALSE(moved.isEmpty()) << error.toStdString();
    EXPECT_EQ(annotKey(moved, 0, 1, "/Rect"), "[ 150 300 350 400 ]");
    EXPECT_EQ(annotKey(moved, 0, 1, "/CL"), "[ 150 300 250 350 ]");
    EXPECT_EQ(annotKey(moved, 0, 1, "/L"), "[ 150 300 350 400 ]");
    // The fifth number has no partner to form a point and is dropped.
    EXPECT_EQ(annotKey(moved, 0, 1, "/Vertices"), "[ 150 300 350 400 ]");
    EXPECT_EQ(annotKey(moved, 0, 1, "/QuadPoints"), "[ 150 400 350 400 150 300 350 300 ]");
    EXPECT_EQ(annotKey(moved, 0, 1, "/InkList"), "[ [ 150 300 250 350 ] [ 350 400 ] ]");
    // /RD holds insets from the edges of /Rect, not positions, so it keeps its values.
    EXPECT_EQ(annotKey(moved, 0, 1, "/RD"), "[ 1 1 1 1 ]");
    // The drawing stays as it was because a viewer fits the appearance's box into /Rect, so the
    // new rectangle alone moves and stretches it.
    EXPECT_EQ(appearance(moved, 1).first, "0 0 1 RG 0 0 m 100 100 l S");
    const QString date = QString::fromStdString(annotKey(moved, 0, 1, "/M"));
    EXPECT_TRUE(date.startsWith(QStringLiteral("(D:"))) << date.toStdString();

    // A short /Rect stays, the other geometry moves.
    const QByteArray shortRect = QpdfTools::moveAnnotation(bytes, {}, 0, "#6", QRectF(0, 0, 10, 10), QRectF(5, 0, 10, 10), &error);
    EXPECT_EQ(annotKey(shortRect, 0, 6, "/Rect"), "[ 0 0 ]");
    EXPECT_EQ(annotKey(shortRect, 0, 6, "/L"), "[ 5 0 15 10 ]");

    // Three decimals at most; a source of no width only shifts.
    const QByteArray precise =
        QpdfTools::moveAnnotation(bytes, {}, 0, "n", QRectF(0, 0, 10, 10), QRectF(100.12345, 0, 10, 10), &error);
    EXPECT_EQ(annotKey(precise, 0, 2, "/Rect"), "[ 100.123 0 110.123 10 ]");
    // With a width of 0 there is no ratio to scale by, so x is only shifted by 5: 0 to 10 becomes
    // 5 to 15, and the target width of 50 is not used.
    const QByteArray shifted = QpdfTools::moveAnnotation(bytes, {}, 0, "n", QRectF(0, 0, 0, 10), QRectF(5, 0, 50, 10), &error);
    EXPECT_EQ(annotKey(shifted, 0, 2, "/Rect"), "[ 5 0 15 10 ]");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("moved.pdf"));
    ASSERT_TRUE(TestSupport::writeFile(path, moved));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
}

TEST(AnnotMove, WhichEntryAnIdNames)
{
    const QByteArray bytes = moveDoc();
    const QStringList before = rects(bytes);
    struct Case {
        QString id;
        int moved;   // the entry that moves; -1: "The comment wasn't found."
    };
    // After "#" only a plain non-negative index counts: "#01" reads as 1, while a sign, a space, a
    // letter or nothing at all finds no entry.
    const QList<Case> cases{
        {"#1", 1},  {"#01", 1},  {"n", 2},  {"dup", 5},   // the newest of a name
        {"#0", -1},                                       // a link
        {"#2", -1},                                       // named: found by its name only
        {"#3", -1},                                       // a widget
        {"#7", -1}, {"#-1", -1}, {"#x", -1}, {"#", -1}, {"# 1", -1}, {"missing", -1}, {"", -1},
    };
    for (const Case& c : cases) {
        QString error;
        // Source and target have the same size, so this is a pure shift by 5. The source rectangle
        // need not match the annotation's own: "#1" starts at 100 and goes to 105.
        const QByteArray out =
            QpdfTools::moveAnnotation(bytes, {}, 0, c.id, QRectF(0, 0, 10, 10), QRectF(5, 0, 10, 10), &error);
        if (c.moved < 0) {
            EXPECT_TRUE(out.isEmpty()) << c.id.toStdString();
            EXPECT_EQ(error, QStringLiteral("The comment wasn't found.")) << c.id.toStdString();
            continue;
        }
        // Starting from the untouched list and changing one entry also checks that the older "dup"
        // at index 4 stays in place.
        QStringList expected = before;
        expected[c.moved] = c.moved == 1 ? QStringLiteral("[ 105 100 205 200 ]") : QStringLiteral("[ 5 0 15 10 ]");
        EXPECT_EQ(rects(out), expected) << c.id.toStdString();
    }
    // No such page, no annotations: nothing to do, no error text. Bytes that do not load: qpdf's.
    for (int page : {1, 2, -1}) {
        QString error;
        EXPECT_TRUE(QpdfTools::moveAnnotation(bytes, {}, page, "n", {}, {}, &error).isEmpty());
        EXPECT_TRUE(error.isEmpty()) << page;
    }
    QString error;
    EXPECT_TRUE(QpdfTools::moveAnnotation("%PDF-1.7 nothing", {}, 0, "n", {}, {}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}
