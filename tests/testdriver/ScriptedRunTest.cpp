/*
 * Starts the real executable as a child process, hands it a PDF and a list of step strings as
 * arguments, and judges the run by exit code, printed lines and written files. A table holds one
 * scenario per entry, and one parameterized test turns an entry into fixture files, a process and
 * checks. Results are read back through Witness helpers and tools such as qpdf and pdftotext.
 * Input and side files must exist before the process starts, and its output files are read after
 * finish() returns. Three separate tests cover saved attachments, output that arrives while the
 * run goes on, and a run on an X server.
 */
#include "FixtureBuilder.h"
#include "FlatForm.h"
#include "Printing.h"
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// Scripted runs of the real executable, each a whole road a person would take, checked by what
// the run prints and by independent tools reading the files it wrote.
namespace {

// What a finished child process left behind. The default code of -1 stands for a run that never
// ended normally, and since the tests here expect 0 or 4 it can't pass for a result they want.
struct Outcome {
    int code = -1;
    QStringList lines;   // standard output
    QString err;
};

// Starts from the caller's environment, so the tools and libraries found there stay reachable,
// then pins what would make runs differ between machines. The private TMPDIR also lets a test look
// for files the program puts in its temporary folder. The framed variable is removed so that a
// value set in the calling shell can't leak into the run.
QProcessEnvironment runEnvironment(const QString& tmp)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("QUILLMAR_TEST_FRAMED"));
    return env;
}

// Waits up to two minutes for a process that was already started, then gathers its result. A
// timeout and a failed start both end in the default Outcome: code -1, no lines, empty error text.
// Call it once per process and while the process has not yet been seen to finish, because
// waitForFinished() also returns false for one that is already done.
Outcome finish(QProcess& process)
{
    Outcome r;
    if (!process.waitForFinished(120000)) {
        // The second wait lets the killed child go away before the QProcess is destroyed by the
        // caller.
        process.kill();
        process.waitForFinished();
        return r;
    }
    // After a crash exitCode() means nothing, so a crash is folded into -1.
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Skipping empty parts drops the piece after the last newline, and blank lines with it, so an
    // expected list can't contain an empty line.
    r.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// Each expected entry pairs the number written on a page with its rotation, in page order: {{1,
// 90}, {4, 0}} means the page marked 1 comes first, turned by 90 degrees, followed by the page
// marked 4, upright.
void expectSavedFile(const QString& path, const QList<Witness::NumberedPage>& pages)
{
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    EXPECT_EQ(Witness::numberedPages(path), pages);
}

// `count` letter pages, page i showing "<word> i+1"; encrypted when `password` is given.
void writeWords(const QString& path, const char* word, int count, const char* password = "")
{
    Fixture::Doc doc = Fixture::numberedPages(count);
    for (int i = 0; i < count; ++i)
        doc.pages[i].texts[0].text = QStringLiteral("%1 %2").arg(QLatin1String(word)).arg(i + 1);
    doc.userPassword = QString::fromLatin1(password);
    // A failing ASSERT returns from this helper only. The test is marked as failed, but the caller
    // carries on and may start the run without the file.
    ASSERT_TRUE(Fixture::write(doc, path));
}

// A written file that qpdf finds sound, with pdfinfo's page count and pdftotext's page texts.
void expectSavedTexts(const QString& path, const QStringList& texts)
{
    // The report is filled by the check and printed only on failure. Counting pages apart from
    // reading their texts shows whether a mismatch lies in the number of pages or in what stands
    // on them.
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")).toInt(), texts.size());
    EXPECT_EQ(Witness::pageTexts(path), texts);
}

// A flat form: a box labelled "Name:", a check box labelled "I agree" and a line labelled "Date:".
Fixture::Doc flatForm()
{
    // Boxes are given as x, y, width and height in points, with y counted down from the top of the
    // page. checkFlatForm() repeats these numbers and turns them into PDF coordinates with 792 -
    // y, so a change here needs the same change there. The first box runs from 100 to 120 below
    // the top, which is 692 down to 672 in the file.
    Fixture::Page page = FlatForm::blankPage();
    FlatForm::box(page, {100, 100, 200, 20});
    FlatForm::label(page, 60, 114, QStringLiteral("Name:"));
    FlatForm::box(page, {100, 150, 10, 10});
    FlatForm::label(page, 114, 158, QStringLiteral("I agree"));
    // The line starts at x 150, lies 220 below the top and is 150 long, so it ends at x 300. The
    // date field is expected to stand on it.
    FlatForm::line(page, 150, 220, 150);
    FlatForm::label(page, 100, 218, QStringLiteral("Date:"));
    Fixture::Doc doc;
    doc.pages = {page};
    return doc;
}

// The fields saved where the form's boxes are, borderless, the date field with its scripts; each
// one's fill drawn by pdftoppm inside its box.
void checkFlatForm(const QString& dir)
{
    const QString out = dir + "/out.pdf";
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
    QHash<QString, QJsonObject> widgets;
    // Walks the objects of the file instead of going through the form's field tree, so a widget is
    // found wherever it hangs.
    const QJsonObject objects = Witness::qpdfObjectValues(out);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        // Names such as /Widget come plain, while text strings carry qpdf's two-character "u:"
        // mark in front, which mid(2) cuts off: "u:Name" becomes the key "Name". Two widgets with
        // the same name would share one key and lower the count checked below.
        if (dict.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Widget"))
            widgets.insert(dict.value(QStringLiteral("/T")).toString().mid(2), dict);
    }
    EXPECT_EQ(QStringList(widgets.keyBegin(), widgets.keyEnd()).size(), 3);
    // Name: the inside of its box; I agree: the whole box; Date: 18 to 0.5 points over the line.
    const QHash<QString, QList<double>> rects = {{"Name", {101, 792 - 118.5, 299, 792 - 101.5}},
                                                 {"I agree", {100, 792 - 160, 110, 792 - 150}},
                                                 {"Date", {150, 792 - 219.5, 300, 792 - 202}}};
    for (auto it = rects.begin(); it != rects.end(); ++it) {
        // A field that was not found gives an empty object here and so an empty /Rect, which the
        // size check turns into a failure naming the field.
        const QJsonObject dict = widgets.value(it.key());
        const QJsonArray rect = dict.value(QStringLiteral("/Rect")).toArray();
        ASSERT_EQ(rect.size(), 4) << it.key().toStdString();
        // The order is left, bottom, right, top, with y counted up from the bottom of the page.
        // For Name that is 101, 673.5, 299, 690.5, one point inside the box at the sides and 1.5
        // at top and bottom. The tolerance allows for rounding in the file.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(rect.at(i).toDouble(), it.value().at(i), 0.07) << it.key().toStdString() << ' ' << i;
        const QJsonObject bs = dict.value(QStringLiteral("/BS")).toObject();
        // The fallback of -1 makes a missing /BS or /W fail. With the usual fallback of 0, a field
        // that says nothing about its border would pass as borderless, though PDF then takes a
        // width of 1.
        EXPECT_EQ(bs.value(QStringLiteral("/W")).toDouble(-1), 0) << it.key().toStdString();
    }
    EXPECT_EQ(widgets.value("I agree").value(QStringLiteral("/FT")).toString(), QStringLiteral("/Btn"));
    // /AA holds the field's additional actions and /F among them is the format action, so this
    // finds the script that formats the value, not one that runs on a click.
    const QJsonObject actions = widgets.value("Date").value(QStringLiteral("/AA")).toObject();
    EXPECT_TRUE(actions.value(QStringLiteral("/F")).toObject().value(QStringLiteral("/JS")).toString().contains("AFDate_FormatEx"));

    const QString stem = dir + "/rendered";
    // At 72 dots per inch one pixel is one point, and the picture counts y from the top as
    // flatForm() does, so its box numbers serve as pixel rectangles unchanged.
    ASSERT_EQ(Witness::run("pdftoppm", {"-r", "72", "-png", "-singlefile", out, stem}).exitCode, 0);
    const QImage page(stem + ".png");
    ASSERT_FALSE(page.isNull());
    const QList<std::pair<QRgb, QRect>> fills = {{qRgb(255, 0, 0), QRect(100, 100, 200, 20)},
                                                 {qRgb(0, 0, 255), QRect(100, 150, 10, 10)},
                                                 {qRgb(0, 255, 0), QRect(150, 201, 150, 20)}};
    for (const auto& [color, box] : fills) {
        // Grows to the bounding box of the pixels in this colour, starting from a null rectangle.
        // One stray pixel elsewhere on the page stretches it beyond the field's box and fails the
        // check.
        QRect drawn;
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                // The mask drops the alpha byte. The colour has to match exactly, so edge pixels
                // blended with the page are left out.
                if ((page.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF))
                    drawn |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_FALSE(drawn.isEmpty()) << color;
        EXPECT_TRUE(box.contains(drawn)) << color << ' ' << drawn.x() << ',' << drawn.y() << ' ' << drawn.width()
                                         << 'x' << drawn.height();
    }
}

// One scripted run: the input, the steps ("{dir}" stands for the row's folder), and what must
// come of them.
struct Row {
    // Becomes part of the test's name, where GoogleTest takes letters, digits and underscores
    // only, and it must differ from row to row.
    const char* name;
    // A function and not a finished document, so each row builds its input when its own test runs.
    std::function<Fixture::Doc()> input;
    QStringList steps;
    // 0 when the run went through its steps, 4 when a step was unknown or refused. The steps after
    // a refused one do not run, so their output must not be listed in lines.
    int code;
    QStringList lines;   // the whole standard output, line by line
    bool shot;           // whether the final picture is written
    // Reads the files the run wrote, given the row's folder. Leave it empty when exit code and
    // output say enough.
    std::function<void(const QString& dir)> check;
    // Called after input.pdf is written and before the process starts, so the files and folders it
    // makes are there when the steps name them.
    std::function<void(const QString& dir)> prepare;   // further input files
};

// The edits of the organizing rows: page 1 turned, pages 2 and 3 moved to the end, then the
// page that was 3 deleted, which leaves 1, 4, 5, 2.
const QStringList kPageEdits = {"pages.rotateCw", "orgselect:2,3", "orgmove:3", "orgselect:5", "pages.delete"};
// What the window says as it makes them.
const QStringList kEditNotes = {"NOTE<<Rotate 1 page>>", "NOTE<<Move 2 pages>>", "NOTE<<Delete 1 page>>"};

// "Page 1" in large letters; in the 1600 x 1000 window (the side rail's Pages panel at its right)
// it spans about x 155 to 390 and y 135 to 195 of the page view.
Fixture::Doc bigLineOne()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    // Replaces the first page's small text with a 40 point line placed at 72, 700. The drag in
    // "select_copy_and_read_the_clipboard" is aimed at where this line appears, so moving or
    // resizing it means measuring the drag again. The second page keeps its usual text.
    doc.pages[0].texts = {{72, 700, QStringLiteral("Page 1"), 40}};
    return doc;
}

