/*
 * Builds PDFs in memory, compresses them and judges the copies mostly with outside programs such
 * as pdfimages, qpdf and ImageMagick, so that the writer is not its own witness. A typical test
 * describes a document, turns it into bytes, runs the local compress helper and compares the image
 * listing, the report's counters or two renderings with what the drawn size calls for. The
 * generated pixels are the same on each run, which lets sizes and ratios be compared. The
 * resolution cases rest on 72 points to the inch and a target of 150 pixels per inch. Two tests
 * watch state of the whole process, peak memory and the Flate level, so the order of calls inside
 * them matters.
 */
#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "FontSupport.h"
#include "TestSupport.h"
#include "Witness.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// Photo-like pixels: smooth ramps under a fine deterministic grain, which Flate stores poorly and
// JPEG well.
QByteArray photoPixels(int w, int h, int components)
{
    // The buffer may start uninitialized because the loops write each byte exactly once. The first
    // factor is widened so that the product is not computed in int.
    QByteArray out(qsizetype(w) * h * components, Qt::Uninitialized);
    // A fixed seed makes two calls with the same arguments return the same bytes.
    quint32 seed = 12345;
    char* p = out.data();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < components; ++c) {
                // The product is meant to wrap around at 32 bits, which is well defined for an
                // unsigned type.
                seed = seed * 1664525u + 1013904223u;
                // The top five bits give 0 to 31, so the grain runs from -16 to 15.
                const int grain = int(seed >> 27) - 16;
                // The first component rises from left to right, the second from top to bottom, and
                // any further ones along the diagonal. At x = 200 of 400 the first ramp is 127,
                // which grain moves to between 111 and 142. Near 0 and 255 the sum can leave the
                // byte range, so it is clamped; a plain cast would wrap bright pixels to dark.
                const int ramp = c == 0 ? x * 255 / w : c == 1 ? y * 255 / h : (x + y) * 255 / (w + h);
                *p++ = char(std::clamp(ramp + grain, 0, 255));
            }
        }
    }
    return out;
}

// The QImage only borrows the pixel buffer, and copy() gives the encoder an image of its own. The
// row length of w * 3 bytes must be passed, because QImage otherwise expects rows padded to a
// multiple of four bytes.
QByteArray photoJpeg(int w, int h, int quality)
{
    const QByteArray pixels = photoPixels(w, h, 3);
    return QpdfTools::jpegBytes(QImage(reinterpret_cast<const uchar*>(pixels.constData()), w, h, w * 3, QImage::Format_RGB888).copy(),
                  quality);
}

// Fixed notation, since PDF numbers have no exponent form: 0.009 inch is 0.648 points and is
// written 0.6480.
QByteArray num(double v)
{
    return QByteArray::number(v, 'f', 4);
}

// An image XObject: `colour` and `extra` are raw dictionary entries; unfiltered data gets
// compressed by the fixture writer.
Fixture::Stream picture(int w, int h, const QByteArray& colour, const QByteArray& data, const QByteArray& extra = {})
{
    // Nothing here compares the data with the width and height. The caller must supply whole rows,
    // for example 8 bytes for each row of 64 one-bit pixels.
    return {"/Type /XObject /Subtype /Image /Width " + QByteArray::number(w) + " /Height " + QByteArray::number(h)
                + " " + colour + " " + extra,
            data};
}

