#include "CreatePdf.h"
#include "CreatePdf_p.h"
#include "FileBytes.h"
#include "FileSizeLimit.h"
#include "FixtureBuilder.h"

#include "LoopbackServer.h"
#include "WebEngineSkip.h"
#include "Witness.h"
#include "PdfEngine.h"
#include "TiffWriter.h"
#include "ZipWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPalette>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <thread>

#include <unistd.h>
#include <zlib.h>

using namespace CreatePdf;

namespace {

const QSizeF kLetter(612, 792);
const QSizeF kA4(595.276, 841.89);

// A shell script that stands in for a converter.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(CreatePdfKinds, InputsByAddressAndSuffix)
{
    struct Case {
        const char* input;
        Kind kind;
    };
    const Case cases[] = {
        {"HTTPS://example.com/report.docx", WebPage}, {"http://x", WebPage},
        {"/a/Scan.TIFF", Picture},                     {"notes.MD", TextFile},
        {"drawing.svg", HtmlFile},                     {"slides.potm", PowerPointPresentation},
        {"archive.tar.gz", Unknown},                   {"/home/u/README", Unknown},
        {"report.PDF", Pdf},                           {"book.xlsb", ExcelWorkbook},
        {"letter.rtf", WordDocument},                  {"plan.fodg", OpenDocument},
        {"notes.dat", Unknown},                        {"/dir.d/file", Unknown},
        {"ftp://example.com/a.pdf", Pdf},              {"page.mhtml", HtmlFile},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kindOf(QString::fromUtf8(c.input)), c.kind) << c.input;

    EXPECT_EQ(kindName(Unknown), QStringLiteral("Unknown"));
    EXPECT_EQ(kindName(static_cast<Kind>(10)), QStringLiteral("Unknown"));
    EXPECT_EQ(kindName(static_cast<Kind>(-1)), QStringLiteral("Unknown"));
    EXPECT_EQ(kindName(PowerPointPresentation), QStringLiteral("PowerPoint presentation"));
    EXPECT_EQ(kindName(OpenDocument), QStringLiteral("OpenDocument file"));

    EXPECT_EQ(displayName(QStringLiteral("HTTPS://example.com/a/b")), QStringLiteral("HTTPS://example.com/a/b"));
    EXPECT_EQ(displayName(QStringLiteral("/home/u/My notes.txt")), QStringLiteral("My notes.txt"));

    const QString filter = fileDialogFilter();
    const QStringList groups = filter.split(QStringLiteral(";;"));
    ASSERT_EQ(groups.size(), 7);
    EXPECT_TRUE(groups[0].startsWith(QStringLiteral("All supported files (*.jpg *.jpeg *.jpe ")));
    EXPECT_TRUE(groups[0].endsWith(QStringLiteral("*.fodg *.pdf)")));
    EXPECT_TRUE(groups[1].startsWith(QStringLiteral("Pictures (*.jpg *.jpeg *.jpe *.jfif")));
    EXPECT_TRUE(groups[1].endsWith(QStringLiteral("*.wdp *.ico)")));
    EXPECT_TRUE(groups[2].startsWith(QStringLiteral("Office files (*.doc *.docx")));
    EXPECT_EQ(groups[3], QStringLiteral("Web pages (*.htm *.html *.xhtml *.shtml *.mht *.mhtml *.svg)"));
    EXPECT_TRUE(groups[4].startsWith(QStringLiteral("Text files (*.txt *.text *.log")));
    EXPECT_EQ(groups[5], QStringLiteral("PDF files (*.pdf)"));
    EXPECT_EQ(groups[6], QStringLiteral("All files (*)"));
    EXPECT_EQ(groups[0].count(QStringLiteral("*.")), 16 + 32 + 7 + 7 + 7 + 9 + 8 + 1);
}

TEST(CreatePdfKinds, PaperSizes)
{
    EXPECT_EQ(paperFor(QLocale::ImperialUSSystem), kLetter);
    EXPECT_EQ(paperFor(QLocale::MetricSystem), kA4);
    EXPECT_EQ(paperFor(QLocale::ImperialUKSystem), kA4);
    EXPECT_EQ(paperByName(QStringLiteral("LEGAL")), QSizeF(612, 1008));
    EXPECT_EQ(paperByName(QStringLiteral("Letter")), kLetter);
    EXPECT_EQ(paperByName(QStringLiteral("a4")), kA4);
    EXPECT_EQ(paperByName(QString()), defaultPaper());
    EXPECT_EQ(paperByName(QStringLiteral("tabloid")), defaultPaper());

    // The system locale's paper, as a process started in that locale sees it.
    if (qEnvironmentVariableIsSet("QM_CREATEPDF_PAPER_CHILD")) {
        // Written by Qt, whose numbers never take the locale's decimal comma.
        std::printf("PAPER %s\n", qPrintable(QStringLiteral("%1x%2").arg(QString::number(defaultPaper().width()),
                                                                         QString::number(defaultPaper().height()))));
        return;
    }
    const std::pair<const char*, const char*> locales[] = {{"en_US.UTF-8", "PAPER 612x792"},
                                                           {"de_DE.UTF-8", "PAPER 595.276x841.89"}};
    // A machine without the German locale gets one of its own for the child, when the locale
    // sources are there: its decimal comma is what the child's output must not depend on.
    QTemporaryDir localeDir;
    QString localePath;
    const Witness::Run installed = Witness::run(QStringLiteral("locale"), {QStringLiteral("-a")});
    if (!installed.output.contains(QLatin1String("de_DE.utf8")) && localeDir.isValid()
        && !QStandardPaths::findExecutable(QStringLiteral("localedef")).isEmpty()
        && Witness::run(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                      QStringLiteral("UTF-8"), localeDir.filePath(QStringLiteral("de_DE.UTF-8"))})
                   .exitCode
            == 0)
        localePath = localeDir.path();
    for (const auto& [locale, expected] : locales) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!localePath.isEmpty())
            env.insert(QStringLiteral("LOCPATH"), localePath);
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MEASUREMENT"));
        env.insert(QStringLiteral("LANG"), QLatin1String(locale));
        env.insert(QStringLiteral("QM_CREATEPDF_PAPER_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CreatePdfKinds.PaperSizes")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        EXPECT_TRUE(out.contains(expected)) << locale << ": " << out.toStdString();
    }
}

TEST(CreatePdfKinds, ConvertersAndTheirRefusals)
{
    const QString lo = QStringLiteral("/usr/bin/soffice");
    const QString noLo;
    const QString download = QStringLiteral(
        "Office files are made into PDFs with LibreOffice, which isn't installed (download it from "
        "https://www.libreoffice.org/download/).");
    struct Case {
        int converter;
        const char* input;
        bool libreOffice;
        const char* name;    // empty: refused with `error`
        QString error;
    };
    const Case cases[] = {
        {0, "a.docx", true, "LibreOffice", {}},
        {0, "a.docx", false, "", download},
        {0, "a.odt", false, "", download},
        {1, "a.docx", true, "", QStringLiteral("Microsoft Word isn't installed.")},
        {1, "a.xlsx", true, "", QStringLiteral("Microsoft Excel isn't installed.")},
        {1, "a.ods", true, "", QStringLiteral("Microsoft Excel isn't installed.")},
        {1, "a.odg", true, "", QStringLiteral("Microsoft Office can't open .odg files; LibreOffice can.")},
        {1, "a.FODT", false, "", QStringLiteral("Microsoft Office can't open .fodt files; LibreOffice can.")},
        {2, "a.pptx", true, "LibreOffice", {}},
        {2, "a.pptx", false, "", QStringLiteral("LibreOffice isn't installed.")},
        {2, "a.odp", false, "", QStringLiteral("LibreOffice isn't installed.")},
        {7, "a.doc", true, "LibreOffice", {}},
        // Whatever the options say, these are the program's own.
        {1, "a.pdf", false, "Quillmar", {}},
        {2, "a.png", false, "Quillmar", {}},
        {1, "a.txt", false, "Quillmar", {}},
        {0, "a.html", false, "Qt WebEngine", {}},
        {0, "https://example.com/", false, "Qt WebEngine", {}},
        {0, "page.mhtml", true, "", QStringLiteral("Web archives (.mht) can't be made into PDFs on Linux.")},
        {0, "https://example.com/saved.mht", true, "",
         QStringLiteral("Web archives (.mht) can't be made into PDFs on Linux.")},
        {0, "archive.tar.gz", true, "", QStringLiteral("Quillmar can't make a PDF from this kind of file.")},
    };
    for (const Case& c : cases) {
        Options options;
        options.officeConverter = c.converter;
        const QString input = QString::fromUtf8(c.input);
        QString error = QStringLiteral("untouched");
        const QString name = converterFor(kindOf(input), input, options, c.libreOffice ? lo : noLo, &error);
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.input << " " << c.converter;
        EXPECT_EQ(error, name.isEmpty() ? c.error : QStringLiteral("untouched")) << c.input << " " << c.converter;
    }
    EXPECT_EQ(converterFor(static_cast<Kind>(12), QStringLiteral("a.docx"), Options(), lo, nullptr), QString());
    EXPECT_EQ(edgePath(), QString());
}

