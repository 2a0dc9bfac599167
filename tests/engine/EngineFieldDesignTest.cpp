// The form-preparation front of the engine: field records mapped between the page as shown and
// PDF space, fields added, changed, deleted, ordered and pictured as undoable edits, and barcodes
// drawn in place and read back by zxing.

#include "EditTestUtil.h"

#include "BarcodeReader.h"
#include "Log.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace EngineTest;
using namespace EditTest;

namespace {

// The tolerance in points, 0.0625, for rectangles that have been converted between the shown page
// and PDF space.
constexpr double kGrid = 1.0 / 16;

// Five pages whose /MediaBox starts at (30, 40): turned by 0, 90, 180 and 270 degrees, and a
// last one unturned with a link.
QByteArray turnedPages()
{
    // The first four pages get 0, 90, 180 and 270 degrees from their index; the fifth keeps the
    // default.
    Fixture::Doc doc = Fixture::numberedPages(5);
    for (int i = 0; i < 4; ++i)
        doc.pages[i].rotate = 90 * i;
    // The link takes annotation index 0 on the last page, so the first field added there has
    // widget index 1.
    doc.pages[4].annots = {"<< /Subtype /Link /Rect [40 50 60 70] >>"};
    QPDF pdf;
    const QByteArray built = Fixture::build(doc);
    // qpdf reads from this memory without copying it, so built must stay alive and unchanged until
    // the writer has finished.
    pdf.processMemoryFile("fixture", built.constData(), size_t(built.size()));
    // The box is still 612 x 792 points, but its corner is no longer at the origin. A conversion
    // that forgets the corner is off by 30 and 40 points, far beyond the tolerance.
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages())
        page.getObjectHandle().replaceKey("/MediaBox", QPDFObjectHandle::parse("[30 40 642 832]"));
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    // The bytes are copied out, because the buffer is released when this function returns.
    return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
}

// Sets only what the tests vary; the other members keep the defaults of FieldDef.
FieldDef record(int type, const QString& name, int page, QRectF rect)
{
    FieldDef d;
    d.type = type;
    d.name = name;
    d.page = page;
    d.rect = rect;
    return d;
}

void expectNearRect(const QRectF& a, const QRectF& b, double precision)
{
    EXPECT_NEAR(a.x(), b.x(), precision);
    EXPECT_NEAR(a.y(), b.y(), precision);
    EXPECT_NEAR(a.width(), b.width(), precision);
    EXPECT_NEAR(a.height(), b.height(), precision);
}

// The open document's objects as qpdf reads them.
class Seen {
public:
    // Takes the document's bytes at this moment. Edits made later do not show, so tests build a
    // new one after each change they want to look at.
    Seen(PdfEngine& engine, int id) : m_bytes(currentFile(engine, id))
    {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("seen", m_bytes.constData(), size_t(m_bytes.size()));
    }
    // Both numbers count from zero, and the index runs over all annotations of the page, links
    // included.
    QPDFObjectHandle annot(int page, int index)
    {
        return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page)).getObjectHandle().getKey("/Annots").getArrayItem(index);
    }
    QPDF pdf;

private:
    // pdf reads objects from these bytes when they are asked for, so they are kept as a member
    // beside it.
    QByteArray m_bytes;
};

