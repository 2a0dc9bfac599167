// Reading the signature fields of a document and the changes made after each signature, checked
// against pdfsig and openssl on files signed by the fixture signer and by the program itself.

#include "PdfSigner.h"
#include "PdfSigner_p.h"

#include "FixtureBuilder.h"
#include "FixtureSigner.h"
#include "SignerTestUtil.h"
#include "Witness.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The sentences of a record as one line, which test failures print readably.
std::string said(const QStringList& changes)
{
    return changes.join(QStringLiteral(" | ")).toStdString();
}

} // namespace

namespace {

using Objects = QList<Fixture::UpdateObject>;

QByteArray streamText(const QByteArray& entries, const QByteArray& data)
{
    return "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const Fixture::SigningKey& fixtureKey()
{
    static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Fixture Signer"));
    return key;
}

PdfSigner::Request newField(int certifyLevel = 0)
{
    return newFieldRequest(QRectF(350, 40, 120, 40), QStringLiteral("Reader Test"), certifyLevel);
}

// The text of object `number` in `pdf` with `key` set to the parsed `value`.
QByteArray objectWith(const QByteArray& pdf, int number, const char* key, const char* value)
{
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("test", pdf.constData(), size_t(pdf.size()));
    QPDFObjectHandle copy = doc.getObject(number, 0).shallowCopy();
    copy.replaceKey(key, QPDFObjectHandle::parse(value));
    return QByteArray::fromStdString(copy.unparseResolved());
}

// What pdfsig says per signature field, in its order: the field name and whether it calls the
// signature "Total document signed".
struct PdfsigField {
    QString name;
    bool total = false;
};

QList<PdfsigField> pdfsigFields(const QString& path, QString* output)
{
    *output = Witness::run(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), path}).output;
    QList<PdfsigField> fields;
    for (const QString& block : output->split(QRegularExpression(QStringLiteral(R"(\nSignature #\d+:)"))).mid(1)) {
        static const QRegularExpression name(QStringLiteral(R"(- Signature Field Name: (.*))"));
        const auto m = name.match(block);
        fields.append({m.hasMatch() ? m.captured(1).trimmed() : QString(),
                       block.contains(QLatin1String("- Total document signed"))});
    }
    return fields;
}

// The first DER element that `openssl asn1parse` reads in the hex between the angle brackets
// of a signature's gap: header plus content length from its first line.
QByteArray asn1parseElement(const QTemporaryDir& dir, const QByteArray& gap)
{
    const QByteArray der = QByteArray::fromHex(gap.mid(1, gap.size() - 2));
    const QString path = writeFile(dir, QStringLiteral("gap.der"), der);
    const Witness::Run r = Witness::run(QStringLiteral("openssl"),
                                        {QStringLiteral("asn1parse"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                         QStringLiteral("-in"), path});
    static const QRegularExpression first(QStringLiteral(R"(^\s*0:d=0\s+hl=(\d+)\s+l=\s*(\d+)\s+cons: SEQUENCE)"));
    const auto m = first.match(r.output);
    if (!m.hasMatch())
        return {};
    return der.left(m.captured(1).toInt() + m.captured(2).toInt());
}

// ---- Hand-written signature fields -----------------------------------------------------------

constexpr int kRangeWidth = 60;

struct SigField {
    QByteArray name;
    QByteArray widget = "/Rect [300 100 450 150]";   // widget entries
    QByteArray sig = "/M (D:20240102030405Z)";       // signature dictionary entries; empty: no /V
    // /ByteRange items: "good" covers all but the field's own /Contents; otherwise %open,
    // %close and %rest stand for the gap's first byte, the byte after it and the bytes after.
    QByteArray range = "good";
    QByteArray contents = "<3003020101000000>";
};

// One page listing every field's widget; each signature dictionary's byte range is filled in
// once the file's length is known. `padding` more hex digits "0" end the last field's /Contents.
QByteArray sigDocument(const QList<SigField>& fields, const QByteArray& tail = QByteArray(),
                       const QByteArray& pageExtra = QByteArray(), const QList<QByteArray>& extraObjects = {},
                       qsizetype padding = 0)
{
    const int firstField = 5 + int(extraObjects.size());
    QByteArray refs;
    for (int i = 0; i < fields.size(); ++i)
        refs += QByteArray::number(firstField + 2 * i) + " 0 R ";
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + refs + "] /SigFlags 3 >> >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [" + refs
                                     + "] " + pageExtra + " >>",
                                 streamText("", "0 0 1 rg 72 72 100 100 re f")};
    objects << extraObjects;
    for (int i = 0; i < fields.size(); ++i) {
        const SigField& f = fields[i];
        const QByteArray value = f.sig.isNull() ? QByteArray() : " /V " + QByteArray::number(firstField + 2 * i + 1) + " 0 R";
        objects << "<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + f.name + ") /P 3 0 R " + f.widget + value + " >>";
        objects << "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + f.sig + " /ByteRange ["
                       + QByteArray(kRangeWidth, ' ') + "] /Contents " + f.contents + " >>";
    }
    QByteArray out = Fixture::raw(objects);
    if (padding > 0) {
        // Only the cross-reference table and startxref follow the last object's /Contents.
        const qsizetype close = out.lastIndexOf("> >>\nendobj\n");
        const qsizetype startxref = out.lastIndexOf("startxref\n") + 10;
        const qint64 xref = out.mid(startxref, out.indexOf('\n', startxref) - startxref).toLongLong();
        const QByteArray tailText = out.mid(close, startxref - close) + QByteArray::number(xref + padding) + "\n%%EOF\n";
        QByteArray padded;
        padded.reserve(out.size() + padding + 16);
        padded.append(out.constData(), close).append(padding, '0').append(tailText);
        out = std::move(padded);
    }
    qsizetype from = 0;
    for (const SigField& f : fields) {
        const qsizetype at = out.indexOf("/ByteRange [", from) + 12;
        const qsizetype open = out.indexOf("/Contents ", at) + 10;
        const qsizetype close = out.indexOf('>', open) + 1;
        from = close;
        QByteArray range = f.range == "good" ? QByteArray("0 %open %close %rest") : f.range;
        range.replace("%open", QByteArray::number(open))
            .replace("%close", QByteArray::number(close))
            .replace("%rest", QByteArray::number(out.size() - close));
        out.replace(at, kRangeWidth, range.leftJustified(kRangeWidth, ' '));
    }
    return out + tail;
}

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

} // namespace