TEST(CreatePdfRunner, OutcomesBecomeSentences)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QByteArray body;
        QString error;
    };
    const Case cases[] = {
        {"said", "echo ' the printer caught fire ' >&2; exit 3", QStringLiteral("the printer caught fire")},
        {"silent", "exit 3", QStringLiteral("Tool reported an error (exit code 3).")},
        {"crash", "kill -SEGV $$", QStringLiteral("Tool stopped unexpectedly.")},
        {"fine", "echo ok; exit 0", QString()},
    };
    for (const Case& c : cases) {
        QString error;
        bool ended = true;
        const bool ok = runConverterProcess(script(dir, QString::fromUtf8(c.name), c.body), {}, 30, {},
                                            QStringLiteral("Tool"), &error, nullptr, &ended);
        EXPECT_EQ(ok, c.error.isEmpty()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(ended) << c.name;
    }

    QString error;
    EXPECT_FALSE(runConverterProcess(dir.filePath(QStringLiteral("missing")), {}, 30, {}, QStringLiteral("Tool"), &error,
                                     nullptr, nullptr));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Tool couldn't be started ("))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(")."))) << error.toStdString();

    QByteArray standardError;
    EXPECT_TRUE(runConverterProcess(script(dir, QStringLiteral("warns"), "echo careful >&2"), {}, 30, {},
                                    QStringLiteral("Tool"), &error, &standardError, nullptr));
    EXPECT_EQ(standardError, QByteArray("careful\n"));
}

// A converter whose process (a child of its start script, as LibreOffice's is) keeps taking
// memory is held to the limit and reported as a file too large; one that stays within it ends
// as it would without a limit.
TEST(CreatePdfRunner, MemoryLimitEndsAConverterThatKeepsGrowing)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr qint64 limit = qint64(256) << 20;
    struct Case {
        const char* name;
        QByteArray body;
        QString error;
    };
    const Case cases[] = {
        {"grows", "python3 -c 'import time\nheld = []\nwhile True:\n    held.append(bytearray(8 << 20))\n    "
                  "time.sleep(0.05)'\nexit $?",
         memoryLimitSentence(QStringLiteral("Tool"), limit)},
        {"modest", "python3 -c 'held = bytearray(32 << 20)'", QString()},
        // Near the limit for a moment between two looks, then ending well, as LibreOffice does
        // when it drops a text it was refused the memory for.
        {"peak let go", "python3 -c 'import time\nheld = bytearray(160 << 20)\ndel held\ntime.sleep(1)'",
         memoryLimitSentence(QStringLiteral("Tool"), limit)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        QElapsedTimer clock;
        clock.start();
        const bool ok = runConverterProcess(script(dir, QString::fromUtf8(c.name), c.body), {}, 60, {},
                                            QStringLiteral("Tool"), &error, nullptr, nullptr, limit);
        EXPECT_EQ(ok, c.error.isEmpty());
        EXPECT_EQ(error, c.error);
        EXPECT_LT(clock.elapsed(), 30000);
    }
    EXPECT_EQ(memoryLimitSentence(QStringLiteral("LibreOffice"), qint64(3) << 30),
              QStringLiteral("The file is too large to convert: LibreOffice needed more than 3072 MB of memory and was ended."));
}

TEST(CreatePdfRunner, TimeLimitAndStopEndTheWholeGroup)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A converter that leaves a child of its own behind, as LibreOffice's start script does.
    const QString marker = QStringLiteral("qm-runner-child-%1").arg(QCoreApplication::applicationPid());
    const QString program =
        script(dir, QStringLiteral("slow"), "sh -c 'sleep 30; : " + marker.toUtf8() + "' &\nsleep 30");
    const auto childrenLeft = [&marker] {
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), marker});
        pgrep.waitForFinished(10000);
        return !pgrep.readAllStandardOutput().trimmed().isEmpty();
    };

    QElapsedTimer clock;
    clock.start();
    QString error;
    bool ended = false;
    EXPECT_FALSE(runConverterProcess(program, {}, 1, {}, QStringLiteral("Tool"), &error, nullptr, &ended));
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(error, QStringLiteral("Tool took longer than 1 seconds and was ended."));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(childrenLeft());

    std::atomic<bool> stop{false};
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    clock.restart();
    ended = false;
    EXPECT_FALSE(runConverterProcess(program, {}, 60, [&stop] { return stop.load(); }, QStringLiteral("Tool"), &error,
                                     nullptr, &ended));
    const qint64 afterStop = clock.elapsed() - 300;
    stopper.join();
    EXPECT_LT(afterStop, 400);
    EXPECT_EQ(error, QStringLiteral("Stopped."));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(childrenLeft());

    EXPECT_EQ(timeLimitSentence(QStringLiteral("Qt WebEngine"), 90),
              QStringLiteral("Qt WebEngine took longer than 90 seconds and was ended."));
    EXPECT_EQ(timeLimitSentence(QStringLiteral("Qt WebEngine"), 240),
              QStringLiteral("Qt WebEngine took longer than 4 minutes and was ended."));
    EXPECT_EQ(timeLimitSentence(QStringLiteral("LibreOffice"), 119),
              QStringLiteral("LibreOffice took longer than 119 seconds and was ended."));
}

namespace {

struct Word {
    QString text;
    QRectF box;
};

// The words of a PDF with their boxes, as `pdftotext -bbox` reads them (points, y downwards).
QList<Word> words(const QString& pdf)
{
    QList<Word> out;
    const Witness::Run run = Witness::run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (auto it = word.globalMatch(run.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return out;
}

// Text made into a PDF in a folder of the test's own.
class CreatePdfText : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString make(const QString& name, const QByteArray& bytes, Options options = Options(),
                 const std::function<bool()>& cancel = {})
    {
        const QString input = dir.filePath(name);
        writeFile(input, bytes);
        const QString output = dir.filePath(name + QStringLiteral(".pdf"));
        error.clear();
        converter.clear();
        ok = toPdf(input, kindOf(input), options, output, dir.path(), cancel, &error, &converter);
        return output;
    }

    QTemporaryDir dir;
    QString error;
    QString converter;
    bool ok = false;
};

} // namespace

TEST_F(CreatePdfText, EncodingsTabsAndPaper)
{
    Options letter;
    letter.paper = kLetter;
    const QString plain = make(QStringLiteral("notes.txt"), "Hello there\r\nsecond line\fthird", letter);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(converter, QStringLiteral("Quillmar"));
    EXPECT_TRUE(Witness::qpdfCheck(plain));
    EXPECT_EQ(Witness::pdfInfo(plain, QStringLiteral("Creator")), QStringLiteral("Quillmar"));
    EXPECT_EQ(Witness::pdfInfo(plain, QStringLiteral("Title")), QStringLiteral("notes.txt"));
    EXPECT_TRUE(Witness::pdfInfo(plain, QStringLiteral("Page size")).startsWith(QStringLiteral("612 x 792 pts")));
    // A form feed starts a new page.
    EXPECT_EQ(Witness::pageTexts(plain), QStringList({QStringLiteral("Hello there second line"), QStringLiteral("third")}));

    // No paper of its own: the locale's.
    const QString local = make(QStringLiteral("empty.log"), QByteArray());
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(Witness::pdfInfo(local, QStringLiteral("Pages")), QStringLiteral("1"));
    const QList<Witness::PageFacts> facts = Witness::pageFacts(local);
    ASSERT_EQ(facts.size(), 1);
    EXPECT_NEAR(facts[0].size.width(), defaultPaper().width(), 0.5);
    EXPECT_NEAR(facts[0].size.height(), defaultPaper().height(), 0.5);

    // Latin-1 is not UTF-8; UTF-16 says what it is by its mark.
    make(QStringLiteral("latin.txt"), "caf\xe9 \x80");
    ASSERT_TRUE(ok);
    EXPECT_EQ(Witness::pageTexts(dir.filePath(QStringLiteral("latin.txt.pdf"))).value(0), QStringLiteral("café €"));
    // Its last letter begins a UTF-8 sequence that the file's end cuts off: still Latin-1, the letter kept.
    make(QStringLiteral("latin-end.txt"), "Fran\xe7ois au caf\xe9");
    ASSERT_TRUE(ok);
    EXPECT_EQ(Witness::pageTexts(dir.filePath(QStringLiteral("latin-end.txt.pdf"))).value(0),
              QStringLiteral("François au café"));
    const QString text16 = QStringLiteral("Grüße");
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(text16.utf16()), text16.size() * 2);
    make(QStringLiteral("wide.txt"), utf16);
    ASSERT_TRUE(ok);
    const QString wide = Witness::pdfToText(dir.filePath(QStringLiteral("wide.txt.pdf")));
    EXPECT_TRUE(wide.contains(text16)) << wide.toStdString();
    EXPECT_FALSE(wide.contains(QChar(0xFEFF)));

