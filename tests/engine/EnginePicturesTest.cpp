// Pictures of a page as files, a page without its text, and picture files put onto pages.

#include "ObjectTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QtMath>
#include <QtEndian>

#include <cmath>

using namespace ObjectTest;

namespace {

// Objects 6, 7, ...: `depth` forms, each drawing the next as /X0, the last drawing a picture.
QList<QByteArray> nestedForms(int depth)
{
    // The page's extra objects are numbered from 6, so form i is object 6 + i and its /X0 has to
    // name 7 + i. With a depth of 2, object 6 draws 7, 7 draws 8, and 8 is the picture. The list
    // therefore holds depth + 1 objects, and the picture must be appended last for the final
    // form's reference to hit it.
    QList<QByteArray> objects;
    for (int i = 0; i < depth; ++i)
        objects.append(formObject("q /X0 Do Q", {7 + i}));
    objects.append(ObjectTest::imageObject(ObjectTest::markedPicture(20, 20), ""));
    return objects;
}

// A PNG that claims `side` x `side` one-bit pixels, all of them there (zeros compress well).
QByteArray hugePng(int side)
{
    // A PNG chunk is the length, the type, the data and a checksum. The length counts the data
    // alone, while the checksum covers the type and the data but not the length. Both numbers are
    // stored big-endian.
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        out += type + data;
        QByteArray crc(4, '\0');
        // The inner call's checksum over the four type bytes is the starting value of the outer
        // one, which gives the checksum of type and data as one run without joining them first.
        qToBigEndian<quint32>(quint32(crc32(crc32(0, reinterpret_cast<const Bytef*>(type.constData()), 4),
                                            reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))),
                              crc.data());
        return out + crc;
    };
    // The bytes not set below stay zero, which in a PNG header means grey, deflate compression,
    // the standard filter set and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(side), header.data());
    qToBigEndian<quint32>(quint32(side), header.data() + 4);
    header[8] = 1;   // bit depth; colour type 0 (grey)
    // Each row begins with a filter byte, 0 for none, followed by the pixels packed eight to a
    // byte and rounded up. A side of 30000 gives 1 + 3750 = 3751 bytes.
    const QByteArray row(1 + (side + 7) / 8, '\0');
    QByteArray idat;
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray out(1 << 16, '\0');
    // The same row is fed to one running stream again and again, so the raw pixels (about 112 MB
    // for a side of 30000) are never in memory together.
    for (int y = 0; y < side; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        z.avail_in = uInt(row.size());
        // Only the last row may finish the stream: finishing earlier would end the data before the
        // height given in the header is reached.
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means deflate may have more to give, so it is called
        // again with the buffer emptied. Space left over means that the row is used up and, after
        // the last row, that the stream has been ended.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            idat.append(out.constData(), out.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // The signature's length is given outright, so the array holds exactly those eight bytes.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", {});
}

// The colour of the render at a point of top-left page points (72 dots to the inch).
bool isRed(const QImage& image, int x, int y)
{
    // The limits leave room for JPEG loss and scaling, so a slightly changed red still counts,
    // while white fails because its green and blue are high.
    const QRgb p = image.pixel(x, y);
    return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80;
}
bool isBlue(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return qBlue(p) > 200 && qRed(p) < 80 && qGreen(p) < 80;
}

} // namespace