class FieldDesign : public ::testing::Test {
protected:
    // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions returning
    // void. A failed open is reported and its id returned all the same.
    int openDoc(const QByteArray& bytes)
    {
        const DocInfo info = engine.open(writeFile(dir, QStringLiteral("doc%1.pdf").arg(++opened), bytes), {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // The page's records as "name type x y w h", rectangles rounded to whole points.
    QStringList state(int id, int page = 4)
    {
        // The first number is the widget index, so a changed order shows as well as a changed
        // rectangle. Rounding hides the small differences that converting to PDF space and back
        // may leave.
        QStringList out;
        for (const FieldDef& d : engine.fieldDefs(id, page))
            out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                       .arg(d.widget)
                       .arg(d.name)
                       .arg(d.type)
                       .arg(std::lround(d.rect.x()))
                       .arg(std::lround(d.rect.y()))
                       .arg(std::lround(d.rect.width()))
                       .arg(std::lround(d.rect.height()));
        return out;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int opened = 0;
};

TEST_F(FieldDesign, RectanglesGoToPdfSpaceAndBackOnTurnedPages)
{
    const int id = openDoc(turnedPages());
    // Measured from the top left of the page as shown, with y running down; the fractions keep the
    // test from passing on whole points alone.
    const QRectF view(50.3, 70.7, 120.2, 30.9);
    QList<FieldDef> defs;
    for (int page = 0; page < 4; ++page)
        defs.append(record(FieldDef::Text, QStringLiteral("f"), page, view));
    // Two odd records join the four pages: one on a page that doesn't exist, and one drawn
    // backwards, with negative width and height.
    defs.append(record(FieldDef::Text, QStringLiteral("absent"), 9, view));
    defs.append(record(FieldDef::Text, QStringLiteral("negative"), 0, QRectF(200, 100, -50, -20)));
    // The last argument gives the direction: true goes from the shown page to PDF space, false
    // comes back.
    const QList<FieldDef> pdf = engine.defsInPageSpace(id, defs, true);
    ASSERT_EQ(pdf.size(), defs.size());
    // Unturned, the page's top is y 832 and its left x 30.
    expectNearRect(pdf[0].rect, QRectF(80.3, 832 - 70.7 - 30.9, 120.2, 30.9), kGrid);
    // Turned a quarter, the displayed width runs up the page from its bottom left.
    expectNearRect(pdf[1].rect, QRectF(30 + 70.7, 40 + 50.3, 30.9, 120.2), kGrid);
    // A record whose page is missing comes through unchanged and is not dropped, so results still
    // match the input by index.
    EXPECT_EQ(pdf[4].rect, view);
    expectNearRect(pdf[5].rect, QRectF(30 + 150, 832 - 100, 50, 20), kGrid);

    const QList<FieldDef> back = engine.defsInPageSpace(id, pdf, false);
    ASSERT_EQ(back.size(), defs.size());
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        expectNearRect(back[page].rect, view, kGrid);
        EXPECT_GT(std::abs(pdf[page].rect.y() - view.y()), 1.0);   // it did move
    }
    EXPECT_EQ(back[4].rect, view);
    // The backwards rectangle stays normalized after the round trip: from (200, 100) by (-50, -20)
    // it has become (150, 80) with size 50 x 20.
    expectNearRect(back[5].rect, QRectF(150, 80, 50, 20), kGrid);
    EXPECT_TRUE(engine.defsInPageSpace(id + 100, defs, true).isEmpty());
}

TEST_F(FieldDesign, AddedFieldsReadBackWhereTheyWereDrawn)
{
    const int id = openDoc(turnedPages());
    // Two buttons share the name pick and so form one group. They differ in export value and
    // place, and only A is checked.
    FieldDef radioA = record(FieldDef::RadioButton, QStringLiteral("pick"), 1, QRectF(100, 300, 20, 20));
    radioA.exportValue = QStringLiteral("A");
    radioA.checked = true;
    FieldDef radioB = radioA;
    radioB.exportValue = QStringLiteral("B");
    radioB.checked = false;
    radioB.rect.moveTop(330);
    const QList<FieldDef> defs{
        record(FieldDef::Text, QStringLiteral("name"), 1, QRectF(72.4, 100.2, 200, 24)),
        record(FieldDef::CheckBox, QStringLiteral("agree"), 1, QRectF(72, 200, 18, 18)),
        radioA,
        radioB,
        record(FieldDef::Text, QStringLiteral("lost"), 7, QRectF(0, 0, 10, 10)),
    };
    // The last record names page 7, which does not exist. It is left out without failing the edit,
    // so five records give four fields.
    const PdfEngine::EditResult added = engine.addFields(id, defs);
    ASSERT_TRUE(added.ok) << added.error.toStdString();
    // One name for each widget made, which is why the group's name appears twice.
    EXPECT_EQ(added.created, (QList<QString>{"name", "agree", "pick", "pick"}));
    EXPECT_GT(added.snapshot, 0);
    // All five pages are reported, although the fields went to page 1 only.
    EXPECT_EQ(added.pages, (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(added.info.id, id);

    // This page had no annotations before, so the widget indexes start at 0 and follow the order
    // of the records.
    const QList<FieldDef> read = engine.fieldDefs(id, 1);
    ASSERT_EQ(read.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].name, defs[i].name);
        EXPECT_EQ(read[i].type, defs[i].type);
        EXPECT_EQ(read[i].widget, i);
        expectNearRect(read[i].rect, defs[i].rect, kGrid);
    }
    // The group's value is the export value of its checked button.
    EXPECT_EQ(read[2].value, QStringLiteral("A"));

    // One snapshot covers the whole call, so restoring it takes all four fields away together.
    ASSERT_TRUE(engine.restoreSnapshot(id, added.snapshot).ok);
    EXPECT_TRUE(engine.fieldDefs(id, 1).isEmpty());

    // Nothing to add still runs the edit; an unknown document gives the default answer.
    const PdfEngine::EditResult none = engine.addFields(id, {});
    EXPECT_TRUE(none.ok) << none.error.toStdString();
    EXPECT_TRUE(none.created.isEmpty());
    const PdfEngine::EditResult unknown = engine.addFields(id + 100, defs);
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.error.isEmpty());
    EXPECT_TRUE(unknown.created.isEmpty());
    EXPECT_TRUE(engine.fieldDefs(id + 100, 1).isEmpty());
}

TEST_F(FieldDesign, EveryEditIsUndone)
{
    const int id = openDoc(turnedPages());
    const FieldDef button = record(FieldDef::PushButton, QStringLiteral("photo"), 4, QRectF(300, 300, 120, 80));
    const QList<FieldDef> defs{
        record(FieldDef::Text, QStringLiteral("form"), 4, QRectF(72, 100, 200, 24)),
        record(FieldDef::Text, QStringLiteral("second"), 4, QRectF(72, 140, 200, 24)),
        button,
    };
    ASSERT_TRUE(engine.addFields(id, defs).ok);
    const QStringList before = state(id);
    ASSERT_EQ(before, (QStringList{"1 form 6 72 100 200 24", "2 second 6 72 140 200 24", "3 photo 1 300 300 120 80"}));

    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // The edit is kept as a function, so it runs only when its turn comes, on the state the case
    // before it has restored.
    struct Case {
        const char* what;
        std::function<PdfEngine::EditResult()> edit;
        QStringList after;
    };
    // Moving by (10, 20) takes the first field from 72, 100 to 82, 120. The deletion also names
    // index 0, the link, which stays: the next field still has index 1. The tab order lists only 3
    // and 2, and the unlisted field follows them. A picture changes nothing that the records show.
    const Case cases[] = {
        {"moved and renamed", [&] {
             FieldDef d = engine.fieldDefs(id, 4).at(0);
             d.rect.translate(10, 20);
             d.name = QStringLiteral("renamed");
             return engine.updateFields(id, {d});
         }, {"1 renamed 6 82 120 200 24", "2 second 6 72 140 200 24", "3 photo 1 300 300 120 80"}},
        {"deleted", [&] { return engine.deleteFields(id, {{4, 1}, {4, 0}}); },
         {"1 second 6 72 140 200 24", "2 photo 1 300 300 120 80"}},
        {"ordered", [&] { return engine.setTabOrder(id, 4, {3, 2}); },
         {"1 photo 1 300 300 120 80", "2 second 6 72 140 200 24", "3 form 6 72 100 200 24"}},
        {"pictured", [&] { return engine.setFieldImage(id, 4, 3, picture); }, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PdfEngine::EditResult r = c.edit();
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_GT(r.snapshot, 0);
        EXPECT_EQ(state(id), c.after);
        // The cases all use the indexes of the starting state, so each has to be undone before the
        // next one runs.
        ASSERT_TRUE(engine.restoreSnapshot(id, r.snapshot).ok);
        EXPECT_EQ(state(id), before);
    }
    // Set once more and not undone this time, so that the saved objects can be examined.
    const PdfEngine::EditResult pictured = engine.setFieldImage(id, 4, 3, picture);
    ASSERT_TRUE(pictured.ok);
    Seen seen(engine, id);
    QPDFObjectHandle mk = seen.annot(4, 3).getKey("/MK");
    // In /MK, /TP 1 shows the icon without a caption, and /I holds that icon as a stream.
    EXPECT_EQ(mk.getKey("/TP").getIntValue(), 1);
    EXPECT_TRUE(mk.getKey("/I").isStream());
}

TEST_F(FieldDesign, FailuresNameTheEdit)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The field has a parent named form and a widget named a, which gives the full name form.a.
    // The names in double braces stand for references to the field and annotation at those
    // positions.
    doc.fields = {"<< /T (form) /Kids [{{annot:0:1}}] >>"};
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Subtype /Widget /FT /Tx /T (a) /Parent {{field:0}} /Rect [72 600 272 624] /F 4 >>",
    };
    doc.formExtra = "/Fields [{{field:0}}]";
    const int id = openDoc(Fixture::build(doc));
    const QStringList before = state(id, 0);
    // The widget's top edge is at y 624 in PDF space, which is 792 - 624 = 168 from the top of the
    // page.
    ASSERT_EQ(before, QStringList{"1 form.a 6 72 168 200 24"});

    FieldDef outside = engine.fieldDefs(id, 0).at(0);
    // The new name has no form. in front, so the field would have to leave its parent; that is
    // refused, and neither the fields nor the undo list change.
    outside.name = QStringLiteral("other");
    const PdfEngine::EditResult refused = engine.updateFields(id, {outside});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("Couldn't change the fields."));
    EXPECT_EQ(refused.snapshot, 0);
    EXPECT_EQ(lastLogLine(QStringLiteral("forms.log")),
              QStringLiteral("change the fields: The name other doesn't fit where the field form.a stands."));
    EXPECT_EQ(state(id, 0), before);

