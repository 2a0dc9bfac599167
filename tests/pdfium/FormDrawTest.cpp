// Widgets of a form whose appearance streams are out of date (/NeedAppearances true): text fields,
// combo and list boxes are drawn from their values, in their /DA size and colour, and the document
// is not changed by the drawing.

#include "EditSupport.h"
#include "FixtureBuilder.h"
#include "LayerSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QRect>

using namespace LayerTest;

namespace {

struct FormCloser {
    void operator()(FPDF_FORMHANDLE f) const { FPDFDOC_ExitFormFillEnvironment(f); }
};
using FormPtr = std::unique_ptr<LForm, FormCloser>;

// Every widget's stored appearance is a solid black box: wherever it is drawn, the whole
// rectangle is dark.
const Fixture::Stream kStale{"/Type /XObject /Subtype /Form /BBox [0 0 400 100] /Resources << >>",
                             "0 g 0 0 400 100 re f"};

// The widgets, each in its own band of the page (PDF space, y up).
struct Widget {
    const char* name;
    QByteArray dict;        // without /Rect, /AP and /F
    int flags = 4;          // /F
    QRect rect;             // x, y (bottom), width, height
};

const Widget kWidgets[] = {
    {"red 20 pt text", "/FT /Tx /T (a) /V (Hi) /DA (/Helv 20 Tf 1 0 0 rg)", 4, {50, 700, 200, 30}},
    {"8 pt text", "/FT /Tx /T (b) /V (Hi) /DA (/Helv 8 Tf 0 g)", 4, {300, 700, 200, 30}},
    {"empty text", "/FT /Tx /T (c) /DA (/Helv 12 Tf 0 g)", 4, {50, 640, 200, 30}},
    {"combo shows the label", "/FT /Ch /Ff 131072 /T (d) /V (l) /Opt [[(l) (Large)] [(s) (Small)]] /DA (/Helv 12 Tf 0 g)",
     4, {300, 640, 200, 30}},
    {"list box", "/FT /Ch /T (e) /Opt [(One) (Two) (Three)] /I [1] /V (Two) /DA (/Helv 10 Tf 0 g)", 4,
     {50, 520, 200, 60}},
    {"multi-line", "/FT /Tx /T (f) /Ff 4096 /V (Top\\rBottom) /DA (/Helv 10 Tf 0 g)", 4, {300, 520, 200, 60}},
    {"hidden text", "/FT /Tx /T (g) /V (Hi) /DA (/Helv 12 Tf 0 g)", 6, {50, 460, 200, 30}},
    {"check box keeps its appearance", "/FT /Btn /T (h) /V /Off /AS /Off", 4, {300, 460, 30, 30}},
};

QByteArray formFile(bool needAppearances)
{
    Fixture::Doc doc;
    doc.pages = {Fixture::Page{}};
    doc.streams = {kStale};
    for (const Widget& w : kWidgets) {
        const QRect& r = w.rect;
        QByteArray ap = "<< /N {{stream:0}} >>";
        if (QByteArray(w.dict).contains("/Btn"))
            ap = "<< /N << /Off {{stream:0}} /On {{stream:0}} >> >>";
        doc.pages[0].annots.append("<< /Subtype /Widget " + w.dict + " /F " + QByteArray::number(w.flags) +
                                   QByteArray(" /Rect [%1 %2 %3 %4] /AP ").replace("%1", QByteArray::number(r.x()))
                                       .replace("%2", QByteArray::number(r.y()))
                                       .replace("%3", QByteArray::number(r.x() + r.width()))
                                       .replace("%4", QByteArray::number(r.y() + r.height())) +
                                   ap + " >>");
    }
    if (needAppearances)
        doc.formExtra = "/NeedAppearances true";
    QString error;
    const QByteArray bytes = Fixture::build(doc, &error);
    EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
    return bytes;
}

// What a widget's rectangle shows at 72 dpi: the dark pixels, the red ones, and the rows and
// columns that hold anything but white.
struct Ink {
    int pixels = 0;
    int dark = 0;
    int red = 0;
    int blue = 0;
    QRect box;              // image coordinates (y down)
    QList<int> rows;        // image rows with ink
};

Ink inkIn(const QImage& image, const QRect& pdfRect)
{
    Ink ink;
    const int top = 792 - pdfRect.y() - pdfRect.height();
    for (int y = top; y < top + pdfRect.height(); ++y) {
        bool any = false;
        for (int x = pdfRect.x(); x < pdfRect.x() + pdfRect.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            ++ink.pixels;
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                continue;
            any = true;
            ink.box |= QRect(x, y, 1, 1);
            if (c.red() < 100 && c.green() < 100 && c.blue() < 100)
                ++ink.dark;
            if (c.red() > 180 && c.green() < 100 && c.blue() < 100)
                ++ink.red;
            if (c.blue() > c.red() + 40 && c.red() < 80)
                ++ink.blue;
        }
        if (any)
            ink.rows.append(y);
    }
    return ink;
}

// The number of separate runs of inked rows (lines of text).
int bands(const QList<int>& rows)
{
    int count = 0;
    for (qsizetype i = 0; i < rows.size(); ++i)
        count += (i == 0 || rows[i] != rows[i - 1] + 1) ? 1 : 0;
    return count;
}

} // namespace