// Twenty pages, each a large blue block under its number: thumbnails that arrived are plainly
// not white.
Fixture::Doc bluePages()
{
    Fixture::Doc doc = Fixture::numberedPages(20);
    for (int i = 0; i < doc.pages.size(); ++i) {
        doc.pages[i].texts = {{72, 700, QStringLiteral("Page %1").arg(i + 1), 48}};
        // The fill comes out near red 26, green 77, blue 230, which lies within the limits
        // blueShare() tests for. The block reaches from y 80 to 600, below the number at 700, and
        // covers a little over half of a letter page.
        doc.pages[i].content = "0.1 0.3 0.9 rg 60 80 492 520 re f";
    }
    return doc;
}

// Two columns and a sentence with a bold word: runs, and the paragraphs made of them.
Fixture::Doc columnsPage()
{
    Fixture::Doc doc;
    Fixture::Page page;
    // Only F2 is added here. The content also uses F1, which has to come from the fixture builder,
    // and the expected RUN lines take it to be Helvetica.
    page.resources = "/Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold "
                     "/Encoding /WinAnsiEncoding >> >>";
    // The first two lines share their left edge and lie 12 points apart, so they are expected to
    // join into one block, "0,1". The right column has the same baseline as the first line but
    // starts at 330 and must stay apart. The last line shows three strings without moving between
    // them, so runs 3, 4 and 5 follow one another on one baseline and are told apart by their
    // font.
    page.content = "BT /F1 10 Tf 72 720 Td (Left column first line) Tj ET\n"
                   "BT /F1 10 Tf 72 708 Td (and its second line.) Tj ET\n"
                   "BT /F1 10 Tf 330 720 Td (Right column) Tj ET\n"
                   "BT /F1 10 Tf 72 660 Td (A ) Tj /F2 10 Tf (bold) Tj /F1 10 Tf ( word.) Tj ET\n";
    doc.pages.append(page);
    return doc;
}

// The words of the blocks a run printed, as pdftotext reads them from the same file.
void expectPopplerWords(const QString& path, const QStringList& blockTexts)
{
    const Witness::Run raw = Witness::run(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")});
    const QRegularExpression blank(QStringLiteral("\\s+"));
    QStringList poppler = raw.output.split(blank, Qt::SkipEmptyParts);
    QStringList ours = blockTexts.join(QLatin1Char(' ')).split(blank, Qt::SkipEmptyParts);
    // Both lists are sorted because pdftotext may give columns in another order than the blocks.
    // Repeated words stay in the lists, so a word lost or read twice still shows, while a wrong
    // order does not.
    std::sort(poppler.begin(), poppler.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, poppler);
}

// Two top-level bookmarks, the second open with a child.
Fixture::Doc outlinedPages()
{
    Fixture::Doc doc = Fixture::numberedPages(6);
    // An entry is title, page index from 0, children and whether it is open. Printed page numbers
    // count from 1, so index 3 appears as 4. "Intro" is marked open yet is expected to print as
    // closed, since it has no children to show.
    doc.outline = {{QStringLiteral("Intro"), 0, {}, true},
                   {QStringLiteral("Part two"), 3, {{QStringLiteral("Detail"), 4, {}, true}}, true}};
    return doc;
}

// A report to open and an installer that is never opened.
Fixture::Doc attachedFiles()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The step "attach:open|0" means the report and "attach:open|1" the installer, so the order
    // here matters. The 3000 bytes of the report are what the save test expects to see as "2.93
    // KiB". The installer's name carries a folder, and the expected note shows just "setup.exe".
    doc.attachments = {{QStringLiteral("report.docx"), QStringLiteral("The report"), QByteArray(3000, 'r')},
                       {QStringLiteral("tools/setup.exe"), QString(), QByteArray("MZ", 2)}};
    return doc;
}