// The dictionary names no filter, so pdfimages lists the picture as "image", which tells it apart
// from the "jpeg" it may become.
Fixture::Stream rgbPicture(int w, int h, const QByteArray& extra = {})
{
    return picture(w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8", photoPixels(w, h, 3), extra);
}

// Draws XObject `name` `inches` wide and as high as its proportions say, at (x, y) points.
QByteArray drawAt(const QByteArray& name, double inches, double aspect = 1.0, double x = 36, double y = 36)
{
    // PDF draws an image into a unit square, so the matrix holds the drawn size in points: 2
    // inches with an aspect of 0.5 give 144 by 72. A picture 400 pixels wide then has 200 pixels
    // per inch. The q and Q keep one drawing's scale from reaching the next.
    return "q " + num(inches * 72) + " 0 0 " + num(inches * 72 * aspect) + " " + num(x) + " " + num(y) + " cm /" + name
           + " Do Q\n";
}

// One page drawing stream 0 as /Im0 with `content`.
Fixture::Doc onePicture(const Fixture::Stream& image, const QByteArray& content)
{
    // The picture must stay the first stream, because the page refers to it by index; masks and
    // forms are appended behind it.
    Fixture::Doc doc;
    doc.compress = true;
    doc.streams.append(image);
    Fixture::Page page;
    page.resources = "/XObject << /Im0 {{stream:0}} >>";
    page.content = content;
    doc.pages.append(page);
    return doc;
}

// `pdfimages -list` of a file: per image "type width height color comp bpc enc".
QStringList imageList(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.pdf"));
    writeFile(path, pdf);
    const Witness::Run r = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    QStringList out;
    const QStringList lines = r.output.split(QLatin1Char('\n'));
    // The first two lines are the column titles and the rule below them.
    for (const QString& line : lines.mid(2)) {
        // The columns are padded with a varying number of spaces, which simplified() reduces to
        // one before the split.
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        // Fields 0 and 1 are the page and the image number, and the next seven are the ones
        // compared. Shorter lines, such as the empty one after the last newline, are dropped.
        if (f.size() >= 9)
            out << QStringList(f.mid(2, 7)).join(QLatin1Char(' '));
    }
    return out;
}

// Keeps all results of one run together, so that a test can still read the report and the message
// when the output is empty.
struct Compressed {
    QByteArray out;
    CompressReport report;
    QString error;
};

// The report and the error text are filled in through pointers into the result that is returned.
Compressed compress(const QByteArray& in, const CompressOptions& options = CompressOptions())
{
    Compressed run;
    run.out = QpdfTools::compress(in, QByteArray(), options, &run.report, &run.error);
    return run;
}

// A reduced count of 0 demands more than an unchanged picture: the report must then count no
// picture bytes either.
struct PlacementCase {
    const char* name;
    Fixture::Doc doc;
    CompressOptions options;
    QString after;        // the first image's pdfimages line after compressing
    int reduced;
};

// Lets a lossless picture that is not sharp enough for scaling be stored as JPEG with the same
// number of pixels.
CompressOptions withLossless()
{
    CompressOptions o;
    o.losslessAsJpeg = true;
    return o;
}

// The counterpart for pictures that are JPEG already: they may be encoded once more without being
// scaled.
CompressOptions withJpegAgain()
{
    CompressOptions o;
    o.jpegAgain = true;
    return o;
}

// A chain of `levels` form XObjects, each drawing the next, the last drawing the picture 1 inch
// wide; stream 0 is the picture, streams 1.. the forms.
Fixture::Doc nestedForms(int levels)
{
    // At least one level is needed, because the page always enters the chain at stream 1.
    Fixture::Doc doc = onePicture(rgbPicture(400, 400), QByteArray());
    for (int i = 0; i < levels; ++i) {
        const bool last = i == levels - 1;
        // Form i is stored as stream i + 1, so the form it draws is stream i + 2. With eight
        // levels the page draws stream 1, stream 1 draws stream 2, and stream 8 draws the picture.
        const QByteArray inner = last ? "/XObject << /Im0 {{stream:0}} >>"
                                      : "/XObject << /Fm {{stream:" + QByteArray::number(i + 2) + "}} >>";
        doc.streams.append({"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + inner + " >>",
                            last ? drawAt("Im0", 1) : QByteArray("/Fm Do\n")});
    }
    doc.pages[0].resources = "/XObject << /Fm {{stream:1}} >>";
    doc.pages[0].content = "/Fm Do\n";
    return doc;
}

TEST(Compress, PicturesAreJudgedByTheResolutionTheyAreDrawnAt)
{
    // Drawn 2 inches wide inside a form that halves everything, the picture covers 1 inch of the
    // page, which makes 400 ppi. With the form's matrix ignored it would count as 200 ppi and stay
    // as it is.
    Fixture::Doc formMatrix = onePicture(rgbPicture(400, 400), QByteArray());
    formMatrix.streams.append({"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [0.5 0 0 0.5 0 0]"
                               " /Resources << /XObject << /Im0 {{stream:0}} >> >>",
                               drawAt("Im0", 2)});
    formMatrix.pages[0].resources = "/XObject << /Fm {{stream:1}} >>";
    formMatrix.pages[0].content = "/Fm Do\n";

    // At quality 100 the stored JPEG is large enough for a second encoding to save the required
    // share.
    const QByteArray jpeg = photoJpeg(400, 200, 100);
    const Fixture::Stream jpegPicture =
        picture(400, 200, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg);

    // In the first case the same picture is drawn at 100 and at 400 ppi; the 1-inch use decides,
    // hence 150 pixels. The 200 ppi cases lie above the target of 150 and are still not scaled, so
    // scaling starts at a higher resolution than it aims for. Forms are followed eight deep; a
    // picture below a ninth is left alone.
    const PlacementCase cases[] = {
        {"sharpest use wins", onePicture(rgbPicture(400, 400), drawAt("Im0", 4) + drawAt("Im0", 1, 1, 400, 400)), {},
         "image 150 150 rgb 3 8 jpeg", 1},
        {"200 ppi stays", onePicture(rgbPicture(400, 200), drawAt("Im0", 2, 0.5)), {}, "image 400 200 rgb 3 8 image", 0},
        {"200 ppi lossless as JPEG", onePicture(rgbPicture(400, 200), drawAt("Im0", 2, 0.5)), withLossless(),
         "image 400 200 rgb 3 8 jpeg", 1},
        {"200 ppi JPEG stays", onePicture(jpegPicture, drawAt("Im0", 2, 0.5)), {}, "image 400 200 rgb 3 8 jpeg", 0},
        {"200 ppi JPEG again", onePicture(jpegPicture, drawAt("Im0", 2, 0.5)), withJpegAgain(),
         "image 400 200 rgb 3 8 jpeg", 1},
        {"drawn under 0.01 inch", onePicture(rgbPicture(400, 400), drawAt("Im0", 0.009)), {},
         "image 400 400 rgb 3 8 image", 0},
        {"through a form's matrix", formMatrix, {}, "image 150 150 rgb 3 8 jpeg", 1},
        {"eight nested forms", nestedForms(8), {}, "image 150 150 rgb 3 8 jpeg", 1},
        {"nine nested forms", nestedForms(9), {}, "image 400 400 rgb 3 8 image", 0},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Compressed run = compress(Fixture::build(c.doc), c.options);
        ASSERT_FALSE(run.out.isEmpty()) << run.error.toStdString();
        const QStringList images = imageList(run.out);
        ASSERT_FALSE(images.isEmpty());
        EXPECT_EQ(images.first(), c.after);
        EXPECT_EQ(run.report.picturesReduced, c.reduced);
        // A picture that never qualified is not "kept". That counter is for pictures that were
        // encoded and then not replaced because the gain was too small.
        EXPECT_EQ(run.report.picturesKept, 0);
        if (c.reduced == 0)
            EXPECT_EQ(run.report.pictureBytesBefore, 0);
        else
            EXPECT_LT(run.report.pictureBytesAfter, run.report.pictureBytesBefore);
    }
}

TEST(Compress, LargeScanAt300PpiBecomes150Ppi)
{
    // 3000 pixels over 10 inches are 300 ppi, twice the target, so both sides are halved. The
    // aspect of 2/3 is that of the pixels, which gives the same resolution in both directions.
    const Fixture::Doc doc = onePicture(rgbPicture(3000, 2000), drawAt("Im0", 10, 2.0 / 3));
    const QByteArray in = Fixture::build(doc);
    EXPECT_EQ(imageList(in), QStringList{QStringLiteral("image 3000 2000 rgb 3 8 image")});
    const Compressed run = compress(in);
    EXPECT_EQ(imageList(run.out), QStringList{QStringLiteral("image 1500 1000 rgb 3 8 jpeg")});
    EXPECT_EQ(run.report.picturesReduced, 1);
    EXPECT_LT(run.report.bytesAfter, run.report.bytesBefore);
    EXPECT_EQ(run.report.bytesAfter, run.out.size());
}

TEST(Compress, PicturesJpegCannotHoldAreLeftAlone)
{
    Fixture::Doc doc;
    doc.compress = true;
    const QByteArray rgb64 = photoPixels(64, 64, 3);
    // Each entry but the last has one trait that rules it out: a stencil mask, a depth other than
    // 8 bits, a colour space that is not converted, an inverted decode array, a colour-key mask
    // that JPEG's altered values would upset, or a side of 15 pixels. The qualifying picture must
    // stay last, since the expected list replaces its last line.
    doc.streams = {
        picture(64, 64, "/ImageMask true /BitsPerComponent 1", QByteArray(64 * 8, '\x55')),
        picture(64, 64, "/ColorSpace /DeviceGray /BitsPerComponent 1", QByteArray(64 * 8, '\x33')),
        picture(64, 64, "/ColorSpace /DeviceRGB /BitsPerComponent 16", photoPixels(64, 64, 6)),
        picture(64, 64, "/ColorSpace /DeviceCMYK /BitsPerComponent 8", photoPixels(64, 64, 4)),
        picture(64, 64, "/ColorSpace [/Indexed /DeviceRGB 1 <000000FF0000>] /BitsPerComponent 8",
                QByteArray(64 * 64, '\x01')),
        picture(64, 64, "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8", rgb64),
        picture(64, 64, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [1 0 1 0 1 0]", rgb64),
        picture(64, 64, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 20 0 20 0 20]", rgb64),
        picture(15, 64, "/ColorSpace /DeviceRGB /BitsPerComponent 8", photoPixels(15, 64, 3)),
        picture(64, 15, "/ColorSpace /DeviceRGB /BitsPerComponent 8", photoPixels(64, 15, 3)),
        rgbPicture(64, 64),   // the one picture that qualifies
    };
    Fixture::Page page;
    for (int i = 0; i < doc.streams.size(); ++i) {
        const QByteArray name = "Im" + QByteArray::number(i);
        page.resources += "/" + name + " {{stream:" + QByteArray::number(i) + "}} ";
        // 64 pixels in 0.2 inch: 320 ppi, sharp enough to be scaled down.
        page.content += drawAt(name, 0.2, 1, 36 + 20 * i, 36);
    }
    // The loop collects only the entries; they become one /XObject dictionary here, after the last
    // of them.
    page.resources = "/XObject << " + page.resources + ">>";
    doc.pages.append(page);
    const QByteArray in = Fixture::build(doc);

    const Compressed run = compress(in);
    ASSERT_FALSE(run.out.isEmpty()) << run.error.toStdString();
    // The expectation is the input's own listing, so the other ten pictures must come out with
    // their type, size, colour and encoding unchanged.
    QStringList expected = imageList(in);
    ASSERT_EQ(expected.size(), 11);
    // 0.2 inch at 150 ppi is 30 pixels.
    expected.last() = QStringLiteral("image 30 30 rgb 3 8 jpeg");
    EXPECT_EQ(imageList(run.out), expected);
    EXPECT_EQ(run.report.picturesReduced, 1);
    EXPECT_EQ(run.report.picturesKept, 0);
}

// The JPEG the compressed copy makes of a stored picture at scale 1, as the tool makes it: the
// stream decoded by qpdf, encoded at quality 75.
QByteArray reencoded(const QByteArray& pdf)
{
    QPDF q;
    QpdfTools::loadBytes(q, pdf, QByteArray());
    QPDFObjectHandle image = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle().getKey("/Resources")
                                 .getKey("/XObject").getKey("/Im0");
    // Full decoding undoes DCT as well as Flate, so a stored JPEG arrives as plain RGB rows.
    const std::shared_ptr<Buffer> data = image.getStreamData(qpdf_dl_all);
    const int w = int(image.getDict().getKey("/Width").getIntValue());
    const int h = int(image.getDict().getKey("/Height").getIntValue());
    const QImage pixels(data->getBuffer(), w, h, w * 3, QImage::Format_RGB888);
    // The image points into qpdf's buffer; the copy separates the two before encoding.
    return QpdfTools::jpegBytes(pixels.copy(), 75);
}

TEST(Compress, NewJpegMustBeATenthSmallerThanTheStoredPicture)
{
    // A JPEG stored again: its stored size is set by padding after its end, which decoders skip.
    const QByteArray original = photoJpeg(200, 200, 30);
    // The stored size must be at least that of the original JPEG, as padding can only add bytes.
    const auto docWithStored = [&](qsizetype storedSize) {
        QByteArray stored = original;
        stored.append(QByteArray(storedSize - original.size(), '\0'));
        return Fixture::build(onePicture(
            picture(200, 200, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", stored),
            drawAt("Im0", 2)));
    };
    // The padding does not change the decoded pixels, so one measurement of the new JPEG's size
    // serves both cases below.
    const qsizetype fresh = reencoded(docWithStored(original.size())).size();
    // Quality 75 must give more bytes than the original's 30. Then fresh divided by either ratio
    // is larger than the original, and the padding has a positive length.
    ASSERT_GT(fresh, original.size());

    struct Case {
        double ratio;   // new JPEG / stored size
        int reduced;
        int kept;
    };
    // At 0.95 the new JPEG saves only 5 percent and the stored one is kept; at 0.89 it saves 11
    // percent and replaces it.
    for (const Case c : {Case{0.95, 0, 1}, Case{0.89, 1, 0}}) {
        SCOPED_TRACE(c.ratio);
        // Rounding up keeps the real ratio from exceeding the one asked for: 10,000 fresh bytes at
        // 0.89 need 11,236 stored ones.
        const QByteArray in = docWithStored(qsizetype(std::ceil(double(fresh) / c.ratio)));
        const Compressed run = compress(in, withJpegAgain());
        EXPECT_EQ(run.report.picturesReduced, c.reduced);
        EXPECT_EQ(run.report.picturesKept, c.kept);
        if (c.reduced) {
            // The bytes counted must be exactly those of the separate encoding, which ties the
            // result to quality 75 and to unscaled pixels.
            EXPECT_EQ(run.report.pictureBytesAfter, fresh);
        }
    }
}

TEST(Compress, SoftMaskIsScaledWithItsPicture)
{
    // The mask is referred to as stream 1, so it has to be the next stream appended.
    Fixture::Doc doc = onePicture(rgbPicture(400, 400, "/SMask {{stream:1}}"), drawAt("Im0", 1));
    doc.streams.append(picture(400, 400, "/ColorSpace /DeviceGray /BitsPerComponent 8", photoPixels(400, 400, 1)));
    const QByteArray in = Fixture::build(doc);
    EXPECT_EQ(imageList(in), (QStringList{QStringLiteral("image 400 400 rgb 3 8 image"),
                                          QStringLiteral("smask 400 400 gray 1 8 image")}));
    const Compressed run = compress(in);
    // The mask follows its picture to 150 pixels but stays lossless, listed as "image" and not as
    // "jpeg".
    EXPECT_EQ(imageList(run.out), (QStringList{QStringLiteral("image 150 150 rgb 3 8 jpeg"),
                                               QStringLiteral("smask 150 150 gray 1 8 image")}));
    QString report;
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("out.pdf")), run.out);
    EXPECT_TRUE(Witness::qpdfCheck(dir.filePath(QStringLiteral("out.pdf")), &report)) << report.toStdString();
}

// Flate data that inflates to `size` zero bytes, written without ever holding them.
QByteArray flateZeros(qint64 size)
{
    // The buffer is declared before the compressor that writes into it, so it also outlives it.
    Pl_Buffer collected("collected");
    Pl_Flate deflate("deflate", &collected, Pl_Flate::a_deflate);
    // This one mebibyte is all the plain data held at a time, however large the requested size.
    const std::string chunk(1 << 20, '\0');
    // The last write is cut to what is left, so sizes that are no multiple of the chunk come out
    // exact.
    for (qint64 done = 0; done < size; done += qint64(chunk.size()))
        deflate.write(reinterpret_cast<const unsigned char*>(chunk.data()), size_t(std::min<qint64>(qint64(chunk.size()), size - done)));
    // Finishing flushes the end of the Flate data. The buffer can be taken only after that.
    deflate.finish();
    const std::shared_ptr<Buffer> out = collected.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
}

// This is the highest value since the process started, in kilobytes on Linux, and it does not fall
// when memory is freed. A difference of two readings therefore shows only growth beyond the
// earlier peak.
long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The length counts the data alone; the newline before endstream is not part of it.
QByteArray streamObject(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST(Compress, PicturesClaimingHugeSizesAreNeverDecoded)
{
    // 128 MiB behind an eighth of a megabyte, where the picture's size promises 480,000 bytes; a
    // picture that claims 100,000 x 100,000 pixels; and a sound picture whose soft mask is such a
    // bomb. Written by hand: a writer would inflate the bombs.
    const QByteArray bomb = flateZeros(qint64(128) << 20);
    // Each picture is drawn 1 inch wide, so by resolution alone all three would be scaled down.
    // What their data really holds has to make the difference.
    const QByteArray content = drawAt("Im0", 1) + drawAt("Im1", 1, 1, 200, 200) + drawAt("Im2", 1, 1, 400, 400);
    // An object's number is its place in the list, starting at 1: the page's /Im0 5 0 R is the
    // fifth entry and the soft mask 8 0 R the eighth. An entry put in between would shift the
    // references.
    const QByteArray in = Fixture::raw({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        " /Resources << /XObject << /Im0 5 0 R /Im1 6 0 R /Im2 7 0 R >> >> >>",
        streamObject("", content),
        streamObject("/Type /XObject /Subtype /Image /Width 400 /Height 400 /ColorSpace /DeviceRGB"
                     " /BitsPerComponent 8 /Filter /FlateDecode", bomb),
        streamObject("/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB"
                     " /BitsPerComponent 8", photoPixels(64, 64, 3)),
        streamObject("/Type /XObject /Subtype /Image /Width 400 /Height 400 /ColorSpace /DeviceRGB"
                     " /BitsPerComponent 8 /SMask 8 0 R", photoPixels(400, 400, 3)),
        streamObject("/Type /XObject /Subtype /Image /Width 400 /Height 400 /ColorSpace /DeviceGray"
                     " /BitsPerComponent 8 /Filter /FlateDecode", bomb),
    });

    // Read after the input is built, so that memory used for making it is not charged to the
    // compression.
    const long before = peakResidentKb();
    const Compressed run = compress(in);
    ASSERT_FALSE(run.out.isEmpty()) << run.error.toStdString();
    // The sound picture is reduced; its mask, which does not decode to its size, stays.
    EXPECT_EQ(run.report.picturesReduced, 1);
    // Pictures refused for their size are not counted as kept, since no new JPEG was weighed
    // against them.
    EXPECT_EQ(run.report.picturesKept, 0);
    const QStringList images = imageList(run.out);
    // The listing holds the three pictures in drawing order and, after the third, its mask.
    ASSERT_EQ(images.size(), 4);
    EXPECT_EQ(images.at(2), QStringLiteral("image 150 150 rgb 3 8 jpeg"));
    EXPECT_EQ(images.at(3), QStringLiteral("smask 400 400 gray 1 8 image"));
    // Peak memory grows by far less than one decoded bomb.
    EXPECT_LT(peakResidentKb() - before, 64 * 1024);
}

Fixture::Doc realisticDoc()
{
    // Starts from a page that brings an embedded font and its own text, then adds what else a copy
    // may shrink or drop.
    Fixture::Doc doc = FontSupport::pageWithFont(QStringLiteral("Embedded text"));
    // Streams stay uncompressed, which leaves the copy plenty to gain.
    doc.compress = false;
    doc.pages[0].texts[0].text = QStringLiteral("Plain heading");
    doc.streams.append(rgbPicture(600, 400));
    // The index is taken after appending, because the font page may already have streams of its
    // own.
    const QByteArray im = "{{stream:" + QByteArray::number(doc.streams.size() - 1) + "}}";
    doc.pages[0].resources += " /XObject << /Im0 " + im + " >>";
    // 600 pixels over 2 inches are 300 ppi, sharp enough to be scaled down.
    doc.pages[0].content += drawAt("Im0", 2, 2.0 / 3, 72, 300);
    Fixture::Page second;
    second.texts.append({72, 700, QStringLiteral("Second page words"), 14});
    doc.pages.append(second);
    doc.catalogExtra = "/PieceInfo << /Editor << /Private 1 >> >>";
    return doc;
}

// Page i's /Thumb and /PieceInfo, added with qpdf: the fixture writer has no key for them.
QByteArray withPageExtras(const QByteArray& pdf)
{
    QPDF q;
    QpdfTools::loadBytes(q, pdf, QByteArray());
    QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    // 8 by 8 pixels of three bytes make 192, so the thumbnail's data agrees with its dictionary.
    QPDFObjectHandle thumb = q.newStream(std::string(192, 'x'));
    thumb.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(8));
    thumb.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(8));
    thumb.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    thumb.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    page.replaceKey("/Thumb", thumb);
    page.replaceKey("/PieceInfo", QPDFObjectHandle::parse("<< /Editor << /Private 2 >> >>"));
    return QpdfTools::writeToBytes(q);
}

