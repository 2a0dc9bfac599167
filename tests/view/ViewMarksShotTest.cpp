#include "MarkView.h"

#include "Theme.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

// Pictures of the marking overlays for a person to look at, kept in the build tree, with a few
// pixels checked where the overlays must be.

using V = DocumentView;

namespace {

QImage shot(V& v, const QString& name)
{
    // A paint draws what the view holds: the lists it lacked are read after it, and the view
    // paints again with them.
    v.viewport()->grab();
    ViewHarness::settle();
    const QImage image = v.viewport()->grab().toImage();
    const QString folder = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + QStringLiteral("/marks-") + name + QStringLiteral(".png")));
    return image;
}

QColor at(const QImage& image, QPoint p)
{
    return image.pixelColor(p * image.devicePixelRatio());
}

} // namespace

TEST(ViewMarksShot, SelectionDrawingAndMeasuring)
{
    MarkView t(1, QSize(700, 820));
    V& v = t.v();
    t.h.answerRenders(QColor(250, 250, 245));
    t.annots[0] = {annot("box", 5, {100, 120, 160, 90}), annot("note", 1, {330, 130, 20, 20})};

    // A rectangle with its eight handles: white squares in accent frames.
    v.selectAnnot(0, "box");
    QImage image = shot(v, "selection");
    for (int handle = 0; handle < 8; ++handle) {
        SCOPED_TRACE(handle);
        const QPoint c = v.selectedHandlePos(handle);
        EXPECT_EQ(at(image, c), QColor(Qt::white));
        EXPECT_EQ(at(image, c + QPoint(4, 4)), Theme::kAccent);
    }

    // A cloud being drawn: three vertices and the side to the pointer.
    v.setTool(V::Cloud);
    v.setMarkColor(QColor(30, 90, 200));
    for (QPointF p : {QPointF(120, 300), QPointF(300, 280), QPointF(320, 420)})
        t.click(t.at(p));
    ViewHarness::hover(v, t.at(140, 430));
    image = shot(v, "cloud");
    EXPECT_EQ(at(image, t.at(210, 290)), QColor(30, 90, 200));   // on the first side

    // An area measurement with its label beside the pointer.
    v.setTool(V::MeasureArea);
    for (QPointF p : {QPointF(100, 500), QPointF(244, 500), QPointF(244, 644)})
        t.click(t.at(p));
    ViewHarness::hover(v, t.at(100, 644));
    EXPECT_EQ(v.measurementText(), QStringLiteral("4.00 sq in"));
    image = shot(v, "area");
    EXPECT_EQ(at(image, t.at(100, 644)), QColor(43, 95, 168));   // the dot on the pointer
    // The label's light box, left of its centred text.
    EXPECT_GE(at(image, t.at(100, 644) + QPoint(15, -8)).red(), 230);
}

TEST(ViewMarksShot, LinkToolOutlines)
{
    MarkView t(1, QSize(700, 820));
    V& v = t.v();
    t.h.answerRenders(QColor(250, 250, 245));
    t.links[0] = {link(0, 1, {100, 100, 200, 30}), link(2, 2, {100, 200, 200, 30}), link(4, 3, {350, 100, 120, 120})};
    v.setTool(V::LinkEdit);
    v.selectLink(0, 2);
    const QImage image = shot(v, "links");
    // The selected link is framed darker and has handles; the others are dashed.
    EXPECT_EQ(at(image, v.linkHandlePos(0, 2, 0)), QColor(Qt::white));
    EXPECT_EQ(at(image, t.at(150, 200)).rgb(), Theme::kAccent.darker(130).rgb());
    // Nothing of the kind with another tool.
    v.setTool(V::Select);
    const QImage plain = v.viewport()->grab().toImage();
    EXPECT_EQ(at(plain, t.at(200, 200)), QColor(250, 250, 245));
}
