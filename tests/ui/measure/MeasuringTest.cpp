#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "MeasureDialogs.h"
#include "PdfEngine.h"
#include "PdfJson.h"
#include "RestrictedFiles.h"
#include "Witness.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QUndoStack>

#include <gtest/gtest.h>

// Measuring on real documents through the window: the measurements written and undone, the
// drawing's own scale, calibrating, the two scale dialogs, and restricted documents.
namespace {

// Page 1 plain; page 2 with a viewport over its left half whose scale is 1 cm = 1 m.
Fixture::Doc planDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[1].extra = "/VP [ << /Type /Viewport /BBox [0 0 306 792] /Name (Plan) /Measure << /Type /Measure "
                         "/Subtype /RL /R (1 cm = 1 m) /X [ << /Type /NumberFormat /U (m) /C 0.0352778 >> ] >> >> ]";
    return doc;
}

QPolygonF poly(std::initializer_list<QPointF> points)
{
    return QPolygonF(QList<QPointF>(points));
}

class Measuring : public DocumentWindowTest {
protected:
    void distance(QPointF from, QPointF to, int page = 0)
    {
        emit window().currentView()->lineMarked(DocumentView::MeasureDistance, page, from, to);
    }
    QString scaleText() { return window().scaleLabel->text(); }
    QStringList annotNames(int page)
    {
        QStringList names;
        for (const AnnotInfo& a : window().engine->annotations(window().currentTab()->doc.id, page))
            names << a.nm;
        return names;
    }
    QString saved(const QString& name)
    {
        const QString path = dir.filePath(name);
        const PdfEngine::EditResult r = window().engine->save(window().currentTab()->doc.id, path, false);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return path;
    }
};

