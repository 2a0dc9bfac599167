// Annotations, read side: the /Annots entries, subtypes, flags and links.

#include "FixtureBuilder.h"
#include "LayerSupport.h"

#include <gtest/gtest.h>

using namespace LayerTest;

namespace {

// Lets a unique_ptr close the annotation handle at the end of its scope. unique_ptr skips the
// deleter for a null handle, and an AnnotPtr declared after its PagePtr is destroyed first, so the
// page is still open when the annotation closes.
struct AnnotCloser {
    void operator()(FPDF_ANNOTATION a) const { FPDFPage_CloseAnnot(a); }
};
using AnnotPtr = std::unique_ptr<LAnnot, AnnotCloser>;

} // namespace

TEST(Annotations, EntriesSubtypesAndLinks)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    // The order matters: {{annot:0:3}} and {{annot:0:2}} name entries of page 0 by index, so the
    // Text entry at 2 and the Popup at 3 refer to each other, and the subtypes below follow the
    // same order.
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [0 0 10 10] /Dest [{{page:1}} /Fit] >>",
        "<< /Subtype /Link /Rect [0 20 10 30] /A << /S /URI /URI (https://example.org) >> >>",
        "<< /Subtype /Text /Rect [0 40 10 50] /Popup {{annot:0:3}} /F 4 >>",
        "<< /Subtype /Popup /Rect [20 40 80 90] /Parent {{annot:0:2}} >>",
        "<< /Subtype /Widget /FT /Btn /T (box) /Rect [0 60 10 70] >>",
        "<< /Subtype /Redact /Rect [0 80 10 90] >>",
        "<< /Subtype /SomethingNew /Rect [0 100 10 110] >>",
    };
    Loaded loaded = load(Fixture::build(doc));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    const int subtypes[] = {FPDF_ANNOT_LINK,  FPDF_ANNOT_LINK,   FPDF_ANNOT_TEXT,    FPDF_ANNOT_POPUP,
                            FPDF_ANNOT_WIDGET, FPDF_ANNOT_REDACT, FPDF_ANNOT_UNKNOWN};
    ASSERT_EQ(FPDFPage_GetAnnotCount(page.get()), int(std::size(subtypes)));
    for (int i = 0; i < int(std::size(subtypes)); ++i) {
        SCOPED_TRACE(i);
        AnnotPtr annot(FPDFPage_GetAnnot(page.get(), i));
        ASSERT_TRUE(annot);
        EXPECT_EQ(FPDFAnnot_GetSubtype(annot.get()), subtypes[i]);
        EXPECT_EQ(FPDFAnnot_GetLink(annot.get()) != nullptr, subtypes[i] == FPDF_ANNOT_LINK);
    }
    EXPECT_EQ(FPDFPage_GetAnnot(page.get(), int(std::size(subtypes))), nullptr);

    AnnotPtr first(FPDFPage_GetAnnot(page.get(), 0));
    FPDF_LINK link = FPDFAnnot_GetLink(first.get());
    // The two links are opposites: the first has a destination, page index 1, and no action; the
    // second has a URI action and no destination.
    EXPECT_EQ(FPDFDest_GetDestPageIndex(loaded.get(), FPDFLink_GetDest(loaded.get(), link)), 1);
    EXPECT_EQ(FPDFLink_GetAction(link), nullptr);
    AnnotPtr second(FPDFPage_GetAnnot(page.get(), 1));
    FPDF_LINK uriLink = FPDFAnnot_GetLink(second.get());
    EXPECT_EQ(FPDFLink_GetDest(loaded.get(), uriLink), nullptr);
    EXPECT_EQ(FPDFAction_GetType(FPDFLink_GetAction(uriLink)), unsigned(PDFACTION_URI));

    AnnotPtr comment(FPDFPage_GetAnnot(page.get(), 2));
    // /F 4 is bit 3 of the flags, the print flag.
    EXPECT_EQ(FPDFAnnot_GetFlags(comment.get()), FPDF_ANNOT_FLAG_PRINT);
}

// Print rendering hides annotations for a moment by flag and then puts the flags back.
TEST(Annotations, FlagsSetForAMomentChangeWhatIsDrawn)
{
    Fixture::Doc doc;
    Fixture::Page p;
    // The appearance's 100 by 100 box has the size of /Rect, so it is moved without scaling and
    // fills 100 to 200 both ways.
    p.annots = {"<< /Subtype /Square /Rect [100 100 200 200] /F 4 /AP << /N {{stream:0}} >> >>"};
    doc.pages.append(p);
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 1 0 rg 0 0 100 100 re f\n"}};
    Loaded loaded = load(Fixture::build(doc));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    AnnotPtr annot(FPDFPage_GetAnnot(page.get(), 0));
    ASSERT_TRUE(annot);

    const unsigned green = 0x00FF00;
    // Rows count from the top: row 642 of 792 is 150 points above the bottom, so the pixel lies in
    // the middle of the square.
    EXPECT_EQ(rgb(render(page.get(), 612, 792, 0, FPDF_ANNOT | FPDF_PRINTING), 150, 642), green);
    // The call replaces the whole flag word, so the print flag must be passed again beside the
    // hidden one.
    ASSERT_TRUE(FPDFAnnot_SetFlags(annot.get(), FPDF_ANNOT_FLAG_PRINT | FPDF_ANNOT_FLAG_HIDDEN));
    EXPECT_EQ(rgb(render(page.get(), 612, 792, 0, FPDF_ANNOT | FPDF_PRINTING), 150, 642), 0xFFFFFFu);
    ASSERT_TRUE(FPDFAnnot_SetFlags(annot.get(), FPDF_ANNOT_FLAG_PRINT));
    EXPECT_EQ(FPDFAnnot_GetFlags(annot.get()), FPDF_ANNOT_FLAG_PRINT);
    EXPECT_EQ(rgb(render(page.get(), 612, 792, 0, FPDF_ANNOT | FPDF_PRINTING), 150, 642), green);
}