// One page carries each way a picture can be stored that matters here, and the test checks which
// are listed, which keep their bytes and where they stand. The expected indexes follow the order
// in which the page draws them.
TEST_F(Objects, ListsPicturesAsFiles)
{
    const QByteArray jpeg = encoded(markedPicture(20, 5), "JPG", 95);
    // Grey 8 x 8 blocks of one value each: every JPEG decoder gives exactly the same pixels.
    QImage blocks(16, 16, QImage::Format_Grayscale8);
    blocks.fill(0x40);
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x)
            blocks.setPixel(x, y, qRgb(0xC0, 0xC0, 0xC0));
    const QByteArray blockJpeg = encoded(blocks, "JPG", 95);
    const QByteArray gray = stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8",
                                   QByteArray(256, char(0x80)));
    // 6 DCT 20 x 5; 7 raw 15 x 15; 8 Flate + DCT 16 x 16; 9 gray 16 x 16; 10 a form at half size
    // drawing the DCT picture in a 100-point box.
    const QList<QByteArray> extra{
        stream("/Type /XObject /Subtype /Image /Width 20 /Height 5 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
               "/Filter /DCTDecode",
               jpeg),
        imageObject(markedPicture(15, 15), ""),
        stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8 "
               "/Filter [/FlateDecode /DCTDecode]",
               deflated(blockJpeg)),
        gray,
        formObject("q 100 0 0 100 0 0 cm /X0 Do Q", {6}, "0.5 0 0 0.5 200 200"),
    };
    // The filled square at the end is a drawing, there to show that it isn't counted as a picture.
    const QByteArray content = "q 100 0 0 25 50 700 cm /X0 Do Q\nq 15 0 0 15 50 600 cm /X1 Do Q\n"
                               "q 16 0 0 16 50 500 cm /X2 Do Q\nq 16 0 0 16 50 400 cm /X3 Do Q\nq /X4 Do Q\n"
                               "0 0 0 rg 300 300 20 20 re f\n";
    const int id = open(onePage(content, extra));
    ASSERT_GT(id, 0);

    const QList<PdfEngine::Picture> all = engine.pagePictures(id, 0, 0);
    // Four pictures are drawn by the page itself and the fifth comes from inside the form; neither
    // the form nor the square adds an entry.
    ASSERT_EQ(all.size(), 5);
    const QList<PdfEngine::Picture> large = engine.pagePictures(id, 0, 16);
    ASSERT_EQ(large.size(), 4) << "20 x 5 reaches 16 one way, 15 x 15 neither";
    EXPECT_EQ(large[0].pixelSize, QSize(20, 5));
    EXPECT_EQ(large[0].ext, QStringLiteral("jpg"));
    // A plain JPEG has to come out byte for byte as it was put in. Encoding it again would lose
    // quality and fail here.
    EXPECT_EQ(large[0].data, jpeg);
    // What pdfimages takes out of the file as it stands is the same JPEG.
    const QString path = saved(id);
    const QString stem = dir.filePath(QStringLiteral("img"));
    Witness::run("pdfimages", {"-j", "-f", "1", "-l", "1", path, stem});
    const QString written = EngineTest::writeFile(dir, QStringLiteral("picture.jpg"), large[0].data);
    EXPECT_EQ(Witness::run("cmp", {written, stem + "-000.jpg"}).exitCode, 0);

    EXPECT_EQ(large[1].ext, QStringLiteral("png")) << "a JPEG behind Flate is decoded";
    QImage flate;
    ASSERT_TRUE(flate.loadFromData(large[1].data, "PNG"));
    QImage direct;
    ASSERT_TRUE(direct.loadFromData(blockJpeg, "JPG"));
    // The two images may be held in different formats, so both are converted before their pixels
    // are compared.
    EXPECT_EQ(flate.convertToFormat(QImage::Format_RGB32), direct.convertToFormat(QImage::Format_RGB32));

    QImage grey;
    ASSERT_TRUE(grey.loadFromData(large[2].data, "PNG"));
    EXPECT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(grey.pixel(3, 3), qRgb(0x80, 0x80, 0x80));

    const QList<PdfEngine::PlacedPicture> placed = engine.placedPictures(id, 0, 16);
    ASSERT_EQ(placed.size(), 4);
    // The rectangle is measured from the top of a page 792 points high: the picture reaches from
    // 700 up to 725, so its top is 792 - 725 = 67.
    EXPECT_EQ(placed[0].rect, QRectF(50, 67, 100, 25));
    // Inside the form: a 100-point box at half size from (200, 200) up.
    EXPECT_EQ(placed[3].rect, QRectF(200, 542, 50, 50));
    // This is the same object as the first entry, drawn a second time, so a picture is listed once
    // for each place it is drawn and not once for each object.
    EXPECT_EQ(placed[3].data, jpeg);
    // The document has a single page, so index 3 is out of range and gives an empty list.
    EXPECT_TRUE(engine.placedPictures(id, 3, 0).isEmpty());
}

