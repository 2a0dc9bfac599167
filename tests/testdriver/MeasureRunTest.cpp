/*
 * Drives the real executable with scripted steps and checks the same results twice: in the tagged
 * lines it prints and in the PDF files it writes. Each test builds a fixture PDF in a temporary
 * folder, runs the steps on it and asserts a zero exit code before reading anything. Tagged output
 * such as MEASURE, SCALE or ANNOT gives the values the program reported; PdfJson and the Witness
 * tools then read the saved file independently. Steps run in order and share one session, so the
 * scale, snapping and the current document carry over from one step to the next.
 */
#include "FixtureBuilder.h"
#include "PdfJson.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

// Measuring end to end: the real executable on a real X server, driven by the Measure bar's
// commands and mouse gestures on the page, its saved file read back by qpdf and poppler.
namespace {

// Takes the measured values from the program's output rather than fixing them, then requires the
// same text in the notes, in the annotations' /Contents and in the text extracted from the saved
// page.
TEST(MeasureRun, DistanceAndAreaSavedAsMeasurements)
{
    // The outside tools are needed to drive and check the run, so their absence skips the test
    // instead of failing it.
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
    // Saving under a new name leaves the input as the fixture wrote it; the checks below read this
    // second file.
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
    // The gestures are given in pixels of the view, so the inches they come to depend on the zoom.
    // The two lists are filled together: kinds[i] and values[i] come from the same MEASURE line.
    QStringList kinds;
    QStringList values;
    for (auto it = measureLine.globalMatch(run.out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        kinds << m.captured(1);
        values << m.captured(2);
    }
    // This has to stop the test on a mismatch, because the lines below index both lists up to 1.
    // It also fixes the order: the distance is drawn first, then the area.
    ASSERT_EQ(kinds, (QStringList{"Distance", "Area"})) << run.out.toStdString();
    // The pattern lets either kind end in "in" or "sq in", so the square unit of the area needs
    // its own check.
    EXPECT_TRUE(values[1].endsWith(QLatin1String(" sq in")));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<%1: %2>>").arg(kinds[i], values[i]))) << run.out.toStdString();

    // The saved file holds both as measurement annotations with those values.
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << run.out.toStdString();
    const PdfJson json(file.readAll());
    // Later lookups mean something only if the file was read properly, so this stops the test and
    // prints the report.
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    ASSERT_EQ(json.annots(0).size(), 2);
    const QJsonObject line = json.annot(0, 0);
    EXPECT_EQ(json.key(line, "/Subtype"), QStringLiteral("/Line"));
    EXPECT_EQ(json.key(line, "/IT"), QStringLiteral("/LineDimension"));
    // In qpdf's JSON a text string carries the prefix "u:", while a name such as /Line keeps its
    // slash. That is why expected strings get the prefix and expected names don't.
    EXPECT_EQ(json.key(line, "/Contents"), QStringLiteral("u:") + values[0]);
    const QJsonObject area = json.annot(0, 1);
    EXPECT_EQ(json.key(area, "/Subtype"), QStringLiteral("/Polygon"));
    EXPECT_EQ(json.key(area, "/IT"), QStringLiteral("/PolygonDimension"));
    EXPECT_EQ(json.key(area, "/Contents"), QStringLiteral("u:") + values[1]);
    // The /Measure entry is passed through dict() before its keys are read; /R is the scale as
    // readable text and has to match the one on the MEASURE line.
    EXPECT_EQ(json.key(json.dict(area.value(QStringLiteral("/Measure"))), "/R"), QStringLiteral("u:1 in = 1 in"));
    // Finding the values here shows that they are readable on the page and not just stored in
    // /Contents.
    const QString text = Witness::pdfToText(output);
    EXPECT_TRUE(text.contains(values[0]) && text.contains(values[1])) << text.toStdString();
}

} // namespace

// The "Measure" family of steps end to end: measuring, scales, snapping, comparing and erasing
// through the real executable, the files it writes read back by qpdf and poppler.
namespace {

// The outcome of one run, with its output searchable by tag.
struct StepRun {
    XvfbRun::Output run;
    // Collects the payloads of the lines that start with the tag and "<<", in printed order: for
    // "SCALE", the line "SCALE<<1 in = 5 ft>>" gives "1 in = 5 ft". The last two characters are
    // cut off without a look, so a tagged line has to end in ">>". A tag that wasn't printed gives
    // an empty list, which some tests use to show that nothing happened.
    QStringList lines(const char* tag) const
    {
        QStringList found;
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String(tag) + QStringLiteral("<<")))
                found << line.mid(int(qstrlen(tag)) + 2).chopped(2);
        return found;
    }
};

