#include "PdfSigner.h"
#include "PdfSigner_p.h"
#include "PdfValue.h"

#include "FixtureBuilder.h"
#include "FixtureSigner.h"
#include "Log.h"
#include "SignerTestUtil.h"
#include "SmallLibraryFixtures.h"
#include "Witness.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Objects = QList<Fixture::UpdateObject>;

QByteArray streamText(const QByteArray& entries, const QByteArray& data)
{
    return "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Flate data as a PDF stream holds it (zlib format, without Qt's length prefix).
QByteArray flate(const QByteArray& data)
{
    return qCompress(data).mid(4);
}

QByteArray nested(int depth, const QByteArray& inner)
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

const QByteArray kContent = "BT /F1 24 Tf 72 720 Td (Page 1) Tj ET";
// Run-length data: general filters leave it encoded, as they do a DCT picture.
const QByteArray kPicture = QByteArray("\x03" "GRAY" "\x80", 6);
const QByteArray kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         "/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 7 0 R >> >> /Contents 4 0 R";

// Objects with known numbers: 1 catalog, 2 pages, 3 page, 4 content, 5 font, 6 info, 7 a picture
// that general filters do not decode, 8 an array nested 70 deep. Classic cross-reference table.
QByteArray baseDocument()
{
    return Fixture::raw({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         kPage + " >>",
                         streamText("", kContent),
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                         "<< /Title (Base) /Producer (fixture) >>",
                         streamText("/Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray "
                                    "/BitsPerComponent 8 /Filter /RunLengthDecode",
                                    kPicture),
                         nested(70, "1")},
                        "/Info 6 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
}

// The numbers of the objects written after `from`, in file order (a cross-reference stream too).
QList<int> writtenObjects(const QByteArray& bytes, qsizetype from)
{
    static const QRegularExpression header(QStringLiteral(R"((?:^|\n)(\d+) (\d+) obj\n)"));
    QList<int> numbers;
    auto it = header.globalMatch(QString::fromLatin1(bytes.mid(from)));
    while (it.hasNext())
        numbers << it.next().captured(1).toInt();
    return numbers;
}

// The dictionary of the last trailer (or cross-reference stream).
QByteArray lastTrailer(const QByteArray& bytes)
{
    const qsizetype trailer = bytes.lastIndexOf("trailer\n");
    const qsizetype xrefStream = bytes.lastIndexOf("/Type /XRef");
    const qsizetype from = qMax(trailer, xrefStream);
    return bytes.mid(from, bytes.indexOf(">>", from) - from);
}

// Both files normalised by qpdf (objects renumbered from the catalog, streams decoded): equal
// when the documents have the same content.
QByteArray normalised(const QString& path)
{
    const QString out = path + QLatin1String(".qdf");
    const Witness::Run r = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--static-id"),
                                                                 QStringLiteral("--no-original-object-ids"), path, out});
    QFile f(out);
    return r.exitCode == 0 && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const Fixture::SigningKey& signingKey()
{
    static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Test Signer"));
    return key;
}

int objectNumber(const QByteArray& bytes, const std::function<QPDFObjectHandle(QPDF&)>& pick)
{
    QPDF pdf;
    pdf.processMemoryFile("test", bytes.constData(), size_t(bytes.size()));
    return pick(pdf).getObjectID();
}

// `onDisk` followed by an update, as the library writes one, that gives the object `pick` finds
// the /Rotate `degrees`; *number gets that object's number.
QByteArray withRotation(const QByteArray& onDisk, const std::function<QPDFObjectHandle(QPDF&)>& pick, int degrees,
                        int* number)
{
    QByteArray text;
    *number = objectNumber(onDisk, [&](QPDF& pdf) {
        QPDFObjectHandle object = pick(pdf);
        QPDFObjectHandle copy = object.shallowCopy();
        copy.replaceKey("/Rotate", QPDFObjectHandle::newInteger(degrees));
        text = QByteArray::fromStdString(copy.unparse());
        return object;
    });
    return Fixture::appendUpdate(onDisk, Objects{{*number, 0, text}});
}

} // namespace

