// Importing pages: with annotations and form fields, by index and by range text, n-up sheets and
// viewer preferences.

#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "EditSupport.h"
#include "Witness.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace LayerTest;

namespace {

// Twenty pages; page 1 carries a square with its popup, a text field, one button of a radio group
// whose other button is on page 2, and a link to page 0.
Fixture::Doc annotatedDoc()
{
    // Three tokens tie the objects together: {{annot:p:i}}, {{field:i}} and {{page:i}} point at
    // entries of the lists below by index, so inserting or reordering an entry shifts what the
    // others refer to and the indices the test reads.
    Fixture::Doc doc = Fixture::numberedPages(20);
    // Stream 0, a blue square, is the picture of a pressed radio button; stream 1 paints nothing
    // and is the picture for /Off.
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 1 rg 0 0 20 20 re f"},
                   {"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""}};
    // The group lists the button of page 1 first and the one of page 2 second. Deleting and
    // restoring page 1 swaps them, which the test below checks.
    doc.fields = {"<< /FT /Btn /Ff 49152 /T (choice) /V /a /Kids [{{annot:1:3}} {{annot:2:0}}] >>"};
    // The square and its popup point at each other, so a copy has to map both references. The text
    // field is field and widget in one object with its own /T, while the radio button takes its
    // name from its /Parent: two shapes of field that have to be found again in different ways.
    doc.pages[1].annots = {
        "<< /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /NM (square) /Popup {{annot:1:1}} >>",
        "<< /Subtype /Popup /Rect [200 200 300 300] /Parent {{annot:1:0}} >>",
        "<< /Subtype /Widget /FT /Tx /T (name) /V (Ada) /Rect [100 400 300 420] >>",
        "<< /Subtype /Widget /Parent {{field:0}} /AS /a /Rect [100 500 120 520] "
        "/AP << /N << /a {{stream:0}} /Off {{stream:1}} >> >> >>",
        "<< /Subtype /Link /Rect [100 600 200 620] /Dest [{{page:0}} /XYZ null null null] >>",
    };
    // This button has the on state /b and shows /Off, because the group's value is /a.
    doc.pages[2].annots = {"<< /Subtype /Widget /Parent {{field:0}} /AS /Off /Rect [100 500 120 520] "
                           "/AP << /N << /b {{stream:0}} /Off {{stream:1}} >> >> >>"};
    return doc;
}

// QPDF returns names with their slash, so the result compares as "/Square", not "Square".
QString subtype(QPDFObjectHandle annot)
{
    return QString::fromStdString(annot.getKey("/Subtype").getName());
}

// The names of the form's top-level fields, in order.
QStringList topFields(QPDF& pdf)
{
    // A child field is not descended into: a field "inner" below "group" shows up here only as
    // "group".
    QStringList names;
    for (auto& field : pdf.getRoot().getKey("/AcroForm").getKey("/Fields").aitems())
        names << QString::fromStdString(field.getKey("/T").getUTF8Value());
    return names;
}

// Returns the first top-level field with that partial name, or a null object when there is none.
// The null has no object number, so comparing its getObjGen() with that of an indirect object
// fails instead of matching by accident.
QPDFObjectHandle topField(QPDF& pdf, const char* name)
{
    for (auto& field : pdf.getRoot().getKey("/AcroForm").getKey("/Fields").aitems()) {
        if (field.getKey("/T").getUTF8Value() == name)
            return field;
    }
    return QPDFObjectHandle::newNull();
}

} // namespace

// Follows one page through a round trip: copy out, delete, check the form in between, copy back,
// then check the saved file with qpdf for structure, links between annotations and field
// membership.
TEST(Import, DeletedPageComesBackWithItsAnnotationsAndFields)
{
    const QByteArray original = Fixture::build(annotatedDoc());
    Loaded loaded = load(original);
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT doc = loaded.get();

    // What deleting and restoring a page does: a copy into a hidden document, and back.
    DocPtr removed(FPDF_CreateNewDocument());
    // Indices count from 0, so this is the page that carries the text "Page 2".
    const int page1 = 1;
    // The copy has to be made before the deletion: afterwards the hidden document is the only
    // place the page is taken from.
    ASSERT_TRUE(FPDF_ImportPagesByIndex(removed.get(), doc, &page1, 1, 0));
    FPDFPage_Delete(doc, 1);
    {
        // The page's fields left the form with it; the radio group kept its other button.
        const QByteArray bytes = save(doc, FPDF_NO_INCREMENTAL);
        // The QPDF reads from the buffer above, which is declared first and therefore destroyed
        // last.
        QPDF deleted;
        deleted.processMemoryFile("deleted", bytes.constData(), size_t(bytes.size()));
        // "name" had its only widget on the deleted page and is gone; "choice" still has a button
        // on page 2 and stays.
        EXPECT_EQ(topFields(deleted), (QStringList{"choice"}));
        QPDFObjectHandle kids = topField(deleted, "choice").getKey("/Kids");
        ASSERT_EQ(kids.getArrayNItems(), 1);
        EXPECT_EQ(kids.getArrayItem(0).getKey("/AS").getName(), "/Off");  // the button of page 2
    }
    // In the hidden document the page is the only one, at index 0; the last argument puts it back
    // at index 1 of the original.
    const int first = 0;
    ASSERT_TRUE(FPDF_ImportPagesByIndex(doc, removed.get(), &first, 1, 1));
    ASSERT_EQ(FPDF_GetPageCount(doc), 20);

    QTemporaryDir dir;
    const QString path = writeFile(dir, "restored.pdf", save(doc, FPDF_NO_INCREMENTAL));
    QString report;
    ASSERT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    EXPECT_TRUE(Witness::pdfToText(path, 2).contains(QLatin1String("Page 2")));

    QPDF pdf;
    pdf.processFile(path.toUtf8().constData());
    QPDF before;
    before.processMemoryFile("original", original.constData(), size_t(original.size()));
    // Only the page's own objects came along, not the other nineteen pages.
    EXPECT_LE(pdf.getAllObjects().size(), before.getAllObjects().size() + 12);

    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QPDFObjectHandle page = pages.at(1).getObjectHandle();
    QPDFObjectHandle annots = page.getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 5);
    QStringList subtypes;
    for (auto& annot : annots.aitems()) {
        subtypes << subtype(annot);
        // A copied annotation has to name the copied page; a /P left pointing at the deleted page
        // would differ in object number.
        EXPECT_EQ(annot.getKey("/P").getObjGen(), page.getObjGen()) << qPrintable(subtype(annot));
    }
    EXPECT_EQ(subtypes, (QStringList{"/Square", "/Popup", "/Widget", "/Widget", "/Link"}));
    // Square and popup have to point at each other's copies, in both directions, which only object
    // numbers can show.
    EXPECT_EQ(annots.getArrayItem(0).getKey("/Popup").getObjGen(), annots.getArrayItem(1).getObjGen());
    EXPECT_EQ(annots.getArrayItem(1).getKey("/Parent").getObjGen(), annots.getArrayItem(0).getObjGen());
    EXPECT_TRUE(annots.getArrayItem(4).getKey("/Dest").getArrayItem(0).isNull());  // page 0 did not come along

