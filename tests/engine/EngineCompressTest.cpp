/*
 * Drives PdfEngine's compressCopy and setLayersVisible on small PDFs that are built in code and
 * written to a temporary folder. Helpers describe the documents, and a shared fixture writes and
 * opens them and hands back the engine's id for later calls. Results are checked twice where
 * possible: through the engine itself, and through outside readers such as pdfimages, pdftotext
 * and qpdf working on the written files. The failure tests damage the engine's bytes midway
 * through a probe keyed by stage name, then confirm that the open document still gives its old
 * content.
 */
#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "Log.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// A file that can't be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Noisy pixels, which Flate stores poorly and JPEG well.
QByteArray grain(int w, int h)
{
    // Three bytes per pixel, to match the DeviceRGB, 8-bit dictionary in pictureDoc: 600 x 600
    // gives 1,080,000 bytes. Widening w first keeps the product out of int arithmetic. The memory
    // may start uninitialized because the loop writes each byte.
    QByteArray out(qsizetype(w) * h * 3, Qt::Uninitialized);
    // A fixed seed gives the same picture on each run, so the sizes compared in the tests don't
    // depend on chance.
    quint32 seed = 7;
    for (char& c : out) {
        // Unsigned arithmetic wraps at 32 bits, which this kind of generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // The shift keeps the top six bits, 0 to 63, so samples run from 96 to 159. The high bits
        // are used because the low bits of such a generator repeat after short cycles.
        c = char(96 + (seed >> 26));
    }
    return out;
}