// What the save of a signed document does: the library appends its own update, rewriting
// objects that did not change, and the minimal update keeps only the comment and its page.
TEST(MinimalUpdate, AddingACommentKeepsTheSignatureValid)
{
    QTemporaryDir dir;
    QString error;
    const QByteArray onDisk = Fixture::sign(baseDocument(), signingKey(), &error);
    ASSERT_FALSE(onDisk.isEmpty()) << error.toStdString();
    // Signing added the field 9 and the signature 10.
    const qsizetype sigAt = onDisk.lastIndexOf("10 0 obj\n") + 9;
    const QByteArray signature = onDisk.mid(sigAt, onDisk.indexOf("\nendobj", sigAt) - sigAt);
    const QByteArray saved = Fixture::appendUpdate(
        onDisk, Objects{{1, 0, "<< /AcroForm << /SigFlags 3 /Fields [ 9 0 R ] >> /Pages 2 0 R /Type /Catalog >>"},
                        {3, 0, kPage + " /Annots [9 0 R 11 0 R] >>"},
                        {4, 0, streamText("/Filter /FlateDecode", flate(kContent))},
                        {6, 0, "<< /Producer <66697874757265> /Title <42617365> >>"},
                        {10, 0, signature},
                        {11, 0, "<< /Type /Annot /Subtype /Text /Rect [100 600 120 620] /Contents (Looks good) /P 3 0 R >>"}},
        &error);
    ASSERT_FALSE(saved.isEmpty()) << error.toStdString();

    QByteArray out;
    ASSERT_TRUE(PdfSigner::minimalUpdate(onDisk, saved, QByteArray(), &out, &error)) << error.toStdString();
    ASSERT_TRUE(out.startsWith(onDisk));
    EXPECT_EQ(writtenObjects(out, onDisk.size()), (QList<int>{3, 11}));

    // Read where they lie and written to a file, the two files give the same bytes; also when the
    // objects the saved copy left where they lay are taken as unchanged, as it appends to the file.
    const QString onDiskFile = writeFile(dir, QStringLiteral("ondisk.pdf"), onDisk);
    const QString savedFile = writeFile(dir, QStringLiteral("library.pdf"), saved);
    for (const bool extends : {false, true}) {
        QFile streamed(dir.filePath(QStringLiteral("streamed.pdf")));
        ASSERT_TRUE(streamed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(PdfSigner::minimalUpdateFile(onDiskFile, savedFile, extends, QByteArray(), streamed, &error))
            << error.toStdString();
        streamed.close();
        ASSERT_TRUE(streamed.open(QIODevice::ReadOnly));
        EXPECT_EQ(streamed.readAll(), out) << extends;
    }

    const QByteArray trailer = lastTrailer(out);
    EXPECT_TRUE(trailer.startsWith("trailer\n<< /Size 12 ")) << trailer.constData();
    EXPECT_TRUE(trailer.contains(" /Root 1 0 R")) << trailer.constData();
    EXPECT_TRUE(trailer.contains(" /Info 6 0 R"));
    EXPECT_TRUE(trailer.contains(" /ID [ <00112233445566778899aabbccddeeff> ")) << trailer.constData();
    EXPECT_TRUE(trailer.contains(" /Prev " + QByteArray::number(IncrementalUpdate::findStartXref(onDisk))));

    const QString path = writeFile(dir, QStringLiteral("commented.pdf"), out);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});
    EXPECT_EQ(normalised(path), normalised(writeFile(dir, QStringLiteral("saved.pdf"), saved)));
    EXPECT_TRUE(Witness::pdfToText(path).contains(QLatin1String("Page 1")));

    // Saving again over the result keeps chaining updates and the signature.
    const QByteArray again = Fixture::appendUpdate(out, Objects{{11, 0, "<< /Type /Annot /Subtype /Text /Rect [100 600 120 620] "
                                                                         "/Contents (Still good) /P 3 0 R >>"}});
    QByteArray second;
    ASSERT_TRUE(PdfSigner::minimalUpdate(out, again, QByteArray(), &second, &error)) << error.toStdString();
    EXPECT_EQ(writtenObjects(second, out.size()), QList<int>{11});
    const QString secondPath = writeFile(dir, QStringLiteral("second.pdf"), second);
    EXPECT_TRUE(Witness::qpdfCheck(secondPath, &report)) << report.toStdString();
    EXPECT_EQ(Witness::signatureValidations(secondPath), QStringList{QStringLiteral("Signature is Valid.")});
}