// Root mean square difference of two renders, 0 (equal) to 1.
double rmse(const QString& a, const QString& b)
{
    // ImageMagick prints the absolute error and then, in parentheses, the same error on a scale
    // from 0 to 1. The pattern below picks the second.
    const Witness::Run r = Witness::run(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("RMSE"), a, b,
                                                                   QStringLiteral("null:")});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\(([0-9.e-]+)\\)")).match(r.output);
    // Output without such a number counts as the greatest difference, so a comparison that did not
    // run fails the test.
    return m.hasMatch() ? m.captured(1).toDouble() : 1.0;
}

TEST(Compress, CopyReadsAndLooksLikeTheOriginal)
{
    QTemporaryDir dir;
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    // The extras are added before the file is saved and compressed, so both sides of each
    // comparison start from the same bytes.
    const QByteArray in = withPageExtras(Fixture::build(realisticDoc()));
    ASSERT_TRUE(writeFile(inPath, in));

    const Compressed run = compress(in);
    ASSERT_TRUE(writeFile(outPath, run.out));
    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(outPath, &check)) << check.toStdString();
    EXPECT_LT(run.out.size(), in.size());
    EXPECT_EQ(run.report.bytesBefore, in.size());
    EXPECT_EQ(run.report.bytesAfter, run.out.size());
    EXPECT_EQ(run.report.picturesReduced, 1);
    EXPECT_EQ(run.report.fontsSubset, 1);
    EXPECT_EQ(run.report.extrasRemoved, 3);   // /Thumb and /PieceInfo of page 1, /PieceInfo of the catalogue
    ASSERT_EQ(run.report.notes.size(), 1);    // the font line
    EXPECT_TRUE(run.report.notes.first().contains(QStringLiteral("DejaVuSansMono"))) << run.report.notes.first().toStdString();
    EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")).toStdString(),
              QStringLiteral("compress: %1 -> %2 bytes, 1 pictures (0 kept), 1 fonts subset")
                  .arg(in.size())
                  .arg(run.out.size())
                  .toStdString());

    // Equal text shows that the reduced font still maps its glyphs back to characters.
    EXPECT_EQ(Witness::pdfToText(outPath), Witness::pdfToText(inPath));
    EXPECT_TRUE(Witness::pdfToText(outPath).contains(QStringLiteral("Second page words")));
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {outPath}).output;
    // A subset font's name starts with six capital letters and a plus sign; the two "yes" columns
    // say that it is embedded and that it is a subset.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("[A-Z]{6}\\+DejaVuSansMono +CID TrueType +Identity-H +yes +yes"))
                    .match(fonts).hasMatch()) << fonts.toStdString();

    // The qdf form unpacks object streams, so a key left anywhere in the file's dictionaries would
    // show as plain text.
    const QString dump = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), outPath, QStringLiteral("-")}).output;
    EXPECT_FALSE(dump.contains(QStringLiteral("/PieceInfo")));
    EXPECT_FALSE(dump.contains(QStringLiteral("/Thumb")));

    // Within 4% RMSE at 72 dpi: the picture is the only thing that changes, and only a little.
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const QString a = dir.filePath(QStringLiteral("a%1.png").arg(page));
        const QString b = dir.filePath(QStringLiteral("b%1.png").arg(page));
        ASSERT_TRUE(render(inPath, page).save(a));
        ASSERT_TRUE(render(outPath, page).save(b));
        EXPECT_LT(rmse(a, b), 0.04);
    }
}

