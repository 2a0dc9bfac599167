#include "DocumentWindowTest.h"

#include "BackgroundJob.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "OcrDialog.h"
#include "OcrJob.h"
#include "AnnotSpec.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTransform>
#include <QUndoStack>
#include <QtMath>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

// "Recognize text (OCR)…" in the window: the options text that stands in for the dialog, the
// rules that decide which pages are read and how finely, the regrouping of line fragments, the
// tab while it recognises, Stop with its one undo step, and what a recognised scan looks like to
// independent tools. The options come as "pages|subset|language|deskew|replace|dpi|stopAfter".
namespace {

using Lines = QList<QList<WinOcr::Word>>;

// A line of words, each given by its text and its box (left, top, width, height).
QList<WinOcr::Word> line(std::initializer_list<std::pair<const char*, QRectF>> words)
{
    QList<WinOcr::Word> out;
    for (const auto& [text, box] : words)
        out.append({QString::fromUtf8(text), box});
    return out;
}

QStringList textsOf(const Lines& lines)
{
    QStringList out;
    for (const QList<WinOcr::Word>& l : lines) {
        QStringList words;
        for (const WinOcr::Word& w : l)
            words << w.text;
        out << words.join(QLatin1Char(' '));
    }
    return out;
}

TEST(OcrRegroup, FragmentsOfOnePrintedLineJoin)
{
    struct Case {
        const char* name;
        Lines in;
        QStringList out;
    };
    const QList<Case> cases = {
        {"three fragments on one band become one line in left-edge order",
         {line({{"c", QRectF(400, 100, 50, 20)}}), line({{"a", QRectF(0, 102, 50, 20)}}),
          line({{"b", QRectF(200, 99, 50, 20)}, {"b2", QRectF(260, 99, 40, 20)}}), line({{"below", QRectF(0, 200, 300, 20)}})},
         {"a b b2 c", "below"}},
        {"two wide columns stay apart",
         {line({{"left", QRectF(0, 100, 400, 20)}}), line({{"right", QRectF(500, 101, 400, 20)}})},
         {"left", "right"}},
        {"two narrow fragments merge",
         {line({{"wide", QRectF(0, 0, 1000, 20)}}), line({{"two", QRectF(600, 100, 100, 20)}}),
          line({{"one", QRectF(100, 102, 100, 20)}})},
         {"wide", "one two"}},
        {"a narrow and a wide fragment stay apart",
         {line({{"wide", QRectF(0, 0, 1000, 20)}}), line({{"narrow", QRectF(0, 100, 100, 20)}}),
          line({{"broad", QRectF(200, 100, 700, 20)}})},
         {"wide", "narrow", "broad"}},
        {"a single line is never merged", {line({{"alone", QRectF(10, 10, 20, 20)}})}, {"alone"}},
        {"bands apart by half a line height stay apart",
         {line({{"x", QRectF(0, 100, 50, 20)}}), line({{"y", QRectF(100, 110, 50, 20)}})},
         {"x", "y"}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textsOf(OcrJob::regroupLines(c.in)), c.out);
    }
}

// A page listed without a positive size (or not listed) counts as Letter, so no box is mapped to
// infinity or mirrored.
TEST(OcrJobPages, SizelessPagesCountAsLetter)
{
    const QList<QSizeF> sizes = {QSizeF(200, 100), QSizeF(0, 792), QSizeF(-5, 10), QSizeF(300, 0)};
    EXPECT_EQ(OcrJob::pageSizeOf(sizes, 0), QSizeF(200, 100));
    for (int page : {1, 2, 3, 4, -1}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(OcrJob::pageSizeOf(sizes, page), QSizeF(612, 792));
    }
}

TEST(OcrJobReport, CountsInTheirOrder)
{
    OcrJob::Summary s;
    s.skipped = 5;
    EXPECT_EQ(OcrJob::reportText(s), QStringLiteral("0 pages recognized (0 words); 5 already had text (skipped)."));
    OcrJob::Summary t;
    t.pages = 1;
    t.words = 6;
    t.lang = QStringLiteral("en-US");
    t.deskewed = 1;
    t.empty = 2;
    t.failed = 1;
    t.error = QStringLiteral("No.");
    t.cancelled = true;
    EXPECT_EQ(OcrJob::reportText(t),
              QStringLiteral("Stopped. 1 page recognized (6 words, en-US); 1 straightened; 2 with no text found; 1 failed: No.."));
    t.notReached = 1;
    EXPECT_TRUE(OcrJob::reportText(t).endsWith(QStringLiteral("1 failed: No.; 1 page not recognized.")));
}

// --- Fixtures ------------------------------------------------------------------------------------

// An 8-bit grey picture as an image stream.
Fixture::Stream grayStream(const QImage& gray)
{
    QByteArray bytes;
    for (int y = 0; y < gray.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width());
    return {"/Type /XObject /Subtype /Image /Width " + QByteArray::number(gray.width()) + " /Height " +
                QByteArray::number(gray.height()) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
            bytes};
}

// A white 1-bit picture of `w` x `h` pixels.
Fixture::Stream bilevelStream(int w, int h)
{
    return {"/Type /XObject /Subtype /Image /Width " + QByteArray::number(w) + " /Height " + QByteArray::number(h) +
                " /ColorSpace /DeviceGray /BitsPerComponent 1",
            QByteArray(qsizetype((w + 7) / 8) * h, char(0xFF))};
}

// A page of `w` x `h` points showing stream `k` over the whole of it.
Fixture::Page picturePage(int k, double w, double h)
{
    Fixture::Page page;
    page.width = w;
    page.height = h;
    page.resources = "/XObject << /Scan {{stream:" + QByteArray::number(k) + "}} >>";
    page.content = "q " + QByteArray::number(w) + " 0 0 " + QByteArray::number(h) + " 0 0 cm /Scan Do Q\n";
    return page;
}

// A scan at 300 dpi: the lines drawn in DejaVu Sans at 12 points, black on white, from 0.4 inch,
// `lineStep` pixels apart.
struct Scan {
    QImage image;
    QList<QStringList> words;
    QList<QList<QRect>> ink;  // each word's ink box, in pixels
    QList<QList<QRect>> set;  // each word as the font sets it: its ink across, ascent to descent down
};

Scan drawScan(const QSize& pixels, const QStringList& lines, int lineStep = 130)
{
    Scan scan;
    scan.image = QImage(pixels, QImage::Format_Grayscale8);
    scan.image.fill(Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(50);
    const QFontMetrics metrics(font);
    QPainter painter(&scan.image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const int x0 = 120;
    for (int l = 0; l < lines.size(); ++l) {
        const int baseline = 200 + lineStep * l;
        painter.drawText(x0, baseline, lines[l]);
        scan.words.append(lines[l].split(QLatin1Char(' ')));
        // Each word's ink, as the font draws it after the words before it.
        QList<QRect> ink, set;
        int at = 0;
        for (const QString& word : scan.words.last()) {
            const int start = x0 + metrics.horizontalAdvance(lines[l].left(at));
            ink.append(metrics.tightBoundingRect(word).translated(start, baseline));
            set.append(QRect(ink.last().left(), baseline - metrics.ascent(), ink.last().width(),
                             metrics.ascent() + metrics.descent()));
            at += int(word.size()) + 1;
        }
        scan.ink.append(ink);
        scan.set.append(set);
    }
    painter.end();
    return scan;
}

// `count` pages of 3 x 1.5 inches, each a 300-dpi scan of one line.
Fixture::Doc scannedPages(int count)
{
    Fixture::Doc doc;
    doc.streams = {grayStream(drawScan(QSize(900, 450), {QStringLiteral("HELLO PROBE 123")}).image)};
    for (int i = 0; i < count; ++i)
        doc.pages.append(picturePage(0, 216, 108));
    return doc;
}

// An invisible line of words, as an earlier recognition leaves it.
QByteArray invisibleLine(const char* text)
{
    return QByteArray("BT /F1 10 Tf 3 Tr 10 20 Td (") + text + ") Tj ET\n";
}

// The job's readings as the test sees them: each page rendered for reading with its resolution,
// and a gate that holds the job's thread before it renders a chosen page, until opened. Installed
// for the whole test, so the hook never changes while a job may call it.
struct Readings {
    Readings()
    {
        OcrJob::testReading = [this](int page, double dpi) {
            {
                QMutexLocker lock(&mutex);
                seen.append({page, dpi});
            }
            if (page != gateAt)
                return;
            reached.release();
            go.acquire();
        };
    }
    QList<QPair<int, double>> take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(seen, {});
    }
    // Holds the next reading of `page`.
    void hold(int page)
    {
        go.tryAcquire(go.available());
        reached.tryAcquire(reached.available());
        gateAt = page;
    }
    // Whether the job stands at the gate (within a minute).
    bool wait()
    {
        return reached.tryAcquire(1, 60000);
    }
    // Lets every held job go on (two tabs may wait at once).
    void open()
    {
        gateAt = -1;
        go.release(100);
    }
    QMutex mutex;
    QList<QPair<int, double>> seen;
    std::atomic<int> gateAt {-1};
    QSemaphore reached;
    QSemaphore go;
};

class OcrJobs : public DocumentWindowTest {
protected:
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        if (WinOcr::languages().isEmpty())
            GTEST_SKIP() << "no Tesseract language installed";
        readings = std::make_unique<Readings>();
    }
    void TearDown() override
    {
        // A job held at the gate would hold the window's teardown forever.
        if (readings) {
            readings->gateAt = -1;
            readings->go.release(1000);
        }
        DocumentWindowTest::TearDown();
        readings.reset();
        OcrJob::testReading = {};
        BackgroundJob::testRefuseThreads = false;
        qunsetenv("QUILLMAR_TEST_NO_OCR_LANGUAGE");
    }
    // Starts a recognition of the current tab with the options text; what it printed until then.
    std::string start(const QString& options)
    {
        window().testNextOcrOptions = options;
        return notes([this] { command("ocr.recognize"); });
    }
    // Waits until no recognition runs; what was printed meanwhile.
    std::string finish()
    {
        return notes([this] { EXPECT_TRUE(QTest::qWaitFor([this] { return window().ocrJobs.isEmpty(); }, 240000)); });
    }
    std::string run(const QString& options)
    {
        std::string out = start(options);
        return out + finish();
    }
    QList<JobStrip*> strips()
    {
        return window().statusBar()->findChildren<JobStrip*>(QStringLiteral("OcrJobStrip"));
    }
    PdfEngine::PageTextInfo info(DocumentTab* tab, int page)
    {
        return window().engine->pageTextInfo(tab->doc.id, page);
    }
    // The text of a saved copy of the tab's document.
    QString savedText(DocumentTab* tab, const char* name)
    {
        const QString copy = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(window().engine->save(tab->doc.id, copy, false).ok);
        return Witness::pdfToText(copy).simplified();
    }
    static bool has(const std::string& out, const QString& text)
    {
        return out.find(text.toStdString()) != std::string::npos;
    }
    std::unique_ptr<Readings> readings;
};

const QString kBusy = QStringLiteral("NOTE<<Recognizing text: wait until it is done, or stop it (bottom right).>>");

// --- The options ---------------------------------------------------------------------------------

TEST_F(OcrJobs, TheOptionsTextStandsInForTheDialog)
{
    struct Case {
        const char* text;
        OcrOptions expected;
        int stopAfter;
    };
    const QString language = WinOcr::defaultLanguage();
    auto options = [&](const char* pages, int subset, const QString& lang, bool deskew, bool replace, double dpi) {
        OcrOptions o;
        o.pages = QLatin1String(pages);
        o.subset = subset;
        o.language = lang;
        o.deskew = deskew;
        o.replace = replace;
        o.dpi = dpi;
        return o;
    };
    const QList<Case> cases = {
        {"1-2|0|en-US|0|1|400|1", options("1-2", 0, QStringLiteral("en-US"), false, true, 400), 1},
        {"", options("", 0, language, true, false, 300), -1},
        {" 1 |1||x|yes", options("1", 1, language, true, false, 300), -1},
        {"||||||", options("", 0, language, true, false, 0), -1},
        {"|x||||200|stop", options("", 0, language, true, false, 200), 0},
    };
    DocumentTab* tab = openTab(scannedPages(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Held before its first reading, the job shows what it was given.
        readings->hold(0);
        start(QLatin1String(c.text));
        OcrJob* job = window().ocrJobs.value(tab);
        ASSERT_TRUE(job);
        const OcrOptions& o = job->chosen();
        EXPECT_EQ(o.pages, c.expected.pages);
        EXPECT_EQ(o.subset, c.expected.subset);
        EXPECT_EQ(o.language, c.expected.language);
        EXPECT_EQ(o.deskew, c.expected.deskew);
        EXPECT_EQ(o.replace, c.expected.replace);
        EXPECT_EQ(o.dpi, c.expected.dpi);
        EXPECT_EQ(job->stopAfter, c.stopAfter);
        EXPECT_TRUE(window().testNextOcrOptions.isEmpty());
        readings->open();
        finish();
    }
}

// The example of seven fields reads page 1 only, replacing its earlier layer, at 400 dpi.
TEST_F(OcrJobs, TheSevenFieldExampleReadsPageOneOnly)
{
    Fixture::Doc doc = scannedPages(2);
    for (Fixture::Page& page : doc.pages)
        page.content += invisibleLine("earlier");
    DocumentTab* tab = openTab(doc);
    const std::string out = run(QStringLiteral("1-2|0|en-US|0|1|400|1"));
    EXPECT_EQ(readings->take(), (QList<QPair<int, double>>{{0, 400.0}}));
    EXPECT_TRUE(has(out, QStringLiteral("OCR<<pages=1|words=3|deskewed=0|skipped=0|empty=0|failed=0|cancelled=1|bw=0|lang=en-US|")))
        << out;
    // Page 1's layer was replaced by the recognised line, page 2's left alone.
    EXPECT_EQ(info(tab, 0).invisibleChars, 13);
    EXPECT_EQ(info(tab, 1).invisibleChars, 7);
}

TEST_F(OcrJobs, PagesOutsideTheDocumentStartNoJob)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(10));
    const int steps = tab->undoStack->count();
    for (const char* text : {"50", "letters", "3|2"}) {
        SCOPED_TRACE(text);
        const std::string out = start(QLatin1String(text));
        EXPECT_TRUE(has(out, QStringLiteral("NOTE<<Those pages aren't in this document (it has 10).>>"))) << out;
        EXPECT_TRUE(window().ocrJobs.isEmpty());
        EXPECT_TRUE(strips().isEmpty());
    }
    EXPECT_EQ(tab->undoStack->count(), steps);
}

