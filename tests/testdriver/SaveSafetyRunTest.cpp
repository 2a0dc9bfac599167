#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

// Saving never loses or damages the user's work: the real executable through its script steps,
// the written files read by qpdf, mutool and pdftotext.
namespace {

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Runs the program with `steps` on `input`. `fileLimit` above 0 runs it as a child that may write
// no file larger than that, with the signal that would end it ignored, so that every write beyond
// the limit comes back short, as on a full disk.
Outcome runSteps(const QString& input, const QStringList& steps, const QString& tmp, rlim_t fileLimit = 0)
{
    QProcess process;
    process.setProcessEnvironment(XvfbRun::offscreenEnvironment(tmp));
    if (fileLimit > 0) {
        process.setChildProcessModifier([fileLimit] {
            std::signal(SIGXFSZ, SIG_IGN);   // stays ignored across exec
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = fileLimit;
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    QStringList args{QStringLiteral("--screenshot"), input, QFileInfo(input).absolutePath() + QStringLiteral("/shot.png")};
    args << steps;
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE), args);
    Outcome r;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Four pages of text, compressed, their objects packed in object streams behind a cross-reference
// stream, as pdflatex writes a paper. The words are made of letters that do not repeat line after
// line, so that the file and its saved copy take several blocks of the disk, as a paper does.
QByteArray paper()
{
    Fixture::Doc doc = Fixture::numberedPages(4);
    quint32 seed = 12345;
    const auto next = [&seed](quint32 range) {
        seed = seed * 1103515245u + 12345u;   // the same text on every run
        return (seed >> 16) % range;
    };
    for (int i = 0; i < 4; ++i) {
        for (int line = 0; line < 30; ++line) {
            QString text;
            while (text.size() < 70) {
                for (quint32 letter = 0, length = 2 + next(8); letter < length; ++letter)
                    text += QLatin1Char(char('a' + next(26)));
                text += QLatin1Char(' ');
            }
            doc.pages[i].texts.append({72, 700.0 - line * 20, text.trimmed(), 11});
        }
    }
    doc.compress = true;
    doc.objectStreams = true;
    return Fixture::build(doc);
}

// The steps with "{dir}" standing for `folder`.
QStringList inFolder(const QStringList& steps, const QString& folder)
{
    QStringList out;
    for (QString step : steps)
        out << step.replace(QLatin1String("{dir}"), folder);
    return out;
}

// One page with two text fields, "name" and "city", empty.
Fixture::Doc twoFields()
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Tx /T (name) /V () /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 700 250 720] >>",
        "<< /Subtype /Widget /FT /Tx /T (city) /V () /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 650 250 670] >>",
    };
    return doc;
}


} // namespace