TEST(Compress, OptionsLeaveWhatTheyDoNotAskFor)
{
    CompressOptions options;
    // With these two switched off, the metadata is the only thing left to remove, which explains
    // the single extra counted below.
    options.subsetEmbeddedFonts = false;
    options.removeExtras = false;
    options.removeMetadata = true;
    Fixture::Doc doc = realisticDoc();
    doc.streams.append(Fixture::Stream{"/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"});
    // Added to the existing entry, so the catalogue holds both the metadata, which must go, and
    // /PieceInfo, which must stay.
    doc.catalogExtra += " /Metadata {{stream:" + QByteArray::number(doc.streams.size() - 1) + "}}";
    const Compressed run = compress(Fixture::build(doc), options);
    EXPECT_EQ(run.report.fontsSubset, 0);
    EXPECT_EQ(run.report.extrasRemoved, 1);
    EXPECT_TRUE(run.report.notes.isEmpty());
    QPDF q;
    QpdfTools::loadBytes(q, run.out, QByteArray());
    EXPECT_FALSE(q.getRoot().hasKey("/Metadata"));
    EXPECT_TRUE(q.getRoot().hasKey("/PieceInfo"));
}

TEST(Compress, AlreadyCompactGivesTheInputBackUnlessLinearizing)
{
    // The first copy becomes the input of both later runs.
    const QByteArray first = compress(Fixture::build(realisticDoc())).out;
    ASSERT_FALSE(first.isEmpty());
    const Compressed again = compress(first);
    // The very same bytes must come back. A file that was merely written again would differ, if
    // only in its /ID.
    EXPECT_EQ(again.out, first);
    EXPECT_EQ(again.report.bytesAfter, again.report.bytesBefore);
    EXPECT_EQ(again.report.notes, QList<QString>{QStringLiteral("already compact")});

    // Linearizing changes the layout of the file, so here the input cannot be handed back even
    // though nothing in it gets smaller.
    CompressOptions web;
    web.fastWebView = true;
    const Compressed linear = compress(first, web);
    ASSERT_FALSE(linear.out.isEmpty());
    EXPECT_NE(linear.out, first);
    EXPECT_FALSE(linear.report.notes.contains(QStringLiteral("already compact")));
    EXPECT_EQ(linear.report.bytesAfter, linear.out.size());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("web.pdf"));
    ASSERT_TRUE(writeFile(path, linear.out));
    const Witness::Run check = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--check-linearization"), path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_TRUE(check.output.contains(QStringLiteral("no linearization errors"))) << check.output.toStdString();
}