// Runs the steps on the input and returns its output. The screenshot goes to the caller's folder,
// while the run's own temporary folder is gone on return, so files a test wants to read must be
// saved under the caller's folder.
StepRun runSteps(const QString& input, const QStringList& steps, const QTemporaryDir& dir,
                 const QHash<QString, QString>& env = {})
{
    QTemporaryDir tmp;
    QHash<QString, QString> all = env;
    // Inserted after the caller's settings, so it replaces any LANG among them; the tests compare
    // exact English text and decimals with a point.
    all.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return StepRun{XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), all)};
}

// Page 1 with a drawn square (corners 100,192 and 500,692 in top-left points); page 2 with a
// viewport over its left half at 1 cm = 1 m.
Fixture::Doc planDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    // PDF content counts y from the bottom: the square reaches up to 100 + 500 = 600, which on a
    // page 792 high is 192 from the top. That is the corner the snapping steps aim near.
    doc.pages[0].content = "0 0 0 RG 1 w 100 100 400 500 re S\n";
    // /C is metres for each point: a point is 2.54 / 72 = 0.0352778 cm on paper, and each
    // centimetre stands for a metre.
    doc.pages[1].extra = "/VP [ << /Type /Viewport /BBox [0 0 306 792] /Name (Plan) /Measure << /Type /Measure "
                         "/Subtype /RL /R (1 cm = 1 m) /X [ << /Type /NumberFormat /U (m) /C 0.0352778 >> ] >> >> ]";
    return doc;
}

// Shared by the test on an open document and the one on a document that denies comments. The
// number before the first bar is the page, counted from 0, and the points are counted from the top
// left. Order matters: each measurement uses the scale in force when its step runs, so moving a
// scale step changes the expected values after it.
const QStringList kMeasureSteps{
    "measure.distance:0|72,72;144,72",
    "measure.setscale:1|in|20|ft",
    "measure.distance:0|72,72;144,72",
    "measure.calibrate:0|72,72;216,72|10 ft",
    "measure.perimeter:0|72,300;144,300;144,372",
    // 3 points off the corner (100, 192): snapped, a square inch; then not snapped.
    "measure.area:0|103,195;172,192;172,264;100,264",
    "measure.snapoff",
    "measure.area:0|103,195;172,192;172,264;100,264",
    "measure.distance:1|50,100;122,100",
    "annotlist:0",
    "save",
};