    // Only the last part of the name differs, so the field can stay under its parent and the same
    // record is accepted.
    outside.name = QStringLiteral("form.b");
    ASSERT_TRUE(engine.updateFields(id, {outside}).ok);
    EXPECT_EQ(state(id, 0), QStringList{"1 form.b 6 72 168 200 24"});

    // The document has one page, so page 3 offers nothing to order; in the next check, widget 0 is
    // the link and cannot hold a picture.
    EXPECT_EQ(engine.setTabOrder(id, 3, {0}).error, QStringLiteral("There was nothing to set the tab order."));
    EXPECT_EQ(engine.setFieldImage(id, 0, 0, QImage(4, 4, QImage::Format_RGB32)).error,
              QStringLiteral("There was nothing to put the picture in."));
    const PdfEngine::EditResult unknown = engine.deleteFields(id + 100, {{0, 1}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.error.isEmpty());
}

TEST_F(FieldDesign, BarcodesAreDrawnInPlaceAndReadBack)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    // The link takes index 0, which puts the barcode field at 1 and the plain text field at 2.
    doc.pages[0].annots = {"<< /Subtype /Link /Rect [300 300 340 340] >>"};
    const int id = openDoc(Fixture::build(doc));
    FieldDef code = record(FieldDef::Text, QStringLiteral("code"), 0, QRectF(100, 150, 160, 160));
    // A barcode is a text field marked by its kind; without the mark, setBarcode turns it away, as
    // the plain field shows further down.
    code.kind = QStringLiteral("barcode");
    const QList<FieldDef> defs{code, record(FieldDef::Text, QStringLiteral("plain"), 0, QRectF(100, 400, 160, 20))};
    ASSERT_TRUE(engine.addFields(id, defs).ok);

