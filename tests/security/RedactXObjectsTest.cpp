/*
 * Checks what redaction leaves of a page's content by comparing exact results. The first tests
 * hand a content string to the filter through `filterIn` and look at three things together: the
 * text written, the counters in PageStats and the resource dictionary, which the filter changes in
 * place. Some tests call the geometry, sample and colour space functions directly. The last group
 * builds whole PDF files, puts them through `redactPageContent` and reads them back with outside
 * programs, so those results do not rest on the filter's own view of its work.
 */
#include "Redactor_p.h"

#include <gtest/gtest.h>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

#include <string>

// The content filter's paths, inline pictures and XObjects, on content strings and streams made in
// a scratch document.

namespace {

using Redactor::PageJob;
using Redactor::PageStats;

// Sets `redact` along with the rectangles, because rectangles without that flag have no effect, as
// ShapeUnderMarksRule checks. The crop box, the hidden layers and the removal of hidden text keep
// their defaults, so a test of those fills in a PageJob of its own.
PageJob marks(const QList<QRectF>& rects)
{
    PageJob job;
    job.redact = true;
    job.rects = rects;
    return job;
}

// The result of one run of the filter. The handle in `resources` refers to the same dictionary the
// filter worked on, so names it added or took out can be read there after the call.
struct Filtered {
    bool changed = false;
    // Starts with a text no case expects from the filter. When nothing has to change the filter
    // returns false and leaves this string alone, and a test can tell that from an output which
    // became empty because everything was removed.
    std::string out = "untouched";
    PageStats stats;
    QPDFObjectHandle resources;
};

// Runs the filter once on a document the caller keeps alive, so the streams it makes can still be
// read afterwards. Counters go straight into the result through the `stats` pointer. The decoding
// limit is 512 MiB unless a test lowers it to make a small stream count as too large.
Filtered filterIn(QPDF& pdf, const std::string& content, QPDFObjectHandle resources, const PageJob& job,
                  quint64 decodeLimit = quint64(512) << 20)
{
    Redactor::FilterContext context;
    context.pdf = &pdf;
    context.job = &job;
    context.decodeLimit = decodeLimit;
    Filtered result;
    context.stats = &result.stats;
    std::set<QPDFObjGen> forms;
    result.resources = resources;
    result.changed =
        Redactor::filterContent(context, content, resources, Redactor::GraphicsState(), result.out, 0, &forms);
    return result;
}

// For tests that look only at the text and the counters. The scratch document ends with this call,
// so a test that reads the resources or the streams made by the filter needs `filterIn` with a
// QPDF of its own.
Filtered filter(const std::string& content, const PageJob& job, const char* resources = "<< >>")
{
    QPDF pdf;
    pdf.emptyPDF();
    return filterIn(pdf, content, QPDFObjectHandle::parse(resources), job);
}

// A stream of `pdf` whose dictionary gets the entries of `dict` and whose raw (possibly encoded)
// data is `data`.
QPDFObjectHandle stream(QPDF& pdf, const std::string& dict, const std::string& data)
{
    QPDFObjectHandle s = pdf.newStream(data);
    QPDFObjectHandle entries = QPDFObjectHandle::parse("<< " + dict + " >>");
    // The entries are set one by one on the dictionary the stream already has, so what qpdf put
    // there itself, such as /Length, stays. An entry in `dict` only describes the data: /Filter
    // /FlateDecode does not compress anything here, the caller passes data already packed.
    for (const std::string& key : entries.getKeys())
        s.getDict().replaceKey(key, entries.getKey(key));
    return s;
}

// Packs data in the form /FlateDecode expects. The bytes run from the Flate stage into the string
// sink, and `finish` is what pushes out the end of the compressed stream; without it `out` would
// be cut short.
std::string deflated(const std::string& data)
{
    std::string out;
    Pl_String sink("deflated", nullptr, out);
    Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    return out;
}

// Undoes the filters of a stream, with up to 1 GiB of output allowed. A failed decoding is
// recorded but does not end the test, so the caller's comparison still runs and shows what data
// there was.
std::string decoded(QPDFObjectHandle s)
{
    std::string data;
    EXPECT_TRUE(Redactor::decodeStream(s, qpdf_dl_all, quint64(1) << 30, data));
    return data;
}

// The filter's wording, letter for letter. Tests compare the whole list of notes with a list of
// this one string, so a second copy of the note or a changed word in the filter makes them fail.
const QString kDrawingNote = QStringLiteral("A drawing under a mark couldn't be examined, so it was removed whole.");

// Each path is measured as a whole by its points, after the matrix, and then kept or dropped
// subpath by subpath. Clipping paths and paths that paint nothing are left as they are, even right
// under a mark.
TEST(RedactPaths, SubpathsUnderMarks)
{
    const QRectF mark(100, 100, 20, 20);
    // The cases turn on size. A 30 x 30 rectangle goes although only a corner of it meets the
    // mark. The 300 x 300 one stays under the 20 x 20 mark, which covers 400 of its 90000 square
    // points, and goes under the 160 x 300 mark, which covers 48000 of them, more than half.
    const struct {
        const char* what;
        std::string content;
        QList<QRectF> rects;
        // State operators met between the points of a path, such as `2 w` or `1 0 0 rg`, outlive
        // the path, so they are expected even when the path goes, after any subpath that stays.
        // Losing them would change what is drawn next. White space ahead of a kept operator is
        // kept too, hence the strings that begin with a blank.
        std::string out;
        // Zero stands for content the filter must not touch: `changed` is then false and `out`
        // above is not compared.
        int shapes;
    } cases[] = {
        {"a 30 x 30 rectangle overlapping a 20 x 20 mark goes", "0 g\n110 110 30 30 re\nf\nQ", {mark}, "0 g\nQ", 1},
        {"a 300 x 300 rectangle the mark overlaps stays", "0 0 300 300 re f", {mark}, "", 0},
        {"a 300 x 300 rectangle half under a mark goes", "0 0 300 300 re f", {QRectF(0, 0, 160, 300)}, "", 1},
        {"a rectangle beside the mark stays", "130 130 30 30 re f", {mark}, "", 0},
        {"a clipping path stays", "100 100 20 20 re W n", {mark}, "", 0},
        {"a path ended with n stays", "105 105 m 115 115 l n", {mark}, "", 0},
        {"a stroked line writes only its held state", "0 0 m 2 w 100 0 l 1 0 0 rg S Q", {QRectF(0, -10, 100, 20)},
         " 2 w 1 0 0 rg Q", 1},
        {"one subpath removed, one kept", "110 110 30 30 re 400 400 30 30 re f", {mark}, " 400 400 30 30 re f", 1},
        {"held state goes after the kept subpaths", "400 400 m 0.5 w 410 410 l 110 110 m 115 115 l 1 g B",
         {mark}, "400 400 m 410 410 l 0.5 w 1 g B", 1},
        {"a curve by its control points", "130 130 m 110 110 115 115 140 140 c S", {mark}, "", 1},
        {"a small curve under the mark", "105 105 m 110 108 112 104 114 110 c f", {mark}, "", 1},
        {"the matrix places the path", "q 1 0 0 1 100 100 cm 0 0 10 10 re f Q", {mark}, "q 1 0 0 1 100 100 cm Q", 1},
        {"an operator that ends the path writes it as it was", "105 105 m 110 110 l BT ET f", {mark}, "", 0},
        {"v and y add their points", "50 50 m 105 105 110 110 v 108 108 112 112 y f", {QRectF(40, 40, 80, 80)}, "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Filtered f = filter(c.content, marks(c.rects));
        EXPECT_EQ(f.changed, c.shapes > 0);
        EXPECT_EQ(f.out, c.shapes > 0 ? c.out : "untouched");
        EXPECT_EQ(f.stats.shapes, c.shapes);
    }

    // Removing hidden information: a path wholly outside the crop box goes, one inside stays, and
    // without a crop box nothing is even measured.
    PageJob crop;
    crop.cropBox = QRectF(0, 0, 200, 200);
    EXPECT_EQ(filter("10 10 m 20 20 l S 300 300 m 310 310 l S", crop).out, "10 10 m 20 20 l S");
    PageJob none;
    none.removeHiddenText = true;
    EXPECT_FALSE(filter("300 300 m 310 310 l S", none).changed);
}

// Tests the decision alone, on bounding boxes, without any content. The 30 x 30 box overlaps the
// mark by just 10 x 10 and still goes, because it is small; the 32 x 32 box overlaps it by a
// corner of 1 x 1 and stays, because for larger shapes the covered share decides.
TEST(RedactPaths, ShapeUnderMarksRule)
{
    const QRectF mark(100, 100, 20, 20);
    EXPECT_TRUE(Redactor::shapeUnderMarks(QRectF(110, 110, 30, 30), marks({mark})));
    // 32 x 32 grown by 1 is 33: too large to go for touching alone, and not half under the mark.
    EXPECT_FALSE(Redactor::shapeUnderMarks(QRectF(119, 119, 32, 32), marks({mark})));
    // A line that only reaches the mark within the half-point growth still meets it.
    EXPECT_TRUE(Redactor::shapeUnderMarks(QRectF(95, 99.7, 10, 0), marks({mark})));
    // Grown by half a point, a line at 99.4 reaches 99.9 and stops short of the mark's edge at
    // 100, while the one at 99.7 reaches 100.2 and meets it. Both have no height, so without the
    // growth there would be no area to compare.
    EXPECT_FALSE(Redactor::shapeUnderMarks(QRectF(95, 99.4, 10, 0), marks({mark})));
    // Marks count only when they apply.
    PageJob off = marks({mark});
    // The box tested next lies wholly inside the mark, so the flag alone can account for the
    // answer.
    off.redact = false;
    EXPECT_FALSE(Redactor::shapeUnderMarks(QRectF(110, 110, 5, 5), off));
}

TEST(RedactInlineImages, CutFromBiToEi)
{
    // Two gray samples of one byte each. The blank after \xff separates the data from EI and also
    // ends the C++ escape: directly followed by E, the escape would take that letter as another
    // hexadecimal digit.
    const std::string image = "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\xff EI";
    // The pictures are 10 x 10 points from the place their matrix gives. Placed at 90, one ends at
    // 100, exactly on the edge of the mark, and counts as touched; placed at 89.98, it ends at
    // 99.98 and stays.
    const QRectF mark(100, 100, 20, 20);
    // Under a mark the picture is drawn as a picture object whose samples there are overwritten;
    // one that cannot be rewritten (an unknown colour space) is cut out whole.
    const struct {
        const char* what;
        std::string content;
        PageJob job;
        std::string out;
        int counted;     // cut out
        int rewritten;
    } cases[] = {
        {"touching a mark", "q 10 0 0 10 105 105 cm\n" + image + "\nQ", marks({mark}),
         "q 10 0 0 10 105 105 cm /XqRdx1 Do\nQ", 0, 1},
        {"sharing an edge with a mark", "q 10 0 0 10 90 90 cm " + image + " Q", marks({mark}),
         "q 10 0 0 10 90 90 cm /XqRdx1 Do Q", 0, 1},
        {"in a colour space not known", "q 10 0 0 10 105 105 cm " + std::string("BI /W 2 /H 1 /BPC 8 /CS /Nowhere ID \x01\xff EI") + " Q",
         marks({mark}), "q 10 0 0 10 105 105 cm Q", 1, 0},
        {"0.02 away", "q 10 0 0 10 89.98 89.98 cm " + image + " Q", marks({mark}), "", 0, 0},
        {"wholly outside the crop box", "q 10 0 0 10 300 300 cm " + image + " Q",
         [] {
             // This job has no marks. A picture wholly outside the crop box is cut out rather than
             // rewritten, so it is expected under `inlineImages` and not under `images`.
             PageJob j;
             j.cropBox = QRectF(0, 0, 200, 200);
             return j;
         }(),
         "q 10 0 0 10 300 300 cm Q", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Filtered f = filter(c.content, c.job);
        // Cutting out and rewriting are counted apart, and either one means that new content was
        // written.
        const bool changed = c.counted + c.rewritten > 0;
        EXPECT_EQ(f.changed, changed);
        EXPECT_EQ(f.out, changed ? c.out : "untouched");
        EXPECT_EQ(f.stats.inlineImages, c.counted);
        EXPECT_EQ(f.stats.images, c.rewritten);
    }
    // Met inside an open path, the picture is written ahead of the path.
    Filtered inPath = filter("q 10 0 0 10 105 105 cm 0 0 m " + image + " 1 1 l 30 30 l S Q", marks({mark}));
    // PDF allows no drawing of an object between the operators that build a path, so the new Do
    // cannot stand where the inline picture stood. The path itself stays: scaled by 10 it runs
    // from 105 to 405 points, too large to go for touching a 20 x 20 mark.
    EXPECT_EQ(inPath.out, "q 10 0 0 10 105 105 cm /XqRdx1 Do 0 0 m 1 1 l 30 30 l S Q");
    EXPECT_EQ(inPath.stats.images, 1);
}

// A page that draws the form /Fm (a text line at 100, 100 in its own space, moved by its matrix)
// where `placements` say.
struct FormPage {
    // Declared ahead of the handles, so it is destroyed after them; the streams they refer to
    // belong to this document.
    QPDF pdf;
    QPDFObjectHandle form;
    QPDFObjectHandle resources;
};

// Fills in a page the caller owns, since a QPDF object cannot be copied out of a function.
// `extraDict` is added to the form's dictionary as it stands; with a /Filter in it, `formContent`
// is taken as data already encoded.
void makeFormPage(FormPage& page, const std::string& formContent, const std::string& extraDict = {})
{
    page.pdf.emptyPDF();
    page.form = stream(page.pdf,
                       "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 << /Subtype /Type1 "
                       "/BaseFont /Helvetica >> >> >> " + extraDict,
                       formContent);
    page.resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
    // The parsed text has no document behind it and so cannot refer to the form. The handle of the
    // stream is put in afterwards, which makes /Fm and `page.form` the same object.
    page.resources.getKey("/XObject").replaceKey("/Fm", page.form);
}

TEST(RedactForms, FilteredCopiesReplaceTheDrawingsUnderMarks)
{
    const std::string text = "BT /F1 10 Tf 100 100 Td (ABC) Tj ET";
    // In 10-point Helvetica the letters A and B are 6.67 points wide, so B runs from 106.67 to
    // 113.34. The mark, from 108 to 111, lies within B alone, and A and C have to survive.
    const QRectF overB(108, 95, 3, 20);
    {
        SCOPED_TRACE("drawn twice, once under a mark");
        FormPage page;
        makeFormPage(page, text, "/PieceInfo << /App << /Private (original) >> >> /Metadata << /X 1 >> /OPI << >> "
                                 "/Matrix [1 0 0 1 0 0] /Group << /S /Transparency >>");
        Filtered f = filterIn(page.pdf, "/Fm Do q 1 0 0 1 0 300 cm /Fm Do Q", page.resources, marks({overB}));
        ASSERT_TRUE(f.changed);
        // Only the first drawing gets the new name. The second lies 300 points higher, away from
        // the mark, and goes on drawing the form as it was, which is why /Fm has to stay in the
        // resources here.
        EXPECT_EQ(f.out, "/XqRdx1 Do q 1 0 0 1 0 300 cm /Fm Do Q");
        EXPECT_EQ(f.stats.groups, 1);
        EXPECT_EQ(f.stats.glyphs, 1);
        QPDFObjectHandle xobjects = f.resources.getKey("/XObject");
        // Compares object numbers, not contents: /Fm must still be the very object it was, not an
        // equal copy.
        EXPECT_EQ(xobjects.getKey("/Fm").getObjGen(), page.form.getObjGen());
        QPDFObjectHandle copy = xobjects.getKey("/XqRdx1");
        ASSERT_TRUE(copy.isStream());
        // B is replaced by a shift of -667 thousandths of the font size, which is 6.67 points to
        // the right. That is the width of the letter, so C stays exactly where it was.
        EXPECT_EQ(decoded(copy), "BT /F1 10 Tf 100 100 Td [<41> -667 <43>] TJ ET");
        QPDFObjectHandle dict = copy.getDict();
        // Private application data, metadata and OPI entries can describe or hold the drawing as
        // it was before, so a filtered copy must not carry them along.
        for (const char* gone : {"/PieceInfo", "/Metadata", "/OPI", "/Filter"})
            EXPECT_FALSE(dict.hasKey(gone)) << gone;
        for (const char* kept : {"/BBox", "/Matrix", "/Group", "/Subtype", "/Resources"})
            EXPECT_TRUE(dict.hasKey(kept)) << kept;
        // The form's own stream is left as it was.
        EXPECT_EQ(decoded(page.form), text);
    }
    {
        SCOPED_TRACE("drawn alike in three places under marks: one copy drawn in each");
        FormPage page;
        makeFormPage(page, text);
        // Moved up by 300 together with the drawing, this mark covers the same letter B as seen
        // from inside the form. The filtered content is the same then, and one copy can serve both
        // places. The mark over A at 600 gives other content and so needs a second copy.
        const QRectF overBAbove = overB.translated(0, 300);
        const QRectF overA(100, 95, 3, 20);
        Filtered f = filterIn(page.pdf, "/Fm Do q 1 0 0 1 0 300 cm /Fm Do Q /Fm Do q 1 0 0 1 0 600 cm /Fm Do Q",
                              page.resources, marks({overB, overBAbove, overA.translated(0, 600)}));
        ASSERT_TRUE(f.changed);
        EXPECT_EQ(f.out, "/XqRdx1 Do q 1 0 0 1 0 300 cm /XqRdx1 Do Q /XqRdx1 Do q 1 0 0 1 0 600 cm /XqRdx2 Do Q");
        // Counts the drawings replaced, not the copies made: four drawings share two copies.
        EXPECT_EQ(f.stats.groups, 4);
        QPDFObjectHandle xobjects = f.resources.getKey("/XObject");
        EXPECT_EQ(xobjects.getKeys(), (std::set<std::string>{"/XqRdx1", "/XqRdx2"}));
        EXPECT_EQ(decoded(xobjects.getKey("/XqRdx1")), "BT /F1 10 Tf 100 100 Td [<41> -667 <43>] TJ ET");
        EXPECT_EQ(decoded(xobjects.getKey("/XqRdx2")), "BT /F1 10 Tf 100 100 Td [ -667 <4243>] TJ ET");
    }
    {
        SCOPED_TRACE("drawn once, its name leaves /XObject; the new name avoids every category");
        FormPage page;
        makeFormPage(page, text);
        // The name the filter would pick first is taken by a font. It must move on to /XqRdx2
        // although fonts and drawings are looked up in separate dictionaries.
        page.resources.replaceKey("/Font", QPDFObjectHandle::parse("<< /XqRdx1 << /Subtype /Type1 >> >>"));
        Filtered f = filterIn(page.pdf, "/Fm Do", page.resources, marks({overB}));
        EXPECT_EQ(f.out, "/XqRdx2 Do");
        QPDFObjectHandle xobjects = f.resources.getKey("/XObject");
        // Left in /XObject, the name would keep the unfiltered form reachable, and it would be
        // written to the file along with its text.
        EXPECT_FALSE(xobjects.hasKey("/Fm"));
        EXPECT_TRUE(xobjects.hasKey("/XqRdx2"));
    }
    {
        SCOPED_TRACE("a form whose box misses every mark is not opened");
        FormPage page;
        // The data is broken on purpose. Had the filter opened this form, it would have met data
        // it cannot decode; no note and no change show that it compared the box, 0 to 200, with
        // the mark at 300 and went no further.
        makeFormPage(page, "not flate at all", "/Filter /FlateDecode");
        Filtered f = filterIn(page.pdf, "/Fm Do", page.resources, marks({QRectF(300, 300, 10, 10)}));
        EXPECT_FALSE(f.changed);
        EXPECT_TRUE(f.stats.notes.isEmpty());
    }
    {
        SCOPED_TRACE("a form under a mark that changes nothing inside stays");
        FormPage page;
        makeFormPage(page, text);
        // The mark lies inside the form's box but away from the text, so the form is opened and
        // filtered with nothing to remove. The filter then keeps the Do as it is instead of making
        // a copy equal to the form.
        Filtered f = filterIn(page.pdf, "/Fm Do", page.resources, marks({QRectF(150, 150, 10, 10)}));
        EXPECT_FALSE(f.changed);
        EXPECT_EQ(f.stats.groups, 0);
    }
}

TEST(RedactForms, FormsThatCannotBeExaminedGoUnderMarks)
{
    const QRectF overB(108, 95, 3, 20);
    {
        SCOPED_TRACE("a form that draws itself");
        FormPage page;
        makeFormPage(page, "BT /F1 10 Tf 100 100 Td (ABC) Tj ET /Fm Do");
        // Gives the form the page's own /XObject dictionary, in which /Fm is the form itself, so
        // following its drawings would never end.
        page.form.getDict().getKey("/Resources").replaceKey("/XObject", page.resources.getKey("/XObject"));
        Filtered f = filterIn(page.pdf, "/Fm Do", page.resources, marks({overB}));
        EXPECT_EQ(f.out, "/XqRdx1 Do");
        QPDFObjectHandle copy = f.resources.getKey("/XObject").getKey("/XqRdx1");
        // The copy no longer draws the unfiltered original.
        EXPECT_EQ(decoded(copy), "BT /F1 10 Tf 100 100 Td [<41> -667 <43>] TJ ET");
        EXPECT_FALSE(copy.getDict().getKey("/Resources").getKey("/XObject").hasKey("/Fm"));
        // Two things are counted here. The inner drawing cannot be followed and is removed whole,
        // under the counter that pictures use as well; the outer one is filtered as usual and
        // counts as a group.
        EXPECT_EQ(f.stats.imagesRemoved, 1);
        EXPECT_EQ(f.stats.notes, QStringList{kDrawingNote});
        EXPECT_EQ(f.stats.groups, 1);
    }
    {
        SCOPED_TRACE("undecodable data");
        FormPage page;
        makeFormPage(page, "not flate at all", "/Filter /FlateDecode");
        Filtered f = filterIn(page.pdf, "/Fm Do Q", page.resources, marks({overB}));
        // Just the operator and its operand go; the blank and the Q after it stay, so the saved
        // graphics states keep their balance.
        EXPECT_EQ(f.out, " Q");
        EXPECT_EQ(f.stats.imagesRemoved, 1);
        EXPECT_EQ(f.stats.notes, QStringList{kDrawingNote});
        EXPECT_FALSE(f.resources.getKey("/XObject").hasKey("/Fm"));
        // Removing hidden information keeps it: no mark applies.
        PageJob removal;
        removal.removeHiddenText = true;
        EXPECT_FALSE(filterIn(page.pdf, "/Fm Do Q", page.resources, removal).changed);
    }
    {
        SCOPED_TRACE("a Flate bomb beyond the decoding limit");
        FormPage page;
        // One MiB of blanks packs into very little data. Decoded it is far above the limit of
        // 65536 bytes given to the first run and far below the 512 MiB of the second, so the same
        // form is removed once and filtered once.
        makeFormPage(page, deflated(std::string(1 << 20, ' ') + "BT /F1 10 Tf 100 100 Td (ABC) Tj ET"),
                     "/Filter /FlateDecode");
        // Works on a copy of the resources, because the filter takes /Fm out of the dictionary it
        // is handed and the second run below still needs that name.
        Filtered f = filterIn(page.pdf, "/Fm Do", page.resources.shallowCopy(), marks({overB}), 1 << 16);
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.stats.notes, QStringList{kDrawingNote});
        Filtered whole = filterIn(page.pdf, "/Fm Do", page.resources, marks({overB}));
        EXPECT_EQ(whole.out, "/XqRdx1 Do");
        EXPECT_EQ(whole.stats.notes, QStringList());
    }
    // Forms nested 14 deep, each drawing the next and a line of text at the same place: thirteen
    // levels are filtered, the fourteenth is removed.
    QPDF pdf;
    pdf.emptyPDF();
    const char* font = "/Font << /F1 << /Subtype /Type1 /BaseFont /Helvetica >> >>";
    QPDFObjectHandle next;
    // Built from the innermost form outwards, since each one needs the handle of the form it
    // draws. The innermost ends with /N Do as well, though its resources name nothing by that
    // name.
    for (int level = 14; level >= 1; --level) {
        std::string content = "BT /F1 10 Tf 100 100 Td (ABC) Tj ET";
        std::string resources = std::string("/Resources << ") + font + " >>";
        QPDFObjectHandle form =
            stream(pdf, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] " + resources, content + " /N Do");
        if (next.isInitialized())
            form.getDict().getKey("/Resources").replaceKey("/XObject",
                                                           QPDFObjectHandle::parse("<< >>"));
        // `getKey` gives a handle to the dictionary just put in, not a copy of it, so adding /N
        // here changes the form itself.
        if (next.isInitialized())
            form.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/N", next);
        next = form;
    }
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/N", next);
    Filtered deep = filterIn(pdf, "/N Do", resources, marks({overB}));
    EXPECT_EQ(deep.out, "/XqRdx1 Do");
    // One letter B for each of the thirteen levels that were filtered. The fourteenth is removed
    // unread, so its letter is not counted and the note below stands for it.
    EXPECT_EQ(deep.stats.glyphs, 13);
    EXPECT_EQ(deep.stats.groups, 13);
    EXPECT_EQ(deep.stats.notes, QStringList{kDrawingNote});
}

// Pictures: which can be rewritten, and the notes of those that go whole.

struct PictureCase {
    const char* what;
    std::string dict;
    std::string data;
    // Otherwise it is the picture's /Filter as qpdf prints it, to be set into the sentence of the
    // note: `null` when there is none, `[ /FlateDecode ]` for an array of one.
    std::string note;       // empty: rewritten
};

// A picture is rewritten only when its data decodes within the limit and its size, depth and
// colour space are understood; otherwise the whole picture goes, since samples that cannot be
// found cannot be overwritten. Either way the name /Im has to leave the resources.
TEST(RedactPictures, RewrittenOrRemovedWhole)
{
    // 4 x 4 samples of three bytes are 48 bytes, exactly enough for the plain case. With a height
    // of 5 the picture would need 60, so it counts as short. The 12-bit case needs 72 bytes and
    // gets 96, which leaves its depth as the reason for the refusal.
    const std::string rgb(4 * 4 * 3, '\x80');
    const std::string noteStart = "A picture under a mark couldn't be changed (it is stored as ";
    const PictureCase cases[] = {
        {"RGB", "/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb, ""},
        {"Flate", "/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
         deflated(rgb), ""},
        {"JPX", "/Width 4 /Height 4 /Filter /JPXDecode", "\x00\x00\x00\x0cjP  ", "/JPXDecode"},
        {"a pattern", "/Width 4 /Height 4 /ColorSpace /Pattern /BitsPerComponent 8", rgb, "null"},
        {"an unknown name", "/Width 4 /Height 4 /ColorSpace /Nope /BitsPerComponent 8", rgb, "null"},
        {"12 bits", "/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 12", rgb + rgb, "null"},
        {"short data", "/Width 4 /Height 5 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb, "null"},
        {"damaged Flate", "/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
         "garbage", "/FlateDecode"},
        {"a width beyond an int", "/Width 1000000000000 /Height 4 /ColorSpace /DeviceRGB", rgb, "null"},
        {"10^6 by 10^6 samples", "/Width 1000000 /Height 1000000 /ColorSpace /DeviceGray", rgb, "null"},
        {"a Flate bomb", "/Width 4 /Height 4 /ColorSpace /DeviceRGB /Filter [/FlateDecode]",
         deflated(std::string(200000, '\0')), "[ /FlateDecode ]"},
        {"a colour space that names itself", "/Width 4 /Height 4 /ColorSpace /Loop", rgb, "null"},
        {"two names that name each other", "/Width 4 /Height 4 /ColorSpace /A", rgb, "null"},
        {"an indexed space through a name", "/Width 4 /Height 4 /ColorSpace /Pal /BitsPerComponent 8",
         std::string(16, '\1'), ""},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.what);
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle image = stream(pdf, "/Type /XObject /Subtype /Image " + c.dict, c.data);
        // Colour spaces that lead back to themselves check that looking up a name comes to an end.
        // /Pal is a table of two colours, so its picture needs one byte per sample, 16 in all,
        // instead of 48.
        QPDFObjectHandle resources = QPDFObjectHandle::parse(
            "<< /XObject << >> /ColorSpace << /Loop /Loop /A /B /B /A /Pal [/Indexed /DeviceRGB 1 <000000FFFFFF>] >> >>");
        resources.getKey("/XObject").replaceKey("/Im", image);
        // The picture covers 40 x 40 points from (100, 100), ten points per sample, and the mark
        // lies well inside it. The limit of 100000 bytes, passed below, is enough for each plain
        // picture but not for the one that unpacks to 200000.
        Filtered f = filterIn(pdf, "q 40 0 0 40 100 100 cm /Im Do Q", resources,
                                    marks({QRectF(110, 110, 5, 5)}), 100000);
        ASSERT_TRUE(f.changed);
        if (c.note.empty()) {
            EXPECT_EQ(f.out, "q 40 0 0 40 100 100 cm /XqRdx1 Do Q");
            EXPECT_EQ(f.stats.images, 1);
            EXPECT_TRUE(f.stats.notes.isEmpty());
            QPDFObjectHandle copy = f.resources.getKey("/XObject").getKey("/XqRdx1");
            // The new samples are stored as they are. An old /Filter left in the dictionary would
            // make a reader decode plain data.
            EXPECT_FALSE(copy.getDict().hasKey("/Filter"));
        } else {
            EXPECT_EQ(f.out, "q 40 0 0 40 100 100 cm Q");
            EXPECT_EQ(f.stats.imagesRemoved, 1);
            EXPECT_EQ(f.stats.notes,
                      QStringList{QString::fromStdString(noteStart + c.note + "), so it was removed whole.")});
        }
        EXPECT_FALSE(f.resources.getKey("/XObject").hasKey("/Im"));
    }
}

TEST(RedactPictures, CopiesLeaveOutWhatCarriesTheOriginal)
{
    QPDF pdf;
    pdf.emptyPDF();
    const std::string gray(16, '\x80');
    QPDFObjectHandle alternate = stream(pdf, "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace "
                                             "/DeviceGray /BitsPerComponent 8", gray);
    QPDFObjectHandle image = stream(pdf, "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
                                         "/BitsPerComponent 8 /Mask [0 10] /OPI << /2.0 << >> >> /Interpolate true "
                                         "/Metadata << >>",
                                    gray);
    image.getDict().replaceKey("/Alternates", QPDFObjectHandle::parse("[<< /Image null >>]"));
    // Puts in the handle in place of the null, since parsed text cannot refer to a stream. The
    // alternate holds the full set of samples, so a copy that kept it would still carry what lies
    // under the mark.
    image.getDict().getKey("/Alternates").getArrayItem(0).replaceKey("/Image", alternate);
    // A soft mask that cannot be decoded: the copy has none.
    image.getDict().replaceKey("/SMask", stream(pdf, "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace "
                                                     "/DeviceGray /BitsPerComponent 8 /Filter /JBIG2Decode",
                                                "x"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im", image);
    Filtered f = filterIn(pdf, "q 40 0 0 40 100 100 cm /Im Do Q", resources, marks({QRectF(110, 110, 5, 5)}));
    QPDFObjectHandle dict = f.resources.getKey("/XObject").getKey("/XqRdx1").getDict();
    for (const char* gone : {"/Alternates", "/OPI", "/Metadata", "/SMask"})
        EXPECT_FALSE(dict.hasKey(gone)) << gone;
    // A colour key mask and the interpolation flag say how the samples are drawn and hold none of
    // them, so the copy keeps both.
    EXPECT_EQ(dict.getKey("/Mask").unparse(), "[ 0 10 ]");
    EXPECT_TRUE(dict.getKey("/Interpolate").isBool());
}

// Sample data of `rows` strings of one character per sample: '.' for 0, '#' for 1 (one bit each).
std::string bits1(const std::vector<std::string>& rows)
{
    std::string data;
    for (const std::string& row : rows) {
        unsigned char byte = 0;
        int n = 0;
        for (char c : row) {
            // The first character of a group ends up in the highest bit, the order in which PDF
            // stores samples smaller than a byte.
            byte = static_cast<unsigned char>(byte << 1 | (c == '#'));
            if (++n == 8) {
                data += char(byte);
                byte = 0;
                n = 0;
            }
        }
        // A row starts on a byte boundary in PDF, so a row that does not fill its last byte is
        // padded with zeros on the right: `#.#` gives the bits 101, shifted by 5 to 0xa0.
        if (n > 0)
            data += char(byte << (8 - n));
    }
    return data;
}

TEST(RedactPictures, BlankSamples)
{
    // A 16 x 16 picture over (0, 0)-(16, 16); the mark (4, 4, 4, 4) covers columns 4 to 7 and rows 8
    // to 11 and selects one sample more before and two after (the edge sample each way).
    const QTransform ctm(16, 0, 0, 16, 0, 0);
    const PageJob job = marks({QRectF(4, 4, 4, 4)});
    // Row 0 is the top of the picture while y grows upwards, so y from 4 to 8 becomes rows 16 - 8
    // = 8 to 16 - 4 = 12. With the margin, rows 7 to 13 and columns 3 to 9 are expected to change,
    // a block of 7 x 7 samples.
    auto inBlock = [](int row, int column) { return row >= 7 && row <= 13 && column >= 3 && column <= 9; };

    struct Depth {
        const char* what;
        int components;
        int bits;
        // Separate from the number of components, because four components need not be CMYK; when
        // they are not, each of them is set to zero.
        bool cmyk;
        bool softMask;
        // Black is zero in each component, except in CMYK, where zero means no ink and black is
        // the full fourth component. A soft mask gets its highest value instead, 255 or 65535,
        // which makes the blackened part of its picture opaque.
        std::vector<unsigned> fill;   // per component under the mark
    } depths[] = {
        {"gray", 1, 8, false, false, {0}},
        {"RGB", 3, 8, false, false, {0, 0, 0}},
        {"CMYK", 4, 8, true, false, {0, 0, 0, 255}},
        {"four components not named CMYK", 4, 8, false, false, {0, 0, 0, 0}},
        {"16-bit gray", 1, 16, false, false, {0}},
        {"a soft mask", 1, 8, false, true, {255}},
        {"a 16-bit soft mask", 1, 16, false, true, {65535}},
        {"4-bit RGB", 3, 4, false, false, {0, 0, 0}},
        {"2-bit gray", 1, 2, false, false, {0}},
        {"1-bit gray", 1, 1, false, false, {0}},
        {"a 1-bit mask painting with 1", 1, 1, false, true, {1}},
        {"five components", 5, 8, false, false, {0, 0, 0, 0, 0}},
    };
    for (const Depth& d : depths) {
        SCOPED_TRACE(d.what);
        const int rowBytes = (16 * d.components * d.bits + 7) / 8;
        // Every byte set to a pattern that differs from the fill values.
        std::string data(size_t(rowBytes * 16), '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char(0x5a ^ int(i * 7));
        // `blankSamples` overwrites the data in place, so the values expected outside the block
        // have to be saved first.
        const std::string before = data;
        ASSERT_TRUE(Redactor::blankSamples(data, 16, 16, d.components, d.bits, d.cmyk, ctm, job, d.softMask));
        // Reads one component back out of packed rows. The position is counted in bits from the
        // start of the row, and 16-bit values have their high byte first.
        auto component = [&](const std::string& bytes, int row, int column, int k) {
            const int bit = (column * d.components + k) * d.bits;
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + row * rowBytes;
            if (d.bits == 16)
                return unsigned(p[bit / 8] << 8 | p[bit / 8 + 1]);
            if (d.bits == 8)
                return unsigned(p[bit / 8]);
            // For 4-bit RGB, column 3 and component 2 give bit (3 * 3 + 2) * 4 = 44, that is byte
            // 5 with 4 bits to skip. The shift is 8 - 4 - 4 = 0, so the low half of the byte is
            // read.
            return unsigned(p[bit / 8] >> (8 - d.bits - bit % 8)) & ((1u << d.bits) - 1);
        };
        for (int row = 0; row < 16; ++row) {
            for (int column = 0; column < 16; ++column) {
                for (int k = 0; k < d.components; ++k) {
                    const unsigned expected = inBlock(row, column) ? d.fill[size_t(k)] : component(before, row, column, k);
                    ASSERT_EQ(component(data, row, column, k), expected) << row << " " << column << " " << k;
                }
            }
        }
    }

    // 1-bit gray: only the selected bits of the shared bytes change.
    std::string ones = bits1(std::vector<std::string>(16, std::string(16, '#')));
    std::vector<std::string> expected;
    for (int row = 0; row < 16; ++row) {
        std::string line;
        for (int column = 0; column < 16; ++column)
            line += inBlock(row, column) ? '.' : '#';
        expected.push_back(line);
    }
    // Columns 3 to 9 cross a byte border, so both bytes of a row are changed in part: ff ff
    // becomes e0 3f, with columns 0 to 2 and 10 to 15 still set.
    ASSERT_TRUE(Redactor::blankSamples(ones, 16, 16, 1, 1, false, ctm, job, false));
    EXPECT_EQ(ones, bits1(expected));

    // A mark over the whole picture, and a mark beside it.
    std::string all(256, '\x7f');
    // The mark reaches past the picture on all four sides, so the block has to be limited to rows
    // and columns 0 to 15 before anything is written.
    ASSERT_TRUE(Redactor::blankSamples(all, 16, 16, 1, 8, false, ctm, marks({QRectF(-5, -5, 30, 30)}), false));
    EXPECT_EQ(all, std::string(256, '\0'));
    std::string beside(256, '\x7f');
    // True means that the picture could be worked on, not that something changed. False is kept
    // for pictures the caller has to remove whole, so a mark that misses must not give it.
    ASSERT_TRUE(Redactor::blankSamples(beside, 16, 16, 1, 8, false, ctm, marks({QRectF(30, 30, 5, 5)}), false));
    EXPECT_EQ(beside, std::string(256, '\x7f'));

    // What cannot be worked on.
    std::string data(256, '\x7f');
    EXPECT_FALSE(Redactor::blankSamples(data, 16, 16, 1, 12, false, ctm, job, false));
    // 17 rows of 16 bytes need 272 bytes and there are 256; going on would write past the end of
    // the data.
    EXPECT_FALSE(Redactor::blankSamples(data, 16, 17, 1, 8, false, ctm, job, false));
    EXPECT_FALSE(Redactor::blankSamples(data, 0, 16, 1, 8, false, ctm, job, false));
    // This matrix flattens the picture to a single point and has no inverse, so a mark cannot be
    // traced back to samples.
    EXPECT_FALSE(Redactor::blankSamples(data, 16, 16, 1, 8, false, QTransform(0, 0, 0, 0, 5, 5), job, false));
    // The size in bits is about 3 * 10^23, more than 64 bits can hold. It must be refused without
    // a wrapped product passing as a small size.
    EXPECT_FALSE(Redactor::blankSamples(data, 2147483647, 2147483647, 4000, 16, false, ctm, job, false));
    EXPECT_TRUE(Redactor::blankSamples(data, 16, 16, 1, 8, false, ctm, PageJob(), false));
    // The same buffer went through each call above, so a refusal that had already written
    // something would show here.
    EXPECT_EQ(data, std::string(256, '\x7f'));
}

TEST(RedactPictures, ColorComponents)
{
    QPDF pdf;
    pdf.emptyPDF();
    // An ICC profile gives its number of components in /N. The second stream has no /N, and the
    // table expects 3 for it.
    QPDFObjectHandle icc = stream(pdf, "/N 4", "");
    QPDFObjectHandle iccNoN = stream(pdf, "", "");
    QPDFObjectHandle resources = QPDFObjectHandle::parse(
        "<< /ColorSpace << /Cs1 /DeviceCMYK /Cs2 /Cs1 /Self /Self /A /B /B /C /C /A /Icc 0 /Icc3 0 >> >>");
    for (const auto& [name, profile] : {std::pair{"/Icc", icc}, std::pair{"/Icc3", iccNoN}}) {
        QPDFObjectHandle space = QPDFObjectHandle::parse("[/ICCBased]");
        space.appendItem(profile);
        // The zeros in the parsed text hold the places of the two profile spaces. Each array needs
        // a handle to its stream, which parsed text cannot express.
        resources.getKey("/ColorSpace").replaceKey(name, space);
    }
    const struct {
        const char* space;
        // Zero means the samples cannot be understood, which is what sends a picture to removal in
        // the tests above. Names are followed through the resources, /Cs2 to /Cs1 to /DeviceCMYK
        // giving 4, and a circle of names gives 0. Indexed and Separation spaces have one
        // component whatever space lies beneath, and DeviceN has one for each name.
        int components;
    } cases[] = {
        {"/DeviceGray", 1}, {"/CalGray", 1}, {"/G", 1}, {"/DeviceRGB", 3}, {"/CalRGB", 3}, {"/RGB", 3},
        {"/DeviceCMYK", 4}, {"/CMYK", 4}, {"/Cs2", 4}, {"/Self", 0}, {"/A", 0}, {"/Nope", 0}, {"/Icc", 4},
        {"/Icc3", 3}, {"[/Indexed /DeviceRGB 1 <00>]", 1}, {"[/I /RGB 1 <00>]", 1},
        {"[/Separation /Spot /DeviceCMYK 0]", 1}, {"[/DeviceN [/A /B /C] /DeviceRGB 0]", 3}, {"[/DeviceN /A]", 0},
        {"[/CalRGB << >>]", 3}, {"[/Lab << >>]", 3}, {"[/CalGray << >>]", 1}, {"[/Pattern /DeviceRGB]", 0},
        {"[]", 0}, {"[/ICCBased]", 0}, {"12", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        EXPECT_EQ(Redactor::colorComponents(QPDFObjectHandle::parse(c.space), resources), c.components);
    }
}

TEST(RedactXObjects, HiddenLayersAndCropBox)
{
    QPDF pdf;
    pdf.emptyPDF();
    // Has to be an indirect object: hidden layers are listed by object number, and a direct
    // dictionary has none of its own.
    QPDFObjectHandle layer = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Off) >>"));
    QPDFObjectHandle image = stream(pdf, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                         "/BitsPerComponent 8", "\x80");
    QPDFObjectHandle hidden = stream(pdf, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 5 5 re f");
    // This form is drawn at the origin, inside the crop box, so its layer is the only reason for
    // it to go.
    hidden.getDict().replaceKey("/OC", layer);
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im", image);
    resources.getKey("/XObject").replaceKey("/Hid", hidden);
    resources.getKey("/XObject").replaceKey("/Out", stream(pdf, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]",
                                                           "0 0 5 5 re f"));
    PageJob job;
    job.cropBox = QRectF(0, 0, 200, 200);
    job.hiddenLayers.insert(layer.getObjGen());
    Filtered f = filterIn(pdf,
                                "q 10 0 0 10 50 50 cm /Im Do Q q 10 0 0 10 300 300 cm /Im Do Q /Hid Do "
                                "q 1 0 0 1 500 0 cm /Out Do Q /Missing Do",
                                resources, job);
    // The first picture lies inside the crop box and stays, the second one and /Out lie beyond it,
    // /Hid is on a hidden layer, and /Missing names nothing and is written as it was. The graphics
    // state operators around the removed drawings stay.
    EXPECT_EQ(f.out, "q 10 0 0 10 50 50 cm /Im Do Q q 10 0 0 10 300 300 cm Q q 1 0 0 1 500 0 cm Q /Missing Do");
    EXPECT_EQ(f.stats.imagesRemoved, 1);
    EXPECT_EQ(f.stats.layerBlocks, 1);
    // One of the two drawings of this picture is left, so its name has to stay. The two forms are
    // drawn nowhere any more.
    EXPECT_TRUE(f.resources.getKey("/XObject").hasKey("/Im"));
    EXPECT_FALSE(f.resources.getKey("/XObject").hasKey("/Hid"));
    EXPECT_FALSE(f.resources.getKey("/XObject").hasKey("/Out"));
}

} // namespace

// Pages through the per-page driver, written and read back with independent tools: the samples
// under the marks are gone from the file (pdfimages extracts them black), and outside the marks
// the page draws as before (pdftoppm).

#include "FixtureBuilder.h"
#include "Witness.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes `doc` as in.pdf into `dir`; empty, with a failure, when it does not build.
QString writeInput(const Fixture::Doc& doc, const QTemporaryDir& dir)
{
    QString error;
    const QByteArray input = Fixture::build(doc, &error);
    const QString path = dir.filePath(QStringLiteral("in.pdf"));
    if (input.isEmpty() || !writeFile(path, input)) {
        // An ASSERT can only be used in a function that returns nothing, so the failure is added
        // by hand and the empty path tells the caller to stop.
        ADD_FAILURE() << "the fixture does not build: " << error.toStdString();
        return {};
    }
    return path;
}

// Redacts page 1 of the file `inPath` under `rects` and writes out.pdf beside it, which must pass
// qpdf --check; the counters go to *stats. Empty, with a failure, when it cannot be written.
QString writeRedacted(const QString& inPath, const QList<QRectF>& rects, PageStats* stats)
{
    QFile in(inPath);
    const QByteArray input = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    QPDF pdf;
    Redactor::loadDocument(pdf, input, {});
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    Redactor::redactPageContent(pdf, page, marks(rects), stats);
    const QString path = QFileInfo(inPath).dir().filePath(QStringLiteral("out.pdf"));
    if (!writeFile(path, Redactor::writeDocument(pdf))) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return {};
    }
    QString report;
    // A failed check does not end the test here. The path is still returned, and the comparisons
    // that follow can show what is wrong with the file.
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    return path;
}

// One line of `pdfimages -list`.
struct Listed {
    QString type;       // image, smask, mask, stencil
    int width = 0;
    int height = 0;
    QString color;
    int components = 0;
    int bits = 0;
    QString encoding;   // image, jpeg, jpx, ...
};

QList<Listed> listImages(const QString& path)
{
    const Witness::Run r = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    QList<Listed> list;
    const QStringList lines = r.output.split(QLatin1Char('\n'));
    // The first two lines are the column titles and the rule below them.
    for (const QString& line : lines.mid(2)) {
        // Tool messages are merged into the output: only numbered lines are pictures.
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        bool numbered = false;
        // The count is tested first, so f[0] and the fields up to f[8] exist when they are read.
        // The comma runs the conversion for its flag alone; the number itself is not used.
        if (f.size() < 9 || (f[0].toInt(&numbered), !numbered))
            continue;
        // f[0] and f[1] are the page and the number of the picture, so the type comes third.
        list.append({f[2], f[3].toInt(), f[4].toInt(), f[5], f[6].toInt(), f[7].toInt(), f[8]});
    }
    return list;
}

// Every picture of a file as `pdfimages -png` extracts it, in the order of the list.
QList<QImage> extractImages(const QString& path, const QString& stem)
{
    Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), path, stem});
    QList<QImage> images;
    const QFileInfo info(stem);
    // The files are numbered after the stem with padded digits, so sorting by name gives the order
    // in which the pictures are listed. This lets the tests use one index for both lists.
    const QStringList files = QDir(info.path()).entryList({info.fileName() + QStringLiteral("-*.png")}, QDir::Files,
                                                          QDir::Name);
    for (const QString& file : files)
        images.append(QImage(QDir(info.path()).filePath(file)).convertToFormat(QImage::Format_RGB32));
    return images;
}

// The pixels of `after` that differ from `before` in the block of rows and columns, and outside it.
struct Differences {
    int inside = 0;
    // Pixels that are black afterwards, changed or not. A block blackened in full therefore gives
    // exactly its area, even where a sample was black already.
    int insideBlack = 0;
    int outside = 0;
};

// Goes by the size of `before`, so `after` must not be smaller. An empty block contains no pixel,
// and each difference then counts as outside, which is how a picture away from the marks is
// compared.
Differences compare(const QImage& before, const QImage& after, const QRect& block)
{
    Differences d;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const bool in = block.contains(x, y);
            if (in && after.pixel(x, y) == qRgb(0, 0, 0))
                ++d.insideBlack;
            if (before.pixel(x, y) != after.pixel(x, y))
                ++(in ? d.inside : d.outside);
        }
    }
    return d;
}