TEST(Compress, DamagedBytesFailWithTheReason)
{
    // It has a PDF header but no objects, so there is nothing from which a document could be
    // rebuilt.
    const QByteArray damaged = "%PDF-1.7\nthis is not a document\n";
    const Compressed run = compress(damaged);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.error.startsWith(QStringLiteral("The file couldn't be compressed: "))) << run.error.toStdString();
    // The user's message and the log line have different openings but must give the same reason;
    // cutting off the prefix lets the two be compared.
    const QString reason = run.error.mid(QStringLiteral("The file couldn't be compressed: ").size());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")), QStringLiteral("compress failed: %1").arg(reason));
    // The input size is reported even when the run fails, while the output size stays 0.
    EXPECT_EQ(run.report.bytesBefore, damaged.size());
    EXPECT_EQ(run.report.bytesAfter, 0);
}

// The bytes of a file qpdf wrote, less the trailer's /ID: qpdf makes it from the time, so two
// writes a second apart differ there.
QByteArray withoutId(QByteArray bytes)
{
    const qsizetype at = bytes.indexOf("/ID [<");
    // Without an /ID there is no end to look for, and the bytes are returned unchanged.
    const qsizetype end = at < 0 ? -1 : bytes.indexOf(">]", at);
    // The closing ">]" is removed too, hence the two extra bytes.
    if (end >= 0)
        bytes.remove(at, end + 2 - at);
    return bytes;
}