    // The fields of the restored widgets are in the form, each name once: the restored radio
    // button is back in the group that kept the button of page 2.
    QPDFObjectHandle text = annots.getArrayItem(2);
    // The radio widget has no name of its own, so its field is reached through /Parent; the text
    // widget is itself the field.
    QPDFObjectHandle radio = annots.getArrayItem(3).getKey("/Parent");
    QStringList names = topFields(pdf);
    // Sorting leaves open where in /Fields a restored field is put; only the set of names and the
    // absence of duplicates count.
    names.sort();
    EXPECT_EQ(names, (QStringList{"choice", "name"}));
    // The entry in the form and the annotation on the page must be one and the same object, not
    // two copies with equal contents.
    EXPECT_EQ(topField(pdf, "name").getObjGen(), text.getObjGen());
    EXPECT_EQ(topField(pdf, "choice").getObjGen(), radio.getObjGen());
    EXPECT_EQ(text.getKey("/V").getUTF8Value(), "Ada");
    QPDFObjectHandle buttons = radio.getKey("/Kids");
    ASSERT_EQ(buttons.getArrayNItems(), 2);
    QPDFObjectHandle other = pages.at(2).getObjectHandle().getKey("/Annots").getArrayItem(0);
    // The button that stayed comes first and the restored one is appended, the reverse of the
    // order in the original file.
    EXPECT_EQ(buttons.getArrayItem(0).getObjGen(), other.getObjGen());
    EXPECT_EQ(buttons.getArrayItem(1).getObjGen(), annots.getArrayItem(3).getObjGen());
    // Both buttons share one parent, so pressing one can still release the other.
    EXPECT_EQ(other.getKey("/Parent").getObjGen(), radio.getObjGen());
    // The group's value still names the on state of the restored button.
    EXPECT_EQ(radio.getKey("/V").getName(), "/a");
}