// Two pages; the first draws a 600 x 600 picture one inch wide (600 ppi).
Fixture::Doc pictureDoc()
{
    Fixture::Doc doc = wordPages(QStringLiteral("Sheet"), 2);
    doc.compress = true;
    // Width and Height here must agree with the arguments to grain, or the stream length won't fit
    // the picture.
    doc.streams = {{"/Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                    grain(600, 600)}};
    doc.pages[0].resources = "/XObject << /Im0 {{stream:0}} >>";
    // An image fills the unit square, so this matrix makes it 72 x 72 points with its lower left
    // corner at (72, 72).
    doc.pages[0].content = "q 72 0 0 72 72 72 cm /Im0 Do Q\n";
    return doc;
}

// The first image's width as pdfimages lists it; 0 when there is none.
int firstImageWidthOf(const QString& path, const QString& password)
{
    // The listing starts with two heading lines, so index 2 is the first picture. Its columns
    // begin page, num, type, width, which makes width field 3 once simplified() has collapsed the
    // padding.
    const QStringList lines = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-upw"), password, QStringLiteral("-list"), path})
                                  .output.split(QLatin1Char('\n'));
    return lines.size() > 2 ? lines.at(2).simplified().split(QLatin1Char(' ')).value(3).toInt() : 0;
}

// Each test gets its own folder and engine. Members are destroyed in reverse order, so the engine
// goes before the folder holding its files is removed.
class Compress : public ::testing::Test {
protected:
    // Each call writes to the name doc.pdf, so a second call in one test reuses the path. The
    // check is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a
    // value.
    int openDoc(const Fixture::Doc& doc)
    {
        path = writeFile(dir, QStringLiteral("doc.pdf"), Fixture::build(doc));
        const DocInfo info = engine.open(path, doc.userPassword.toUtf8());
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    QString path;
};

TEST_F(Compress, CopyIsWrittenAndTheDocumentStaysAsItWas)
{
    Fixture::Doc doc = pictureDoc();
    doc.userPassword = QStringLiteral("pw");
    const int id = openDoc(doc);
    const QByteArray onDisk = readAll(path);
    const QString target = dir.filePath(QStringLiteral("small.pdf"));
    // The target exists beforehand, so the test also covers replacing an older file.
    ASSERT_TRUE(EngineTest::writeFile(dir, QStringLiteral("small.pdf"), "an older file").size() > 0);

    CompressReport report;
    const PdfEngine::EditResult r = engine.compressCopy(id, CompressOptions(), target, &report);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_TRUE(r.pages.isEmpty());
    EXPECT_EQ(report.picturesReduced, 1);
    EXPECT_EQ(report.bytesAfter, QFileInfo(target).size());
    EXPECT_LT(report.bytesAfter, report.bytesBefore);

    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(target, &check, QStringLiteral("pw"))) << check.toStdString();
    EXPECT_EQ(Witness::pdfInfo(target, QStringLiteral("Pages"), QStringLiteral("pw")), QStringLiteral("2"));
    EXPECT_TRUE(Witness::pdfInfo(target, QStringLiteral("Encrypted"), QStringLiteral("pw")).startsWith(QStringLiteral("yes")))
        << "the copy stays protected";
    const Witness::Run text = Witness::run(QStringLiteral("pdftotext"), {QStringLiteral("-upw"), QStringLiteral("pw"), target,
                                                                        QStringLiteral("-")});
    EXPECT_EQ(text.output.simplified(), QStringLiteral("Sheet 1 Sheet 2"));
    // The picture is one inch wide, so its pixel width equals its resolution: 600 ppi came down to
    // 150 with the default options.
    EXPECT_EQ(firstImageWidthOf(target, QStringLiteral("pw")), 150);
    EXPECT_EQ(readAll(path), onDisk);
    // The open document keeps its full picture. (Its written size is no measure: an encrypted
    // file's random strings are escaped in the file, so its length varies from write to write.)
    QTemporaryDir elsewhere;
    // Written to a separate folder so that the entry count for dir below still sees just two
    // files.
    EXPECT_EQ(firstImageWidthOf(EngineTest::writeFile(elsewhere, QStringLiteral("open.pdf"), currentFile(engine, id)),
                                QStringLiteral("pw")),
              600);
    EXPECT_EQ(engine.info(id).pageSizes.size(), 2);
    EXPECT_EQ(folderEntries(dir.path()).size(), 2);   // the document and the copy, no working file
}

TEST_F(Compress, FailuresWriteNothingAndChangeNothing)
{
    const int id = openDoc(pictureDoc());
    const QString target = dir.filePath(QStringLiteral("small.pdf"));

    // Each row fails at a different point. Where reduced is 1, the picture had already been
    // counted when the writing or the final check failed; the unknown id fails before the report
    // is touched.
    struct Case {
        const char* name;
        int docId;
        QString target;
        bool dropPage;
        QString error;
        int reduced;            // report.picturesReduced; -1: the report is left alone
    } cases[] = {
        {"unknown document", id + 1, target, false, QString(), -1},
        // The tests run as root, for whom no folder refuses writing: a missing one stands in.
        {"folder that cannot be written", id, dir.filePath(QStringLiteral("missing/small.pdf")), false,
         QStringLiteral("Couldn't write small.pdf: Couldn't write in %1: No such file or directory")
             .arg(dir.filePath(QStringLiteral("missing"))),
         1},
        {"copy that lost a page", id, target, true,
         QStringLiteral("The compressed copy didn't check out, so nothing was written."), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe holds a reference to a row of this table, so engine work that may call it has
        // to finish before the test body ends.
        PdfEngineTestAccess::probeBytes(engine, [&c](const QString& stage, QByteArray* bytes) {
            if (!c.dropPage || stage != QLatin1String("compressed copy"))
                return;
            // The result is still a well-formed PDF, but with one page instead of two, so merely
            // loading it wouldn't reveal the loss. QPDF reads from the given memory in place, so
            // bytes is replaced only after the writer is done.
            QPDF pdf;
            pdf.processMemoryFile("copy", bytes->constData(), size_t(bytes->size()));
            QPDFPageDocumentHelper pages(pdf);
            pages.removePage(pages.getAllPages().back());
            QPDFWriter writer(pdf);
            writer.setOutputMemory();
            writer.write();
            const auto buffer = writer.getBufferSharedPointer();
            *bytes = QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
        });
        CompressReport report;
        report.picturesReduced = -1;
        const PdfEngine::EditResult r = engine.compressCopy(c.docId, CompressOptions(), c.target, &report);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(report.picturesReduced, c.reduced);
        EXPECT_FALSE(QFile::exists(c.target));
        // Listed before seen.pdf is saved below, and that file is removed at the end of the round
        // so the next round's listing starts from doc.pdf alone.
        EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("doc.pdf")});
        EXPECT_EQ(pageTexts(savedCopy(engine, id, dir, QStringLiteral("seen.pdf"))),
                  (QStringList{QStringLiteral("Sheet 1"), QStringLiteral("Sheet 2")}));
        QFile::remove(dir.filePath(QStringLiteral("seen.pdf")));
    }
}

// Two layers: "Red" draws a red square at (100, 500), "Blue" a blue one at (300, 500); a text
// field sits below them.
Fixture::Doc layeredDoc()
{
    Fixture::Doc doc = wordPages(QStringLiteral("Layered"), 2);
    doc.objects = {"<< /Type /OCG /Name (Red) >>", "<< /Type /OCG /Name (Blue) >>"};
    // The default configuration names no layer as off, so both start visible.
    doc.catalogExtra = "/OCProperties << /OCGs [{{object:0}} {{object:1}}] /D << /Order [{{object:0}} {{object:1}}] >> >>";
    doc.pages[0].resources = "/Properties << /R {{object:0}} /B {{object:1}} >>";
    doc.pages[0].content = "/OC /R BDC 1 0 0 rg 100 500 100 100 re f EMC\n"
                           "/OC /B BDC 0 0 1 rg 300 500 100 100 re f EMC\n";
    // The field's appearance, with a box of 200 x 20 to match the size of its Rect below.
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << >>",
                    "/Tx BMC BT /Helv 12 Tf 2 5 Td (Old) Tj ET EMC"}};
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Tx /T (name) /V (Old) /DA (/Helv 12 Tf 0 g) /F 4 "
                           "/Rect [100 300 300 320] /AP << /N {{stream:0}} >> >>"};
    // Appended, since catalogExtra already holds the layer properties.
    doc.catalogExtra += " /AcroForm << /Fields [{{annot:0:0}}] /DA (/Helv 0 Tf 0 g) >>";
    return doc;
}