TEST_F(OcrJobs, NoLanguageGivesTheBoxTextAndItsPicture)
{
    openTab(scannedPages(1));
    qputenv("QUILLMAR_TEST_NO_OCR_LANGUAGE", "1");
    const QString shot = dir.filePath(QStringLiteral("nolanguage.png"));
    window().testOcrShotPath = shot;
    const std::string out = start(QStringLiteral("1"));
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<This computer has no text recognition language available, so Quillmar "
                                        "can't read scanned pages here.>>")))
        << out;
    EXPECT_TRUE(window().testNextOcrOptions.isEmpty());
    EXPECT_TRUE(window().testOcrShotPath.isEmpty());
    EXPECT_TRUE(window().ocrJobs.isEmpty());
    const QImage picture(shot);
    EXPECT_FALSE(picture.isNull());
    picture.save(QStringLiteral(QM_TEST_OUTPUT "/ocr-no-language.png"));
}

// The dialog: its rows filled from the options and read back; Recognize needs a language.
TEST_F(OcrJobs, TheDialogReadsBackWhatItShows)
{
    OcrOptions o;
    o.pages = QStringLiteral("2-3");
    o.subset = 2;
    o.language = QStringLiteral("de-DE");
    o.deskew = false;
    o.replace = true;
    o.dpi = 400;
    OcrDialog dialog(o, 7, {QStringLiteral("en-US"), QStringLiteral("de-DE")});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Recognize Text"));
    EXPECT_EQ(dialog.pages->placeholderText(), QStringLiteral("All 7 pages, or for example 1-3, 6"));
    EXPECT_EQ(dialog.language->objectName(), QStringLiteral("OcrLanguage"));
    EXPECT_EQ(dialog.language->itemText(0), QStringLiteral("English (en-US)"));
    EXPECT_EQ(dialog.language->currentText(), QStringLiteral("German (de-DE)"));
    EXPECT_EQ(dialog.resolution->itemText(1), QStringLiteral("300 dpi (recommended)"));
    EXPECT_EQ(dialog.recognize->text(), QStringLiteral("Recognize"));
    EXPECT_TRUE(dialog.recognize->isEnabled());
    const OcrOptions back = dialog.options();
    EXPECT_EQ(back.pages, o.pages);
    EXPECT_EQ(back.subset, 2);
    EXPECT_EQ(back.language, o.language);
    EXPECT_FALSE(back.deskew);
    EXPECT_TRUE(back.replace);
    EXPECT_EQ(back.dpi, 400);
    dialog.resize(dialog.sizeHint());
    dialog.grab().save(QStringLiteral(QM_TEST_OUTPUT "/ocr-dialog.png"));

    o.dpi = 250;
    OcrDialog none(o, 1, {});
    EXPECT_EQ(none.language->itemText(0), QStringLiteral("No OCR language available"));
    EXPECT_EQ(none.options().language, QString());
    EXPECT_FALSE(none.recognize->isEnabled());
    EXPECT_EQ(none.options().dpi, 200);
}