TEST(MinimalUpdate, WritesExactlyTheObjectsWhoseContentChanged)
{
    const QByteArray picture = streamText("/Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray "
                                          "/BitsPerComponent 8 /Filter /RunLengthDecode",
                                          kPicture);
    const struct {
        const char* name;
        Objects objects;
        QList<int> written;   // empty: the file on disk comes back unchanged
    } cases[] = {
        {"rewritten in other notation, same content",
         {{1, 0, "<</Pages 2 0 R/Type/Catalog>>"},
          {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0.0 0 612.00 792] /Resources << /XObject << /Im1 7 0 R >> "
                 "/Font << /F1 5 0 R >> >> /Contents 4 0 R >>"},
          {4, 0, streamText("/Filter /FlateDecode /DecodeParms << /Predictor 1 >>", flate(kContent))},
          {6, 0, "<< /Subject null /Producer <66697874757265> /Title (Base) >>"},
          {7, 0, streamText("/Filter /RunLengthDecode /BitsPerComponent 8 /ColorSpace /DeviceGray /Height 1 /Width 4 "
                            "/Subtype /Image /Type /XObject",
                            kPicture)}},
         {}},
        {"one page changed", {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"}, {3, 0, kPage + " /Rotate 90 >>"}}, {3}},
        {"a referenced object changed, its referrer did not",
         {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"}, {6, 0, "<< /Title (Renamed) /Producer (fixture) >>"}},
         {6}},
        {"a key removed", {{6, 0, "<< /Title (Base) >>"}}, {6}},
        {"decoded content changed", {{4, 0, streamText("/Filter /FlateDecode", flate(kContent + " % note"))}}, {4}},
        {"undecodable stream, other parameters",
         {{7, 0, picture.left(picture.indexOf(" /Length")) + " /DecodeParms << /Unused 0 >>"
                     + picture.mid(picture.indexOf(" /Length"))}},
         {7}},
        {"undecodable stream, other bytes",
         {{7, 0, streamText("/Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8 /Filter /RunLengthDecode",
                            QByteArray(kPicture).replace("GRAY", "grey"))}},
         {7}},
        {"a new object", {{1, 0, "<< /Type /Catalog /Pages 2 0 R /Note 9 0 R >>"}, {9, 0, "<< /Note (new) >>"}}, {1, 9}},
        {"a new object nothing refers to", {{9, 0, "<< /Note (made and let go) >>"}}, {}},
        {"a change nested deeper than the comparison looks",
         {{1, 0, "<< /Type /Catalog /Pages 2 0 R /Deep 8 0 R >>"}, {8, 0, nested(70, "2")}},
         {1, 8}},
    };

    QTemporaryDir dir;
    const QByteArray onDisk = baseDocument();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QByteArray saved = Fixture::appendUpdate(onDisk, c.objects, &error);
        ASSERT_FALSE(saved.isEmpty()) << error.toStdString();
        QByteArray out;
        ASSERT_TRUE(PdfSigner::minimalUpdate(onDisk, saved, QByteArray(), &out, &error)) << error.toStdString();
        if (c.written.isEmpty()) {
            EXPECT_EQ(out, onDisk);
            continue;
        }
        ASSERT_TRUE(out.startsWith(onDisk));
        EXPECT_EQ(writtenObjects(out, onDisk.size()), c.written);
        const QByteArray trailer = lastTrailer(out);
        EXPECT_TRUE(trailer.startsWith("trailer\n<< /Size " + QByteArray::number(qMax(9, c.written.last() + 1)) + ' '))
            << trailer.constData();
        EXPECT_TRUE(trailer.contains(" /Prev " + QByteArray::number(IncrementalUpdate::findStartXref(onDisk))));
        const QString path = writeFile(dir, QStringLiteral("out.pdf"), out);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        EXPECT_EQ(normalised(path), normalised(writeFile(dir, QStringLiteral("saved.pdf"), saved)));
    }
}

// A file whose last section is a cross-reference stream (objects in object streams) gets a
// stream too, numbered with the new size.
// A small library's file (classic table, annotations inline) against a save that packed its objects
// into object streams: the numbers of those streams and of the save's cross-reference stream are
// not written, so they do not count in /Size, and qpdf finds /Size one more than the highest number.
TEST(MinimalUpdate, SizeCountsTheObjectsOfTheFileNotTheSavesStructure)
{
    QTemporaryDir dir;
    const QByteArray onDisk = Fixture::inlineAnnotsFile();
    QPDF pdf;
    pdf.processMemoryFile("saved", onDisk.constData(), size_t(onDisk.size()));
    QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().replaceKey("/Rotate",
                                                                                  QPDFObjectHandle::newInteger(90));
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    const QByteArray saved(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));

    QByteArray out;
    QString error;
    ASSERT_TRUE(PdfSigner::minimalUpdate(onDisk, saved, QByteArray(), &out, &error)) << error.toStdString();
    ASSERT_TRUE(out.startsWith(onDisk));
    ASSERT_GT(out.size(), onDisk.size());
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, QStringLiteral("updated.pdf"), out), &report)) << report.toStdString();
}

