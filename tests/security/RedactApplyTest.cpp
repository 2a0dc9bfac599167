#include "PageText.h"
#include "RedactAcceptance.h"
#include "Redactor.h"
#include "Redactor_p.h"
#include "RedactTestUtil.h"

#include "FixtureBuilder.h"
#include "HiddenWordFixtures.h"
#include "Witness.h"

#include <gtest/gtest.h>


#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>

using Redactor::Report;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

using RedactTest::built;
using RedactTest::edited;

// A written document opened for inspection.
struct Opened {
    QByteArray bytes;
    QPDF pdf;
    explicit Opened(const QByteArray& b) : bytes(b) { Redactor::loadDocument(pdf, bytes, {}); }
    QPDFObjectHandle page(int i) { return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(i)).getObjectHandle(); }
    std::string content(int i)
    {
        return Redactor::pageContentBytes(QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(i)));
    }
};

QByteArray applied(const QByteArray& bytes, const QStringList& words, Report* report)
{
    QString error;
    const QByteArray out = Redactor::apply(bytes, {}, words, report, &error);
    EXPECT_FALSE(out.isEmpty()) << error.toStdString();
    return out;
}

std::string overlay(const std::string& annotation, const QList<QRectF>& rects)
{
    return Redactor::drawRedactionOverlay(QPDFObjectHandle::parse(annotation), rects, {}, "/XqRdF1", Redactor::kOverlayTag);
}

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(RedactOverlay, WorkedExampleByteForByte)
{
    const std::string mark = "<< /Subtype /Redact /IC [0 0 0] /OverlayText (X) /DA (/Helv 0 Tf 1 1 1 rg) >>";
    EXPECT_EQ(overlay(mark, {QRectF(100, 700, 200, 20)}),
              "0 0 0 rg 100 700 200 20 re f\n"
              "/QuillmarRedaction BMC q 100 700 200 20 re W n BT /XqRdF1 15 Tf 1 1 1 rg\n"
              "1 0 0 1 194.9975 704.6 Tm (X) Tj\n"
              "ET Q EMC\n");
    // A second rectangle repeats the pattern with its own numbers.
    const std::string two = overlay(mark, {QRectF(100, 700, 200, 20), QRectF(0, 0, 50, 10)});
    EXPECT_EQ(countOf(two, "re f\n"), 2);
    EXPECT_EQ(countOf(two, "ET Q EMC\n"), 2);
    EXPECT_NE(two.find("0 0 0 rg 0 0 50 10 re f\n/QuillmarRedaction BMC q 0 0 50 10 re W n"), std::string::npos);
}

TEST(RedactOverlay, LookCases)
{
    struct Case {
        const char* name;
        std::string annotation;
        QRectF rect;
        std::function<void(const std::string&)> check;
    };
    const QRectF box(0, 0, 100, 20);
    const std::vector<Case> cases{
        {"size 100 is written as 72", "<< /OverlayText (A) /DA (/Helv 100 Tf 0 0 1 rg) >>", box,
         [](const std::string& o) { EXPECT_NE(o.find(" 72 Tf 0 0 1 rg\n"), std::string::npos) << o; }},
        {"size 0.5 is written as 1", "<< /OverlayText (A) /DA (/Helv 0.5 Tf) >>", box,
         [](const std::string& o) { EXPECT_NE(o.find(" 1 Tf 1 1 1 rg\n"), std::string::npos) << o; }},
        {"grey text", "<< /OverlayText (A) /DA (/Helv 10 Tf 0.5 g) >>", box,
         [](const std::string& o) { EXPECT_NE(o.find(" 10 Tf 0.5 0.5 0.5 rg\n"), std::string::npos) << o; }},
        {"neither colour operator: white", "<< /OverlayText (A) /DA (/Helv 10 Tf 0 0 0 k) >>", box,
         [](const std::string& o) { EXPECT_NE(o.find(" 10 Tf 1 1 1 rg\n"), std::string::npos) << o; }},
        // Rows at 2, 13.5 and 25 (below 30); copies 17.34 apart from 1 while left of 100.
        {"repeat rows are clipped", "<< /OverlayText (AB) /Repeat true /DA (/Helv 10 Tf) >>", QRectF(0, 0, 100, 30),
         [](const std::string& o) {
             EXPECT_EQ(countOf(o, " Tj\n"), 18) << o;
             EXPECT_NE(o.find("1 0 0 1 1 2 Tm (AB) Tj\n"), std::string::npos) << o;
             EXPECT_NE(o.find("1 0 0 1 87.7 25 Tm (AB) Tj\n"), std::string::npos) << o;
             EXPECT_NE(o.find("q 0 0 100 30 re W n BT"), std::string::npos) << o;
         }},
        {"a box lower than 0.2 x size has no row", "<< /OverlayText (AB) /Repeat true /DA (/Helv 10 Tf) >>",
         QRectF(0, 0, 100, 1.5), [](const std::string& o) { EXPECT_EQ(countOf(o, " Tj\n"), 0) << o; }},
        {"zero width draws nothing", "<< /OverlayText (AB) >>", QRectF(10, 10, 0, 20),
         [](const std::string& o) { EXPECT_EQ(o, ""); }},
        {"zero height draws nothing", "<< /IC [1 0 0] >>", QRectF(10, 10, 20, 0),
         [](const std::string& o) { EXPECT_EQ(o, ""); }},
        // 556 for the omega, 500 for x: 10.56 points at size 10.
        {"non-Latin-1 is ? and 556 wide", "<< /OverlayText <FEFF03A90078> /DA (/Helv 10 Tf) >>", box,
         [](const std::string& o) { EXPECT_NE(o.find("1 0 0 1 44.72 6.4 Tm (?x) Tj\n"), std::string::npos) << o; }},
        {"/IC [] gives no box", "<< /IC [] /OverlayText (A) /DA (/Helv 10 Tf) >>", box,
         [](const std::string& o) {
             EXPECT_EQ(o.find("re f"), std::string::npos) << o;
             EXPECT_EQ(o.rfind("/QuillmarRedaction BMC", 0), 0u) << o;
         }},
        {"no /IC is a black box", "<< >>", box, [](const std::string& o) { EXPECT_EQ(o, "0 0 0 rg 0 0 100 20 re f\n"); }},
        {"grey /IC", "<< /IC [0.25] >>", box, [](const std::string& o) { EXPECT_EQ(o, "0.25 0.25 0.25 rg 0 0 100 20 re f\n"); }},
        {"nothing at all", "<< /IC [] >>", box, [](const std::string& o) { EXPECT_EQ(o, ""); }},
        {"left and right alignment", "<< /IC [] /OverlayText (A) /Q 2 /DA (/Helv 10 Tf) >>", box,
         [](const std::string& o) { EXPECT_NE(o.find("1 0 0 1 92.33 6.4 Tm"), std::string::npos) << o; }},
        {"escaped literal", "<< /IC [] /OverlayText (a\\(b\\)\\\\) /DA (/Helv 10 Tf) >>", box,
         [](const std::string& o) { EXPECT_NE(o.find("(a\\(b\\)\\\\) Tj"), std::string::npos) << o; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(overlay(c.annotation, {c.rect}));
    }
}

TEST(RedactOverlay, HugeRepeatedBoxEnds)
{
    const std::string o = overlay("<< /IC [] /OverlayText (A) /Repeat true /DA (/Helv 1 Tf) >>",
                                  {QRectF(-1e12, -1e12, 2e12, 2e12)});
    EXPECT_GT(countOf(o, " Tj\n"), 0);
    EXPECT_LE(countOf(o, " Tj\n"), 20000);
}

namespace {

// A page of text with marks and annotations given as raw dictionaries.
QByteArray markedPage(const QList<QByteArray>& annots, const QByteArray& content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET")
{
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.pages[0].content = content;
    doc.pages[0].annots = annots;
    return built(doc);
}

int annotCount(Opened& doc, int page = 0)
{
    QPDFObjectHandle annots = doc.page(page).getKey("/Annots");
    return annots.isArray() ? annots.getArrayNItems() : 0;
}

QStringList annotContents(Opened& doc, int page = 0)
{
    QStringList list;
    QPDFObjectHandle annots = doc.page(page).getKey("/Annots");
    if (annots.isArray()) {
        for (QPDFObjectHandle a : annots.aitems())
            list << Redactor::textValue(a.getKey("/Contents"));
    }
    return list;
}

} // namespace

TEST(RedactApply, NoMarksIsAnError)
{
    Report report;
    report.marks = 7;
    QString error;
    const QByteArray out = Redactor::apply(markedPage({"<< /Subtype /Square /Rect [0 0 10 10] >>"}), {}, {}, &report, &error);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(error, QStringLiteral("There are no redaction marks to apply."));
    EXPECT_EQ(report.marks, 7);   // untouched
}

TEST(RedactApply, MarkWithoutRectangleIsCountedAndDeleted)
{
    Report report;
    const QByteArray out = applied(markedPage({"<< /Subtype /Redact >>"}), {}, &report);
    Opened doc(out);
    EXPECT_EQ(report.marks, 1);
    EXPECT_EQ(report.pages, 1);
    EXPECT_EQ(report.glyphs, 0);
    EXPECT_EQ(annotCount(doc), 0);
    // Nothing drawn for it: the content only wrapped.
    const std::string content = doc.content(0);
    EXPECT_EQ(content.rfind("q\n", 0), 0u);
    EXPECT_NE(content.find("(Hello) Tj"), std::string::npos);
    EXPECT_EQ(content.substr(content.size() - 3), "\nQ\n");
}

TEST(RedactApply, AnnotationsUnderMarksByDistance)
{
    // The mark covers 100..200 both ways; annotations to its right at growing distances.
    struct Case {
        const char* contents;
        double left;
        bool removed;
    };
    const QList<Case> cases{{"overlapping", 150, true}, {"touching", 200, true}, {"0.005 away", 200.005, true},
                            {"0.01 away", 200.01, false}, {"far", 300, false}};
    QList<QByteArray> annots{"<< /Subtype /Redact /Rect [100 100 200 200] >>"};
    for (const Case& c : cases)
        annots << "<< /Subtype /Square /Contents (" + QByteArray(c.contents) + ") /Rect [" +
                      QByteArray::number(c.left, 'f', 3) + " 120 " + QByteArray::number(c.left + 40, 'f', 3) + " 160] >>";
    // No /Rect: the zero rectangle at the origin, far from the mark.
    annots << "<< /Subtype /Circle /Contents (no rect) >>";
    Report report;
    Opened doc(applied(markedPage(annots), {}, &report));
    QStringList expected;
    for (const Case& c : cases) {
        if (!c.removed)
            expected << QString::fromLatin1(c.contents);
    }
    expected << QStringLiteral("no rect");
    EXPECT_EQ(annotContents(doc), expected);
    EXPECT_EQ(report.annots, 3);
}

TEST(RedactApply, PopupsGoOnlyWithTheirParents)
{
    const QByteArray input = markedPage({
        "<< /Subtype /Redact /Rect [100 100 200 200] /Popup {{annot:0:4}} >>",
        "<< /Subtype /Square /Contents (under) /Rect [110 110 150 150] /Popup {{annot:0:2}} >>",
        "<< /Subtype /Popup /Parent {{annot:0:1}} /Rect [400 400 500 500] >>",
        "<< /Subtype /Popup /Contents (lone popup under the mark) /Parent {{annot:0:5}} /Rect [120 120 180 180] >>",
        "<< /Subtype /Popup /Parent {{annot:0:0}} /Rect [400 600 500 700] >>",
        "<< /Subtype /Text /Contents (away) /Rect [400 100 420 120] /Popup {{annot:0:3}} >>",
    });
    Report report;
    Opened doc(applied(input, {}, &report));
    QStringList subtypes;
    QPDFObjectHandle annots = doc.page(0).getKey("/Annots");
    for (QPDFObjectHandle a : annots.aitems())
        subtypes << QString::fromStdString(a.getKey("/Subtype").getName()) + ":" + Redactor::textValue(a.getKey("/Contents"));
    EXPECT_EQ(subtypes, (QStringList{QStringLiteral("/Popup:lone popup under the mark"), QStringLiteral("/Text:away")}));
    EXPECT_EQ(report.annots, 1);
}

TEST(RedactApply, WidgetUnderMarkLeavesTheFieldTree)
{
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.fields = {"<< /FT /Tx /T (group) /Kids [{{annot:0:1}}] >>", "<< /FT /Tx /T (other) /Kids [{{annot:0:2}}] >>"};
    doc.pages[0].annots = {
        "<< /Subtype /Redact /Rect [100 100 200 200] >>",
        "<< /Subtype /Widget /Parent {{field:0}} /T (inner) /V (Gone value) /Rect [110 110 190 130] >>",
        "<< /Subtype /Widget /Parent {{field:1}} /T (kept) /V (Kept value) /Rect [300 300 400 320] >>",
    };
    QTemporaryDir dir;
    Report report;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(path, applied(built(doc), {}, &report)));
    EXPECT_EQ(report.fields, 1);
    EXPECT_EQ(report.annots, 0);
    // What an independent reader sees: one field left, nothing holds the removed value.
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    ASSERT_FALSE(objects.isEmpty());
    const QByteArray json = QJsonDocument(objects).toJson();
    EXPECT_FALSE(json.contains("Gone value"));
    EXPECT_TRUE(json.contains("Kept value"));
    int fieldsArrays = 0;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject value = it.value().toObject();
        if (value.contains(QStringLiteral("/Fields"))) {
            ++fieldsArrays;
            EXPECT_EQ(value.value(QStringLiteral("/Fields")).toArray().size(), 1);
        }
    }
    EXPECT_EQ(fieldsArrays, 1);
    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(path, &check)) << check.toStdString();
}