// --- Which pages are read, and how finely --------------------------------------------------------

TEST_F(OcrJobs, PagesWithTextAreSkippedAndCoarseScansReadFinely)
{
    Fixture::Doc doc;
    doc.streams = {bilevelStream(900, 450), grayStream(drawScan(QSize(300, 150), {}).image)};
    // Visible text in white: counted as text, yet nothing for the recogniser to find.
    Fixture::Page visible21;
    visible21.width = 216;
    visible21.height = 108;
    visible21.content = "1 g BT /F1 10 Tf 10 50 Td (abcdefghijklmnopqrstu) Tj ET\n";
    Fixture::Page visible20 = visible21;
    visible20.content = "1 g BT /F1 10 Tf 10 50 Td (abcdefghijklmnopqrst) Tj ET\n";
    Fixture::Page layer = picturePage(1, 216, 108);  // a 100-dpi scan with an earlier layer
    layer.content += invisibleLine("earlier");
    Fixture::Page blank;
    blank.width = 216;
    blank.height = 108;
    // 21 visible, 20 visible, a 1-bit scan at 300 dpi, a layered coarse scan, no picture at all.
    doc.pages = {visible21, visible20, picturePage(0, 216, 108), layer, blank};
    DocumentTab* tab = openTab(doc);
    EXPECT_EQ(info(tab, 0).textChars, 21);
    EXPECT_EQ(info(tab, 1).textChars, 20);
    EXPECT_EQ(info(tab, 2).pictureBits, 1);
    EXPECT_NEAR(info(tab, 3).pictureDpi, 100, 0.1);

    struct Case {
        const char* options;
        QList<QPair<int, double>> read;
        const char* counts;
    };
    const QList<Case> cases = {
        {"||||0|300", {{1, 300.0}, {2, 400.0}, {4, 300.0}}, "skipped=2|empty=3|failed=0|cancelled=0|bw=1|"},
        {"||||0|200", {{1, 200.0}, {2, 400.0}, {4, 200.0}}, "skipped=2|empty=3|failed=0|cancelled=0|bw=1|"},
        {"||||1|300", {{1, 300.0}, {2, 400.0}, {3, 400.0}, {4, 300.0}}, "skipped=1|empty=4|failed=0|cancelled=0|bw=2|"},
        {"||||1|400", {{1, 400.0}, {2, 400.0}, {3, 400.0}, {4, 400.0}}, "skipped=1|empty=4|failed=0|cancelled=0|bw=0|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = run(QLatin1String(c.options));
        EXPECT_EQ(readings->take(), c.read);
        EXPECT_TRUE(has(out, QStringLiteral("OCR<<pages=0|words=0|deskewed=0|") + QLatin1String(c.counts))) << out;
    }
    // Nothing was written, so nothing is to undo.
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST_F(OcrJobs, AllPagesSkippedLeaveNoUndoStep)
{
    Fixture::Doc doc;
    for (int i = 0; i < 5; ++i) {
        Fixture::Page page;
        page.texts = {{72, 700, QStringLiteral("This page already has its text %1").arg(i + 1), 12}};
        doc.pages.append(page);
    }
    DocumentTab* tab = openTab(doc);
    const std::string out = run(QString());
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<0 pages recognized (0 words); 5 already had text (skipped).>>"))) << out;
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(strips().isEmpty());
}

// A paragraph still open in the page's editor is edited into the document before the job starts.
TEST_F(OcrJobs, AnOpenParagraphEditorIsCommittedFirst)
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts = {{72, 700, QStringLiteral("The first words of the page"), 12}};
    doc.pages.append(page);
    DocumentTab* tab = openTab(doc);
    command("edit.text");
    DocumentView* view = tab->views().value(0);
    ASSERT_TRUE(view);
    view->editTextBlockForTest(0, QStringLiteral("first words"), QStringLiteral("Changed before reading"));
    ASSERT_TRUE(view->editingText());
    const std::string out = run(QString());
    EXPECT_FALSE(view->editingText());
    ASSERT_EQ(tab->undoStack->count(), 1) << out;
    EXPECT_EQ(tab->undoStack->text(0), QStringLiteral("Edit text"));
    EXPECT_TRUE(savedText(tab, "committed.pdf").contains(QStringLiteral("Changed before reading")));
}

// A language the recogniser cannot load fails every page: a note, no undo step; outside test
// mode also a warning box.
TEST_F(OcrJobs, ARecognizerFailureOnEveryPageIsReported)
{
    DocumentTab* tab = openTab(scannedPages(2));
    const std::string out = run(QStringLiteral("||zz-ZZ"));
    EXPECT_TRUE(has(out, QStringLiteral("OCR<<pages=0|words=0|deskewed=0|skipped=0|empty=0|failed=2|cancelled=0|"))) << out;
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<0 pages recognized (0 words); 2 failed: "))) << out;
    EXPECT_EQ(tab->undoStack->count(), 0);

    InteractiveScope interactive;
    answerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<OcrDialog*>(modal);
        ASSERT_TRUE(dialog);
        dialog->language->setItemData(dialog->language->currentIndex(), QStringLiteral("zz-ZZ"));
        dialog->accept();
    });
    command("ocr.recognize");
    ASSERT_EQ(window().ocrJobs.size(), 1);
    QString text, title;
    answerNextBox(QMessageBox::Ok, &text, &title);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 240000));
    EXPECT_EQ(title, QStringLiteral("Recognize text"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("0 pages recognized (0 words); 2 failed: "))) << text.toStdString();
    EXPECT_TRUE(window().ocrJobs.isEmpty());
    EXPECT_EQ(tab->undoStack->count(), 0);
}