    // Tab stops every eight blanks, in a fixed-pitch face though "Menlo" is not installed: a tab
    // after eight letters goes on to the second stop, and a line of a few tabs stays one line.
    const QString tabs = make(QStringLiteral("tabs.txt"), "a\tb\naaaaaaaa\tb\nTabs:\tx\ty\tz\n");
    ASSERT_TRUE(ok);
    QList<Word> bs;
    QList<Word> eight;
    QList<Word> tabbed;
    for (const Word& w : words(tabs)) {
        if (w.text == QLatin1String("b"))
            bs << w;
        else if (w.text == QLatin1String("aaaaaaaa"))
            eight << w;
        else if (w.text.size() == 1 && QStringLiteral("xyz").contains(w.text))
            tabbed << w;
    }
    ASSERT_EQ(bs.size(), 2);
    ASSERT_EQ(eight.size(), 1);
    ASSERT_EQ(tabbed.size(), 3);
    const double column = eight[0].box.width() / 8;
    const double margin = eight[0].box.left();
    EXPECT_NEAR(bs[0].box.left() - margin, 8 * column, column / 4);
    EXPECT_NEAR(bs[1].box.left() - margin, 16 * column, column / 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(tabbed[i].box.top(), tabbed[0].box.top(), 0.5) << tabbed[i].text.toStdString();
        EXPECT_NEAR(tabbed[i].box.left() - margin, 8 * (i + 1) * column, column / 4) << tabbed[i].text.toStdString();
    }
    // Set in a face of fixed pitch, whichever one fontconfig picks here (DejaVu Sans Mono, Noto
    // Sans Mono once a CJK family is installed, ...): every font the file names is one fontconfig
    // lists as monospaced.
    const Witness::Run fonts = Witness::run(QStringLiteral("pdffonts"), {tabs});
    const Witness::Run mono = Witness::run(QStringLiteral("fc-list"), {QStringLiteral(":spacing=100"), QStringLiteral("postscriptname")});
    ASSERT_EQ(mono.exitCode, 0) << mono.output.toStdString();
    const QStringList monospaced = mono.output.split(QLatin1Char('\n'));
    const QStringList rows = fonts.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(rows.isEmpty()) << fonts.output.toStdString();
    for (const QString& row : rows) {
        const QString name = row.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('+'), -1);
        EXPECT_TRUE(monospaced.contains(QStringLiteral(":postscriptname=") + name)) << fonts.output.toStdString();
    }
}

// Text files keep their text: a UTF-8 file with one bad byte stays UTF-8 (the byte replaced, and
// the note says so); Chinese, Japanese and Korean lines come out in an installed face, and a line
// that no installed face can show is named in the note; Arabic shaped for the page reads as its
// own letters, not as the forms they take; form feeds start pages, an empty page among them.
TEST_F(CreatePdfText, TextKeepsItsWordsAndPages)
{
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList pages;      // each page's words as pdftotext reads them (without direction marks)
        QString note;
    } cases[] = {
        {"bad-byte.txt", "Un caf\xC3\xA9 cr\xC3\xA8me \xFF et un th\xC3\xA9\n",
         {QStringLiteral("Un café crème \uFFFD et un thé")},
         QStringLiteral("1 byte of \u201Cbad-byte.txt\u201D isn't valid UTF-8 and is shown as \uFFFD.")},
        {"cjk.txt", QStringLiteral("中文文本\n日本語のテキスト\n한국어 텍스트\n").toUtf8(),
         {QStringLiteral("中文文本 日本語のテキスト 한국어 텍스트")}, QString()},
        {"unshown.txt", QStringLiteral("Shown line\nCuneiform \U00012000\U00012001\nShown again\n").toUtf8(),
         {QStringLiteral("Shown line Cuneiform Shown again")},
         QStringLiteral("Line 2 of \u201Cunshown.txt\u201D has characters that no installed font can show.")},
        {"arabic.txt", QStringLiteral("مرحبا بالعالم\nإله\n").toUtf8(), {QStringLiteral("مرحبا بالعالم إله")}, QString()},
        {"tabs.txt", "Name\tValue\r\nA\t1\r\n\tIndented\n", {QStringLiteral("Name Value A 1 Indented")}, QString()},
        {"pages.txt", "one\ftwo\f\ffour\f", {QStringLiteral("one"), QStringLiteral("two"), QString(), QStringLiteral("four")},
         QString()},
    };
    PdfEngine engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = dir.filePath(QLatin1String(c.name));
        writeFile(input, c.bytes);
        const QString pdf = input + QStringLiteral(".pdf");
        QString note = QStringLiteral("stale");
        ASSERT_TRUE(toPdf(input, TextFile, Options(), pdf, dir.path(), {}, &error, nullptr, &note)) << error.toStdString();
        EXPECT_EQ(note, c.note);
        QStringList pages = Witness::pageTexts(pdf);
        for (QString& page : pages)
            page.remove(QChar(0x202B)).remove(QChar(0x202C));
        EXPECT_EQ(pages, c.pages);
        // The engine's text, which search reads, holds the letters themselves, in reading order.
        const DocInfo info = engine.open(pdf, {});
        ASSERT_GT(info.id, 0);
        for (int i = 0; i < int(c.pages.size()); ++i) {
            const PageTextPtr text = engine.pageText(info.id, i);
            ASSERT_TRUE(text);
            QString read;
            for (const char32_t code : text->text)
                read += code == '\r' || code == '\n' || code == '\t' ? QString(QLatin1Char(' ')) : QString::fromUcs4(&code, 1);
            for (const QString& word : c.pages[i].split(u' ', Qt::SkipEmptyParts))
                EXPECT_TRUE(read.contains(word)) << word.toStdString() << " in " << read.toStdString();
        }
    }
}

// The page is paper, whatever the interface's colours: a text file made under a dark theme
// (light text on dark windows) prints black text, as a rendering of the page shows.
TEST_F(CreatePdfText, TextIsBlackUnderADarkTheme)
{
    const QPalette before = QGuiApplication::palette();
    QPalette dark = before;
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        dark.setColor(role, QColor(0xE6, 0xE8, 0xE9));
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
        dark.setColor(role, QColor(0x20, 0x22, 0x24));
    QGuiApplication::setPalette(dark);
    Options large;
    large.textSize = 36;
    const QString pdf = make(QStringLiteral("dark.txt"), "MMMM\nWWWW\n", large);
    QGuiApplication::setPalette(before);
    ASSERT_TRUE(ok) << error.toStdString();

    const QString prefix = dir.filePath(QStringLiteral("dark"));
    ASSERT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("36"),
                                                        QStringLiteral("-singlefile"), pdf, prefix})
                  .exitCode,
              0);
    const QImage shown(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(shown.isNull());
    int darkest = 255;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            darkest = std::min(darkest, qGray(shown.pixel(x, y)));
    }
    EXPECT_LT(darkest, 40);
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::white));
}

