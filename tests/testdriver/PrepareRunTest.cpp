#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Prepare a form end to end: the real executable on a real X server draws one field with each
// field tool, moves and resizes one with the mouse, duplicates it and saves; qpdf and pdftoppm
// read the file.
namespace {

// In the window on the X server the page fills the view's width (about 1.955 pixels a point)
// with its top-left corner at (16.5, 14) of the view: a point of the page (top-left origin) as
// a step's pixel.
QString at(double x, double y)
{
    return QStringLiteral("%1,%2").arg(qRound(16.5 + x * 1.955)).arg(qRound(14 + y * 1.955));
}

// The pixel of page point (x, y) moved by (dx, dy) pixels.
QString shifted(double x, double y, int dx, int dy)
{
    return QStringLiteral("%1,%2").arg(qRound(16.5 + x * 1.955) + dx).arg(qRound(14 + y * 1.955) + dy);
}

// The saved fields by name: the /Rect of their (first) widget, as [x0, y0, x1, y1] in PDF space.
QHash<QString, QJsonArray> savedFields(const QString& path)
{
    QHash<QString, QJsonArray> fields;
    for (const QJsonObject& dict : XvfbRun::annotDicts(path)) {
        if (dict.value(QStringLiteral("/Subtype")).toString() != QLatin1String("/Widget"))
            continue;
        QString name = dict.value(QStringLiteral("/T")).toString().mid(2);
        if (name.isEmpty())
            name = QStringLiteral("(kid)");
        if (!fields.contains(name))
            fields.insert(name, dict.value(QStringLiteral("/Rect")).toArray());
    }
    return fields;
}

// Each picture is at least `minWidth` pixels wide; a copy stays in the test output folder for a
// person to look at.
void keepPictures(const QStringList& pictures, int minWidth)
{
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    for (const QString& picture : pictures) {
        EXPECT_GE(QImage(picture).width(), minWidth) << picture.toStdString();
        const QString kept = QStringLiteral(QM_TEST_OUTPUT "/prepare-run-") + QFileInfo(picture).fileName();
        QFile::remove(kept);
        QFile::copy(picture, kept);
    }
}

// The JavaScript of one trigger ("/F", "/K" …) of an /AA dictionary as qpdf --json shows it.
QString script(const QJsonObject& aa, const char* trigger)
{
    return aa.value(QLatin1String(trigger)).toObject().value(QStringLiteral("/JS")).toString().mid(2);
}

} // namespace