// Gives text such as "Red 0 on, Blue 1 on", so one comparison covers names, order, indexes and
// state. No layers give an empty string.
QString describe(const QList<QpdfTools::Layer>& layers)
{
    QStringList parts;
    for (const QpdfTools::Layer& l : layers)
        parts << QStringLiteral("%1 %2 %3").arg(l.name).arg(l.index).arg(l.visible ? QStringLiteral("on") : QStringLiteral("off"));
    return parts.join(QStringLiteral(", "));
}

// The colour at the middle of each square, at one pixel per point.
QColor redSquare(const QImage& page)
{
    // PDF heights count up from the bottom and image rows down from the top. On a page 792 points
    // high, the square from 500 to 600 has its middle at 550, which is row 242.
    return page.pixelColor(150, 792 - 550);
}

QColor blueSquare(const QImage& page)
{
    return page.pixelColor(350, 792 - 550);
}

using Layers = Compress;

TEST_F(Layers, SwitchingReloadsTheDocumentInPlace)
{
    const int id = openDoc(layeredDoc());
    EXPECT_EQ(describe(engine.layers(id)), QStringLiteral("Red 0 on, Blue 1 on"));
    QImage page = engine.renderForPrint(id, 0, 1.0, true, false, true, false);
    EXPECT_EQ(redSquare(page), QColor(Qt::red));
    // Typed before the switch, so the reload has to carry an unsaved change across.
    ASSERT_TRUE(PdfEngineTestAccess::typeInField(engine, id, 0, 0, QStringLiteral("Typed")));

    // One entry for two layers: it turns Red off, and Blue, which the list doesn't reach, is
    // expected to stay on.
    const PdfEngine::EditResult r = engine.setLayersVisible(id, {false});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(r.info.pageSizes.size(), 2);
    // Both pages are reported, although only the first draws layered content.
    EXPECT_EQ(r.pages, (QList<int>{0, 1}));
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_EQ(describe(engine.layers(id)), QStringLiteral("Red 0 off, Blue 1 on"));
    page = engine.renderForPrint(id, 0, 1.0, true, false, true, false);
    EXPECT_EQ(redSquare(page), QColor(Qt::white));
    EXPECT_EQ(blueSquare(page), QColor(Qt::blue));

    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    const PdfEngine::EditResult s = engine.save(id, saved, false);
    ASSERT_TRUE(s.ok) << s.error.toStdString();
    // Rendering the saved file shows that the layer state was written to it and not just held by
    // the engine. Pages count from 1 here, but from 0 in renderForPrint.
    const QImage seen = renderPage(saved, 1, dir.filePath(QStringLiteral("seen")));
    ASSERT_FALSE(seen.isNull());
    EXPECT_EQ(redSquare(seen), QColor(Qt::white));
    EXPECT_EQ(blueSquare(seen), QColor(Qt::blue));
    // The value typed before the switch was kept.
    QPDF pdf;
    pdf.processFile(saved.toUtf8().constData());
    EXPECT_EQ(pdf.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0).getKey("/V").getUTF8Value(), "Typed");

    // Switching back is calling it again.
    ASSERT_TRUE(engine.setLayersVisible(id, {true, true}).ok);
    EXPECT_EQ(describe(engine.layers(id)), QStringLiteral("Red 0 on, Blue 1 on"));
    EXPECT_EQ(redSquare(engine.renderForPrint(id, 0, 1.0, true, false, true, false)), QColor(Qt::red));
}