TEST(Compress, FlateLevelIsPutBackAfterEveryCompression)
{
    // A form edit writes compressed streams at qpdf's default level; a long content stream makes
    // any other level show in the bytes.
    Fixture::Doc doc = Fixture::numberedPages(1);
    for (int i = 0; i < 200; ++i)
        doc.pages[0].texts.append({72, 20.0 + 3 * i, QStringLiteral("line %1 of filler text").arg(i), 3});
    // Gives the document a filled form field, so that clearing the form has something to change.
    doc.pages[0].annots.append("<< /Subtype /Widget /FT /Tx /T (name) /V (value) /Rect [72 72 272 92] >>");
    doc.catalogExtra = "/AcroForm << /Fields [{{annot:0:0}}] >>";
    const QByteArray in = Fixture::build(doc);
    // The reference is written before this test compresses anything.
    const QByteArray before = withoutId(QpdfTools::clearForm(in, QByteArray(), nullptr));
    ASSERT_FALSE(before.isEmpty());
    // Guards the comparison itself: if the /ID were not found, the checks below would compare
    // bytes that change with the time.
    ASSERT_NE(before.size(), QpdfTools::clearForm(in, QByteArray(), nullptr).size()) << "the /ID is left out";

    // A run that succeeds comes first; the failing one further down must put the level back as
    // well.
    ASSERT_FALSE(compress(in).out.isEmpty());
    EXPECT_EQ(withoutId(QpdfTools::clearForm(in, QByteArray(), nullptr)), before);
    ASSERT_TRUE(compress("%PDF-1.7\ndamaged").out.isEmpty());
    EXPECT_EQ(withoutId(QpdfTools::clearForm(in, QByteArray(), nullptr)), before);
}

} // namespace

