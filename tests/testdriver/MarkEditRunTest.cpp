#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Changing marks end to end: the real executable on a real X server (xvfb-run) edits a note's
// text, moves a rectangle, resizes a stamp by its corner, nudges another program's stamp in place
// and highlights a selection with a note through the quick bar, undoing and redoing each; then
// saves, and independent tools read the file.
namespace {

// A line of text, and marks made by another program: a note, a rectangle and a stamp with its
// own appearance.
Fixture::Doc markedPage()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].texts = {{72, 700, QStringLiteral("Highlight this line with a note"), 20}};
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 100 50]", "0 0 1 RG 3 w 2 2 96 46 re S"}};
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [400 650 420 670] /NM (note1) /Contents (old note) /T (Other) /C [1 1 0] >>",
        "<< /Subtype /Square /Rect [72 450 132 500] /NM (box1) /C [0 0 1] /BS << /W 2 >> >>",
        "<< /Subtype /Stamp /Rect [450 420 550 470] /NM (theirs) /Name /Approved /AP << /N {{stream:0}} >> >>",
    };
    return doc;
}

// In the 1600 x 1000 window on the X server the page fills the view's width (about 1.955 pixels a
// point) with its top-left corner at (16.5, 14) of the view: a point of the page (top-left origin)
// as a step's pixel.
QString at(double x, double y)
{
    return QStringLiteral("%1,%2").arg(qRound(16.5 + x * 1.955)).arg(qRound(14 + y * 1.955));
}

QStringList steps()
{
    // Top-left page points: the note at (400..420, 122..142), the rectangle at (72..132,
    // 292..342), their stamp at (450..550, 322..372), the text line's middle near y 85.
    return {
        // The page coordinates above are those of a view without the all-tools panel.
        "view.toolsPanel",
        // The note's text.
        "nexttext:new note\\nsecond line", "dblclick:" + at(410, 132), "edit.undo", "edit.redo",
        // The rectangle 40 points to the right.
        "click:" + at(102, 317), "drag:" + at(102, 317) + "," + at(142, 317), "edit.undo", "edit.redo",
        // A stamp of ours, made larger by its bottom-right corner.
        "stamp:approved", "click:" + at(250, 240), "annots", "tool.select", "click:" + at(250, 240),
        "handle:4,40,20",
        "edit.undo", "edit.redo",
        // Their stamp, 10 points to the right in place.
        "click:" + at(500, 347), "key:Shift+Right", "edit.undo", "edit.redo",
        // The quick bar over a selection.
        "quickshown", "drag:" + at(74, 85) + "," + at(300, 85), "quickshown", "nexttext:Worth a look",
        "quick:note", "quickshown", "edit.undo", "edit.redo",
        "annots", "save"};
}

QJsonObject byName(const QList<QJsonObject>& dicts, const QString& name)
{
    for (const QJsonObject& dict : dicts)
        if (dict.value(QStringLiteral("/NM")).toString() == QStringLiteral("u:") + name)
            return dict;
    return {};
}

QList<double> numbers(const QJsonValue& value)
{
    QList<double> list;
    for (const QJsonValue& n : value.toArray())
        list << n.toDouble();
    return list;
}

// The data of the normal appearance stream of an annotation, through the objects of the file.
QString appearanceData(const QString& path, const QJsonObject& dict)
{
    const QJsonObject objects = Witness::qpdfObjects(path);
    const QString ref = dict.value(QStringLiteral("/AP")).toObject().value(QStringLiteral("/N")).toString();
    return QJsonDocument(objects.value(QStringLiteral("obj:") + ref).toObject().value(QStringLiteral("stream")).toObject())
        .toJson(QJsonDocument::Compact);
}