TEST(MinimalUpdate, FollowsACrossReferenceStream)
{
    QTemporaryDir dir;
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.objectStreams = true;
    doc.info.insert("Title", QStringLiteral("Packed"));
    const QByteArray onDisk = Fixture::build(doc);
    ASSERT_FALSE(IncrementalUpdate::isXrefTableAt(onDisk, IncrementalUpdate::findStartXref(onDisk)));

    int oldSize = 0;
    int page = 0;
    const QByteArray saved = withRotation(onDisk, [&oldSize](QPDF& pdf) {
        oldSize = pdf.getTrailer().getKey("/Size").getIntValueAsInt();
        return QPDFPageDocumentHelper(pdf).getAllPages().at(1).getObjectHandle();
    }, 180, &page);

    QByteArray out;
    QString error;
    ASSERT_TRUE(PdfSigner::minimalUpdate(onDisk, saved, QByteArray(), &out, &error)) << error.toStdString();
    ASSERT_TRUE(out.startsWith(onDisk));
    // The new size is the old one here (the page's number is below it); the stream takes it.
    EXPECT_EQ(writtenObjects(out, onDisk.size()), (QList<int>{page, oldSize}));
    EXPECT_TRUE(out.contains(QByteArray::number(oldSize) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(oldSize + 1)));
    const QString path = writeFile(dir, QStringLiteral("packed.pdf"), out);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    EXPECT_EQ(normalised(path), normalised(writeFile(dir, QStringLiteral("saved.pdf"), saved)));
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Title")), QStringLiteral("Packed"));

    // A save whose own update ends in a cross-reference stream: that stream is file structure of
    // the save and is not copied; the update writes its own under the first number the updated
    // file leaves free, so that /Size stays one more than the highest number in the file.
    QByteArray again;
    ASSERT_TRUE(PdfSigner::minimalUpdate(onDisk, out, QByteArray(), &again, &error)) << error.toStdString();
    EXPECT_EQ(writtenObjects(again, onDisk.size()), (QList<int>{page, oldSize}));
    EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, QStringLiteral("again.pdf"), again), &report)) << report.toStdString();
}