TEST_F(CreatePdfText, SizesLimitsAndStop)
{
    // Sizes are kept within 4 .. 72 points.
    const auto height = [this](double size) {
        Options options;
        options.textSize = size;
        const QList<Word> found = words(make(QStringLiteral("size%1.txt").arg(size), "Xg", options));
        return found.isEmpty() ? 0.0 : found.first().box.height();
    };
    const double h2 = height(2);
    const double h4 = height(4);
    const double h72 = height(72);
    const double h100 = height(100);
    ASSERT_GT(h4, 0);
    EXPECT_NEAR(h2, h4, h4 * 0.02);
    EXPECT_NEAR(h100, h72, h72 * 0.02);
    EXPECT_NEAR(h72 / h4, 18, 0.5);

    // 64 MiB is the most: a file of that size gets past the check (and is stopped before layout),
    // one byte more is refused before it is read.
    const QString big = dir.filePath(QStringLiteral("big.txt"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(64 * 1024 * 1024));
    }
    Options options;
    const auto stopNow = [] { return true; };
    EXPECT_FALSE(toPdf(big, TextFile, options, big + QStringLiteral(".pdf"), dir.path(), stopNow, &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("Stopped."));
    EXPECT_FALSE(QFile::exists(big + QStringLiteral(".pdf")));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_TRUE(file.resize(64 * 1024 * 1024 + 1));
    }
    EXPECT_FALSE(toPdf(big, TextFile, options, big + QStringLiteral(".pdf"), dir.path(), {}, &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("The text file is over 64 MB; Quillmar makes PDFs from text files up to that size."));

    // A stop between pages leaves no file behind.
    int asked = 0;
    const QString pages = make(QStringLiteral("long.txt"), QByteArray("line\n").repeated(2000), options,
                               [&asked] { return ++asked > 2; });
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, QStringLiteral("Stopped."));
    EXPECT_FALSE(QFile::exists(pages));

    EXPECT_FALSE(toPdf(dir.filePath(QStringLiteral("missing.txt")), TextFile, options, dir.filePath(QStringLiteral("m.pdf")),
                       dir.path(), {}, &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("The file couldn't be opened."));
    EXPECT_FALSE(toPdf(QStringLiteral("x.tar.gz"), Unknown, options, dir.filePath(QStringLiteral("u.pdf")), dir.path(), {},
                       &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("Quillmar can't make a PDF from this kind of file."));
}

TEST(CreatePdfHtml, TheCopyWithoutScriptsTakesGuardAndBaseAfterTheHead)
{
    const QByteArray guard =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src 'none'\"/>";
    const QByteArray base = "<base href=\"file:///tmp/my%20pages/\"/>";
    struct Case {
        QByteArray html;
        QByteArray expected;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF<p>no head</p>", "\xEF\xBB\xBF" + guard + base + "<p>no head</p>"},
        {"<HTML><HEAD><TITLE>x</TITLE>", "<HTML><HEAD>" + guard + base + "<TITLE>x</TITLE>"},
        {"<html><header>h</header><head lang=en>t", "<html><header>h</header><head lang=en>" + guard + base + "t"},
        {"<html><header>only a header</header>", guard + base + "<html><header>only a header</header>"},
        {"<head\n>x", "<head\n>" + guard + base + "x"},
        {"<head", guard + base + "<head"},
        {"\xEF\xBB\xBF<head\ta", "\xEF\xBB\xBF" + guard + base + "<head\ta"},
        {"", guard + base},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inertHtml(c.html, QStringLiteral("/tmp/my pages")), c.expected) << c.html.toStdString();

    // UTF-16 becomes UTF-8 with its mark, the head found in the text.
    const QString text = QStringLiteral("<head>é");
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    EXPECT_EQ(inertHtml(utf16, QStringLiteral("/tmp/my pages")),
              "\xEF\xBB\xBF<head>" + guard + base + QStringLiteral("é").toUtf8());

    const QByteArray svg = svgPage(QStringLiteral("/tmp/a b/drawing.svg"));
    EXPECT_TRUE(svg.startsWith("<!doctype html><html><head><meta charset=\"utf-8\">" + guard));
    EXPECT_TRUE(svg.endsWith("<img src=\"file:///tmp/a%20b/drawing.svg\"></body></html>"));
}

TEST(CreatePdfHtml, TheWebHelperGetsTheRightSourceScriptsAndPaper)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("args"));
    // A stand-in helper: records its arguments, and writes a PDF unless told the page is bad.
    const QString helper = script(dir, QStringLiteral("helper"),
                                  "printf '%s\\n' \"$@\" > '" + log.toUtf8() + "'\n"
                                  "case \"$2\" in *bad*) exit 0;; esac\n"
                                  "printf '%%PDF-1.4\\n%%%s\\n' '" + QByteArray(80, 'x') + "' > \"$3\"");
    setHelperProgramForTest(helper);
    const QString paper = defaultPaper() == kLetter ? QStringLiteral("letter") : QStringLiteral("a4");
    const QString page = dir.filePath(QStringLiteral("page.html"));
    writeFile(page, "<html><head><title>t</title></head><body>hi</body></html>");
    const QString drawing = dir.filePath(QStringLiteral("drawing.svg"));
    writeFile(drawing, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));

    struct Case {
        QString input;
        bool htmlScripts;
        bool webScripts;
        QString source;   // empty: the inert copy
        const char* scripts;
    };
    const Case cases[] = {
        {page, false, true, {}, "0"},
        {page, true, false, page, "1"},
        {drawing, false, true, {}, "0"},
        {QStringLiteral("https://example.com/a?b=c"), false, true, QStringLiteral("https://example.com/a?b=c"), "1"},
        {QStringLiteral("http://example.com/"), true, false, QStringLiteral("http://example.com/"), "0"},
    };
    for (const Case& c : cases) {
        Options options;
        options.runHtmlScripts = c.htmlScripts;
        options.runWebScripts = c.webScripts;
        QString error;
        QString converter;
        ASSERT_TRUE(toPdf(c.input, kindOf(c.input), options, out, work, {}, &error, &converter)) << error.toStdString();
        EXPECT_EQ(converter, QStringLiteral("Qt WebEngine"));
        const QStringList args = QString::fromUtf8(readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A local page, from a copy or not, reads from its own folder; an address has none.
        const bool web = isWebAddress(c.input);
        ASSERT_EQ(args.size(), web ? 5 : 6) << c.input.toStdString();
        if (!web) {
            EXPECT_EQ(args[5], dir.path());
        }
        EXPECT_EQ(args[0], QStringLiteral("--webkit-to-pdf"));
        if (c.source.isEmpty()) {
            const QString copy = QDir(work).filePath(QStringLiteral("inert-") + QFileInfo(c.input).completeBaseName()
                                                     + QStringLiteral(".html"));
            EXPECT_EQ(args[1], copy);
            EXPECT_TRUE(readFile(copy).contains("script-src 'none'")) << c.input.toStdString();
        } else {
            EXPECT_EQ(args[1], c.source);
        }
        EXPECT_EQ(args[2], out);
        EXPECT_EQ(args[3], QLatin1String(c.scripts)) << c.input.toStdString();
        EXPECT_EQ(args[4], paper);
    }

    // The helper ends well but leaves no PDF.
    const QString bad = dir.filePath(QStringLiteral("bad.html"));
    writeFile(bad, "<p>x</p>");
    QString error;
    EXPECT_FALSE(toPdf(bad, HtmlFile, Options(), out, work, {}, &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("The web engine couldn't print the file."));
    // The same where the disk is full: the disk is named.
    {
        const Fixture::FileSizeLimit limit{1000};
        EXPECT_FALSE(toPdf(bad, HtmlFile, Options(), out, work, {}, &error, nullptr));
    }
    EXPECT_TRUE(error.endsWith(QLatin1String(" couldn't write the PDF. The disk refused the data (is it full?)."))) << error.toStdString();
    EXPECT_FALSE(toPdf(QStringLiteral("https://bad.example/"), WebPage, Options(), out, work, {}, &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("The page couldn't be loaded (check the address and the internet connection)."));
    EXPECT_FALSE(toPdf(dir.filePath(QStringLiteral("gone.html")), HtmlFile, Options(), out, work, {}, &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("The file couldn't be opened."));
    setHelperProgramForTest(QString());
}

namespace {

// Runs toPdf on a thread of its own while this thread's event loop serves the loopback server.
bool convertServing(const QString& input, const Options& options, const QString& output, const QString& work,
                    QString* error)
{
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
        ok = toPdf(input, kindOf(input), options, output, work, {}, error, nullptr);
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    worker.join();
    return ok;
}

} // namespace

// The real web helper of the program: a script of the page, and one inside a frame, run only
// when allowed.
TEST(CreatePdfHtml, ScriptsRunOnlyWhenAllowed)
{
    QM_SKIP_WEB_ENGINE_UNDER_SANITIZER();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setHelperProgramForTest(QStringLiteral(QUILLMAR_EXECUTABLE));
    const QByteArray html =
        "<!doctype html><html><head><title>t</title></head><body><p>Static words</p><p id=\"s\">Quiet page</p>"
        "<iframe srcdoc=\"&lt;p id=f&gt;Quiet frame&lt;/p&gt;&lt;script&gt;document.getElementById('f')"
        ".textContent='Frame script ran'&lt;/script&gt;\"></iframe>"
        "<script>document.getElementById('s').textContent = 'Page script ran';</script></body></html>";
    const QString page = dir.filePath(QStringLiteral("page.html"));
    writeFile(page, html);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    QString error;

    Options options;
    ASSERT_TRUE(toPdf(page, HtmlFile, options, out, dir.path(), {}, &error, nullptr)) << error.toStdString();
    EXPECT_TRUE(Witness::qpdfCheck(out));
    QString text = Witness::pdfToText(out);
    EXPECT_TRUE(text.contains(QStringLiteral("Static words"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Quiet page"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("script ran"))) << text.toStdString();

    QString note = QStringLiteral("stale");
    ASSERT_TRUE(toPdf(page, HtmlFile, options, out, dir.path(), {}, &error, nullptr, &note)) << error.toStdString();
    EXPECT_EQ(note, QString());

    // As the superuser the web engine runs without its sandbox, and so without page scripts,
    // and the user is told.
    const bool scriptsCanRun = geteuid() != 0;
    options.runHtmlScripts = true;
    ASSERT_TRUE(toPdf(page, HtmlFile, options, out, dir.path(), {}, &error, nullptr, &note)) << error.toStdString();
    EXPECT_EQ(Witness::pdfToText(out).contains(QStringLiteral("Page script ran")), scriptsCanRun);
    EXPECT_EQ(note, scriptsCanRun ? QString()
                                  : QStringLiteral("Page scripts were turned off because Quillmar runs as the "
                                                   "administrator (root)."));

    LoopbackServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/page"), {200, html}, "text/html");
    const QString address = server.url(QStringLiteral("/page")).toString();
    options = Options();
    ASSERT_TRUE(convertServing(address, options, out, dir.path(), &error)) << error.toStdString();
    EXPECT_EQ(Witness::pdfToText(out).contains(QStringLiteral("Page script ran")), scriptsCanRun);
    options.runWebScripts = false;
    ASSERT_TRUE(convertServing(address, options, out, dir.path(), &error)) << error.toStdString();
    text = Witness::pdfToText(out);
    EXPECT_TRUE(text.contains(QStringLiteral("Quiet page"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("script ran"))) << text.toStdString();
    setHelperProgramForTest(QString());
}

// A local page reads from its own folder what a page is made of, and nothing else: frames,
// objects, a symbolic link and a relative path out of the folder, scripts' fetch and
// XMLHttpRequest of a local file, and frames and objects naming the folder's own text files and
// keys (a page saved in the home folder beside .ssh/id_rsa), all come to nothing in the PDF,
// while a picture, another page and a drawing of the folder come out; with scripts off (the
// copy) and on (the file itself).
TEST(CreatePdfHtml, LocalPagesReadOnlyTheirOwnFolder)
{
    QM_SKIP_WEB_ENGINE_UNDER_SANITIZER();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setHelperProgramForTest(QStringLiteral(QUILLMAR_EXECUTABLE));
    const QString folder = dir.filePath(QStringLiteral("pages"));
    const QString work = dir.filePath(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(work));
    writeFile(dir.filePath(QStringLiteral("beside.txt")), "Beside words leaked");
    writeFile(dir.filePath(QStringLiteral("absolute.txt")), "Absolute words leaked");
    writeFile(dir.filePath(QStringLiteral("object.txt")), "Object words leaked");
    writeFile(dir.filePath(QStringLiteral("linked.txt")), "Linked words leaked");
    writeFile(dir.filePath(QStringLiteral("fetched.txt")), "Fetched words leaked");
    writeFile(QDir(folder).filePath(QStringLiteral("own.txt")), "Own text leaked");
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral(".ssh")) && QDir(folder).mkpath(QStringLiteral("Documents")));
    writeFile(QDir(folder).filePath(QStringLiteral(".ssh/id_rsa")),
              "-----BEGIN OPENSSH PRIVATE KEY-----\nKeyLeaked b3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n"
              "-----END OPENSSH PRIVATE KEY-----\n");
    writeFile(QDir(folder).filePath(QStringLiteral("Documents/notes.txt")), "Notes leaked\n");
    writeFile(QDir(folder).filePath(QStringLiteral("framed.html")),
              "<!doctype html><html><body><p>Framed page words</p></body></html>");
    writeFile(QDir(folder).filePath(QStringLiteral("drawing.svg")),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"60\">"
              "<text x=\"10\" y=\"40\" font-size=\"20\">Drawn words</text></svg>");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("linked.txt")), QDir(folder).filePath(QStringLiteral("link.txt"))));
    QImage blue(40, 30, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(QDir(folder).filePath(QStringLiteral("blue.png"))));
    const auto fileUrl = [&](const char* name) {
        return QUrl::fromLocalFile(dir.filePath(QLatin1String(name))).toEncoded();
    };
    const QByteArray html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body><p>Static words</p>"
        "<img src=\"blue.png\" width=\"80\" height=\"60\">"
        "<iframe src=\"" + fileUrl("absolute.txt") + "\"></iframe>"
        "<object data=\"" + fileUrl("object.txt") + "\" type=\"text/plain\"></object>"
        "<iframe src=\"../beside.txt\"></iframe><iframe src=\"link.txt\"></iframe>"
        "<iframe src=\"own.txt\"></iframe><iframe src=\".ssh/id_rsa\"></iframe>"
        "<object data=\".ssh/id_rsa\"></object><iframe src=\"Documents/notes.txt\"></iframe>"
        "<object data=\"Documents/notes.txt\" type=\"text/plain\"></object><embed src=\"Documents/notes.txt\">"
        "<iframe src=\"framed.html\"></iframe><iframe src=\"drawing.svg\" width=\"320\" height=\"80\"></iframe>"
        "<p id=\"s\">Quiet page</p>"
        "<script>document.getElementById('s').textContent = 'Page script ran';"
        "fetch('" + fileUrl("fetched.txt") + "').then(r => r.text()).then(t => document.body.append(t));"
        "try { const x = new XMLHttpRequest(); x.open('GET', '" + fileUrl("absolute.txt") + "', false); x.send();"
        " document.body.append(x.responseText); } catch (e) {}</script></body></html>";
    const QString page = QDir(folder).filePath(QStringLiteral("page.html"));
    writeFile(page, html);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const bool scriptsCanRun = geteuid() != 0;

    for (const bool scripts : {false, true}) {
        SCOPED_TRACE(scripts ? "scripts on" : "scripts off");
        Options options;
        options.runHtmlScripts = scripts;
        QString error;
        ASSERT_TRUE(toPdf(page, HtmlFile, options, out, work, {}, &error, nullptr)) << error.toStdString();
        const QString text = Witness::pdfToText(out);
        EXPECT_TRUE(text.contains(QStringLiteral("Static words"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Framed page words"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Drawn words"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("leaked"), Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("PRIVATE KEY"))) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Page script ran")), scripts && scriptsCanRun) << text.toStdString();
        EXPECT_GE(Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out})
                      .output.count(QStringLiteral(" 40    30 ")),
                  1);
    }
    setHelperProgramForTest(QString());
}

namespace {

// A small OpenDocument text or Word document, written here; `macroMarker` adds a Basic macro that
// the document's open event runs, which writes that file.
bool officeFile(const QString& path, const QString& words, const QString& macroMarker = QString())
{
    ZipWriter zip;
    if (!zip.open(path))
        return false;
    const QByteArray text = words.toHtmlEscaped().toUtf8();
    if (path.endsWith(QLatin1String(".docx"))) {
        return zip.add(QStringLiteral("[Content_Types].xml"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/"
                       "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
                       "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\""
                       "application/xml\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>",
                       true)
            && zip.add(QStringLiteral("_rels/.rels"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas."
                       "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                       "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\""
                       "word/document.xml\"/></Relationships>",
                       true)
            && zip.add(QStringLiteral("word/document.xml"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document xmlns:w=\"http://schemas."
                       "openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>"
                           + text + "</w:t></w:r></w:p></w:body></w:document>",
                       true)
            && zip.close();
    }
    const bool macro = !macroMarker.isEmpty();
    QByteArray manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:"
        "opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\"><manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/><manifest:file-entry manifest:full-path="
        "\"content.xml\" manifest:media-type=\"text/xml\"/>";
    if (macro) {
        for (const char* part : {"Basic/script-lc.xml", "Basic/Standard/script-lb.xml", "Basic/Standard/Module1.xml"})
            manifest += QByteArray("<manifest:file-entry manifest:full-path=\"") + part
                + "\" manifest:media-type=\"text/xml\"/>";
    }
    manifest += "</manifest:manifest>";
    const QByteArray events = macro
        ? "<office:scripts><office:event-listeners><script:event-listener script:language=\"ooo:script\" "
          "script:event-name=\"dom:load\" xlink:href=\"vnd.sun.star.script:Standard.Module1.Main?language=Basic&amp;"
          "location=document\" xlink:type=\"simple\"/></office:event-listeners></office:scripts>"
        : QByteArray();
    const QByteArray content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content xmlns:office=\"urn:oasis:names:tc:"
        "opendocument:xmlns:office:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\" xmlns:xlink=\"http://www.w3.org/1999/"
        "xlink\" xmlns:dom=\"http://www.w3.org/2001/xml-events\" office:version=\"1.2\">"
        + events + "<office:body><office:text><text:p>" + text
        + "</text:p></office:text></office:body></office:document-content>";
    bool ok = zip.add(QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text", false)
        && zip.add(QStringLiteral("META-INF/manifest.xml"), manifest, true)
        && zip.add(QStringLiteral("content.xml"), content, true);
    if (ok && macro) {
        ok = zip.add(QStringLiteral("Basic/script-lc.xml"),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<library:libraries xmlns:library=\"http://"
                     "openoffice.org/2000/library\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><library:library "
                     "library:name=\"Standard\" xlink:href=\"Standard/script-lb.xml/\" xlink:type=\"simple\" "
                     "library:link=\"false\"/></library:libraries>",
                     true)
            && zip.add(QStringLiteral("Basic/Standard/script-lb.xml"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<library:library xmlns:library=\"http://"
                       "openoffice.org/2000/library\" library:name=\"Standard\" library:readonly=\"false\" "
                       "library:passwordprotected=\"false\"><library:element library:name=\"Module1\"/>"
                       "</library:library>",
                       true)
            && zip.add(QStringLiteral("Basic/Standard/Module1.xml"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<script:module xmlns:script=\"http://"
                       "openoffice.org/2000/script\" script:name=\"Module1\" script:language=\"StarBasic\">"
                       "Sub Main\nOpen \"" + macroMarker.toUtf8() + "\" For Output As #1\nPrint #1, \"ran\"\n"
                       "Close #1\nEnd Sub\n</script:module>",
                       true);
    }
    return ok && zip.close();
}

bool anyProcessMentions(const QString& text)
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), text});
    pgrep.waitForFinished(10000);
    return !pgrep.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

// LibreOffice itself, with a profile in a data folder of the test's own.
class CreatePdfOffice : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (libreOfficePath().isEmpty())
            GTEST_SKIP() << "LibreOffice is not installed";
        // The tests' data folder lies in the home folder: a home of this test's own keeps its
        // LibreOffice profile apart from every other run.
        saved = qgetenv("HOME");
        qputenv("HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        work = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(work);
    }
    void TearDown() override { qputenv("HOME", saved); }

    QStringList runFolders() const { return QDir(work).entryList({QStringLiteral("lo-*")}, QDir::Dirs); }

    QTemporaryDir dir;
    QByteArray saved;
    QString work;
};

TEST_F(CreatePdfOffice, DocumentsConvertWithoutTheirMacros)
{
    const QString marker = dir.filePath(QStringLiteral("macro-ran"));
    const QString odt = dir.filePath(QStringLiteral("letter.odt"));
    const QString docx = dir.filePath(QStringLiteral("report.docx"));
    const QString macro = dir.filePath(QStringLiteral("macro.odt"));
    ASSERT_TRUE(officeFile(odt, QStringLiteral("Written in OpenDocument")));
    ASSERT_TRUE(officeFile(docx, QStringLiteral("Written in Word format")));
    ASSERT_TRUE(officeFile(macro, QStringLiteral("A document with a macro"), marker));

    const struct {
        QString input;
        QString words;
    } cases[] = {{odt, QStringLiteral("Written in OpenDocument")},
                 {docx, QStringLiteral("Written in Word format")},
                 {macro, QStringLiteral("A document with a macro")}};
    for (const auto& c : cases) {
        const QString out = c.input + QStringLiteral(".pdf");
        QString error;
        QString converter;
        ASSERT_TRUE(toPdf(c.input, kindOf(c.input), Options(), out, work, {}, &error, &converter)) << error.toStdString();
        EXPECT_EQ(converter, QStringLiteral("LibreOffice"));
        EXPECT_TRUE(Witness::pdfToText(out).contains(c.words)) << c.input.toStdString();
        EXPECT_TRUE(runFolders().isEmpty());   // each run's folder goes once its PDF is moved out
    }
    EXPECT_FALSE(QFile::exists(marker));
    const QString settings = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/libreoffice-profile/user/registrymodifications.xcu");
    ASSERT_TRUE(settings.startsWith(dir.filePath(QStringLiteral("data"))));
    const QByteArray xcu = readFile(settings);
    EXPECT_TRUE(xcu.contains("<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"));
    EXPECT_TRUE(xcu.contains("<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value>"));
}

// An OpenDocument text as LibreOffice writes one with a linked (not embedded) picture.
bool linkedPictureOdt(const QString& path, const QUrl& picture)
{
    ZipWriter zip;
    const QByteArray content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content xmlns:office=\"urn:oasis:names:tc:"
        "opendocument:xmlns:office:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" xmlns:svg=\"urn:oasis:names:tc:"
        "opendocument:xmlns:svg-compatible:1.0\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.3\">"
        "<office:body><office:text><text:p>Linked picture below</text:p><text:p><draw:frame draw:name=\"Image1\" "
        "text:anchor-type=\"as-char\" svg:width=\"2cm\" svg:height=\"2cm\"><draw:image xlink:href=\""
        + picture.toEncoded() + "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/>"
        "</draw:frame></text:p></office:text></office:body></office:document-content>";
    const QByteArray manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:"
        "opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\"><manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/><manifest:file-entry manifest:full-path="
        "\"content.xml\" manifest:media-type=\"text/xml\"/></manifest:manifest>";
    return zip.open(path) && zip.add(QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text", false)
        && zip.add(QStringLiteral("META-INF/manifest.xml"), manifest, true)
        && zip.add(QStringLiteral("content.xml"), content, true) && zip.close();
}

// LibreOffice converts without reaching for linked content: a picture linked from a server (a
// loopback one here) is not fetched, and the document's text still comes out.
TEST_F(CreatePdfOffice, LinkedPicturesAreNotFetched)
{
    LoopbackServer server;
    ASSERT_TRUE(server.isListening());
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
    server.setRoute(QStringLiteral("/odt-linked.png"), {200, png}, "image/png");
    const QString odt = dir.filePath(QStringLiteral("linked.odt"));
    ASSERT_TRUE(linkedPictureOdt(odt, server.url(QStringLiteral("/odt-linked.png"))));
    const QString out = dir.filePath(QStringLiteral("linked.pdf"));
    QString error;
    ASSERT_TRUE(convertServing(odt, Options(), out, work, &error)) << error.toStdString();
    EXPECT_TRUE(Witness::pdfToText(out).contains(QStringLiteral("Linked picture below")));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/odt-linked.png")), 0);
}

// Word documents whose XML packs hundreds of megabytes into under a megabyte end at the memory
// limit with a sentence that says so, rather than growing until the time limit: many paragraphs,
// and one text so long that LibreOffice, refused its memory, drops it and writes the rest as a
// PDF of its first words alone. Neither PDF is taken.
TEST_F(CreatePdfOffice, CompressedXmlBombsEndAtTheMemoryLimit)
{
    const QByteArray paragraph = "<w:p><w:r><w:t>Lorem ipsum dolor sit amet</w:t></w:r></w:p>";
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"many paragraphs", paragraph.repeated((qint64(160) << 20) / paragraph.size())},
        {"one text", "<w:p><w:r><w:t>BOMB START</w:t></w:r></w:p><w:p><w:r><w:t>" + QByteArray(qint64(300) << 20, 'A')
                         + "</w:t></w:r></w:p><w:p><w:r><w:t>BOMB END</w:t></w:r></w:p>"},
    };
    // A limit near what LibreOffice maps for an ordinary document keeps the test short.
    constexpr qint64 limit = qint64(800) << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bomb = dir.filePath(QStringLiteral("bomb.docx"));
        {
            ZipWriter zip;
            ASSERT_TRUE(zip.open(bomb));
            ASSERT_TRUE(zip.add(QStringLiteral("[Content_Types].xml"),
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/"
                                "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
                                "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\""
                                "application/xml\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/"
                                "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>",
                                true));
            ASSERT_TRUE(zip.add(QStringLiteral("_rels/.rels"),
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas."
                                "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                                "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\""
                                "word/document.xml\"/></Relationships>",
                                true));
            ASSERT_TRUE(zip.add(QStringLiteral("word/document.xml"),
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document xmlns:w=\"http://schemas."
                                "openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                                    + c.body + "</w:body></w:document>",
                                true));
            ASSERT_TRUE(zip.close());
        }
        ASSERT_LT(QFileInfo(bomb).size(), 1 << 20);
        setOfficeMemoryLimitForTest(limit);
        QString error;
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(toPdf(bomb, WordDocument, Options(), dir.filePath(QStringLiteral("bomb.pdf")), work, {}, &error,
                           nullptr));
        setOfficeMemoryLimitForTest(0);
        EXPECT_EQ(error, memoryLimitSentence(QStringLiteral("LibreOffice"), limit));
        EXPECT_LT(clock.elapsed(), 240000);
        QElapsedTimer gone;
        gone.start();
        while (anyProcessMentions(dir.filePath(QStringLiteral("data"))) && gone.elapsed() < 5000)
            QThread::msleep(100);
        EXPECT_FALSE(anyProcessMentions(dir.filePath(QStringLiteral("data"))));
    }
}

TEST_F(CreatePdfOffice, DamagedFilesAndStops)
{
    // A damaged package: LibreOffice ends well without a PDF. Its run folder stays for the caller,
    // and the next run takes the next number.
    const QString damaged = dir.filePath(QStringLiteral("damaged.docx"));
    writeFile(damaged, "PK\x03\x04 this is no package");
    QString error;
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    EXPECT_FALSE(toPdf(damaged, WordDocument, Options(), out, work, {}, &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("LibreOffice couldn't convert the file (it may be damaged or protected by a password)."));
    const QStringList first = runFolders();
    ASSERT_EQ(first.size(), 1);
    EXPECT_FALSE(toPdf(damaged, WordDocument, Options(), out, work, {}, &error, nullptr));
    const QStringList both = runFolders();
    ASSERT_EQ(both.size(), 2);
    const int n = first[0].mid(3).toInt();
    EXPECT_GE(n, 1);
    EXPECT_TRUE(both.contains(QStringLiteral("lo-%1").arg(n + 1)));

    // A stop ends LibreOffice and everything it started.
    const QString odt = dir.filePath(QStringLiteral("stop.odt"));
    ASSERT_TRUE(officeFile(odt, QStringLiteral("Stopped early")));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(toPdf(odt, OpenDocument, Options(), out, work, [&clock] { return clock.elapsed() > 300; }, &error,
                       nullptr));
    EXPECT_EQ(error, QStringLiteral("Stopped."));
    QElapsedTimer gone;
    gone.start();
    while (anyProcessMentions(dir.filePath(QStringLiteral("data"))) && gone.elapsed() < 5000)
        QThread::msleep(100);
    EXPECT_FALSE(anyProcessMentions(dir.filePath(QStringLiteral("data"))));
}

TEST(CreatePdfOfficeSettings, MacrosAreSwitchedOffInAnyProfile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("user/registrymodifications.xcu"));
    const auto count = [](const QByteArray& xml, const QByteArray& what) { return xml.count(what); };

    // No profile yet, then a profile that let every macro run and kept settings of its own.
    ASSERT_TRUE(restrictOfficeProfile(dir.path()));
    QByteArray xml = readFile(file);
    EXPECT_EQ(count(xml, "oor:name=\"DisableMacrosExecution\""), 1);
    EXPECT_EQ(Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}).exitCode, 0);

    writeFile(file,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
              "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" oor:op=\"fuse\">"
              "<value>false</value></prop></item>\n"
              "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop oor:name=\"MacroSecurityLevel\" "
              "oor:op=\"fuse\"><value>0</value></prop></item>\n"
              "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop oor:name=\"DisableMacrosExecution\" "
              "oor:op=\"fuse\"><value>false</value></prop></item>\n</oor:items>\n");
    ASSERT_TRUE(restrictOfficeProfile(dir.path()));
    xml = readFile(file);
    EXPECT_TRUE(xml.contains("<prop oor:name=\"FirstRun\" oor:op=\"fuse\"><value>false</value>"));
    EXPECT_EQ(count(xml, "oor:name=\"MacroSecurityLevel\""), 1);
    EXPECT_EQ(count(xml, "oor:name=\"DisableMacrosExecution\""), 1);
    EXPECT_TRUE(xml.contains("<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value>"));
    EXPECT_FALSE(xml.contains("<value>0</value>"));
    EXPECT_EQ(Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}).exitCode, 0);

    // A damaged file, and one whose last end tag sits in a comment after the root, start again
    // with our items alone.
    const QByteArray items = "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\">";
    for (const QByteArray& profile : {items + "<item oor:path=\"/x\"><prop /value></item></oor:items>",
                                      items + "</oor:items><!-- </oor:items> -->"}) {
        writeFile(file, profile);
        ASSERT_TRUE(restrictOfficeProfile(dir.path()));
        xml = readFile(file);
        EXPECT_EQ(count(xml, "<item "), 3) << xml.toStdString();
        EXPECT_TRUE(xml.contains("<prop oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value>"));
        EXPECT_TRUE(xml.contains("<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"));
        EXPECT_EQ(Witness::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}).exitCode, 0);
    }
}