TEST(RedactApply, WidgetWithoutAcroFormIsCounted)
{
    Report report;
    Opened doc(applied(markedPage({"<< /Subtype /Redact /Rect [0 0 300 300] >>",
                                   "<< /Subtype /Widget /Rect [10 10 50 50] >>"}),
                       {}, &report));
    EXPECT_EQ(report.fields, 1);
    EXPECT_EQ(annotCount(doc), 0);
}

TEST(RedactApply, OverlayFontTakesTheFirstFreeName)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Form /BBox [0 0 1 1]", ""});
    d.pages[0].resources = "/XObject << /XqRdF1 {{stream:0}} >>";
    d.pages[0].annots = {"<< /Subtype /Redact /Rect [10 10 50 50] /OverlayText (A) >>"};
    Opened doc(applied(built(d), {}, nullptr));
    QPDFObjectHandle fonts = doc.page(0).getKey("/Resources").getKey("/Font");
    EXPECT_FALSE(fonts.hasKey("/XqRdF1"));
    ASSERT_TRUE(fonts.hasKey("/XqRdF2"));
    EXPECT_EQ(fonts.getKey("/XqRdF2").getKey("/BaseFont").getName(), "/Helvetica");
    EXPECT_NE(doc.content(0).find("BT /XqRdF2 "), std::string::npos);
}

TEST(RedactApply, EmptyPageGetsWrapperAndOverlay)
{
    Report report;
    const QByteArray input = edited(markedPage({"<< /Subtype /Redact /Rect [10 20 110 40] >>"}),
                                    [](QPDF& pdf) {
                                        QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().removeKey(
                                            "/Contents");
                                    });
    Opened doc(applied(input, {}, &report));
    EXPECT_EQ(doc.content(0), "q\n\nQ\n0 0 0 rg 10 20 100 20 re f\n");
}

// A box drawn up to the edge of the page's visible area covers only the visible part of a word;
// the rest lies beyond the edge, and the report points to removing what is cropped away.
TEST(RedactApply, AMarkAtTheCropBoxEdgeIsReported)
{
    const struct {
        const char* what;
        QRectF crop;      // x, y (bottom), width, height
        QByteArray rect;
        bool note;
    } cases[] = {
        {"at the edge of a crop box", QRectF(0, 0, 150, 792), "125 695 150 712", true},
        {"at the edge where nothing is cropped away", QRectF(0, 0, 612, 792), "540 695 612 712", false},
        {"inside the crop box", QRectF(0, 0, 150, 792), "80 695 110 712", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture::Doc doc;
        doc.pages.resize(1);
        doc.pages[0].cropBox = c.crop;
        doc.pages[0].texts = {{72, 700, QStringLiteral("Report on Vexmoor today"), 12},
                              {500, 700, QStringLiteral("Far right"), 12}};
        doc.pages[0].annots = {"<< /Subtype /Redact /Rect [" + c.rect + "] >>"};
        Report report;
        applied(Fixture::build(doc), {}, &report);
        const bool noted = std::any_of(report.notes.begin(), report.notes.end(), [](const QString& note) {
            return note.contains(QLatin1String("beyond the edge")) && note.contains(QLatin1String("page 1"));
        });
        EXPECT_EQ(noted, c.note) << report.notes.join(u'|').toStdString();
    }
}

TEST(RedactApply, UnmarkedPagesKeepContentThumbAndPieceInfo)
{
    Fixture::Doc d;
    d.pages.resize(2);
    d.pages[0].texts = {{72, 700, QStringLiteral("First Hadley"), 12}};
    d.pages[0].annots = {"<< /Subtype /Redact /Rect [60 690 300 720] >>"};
    d.pages[1].texts = {{72, 700, QStringLiteral("Second Hadley"), 12}};
    const QByteArray input = edited(built(d), [](QPDF& pdf) {
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle p = page.getObjectHandle();
            p.replaceKey("/Thumb", pdf.newStream("thumbnail"));
            p.replaceKey("/PieceInfo", QPDFObjectHandle::parse("<< /App << /Private (data) >> >>"));
        }
    });
    Opened before(input);
    const std::string secondBefore = before.content(1);
    Report report;
    Opened after(applied(input, {QStringLiteral("Hadley")}, &report));
    EXPECT_EQ(after.content(1), secondBefore);
    EXPECT_TRUE(after.page(1).getKey("/Thumb").isStream());
    EXPECT_TRUE(after.page(1).getKey("/PieceInfo").isDictionary());
    EXPECT_FALSE(after.page(0).hasKey("/Thumb"));
    EXPECT_FALSE(after.page(0).hasKey("/PieceInfo"));
    EXPECT_EQ(report.pages, 1);
    EXPECT_EQ(report.glyphs, 12);
}

