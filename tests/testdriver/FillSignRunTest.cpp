#include "FixtureBuilder.h"
#include "FormScripts.h"
#include "FormTestDocs.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Fill & Sign end to end: the real executable on a real X server (xvfb-run) writes text, today's
// date and every mark on a form, saves, and in a second run flattens the form and saves again;
// independent tools read both files.
namespace {

// Two numbers, their read-only total, and a sticky note that must outlive flattening.
Fixture::Doc formPage()
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    auto field = [](const char* name, const char* value, int top, const QByteArray& extra) {
        return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /V (" + value
               + ") /DA (/Helv 12 Tf 0 g) /F 4 /Rect [300 " + QByteArray::number(top - 24) + " 500 "
               + QByteArray::number(top) + "] " + extra + " >>";
    };
    // As forms written by many tools: the widgets carry values but no pictures of them yet.
    doc.formExtra = "/NeedAppearances true";
    doc.pages[0].texts = {{72, 700, QStringLiteral("Amount"), 14}, {72, 660, QStringLiteral("Extra"), 14},
                          {72, 620, QStringLiteral("Total"), 14}};
    doc.pages[0].annots = {
        field("amount", "17", 720, ""), field("extra", "25", 680, ""),
        field("total", "", 640,
              "/Ff 1 " + FormDocs::calculation("SUM", {"amount", "extra"})),
        "<< /Subtype /Text /NM (note-1) /Subj (Sticky Note) /Contents (Keep me) /F 4 /C [1 0.8 0.2] "
        "/Rect [540 740 560 760] >>",
    };
    return doc;
}

// In the window on the X server the page fills the view's width (about 1.955 pixels a point) with
// its top-left corner at (16.5, 14) of the view: a point of the page (top-left origin) as a
// step's pixel.
QString at(double x, double y)
{
    return QStringLiteral("%1,%2").arg(qRound(16.5 + x * 1.955)).arg(qRound(14 + y * 1.955));
}

using XvfbRun::annotDicts;
using XvfbRun::subject;

XvfbRun::Output runQuillmar(const QString& input, const QString& shot, const QStringList& steps, const QString& tmp)
{
    // Dates in the short format of the United States.
    return XvfbRun::run(input, shot, steps, tmp,
                        {{QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
                         {QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8")},
                         {QStringLiteral("USERNAME"), QStringLiteral("Filler")}});
}

TEST(FillSignRun, MarksAreSavedAndFlattenedIntoThePage)
{
    for (const char* tool : {"xvfb-run", "qpdf", "pdftoppm", "pdftotext"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("form.pdf"));
    ASSERT_TRUE(Fixture::write(formPage(), input));

    // The first run: the mode, the size, every mark, a text and the date; then a full save. The
    // all-tools panel is hidden first, so that the page takes the width the points were measured in.
    const QStringList steps = {
        "view.toolsPanel", "formbar", "fillsign.toolbar", "fillsize:14",
        "fill.check", "click:" + at(80, 200), "fill.cross", "click:" + at(120, 200),
        "fill.dot", "click:" + at(160, 200), "fill.circle", "click:" + at(200, 200),
        "fill.line", "click:" + at(260, 200),
        "fill.date", "click:" + at(320, 200),
        "fill.text", "click:" + at(80, 260), "editor", "type:Signed by Jane Roe", "commitfield",
        "annots", "save"};
    const XvfbRun::Output first = runQuillmar(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path());
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("FORMBAR<<This document contains interactive form fields.>>")))
        << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("EDITOR<<QLineEdit||>>"))) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(input))) << first.out.toStdString();

    // The listing: the seven Fill & Sign marks by the author, the note untouched.
    static const QRegularExpression line(QStringLiteral(
        "^annot: p1 type=(\\d+) subj=\"Fill & Sign\" ap=1 author=\"Filler\" text=\"([^\"]*)\" rect=(-?\\d+),(-?\\d+),"));
    QStringList texts;
    int marks = 0;
    for (const QString& text : first.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        ++marks;
        if (!m.captured(2).isEmpty())
            texts << m.captured(2);
    }
    EXPECT_EQ(marks, 7) << first.out.toStdString();
    const QString today = QLocale(QLocale::English, QLocale::UnitedStates).toString(QDate::currentDate(), QLocale::ShortFormat);
    EXPECT_TRUE(texts.contains(today)) << texts.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Signed by Jane Roe"))) << texts.join(QLatin1Char(',')).toStdString();

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    int fillSign = 0;
    for (const QJsonObject& dict : annotDicts(input)) {
        if (subject(dict) == QLatin1String("Fill & Sign")) {
            ++fillSign;
            EXPECT_TRUE(dict.contains(QStringLiteral("/AP")));
        }
    }
    EXPECT_EQ(fillSign, 7);

    const QString page = QStringLiteral(QM_TEST_OUTPUT "/fillsign-run");
    const QImage marked = XvfbRun::renderPage(input, QStringLiteral("fillsign-run"), 60);
    ASSERT_FALSE(marked.isNull());
    // The check mark's ink around its point, drawn by another renderer (60 dpi: 5/6 pixel a point).
    int dark = 0;
    for (int y = 200 * 5 / 6 - 6; y <= 200 * 5 / 6 + 6; ++y) {
        for (int x = 80 * 5 / 6 - 6; x <= 80 * 5 / 6 + 6; ++x)
            dark += qGray(marked.pixel(x, y)) < 128 ? 1 : 0;
    }
    EXPECT_GT(dark, 3);
    QFile::remove(page + QStringLiteral("-window.png"));
    QFile::copy(dir.filePath(QStringLiteral("shot.png")), page + QStringLiteral("-window.png"));

    // The second run: flatten (no question in a scripted run) and save.
    const XvfbRun::Output second =
        runQuillmar(input, dir.filePath(QStringLiteral("shot2.png")), {"forms.flatten", "save"}, tmp.path());
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    EXPECT_TRUE(second.out.contains(QStringLiteral("NOTE<<Flatten form>>"))) << second.out.toStdString();
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    const QString text = Witness::pdfToText(input);
    for (const char* expected : {"17", "25", "Signed by Jane Roe"})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
    const QJsonObject objects = Witness::qpdfObjectValues(input);
    for (auto it = objects.begin(); it != objects.end(); ++it)
        EXPECT_FALSE(it.value().toObject().contains(QStringLiteral("/AcroForm"))) << it.key().toStdString();
    QStringList left;
    for (const QJsonObject& dict : annotDicts(input))
        left << dict.value(QStringLiteral("/Subtype")).toString() + QLatin1Char(' ') + subject(dict);
    EXPECT_EQ(left, QStringList{"/Text Sticky Note"});
}