// --- Stop, undo and the window going away ------------------------------------------------------

TEST_F(OcrJobs, StopKeepsFinishedPagesAsOneUndoStep)
{
    DocumentTab* tab = openTab(scannedPages(5));
    EXPECT_TRUE(savedText(tab, "plain.pdf").isEmpty());
    readings->hold(1);
    start(QString());
    ASSERT_TRUE(readings->wait());
    ASSERT_EQ(strips().size(), 1);
    // Stop as a click leaves it: with the focus, which goes back to the page when the strip goes.
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    strips().first()->stop->setFocus(Qt::MouseFocusReason);
    strips().first()->stop->click();
    EXPECT_EQ(strips().first()->label->text(), QStringLiteral("Stopping…"));
    readings->open();
    const std::string out = finish();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == tab->activeView; }, 5000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<Stopped. 2 pages recognized (6 words, en-US); 3 pages not recognized.>>"))) << out;
    EXPECT_TRUE(has(out, QStringLiteral("|cancelled=1|"))) << out;
    EXPECT_TRUE(strips().isEmpty());
    for (int page = 0; page < 5; ++page)
        EXPECT_EQ(info(tab, page).invisibleChars > 0, page < 2) << page;

    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Recognize text"));
    tab->undoStack->undo();
    EXPECT_EQ(info(tab, 0).invisibleChars + info(tab, 1).invisibleChars, 0);
    EXPECT_TRUE(savedText(tab, "undone.pdf").isEmpty());
    tab->undoStack->redo();
    EXPECT_GT(info(tab, 1).invisibleChars, 0);
    EXPECT_EQ(savedText(tab, "redone.pdf"), QStringLiteral("HELLO PROBE 123 HELLO PROBE 123"));
}