// A picture inside eight nested forms is found and one inside nine isn't. The limit keeps the
// search from following forms without end, so changing it in the engine means changing both depths
// here.
TEST_F(Objects, FindsPicturesDownToTheEighthForm)
{
    for (int depth : {8, 9}) {
        SCOPED_TRACE(depth);
        const int id = open(onePage("q 100 0 0 100 100 100 cm /X0 Do Q", nestedForms(depth), 1),
                            QStringLiteral("deep%1.pdf").arg(depth));
        EXPECT_EQ(engine.pagePictures(id, 0, 0).size(), depth == 8 ? 1 : 0);
    }
}

TEST_F(Objects, GivesOnlyPicturesAsFiles)
{
    const QByteArray jpeg = encoded(markedPicture(30, 20), "JPG", 95);
    const int id = open(onePage("0 0 0 rg 10 10 20 20 re f\nq 30 0 0 20 100 100 cm /X0 Do Q\n"
                                "q 30 0 0 20 200 100 cm /X1 Do Q",
                                {stream("/Type /XObject /Subtype /Image /Width 30 /Height 20 /ColorSpace /DeviceRGB "
                                        "/BitsPerComponent 8 /Filter /DCTDecode",
                                        jpeg),
                                 imageObject(markedPicture(30, 20), "")}));
    // Index 0 is the filled square, which exists but is no picture; the two pictures are 1 and 2,
    // and the others lie outside the list. All of them are refused the same way, with empty data
    // and the caller's extension left alone.
    for (int index : {0, -1, 3, 99}) {
        QString ext = QStringLiteral("untouched");
        EXPECT_TRUE(engine.imageFile(id, 0, index, &ext).isEmpty()) << index;
        EXPECT_EQ(ext, QStringLiteral("untouched"));
    }
    QString ext;
    EXPECT_EQ(engine.imageFile(id, 0, 1, &ext), jpeg);
    EXPECT_EQ(ext, QStringLiteral("jpg"));
    QImage png;
    ASSERT_TRUE(png.loadFromData(engine.imageFile(id, 0, 2, &ext), "PNG"));
    EXPECT_EQ(ext, QStringLiteral("png"));
    // The raw picture goes through PNG, which loses nothing, so its pixels must match exactly.
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), markedPicture(30, 20));
}

