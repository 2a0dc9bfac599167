#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Page objects and cropping end to end: the real executable on a real X server lists, selects,
// drags and nudges the objects of a page, opens the object menu, crops the page through the crop
// steps and saves; poppler and qpdf read the file back.
namespace {

// A letter page: a paragraph, a red picture drawn 100 x 100 at (72, 72) top-left, a blue drawing.
Fixture::Doc objectPage()
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts = {{72, 400, QStringLiteral("A short paragraph of text"), 12}};
    page.resources = "/XObject << /Im1 {{stream:0}} >>";
    page.content = "q 100 0 0 100 72 620 cm /Im1 Do Q\n0 0 1 rg 300 300 100 50 re f\n";
    doc.pages = {page};
    doc.streams = {{"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                    QByteArray("\xff\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00", 12)}};
    return doc;
}

// The leftmost and topmost pixel of a strongly red area of a render at 72 dpi: page points.
QPoint redCorner(const QImage& image)
{
    QPoint best(-1, -1);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                if (best.x() < 0 || x < best.x())
                    best.setX(x);
                if (best.y() < 0 || y < best.y())
                    best.setY(y);
            }
        }
    }
    return best;
}

} // namespace

TEST(ObjectRun, MoveNudgeMenuAndCrop)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdfinfo", "pdftoppm", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("objects.pdf"));
    ASSERT_TRUE(Fixture::write(objectPage(), input));
    const QString d = dir.path();
    const QString output = d + QStringLiteral("/cropped.pdf");

    const QStringList steps{
        "objects:1",
        "objselect:1|1",
        "objdrag:8|60,0||hold",
        "objrelease",
        "objmenu",
        "objkey:Ctrl+A",
        "objkey:Down",
        "cropshot:" + d + "/crop-dialog.png",
        "nextcrop:1|0|72,72,72,72",
        "cropdrag:1|72,72,468,648",
        "pageboxes:1",
        "pageboxes:0",
        "saveas:" + output,
    };
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QString out = run.out;
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // The paragraph, the picture and the drawing, in painting order.
    ASSERT_GE(lines.size(), 3) << out.toStdString();
    EXPECT_TRUE(lines.at(0).startsWith("OBJ<<0|kind=4|parts=0|")) << out.toStdString();
    EXPECT_EQ(lines.at(1), "OBJ<<1|kind=1|parts=1|rect=72.0,72.0,100.0,100.0|px=2x2|jpeg=0>>");
    EXPECT_EQ(lines.at(2), "OBJ<<2|kind=2|parts=2|rect=300.0,442.0,100.0,50.0|px=-1x-1|jpeg=0>>");

    // The held drag: a move by the pointer's way in page points.
    const QRegularExpressionMatch held =
        QRegularExpression(QStringLiteral("OBJDRAG<<drag=2 handle=-1 xf=1.00,0.00,0.00,1.00,([\\d.]+),0.0>>")).match(out);
    ASSERT_TRUE(held.hasMatch()) << out.toStdString();
    const double dx = held.captured(1).toDouble();
    EXPECT_GT(dx, 20);
    EXPECT_TRUE(out.contains("NOTE<<Move object>>")) << out.toStdString();
    // The menu of the selected picture; Ctrl+A then took the picture and the paragraph.
    EXPECT_TRUE(out.contains("MENU<<Replace image… | Save image as… | Turn 90° clockwise | Turn 90° counterclockwise | Flip horizontally | "
                             "Flip vertically | Align > Align left | Align > Center horizontally | Align > Align right | "
                             "Align > Align top | Align > Center vertically | Align > Align bottom | "
                             "Align > Distribute horizontally (off) | Align > Distribute vertically (off) | "
                             "Delete selected objects>>"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("NOTE<<Move objects>>")) << out.toStdString();
    EXPECT_TRUE(out.contains("NOTE<<Crop pages>>")) << out.toStdString();
    EXPECT_TRUE(out.contains("PAGESIZE<<1|468.0x648.0>>")) << out.toStdString();
    EXPECT_TRUE(out.contains("PAGESIZE<<0|-1.0x-1.0>>")) << out.toStdString();

    // The crop dialog's shot shows the dragged rectangle's margins.
    EXPECT_FALSE(QImage(d + QStringLiteral("/crop-dialog.png")).isNull());

    // The saved file: cropped, sound, the picture where the drag left it (then one point down).
    const Witness::Run box = Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-box"), output});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("CropBox:\\s+72\\.00\\s+72\\.00\\s+540\\.00\\s+720\\.00")).match(box.output).hasMatch())
        << box.output.toStdString();
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(output, &report)) << report.toStdString();
    // Rendered over the media box (pdftoppm's default), at one pixel a point.
    const Witness::Run render = Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"),
                                                                          QStringLiteral("-png"), output,
                                                                          d + QStringLiteral("/page")});
    ASSERT_EQ(render.exitCode, 0) << render.output.toStdString();
    const QImage page(d + QStringLiteral("/page-1.png"));
    ASSERT_FALSE(page.isNull());
    const QPoint corner = redCorner(page);
    EXPECT_NEAR(corner.x(), 72 + dx, 1.5);
    EXPECT_NEAR(corner.y(), 72 + 1, 1.5);
}
