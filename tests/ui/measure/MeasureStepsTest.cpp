#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"

#include <QAction>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <algorithm>

// The "Measure" family of script steps in a window of the test process: what each verb hands the
// window, and which verbs need a document.
namespace {

class MeasureSteps : public DocumentWindowTest {
protected:
    // Runs the step through the family; its result, and whether the family took it.
    bool step(const QString& text, bool* handled)
    {
        return window().runMeasureTestStep(text, handled);
    }
    std::string said(const QString& text)
    {
        bool handled = false;
        const std::string out = notes([&] { EXPECT_TRUE(step(text, &handled)); });
        EXPECT_TRUE(handled) << text.toStdString();
        return out;
    }
};

TEST_F(MeasureSteps, WithoutADocument)
{
    MainWindow& w = window();
    // Tab verbs are handed back; the others work.
    for (const char* text : {"measure.distance:0|1,1;2,2", "measure.perimeter:0|", "measure.area:0|",
                             "measure.calibrate:0|", "measure.setscale:1", "erase:0|1,1", "annotmove:0|a|0,0,1,1|1,1,1,1",
                             "markrect:0|1,1,5,5", "markline:0|1,1,5,5", "annotlist:0", "nothing.of.ours"}) {
        SCOPED_TRACE(text);
        bool handled = true;
        EXPECT_FALSE(step(QLatin1String(text), &handled));
        EXPECT_FALSE(handled);
    }
    // "measure.snapoff" unchecks the command through its own handler.
    QAction* snap = w.commandById(QStringLiteral("measure.snap"));
    ASSERT_TRUE(snap->isChecked());
    said(QStringLiteral("measure.snapoff"));
    EXPECT_FALSE(snap->isChecked());
    EXPECT_FALSE(w.snapToDrawing);
    // "opacity:" stores what it is given.
    said(QStringLiteral("opacity:3"));
    EXPECT_DOUBLE_EQ(w.markOpacity, 3);
    // "@tab" without a tab is no document.
    EXPECT_EQ(said(QStringLiteral("compare:@tab|@tab")), "NOTE<<Both documents are needed to compare.>>\n");
}

TEST_F(MeasureSteps, OnADocument)
{
    MainWindow& w = window();
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].content = "0 0 0 RG 1 w 100 100 400 500 re S\n";
    DocumentTab* tab = openTab(doc);
    w.setMeasureMode(true);
    const auto annots = [&] { return w.engine->annotations(tab->doc.id, 0); };

    struct Case {
        const char* step;
        const char* said;
    };
    const Case cases[] = {
        // Points: empty parts dropped, missing numbers 0.
        {"measure.distance:0|;72,72;;144,72;", "MEASURE<<Distance|1.00 in|1 in = 1 in>>\nNOTE<<Distance: 1.00 in>>\n"},
        {"measure.perimeter:0|0,0;72;72,72", "MEASURE<<Perimeter|2.00 in|1 in = 1 in>>\nNOTE<<Perimeter: 2.00 in>>\n"},
        // A point 3 points off a drawn corner (100, 192) snaps to it.
        {"measure.area:0|103,195;172,192;172,264;100,264",
         "MEASURE<<Area|1.00 sq in|1 in = 1 in>>\nNOTE<<Area: 1.00 sq in>>\n"},
        // Scales: units from the fields, two decimals unless told.
        {"measure.setscale:1|in|20|ft", ""},
        {"measure.distance:0|72,72;144,72", "MEASURE<<Distance|20.00 ft|1 in = 20 ft>>\nNOTE<<Distance: 20.00 ft>>\n"},
        {"measure.calibrate:0|72,72;216,72|10 ft", "NOTE<<Scale set: 1 in = 5 ft>>\nSCALE<<1 in = 5 ft>>\n"},
        {"measure.calibrate:0|72,72;216,72|20", "NOTE<<Scale set: 1 in = 10 ft>>\nSCALE<<1 in = 10 ft>>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(said(QLatin1String(c.step)), c.said);
    }
    EXPECT_EQ(annots().size(), 4);

    // "measure.setscale:" with one field: empty units, no real value, two decimals.
    said(QStringLiteral("measure.setscale:1"));
    const Measure::Scale bare = w.tabScale(tab);
    EXPECT_EQ(bare.pageUnit, QString());
    EXPECT_EQ(bare.realUnit, QString());
    EXPECT_DOUBLE_EQ(bare.realValue, 0);
    EXPECT_EQ(bare.precision, 2);
    said(QStringLiteral("measure.setscale:2|cm|1|m|3"));
    EXPECT_EQ(w.tabScale(tab).precision, 3);
    EXPECT_EQ(w.tabScale(tab).label(), QStringLiteral("2 cm = 1 m"));

    // A calibration with one point leaves the flag and the answer for the next distance.
    EXPECT_EQ(said(QStringLiteral("measure.calibrate:0|72,72|3 m")), "");
    EXPECT_TRUE(w.calibrating);
    EXPECT_EQ(w.testNextCalibration, QStringLiteral("3 m"));
    EXPECT_EQ(said(QStringLiteral("measure.distance:0|0,0;72,0")), "NOTE<<Scale set: 1 in = 3 m>>\nSCALE<<1 in = 3 m>>\n");
    EXPECT_FALSE(w.calibrating);

    // After "measure.snapoff" the same point stays where it is.
    said(QStringLiteral("measure.snapoff"));
    EXPECT_EQ(w.currentView()->snapped(0, QPointF(103, 195)), QPointF(103, 195));

    // Marks: a rectangle with missing numbers 0, a line at the stored opacity, moved and listed.
    said(QStringLiteral("opacity:3"));
    EXPECT_DOUBLE_EQ(w.markOpacity, 3);
    const int before = int(annots().size());
    said(QStringLiteral("markrect:0|300,300,50"));
    said(QStringLiteral("markrect:0|300,400,50,40"));
    said(QStringLiteral("markline:0|300,500,400,520"));
    const QList<AnnotInfo> marks = annots();
    ASSERT_EQ(marks.size(), before + 3);
    EXPECT_EQ(marks[before + 1].subtype, 5);
    // The stored opacity 3 draws new marks at 1.
    EXPECT_DOUBLE_EQ(w.markStyle(DocumentView::Rectangle).color.alphaF(), 1.0);
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->count() - 1), QStringLiteral("Add line"));
    const QString square = marks[before + 1].nm;
    const QRectF from = marks[before + 1].rect;
    said(QStringLiteral("annotmove:0|%1|%2,%3,%4,%5|%6,%7,%4,%5")
             .arg(square)
             .arg(from.x())
             .arg(from.y())
             .arg(from.width())
             .arg(from.height())
             .arg(from.x() + 20)
             .arg(from.y() + 10));
    for (const AnnotInfo& a : annots()) {
        if (a.nm == square) {
            EXPECT_NEAR(a.rect.x(), from.x() + 20, 0.01);
            EXPECT_NEAR(a.rect.y(), from.y() + 10, 0.01);
        }
    }
    // One ANNOT line per annotation, the contents cut to 60 characters.
    const std::string list = said(QStringLiteral("annotlist:0"));
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), before + 3) << list;
    EXPECT_NE(list.find("ANNOT<<" + square.toStdString() + "|5|"), std::string::npos) << list;
    EXPECT_EQ(said(QStringLiteral("annotlist:3")), "");

    // "@tab" stands for the current document.
    EXPECT_NE(said(QStringLiteral("compare:@tab|@tab")).find("NOTE<<No differences were found.>>"), std::string::npos);
    EXPECT_EQ(w.currentTab()->title(), QStringLiteral("Compare report"));
}

} // namespace