TEST_F(Measuring, MeasurementsAreUndoableAnnotations)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(planDoc());
    w.setMeasureMode(true);
    QUndoStack* stack = tab->undoStack;

    // 72 points are one inch at the default scale.
    EXPECT_EQ(notes([&] { distance({100, 100}, {172, 100}); }),
              "MEASURE<<Distance|1.00 in|1 in = 1 in>>\nNOTE<<Distance: 1.00 in>>\n");
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), QStringLiteral("Distance: 1.00 in"));
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 1 in   Last: Distance 1.00 in"));
    const QStringList first = annotNames(0);
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(first[0].startsWith(QLatin1String("quillmar-measure-"))) << first[0].toStdString();
    EXPECT_EQ(first[0].size(), QStringLiteral("quillmar-measure-").size() + 36);

    // A single point is no measurement.
    EXPECT_EQ(notes([&] { emit w.currentView()->pointsMarked(DocumentView::MeasureArea, 0, poly({{10, 10}})); }), "");
    w.finishMeasurement(0, 0, poly({{10, 10}}));
    EXPECT_EQ(stack->count(), 1);

    // Undo removes it; redo writes it again under the same name.
    stack->undo();
    EXPECT_TRUE(annotNames(0).isEmpty());
    stack->redo();
    EXPECT_EQ(annotNames(0), first);

    // The drawing's own scale inside the viewport of page 2; the tab's outside it.
    distance({50, 100}, {122, 100}, 1);
    EXPECT_EQ(stack->text(1), QStringLiteral("Distance: 2.54 m (the drawing's own scale)"));
    distance({400, 100}, {472, 100}, 1);
    EXPECT_EQ(stack->text(2), QStringLiteral("Distance: 1.00 in"));

    // A perimeter and an area, then the saved file as other readers see it.
    emit w.currentView()->pointsMarked(DocumentView::MeasurePerimeter, 0, poly({{100, 300}, {244, 300}, {244, 372}}));
    emit w.currentView()->pointsMarked(DocumentView::MeasureArea, 0,
                                       poly({{300, 500}, {372, 500}, {372, 572}, {300, 572}}));
    EXPECT_EQ(stack->text(3), QStringLiteral("Perimeter: 3.00 in"));
    EXPECT_EQ(stack->text(4), QStringLiteral("Area: 1.00 sq in"));
    const QString path = saved(QStringLiteral("measured.pdf"));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const PdfJson json(file.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    struct Want {
        int page;
        int index;
        const char* subtype;
        const char* intent;
        const char* scale;
        const char* contents;
    };
    const Want wants[] = {
        {0, 0, "/Line", "/LineDimension", "u:1 in = 1 in", "u:1.00 in"},
        {0, 1, "/PolyLine", "/PolyLineDimension", "u:1 in = 1 in", "u:3.00 in"},
        {0, 2, "/Polygon", "/PolygonDimension", "u:1 in = 1 in", "u:1.00 sq in"},
        {1, 0, "/Line", "/LineDimension", "u:1 in = 2.54 m", "u:2.54 m"},
        {1, 1, "/Line", "/LineDimension", "u:1 in = 1 in", "u:1.00 in"},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(want.subtype + std::to_string(want.page) + "/" + std::to_string(want.index));
        const QJsonObject annot = json.annot(want.page, want.index);
        EXPECT_EQ(json.key(annot, "/Subtype"), QLatin1String(want.subtype));
        EXPECT_EQ(json.key(annot, "/IT"), QLatin1String(want.intent));
        EXPECT_EQ(json.key(annot, "/Contents"), QLatin1String(want.contents));
        const QJsonObject measure = json.dict(annot.value(QStringLiteral("/Measure")));
        EXPECT_EQ(json.key(measure, "/Subtype"), QStringLiteral("/RL"));
        EXPECT_EQ(json.key(measure, "/R"), QLatin1String(want.scale));
        const QStringList color = json.key(annot, "/C").mid(1).chopped(1).split(QLatin1Char(' '));
        ASSERT_EQ(color.size(), 3);
        EXPECT_NEAR(color[0].toDouble(), 0x2B / 255.0, 0.002);
        EXPECT_NEAR(color[1].toDouble(), 0x5F / 255.0, 0.002);
        EXPECT_NEAR(color[2].toDouble(), 0xA8 / 255.0, 0.002);
        EXPECT_TRUE(json.key(annot, "/NM").startsWith(QLatin1String("u:quillmar-measure-")));
    }
    // A reader draws the captions: the text is on the page, and the picture is kept to look at.
    const QStringList texts = Witness::pageTexts(path);
    ASSERT_EQ(texts.size(), 2);
    for (const char* caption : {"1.00 in", "3.00 in", "1.00 sq in"})
        EXPECT_TRUE(texts[0].contains(QLatin1String(caption))) << caption << texts[0].toStdString();
    EXPECT_TRUE(texts[1].contains(QLatin1String("2.54 m"))) << texts[1].toStdString();
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const Witness::Run shown = Witness::run(QStringLiteral("pdftoppm"),
                                            {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                                             QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                             QStringLiteral("1"), QStringLiteral("-singlefile"), path,
                                             QStringLiteral(QM_TEST_OUTPUT "/measured-page")});
    EXPECT_EQ(shown.exitCode, 0) << shown.output.toStdString();
}