namespace {

QPDFObjectHandle stringObject(const char* text)
{
    return QPDFObjectHandle::newUnicodeString(text);
}

QString text(QPDFObjectHandle dict, const char* key)
{
    return Redactor::textValue(dict.getKey(key));
}

// Scrubs `bytes` with `words` and returns the document scrubbed, still open.
std::unique_ptr<Opened> scrubbed(const QByteArray& bytes, const QStringList& words, Redactor::Scrubber& scrubber,
                                 Report& report)
{
    auto doc = std::make_unique<Opened>(bytes);
    scrubber.words = words;
    Redactor::scrubDocument(doc->pdf, scrubber, &report);
    return doc;
}

QByteArray metadataOf(QPDF& pdf)
{
    QPDFObjectHandle m = pdf.getRoot().getKey("/Metadata");
    if (!m.isStream())
        return {};
    std::shared_ptr<Buffer> data = m.getStreamData(qpdf_dl_generalized);
    return QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
}

const char* const kPacket =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" pdf:Keywords=\"rdf title A&amp;B\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">The title of A&amp;B &lt;draft&gt;</rdf:li></rdf:Alt></dc:title>"
    "<!-- title note --><dc:description><![CDATA[about rdf]]></dc:description>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

} // namespace

TEST(RedactScrub, DocumentTexts)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.info.insert("Title", QStringLiteral("Overdue INVOICE"));
    d.info.insert("Subject", QStringLiteral("Invoices"));
    d.info.insert("Author", QStringLiteral("Nobody"));
    d.pages[0].annots = {
        "<< /Subtype /FreeText /Contents (Invoice 12) /Rect [10 10 100 30] >>",
        "<< /Subtype /Text /Contents (See the invoice) /T (invoice clerk) /Rect [200 10 220 30] >>",
        "<< /Subtype /Widget /FT /Tx /T (total) /V (invoice total) /Rect [300 300 400 320] /AP << /N {{stream:0}} >> >>",
    };
    d.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "BT (invoice total) Tj ET"});
    d.attachments = {{QStringLiteral("a.txt"), QString(), "inside"}};
    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(built(d), {QStringLiteral(""), QStringLiteral("invoice")}, scrubber, report);
    QPDFObjectHandle info = doc->pdf.getTrailer().getKey("/Info");
    EXPECT_EQ(text(info, "/Title"), QStringLiteral("Overdue [redacted]"));
    EXPECT_EQ(text(info, "/Subject"), QStringLiteral("[redacted]s"));
    EXPECT_EQ(text(info, "/Author"), QStringLiteral("Nobody"));
    QPDFObjectHandle annots = doc->page(0).getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 2);   // the free text went whole
    EXPECT_EQ(text(annots.getArrayItem(0), "/Contents"), QStringLiteral("See the [redacted]"));
    EXPECT_EQ(text(annots.getArrayItem(0), "/T"), QStringLiteral("[redacted] clerk"));
    QPDFObjectHandle widget = annots.getArrayItem(1);
    EXPECT_EQ(text(widget, "/V"), QStringLiteral("[redacted] total"));
    EXPECT_FALSE(widget.hasKey("/AP"));
    QPDFObjectHandle need = doc->pdf.getRoot().getKey("/AcroForm").getKey("/NeedAppearances");
    EXPECT_TRUE(need.isBool() && need.getBoolValue());
    EXPECT_EQ(report.annots, 1);
    // Title, Subject, the free text, the note's /Contents and /T, the widget's /V.
    EXPECT_EQ(scrubber.count, 6);
    EXPECT_EQ(report.notes, QStringList{QStringLiteral(
                                "The document has attached files; what is inside them wasn't searched. "
                                "Sanitize the document to remove them.")});
}

// A destination whose name held a word is renamed; the links and bookmarks that jump to it
// follow, a name taken already gets a number, and the other names stay as they were.
TEST(RedactScrub, RenamedDestinationsAreFollowed)
{
    Fixture::Doc d = Fixture::numberedPages(2);
    d.catalogExtra = "/Names << /Dests << /Names [(Other) [{{page:0}} /Fit] (Vexmoor) [{{page:1}} /Fit] "
                     "([redacted]) [{{page:0}} /Fit] <FEFFD800> [{{page:1}} /Fit]] /Limits [(Other) <FEFFD800>] >> >> "
                     "/Dests << /Vexmoor [{{page:1}} /Fit] >> /Outlines {{object:0}}";
    d.objects = {"<< /Type /Outlines /First {{object:1}} /Last {{object:1}} /Count 1 >>",
                 "<< /Title (Jump) /Parent {{object:0}} /Dest (Vexmoor) >>"};
    d.pages[0].annots = {"<< /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D (Vexmoor) >> >>",
                         "<< /Subtype /Link /Rect [0 20 10 30] /Dest /Vexmoor >>"};
    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(built(d), {QStringLiteral("vexmoor")}, scrubber, report);
    QPDFObjectHandle root = doc->pdf.getRoot();
    QPDFNameTreeObjectHelper tree(root.getKey("/Names").getKey("/Dests"), doc->pdf);
    // The keys as stored (qpdf's helper hands them out as text).
    std::vector<std::string> keys;
    QPDFObjectHandle leaf = root.getKey("/Names").getKey("/Dests").getKey("/Names");
    for (int i = 0; i < leaf.getArrayNItems(); i += 2)
        keys.push_back(leaf.getArrayItem(i).getStringValue());
    // A key without the word stays byte for byte, even one that is no valid text.
    const std::string odd("\xFE\xFF\xD8\x00", 4);
    EXPECT_EQ(keys, (std::vector<std::string>{"Other", "[redacted]", "[redacted] 2", odd}));
    QPDFObjectHandle target;
    ASSERT_TRUE(tree.findObject("[redacted] 2", target));
    EXPECT_EQ(target.getArrayItem(0).getObjGen(), doc->page(1).getObjGen());
    QPDFObjectHandle annots = doc->page(0).getKey("/Annots");
    EXPECT_EQ(text(annots.getArrayItem(0).getKey("/A"), "/D"), QStringLiteral("[redacted] 2"));
    EXPECT_EQ(annots.getArrayItem(1).getKey("/Dest").getName(), "/[redacted]");
    EXPECT_EQ(text(root.getKey("/Outlines").getKey("/First"), "/Dest"), QStringLiteral("[redacted] 2"));
    EXPECT_TRUE(root.getKey("/Dests").hasKey("/[redacted]"));
    EXPECT_FALSE(root.getKey("/Dests").hasKey("/Vexmoor"));
}

// A portfolio as portfolio makers write it: schema fields with display names, each file's
// collection item holding texts and a prefixed value, a sort order and the file it opens with;
// beside it a form field whose export name (/TM) holds the word. Scrubbing leaves the word in
// none of them (the after-check names no place), renames a schema key that holds it in the
// schema, every item and the sort order alike, and the opening file follows its renamed name.
TEST(RedactScrub, PortfolioItemsAndFieldExportNames)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.catalogExtra = "/Names << /EmbeddedFiles << /Names [(Vexmoor plan.txt) {{object:0}} (other.txt) {{object:1}}] >> >> "
                     "/Collection << /Type /Collection /View /D /D (Vexmoor plan.txt) /Sort << /S /VexmoorOwner >> "
                     "/Schema << /Project << /Subtype /S /N (Vexmoor project) /O 1 >> "
                     "/VexmoorOwner << /Subtype /S /N (Owner) /O 2 >> /Size << /Subtype /Size /N (Size) >> >> >> "
                     "/AcroForm << /Fields [{{object:2}}] >>";
    d.objects = {"<< /Type /Filespec /F (Vexmoor plan.txt) /UF (Vexmoor plan.txt) /EF << /F {{stream:0}} >> "
                 "/CI << /Type /CollectionItem /Project (Vexmoor budget) /VexmoorOwner << /D (Ann of Vexmoor) "
                 "/P (Vexmoor: ) >> >> >>",
                 "<< /Type /Filespec /F (other.txt) /EF << /F {{stream:0}} >> /CI << /Project (Plain) /VexmoorOwner (Bo) >> >>",
                 "<< /FT /Tx /T (amount) /TM (vexmoor_amount) /V (12) >>"};
    d.streams = {{"/Type /EmbeddedFile", "inside"}};
    const QByteArray input = built(d);
    QString error;
    ASSERT_FALSE(Redactor::wordPlaces(input, {}, {QStringLiteral("Vexmoor")}, &error).isEmpty());

    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(input, {QStringLiteral("vexmoor")}, scrubber, report);
    const QByteArray written = Redactor::writeDocument(doc->pdf);
    const QStringList places = Redactor::wordPlaces(written, {}, {QStringLiteral("Vexmoor")}, &error);
    EXPECT_TRUE(places.isEmpty()) << places.join(u'|').toStdString();

    QPDFObjectHandle root = doc->pdf.getRoot();
    QPDFObjectHandle collection = root.getKey("/Collection");
    QPDFObjectHandle schema = collection.getKey("/Schema");
    EXPECT_EQ(text(schema.getKey("/Project"), "/N"), QStringLiteral("[redacted] project"));
    EXPECT_FALSE(schema.hasKey("/VexmoorOwner"));
    EXPECT_EQ(text(schema.getKey("/RedactedOwner"), "/N"), QStringLiteral("Owner"));
    EXPECT_EQ(collection.getKey("/Sort").getKey("/S").getName(), "/RedactedOwner");
    QPDFObjectHandle files = root.getKey("/Names").getKey("/EmbeddedFiles").getKey("/Names");
    ASSERT_EQ(files.getArrayNItems(), 4);
    EXPECT_EQ(text(collection, "/D"), Redactor::textValue(files.getArrayItem(0)));
    EXPECT_EQ(text(collection, "/D"), QStringLiteral("[redacted] plan.txt"));
    QPDFObjectHandle item = files.getArrayItem(1).getKey("/CI");
    EXPECT_EQ(text(item, "/Project"), QStringLiteral("[redacted] budget"));
    EXPECT_EQ(text(item.getKey("/RedactedOwner"), "/D"), QStringLiteral("Ann of [redacted]"));
    EXPECT_EQ(text(item.getKey("/RedactedOwner"), "/P"), QStringLiteral("[redacted]: "));
    EXPECT_EQ(text(files.getArrayItem(3).getKey("/CI"), "/RedactedOwner"), QStringLiteral("Bo"));
    EXPECT_EQ(text(root.getKey("/AcroForm").getKey("/Fields").getArrayItem(0), "/TM"), QStringLiteral("[redacted]_amount"));
}