TEST(MarkEditRun, EditedMovedResizedNudgedAndQuickMarksReachTheSavedFile)
{
    if (const QString tool = XvfbRun::missingTool({"xvfb-run", "qpdf"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString original = dir.filePath(QStringLiteral("original.pdf"));
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(markedPage(), input));
    ASSERT_TRUE(QFile::copy(input, original));

    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps(), tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                                              {QStringLiteral("USERNAME"), QStringLiteral("Reviewer")}});
    const QString& out = run.out;
    ASSERT_EQ(run.exitCode, 0) << out.toStdString() << run.err.toStdString();
    for (const char* said : {"NOTE<<Edit comment>>", "NOTE<<Move comment>>", "NOTE<<Resize comment>>",
                             "NOTE<<Highlight text with a note>>"})
        EXPECT_TRUE(out.contains(QLatin1String(said))) << said << "\n" << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("NOTE<<Move comment>>")), 2) << "the rectangle and their stamp";
    // Hidden before the selection, shown after it, hidden once its action ran.
    const int shown = int(out.indexOf(QStringLiteral("quick bar: shown")));
    EXPECT_GT(shown, int(out.indexOf(QStringLiteral("quick bar: hidden"))));
    EXPECT_GT(int(out.lastIndexOf(QStringLiteral("quick bar: hidden"))), shown);
    EXPECT_FALSE(out.contains(QStringLiteral("didn't work"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(input))) << out.toStdString();

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    const QList<QJsonObject> before = XvfbRun::annotDicts(original);
    const QList<QJsonObject> after = XvfbRun::annotDicts(input);

    const QJsonObject note = byName(after, QStringLiteral("note1"));
    EXPECT_EQ(note.value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:new note\nsecond line"))
        << QJsonDocument(note).toJson().toStdString();

    const QList<double> box = numbers(byName(after, QStringLiteral("box1")).value(QStringLiteral("/Rect")));
    ASSERT_EQ(box.size(), 4);
    EXPECT_NEAR(box.at(0), 112, 2) << "40 points to the right";
    EXPECT_NEAR(box.at(2), 172, 2);
    EXPECT_NEAR(box.at(1), 450, 2);

    const QJsonObject theirs = byName(after, QStringLiteral("theirs"));
    const QList<double> stamp = numbers(theirs.value(QStringLiteral("/Rect")));
    ASSERT_EQ(stamp.size(), 4);
    EXPECT_NEAR(stamp.at(0), 460, 0.5) << "Shift+Right moves 10 points";
    EXPECT_NEAR(stamp.at(1), 420, 0.5);
    EXPECT_EQ(appearanceData(input, theirs), appearanceData(original, byName(before, QStringLiteral("theirs"))))
        << "moved in place, its appearance untouched";

    // Our stamp as listed right after it was placed and at the end: its corner was dragged 40
    // by 20 pixels (about 20 by 10 points).
    static const QRegularExpression stampLine(
        QStringLiteral("^annot: p1 type=13 subj=\"Stamp\" .* rect=(-?\\d+),(-?\\d+),(\\d+),(\\d+)$"),
        QRegularExpression::MultilineOption);
    QList<QSize> stampSizes;
    for (auto it = stampLine.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        stampSizes << QSize(m.captured(3).toInt(), m.captured(4).toInt());
    }
    ASSERT_EQ(stampSizes.size(), 2) << out.toStdString();
    EXPECT_GE(stampSizes.last().width(), stampSizes.first().width() + 10);
    EXPECT_GT(stampSizes.last().height(), stampSizes.first().height());

    bool highlighted = false;
    for (const QJsonObject& dict : after) {
        if (dict.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Highlight"))
            highlighted = dict.value(QStringLiteral("/Contents")).toString() == QLatin1String("u:Worth a look");
    }
    EXPECT_TRUE(highlighted);

    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString shot = QStringLiteral(QM_TEST_OUTPUT "/mark-edit-run-window.png");
    QFile::remove(shot);
    QFile::copy(dir.filePath(QStringLiteral("shot.png")), shot);
}

} // namespace