// Text being typed in a field when the person saves (Ctrl+S, the focus still in the field),
// saves under another name or closes the tab is entered first: the file holds it, and a tab
// that is closed with it unsaved asks about it.
TEST(SaveSafetyRun, TextBeingTypedInAFieldIsEnteredFirst)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    const struct {
        const char* name;
        QStringList steps;        // {dir} the run's folder
        QStringList notes;        // lines the run must print
        const char* savedTo;      // the file that must hold the value, empty: none
        const char* value;        // its value of "name"
    } cases[] = {
        {"save with Ctrl+S", {"fieldclick:name", "type:Jane Roe", "key:Ctrl+S", "modified"},
         {"NOTE<<Saved {dir}/form.pdf>>", "MODIFIED<<0>>"}, "form.pdf", "u:Jane Roe"},
        {"save as", {"fieldclick:name", "type:Jane Roe", "saveas:{dir}/out.pdf", "modified"},
         {"NOTE<<Saved {dir}/out.pdf>>", "MODIFIED<<0>>"}, "out.pdf", "u:Jane Roe"},
        {"close the tab", {"fieldclick:city", "type:Lyon", "closetab"},
         {"NOTE<<Unsaved changes in form.pdf: asked Save / Don't Save / Cancel>>"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QString input = dir.filePath(QStringLiteral("form.pdf"));
        ASSERT_TRUE(Fixture::write(twoFields(), input));
        const QByteArray original = readAll(input);
        const QStringList steps = inFolder(c.steps, dir.path());
        const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                                 {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        for (QString note : c.notes)
            EXPECT_TRUE(run.out.contains(note.replace(QLatin1String("{dir}"), dir.path()))) << run.out.toStdString();
        if (*c.savedTo) {
            const QString saved = dir.filePath(QString::fromLatin1(c.savedTo));
            QString report;
            EXPECT_TRUE(Witness::readsCleanly(saved, &report)) << report.toStdString();
            EXPECT_EQ(Witness::fieldValue(saved, QStringLiteral("name")), QLatin1String(c.value));
        } else {
            EXPECT_EQ(readAll(input), original);
        }
    }
}

// A line drawn and saved in place on a disk that takes fewer bytes than the save needs, down to
// its very last block: the file is either saved whole and sound, or kept byte for byte with a
// note that the disk refused the data. Never a cut file that only a repair opens.
TEST(SaveSafetyRun, ASaveOnAFullDiskKeepsTheFileOrSavesItWhole)
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QByteArray original = paper();
    ASSERT_FALSE(original.isEmpty());
    const QStringList steps{QStringLiteral("markline:0|100,100,300,200"), QStringLiteral("save")};

    // Without a limit: the size the saved file takes.
    const QString free = dir.filePath(QStringLiteral("free.pdf"));
    ASSERT_TRUE(writeAll(free, original));
    const Outcome unlimited = runSteps(free, steps, tmp.path());
    ASSERT_EQ(unlimited.code, 0) << unlimited.err.toStdString();
    ASSERT_TRUE(unlimited.out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(free))) << unlimited.out.toStdString();
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(free, &report)) << report.toStdString();
    const qint64 saved = QFileInfo(free).size();
    ASSERT_GT(saved, 4096);

    for (const qint64 limit : {saved - 1, saved - 700, saved * 3 / 4, saved / 2, qint64(1024)}) {
        SCOPED_TRACE(limit);
        const QString path = dir.filePath(QStringLiteral("paper%1.pdf").arg(limit));
        ASSERT_TRUE(writeAll(path, original));
        const Outcome r = runSteps(path, steps, tmp.path(), rlim_t(limit));
        const QByteArray now = readAll(path);
        if (now == original) {
            EXPECT_TRUE(r.out.contains(QStringLiteral("The disk refused the data (is it full?)."))) << r.out.toStdString();
            EXPECT_FALSE(r.out.contains(QStringLiteral("NOTE<<Saved"))) << r.out.toStdString();
        } else {
            EXPECT_TRUE(r.out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(path))) << r.out.toStdString();
            EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
            EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")).toInt(), 4);
        }
        // No working copy stays behind either way.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden), QStringList());
    }
}

// A file whose page tree root names its page: the PDF library finds no page in it, while qpdf
// and poppler read it. It opens as qpdf mends it, the tab says once that it was repaired, and
// saving writes it whole.
TEST(SaveSafetyRun, AFileOnlyQpdfMendsOpensRepairedAndSavesWhole)
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QByteArray content = "BT /F1 24 Tf 72 720 Td (Page One) Tj ET";
    const QByteArray damaged =
        Fixture::raw({"<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                      "/Resources << /Font << /F1 5 0 R >> >> >>",
                      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    const QString path = dir.filePath(QStringLiteral("tree.pdf"));
    ASSERT_TRUE(writeAll(path, damaged));
    const Outcome r = runSteps(path, {QStringLiteral("pagetext"), QStringLiteral("save")}, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("Quillmar repaired it")), 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("NOTE<<tree.pdf is damaged; Quillmar repaired it to open it. Saving writes "
                                              "the repaired file.>>")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("PAGES<<1: Page One>>"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(path))) << r.out.toStdString();
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    EXPECT_EQ(Witness::pageTexts(path), QStringList{QStringLiteral("Page One")});
}