TEST(PictureBitmaps, BecomeImagesOfTheirFormat)
{
    struct Case {
        int format;
        QImage::Format image;
    };
    const Case cases[] = {{FPDFBitmap_Gray, QImage::Format_Grayscale8},
                          {FPDFBitmap_BGR, QImage::Format_BGR888},
                          {FPDFBitmap_BGRx, QImage::Format_RGB32},
                          {FPDFBitmap_BGRA, QImage::Format_ARGB32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // With no buffer passed in, PDFium allocates the pixels itself and frees them in the
        // destroy call below.
        FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(3, 2, c.format, nullptr, 0);
        ASSERT_TRUE(bitmap);
        // The colour is given as alpha, red, green, blue: half transparent pure red. If red and
        // blue were swapped on the way, the red read below would be 0.
        FPDFBitmap_FillRect(bitmap, 0, 0, 3, 2, 0x80FF0000);
        QImage image = EngineObjects::bitmapToImage(bitmap);
        FPDFBitmap_Destroy(bitmap);   // the image is a copy
        EXPECT_EQ(image.format(), c.image);
        EXPECT_EQ(image.size(), QSize(3, 2));
        // A grey bitmap can't hold pure red, so only its format and size are checked. The pixel
        // read for the others is the last one of the second row, where a wrong row length would
        // show as well.
        if (c.format != FPDFBitmap_Gray) {
            EXPECT_EQ(qRed(image.pixel(2, 1)), 255);
        }
    }
}

// Both filled and outlined text (mode 1) must vanish from the render, while the document itself
// keeps its text: its bytes are compared before and after, and the words are still found in the
// saved file.
TEST_F(Objects, DrawsThePageWithoutItsText)
{
    const int textOnly = open(onePage("BT /F1 40 Tf 72 700 Td (Hidden words) Tj ET\n"
                                      "BT /F1 40 Tf 1 Tr 72 600 Td (Outlined) Tj ET"),
                              "text.pdf");
    const QByteArray before = EditTest::currentFile(engine, textOnly);
    const QImage white = engine.renderWithoutText(textOnly, 0, 1);
    ASSERT_EQ(white.size(), QSize(612, 792));
    EXPECT_TRUE(inkBox(white).isNull());
    EXPECT_EQ(EditTest::currentFile(engine, textOnly), before);
    EXPECT_TRUE(Witness::pdfToText(saved(textOnly)).contains("Hidden words"));
    // At this scale the page would be about 0.6 by 0.8 dots, so the size is kept to at least one
    // dot each way.
    EXPECT_EQ(engine.renderWithoutText(textOnly, 0, 0.001).size(), QSize(1, 1));
    // There is no fifth page, and the result is a null image instead of an empty page.
    EXPECT_TRUE(engine.renderWithoutText(textOnly, 4, 1).isNull());

    // A picture shown only through the letters of clipping text (mode 7, and mode 4 which also
    // fills them): without the text it is still shown only there.
    for (const char* mode : {"7", "4"}) {
        // The letters start clipping at ET and go on until the closing Q, so the picture is cut to
        // them but the blue square isn't. Dropping the text objects altogether would lift the clip
        // and show the whole picture.
        SCOPED_TRACE(mode);
        const int id = open(onePage(QByteArray("q BT /F1 120 Tf ") + mode + " Tr 50 500 Td (II) Tj ET\n"
                                               "q 500 0 0 300 0 400 cm /X0 Do Q Q\n"
                                               "0 0 1 rg 100 100 50 50 re f",
                                    {imageObject(markedPicture(50, 30, Qt::green), "")}),
                            QStringLiteral("clip%1.pdf").arg(mode));
        const QImage image = engine.renderWithoutText(id, 0, 1);
        // Only the top 500 rows are searched for ink. The blue square stands at 100 to 150 from
        // the bottom, which is rows 642 to 692, and would otherwise widen the box.
        const QRect ink = inkBox(image.copy(0, 0, 612, 500));
        // Two narrow letters of a 120-point Helvetica, not the 500-point wide picture.
        EXPECT_FALSE(ink.isNull());
        EXPECT_LT(ink.width(), 150);
        EXPECT_TRUE(isBlue(image, 125, 667)) << "the drawing is still there";
    }
}

TEST_F(Objects, AddsPicturesOverTheRectangle)
{
    const QString png = EngineTest::writeFile(dir, "opaque.png", encoded(markedPicture(400, 300), "PNG"));
    QImage clear = markedPicture(400, 300).convertToFormat(QImage::Format_ARGB32);
    // One transparent pixel is enough to need a soft mask, which is what sets this file apart from
    // the opaque one.
    clear.setPixel(399, 299, qRgba(0, 0, 0, 0));
    const QString alpha = EngineTest::writeFile(dir, "alpha.png", encoded(clear, "PNG"));
    const QByteArray jpegBytes = encoded(markedPicture(400, 300), "JPG", 90);
    const QString jpeg = EngineTest::writeFile(dir, "photo.jpg", jpegBytes);

    // The rectangle is given in the page as it is shown, so the same numbers and the same upright
    // result are expected on a turned page.
    for (int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        const int id = open(onePage("0 0 0 rg 10 10 20 20 re f", {}, 0, rotate ? "/Rotate 90" : ""),
                            QStringLiteral("add%1.pdf").arg(rotate));
        // The id is read before the edit, because the edit must hand back exactly this one as its
        // snapshot.
        const int undoId = nextUndoId(id);
        const PdfEngine::EditResult r = engine.addImage(id, 0, png, QRectF(100, 100, 200, 100));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.snapshot, undoId);
        EXPECT_EQ(r.pages, QList<int>{0});
        const QList<PageObject> list = engine.pageObjects(id, 0);
        ASSERT_EQ(list.size(), 2);
        // The new picture goes to the end of the page's objects, which puts it on top of what was
        // there.
        EXPECT_EQ(r.number, list.last().index);
        EXPECT_EQ(list.last().kind, PageObject::Picture);
        EXPECT_EQ(list.last().bounds, QRectF(100, 100, 200, 100));
        const QImage page = render(saved(id));
        // (The last row and column may take a trace of the edge.)
        EXPECT_TRUE(near(inkBox(page.copy(50, 50, 400, 300)).translated(50, 50), QRect(100, 100, 200, 100), 1));
        EXPECT_TRUE(isRed(page, 105, 105)) << "upright: the marked corner is top left";
        EXPECT_TRUE(isBlue(page, 295, 195));
    }

    const int id = open(onePage(""), "kinds.pdf");
    ASSERT_TRUE(engine.addImage(id, 0, png, QRectF(10, 10, 40, 30)).ok);
    ASSERT_TRUE(engine.addImage(id, 0, alpha, QRectF(10, 100, 40, 30)).ok);
    ASSERT_TRUE(engine.addImage(id, 0, jpeg, QRectF(10, 200, 40, 30)).ok);
    const QString path = saved(id);
    const QStringList images = imageList(path);
    // Three pictures make four rows, since the mask of the transparent one is listed as an image
    // of its own. That is also why the JPEG is number 003 when the files are taken out below.
    ASSERT_EQ(images.size(), 4) << images.join('\n').toStdString();
    EXPECT_TRUE(images[0].contains(" image ")) << "opaque: no mask";
    EXPECT_TRUE(images[1].contains(" image ") && images[2].contains(" smask "));
    EXPECT_TRUE(images[3].contains(" jpeg "));
    const QString stem = dir.filePath(QStringLiteral("out"));
    Witness::run("pdfimages", {"-j", path, stem});
    EXPECT_EQ(Witness::run("cmp", {jpeg, stem + "-003.jpg"}).exitCode, 0) << "the JPEG is stored as it is";
}