// A job deleted by stopOcrJobs hands nothing back: no strip update, no report, no undo step.
TEST_F(OcrJobs, StoppedJobsDeliverNothing)
{
    DocumentTab* tab = openTab(scannedPages(2));
    readings->hold(0);
    start(QString());
    ASSERT_TRUE(readings->wait());
    // The page in progress finishes once the gate opens; the deletion waits for it.
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        readings->open();
    });
    const std::string out = notes([this] {
        window().stopOcrJobs();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    });
    opener.join();
    EXPECT_TRUE(window().ocrJobs.isEmpty());
    EXPECT_TRUE(strips().isEmpty());
    EXPECT_EQ(out.find("OCR<<"), std::string::npos) << out;
    EXPECT_EQ(out.find("recognized"), std::string::npos) << out;
    EXPECT_EQ(tab->undoStack->count(), 0);
}

// No thread for the job: a failed job, with nothing to undo and the tab idle again.
TEST_F(OcrJobs, AJobWithoutAThreadFails)
{
    DocumentTab* tab = openTab(scannedPages(2));
    BackgroundJob::testRefuseThreads = true;
    const std::string out = start(QString());
    EXPECT_TRUE(has(out, QStringLiteral("OCR<<pages=0|words=0|deskewed=0|skipped=0|empty=0|failed=2|cancelled=0|"))) << out;
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<0 pages recognized (0 words); 2 failed: The recognition couldn't start: "))) << out;
    EXPECT_TRUE(window().ocrJobs.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([this] { return strips().isEmpty(); }, 60000));
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_FALSE(window().ocrBusy(tab, false));
}

