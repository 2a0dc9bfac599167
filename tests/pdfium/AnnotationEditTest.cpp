// Annotations, write side: creating each subtype with its keys and reading it back after a save,
// reply links, picture stamps, appearance streams and when they are made, removal, attached files.

#include "EditSupport.h"
#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "Witness.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace LayerTest;

namespace {

// Closing ends the handle, not the annotation: tests below create annotations in an inner scope,
// let the handles go and still find the annotations on the page and in the saved file.
struct AnnotCloser {
    void operator()(FPDF_ANNOTATION a) const { FPDFPage_CloseAnnot(a); }
};
using AnnotPtr = std::unique_ptr<LAnnot, AnnotCloser>;

std::u16string u16(const QString& s)
{
    return s.toStdU16String();
}
// The result points into the string passed in, so that string must outlive the call that reads it.
// This is why callers keep the converted text in a named local instead of converting inside the
// argument list.
FPDF_WIDESTRING wide(const std::u16string& s)
{
    return reinterpret_cast<FPDF_WIDESTRING>(s.c_str());
}

// The text helper supplies a buffer and its length in bytes, and the lambda forwards both to the
// getter. A key that is missing or holds no text comes back as an empty string, so a test that
// must tell these apart asks FPDFAnnot_HasKey or FPDFAnnot_GetValueType.
QString stringValue(FPDF_ANNOTATION annot, const char* key)
{
    return text([&](void* b, unsigned long n) { return FPDFAnnot_GetStringValue(annot, key, static_cast<FPDF_WCHAR*>(b), n); });
}

QString appearance(FPDF_ANNOTATION annot)
{
    return text([&](void* b, unsigned long n) {
        return FPDFAnnot_GetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, static_cast<FPDF_WCHAR*>(b), n);
    });
}

// The units stay in a local until FPDFAnnot_SetAP returns, because wide only borrows them. The
// result is false when the appearance is refused, for example while the annotation has no /Rect.
bool setAppearance(FPDF_ANNOTATION annot, const QString& content)
{
    const std::u16string units = u16(content);
    return FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, wide(units));
}

// Builds a document of one page. The annotations are raw PDF dictionaries, listed in the order
// given, so a test can address them by index; marks such as {{annot:0:1}} and {{stream:0}} stand
// for references to the annotation or stream at that position.
QByteArray onePage(const QList<QByteArray>& annots = {}, const QList<Fixture::Stream>& streams = {})
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.annots = annots;
    doc.pages.append(page);
    doc.streams = streams;
    return Fixture::build(doc);
}

// The dictionaries of a given /Subtype among `objects`.
QList<QJsonObject> withSubtype(const QJsonObject& objects, const QString& subtype)
{
    QList<QJsonObject> found;
    for (const QJsonValue& v : objects) {
        const QJsonObject o = v.toObject();
        // The reader's JSON writes a PDF name with its leading slash, so "Square" is compared as
        // "/Square". A value that is no JSON object converts to an empty one and does not match.
        if (o.value(QLatin1String("/Subtype")).toString() == QLatin1Char('/') + subtype)
            found.append(o);
    }
    return found;
}

// Writes the bytes to a file and has qpdf check its structure on the way, so each file made
// through here is also a test of the writer. It uses EXPECT because an ASSERT cannot stand in a
// function that returns a value; after a failed check the path is still returned.
QString fileIn(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    QString report;
    const QString path = writeFile(dir, QString::fromLatin1(name), bytes);
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << name << ": " << qPrintable(report);
    return path;
}

// Splits grey levels at the middle, so a partly covered edge pixel counts as dark only when it is
// more black than white. The bool adds as 0 or 1 when pixels are counted.
bool darkAt(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

// The corners run top left, top right, bottom left, bottom right, not round the outline. The test
// that saves this quadrilateral expects its eight numbers back in just this order.
const FS_QUADPOINTSF kQuad{100, 220, 200, 220, 100, 200, 200, 200};

} // namespace

TEST(AnnotationEdit, SupportedSubtypesAreThoseThatCanBeCreated)
{
    const int supported[] = {FPDF_ANNOT_TEXT,      FPDF_ANNOT_LINK,      FPDF_ANNOT_FREETEXT, FPDF_ANNOT_SQUARE,
                             FPDF_ANNOT_CIRCLE,    FPDF_ANNOT_HIGHLIGHT, FPDF_ANNOT_UNDERLINE, FPDF_ANNOT_SQUIGGLY,
                             FPDF_ANNOT_STRIKEOUT, FPDF_ANNOT_STAMP,     FPDF_ANNOT_INK,       FPDF_ANNOT_POPUP,
                             FPDF_ANNOT_FILEATTACHMENT};
    // The last two values, 29 and -1, match no subtype constant; they stand for numbers outside
    // the range, while the named ones are real subtypes that cannot be created here.
    const int unsupported[] = {FPDF_ANNOT_UNKNOWN, FPDF_ANNOT_LINE,   FPDF_ANNOT_POLYGON, FPDF_ANNOT_POLYLINE,
                               FPDF_ANNOT_CARET,   FPDF_ANNOT_WIDGET, FPDF_ANNOT_REDACT,  29, -1};
    Loaded loaded = load(onePage());
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    for (int s : supported) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(FPDFAnnot_IsSupportedSubtype(s));
        AnnotPtr made(FPDFPage_CreateAnnot(page.get(), s));
        ASSERT_TRUE(made);
        EXPECT_EQ(FPDFAnnot_GetSubtype(made.get()), s);
    }
    for (int s : unsupported) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(FPDFAnnot_IsSupportedSubtype(s));
        EXPECT_EQ(FPDFPage_CreateAnnot(page.get(), s), nullptr);
    }
    // The count shows two things at once: the refused subtypes left nothing behind on the page,
    // and closing the handles of the created ones did not remove them.
    EXPECT_EQ(FPDFPage_GetAnnotCount(page.get()), int(std::size(supported)));
}

