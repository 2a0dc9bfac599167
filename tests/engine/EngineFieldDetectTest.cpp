// Finding fields on flat forms: boxes and lines drawn as page content become text fields and check
// boxes inside them, named after the words beside them, in reading order, on turned pages and
// pages whose media box does not start at 0, 0 too; another renderer shows the added fields in
// their boxes.

#include "EditTestUtil.h"

#include "FlatForm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

using namespace EditTest;

namespace {

QString n(double v)
{
    return QString::number(std::round(v * 100) / 100, 'g', 8);
}

// "type|name|x,y,w,h" and "|multi" for a multi-line text field.
QString describe(const FieldDef& d)
{
    return QStringLiteral("%1|%2|%3,%4,%5,%6%7")
        .arg(d.type)
        .arg(d.name, n(d.rect.x()), n(d.rect.y()), n(d.rect.width()), n(d.rect.height()),
             d.multiline ? QStringLiteral("|multi") : QString());
}

QStringList described(const QList<FieldDef>& defs)
{
    QStringList out;
    for (const FieldDef& d : defs)
        out << describe(d);
    return out;
}

struct Case {
    const char* what;
    std::function<void(Fixture::Page&)> draw;
    QStringList expected;
};

class FieldDetect : public OpenedDocs {};

TEST_F(FieldDetect, BoxesAndLinesOfFlatFormsBecomeFields)
{
    using namespace FlatForm;
    const QList<Case> cases = {
        {"a wide box: a text field inside its lines",
         [](Fixture::Page& p) { box(p, {100, 100, 100, 20}); },
         {"6||101,101.5,98,17"}},
        {"a tall box: a multi-line text field",
         [](Fixture::Page& p) { box(p, {100, 100, 100, 80}); },
         {"6||101,101.5,98,77|multi"}},
        {"a small square: a check box over the whole box, named by three words on its right",
         [](Fixture::Page& p) {
             box(p, {100, 100, 10, 10});
             label(p, 114, 108, QStringLiteral("Married filing jointly today"));
         },
         {"2|Married filing jointly|100,100,10,10"}},
        {"a box with a word inside: no field in it (its top line is an underline)",
         [](Fixture::Page& p) {
             box(p, {100, 100, 100, 20});
             label(p, 110, 114, QStringLiteral("Inside"));
         },
         {"6||100,82,100,17.5"}},
        {"a box with dark marks inside: no field in it (its top line is an underline)",
         [](Fixture::Page& p) {
             box(p, {100, 100, 100, 20});
             for (int i = 0; i < 6; ++i)
                 p.content += bar(p, 110 + 14 * i, 106, 6, 6);
         },
         {"6||100,82,100,17.5"}},
        {"two boxes on a shared line: the line closes the upper box only",
         [](Fixture::Page& p) {
             box(p, {100, 100, 100, 20});
             box(p, {100, 119, 100, 20});
         },
         {"6||101,101.5,98,17", "6||100,120,100,17.5"}},
        {"a line with a label on its left: a field above it",
         [](Fixture::Page& p) {
             line(p, 150, 200, 100);
             label(p, 100, 198, QStringLiteral("Name:"));
         },
         {"6|Name|150,182,100,17.5"}},
        {"a filled bar and a box of short runs: nothing",
         [](Fixture::Page& p) {
             p.content += bar(p, 100, 100, 100, 3);
             box(p, {100, 200, 6, 6});
             box(p, {100, 300, 100, 20}, 3);
         },
         {}},
        {"centres within 6 points chain into one row, ordered left to right; rows top to bottom",
         [](Fixture::Page& p) {
             box(p, {300, 100, 30, 20});
             box(p, {200, 105, 30, 20});
             box(p, {100, 110, 30, 20});
             box(p, {50, 200, 30, 20});
         },
         {"6||101,111.5,28,17", "6||201,106.5,28,17", "6||301,101.5,28,17", "6||51,201.5,28,17"}},
    };
    Fixture::Doc doc;
    for (const Case& c : cases) {
        Fixture::Page page = blankPage();
        c.draw(page);
        doc.pages.append(page);
    }
    const int id = openDoc(doc);
    ASSERT_GT(id, 0);
    for (int i = 0; i < cases.size(); ++i) {
        const QList<FieldDef> found = engine.detectFields(id, i);
        EXPECT_EQ(described(found).join(u';').toStdString(), cases.at(i).expected.join(u';').toStdString())
            << cases.at(i).what;
        for (const FieldDef& d : found) {
            EXPECT_EQ(d.page, i);
            EXPECT_EQ(d.widget, -1);
        }
    }
    EXPECT_TRUE(engine.detectFields(id, int(cases.size())).isEmpty()) << "a page that does not exist";
    EXPECT_TRUE(engine.detectFields(id + 100, 0).isEmpty()) << "an unknown document";
}

TEST_F(FieldDetect, APageUnderOnePointFindsNothing)
{
    Fixture::Doc doc;
    Fixture::Page page = FlatForm::blankPage();
    page.width = 0.5;
    page.height = 0.5;
    page.content = "0 g 0 0 0.5 0.5 re f\n";
    doc.pages = {page};
    const int id = openDoc(doc);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(engine.detectFields(id, 0).isEmpty());
}

// A page ruled with about 20,000 short hairlines, a row every 2 points: more lines than pairing
// may compare, none of them part of a box.
TEST_F(FieldDetect, ARuledPageFinishes)
{
    Fixture::Page ruled = FlatForm::blankPage();
    int hairlines = 0;
    for (int row = 0; row < 411; ++row) {
        for (int i = 0; i < 49; ++i, ++hairlines)
            ruled.content += "0 g " + FlatForm::num(6 + 12 * i) + ' ' + FlatForm::num(10 + 2 * row) + " 8 0.5 re f\n";
    }
    ASSERT_GE(hairlines, 20000);
    Fixture::Page plain = FlatForm::blankPage();
    FlatForm::box(plain, {100, 100, 100, 20});
    Fixture::Doc doc;
    doc.pages = {ruled, plain};
    const int id = openDoc(doc);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(engine.detectFields(id, 0).isEmpty());
    EXPECT_EQ(engine.detectFields(id, 1).size(), 1);
}

// The smallest rectangle around the pixels of `color`.
QRect extentOf(const QImage& image, QRgb color)
{
    QRect extent;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF))
                extent |= QRect(x, y, 1, 1);
        }
    }
    return extent;
}