// Two and three signatures (the fixture signer's first, then the program's) and one empty field,
// read by us and by pdfsig and openssl.
TEST(ReadSignatures, AgreesWithPdfsigAndOpenssl)
{
    QTemporaryDir dir;
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[1].annots << "<< /Subtype /Widget /FT /Sig /T (Empty) /Rect [300 100 450 150] >>";
    QString error;
    Fixture::SignatureShape shape;
    shape.signingTime = utc(2024, 1, 1, 12);
    QByteArray pdf = Fixture::sign(Fixture::build(doc), fixtureKey(), shape, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();

    QStringList expected = {QStringLiteral("Signature1")};
    for (int count = 2; count <= 3; ++count) {
        SCOPED_TRACE(count);
        PdfSigner::Prepared prepared;
        pdf = signDocument(pdf, newField(), &error, &prepared);
        ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
        expected << prepared.fieldName;

        const QList<SignatureInfo> list = PdfSigner::readSignatures(pdf, QByteArray(), &error);
        ASSERT_EQ(list.size(), count + 1);
        QStringList ours;
        for (const SignatureInfo& info : list)
            ours << info.field;
        EXPECT_EQ(ours, expected + QStringList{QStringLiteral("Empty")});
        EXPECT_TRUE(list.last().empty);
        EXPECT_EQ(list.last().page, 1);
        EXPECT_EQ(list.last().changeState, 0);

        QString output;
        const QList<PdfsigField> theirs = pdfsigFields(writeFile(dir, QStringLiteral("signed.pdf"), pdf), &output);
        QStringList theirNames;
        for (const PdfsigField& f : theirs)
            theirNames << f.name;
        theirNames.sort();
        ours.sort();
        EXPECT_EQ(theirNames, ours) << output.toStdString();

        for (const SignatureInfo& info : list) {
            if (info.empty)
                continue;
            SCOPED_TRACE(info.field.toStdString());
            for (const PdfsigField& f : theirs) {
                if (f.name == info.field) {
                    EXPECT_EQ(info.wholeFile, f.total) << output.toStdString();
                }
            }
            EXPECT_EQ(info.wholeFile, info.field == expected.last());
            ASSERT_EQ(info.byteRange.size(), 4);
            const QByteArray gap = pdf.mid(info.byteRange[1], info.byteRange[2] - info.byteRange[1]);
            const QByteArray der = asn1parseElement(dir, gap);
            ASSERT_FALSE(der.isEmpty());
            EXPECT_EQ(info.contents, der);
            EXPECT_LT(info.contents.size() * 2, gap.size() - 2);   // the padding fell away
            if (!info.wholeFile) {
                EXPECT_EQ(info.changeState, 1);
                EXPECT_EQ(said(info.changes), said({info.field == expected.first() && count == 3
                                                   ? QStringLiteral("The document was signed 2 more times.")
                                                   : QStringLiteral("The document was signed again.")}));
            }
        }
        EXPECT_EQ(list[0].subFilter, QStringLiteral("adbe.pkcs7.detached"));
        EXPECT_EQ(list[0].time, utc(2024, 1, 1, 12).toLocalTime());
        EXPECT_FALSE(list[0].visible);
        EXPECT_EQ(list[1].subFilter, QStringLiteral("ETSI.CAdES.detached"));
        EXPECT_EQ(list[1].name, QStringLiteral("Reader Test"));
        EXPECT_EQ(list[1].rect, QRectF(350, 40, 120, 40));
        EXPECT_TRUE(list[1].visible);
        EXPECT_EQ(list[1].page, 0);
    }
}

TEST(ReadSignatures, ReadsEachPartOfAField)
{
    const QByteArray rect = "/Rect [300 100 450 150]";
    const QByteArray reference = "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << ";
    const QDateTime stamp = utc(2024, 1, 2, 3, 4, 5);
    const struct Case {
        const char* name;
        SigField field;
        QByteArray tail;
        bool usableRange = true;   // false: contents empty, signedEnd 0, sorted first
        bool wholeFile = true;
        QDateTime time;
        bool visible = true;
        int level = 0;
    } cases[] = {
        {"plain", {"Case"}, {}, true, true, stamp},
        {"one line feed after the file", {"Case"}, "\n", true, true, stamp},
        {"an object after the file", {"Case"}, "99 0 obj\nnull\nendobj\n", true, false, stamp},
        {"date one hour ahead of UTC", {"Case", rect, "/M (D:20240102030405+01'00')"}, {}, true, true, stamp.addSecs(-3600)},
        {"date with no zone", {"Case", rect, "/M (D:20240102030405)"}, {}, true, true, stamp},
        {"date with only a year", {"Case", rect, "/M (D:2024)"}, {}, true, true, QDateTime()},
        {"date of eight digits", {"Case", rect, "/M (D:20240102)"}, {}, true, true, utc(2024, 1, 2)},
        {"date without D:", {"Case", rect, "/M (20240102030405Z)"}, {}, true, true, stamp},
        {"date with a month 13", {"Case", rect, "/M (D:20241302)"}, {}, true, true, QDateTime()},
        {"byte range of 3 items", {"Case", rect, "", "0 %open %close"}, {}, false, false, {}},
        {"byte range not from 0", {"Case", rect, "", "1 %open %close %rest"}, {}, false, false, {}},
        {"byte range past the file", {"Case", rect, "", "0 %open %close 99999999"}, {}, false, false, {}},
        {"byte range whose sum overflows", {"Case", rect, "", "0 %open %close 9223372036854775807"}, {}, false, false, {}},
        {"byte range near 2^63", {"Case", rect, "", "0 9223372036854775000 9223372036854775100 %rest"}, {}, false, false, {}},
        {"hidden widget", {"Case", "/Rect [300 100 450 150] /F 2"}, {}, true, true, stamp, false},
        {"widget not for viewing", {"Case", "/Rect [300 100 450 150] /F 32"}, {}, true, true, stamp, false},
        {"widget for printing", {"Case", "/Rect [300 100 450 150] /F 4"}, {}, true, true, stamp, true},
        {"widget 1 point wide", {"Case", "/Rect [300 100 301 150]"}, {}, true, true, stamp, false},
        {"certified with /P 0", {"Case", rect, reference + "/P 0 >> >>]"}, {}, true, true, {}, true, 1},
        {"certified with /P 7", {"Case", rect, reference + "/P 7 >> >>]"}, {}, true, true, {}, true, 3},
        {"certified without /P", {"Case", rect, reference + "/V /1.2 >> >>]"}, {}, true, true, {}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Good" comes first in the form; it signs the same bytes, so it stays first unless the
        // case's byte range is unusable.
        const QByteArray pdf = sigDocument({SigField{"Good"}, c.field}, c.tail);
        QString error = QStringLiteral("untouched");
        const QList<SignatureInfo> list = PdfSigner::readSignatures(pdf, QByteArray(), &error);
        EXPECT_EQ(error, QStringLiteral("untouched"));
        ASSERT_EQ(list.size(), 2);
        const SignatureInfo& info = list[c.usableRange ? 1 : 0];
        ASSERT_EQ(info.field, QStringLiteral("Case"));
        EXPECT_EQ(info.contents.isEmpty(), !c.usableRange);
        if (c.usableRange) {
            EXPECT_EQ(info.contents, QByteArray::fromHex("3003020101"));
        }
        EXPECT_EQ(info.signedEnd == 0, !c.usableRange);
        EXPECT_EQ(info.wholeFile, c.wholeFile);
        EXPECT_EQ(list[c.usableRange ? 0 : 1].wholeFile, c.tail.trimmed().isEmpty());
        if (info.wholeFile || !c.usableRange) {
            EXPECT_EQ(info.changeState, 0);
        } else {
            EXPECT_EQ(said(info.changes), "The file was saved again with no visible changes.");
        }
        EXPECT_EQ(info.time, c.time);
        EXPECT_TRUE(!c.time.isValid() || info.time.timeSpec() == Qt::LocalTime);
        EXPECT_EQ(info.visible, c.visible);
        EXPECT_EQ(info.certifyLevel, c.level);
        EXPECT_EQ(info.subFilter, QStringLiteral("adbe.pkcs7.detached"));
        EXPECT_FALSE(info.empty);
    }

    // No form, and a form without a signature field: nothing, and no error.
    Fixture::Doc textField = Fixture::numberedPages(1);
    textField.pages[0].annots << "<< /Subtype /Widget /FT /Tx /T (name) /Rect [72 600 272 630] >>";
    for (const QByteArray& pdf : {Fixture::build(Fixture::numberedPages(1)), Fixture::build(textField)}) {
        QString error;
        EXPECT_TRUE(PdfSigner::readSignatures(pdf, QByteArray(), &error).isEmpty());
        EXPECT_TRUE(error.isEmpty());
    }
}

// The gap outside the byte range is not signed: it must hold the /Contents string and nothing
// else, or objects hidden in it would ride along with a signature that still checks out.
TEST(ReadSignatures, FindsNothingButTheSignatureInTheGap)
{
    QString error;
    const QByteArray pdf = Fixture::sign(Fixture::build(Fixture::numberedPages(1)), fixtureKey(), &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    const QList<SignatureInfo> sound = PdfSigner::readSignatures(pdf, QByteArray(), &error);
    ASSERT_EQ(sound.size(), 1);
    ASSERT_FALSE(sound[0].contents.isEmpty());
    const qint64 open = sound[0].byteRange[1];

    // An update appends an object, and the byte range's gap is widened over it in place: the gap
    // still begins with "<" and ends with ">", and its hex digits still begin with the DER.
    QByteArray wrapped = Fixture::appendUpdate(pdf, Objects{{99, 0, "<< /Injected (unsigned) >>"}}, &error);
    ASSERT_FALSE(wrapped.isEmpty()) << error.toStdString();
    const qsizetype end = wrapped.indexOf("/Injected (unsigned) >>", pdf.size()) + 23;
    const QByteArray range = "0 " + QByteArray::number(open) + ' ' + QByteArray::number(end) + ' '
                             + QByteArray::number(wrapped.size() - end);
    const qsizetype rangeAt = wrapped.indexOf("/ByteRange [") + 12;
    wrapped.replace(rangeAt, 40, range.leftJustified(40, ' '));
    ASSERT_TRUE(wrapped.mid(rangeAt + 40).startsWith(']'));
    ASSERT_EQ(wrapped.at(end - 1), '>');
    const QList<SignatureInfo> list = PdfSigner::readSignatures(wrapped, QByteArray(), &error);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].byteRange, (QList<qint64>{0, open, end, wrapped.size() - end}));
    EXPECT_TRUE(list[0].contents.isEmpty());
    EXPECT_EQ(list[0].signedEnd, 0);
    EXPECT_EQ(list[0].changeState, 2);

    // Also refused: hex beyond the /Contents string, and a gap with blanks outside its brackets.
    using namespace SignatureRead;
    const QByteArray string = QByteArray::fromHex("30030201010000");
    EXPECT_EQ(signatureFromGap("<3003020101 0000>", string), QByteArray::fromHex("3003020101"));
    EXPECT_EQ(signatureFromGap("<30030201010000\n>", string), QByteArray::fromHex("3003020101"));
    EXPECT_TRUE(signatureFromGap("<3003020101000000>", string).isEmpty());
    EXPECT_TRUE(signatureFromGap(" <30030201010000>", string).isEmpty());
    EXPECT_TRUE(signatureFromGap("<3003020101000g>", string).isEmpty());
    EXPECT_TRUE(signatureFromGap("<>", string).isEmpty());
    EXPECT_TRUE(signatureFromGap("", string).isEmpty());
}

TEST(ReadSignatures, CutsTheDerToItsLength)
{
    using SignatureRead::cutToDerLength;
    const struct {
        const char* hex;
        const char* expected;
    } cases[] = {
        {"300301020000", "3003010200"},            // short form
        {"308103010203000000", "308103010203"},    // long form, one length byte
        {"30820003010203ff", "30820003010203"},    // long form, two
        {"3080010200", "3080010200"},              // indefinite: whole
        {"3085000000000100", "3085000000000100"},  // five length bytes: whole
        {"3082ffff00", "3082ffff00"},              // longer than the bytes: whole
        {"3182000100", "3182000100"},              // not a SEQUENCE
        {"30", "30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutToDerLength(QByteArray::fromHex(c.hex)).toHex(), QByteArray(c.expected)) << c.hex;
}

TEST(ReadSignatures, ReportsWhatItCannotRead)
{
    // A wrong password: nothing, qpdf's message and one log line.
    Fixture::Doc locked = Fixture::numberedPages(1);
    locked.pages[0].annots << "<< /Subtype /Widget /FT /Sig /T (Locked) /Rect [0 0 0 0] /V {{object:0}} >>";
    locked.objects << "<< /Type /Sig /SubFilter /adbe.pkcs7.detached /ByteRange [0 1 2 3] /Contents <3000> >>";
    locked.userPassword = QStringLiteral("right");
    const QByteArray encrypted = Fixture::build(locked);
    ASSERT_FALSE(encrypted.isEmpty());
    QString error;
    const qsizetype logBefore = logText().size();
    EXPECT_TRUE(PdfSigner::readSignatures(encrypted, "wrong", &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    const QByteArray logged = logText().mid(logBefore);
    EXPECT_EQ(logged.count("reading signatures failed: "), 1);
    EXPECT_TRUE(logged.contains("reading signatures failed: " + error.toUtf8())) << logged.constData();
    EXPECT_EQ(PdfSigner::certificationLevel(encrypted, "wrong"), 0);
    error.clear();
    const QList<SignatureInfo> opened = PdfSigner::readSignatures(encrypted, "right", &error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].field, QStringLiteral("Locked"));

    // A signature whose revision ends before any trailer: its record says so, and the later
    // signature (which no longer covers the whole file either) is still examined.
    const QByteArray twoSigned = sigDocument({SigField{"Cut", {}, "/M (D:2024)", "0 %open %close 0"}, SigField{"Whole"}});
    const QByteArray updated = Fixture::appendUpdate(twoSigned, Objects{{99, 0, "<< /Note (later) >>"}}, &error);
    ASSERT_FALSE(updated.isEmpty()) << error.toStdString();
    const qsizetype logBeforeCut = logText().size();
    const QList<SignatureInfo> list = PdfSigner::readSignatures(updated, QByteArray(), &error);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].field, QStringLiteral("Cut"));
    EXPECT_EQ(list[0].changeState, 2);
    ASSERT_EQ(list[0].changes.size(), 1);
    EXPECT_TRUE(list[0].changes[0].startsWith(QLatin1String("The changes couldn't be read ("))) << list[0].changes[0].toStdString();
    EXPECT_EQ(list[1].field, QStringLiteral("Whole"));
    EXPECT_EQ(list[1].changeState, 1);
    EXPECT_EQ(said(list[1].changes), "The file was saved again with no visible changes.");
    EXPECT_EQ(logText().size(), logBeforeCut);
}

// A signature value that is written but cannot be read is a damaged signature, never an empty
// field waiting to be signed: it is listed as one (no usable byte range), and signing into its
// field is refused instead of replacing it. A field whose value refers to an object the file does
// not hold at all is empty.
TEST(ReadSignatures, AnUnreadableValueIsADamagedSignature)
{
    const auto withValue = [](const QByteArray& value, const QByteArray& signature) {
        return Fixture::raw({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R] >>",
                             "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /Rect [10 10 100 50] /P 3 0 R "
                             "/F 4" + value + " >>",
                             signature});
    };
    const QByteArray outOfRange = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                                  "/ByteRange [0 99999999999999999999 99999999999999999999 5] /Contents <3082> >>";
    struct Case {
        const char* what;
        QByteArray pdf;
        bool empty;
    };
    const Case cases[] = {
        {"byte range numbers beyond 64 bits", withValue(" /V 5 0 R", outOfRange), false},
        {"a value of another kind", withValue(" /V 7", "<< >>"), false},
        {"a value the file does not hold", withValue(" /V 9 0 R", "<< >>"), true},
        {"no value", withValue("", "<< >>"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const QList<SignatureInfo> list = PdfSigner::readSignatures(c.pdf, QByteArray(), &error);
        ASSERT_EQ(list.size(), 1) << error.toStdString();
        EXPECT_EQ(list[0].empty, c.empty);
        EXPECT_EQ(list[0].signedEnd, 0);
        PdfSigner::Request request;
        request.fieldName = QStringLiteral("Sig1");
        PdfSigner::Prepared prepared;
        error.clear();
        EXPECT_EQ(PdfSigner::prepare(c.pdf, request, &prepared, &error), c.empty) << error.toStdString();
        if (!c.empty) {
            EXPECT_EQ(error, QStringLiteral("The field \"Sig1\" is already signed."));
        }
    }
}

// ---- Changes after signing -------------------------------------------------------------------

namespace {

// Three pages. Page 1 draws text in a font with an embedded program (16) and a picture (8), and
// shows the text field "name" (widget 9, appearance 10); page 2 has a square comment (11, its
// appearance 13); page 3 an empty signature field "Later" (12). 17 is the document information.
QByteArray changeBase()
{
    return Fixture::raw(
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R 12 0 R] /DA (/Helv 0 Tf 0 g) >> >>",
         "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> "
         "/XObject << /Im1 8 0 R >> >> /Contents 6 0 R /Annots [9 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 14 0 R /Annots [11 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 14 0 R /Annots [12 0 R] >>",
         streamText("", "BT /F1 24 Tf 72 720 Td (Page 1) Tj ET q 100 0 0 100 72 500 cm /Im1 Do Q"),
         "<< /Type /Font /Subtype /TrueType /BaseFont /Fixture /FirstChar 32 /LastChar 32 /Widths [500] "
         "/FontDescriptor 15 0 R >>",
         streamText("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                    QByteArray("\x00\xff", 2)),
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [72 600 272 630] /F 4 /P 3 0 R "
         "/AP << /N 10 0 R >> >>",
         streamText("/Type /XObject /Subtype /Form /BBox [0 0 200 30]", "/Tx BMC BT (Ann) Tj ET EMC"),
         "<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /Contents (Box) /P 4 0 R "
         "/AP << /N 13 0 R >> >>",
         "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Later) /Rect [300 100 450 150] /F 4 /P 5 0 R >>",
         streamText("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "1 0 0 RG 0 0 100 100 re S"),
         streamText("", "0 0 1 rg 10 10 50 50 re f"),
         "<< /Type /FontDescriptor /FontName /Fixture /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
         "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 16 0 R >>",
         streamText("", "font program one"),
         "<< /Title (Change base) /ModDate (D:20240101000000Z) >>"},
        "/Info 17 0 R");
}

using Change = std::function<QByteArray(const QByteArray& signedPdf, QString* error)>;

Change update(std::function<Objects(const QByteArray&)> objects)
{
    return [objects](const QByteArray& pdf, QString* error) { return Fixture::appendUpdate(pdf, objects(pdf), error); };
}

Change update(const Objects& objects)
{
    return update([objects](const QByteArray&) { return objects; });
}

Change signings(int count, const QString& field = QString())
{
    return [count, field](const QByteArray& pdf, QString* error) {
        QByteArray out = pdf;
        for (int i = 0; i < count && !out.isEmpty(); ++i) {
            PdfSigner::Request r = newField();
            r.fieldName = field;
            out = signDocument(out, r, error);
        }
        return out;
    };
}

} // namespace

// Each change is a real incremental update on a signed or certified document; the first
// signature's record says what changed and whether the certification allows it.
TEST(ChangesAfterSigning, SentencesAndVerdictsPerCertificationLevel)
{
    const QString signedAgain = QStringLiteral("The document was signed again.");
    const QString page1 = QStringLiteral("The content of page 1 was changed.");
    const QString nameLook = QStringLiteral("The look of the form field \"name\" on page 1 was changed.");
    const QString comments = QStringLiteral("Comments were added, changed or removed.");
    const QString covering = QStringLiteral("A comment that can cover the page's content (free text, a stamp, a box or "
                                            "another shape) was added or changed.");
    const QString noVisible = QStringLiteral("The file was saved again with no visible changes.");
    const struct Case {
        const char* name;
        Change change;
        QStringList sentences;
        int states[4];   // not certified, level 3, level 2, level 1; 0: the change can't be made
    } cases[] = {
        {"a second signature in a new field", signings(1), {signedAgain}, {1, 1, 1, 0}},
        {"a text field filled in",
         update(Objects{{9, 0, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Bob) /Rect [72 600 272 630] /F 4 "
                               "/P 3 0 R /AP << /N 10 0 R >> >>"},
                        {10, 0, streamText("/Type /XObject /Subtype /Form /BBox [0 0 200 30]", "/Tx BMC BT (Bob) Tj ET EMC")}}),
         {QStringLiteral("Form fields were filled in.")},
         {1, 1, 1, 2}},
        {"a highlight on page 3",
         [](const QByteArray& pdf, QString* error) {
             return Fixture::appendAnnotation(pdf, 2, "<< /Subtype /Highlight /Rect [72 700 200 720] "
                                                      "/QuadPoints [72 720 200 720 72 700 200 700] /C [1 1 0] >>", error);
         },
         {comments},
         {1, 1, 2, 2}},
        {"a page deleted", update(Objects{{2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"}}),
         {QStringLiteral("Pages were added or removed.")}, {2, 2, 2, 2}},
        {"page 1 rotated", update([](const QByteArray& pdf) { return Objects{{3, 0, objectWith(pdf, 3, "/Rotate", "90")}}; }),
         {page1}, {2, 2, 2, 2}},
        {"only a new date in the document information",
         update(Objects{{17, 0, "<< /Title (Change base) /ModDate (D:20250101000000Z) >>"}}), {noVisible}, {1, 1, 1, 2}},
        {"three more signatures", signings(3), {QStringLiteral("The document was signed 3 more times.")}, {1, 1, 1, 0}},
        {"the picture of page 1 replaced under its number",
         update(Objects{{8, 0, streamText("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                                          "/BitsPerComponent 8",
                                          QByteArray("\xff\x00", 2))}}),
         {page1}, {2, 2, 2, 2}},
        {"the font program of page 1 replaced", update(Objects{{16, 0, streamText("", "font program two")}}), {page1},
         {2, 2, 2, 2}},
        // A square can cover the page: a certification that allows comments allows only those
        // that cannot.
        {"a comment's appearance alone",
         update(Objects{{13, 0, streamText("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 RG 0 0 100 100 re S")}}),
         {comments}, {1, 2, 2, 2}},
        {"a comment's colour with its appearance",
         update(Objects{{11, 0, "<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [0 0 1] /Contents (Box) "
                                "/P 4 0 R /AP << /N 13 0 R >> >>"},
                        {13, 0, streamText("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 RG 0 0 100 100 re S")}}),
         {comments}, {1, 2, 2, 2}},
        {"a widget's appearance while its value stays",
         update(Objects{{10, 0, streamText("/Type /XObject /Subtype /Form /BBox [0 0 200 30]", "/Tx BMC BT (Eve) Tj ET EMC")}}),
         {nameLook}, {2, 2, 2, 2}},
        {"a widget hidden", update([](const QByteArray& pdf) { return Objects{{9, 0, objectWith(pdf, 9, "/F", "6")}}; }),
         {nameLook}, {2, 2, 2, 2}},
        {"the empty field prepared before signing, signed", signings(1, QStringLiteral("Later")), {signedAgain},
         {1, 1, 1, 0}},
    };

    QTemporaryDir dir;
    const int levels[4] = {0, 3, 2, 1};
    for (int l = 0; l < 4; ++l) {
        QString error;
        const QByteArray base = signDocument(changeBase(), newField(levels[l]), &error);
        ASSERT_FALSE(base.isEmpty()) << error.toStdString();
        ASSERT_EQ(PdfSigner::certificationLevel(base, QByteArray()), levels[l]);
        for (const Case& c : cases) {
            if (c.states[l] == 0)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(levels[l]));
            const QByteArray changed = c.change(base, &error);
            ASSERT_FALSE(changed.isEmpty()) << error.toStdString();
            ASSERT_TRUE(changed.startsWith(base));
            const QList<SignatureInfo> list = PdfSigner::readSignatures(changed, QByteArray(), &error);
            ASSERT_GE(list.size(), 2);
            EXPECT_EQ(list[0].field, QStringLiteral("Signature1"));
            EXPECT_EQ(list[0].certifyLevel, levels[l]);
            EXPECT_FALSE(list[0].wholeFile);
            // Under a certification that allows comments, a comment that can cover the page is
            // what refuses the change, and is named.
            QStringList sentences = c.sentences;
            if (levels[l] == 3 && c.states[l] == 2)
                sentences.replaceInStrings(comments, covering);
            EXPECT_EQ(said(list[0].changes), said(sentences));
            EXPECT_EQ(list[0].changeState, c.states[l]);
            if (l == 2 && c.name == std::string("a page deleted")) {
                QString report;
                EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, QStringLiteral("changed.pdf"), changed), &report))
                    << report.toStdString();
                EXPECT_EQ(Witness::signatureValidations(dir.filePath(QStringLiteral("changed.pdf"))),
                          QStringList{QStringLiteral("Signature is Valid.")});
            }
        }
    }

    // The same bytes twice: no visible changes, refused only under level 1.
    const SignatureRead::RevisionSummary same = SignatureRead::revisionSummary(changeBase(), QByteArray());
    for (int level : {0, 1, 2, 3}) {
        const SignatureRead::ChangeReport report = SignatureRead::compareRevisions(same, same, level);
        EXPECT_EQ(report.changes, QStringList{noVisible});
        EXPECT_EQ(report.state, level == 1 ? 2 : 1);
    }
}

namespace {

// A one-page contract for the attacks on signed documents: "Pay 100 EUR", a clause in the
// optional-content group 6 (shown by default), a text field, and an object the page does not use
// that holds other content (what a shadow attack hides in the signed file).
QByteArray attackBase()
{
    return Fixture::raw(
        {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R] /D << /ON [6 0 R] /OFF [] /Order [6 0 R] >> >> "
         "/AcroForm << /Fields [8 0 R] /DA (/Helv 0 Tf 0 g) >> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
         "/Properties << /Clause 6 0 R >> >> /Contents 4 0 R /Annots [8 0 R] >>",
         streamText("", "BT /F1 18 Tf 72 720 Td (Pay 100 EUR) Tj ET "
                        "/OC /Clause BDC BT /F1 18 Tf 72 690 Td (No refunds after delivery) Tj ET EMC"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
         "<< /Type /OCG /Name (Clause) >>",
         streamText("", "BT /F1 18 Tf 72 720 Td (Pay 900 EUR) Tj ET"),
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (payee) /V (Ann) /Rect [72 600 272 630] /F 4 /P 3 0 R "
         "/AP << /N 9 0 R >> >>",
         streamText("/Type /XObject /Subtype /Form /BBox [0 0 200 30]", "/Tx BMC BT (Ann) Tj ET EMC")});
}

// Object `number` of `pdf` as it stands (after signing), given to `edit` as a copy to change (with
// its document, for references) and written again under its number.
Change edited(int number, std::function<void(QPDF&, QPDFObjectHandle)> edit)
{
    return update([number, edit](const QByteArray& pdf) {
        QPDF doc;
        doc.setSuppressWarnings(true);
        doc.processMemoryFile("attacked", pdf.constData(), size_t(pdf.size()));
        QPDFObjectHandle copy = doc.getObject(number, 0).shallowCopy();
        edit(doc, copy);
        return Objects{{number, 0, QByteArray::fromStdString(copy.unparseResolved())}};
    });
}

// `key` of object `number` set to the parsed `value`.
Change changed(int number, const char* key, const char* value)
{
    return edited(number, [key, value](QPDF& doc, QPDFObjectHandle object) {
        // Parsed inside an array: qpdf reads a reference alone as a number with trailing text.
        object.replaceKey(key, QPDFObjectHandle::parse(&doc, "[" + std::string(value) + "]").getArrayItem(0));
    });
}

} // namespace

// The published attacks on signed PDFs, each an incremental update on a signed or certified
// contract made by our own builder and signer: whatever the certification, each is a change that
// is not allowed, never a valid signature with allowed changes. (The signature itself still
// verifies: pdfsig calls it valid, as it does not judge what was changed.)
TEST(ChangesAfterSigning, AttacksAreNeverAllowed)
{
    const QString page1 = QStringLiteral("The content of page 1 was changed.");
    const QString shown = QStringLiteral("How the document is shown was changed: its layers or how its form fields are "
                                         "drawn.");
    const QString comments = QStringLiteral("Comments were added, changed or removed.");
    const struct Attack {
        const char* name;
        Change change;
        QStringList sentences;
        bool certifiedOnly = false;
    } attacks[] = {
        // Shadow attacks.
        {"hide: the clause's layer switched off by default",
         changed(1, "/OCProperties", "<< /OCGs [6 0 R] /D << /ON [] /OFF [6 0 R] /Order [6 0 R] >> >>"), {shown}},
        {"hide: the clause's layer hidden by its usage",
         changed(1, "/OCProperties", "<< /OCGs [6 0 R] /D << /ON [6 0 R] /OFF [] /Order [6 0 R] /AS [<< /Event /View "
                                     "/OCGs [6 0 R] /Category [/View] >>] >> >>"),
         {shown}},
        {"hide: the form's fields drawn anew by every reader",
         edited(1,
                [](QPDF&, QPDFObjectHandle root) {
                    QPDFObjectHandle form = root.getKey("/AcroForm").shallowCopy();
                    form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
                    root.replaceKey("/AcroForm", form);
                }),
         {shown}},
        {"hide: the field put on the layer", changed(8, "/OC", "6 0 R"),
         {QStringLiteral("The look of the form field \"payee\" on page 1 was changed.")}},
        {"replace: the page's font replaced under its number",
         update(Objects{{5, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"}}),
         {page1}},
        {"hide-and-replace: the page draws the content hidden in the signed file", changed(3, "/Contents", "7 0 R"),
         {page1}},
        {"hide-and-replace: the page tree replaced by one whose page draws it",
         update(Objects{{2, 0, "<< /Type /Pages /Kids [20 0 R] /Count 1 >>"},
                        {20, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                                ">> >> /Contents 7 0 R /Annots [8 0 R] >>"}}),
         {page1}},
        {"incremental saving attack: the content redefined under its number",
         update(Objects{{4, 0, streamText("", "BT /F1 18 Tf 72 720 Td (Pay 900 EUR) Tj ET")}}), {page1}},
        // Certification attacks: an annotation that covers the clause, and a signature field
        // whose look covers it.
        {"evil annotation: free text over the clause",
         [](const QByteArray& pdf, QString* error) {
             return Fixture::appendAnnotation(pdf, 0, "<< /Subtype /FreeText /Rect [70 685 400 712] /Contents (Refunds "
                                                      "at any time) /DA (/Helv 18 Tf 0 g) /F 4 >>", error);
         },
         {comments}, true},
        {"sneaky signature: a new signature field drawn over the clause",
         update([](const QByteArray& pdf) {
             QPDF doc;
             doc.setSuppressWarnings(true);
             doc.processMemoryFile("attacked", pdf.constData(), size_t(pdf.size()));
             const QPDFObjectHandle sneaky = QPDFObjectHandle::parse(&doc, "[30 0 R]").getArrayItem(0);
             QPDFObjectHandle root = doc.getRoot().shallowCopy();
             QPDFObjectHandle form = root.getKey("/AcroForm").shallowCopy();
             QPDFObjectHandle fieldList = form.getKey("/Fields").shallowCopy();
             fieldList.appendItem(sneaky);
             form.replaceKey("/Fields", fieldList);
             root.replaceKey("/AcroForm", form);
             QPDFObjectHandle first = doc.getAllPages().at(0);
             QPDFObjectHandle page = first.shallowCopy();
             QPDFObjectHandle annots = page.getKey("/Annots").shallowCopy();
             annots.appendItem(sneaky);
             page.replaceKey("/Annots", annots);
             return Objects{
                 {doc.getRoot().getObjectID(), 0, QByteArray::fromStdString(root.unparseResolved())},
                 {first.getObjectID(), 0, QByteArray::fromStdString(page.unparseResolved())},
                 {30, 0, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sneaky) /Rect [70 685 400 712] /F 4 /P 3 0 R "
                         "/AP << /N 31 0 R >> >>"},
                 {31, 0, streamText("/Type /XObject /Subtype /Form /BBox [0 0 330 27]",
                                    "1 g 0 0 330 27 re f 0 g BT /Helv 18 Tf 2 6 Td (Refunds at any time) Tj ET")}};
         }),
         {QStringLiteral("The look of the form field \"Sneaky\" on page 1 was changed.")}, true},
    };

    QTemporaryDir dir;
    for (int level : {0, 3, 2, 1}) {
        QString error;
        const QByteArray base = signDocument(attackBase(), newField(level), &error);
        ASSERT_FALSE(base.isEmpty()) << error.toStdString();
        ASSERT_EQ(PdfSigner::certificationLevel(base, QByteArray()), level);
        for (const Attack& attack : attacks) {
            if (attack.certifiedOnly && level == 0)
                continue;
            SCOPED_TRACE(std::string(attack.name) + ", level " + std::to_string(level));
            const QByteArray attacked = attack.change(base, &error);
            ASSERT_FALSE(attacked.isEmpty()) << error.toStdString();
            ASSERT_TRUE(attacked.startsWith(base));
            const QList<SignatureInfo> list = PdfSigner::readSignatures(attacked, QByteArray(), &error);
            const auto signature = std::find_if(list.cbegin(), list.cend(), [](const SignatureInfo& info) {
                return info.field == QStringLiteral("Signature1");
            });
            ASSERT_NE(signature, list.cend()) << error.toStdString();
            EXPECT_FALSE(signature->wholeFile);
            EXPECT_EQ(signature->changeState, 2) << said(signature->changes);
            for (QString sentence : attack.sentences) {
                // A certification that allows comments names the covering comment as the reason.
                if (level == 3 && sentence == comments)
                    sentence = QStringLiteral("A comment that can cover the page's content (free text, a stamp, a box or "
                                              "another shape) was added or changed.");
                EXPECT_TRUE(signature->changes.contains(sentence)) << said(signature->changes);
            }
            EXPECT_FALSE(signature->changes.contains(QStringLiteral("The file was saved again with no visible changes.")));
        }
        // The unchanged contract, saved again, keeps its verdict; pdfsig agrees the signature holds.
        const QByteArray again = Fixture::appendUpdate(base, Objects{{40, 0, "<< /Note (saved again) >>"}}, &error);
        const QList<SignatureInfo> list = PdfSigner::readSignatures(again, QByteArray(), &error);
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].changeState, level == 1 ? 2 : 1);
        EXPECT_EQ(Witness::signatureValidations(writeFile(dir, QStringLiteral("again.pdf"), again)),
                  QStringList{QStringLiteral("Signature is Valid.")});
    }

    // Signature wrapping: a producer that writes the /ByteRange after /Contents signs the contract;
    // the second signed part is moved into a stream nothing uses, the /ByteRange put where it stood
    // points at it, and the page draws new content. The signed bytes still verify, and every
    // reader shows the new content.
    QString error;
    const QByteArray rangeLast = Fixture::sign(attackBase(), fixtureKey(), &error, Fixture::RangePlace::AfterContents);
    ASSERT_FALSE(rangeLast.isEmpty()) << error.toStdString();
    QList<SignatureInfo> list = PdfSigner::readSignatures(rangeLast, QByteArray(), &error);
    ASSERT_EQ(list.size(), 1);
    EXPECT_FALSE(list[0].contents.isEmpty());
    EXPECT_TRUE(list[0].wholeFile);
    const QByteArray wrapped = Fixture::wrapSignature(
        rangeLast, Objects{{4, 0, streamText("", "BT /F1 18 Tf 72 720 Td (Pay 900 EUR) Tj ET")}}, &error);
    ASSERT_FALSE(wrapped.isEmpty()) << error.toStdString();
    const QString wrappedPath = writeFile(dir, QStringLiteral("wrapped.pdf"), wrapped);
    const QString shownText = Witness::pdfToText(wrappedPath);
    EXPECT_TRUE(shownText.contains(QStringLiteral("Pay 900 EUR")) && !shownText.contains(QStringLiteral("100")))
        << shownText.toStdString();
    EXPECT_EQ(Witness::signatureValidations(wrappedPath), QStringList{QStringLiteral("Signature is Valid.")});
    list = PdfSigner::readSignatures(wrapped, QByteArray(), &error);
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].contents.isEmpty());
    EXPECT_FALSE(list[0].wholeFile);
    EXPECT_EQ(list[0].signedEnd, 0);   // no signed version to save: it would be the wrapped file
    EXPECT_EQ(list[0].changeState, 2);
    EXPECT_EQ(said(list[0].changes), "The signed bytes were moved: more than the signature lies between them.");
}