// Each subtype made with every key, saved both ways, opened again and read back.
TEST(AnnotationEdit, EveryKeySurvivesBothKindsOfSave)
{
    // This order is relied on three times: the names below follow it, the annotations are created
    // in it, and after loading, annotation i is expected to have subtypes[i] and names[i]. A
    // subtype added here needs its name at the same place.
    const int subtypes[] = {FPDF_ANNOT_TEXT,      FPDF_ANNOT_LINK,      FPDF_ANNOT_FREETEXT, FPDF_ANNOT_SQUARE,
                            FPDF_ANNOT_CIRCLE,    FPDF_ANNOT_HIGHLIGHT, FPDF_ANNOT_UNDERLINE, FPDF_ANNOT_SQUIGGLY,
                            FPDF_ANNOT_STRIKEOUT, FPDF_ANNOT_STAMP,     FPDF_ANNOT_INK,       FPDF_ANNOT_POPUP,
                            FPDF_ANNOT_FILEATTACHMENT};
    const char* const names[] = {"Text",      "Link",      "FreeText", "Square", "Circle", "Highlight",     "Underline",
                                 "Squiggly",  "StrikeOut", "Stamp",    "Ink",    "Popup",  "FileAttachment"};
    // The clef lies beyond U+FFFF and takes two UTF-16 units, so the text also covers surrogate
    // pairs besides accented, Greek and Chinese letters.
    const QString contents = QStringLiteral("Grüße, Ωμέγα, 中文 and a clef \U0001D11E");
    const FS_POINTF stroke[] = {{10, 10}, {20, 30.5f}, {40, 15}};
    // The range test leans on the constants for highlight, underline, squiggly and strikeout being
    // consecutive. Links carry quadrilaterals too but lie outside that range, so they are named on
    // their own.
    const auto takesQuads = [](int s) {
        return s == FPDF_ANNOT_LINK || (s >= FPDF_ANNOT_HIGHLIGHT && s <= FPDF_ANNOT_STRIKEOUT);
    };

    const QByteArray original = onePage();
    Loaded loaded = load(original);
    {
        // The inner scope closes the page and its annotation handles before either save, so what
        // is written later must come from the document, not from open handles.
        PagePtr page(FPDF_LoadPage(loaded.get(), 0));
        for (int s : subtypes) {
            AnnotPtr a(FPDFPage_CreateAnnot(page.get(), s));
            ASSERT_TRUE(a);
            // The members are left, top, right, bottom. The setter is expected to sort them: 200,
            // 100, 50, 300 reads back below as left 50, bottom 100, right 200, top 300.
            const FS_RECTF reversed{200, 100, 50, 300}; // left > right, top < bottom
            ASSERT_TRUE(FPDFAnnot_SetRect(a.get(), &reversed));
            ASSERT_TRUE(FPDFAnnot_SetColor(a.get(), FPDFANNOT_COLORTYPE_Color, 10, 20, 30, 128));
            // The two alphas differ on purpose of the check below: the opacity is one value for
            // the annotation, and the 128 given with the main colour is what both colours read
            // back, not the 255 given here.
            ASSERT_TRUE(FPDFAnnot_SetColor(a.get(), FPDFANNOT_COLORTYPE_InteriorColor, 200, 100, 50, 255));
            // A component above 255 is refused as a whole. The later read of 10, 20, 30, 128 shows
            // that the failed call did not change the colour already set.
            EXPECT_FALSE(FPDFAnnot_SetColor(a.get(), FPDFANNOT_COLORTYPE_Color, 256, 0, 0, 0));
            ASSERT_TRUE(FPDFAnnot_SetBorder(a.get(), 0, 0, 2.5f));
            const std::u16string c = u16(contents);
            const std::u16string t = u16(QStringLiteral("Note"));
            ASSERT_TRUE(FPDFAnnot_SetStringValue(a.get(), "Contents", wide(c)));
            ASSERT_TRUE(FPDFAnnot_SetStringValue(a.get(), "QuillmarType", wide(t)));
            // Each subtype is offered a quadrilateral and an ink stroke, and those that cannot
            // carry them must refuse. Adding a stroke returns its index, so the first one on an
            // ink annotation gives 0, and -1 means refusal.
            EXPECT_EQ(bool(FPDFAnnot_AppendAttachmentPoints(a.get(), &kQuad)), takesQuads(s));
            EXPECT_EQ(FPDFAnnot_AddInkStroke(a.get(), stroke, std::size(stroke)), s == FPDF_ANNOT_INK ? 0 : -1);
        }
    }
    const QByteArray full = save(loaded.get(), FPDF_NO_INCREMENTAL);
    const QByteArray incremental = save(loaded.get(), FPDF_INCREMENTAL);
    ASSERT_FALSE(full.isEmpty());
    // An incremental save appends to the file it was loaded from, so the original bytes must stand
    // unchanged at its start.
    ASSERT_TRUE(incremental.startsWith(original));

    QTemporaryDir dir;
    for (const bool isFull : {true, false}) {
        const QByteArray& bytes = isFull ? full : incremental;
        SCOPED_TRACE(isFull ? "full" : "incremental");
        const QString path = fileIn(dir, isFull ? "full.pdf" : "incremental.pdf", bytes);
        // The quadrilaterals as another reader sees them: in the order given.
        const QJsonObject objects = Witness::qpdfObjectValues(path);
        const QList<QJsonObject> highlights = withSubtype(objects, QStringLiteral("Highlight"));
        ASSERT_EQ(highlights.size(), 1);
        const QJsonArray quads = highlights[0].value(QLatin1String("/QuadPoints")).toArray();
        ASSERT_EQ(quads.size(), 8);
        // Exact comparison works here because small whole numbers are held without loss both as
        // float and as double.
        const float expected[8] = {100, 220, 200, 220, 100, 200, 200, 200};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(quads[i].toDouble(), expected[i]);

        Loaded again = load(bytes);
        PagePtr page(FPDF_LoadPage(again.get(), 0));
        ASSERT_EQ(FPDFPage_GetAnnotCount(page.get()), int(std::size(subtypes)));
        for (int i = 0; i < int(std::size(subtypes)); ++i) {
            const int s = subtypes[i];
            SCOPED_TRACE(s);
            AnnotPtr a(FPDFPage_GetAnnot(page.get(), i));
            ASSERT_TRUE(a);
            EXPECT_EQ(FPDFAnnot_GetSubtype(a.get()), s);
            // Looking the handle up again must give the index it was fetched by, which ties the
            // handle to its place in the page's list.
            EXPECT_EQ(FPDFPage_GetAnnotIndex(page.get(), a.get()), i);
            FS_RECTF r;
            ASSERT_TRUE(FPDFAnnot_GetRect(a.get(), &r));
            EXPECT_EQ(r.left, 50);
            EXPECT_EQ(r.bottom, 100);
            EXPECT_EQ(r.right, 200);
            EXPECT_EQ(r.top, 300);
            unsigned R, G, B, A;
            ASSERT_TRUE(FPDFAnnot_GetColor(a.get(), FPDFANNOT_COLORTYPE_Color, &R, &G, &B, &A));
            EXPECT_EQ(QList<unsigned>({R, G, B, A}), QList<unsigned>({10, 20, 30, 128}));
            ASSERT_TRUE(FPDFAnnot_GetColor(a.get(), FPDFANNOT_COLORTYPE_InteriorColor, &R, &G, &B, &A));
            // The fourth value is the shared opacity, 128, although the interior colour was set
            // with 255.
            EXPECT_EQ(QList<unsigned>({R, G, B, A}), QList<unsigned>({200, 100, 50, 128}));
            float CA = 0;
            ASSERT_TRUE(FPDFAnnot_GetNumberValue(a.get(), "CA", &CA));
            // The opacity is stored as a fraction, 128 / 255 or about 0.50196, and passes through
            // decimal digits in the file, hence the small tolerance.
            EXPECT_NEAR(CA, 128 / 255.0, 1e-4);
            float h, v, w;
            ASSERT_TRUE(FPDFAnnot_GetBorder(a.get(), &h, &v, &w));
            EXPECT_EQ(QList<float>({h, v, w}), QList<float>({0, 0, 2.5f}));
            EXPECT_EQ(stringValue(a.get(), "Contents"), contents);
            EXPECT_EQ(stringValue(a.get(), "QuillmarType"), QStringLiteral("Note"));
            EXPECT_EQ(FPDFAnnot_GetValueType(a.get(), "QuillmarType"), FPDF_OBJECT_STRING);
            // A name reads as text; its type tells it from a string.
            EXPECT_EQ(stringValue(a.get(), "Subtype"), QString::fromLatin1(names[i]));
            EXPECT_EQ(FPDFAnnot_GetValueType(a.get(), "Subtype"), FPDF_OBJECT_NAME);
            EXPECT_EQ(FPDFAnnot_GetValueType(a.get(), "Rect"), FPDF_OBJECT_ARRAY);
            EXPECT_EQ(FPDFAnnot_GetValueType(a.get(), "Missing"), FPDF_OBJECT_UNKNOWN);
            EXPECT_FALSE(FPDFAnnot_HasKey(a.get(), "Missing"));
            EXPECT_TRUE(FPDFAnnot_HasKey(a.get(), "QuillmarType"));
            // The length is in bytes and includes the terminator, so an absent key on a valid
            // annotation reports 2: one empty UTF-16 unit. A null handle reports 0 instead.
            EXPECT_EQ(FPDFAnnot_GetStringValue(a.get(), "Missing", nullptr, 0), 2u);
            // A string is not converted to a number, so asking for /Contents as one fails.
            EXPECT_FALSE(FPDFAnnot_GetNumberValue(a.get(), "Contents", &CA));

            ASSERT_EQ(FPDFAnnot_CountAttachmentPoints(a.get()), takesQuads(s) ? 1u : 0u);
            FS_QUADPOINTSF q{};
            EXPECT_EQ(bool(FPDFAnnot_GetAttachmentPoints(a.get(), 0, &q)), takesQuads(s));
            if (takesQuads(s)) {
                // Bytes can be compared because the structure is eight floats without padding and
                // its whole-number values come back exactly.
                EXPECT_EQ(std::memcmp(&q, &kQuad, sizeof q), 0);
            }
            // One quadrilateral at most was added, so index 1 is out of range for each subtype,
            // with or without quadrilaterals.
            EXPECT_FALSE(FPDFAnnot_GetAttachmentPoints(a.get(), 1, &q));

            ASSERT_EQ(FPDFAnnot_GetInkListCount(a.get()), s == FPDF_ANNOT_INK ? 1u : 0u);
            if (s == FPDF_ANNOT_INK) {
                FS_POINTF points[3];
                // The call without a buffer only reports how many points there are; the second
                // call, with room for three, fills the array. Stroke index 1 further down does not
                // exist and gives 0.
                ASSERT_EQ(FPDFAnnot_GetInkListPath(a.get(), 0, nullptr, 0), 3u);
                ASSERT_EQ(FPDFAnnot_GetInkListPath(a.get(), 0, points, 3), 3u);
                for (int p = 0; p < 3; ++p)
                    EXPECT_TRUE(points[p].x == stroke[p].x && points[p].y == stroke[p].y) << p;
                EXPECT_EQ(FPDFAnnot_GetInkListPath(a.get(), 1, points, 3), 0u);
            }
        }
    }
}

