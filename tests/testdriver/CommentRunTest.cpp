#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Commenting end to end: the real executable on a real X server (xvfb-run) places one mark of
// every comment tool through the script steps, lists them and saves; independent tools read the
// saved file.
namespace {

// Five lines of text in 20-point Helvetica, baselines 40 points apart from the top of the page.
Fixture::Doc textPage()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].texts = {{72, 700, QStringLiteral("Highlight this line of the page"), 20},
                          {72, 660, QStringLiteral("Underline this line of the page"), 20},
                          {72, 620, QStringLiteral("Strike this line of the page out"), 20},
                          {72, 580, QStringLiteral("Insert something into this line"), 20},
                          {72, 540, QStringLiteral("Replace these words with others"), 20}};
    return doc;
}

// In the 1600 x 1000 window on the X server the page fills the view's width (about 1.955 pixels a
// point) with its top-left corner at (16.5, 14) of the view: a point of the page (top-left origin)
// as a step's pixel. The view shows the page down to about 400 points.
QString at(double x, double y)
{
    return QStringLiteral("%1,%2").arg(qRound(16.5 + x * 1.955)).arg(qRound(14 + y * 1.955));
}

QStringList steps(const QString& dir)
{
    // The text lines' baselines lie at 92, 132, 172, 212 and 252 points from the top; each line's
    // middle 7 points above. Everything else goes right of the text or below it. The all-tools
    // panel is hidden first, so that the page takes the width these points were measured in.
    return {
        "view.toolsPanel",
        "mark.note", "nexttext:Check this", "click:" + at(420, 60),
        "mark.highlight", "drag:" + at(74, 85) + "," + at(300, 85),
        "mark.underline", "drag:" + at(74, 125) + "," + at(300, 125),
        "mark.strikeout", "drag:" + at(74, 165) + "," + at(300, 165),
        "mark.insertText", "nexttext:inserted", "click:" + at(150, 205),
        "mark.replaceText", "nexttext:better words", "drag:" + at(74, 245) + "," + at(220, 245),
        "mark.textBox", "nexttext:A text box\\nof two lines", "drag:" + at(420, 80) + "," + at(600, 120),
        "mark.callout", "nexttext:Callout text", "drag:" + at(400, 140) + "," + at(440, 135),
        "mark.rectangle", "drag:" + at(72, 280) + "," + at(120, 330),
        "mark.oval", "drag:" + at(130, 280) + "," + at(180, 330),
        "mark.line", "drag:" + at(190, 280) + "," + at(240, 330),
        "mark.arrow", "drag:" + at(250, 280) + "," + at(300, 330),
        "mark.polygon", "click:" + at(310, 280), "click:" + at(360, 280), "dblclick:" + at(335, 330),
        "mark.cloud", "click:" + at(370, 280), "click:" + at(430, 280), "dblclick:" + at(400, 335),
        "mark.pencil", "color:#1e8e4a",
        "stroke:" + at(440, 285) + ";" + at(460, 310) + ";" + at(480, 285) + ";" + at(500, 310),
        "stamp:approved", "click:" + at(515, 190),
        "stamp:dynReviewed", "click:" + at(505, 245),
        "stamp:custom:" + dir + "/logo.png", "click:" + at(560, 310),
        "mark.attachFile", "nextpaths:" + dir + "/notes.txt", "click:" + at(590, 60),
        "annots", "save"};
}

using XvfbRun::annotDicts;
using XvfbRun::subject;