// Neighbouring samples differ and none is black at the sizes used here, so black can only come
// from the redaction. The middle value is a QByteArray so that the pluses join bytes; three plain
// characters would be added up as numbers.
QByteArray rampRgb(int width, int height)
{
    QByteArray data;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            data += char(40 + x * 3) + QByteArray(1, char(40 + y * 3)) + char(200);
    }
    return data;
}

// `offset` shifts the values so that pictures of the same size get different bytes and can be told
// apart in the written file.
QByteArray rampGray(int width, int height, int offset = 30)
{
    QByteArray data;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            data += char(offset + (x * 7 + y * 5) % 200);
    }
    return data;
}

const char* const kImage = "/Type /XObject /Subtype /Image ";

TEST(RedactPictureFiles, SamplesUnderTheMarksLeaveTheFile)
{
    QTemporaryDir dir;
    Fixture::Doc doc;
    doc.pages.resize(1);
    // 0: the 64 x 64 RGB picture at (64, 0, 0, 64, 0, 0); 1: a gray picture wholly under a mark;
    // 2, 3: an RGB picture and its soft mask; 4, 5: a gray picture and its stencil mask; 6: a CMYK
    // JPEG; 7: a picture away from every mark; 8: a JPX picture under a mark; 9: 16-bit gray;
    // 10: 1-bit gray.
    doc.streams = {
        {QByteArray(kImage) + "/Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8", rampRgb(64, 64)},
        {QByteArray(kImage) + "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8", rampGray(16, 16)},
        {QByteArray(kImage) + "/Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask {{stream:3}}",
         rampRgb(16, 16)},
        {QByteArray(kImage) + "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8", rampGray(16, 16, 20)},
        {QByteArray(kImage) + "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask {{stream:5}}",
         rampGray(16, 16)},
        // Rows of alternating painted (0) and masked (1) pairs of samples.
        {QByteArray(kImage) + "/Width 16 /Height 16 /ImageMask true", QByteArray(32, '\x33')},
        {QByteArray(kImage) + "/Width 16 /Height 16 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode",
         Fixture::cmykJpeg(16, 16)},
        {QByteArray(kImage) + "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8", rampGray(16, 16, 10)},
        {QByteArray(kImage) + "/Width 16 /Height 16 /Filter /JPXDecode", QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12)},
        {QByteArray(kImage) + "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 16",
         rampGray(16, 32, 60)},
        {QByteArray(kImage) + "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1", QByteArray(32, '\xa5')},
    };
    doc.pages[0].resources = "/XObject << /Rgb {{stream:0}} /Whole {{stream:1}} /Soft {{stream:2}} "
                             "/Stencil {{stream:4}} /Jpeg {{stream:6}} /Away {{stream:7}} /Jpx {{stream:8}} "
                             "/Deep {{stream:9}} /Bits {{stream:10}} >>";
    doc.pages[0].content = "q 64 0 0 64 0 0 cm /Rgb Do Q q 32 0 0 32 100 0 cm /Whole Do Q "
                           "q 32 0 0 32 200 0 cm /Soft Do Q q 32 0 0 32 300 0 cm /Stencil Do Q "
                           "q 32 0 0 32 400 0 cm /Jpeg Do Q q 32 0 0 32 500 0 cm /Away Do Q "
                           "q 32 0 0 32 0 200 cm /Jpx Do Q q 32 0 0 32 0 300 cm /Deep Do Q "
                           "q 32 0 0 32 100 300 cm /Bits Do Q\n";
    const QString inPath = writeInput(doc, dir);
    ASSERT_FALSE(inPath.isEmpty());

    PageStats stats;
    // Most pictures cover 32 points with 16 samples, two points each, and their marks begin 8
    // points from the corner. The second mark reaches 5 points beyond its picture on each side. No
    // mark lies near (500, 0), where /Away is drawn.
    const QList<QRectF> rects{QRectF(8, 8, 16, 16),  QRectF(95, -5, 42, 42),  QRectF(208, 8, 8, 8),
                              QRectF(308, 8, 8, 8), QRectF(408, 8, 8, 8), QRectF(10, 210, 5, 5),
                              QRectF(8, 308, 8, 8), QRectF(108, 308, 8, 8)};
    const QString outPath = writeRedacted(inPath, rects, &stats);
    ASSERT_FALSE(outPath.isEmpty());
    // The seven drawn pictures that lie under a mark and can be rewritten. The soft mask and the
    // stencil are rewritten along with their pictures and do not count on their own.
    EXPECT_EQ(stats.images, 7);
    EXPECT_EQ(stats.imagesRemoved, 1);
    EXPECT_EQ(stats.notes,
              QStringList{QStringLiteral(
                  "A picture under a mark couldn't be changed (it is stored as /JPXDecode), so it was removed whole.")});

    const QList<Listed> before = listImages(inPath);
    const QList<Listed> after = listImages(outPath);
    ASSERT_EQ(before.size(), 11);
    ASSERT_EQ(after.size(), 10);   // the JPX picture is gone
    const char* const types[] = {"image", "image", "image", "smask", "image", "mask", "image", "image", "image", "image"};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // With the JPX picture gone, those after it move up by one: the 16-bit picture was number
        // 9 and is now 8.
        const int was = i < 8 ? i : i + 1;
        EXPECT_EQ(after[i].type, QLatin1String(types[i]));
        EXPECT_EQ(after[i].width, before[was].width);
        EXPECT_EQ(after[i].components, before[was].components);
        EXPECT_EQ(after[i].bits, before[was].bits);
    }
    EXPECT_EQ(after[8].bits, 16);
    EXPECT_EQ(after[9].bits, 1);
    EXPECT_EQ(before[6].encoding, QLatin1String("jpeg"));
    EXPECT_EQ(after[6].encoding, QLatin1String("image"));
    EXPECT_EQ(after[6].color, QLatin1String("cmyk"));

    const QList<QImage> was = extractImages(inPath, dir.filePath(QStringLiteral("in")));
    const QList<QImage> is = extractImages(outPath, dir.filePath(QStringLiteral("out")));
    ASSERT_EQ(was.size(), 11);
    ASSERT_EQ(is.size(), 10);
    {
        SCOPED_TRACE("the 64 x 64 example: columns 7 to 25, rows 39 to 57");
        // At one point per sample the mark covers columns 8 to 24 and rows 64 - 24 = 40 to 64 - 8
        // = 56, and the margin adds one each way. A QRect made from two points includes both, so
        // the block is 25 - 7 + 1 = 19 samples wide.
        const QRect block(QPoint(7, 39), QPoint(25, 57));
        const Differences d = compare(was[0], is[0], block);
        EXPECT_EQ(d.insideBlack, 19 * 19);
        EXPECT_EQ(d.outside, 0);
    }
    {
        SCOPED_TRACE("a mark over the whole picture");
        EXPECT_EQ(compare(was[1], is[1], QRect(0, 0, 16, 16)).insideBlack, 256);
    }
    // The 16 x 16 pictures over 32 points with the mark (8, 8, 8, 8) from their corner: columns 3
    // to 9, rows 7 to 13.
    const QRect block(QPoint(3, 7), QPoint(9, 13));
    {
        SCOPED_TRACE("a picture with a soft mask: black under an opaque mask");
        Differences d = compare(was[2], is[2], block);
        EXPECT_EQ(d.insideBlack, 49);
        EXPECT_EQ(d.outside, 0);
        d = compare(was[3], is[3], block);
        EXPECT_EQ(d.outside, 0);
        for (int y = 7; y <= 13; ++y)
            for (int x = 3; x <= 9; ++x)
                EXPECT_EQ(is[3].pixel(x, y), qRgb(255, 255, 255)) << x << " " << y;
    }
    {
        SCOPED_TRACE("a picture with a stencil mask: painted under the mark");
        EXPECT_EQ(compare(was[4], is[4], block).insideBlack, 49);
        const Differences d = compare(was[5], is[5], block);
        EXPECT_EQ(d.outside, 0);
        EXPECT_GT(d.inside, 0);
        // Every sample of the block is the same now: no shape is left of the stencil there.
        for (int y = 7; y <= 13; ++y)
            for (int x = 3; x <= 9; ++x)
                EXPECT_EQ(is[5].pixel(x, y), is[5].pixel(3, 7)) << x << " " << y;
    }
    {
        SCOPED_TRACE("a JPEG is stored decoded, black under the mark");
        // pdfimages turns CMYK into RGB, full black into a dark grey: the block is one colour.
        const Differences d = compare(was[6], is[6], block);
        EXPECT_EQ(d.outside, 0);
        for (int y = 7; y <= 13; ++y)
            for (int x = 3; x <= 9; ++x)
                EXPECT_EQ(is[6].pixel(x, y), is[6].pixel(3, 7)) << x << " " << y;
        EXPECT_LT(qGray(is[6].pixel(3, 7)), 64);
    }
    EXPECT_EQ(compare(was[7], is[7], QRect()).outside, 0);
    // These two stood behind the JPX picture, so their index is one lower in the written file.
    for (int i : {9, 10}) {
        SCOPED_TRACE(i == 9 ? "16-bit gray" : "1-bit gray");
        const Differences d = compare(was[i], is[i - 1], block);
        EXPECT_EQ(d.insideBlack, 49);
        EXPECT_EQ(d.outside, 0);
    }

    // The original samples are in no stream of the written file; the samples under the mark are
    // 0, 0, 0, 255 in the CMYK picture, 00 00 in the 16-bit one, and only the bits of the block
    // changed in the 1-bit one.
    const QJsonObject objects = Witness::qpdfObjects(outPath);
    ASSERT_FALSE(objects.isEmpty());
    int cmykPictures = 0;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject stream = it.value().toObject().value(QStringLiteral("stream")).toObject();
        const QByteArray data = QByteArray::fromBase64(stream.value(QStringLiteral("data")).toString().toLatin1());
        // Picture 7 is not looked for, since no mark touches it and its samples do stay in the
        // file. Picture 4 has the same bytes as picture 1, so the search for 1 finds it as well.
        for (int k : {0, 1, 3, 5, 9, 10})
            EXPECT_NE(data, doc.streams[k].data) << it.key().toStdString() << " holds picture " << k;
        if (stream.value(QStringLiteral("dict")).toObject().value(QStringLiteral("/ColorSpace")).toString()
            == QLatin1String("/DeviceCMYK")) {
            ++cmykPictures;
            ASSERT_EQ(data.size(), 16 * 16 * 4);
            for (int y = 7; y <= 13; ++y)
                for (int x = 3; x <= 9; ++x)
                    EXPECT_EQ(data.mid((y * 16 + x) * 4, 4), QByteArray("\0\0\0\xff", 4)) << x << " " << y;
        }
    }
    // Makes sure the checks inside the loop were reached: without a CMYK picture in the file they
    // would never have run.
    EXPECT_EQ(cmykPictures, 1);
    QByteArray deep, bits;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject stream = it.value().toObject().value(QStringLiteral("stream")).toObject();
        const QJsonValue depth = stream.value(QStringLiteral("dict")).toObject().value(QStringLiteral("/BitsPerComponent"));
        const QByteArray data = QByteArray::fromBase64(stream.value(QStringLiteral("data")).toString().toLatin1());
        if (depth.toInt() == 16)
            deep = data;
        else if (depth.toInt() == 1)
            bits = data;
    }
    ASSERT_EQ(deep.size(), 512);
    ASSERT_EQ(bits.size(), 32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool in = block.contains(x, y);
            const QByteArray sample = deep.mid((y * 16 + x) * 2, 2);
            EXPECT_EQ(sample, in ? QByteArray(2, '\0') : doc.streams[9].data.mid((y * 16 + x) * 2, 2)) << x << " " << y;
            // A row of 16 one-bit samples takes two bytes, with the leftmost sample in the highest
            // bit. For x = 10 this reads the second byte of the row and shifts it by 7 - 2 = 5.
            const bool bit = (static_cast<unsigned char>(bits[y * 2 + x / 8]) >> (7 - x % 8)) & 1;
            EXPECT_EQ(bit, in ? false : bool((0xa5 >> (7 - x % 8)) & 1)) << x << " " << y;
        }
    }
}