TEST(AnnotationEdit, StringValueReadsTheSubtypeName)
{
    // The dictionary holds one value of several PDF types under keys of no special meaning to the
    // test. /Ref points back at the annotation itself, which gives a valid reference without
    // needing another object.
    Loaded loaded = load(onePage({"<< /Subtype /StrikeOut /Rect [0 0 1 1] /Name /Fancy /Count 3 /Dict << >> /Ref {{annot:0:0}} >>"}));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    AnnotPtr a(FPDFPage_GetAnnot(page.get(), 0));
    EXPECT_EQ(stringValue(a.get(), "Subtype"), QStringLiteral("StrikeOut"));
    EXPECT_EQ(stringValue(a.get(), "Name"), QStringLiteral("Fancy"));
    EXPECT_EQ(stringValue(a.get(), "Count"), QString()); // a number is no text
    // /Ref is reported as a reference, not as the dictionary it leads to: the type is that of the
    // value as written, before it is followed.
    const std::pair<const char*, int> types[] = {
        {"Name", FPDF_OBJECT_NAME}, {"Count", FPDF_OBJECT_NUMBER}, {"Dict", FPDF_OBJECT_DICTIONARY},
        {"Ref", FPDF_OBJECT_REFERENCE}, {"Rect", FPDF_OBJECT_ARRAY},
    };
    for (const auto& [key, type] : types)
        EXPECT_EQ(FPDFAnnot_GetValueType(a.get(), key), type) << key;
    float count = 0;
    EXPECT_TRUE(FPDFAnnot_GetNumberValue(a.get(), "Count", &count));
    EXPECT_EQ(count, 3);
}

TEST(AnnotationEdit, LinesVerticesRepliesAndPopups)
{
    Fixture::Doc doc;
    Fixture::Page p;
    // By index: 0 a line, 1 a polygon, 2 a note with popup 3, 3 that popup with note 2 as its
    // parent, 4 a reply to note 2, and 5 a reply to an annotation object that the page's own list
    // does not contain.
    p.annots = {
        "<< /Subtype /Line /Rect [0 0 100 100] /L [10 20 90.5 80] >>",
        "<< /Subtype /Polygon /Rect [0 0 100 100] /Vertices [1 2 3 4 5 6] >>",
        "<< /Subtype /Text /Rect [0 0 10 10] /Popup {{annot:0:3}} >>",
        "<< /Subtype /Popup /Rect [20 20 80 80] /Parent {{annot:0:2}} >>",
        "<< /Subtype /Text /Rect [0 0 10 10] /IRT {{annot:0:2}} >>",
        "<< /Subtype /Text /Rect [0 0 10 10] /IRT {{object:0}} >>",
    };
    doc.pages.append(p);
    doc.objects = {"<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>"};
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded) << "fixture";
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    AnnotPtr line(FPDFPage_GetAnnot(page.get(), 0));
    FS_POINTF start, end;
    ASSERT_TRUE(FPDFAnnot_GetLine(line.get(), &start, &end));
    EXPECT_TRUE(start.x == 10 && start.y == 20 && end.x == 90.5f && end.y == 80);
    // The line has /L but no /Vertices, and the polygon the other way round, so each getter is
    // also tried on the annotation that lacks its key.
    EXPECT_EQ(FPDFAnnot_GetVertices(line.get(), nullptr, 0), 0u);

    AnnotPtr polygon(FPDFPage_GetAnnot(page.get(), 1));
    EXPECT_FALSE(FPDFAnnot_GetLine(polygon.get(), &start, &end));
    FS_POINTF vertices[3];
    ASSERT_EQ(FPDFAnnot_GetVertices(polygon.get(), nullptr, 0), 3u);
    ASSERT_EQ(FPDFAnnot_GetVertices(polygon.get(), vertices, 3), 3u);
    // The six numbers pair up as (1, 2), (3, 4), (5, 6); checking the last point shows that the
    // pairs were not shifted.
    EXPECT_TRUE(vertices[2].x == 5 && vertices[2].y == 6);

    AnnotPtr popup(FPDFPage_GetAnnot(page.get(), 3));
    AnnotPtr parent(FPDFAnnot_GetLinkedAnnot(popup.get(), "Parent"));
    ASSERT_TRUE(parent);
    EXPECT_EQ(FPDFAnnot_GetSubtype(parent.get()), FPDF_ANNOT_TEXT);
    EXPECT_EQ(FPDFPage_GetAnnotIndex(page.get(), parent.get()), 2);
    EXPECT_EQ(FPDFAnnot_GetLinkedAnnot(popup.get(), "Missing"), nullptr);
    // /Rect exists but is an array, so it leads to no annotation, and the answer is the same null
    // as for a missing key.
    EXPECT_EQ(FPDFAnnot_GetLinkedAnnot(popup.get(), "Rect"), nullptr);

    AnnotPtr reply(FPDFPage_GetAnnot(page.get(), 4));
    AnnotPtr target(FPDFAnnot_GetLinkedAnnot(reply.get(), "IRT"));
    EXPECT_EQ(FPDFPage_GetAnnotIndex(page.get(), target.get()), 2);
    AnnotPtr stray(FPDFPage_GetAnnot(page.get(), 5));
    AnnotPtr offPage(FPDFAnnot_GetLinkedAnnot(stray.get(), "IRT"));
    ASSERT_TRUE(offPage);
    // The link can be followed even though its target is not listed on the page. The index of -1
    // is how a caller learns that the annotation replied to is not among the page's own.
    EXPECT_EQ(FPDFPage_GetAnnotIndex(page.get(), offPage.get()), -1);
}