namespace {

QByteArray encoded(const QImage& image, const char* format, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Qt writes a JFIF header; this sets its density units and values.
QByteArray withJfif(QByteArray jpeg, int units, int x, int y)
{
    if (jpeg.mid(6, 5) == QByteArray("JFIF", 5)) {
        jpeg[13] = char(units);
        jpeg[14] = char(x >> 8);
        jpeg[15] = char(x & 0xFF);
        jpeg[16] = char(y >> 8);
        jpeg[17] = char(y & 0xFF);
    }
    return jpeg;
}

// An EXIF segment holding only the orientation tag, put after the JFIF header.
QByteArray withExifOrientation(QByteArray jpeg, quint8 orientation)
{
    QByteArray exif("\xFF\xE1\x00\x22"
                    "Exif\x00\x00"
                    "II\x2A\x00\x08\x00\x00\x00"
                    "\x01\x00"
                    "\x12\x01\x03\x00\x01\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00",
                    36);
    exif[4 + 6 + 8 + 2 + 8] = char(orientation);
    const int afterJfif = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
    return jpeg.insert(afterJfif, exif);
}

// The picture matrices of a file's pages ("a b c d e f"), read by qpdf from its content streams.
QList<QList<double>> pictureMatrices(const QString& pdf)
{
    const Witness::Run run = Witness::run(QStringLiteral("qpdf"),
                                          {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf, QStringLiteral("-")});
    static const QRegularExpression cm(QStringLiteral("(-?[\\d.]+) (-?[\\d.]+) (-?[\\d.]+) (-?[\\d.]+) (-?[\\d.]+) (-?[\\d.]+) cm\\s*/"));
    QList<QList<double>> out;
    for (auto it = cm.globalMatch(run.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QList<double> values;
        for (int i = 1; i <= 6; ++i)
            values << m.captured(i).toDouble();
        out << values;
    }
    return out;
}

class CreatePdfPictures : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        id = engine.createDocument();
        ASSERT_GT(id, 0);
    }
    void TearDown() override { PdfEngine::s_refuseJpegForTest = false; }

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    // Reads every picture of the file and places each on a page at the end, as a creation does,
    // reading a JPEG the library refuses once more as pixels.
    bool addAll(const QString& path, const PicturePageOptions& options, QString* error)
    {
        const int count = pictureCount(path, error);
        if (count < 1)
            return false;
        for (int i = 0; i < count; ++i) {
            PicturePage page;
            if (!readPicture(path, i, &page, error))
                return false;
            PdfEngine::EditResult r = engine.addPicturePage(id, INT_MAX, page, options);
            if (!r.ok && r.error == QLatin1String("jpeg")) {
                if (!readPicturePixels(path, i, &page, error))
                    return false;
                r = engine.addPicturePage(id, INT_MAX, page, options);
            }
            if (!r.ok) {
                *error = r.error;
                return false;
            }
        }
        return true;
    }
    QString save()
    {
        const QString out = dir.filePath(QStringLiteral("pictures.pdf"));
        const PdfEngine::EditResult r = engine.save(id, out, false);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
        return out;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int id = 0;
};

} // namespace

TEST_F(CreatePdfPictures, JpegBytesGoInUnchangedAndFitThePaper)
{
    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    const QByteArray jpeg = withJfif(encoded(photo, "jpeg", 70), 0, 1, 1);   // no density: 96 dpi
    const QString path = file(QStringLiteral("photo.jpg"), jpeg);

    PicturePage page;
    QString error;
    ASSERT_TRUE(readPicture(path, 0, &page, &error)) << error.toStdString();
    EXPECT_EQ(page.jpeg, jpeg);
    EXPECT_TRUE(page.image.isNull());
    EXPECT_EQ(page.size, QSize(3000, 2000));
    EXPECT_EQ(page.dpiX, 0);
    PicturePageOptions a4;
    a4.paper = QSizeF(595.276, 841.89);
    const PdfEngine::EditResult r = engine.addPicturePage(id, 0, page, a4);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.info.pageSizes.size(), 1);