// Where the Pages panel shows the first thumbnails in the 1600 x 1000 window.
const QRect kPanelArea(1265, 110, 100, 200);

// The share of the pixels in the rectangle of the picture that are the blocks' blue.
double blueShare(const QString& png, const QRect& area)
{
    // A picture that is missing or can't be read loads as a null image with an empty rectangle.
    // The function then returns 0, which fails a check for a minimum share and avoids dividing by
    // zero.
    const QImage image(png);
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return 0;
    int blue = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence the <= in both
    // loops.
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 1 or 0. The limits are loose so that scaling and smoothing of
            // the thumbnails don't throw the count off.
            blue += c.blue() > 150 && c.red() < 100 && c.green() < 130;
        }
    }
    return double(blue) / (inside.width() * inside.height());
}

// One entry per scenario, in the field order of Row. Steps run from left to right, and lines must
// match the output completely and in order. Page numbers in "orgselect" are current positions:
// once kPageEdits has moved 2 and 3 to the end, the order is 1, 4, 5, 2, 3, so "orgselect:5" picks
// the page marked 3. Steps such as "nextpath" and "nexttext" supply beforehand the answer that the
// following command would ask a person for.
const Row kRows[] = {
    {"navigate_resize_and_read",
     [] { return Fixture::numberedPages(5); },
     {"nav.next", "pagebox:4", "zoom.in", "size:1200x800", "shotnow:{dir}/now.png", "pagetext"},
     0,
     {"PAGES<<5: Page 1 | Page 2 | Page 3 | Page 4 | Page 5>>"},
     true,
     [](const QString& dir) {
         // One picture is taken in the middle of the run and the other at its end, both after the
         // resize. QImageReader gets the size without decoding the picture and returns an invalid
         // size for a missing file, which fails the comparison.
         EXPECT_EQ(QImageReader(dir + "/now.png").size(), QSize(1200, 800));
         EXPECT_EQ(QImageReader(dir + "/shot.png").size(), QSize(1200, 800));
     },
     {}},
    {"organize_and_save",
     [] { return Fixture::numberedPages(5); },
     kPageEdits + QStringList{"saveas:{dir}/out.pdf", "modified"},
     0,
     kEditNotes + QStringList{"NOTE<<Saved {dir}/out.pdf>>", "MODIFIED<<0>>"},
     true,
     [](const QString& dir) { expectSavedFile(dir + "/out.pdf", {{1, 90}, {4, 0}, {5, 0}, {2, 0}}); },
     {}},
    {"undo_everything_then_save",
     [] { return Fixture::numberedPages(5); },
     kPageEdits + QStringList{"edit.undo", "edit.undo", "edit.undo", "edit.undo", "modified", "saveas:{dir}/out.pdf"},
     0,
     kEditNotes + QStringList{"MODIFIED<<0>>", "NOTE<<Saved {dir}/out.pdf>>"},
     true,
     [](const QString& dir) { expectSavedFile(dir + "/out.pdf", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}); },
     {}},
    {"select_copy_and_read_the_clipboard",
     bigLineOne,
     // Without the all-tools panel, the page takes the width the drag was measured in.
     {"view.toolsPanel", "clipset:before", "drag:160,167,600,167", "edit.copy", "clip"},
     0,
     {"CLIPBOARD<<Page 1>>"},
     true,
     {},
     {}},
    // A command whose dialog would wait for a person ends the run at once instead of hanging it.
    {"a_dialog_that_waits_for_a_person_ends_the_run",
     [] { return Fixture::numberedPages(3); },
     {"nav.next", "modified", "nav.goto", "modified"},
     4,
     {"MODIFIED<<0>>"},
     false,
     {},
     {}},
    {"unsaved_tab_stays_and_an_unknown_step_ends_the_run",
     [] { return Fixture::numberedPages(5); },
     {"pages.rotateCw", "closetab", "reopen", "modified", "fly:away", "clipset:late", "clip"},
     4,
     // "closetab" and "reopen" each try to close the tab, and each time it stays.
     {"NOTE<<Rotate 1 page>>", "NOTE<<Unsaved changes in input.pdf: asked Save / Don't Save / Cancel>>",
      "NOTE<<Unsaved changes in input.pdf: asked Save / Don't Save / Cancel>>", "MODIFIED<<1>>"},
     false,
     {},
     {}},
    {"insert_pages_from_a_file",
     [] { return Fixture::numberedPages(5); },
     {"nextpaths:{dir}/src.pdf|2-3", "pages.insertFile", "saveas:{dir}/out.pdf"},
     0,
     {"NOTE<<Insert 2 pages from src.pdf>>", "NOTE<<Saved {dir}/out.pdf>>"},
     true,
     [](const QString& dir) {
         // The "|2-3" after the path picks two of the source's four pages. Nothing was selected or
         // turned to before, and the pages are expected right after page 1.
         expectSavedTexts(dir + "/out.pdf", {"Page 1", "Src 2", "Src 3", "Page 2", "Page 3", "Page 4", "Page 5"});
     },
     [](const QString& dir) { writeWords(dir + "/src.pdf", "Src", 4); }},
    {"replace_pages",
     [] { return Fixture::numberedPages(5); },
     {"orgselect:2,3", "nextpaths:{dir}/new.pdf", "pages.replace", "saveas:{dir}/out.pdf"},
     0,
     {"NOTE<<Replace 2 pages>>", "NOTE<<Saved {dir}/out.pdf>>"},
     true,
     [](const QString& dir) {
         // The path has no page range, so the whole file of three pages takes the place of the two
         // selected ones and the document grows from five pages to six.
         expectSavedTexts(dir + "/out.pdf", {"Page 1", "New 1", "New 2", "New 3", "Page 4", "Page 5"});
     },
     [](const QString& dir) { writeWords(dir + "/new.pdf", "New", 3); }},
    {"extract_pages",
     [] { return Fixture::numberedPages(5); },
     {"orgselect:2,4", "nextpath:{dir}/x.pdf", "pages.extract", "nextpath:[separate]{dir}/each", "pages.extract",
      "nextpath:[delete]{dir}/y.pdf", "pages.extract", "modified", "saveas:{dir}/rest.pdf"},
     0,
     {"NOTE<<Extracted 2 pages to {dir}/x.pdf>>", "NOTE<<Extracted 2 pages to 2 files>>",
      "NOTE<<Extracted 2 pages to {dir}/y.pdf>>", "NOTE<<Delete 2 pages>>", "MODIFIED<<1>>",
      "NOTE<<Saved {dir}/rest.pdf>>"},
     true,
     [](const QString& dir) {
         // The pages are selected once, and the three extractions each take 2 and 4. The first
         // writes one file, "[separate]" one file per page into a folder that must exist, and
         // "[delete]" also removes the pages, which is why only rest.pdf lacks them.
         expectSavedTexts(dir + "/x.pdf", {"Page 2", "Page 4"});
         expectSavedTexts(dir + "/each/input page 2.pdf", {"Page 2"});
         expectSavedTexts(dir + "/each/input page 4.pdf", {"Page 4"});
         expectSavedTexts(dir + "/y.pdf", {"Page 2", "Page 4"});
         expectSavedTexts(dir + "/rest.pdf", {"Page 1", "Page 3", "Page 5"});
     },
     [](const QString& dir) { QDir(dir).mkpath(QStringLiteral("each")); }},
    {"split_every_two_pages",
     [] { return Fixture::numberedPages(5); },
     {"nextpath:2|{dir}/parts", "pages.split"},
     0,
     {"NOTE<<Split into 3 files in {dir}/parts>>"},
     true,
     [](const QString& dir) {
         // Five pages cut every two give 1-2, 3-4 and a last part with the one page left over. The
         // part names are built from the input's name, input.pdf.
         expectSavedTexts(dir + "/parts/input part 1.pdf", {"Page 1", "Page 2"});
         expectSavedTexts(dir + "/parts/input part 2.pdf", {"Page 3", "Page 4"});
         expectSavedTexts(dir + "/parts/input part 3.pdf", {"Page 5"});
     },
     [](const QString& dir) { QDir(dir).mkpath(QStringLiteral("parts")); }},
    {"split_at_bookmarks",
     outlinedPages,
     {"nextpath:bookmarks|{dir}/parts", "pages.split"},
     0,
     {"NOTE<<Split into 2 files in {dir}/parts>>"},
     true,
     [](const QString& dir) {
         // The top-level bookmarks point at pages 1 and 4, which gives two parts of three pages.
         // The child bookmark on page 5 must not make a cut of its own.
         expectSavedTexts(dir + "/parts/input part 1.pdf", {"Page 1", "Page 2", "Page 3"});
         expectSavedTexts(dir + "/parts/input part 2.pdf", {"Page 4", "Page 5", "Page 6"});
     },
     [](const QString& dir) { QDir(dir).mkpath(QStringLiteral("parts")); }},
    {"labels_step_of_two_parts_ends_the_run",
     [] { return Fixture::numberedPages(7); },
     {"labels:3,5,r,,1", "labelsprint", "labels:7,7,A,App-,1", "labelsprint", "labels:1,2", "edit.undo",
      "saveas:{dir}/out.pdf"},
     4,
     {"NOTE<<Label pages 3-5>>", "LABELS<<1 2 i ii iii 6 7>>", "NOTE<<Label page 7>>",
      "LABELS<<1 2 i ii iii 6 App-A>>"},
     false,
     {},
     {}},
    {"labels_saved_with_the_file",
     [] { return Fixture::numberedPages(7); },
     {"labels:3,5,r,,1", "labels:7,7,A,App-,1", "edit.undo", "labelsprint", "saveas:{dir}/out.pdf", "modified"},
     0,
     {"NOTE<<Label pages 3-5>>", "NOTE<<Label page 7>>", "LABELS<<1 2 i ii iii 6 7>>", "NOTE<<Saved {dir}/out.pdf>>",
      "MODIFIED<<0>>"},
     true,
     [](const QString& dir) {
         expectSavedTexts(dir + "/out.pdf", {"Page 1", "Page 2", "Page 3", "Page 4", "Page 5", "Page 6", "Page 7"});
         // Each entry reads as page index from 0, style, prefix ("-" for none) and first number.
         // The Roman range covers indexes 2 to 4, so a third entry must put index 5 back to
         // decimal starting at 6, or pages 6 and 7 would go on as iv and v. The undone "App-"
         // label must leave no entry.
         EXPECT_EQ(Witness::pageLabelEntries(dir + "/out.pdf"), QStringList({"0 /D - 1", "2 /r - 1", "5 /D - 6"}));
     },
     {}},
    {"insert_a_page_from_the_clipboard",
     [] { return Fixture::numberedPages(2); },
     {"clipset:Hello", "pages.insertClipboard", "saveas:{dir}/out.pdf"},
     0,
     {"NOTE<<Insert text from clipboard>>", "NOTE<<Saved {dir}/out.pdf>>"},
     true,
     [](const QString& dir) { expectSavedTexts(dir + "/out.pdf", {"Page 1", "Hello", "Page 2"}); },
     {}},
    {"combine_files",
     [] { return Fixture::numberedPages(1); },
     {"nextpaths:{dir}/a.pdf;{dir}/b.pdf", "file.combine", "saveas:{dir}/out.pdf", "modified"},
     0,
     {"NOTE<<Combined 2 files into 5 pages. Save it with Ctrl+S.>>", "NOTE<<Saved {dir}/out.pdf>>", "MODIFIED<<0>>"},
     true,
     [](const QString& dir) {
         // Three and two pages make the five in the note. The input's own "Page 1" is not among
         // them, because the combined pages form a document of their own and "saveas" writes that
         // one.
         expectSavedTexts(dir + "/out.pdf", {"Alpha 1", "Alpha 2", "Alpha 3", "Beta 1", "Beta 2"});
     },
     [](const QString& dir) {
         writeWords(dir + "/a.pdf", "Alpha", 3);
         writeWords(dir + "/b.pdf", "Beta", 2);
     }},
    {"thumbnails_in_the_side_rail",
     bluePages,
     {"wait:1000", "shotnow:{dir}/now.png"},
     0,
     {},
     true,
     [](const QString& dir) {
         // The Pages panel stands left of the rail's buttons at the window's right edge; its
         // thumbnails are real pictures, the page view's own pages lie further left.
         const QImage now(dir + "/now.png");
         // Stops here if the window has another size, since kPanelArea is measured for this one
         // and would look at the wrong spot.
         ASSERT_EQ(now.size(), QSize(1600, 1000));
         // The area holds 100 x 200 = 20000 pixels, so more than 3000 have to be blue. Empty white
         // thumbnails would give a share near 0.
         EXPECT_GT(blueShare(dir + "/now.png", kPanelArea), 0.15);
     },
     {}},
    {"bookmarks_listed_and_chosen",
     outlinedPages,
     {"outline", "bmselect:Detail", "shotnow:{dir}/now.png", "bmselect:Nowhere"},
     4,
     {"BM<<Intro|1|closed>>", "BM<<Part two|4|open>>", "BM<<  Detail|5|closed>>"},
     false,
     [](const QString& dir) { EXPECT_EQ(QImageReader(dir + "/now.png").size(), QSize(1600, 1000)); },
     {}},
    {"page_text_as_runs_and_paragraphs",
     columnsPage,
     {"textruns:1", "textblocks:1", "textblocks:2"},
     4,
     {"RUN<<0|Helvetica|emb=0 sub=0|size=10.00|m=1.00,0.00,0.00,1.00,72.0,720.0|rect=72,61,88,13|mode=0|#000000|"
      "Left column first line>>",
      "RUN<<1|Helvetica|emb=0 sub=0|size=10.00|m=1.00,0.00,0.00,1.00,72.0,708.0|rect=72,73,85,13|mode=0|#000000|"
      "and its second line.>>",
      "RUN<<2|Helvetica|emb=0 sub=0|size=10.00|m=1.00,0.00,0.00,1.00,330.0,720.0|rect=330,61,58,13|mode=0|#000000|"
      "Right column>>",
      "RUN<<3|Helvetica|emb=0 sub=0|size=10.00|m=1.00,0.00,0.00,1.00,72.0,660.0|rect=72,121,9,13|mode=0|#000000|A >>",
      "RUN<<4|Helvetica-Bold|emb=0 sub=0|size=10.00|m=1.00,0.00,0.00,1.00,81.4,660.0|rect=81,121,21,13|mode=0|"
      "#000000|bold>>",
      "RUN<<5|Helvetica|emb=0 sub=0|size=10.00|m=1.00,0.00,0.00,1.00,102.6,660.0|rect=102,121,27,13|mode=0|#000000| "
      "word.>>",
      "BLOCK<<0,1|Helvetica|10.0pt|lines=2|align=0|rtl=0|mode=0|rect=72,61,88,25|Left column first line and its "
      "second line.>>",
      "BLOCK<<2|Helvetica|10.0pt|lines=1|align=0|rtl=0|mode=0|rect=330,61,58,13|Right column>>",
      "BLOCK<<3|Helvetica|10.0pt|lines=1|align=0|rtl=0|mode=0|rect=72,121,9,13|A>>",
      "BLOCK<<4|Helvetica-Bold|10.0pt|lines=1|align=0|rtl=0|mode=0|rect=81,121,21,13|bold>>",
      "BLOCK<<5|Helvetica|10.0pt|lines=1|align=0|rtl=0|mode=0|rect=102,121,27,13|word.>>"},
     false,
     [](const QString& dir) {
         // The run saves nothing, so the input itself is read. Block 3 is expected as "A" although
         // its run is "A ", and splitting at white space makes that difference vanish here too.
         expectPopplerWords(dir + "/input.pdf", {"Left column first line and its second line.", "Right column", "A",
                                                 "bold", "word."});
     },
     {}},
    {"combine_stops_at_a_locked_file",
     [] { return Fixture::numberedPages(1); },
     {"nextpaths:{dir}/a.pdf;{dir}/locked.pdf", "file.combine", "modified"},
     4,
     // The refused command ends the run after its note.
     {"NOTE<<Couldn't add locked.pdf: The password was not correct.>>"},
     false,
     {},
     [](const QString& dir) {
         writeWords(dir + "/a.pdf", "Alpha", 3);
         // The last argument encrypts the file, and no step offers a password. It is listed after
         // a sound file, so the run has to fail partway through the combining.
         writeWords(dir + "/locked.pdf", "Secret", 1, "right");
     }},
    {"attachments_listed_asked_and_blocked",
     attachedFiles,
     {"view.attachments", "attach:open|0", "attach:open|1", "attach:open|9", "shotnow:{dir}/rail.png"},
     0,
     {"NOTE<<Would ask to open report.docx>>",
      "NOTE<<Attachment blocked: Quillmar does not open \"setup.exe\": files of this type can run programs on your "
      "computer.\\n\\nYou can still save it with Save, then check it with your antivirus before using it.>>"},
     true,
     [](const QString& dir) { EXPECT_EQ(QImageReader(dir + "/rail.png").size(), QSize(1600, 1000)); },
     {}},
    {"document_properties_fonts_tab",
     [] { return Fixture::numberedPages(3); },
     {"props:{dir}/props.png|2"},
     0,
     {},
     true,
     [](const QString& dir) { EXPECT_EQ(QImageReader(dir + "/props.png").size(), QSize(620, 560)); },
     {}},
    {"new_bookmark_here_written_with_the_file",
     outlinedPages,
     {"pagebox:3", "nexttext:Chapter", "key:Ctrl+B", "outline", "saveas:{dir}/out.pdf"},
     0,
     {"NOTE<<Add bookmark>>", "BM<<Intro|1|closed>>", "BM<<Part two|4|open>>", "BM<<  Detail|5|closed>>",
      "BM<<Chapter|3|closed>>", "NOTE<<Saved {dir}/out.pdf>>"},
     true,
     [](const QString& dir) {
         const QString out = dir + "/out.pdf";
         QString report;
         EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
         const Witness::Run r = Witness::run("qpdf", {"--json=2", "--json-key=outlines", out});
         const QJsonArray top = QJsonDocument::fromJson(r.output.toUtf8()).object().value("outlines").toArray();
         // Only top-level entries are counted: Intro, Part two and the new one. Detail stays a
         // child of Part two, and if it were lifted out the count would be 4.
         ASSERT_EQ(top.size(), 3);
         EXPECT_EQ(top.at(2).toObject().value("title").toString(), QStringLiteral("Chapter"));
         // qpdf counts this position from 1, so it is the page that "pagebox:3" went to. The new
         // bookmark comes last in the outline although its page lies before that of Part two.
         EXPECT_EQ(top.at(2).toObject().value("destpageposfrom1").toInt(), 3);
         // The bookmarks that were there keep their targets.
         EXPECT_EQ(top.at(1).toObject().value("destpageposfrom1").toInt(), 4);
     },
     {}},
    {"preferences_page_display",
     [] { return Fixture::numberedPages(1); },
     {"prefs:{dir}/prefs.png|page", "prefs:{dir}/general.png"},
     0,
     {},
     true,
     [](const QString& dir) {
         const QImage page(dir + "/prefs.png");
         const QImage general(dir + "/general.png");
         // Checking the sizes first makes sure that both pictures were written. Otherwise a
         // missing one would differ from the other and satisfy the comparison below.
         EXPECT_EQ(page.size(), QSize(820, 540));
         EXPECT_EQ(general.size(), QSize(820, 540));
         // Another page shows: the right side differs, the category list's frame does not.
         EXPECT_NE(page.copy(240, 20, 560, 200), general.copy(240, 20, 560, 200));
     },
     {}},
    {"page_marks_added_then_the_watermark_removed",
     [] { return Fixture::numberedPages(3); },
     {"marks.header.add", "marks.watermark.add", "saveas:{dir}/out.pdf", "marks.watermark.remove",
      "saveas:{dir}/out2.pdf"},
     0,
     {"NOTE<<Add header & footer>>", "NOTE<<Add header & footer: 3 pages.>>", "NOTE<<Add watermark>>",
      "NOTE<<Add watermark: 3 pages.>>", "NOTE<<Saved {dir}/out.pdf>>", "NOTE<<Remove watermark>>",
      "NOTE<<Saved {dir}/out2.pdf>>"},
     true,
     [](const QString& dir) {
         // The first file is saved with both marks, the second after the watermark was taken out
         // again. Comparing the two shows that the removal leaves the header and footer in place.
         const QStringList first = Witness::pageTexts(dir + "/out.pdf");
         const QStringList second = Witness::pageTexts(dir + "/out2.pdf");
         ASSERT_EQ(first.size(), 3);
         ASSERT_EQ(second.size(), 3);
         // The turned watermark comes out a few letters to a line: page text in reading order,
         // without white space.
         const auto compact = [](const QString& path, int page) {
             // pdftotext counts pages from 1 and gets the same page as first and last, so one
             // page's text can't answer for another. Taking out the white space joins letters
             // spread over several lines into "DRAFT".
             return Witness::run("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), path, "-"})
                 .output.remove(QRegularExpression(QStringLiteral("\\s")));
         };
         for (int i = 0; i < 3; ++i) {
             const QString footer = QStringLiteral("Page %1 of 3").arg(i + 1);
             EXPECT_TRUE(first.at(i).contains(footer)) << first.at(i).toStdString();
             EXPECT_TRUE(compact(dir + "/out.pdf", i + 1).contains("DRAFT")) << i;
             EXPECT_TRUE(second.at(i).contains(footer)) << second.at(i).toStdString();
             EXPECT_FALSE(compact(dir + "/out2.pdf", i + 1).contains("DRAFT")) << i;
         }
         for (const char* name : {"/out.pdf", "/out2.pdf"}) {
             QString report;
             EXPECT_TRUE(Witness::qpdfCheck(dir + name, &report)) << report.toStdString();
         }
     },
     {}},
    {"page_mark_dialog_grab_and_refusals",
     [] { return Fixture::numberedPages(3); },
     {"markdialog:Bates||{dir}/bates.png", "marks.background.update", "pagemarkremove:Watermark"},
     0,
     {"NOTE<<Add Bates numbers>>", "NOTE<<Add Bates numbers: 3 pages. 000001 to 000003.>>",
      "NOTE<<There is nothing to update: add one first.>>",
      "NOTE<<There is nothing to remove: Quillmar didn't find one in this document.>>"},
     true,
     [](const QString& dir) { EXPECT_FALSE(QImageReader(dir + "/bates.png").size().isEmpty()); },
     {}},
    // Bates numbers over three files queued by the generic step, with the settings' defaults; then
    // one more file with settings of the editing family's step. The inputs keep their bytes.
    {"bates_numbers_over_several_files",
     [] { return Fixture::numberedPages(1); },
     {"nextpaths:{dir}/a.pdf;{dir}/b.pdf;{dir}/c.pdf", "marks.bates.files", "nextpaths:{dir}/d.pdf",
      R"(batesfiles:{"batesPrefix":"Q-","batesStart":50})"},
     0,
     {"NOTE<<Numbered: / a_Bates.pdf: 000001 to 000002 / b_Bates.pdf: 000003 to 000005 / c_Bates.pdf: 000006 to "
      "000009>>",
      "NOTE<<Numbered: / d_Bates.pdf: Q-000050 to Q-000050>>"},
     true,
     [](const QString& dir) {
         // The second value is the first number expected in each file. Numbering runs on from file
         // to file: a has 2 pages and takes 1 to 2, b has 3 and takes 3 to 5, c has 4 and takes 6
         // to 9. File d goes through its own step, which sets the start to 50.
         const QList<std::pair<QString, int>> outputs = {{"a", 1}, {"b", 3}, {"c", 6}, {"d", 50}};
         const QRegularExpression number(QStringLiteral("\\d{6}"));
         for (const auto& [name, first] : outputs) {
             SCOPED_TRACE(name.toStdString());
             QFile input(dir + "/" + name + ".pdf");
             QFile kept(dir + "/" + name + ".kept");
             // The .kept copies were made before the run, so equal bytes prove that the numbering
             // went into new files and left the inputs alone.
             ASSERT_TRUE(input.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
             EXPECT_EQ(input.readAll(), kept.readAll());
             const QString out = dir + "/" + name + "_Bates.pdf";
             QString report;
             EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
             const QStringList pages = Witness::pageTexts(out);
             // These counts are the page counts given where the inputs are written, further down
             // in this row. Change them together with the first numbers above and the ranges in
             // the expected notes.
             ASSERT_EQ(pages.size(), name == "a" ? 2 : name == "b" ? 3 : name == "c" ? 4 : 1);
             for (int i = 0; i < pages.size(); ++i) {
                 // Pads to six digits with zeros: the second page of b is 3 + 1 and becomes
                 // "000004".
                 const QString expected = QStringLiteral("%1").arg(first + i, 6, 10, QLatin1Char('0'));
                 // Exactly one group of six digits per page, so a page stamped twice fails even if
                 // one of its numbers is right.
                 EXPECT_EQ(pages.at(i).count(number), 1) << pages.at(i).toStdString();
                 EXPECT_TRUE(pages.at(i).contains(expected)) << pages.at(i).toStdString();
                 EXPECT_TRUE(pages.at(i).contains(QStringLiteral("Page %1").arg(i + 1)));
             }
         }
         // The padded number alone would also match without its prefix, so the prefix is checked
         // separately for the one file that was given it.
         EXPECT_TRUE(Witness::pageTexts(dir + "/d_Bates.pdf").value(0).contains("Q-000050"));
     },
     [](const QString& dir) {
         const QList<std::pair<QString, int>> inputs = {{"a", 2}, {"b", 3}, {"c", 4}, {"d", 1}};
         for (const auto& [name, pages] : inputs) {
             // The copy is made from the file just written, not by writing the fixture twice, so
             // the later comparison does not depend on the builder giving the same bytes each
             // time.
             ASSERT_TRUE(Fixture::write(Fixture::numberedPages(pages), dir + "/" + name + ".pdf"));
             ASSERT_TRUE(QFile::copy(dir + "/" + name + ".pdf", dir + "/" + name + ".kept"));
         }
     }},
    // The left half of page 1 links to a web page, the right half to b.pdf beside the file.
    {"links_followed_by_clicks",
     [] {
         Fixture::Doc doc = Fixture::numberedPages(2);
         // A letter page is 612 points wide, so 306 cuts it into halves. The clicks at x 100 and
         // 450 are meant for the window size set by the row's first step. The second link opens
         // page index 0 of b.pdf, and "pagetext" then has to list that file's three pages, not the
         // input's two.
         doc.pages[0].annots = {"<< /Subtype /Link /Rect [0 0 306 792] /A << /S /URI /URI (https://example.com/a) >> >>",
                                "<< /Subtype /Link /Rect [306 0 612 792] /A << /S /GoToR /F (b.pdf) /D [0 /Fit] >> >>"};
         return doc;
     },
     {"size:1200x800", "click:100,300", "click:450,300", "pagetext"},
     0,
     {"NOTE<<Would ask to open https://example.com/a>>", "NOTE<<Opening linked file b.pdf>>",
      "PAGES<<3: Page 1 | Page 2 | Page 3>>"},
     true,
     {},
     [](const QString& dir) { ASSERT_TRUE(Fixture::write(Fixture::numberedPages(3), dir + "/b.pdf")); }},
    {"links_drawn_changed_moved_and_saved",
     [] { return Fixture::numberedPages(3); },
     {"size:1200x800", "nextlink:web|example.com/a|visible", "linkrect:1|72|72|144|36", "links:1",
      "nextlink:page|3|", "linkedit:1|0", "linkmove:1|0|100|200|144|36", "links:1", "linkdrag:1|0|4|20,10",
      "links:1", "linkrect:2|72|72|50|50", "links:2",
      "linkdelete:2|0", "links:2", "linkclick:1|0", "linkshot:{dir}/link.png|file|b.pdf|visible",
      "saveas:{dir}/out.pdf"},
     0,
     {"NOTE<<Add link>>", "LINK<<1|0|2|0|https://example.com/a||72,72,144,36|vis=1|#0000ff|I>>",
      "NOTE<<Change link>>", "NOTE<<Move link>>", "LINK<<1|0|1|3|||100,200,144,36|vis=0|#0000ff|I>>",
      "NOTE<<Move link>>", "LINK<<1|0|1|3|||100,200,166,47|vis=0|#0000ff|I>>",
      "NOTE<<Add link>>", "LINK<<2|0|1|1|||72,72,50,50|vis=0|#0000ff|I>>", "NOTE<<Delete link>>", "PAGE<<3>>",
      "NOTE<<Saved {dir}/out.pdf>>"},
     true,
     [](const QString& dir) {
         const QString out = dir + "/out.pdf";
         QString report;
         EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
         const Witness::Marks marks = Witness::marks(out);
         // One link is left on page 1, the one that was changed, moved and resized. The link on
         // page 2 was deleted, and the one set up for the dialog picture must not reach the file.
         EXPECT_EQ(marks.annotsPerPage, (QStringList{"/Link", "", ""}));
         EXPECT_EQ(Witness::pageTexts(out), (QStringList{"Page 1", "Page 2", "Page 3"}));
         // The width belongs to the picture of the link dialog. A file that is missing loads as a
         // null image with width 0 and fails here.
         EXPECT_EQ(QImage(dir + "/link.png").width(), 560);
     },
     {}},
    // A flat form: entering Prepare a form finds its three fields; each gets a fill, so that
    // pdftoppm shows where the saved fields lie.
    {"fields_found_on_a_flat_form",
     flatForm,
     {"prepare.toolbar", "fieldselect:Name", "fieldprops:fill=#ff0000", "fieldselect:I agree",
      "fieldprops:fill=#0000ff", "fieldselect:Date", "fieldprops:fill=#00ff00", "saveas:{dir}/out.pdf"},
     0,
     {"NOTE<<Find fields>>",
      "NOTE<<Quillmar found 3 fields. Check their names and places, then close Prepare a form to fill it in.>>",
      "NOTE<<Change field properties>>", "NOTE<<Change field properties>>", "NOTE<<Change field properties>>",
      "NOTE<<Saved {dir}/out.pdf>>"},
     true,
     checkFlatForm,
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace. Without
// it a failing test would print the row as a dump of raw bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// Needs no members of its own; it gives TEST_P the Row parameter and a suite name of its own.
class ScriptedRun : public ::testing::TestWithParam<Row> {};

// Plays one row: writes the input, lets the row prepare its side files, starts the program with
// the steps as arguments, waits for it and compares. The comparisons after the run are mostly
// EXPECT, so one failure still leaves the others to be reported.
TEST_P(ScriptedRun, Road)
{
    const Row& row = GetParam();
    // The first folder holds the row's own files and replaces "{dir}", the second becomes the
    // program's temporary folder, so what it drops there can't mix with the expected files. Both
    // are deleted when the test ends.
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    QString error;
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(row.input(), input, &error)) << error.toStdString();
    if (row.prepare)
        row.prepare(dir.path());
    const QString shot = dir.filePath(QStringLiteral("shot.png"));

    QStringList args = {QStringLiteral("--screenshot"), input, shot};
    // The step is taken by value because replace() changes the string in place, and the row is
    // const and may be used again.
    for (QString step : row.steps)
        args << step.replace(QLatin1String("{dir}"), dir.path());
    QProcess process;
    process.setProcessEnvironment(runEnvironment(tmp.path()));
    // The arguments reach the program directly, with no shell between, so "|", ";", quotes and
    // spaces in a step arrive as written.
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE), args);
    const Outcome r = finish(process);

    EXPECT_EQ(r.code, row.code) << r.err.toStdString();
    QStringList lines;
    for (QString line : row.lines)
        lines << line.replace(QLatin1String("{dir}"), dir.path());
    // Compares the whole output, so a missing, extra or misplaced line fails.
    EXPECT_EQ(r.lines, lines);
    // The final picture is made after the last step. Rows that expect code 4 therefore expect no
    // picture at all.
    EXPECT_EQ(QFileInfo::exists(shot), row.shot);
    // Offscreen, Qt adds remarks of its own to standard error.
    if (row.code == 4) {
        // The failing step is named last.
        const bool named = std::any_of(row.steps.begin(), row.steps.end(), [&r](const QString& step) {
            const QString line = QStringLiteral("unknown step: ") + step + QLatin1Char('\n');
            // The message must be a complete last line, either after a newline or alone, so a
            // longer line that merely ends in the same words does not count.
            return r.err.endsWith(QLatin1Char('\n') + line) || r.err == line;
        });
        EXPECT_TRUE(named) << r.err.toStdString();
    }
    // Runs for rows with code 4 as well, because files written before the failing step are still
    // there to be looked at.
    if (row.check)
        row.check(dir.path());
}