// A scanned page: a picture with an invisible text layer over it, under one mark.
TEST(RedactPictureFiles, ScannedPageLosesPictureAndHiddenWords)
{
    QTemporaryDir dir;
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.streams = {{QByteArray(kImage) + "/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8",
                    rampGray(64, 64)}};
    doc.pages[0].resources = "/XObject << /Scan {{stream:0}} >> "
                             "/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    // The picture spans (100, 500)-(228, 628), two points per sample.
    doc.pages[0].content = "q 128 0 0 128 100 500 cm /Scan Do Q\n"
                           "BT 3 Tr /H 12 Tf 110 600 Td (Invoice for Quorvath) Tj ET\n";
    const QString inPath = writeInput(doc, dir);
    ASSERT_FALSE(inPath.isEmpty());
    const QList<Witness::Needle> needles{{QStringLiteral("Quorvath"), "Quorvath"}};
    // Shows that each of these tools can find the word in the input. Without that, not finding it
    // afterwards would prove nothing.
    EXPECT_EQ(Witness::needleFinders(inPath, needles)[0].join(QStringLiteral(", ")).toStdString(),
              "pdftotext, pdftotext -raw, mutool, qpdf");

    // "Invoice for " is 58.7 points wide in 12-point Helvetica: the mark starts after it.
    PageStats stats;
    const QString outPath = writeRedacted(inPath, {QRectF(169, 596, 59, 16)}, &stats);
    ASSERT_FALSE(outPath.isEmpty());
    EXPECT_TRUE(Witness::needleFinders(outPath, needles)[0].isEmpty());
    EXPECT_TRUE(Witness::pdfToText(outPath).contains(QLatin1String("Invoice for")));
    EXPECT_EQ(stats.images, 1);
    // The eight letters of the name. Text drawn invisibly, with `3 Tr`, is removed under a mark
    // just like text that shows.
    EXPECT_EQ(stats.glyphs, 8);

    const QList<QImage> was = extractImages(inPath, dir.filePath(QStringLiteral("in")));
    const QList<QImage> is = extractImages(outPath, dir.filePath(QStringLiteral("out")));
    ASSERT_EQ(was.size(), 1);
    ASSERT_EQ(is.size(), 1);
    // Columns from (169 - 100) / 2 = 34.5 to 63, rows from (628 - 612) / 2 = 8 to (628 - 596) / 2 = 16,
    // each with the margin the rewriting adds.
    const QRect block(QPoint(33, 7), QPoint(63, 17));
    const Differences d = compare(was[0], is[0], block);
    EXPECT_EQ(d.insideBlack, block.width() * block.height());
    EXPECT_EQ(d.outside, 0);
}

