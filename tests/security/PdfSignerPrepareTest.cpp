// Signing and certifying documents: the update that prepare() appends, the CMS that finish()
// puts into it, and what independent readers (pdfsig, openssl, qpdf, poppler) make of the result.

#include "PdfSigner.h"
#include "PdfSigner_p.h"

#include "FixtureBuilder.h"
#include "Log.h"
#include "SignerTestUtil.h"
#include "WinCrypto.h"
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

// gtest finds this overload by argument-dependent lookup in the namespace of QString, which is the
// global one in a usual Qt build. It therefore has to stand outside the unnamed namespace below.
// With it, a failed EXPECT_EQ on strings shows quoted text instead of a list of characters.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using Request = PdfSigner::Request;
using Prepared = PdfSigner::Prepared;

// The DER in /Contents, cut at its own length.
QByteArray contentsDer(const Prepared& p)
{
    // contentsStart is the position of '<' and contentsEnd is one past '>', so the digits begin
    // one byte later and are two fewer than the span. With 100 and 110, the eight digits at 101 to
    // 108 are decoded.
    const QByteArray der = QByteArray::fromHex(p.bytes.mid(p.contentsStart + 1, p.contentsEnd - p.contentsStart - 2));
    qsizetype offset = 0;
    // A CMS shorter than the placeholder is followed by zeros once the hex is decoded. Reading one
    // DER element from offset 0 drops them, because the element carries its own length.
    return derRead(der, &offset).raw;
}

// Hands back the output alone and drops the exit code, so a caller has to look for the expected
// phrases in the text.
QString pdfsig(const QString& path)
{
    return Witness::run(QStringLiteral("pdfsig"), {path}).output;
}

// The value of `key` in the object that `ref` ("12 0 R") names, or the direct value itself.
QJsonValue resolve(const QJsonObject& objects, const QJsonValue& value)
{
    // The pattern is anchored at both ends, so a text value that merely contains something like
    // "12 0 R" is not followed as a reference. Being static, it is compiled once.
    static const QRegularExpression reference(QStringLiteral(R"(^\d+ \d+ R$)"));
    if (value.isString() && reference.match(value.toString()).hasMatch())
        return objects.value(QStringLiteral("obj:") + value.toString());
    // Names, numbers, arrays and direct dictionaries come back unchanged. This lets callers treat
    // a direct and an indirect value alike.
    return value;
}

// Follows one reference and no more. A missing object or a value that is not a dictionary gives an
// empty object, so a chain of lookups on a malformed file ends in a failed expectation and not in
// a crash.
QJsonObject dictAt(const QJsonObject& objects, const QJsonValue& value)
{
    return resolve(objects, value).toObject();
}

// Starts from the trailer's /Root, so it finds the catalog that a reader of the updated file would
// use, whatever its object number is.
QJsonObject catalogOf(const QJsonObject& objects)
{
    return dictAt(objects, objects.value(QStringLiteral("trailer")).toObject().value(QStringLiteral("/Root")));
}

// A 300 x 100 picture: a red stripe along its top, blue below, a transparent block in the middle.
QImage picture()
{
    // The format needs an alpha channel, or the transparent block could not be stored. Its size of
    // 300 x 100 is what WritesTheAppearanceObjects and ReadersShowThePictureUpright look for in
    // the file.
    QImage image(300, 100, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 255));
    QPainter painter(&image);
    painter.fillRect(0, 0, 300, 20, QColor(255, 0, 0));
    // Source mode overwrites pixels, alpha included. Under the default mode, painting with a
    // transparent colour would change nothing and the block would stay blue.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The block covers 40 to 60 % of the width (120 to 180 of 300) and 40 to 80 % of the height
    // (40 to 80 of 100). ReadersShowThePictureUpright derives its sample points from these shares,
    // so both have to change together.
    painter.fillRect(120, 40, 60, 40, Qt::transparent);
    return image;
}

// One green page, so that the page shows through the picture's transparent pixels.
Fixture::Doc greenPages(int count, int rotate = 0)
{
    Fixture::Doc doc;
    for (int i = 0; i < count; ++i) {
        Fixture::Page page;
        page.rotate = rotate;
        // A green of 0.6 becomes 153 of 255 when rendered, the value the rendering test expects
        // wherever the page shows.
        page.content = "0 0.6 0 rg 0 0 612 792 re f";
        doc.pages << page;
    }
    return doc;
}

// A widget of a signature field on a page; `extra` adds or replaces entries.
QByteArray sigWidget(const QByteArray& name, const QByteArray& extra = QByteArray())
{
    // The name goes into a literal PDF string as it is, so it must not hold unbalanced parentheses
    // or backslashes. The box is 150 wide and 50 tall, which FillsAnExistingEmptyField relies on
    // for the expected /BBox.
    return "<< /Subtype /Widget /FT /Sig /T (" + name + ") /Rect [300 100 450 150] " + extra + " >>";
}

// Some values are untidy on purpose: the name has blanks around it and the location consists of
// blanks. The end-to-end test expects the name trimmed and /Location left out. The time is fixed
// and in UTC, so the date text in the signature can be compared exactly.
Request visibleRequest()
{
    Request r;
    r.page = 0;
    // QRectF takes a corner with width and height, while a PDF /Rect holds two corners. This box
    // is therefore written as [100 600 250 650].
    r.rect = QRectF(100, 600, 150, 50);
    r.name = QStringLiteral("  Ada Lovelace ");
    r.reason = QStringLiteral("I approve");
    r.location = QStringLiteral("   ");
    r.time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    r.appearance = picture();
    return r;
}

// gtest builds a new fixture object for each test, so every test has its own temporary directory,
// removed when the object is destroyed. Loops inside a test reuse file names and overwrite the
// file of the previous case.
class Sign : public ::testing::Test
{
protected:
    QTemporaryDir dir;
};

} // namespace