// Covers three ways a field can lose widgets with a page: a nested field whose parent becomes
// empty too, a field merged with its widget, and a field that keeps a widget on another page.
// Importing the copy then has to undo each of them.
TEST(Import, DeletingAPageTakesItsWidgetsOutOfTheForm)
{
    // Page 0 holds the only widget of group.inner, the lone field "solo" and one of the two
    // widgets of "address"; page 2 holds the field "keep".
    Fixture::Doc fixture = Fixture::numberedPages(3);
    // Entry 1 is the child of entry 0, so the first chain runs group, inner, widget. Entry 2 has a
    // widget on page 0 and another on page 1.
    fixture.fields = {"<< /T (group) /Kids [{{field:1}}] >>",
                      "<< /T (inner) /FT /Tx /Parent {{field:0}} /Kids [{{annot:0:0}}] >>",
                      "<< /T (address) /FT /Tx /V (Elm) /Kids [{{annot:0:1}} {{annot:1:0}}] >>"};
    // The third widget carries /FT and /T itself and is thus its own field; the first two only
    // lead to one through /Parent.
    fixture.pages[0].annots = {"<< /Subtype /Widget /Parent {{field:1}} /Rect [100 100 200 120] >>",
                               "<< /Subtype /Widget /Parent {{field:2}} /Rect [100 200 200 220] >>",
                               "<< /Subtype /Widget /FT /Tx /T (solo) /Rect [100 300 200 320] >>"};
    fixture.pages[1].annots = {"<< /Subtype /Widget /Parent {{field:2}} /Rect [100 200 200 220] >>"};
    fixture.pages[2].annots = {"<< /Subtype /Widget /FT /Tx /T (keep) /Rect [100 300 200 320] >>"};
    Loaded loaded = load(Fixture::build(fixture));
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT doc = loaded.get();
    DocPtr removed(FPDF_CreateNewDocument());
    const int page0 = 0;
    ASSERT_TRUE(FPDF_ImportPagesByIndex(removed.get(), doc, &page0, 1, 0));
    FPDFPage_Delete(doc, 0);

    // QPDF reads the bytes in place: they live as long as the QPDF.
    auto reread = [](FPDF_DOCUMENT d, QPDF& pdf, QByteArray& bytes) {
        bytes = save(d, FPDF_NO_INCREMENTAL);
        pdf.processMemoryFile("saved", bytes.constData(), size_t(bytes.size()));
    };
    // The buffer is declared before the QPDF that reads it, so it is destroyed after it. The
    // restored pair below keeps the same order.
    QByteArray deletedBytes;
    QPDF deleted;
    reread(doc, deleted, deletedBytes);
    // "inner" lost its only widget, and "group" then had no child left, so the whole branch is
    // gone, as is "solo". This list is compared unsorted: the fields that remain keep their order.
    EXPECT_EQ(topFields(deleted), (QStringList{"address", "keep"}));
    EXPECT_EQ(topField(deleted, "address").getKey("/Kids").getArrayNItems(), 1);

    // page0 gives the index in the hidden document, and the last argument inserts the page at the
    // front again.
    ASSERT_TRUE(FPDF_ImportPagesByIndex(doc, removed.get(), &page0, 1, 0));
    QByteArray restoredBytes;
    QPDF restored;
    reread(doc, restored, restoredBytes);
    QStringList names = topFields(restored);
    names.sort();
    EXPECT_EQ(names, (QStringList{"address", "group", "keep", "solo"}));
    QPDFObjectHandle address = topField(restored, "address");
    EXPECT_EQ(address.getKey("/V").getUTF8Value(), "Elm");
    QPDFObjectHandle kids = address.getKey("/Kids");
    // The restored widget has to join the "address" that stayed behind. A second field of that
    // name would show up in the list of names above, and a widget tied to it would fail the
    // /Parent check below.
    ASSERT_EQ(kids.getArrayNItems(), 2);
    for (auto& kid : kids.aitems())
        EXPECT_EQ(kid.getKey("/Parent").getObjGen(), address.getObjGen());
    // The branch comes back with both levels, not as a lone field "inner" at the top.
    QPDFObjectHandle inner = topField(restored, "group").getKey("/Kids").getArrayItem(0);
    EXPECT_EQ(inner.getKey("/T").getUTF8Value(), "inner");
    EXPECT_EQ(inner.getKey("/Kids").getArrayNItems(), 1);
}