// --- The tab while it recognises ---------------------------------------------------------------

TEST_F(OcrJobs, ARecognisingTabRefusesEditsAndOthersRecogniseToo)
{
    DocumentTab* first = openTab(scannedPages(2));
    readings->hold(0);
    start(QStringLiteral("1"));
    ASSERT_TRUE(readings->wait());
    EXPECT_TRUE(window().ocrBusy(first, false));
    EXPECT_TRUE(has(start(QStringLiteral("1")), kBusy));
    EXPECT_EQ(window().ocrJobs.size(), 1);

    struct Refusal {
        const char* name;
        std::function<void()> act;
    };
    const QList<Refusal> refusals = {
        {"save", [this] { command("file.save"); }},
        {"page edit", [this] { command("pages.rotateCw"); }},
        {"annotation edit",
         [this, first] {
             AnnotSpec note;
             note.subtype = 1;  // a note
             note.page = 0;
             note.rect = QRectF(10, 10, 20, 20);
             EXPECT_FALSE(window().addMarks(first, {note}, QStringLiteral("Add a note")));
         }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(has(notes(r.act), kBusy));
    }
    EXPECT_EQ(first->undoStack->count(), 0);

    // Another tab recognises at the same time.
    DocumentTab* second = openTab(scannedPages(1));
    start(QStringLiteral("1"));
    EXPECT_EQ(window().ocrJobs.size(), 2);
    EXPECT_EQ(strips().size(), 2);
    readings->open();
    const std::string out = finish();
    size_t reports = 0;
    for (size_t at = out.find("OCR<<pages=1|"); at != std::string::npos; at = out.find("OCR<<pages=1|", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << out;
    EXPECT_EQ(first->undoStack->count(), 1);
    EXPECT_EQ(second->undoStack->count(), 1);
    EXPECT_FALSE(window().ocrBusy(first, false));
}

// The job writes into the document while it runs: the tab's history waits for it, so an undo
// can neither take back what the job wrote nor bring back what the user had undone.
TEST_F(OcrJobs, UndoAndRedoWaitWhileTheTabRecognises)
{
    DocumentTab* tab = openTab(scannedPages(2));
    command("pages.rotateCw");
    command("pages.rotateCw");
    command("edit.undo");
    ASSERT_EQ(tab->undoStack->index(), 1);
    QAction* undo = window().commandById(QStringLiteral("edit.undo"));
    QAction* redo = window().commandById(QStringLiteral("edit.redo"));
    ASSERT_TRUE(undo && redo);
    ASSERT_TRUE(undo->isEnabled() && redo->isEnabled());

    readings->hold(0);
    start(QStringLiteral("1"));
    ASSERT_TRUE(readings->wait());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    // Asked anyway, past the disabled action (whose trigger() Qt ignores), each command refuses
    // with the edits' note.
    for (QAction* action : {undo, redo}) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_TRUE(has(notes([action] { emit action->triggered(); }), kBusy));
        EXPECT_EQ(tab->undoStack->index(), 1);
    }

    readings->open();
    finish();
    // The job is one step on top of the first turn; the undone turn is gone from the history.
    EXPECT_EQ(tab->undoStack->index(), 2);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
}

TEST_F(OcrJobs, ClosingARecognisingTabStopsTheJobFirst)
{
    DocumentTab* tab = openTab(scannedPages(3));
    readings->hold(0);
    start(QString());
    ASSERT_TRUE(readings->wait());
    const int index = window().tabs->indexOf(tab);

    // Outside test mode the user is asked; No leaves the job running.
    {
        InteractiveScope interactive;
        QString text;
        answerNextBox(QMessageBox::No, &text);
        window().closeTab(index);
        EXPECT_EQ(text, QStringLiteral("Text is still being recognized in %1. Stop it and close?").arg(tab->title()));
        ASSERT_EQ(window().ocrJobs.size(), 1);
        EXPECT_FALSE(window().ocrJobs.value(tab)->stopRequested);
    }
    // Yes (test mode answers it): the job is stopped, the tab stays while it runs and closes once
    // it has ended, as any changed tab does: test mode keeps a changed tab and says so.
    window().closeTab(index);
    EXPECT_EQ(window().tabs->indexOf(tab), index);
    ASSERT_EQ(window().ocrJobs.size(), 1);
    EXPECT_TRUE(window().ocrJobs.value(tab)->stopRequested);
    readings->open();
    std::string out = finish();
    out += notes([] { QCoreApplication::processEvents(); });
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<Stopped. 1 page recognized"))) << out;
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<Unsaved changes in %1: asked Save / Don't Save / Cancel>>").arg(tab->title())))
        << out;
    // Asked again, the idle tab closes as any changed tab does.
    InteractiveScope interactive;
    answerNextBox(QMessageBox::Discard);
    window().closeTab(window().tabs->indexOf(tab));
    EXPECT_EQ(window().tabs->indexOf(tab), -1);
}

// Outside test mode, Yes to the question stops the job and closes the tab once it has ended.
TEST_F(OcrJobs, YesClosesTheTabOnceTheJobHasStopped)
{
    QPointer<DocumentTab> tab = openTab(scannedPages(3));
    readings->hold(0);
    start(QString());
    ASSERT_TRUE(readings->wait());
    InteractiveScope interactive;
    answerNextBox(QMessageBox::Yes);
    window().closeTab(window().tabs->indexOf(tab));
    ASSERT_TRUE(tab);
    ASSERT_EQ(window().ocrJobs.size(), 1);
    EXPECT_TRUE(window().ocrJobs.value(tab)->stopRequested);
    answerNextBox(QMessageBox::Discard);   // the recognised page is a change: not kept
    readings->open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab.isNull(); }, 240000));
    EXPECT_TRUE(window().ocrJobs.isEmpty());
}