// A CMYK JPEG as ImageMagick writes it (values inverted under Adobe's marker) is placed with
// /Decode [1 0 1 0 1 0 1 0] so that readers show its colours. Drawn sharper than the target it is
// scaled down like any picture, stays CMYK with its decode array, and looks as it did.
TEST(Compress, InvertedCmykJpegsAreScaledAndKeepTheirLook)
{
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("photo.png"));
    const QByteArray pixels = photoPixels(600, 600, 3);
    // The lossless file serves twice, as the source of the JPEG and as the reference for its
    // colours.
    ASSERT_TRUE(QImage(reinterpret_cast<const uchar*>(pixels.constData()), 600, 600, 600 * 3, QImage::Format_RGB888).save(png));
    const QString jpg = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_EQ(Witness::run(QStringLiteral("convert"), {png, QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                                                       QStringLiteral("-quality"), QStringLiteral("92"), jpg})
                  .exitCode,
              0);
    const QByteArray jpeg = readFile(jpg);
    ASSERT_FALSE(jpeg.isEmpty());

    // 600 pixels over 1.5 inches: 400 ppi.
    const QByteArray in = Fixture::build(onePicture(
        picture(600, 600, "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]", jpeg),
        drawAt("Im0", 1.5)));
    EXPECT_EQ(imageList(in), QStringList {QStringLiteral("image 600 600 cmyk 4 8 jpeg")});
    const Compressed run = compress(in);
    ASSERT_FALSE(run.out.isEmpty()) << run.error.toStdString();
    // This note would mean that the input was given back unchanged.
    EXPECT_FALSE(run.report.notes.contains(QStringLiteral("already compact")));
    EXPECT_EQ(run.report.picturesReduced, 1);
    // 1.5 inches at 150 ppi are 225 pixels.
    EXPECT_EQ(imageList(run.out), QStringList {QStringLiteral("image 225 225 cmyk 4 8 jpeg")});
    EXPECT_LT(run.out.size(), in.size());

    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(inPath, in) && writeFile(outPath, run.out));
    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(outPath, &check)) << check.toStdString();
    const QString a = dir.filePath(QStringLiteral("a.png"));
    const QString b = dir.filePath(QStringLiteral("b.png"));
    ASSERT_TRUE(render(inPath).save(a));
    ASSERT_TRUE(render(outPath).save(b));
    EXPECT_LT(rmse(a, b), 0.04);
    // MuPDF, the program's own renderer, sees the same.
    const QString c = dir.filePath(QStringLiteral("c.png"));
    const QString d = dir.filePath(QStringLiteral("d.png"));
    // The input and the copy are drawn by the same program with the same settings, so that only
    // the compression can make a difference.
    for (const auto& [from, to] : {std::pair {inPath, c}, std::pair {outPath, d}}) {
        const Witness::Run drawn = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                                           QStringLiteral("-r"), QStringLiteral("72"),
                                                                           QStringLiteral("-o"), to, from});
        ASSERT_EQ(drawn.exitCode, 0) << drawn.output.toStdString();
        // Debian's mutool is built without colour management and says so for every CMYK picture.
        const QString said = QString(drawn.output).remove(QStringLiteral("warning: ICC support is not available")).trimmed();
        // Apart from the one known warning, any output of the renderer fails the test, even when
        // its exit code is 0.
        EXPECT_TRUE(said.isEmpty()) << said.toStdString();
    }
    EXPECT_LT(rmse(c, d), 0.04);
    // The source's look, not a negative: the picture's middle against the photo's.
    const QImage shown(b);
    // The picture starts 36 points from the left and lower edges and is 108 points wide, so its
    // middle lies 54 points further in. At 72 dpi a point is a pixel, and because image rows count
    // from the top, the height is measured back from the bottom.
    const QColor seen = shown.pixelColor(36 + 54, shown.height() - 36 - 54);
    const QColor want = QImage(png).pixelColor(300, 300);
    EXPECT_LE(std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green()) + std::abs(seen.blue() - want.blue()), 90)
        << qPrintable(seen.name()) << " for " << qPrintable(want.name());
}