// A custom stamp whose look spells the word, as stamp makers write one (a form with its own font):
// the stamp keeps its look, the word's glyphs taken out and blacked over, the rest of its text kept.
TEST(RedactScrub, AStampKeepsItsLookWithTheWordBlacked)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 240 40] /Resources << /Font << /Helv << /Type /Font "
                  "/Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>",
                  "1 0 0 RG 2 w 1 1 238 38 re S BT 1 0 0 rg /Helv 20 Tf 10 12 Td (Vexmoor approved) Tj ET"}};
    d.pages[0].annots = {"<< /Subtype /Stamp /Name /Approved /Contents (Vexmoor approved) /Rect [100 600 340 640] "
                         "/AP << /N {{stream:0}} >> >>"};
    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(built(d), {QStringLiteral("vexmoor")}, scrubber, report);
    QPDFObjectHandle stamp = doc->page(0).getKey("/Annots").getArrayItem(0);
    EXPECT_EQ(text(stamp, "/Contents"), QStringLiteral("[redacted] approved"));
    QPDFObjectHandle look = stamp.getKey("/AP").getKey("/N");
    ASSERT_TRUE(look.isStream());
    std::shared_ptr<Buffer> data = look.getStreamData(qpdf_dl_generalized);
    const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    EXPECT_EQ(content.find("Vexmoor"), std::string::npos) << content;
    EXPECT_NE(content.find(" re\nf"), std::string::npos) << content;
    // " approved" is kept in place, as the filter writes kept codes.
    EXPECT_NE(content.find("<20617070726F766564>"), std::string::npos) << content;
    QString error;
    const QStringList places =
        Redactor::wordPlaces(Redactor::writeDocument(doc->pdf), {}, {QStringLiteral("Vexmoor")}, &error);
    EXPECT_TRUE(places.isEmpty()) << places.join(u'|').toStdString();
}

// A combo box whose options held the word while its look showed another choice keeps its look
// (drawn anew it would take another size); one whose look showed the word loses it.
TEST(RedactScrub, AComboBoxKeepsALookThatNeverShowedTheWord)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 120 16]", "/Tx BMC BT /Helv 10 Tf 2 4 Td (Other) Tj ET EMC"},
                 {"/Type /XObject /Subtype /Form /BBox [0 0 120 16]", "/Tx BMC BT /Helv 10 Tf 2 4 Td (Acme corp) Tj ET EMC"}};
    d.pages[0].annots = {
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (kept) /Opt [(Acme corp) (Other)] /V (Other) /DA (/Helv 0 Tf 0 g) "
        "/Rect [0 0 120 16] /AP << /N {{stream:0}} >> >>",
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (drawn) /Opt [(Acme corp) (Other)] /I [0] /DA (/Helv 0 Tf 0 g) "
        "/Rect [0 20 120 36] /AP << /N {{stream:1}} >> >>",
    };
    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(built(d), {QStringLiteral("acme")}, scrubber, report);
    QPDFObjectHandle fields = doc->pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    ASSERT_EQ(fields.getArrayNItems(), 2);
    EXPECT_EQ(Redactor::textValue(fields.getArrayItem(0).getKey("/Opt").getArrayItem(0)), QStringLiteral("[redacted] corp"));
    EXPECT_TRUE(fields.getArrayItem(0).getKey("/AP").getKey("/N").isStream());
    EXPECT_FALSE(fields.getArrayItem(1).hasKey("/AP"));
}

TEST(RedactScrub, AttachmentsNoteOnlyWithWords)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.pages[0].annots = {"<< /Subtype /Redact /Rect [0 0 10 10] >>"};
    d.attachments = {{QStringLiteral("a.txt"), QString(), "inside"}};
    const QByteArray input = built(d);
    Report with, without;
    applied(input, {QStringLiteral("nowhere")}, &with);
    applied(input, {}, &without);
    EXPECT_EQ(with.notes.size(), 1);
    EXPECT_TRUE(without.notes.isEmpty());
    EXPECT_EQ(with.scrubbed, 0);
}