TEST(CommentRun, EveryToolPlacesAMarkThatOtherProgramsRead)
{
    for (const char* tool : {"xvfb-run", "qpdf", "pdftoppm"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(textPage(), input));
    QImage logo(80, 40, QImage::Format_RGB32);
    logo.fill(QColor(30, 142, 74));
    ASSERT_TRUE(logo.save(dir.filePath(QStringLiteral("logo.png"))));
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("attached notes\n") > 0);
    notes.close();

    const XvfbRun::Output run =
        XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps(dir.path()), tmp.path(),
                     {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                      {QStringLiteral("USERNAME"), QStringLiteral("Reviewer")}});
    const QString& out = run.out;
    ASSERT_EQ(run.exitCode, 0) << out.toStdString() << run.err.toStdString();

    // The listing: every type and subject, each by the author.
    static const QRegularExpression line(
        QStringLiteral("^annot: p1 type=(\\d+) subj=\"([^\"]*)\" ap=1 author=\"Reviewer\" text=\"([^\"]*)\" "
                       "rect=(-?\\d+),(-?\\d+),(\\d+),(\\d+)$"));
    QStringList listed;
    QHash<QString, QRect> rects;   // by subject, the last of each
    QString count;
    for (const QString& text : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (text.startsWith(QLatin1String("annots: ")))
            count = text;
        if (!text.startsWith(QLatin1String("annot: ")))
            continue;
        const QRegularExpressionMatch m = line.match(text);
        EXPECT_TRUE(m.hasMatch()) << text.toStdString();
        listed << m.captured(1) + QLatin1Char(' ') + m.captured(2);
        rects.insert(m.captured(2), QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                                          m.captured(7).toInt()));
    }
    // The text marks sit on the lines they were swept over: line n spans about 72 + 40 (n - 1)
    // to 97 + 40 (n - 1) points from the top.
    const struct {
        const char* subject;
        int line;
    } onLines[] = {{"Highlight", 1}, {"Underline", 2}, {"Strikethrough", 3}, {"Inserted Text", 4}};
    for (const auto& mark : onLines) {
        const QRect r = rects.value(QLatin1String(mark.subject));
        const int middle = r.center().y();
        EXPECT_GT(middle, 62 + 40 * (mark.line - 1)) << mark.subject;
        EXPECT_LT(middle, 107 + 40 * (mark.line - 1)) << mark.subject;
    }
    const QStringList expected = {
        // Carets, lines and polygons are kept under a carrier subtype until the file is saved.
        "1 Sticky Note",     "9 Highlight",     "10 Underline",     "12 Strikethrough", "1 Inserted Text",
        "1 Replace Text",    "12 Replace Text", "3 Text Box",       "3 Callout",        "5 Rectangle",
        "6 Oval",            "15 Line",         "15 Arrow",         "15 Polygon",       "15 Cloud",
        "15 Pencil",         "13 Stamp",        "13 Dynamic Stamp", "13 Custom Stamp",  "17 File Attachment"};
    EXPECT_EQ(listed, expected) << out.toStdString();
    EXPECT_EQ(count, QStringLiteral("annots: %1").arg(expected.size()));
    EXPECT_TRUE(out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(input))) << out.toStdString();

    // The saved file: sound, and real comments of every kind.
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    QSet<QString> kinds;
    QString caretName;
    for (const QJsonObject& dict : annotDicts(input)) {
        const QString type = dict.value(QStringLiteral("/Subtype")).toString();
        const QString subj = subject(dict);
        kinds << type + QLatin1Char(' ') + subj;
        if (subj == QLatin1String("Arrow")) {
            EXPECT_EQ(type, QStringLiteral("/Line"));
            EXPECT_TRUE(dict.contains(QStringLiteral("/LE")));
        }
        if (subj == QLatin1String("Cloud")) {
            EXPECT_EQ(type, QStringLiteral("/Polygon"));
            EXPECT_TRUE(dict.contains(QStringLiteral("/BE")));
        }
        if (type == QLatin1String("/Caret") && subj == QLatin1String("Replace Text"))
            caretName = dict.value(QStringLiteral("/NM")).toString();
        if (type == QLatin1String("/FileAttachment")) {
            const QJsonObject fs = Witness::qpdfObjectValues(input)
                                       .value(QStringLiteral("obj:") + dict.value(QStringLiteral("/FS")).toString())
                                       .toObject();
            const QJsonObject spec = fs.isEmpty() ? dict.value(QStringLiteral("/FS")).toObject() : fs;
            EXPECT_TRUE(spec.contains(QStringLiteral("/EF"))) << QJsonDocument(dict).toJson().toStdString();
        }
    }
    for (const char* kind : {"/Caret Inserted Text", "/Caret Replace Text", "/Line Line", "/Line Arrow",
                             "/Polygon Polygon", "/Polygon Cloud", "/Ink Pencil", "/FreeText Text Box",
                             "/FreeText Callout", "/Stamp Custom Stamp", "/FileAttachment File Attachment"})
        EXPECT_TRUE(kinds.contains(QLatin1String(kind))) << kind;
    ASSERT_FALSE(caretName.isEmpty());
    int grouped = 0;
    for (const QJsonObject& dict : annotDicts(input)) {
        if (dict.contains(QStringLiteral("/IRT"))) {
            EXPECT_EQ(dict.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/StrikeOut"));
            EXPECT_EQ(dict.value(QStringLiteral("/RT")).toString(), QStringLiteral("/Group"));
            ++grouped;
        }
    }
    EXPECT_EQ(grouped, 1);

    // The page as another renderer draws it, for a person to look at.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString page = QStringLiteral(QM_TEST_OUTPUT "/comment-run");
    const Witness::Run rendered = Witness::run(
        QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-png"),
                                     QStringLiteral("-singlefile"), input, page});
    EXPECT_EQ(rendered.exitCode, 0) << rendered.output.toStdString();
    EXPECT_FALSE(QImage(page + QStringLiteral(".png")).isNull());
    QFile::remove(page + QStringLiteral("-window.png"));
    QFile::copy(dir.filePath(QStringLiteral("shot.png")), page + QStringLiteral("-window.png"));
}

} // namespace