// The same form on an unturned page, a page turned by a quarter (/Rotate 90) and a page whose
// media box starts at 100, 100: the proposals lie over the boxes as the page shows them, and
// pdftoppm draws the added fields (given a fill for the check) inside the boxes.
TEST_F(FieldDetect, ProposalsLieOverTheBoxesOfTheShownPage)
{
    if (Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-v")}).exitCode < 0)
        GTEST_SKIP() << "pdftoppm is not installed (scripts/setup installs it)";
    const QRectF wide(100, 100, 100, 20);
    const QRectF square(300, 100, 10, 10);
    Fixture::Page plain = FlatForm::blankPage();
    FlatForm::box(plain, wide);
    FlatForm::box(plain, square);
    Fixture::Page turned = plain;
    turned.rotate = 90;
    Fixture::Page moved = plain;
    moved.mediaBox = false;
    moved.extra = "/MediaBox [100 100 712 892]";
    moved.content = "q 1 0 0 1 100 100 cm\n" + plain.content + "Q\n";
    Fixture::Doc doc;
    doc.pages = {plain, turned, moved};
    const int id = openDoc(doc);
    ASSERT_GT(id, 0);

    // Where the boxes show: on the turned page a point (x, y) of the unturned page shows at
    // (792 - y, x).
    const auto shown = [](int page, const QRectF& r) {
        return page == 1 ? QRectF(792 - r.bottom(), r.x(), r.height(), r.width()) : r;
    };
    QList<FieldDef> all;
    for (int page = 0; page < 3; ++page) {
        const QList<FieldDef> found = engine.detectFields(id, page);
        ASSERT_EQ(found.size(), 2) << page;
        for (const FieldDef& d : found) {
            const QRectF outer = shown(page, d.type == FieldDef::CheckBox ? square : wide);
            EXPECT_TRUE(outer.contains(d.rect)) << page << ' ' << describe(d).toStdString();
            EXPECT_GT(d.rect.width() * d.rect.height(), 0.75 * outer.width() * outer.height())
                << page << ' ' << describe(d).toStdString();
            FieldDef filled = d;
            filled.name = QStringLiteral("f%1_%2").arg(page).arg(all.size());
            filled.fillColor = d.type == FieldDef::CheckBox ? QColor(0, 0, 255) : QColor(255, 0, 0);
            all.append(filled);
        }
    }
    ASSERT_TRUE(engine.addFields(id, all).ok);
    const QString saved = savedCopy(engine, id, dir, QStringLiteral("added.pdf"));
    ASSERT_FALSE(saved.isEmpty());
    for (int page = 0; page < 3; ++page) {
        const QImage image = renderPage(saved, page + 1, dir.filePath(QStringLiteral("page%1").arg(page)));
        ASSERT_FALSE(image.isNull()) << page;
        // pdftoppm draws the crop box, which is the media box here: the shown page at 72 dpi.
        for (const auto& [color, outer] : {std::pair{qRgb(255, 0, 0), wide}, std::pair{qRgb(0, 0, 255), square}}) {
            const QRect drawn = extentOf(image, color);
            const QRectF within = shown(page, outer).adjusted(-1, -1, 1, 1);
            EXPECT_FALSE(drawn.isEmpty()) << page;
            EXPECT_TRUE(within.contains(QRectF(drawn)))
                << page << ' ' << drawn.x() << ',' << drawn.y() << ' ' << drawn.width() << 'x' << drawn.height();
        }
    }
}

} // namespace