    const QString out = save();
    EXPECT_TRUE(Witness::pdfInfo(out, QStringLiteral("Page size")).startsWith(QStringLiteral("841.89 x 595.276")));
    const QList<QList<double>> matrices = pictureMatrices(out);
    ASSERT_EQ(matrices.size(), 1);
    EXPECT_NEAR(matrices[0][0], 805.89, 0.01);
    EXPECT_NEAR(matrices[0][3], 537.26, 0.01);
    EXPECT_NEAR(matrices[0][4], 18, 0.01);
    EXPECT_NEAR(matrices[0][5], 29, 0.01);

    // pdfimages gives the stored picture back byte for byte.
    const QString prefix = dir.filePath(QStringLiteral("img"));
    EXPECT_EQ(Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), out, prefix}).exitCode, 0);
    EXPECT_EQ(readFile(prefix + QStringLiteral("-000.jpg")), jpeg);

    // JFIF densities: dots per centimetre, dots per inch, and none stated.
    double x = 0;
    double y = 0;
    EXPECT_TRUE(jfifDensity(withJfif(jpeg, 2, 118, 118), &x, &y));
    EXPECT_NEAR(x, 299.72, 1e-9);
    EXPECT_NEAR(y, 299.72, 1e-9);
    EXPECT_TRUE(jfifDensity(withJfif(jpeg, 1, 300, 150), &x, &y));
    EXPECT_EQ(QPointF(x, y), QPointF(300, 150));
    x = y = 0;
    EXPECT_FALSE(jfifDensity(jpeg, &x, &y));
    EXPECT_FALSE(jfifDensity(QByteArray("\xFF\xD8\xFF", 3), &x, &y));
    EXPECT_FALSE(jfifDensity(QByteArray("\xFF\xD8\xFF\xE0\xFF\xFF", 6), &x, &y));
    EXPECT_EQ(QPointF(x, y), QPointF(0, 0));
    ASSERT_TRUE(readPicture(file(QStringLiteral("cm.jpg"), withJfif(jpeg, 2, 118, 118)), 0, &page, &error));
    EXPECT_NEAR(page.dpiX, 299.72, 1e-9);

    // A camera's JPEG states its resolution in EXIF only; a JFIF density, when there is one, comes
    // first.
    const struct {
        const char* name;
        QByteArray bytes;
        QPointF dpi;
    } stated[] = {
        {"exif.jpg", Fixture::withExifResolution(jpeg, 300, 200), {300, 200}},
        {"exif-cm.jpg", Fixture::withExifResolution(jpeg, 118, 118, 3), {300, 300}},
        {"both.jpg", withJfif(jpeg, 1, 150, 150).left(20) + Fixture::withExifResolution(jpeg, 300, 300).mid(2), {150, 150}},
    };
    for (const auto& c : stated) {
        ASSERT_TRUE(readPicture(file(QLatin1String(c.name), c.bytes), 0, &page, &error)) << c.name;
        EXPECT_EQ(page.jpeg, c.bytes) << c.name;
        EXPECT_NEAR(page.dpiX, c.dpi.x(), 0.5) << c.name;
        EXPECT_NEAR(page.dpiY, c.dpi.y(), 0.5) << c.name;
    }
}