// Checks the scale arithmetic, snapping and a page's own viewport scale in one session, then the
// same facts in the saved file.
TEST(MeasureStepsRun, MeasuresScalesAndSnaps)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("Plan.pdf"));
    ASSERT_TRUE(Fixture::write(planDoc(), input));
    const StepRun r = runSteps(input, kMeasureSteps, dir);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.out.toStdString() << r.run.err.toStdString();

    // Six steps measure: three distances, a perimeter and two areas. The scale steps add no
    // MEASURE line.
    const QStringList measures = r.lines("MEASURE");
    ASSERT_EQ(measures.size(), 6) << r.run.out.toStdString();
    // 144 - 72 = 72 points is one inch, at the scale in force before any is set.
    EXPECT_EQ(measures[0], QStringLiteral("Distance|1.00 in|1 in = 1 in"));
    EXPECT_EQ(measures[1], QStringLiteral("Distance|20.00 ft|1 in = 20 ft"));
    // Calibrating says that 216 - 72 = 144 points, or 2 inches, are 10 ft, hence 5 ft to the inch.
    // The earlier measure.setscale prints no SCALE line, so one entry is expected.
    EXPECT_EQ(r.lines("SCALE"), QStringList{QStringLiteral("1 in = 5 ft")});
    // Two legs of 72 points make 2 inches, and 2 x 5 ft = 10 ft.
    EXPECT_EQ(measures[2], QStringLiteral("Perimeter|10.00 ft|1 in = 5 ft"));
    // The first corner snaps from (103, 195) to (100, 192), which makes the shape 72 by 72 points:
    // one square inch, or 5 x 5 = 25 sq ft.
    EXPECT_EQ(measures[3], QStringLiteral("Area|25.00 sq ft|1 in = 5 ft"));
    EXPECT_TRUE(measures[4].startsWith(QLatin1String("Area|")));
    // Without snapping the corner stays at (103, 195), and the shape covers 4968 square points
    // instead of 5184, about 23.96 sq ft.
    EXPECT_NE(measures[4], measures[3]);
    // The points lie inside page 2's viewport, so its scale applies rather than the calibrated
    // one: 72 x 0.0352778 = 2.54 m.
    EXPECT_EQ(measures[5], QStringLiteral("Distance|2.54 m|1 in = 2.54 m"));

    // Page 1 holds lines, polylines and polygons.
    QStringList subtypes;
    // The second field of an ANNOT line is the type number: 4 for the two distances, 8 for the
    // perimeter, 7 for the two areas, in the order they were drawn.
    for (const QString& line : r.lines("ANNOT"))
        subtypes << line.section(QLatin1Char('|'), 1, 1);
    EXPECT_EQ(subtypes, (QStringList{"4", "4", "8", "7", "7"})) << r.run.out.toStdString();

    // The last step was a plain save, so the results are in the input file itself.
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const PdfJson json(file.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    // Five, not six: the last distance is on page 2 and is checked at the end.
    ASSERT_EQ(json.annots(0).size(), 5);
    const QStringList intents{"/LineDimension", "/LineDimension", "/PolyLineDimension", "/PolygonDimension",
                              "/PolygonDimension"};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject annot = json.annot(0, i);
        EXPECT_EQ(json.key(annot, "/IT"), intents[i]);
        // Each annotation keeps the scale it was drawn at. The first two still say 1 in and 20 ft
        // although calibrating came later; the other three have the calibrated 5 ft.
        const QString scale = json.key(json.dict(annot.value(QStringLiteral("/Measure"))), "/R");
        EXPECT_EQ(scale, i == 0 ? QStringLiteral("u:1 in = 1 in") : i == 1 ? QStringLiteral("u:1 in = 20 ft")
                                                                           : QStringLiteral("u:1 in = 5 ft"));
    }
    EXPECT_EQ(json.key(json.dict(json.annot(1, 0).value(QStringLiteral("/Measure"))), "/R"), QStringLiteral("u:1 in = 2.54 m"));
}