// The check a saved update gets after it is written, reading only the files' ends: a reader must
// start from the update's section and be led from it to the file's own last one. Both kinds of
// section: a table after a table, a cross-reference stream after a stream.
TEST(MinimalUpdate, AnAppendedUpdateIsReadFromItsOwnSectionOnward)
{
    QTemporaryDir dir;
    Fixture::Doc packed = Fixture::numberedPages(2);
    packed.objectStreams = true;
    const QByteArray kinds[] = {baseDocument(), Fixture::build(packed)};
    int round = 0;
    for (const QByteArray& onDisk : kinds) {
        SCOPED_TRACE(round);
        const QString onDiskFile = writeFile(dir, QStringLiteral("ondisk%1.pdf").arg(++round), onDisk);
        int tree = 0;
        const QByteArray saved = withRotation(onDisk, [](QPDF& pdf) { return pdf.getRoot().getKey("/Pages"); }, 90, &tree);
        QByteArray out;
        QString error;
        ASSERT_TRUE(PdfSigner::minimalUpdate(onDisk, saved, QByteArray(), &out, &error)) << error.toStdString();
        ASSERT_GT(out.size(), onDisk.size());
        const QByteArray prev = "/Prev " + QByteArray::number(IncrementalUpdate::findStartXref(onDisk));
        ASSERT_EQ(out.count(prev), 1);
        // Where the update's section begins: its "xref" line or its stream's object line.
        const qsizetype stream = out.lastIndexOf(" obj\n<< /Type /XRef");
        const qsizetype section = (stream < 0 ? out.lastIndexOf("\nxref") : out.lastIndexOf('\n', stream)) + 1;
        ASSERT_GT(section, onDisk.size());
        const struct {
            const char* name;
            QByteArray bytes;
            QString fault;
        } cases[] = {
            {"as it was made", out, {}},
            {"nothing appended", onDisk, {}},
            {"its section and trailer lost", out.left(section),
             QStringLiteral("the update's cross-reference section is not the last one")},
            {"chained to another section", QByteArray(out).replace(prev, "/Prev 9"),
             QStringLiteral("the update does not follow the file's last cross-reference section")},
            {"no chain", QByteArray(out).replace(prev, "/Prax 9"),
             QStringLiteral("the update does not follow the file's last cross-reference section")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const QString updated = writeFile(dir, QStringLiteral("updated.pdf"), c.bytes);
            EXPECT_EQ(PdfSigner::appendedUpdateFault(updated, onDiskFile), c.fault);
        }
    }
}

TEST(MinimalUpdate, AddsALineFeedAfterAFileThatEndsWithout)
{
    QByteArray onDisk = baseDocument();
    ASSERT_TRUE(onDisk.endsWith("%%EOF\n"));
    onDisk.chop(1);
    const QByteArray saved = Fixture::appendUpdate(
        onDisk, Objects{{1, 0, "<< /Type /Catalog /Pages 2 0 R /Note 9 0 R >>"}, {9, 0, "<< /Note (new) >>"}});
    QByteArray out;
    QString error;
    ASSERT_TRUE(PdfSigner::minimalUpdate(onDisk, saved, QByteArray(), &out, &error)) << error.toStdString();
    EXPECT_TRUE(out.startsWith(onDisk + "\n1 0 obj\n"));

    QTemporaryDir dir;
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, QStringLiteral("lf.pdf"), out), &report)) << report.toStdString();
}

// Bytes before the header, as files carried by mail or made by some producers have: the file's
// offsets count from its header, and so do those of the update, whatever kind of section the
// file ends in.
TEST(MinimalUpdate, CountsOffsetsFromAHeaderThatIsNotAtTheStart)
{
    QTemporaryDir dir;
    const QByteArray junk = QByteArray("Content-Type: application/pdf\r\n").leftJustified(656, 'x');
    Fixture::Doc packed = Fixture::numberedPages(1);
    packed.objectStreams = true;
    const struct {
        const char* name;
        QByteArray file;
    } cases[] = {{"classic table", baseDocument()}, {"cross-reference stream", Fixture::build(packed)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray onDisk = junk + c.file;
        ASSERT_EQ(IncrementalUpdate::offsetBase(onDisk), 656);
        EXPECT_EQ(IncrementalUpdate::offsetBase(c.file), 0);
        QByteArray catalog;
        const int root = objectNumber(c.file, [&catalog](QPDF& pdf) {
            catalog = QByteArray::fromStdString(pdf.getRoot().unparseResolved());
            return pdf.getRoot();
        });
        const QByteArray saved = Fixture::appendUpdate(
            c.file, Objects{{root, 0, catalog.replace("<<", "<< /Note 90 0 R ")}, {90, 0, "<< /Note (new) >>"}});
        ASSERT_FALSE(saved.isEmpty());
        QByteArray out;
        QString error;
        ASSERT_TRUE(PdfSigner::minimalUpdate(onDisk, saved, QByteArray(), &out, &error)) << error.toStdString();
        ASSERT_TRUE(out.startsWith(onDisk));
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, QStringLiteral("prefixed.pdf"), out), &report))
            << report.toStdString();
        EXPECT_TRUE(out.contains("90 0 obj\n"));
    }
}