// A length just under a rounding step: the bar and the written /Contents show the same value
// (qpdf reads the file), although the engine moves the points onto its own grid.
TEST_F(Measuring, TheBarAndTheFileShowOneValue)
{
    MainWindow& w = window();
    openTab(planDoc());
    w.setMeasureMode(true);
    // 72.359 points are 1.00499 in; moved to a 1/16-point grid they would read 1.01 in.
    EXPECT_EQ(notes([&] { distance({100, 100}, {172.359, 100}); }),
              "MEASURE<<Distance|1.00 in|1 in = 1 in>>\nNOTE<<Distance: 1.00 in>>\n");
    QFile file(saved(QStringLiteral("rounded.pdf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const PdfJson json(file.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    EXPECT_EQ(json.key(json.annot(0, 0), "/Contents"), QStringLiteral("u:1.00 in"));
}

TEST_F(Measuring, Calibrating)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(planDoc());
    Measure::Scale three;
    three.precision = 3;
    w.tabScales.insert(tab, three);

    // 144 points answered with 10 ft: one inch is 5 ft, the precision kept, nothing written.
    w.testNextCalibration = QStringLiteral("10 ft");
    notes([&] { w.commandById(QStringLiteral("measure.calibrate"))->trigger(); });
    EXPECT_EQ(notes([&] { distance({100, 100}, {244, 100}); }), "NOTE<<Scale set: 1 in = 5 ft>>\nSCALE<<1 in = 5 ft>>\n");
    EXPECT_EQ(w.tabScale(tab).label(), QStringLiteral("1 in = 5 ft"));
    EXPECT_EQ(w.tabScale(tab).precision, 3);
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 5 ft"));
    EXPECT_FALSE(w.calibrating);
    EXPECT_TRUE(w.testNextCalibration.isEmpty());
    EXPECT_EQ(w.currentTool, int(DocumentView::MeasureDistance));
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(annotNames(0).isEmpty());
    // The next drag measures in the new scale; the unit defaults to feet.
    distance({100, 100}, {172, 100});
    EXPECT_EQ(tab->undoStack->text(0), QStringLiteral("Distance: 5.000 ft"));

    // A perimeter while calibrating is measured, and calibrating stays on.
    w.calibrating = true;
    emit w.currentView()->pointsMarked(DocumentView::MeasurePerimeter, 0, poly({{0, 0}, {72, 0}}));
    EXPECT_TRUE(w.calibrating);
    EXPECT_EQ(tab->undoStack->count(), 2);

    // A line of no length, or a real length of 0, changes nothing and says nothing.
    struct Case {
        const char* what;
        QPointF to;
        const char* answer;
    };
    const Case cases[] = {
        {"a zero-length line", {100, 100}, "10 ft"},
        {"a real length of 0", {244, 100}, "0 m"},
        {"no answer", {244, 100}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.calibrating = true;
        w.testNextCalibration = QLatin1String(c.answer);
        EXPECT_EQ(notes([&] { distance({100, 100}, c.to); }), "");
        EXPECT_FALSE(w.calibrating);
        EXPECT_EQ(w.tabScale(tab).label(), QStringLiteral("1 in = 5 ft"));
        EXPECT_EQ(tab->undoStack->count(), 2);
    }
    // Without a unit the answer is in feet.
    w.calibrating = true;
    w.testNextCalibration = QStringLiteral("20");
    distance({100, 100}, {244, 100});
    EXPECT_EQ(w.tabScale(tab).label(), QStringLiteral("1 in = 10 ft"));
}

TEST_F(Measuring, CalibrateDialog)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(planDoc());
    InteractiveScope asking;

    // Its question and defaults; Cancel ends calibrating and the next drag measures.
    QString question;
    double minimum = 0, maximum = 0, value = 0;
    int decimals = 0;
    QString unit;
    w.calibrating = true;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CalibrateDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        question = dialog->question->text();
        minimum = dialog->lengthBox->minimum();
        maximum = dialog->lengthBox->maximum();
        decimals = dialog->lengthBox->decimals();
        value = dialog->lengthBox->value();
        unit = dialog->unitBox->currentText();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Calibrate"));
        dialog->reject();
    });
    distance({100, 100}, {244.04, 100});
    EXPECT_EQ(question, QStringLiteral("The line you drew (144.0 pt on the page) is in reality:"));
    EXPECT_DOUBLE_EQ(minimum, 0.0001);
    EXPECT_DOUBLE_EQ(maximum, 1e9);
    EXPECT_EQ(decimals, 4);
    EXPECT_DOUBLE_EQ(value, 10);
    EXPECT_EQ(unit, QStringLiteral("ft"));
    EXPECT_FALSE(w.calibrating);
    EXPECT_FALSE(w.tabScales.contains(tab));
    distance({100, 100}, {172, 100});
    EXPECT_EQ(tab->undoStack->count(), 1);

    // OK takes the number and the unit.
    w.calibrating = true;
    answerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<CalibrateDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->lengthBox->setValue(3);
        dialog->unitBox->setCurrentText(QStringLiteral("m"));
        dialog->accept();
    });
    distance({100, 100}, {244, 100});
    EXPECT_EQ(w.tabScale(tab).label(), QStringLiteral("1 in = 1.5 m"));
    EXPECT_EQ(tab->undoStack->count(), 1);
}