TEST_F(OcrJobs, ProtectedViewIsRefused)
{
    openTab(scannedPages(1), true);
    const std::string out = start(QString());
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<This file is in Protected View. Choose Enable editing first.>>"))) << out;
    EXPECT_TRUE(window().ocrJobs.isEmpty());
}

// --- What a recognised scan looks like to other tools --------------------------------------------

TEST_F(OcrJobs, AScanBecomesSearchableAndLooksTheSame)
{
    const Scan scan = drawScan(QSize(1800, 900), {QStringLiteral("HELLO PROBE 123"), QStringLiteral("second line here")});
    Fixture::Doc doc;
    doc.streams = {grayStream(scan.image)};
    doc.pages = {picturePage(0, 432, 216)};
    const QString original = writePdf(QStringLiteral("scan.pdf"), doc);
    ASSERT_TRUE(window().openFile(original));
    DocumentTab* tab = window().currentTab();

    const std::string out = run(QString());
    const QRegularExpression marker(QStringLiteral(
        R"(OCR<<pages=1\|words=6\|deskewed=0\|skipped=0\|empty=0\|failed=0\|cancelled=0\|bw=0\|lang=en-US\|font=([^>]+)>>)"));
    const QRegularExpressionMatch m = marker.match(QString::fromStdString(out));
    ASSERT_TRUE(m.hasMatch()) << out;
    const QString font = m.captured(1);
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<1 page recognized (6 words, en-US).>>"))) << out;

    const QString saved = dir.filePath(QStringLiteral("searchable.pdf"));
    window().testNextPath = saved;
    command("file.saveAs");
    ASSERT_TRUE(QFileInfo::exists(saved));
    EXPECT_TRUE(Witness::qpdfCheck(saved));
    const QString text = Witness::pdfToText(saved);
    EXPECT_TRUE(text.contains(QStringLiteral("HELLO PROBE 123"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("second line here"))) << text.toStdString();

    const Witness::Run fonts = Witness::run(QStringLiteral("pdffonts"), {saved});
    ASSERT_EQ(fonts.exitCode, 0);
    EXPECT_TRUE(fonts.output.contains(QString(font).remove(QLatin1Char(' ')))) << fonts.output.toStdString();

    // Each word stands where it was drawn.
    const QHash<QString, QRectF> placed = Witness::wordBoxes(saved);
    ASSERT_FALSE(placed.isEmpty());
    const double k = 300.0 / 72;
    for (int l = 0; l < scan.words.size(); ++l) {
        for (int i = 0; i < scan.words[l].size(); ++i) {
            const QString& w = scan.words[l][i];
            SCOPED_TRACE(w.toStdString());
            ASSERT_TRUE(placed.contains(w));
            const QRectF p = placed.value(w);
            const QRect ink = scan.ink[l][i];
            EXPECT_NEAR(p.left(), ink.left() / k, 3);
            EXPECT_NEAR(p.right(), (ink.right() + 1) / k, 3);
            EXPECT_NEAR(p.top(), ink.top() / k, 3);
            EXPECT_NEAR(p.bottom(), (ink.bottom() + 1) / k, 3);
        }
    }

    // The layer is invisible: the page renders exactly as before.
    auto render = [&](const QString& pdf, const char* name) {
        const QString png = dir.filePath(QLatin1String(name));
        EXPECT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                            QStringLiteral("-singlefile"), pdf, png}).exitCode, 0);
        return png + QStringLiteral(".png");
    };
    const QString before = render(original, "before"), after = render(saved, "after");
    const Witness::Run compare =
        Witness::run(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), before, after, QStringLiteral("null:")});
    EXPECT_EQ(compare.exitCode, 0) << compare.output.toStdString();
    EXPECT_EQ(compare.output.trimmed(), QStringLiteral("0")) << compare.output.toStdString();
    EXPECT_EQ(tab->undoStack->count(), 1);
}