// Outside the marks the page draws as before: shapes, pictures, forms and text that lie away from
// the marks keep every pixel.
// A scanned strip drawn inline (compressed, as scanners write it) beside the same strip as a
// picture object, a mark across the middle of both: each keeps every sample beside the mark, and
// the samples under it turn black, with a margin of a sample or two.
TEST(RedactPictureFiles, AnInlineStripLosesOnlyWhatLiesUnderTheMark)
{
    QTemporaryDir dir;
    const QByteArray samples = rampGray(300, 30);
    // qCompress puts four bytes with the unpacked length ahead of the zlib data. They are not part
    // of what /Fl decodes, so they have to go.
    const QByteArray packed = qCompress(samples).mid(4);   // the zlib stream alone
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.streams = {{QByteArray(kImage) + "/Width 300 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8", samples}};
    doc.pages[0].resources = "/XObject << /Scan {{stream:0}} >>";
    doc.pages[0].content = "q 300 0 0 30 72 600 cm /Scan Do Q\nq 300 0 0 30 72 500 cm\nBI /W 300 /H 30 /BPC 8 /CS /G "
                           "/F /Fl ID\n" + packed + "\nEI\nQ\n";
    const QString inPath = writeInput(doc, dir);
    ASSERT_FALSE(inPath.isEmpty());
    PageStats stats;
    // The strips have one sample per point from x = 72, so the mark covers samples 100 to 200 of
    // each. Its height, from 490 to 640, takes in both strips, at 500 and at 600.
    const QString outPath = writeRedacted(inPath, {QRectF(172, 490, 100, 150)}, &stats);
    ASSERT_FALSE(outPath.isEmpty());
    EXPECT_EQ(stats.images, 2);
    // The inline strip is rewritten as a picture object and counts in `images` above; this counter
    // is for pictures cut out whole.
    EXPECT_EQ(stats.inlineImages, 0);
    QString remarks;
    EXPECT_TRUE(Witness::readsCleanly(outPath, &remarks)) << remarks.toStdString();

    const QList<QImage> is = extractImages(outPath, dir.filePath(QStringLiteral("out")));
    ASSERT_EQ(is.size(), 2);
    for (const QImage& image : is) {
        ASSERT_EQ(image.size(), QSize(300, 30));
        int black = 0, kept = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 300; ++x) {
                const int was = uchar(samples[y * 300 + x]);
                // For equal red, green and blue qGray returns that same value, so the pixel can be
                // compared directly with the source byte.
                const int now = qGray(image.pixel(x, y));
                // Samples 98 to 100 and 199 to 202 are left out of both tests, because the margin
                // at the edges of the mark falls there.
                if (x >= 101 && x < 199) {
                    EXPECT_EQ(now, 0) << x << " " << y;
                    ++black;
                } else if (x < 98 || x > 202) {
                    EXPECT_EQ(now, was) << x << " " << y;
                    ++kept;
                }
            }
        }
        EXPECT_GT(black, 0);
        EXPECT_GT(kept, 0);
    }
}