namespace {

// Four numbered pages that everything points at: an outline with two items on page 2, named
// destinations in the name tree, a link on page 1 and the open action, both to page 2.
Fixture::Doc pointedAtPages()
{
    Fixture::Doc doc = Fixture::numberedPages(4);
    const auto item = [](const char* title, int page, QList<Fixture::OutlineItem> children = {}) {
        Fixture::OutlineItem it;
        it.title = QLatin1String(title);
        it.page = page;
        it.children = children;
        return it;
    };
    doc.outline = {item("One", 0), item("Two", 1, {item("Two, later", 1)}), item("Three", 2), item("Four", 3)};
    doc.catalogExtra = "/Names << /Dests << /Names [(a1) [{{page:0}} /Fit] (b2) [{{page:1}} /Fit] "
                       "(c2) [{{page:1}} /XYZ 72 700 0] (d3) [{{page:2}} /Fit] (e4) [{{page:3}} /FitH 500]] >> >> "
                       "/OpenAction [{{page:1}} /Fit]";
    doc.pages[0].annots = {"<< /Subtype /Link /Rect [72 500 200 520] /Border [0 0 0] /Dest [{{page:1}} /Fit] >>"};
    return doc;
}

// The object each page of a file is, in page order ("12 0 R"), as qpdf reads the page tree.
QStringList pageObjects(const QString& path)
{
    const Witness::Run r = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=pages"), path});
    QStringList objects;
    for (const QJsonValue& page : QJsonDocument::fromJson(r.output.toUtf8()).object().value(QStringLiteral("pages")).toArray())
        objects << page.toObject().value(QStringLiteral("object")).toString();
    return objects;
}

// "1-based page of the link's target, 1-based page of the open action's target" (0: no page).
QString linkAndOpenActionPages(const QString& path)
{
    const QStringList pages = pageObjects(path);
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    int link = 0;
    int open = 0;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        if (dict.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Link"))
            link = int(pages.indexOf(dict.value(QStringLiteral("/Dest")).toArray().at(0).toString())) + 1;
        if (dict.value(QStringLiteral("/Type")).toString() == QLatin1String("/Catalog"))
            open = int(pages.indexOf(dict.value(QStringLiteral("/OpenAction")).toArray().at(0).toString())) + 1;
    }
    return QStringLiteral("%1, %2").arg(link).arg(open);
}

} // namespace

// A page deleted and brought back by Undo is the page every bookmark, named destination, link and
// the open action point at, also when the file was saved in between.
TEST(SaveSafetyRun, UndoingAPageDeletionKeepsWhatPointsAtThePage)
{
    if (const QString missing = XvfbRun::missingTool({"qpdf", "mutool", "pdftotext", "pdfinfo"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    const struct {
        const char* name;
        QStringList steps;   // {out} the file that is checked
    } cases[] = {
        {"undo", {"orgselect:2", "pages.delete", "edit.undo", "saveas:{out}"}},
        {"saved between", {"orgselect:2", "pages.delete", "saveas:{out}", "edit.undo", "save"}},
        {"redo and undo", {"orgselect:2", "pages.delete", "edit.undo", "edit.redo", "edit.undo", "saveas:{out}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QString input = dir.filePath(QStringLiteral("book.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        ASSERT_TRUE(Fixture::write(pointedAtPages(), input));
        const QString outline = Witness::outlineSummary(input);
        ASSERT_EQ(outline, QStringLiteral("One@1 Two@2[Two, later@2] Three@3 Four@4"));
        const QString dests = Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), input}).output;
        ASSERT_EQ(linkAndOpenActionPages(input), QStringLiteral("2, 2"));
        QStringList steps;
        for (QString step : c.steps)
            steps << step.replace(QLatin1String("{out}"), out);
        const Outcome r = runSteps(input, steps, tmp.path());
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(out))) << r.out.toStdString();
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(out, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pageTexts(out), (QStringList{"Page 1", "Page 2", "Page 3", "Page 4"}));
        EXPECT_EQ(Witness::outlineSummary(out), outline);
        EXPECT_EQ(Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), out}).output, dests);
        EXPECT_EQ(linkAndOpenActionPages(out), QStringLiteral("2, 2"));
    }
}