TEST(PrepareRun, EveryToolDrawsAFieldThatOtherProgramsRead)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdftoppm"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("form.pdf"));
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Tx /T (Name) /DA (/Helv 10 Tf 0 g) /F 4 "
                           "/Rect [300 740 450 760] >>"};
    ASSERT_TRUE(Fixture::write(doc, input));

    const QStringList steps = {
        "view.toolsPanel", "prepare.toolbar",
        "field.text", "click:" + at(72, 100),
        "field.check", "click:" + at(72, 160),
        "field.radio", "click:" + at(120, 160),
        "field.dropdown", "click:" + at(72, 200),
        "field.list", "click:" + at(72, 240),
        "field.button", "click:" + at(72, 320),
        "field.signature", "click:" + at(300, 100),
        "field.date", "click:" + at(300, 160),
        "field.image", "click:" + at(300, 200),
        "field.barcode", "click:" + at(300, 320),
        // Text1 (150 x 20 at 72, 100) dragged by its middle 40 pixels (about 20 points) right, then
        // its bottom-right handle 20 and 10 pixels out.
        "fieldclick:Text1", "drag:" + at(147, 110) + "," + shifted(147, 110, 40, 0), "selected",
        "drag:" + at(72 + 40 / 1.955 + 150, 120) + "," + shifted(72 + 40 / 1.955 + 150, 120, 20, 10),
        "prepare.duplicate", "selected", "prepfields", "save"};
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const XvfbRun::Output run = XvfbRun::run(input, shot, steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // The selection names widgets by page and index; the listing of the definitions names them.
    const auto widgetName = [&run](const QString& item) {
        const QString prefix = QStringLiteral("PREP<<") + QString(item).replace(u':', u'|') + u'|';
        for (const QString& line : XvfbRun::linesWith(run.out, QStringLiteral("PREP<<"))) {
            if (line.startsWith(prefix))
                return line.section(u'|', 4, 4);
        }
        return QString();
    };
    const QStringList selections = XvfbRun::linesWith(run.out, QStringLiteral("SELECTED<<"));
    ASSERT_EQ(selections.size(), 2) << run.out.toStdString();
    EXPECT_EQ(selections.first(), QStringLiteral("SELECTED<<0:1>>"));
    EXPECT_EQ(widgetName(QStringLiteral("0:1")), QStringLiteral("Text1")) << run.out.toStdString();
    // The copy of Text1 is Text2, selected after the duplication.
    const QString copy = selections.last().mid(10).chopped(2);
    EXPECT_EQ(widgetName(copy), QStringLiteral("Text2")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(input))) << run.out.toStdString();

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    const QHash<QString, QJsonArray> fields = savedFields(input);
    for (const char* name : {"Name", "Text1", "Text2", "Check Box1", "Dropdown1", "List Box1", "Button1", "Signature1",
                             "Date1", "Image1", "Barcode1"}) {
        EXPECT_TRUE(fields.contains(QLatin1String(name))) << name;
        EXPECT_EQ(fields.value(QLatin1String(name)).size(), 4) << name;
    }
    // The radio button's widget is a kid of field Group1.
    EXPECT_TRUE(fields.contains(QStringLiteral("(kid)")));
    bool group = false;
    for (const QJsonValue& value : Witness::qpdfObjectValues(input))
        group = group || value.toObject().value(QStringLiteral("/T")).toString() == QLatin1String("u:Group1");
    EXPECT_TRUE(group);

    // Text1 was drawn 150 x 20 at (72, 100), moved about 20 points right and made about 10 points
    // wider and 5 higher; its copy sits 12 points right and down of it.
    const QJsonArray text1 = fields.value(QStringLiteral("Text1"));
    ASSERT_EQ(text1.size(), 4);
    const double x0 = text1.at(0).toDouble(), y0 = text1.at(1).toDouble();
    const double x1 = text1.at(2).toDouble(), y1 = text1.at(3).toDouble();
    EXPECT_NEAR(x0, 92.5, 3);
    EXPECT_NEAR(792 - y1, 100, 3);
    EXPECT_NEAR(x1 - x0, 160, 3);
    EXPECT_NEAR(y1 - y0, 25, 3);
    const QJsonArray text2 = fields.value(QStringLiteral("Text2"));
    ASSERT_EQ(text2.size(), 4);
    EXPECT_NEAR(text2.at(0).toDouble(), x0 + 12, 0.1);
    EXPECT_NEAR(text2.at(3).toDouble(), y1 - 12, 0.1);

    // Another renderer draws the fields: ink inside the boxes of the text, list and button.
    const QImage page = XvfbRun::renderPage(input, QStringLiteral("prepare-run"), 72);
    ASSERT_FALSE(page.isNull());
    const auto inkIn = [&](const QJsonArray& r) {
        int ink = 0;
        for (int y = int(792 - r.at(3).toDouble()); y <= int(792 - r.at(1).toDouble()); ++y) {
            for (int x = int(r.at(0).toDouble()); x <= int(r.at(2).toDouble()); ++x)
                ink += qGray(page.pixel(x, y)) < 200 ? 1 : 0;
        }
        return ink;
    };
    for (const char* name : {"Text1", "List Box1", "Button1", "Check Box1"})
        EXPECT_GT(inkIn(fields.value(QLatin1String(name))), 10) << name;

    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/prepare-run-window.png"));
    QFile::copy(shot, QStringLiteral(QM_TEST_OUTPUT "/prepare-run-window.png"));
}