TEST(RedactScrub, XmpValuesOnly)
{
    QTemporaryDir dir;
    struct Case {
        QStringList words;
        QStringList present;
        QStringList absent;
    };
    const QList<Case> cases{
        {{QStringLiteral("A&B")}, {QStringLiteral("[redacted]"), QStringLiteral("&lt;draft&gt;")}, {QStringLiteral("A&amp;B")}},
        // Words that are element, prefix and attribute names leave the markup alone.
        {{QStringLiteral("title"), QStringLiteral("rdf")},
         {QStringLiteral("<dc:title>"), QStringLiteral("<rdf:li"), QStringLiteral("xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""),
          QStringLiteral("The [redacted] of"), QStringLiteral("pdf:Keywords=\"[redacted] [redacted] A&amp;B\""),
          QStringLiteral("<!-- [redacted] note -->"), QStringLiteral("about [redacted]"), QStringLiteral("<?xpacket end=\"w\"?>")},
         {QStringLiteral("rdf title")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        Fixture::Doc d;
        d.pages.resize(1);
        d.streams.append(Fixture::Stream{"/Type /Metadata /Subtype /XML", kPacket});
        d.catalogExtra = "/Metadata {{stream:0}}";
        Redactor::Scrubber scrubber;
        Report report;
        auto doc = scrubbed(built(d), c.words, scrubber, report);
        const QByteArray xmp = metadataOf(doc->pdf);
        EXPECT_EQ(scrubber.count, 1);
        for (const QString& p : c.present)
            EXPECT_TRUE(xmp.contains(p.toUtf8())) << p.toStdString() << " in " << xmp.toStdString();
        for (const QString& a : c.absent)
            EXPECT_FALSE(xmp.contains(a.toUtf8())) << a.toStdString() << " in " << xmp.toStdString();
        const QString path = dir.filePath(QStringLiteral("xmp%1.xml").arg(n++));
        ASSERT_TRUE(writeFile(path, xmp));
        const Witness::Run lint = Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
        EXPECT_EQ(lint.exitCode, 0) << lint.output.toStdString();
    }
}

TEST(RedactScrub, XmpCases)
{
    QByteArray out;
    EXPECT_EQ(Redactor::scrubXmp(kPacket, {QStringLiteral("absent")}, out), Redactor::XmpScrub::Unchanged);
    EXPECT_EQ(Redactor::scrubXmp("<a>word</b>", {QStringLiteral("word")}, out), Redactor::XmpScrub::Unreadable);
    EXPECT_EQ(Redactor::scrubXmp("", {QStringLiteral("word")}, out), Redactor::XmpScrub::Unreadable);
    // A character reference is read as the character it stands for.
    ASSERT_EQ(Redactor::scrubXmp("<a b=\"&#87;ord\">x&#87;ordy</a>", {QStringLiteral("word")}, out),
              Redactor::XmpScrub::Changed);
    EXPECT_EQ(out.toStdString(), "<a b=\"[redacted]\">x[redacted]y</a>");

    // Metadata that is no XML leaves the document, counted once.
    Fixture::Doc d;
    d.pages.resize(1);
    d.streams.append(Fixture::Stream{"/Type /Metadata /Subtype /XML", "not <xml at all"});
    d.catalogExtra = "/Metadata {{stream:0}}";
    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(built(d), {QStringLiteral("zzz")}, scrubber, report);
    EXPECT_FALSE(doc->pdf.getRoot().hasKey("/Metadata"));
    EXPECT_EQ(scrubber.count, 1);
}

TEST(RedactScrub, LoopingOutlineEnds)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.outline = {{QStringLiteral("One secret"), 0, {{QStringLiteral("Child secret"), 0, {}, true}}, true},
                 {QStringLiteral("Two secret"), 0, {}, true}};
    const QByteArray input = edited(built(d), [](QPDF& pdf) {
        QPDFObjectHandle first = pdf.getRoot().getKey("/Outlines").getKey("/First");
        QPDFObjectHandle second = first.getKey("/Next");
        second.replaceKey("/Next", first);   // back to the start
        first.getKey("/First").replaceKey("/First", first);   // and down into itself
    });
    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(input, {QStringLiteral("secret")}, scrubber, report);
    QPDFObjectHandle first = doc->pdf.getRoot().getKey("/Outlines").getKey("/First");
    EXPECT_EQ(text(first, "/Title"), QStringLiteral("One [redacted]"));
    EXPECT_EQ(text(first.getKey("/First"), "/Title"), QStringLiteral("Child [redacted]"));
    EXPECT_EQ(text(first.getKey("/Next"), "/Title"), QStringLiteral("Two [redacted]"));
    EXPECT_EQ(scrubber.count, 3);
}

TEST(RedactScrub, FieldValuesOptionsAndUniqueNames)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.fields = {"<< /FT /Tx /T (parent) /V (acme value) /Kids [{{annot:0:0}}] >>"};
    d.streams.append(Fixture::Stream{"", "<body>Acme rich</body>"});
    d.pages[0].annots = {
        // A kid widget shows its parent's value: its look goes when the value changes.
        "<< /Subtype /Widget /Parent {{field:0}} /Rect [0 0 10 10] /AP << /N << >> >> >>",
        "<< /Subtype /Widget /FT /Ch /Ff 2097152 /T (list) /Opt [(ACME one) [(x) (acme two)] (other)] "
        "/V [(ACME one) (other)] /Rect [0 20 10 30] >>",
        "<< /Subtype /Widget /FT /Tx /T (rich) /RV (<p>acme</p>) /Rect [0 40 10 50] >>",
        "<< /Subtype /Widget /FT /Tx /T (stream) /RV {{stream:0}} /Rect [0 60 10 70] >>",
        "<< /Subtype /Widget /FT /Tx /T (acme) /Rect [0 80 10 90] >>",
        "<< /Subtype /Widget /FT /Tx /T (ACME) /Rect [0 100 10 110] >>",
        "<< /Subtype /Widget /FT /Tx /T ([redacted] 2) /Rect [0 120 10 130] >>",
    };
    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(built(d), {QStringLiteral("acme")}, scrubber, report);
    QPDFObjectHandle fields = doc->pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    auto field = [&](int i) { return fields.getArrayItem(i); };
    ASSERT_EQ(fields.getArrayNItems(), 7);
    EXPECT_EQ(text(field(0), "/V"), QStringLiteral("[redacted] value"));
    EXPECT_FALSE(field(0).getKey("/Kids").getArrayItem(0).hasKey("/AP"));
    QPDFObjectHandle list = field(1);
    EXPECT_EQ(Redactor::textValue(list.getKey("/Opt").getArrayItem(0)), QStringLiteral("[redacted] one"));
    EXPECT_EQ(Redactor::textValue(list.getKey("/Opt").getArrayItem(1).getArrayItem(0)), QStringLiteral("x"));
    EXPECT_EQ(Redactor::textValue(list.getKey("/Opt").getArrayItem(1).getArrayItem(1)), QStringLiteral("[redacted] two"));
    EXPECT_EQ(Redactor::textValue(list.getKey("/V").getArrayItem(0)), QStringLiteral("[redacted] one"));
    EXPECT_EQ(Redactor::textValue(list.getKey("/V").getArrayItem(1)), QStringLiteral("other"));
    EXPECT_EQ(text(field(2), "/RV"), QStringLiteral("<p>[redacted]</p>"));
    std::shared_ptr<Buffer> rich = field(3).getKey("/RV").getStreamData(qpdf_dl_generalized);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rich->getBuffer()), rich->getSize()), "<body>[redacted] rich</body>");
    // Two siblings scrubbed to one name, next to one that already had the second choice.
    EXPECT_EQ(text(field(4), "/T"), QStringLiteral("[redacted]"));
    EXPECT_EQ(text(field(5), "/T"), QStringLiteral("[redacted] 3"));
    EXPECT_EQ(text(field(6), "/T"), QStringLiteral("[redacted] 2"));
    QPDFObjectHandle need = doc->pdf.getRoot().getKey("/AcroForm").getKey("/NeedAppearances");
    EXPECT_TRUE(need.isBool() && need.getBoolValue());
}

TEST(RedactScrub, StructureTexts)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.objects = {"<< /Type /StructTreeRoot /K [{{object:1}}] >>",
                 "<< /Type /StructElem /S /Figure /Alt (Map of Elmstead) /ActualText (Elmstead) /E (elmstead) "
                 "/T (Elmstead title) /K [{{object:1}}] >>"};
    d.catalogExtra = "/StructTreeRoot {{object:0}}";
    Redactor::Scrubber scrubber;
    Report report;
    auto doc = scrubbed(built(d), {QStringLiteral("Elmstead")}, scrubber, report);
    QPDFObjectHandle element = doc->pdf.getRoot().getKey("/StructTreeRoot").getKey("/K").getArrayItem(0);
    EXPECT_EQ(text(element, "/Alt"), QStringLiteral("Map of [redacted]"));
    EXPECT_EQ(text(element, "/ActualText"), QStringLiteral("[redacted]"));
    EXPECT_EQ(text(element, "/E"), QStringLiteral("[redacted]"));
    EXPECT_EQ(text(element, "/T"), QStringLiteral("[redacted] title"));
    EXPECT_EQ(scrubber.count, 4);
}

namespace {

// The file as `qpdf --qdf --object-streams=disable` writes it: every stream decoded where qpdf
// can, every object in the open.
QByteArray qdfBytes(const QString& path)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path,
                                        QStringLiteral("-")});
    qpdf.closeWriteChannel();
    if (!qpdf.waitForFinished(300000))
        return {};
    return qpdf.readAllStandardOutput();
}

} // namespace

TEST(RedactApply, AcceptanceDocument)
{
    QTemporaryDir dir;
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeFile(inPath, built(RedactAcceptance::document())));
    const QList<Witness::Needle> needles = RedactAcceptance::needles();
    const QList<QStringList> before = Witness::needleFinders(inPath, needles);
    for (qsizetype i = 0; i < needles.size(); ++i)
        EXPECT_FALSE(before[i].isEmpty()) << needles[i].bytes.toStdString() << " missing from the input";

    QFile in(inPath);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    Report report;
    const QByteArray out = applied(in.readAll(), RedactAcceptance::words(), &report);
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(outPath, out));

    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(outPath, &check)) << check.toStdString();
    const QList<QStringList> after = Witness::needleFinders(outPath, needles);
    for (qsizetype i = 0; i < needles.size(); ++i)
        EXPECT_TRUE(after[i].isEmpty()) << needles[i].bytes.toStdString() << " still found by "
                                        << after[i].join(QStringLiteral(", ")).toStdString();
    const QString text = Witness::pdfToText(outPath);
    for (const QString& word : RedactAcceptance::keptWords())
        EXPECT_TRUE(text.contains(word)) << word.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Exempt")));
    EXPECT_TRUE(text.contains(QStringLiteral("Second page")));

    EXPECT_EQ(report.marks, 7);
    EXPECT_EQ(report.pages, 1);
    EXPECT_EQ(report.fields, 1);
    EXPECT_EQ(report.annots, 2);   // the free text and its reply
    EXPECT_EQ(report.images, 2);
    EXPECT_GE(report.groups, 1);
    EXPECT_GT(report.glyphs, 40);
    EXPECT_GE(report.scrubbed, 7);

    // Nothing reachable holds the removed widget's value or the removed comment's text.
    const QByteArray json = QJsonDocument(Witness::qpdfObjectValues(outPath)).toJson();
    ASSERT_FALSE(json.isEmpty());
    EXPECT_FALSE(json.contains("Marlowe"));
    EXPECT_FALSE(json.contains("Tamsin"));
    EXPECT_FALSE(json.contains("/OBJR"));
    // The note on page 2 stays with the word replaced.
    Opened doc(out);
    EXPECT_EQ(annotContents(doc, 1).value(0), QStringLiteral("Ask [redacted]"));

    // The picture: black under the mark, as it was beside it.
    const Witness::Run images = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), outPath,
                                                                            dir.filePath(QStringLiteral("img"))});
    ASSERT_EQ(images.exitCode, 0);
    QImage picture;
    for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("img-*.png")})) {
        QImage image(dir.filePath(name));
        if (image.width() == RedactAcceptance::kPictureWidth)
            picture = image;
    }
    ASSERT_FALSE(picture.isNull());
    const int covered = int(RedactAcceptance::kPictureWidth * RedactAcceptance::kPictureCovered);
    for (int y = 0; y < picture.height(); y += 7) {
        EXPECT_EQ(qGray(picture.pixel(covered / 2, y)), 0);
        EXPECT_EQ(picture.pixel(covered + 20, y) & 0xffffff, 0xffffffu & qRgb((( (covered + 20) * 3 + y * 5) % 200 + 40),
                                                                            (((covered + 20) * 3 + y * 5 + 11) % 200 + 40),
                                                                            (((covered + 20) * 3 + y * 5 + 22) % 200 + 40)));
    }

    // What a reader sees: the overlay mark black with white text in it.
    const Witness::Run render = Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"),
                                                                           QStringLiteral("72"), QStringLiteral("-f"),
                                                                           QStringLiteral("1"), QStringLiteral("-l"),
                                                                           QStringLiteral("1"), outPath,
                                                                           dir.filePath(QStringLiteral("page"))});
    ASSERT_EQ(render.exitCode, 0);
    QImage page(dir.filePath(QStringLiteral("page-1.png")));
    ASSERT_FALSE(page.isNull());
    const QRectF mark = RedactAcceptance::overlayMark();
    const int top = int(792 - mark.bottom()) + 1, bottom = int(792 - mark.top()) - 1;
    int black = 0, light = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = int(mark.left()) + 1; x < int(mark.right()) - 1; ++x) {
            const int g = qGray(page.pixel(x, y));
            black += g < 40 ? 1 : 0;
            light += g > 200 ? 1 : 0;
        }
    }
    EXPECT_GT(black, light);
    EXPECT_GT(light, 30);
    // The widget's place is black now too (it was the field's white box).
    EXPECT_LT(qGray(page.pixel(150, 792 - 525)), 40);
}