// The whole road on a document without a form: what pdfsig, openssl, qpdf and cmp say, and the
// shape of the new form, field and signature dictionary.
TEST_F(Sign, SignsADocumentWithoutAFormEndToEnd)
{
    const QByteArray input = Fixture::build(greenPages(2));
    ASSERT_FALSE(input.isEmpty());
    QString error;
    Prepared prepared;
    // Besides the signed bytes, the test needs the Prepared value: its offsets and parts() are
    // used further down to cut out the CMS and the content it covers.
    const QByteArray signedPdf = signDocument(input, visibleRequest(), &error, &prepared);
    ASSERT_FALSE(signedPdf.isEmpty()) << error.toStdString();
    // The request names no field and the document has none, so a new field is made with the first
    // free number.
    EXPECT_EQ(prepared.fieldName, QStringLiteral("Signature1"));
    const QString path = writeFile(dir, QStringLiteral("signed.pdf"), signedPdf);
    const QString inputPath = writeFile(dir, QStringLiteral("input.pdf"), input);

    const QString sig = pdfsig(path);
    EXPECT_TRUE(sig.contains(QLatin1String("Signature Validation: Signature is Valid."))) << sig.toStdString();
    EXPECT_TRUE(sig.contains(QLatin1String("Signature Type: ETSI.CAdES.detached"))) << sig.toStdString();
    // pdfsig prints this phrase when the byte range reaches the end of the file, so nothing was
    // written after the signed part.
    EXPECT_TRUE(sig.contains(QLatin1String("Total document signed"))) << sig.toStdString();
    EXPECT_TRUE(sig.contains(kSignerName)) << sig.toStdString();

    // OpenSSL accepts the DER over the joined parts, with the ID's own certificate as the root.
    QFile pem(dir.filePath(QStringLiteral("id.pem")));
    ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
    pem.write("-----BEGIN CERTIFICATE-----\n" + signer().certificate.toBase64() + "\n-----END CERTIFICATE-----\n");
    // Closing writes out what QFile still holds in its buffer; openssl, a separate process, could
    // otherwise read an incomplete certificate.
    pem.close();
    // The joined parts are the file without its /Contents value, which is the content the detached
    // signature covers.
    writeFile(dir, QStringLiteral("content.bin"), prepared.parts().join());
    writeFile(dir, QStringLiteral("contents.der"), contentsDer(prepared));
    // The CMS does not contain the signed bytes, so they are passed with -content. -binary keeps
    // openssl from translating line ends in them, which would change the digest. -purpose any
    // takes the certificate's declared purposes out of the decision.
    const Witness::Run verify = Witness::run(
        QStringLiteral("openssl"),
        {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
         dir.filePath(QStringLiteral("contents.der")), QStringLiteral("-binary"), QStringLiteral("-content"),
         dir.filePath(QStringLiteral("content.bin")), QStringLiteral("-CAfile"), pem.fileName(), QStringLiteral("-purpose"),
         QStringLiteral("any"), QStringLiteral("-out"), dir.filePath(QStringLiteral("out.bin"))});
    EXPECT_EQ(verify.exitCode, 0) << verify.output.toStdString();
    EXPECT_TRUE(verify.output.contains(QLatin1String("Verification successful"))) << verify.output.toStdString();

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    // -n limits the comparison to the length of the input, so exit code 0 means that the signed
    // file begins with the input, byte for byte.
    const Witness::Run cmp = Witness::run(QStringLiteral("cmp"), {QStringLiteral("-n"), QString::number(input.size()), inputPath, path});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output.toStdString();

    const QJsonObject objects = Witness::qpdfObjectValues(path);
    const QJsonObject catalog = catalogOf(objects);
    const QJsonValue acroFormValue = catalog.value(QStringLiteral("/AcroForm"));
    // In this JSON a reference is a string such as "12 0 R", so being an object proves that the
    // dictionary stands in the catalog itself.
    ASSERT_TRUE(acroFormValue.isObject()) << "the form is a direct dictionary of the catalog";
    const QJsonObject acroForm = acroFormValue.toObject();
    // The value 3 sets two bits: 1 says that signatures exist, and 2 asks programs to save by
    // appending, since a full rewrite would break the signed byte range.
    EXPECT_EQ(acroForm.value(QStringLiteral("/SigFlags")).toInt(), 3);
    const QJsonArray fields = acroForm.value(QStringLiteral("/Fields")).toArray();
    ASSERT_EQ(fields.size(), 1);
    const QJsonObject widget = dictAt(objects, fields.at(0));
    // The JSON from qpdf marks text strings with "u:", while names keep their slash, so /T has the
    // prefix and /FT below has not.
    EXPECT_EQ(widget.value(QStringLiteral("/T")).toString(), QStringLiteral("u:Signature1"));
    EXPECT_EQ(widget.value(QStringLiteral("/FT")).toString(), QStringLiteral("/Sig"));
    EXPECT_EQ(widget.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Widget"));
    // 132 is 4 (Print) plus 128 (Locked): the widget is printed and its position is fixed.
    EXPECT_EQ(widget.value(QStringLiteral("/F")).toInt(), 132);
    const QJsonValue pageOneRef =
        dictAt(objects, catalog.value(QStringLiteral("/Pages"))).value(QStringLiteral("/Kids")).toArray().at(0);
    // Two references are compared here, not two dictionaries, so the widget must point at the page
    // object itself. The next check covers the opposite direction, from the page's /Annots to the
    // widget.
    EXPECT_EQ(widget.value(QStringLiteral("/P")), pageOneRef);
    EXPECT_TRUE(dictAt(objects, pageOneRef).value(QStringLiteral("/Annots")).toArray().contains(fields.at(0)));
    const QJsonArray rect = widget.value(QStringLiteral("/Rect")).toArray();
    EXPECT_EQ(rect, (QJsonArray{100, 600, 250, 650}));
    // With /N as the sole key there is no rollover or pressed appearance that could show something
    // else than the picture.
    EXPECT_EQ(widget.value(QStringLiteral("/AP")).toObject().keys(), QStringList{QStringLiteral("/N")});

    const QJsonObject v = dictAt(objects, widget.value(QStringLiteral("/V")));
    EXPECT_EQ(v.value(QStringLiteral("/Type")).toString(), QStringLiteral("/Sig"));
    EXPECT_EQ(v.value(QStringLiteral("/Filter")).toString(), QStringLiteral("/Adobe.PPKLite"));
    EXPECT_EQ(v.value(QStringLiteral("/SubFilter")).toString(), QStringLiteral("/ETSI.CAdES.detached"));
    // The time of visibleRequest, 4 March 2026 05:06:07, with the Z that stands for UTC.
    EXPECT_EQ(v.value(QStringLiteral("/M")).toString(), QStringLiteral("u:D:20260304050607Z"));
    const QJsonObject app = v.value(QStringLiteral("/Prop_Build")).toObject().value(QStringLiteral("/App")).toObject();
    EXPECT_EQ(app.value(QStringLiteral("/Name")).toString(), QStringLiteral("/Quillmar"));
    EXPECT_EQ(app.value(QStringLiteral("/REx")).toString(), QStringLiteral("u:0.9.10 Beta"));
    EXPECT_EQ(v.value(QStringLiteral("/Name")).toString(), QStringLiteral("u:Ada Lovelace"));
    EXPECT_EQ(v.value(QStringLiteral("/Reason")).toString(), QStringLiteral("u:I approve"));
    // A location of blanks counts as none, and contact information was not given, so neither key
    // appears. /Reference and /Perms belong to certification, which this request does not ask for.
    EXPECT_FALSE(v.contains(QStringLiteral("/Location")));
    EXPECT_FALSE(v.contains(QStringLiteral("/ContactInfo")));
    EXPECT_FALSE(v.contains(QStringLiteral("/Reference")));
    EXPECT_FALSE(catalog.contains(QStringLiteral("/Perms")));

    // The reserved lines keep their exact widths.
    const qsizetype byteRange = signedPdf.indexOf("/ByteRange [0 ", input.size());
    // The search for /ByteRange starts behind the input, so it finds the entry of the update. The
    // line has a fixed width because its numbers are file offsets: however many digits they take,
    // the bytes after it stay where they are.
    EXPECT_EQ(signedPdf.indexOf('\n', byteRange) - byteRange, 62);
    // The eleven bytes end with the '<' at contentsStart itself, which pins that offset to the
    // opening bracket and not to the first digit.
    EXPECT_EQ(signedPdf.mid(prepared.contentsStart - 10, 11), QByteArray("/Contents <"));
    // The extra two are the brackets. They belong to the gap in the byte range, so the signed
    // parts end just before '<' and resume just after '>'.
    EXPECT_EQ(prepared.contentsEnd - prepared.contentsStart, PdfSigner::kPlaceholderDigits + 2);
}

// The input stays a prefix of the result: one line feed is added only when it ends in neither
// LF nor CR.
TEST_F(Sign, KeepsTheInputAsAPrefix)
{
    QByteArray base = Fixture::build(Fixture::numberedPages(1));
    ASSERT_TRUE(base.endsWith("%%EOF\n"));
    // Dropping the final line feed leaves a file that ends in "%%EOF", to which the cases add the
    // ending they are about.
    base.chop(1);
    const struct {
        const char* name;
        QByteArray input;
        QByteArray added;
    } cases[] = {
        {"ends with LF", base + '\n', ""},
        {"ends with CR", base + '\r', ""},
        {"ends with CR LF", base + "\r\n", ""},
        {"ends with neither", base, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        QString error;
        const QByteArray out = signDocument(c.input, request, &error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        // The "1" is the first byte of the update, the start of an object number. It makes the
        // match strict: a superfluous line feed after an input that already ends in one would
        // stand in its place and fail.
        EXPECT_TRUE(out.startsWith(c.input + c.added + "1")) << out.mid(c.input.size(), 12).constData();
        const QString path = writeFile(dir, QStringLiteral("prefix.pdf"), out);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});
    }
}

// Bytes before the header, as real files have them (656 here): the update counts its offsets
// from the header, as the file does, so qpdf reads the signed file without repairing it.
TEST_F(Sign, CountsOffsetsAsAFileWithBytesBeforeItsHeaderDoes)
{
    // leftJustified fills the text up to 656 bytes in total, so the header lies at byte 656. An
    // object at byte 700 of such a file has the offset 44 in the cross-reference data.
    const QByteArray junk = QByteArray("Content-Type: application/pdf\r\n").leftJustified(656, 'x');
    Fixture::Doc packed = Fixture::numberedPages(1);
    packed.objectStreams = true;
    const struct {
        const char* name;
        QByteArray input;
    } cases[] = {{"classic table", junk + Fixture::build(Fixture::numberedPages(1))},
                 {"cross-reference stream", junk + Fixture::build(packed)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QByteArray out = signDocument(c.input, Request(), &error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        ASSERT_TRUE(out.startsWith(c.input));
        const QString path = writeFile(dir, QStringLiteral("prefixed.pdf"), out);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});
    }
}

TEST_F(Sign, ChoosesAndFillsTheRightField)
{
    // A case with an error expects prepare() to refuse with that text; the others expect success
    // with the signature in the named field.
    const struct {
        const char* name;
        Fixture::Doc doc;
        Request request;
        QString field;            // the field that gets the signature
        QString error;            // a refusal instead
    } cases[] = {
        {"Signature1 and Signature2 at the top: a new Signature3",
         [] {
             Fixture::Doc d = Fixture::numberedPages(1);
             d.pages[0].annots = {sigWidget("Signature1"), sigWidget("Signature2")};
             return d;
         }(),
         Request{}, QStringLiteral("Signature3"), {}},
        {"a Signature1 inside a parent field leaves the number free",
         [] {
             Fixture::Doc d = Fixture::numberedPages(1);
             // Parent and child refer to each other, so the child's full name is
             // "parent.Signature1". The numbering looks at top-level names, which is why a new
             // Signature1 does not collide with it.
             d.fields = {"<< /T (parent) /Kids [{{annot:0:0}}] >>"};
             d.pages[0].annots = {"<< /Subtype /Widget /FT /Sig /T (Signature1) /Parent {{field:0}} /Rect [0 0 10 10] >>"};
             return d;
         }(),
         Request{}, QStringLiteral("Signature1"), {}},
        {"an unknown field",
         Fixture::numberedPages(1), Request{.fieldName = QStringLiteral("nowhere")}, {},
         QStringLiteral("The signature field \"nowhere\" wasn't found.")},
        {"a text field is not a signature field",
         [] {
             Fixture::Doc d = Fixture::numberedPages(1);
             // The name matches but the type is /Tx. The request gets the same answer as for a
             // name that does not exist.
             d.pages[0].annots = {"<< /Subtype /Widget /FT /Tx /T (name) /Rect [0 0 10 10] >>"};
             return d;
         }(),
         Request{.fieldName = QStringLiteral("name")}, {}, QStringLiteral("The signature field \"name\" wasn't found.")},
        {"a signed field",
         [] {
             Fixture::Doc d = Fixture::numberedPages(1);
             d.objects = {"<< /Type /Sig /Filter /Adobe.PPKLite >>"};
             // A /V that refers to a signature dictionary is what makes the field count as signed.
             // The dictionary here holds no CMS, so the refusal cannot depend on a valid
             // signature.
             d.pages[0].annots = {sigWidget("done", "/V {{object:0}}")};
             return d;
         }(),
         Request{.fieldName = QStringLiteral("done")}, {}, QStringLiteral("The field \"done\" is already signed.")},
        // qpdf lists only fields that have a widget.
        {"a field without a widget",
         [] {
             Fixture::Doc d = Fixture::numberedPages(1);
             d.fields = {"<< /FT /Sig /T (bare) >>"};
             return d;
         }(),
         Request{.fieldName = QStringLiteral("bare")}, {}, QStringLiteral("The signature field \"bare\" wasn't found.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray input = Fixture::build(c.doc);
        ASSERT_FALSE(input.isEmpty());
        Prepared p;
        QString error;
        // prepare() alone is enough here: its bytes are already a complete PDF with the
        // placeholder in it, so the field and the file structure can be checked without signing.
        const bool ok = PdfSigner::prepare(input, c.request, &p, &error);
        if (!c.error.isEmpty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.toStdString(), c.error.toStdString());
            continue;
        }
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(p.fieldName, c.field);
        const QString path = writeFile(dir, QStringLiteral("field.pdf"), p.bytes);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        EXPECT_TRUE(Witness::marks(path).fields.contains(c.field + QLatin1String("@1"))) << Witness::marks(path).fields.join(' ').toStdString();
    }
}

// Hand-written files whose widget, or whose named field dictionary, is a direct object.
TEST_F(Sign, RefusesAFieldStoredDirectly)
{
    // Fixture::raw numbers the objects by their place in the list: 1 the catalog, 2 the page tree,
    // 3 the page and, in the second case, 4 the widget.
    const QByteArray pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const QString unusual = QStringLiteral("This signature field can't be signed (its widget isn't stored the usual way).");
    const struct {
        const char* name;
        QList<QByteArray> objects;
        QString error;
    } cases[] = {
        // qpdf's survey of the form skips direct widgets, so the field isn't there at all.
        {"a direct widget in the page's /Annots",
         {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [ ] >> >>", pages,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
          "/Annots [<< /Type /Annot /Subtype /Widget /FT /Sig /T (direct) /Rect [0 0 100 50] >>] >>"},
         QStringLiteral("The signature field \"direct\" wasn't found.")},
        {"a direct parent field",
         {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>", pages,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
          "<< /Type /Annot /Subtype /Widget /Rect [0 0 100 50] /P 3 0 R /Parent << /FT /Sig /T (direct) >> >>"},
         unusual},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p;
        QString error;
        // An update replaces numbered objects. In the second case the widget has a number, but the
        // dictionary with /FT and /T lies inside it and has none, so the field is found and then
        // refused with its own message.
        EXPECT_FALSE(PdfSigner::prepare(Fixture::raw(c.objects), Request{.fieldName = QStringLiteral("direct")}, &p, &error));
        EXPECT_EQ(error.toStdString(), c.error.toStdString());
    }
}

// An empty field: /V is set, the flags that hide it are cleared, other appearances are dropped,
// and the widget on the requested page wins. (pdfsig reads /V only from a field that is its own
// widget, so the field with two widgets is checked by qpdf alone.)
TEST_F(Sign, FillsAnExistingEmptyField)
{
    // The expected flags come from clearing Invisible (1), Hidden (2) and NoView (32), then
    // setting Print (4) and Locked (128). So 36 = 32 + 4 becomes 132, and 641 = 512 + 128 + 1
    // becomes 512 + 128 + 4 = 644, with LockedContents (512) kept.
    const struct {
        const char* name;
        QByteArray flagsBefore;
        bool twoWidgets;    // a parent field with a widget on each page, else one merged object
        int page;
        int signedWidget;   // with two widgets: 0 the one on page 1, 1 the one on page 2
        int flags;          // the signed widget's /F afterwards
    } cases[] = {
        {"Hidden", "/F 2", false, 0, 0, 132},
        {"NoView and Print", "/F 36", false, 0, 0, 132},
        {"Invisible and Locked cleared and set again, LockedContents kept", "/F 641", false, 0, 0, 644},
        {"two widgets, the first page requested", "/F 2", true, 0, 0, 132},
        {"two widgets, the second page requested", "", true, 1, 1, 132},
        {"two widgets, a page without one requested", "", true, 5, 0, 132},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc d = Fixture::numberedPages(2);
        d.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g 0 0 10 10 re f"}};
        // /N and /D share one stream. After signing, /D must be gone from the signed widget and
        // still be there on the other one, which shows that a single widget was changed.
        const QByteArray appearances = " /AP << /N {{stream:0}} /D {{stream:0}} >>";
        if (c.twoWidgets) {
            // Name and type stand on the parent, and the kids are bare widgets. The signature
            // value therefore belongs to the parent, while flags and appearance belong to the
            // chosen kid.
            d.fields = {"<< /FT /Sig /T (approval) /Kids [{{annot:0:0}} {{annot:1:0}}] >>"};
            d.pages[0].annots = {"<< /Subtype /Widget /Parent {{field:0}} /Rect [300 100 450 150] " + c.flagsBefore
                                 + appearances + " >>"};
            // The corners are given in reverse order: x runs from 70 to 10 and y from 30 to 10.
            // The box is still 60 wide and 20 tall, and taking plain differences would give
            // negative sizes.
            d.pages[1].annots = {"<< /Subtype /Widget /Parent {{field:0}} /Rect [70 30 10 10] " + c.flagsBefore
                                 + appearances + " >>"};
        } else {
            d.pages[0].annots = {sigWidget("approval", c.flagsBefore + appearances)};
        }
        const QByteArray input = Fixture::build(d);
        ASSERT_FALSE(input.isEmpty());
        Request request;
        request.fieldName = QStringLiteral("approval");
        // Pages count from 0. Page 5 does not exist in this two-page document, yet the request
        // succeeds: for a field that already has a widget the page is just a preference, and the
        // first widget is used. Without a named field, such a page is refused, as
        // RefusesInTheOrderOfItsTests shows.
        request.page = c.page;
        request.appearance = picture();
        QString error;
        Prepared prepared;
        const QByteArray out = signDocument(input, request, &error, &prepared);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        EXPECT_EQ(prepared.fieldName, QStringLiteral("approval"));
        const QString path = writeFile(dir, QStringLiteral("filled.pdf"), out);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        if (!c.twoWidgets) {
            EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});
        }

        const QJsonObject objects = Witness::qpdfObjectValues(path);
        const QJsonObject form = dictAt(objects, catalogOf(objects).value(QStringLiteral("/AcroForm")));
        EXPECT_EQ(form.value(QStringLiteral("/SigFlags")).toInt(), 3);
        // The first entry of /Fields is the parent in the cases with two widgets and the merged
        // field and widget otherwise; in both it is the dictionary that must carry /V.
        const QJsonObject field = dictAt(objects, form.value(QStringLiteral("/Fields")).toArray().at(0));
        EXPECT_EQ(dictAt(objects, field.value(QStringLiteral("/V"))).value(QStringLiteral("/Type")).toString(), QStringLiteral("/Sig"));
        const QJsonArray kids = field.value(QStringLiteral("/Kids")).toArray();
        // For a merged field the widget's keys lie in the field dictionary itself, so there is no
        // kid to look up.
        const QJsonObject chosen = c.twoWidgets ? dictAt(objects, kids.at(c.signedWidget)) : field;
        EXPECT_EQ(chosen.value(QStringLiteral("/F")).toInt(), c.flags);
        EXPECT_EQ(chosen.value(QStringLiteral("/AP")).toObject().keys(), QStringList{QStringLiteral("/N")});
        // The appearance is sized by the chosen widget's own box, whatever the order of its corners.
        const QJsonObject ap = dictAt(objects, chosen.value(QStringLiteral("/AP")).toObject().value(QStringLiteral("/N")));
        EXPECT_EQ(ap.value(QStringLiteral("/BBox")).toArray(),
                  c.signedWidget == 0 ? (QJsonArray{0, 0, 150, 50}) : (QJsonArray{0, 0, 60, 20}));
        if (c.twoWidgets) {
            // The other widget is left as it was.
            EXPECT_TRUE(dictAt(objects, kids.at(1 - c.signedWidget)).value(QStringLiteral("/AP")).toObject().contains(QStringLiteral("/D")));
        }
    }
}