// A picture stamp: an image object drawn over /Rect as the stamp's appearance, read back as the
// appearance's one object, listed by pdfimages and drawn over the rectangle.
TEST(AnnotationEdit, PictureStampRoundTrip)
{
    Loaded loaded = load(onePage());
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    AnnotPtr stamp(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_STAMP));
    // In the order left, top, right, bottom this is a box 200 wide and 100 high with its lower
    // left corner at (100, 200).
    const FS_RECTF rect{100, 300, 300, 200};
    ASSERT_TRUE(FPDFAnnot_SetRect(stamp.get(), &rect));

    // 4 x 2 pixels: a red left half and a blue right half.
    FPDF_BITMAP bitmap = FPDFBitmap_Create(4, 2, 0);
    // Fill colours are written as alpha, red, green, blue, while the buffer holds blue first. That
    // is why the bytes read further down look reversed.
    FPDFBitmap_FillRect(bitmap, 0, 0, 2, 2, 0xFFFF0000);
    FPDFBitmap_FillRect(bitmap, 2, 0, 2, 2, 0xFF0000FF);
    FPDF_PAGEOBJECT image = FPDFPageObj_NewImageObj(loaded.get());
    // The image object is on no page yet, so there is no list of pages to pass. The bitmap is
    // destroyed right after, and the render below still has to show its pixels.
    ASSERT_TRUE(FPDFImageObj_SetBitmap(nullptr, 0, image, bitmap));
    FPDFBitmap_Destroy(bitmap);
    // An image fills the unit square, and the matrix scales that to 200 by 100 and moves it to
    // (100, 200), which is exactly the stamp's rectangle in page coordinates.
    ASSERT_TRUE(FPDFImageObj_SetMatrix(image, 200, 0, 0, 100, 100, 200));
    // On success the stamp takes over the image object, so the test does not destroy it, and a
    // second append of the same object must be refused.
    ASSERT_TRUE(FPDFAnnot_AppendObject(stamp.get(), image));
    EXPECT_FALSE(FPDFAnnot_AppendObject(stamp.get(), image)) << "taken over already";

    // Later setters and a render leave the picture alone.
    const std::u16string name = u16(QStringLiteral("Approved"));
    ASSERT_TRUE(FPDFAnnot_SetStringValue(stamp.get(), "Name", wide(name)));
    ASSERT_TRUE(FPDFAnnot_SetFlags(stamp.get(), FPDF_ANNOT_FLAG_PRINT));
    const QImage shown = render(page.get(), 612, 792, 0, FPDF_ANNOT);
    // Page y grows upwards and image rows downwards, so height 250 is row 792 - 250. The points x
    // 150 and 250 lie in the left and right half of the picture, and 90 lies just outside its left
    // edge at 100.
    EXPECT_EQ(rgb(shown, 150, 792 - 250), 0xFF0000u);
    EXPECT_EQ(rgb(shown, 250, 792 - 250), 0x0000FFu);
    EXPECT_EQ(rgb(shown, 90, 792 - 250), 0xFFFFFFu);

    ASSERT_EQ(FPDFAnnot_GetObjectCount(stamp.get()), 1);
    // The object is read from the stamp's appearance and is not destroyed here, unlike the bitmap
    // made from it below, which the test must free.
    FPDF_PAGEOBJECT read = FPDFAnnot_GetObject(stamp.get(), 0);
    ASSERT_EQ(FPDFPageObj_GetType(read), FPDF_PAGEOBJ_IMAGE);
    EXPECT_EQ(FPDFAnnot_GetObject(stamp.get(), 1), nullptr);
    FPDF_BITMAP pixels = FPDFImageObj_GetBitmap(read);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(FPDFBitmap_GetWidth(pixels), 4);
    EXPECT_EQ(FPDFBitmap_GetHeight(pixels), 2);
    EXPECT_EQ(FPDFBitmap_GetFormat(pixels), FPDFBitmap_BGRx);
    const auto* px = static_cast<const unsigned char*>(FPDFBitmap_GetBuffer(pixels));
    EXPECT_EQ(QList<int>({px[0], px[1], px[2]}), QList<int>({0, 0, 255}));      // red, as BGR
    // With four bytes to a pixel, offset 12 is the fourth pixel of the first row, the last of the
    // blue half.
    EXPECT_EQ(QList<int>({px[12], px[13], px[14]}), QList<int>({255, 0, 0}));   // blue
    FPDFBitmap_Destroy(pixels);

    QTemporaryDir dir;
    const QString path = fileIn(dir, "stamp.pdf", save(loaded.get(), FPDF_NO_INCREMENTAL));
    const Witness::Run list = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    ASSERT_EQ(list.exitCode, 0);
    const QStringList lines = list.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The listing has two header lines and then one line for each image, so three lines mean that
    // the picture is stored once.
    ASSERT_EQ(lines.size(), 3) << qPrintable(list.output);
    // Runs of blanks are collapsed first so that the columns can be counted: page, number, type,
    // then width at 3 and height at 4.
    const QStringList columns = lines[2].simplified().split(QLatin1Char(' '));
    EXPECT_EQ(columns.value(3), QStringLiteral("4"));
    EXPECT_EQ(columns.value(4), QStringLiteral("2"));
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    // The prefix "u:" marks a text string; a PDF name would read "/Approved". If no stamp were
    // found, value(0) would give an empty object and the comparison would fail without an
    // out-of-range access.
    EXPECT_EQ(withSubtype(objects, QStringLiteral("Stamp")).value(0).value(QLatin1String("/Name")).toString(),
              QStringLiteral("u:Approved"));
}