TEST_F(Objects, TurnsAJpegByItsOrientationMark)
{
    // Stored 40 x 30 with the mark bottom left; orientation 6 shows it turned a quarter clockwise,
    // 30 x 40 with the mark top left.
    QImage stored = markedPicture(40, 30).mirrored(false, true);
    const QByteArray bytes = Fixture::withOrientation(encoded(stored, "JPG", 95), 6);
    const QString path = EngineTest::writeFile(dir, "turned.jpg", bytes);
    QImageReader check(path);
    // This checks the fixture first: if the orientation mark weren't readable, the tests below
    // would fail for a reason that has nothing to do with the engine.
    ASSERT_EQ(check.transformation(), QImageIOHandler::TransformationRotate90);

    const int id = open(onePage(""));
    // The rectangle is 3 to 4, like the upright picture, so nothing is stretched.
    const PdfEngine::EditResult r = engine.addImage(id, 0, path, QRectF(100, 100, 150, 200));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QString file = saved(id);
    const QImage page = render(file);
    // The mark must be at the top left and not at the bottom left, where it is stored. A picture
    // placed without its turn would show red at (110, 290).
    EXPECT_TRUE(isRed(page, 110, 110));
    EXPECT_TRUE(isBlue(page, 240, 290));
    EXPECT_TRUE(isBlue(page, 110, 290));
    EXPECT_TRUE(near(inkBox(page), QRect(100, 100, 150, 200), 1));
    const QString stem = dir.filePath(QStringLiteral("turned"));
    Witness::run("pdfimages", {"-j", file, stem});
    // As the stored pixels stay unturned, the turn has to come from the way the picture is placed.
    EXPECT_EQ(Witness::run("cmp", {path, stem + "-000.jpg"}).exitCode, 0) << "bytes unchanged";

    // Replacing a 200 x 150 picture fits the upright 30 x 40 into it: 112.5 x 150, centred.
    const int other = open(onePage("q 200 0 0 150 100 500 cm /X0 Do Q", {imageObject(markedPicture(20, 20), "")}),
                           "replace.pdf");
    ASSERT_TRUE(engine.replaceImage(other, 0, 0, path).ok);
    const QRectF box = engine.pageObjects(other, 0)[0].bounds;
    // The scale is the smaller of 200 / 30 and 150 / 40, which is 3.75, giving 112.5 x 150. The
    // spare 87.5 points are shared between the sides, so the left edge is 100 + 43.75.
    EXPECT_NEAR(box.width(), 112.5, 0.1);
    EXPECT_NEAR(box.height(), 150, 0.1);
    EXPECT_NEAR(box.left(), 143.75, 0.1);
}