    const QString value = QStringLiteral("Quillmar\tfields 36");
    const PdfEngine::EditResult drawn = engine.setBarcode(id, 0, 1, value);
    ASSERT_TRUE(drawn.ok) << drawn.error.toStdString();
    // Unlike the other field edits here, drawing a barcode gives no snapshot to go back to.
    EXPECT_EQ(drawn.snapshot, 0);
    EXPECT_EQ(drawn.pages, QList<int>{0});
    {
        Seen seen(engine, id);
        QPDFObjectHandle widget = seen.annot(0, 1);
        EXPECT_EQ(QString::fromStdString(widget.getKey("/V").getUTF8Value()), value);
        // getStreamData gives the content with its filters undone, so it can be compared as plain
        // operators.
        const std::shared_ptr<Buffer> data = widget.getKey("/AP").getKey("/N").getStreamData();
        const QByteArray content(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
        // The content moves the origin to the field's lower left corner, x 100 and y 792 - 150 -
        // 160 = 482, then paints a white box of the field's full size under the code.
        EXPECT_TRUE(content.startsWith("q 1 0 0 1 100 482 cm\nq 1 1 1 rg 0 0 160.00 160.00 re f Q\n"))
            << content.left(80).toStdString();
        EXPECT_TRUE(content.endsWith("f Q\nQ\n"));
    }
    const QString path = savedCopy(engine, id, dir, QStringLiteral("barcode.pdf"));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    const QImage page = renderPage(path, 1, dir.filePath(QStringLiteral("barcode")));
    ASSERT_FALSE(page.isNull());
    // The crop reaches 10 beyond the field's rectangle on each side, which leaves a white margin
    // around the code for the reader.
    EXPECT_EQ(BarcodeReader::read(page.copy(90, 140, 180, 180)), value);

    // A value the barcode cannot hold is kept, the box drawn empty, and the message given.
    const QString tooLong(5000, QLatin1Char('x'));
    // Even the largest QR Code holds fewer than 3,000 bytes, so 5,000 characters cannot fit. This
    // failure still changes the document, which is why the page is reported as touched.
    const PdfEngine::EditResult overflow = engine.setBarcode(id, 0, 1, tooLong);
    EXPECT_FALSE(overflow.ok);
    EXPECT_TRUE(overflow.error.startsWith(QLatin1String("This data doesn't fit a QR Code barcode ("))) << overflow.error.toStdString();
    EXPECT_EQ(overflow.pages, QList<int>{0});
    // A new reading of the document is needed here, since one made earlier would still show the
    // old value.
    EXPECT_EQ(QString::fromStdString(Seen(engine, id).annot(0, 1).getKey("/V").getUTF8Value()), tooLong);

    // Only a barcode widget is drawn on.
    struct Case {
        const char* what;
        int page;
        int widget;
    };
    // The page has three annotations, 0 to 2, so index 3 is the first past the end. All four cases
    // must give the same message.
    const Case gone[] = {{"a link", 0, 0}, {"a text field", 0, 2}, {"past the end", 0, 3}, {"no such page", 5, 0}};
    for (const Case& c : gone) {
        SCOPED_TRACE(c.what);
        const PdfEngine::EditResult r = engine.setBarcode(id, c.page, c.widget, value);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QStringLiteral("The field is gone."));
    }
    // Checks that the refused calls wrote neither a value nor an appearance into the annotations
    // they named.
    Seen after(engine, id);
    EXPECT_FALSE(after.annot(0, 0).hasKey("/V"));
    EXPECT_FALSE(after.annot(0, 0).hasKey("/AP"));
    EXPECT_FALSE(after.annot(0, 2).hasKey("/V"));
    const PdfEngine::EditResult unknown = engine.setBarcode(id + 100, 0, 1, value);
    EXPECT_FALSE(unknown.ok);
    // An unknown document gives no message at all, which sets it apart from a field that is gone.
    EXPECT_TRUE(unknown.error.isEmpty());
}

} // namespace