// A Fill & Sign text written by an earlier version or another program, without /NM, first in
// the page's array, and another nameless comment after it.
Fixture::Doc namelessText()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /FreeText /Subj (Fill & Sign) /T (Filler) /Contents (Jane) /DA (/Helv 12 Tf 0 0 0 rg) "
        "/Rect [100 600 160 618] /F 4 /BS << /W 0 >> >>",
        "<< /Subtype /Square /Rect [300 650 360 700] /Contents (Keep this box) /T (Bob) /C [1 0 0] >>",
    };
    return doc;
}

// Changing that text, undoing and redoing the change: the other comment stays, the text is there
// once with what was typed, and nothing carries a position as its name.
TEST(FillSignRun, ChangingATextWithoutANameTouchesNothingElse)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("text.pdf"));
    ASSERT_TRUE(Fixture::write(namelessText(), input));

    // The text's box spans (100..160, 174..192) in top-left page points.
    const QStringList steps = {"view.toolsPanel", "tool.select", "dblclick:" + at(130, 183), "editor", "type:Jane Roe",
                               "commitfield", "edit.undo", "annots", "edit.redo", "annots", "save"};
    const XvfbRun::Output run = runQuillmar(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path());
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("EDITOR<<QLineEdit|Jane|>>"))) << run.out.toStdString();
    QStringList listed;
    for (const QString& line : XvfbRun::linesWith(run.out, QStringLiteral("annot: "))) {
        static const QRegularExpression kind(QStringLiteral("subj=\"([^\"]*)\" .* text=\"([^\"]*)\""));
        const QRegularExpressionMatch m = kind.match(line);
        listed << m.captured(1) + QLatin1Char(':') + m.captured(2);
    }
    // After the undo, then after the redo.
    EXPECT_EQ(listed, (QStringList{":Keep this box", "Fill & Sign:Jane", ":Keep this box", "Fill & Sign:Jane Roe"}))
        << run.out.toStdString();

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(input, &report)) << report.toStdString();
    EXPECT_EQ(XvfbRun::readerComplaints(input), QString());
    QStringList saved;
    for (const QJsonObject& dict : XvfbRun::listedAnnotDicts(input)) {
        saved << dict.value(QStringLiteral("/Contents")).toString();
        EXPECT_FALSE(dict.value(QStringLiteral("/NM")).toString().startsWith(QLatin1String("u:#")));
    }
    saved.sort();
    EXPECT_EQ(saved, (QStringList{"u:Jane Roe", "u:Keep this box"}));
}

} // namespace