TEST(RedactPictureFiles, OutsideTheMarksThePageDrawsAsBefore)
{
    QTemporaryDir dir;
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.streams = {
        {QByteArray(kImage) + "/Width 32 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8", rampRgb(32, 32)},
        {"/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /H << /Type /Font /Subtype "
         "/Type1 /BaseFont /Helvetica >> >> /XObject << /Pic {{stream:0}} >> >>",
         "0 0 1 rg 10 10 30 30 re f BT /H 14 Tf 50 20 Td (Formed) Tj 0 30 Td (Secret) Tj ET "
         "q 32 0 0 32 150 50 cm /Pic Do Q"},
    };
    doc.pages[0].resources = "/XObject << /Pic {{stream:0}} /Fm {{stream:1}} >> "
                             "/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    doc.pages[0].content =
        "0.9 g 0 0 612 792 re f 0 0 1 RG 2 w 50 50 512 692 re S\n"     // a background and a frame
        "1 0 0 rg 100 600 30 30 re f 300 600 30 30 re f\n"              // one square under a mark
        "q 64 0 0 64 100 400 cm /Pic Do Q q 64 0 0 64 300 400 cm /Pic Do Q\n"
        "q 20 0 0 20 100 300 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x10\x80\xc0\xff EI Q\n"
        "q 1 0 0 1 300 200 cm /Fm Do Q\n"
        "0 g BT /H 14 Tf 100 700 Td (Kept words) Tj 200 0 Td (Gone words) Tj ET\n";
    const QString inPath = writeInput(doc, dir);
    ASSERT_FALSE(inPath.isEmpty());
    // Text inside a form goes like page text, for every tool that finds it before.
    const QList<Witness::Needle> needles{{QStringLiteral("Secret"), "Secret"}, {QStringLiteral("Gone"), "Gone"}};
    for (const QStringList& tools : Witness::needleFinders(inPath, needles))
        EXPECT_EQ(tools.join(QStringLiteral(", ")).toStdString(), "pdftotext, pdftotext -raw, mutool, qpdf");

    // Two of these marks lie inside the form, which is moved by (300, 200). Its word at (50, 50)
    // is drawn at (350, 250), under the fifth mark, and its picture starts at (450, 250), under
    // the sixth.
    const QList<QRectF> rects{QRectF(295, 695, 90, 20),  QRectF(95, 595, 40, 40), QRectF(110, 420, 20, 20),
                              QRectF(95, 295, 30, 30),   QRectF(345, 245, 60, 25), QRectF(460, 260, 6, 6)};
    PageStats stats;
    const QString outPath = writeRedacted(inPath, rects, &stats);
    ASSERT_FALSE(outPath.isEmpty());
    // Only the left red square. The background and the frame meet marks too, but they are far too
    // large to go for being touched.
    EXPECT_EQ(stats.shapes, 1);
    EXPECT_EQ(stats.inlineImages, 0);
    EXPECT_EQ(stats.images, 3);   // on the page, inline and inside the form
    // The form is drawn once and replaced by one copy, although two marks fall on it.
    EXPECT_EQ(stats.groups, 1);
    EXPECT_TRUE(stats.notes.isEmpty());
    for (const QStringList& tools : Witness::needleFinders(outPath, needles))
        EXPECT_TRUE(tools.isEmpty()) << tools.join(QStringLiteral(", ")).toStdString();
    const QString text = Witness::pdfToText(outPath);
    EXPECT_TRUE(text.contains(QLatin1String("Kept words")));
    EXPECT_TRUE(text.contains(QLatin1String("Formed")));

    // At 72 dots per inch one pixel is one point, so the marks can be compared with the image
    // without scaling.
    for (const auto& [path, stem] : {std::pair{inPath, QStringLiteral("in")}, std::pair{outPath, QStringLiteral("out")}})
        Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                  QStringLiteral("-singlefile"), path, dir.filePath(stem)});
    const QImage before(dir.filePath(QStringLiteral("in.png")));
    const QImage after(dir.filePath(QStringLiteral("out.png")));
    ASSERT_FALSE(before.isNull());
    ASSERT_EQ(before.size(), after.size());
    // Each mark in pixels (y down), grown by 2 pixels and by two samples of the pictures (two
    // points at 64 points for 32 samples).
    QList<QRect> allowed;
    // The y axis is turned over: the mark at (95, 595), 40 points square, begins at pixel row 792
    // - 595 - 40 = 157. Grown by 6 on each side it covers 52 x 52 pixels from (89, 151).
    for (const QRectF& r : rects)
        allowed.append(QRectF(r.x(), 792 - r.y() - r.height(), r.width(), r.height()).toAlignedRect().adjusted(-6, -6, 6, 6));
    int outside = 0, inside = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y))
                continue;
            const bool in = std::any_of(allowed.begin(), allowed.end(), [&](const QRect& r) { return r.contains(x, y); });
            ++(in ? inside : outside);
        }
    }
    EXPECT_EQ(outside, 0);
    // Guards against a comparison that passes because nothing was redacted, or because both images
    // were drawn from the same content.
    EXPECT_GT(inside, 0);
}

} // namespace