// The name function replaces the running index with the row's name, giving for example
// Rows/ScriptedRun.Road/replace_pages, which can be used in a test filter and survives a
// reordering of the table.
INSTANTIATE_TEST_SUITE_P(Rows, ScriptedRun, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Saving an attachment in a scripted run writes into the run's private folder what pdfdetach
// finds in the file.
TEST(ScriptedRunAttachments, SavedIntoTheRunFolder)
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(attachedFiles(), input));
    QProcess process;
    process.setProcessEnvironment(runEnvironment(tmp.path()));
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE), {QStringLiteral("--screenshot"), input,
                                                        dir.filePath(QStringLiteral("shot.png")),
                                                        QStringLiteral("attach:save|0")});
    const Outcome r = finish(process);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_EQ(r.lines.size(), 1);
    // The first group is greedy and reaches to the last " (" in the line, so a folder name with
    // parentheses in it still leaves just the size for the second group.
    static const QRegularExpression saved(QStringLiteral("^NOTE<<Saved (.*) \\((.*)\\)>>$"));
    const QRegularExpressionMatch m = saved.match(r.lines.at(0));
    ASSERT_TRUE(m.hasMatch()) << r.lines.at(0).toStdString();
    const QFileInfo written(m.captured(1));
    EXPECT_EQ(written.fileName(), QStringLiteral("quillmar-test-attachment-report.docx"));
    // The program chooses the folder name, so only its beginning is compared. That it lies below
    // tmp shows that TMPDIR was followed.
    EXPECT_TRUE(written.absolutePath().startsWith(tmp.path() + QStringLiteral("/quillmar-test-")));
    // 3000 bytes divided by 1024 are 2.9297, shown with two decimals.
    EXPECT_EQ(m.captured(2), QStringLiteral("2.93 KiB"));

    const QString detached = dir.filePath(QStringLiteral("detached.docx"));
    // pdfdetach numbers attachments from 1 while the "attach" steps count from 0, so both mean the
    // report. It reads the input by itself, which gives a copy made without the program.
    const Witness::Run run = Witness::run(QStringLiteral("pdfdetach"),
                                          {QStringLiteral("-save"), QStringLiteral("1"), QStringLiteral("-o"), detached, input});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    QFile ours(written.filePath());
    QFile theirs(detached);
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(ours.readAll(), theirs.readAll());

    // A save that could not be written says why and ends the run.
    QProcess refused;
    refused.setProcessEnvironment(runEnvironment(tmp.path()));
    // The folder "missing" is never created, so writing there has to fail. The "modified" step
    // stands behind it to prove that nothing runs after the refusal: if it did, a second line
    // would appear.
    refused.start(QStringLiteral(QUILLMAR_EXECUTABLE),
                  {QStringLiteral("--screenshot"), input, dir.filePath(QStringLiteral("shot2.png")),
                   QStringLiteral("nextpath:") + dir.filePath(QStringLiteral("missing/report.docx")),
                   QStringLiteral("attach:save|0"), QStringLiteral("modified")});
    const Outcome no = finish(refused);
    EXPECT_EQ(no.code, 4) << no.err.toStdString();
    ASSERT_EQ(no.lines.size(), 1);
    // Only the fixed beginning is compared, since the text after it gives the reason for the
    // failure.
    EXPECT_TRUE(no.lines.at(0).startsWith(QStringLiteral("NOTE<<Attachment: Couldn't save \"report.docx\". ")))
        << no.lines.at(0).toStdString();
    // Just the end is compared because Qt may have written remarks of its own before it.
    EXPECT_TRUE(no.err.endsWith(QStringLiteral("unknown step: attach:save|0\n"))) << no.err.toStdString();
}