// An appearance set as text keeps its bytes through setters, a render and a save, and reads
// back unchanged; one drawn in its own box reads back placed on the page.
TEST(AnnotationEdit, SetAppearanceKeepsItsBytes)
{
    // The two streams reach their rectangles in different ways. The first has a box of 50 by 20
    // and is drawn at twice its size in a rectangle of 100 by 40. The second has a box of 100 by
    // 40 that its own matrix halves, which fits its rectangle of 50 by 20 without more scaling.
    Fixture::Stream own{"/Type /XObject /Subtype /Form /BBox [0 0 50 20]", "0 0 1 rg 0 0 25 20 re f 1 0 0 rg 25 0 25 20 re f\n"};
    Fixture::Stream moved{"/Type /XObject /Subtype /Form /BBox [0 0 100 40] /Matrix [0.5 0 0 0.5 0 0]",
                          "0 1 0 rg 0 0 100 40 re f 0 0 0 rg 0 0 10 10 re f\n"};
    Loaded loaded = load(onePage({"<< /Subtype /Square /Rect [300 300 400 340] /AP << /N {{stream:0}} >> >>",
                                  "<< /Subtype /Square /Rect [300 400 350 420] /AP << /N {{stream:1}} >> >>"},
                                 {own, moved}));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    AnnotPtr a(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_SQUARE));
    EXPECT_FALSE(setAppearance(a.get(), QStringLiteral("0 g"))) << "no /Rect yet";
    const FS_RECTF rect{100, 200, 200, 100};
    ASSERT_TRUE(FPDFAnnot_SetRect(a.get(), &rect));
    // The first line is a PDF comment, so its bytes have no effect on the drawing. Its characters
    // lie above ASCII but not above U+00FF, and each must be stored as the one byte of that value.
    QString content = QStringLiteral("%Caf\u00e9 \u00ff\u0080\n0 0 1 rg 100 100 100 100 re f\n");
    ASSERT_TRUE(setAppearance(a.get(), content));
    EXPECT_EQ(appearance(a.get()), content);
    // A new colour and border would alter an appearance made from the annotation's keys. The one
    // set as text must win: the pixel stays blue although the colour is now red.
    ASSERT_TRUE(FPDFAnnot_SetColor(a.get(), FPDFANNOT_COLORTYPE_Color, 255, 0, 0, 255));
    ASSERT_TRUE(FPDFAnnot_SetBorder(a.get(), 0, 0, 4));
    // A small render comes first, so the checks that follow also cover an appearance that has
    // already been drawn once.
    render(page.get(), 8, 8, 0, FPDF_ANNOT);
    const QImage shown = render(page.get(), 612, 792, 0, FPDF_ANNOT);
    EXPECT_EQ(rgb(shown, 150, 792 - 150), 0x0000FFu);
    EXPECT_EQ(appearance(a.get()), content);

    QTemporaryDir dir;
    const QByteArray saved = save(loaded.get(), FPDF_NO_INCREMENTAL);
    const QString path = fileIn(dir, "ap.pdf", saved);
    Loaded again = load(saved);
    PagePtr againPage(FPDF_LoadPage(again.get(), 0));
    // The two squares of the fixture hold indices 0 and 1, so the created one is at 2.
    AnnotPtr back(FPDFPage_GetAnnot(againPage.get(), 2));
    EXPECT_EQ(appearance(back.get()), content);
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    bool found = false;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        // The appearance is found by its box, which equals the annotation's rectangle. Together
        // with the absence of a /Matrix this means that the content is in page coordinates, so the
        // text can be read and written without conversion.
        if (o.value(QLatin1String("/BBox")).toArray() == QJsonArray({100, 100, 200, 200})) {
            found = true;
            EXPECT_FALSE(o.contains(QLatin1String("/Matrix")));
            // The object keys have the form "obj:12 0 R". Dropping four characters and taking the
            // part before the first blank leaves "12", the number qpdf expects.
            const QString number = it.key().mid(4).section(QLatin1Char(' '), 0, 0);
            QProcess qpdf;
            qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + number,
                                               QStringLiteral("--filtered-stream-data"), path});
            ASSERT_TRUE(qpdf.waitForFinished(60000));
            // The stream is compared after decoding, so a compressed stream passes too. The
            // Latin-1 conversion is the rule of one byte to a character seen from outside.
            EXPECT_EQ(qpdf.readAllStandardOutput(), content.toLatin1());
        }
    }
    EXPECT_TRUE(found);

    // Third-party appearances drawn in a box of their own: copied through text onto annotations
    // with the same rectangles, they draw the same pixels.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(FPDFAnnot_GetSubtype(AnnotPtr(FPDFPage_GetAnnot(page.get(), 0)).get()), FPDF_ANNOT_SQUARE);
        // Index 0 is right in both rounds. The list starts as first, second, created; removing the
        // first and adding its copy gives second, created, copy, so the next round finds the
        // second fixture square at 0.
        AnnotPtr source(FPDFPage_GetAnnot(page.get(), 0)); // the copies go to the end
        FS_RECTF r;
        ASSERT_TRUE(FPDFAnnot_GetRect(source.get(), &r));
        // The text and the rectangle are taken before the source is removed, since the copy is
        // built from nothing else.
        const QString text = appearance(source.get());
        ASSERT_FALSE(text.isEmpty());
        const QImage before = render(page.get(), 612, 792, 0, FPDF_ANNOT);
        ASSERT_TRUE(FPDFPage_RemoveAnnot(page.get(), 0));
        AnnotPtr copy(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_SQUARE));
        ASSERT_TRUE(FPDFAnnot_SetRect(copy.get(), &r));
        ASSERT_TRUE(setAppearance(copy.get(), text));
        const QImage after = render(page.get(), 612, 792, 0, FPDF_ANNOT);
        // The copy is drawn later in the order than its source was, but the rectangles on this
        // page do not overlap, so the whole images can be compared.
        EXPECT_EQ(before, after);
    }
}

// Annotations without an appearance get one when drawn: written into a changed document (so a
// save keeps it), kept in memory for an unchanged one. Popups are never drawn.
TEST(AnnotationEdit, MissingAppearancesAreMadeWhenDrawn)
{
    struct Case {
        const char* name;
        QByteArray annot;
        QPoint inside;       // a pixel the appearance covers (page space, y up)
        unsigned color;
    };
    // The first square is probed in the middle, where its blue interior lies. The second has no
    // interior colour, so it is probed at x 102, inside the 6-point border that begins at its left
    // edge of 100. The ink is probed on its line at y 150.
    const Case cases[] = {
        {"Square", "<< /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /IC [0 0 1] /Border [0 0 6] >>", {150, 150}, 0x0000FF},
        {"Square", "<< /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /Border [0 0 6] >>", {102, 150}, 0xFF0000},
        {"Highlight", "<< /Subtype /Highlight /Rect [100 200 200 220] /C [1 1 0] /QuadPoints [100 220 200 220 100 200 200 200] >>",
         {150, 210}, 0xFFFF00},
        {"Ink", "<< /Subtype /Ink /Rect [90 90 210 210] /C [0 0 1] /Border [0 0 3] /InkList [[100 150 200 150]] >>",
         {150, 150}, 0x0000FF},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The popup is marked open and placed away from the probed annotations, so white at its
        // centre (350, 350) shows that even an open popup is not drawn.
        const QByteArray original = onePage({c.annot, "<< /Subtype /Popup /Rect [300 300 400 400] /Open true >>"});
        {
            // Unchanged document: drawn, but nothing is written.
            Loaded loaded = load(original);
            PagePtr page(FPDF_LoadPage(loaded.get(), 0));
            // This write is taken before anything is drawn and is the base for the comparison
            // after the render.
            const QByteArray before = save(loaded.get(), FPDF_NO_INCREMENTAL);
            const QImage shown = render(page.get(), 612, 792, 0, FPDF_ANNOT);
            EXPECT_EQ(rgb(shown, c.inside.x(), 792 - c.inside.y()), c.color);
            EXPECT_EQ(rgb(shown, 350, 792 - 350), 0xFFFFFFu) << "a popup was drawn";
            // (A full write makes a new second /ID each time; the rest must stay the same.)
            const QByteArray after = save(loaded.get(), FPDF_NO_INCREMENTAL);
            EXPECT_EQ(after.left(after.lastIndexOf("/ID")), before.left(before.lastIndexOf("/ID")));
            // With no change to record, an incremental save must give back the loaded file byte
            // for byte.
            EXPECT_EQ(save(loaded.get(), FPDF_INCREMENTAL), original);
        }
        // A changed document: the appearance is written and saved.
        Loaded loaded = load(original);
        PagePtr page(FPDF_LoadPage(loaded.get(), 0));
        {
            AnnotPtr a(FPDFPage_GetAnnot(page.get(), 0));
            // Setting a flag is what makes the document a changed one. It has to come before the
            // render, because the render then writes the missing appearance into the document.
            ASSERT_TRUE(FPDFAnnot_SetFlags(a.get(), FPDF_ANNOT_FLAG_PRINT));
        }
        const QImage shown = render(page.get(), 612, 792, 0, FPDF_ANNOT);
        EXPECT_EQ(rgb(shown, c.inside.x(), 792 - c.inside.y()), c.color);
        EXPECT_EQ(rgb(shown, 350, 792 - 350), 0xFFFFFFu) << "a popup was drawn";
        const QString path = fileIn(dir, "drawn.pdf", save(loaded.get(), FPDF_INCREMENTAL));
        const QList<QJsonObject> annots = withSubtype(Witness::qpdfObjectValues(path), QString::fromLatin1(c.name));
        ASSERT_EQ(annots.size(), 1);
        EXPECT_TRUE(annots[0].value(QLatin1String("/AP")).toObject().contains(QLatin1String("/N")));
    }
}