// A page scanned 2 degrees askew is straightened before it is read: the invisible words lie over
// the words of the picture as it now stands, and the lines read as lines.
TEST_F(OcrJobs, ATiltedScanIsStraightenedAndItsWordsLieOverThePicture)
{
    const QStringList text = {
        QStringLiteral("Pages that want straightening come"), QStringLiteral("from scanners which feed sheets at"),
        QStringLiteral("an angle and nobody notices until"), QStringLiteral("search finds nothing where it should"),
        QStringLiteral("Quiet harbour lights guide every boat"), QStringLiteral("toward jagged rocks beyond the pier"),
        QStringLiteral("while fishermen mend their green nets")};
    // Lines 17 points apart, as in a letter: over the width of a line the tilt climbs almost one.
    const Scan source = drawScan(QSize(1800, 900), text, 70);
    // The scan: the page turned clockwise on the screen by 2 degrees about its centre.
    QTransform turn;
    turn.translate(900, 450);
    turn.rotate(2);
    turn.translate(-900, -450);
    QImage scan(source.image.size(), QImage::Format_Grayscale8);
    scan.fill(Qt::white);
    {
        QPainter painter(&scan);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(turn);
        painter.drawImage(0, 0, source.image);
    }
    Fixture::Doc doc;
    doc.streams = {grayStream(scan)};
    doc.pages = {picturePage(0, 432, 216)};
    ASSERT_TRUE(window().openFile(writePdf(QStringLiteral("tilted.pdf"), doc)));

    const std::string out = run(QString());
    EXPECT_TRUE(has(out, QStringLiteral("OCR<<pages=1|words=41|deskewed=1|skipped=0|empty=0|failed=0|"))) << out;
    EXPECT_TRUE(has(out, QStringLiteral("NOTE<<1 page recognized (41 words, en-US); 1 straightened.>>"))) << out;
    const QString saved = dir.filePath(QStringLiteral("straightened.pdf"));
    window().testNextPath = saved;
    command("file.saveAs");
    QString report;
    ASSERT_TRUE(Witness::readsCleanly(saved, &report)) << report.toStdString();

    // Where the picture stands on the page now, as MuPDF draws it: the unit square of its pixels
    // (row 0 at the top) mapped to points from the page's top-left corner.
    const Witness::Run trace = Witness::run(QStringLiteral("mutool"), {QStringLiteral("trace"), saved});
    ASSERT_EQ(trace.exitCode, 0) << trace.output.toStdString();
    static const QRegularExpression image(QStringLiteral(R"re(<fill_image [^>]*transform="([^"]+)")re"));
    const QRegularExpressionMatch placedImage = image.match(trace.output);
    ASSERT_TRUE(placedImage.hasMatch()) << trace.output.toStdString();
    const QStringList m = placedImage.captured(1).split(QLatin1Char(' '));
    ASSERT_EQ(m.size(), 6);
    const QTransform shown = QTransform::fromScale(1.0 / scan.width(), 1.0 / scan.height()) *
        QTransform(m[0].toDouble(), m[1].toDouble(), m[2].toDouble(), m[3].toDouble(), m[4].toDouble(), m[5].toDouble());
    // Turned back: no longer level with the page's edges, the picture is straight again.
    EXPECT_NEAR(qRadiansToDegrees(std::atan2(shown.m12(), shown.m11())), -2, 0.3);

    // Each word's box lies within 3 points of the source word's, carried into the scan and from
    // there onto the page: its ink across, and the font's ascent and descent, as pdftotext
    // measures a word, down.
    const QHash<QString, QRectF> placed = Witness::wordBoxes(saved);
    ASSERT_FALSE(placed.isEmpty());
    for (int l = 0; l < source.words.size(); ++l) {
        for (int i = 0; i < source.words[l].size(); ++i) {
            const QString& w = source.words[l][i];
            SCOPED_TRACE(w.toStdString());
            ASSERT_TRUE(placed.contains(w)) << placed.keys().join(QLatin1Char(' ')).toStdString();
            const QRectF p = placed.value(w);
            const QRectF ink = (turn * shown).mapRect(QRectF(source.set[l][i]));
            EXPECT_NEAR(p.left(), ink.left(), 3);
            EXPECT_NEAR(p.right(), ink.right(), 3);
            EXPECT_NEAR(p.top(), ink.top(), 3);
            EXPECT_NEAR(p.bottom(), ink.bottom(), 3);
        }
    }

    // Read as a page of lines, no line runs into its neighbour.
    QStringList lines;
    for (const QString& line : Witness::pdfToText(saved).split(QLatin1Char('\n'))) {
        if (!line.simplified().isEmpty())
            lines.append(line.simplified());
    }
    EXPECT_EQ(lines, text);
}

} // namespace