TEST(MinimalUpdate, RefusesWhatItCannotUpdate)
{
    Fixture::Doc locked = Fixture::numberedPages(1);
    locked.userPassword = QStringLiteral("secret");
    const QByteArray encrypted = Fixture::build(locked);
    const QByteArray base = baseDocument();
    QByteArray noStartxref = base;
    noStartxref.replace("startxref", "startxrefs");
    // A table that is not where the file says: readers rebuild it, and an update would chain to
    // the broken section.
    QByteArray misplaced = base;
    misplaced.replace("startxref\n" + QByteArray::number(IncrementalUpdate::findStartXref(base)), "startxref\n17");
    QByteArray pastTheEnd = base;
    pastTheEnd.replace("startxref\n" + QByteArray::number(IncrementalUpdate::findStartXref(base)),
                       "startxref\n" + QByteArray::number(base.size() + 100));
    const struct {
        const char* name;
        QByteArray onDisk;
        QByteArray saved;
        QByteArray password;
        QString error;    // empty: qpdf's message, also logged
    } cases[] = {
        {"encrypted, right password", encrypted, encrypted, "secret", QStringLiteral("encrypted")},
        {"no startxref", noStartxref, base, "", QStringLiteral("no startxref")},
        {"startxref past the end of the file", pastTheEnd, base, "", QStringLiteral("no startxref")},
        {"a table that must be rebuilt", misplaced, base, "", QStringLiteral("the file on disk is damaged")},
        {"encrypted, wrong password", encrypted, encrypted, "wrong", QString()},
        {"not a PDF", "not a PDF at all", base, "", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype logBefore = logText().size();
        QByteArray out = "untouched";
        QString error;
        EXPECT_FALSE(PdfSigner::minimalUpdate(c.onDisk, c.saved, c.password, &out, &error));
        EXPECT_EQ(out, "untouched");
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(logText().size(), logBefore);
        } else {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_TRUE(logText().mid(logBefore).contains("minimal update failed: " + error.toUtf8())) << logText().constData();
        }
    }
}

TEST(MinimalUpdate, CanonicalTextIgnoresNotationOnly)
{
    QPDF pdf;
    pdf.emptyPDF();
    const auto text = [&](const char* object) {
        return PdfValue::text(QPDFObjectHandle::parse(&pdf, object), 0);
    };
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"<< /A 1 /B 2 >>", "<</B 2/A 1>>", true},
        {"[1 2.0 0.5]", "[1.0 2 .5]", true},
        {"(AB)", "<4142>", true},
        {"<< /A 1 /B null >>", "<< /A 1 >>", true},
        {"[1 2 0 R]", "[1 2 0 R]", true},
        {"[1 2 0 R]", "[1 3 0 R]", false},
        {"[1 2]", "[2 1]", false},
        {"(AB)", "(AB )", false},
        {"/Name", "/Other", false},
        {"true", "false", false},
        {"1", "1.0000001", false},
        // As other programs and the rendering library write the same values.
        {"[1 1 0.8]", "[1 1 .8]", true},
        {"[130.0 640.0 330.0 660.0]", "[130 640 330 660]", true},
        {"[-0.5 00.50]", "[-.5 .5]", true},
        {"/A#42", "/AB", true},
        {"(a\\(b\\))", "<61286229>", true},
        {"0.8", "0.80000001", false},
        {"130", "130.5", false},
        {"(1)", "1", false},
        {"/1", "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(text(c.a) == text(c.b), c.equal) << text(c.a).constData() << " | " << text(c.b).constData();
    }
    EXPECT_EQ(text("<< /Type /Page /Rotate 0 /Contents 1 0 R >>"), "<</Contents 1 0 R /Rotate 0 /Type /Page >>");

    PdfValue::Gaps cut;
    EXPECT_TRUE(PdfValue::text(QPDFObjectHandle::parse(nested(64, "1").constData()), 0, &cut).contains("1"));
    EXPECT_FALSE(cut.tooDeep);
    EXPECT_TRUE(PdfValue::text(QPDFObjectHandle::parse(nested(66, "1").constData()), 0, &cut).contains("..."));
    EXPECT_TRUE(cut.tooDeep);
}