// A page whose content stream is empty, stored without a filter or as a Flate body of no data, in
// a file whose trailer may lack /Size (a reader rebuilds its cross-reference table): the compressed
// copy reads cleanly in every reader, with the text of the page that has some.
TEST(Compress, AnEmptyStreamAndATrailerWithoutSizeStayReadable)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page{});
    // Forty lines give the first page enough text for the copy to come out smaller than the input,
    // which the loop below requires.
    for (int line = 0; line < 40; ++line)
        doc.pages[0].texts.append({72, 740.0 - 16 * line, QStringLiteral("Line %1 of words that compress well").arg(line)});
    // A page without texts is what yields the empty content stream.
    doc.pages.append(Fixture::Page{});
    const QByteArray withSize = Fixture::build(doc);
    const QByteArray withoutSize = Fixture::withoutTrailerSize(withSize);
    ASSERT_FALSE(withoutSize.isEmpty());
    ASSERT_TRUE(withSize.contains("/Length 0")) << "the second page's content stream is empty";
    // The same pages as a producer that compresses every stream writes them: the empty content
    // stream holds zlib's stream of no data.
    QByteArray lines;
    for (int line = 0; line < 40; ++line)
        lines += "BT /F1 12 Tf 72 " + QByteArray::number(740 - 16 * line) + " Td (Line " + QByteArray::number(line)
                 + " of words that compress well) Tj ET\n";
    // The length is passed because the data contains zero bytes, at which a plain C string would
    // end.
    const QByteArray emptyFlate("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    const QByteArray flated = Fixture::raw({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R"
        " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
        "<< /Length " + QByteArray::number(lines.size()) + " >>\nstream\n" + lines + "\nendstream",
        "<< /Length 8 /Filter /FlateDecode >>\nstream\n" + emptyFlate + "\nendstream",
    });
    // Without object streams the copy ends in a classic table and trailer; with them, /Size
    // belongs in the dictionary of the cross-reference stream. Both ways of writing it are
    // covered.
    CompressOptions plainTable;
    plainTable.objectStreams = false;
    const struct {
        const char* name;
        QByteArray in;
        CompressOptions options;
    } cases[] = {
        {"object streams", withSize, {}},
        {"cross-reference table", withSize, plainTable},
        {"no /Size, object streams", withoutSize, {}},
        {"no /Size, cross-reference table", withoutSize, plainTable},
        {"empty Flate body", flated, {}},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Compressed run = compress(c.in, c.options);
        ASSERT_FALSE(run.out.isEmpty()) << run.error.toStdString();
        ASSERT_LT(run.out.size(), c.in.size()) << "the copy is written, not the input given back";
        const QString path = dir.filePath(QStringLiteral("out.pdf"));
        ASSERT_TRUE(writeFile(path, run.out));
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
        // value(0) gives an empty string when no page could be read, so the comparison fails
        // without reaching past the end of the list.
        EXPECT_EQ(Witness::pageTexts(path).value(0).left(6), QStringLiteral("Line 0"));
    }

    // A damaged file whose trailer has no /Size (the key is misspelt), which qpdf once wrote a copy
    // of that it could not read again. The copy now gets a /Size in its cross-reference stream and
    // reads back with the pages of the input. (Its other damage, an object that does not parse,
    // stays in the copy as the null it reads as.)
    const QByteArray misspelt = readFile(QStringLiteral(QM_COMPRESS_FUZZ_REGRESSIONS "/unreadable-copy.pdf"));
    // An input that could not be read would be empty; stopping here keeps that apart from a failed
    // compression.
    ASSERT_FALSE(misspelt.isEmpty());
    const Compressed copy = compress(misspelt);
    ASSERT_FALSE(copy.out.isEmpty()) << copy.error.toStdString();
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(inPath, misspelt) && writeFile(outPath, copy.out));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(outPath, &report)) << report.toStdString();
    // The page counts come from pdfinfo for both files, so the copy is measured by how the same
    // reader understands the damaged input.
    EXPECT_EQ(Witness::pdfInfo(outPath, QStringLiteral("Pages")), Witness::pdfInfo(inPath, QStringLiteral("Pages")));
}