TEST_F(CreatePdfPictures, GrayPixelsFramesOrientationAndPlaces)
{
    PicturePageOptions own;
    own.fit = false;
    QString error;

    // Gray pictures keep one channel, whether stored as gray or as gray RGB.
    QImage gray(60, 40, QImage::Format_Grayscale8);
    gray.fill(128);
    QImage grayRgb(60, 40, QImage::Format_RGB32);
    grayRgb.fill(QColor(90, 90, 90));
    QImage colour(60, 40, QImage::Format_ARGB32);
    colour.fill(QColor(200, 30, 30, 128));
    for (QImage* image : {&gray, &grayRgb, &colour}) {   // 96 dpi: 45 x 30 points
        image->setDotsPerMeterX(3780);
        image->setDotsPerMeterY(3780);
    }
    ASSERT_TRUE(addAll(file(QStringLiteral("gray.png"), encoded(gray, "png")), own, &error)) << error.toStdString();
    ASSERT_TRUE(addAll(file(QStringLiteral("grayrgb.png"), encoded(grayRgb, "png")), own, &error));
    ASSERT_TRUE(addAll(file(QStringLiteral("colour.png"), encoded(colour, "png")), own, &error));
    const QString gif = dir.filePath(QStringLiteral("one.gif"));   // Qt reads GIF but doesn't write it
    ASSERT_EQ(Witness::run(QStringLiteral("convert"), {dir.filePath(QStringLiteral("grayrgb.png")), gif}).exitCode, 0);
    EXPECT_EQ(pictureCount(gif, &error), 1);
    ASSERT_TRUE(addAll(gif, own, &error)) << error.toStdString();

    // Three frames of a TIFF are three pages.
    const QString tiff = dir.filePath(QStringLiteral("three.tif"));
    {
        TiffWriter writer;
        ASSERT_TRUE(writer.open(tiff, &error));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(writer.addPage(grayRgb.scaled(30 + i * 10, 30), 72, true, &error));
        ASSERT_TRUE(writer.close(&error));
    }
    EXPECT_EQ(pictureCount(tiff, &error), 3);
    ASSERT_TRUE(addAll(tiff, own, &error)) << error.toStdString();

    // A JPEG the library turns down goes in as pixels.
    PdfEngine::s_refuseJpegForTest = true;
    QImage photo(96, 48, QImage::Format_RGB32);
    photo.fill(QColor(10, 200, 90));
    PicturePage page;
    const QString jpegPath = file(QStringLiteral("refused.jpg"), withJfif(encoded(photo, "jpeg"), 0, 1, 1));
    ASSERT_TRUE(readPicture(jpegPath, 0, &page, &error));
    const PdfEngine::EditResult refused = engine.addPicturePage(id, 0, page, own);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("jpeg"));
    EXPECT_EQ(refused.info.pageSizes.size(), 7);   // the page went again
    ASSERT_TRUE(addAll(jpegPath, own, &error)) << error.toStdString();
    PdfEngine::s_refuseJpegForTest = false;

    // A resolution the file states as negative is no resolution (BMP: pixels per metre at 38 and 42).
    QByteArray bmp = encoded(grayRgb, "bmp");
    ASSERT_GT(bmp.size(), 46);
    bmp.replace(38, 8, QByteArray("\x23\x2E\x00\x00\xEE\x93\xE8\x80", 8));
    PicturePage stated;
    ASSERT_TRUE(readPicture(file(QStringLiteral("negative.bmp"), bmp), 0, &stated, &error)) << error.toStdString();
    EXPECT_NEAR(stated.dpiX, 300, 0.1);
    EXPECT_EQ(stated.dpiY, 0);

    // The place is clamped: -3 is the front.
    QImage tall(96, 192, QImage::Format_RGB32);
    tall.fill(Qt::white);
    PicturePage front;
    front.image = tall;
    ASSERT_TRUE(engine.addPicturePage(id, -3, front, own).ok);

    // No pixels: nothing changes.
    const PdfEngine::EditResult empty = engine.addPicturePage(id, 0, PicturePage(), own);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, QStringLiteral("The picture is empty."));
    EXPECT_EQ(engine.addPicturePage(id + 100, 0, front, own).error, QString());
    EXPECT_EQ(engine.info(id).pageSizes.size(), 9);

    const QString out = save();
    const QList<Witness::PageFacts> sizes = Witness::pageFacts(out);
    ASSERT_EQ(sizes.size(), 9);
    const auto near = [](QSizeF a, QSizeF b) { return std::abs(a.width() - b.width()) < 0.01 && std::abs(a.height() - b.height()) < 0.01; };
    EXPECT_TRUE(near(sizes[0].size, QSizeF(72, 144)));   // the front page
    EXPECT_TRUE(near(sizes[1].size, QSizeF(45, 36)));    // gray.png, raised to the minimum height
    EXPECT_TRUE(near(sizes[5].size, QSizeF(36, 36)));    // a 72-dpi frame of the TIFF

    const QStringList images = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out})
                                   .output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                   .mid(2);
    ASSERT_GE(images.size(), 3);
    EXPECT_TRUE(images[1].contains(QRegularExpression(QStringLiteral("image\\s+60\\s+40\\s+gray\\s+1 "))))
        << images[1].toStdString();
    EXPECT_TRUE(images[2].contains(QRegularExpression(QStringLiteral("image\\s+60\\s+40\\s+gray\\s+1 "))))
        << images[2].toStdString();
}