TEST_F(Objects, RefusesFilesThatAreNoPictures)
{
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    const QString text = EngineTest::writeFile(dir, "notes.png", "These are words, not pixels.\n");
    const QString huge = EngineTest::writeFile(dir, "huge.png", hugePng(30000));
    // The file is tiny although it unpacks to 900 million pixels, so its size on disk gives no
    // hint; the refusal has to come from the picture's dimensions or from reading it.
    ASSERT_LT(QFileInfo(huge).size(), 200000);
    struct Case {
        QString path;
        QString error;
    };
    const Case cases[] = {
        {missing, QStringLiteral("Couldn't open %1.").arg(missing)},
        {text, QStringLiteral("%1 isn't a picture Quillmar can read.").arg(text)},
        {huge, QStringLiteral("%1 isn't a picture Quillmar can read.").arg(huge)},
    };
    const int id = openWritten(onePage("q 200 0 0 150 100 500 cm /X0 Do Q", {imageObject(markedPicture(20, 20), "")}));
    const QByteArray before = EditTest::currentFile(engine, id);
    // A snapshot is taken first so that the list isn't empty, and a refused edit that added or
    // removed one would show up.
    ASSERT_GT(engine.snapshotNow(id), 0);
    const QList<int> snapshots = snapshotIds(id);
    const int undoId = nextUndoId(id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Adding and replacing must refuse a file with the same message and leave nothing behind:
        // no object number, no used undo id, no new snapshot and no changed byte.
        for (bool add : {true, false}) {
            const PdfEngine::EditResult r = add ? engine.addImage(id, 0, c.path, QRectF(10, 10, 50, 50))
                                                : engine.replaceImage(id, 0, 0, c.path);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.number, 0);
            EXPECT_EQ(nextUndoId(id), undoId);
            EXPECT_EQ(snapshotIds(id), snapshots);
            const QByteArray now = EditTest::currentFile(engine, id);
            EXPECT_EQ(now, before);
        }
    }
    // An index that holds a drawing now, or nothing: refused before anything is taken.
    const int drawing = open(onePage("0 0 0 rg 10 10 20 20 re f"), "drawing.pdf");
    const int drawingUndo = nextUndoId(drawing);
    // The file passed here is unreadable as a picture too, yet the message is about the selection,
    // so the index is what gets reported first.
    for (int index : {0, 1, -1}) {
        const PdfEngine::EditResult r = engine.replaceImage(drawing, 0, index, text);
        EXPECT_EQ(r.error, QStringLiteral("That isn't a picture any more; select it again."));
    }
    EXPECT_EQ(nextUndoId(drawing), drawingUndo);
}