// A drawing scale whose distance and area formats go on from inches to feet, as drawings made in
// inches and measured in feet carry it: the chain is applied in order, so lengths read in feet
// and areas in square feet, on the bar and in the written measurement.
TEST(MeasureStepsRun, ADrawingScaleConvertsThroughItsNumberFormats)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 1 in on the page is 240 in (20 ft): 3.33333 in a point.
    Fixture::Doc doc = Fixture::numberedPages(1);
    // /X turns points into inches of the real object, then /D and /A go on to feet. For 72 points:
    // 72 x 3.33333 = 240 in, and 240 x 0.0833333 = 20 ft. For the square: 240 x 240 = 57600 sq in,
    // and 57600 x 0.00694444 = 400 sq ft. Stopping at the first format would report 240 in.
    doc.pages[0].extra = "/VP [ << /Type /Viewport /BBox [0 0 612 792] /Measure << /Type /Measure /Subtype /RL "
                         "/R (1 in = 20 ft) /X [ << /Type /NumberFormat /U (in) /C 3.33333 >> ] "
                         "/D [ << /Type /NumberFormat /U (in) /C 1 >> << /Type /NumberFormat /U (ft) /C 0.0833333 >> ] "
                         "/A [ << /Type /NumberFormat /U (sq in) /C 1 >> << /Type /NumberFormat /U (sq ft) /C 0.00694444 >> ] "
                         ">> >> ]";
    const QString input = dir.filePath(QStringLiteral("Inches.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    // Snapping is turned off first so that the points stay exactly 72 apart.
    const StepRun r = runSteps(input, {"measure.snapoff", "measure.distance:0|100,100;172,100",
                                       "measure.area:0|100,200;172,200;172,272;100,272", "save"},
                               dir);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.out.toStdString() << r.run.err.toStdString();
    const QStringList measures = r.lines("MEASURE");
    ASSERT_EQ(measures.size(), 2) << r.run.out.toStdString();
    // Only the kind and value are fixed; the scale text after the second bar is left open.
    EXPECT_TRUE(measures[0].startsWith(QLatin1String("Distance|20.00 ft|"))) << measures[0].toStdString();
    EXPECT_TRUE(measures[1].startsWith(QLatin1String("Area|400.00 sq ft|"))) << measures[1].toStdString();

    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const PdfJson json(file.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    ASSERT_EQ(json.annots(0).size(), 2);
    // Row i describes annotation i, so the rows must stay in the order of the measuring steps.
    const struct {
        const char* contents;
        const char* unit;   // the unit of the written measurement's format for its kind
        const char* key;
    } written[] = {{"u:20.00 ft", "u:ft", "/D"}, {"u:400.00 sq ft", "u:sq ft", "/A"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(written[i].key);
        const QJsonObject annot = json.annot(0, i);
        EXPECT_EQ(json.key(annot, "/Contents"), QLatin1String(written[i].contents));
        const QJsonObject measure = json.dict(annot.value(QStringLiteral("/Measure")));
        const QJsonArray formats = measure.value(QLatin1String(written[i].key)).toArray();
        ASSERT_FALSE(formats.isEmpty());
        // The last format of a chain names the unit the reader sees, so it is the one compared
        // with the value's unit.
        EXPECT_EQ(json.key(json.dict(formats.last()), "/U"), QLatin1String(written[i].unit));
        // The fixture's /X is in inches, but the written one has to be in feet already, so the
        // drawing's entry is not expected back unchanged.
        EXPECT_EQ(json.key(json.dict(measure.value(QStringLiteral("/X")).toArray().first()), "/U"), QStringLiteral("u:ft"));
    }
}

// Runs the same steps as the unrestricted test on an encrypted copy of the same plan, so the
// differences come from the permissions.
TEST(MeasureStepsRun, ADocumentThatDeniesComments)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    ASSERT_TRUE(Fixture::write(planDoc(), plain));
    const QString input = dir.filePath(QStringLiteral("Restricted.pdf"));
    // Takes away the permission to annotate with --annotate=n; the lone "--" ends the encryption
    // options. qpdf reads the plain file and writes the restricted one beside it.
    const Witness::Run made = Witness::run(QStringLiteral("qpdf"), {"--encrypt", "", "owner-secret", "256", "--annotate=n",
                                                                    "--", plain, input});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const StepRun r = runSteps(input, kMeasureSteps, dir);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.out.toStdString() << r.run.err.toStdString();
    // The gate says why; calibrating still works; nothing is written.
    EXPECT_TRUE(r.lines("NOTE").filter(QStringLiteral("security doesn't allow")).size() >= 1) << r.run.out.toStdString();
    EXPECT_TRUE(r.lines("MEASURE").isEmpty()) << r.run.out.toStdString();
    // Calibrating changes the scale without adding a mark, so it gives the same result as in the
    // unrestricted document.
    EXPECT_EQ(r.lines("SCALE"), QStringList{QStringLiteral("1 in = 5 ft")});
    EXPECT_TRUE(r.lines("ANNOT").isEmpty()) << r.run.out.toStdString();
}

// Compares a one-page file with a two-page one, then checks the report in the output, as a saved
// PDF and as input to another comparison.
TEST(MeasureStepsRun, ComparesTwoFiles)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdfinfo", "pdftotext"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Fixture::Doc oldDoc;
    Fixture::Page page;
    page.texts << Fixture::Text{72, 700, QStringLiteral("Alpha beta gamma delta"), 14};
    oldDoc.pages << page;
    // The new file starts as a copy, so one changed word and one added page are the only
    // differences to find.
    Fixture::Doc newDoc = oldDoc;
    newDoc.pages[0].texts[0].text = QStringLiteral("Alpha beta omega delta");
    newDoc.pages << page;
    newDoc.pages[1].texts[0].text = QStringLiteral("A whole new page");
    const QString a = dir.filePath(QStringLiteral("a.pdf"));
    const QString b = dir.filePath(QStringLiteral("b.pdf"));
    ASSERT_TRUE(Fixture::write(oldDoc, a) && Fixture::write(newDoc, b));
    const QString report = dir.filePath(QStringLiteral("report.pdf"));
    // The comparison leaves its report as the current document, so annotlist:1 and annotlist:2
    // read the report's second and third pages, and saveas stores it. "@tab" stands for the
    // current document. The last comparison lacks its second file and has to end in a note, with
    // no COMPARE line.
    const StepRun r = runSteps(a, {"compare:" + a + "|" + b, "annotlist:1", "annotlist:2", "saveas:" + report,
                                   "compare:@tab|@tab", "compare:" + a + "|"},
                               dir);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.out.toStdString() << r.run.err.toStdString();

    // The two files, then the report against itself (its three pages, no change).
    EXPECT_EQ(r.lines("COMPARE"),
              (QStringList{"pairs=2|changes=2|replaced=1|inserted=0|deleted=0|graphics=0|pagesInserted=1|pagesDeleted=0",
                           "pairs=3|changes=0|replaced=0|inserted=0|deleted=0|graphics=0|pagesInserted=0|pagesDeleted=0"}));
    const QStringList changes = r.lines("CHANGE");
    ASSERT_EQ(changes.size(), 2) << r.run.out.toStdString();
    // The fields are kind, old page, new page, old text and new text. Pages count from 1 here, and
    // 0 means that side has no such page, as for the inserted one below.
    EXPECT_EQ(changes[0], QStringLiteral("Replaced|1|1|gamma|omega"));
    EXPECT_TRUE(changes[1].startsWith(QLatin1String("Page inserted|0|2|"))) << changes[1].toStdString();
    const QStringList boxes = r.lines("ANNOT");
    // Two boxes on the page for the replaced word and one on the page for the inserted page; the
    // saved file is checked for the same split.
    ASSERT_EQ(boxes.size(), 3) << r.run.out.toStdString();
    for (const QString& box : boxes)
        EXPECT_EQ(box.section(QLatin1Char('|'), 1, 1), QStringLiteral("5")) << box.toStdString();
    EXPECT_TRUE(boxes[0].endsWith(QLatin1String("|Replaced: \"omega\" was \"gamma\""))) << boxes[0].toStdString();
    // The fourth field onward is the text, taken to the end of the line so that a bar inside it
    // would do no harm.
    EXPECT_TRUE(boxes[2].section(QLatin1Char('|'), 3).startsWith(QLatin1String("Page inserted"))) << boxes[2].toStdString();
    const QStringList notes = r.lines("NOTE");
    EXPECT_TRUE(notes.contains(QStringLiteral("2 changes found.")));
    EXPECT_TRUE(notes.contains(QStringLiteral("No differences were found.")));
    EXPECT_TRUE(notes.contains(QStringLiteral("Both documents are needed to compare.")));

    // The saved report as other readers see it.
    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(report, &check)) << check.toStdString();
    EXPECT_EQ(Witness::pdfInfo(report, QStringLiteral("Pages")), QStringLiteral("3"));
    EXPECT_TRUE(Witness::pdfToText(report, 1).contains(QLatin1String("Replaced text: 1")));
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const PdfJson json(file.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    ASSERT_EQ(json.annots(1).size(), 2);
    ASSERT_EQ(json.annots(2).size(), 1);
    const QJsonObject inserted = json.annot(2, 0);
    EXPECT_EQ(json.key(inserted, "/Subtype"), QStringLiteral("/Square"));
    EXPECT_EQ(json.key(inserted, "/T"), QStringLiteral("u:Quillmar Compare"));
    EXPECT_EQ(json.key(inserted, "/Subj"), QStringLiteral("u:Compare: Page inserted"));
    EXPECT_EQ(json.key(inserted, "/IC"), QStringLiteral("-"));
    // 4 is the print flag on its own, so the box is printed with the page.
    EXPECT_EQ(json.key(inserted, "/F"), QStringLiteral("4"));
    QStringList outline;
    // Reads the top-level bookmarks: one for the summary and one for each page pair, with "-" for
    // a side that has no page.
    for (const QJsonValue item : json.json.value(QStringLiteral("outlines")).toArray())
        outline << item.toObject().value(QStringLiteral("title")).toString();
    EXPECT_EQ(outline, (QStringList{"Summary", "Old page 1 / new page 1: 1 change(s)", "Old page - / new page 2: 1 change(s)"}));
    XvfbRun::renderPage(report, QStringLiteral("compare-report"), 40);
}

// Works in two runs on the same file: the first draws and saves the marks, the second reopens them
// to erase, move and undo. This also shows that marks can be edited after a reload.
TEST(MeasureStepsRun, ErasesPencilMarksAndPlacesMarks)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("Sketch.pdf"));
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(1), input));

    // First a pencil stroke across the view and a half-transparent line, saved.
    QString stroke = QStringLiteral("stroke:");
    // A level stroke of 101 points, 4 pixels apart, long enough for the eraser to leave a piece on
    // both sides.
    for (int x = 300; x <= 700; x += 4)
        stroke += QStringLiteral("%1,420;").arg(x);
    // The opacity is set after the stroke and before the line, and the line is the mark checked
    // for it.
    const StepRun drawn = runSteps(input, {"view.toolsPanel", "mark.pencil", stroke, "opacity:0.5", "markline:0|100,700,300,720",
                                           "annotlist:0", "save"},
                                   dir);
    ASSERT_EQ(drawn.run.exitCode, 0) << drawn.run.out.toStdString() << drawn.run.err.toStdString();
    const QStringList marks = drawn.lines("ANNOT");
    ASSERT_EQ(marks.size(), 2) << drawn.run.out.toStdString();
    ASSERT_EQ(marks[0].section(QLatin1Char('|'), 1, 1), QStringLiteral("15"));
    // The first field is the mark's name, which is saved as /NM, so the second run can find the
    // same marks by it.
    const QString pencil = marks[0].section(QLatin1Char('|'), 0, 0);
    const QString line = marks[1].section(QLatin1Char('|'), 0, 0);
    const QStringList box = marks[0].section(QLatin1Char('|'), 2, 2).split(QLatin1Char(','));
    const QStringList lineBox = marks[1].section(QLatin1Char('|'), 2, 2).split(QLatin1Char(','));
    ASSERT_EQ(box.size(), 4);
    // The box is x, y, width and height from the top left. The eraser goes straight down through
    // the stroke's centre, starting 20 points above the box and ending 20 below it.
    const double middle = box[0].toDouble() + box[2].toDouble() / 2;
    const double top = box[1].toDouble() - 20;
    const double bottom = box[1].toDouble() + box[3].toDouble() + 20;
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const PdfJson json(file.readAll());
        ASSERT_TRUE(json.checked) << json.report.toStdString();
        EXPECT_EQ(json.key(json.annot(0, 1), "/CA"), QStringLiteral("0.5"));
    }

    // Then the eraser across its middle, a rectangle it does not erase, the line moved.
    const QString erased = dir.filePath(QStringLiteral("erased.pdf"));
    const QString undone = dir.filePath(QStringLiteral("undone.pdf"));
    // The rectangle spans 100 to 180 across and 100 to 160 down, so the second eraser pass crosses
    // it fully and still must leave it alone. annotmove takes the name, the old box and the new
    // box; width and height are used twice, so the line is moved and not resized. The three undos
    // take back the move, the rectangle and the first erasing, which leaves no room for an undo
    // step from the pass that touched nothing.
    const StepRun r = runSteps(
        input,
        {QStringLiteral("erase:0|%1,%2;%1,%3").arg(middle).arg(top).arg(bottom), "annotlist:0", "markrect:0|100,100,80,60",
         "erase:0|90,130;190,130",
         QStringLiteral("annotmove:0|%1|%2,%3,%4,%5|%6,%7,%4,%5")
             .arg(line, lineBox[0], lineBox[1], lineBox[2], lineBox[3])
             .arg(lineBox[0].toDouble() + 50)
             .arg(lineBox[1].toDouble() - 100),
         "saveas:" + erased, "edit.undo", "edit.undo", "edit.undo", "saveas:" + undone},
        dir);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.out.toStdString() << r.run.err.toStdString();
    const QStringList after = r.lines("ANNOT");
    ASSERT_EQ(after.size(), 2) << r.run.out.toStdString();
    // The pencil mark was listed first and is now second, behind the line, but keeps its name and
    // type.
    EXPECT_EQ(after[1].section(QLatin1Char('|'), 0, 1), pencil + QStringLiteral("|15"));
    EXPECT_TRUE(r.lines("NOTE").contains(QStringLiteral("The eraser only erases pencil marks; none were touched.")))
        << r.run.out.toStdString();

    // Two strokes under the old name; the moved line; undo gives the one stroke back.
    const auto inkOf = [](const PdfJson& json, const QString& name) {
        // Finds a mark on the first page by its saved name, whatever its kind; it serves the moved
        // line too. If none matches, the result is an empty object.
        for (int i = 0; i < json.annots(0).size(); ++i) {
            const QJsonObject annot = json.annot(0, i);
            if (json.key(annot, "/NM") == QStringLiteral("u:") + name)
                return annot;
        }
        return QJsonObject();
    };
    QFile erasedFile(erased);
    ASSERT_TRUE(erasedFile.open(QIODevice::ReadOnly));
    const PdfJson json(erasedFile.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    // /InkList holds one array of points for each stroke, so a single mark cut in the middle has
    // two entries. It goes through resolve() before being counted.
    EXPECT_EQ(json.resolve(inkOf(json, pencil).value(QStringLiteral("/InkList"))).toArray().size(), 2);
    const QString moved = json.key(inkOf(json, line), "/Rect");
    // Strips the square brackets from the rectangle's text and splits out its four numbers.
    const QStringList rect = moved.mid(1).chopped(1).split(QLatin1Char(' '));
    ASSERT_EQ(rect.size(), 4) << moved.toStdString();
    // A PDF rectangle may name its corners in either order, so the smaller x is taken as the left
    // edge. The move was 50 points to the right.
    EXPECT_NEAR(std::min(rect[0].toDouble(), rect[2].toDouble()), lineBox[0].toDouble() + 50, 0.6);
    QFile undoneFile(undone);
    ASSERT_TRUE(undoneFile.open(QIODevice::ReadOnly));
    const PdfJson before(undoneFile.readAll());
    ASSERT_TRUE(before.checked) << before.report.toStdString();
    EXPECT_EQ(before.resolve(inkOf(before, pencil).value(QStringLiteral("/InkList"))).toArray().size(), 1);
}

} // namespace
