#include "FixtureBuilder.h"
#include "PdfJson.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Measuring end to end: the real executable on a real X server, driven by the Measure bar's
// commands and mouse gestures on the page, its saved file read back by qpdf and poppler.
namespace {

TEST(MeasureRun, DistanceAndAreaSavedAsMeasurements)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdftotext"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("Plan.pdf"));
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].content = "0 0 0 RG 1 w 100 100 400 500 re S\n";
    ASSERT_TRUE(Fixture::write(doc, input));
    const QString output = dir.filePath(QStringLiteral("Measured.pdf"));

    // A drag for a distance; three clicks and a double-click for an area; then saved.
    const QStringList steps{
        "measure.toolbar",
        "drag:400,300,560,300",
        "measure.area",
        "click:400,350",
        "click:560,350",
        "click:560,450",
        "dblclick:400,450",
        "saveas:" + output,
    };
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    // Each measurement reports its kind, value and scale, and is one undoable step.
    static const QRegularExpression measureLine(QStringLiteral("^MEASURE<<(Distance|Area)\\|(\\d+\\.\\d\\d (sq )?in)\\|1 in = 1 in>>$"),
                                                QRegularExpression::MultilineOption);
    QStringList kinds;
    QStringList values;
    for (auto it = measureLine.globalMatch(run.out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        kinds << m.captured(1);
        values << m.captured(2);
    }
    ASSERT_EQ(kinds, (QStringList{"Distance", "Area"})) << run.out.toStdString();
    EXPECT_TRUE(values[1].endsWith(QLatin1String(" sq in")));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<%1: %2>>").arg(kinds[i], values[i]))) << run.out.toStdString();

    // The saved file holds both as measurement annotations with those values.
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << run.out.toStdString();
    const PdfJson json(file.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    ASSERT_EQ(json.annots(0).size(), 2);
    const QJsonObject line = json.annot(0, 0);
    EXPECT_EQ(json.key(line, "/Subtype"), QStringLiteral("/Line"));
    EXPECT_EQ(json.key(line, "/IT"), QStringLiteral("/LineDimension"));
    EXPECT_EQ(json.key(line, "/Contents"), QStringLiteral("u:") + values[0]);
    const QJsonObject area = json.annot(0, 1);
    EXPECT_EQ(json.key(area, "/Subtype"), QStringLiteral("/Polygon"));
    EXPECT_EQ(json.key(area, "/IT"), QStringLiteral("/PolygonDimension"));
    EXPECT_EQ(json.key(area, "/Contents"), QStringLiteral("u:") + values[1]);
    EXPECT_EQ(json.key(json.dict(area.value(QStringLiteral("/Measure"))), "/R"), QStringLiteral("u:1 in = 1 in"));
    const QString text = Witness::pdfToText(output);
    EXPECT_TRUE(text.contains(values[0]) && text.contains(values[1])) << text.toStdString();
}

} // namespace