TEST_F(CreatePdfPictures, StoredOrientationTurnsThePicture)
{
    // A red corner at the top left, turned by its EXIF orientation 6 (a quarter turn clockwise):
    // on the page the corner is at the top right.
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            picture.setPixelColor(x, y, Qt::red);
    const QString turned = file(QStringLiteral("turned.jpg"), withExifOrientation(encoded(picture, "jpeg"), 6));

    PicturePage page;
    QString error;
    ASSERT_TRUE(readPicture(turned, 0, &page, &error)) << error.toStdString();
    EXPECT_EQ(page.transform, 4);
    EXPECT_FALSE(page.jpeg.isEmpty());
    PicturePageOptions own;
    own.fit = false;
    ASSERT_TRUE(engine.addPicturePage(id, 0, page, own).ok);
    const QString out = save();
    const QList<Witness::PageFacts> facts = Witness::pageFacts(out);
    ASSERT_EQ(facts.size(), 1);
    EXPECT_NEAR(facts[0].size.height(), facts[0].size.width() * 2, 0.01);   // standing up

    const QString prefix = dir.filePath(QStringLiteral("shown"));
    ASSERT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-scale-to-x"),
                                                        QStringLiteral("100"), QStringLiteral("-scale-to-y"),
                                                        QStringLiteral("200"), QStringLiteral("-singlefile"), out, prefix})
                  .exitCode,
              0);
    const QImage shown(prefix + QStringLiteral(".png"));
    ASSERT_EQ(shown.size(), QSize(100, 200));
    const auto red = [&shown](int x, int y) {
        const QColor c = shown.pixelColor(x, y);
        return c.red() > 200 && c.green() < 80 && c.blue() < 80;
    };
    EXPECT_TRUE(red(90, 10));
    EXPECT_FALSE(red(10, 10));
    EXPECT_FALSE(red(10, 190));
    EXPECT_FALSE(red(90, 190));
}

// A picture is read when its pixels fit the program's bound, whatever the picture reader's own
// smaller limit: a 10000 x 10000 scan in colour (400 MB of pixels) becomes a page. One over the
// bound (a PNG whose header claims 20000 x 20000 pixels, 1.6 GB) is refused as too large before
// anything is decoded.
TEST_F(CreatePdfPictures, BigPicturesUpToTheBound)
{
    const QString big = dir.filePath(QStringLiteral("scan.png"));
    {
        QImage scan(10000, 10000, QImage::Format_RGB32);
        scan.fill(QColor(250, 248, 240));
        for (int y = 500; y < 9500; y += 40)
            scan.setPixel(y, y, qRgb(20, 20, 120));
        ASSERT_TRUE(scan.save(big, "PNG", 9));
    }
    QString error;
    PicturePage page;
    ASSERT_TRUE(readPicture(big, 0, &page, &error)) << error.toStdString();
    EXPECT_EQ(page.size, QSize(10000, 10000));
    EXPECT_EQ(page.image.size(), QSize(10000, 10000));
    page = PicturePage();

    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::blue);
    const QString claimed = dir.filePath(QStringLiteral("claimed.png"));
    ASSERT_TRUE(small.save(claimed, "PNG"));
    QByteArray bytes = readFile(claimed);
    // The IHDR chunk's width and height at bytes 16..23, its CRC after its 13 data bytes.
    const char size[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};
    bytes.replace(16, 8, QByteArray(size, 8));
    const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 12), 17);
    const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    bytes.replace(29, 4, QByteArray(crcBytes, 4));
    writeFile(claimed, bytes);
    EXPECT_FALSE(readPicture(claimed, 0, &page, &error));
    EXPECT_EQ(error, QStringLiteral("The picture is too large: 20000 x 20000 pixels need more than 1024 MB of memory."));
}