// What MuPDF made in memory to draw an unchanged document's annotations (as soon as their page is
// loaded) is taken out of the document at its first change, as MuPDF drops it then, but freed only
// when asked, and then also after the document was closed. The document changes as it does when
// MuPDF dropped them itself.
TEST(AnnotationEdit, AppearancesMadeInMemoryAreSetAsideAtTheFirstChange)
{
    // Forty squares, each 8 wide and 12 from the next, run from x 50 to x 526. The probes at x 51
    // fall in the 4-point red border of the first one.
    QList<QByteArray> annots;
    for (int i = 0; i < 40; ++i)
        annots << QStringLiteral("<< /Subtype /Square /Rect [%1 100 %2 110] /C [1 0 0] /Border [0 0 4] >>")
                      .arg(50 + i * 12)
                      .arg(58 + i * 12)
                      .toLatin1();
    const QByteArray original = onePage(annots);
    // The count of waiting appearances is not tied to one document, so leftovers of earlier tests
    // are freed first. Otherwise the checks on the count below could see them.
    while (FPDF_FreeSetAsideAppearances()) {
    }
    // The three ways to reach the first change: at once after loading, after a render, or through
    // an edit of an existing annotation. The last one supplies the bytes that the other two must
    // match.
    enum First { Nothing, Drawn, MuPdfDropped };
    // One square added, the page drawn and the document written whole.
    const auto change = [&](Loaded& loaded, PagePtr& page, First first) {
        // The document and page belong to the caller, which passes them in empty and decides
        // afterwards when they are closed. EXPECT is used throughout because the lambda returns
        // the saved bytes.
        loaded = load(original);
        page.reset(FPDF_LoadPage(loaded.get(), 0));
        if (first == Drawn) {
            EXPECT_EQ(rgb(render(page.get(), 612, 792, 0, FPDF_ANNOT), 51, 792 - 105), 0xFF0000u);
        } else if (first == MuPdfDropped) {
            // A change MuPDF sees first: it writes the first square's /Rect as it was.
            AnnotPtr old(FPDFPage_GetAnnot(page.get(), 0));
            FS_RECTF rect;
            EXPECT_TRUE(FPDFAnnot_GetRect(old.get(), &rect));
            // Writing back the rectangle just read leaves the content as it was but still counts
            // as a change.
            EXPECT_TRUE(FPDFAnnot_SetRect(old.get(), &rect));
        }
        {
            // For Nothing and Drawn, this creation is the document's first change, the moment at
            // which the appearances made in memory are set aside.
            AnnotPtr added(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_SQUARE));
            const FS_RECTF rect{100, 300, 200, 200};
            EXPECT_TRUE(FPDFAnnot_SetRect(added.get(), &rect));
            EXPECT_TRUE(FPDFAnnot_SetColor(added.get(), FPDFANNOT_COLORTYPE_Color, 0, 0, 255, 255));
            EXPECT_TRUE(FPDFAnnot_SetColor(added.get(), FPDFANNOT_COLORTYPE_InteriorColor, 0, 0, 255, 255));
        }
        // The comparison holds in both directions: at least 40 must wait, one for each square,
        // when the new code set them aside, and fewer than 40 when they were dropped by the edit
        // made first.
        EXPECT_EQ(FPDF_GetSetAsideWaiting() >= 40, first != MuPdfDropped) << FPDF_GetSetAsideWaiting();
        if (first != MuPdfDropped) {
            // The same change of the first square after the add, so that every way changes the
            // same annotations: the others, untouched, are written as the file had them.
            AnnotPtr old(FPDFPage_GetAnnot(page.get(), 0));
            FS_RECTF rect;
            EXPECT_TRUE(FPDFAnnot_GetRect(old.get(), &rect));
            EXPECT_TRUE(FPDFAnnot_SetRect(old.get(), &rect));
        }
        const QImage shown = render(page.get(), 612, 792, 0, FPDF_ANNOT);
        EXPECT_EQ(rgb(shown, 51, 792 - 105), 0xFF0000u);
        EXPECT_EQ(rgb(shown, 150, 792 - 250), 0x0000FFu);
        return save(loaded.get(), FPDF_NO_INCREMENTAL);
    };
    // (Each write makes a new second /ID; the rest must be the same.)
    const auto beforeId = [](const QByteArray& bytes) { return bytes.left(bytes.lastIndexOf("/ID")); };
    Loaded plain;
    PagePtr plainPage;
    // Its document and page stay open to the end of the test, beside those made in the loop.
    const QByteArray expected = change(plain, plainPage, MuPdfDropped);
    QTemporaryDir dir;
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(fileIn(dir, "changed.pdf", expected), &report)) << qPrintable(report);
    for (const First first : {Nothing, Drawn}) {
        for (const bool closeFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << first << closeFirst);
            Loaded loaded;
            PagePtr page;
            EXPECT_EQ(beforeId(change(loaded, page, first)), beforeId(expected));
            // The page is closed before its document. Freeing afterwards must then work on
            // appearances whose document is already gone.
            if (closeFirst) {
                page.reset();
                loaded.doc.reset();
            }
            // Each call reports whether it freed something, so the empty loop runs until nothing
            // waits. The two checks after it hold that end state: a count of 0 and a further call
            // that returns false.
            while (FPDF_FreeSetAsideAppearances()) {
            }
            EXPECT_EQ(FPDF_GetSetAsideWaiting(), 0UL);
            EXPECT_FALSE(FPDF_FreeSetAsideAppearances());
            if (!closeFirst) {
                // After the freeing, an open document must still draw its first square and write
                // the same bytes, which shows that nothing it uses went with the appearances set
                // aside.
                EXPECT_EQ(rgb(render(page.get(), 612, 792, 0, FPDF_ANNOT), 51, 792 - 105), 0xFF0000u);
                EXPECT_EQ(beforeId(save(loaded.get(), FPDF_NO_INCREMENTAL)), beforeId(expected));
            }
        }
    }
}