TEST_F(Measuring, ScaleDialog)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(planDoc());
    w.setMeasureMode(true);
    InteractiveScope asking;

    // A tab without a scale shows the default; 1 in = 4 ft with one decimal updates the bar.
    QStringList shown;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<ScaleDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Scale"));
        shown << QString::number(dialog->pageValueBox->value()) << dialog->pageUnitBox->currentText()
              << QString::number(dialog->realValueBox->value()) << dialog->realUnitBox->currentText()
              << QString::number(dialog->decimalsBox->value());
        EXPECT_DOUBLE_EQ(dialog->pageValueBox->maximum(), 1e6);
        EXPECT_DOUBLE_EQ(dialog->realValueBox->maximum(), 1e9);
        EXPECT_DOUBLE_EQ(dialog->realValueBox->minimum(), 0.0001);
        EXPECT_EQ(dialog->decimalsBox->maximum(), 6);
        dialog->realValueBox->setValue(4);
        dialog->realUnitBox->setCurrentText(QStringLiteral("ft"));
        dialog->decimalsBox->setValue(1);
        dialog->accept();
    });
    w.commandById(QStringLiteral("measure.scale"))->trigger();
    EXPECT_EQ(shown, (QStringList{"1", "in", "1", "in", "2"}));
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 4 ft"));
    EXPECT_EQ(w.tabScale(tab).precision, 1);

    // Cancel changes nothing.
    answerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<ScaleDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->realValueBox->setValue(9);
        dialog->reject();
    });
    w.commandById(QStringLiteral("measure.scale"))->trigger();
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 4 ft"));

    // A unit missing from its list shows the first entry; the document flag is kept.
    Measure::Scale odd;
    odd.pageUnit = QStringLiteral("furlong");
    odd.realUnit = QStringLiteral("league");
    odd.fromDocument = true;
    const ScaleDialog dialog(odd);
    EXPECT_EQ(dialog.pageUnitBox->currentIndex(), 0);
    EXPECT_EQ(dialog.pageUnitBox->currentText(), Measure::pageUnits().value(0));
    EXPECT_EQ(dialog.realUnitBox->currentText(), Measure::realUnits().value(0));
    EXPECT_TRUE(dialog.scale().fromDocument);
}

// Measuring writes a comment: a document that denies comments refuses it at the gate, while
// calibrating, which writes nothing, still works.
TEST_F(Measuring, RestrictedDocuments)
{
    MainWindow& w = window();
    const QString path = qpdfRestricted(writePdf(QStringLiteral("plain.pdf"), planDoc()),
                                        dir.filePath(QStringLiteral("nocomments.pdf")), "userpw", "ownerpw",
                                        {"--annotate=n", "--form=n", "--modify-other=n"});
    const DocInfo info = w.engine->open(path, QByteArrayLiteral("userpw"));
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    DocumentTab* tab = w.addDocumentTab(info, false);
    w.tabs->setCurrentWidget(tab);
    w.setMeasureMode(true);
    w.lastMeasurement = QStringLiteral("Area 2.00 sq in");
    w.refreshMeasureInfo();

    const std::string said = notes([&] { distance({100, 100}, {172, 100}); });
    EXPECT_EQ(said, "NOTE<<This document's security doesn't allow commenting. Choose Protect a PDF > Enter permissions "
                    "password to unlock it.>>\n");
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(annotNames(0).isEmpty());
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 1 in   Last: Area 2.00 sq in"));

    w.testNextCalibration = QStringLiteral("10 ft");
    notes([&] { w.commandById(QStringLiteral("measure.calibrate"))->trigger(); });
    EXPECT_EQ(notes([&] { distance({100, 100}, {244, 100}); }), "NOTE<<Scale set: 1 in = 5 ft>>\nSCALE<<1 in = 5 ft>>\n");
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 5 ft   Last: Area 2.00 sq in"));
}

// A failed write leaves the bar as it was: it names only measurements in the document.
TEST_F(Measuring, AFailedWriteKeepsTheBar)
{
    MainWindow& w = window();
    // Protected View refuses every edit.
    DocumentTab* tab = openTab(planDoc(), true);
    w.setMeasureMode(true);
    notes([&] { distance({100, 100}, {172, 100}); });
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_EQ(scaleText(), QStringLiteral("Scale: 1 in = 1 in"));
}

} // namespace