// Pages are told apart by width alone: source page n is 100 + n wide, and the destination's two
// pages are 150 and 151.
TEST(Import, PagesByIndexKeepOrderAndRepeats)
{
    // `at` is the insertion index in the destination.
    struct Case {
        const char* name;
        QList<int> pages;
        int at;
        bool ok;
        QList<int> order;  // widths of the destination's pages less 100; the destination's own are 50 and 51
    };
    // In the first case source pages 2, 0 and 2 go in before destination page 1, giving 50, 2, 0,
    // 2, 51. An index of -5 acts as 0 and 99 as the end. In {1, 4} page 1 exists and page 4 does
    // not: nothing is imported, so a bad index never leaves half a list behind.
    const Case cases[] = {
        {"in order given, with a repeat", {2, 0, 2}, 1, true, {50, 2, 0, 2, 51}},
        {"at the front", {1}, 0, true, {1, 50, 51}},
        {"index clamped below", {1}, -5, true, {1, 50, 51}},
        {"index clamped above", {3}, 99, true, {50, 51, 3}},
        {"page outside the source", {1, 4}, 0, false, {50, 51}},
        {"negative page", {-1}, 0, false, {50, 51}},
    };
    QByteArray destination = Fixture::build([] {
        Fixture::Doc d;
        for (int w : {150, 151}) {
            Fixture::Page p;
            p.width = w;
            d.pages.append(p);
        }
        return d;
    }());
    Loaded source = load(widthPages(4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh destination, since a successful import changes it.
        Loaded dest = load(destination);
        EXPECT_EQ(bool(FPDF_ImportPagesByIndex(dest.get(), source.get(), c.pages.constData(),
                                               static_cast<unsigned long>(c.pages.size()), c.at)),
                  c.ok);
        EXPECT_EQ(pageOrder(dest.get()), c.order);
    }
    // A null list with a count of 0 stands for the whole source in its own order.
    DocPtr all(FPDF_CreateNewDocument());
    ASSERT_TRUE(FPDF_ImportPagesByIndex(all.get(), source.get(), nullptr, 0, 0));
    EXPECT_EQ(pageOrder(all.get()), (QList<int>{0, 1, 2, 3}));
}

// The text counts pages from 1 while the expected order counts from 0, so "1,3-4" gives 0, 2, 3.
TEST(Import, RangeTextPicksPagesOrFails)
{
    struct Case {
        const char* range;
        bool ok;
        QList<int> order;
    };
    // Spaces around numbers and the dash are accepted, order and repeats are kept ("2-2,2" gives
    // page 1 twice). A null range means every page, but an empty text is an error, as are a range
    // running backwards, one ending past page 4 and an empty part between commas.
    const Case cases[] = {
        {"1,3-4", true, {0, 2, 3}},
        {" 2 - 3 ", true, {1, 2}},
        {"4,1", true, {3, 0}},
        {"2-2,2", true, {1, 1}},
        {nullptr, true, {0, 1, 2, 3}},
        {"5", false, {}},
        {"0", false, {}},
        {"3-2", false, {}},
        {"1,,2", false, {}},
        {"", false, {}},
        {"a", false, {}},
        {"1-", false, {}},
        {"2-5", false, {}},
    };
    Loaded source = load(widthPages(4));
    for (const Case& c : cases) {
        // The null case needs a text of its own for the trace message.
        SCOPED_TRACE(c.range ? c.range : "(null)");
        DocPtr dest(FPDF_CreateNewDocument());
        EXPECT_EQ(bool(FPDF_ImportPages(dest.get(), source.get(), c.range, 0)), c.ok);
        // For a refused range the expected order is empty: the new document must still have no
        // pages.
        EXPECT_EQ(pageOrder(dest.get()), c.order);
    }
}

// The copy is saved from a document without a password, and both tools open it without one, so
// strings and streams must have been decrypted on the way.
TEST(Import, PagesOfAnEncryptedFileComeOutReadable)
{
    Fixture::Doc locked = Fixture::numberedPages(2);
    locked.userPassword = QStringLiteral("secret");
    Loaded source = load(Fixture::build(locked), "secret");
    ASSERT_TRUE(source);
    DocPtr dest(FPDF_CreateNewDocument());
    ASSERT_TRUE(FPDF_ImportPages(dest.get(), source.get(), "2", 0));
    QTemporaryDir dir;
    const QString path = writeFile(dir, "imported.pdf", save(dest.get(), FPDF_NO_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    EXPECT_TRUE(Witness::pdfToText(path).contains(QLatin1String("Page 2")));
}

TEST(Import, NUpScalesCentresAndTurnsPagesUpright)
{
    // A portrait page turned a quarter clockwise: gray, with a black mark at its top left, which
    // the turn shows at the top right. A second page, blue and upright.
    Fixture::Doc doc;
    // In page coordinates the mark covers x 0 to 20 and y 180 to 200, the top left corner before
    // the turn.
    Fixture::Page turned;
    turned.width = 100;
    turned.height = 200;
    turned.rotate = 90;
    turned.content = "0.5 g 0 0 100 200 re f 0 g 0 180 20 20 re f";
    Fixture::Page blue;
    blue.width = 100;
    blue.height = 200;
    blue.content = "0 0 1 rg 0 0 100 200 re f";
    doc.pages = {turned, blue, blue};
    Loaded source = load(Fixture::build(doc));
    ASSERT_TRUE(source);

    // Two cells of 600 x 200 on a sheet of 600 x 400: the turned page (200 x 100 as shown) is
    // scaled by 2 and centred, the upright one scaled by 1 and centred.
    DocPtr sheets(FPDF_ImportNPagesToOne(source.get(), 600, 400, 1, 2));
    ASSERT_TRUE(sheets);
    // Three pages at two to a sheet need a second sheet, which is left half empty.
    EXPECT_EQ(FPDF_GetPageCount(sheets.get()), 2);
    PagePtr sheet(FPDF_LoadPage(sheets.get(), 0));
    // One pixel for each point, so the sample positions below are points measured from the sheet's
    // top left corner.
    const QImage image = render(sheet.get(), 600, 400);
    constexpr unsigned kWhite = 0xFFFFFF, kBlack = 0x000000, kGray = 0x7F7F7F, kBlue = 0x0000FF;
    // The turned page fits its cell by min(600/200, 200/100) = 2 and covers x 100 to 500, y 0 to
    // 200, with the mark at x 460 to 500, y 0 to 40. The blue page fits by min(600/100, 200/200) =
    // 1 and covers x 250 to 350, y 200 to 400. The white samples lie 10 pixels outside those
    // edges.
    const struct {
        int x, y;
        unsigned color;
    } samples[] = {
        {480, 20, kBlack}, {120, 20, kGray}, {480, 180, kGray}, {90, 100, kWhite}, {510, 100, kWhite},
        {300, 300, kBlue}, {240, 300, kWhite}, {360, 300, kWhite},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(s.x).arg(s.y).toStdString());
        const unsigned got = rgb(image, s.x, s.y);
        // Half gray is 127.5 of 255, so it may round either way; one channel with a tolerance of 2
        // is enough.
        if (s.color == kGray)
            EXPECT_NEAR(int(got & 0xFF), 0x7F, 2);
        else
            EXPECT_EQ(got, s.color);
    }

    QTemporaryDir dir;
    const QString path = writeFile(dir, "nup.pdf", save(sheets.get(), FPDF_NO_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Page size")), QStringLiteral("600 x 400 pts"));

    // A sheet without width and a grid without columns give no document at all.
    EXPECT_EQ(FPDF_ImportNPagesToOne(source.get(), 0, 400, 1, 2), nullptr);
    EXPECT_EQ(FPDF_ImportNPagesToOne(source.get(), 600, 400, 0, 2), nullptr);
}

TEST(Import, ViewerPreferencesAreCopied)
{
    Fixture::Doc withPrefs = Fixture::numberedPages(1);
    // One boolean and one name, so that both kinds of value are seen to survive the copy.
    withPrefs.catalogExtra = "/ViewerPreferences << /HideToolbar true /Direction /R2L >>";
    Loaded source = load(Fixture::build(withPrefs));
    DocPtr dest(FPDF_CreateNewDocument());
    ASSERT_TRUE(FPDF_ImportPages(dest.get(), source.get(), nullptr, 0));
    ASSERT_TRUE(FPDF_CopyViewerPreferences(dest.get(), source.get()));
    QPDF pdf;
    const QByteArray saved = save(dest.get(), FPDF_NO_INCREMENTAL);
    pdf.processMemoryFile("saved", saved.constData(), size_t(saved.size()));
    QPDFObjectHandle prefs = pdf.getRoot().getKey("/ViewerPreferences");
    EXPECT_TRUE(prefs.getKey("/HideToolbar").getBoolValue());
    EXPECT_EQ(prefs.getKey("/Direction").getName(), "/R2L");

    // A source without the entry is reported as false, though the call has two valid documents.
    Loaded bare = load(Fixture::build(Fixture::numberedPages(1)));
    EXPECT_FALSE(FPDF_CopyViewerPreferences(dest.get(), bare.get()));
}