// The width that SetBorder writes is the width drawn: a 3-point ink stroke covers 3 pixels at
// 72 dpi, a 9-point one 9.
TEST(AnnotationEdit, InkStrokeIsAsWideAsItsBorder)
{
    for (float width : {3.0f, 9.0f}) {
        SCOPED_TRACE(width);
        Loaded loaded = load(onePage());
        PagePtr page(FPDF_LoadPage(loaded.get(), 0));
        AnnotPtr ink(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_INK));
        const FS_RECTF rect{50, 250, 250, 50};
        // The stroke is horizontal, so the column of pixels at x 150, halfway along it, crosses it
        // at a right angle and the number of dark rows is its width.
        const FS_POINTF stroke[] = {{100, 150}, {200, 150}};
        ASSERT_TRUE(FPDFAnnot_SetRect(ink.get(), &rect));
        ASSERT_TRUE(FPDFAnnot_SetColor(ink.get(), FPDFANNOT_COLORTYPE_Color, 0, 0, 0, 255));
        ASSERT_TRUE(FPDFAnnot_SetBorder(ink.get(), 0, 0, width));
        ASSERT_EQ(FPDFAnnot_AddInkStroke(ink.get(), stroke, 2), 0);
        const QImage shown = render(page.get(), 612, 792, 0, FPDF_ANNOT);
        int dark = 0;
        // The 40 rows span page heights from about 130 to 170 around the stroke at 150, enough
        // room for the 9-point case. The tolerance of 1 allows for partly covered rows at the
        // edges.
        for (int y = 792 - 170; y < 792 - 130; ++y)
            dark += darkAt(shown, 150, y);
        EXPECT_NEAR(dark, width, 1);
    }
}

TEST(AnnotationEdit, RemovingAnEntryTakesItsPopupAlongAndKeepsReplies)
{
    const QByteArray original = onePage({
        "<< /Subtype /Square /Rect [0 0 10 10] /Popup {{annot:0:1}} >>",
        "<< /Subtype /Popup /Rect [20 20 80 80] /Parent {{annot:0:0}} >>",
        "<< /Subtype /Text /Rect [0 0 10 10] /IRT {{annot:0:0}} /Contents (reply) >>",
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
    });
    Loaded loaded = load(original);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    // The page has four annotations with indices 0 to 3, so 4 is the first one past the end. Both
    // refusals must leave the list as it is for the removal that follows.
    EXPECT_FALSE(FPDFPage_RemoveAnnot(page.get(), 4));
    EXPECT_FALSE(FPDFPage_RemoveAnnot(page.get(), -1));
    // Its popup, left listed, would keep it (/Parent) and its text in the file.
    ASSERT_TRUE(FPDFPage_RemoveAnnot(page.get(), 0));
    // One removal takes two entries, the square and its popup, so four become two: the reply and
    // the link. The reply stays although the annotation it answers is gone from the list.
    ASSERT_EQ(FPDFPage_GetAnnotCount(page.get()), 2);
    const int left[] = {FPDF_ANNOT_TEXT, FPDF_ANNOT_LINK};
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(FPDFAnnot_GetSubtype(AnnotPtr(FPDFPage_GetAnnot(page.get(), i)).get()), left[i]);
    // After the first removal the link has moved from index 3 to 1.
    ASSERT_TRUE(FPDFPage_RemoveAnnot(page.get(), 1)); // a link, which MuPDF keeps no object for
    EXPECT_EQ(FPDFPage_GetAnnotCount(page.get()), 1);

    QTemporaryDir dir;
    const QString path = fileIn(dir, "removed.pdf", save(loaded.get(), FPDF_INCREMENTAL));
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    // The fixture has a single page, so the length of its /Annots, as another reader sees it, is
    // the final count.
    int listed = 0;
    for (const QJsonValue& v : objects) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String("/Type")).toString() == QLatin1String("/Page"))
            listed = int(o.value(QLatin1String("/Annots")).toArray().size());
    }
    EXPECT_EQ(listed, 1);
    // The removed square still names its popup, for an undo that lists both again.
    const QList<QJsonObject> squares = withSubtype(objects, QStringLiteral("Square"));
    // Being off the page's list does not take the square out of this incremental file: its
    // dictionary is still found there.
    ASSERT_EQ(squares.size(), 1);
    EXPECT_TRUE(squares[0].contains(QLatin1String("/Popup")));
}

TEST(AnnotationEdit, FileAttachmentCarriesItsFile)
{
    // The length is given because the data holds a zero byte, at which a plain string would end:
    // 20 characters of text and 4 bytes make 24.
    QByteArray data("quillmar attachment \x00\x01\x02\xff", 24);
    Loaded loaded = load(onePage());
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    AnnotPtr a(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_FILEATTACHMENT));
    const FS_RECTF rect{100, 120, 120, 100};
    ASSERT_TRUE(FPDFAnnot_SetRect(a.get(), &rect));
    AnnotPtr square(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_SQUARE));
    const std::u16string name = u16(QStringLiteral("Résumé.bin"));
    // Only the annotation of the attachment kind accepts a file; the square gets null. The square
    // is kept on the page for the matching read at the end.
    EXPECT_EQ(FPDFAnnot_AddFileAttachment(square.get(), wide(name)), nullptr);
    FPDF_ATTACHMENT file = FPDFAnnot_AddFileAttachment(a.get(), wide(name));
    ASSERT_TRUE(file);
    Loaded other = load(onePage());
    // The file must be set through the document that owns the attachment. Another loaded document
    // is refused, and the call with the right one still works afterwards.
    EXPECT_FALSE(FPDFAttachment_SetFile(file, other.get(), data.constData(), data.size()));
    ASSERT_TRUE(FPDFAttachment_SetFile(file, loaded.get(), data.constData(), data.size()));

    QTemporaryDir dir;
    const QString path = fileIn(dir, "attached.pdf", save(loaded.get(), FPDF_NO_INCREMENTAL));
    const QList<QJsonObject> objects = withSubtype(Witness::qpdfObjectValues(path), QStringLiteral("FileAttachment"));
    ASSERT_EQ(objects.size(), 1);
    // The embedded file's parameters, checked against openssl's digest of the bytes.
    const QString dataPath = writeFile(dir, QStringLiteral("data.bin"), data);
    const Witness::Run md5 = Witness::run(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-md5"), dataPath});
    // The digest is the last field of the tool's output, after the file's name. Its 32 hexadecimal
    // digits are the 16 bytes of an MD5 sum, and the length check catches a failed run before the
    // digest is compared.
    const QString digest = md5.output.trimmed().section(QLatin1Char(' '), -1);
    ASSERT_EQ(digest.size(), 32);
    bool sawParams = false;
    for (const QJsonValue& v : Witness::qpdfObjectValues(path)) {
        const QJsonObject params = v.toObject().value(QLatin1String("/Params")).toObject();
        // Objects without /Params give an empty object and are passed over; sawParams then makes
        // sure that the loop did not pass over all of them.
        if (params.isEmpty())
            continue;
        sawParams = true;
        EXPECT_EQ(params.value(QLatin1String("/Size")).toInt(), data.size());
        // The prefix "b:" marks a string of raw bytes written as hexadecimal digits, so the tool's
        // digest can be compared directly.
        EXPECT_EQ(params.value(QLatin1String("/CheckSum")).toString(), QStringLiteral("b:") + digest);
    }
    EXPECT_TRUE(sawParams);

    const Witness::Run list = Witness::run(QStringLiteral("pdfdetach"), {QStringLiteral("-list"), path});
    EXPECT_TRUE(list.output.contains(QStringLiteral("Résumé.bin"))) << qPrintable(list.output);
    const QString out = dir.filePath(QStringLiteral("detached.bin"));
    // The file is taken out by its number in the listing, 1 being the first, and compared whole,
    // so the zero byte and the 0xFF must survive as well.
    const Witness::Run saved = Witness::run(QStringLiteral("pdfdetach"), {QStringLiteral("-save"), QStringLiteral("1"),
                                                                          QStringLiteral("-o"), out, path});
    ASSERT_EQ(saved.exitCode, 0) << qPrintable(saved.output);
    QFile detached(out);
    ASSERT_TRUE(detached.open(QIODevice::ReadOnly));
    EXPECT_EQ(detached.readAll(), data);

    // The same document is saved a second time, now incrementally, and loaded again, so the
    // attachment is also read back through the library's own getters.
    Loaded again = load(save(loaded.get(), FPDF_INCREMENTAL));
    PagePtr againPage(FPDF_LoadPage(again.get(), 0));
    AnnotPtr back(FPDFPage_GetAnnot(againPage.get(), 0));
    FPDF_ATTACHMENT backFile = FPDFAnnot_GetFileAttachment(back.get());
    ASSERT_TRUE(backFile);
    EXPECT_EQ(text([&](void* b, unsigned long n) { return FPDFAttachment_GetName(backFile, static_cast<FPDF_WCHAR*>(b), n); }),
              QStringLiteral("Résumé.bin"));
    unsigned long length = 0;
    // The first call has no buffer and asks for the length; the second fills an array of just that
    // size.
    ASSERT_TRUE(FPDFAttachment_GetFile(backFile, nullptr, 0, &length));
    QByteArray bytes(qsizetype(length), '\0');
    ASSERT_TRUE(FPDFAttachment_GetFile(backFile, bytes.data(), length, &length));
    EXPECT_EQ(bytes, data);
    EXPECT_EQ(FPDFAnnot_GetFileAttachment(AnnotPtr(FPDFPage_GetAnnot(againPage.get(), 1)).get()), nullptr);
}