// Field properties end to end: the real executable pictures the properties dialog, refuses a
// name another field carries, writes a field's format, range check, calculation and look and a
// dropdown's items, and opens the dialog through its command; qpdf reads the saved file.
TEST(PrepareRun, FieldPropertiesReachTheFileAsStandardScripts)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("form.pdf"));
    Fixture::Doc doc = Fixture::numberedPages(1);
    const QByteArray text = "/FT /Tx /DA (/Helv 10 Tf 0 g) /F 4 ";
    doc.pages[0].annots = {
        "<< /Subtype /Widget /T (A) " + text + "/Rect [50 700 200 720] >>",
        "<< /Subtype /Widget /T (B) " + text + "/Rect [50 660 200 680] >>",
        // A focus trigger of another program's making, which the edit must keep.
        "<< /Subtype /Widget /T (Total) " + text
            + "/Rect [50 620 200 640] /AA << /Fo << /S /JavaScript /JS (app.alert\\(1\\);) >> >> >>",
        "<< /Subtype /Widget /T (Pick) /FT /Ch /Ff 131072 /Opt [(x)] /DA (/Helv 10 Tf 0 g) /F 4 "
        "/Rect [50 580 200 600] >>"};
    ASSERT_TRUE(Fixture::write(doc, input));

    const QString general = dir.filePath(QStringLiteral("props-general.png"));
    const QString format = dir.filePath(QStringLiteral("props-format.png"));
    const QStringList steps = {
        "prepare.toolbar", "fieldselect:Total", "propshot:" + general, "propshot:" + format + "|Format",
        "fieldprops:name=A;tooltip=dropped",
        "fieldprops:tooltip=Sum of A and B;format=number:2,0,0,\u20ac,1;validate=range:0,1000;calc=SUM:A|B;"
        "fontsize=12;border=#0000ff;fill=#ffffcc;borderwidth=2;borderstyle=D",
        // The dialog through its command, taken as it stands: nothing may change.
        "prepare.properties", "selected", "prepfields",
        "fieldselect:Pick", "fieldprops:options=Red|Green|Blue;default=Green", "save"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Another field is already called \u201cA\u201d.")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("SELECTED<<0:2>>"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("PREP<<0|2|"))
                && XvfbRun::linesWith(run.out, QStringLiteral("PREP<<0|2|")).first().section(u'|', 4, 4)
                       == QLatin1String("Total"))
        << run.out.toStdString();
    keepPictures({general, format}, 400);

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    QJsonObject total;
    QJsonObject pick;
    for (const QJsonObject& dict : XvfbRun::annotDicts(input)) {
        if (dict.value(QStringLiteral("/T")).toString() == QLatin1String("u:Total"))
            total = dict;
        if (dict.value(QStringLiteral("/T")).toString() == QLatin1String("u:Pick"))
            pick = dict;
    }
    ASSERT_FALSE(total.isEmpty());
    EXPECT_EQ(total.value(QStringLiteral("/TU")).toString(), QStringLiteral("u:Sum of A and B"));
    const QJsonObject aa = total.value(QStringLiteral("/AA")).toObject();
    const auto js = [&aa](const char* trigger) { return script(aa, trigger); };
    EXPECT_EQ(js("/F"), QStringLiteral("AFNumber_Format(2, 0, 0, 0, \"\u20ac\", true);"));
    EXPECT_EQ(js("/K"), QStringLiteral("AFNumber_Keystroke(2, 0, 0, 0, \"\u20ac\", true);"));
    EXPECT_EQ(js("/V"), QStringLiteral("AFRange_Validate(true, 0, true, 1000);"));
    EXPECT_EQ(js("/C"), QStringLiteral("AFSimple_Calculate(\"SUM\", new Array (\"A\", \"B\"));"));
    EXPECT_EQ(js("/Fo"), QStringLiteral("app.alert(1);"));
    EXPECT_EQ(aa.keys(), (QStringList{"/C", "/F", "/Fo", "/K", "/V"}));
    EXPECT_TRUE(total.value(QStringLiteral("/DA")).toString().contains(QRegularExpression(QStringLiteral(" 12(\\.0+)? Tf"))))
        << total.value(QStringLiteral("/DA")).toString().toStdString();
    const QJsonObject mk = total.value(QStringLiteral("/MK")).toObject();
    EXPECT_EQ(mk.value(QStringLiteral("/BC")).toArray(), (QJsonArray{0, 0, 1}));
    EXPECT_EQ(mk.value(QStringLiteral("/BG")).toArray().size(), 3);
    const QJsonObject bs = total.value(QStringLiteral("/BS")).toObject();
    EXPECT_EQ(bs.value(QStringLiteral("/W")).toDouble(), 2);
    EXPECT_EQ(bs.value(QStringLiteral("/S")).toString(), QStringLiteral("/D"));

    ASSERT_FALSE(pick.isEmpty());
    const QJsonArray opt = pick.value(QStringLiteral("/Opt")).toArray();
    QStringList items;
    for (const QJsonValue& item : opt)
        items << (item.isArray() ? item.toArray().at(1).toString() : item.toString()).mid(2);
    EXPECT_EQ(items, (QStringList{"Red", "Green", "Blue"}));
    EXPECT_EQ(pick.value(QStringLiteral("/DV")).toString(), QStringLiteral("u:Green"));
}