TEST(FormDraw, OutdatedAppearancesAreDrawnFromTheValues)
{
    const QByteArray original = formFile(true);
    Loaded loaded = load(original);
    ASSERT_TRUE(loaded);
    FPDF_FORMFILLINFO info{};
    info.version = 1;
    FormPtr form(FPDFDOC_InitFormFillEnvironment(loaded.get(), &info));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    const QByteArray before = save(loaded.get(), FPDF_NO_INCREMENTAL);
    const QImage shown = render(page.get(), 612, 792, 0, 0, form.get());

    const Ink red20 = inkIn(shown, kWidgets[0].rect);
    EXPECT_GT(red20.red, 20) << "the /DA colour";
    EXPECT_LT(red20.dark + red20.red, red20.pixels / 3) << "the stale black box was drawn";
    // "Hi" stands as high as a capital: 0.72 em of the /DA size.
    EXPECT_NEAR(red20.box.height(), 0.72 * 20, 2);
    const Ink small = inkIn(shown, kWidgets[1].rect);
    EXPECT_NEAR(small.box.height(), 0.72 * 8, 2);
    EXPECT_GT(small.dark, 5);
    // Vertically centred in the box.
    EXPECT_NEAR(red20.box.center().y(), 792 - 715, 3);

    EXPECT_EQ(inkIn(shown, kWidgets[2].rect).box, QRect()) << "an empty field shows nothing";

    // "Large" is much wider than the export value "l".
    EXPECT_GT(inkIn(shown, kWidgets[3].rect).box.width(), 20);

    // The list: three lines, the chosen second one on a bar, the first two lines apart.
    const Ink list = inkIn(shown, kWidgets[4].rect);
    EXPECT_GT(list.blue, 200);
    const QRect& lr = kWidgets[4].rect;
    const int listTop = 792 - lr.y() - lr.height();
    EXPECT_EQ(rgb(shown, lr.x() + lr.width() - 5, listTop + 3) & 0xFF, 0xFFu) << "first line not on the bar";

    EXPECT_EQ(bands(inkIn(shown, kWidgets[5].rect).rows), 2) << "two lines of the multi-line field";
    EXPECT_EQ(inkIn(shown, kWidgets[6].rect).box, QRect()) << "a hidden widget is drawn";
    const Ink check = inkIn(shown, kWidgets[7].rect);
    EXPECT_EQ(check.dark, check.pixels) << "buttons keep their appearance streams";

    // Nothing was written: the same full write, and an incremental save that adds nothing.
    // (A full write makes a new second /ID each time; the rest must stay the same.)
    const QByteArray after = save(loaded.get(), FPDF_NO_INCREMENTAL);
    EXPECT_EQ(after.left(after.lastIndexOf("/ID")), before.left(before.lastIndexOf("/ID")));
    EXPECT_EQ(save(loaded.get(), FPDF_INCREMENTAL), original);
}

// Without the flag the stored appearances are drawn, stale or not.
TEST(FormDraw, StoredAppearancesWithoutTheFlag)
{
    for (bool need : {false, true}) {
        SCOPED_TRACE(need);
        Loaded loaded = load(formFile(need));
        FPDF_FORMFILLINFO info{};
        info.version = 1;
        FormPtr form(FPDFDOC_InitFormFillEnvironment(loaded.get(), &info));
        PagePtr page(FPDF_LoadPage(loaded.get(), 0));
        const Ink ink = inkIn(render(page.get(), 612, 792, 0, 0, form.get()), kWidgets[2].rect);
        EXPECT_EQ(ink.dark == ink.pixels, !need);
    }
}

// A list box from another program whose /I disagrees with its value is drawn with the valued row
// on the bar: here the third of three rows, not the first that the stale /I names.
TEST(FormDraw, TheValuedRowIsOnTheBarOverStaleIndexes)
{
    const QRect r{50, 520, 200, 60};
    Fixture::Doc doc;
    doc.pages = {Fixture::Page{}};
    doc.streams = {kStale};
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Ch /T (city) /Opt [(Bergen) (Trondheim) (Oslo)] /V (Oslo) /I [0] "
                           "/DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 520 250 580] /AP << /N {{stream:0}} >> >>"};
    doc.formExtra = "/NeedAppearances true";
    QString error;
    Loaded loaded = load(Fixture::build(doc, &error));
    ASSERT_TRUE(loaded) << error.toStdString();
    FPDF_FORMFILLINFO info{};
    info.version = 1;
    FormPtr form(FPDFDOC_InitFormFillEnvironment(loaded.get(), &info));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    const QImage shown = render(page.get(), 612, 792, 0, 0, form.get());
    // Down the list's right-hand side, where no text reaches: the rows on the bar.
    const int top = 792 - r.y() - r.height();
    QList<int> onBar;
    for (int y = top; y < top + r.height(); ++y) {
        const QColor c = QColor::fromRgb(rgb(shown, r.x() + r.width() - 5, y));
        if (c.blue() > c.red() + 40 && c.red() < 80)
            onBar.append(y);
    }
    ASSERT_FALSE(onBar.isEmpty());
    EXPECT_EQ(bands(onBar), 1);
    EXPECT_GE(onBar.first(), top + 28) << "the bar starts at " << onBar.first() - top;
}