// What filling in a field writes itself (the widget again in another writer's notation, the font
// of its value in the form's resources) is the fill, never a change of how the form looks; a
// font put into the form's resources by itself is.
TEST(ChangesAfterSigning, WhatAFillWritesItselfIsNoChangeOfLook)
{
    const QString filled = QStringLiteral("Form fields were filled in.");
    const QString shown = QStringLiteral("How the document is shown was changed: its layers or how its form fields are "
                                         "drawn.");
    const Change fill = update(
        Objects{{9, 0, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Bob) /Rect [72.0 600.00 272 630.0] /F 4.0 "
                       "/P 3 0 R /AP << /N 10 0 R >> >>"},
                {10, 0, streamText("/Type /XObject /Subtype /Form /BBox [0.0 0 200 30.0]", "/Tx BMC BT (Bob) Tj ET EMC")}});
    const Change font = edited(1, [](QPDF& doc, QPDFObjectHandle root) {
        QPDFObjectHandle form = root.getKey("/AcroForm").shallowCopy();
        form.replaceKey("/DR", QPDFObjectHandle::parse(&doc, "<< /Font << /Helv << /Type /Font /Subtype /Type1 "
                                                             "/BaseFont /Helvetica >> >> >>"));
        root.replaceKey("/AcroForm", form);
    });
    const Change fillWithFont = [fill, font](const QByteArray& pdf, QString* error) {
        const QByteArray filledPdf = fill(pdf, error);
        return filledPdf.isEmpty() ? filledPdf : font(filledPdf, error);
    };
    const struct {
        const char* name;
        Change change;
        QStringList sentences;
        int state;
    } cases[] = {
        {"a field filled in, its widget in another notation", fill, {filled}, 1},
        {"a field filled in with a font for it", fillWithFont, {filled}, 1},
        {"a font alone", font, {shown}, 2},
    };
    for (int level : {0, 2}) {
        QString error;
        const QByteArray base = signDocument(changeBase(), newField(level), &error);
        ASSERT_FALSE(base.isEmpty()) << error.toStdString();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const QByteArray changed = c.change(base, &error);
            ASSERT_FALSE(changed.isEmpty()) << error.toStdString();
            const QList<SignatureInfo> list = PdfSigner::readSignatures(changed, QByteArray(), &error);
            ASSERT_GE(list.size(), 1) << error.toStdString();
            EXPECT_EQ(said(list[0].changes), said(c.sentences));
            EXPECT_EQ(list[0].changeState, c.state);
        }
    }
}