// Guards against output held back in a buffer until exit. The run prints one line and then waits
// three seconds, and the line must be readable while the process is still alive.
TEST(ScriptedRunOutput, EachLineArrivesWhileTheRunGoesOn)
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(1), input));
    QProcess process;
    process.setProcessEnvironment(runEnvironment(tmp.path()));
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE),
                  {QStringLiteral("--screenshot"), input, dir.filePath(QStringLiteral("shot.png")),
                   QStringLiteral("modified"), QStringLiteral("wait:3000")});
    QByteArray seen;
    // Output may come in pieces, so they are collected until a newline turns up. The loop also
    // ends if nothing arrives for 30 seconds or the process exits, and then the comparison below
    // fails.
    while (!seen.contains('\n') && process.waitForReadyRead(30000))
        seen += process.readAllStandardOutput();
    EXPECT_EQ(seen, QByteArray("MODIFIED<<0>>\n"));
    // The wait and the final shot are still ahead.
    EXPECT_EQ(process.state(), QProcess::Running);
    // The output was already taken above, so only the exit code is of interest. Reaching 0 shows
    // that the wait and the last picture went through.
    EXPECT_EQ(finish(process).code, 0);
}

// A framed run on a real X server: the harness script reads READY, captures the window with
// ImageMagick's import and answers with the ".done" file.
TEST(ScriptedRunFramed, HarnessTakesTheShot)
{
    for (const char* tool : {"xvfb-run", "import", "bash"}) {
        // Skips instead of failing on a machine that lacks one of the tools, and returns before
        // anything is created.
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(2), input));
    const QString shot = dir.filePath(QStringLiteral("framed.png"));

    QProcess process;
    QProcessEnvironment env = runEnvironment(tmp.path());
    // Undoes the offscreen setting from runEnvironment(), so that Qt opens a real window on the
    // display that xvfb-run provides.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    // "-a" picks a free display number, so parallel runs don't collide. The screen of 1920 x 1200
    // is larger than the 1600 x 1000 window, which therefore fits in full.
    process.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1200x24"),
                   QStringLiteral("bash"), QStringLiteral(FRAMED_HARNESS), QStringLiteral(QUILLMAR_EXECUTABLE), input,
                   shot});
    const Outcome r = finish(process);
    ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.lines.join('\n').toStdString();
    // One line is the READY message and the other the closing "exit 0", so further output fails
    // the test.
    ASSERT_EQ(r.lines.size(), 2) << r.lines.join('\n').toStdString();
    // The groups are a number, the picture's path, and the window's x, y, width and height. The
    // position may be negative, hence the optional minus signs; the size may not.
    static const QRegularExpression ready(QStringLiteral("^READY<<(\\d+)\\|(.*)\\|(-?\\d+),(-?\\d+),(\\d+),(\\d+)>>$"));
    const QRegularExpressionMatch m = ready.match(r.lines.at(0));
    ASSERT_TRUE(m.hasMatch()) << r.lines.at(0).toStdString();
    EXPECT_NE(m.captured(1).toULongLong(), 0u);
    EXPECT_EQ(m.captured(2), shot);
    // Only the size is compared, since where the window lands on the screen is of no matter here.
    const QSize frame(m.captured(5).toInt(), m.captured(6).toInt());
    EXPECT_EQ(frame, QSize(1600, 1000));
    EXPECT_EQ(r.lines.at(1), QStringLiteral("exit 0"));
    // The capture shows the window: the white page beside the dark bar of the side rail.
    const QImage picture(shot);
    // The captured picture must be exactly as large as the frame reported in READY. This also
    // fails if the picture could not be read.
    EXPECT_EQ(picture.size(), frame);
    EXPECT_NE(picture.pixel(800, 500), picture.pixel(1560, 500));
    // The answer file belongs to the exchange between script and program and must be gone once the
    // run is over.
    EXPECT_FALSE(QFileInfo::exists(shot + QStringLiteral(".done")));
}

} // namespace