TEST(AnnotationEdit, NullHandlesAndBadArgumentsFail)
{
    // These only give the getters somewhere to write. The handles are null, so the calls must fail
    // by their return value: false, null, 0, an unknown type or, where 0 would be a valid index,
    // -1.
    FS_RECTF r{};
    FS_POINTF p{};
    FS_QUADPOINTSF q{};
    unsigned c = 0;
    float f = 0;
    EXPECT_FALSE(FPDFAnnot_GetRect(nullptr, &r));
    EXPECT_FALSE(FPDFAnnot_SetRect(nullptr, &r));
    EXPECT_EQ(FPDFAnnot_GetStringValue(nullptr, "Contents", nullptr, 0), 0u);
    EXPECT_FALSE(FPDFAnnot_SetStringValue(nullptr, "Contents", nullptr));
    EXPECT_FALSE(FPDFAnnot_HasKey(nullptr, "Contents"));
    EXPECT_EQ(FPDFAnnot_GetValueType(nullptr, "Contents"), FPDF_OBJECT_UNKNOWN);
    EXPECT_FALSE(FPDFAnnot_GetNumberValue(nullptr, "CA", &f));
    EXPECT_FALSE(FPDFAnnot_GetColor(nullptr, FPDFANNOT_COLORTYPE_Color, &c, &c, &c, &c));
    EXPECT_FALSE(FPDFAnnot_SetColor(nullptr, FPDFANNOT_COLORTYPE_Color, 0, 0, 0, 0));
    EXPECT_FALSE(FPDFAnnot_GetBorder(nullptr, &f, &f, &f));
    EXPECT_FALSE(FPDFAnnot_SetBorder(nullptr, 0, 0, 1));
    EXPECT_EQ(FPDFAnnot_GetLinkedAnnot(nullptr, "IRT"), nullptr);
    EXPECT_EQ(FPDFAnnot_CountAttachmentPoints(nullptr), 0u);
    EXPECT_FALSE(FPDFAnnot_GetAttachmentPoints(nullptr, 0, &q));
    EXPECT_FALSE(FPDFAnnot_AppendAttachmentPoints(nullptr, &q));
    EXPECT_EQ(FPDFAnnot_GetInkListCount(nullptr), 0u);
    EXPECT_EQ(FPDFAnnot_GetInkListPath(nullptr, 0, &p, 1), 0u);
    EXPECT_EQ(FPDFAnnot_AddInkStroke(nullptr, &p, 1), -1);
    EXPECT_FALSE(FPDFAnnot_GetLine(nullptr, &p, &p));
    EXPECT_EQ(FPDFAnnot_GetVertices(nullptr, &p, 1), 0u);
    EXPECT_EQ(FPDFAnnot_GetAP(nullptr, 0, nullptr, 0), 0u);
    EXPECT_FALSE(FPDFAnnot_SetAP(nullptr, 0, nullptr));
    EXPECT_EQ(FPDFAnnot_GetObjectCount(nullptr), 0);
    EXPECT_EQ(FPDFAnnot_GetObject(nullptr, 0), nullptr);
    EXPECT_FALSE(FPDFAnnot_AppendObject(nullptr, nullptr));
    EXPECT_EQ(FPDFAnnot_GetFileAttachment(nullptr), nullptr);
    EXPECT_EQ(FPDFAnnot_AddFileAttachment(nullptr, nullptr), nullptr);
    EXPECT_FALSE(FPDFAttachment_SetFile(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(FPDFImageObj_GetBitmap(nullptr), nullptr);
    EXPECT_FALSE(FPDFImageObj_SetMatrix(nullptr, 1, 0, 0, 1, 0, 0));
    EXPECT_EQ(FPDFPage_CreateAnnot(nullptr, FPDF_ANNOT_TEXT), nullptr);
    EXPECT_FALSE(FPDFPage_RemoveAnnot(nullptr, 0));
    EXPECT_EQ(FPDFPage_GetAnnotIndex(nullptr, nullptr), -1);

    // An annotation without the keys: the getters fail, a bad mode or colour type too.
    Loaded loaded = load(onePage({"<< /Subtype /Square >>"}));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    AnnotPtr bare(FPDFPage_GetAnnot(page.get(), 0));
    // The dictionary has only a /Subtype, so these failures come from absent keys, not from the
    // handle.
    EXPECT_FALSE(FPDFAnnot_GetRect(bare.get(), &r));
    EXPECT_FALSE(FPDFAnnot_GetColor(bare.get(), FPDFANNOT_COLORTYPE_Color, &c, &c, &c, &c));
    EXPECT_FALSE(FPDFAnnot_SetColor(bare.get(), 2, 0, 0, 0, 0));
    EXPECT_FALSE(FPDFAnnot_GetBorder(bare.get(), &f, &f, &f));
    // A valid annotation without an appearance gives 2, the terminator alone, where the null
    // handle above gave 0. An unknown mode is answered in the same way when reading but refused
    // when setting.
    EXPECT_EQ(FPDFAnnot_GetAP(bare.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr, 0), 2u);
    EXPECT_EQ(FPDFAnnot_GetAP(bare.get(), 7, nullptr, 0), 2u);
    EXPECT_FALSE(FPDFAnnot_SetAP(bare.get(), 7, nullptr));
    EXPECT_EQ(FPDFAnnot_GetObjectCount(bare.get()), 0);
    // An image object read from a page cannot be moved by SetMatrix (only new ones can).
    FPDF_PAGEOBJECT text = FPDFPageObj_NewTextObj(loaded.get(), "Helvetica", 12);
    // The object passed is a text object, so the image functions must look at the type and refuse
    // it.
    EXPECT_FALSE(FPDFImageObj_SetMatrix(text, 1, 0, 0, 1, 0, 0));
    EXPECT_EQ(FPDFImageObj_GetBitmap(text), nullptr);
    // The object was added to no page, so the test still owns it and has to destroy it.
    FPDFPageObj_Destroy(text);
}