// Structures built to make the walk go round or deep end in one of the usual sentences.
TEST(ChangesAfterSigning, HostileStructuresEndInTheUsualSentences)
{
    const Objects later{{90, 0, "<< /Note (later) >>"}};
    QString error;

    // Resources that reach themselves: a form that draws itself, and a dictionary that holds itself.
    const QByteArray cycle = sigDocument({SigField{"Sig"}}, {}, "/Resources << /XObject << /X1 5 0 R >> /Properties 6 0 R >>",
                                         {streamText("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << "
                                                     "/XObject << /X1 5 0 R >> >>",
                                                     "/X1 Do"),
                                          "<< /Self 6 0 R >>"});
    QList<SignatureInfo> list = PdfSigner::readSignatures(Fixture::appendUpdate(cycle, later), QByteArray(), &error);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(said(list[0].changes), "The file was saved again with no visible changes.");
    const QByteArray cycleChanged = Fixture::appendUpdate(cycle, Objects{{6, 0, "<< /Self 6 0 R /Other 1 >>"}});
    list = PdfSigner::readSignatures(cycleChanged, QByteArray(), &error);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(said(list[0].changes), "The content of page 1 was changed.");

    // Arrays nested in the page's resources: 300 deep is more than the walk follows, and qpdf itself
    // drops a structure 10,000 deep when it reads the page (in every revision alike).
    const struct {
        int depth;
        const char* said;
        int state;
    } deepCases[] = {
        {300, "The changes couldn't be read (objects are nested too deeply).", 2},
        {10000, "The file was saved again with no visible changes.", 1},
    };
    for (const auto& c : deepCases) {
        SCOPED_TRACE(c.depth);
        const QByteArray deep = sigDocument({SigField{"Sig"}}, {},
                                            "/Resources << /Properties << /Deep " + QByteArray(c.depth, '[')
                                                + QByteArray(c.depth, ']') + " >> >>");
        list = PdfSigner::readSignatures(Fixture::appendUpdate(deep, later), QByteArray(), &error);
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(said(list[0].changes), c.said);
        EXPECT_EQ(list[0].changeState, c.state);
    }

    // A /Contents gap of 100 MB of hex digits, past what a signature may hold: damaged, not decoded.
    const QByteArray huge = sigDocument({SigField{"Huge", {}, "/M (D:2024)", "good", "<3003020101>"}}, {}, {}, {},
                                        100 * 1024 * 1024);
    list = PdfSigner::readSignatures(huge, QByteArray(), &error);
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].contents.isEmpty());
    EXPECT_EQ(list[0].signedEnd, 0);
    EXPECT_EQ(said(list[0].changes), "The signature is larger than 16 MB, far larger than any real signature, so it "
                                     "wasn't read.");
    EXPECT_EQ(list[0].changeState, 2);
}