TEST(RedactApply, SharedResourcesKeepOnlyWhatIsDrawn)
{
    // Two pages share one resource dictionary with two pictures. Page 1 draws both under a
    // whole-page mark; page 2 draws only the second.
    Fixture::Doc d;
    d.pages.resize(2);
    d.pages[0].content = "q 100 0 0 100 50 50 cm /Im1 Do Q q 100 0 0 100 300 300 cm /Im2 Do Q";
    d.pages[0].annots = {"<< /Subtype /Redact /Rect [0 0 612 792] >>"};
    d.pages[1].content = "q 100 0 0 100 50 50 cm /Im2 Do Q";
    const QByteArray input = edited(built(d), [](QPDF& pdf) {
        auto picture = [&](const std::string& samples) {
            QPDFObjectHandle image = pdf.newStream(samples);
            QPDFObjectHandle dict = QPDFObjectHandle::parse(
                "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
            for (const std::string& key : dict.getKeys())
                image.getDict().replaceKey(key, dict.getKey(key));
            return image;
        };
        std::string gone, kept;
        for (int i = 0; i < 8; ++i) {
            gone += "QMIMGONE";
            kept += "QMKEEPME";
        }
        QPDFObjectHandle resources = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /XObject << >> >>"));
        resources.getKey("/XObject").replaceKey("/Im1", picture(gone));
        resources.getKey("/XObject").replaceKey("/Im2", picture(kept));
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
            page.getObjectHandle().replaceKey("/Resources", resources);
    });
    QTemporaryDir dir;
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeFile(inPath, input));
    ASSERT_TRUE(qdfBytes(inPath).contains("QMIMGONE"));
    Report report;
    const QByteArray out = applied(input, {}, &report);
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(outPath, out));
    EXPECT_EQ(report.images, 2);
    const QByteArray qdf = qdfBytes(outPath);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_FALSE(qdf.contains("QMIMGONE"));
    EXPECT_EQ(qdf.count("QMKEEPME"), 8);   // one picture, the pattern eight times
    Opened doc(out);
    QPDFObjectHandle second = doc.page(1).getKey("/Resources").getKey("/XObject");
    EXPECT_FALSE(second.hasKey("/Im1"));
    ASSERT_TRUE(second.getKey("/Im2").isStream());
    std::shared_ptr<Buffer> data = second.getKey("/Im2").getStreamData(qpdf_dl_generalized);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), 8), "QMKEEPME");
    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(outPath, &check)) << check.toStdString();
}

TEST(RedactApply, BadInput)
{
    Fixture::Doc locked;
    locked.pages.resize(1);
    locked.pages[0].annots = {"<< /Subtype /Redact /Rect [0 0 10 10] >>"};
    locked.userPassword = QStringLiteral("right");
    const QByteArray encrypted = built(locked);
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray password;
    };
    const QList<Case> cases{{"wrong password", encrypted, "wrong"},
                            {"no password", encrypted, ""},
                            {"damaged", "%PDF-1.7\n1 0 obj << /Type /Catalog", ""},
                            {"empty", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Report report;
        report.marks = -1;
        QString error;
        EXPECT_TRUE(Redactor::apply(c.bytes, c.password, {}, &report, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_NE(error, QStringLiteral("There are no redaction marks to apply."));
        EXPECT_EQ(report.marks, -1);
    }
    QString error;
    Report report;
    EXPECT_FALSE(Redactor::apply(encrypted, "right", {}, &report, &error).isEmpty()) << error.toStdString();
    EXPECT_EQ(report.marks, 1);
}

TEST(RedactApply, ParentCycleFinishes)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.fields = {"<< /FT /Tx /T (a) /Parent {{field:1}} /Kids [{{annot:0:1}}] >>",
                "<< /FT /Tx /T (b) /Parent {{field:0}} /Kids [{{field:0}}] >>"};
    d.formExtra = "/Fields [{{field:0}} {{field:1}}]";
    d.pages[0].annots = {"<< /Subtype /Redact /Rect [0 0 100 100] >>",
                         "<< /Subtype /Widget /Parent {{field:0}} /V (Cyclic) /Rect [10 10 50 50] >>"};
    Report report;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(path, applied(built(d), {}, &report)));
    EXPECT_EQ(report.fields, 1);
    EXPECT_FALSE(qdfBytes(path).contains("Cyclic"));
}

TEST(RedactApply, ManyAnnotationsAndALongOutline)
{
    const QByteArray input = edited(markedPage({"<< /Subtype /Redact /Rect [0 0 306 792] >>"}), [](QPDF& pdf) {
        QPDFObjectHandle annots = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots");
        for (int i = 0; i < 10000; ++i) {
            const int x = i % 2 == 0 ? 10 : 400;   // every other one under the mark
            annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Square /Contents (box " + std::to_string(i) + " of Ledger) /Rect [" +
                std::to_string(x) + " 10 " + std::to_string(x + 50) + " 60] >>")));
        }
        // Every other one beside the mark replies to one under it (array item 0 is the mark).
        for (int i = 1; i < 10000; i += 4)
            annots.getArrayItem(i + 1).replaceKey("/IRT", annots.getArrayItem(i));
        QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        QPDFObjectHandle previous;
        for (int i = 0; i < 100000; ++i) {
            QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            item.replaceKey("/Title", stringObject(("Ledger " + std::to_string(i)).c_str()));
            item.replaceKey("/Parent", outlines);
            if (previous.isInitialized()) {
                previous.replaceKey("/Next", item);
                item.replaceKey("/Prev", previous);
            } else {
                outlines.replaceKey("/First", item);
            }
            previous = item;
        }
        outlines.replaceKey("/Last", previous);
        pdf.getRoot().replaceKey("/Outlines", outlines);
    });
    Report report;
    Opened doc(applied(input, {QStringLiteral("ledger")}, &report));
    // Even ones lie under the mark and take their replies along.
    EXPECT_EQ(report.annots, 5000 + 2500);
    EXPECT_EQ(annotCount(doc), 2500);
    EXPECT_EQ(annotContents(doc).value(0), QStringLiteral("box 3 of [redacted]"));
    EXPECT_EQ(report.scrubbed, 100000 + 2500);
    QPDFObjectHandle first = doc.pdf.getRoot().getKey("/Outlines").getKey("/First");
    EXPECT_EQ(text(first, "/Title"), QStringLiteral("[redacted] 0"));
}

// The words a run of text under the marks gives, and the list an apply run scrubs.
TEST(RedactWords, RunsTermsAndOrder)
{
    const struct {
        const char* run;
        QStringList words;
    } runs[] = {
        {"Invoice No 20481 due", {"Invoice No 20481 due", "20481"}},
        {"  mail  ann@example.org \n now ", {"mail ann@example.org now", "ann@example.org"}},
        {"a@bc", {"a@bc", "a@bc"}},  // the whole run, and its part (the list drops repeats later)
        {"x 1@b", {"x 1@b"}},        // "1@b" is too short alone
        {"abc", {}},
        {" ab ", {}},
        {"", {}},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.run);
        QString run = QString::fromUtf8(c.run);
        QStringList words;
        Redactor::addMarkedWords(run, words);
        EXPECT_EQ(words, c.words);
        EXPECT_TRUE(run.isEmpty());
    }

    // A page: "Pay 20481" under the mark, a line break the library made (no box), "now" under
    // it too, then "x" outside; after it "Ref 77 Z9@a" under the mark again.
    PageText page;
    const QRectF mark(0, 0, 1000, 100);
    double x = 0;
    auto add = [&](const QString& text, bool inside, bool boxed = true) {
        for (QChar c : text) {
            page.text.append(char32_t(c.unicode()));
            page.boxes.append(boxed ? QRectF(x, inside ? 10 : 500, 4, 8) : QRectF());
            x += 5;
        }
    };
    add(QStringLiteral("Pay 20481"), true);
    add(QStringLiteral("\n"), true, false);
    add(QStringLiteral("now"), true);
    add(QStringLiteral("x"), false);
    add(QStringLiteral("Ref 77 Z9@a"), true);
    QStringList words;
    Redactor::addWordsUnderMarks(page, {mark}, words);
    EXPECT_EQ(words, (QStringList{"Pay 20481 now", "20481", "Ref 77 Z9@a", "Z9@a"}));

    // Terms first, then the marked words; the first occurrence stays; shorter than 3 goes.
    EXPECT_EQ(Redactor::scrubWords({"Okafor", "ab", " ab ", "20481", "xyz"}, {"Pay 20481 now", "20481", "Okafor", "  q "}),
              (QStringList{"Okafor", "20481", "xyz", "Pay 20481 now"}));
}