// Preparing a flat form end to end: the real executable draws a text field, a check box and a
// radio pair, renames and formats them, aligns them, sets the tab order, pictures the properties
// dialog's Format tab and the tab-order dialog, and saves; qpdf reads the file.
TEST(PrepareRun, DrawsFormatsAlignsAndOrdersFieldsOnAFlatForm)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("flat.pdf"));
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(1), input));

    const QString props = dir.filePath(QStringLiteral("props-format.png"));
    const QString order = dir.filePath(QStringLiteral("tab-order.png"));
    const QStringList steps = {
        "prepare.toolbar", "prepfields", "selected",
        // Widgets 0 to 3 of the page: the text field, the check box, two buttons of one group
        // (the second joins the first, which is selected after it is drawn).
        "fieldrect:field.text|0|72,100,150,20", "fieldrect:field.check|0|300,106,14,14",
        "fieldrect:field.radio|0|72,160,14,14", "fieldrect:field.radio|0|130,170,14,14",
        "fieldselect:Text1", "fieldprops:name=Amount;format=number:2,0,0,\u20ac,1;validate=x:,100",
        "fieldselect:Check Box1", "fieldprops:name=Agree;export=On",
        "fieldselect:Amount,Agree", "align:top", "selected",
        "fieldselect:Group1,Group1#1", "align:left", "selected",
        "taborder:1,0,3,2",
        "fieldselect:Amount", "propshot:" + props + "|Format", "tabshot:" + order,
        "prepfields", "save"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const std::string out = run.out.toStdString();

    // Each step said what it did; the two bad boxes drew nothing.
    EXPECT_EQ(XvfbRun::linesWith(run.out, QStringLiteral("NOTE<<Add field>>")).size(), 4) << out;
    EXPECT_EQ(XvfbRun::linesWith(run.out, QStringLiteral("NOTE<<Change field properties>>")).size(), 2) << out;
    EXPECT_EQ(XvfbRun::linesWith(run.out, QStringLiteral("NOTE<<Align fields>>")).size(), 2) << out;
    EXPECT_EQ(XvfbRun::linesWith(run.out, QStringLiteral("NOTE<<Tab order>>")).size(), 1) << out;
    EXPECT_EQ(XvfbRun::linesWith(run.out, QStringLiteral("SELECTED<<")),
              (QStringList{"SELECTED<<>>", "SELECTED<<0:0 0:1>>", "SELECTED<<0:2 0:3>>"}))
        << out;
    // No line before the first field; afterwards one per widget, in the new tab order.
    const QStringList prep = XvfbRun::linesWith(run.out, QStringLiteral("PREP<<"));
    ASSERT_EQ(prep.size(), 4) << out;
    EXPECT_EQ(prep.at(0), QStringLiteral("PREP<<0|0|2||Agree|300,100,14,14|||>>"));
    EXPECT_TRUE(prep.at(1).startsWith(QStringLiteral("PREP<<0|1|6||Amount|72,100,150,20|AFNumber_Format(2, 0, 0, 0, "
                                                      "\"\u20ac\", true);|AFRange_Validate(false, 0, true, 100);|")))
        << prep.at(1).toStdString();
    EXPECT_EQ(prep.at(2), QStringLiteral("PREP<<0|2|3||Group1|72,170,14,14|||>>"));
    EXPECT_EQ(prep.at(3), QStringLiteral("PREP<<0|3|3||Group1|72,160,14,14|||>>"));

    keepPictures({props, order}, 300);

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    // The page's /Annots in the new order, without /Tabs; each widget's /Rect and scripts.
    const QJsonObject objects = Witness::qpdfObjectValues(input);
    QJsonArray annots;
    for (const QJsonValue& value : objects) {
        const QJsonObject dict = value.toObject();
        if (dict.value(QStringLiteral("/Type")).toString() != QLatin1String("/Page"))
            continue;
        annots = dict.value(QStringLiteral("/Annots")).toArray();
        EXPECT_FALSE(dict.contains(QStringLiteral("/Tabs")));
    }
    ASSERT_EQ(annots.size(), 4);
    QStringList names;
    QList<QJsonArray> rects;
    QJsonObject amount;
    for (const QJsonValue& ref : annots) {
        const QJsonObject widget = objects.value(QStringLiteral("obj:") + ref.toString()).toObject();
        const QString title = widget.value(QStringLiteral("/T")).toString();
        names << (title.isEmpty() ? QStringLiteral("(kid)") : title.mid(2));
        rects << widget.value(QStringLiteral("/Rect")).toArray();
        if (title == QLatin1String("u:Amount"))
            amount = widget;
    }
    EXPECT_EQ(names, (QStringList{"Agree", "Amount", "(kid)", "(kid)"}));
    // Agree's top was aligned to Amount's (792 - 100), the second radio's left to the first's.
    const QList<QList<double>> expected = {{300, 678, 314, 692}, {72, 672, 222, 692}, {72, 608, 86, 622}, {72, 618, 86, 632}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(rects.at(i).size(), 4) << i;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(rects.at(i).at(k).toDouble(), expected.at(i).at(k), 0.01) << i << " " << k;
    }
    const QJsonObject aa = amount.value(QStringLiteral("/AA")).toObject();
    const auto js = [&aa](const char* trigger) { return script(aa, trigger); };
    EXPECT_EQ(js("/F"), QStringLiteral("AFNumber_Format(2, 0, 0, 0, \"\u20ac\", true);"));
    EXPECT_EQ(js("/V"), QStringLiteral("AFRange_Validate(false, 0, true, 100);"));
}