// A replacement is scaled to fit inside the old picture's box, keeps its own proportions and is
// centred there.
TEST_F(Objects, ReplacesPicturesInTheirPlace)
{
    const QString square = EngineTest::writeFile(dir, "square.png", encoded(markedPicture(100, 100), "PNG"));
    const QString wide = EngineTest::writeFile(dir, "wide.png", encoded(markedPicture(300, 100), "PNG"));
    struct Case {
        const char* name;
        QString path;
        QRectF bounds;
    };
    // The old picture stands at (100, 142) top-left, 200 x 150.
    const Case cases[] = {
        {"square", square, QRectF(125, 142, 150, 150)},
        {"wide", wide, QRectF(100, 142 + (150 - 200.0 / 3) / 2, 200, 200.0 / 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = open(onePage("q 200 0 0 150 100 500 cm /X0 Do Q", {imageObject(markedPicture(20, 20, Qt::green), "")}),
                            QStringLiteral("%1.pdf").arg(c.name));
        const int undoId = nextUndoId(id);
        const PdfEngine::EditResult r = engine.replaceImage(id, 0, 0, c.path);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.snapshot, undoId);
        const QList<PageObject> list = engine.pageObjects(id, 0);
        // Still one object: the old picture is gone and not merely covered.
        ASSERT_EQ(list.size(), 1);
        EXPECT_NEAR(list[0].bounds.left(), c.bounds.left(), 0.07);
        EXPECT_NEAR(list[0].bounds.top(), c.bounds.top(), 0.07);
        EXPECT_NEAR(list[0].bounds.width(), c.bounds.width(), 0.07);
        EXPECT_NEAR(list[0].bounds.height(), c.bounds.height(), 0.07);
        EXPECT_EQ(list[0].pixelSize, QImageReader(c.path).size());
        const QImage page = render(saved(id));
        EXPECT_TRUE(isRed(page, int(c.bounds.left()) + 3, int(c.bounds.top()) + 3));
    }

    // Turned 30 degrees, it stays turned.
    const double a = qDegreesToRadians(30.0);
    // This is a scale to 200 x 150 followed by a turn of 30 degrees anticlockwise, roughly "173.2
    // 100 -75 129.9". The numbers are written with six significant digits, hence the tolerances
    // below.
    const QByteArray cm = QByteArray::number(200 * std::cos(a)) + " " + QByteArray::number(200 * std::sin(a)) + " "
                          + QByteArray::number(-150 * std::sin(a)) + " " + QByteArray::number(150 * std::cos(a))
                          + " 300 300 cm";
    const int id = open(onePage("q " + cm + " /X0 Do Q", {imageObject(markedPicture(20, 20, Qt::green), "")}), "turned.pdf");
    ASSERT_TRUE(engine.replaceImage(id, 0, 0, square).ok);
    const QPolygonF corners = engine.pageObjects(id, 0)[0].corners;
    ASSERT_EQ(corners.size(), 4);
    // The first two corners span the picture's width, so this edge gives both the angle and the
    // fitted size. Its y is negated because page positions count downwards while the angle is
    // measured upwards.
    const QPointF edge = corners[1] - corners[0];
    EXPECT_NEAR(qRadiansToDegrees(std::atan2(-edge.y(), edge.x())), 30, 0.1);
    // The box keeps its own 200 x 150 size however it is turned, so the square is again fitted to
    // 150. Fitting it to the upright box around the turned picture would give another length.
    EXPECT_NEAR(std::hypot(edge.x(), edge.y()), 150, 0.1);
}