TEST(RedactOverlay, TheTagOfARunIsItsOwn)
{
    const std::string first = Redactor::newOverlayTag(), second = Redactor::newOverlayTag();
    const QRegularExpression form(QStringLiteral("^QuillmarRedaction[0-9a-f]{8}$"));
    EXPECT_TRUE(form.match(QString::fromStdString(first)).hasMatch()) << first;
    EXPECT_NE(first, second);

    Fixture::Doc d;
    d.pages.resize(1);
    d.pages[0].annots = {"<< /Subtype /Redact /Rect [100 100 300 130] /OverlayText (Gone) >>"};
    QString error;
    const QByteArray out = Redactor::apply(built(d), {}, {}, nullptr, &error, first);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    Opened doc(out);
    const std::string content = doc.content(0);
    EXPECT_NE(content.find("/" + first + " BMC q 100 100 200 30 re W n"), std::string::npos) << content;
}

// Two shapes of real pages that once kept or lost the wrong text. A whole-page mark ("Redact
// pages…") on a page whose crop box is smaller than its media box covers the media box, so text
// between the two goes too (pdftotext reads the media box). One stray delimiter in a page's
// content, which readers pass with a warning, no longer empties the page: only the marked line
// goes, its neighbours stay (pdftotext, and the decoded streams through qpdf).
TEST(RedactApply, WholePagesAndStrayTokens)
{
    QTemporaryDir dir;
    Fixture::Doc d;
    d.pages.resize(2);
    d.pages[0].cropBox = QRectF(200, 300, 200, 200);
    d.pages[0].texts = {{250, 400, QStringLiteral("Shown"), 12}, {40, 40, QStringLiteral("Marginal"), 12}};
    d.pages[1].texts = {{72, 700, QStringLiteral("Neighbour above"), 12}};
    d.pages[1].content = "\n)\nBT /F1 12 Tf 72 600 Td (Concealed) Tj ET\n"
                         "BT /F1 12 Tf 72 500 Td (Neighbour below) Tj ET";
    QByteArray input = built(d);
    // The texts' font is /F1 of the page's resources.
    ASSERT_TRUE(input.contains("/F1"));
    Redactor::Mark whole;
    whole.page = 0;
    whole.rects = {QRectF(200, 300, 200, 200)};   // the visible box
    whole.wholePage = true;
    Redactor::Mark line;
    line.page = 1;
    line.rects = {QRectF(70, 595, 100, 20)};
    QString error;
    const QByteArray marked = Redactor::addMarks(input, {}, {whole, line}, nullptr, &error);
    ASSERT_FALSE(marked.isEmpty()) << error.toStdString();
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeFile(inPath, marked));
    ASSERT_TRUE(Witness::pdfToText(inPath, 1).contains(QLatin1String("Marginal")));
    ASSERT_TRUE(Witness::pdfToText(inPath, 2).contains(QLatin1String("Concealed")));

    Report report;
    const QByteArray out = applied(marked, {}, &report);
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(outPath, out));
    const QString first = Witness::pdfToText(outPath, 1);
    const QString second = Witness::pdfToText(outPath, 2);
    ASSERT_FALSE(second.isNull());
    EXPECT_FALSE(first.contains(QLatin1String("Marginal"))) << first.toStdString();
    EXPECT_FALSE(first.contains(QLatin1String("Shown"))) << first.toStdString();
    EXPECT_FALSE(second.contains(QLatin1String("Concealed"))) << second.toStdString();
    EXPECT_TRUE(second.contains(QLatin1String("Neighbour above"))) << second.toStdString();
    EXPECT_TRUE(second.contains(QLatin1String("Neighbour below"))) << second.toStdString();
    const QByteArray qdf = qdfBytes(outPath);
    ASSERT_FALSE(qdf.isEmpty());
    for (const char* gone : {"Marginal", "Shown", "Concealed"})
        EXPECT_FALSE(qdf.contains(gone)) << gone;
    EXPECT_TRUE(report.notes.isEmpty()) << report.notes.value(0).toStdString();
}

namespace {

// Marks the one page of `d` at `rect` (checking that its decoded streams hold `secret`), applies
// the mark and returns the decoded streams (qpdf) of the result. The result keeps the page's words
// "Page words stay", and qpdf, mutool and pdftotext read it without a remark; the check after
// applying finds nothing left under the mark.
QByteArray decodedAfterOneMark(const Fixture::Doc& d, const QRectF& rect, const char* secret)
{
    QTemporaryDir dir;
    Redactor::Mark mark;
    mark.page = 0;
    mark.rects = {rect};
    QString error;
    const QByteArray marked = Redactor::addMarks(built(d), {}, {mark}, nullptr, &error);
    EXPECT_FALSE(marked.isEmpty()) << error.toStdString();
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    EXPECT_TRUE(writeFile(inPath, marked));
    EXPECT_TRUE(qdfBytes(inPath).contains(secret));
    Report report;
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    const QByteArray out = applied(marked, {}, &report);
    EXPECT_TRUE(writeFile(outPath, out));
    // The check after applying finds nothing left under the mark, where it found the secret before.
    EXPECT_GT(Redactor::hiddenTextUnderMarks(marked, {}, {{0, {rect}}}, nullptr), 0);
    EXPECT_EQ(Redactor::hiddenTextUnderMarks(out, {}, {{0, {rect}}}, nullptr), 0);
    EXPECT_TRUE(Witness::pdfToText(outPath).contains(QLatin1String("Page words stay")));
    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(outPath, &check)) << check.toStdString();
    EXPECT_TRUE(Witness::readsCleanly(outPath, &check)) << check.toStdString();
    return qdfBytes(outPath);
}

// Text a soft mask draws under a mark leaves with the mark, and the check after applying, which
// finds it before (a reader's text page does not list it), finds nothing after.
TEST(RedactApply, TextInsideASoftMaskLeavesWithItsMark)
{
    const QByteArray qdf = decodedAfterOneMark(HiddenWords::softMaskText(), QRectF(60, 390, 420, 40), "SECRET");
    EXPECT_FALSE(qdf.contains("SECRET"));
}

} // namespace

// A Type 3 font whose glyph procedures draw text of their own: a glyph shown only under a mark
// leaves the page's copy of the font with its procedure, so its text leaves the file (also the
// decoded streams); a glyph also shown outside the mark keeps its procedure.
TEST(RedactApply, TextInsideAType3GlyphUnderAMark)
{
    const RedactAcceptance::HiddenText h = RedactAcceptance::type3Procedures();
    const QByteArray qdf = decodedAfterOneMark(h.doc, h.mark, h.secret);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_FALSE(qdf.contains("QmGlyphSecret"));
    EXPECT_TRUE(qdf.contains("QmGlyphShared"));
}

// Text drawn in the cell of a tiling pattern that fills a box under a mark: the cell is filtered
// like page content (each copy of the cell that falls under the mark counts), so the words leave
// the file, also from its decoded streams (qpdf); a pattern filling a box elsewhere keeps its text.
TEST(RedactApply, TextInsideATilingPatternUnderAMark)
{
    const RedactAcceptance::HiddenText h = RedactAcceptance::patternCells();
    const QByteArray qdf = decodedAfterOneMark(h.doc, h.mark, h.secret);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_FALSE(qdf.contains("QmCellSecret"));
    EXPECT_TRUE(qdf.contains("QmCellKept"));
}

namespace {

// The dark pixels of page 1 of `path`, rendered by mutool at 72 dpi, inside `area` (page space of a
// 792-point-high page); -1 when it does not render. (pdftoppm draws a Type 3 glyph shown twice
// from its cache the second time, cut to the glyph's box.)
int inkIn(const QString& path, const QRectF& area)
{
    QTemporaryDir dir;
    const Witness::Run render =
        Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                                QStringLiteral("72"), QStringLiteral("-o"),
                                                dir.filePath(QStringLiteral("page.png")), path, QStringLiteral("1")});
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    if (render.exitCode != 0 || page.isNull())
        return -1;
    int dark = 0;
    for (int y = int(792 - area.bottom()); y < int(792 - area.top()); ++y) {
        for (int x = int(area.left()); x < int(area.right()); ++x)
            dark += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
    }
    return dark;
}

// How often the glyph's character stands alone in what `tool` reads from `path`.
int glyphsRead(const QString& tool, const QString& path)
{
    const Witness::Run read =
        tool == QLatin1String("mutool")
            ? Witness::run(tool, {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("txt"),
                                  QStringLiteral("-o"), QStringLiteral("-"), path})
            : Witness::run(tool, {QStringLiteral("-layout"), path, QStringLiteral("-")});
    return read.exitCode == 0 ? int(read.output.count(QRegularExpression(QStringLiteral("\\bg\\b")))) : -1;
}

} // namespace