// A command that writes a file or makes a document (a save, export, compressed copy, extract,
// combination, creation, flattening, Bates numbering of files, a saved picture, comment file,
// summary or signed copy), run through its command id, its shortcut or its step, that was refused
// says why and ends the run with the failure status, like the save steps: no later step runs on a
// file that was not written. Ones that worked go on, and what they wrote reads cleanly.
TEST(SaveSafetyRun, ARefusedCommandEndsTheRunAndAGoodOneGoesOn)
{
    if (const QString missing = XvfbRun::missingTool({"qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    const struct {
        const char* name;
        bool readOnly;        // the open file is marked read-only before the run
        QStringList steps;    // {dir} the run's folder; "modified" follows them
        QStringList notes;    // what the run must print; {dir} as above
        QStringList written;  // files that must read cleanly with both pages; none: the last step is refused
    } cases[] = {
        {"file.save of a read-only file", true, {"pages.rotateCw", "file.save"},
         {"NOTE<<Couldn't save a.pdf.\\n\\na.pdf is read-only, so it was not replaced."}, {}},
        {"Ctrl+S of a read-only file", true, {"pages.rotateCw", "key:Ctrl+S"},
         {"NOTE<<Couldn't save a.pdf.\\n\\na.pdf is read-only, so it was not replaced."}, {}},
        {"file.saveAs into a missing folder", false,
         {"pages.rotateCw", "nextpath:{dir}/missing/out.pdf", "file.saveAs"}, {"NOTE<<Couldn't save out.pdf."}, {}},
        {"file.export into a folder that can't be made", false,
         {"nextexport:pages|png|36|90||0|0|32|{dir}/a.pdf/pictures", "file.export"},
         {"NOTE<<The folder {dir}/a.pdf/pictures can't be made.>>"}, {}},
        {"file.compress over the open file", false, {"nextcompress:1", "nextpath:{dir}/a.pdf", "file.compress"},
         {"NOTE<<Choose another name: the compressed copy can't replace the file that is open.>>"}, {}},
        {"pages.extract into a missing folder", false, {"orgselect:2", "nextpath:{dir}/missing/two.pdf", "pages.extract"},
         {"NOTE<<Extract didn't work: Couldn't write in {dir}/missing (No such file or directory).>>"}, {}},
        {"pages.split into a file's place", false, {"nextpath:1|{dir}/a.pdf", "pages.split"},
         {"NOTE<<Split didn't work: Couldn't write in {dir}/a.pdf (Not a directory).>>"}, {}},
        {"file.combine with a file that isn't there", false, {"nextpaths:{dir}/a.pdf;{dir}/gone.pdf", "file.combine"},
         {"NOTE<<Couldn't add gone.pdf: "}, {}},
        {"file.combine given no file", false, {"file.combine"}, {}, {}},
        {"marks.bates.files with a file that isn't there", false, {"nextpaths:{dir}/gone.pdf", "marks.bates.files"},
         {"NOTE<<No file was numbered.", "gone.pdf couldn't be read.>>"}, {}},
        {"batesfiles: onto a folder", false,
         {"nextexport:pages|png|36|90||0|0|32|{dir}/a_Bates.pdf", "file.export", "nextpaths:{dir}/a.pdf", "batesfiles:{}"},
         {"NOTE<<No file was numbered.", "a_Bates.pdf couldn't be written: "}, {}},
        {"file.create given no file", false, {"file.create"}, {}, {}},
        {"forms.flatten of a document without fields", false, {"forms.flatten"},
         {"NOTE<<Flatten form didn't work: There was nothing to flatten.>>"}, {}},
        {"obj.saveImage with nothing selected", false, {"nextpath:{dir}/picture.png", "obj.saveImage"},
         {"NOTE<<Select a picture or object first (Edit a PDF > Edit images & objects).>>"}, {}},
        {"exportcmt: into a missing folder", false, {"exportcmt:xfdf|{dir}/missing/a.xfdf"},
         {"NOTE<<Couldn't write a.xfdf. "}, {}},
        {"summarize: without comments", false, {"summarize:list"},
         {"NOTE<<This document has no comments to summarize.>>"}, {}},
        {"sign.certifyInvisible without a digital ID", false, {"nextpath:{dir}/certified.pdf", "sign.certifyInvisible"},
         {"NOTE<<Certify failed: "}, {}},
        {"each command that worked", false,
         {"pages.rotateCw", "file.save", "nextexport:pages|png|36|90||0|0|32|{dir}/pictures", "file.export",
          "nextcompress:1", "nextpath:{dir}/small.pdf", "file.compress", "nextpath:1|{dir}", "pages.split",
          "orgselect:1,2", "nextpath:{dir}/both.pdf", "pages.extract", "pages.organize", "pages.rotateCw",
          "nextpath:{dir}/out.pdf", "file.saveAs", "exportcmt:xfdf|{dir}/a.xfdf", "nextpaths:{dir}/small.pdf",
          "marks.bates.files", "nextpaths:{dir}/out.pdf", "file.combine", "nextpath:{dir}/combined.pdf", "file.saveAs"},
         {"NOTE<<Saved {dir}/a.pdf>>", "EXPORTED<<a - page 2.png>>", "COMPRESSED<<", "NOTE<<Split into 2 files in {dir}>>",
          "NOTE<<Extracted 2 pages to {dir}/both.pdf>>", "NOTE<<Saved {dir}/out.pdf>>", "NOTE<<Exported comments to a.xfdf>>",
          "NOTE<<Numbered: / small_Bates.pdf: 000001 to 000002>>",
          "NOTE<<Combined 1 files into 2 pages. Save it with Ctrl+S.>>", "NOTE<<Saved {dir}/combined.pdf>>",
          "MODIFIED<<0>>"},
         {"a.pdf", "small.pdf", "both.pdf", "out.pdf", "combined.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QString input = dir.filePath(QStringLiteral("a.pdf"));
        ASSERT_TRUE(Fixture::write(Fixture::numberedPages(2), input));
        if (c.readOnly) {
            ASSERT_TRUE(QFile::setPermissions(input, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        const QByteArray original = readAll(input);
        QStringList steps = inFolder(c.steps, dir.path());
        steps << QStringLiteral("modified");
        const Outcome r = runSteps(input, steps, tmp.path());
        for (QString note : c.notes)
            EXPECT_TRUE(r.out.contains(note.replace(QLatin1String("{dir}"), dir.path()))) << r.out.toStdString();
        if (c.written.isEmpty()) {
            // The step that was refused is the run's last: it fails, and the file is as it was.
            EXPECT_EQ(r.code, 4) << r.out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("unknown step: ") + steps.at(steps.size() - 2)))
                << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(QStringLiteral("MODIFIED<<"))) << r.out.toStdString();
            EXPECT_FALSE(r.out.contains(QStringLiteral("NOTE<<Saved"))) << r.out.toStdString();
            EXPECT_EQ(readAll(input), original);
        } else {
            EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        }
        for (const QString& name : c.written) {
            SCOPED_TRACE(name.toStdString());
            const QString written = dir.filePath(name);
            QString report;
            EXPECT_TRUE(Witness::readsCleanly(written, &report)) << report.toStdString();
            EXPECT_EQ(Witness::pageTexts(written), (QStringList{"Page 1", "Page 2"}));
        }
    }
}

namespace {

// A run of the program on "form.pdf" holding `bytes`, in a folder of its own ({dir} in the
// steps), with its settings in another.
struct FormRun {
    QTemporaryDir dir;
    QTemporaryDir tmp;
    QString input = dir.filePath(QStringLiteral("form.pdf"));
    bool ran = false;
    Outcome outcome;

    FormRun(const QByteArray& bytes, const QStringList& steps)
    {
        ran = dir.isValid() && tmp.isValid() && writeAll(input, bytes);
        if (ran)
            outcome = runSteps(input, inFolder(steps, dir.path()), tmp.path());
    }
};

// A form as older form designers write it: the text field "code" says its length is unbounded by
// the largest number they had (2147483648), the page keeps the designer's private numbers in a
// key no reader uses, and a second field "name" sits beside it.
QByteArray wideNumberForm(bool objectStreams)
{
    Fixture::Doc doc = twoFields();
    doc.pages[0].annots[1] =
        "<< /Subtype /Widget /FT /Tx /T (code) /V () /MaxLen 2147483648 /DA (/Helv 10 Tf 0 g) /F 4 "
        "/Rect [50 650 250 670] >>";
    doc.pages[0].texts.append({50, 680, QStringLiteral("Code"), 10});
    doc.pages[0].extra = "/DesignerIds [9999999999 -3000000000 12]";
    doc.objectStreams = objectStreams;
    return Fixture::build(doc);
}

// The value of `key` in the first object of the file (as qpdf reads it) whose dictionary has `has`.
QJsonValue valueBeside(const QString& path, const QString& has, const QString& key)
{
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        if (dict.contains(has))
            return dict.value(key);
    }
    return {};
}

} // namespace

// Integers outside 32 bits stay as the file wrote them through every save: under another name and
// in place, untouched or after an edit of another object or of the very object that holds one.
TEST(SaveSafetyRun, NumbersOutside32BitsAreKeptAsWritten)
{
    if (const QString missing = XvfbRun::missingTool({"qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    const struct {
        const char* name;
        bool objectStreams;
        QStringList steps;        // {dir} the run's folder
        const char* savedTo;
        const char* code;         // the value "code" holds afterwards
    } cases[] = {
        {"save as, untouched", false, {"saveas:{dir}/out.pdf"}, "out.pdf", "u:"},
        {"save as, objects in object streams", true, {"saveas:{dir}/out.pdf"}, "out.pdf", "u:"},
        {"another field typed, save as", false, {"fieldclick:name", "type:Jane", "saveas:{dir}/out.pdf"}, "out.pdf",
         "u:"},
        {"the field itself typed, save as", false, {"fieldclick:code", "type:77", "saveas:{dir}/out.pdf"}, "out.pdf",
         "u:77"},
        {"a line drawn, saved in place", false, {"markline:0|100,100,300,200", "save"}, "form.pdf", "u:"},
        {"the field itself typed, saved in place", true, {"fieldclick:code", "type:77", "key:Ctrl+S"}, "form.pdf",
         "u:77"},
        {"objects in object streams, another field typed, save as", true,
         {"fieldclick:name", "type:Jane", "saveas:{dir}/out.pdf"}, "out.pdf", "u:"},
        {"objects in object streams, a line drawn, saved in place", true, {"markline:0|100,100,300,200", "save"},
         "form.pdf", "u:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FormRun run(wideNumberForm(c.objectStreams), c.steps);
        ASSERT_TRUE(run.ran);
        ASSERT_EQ(run.outcome.code, 0) << run.outcome.out.toStdString() << run.outcome.err.toStdString();
        const QString saved = run.dir.filePath(QString::fromLatin1(c.savedTo));
        EXPECT_TRUE(run.outcome.out.contains(QStringLiteral("NOTE<<Saved %1>>").arg(saved))) << run.outcome.out.toStdString();
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(saved, &report)) << report.toStdString();
        EXPECT_EQ(valueBeside(saved, QStringLiteral("/MaxLen"), QStringLiteral("/MaxLen")).toDouble(), 2147483648.0);
        const QJsonArray ids = valueBeside(saved, QStringLiteral("/DesignerIds"), QStringLiteral("/DesignerIds")).toArray();
        ASSERT_EQ(ids.size(), 3);
        EXPECT_EQ(ids.at(0).toDouble(), 9999999999.0);
        EXPECT_EQ(ids.at(1).toDouble(), -3000000000.0);
        EXPECT_EQ(ids.at(2).toDouble(), 12.0);
        EXPECT_EQ(Witness::fieldValue(saved, QStringLiteral("code")), QLatin1String(c.code));
    }
}

// A form as LibreOffice writes its pages (a MediaBox in millimetres turned to points with all
// their digits), with a geospatial measure whose points carry a surveyor's digits and a catalog
// value with more digits than single precision keeps.
QByteArray longRealsForm(bool objectStreams)
{
    Fixture::Doc doc = twoFields();
    doc.pages[0].mediaBox = false;
    doc.pages[0].extra = "/MediaBox [0 0 595.303937007874 841.889763779528] /VP [<< /Type /Viewport "
                         "/BBox [0 0 595.303937007874 841.889763779528] /Measure << /Type /Measure /Subtype /GEO "
                         "/GPTS [52.520008123 13.404954 52.519 13.4101236] /LPTS [0 0 0 1 1 1 1 0] >> >>]";
    doc.catalogExtra = "/SurveyTotal 1234567.891";
    doc.objectStreams = objectStreams;
    return Fixture::build(doc);
}

// Reals stay as the file wrote them, digit for digit, through every save: under another name,
// untouched or after an edit of another object, with the objects in the open or packed, and in
// place after an edit of the very page that holds them.
TEST(SaveSafetyRun, RealsAreKeptDigitForDigit)
{
    if (const QString missing = XvfbRun::missingTool({"qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    const struct {
        const char* name;
        bool objectStreams;
        QStringList steps;        // {dir} the run's folder
        const char* savedTo;
    } cases[] = {
        {"save as, untouched", false, {"saveas:{dir}/out.pdf"}, "out.pdf"},
        {"save as, objects in object streams", true, {"saveas:{dir}/out.pdf"}, "out.pdf"},
        {"a field typed, save as", false, {"fieldclick:name", "type:Jane", "saveas:{dir}/out.pdf"}, "out.pdf"},
        {"objects in object streams, a field typed, save as", true,
         {"fieldclick:name", "type:Jane", "saveas:{dir}/out.pdf"}, "out.pdf"},
        {"a line drawn on the page, saved in place", false, {"markline:0|100,100,300,200", "save"}, "form.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FormRun run(longRealsForm(c.objectStreams), c.steps);
        ASSERT_TRUE(run.ran);
        ASSERT_EQ(run.outcome.code, 0) << run.outcome.out.toStdString() << run.outcome.err.toStdString();
        const QString saved = run.dir.filePath(QString::fromLatin1(c.savedTo));
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(saved, &report)) << report.toStdString();
        const Witness::Run json = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json"), saved});
        ASSERT_EQ(json.exitCode, 0) << json.output.toStdString();
        for (const char* real : {"595.303937007874", "841.889763779528", "52.520008123", "13.404954", "13.4101236",
                                 "1234567.891"})
            EXPECT_TRUE(json.output.contains(QRegularExpression(QStringLiteral("[\\s\\[]%1[\\s,\\]]").arg(QRegularExpression::escape(QLatin1String(real))))))
                << real;
        EXPECT_EQ(Witness::fieldValue(saved, QStringLiteral("name")),
                  QLatin1String(c.steps.size() > 2 ? "u:Jane" : "u:"));
    }
}

// A number beyond 64 bits, which no writer here can hold, is never written as another: a save that
// would write its object anew is refused with a note naming it and leaves nothing behind, while a
// save in place that leaves its object alone keeps it byte for byte.
TEST(SaveSafetyRun, ANumberBeyond64BitsIsNeverWrittenAsAnother)
{
    if (const QString missing = XvfbRun::missingTool({"qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    const QByteArray huge = "99999999999999999999";
    const QByteArray content = "0 0 1 rg 20 20 80 80 re f";
    // The number in the document information (object 5) or in the page (object 3), the objects
    // in the open or, but for the content stream, packed in an object stream; with `wide`, the
    // page also holds a number the library cuts to 32 bits.
    const auto original = [&](bool inPage, bool packed, bool wide) {
        const QList<QByteArray> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R"
                + (inPage ? " /Serial " + huge : QByteArray()) + (wide ? " /DesignerIds [9999999999]" : "") + " >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Producer (old designer)" + (inPage ? QByteArray() : " /Serial " + huge) + " >>"};
        return packed ? Fixture::rawPacked(objects, {1, 2, 3, 5}, "/Info 5 0 R") : Fixture::raw(objects, "/Info 5 0 R");
    };
    const struct {
        const char* name;
        bool inPage;
        bool packed;
        QStringList steps;
        bool saved;
        bool wide = false;
    } cases[] = {
        {"save as", false, false, {"saveas:{dir}/out.pdf"}, false},
        {"a page turned, saved in place", false, false, {"pages.rotateCw", "save"}, true},
        // (The update carries the line with its fix-up and leaves the object alone.)
        {"a line drawn, saved in place", false, false, {"markline:0|10,10,100,100", "save"}, true},
        {"the page labelled, saved in place (the fix-up writes the file anew)", false, false,
         {"labels:1,1,r,,1", "save"}, false},
        {"packed, save as", false, true, {"saveas:{dir}/out.pdf"}, false},
        {"packed, a page turned, saved in place", false, true, {"pages.rotateCw", "save"}, true},
        {"packed in the page, save as", true, true, {"saveas:{dir}/out.pdf"}, false},
        {"packed in the page, the page turned, saved in place", true, true, {"pages.rotateCw", "save"}, false},
        {"packed, the page labelled, saved in place", false, true, {"labels:1,1,r,,1", "save"}, false},
        {"packed in the page, a line drawn on it, saved in place", true, true, {"markline:0|10,10,100,100", "save"},
         false},
        // (The update puts back the number the library cut in the page and leaves the other alone.)
        {"a number within 64 bits in the page, the page turned, saved in place", false, false,
         {"pages.rotateCw", "save"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = original(c.inPage, c.packed, c.wide);
        const FormRun run(before, c.steps);
        ASSERT_TRUE(run.ran);
        if (c.saved) {
            ASSERT_EQ(run.outcome.code, 0) << run.outcome.out.toStdString() << run.outcome.err.toStdString();
            const QByteArray now = readAll(run.input);
            EXPECT_TRUE(now.startsWith(before));
            // The object holding the number is still read where the file wrote it.
            const Witness::Run xref = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--show-xref"), run.input});
            const QString kept = c.packed ? QStringLiteral("5/0: compressed; stream = 6, index = 3")
                                          : QStringLiteral("5/0: uncompressed; offset = %1").arg(before.indexOf("5 0 obj"));
            EXPECT_TRUE(xref.output.contains(kept)) << xref.output.toStdString();
            EXPECT_EQ(now.count(huge), c.packed ? 0 : 1);
            if (c.wide) {
                // (qpdf reads the page alone: its JSON of the whole file stops at the number.)
                const Witness::Run shown = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=3"), run.input});
                EXPECT_TRUE(shown.output.contains(QLatin1String("/DesignerIds [ 9999999999 ]"))) << shown.output.toStdString();
            }
        } else {
            EXPECT_EQ(run.outcome.code, 4) << run.outcome.out.toStdString();
            EXPECT_TRUE(run.outcome.out.contains(QStringLiteral("This document holds the number %1, which Quillmar cannot keep; "
                                                        "the file was not saved.>>")
                                             .arg(QString::fromLatin1(huge))))
                << run.outcome.out.toStdString();
            EXPECT_EQ(QDir(run.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("form.pdf")});
            EXPECT_EQ(readAll(run.input), before);
        }
    }
}