TEST_F(Layers, FailuresLeaveTheOldDocumentOpen)
{
    Fixture::Doc plain = wordPages(QStringLiteral("Flat"), 1);
    // Layer properties are present but list no groups, which must count as having no layers.
    plain.catalogExtra = "/OCProperties << /D << >> >>";
    const int flat = openDoc(plain);
    EXPECT_TRUE(engine.layers(flat).isEmpty());
    PdfEngine::EditResult r = engine.setLayersVisible(flat, {false});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("This document has no layers."));
    EXPECT_EQ(r.info.id, flat);

    // An id the engine never gave out yields an empty error and info id 0, whereas the open
    // document without layers gets a message and keeps its id.
    r = engine.setLayersVisible(flat + 100, {false});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.info.id, 0);
    EXPECT_TRUE(engine.layers(flat + 100).isEmpty());

    const int id = openDoc(layeredDoc());
    // Cutting the bytes to a third makes the changed document fail to load, after the switch was
    // made but before it could replace the open one.
    PdfEngineTestAccess::probeBytes(engine, [](const QString& stage, QByteArray* bytes) {
        if (stage == QLatin1String("layer change"))
            bytes->truncate(bytes->size() / 3);
    });
    r = engine.setLayersVisible(id, {false});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("Couldn't change the layers."));
    // The user sees a short message while the log holds the detail. The number in brackets is
    // matched only as digits, so its value isn't fixed here.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^layer change: the changed document didn't load \\(\\d+\\)$"))
                    .match(lastLogLine(QStringLiteral("qpdf.log"))).hasMatch())
        << lastLogLine(QStringLiteral("qpdf.log")).toStdString();
    EXPECT_EQ(describe(engine.layers(id)), QStringLiteral("Red 0 on, Blue 1 on"));
    EXPECT_EQ(redSquare(engine.renderForPrint(id, 0, 1.0, true, false, true, false)), QColor(Qt::red));
    const QStringList texts = pageTexts(savedCopy(engine, id, dir, QStringLiteral("after.pdf")));
    ASSERT_EQ(texts.size(), 2);
    // The first page also carries the form field, so only its words are looked for; the second is
    // compared whole.
    EXPECT_TRUE(texts.first().contains(QStringLiteral("Layered 1")));
    EXPECT_EQ(texts.last(), QStringLiteral("Layered 2"));
}

} // namespace