// A Type 3 glyph kept elsewhere whose procedure draws beyond the glyph's box: it is judged by where
// it draws, not by its box. Shown at (100, 400), its text falls under the mark, so that showing
// leaves the page (pdftotext and mutool read its character once where they read it twice) and
// the marked area renders blank; shown at (300, 400), its procedure stays and its text still
// renders beside the mark.
TEST(RedactApply, AType3GlyphDrawingUnderAMarkFromBeyondItsBox)
{
    QTemporaryDir dir;
    const RedactAcceptance::HiddenText h = RedactAcceptance::type3Reach();
    Redactor::Mark mark;
    mark.page = 0;
    mark.rects = {h.mark};
    mark.look.fill = QColor();   // no fill: what is left under the mark shows
    QString error;
    const QByteArray marked = Redactor::addMarks(built(h.doc), {}, {mark}, nullptr, &error);
    ASSERT_FALSE(marked.isEmpty()) << error.toStdString();
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeFile(inPath, marked));
    const QRectF beside = h.mark.translated(210, 0);
    ASSERT_GT(inkIn(inPath, h.mark), 20);
    ASSERT_GT(inkIn(inPath, beside), 20);
    for (const QString& tool : {QStringLiteral("pdftotext"), QStringLiteral("mutool")})
        ASSERT_EQ(glyphsRead(tool, inPath), 2) << tool.toStdString();

    Report report;
    const QByteArray out = applied(marked, {}, &report);
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(outPath, out));
    EXPECT_EQ(inkIn(outPath, h.mark), 0);
    EXPECT_GT(inkIn(outPath, beside), 20);
    for (const QString& tool : {QStringLiteral("pdftotext"), QStringLiteral("mutool")})
        EXPECT_EQ(glyphsRead(tool, outPath), 1) << tool.toStdString();
    EXPECT_TRUE(Witness::pdfToText(outPath).contains(QLatin1String("Page words stay")));
    QString check;
    EXPECT_TRUE(Witness::readsCleanly(outPath, &check)) << check.toStdString();
    EXPECT_EQ(Redactor::hiddenTextUnderMarks(out, {}, {{0, {h.mark}}}, nullptr), 0);
}

// Type 3 glyphs whose procedures show ten glyphs of another Type 3 font, eight fonts deep, under a
// mark: each procedure is measured once and the check reads a bounded number of them, so applying
// the mark and checking before and after end, where walking every glyph would take 10^8 walks.
TEST(RedactApply, NestedType3GlyphsEnd)
{
    constexpr int kLevels = 8;
    Fixture::Doc d;
    d.pages.resize(1);
    for (int level = 0; level < kLevels; ++level) {
        const QByteArray next = "{{object:" + QByteArray::number(level + 1) + "}}";
        d.streams.append(Fixture::Stream{"", level + 1 < kLevels
                                                 ? "100 0 0 0 100 100 d1 BT /N 100 Tf 0 0 Td (ABCDEFGHIJ) Tj ET"
                                                 : "100 0 0 0 100 100 d1 0 0 100 100 re f"});
        const QByteArray procedure = "{{stream:" + QByteArray::number(level) + "}}";
        QByteArray procs;
        for (char name = 'a'; name <= 'j'; ++name)
            procs += "/" + QByteArray(1, name) + ' ' + procedure + ' ';
        d.objects.append("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.001 0 0 0.001 0 0] "
                         "/CharProcs << " + procs + ">> /Encoding << /Type /Encoding /Differences [65 /a /b /c /d /e "
                         "/f /g /h /i /j] >> /FirstChar 65 /LastChar 74 /Widths [100 100 100 100 100 100 100 100 100 "
                         "100] /Resources << " + (level + 1 < kLevels ? "/Font << /N " + next + " >> " : QByteArray()) +
                         ">> >>");
    }
    d.pages[0].resources = "/Font << /T {{object:0}} >>";
    d.pages[0].texts = {{72, 700, QStringLiteral("Page words stay"), 12}};
    d.pages[0].content = "BT /T 20 Tf 100 400 Td (ABCDEFGHIJ) Tj ET";
    const QRectF rect(90, 390, 60, 40);
    Redactor::Mark mark;
    mark.page = 0;
    mark.rects = {rect};
    QString error;
    const QByteArray marked = Redactor::addMarks(built(d), {}, {mark}, nullptr, &error);
    ASSERT_FALSE(marked.isEmpty()) << error.toStdString();
    EXPECT_GT(Redactor::hiddenTextUnderMarks(marked, {}, {{0, {rect}}}, nullptr), 0);
    Report report;
    const QByteArray out = applied(marked, {}, &report);
    EXPECT_EQ(report.glyphs, 10);
    EXPECT_EQ(Redactor::hiddenTextUnderMarks(out, {}, {{0, {rect}}}, nullptr), 0);
}

// A Type 3 font whose matrix turns glyphs upside down, shown with a text matrix that turns them
// back, as Ghostscript writes bitmap fonts: its glyphs are placed where they draw. A mark drawn
// tightly over the ink of "SSS" takes those three glyphs; a mark that only grazes the tops of
// every glyph takes none (pdftotext reads what is left).
TEST(RedactApply, AnUpsideDownType3FontIsPlacedWhereItDraws)
{
    Fixture::Doc d;
    d.pages.resize(1);
    d.streams = {{"", "60 0 3 0 47 58 d1 3 0 44 58 re f"}};
    d.pages[0].resources =
        "/Font << /T3 << /Type /Font /Subtype /Type3 /FontBBox [-5 -23 83 62] /FontMatrix [0.012 0 0 -0.012 0 0] "
        "/CharProcs << /K {{stream:0}} /S {{stream:0}} >> /Encoding << /Type /Encoding /Differences [75 /K 83 /S] >> "
        "/FirstChar 75 /LastChar 83 /Widths [60 0 0 0 0 0 0 0 60] /Resources << >> >> >>";
    // Seven glyphs 7.2 points apart from x 100 on the baseline y 707; their ink is 7 points high.
    d.pages[0].content = "BT /T3 10 Tf 1 0 0 -1 100 707 Tm (KKSSSKK) Tj ET";
    const struct {
        const char* name;
        QRectF mark;
        int glyphs;
        const char* left;
    } cases[] = {
        {"tight over the ink", QRectF(114.6, 707.2, 21.2, 6.6), 3, "KKKK"},
        {"grazing the tops", QRectF(95, 713.86, 60, 5), 0, "KKSSSKK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        Redactor::Mark mark;
        mark.page = 0;
        mark.rects = {c.mark};
        QString error;
        const QByteArray marked = Redactor::addMarks(built(d), {}, {mark}, nullptr, &error);
        ASSERT_FALSE(marked.isEmpty()) << error.toStdString();
        Report report;
        const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
        ASSERT_TRUE(writeFile(outPath, applied(marked, {}, &report)));
        EXPECT_EQ(report.glyphs, c.glyphs);
        EXPECT_EQ(Witness::pdfToText(outPath).remove(QRegularExpression(QStringLiteral("\\s"))), QLatin1String(c.left));
    }
}

// The check after applying reads a page's text as text tools read it: a word whose letters are
// drawn from its last one, each placed by Td or by TJ's spacing, still reads as the word, on the
// page, in a form the page draws and in a comment's look; letters drawn and placed in the order
// of another word read as that word.
TEST(RedactRemaining, AWordDrawnFromItsLastLetterIsNamed)
{
    const QByteArray byTd = "BT /F1 12 Tf 116.04 500 Td (r) Tj -6.67 0 Td (o) Tj -6.68 0 Td (o) Tj -10 0 Td (m) Tj "
                            "-6 0 Td (x) Tj -6.67 0 Td (e) Tj -8.03 0 Td (V) Tj ET\n";
    // The same places, each reached by TJ's spacing from the letter before.
    const QByteArray byTj =
        "BT /F1 12 Tf 116.04 500 Td [(r) 889 (o) 1113 (o) 1389 (m) 1333 (x) 1056 (e) 1225 (V)] TJ ET\n";
    const QByteArray look = "/Type /XObject /Subtype /Form /BBox [0 0 200 40] /Resources << /Font << /F1 << "
                            "/Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>";
    const struct {
        const char* name;
        QByteArray content;   // of the page
        QByteArray form;      // of a form the page draws, or a comment's look
        bool comment;         // the form is a comment's look
        bool named;
    } cases[] = {
        {"on the page, placed by Td", byTd, {}, false, true},
        {"on the page, placed by TJ", byTj, {}, false, true},
        {"in a form", "q 1 0 0 1 0 -100 cm /Fm0 Do Q\n", byTd, false, true},
        {"in a comment's look", {}, byTj, true, true},
        {"its letters the other way round, as drawn", "BT /F1 12 Tf 72 500 Td (roomxeV) Tj ET\n", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc;
        doc.pages.resize(1);
        doc.pages[0].texts = {{72, 700, QStringLiteral("Report on today"), 12}};
        doc.pages[0].content = c.content;
        if (!c.form.isEmpty()) {
            doc.streams = {{look, c.form}};
            if (c.comment)
                doc.pages[0].annots = {"<< /Subtype /Stamp /Rect [300 300 500 340] /AP << /N {{stream:0}} >> >>"};
            else
                doc.pages[0].resources = "/XObject << /Fm0 {{stream:0}} >>";
        }
        QString error;
        const QStringList places = Redactor::wordPlaces(built(doc), {}, {QStringLiteral("Vexmoor")}, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(!places.isEmpty(), c.named) << places.join(u'|').toStdString();
    }
}