// Many of these requests have two faults, the second often being a page that does not exist. The
// expected message shows which test comes first: an encrypted file with page 9 is reported as
// encrypted, not as lacking the page. Reordering the tests in prepare() breaks these cases.
TEST_F(Sign, RefusesInTheOrderOfItsTests)
{
    const QByteArray plain = Fixture::build(Fixture::numberedPages(2));
    const QString plainPath = writeFile(dir, QStringLiteral("plain.pdf"), plain);
    const QString encryptedPath = dir.filePath(QStringLiteral("encrypted.pdf"));
    ASSERT_EQ(Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                                                    QStringLiteral("256"), QStringLiteral("--"), plainPath, encryptedPath})
                  .exitCode,
              0);
    // prepare() takes no password, so qpdf cannot open this copy there. The refusal must still be
    // the message about encryption and not a general reading error.
    const QString lockedPath = dir.filePath(QStringLiteral("locked.pdf"));
    ASSERT_EQ(Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"),
                                                    QStringLiteral("256"), QStringLiteral("--"), plainPath, lockedPath})
                  .exitCode,
              0);
    // qpdf repairs a file whose first object isn't where the table says.
    QByteArray moved = plain;
    // Two blanks in front of the first object push everything behind them two bytes on, so the
    // offsets in the table and the number after startxref no longer fit.
    moved.insert(moved.indexOf("1 0 obj"), "  ");
    QByteArray noStartxref = plain;
    // The replacement has the same length, so no offset moves and the missing keyword is the
    // single defect.
    noStartxref.replace("startxref", "startxrex");
    // qpdf reads the number after any white space; the update's /Prev must be found by stricter
    // readers too.
    QByteArray tabbed = plain;
    // One byte replaces one byte, so the number still points at the table. What changes is the
    // white space before it: qpdf accepts the tab, but the expected answer is a refusal.
    tabbed.replace("startxref\n", "startxref\t");

    Fixture::Doc certifiedDoc = Fixture::numberedPages(1);
    certifiedDoc.objects = {"<< /Type /Sig /Reference [<< /Type /SigRef /TransformMethod /DocMDP "
                            "/TransformParams << /P 1 /V /1.2 >> >>] >>"};
    // The catalog's /DocMDP and the widget below refer to the same signature object, as in a
    // really certified file. Its /P 1 permits no changes at all.
    certifiedDoc.catalogExtra = "/Perms << /DocMDP {{object:0}} >>";
    certifiedDoc.pages[0].annots = {sigWidget("cert", "/V {{object:0}}")};
    // A signed field without any certification in the catalog.
    Fixture::Doc signedDoc = Fixture::numberedPages(1);
    signedDoc.objects = {"<< /Type /Sig >>"};
    signedDoc.pages[0].annots = {sigWidget("approved", "/V {{object:0}}")};
    Fixture::Doc formFillingDoc = certifiedDoc;
    // Replacing the object in the copy changes the permission to 2, since /Perms and the widget
    // refer to it by its place in the list.
    formFillingDoc.objects = {"<< /Type /Sig /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 2 >> >>] >>"};

    const QString encrypted = QStringLiteral("This document is password-protected (encrypted); Quillmar can't sign encrypted files yet.");
    // The page is left at its default here, so this request has no second fault and the refusal
    // can only be about certifying.
    const Request certify{.certifyLevel = 2};
    const struct {
        const char* name;
        QByteArray input;
        Request request;
        QString error;
    } cases[] = {
        {"encrypted without a user password", readFile(encryptedPath), Request{.page = 9}, encrypted},
        {"encrypted with a user password", readFile(lockedPath), Request{}, encrypted},
        {"repaired by qpdf", moved, Request{.page = 9},
         QStringLiteral("This file has errors in its structure. Save a copy with Save As first, then sign the copy.")},
        // qpdf finds its way without "startxref" by rebuilding the table: a repair too.
        {"no startxref", noStartxref, Request{.page = 9},
         QStringLiteral("This file has errors in its structure. Save a copy with Save As first, then sign the copy.")},
        // Found by fuzzing: a second document pasted after the first, whose table qpdf finds
        // wrong only while the field is read, and rebuilds; the update would chain to the
        // first document's table, where readers find neither the field nor the signature.
        {"a table rebuilt while preparing",
         readFile(QStringLiteral(QM_SIGN_FUZZ_REGRESSIONS "/pasted-document-rebuilt-while-prepared.pdf")),
         Request{.fieldName = QStringLiteral("Signature1")},
         QStringLiteral("This file has errors in its structure. Save a copy with Save As first, then sign the copy.")},
        {"a tab before the number", tabbed, Request{.page = 9}, QStringLiteral("This file's cross-reference table wasn't found.")},
        {"certified with no changes allowed", Fixture::build(certifiedDoc), Request{.page = 9, .certifyLevel = 3},
         QStringLiteral("This document is certified with no changes allowed, so it can't be signed again.")},
        {"certifying a signed file", Fixture::build(signedDoc), Request{.page = 9, .certifyLevel = 1},
         QStringLiteral("Only a document that isn't signed yet can be certified. You can still sign it.")},
        {"certifying a file certified for form filling", Fixture::build(formFillingDoc), certify,
         QStringLiteral("Only a document that isn't signed yet can be certified. You can still sign it.")},
        {"page 9 of 2", plain, Request{.page = 9}, QStringLiteral("That page isn't in the document.")},
        {"a negative page", plain, Request{.page = -1}, QStringLiteral("That page isn't in the document.")},
    };
    // Taken once before the loop, so the check after it covers all the refusals together. These
    // are answers to the user; LogsWhatQpdfCannotRead covers a failure that does write to the log.
    const QByteArray logBefore = logText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.input.isEmpty());
        Prepared p;
        // The marker shows whether a refusal leaves the caller's Prepared alone. A partly filled
        // one could be taken for a document that is ready to sign.
        p.fieldName = QStringLiteral("untouched");
        QString error;
        EXPECT_FALSE(PdfSigner::prepare(c.input, c.request, &p, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(p.fieldName, QStringLiteral("untouched"));
    }
    EXPECT_EQ(logText(), logBefore) << "refusals write no log line";

    // A /P 2 document can still be signed.
    QString error;
    // This is the document refused above under a certifying request. That it now succeeds shows
    // that the refusal was due to the certification asked for, not to the /P 2 already in the
    // file.
    const QByteArray signedAgain = signDocument(Fixture::build(formFillingDoc), Request{}, &error);
    EXPECT_FALSE(signedAgain.isEmpty()) << error.toStdString();
}

// What qpdf can't parse at all ends with its message and exactly one log line.
TEST_F(Sign, LogsWhatQpdfCannotRead)
{
    // The log may already hold lines from other tests, so just the part added after this size is
    // examined.
    const qsizetype before = logText().size();
    Prepared p;
    QString error;
    EXPECT_FALSE(PdfSigner::prepare("this is not a PDF file", Request{}, &p, &error));
    EXPECT_FALSE(error.isEmpty());
    const QByteArray added = logText().mid(before);
    EXPECT_EQ(added.count("prepare failed: "), 1) << added.constData();
    // The logged line has to carry the very text handed back in error, so that a message seen by a
    // user can be found in the log.
    EXPECT_TRUE(added.contains("prepare failed: " + error.toUtf8())) << added.constData();
}

TEST_F(Sign, CertifiesWithADocMdpReference)
{
    // Levels outside 1 to 3 are brought to the nearest end: 7 is written as 3 and -1 as 1. A level
    // of 0 is not among the cases.
    const struct {
        int level;
        int written;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Request request = visibleRequest();
        request.certifyLevel = c.level;
        QString error;
        const QByteArray out = signDocument(Fixture::build(Fixture::numberedPages(1)), request, &error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        const QString path = writeFile(dir, QStringLiteral("certified.pdf"), out);
        const QJsonObject objects = Witness::qpdfObjectValues(path);
        const QJsonObject catalog = catalogOf(objects);
        // Kept as a reference and not resolved, so that the comparison with the widget's /V proves
        // that both name one object and not two equal ones.
        const QJsonValue sigRef = catalog.value(QStringLiteral("/Perms")).toObject().value(QStringLiteral("/DocMDP"));
        const QJsonObject widget = dictAt(objects, catalog.value(QStringLiteral("/AcroForm")).toObject()
                                                       .value(QStringLiteral("/Fields")).toArray().at(0));
        EXPECT_EQ(sigRef, widget.value(QStringLiteral("/V"))) << "/Perms /DocMDP refers to the signature";
        const QJsonObject reference =
            dictAt(objects, sigRef).value(QStringLiteral("/Reference")).toArray().at(0).toObject();
        EXPECT_EQ(reference.value(QStringLiteral("/TransformMethod")).toString(), QStringLiteral("/DocMDP"));
        EXPECT_EQ(reference.value(QStringLiteral("/TransformParams")).toObject().value(QStringLiteral("/P")).toInt(), c.written);
        // Level 2 is the case where signing again is worth trying: it permits filling in forms and
        // signing, whereas level 1 permits no change.
        if (c.level == 2) {
            const QString sig = pdfsig(path);
            EXPECT_TRUE(sig.contains(QLatin1String("Signature Validation: Signature is Valid."))) << sig.toStdString();
            QString report;
            EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
            // Certified for form filling: a later approval signature is allowed, a second
            // certification is not.
            Prepared p;
            // The file now carries a signature, so another certification is refused. It says
            // nothing against the plain request that follows on the same bytes.
            EXPECT_FALSE(PdfSigner::prepare(out, Request{.certifyLevel = 1}, &p, &error));
            const QByteArray second = signDocument(out, Request{}, &error);
            ASSERT_FALSE(second.isEmpty()) << error.toStdString();
            // Two valid results mean that the later update left the bytes covered by the
            // certification as they were.
            EXPECT_EQ(Witness::signatureValidations(writeFile(dir, QStringLiteral("twice.pdf"), second)),
                      (QStringList{QStringLiteral("Signature is Valid."), QStringLiteral("Signature is Valid.")}));
        }
    }
}

// A second signature over a signed file; also on a file whose last section is a
// cross-reference stream, which gets a stream section of its own.
TEST_F(Sign, AddsASecondSignature)
{
    Fixture::Doc packed = Fixture::numberedPages(2);
    packed.objectStreams = true;
    const struct {
        const char* name;
        QByteArray input;
        bool stream;
    } cases[] = {
        {"classic table", Fixture::build(Fixture::numberedPages(2)), false},
        {"cross-reference stream", Fixture::build(packed), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes sure that the fixture really ends in the kind of section the case is named after;
        // otherwise both cases could test the same path unnoticed.
        ASSERT_EQ(IncrementalUpdate::isXrefTableAt(c.input, IncrementalUpdate::findStartXref(c.input)), !c.stream);
        QString error;
        const QByteArray once = signDocument(c.input, visibleRequest(), &error);
        ASSERT_FALSE(once.isEmpty()) << error.toStdString();
        Request second = visibleRequest();
        second.page = 1;
        second.name = QStringLiteral("Grace Hopper");
        Prepared p;
        const QByteArray twice = signDocument(once, second, &error, &p);
        ASSERT_FALSE(twice.isEmpty()) << error.toStdString();
        EXPECT_EQ(p.fieldName, QStringLiteral("Signature2"));
        // The first signature covers the bytes of `once`, so it can stay valid only if they remain
        // an unchanged prefix.
        EXPECT_TRUE(twice.startsWith(once));
        // Only the appended part is searched, because the input of the stream case already
        // contains a cross-reference stream of its own. The update must follow the kind of section
        // it chains to.
        const QByteArray tail = twice.mid(once.size());
        EXPECT_EQ(tail.contains("/Type /XRef"), c.stream);
        EXPECT_EQ(tail.contains("\nxref\n"), !c.stream);

        const QString path = writeFile(dir, QStringLiteral("twice.pdf"), twice);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        const QString sig = pdfsig(path);
        EXPECT_EQ(sig.count(QLatin1String("Signature Validation: Signature is Valid.")), 2) << sig.toStdString();
        // pdfsig lists the signatures in field order: the first no longer covers the whole file.
        const qsizetype first = sig.indexOf(QLatin1String("Signature #1"));
        const qsizetype secondAt = sig.indexOf(QLatin1String("Signature #2"));
        // The two positions cut the report into one piece for each signature. With a heading
        // missing, indexOf gives -1 and the pieces below would be meaningless, so the test stops
        // here.
        ASSERT_GE(first, 0);
        ASSERT_GT(secondAt, first);
        EXPECT_FALSE(sig.mid(first, secondAt - first).contains(QLatin1String("Total document signed"))) << sig.toStdString();
        EXPECT_TRUE(sig.mid(secondAt).contains(QLatin1String("Total document signed"))) << sig.toStdString();
        EXPECT_EQ(sig.count(QLatin1String("Signer Certificate Common Name: ") + kSignerName), 2) << sig.toStdString();
    }
}

TEST(SignDates, WritesTheZoneAsPdfDatesDo)
{
    // The cases differ in the offset alone. It is cut to whole minutes toward zero: 30 and -59
    // seconds leave no minute and give Z, while -90 seconds give -00'01'. That last case also
    // needs the sign from the whole offset, since its hour part is 0. An offset of -19800 seconds
    // gives -05'30'.
    const QDate day(2026, 12, 14);
    const QTime time(15, 4, 5);
    const struct {
        QDateTime at;
        QString text;
    } cases[] = {
        {QDateTime(day, time, QTimeZone::utc()), QStringLiteral("D:20261214150405Z")},
        {QDateTime(day, time, QTimeZone(-(5 * 3600 + 30 * 60))), QStringLiteral("D:20261214150405-05'30'")},
        {QDateTime(day, time, QTimeZone(2 * 3600)), QStringLiteral("D:20261214150405+02'00'")},
        {QDateTime(day, time, QTimeZone(30)), QStringLiteral("D:20261214150405Z")},
        {QDateTime(day, time, QTimeZone(-59)), QStringLiteral("D:20261214150405Z")},
        {QDateTime(day, time, QTimeZone(-90)), QStringLiteral("D:20261214150405-00'01'")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignatureUpdate::pdfDateText(c.at), c.text) << c.at.toString(Qt::ISODate).toStdString();
}

TEST_F(Sign, FinishFillsThePlaceholderOnly)
{
    Prepared p;
    QString error;
    ASSERT_TRUE(PdfSigner::prepare(Fixture::build(Fixture::numberedPages(1)), Request{}, &p, &error)) << error.toStdString();
    // Both brackets fall into the gap, so the parts are the bytes before contentsStart and those
    // from contentsEnd on. This is what gets hashed.
    EXPECT_EQ(p.parts().join(), p.bytes.left(p.contentsStart) + p.bytes.mid(p.contentsEnd));
    EXPECT_EQ(p.parts().join().size(), p.bytes.size() - (PdfSigner::kPlaceholderDigits + 2));
    // The four numbers are two pairs of start and length. With contentsStart at 1000 and a gap of
    // 49154 bytes, contentsEnd is 50154; in a file of 50500 bytes the entry reads [0 1000 50154
    // 346].
    const QByteArray byteRange = "/ByteRange [0 " + QByteArray::number(p.contentsStart) + ' ' + QByteArray::number(p.contentsEnd)
                                 + ' ' + QByteArray::number(p.bytes.size() - p.contentsEnd) + ']';
    EXPECT_TRUE(p.bytes.contains(byteRange.leftJustified(62, ' ') + '\n'));

    const QByteArray before = p.bytes;
    const QList<QByteArray> parts = p.parts();
    // One byte above the limit. The room cannot grow at this point, as that would move offsets
    // that are already written, so finish() has to refuse and leave the bytes alone.
    EXPECT_FALSE(PdfSigner::finish(p, QByteArray(PdfSigner::kMaxCmsBytes + 1, '\x11'), &error));
    EXPECT_EQ(error, QStringLiteral("The signature is larger than the room kept for it (24577 bytes)."));
    EXPECT_EQ(p.bytes, before);

    // Exactly the limit: 24576 bytes become 49152 digits and fill the placeholder completely. The
    // repeated byte gives AB, which also shows that the digits are written in upper case.
    ASSERT_TRUE(PdfSigner::finish(p, QByteArray(PdfSigner::kMaxCmsBytes, '\xAB'), &error));
    EXPECT_EQ(p.bytes.size(), before.size());
    EXPECT_EQ(p.bytes.mid(p.contentsStart, PdfSigner::kPlaceholderDigits + 2),
              '<' + QByteArray("AB").repeated(PdfSigner::kMaxCmsBytes) + '>');
    // The CMS is computed over these parts before it is inserted. If finish() changed a byte of
    // them, the digest inside the CMS would no longer match the file.
    EXPECT_EQ(p.parts(), parts);

    // A short CMS leaves the rest of the placeholder as zeros.
    Prepared q;
    ASSERT_TRUE(PdfSigner::prepare(Fixture::build(Fixture::numberedPages(1)), Request{}, &q, &error));
    // The length is given because the bytes are binary data and not text. Five bytes make ten
    // digits, so the 14 bytes checked below are the '<', those ten digits and the first three
    // zeros of the remaining room.
    ASSERT_TRUE(PdfSigner::finish(q, QByteArray("\x30\x03\x02\x01\x0f", 5), &error));
    EXPECT_EQ(q.bytes.mid(q.contentsStart, 14), QByteArray("<300302010F000"));
}

TEST(SignAppearance, MatricesTurnWithThePage)
{
    // Each matrix maps the unit square of an image onto the 150 x 50 box. For 90 degrees a point
    // (x, y) goes to (150 - 150y, 50x), so the picture's top edge, y = 1, lands at x = 0, the side
    // shown on top once the page is turned. Angles wrap around: -90 acts as 270 and 450 as 90. An
    // angle that is no multiple of 90, such as 45, is treated as upright.
    const struct {
        long long rotate;
        QByteArray matrix;
    } cases[] = {
        {0, "150.00 0 0 50.00 0 0"},       {90, "0 50.00 -150.00 0 150.00 0"},
        {180, "-150.00 0 0 -50.00 150.00 50.00"}, {270, "0 -50.00 150.00 0 0 50.00"},
        {-90, "0 -50.00 150.00 0 0 50.00"}, {450, "0 50.00 -150.00 0 150.00 0"},
        {45, "150.00 0 0 50.00 0 0"},      {-360, "150.00 0 0 50.00 0 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignatureUpdate::appearanceMatrix(150, 50, c.rotate), c.matrix) << c.rotate;
}

TEST(SignAppearance, SamplesKeepColourUnderTransparency)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(10, 20, 30, 255));
    // This pixel is fully transparent but has a colour. ARGB32 stores the two separately; a
    // premultiplied format would turn the colour into black, which could then show as a dark
    // fringe where a reader smooths the picture's edges.
    image.setPixel(1, 0, qRgba(40, 50, 60, 0));
    const SignatureUpdate::Samples s = SignatureUpdate::imageSamples(image);
    EXPECT_EQ(s.width, 2);
    EXPECT_EQ(s.height, 1);
    // Three bytes a pixel in the order red, green, blue: 10, 20, 30 and then 40, 50, 60. The alpha
    // values go into the mask instead, one byte a pixel.
    EXPECT_EQ(s.colour, QByteArray("\x0a\x14\x1e\x28\x32\x3c", 6));
    EXPECT_EQ(s.mask, QByteArray("\xff\x00", 2));
    // qUncompress expects four bytes with the unpacked size, highest byte first, ahead of the zlib
    // data. Here that is 6, two pixels of three bytes. flateBytes gives the data without this
    // prefix, as a FlateDecode stream needs it.
    EXPECT_EQ(qUncompress(QByteArray("\x00\x00\x00\x06", 4) + SignatureUpdate::flateBytes(s.colour)), s.colour);
}

// The appearance objects as written, for a picture and for the empty cases.
TEST_F(Sign, WritesTheAppearanceObjects)
{
    // On the turned page the box keeps its 150 x 50 and the turn is in the content's matrix alone.
    // The last two cases share the empty content although one of them has a picture: a box without
    // width has no room to draw it.
    const struct {
        const char* name;
        int rotate;
        QRectF rect;
        bool withPicture;
        QByteArray content;   // empty: no images, /Resources << >>
        QByteArray bbox;
    } cases[] = {
        {"upright", 0, QRectF(100, 600, 150, 50), true, "q 150.00 0 0 50.00 0 0 cm /Im0 Do Q\n", "[0 0 150.00 50.00]"},
        {"page turned 90", 90, QRectF(100, 600, 150, 50), true, "q 0 50.00 -150.00 0 150.00 0 cm /Im0 Do Q\n",
         "[0 0 150.00 50.00]"},
        {"no picture", 0, QRectF(100, 600, 150, 50), false, "", "[0 0 150.00 50.00]"},
        {"no width", 0, QRectF(100, 600, 0, 50), true, "", "[0 0 0.00 50.00]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request = visibleRequest();
        request.rect = c.rect;
        if (!c.withPicture)
            request.appearance = QImage();
        Prepared p;
        QString error;
        // The appearance is complete after prepare(), so the bytes are examined without a CMS in
        // them.
        ASSERT_TRUE(PdfSigner::prepare(Fixture::build(greenPages(1, c.rotate)), request, &p, &error)) << error.toStdString();
        const QString path = writeFile(dir, QStringLiteral("look.pdf"), p.bytes);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();

        // Two views of one file: this one keeps the stream entry with its data and dictionary,
        // which the content check needs, while the values below are handier for following
        // references between dictionaries.
        const QJsonObject objects = Witness::qpdfObjects(path);
        const QJsonObject values = Witness::qpdfObjectValues(path);
        const QJsonObject widget = dictAt(values, catalogOf(values).value(QStringLiteral("/AcroForm")).toObject()
                                                      .value(QStringLiteral("/Fields")).toArray().at(0));
        if (c.rect.width() <= 0) {
            // A box without an area is written as four zeros, so the position is given up as well,
            // although the /BBox of the appearance keeps the height.
            EXPECT_EQ(widget.value(QStringLiteral("/Rect")).toArray(), (QJsonArray{0, 0, 0, 0}));
        }
        const QString apKey = QStringLiteral("obj:") + widget.value(QStringLiteral("/AP")).toObject().value(QStringLiteral("/N")).toString();
        const QJsonObject ap = objects.value(apKey).toObject().value(QStringLiteral("stream")).toObject();
        EXPECT_EQ(QByteArray::fromBase64(ap.value(QStringLiteral("data")).toString().toLatin1()), c.content);
        // Takes the object number out of the key: for "obj:12 0 R" the blank is at 6, so two
        // characters from position 4 give "12".
        const QString n = apKey.mid(4, apKey.indexOf(' ') - 4);
        // Searches the raw bytes, so that the notation with two decimals and the order of the keys
        // are checked too, which parsed values would not show. The line feed in front keeps object
        // 2 from matching within 12.
        const qsizetype apAt = p.bytes.indexOf("\n" + n.toLatin1() + " 0 obj\n<< /Type /XObject /Subtype /Form /BBox " + c.bbox);
        EXPECT_GE(apAt, 0);
        const QJsonObject resources = ap.value(QStringLiteral("dict")).toObject().value(QStringLiteral("/Resources")).toObject();
        if (c.content.isEmpty()) {
            EXPECT_TRUE(resources.isEmpty());
            // The fixture's pages hold no images, so any image in the file would have come from
            // the signature.
            EXPECT_FALSE(p.bytes.contains("/Subtype /Image"));
            EXPECT_GE(p.bytes.indexOf("/Resources << >> /Length 0 >>\nstream\n\nendstream"), 0);
            continue;
        }
        const QJsonObject image = dictAt(values, resources.value(QStringLiteral("/XObject")).toObject().value(QStringLiteral("/Im0")));
        const QJsonObject mask = dictAt(values, image.value(QStringLiteral("/SMask")));
        // A soft mask may differ in size from its image; here both must have the picture's size,
        // one mask sample for each pixel.
        for (const QJsonObject& o : {image, mask}) {
            EXPECT_EQ(o.value(QStringLiteral("/Width")).toInt(), 300);
            EXPECT_EQ(o.value(QStringLiteral("/Height")).toInt(), 100);
            EXPECT_EQ(o.value(QStringLiteral("/BitsPerComponent")).toInt(), 8);
        }
        EXPECT_EQ(image.value(QStringLiteral("/ColorSpace")).toString(), QStringLiteral("/DeviceRGB"));
        EXPECT_EQ(mask.value(QStringLiteral("/ColorSpace")).toString(), QStringLiteral("/DeviceGray"));
        // The mask stands before the image in the file although its number is the higher one.
        const QString imageRef = resources.value(QStringLiteral("/XObject")).toObject().value(QStringLiteral("/Im0")).toString();
        const QString maskRef = image.value(QStringLiteral("/SMask")).toString();
        // Dropping the last two characters turns the reference "14 0 R" into "14 0", to which "
        // obj" is added to find where the object starts.
        EXPECT_LT(p.bytes.indexOf('\n' + maskRef.chopped(2).toLatin1() + " obj\n"), p.bytes.indexOf('\n' + imageRef.chopped(2).toLatin1() + " obj\n"));
        EXPECT_GT(maskRef.section(' ', 0, 0).toInt(), imageRef.section(' ', 0, 0).toInt());
    }
}

// What poppler shows: the picture with its mask, inside the widget box, the page through its
// transparent pixels, and the top of the picture at the top of the box on a turned page.
TEST_F(Sign, ReadersShowThePictureUpright)
{
    // The two angles cover a box shown as it lies and one whose long side stands upright after the
    // turn.
    for (int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        QString error;
        Request request = visibleRequest();
        const QByteArray out = signDocument(Fixture::build(greenPages(1, rotate)), request, &error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        const QString path = writeFile(dir, QStringLiteral("shown.pdf"), out);

        const Witness::Run list = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
        // The pattern allows any run of blanks, since pdfimages pads its columns. The mask is
        // listed on a line of its own as type smask.
        EXPECT_TRUE(list.output.contains(QRegularExpression(QStringLiteral(R"(image\s+300\s+100\s+rgb)")))) << list.output.toStdString();
        EXPECT_TRUE(list.output.contains(QRegularExpression(QStringLiteral(R"(smask\s+300\s+100\s+gray)")))) << list.output.toStdString();

        // 72 dpi: one pixel a point. The box is x 100..250, y 600..650 in page space.
        const QString prefix = dir.filePath(QStringLiteral("shown"));
        // -singlefile makes the output name exactly the prefix with ".png", without a page number
        // in it.
        ASSERT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                                                            QStringLiteral("-singlefile"), path, prefix})
                      .exitCode,
                  0);
        const QImage shown(prefix + QLatin1String(".png"));
        // Without an image the pixel lookups below would be out of range, so the test stops here.
        ASSERT_FALSE(shown.isNull());
        // Page point (x, y) as displayed at one pixel a point: unrotated, y grows down from the
        // top; turned 90 degrees clockwise, the page's left edge is the top and its bottom edge
        // the left side.
        auto at = [&](double x, double y) {
            // Upright, the point (175, 647) is read at pixel (175, 145), because 792 - 647 = 145.
            // On the turned page, (110, 625) is read at pixel (625, 110).
            return rotate == 0 ? shown.pixelColor(int(x), int(792 - y)) : shown.pixelColor(int(y), int(x));
        };
        // A tolerance of 40 in each channel absorbs smoothing and rounding by the renderer. It
        // cannot confuse the colours, as red, green 153 and blue differ by far more.
        auto near = [](const QColor& c, int r, int g, int b) {
            return qAbs(c.red() - r) < 40 && qAbs(c.green() - g) < 40 && qAbs(c.blue() - b) < 40;
        };
        // Where the picture's parts land in page space: the stripe is its top fifth, the
        // transparent block x 40-60 %, y 40-80 % from its top.
        struct Spot {
            // x and y are points in page space, before any turn, and r, g, b the colour expected
            // there; the text names the spot in a failure.
            const char* what;
            double x, y;
            int r, g, b;
        };
        // Upright, the stripe covers y 640 to 650 and the transparent block x 160 to 190, y 610 to
        // 630, so (175, 647) and (175, 620) lie well inside. Turned, the picture's top is at x =
        // 100: the stripe covers x 100 to 130 and the block x 160 to 220, y 620 to 630, which
        // holds (190, 625). Spots away from the edges keep smoothing out of the result.
        const QList<Spot> spots = rotate == 0
            ? QList<Spot>{{"page outside the box", 50, 500, 0, 153, 0},
                          {"red stripe at the top", 175, 647, 255, 0, 0},
                          {"blue at the bottom", 110, 603, 0, 0, 255},
                          {"page through the transparent block", 175, 620, 0, 153, 0}}
            // Shown turned, the box is 50 wide and 150 tall with its top at page x 100.
            : QList<Spot>{{"page outside the box", 50, 500, 0, 153, 0},
                          {"red stripe at the top", 110, 625, 255, 0, 0},
                          {"blue at the bottom", 245, 610, 0, 0, 255},
                          {"page through the transparent block", 190, 625, 0, 153, 0}};
        for (const Spot& s : spots)
            EXPECT_TRUE(near(at(s.x, s.y), s.r, s.g, s.b)) << s.what << ": " << at(s.x, s.y).name().toStdString();
    }
}
