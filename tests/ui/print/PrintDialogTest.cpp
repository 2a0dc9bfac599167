#include "DocumentWindowTest.h"
#include "FormTestDocs.h"
#include "HostileFixtures.h"

#include "DocumentTab.h"
#include "CommentsPanel.h"
#include "DocumentView.h"
#include "FormField.h"
#include "FormScripts.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Printing.h"
#include "PrintDialog.h"
#include "Witness.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

// The print dialog, its preview and printing: the options the controls give and take, what the
// preview shows, and the sheets printed to PDF files, checked with pdfinfo, pdfimages and the
// pixels of pdftoppm.
namespace {

// One colour per page, so a printed sheet shows which page went where.
const QList<QColor>& pageColours()
{
    static const QList<QColor> colours = {QColor(220, 0, 0),   QColor(0, 150, 0),   QColor(0, 0, 220),
                                          QColor(240, 200, 0), QColor(150, 0, 150), QColor(0, 150, 150)};
    return colours;
}

// `count` letter pages, each covered (but for a 36-point edge) by a block of its own colour.
Fixture::Doc colourPages(int count)
{
    Fixture::Doc doc;
    for (int i = 0; i < count; ++i) {
        const QColor c = pageColours().at(i % pageColours().size());
        Fixture::Page page;
        page.content = QStringLiteral("%1 %2 %3 rg 36 36 540 720 re f")
                           .arg(c.redF(), 0, 'f', 3)
                           .arg(c.greenF(), 0, 'f', 3)
                           .arg(c.blueF(), 0, 'f', 3)
                           .toLatin1();
        doc.pages.append(page);
    }
    return doc;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

std::string name(QColor c)
{
    return c.name().toStdString();
}

class PrintWindow : public DocumentWindowTest {
protected:
    // A dialog for the current tab, as the print command makes it.
    std::unique_ptr<PrintDialog> dialogFor(DocumentTab* tab)
    {
        return std::make_unique<PrintDialog>(window().engine, tab->doc, tab->view->currentPage(), &window());
    }

    // Runs "print:" and returns what it printed on standard output; the step's result in *ok.
    std::string print(const QString& options, const QString& output, bool* ok)
    {
        return notes([&] { *ok = window().runTestStep(QStringLiteral("print:%1|%2").arg(options, output)); });
    }

    // Page `page` (1-based) of a PDF rendered by pdftoppm at `dpi`.
    QImage rendered(const QString& pdf, int page, int dpi = 18)
    {
        const QString base = dir.filePath(QStringLiteral("render-%1").arg(page));
        const Witness::Run run = Witness::run(
            QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(page),
                                         QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"),
                                         QStringLiteral("-png"), pdf, base});
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        return QImage(base + QStringLiteral(".png"));
    }

    // The colour at a fraction of the picture's width and height.
    static QColor at(const QImage& image, double fx, double fy)
    {
        return image.pixelColor(int(fx * image.width()), int(fy * image.height()));
    }
};

TEST_F(PrintWindow, TestOptionsGiveTheControlsAndTheSheetCount)
{
    const PrintOptions o = PrintDialog::parseTestOptions(QStringLiteral("sizing=multiple&per=4&pages=1;3&orient=landscape"));
    EXPECT_EQ(o.sizing, 3);
    EXPECT_EQ(o.perSheet, 4);
    EXPECT_EQ(o.range, 2);
    EXPECT_EQ(o.pages, QStringLiteral("1,3"));
    EXPECT_EQ(o.orientation, 2);
    EXPECT_EQ(o.tileScale, 100);

    struct Case {
        const char* text;
        int range, sizing, perSheet, tileScale, orientation;
        bool annots, stamps, fields;
    } cases[] = {
        {"", 0, 0, 2, 100, 0, true, false, false},
        {"pages=current&sizing=booklet", 1, 4, 2, 100, 0, true, false, false},
        {"pages=2;4&pages=all", 2, 0, 2, 100, 0, true, false, false},
        {"sizing=poster&poster=250&orient=portrait", 0, 5, 2, 250, 1, true, false, false},
        {"sizing=nonsense&per=x&poster=&orient=up", 0, 0, 0, 0, 0, true, false, false},
        {"comments=fields", 0, 0, 2, 100, 0, false, false, true},
        {"comments=stamps", 0, 0, 2, 100, 0, true, true, false},
        {"comments=0", 0, 0, 2, 100, 0, false, false, false},
        {"comments=fields&comments=yes&&unknown=1&Sizing=poster", 0, 0, 2, 100, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PrintOptions p = PrintDialog::parseTestOptions(QString::fromUtf8(c.text));
        EXPECT_EQ(p.range, c.range);
        EXPECT_EQ(p.sizing, c.sizing);
        EXPECT_EQ(p.perSheet, c.perSheet);
        EXPECT_EQ(p.tileScale, c.tileScale);
        EXPECT_EQ(p.orientation, c.orientation);
        EXPECT_EQ(p.annots, c.annots);
        EXPECT_EQ(p.stampsOnly, c.stamps);
        EXPECT_EQ(p.fieldsOnly, c.fields);
        EXPECT_EQ(p.copies, 1);
        EXPECT_DOUBLE_EQ(p.overlap, 10);
    }

    DocumentTab* tab = openTab(colourPages(3));
    auto dialog = dialogFor(tab);
    dialog->setOptions(o);
    EXPECT_EQ(dialog->sheetCount(), 1);
    EXPECT_EQ(dialog->allPages->text(), QStringLiteral("All (3 pages)"));
}

TEST_F(PrintWindow, OptionsRoundTripThroughTheControls)
{
    DocumentTab* tab = openTab(colourPages(5));
    auto dialog = dialogFor(tab);
    // Comment choices by combo index: markups, none, stamps, fields only.
    const struct {
        bool annots, stamps, fields;
        int index;
    } comments[] = {{true, false, false, 0}, {false, false, false, 1}, {true, true, false, 2}, {false, false, true, 3}};
    for (const auto& c : comments) {
        SCOPED_TRACE(c.index);
        PrintOptions o;
        o.range = 2;
        o.pages = QStringLiteral("5-2, 1");
        o.sizing = 5;
        o.perSheet = 9;
        o.tileScale = 350;
        o.overlap = 12.5;
        o.orientation = 1;
        o.annots = c.annots;
        o.stampsOnly = c.stamps;
        o.fieldsOnly = c.fields;
        o.copies = 3;
        dialog->setOptions(o);
        EXPECT_EQ(dialog->comments->currentIndex(), c.index);
        const PrintOptions back = dialog->options();
        EXPECT_EQ(back.range, 2);
        EXPECT_EQ(back.pages, o.pages);
        EXPECT_EQ(back.sizing, 5);
        EXPECT_EQ(back.perSheet, 9);
        EXPECT_EQ(back.tileScale, 350);
        EXPECT_DOUBLE_EQ(back.overlap, 12.5);
        EXPECT_EQ(back.orientation, 1);
        EXPECT_EQ(back.annots, c.annots);
        EXPECT_EQ(back.stampsOnly, c.stamps);
        EXPECT_EQ(back.fieldsOnly, c.fields);
        EXPECT_EQ(back.copies, 3);
    }
    // The current page, and a pages-per-sheet value the box does not have (kept as it was).
    PrintOptions o;
    o.range = 1;
    o.perSheet = 7;
    dialog->setOptions(o);
    EXPECT_TRUE(dialog->currentPageButton->isChecked());
    EXPECT_EQ(dialog->options().range, 1);
    EXPECT_EQ(dialog->options().perSheet, 9);
    o.range = 0;
    dialog->setOptions(o);
    EXPECT_TRUE(dialog->allPages->isChecked());
}

TEST_F(PrintWindow, PageFieldHintBookletAndSheetNavigation)
{
    DocumentTab* tab = openTab(colourPages(4));
    auto dialog = dialogFor(tab);
    dialog->show();
    EXPECT_EQ(dialog->sheetLabel->text(), QStringLiteral("Sheet 1   ·   sheet 1 of 4"));
    EXPECT_TRUE(dialog->message->text().isEmpty());

    // Typing in the page field checks "Pages" at once; clearing it shows the hint and no side.
    QTest::keyClicks(dialog->pagesEdit, QStringLiteral("2-3"));
    EXPECT_TRUE(dialog->pagesButton->isChecked());
    EXPECT_EQ(dialog->sheetLabel->text(), QStringLiteral("Sheet 1   ·   sheet 1 of 2"));
    dialog->pagesEdit->selectAll();
    QTest::keyClick(dialog->pagesEdit, Qt::Key_Backspace);
    EXPECT_EQ(dialog->message->text(), QStringLiteral("Type page numbers or ranges such as 1-3, 5, 8-"));
    EXPECT_TRUE(dialog->sheetLabel->text().isEmpty());
    EXPECT_EQ(dialog->message->styleSheet(), QStringLiteral("color: #E0605A;"));

    // Booklet: the folding note, landscape paper, front and back sides.
    dialog->allPages->setChecked(true);
    dialog->showSheet(3);
    EXPECT_EQ(dialog->sheetIndex, 3);
    dialog->sizing->setCurrentIndex(4);
    EXPECT_EQ(dialog->sizingOptions->currentWidget(), dialog->bookletNote);
    EXPECT_TRUE(dialog->bookletNote->isVisible());
    EXPECT_EQ(dialog->bookletNote->text(), QStringLiteral("Prints two pages on each side of the paper, in order for "
                                                           "folding. Print on both sides (flip on short edge)."));
    EXPECT_GT(dialog->preview->paperSize.width(), dialog->preview->paperSize.height());
    EXPECT_EQ(dialog->sheetLabel->text(), QStringLiteral("Front 1   ·   sheet 1 of 2"));
    dialog->nextSheet->click();
    EXPECT_EQ(dialog->sheetLabel->text(), QStringLiteral("Back 1   ·   sheet 2 of 2"));
    dialog->nextSheet->click();
    EXPECT_EQ(dialog->sheetIndex, 1);
    dialog->previousSheet->click();
    dialog->previousSheet->click();
    EXPECT_EQ(dialog->sheetIndex, 0);
    EXPECT_EQ(dialog->sheetLabel->text(), QStringLiteral("Front 1   ·   sheet 1 of 2"));

    // The other option pages.
    const struct {
        int sizing;
        QWidget* page;
    } pages[] = {{3, dialog->perSheet->parentWidget()}, {5, dialog->tileScale->parentWidget()}, {1, dialog->sizingOptions->widget(0)}};
    for (const auto& p : pages) {
        dialog->nextSheet->click();
        dialog->sizing->setCurrentIndex(p.sizing);
        EXPECT_EQ(dialog->sizingOptions->currentWidget(), p.page) << p.sizing;
        EXPECT_EQ(dialog->sheetIndex, 0) << p.sizing;
    }
    EXPECT_EQ(dialog->tileScale->minimum(), 10);
    EXPECT_EQ(dialog->tileScale->maximum(), 2000);
    EXPECT_EQ(dialog->printButton->objectName(), QStringLiteral("Primary"));
}

TEST_F(PrintWindow, PreviewKeepsOnlyThePicturesOfTheSidesAround)
{
    DocumentTab* tab = openTab(colourPages(12));
    auto dialog = dialogFor(tab);
    dialog->resize(900, 620);
    dialog->show();
    for (int i = 0; i < 12; ++i) {
        dialog->showSheet(i);
        // The paint of the side draws what the dialog holds; the page's picture is rendered once
        // the paint is over, never in it.
        dialog->preview->grab();
        EXPECT_FALSE(dialog->imageCache.contains(i)) << i;
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->imageCache.contains(i)) << i;
        for (int page : dialog->imageCache.keys())
            EXPECT_LE(std::abs(page - i), 1) << "side " << i << " keeps page " << page;
    }
    // The preview shows the page's colour in the middle of the paper.
    const QImage shot = dialog->preview->grab().toImage();
    EXPECT_TRUE(near(shot.pixelColor(shot.width() / 2, shot.height() / 2), pageColours().at(11 % 6)));

    // A picture at least 70 % as wide as asked is used again; a smaller one is rendered anew.
    const QImage cached = dialog->pageImage(3, 0.5);
    EXPECT_EQ(dialog->pageImage(3, 0.7).cacheKey(), cached.cacheKey());
    EXPECT_NE(dialog->pageImage(3, 1.0).cacheKey(), cached.cacheKey());
    EXPECT_EQ(dialog->imageCache.value(3).width(), 612);
    // A change of the comments choice empties the cache.
    dialog->comments->setCurrentIndex(1);
    EXPECT_FALSE(dialog->imageCache.contains(3));
}

// Every sizing to a PDF file through the driver's verb: sheets counted by pdfinfo, the page
// colours found where the layout puts them, pictures at no more than 300 ppi.
TEST_F(PrintWindow, PrintedSheetsShowThePagesWhereTheLayoutPutsThem)
{
    openTab(colourPages(5));
    const QColor white(255, 255, 255);
    const QList<QColor>& c = pageColours();
    struct Spot {
        int sheet;   // 1-based
        double x, y;
        QColor colour;
    };
    struct Case {
        const char* options;
        int sheets;          // pdfinfo's page count
        int printed;         // PRINTED's count on the fixed Letter area
        bool landscape;
        QList<Spot> spots;
    } cases[] = {
        {"pages=1-3", 3, 3, false, {{1, 0.5, 0.5, c[0]}, {2, 0.5, 0.5, c[1]}, {3, 0.5, 0.5, c[2]}, {1, 0.5, 0.01, white}}},
        {"sizing=multiple&per=4&pages=1-4", 1, 1, false,
         {{1, 0.27, 0.27, c[0]}, {1, 0.73, 0.27, c[1]}, {1, 0.27, 0.73, c[2]}, {1, 0.73, 0.73, c[3]}}},
        {"sizing=booklet", 4, 4, true,
         {{1, 0.25, 0.5, white}, {1, 0.75, 0.5, c[0]}, {2, 0.25, 0.5, c[1]}, {2, 0.75, 0.5, white},
          {3, 0.25, 0.5, white}, {3, 0.75, 0.5, c[2]}, {4, 0.25, 0.5, c[3]}, {4, 0.75, 0.5, c[4]}}},
        {"sizing=poster&poster=200&pages=2", 9, 9, false,
         {{1, 0.05, 0.05, white}, {1, 0.9, 0.9, c[1]}, {5, 0.5, 0.5, c[1]}, {9, 0.5, 0.5, white}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        const QString out = dir.filePath(QStringLiteral("printed-%1.pdf").arg(&k - cases));
        bool ok = false;
        const std::string said = print(QString::fromUtf8(k.options), out, &ok);
        EXPECT_TRUE(ok);
        EXPECT_NE(said.find(QStringLiteral("PRINTED<<%1 sheets, ok=1>>").arg(k.printed).toStdString()), std::string::npos)
            << said;
        const QList<Witness::PageFacts> facts = Witness::pageFacts(out);
        ASSERT_EQ(facts.size(), k.sheets);
        const QSizeF a4 = k.landscape ? QSizeF(842, 595) : QSizeF(595, 842);
        EXPECT_NEAR(facts.first().size.width(), a4.width(), 1);
        EXPECT_NEAR(facts.first().size.height(), a4.height(), 1);
        for (const Spot& s : k.spots) {
            const QImage page = rendered(out, s.sheet);
            ASSERT_FALSE(page.isNull());
            const QColor seen = at(page, s.x, s.y);
            EXPECT_TRUE(near(seen, s.colour))
                << "sheet " << s.sheet << " at " << s.x << "," << s.y << ": " << name(seen) << " not " << name(s.colour);
        }
        const Witness::Run images = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out});
        ASSERT_EQ(images.exitCode, 0) << images.output.toStdString();
        int rows = 0;
        for (const QString& line : images.output.split(QLatin1Char('\n'))) {
            const QStringList cols = line.simplified().split(QLatin1Char(' '));
            bool number = false;
            cols.value(0).toInt(&number);
            if (!number || cols.size() < 14)
                continue;
            ++rows;
            EXPECT_LE(cols.at(12).toInt(), 301) << line.toStdString();
            EXPECT_LE(cols.at(13).toInt(), 301) << line.toStdString();
            EXPECT_GE(cols.at(12).toInt(), 150) << line.toStdString();
        }
        EXPECT_GE(rows, k.sheets);
    }

    // The poster's sheets on the printer's A4 area are the layout's own count there.
    PrintOptions poster = PrintDialog::parseTestOptions(QStringLiteral("sizing=poster&poster=200&pages=2"));
    QPrinter a4(QPrinter::HighResolution);
    a4.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Point);
    const QSizeF area = a4.pageLayout().paintRect(QPageLayout::Point).size();
    EXPECT_EQ(PrintLayout::sheets(poster, {1}, {QSizeF(612, 792)}, area).size(), 9);
}

TEST_F(PrintWindow, FormFieldsOnlyAndNoPages)
{
    Fixture::Doc doc = colourPages(1);
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Form /BBox [0 0 200 100]", "0 0.6 0 rg 0 0 200 100 re f"});
    doc.pages[0].annots.append("<< /Subtype /Widget /FT /Tx /T (box) /F 4 /Rect [206 346 406 446] /AP << /N {{stream:0}} >> >>");
    openTab(doc);
    const QString out = dir.filePath(QStringLiteral("fields.pdf"));
    bool ok = false;
    const std::string said = print(QStringLiteral("comments=fields"), out, &ok);
    EXPECT_TRUE(ok) << said;
    const QImage page = rendered(out, 1, 36);
    ASSERT_FALSE(page.isNull());
    // The field's fill in the middle, white where the page's red block was.
    EXPECT_TRUE(near(at(page, 0.5, 0.5), QColor(0, 153, 0))) << name(at(page, 0.5, 0.5));
    EXPECT_TRUE(near(at(page, 0.2, 0.2), Qt::white)) << name(at(page, 0.2, 0.2));
    // With the document the block is back and the field still prints.
    const QString whole = dir.filePath(QStringLiteral("whole.pdf"));
    print(QStringLiteral("comments=0"), whole, &ok);
    EXPECT_TRUE(ok);
    const QImage full = rendered(whole, 1, 36);
    EXPECT_TRUE(near(at(full, 0.5, 0.5), QColor(0, 153, 0))) << name(at(full, 0.5, 0.5));
    EXPECT_TRUE(near(at(full, 0.2, 0.2), pageColours().at(0))) << name(at(full, 0.2, 0.2));

    // An invalid page list prints nothing.
    const QString none = dir.filePath(QStringLiteral("none.pdf"));
    const std::string refused = print(QStringLiteral("pages=1,x"), none, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(refused.find("PRINTED<<0 sheets, ok=0>>"), std::string::npos) << refused;
    auto dialog = dialogFor(window().currentTab());
    dialog->setOptions(PrintDialog::parseTestOptions(QStringLiteral("pages=9")));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(none);
    QString error;
    EXPECT_FALSE(dialog->printTo(printer, &error));
    EXPECT_EQ(error, QStringLiteral("No pages to print."));
    EXPECT_FALSE(QFile::exists(none));
    // A printer that cannot start: an output file in a folder that does not exist.
    dialog->setOptions(PrintOptions());
    printer.setOutputFileName(dir.filePath(QStringLiteral("missing/folder/out.pdf")));
    EXPECT_FALSE(dialog->printTo(printer, &error));
    EXPECT_EQ(error, QStringLiteral("The printer could not be started."));
}

// One page is "1 page". With no printer set up on this computer the dialog's Print is off and says
// why; a job sent to the system's printers all the same says that no printer is set up, not that
// one could not be started.
TEST_F(PrintWindow, WithNoPrinterSetUpPrintSaysSo)
{
    ASSERT_TRUE(openTab(Fixture::numberedPages(1)));
    auto dialog = dialogFor(window().currentTab());
    QStringList radios;
    for (const QRadioButton* radio : dialog->findChildren<QRadioButton*>())
        radios << radio->text();
    EXPECT_TRUE(radios.contains(QStringLiteral("All (1 page)"))) << radios.join(QLatin1Char('|')).toStdString();
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this computer has a printer set up";
    const QPushButton* print = nullptr;
    for (const QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Print"))
            print = button;
    }
    ASSERT_TRUE(print);
    EXPECT_FALSE(print->isEnabled());
    // The printer box is the one box that lists nothing.
    const QComboBox* printers = nullptr;
    for (const QComboBox* box : dialog->findChildren<QComboBox*>()) {
        if (box->count() == 0)
            printers = box;
    }
    ASSERT_TRUE(printers);
    EXPECT_EQ(printers->placeholderText(), PrintDialog::kNoPrinter());
    QPrinter printer(QPrinter::HighResolution);
    QString error;
    EXPECT_FALSE(dialog->printTo(printer, &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("No printer is set up on this computer."))) << error.toStdString();
}

// Stopped part way, the job says so: how many sheets went to the printer and how many did not.
// The sheets drawn before the stop are in the output; a finished job reports no stop.
TEST_F(PrintWindow, AStoppedJobSaysWhatWasPrintedAndWhatWasNot)
{
    openTab(colourPages(12));
    auto dialog = dialogFor(window().currentTab());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString out = dir.filePath(QStringLiteral("stopped.pdf"));
    printer.setOutputFileName(out);
    // Stop is pressed while the fourth sheet is due.
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (auto* progress = dialog->findChild<QProgressDialog*>(); progress && progress->value() >= 3)
            progress->cancel();
    });
    stopper.start(0);
    QString error = QStringLiteral("old");
    EXPECT_FALSE(dialog->printTo(printer, &error));
    stopper.stop();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(dialog->stoppedReport(),
              QStringLiteral("Printing stopped after 3 of 12 sheets: those 3 went to the printer, the other 9 were not printed."));
    EXPECT_EQ(Witness::pdfInfo(out, QStringLiteral("Pages")), QStringLiteral("3"));

    const QString whole = dir.filePath(QStringLiteral("whole.pdf"));
    printer.setOutputFileName(whole);
    EXPECT_TRUE(dialog->printTo(printer, &error));
    EXPECT_TRUE(dialog->stoppedReport().isEmpty());
    EXPECT_EQ(Witness::pdfInfo(whole, QStringLiteral("Pages")), QStringLiteral("12"));
}

// The busy box's Stop while a page is drawn for the printer stops the job as Cancel does: the
// sheet of that page is not printed part drawn, nor are the sheets after it, and the job says so.
// The second of three pages is a dense drawing, two million small squares.
TEST_F(PrintWindow, TheBusyBoxStopEndsTheJobWithoutAPartDrawnSheet)
{
    Fixture::Doc doc = colourPages(3);
    doc.streams.append(Fixture::manyPathsForm(2000000));
    doc.pages[1].resources = "/XObject << /Squares {{stream:0}} >>";
    doc.pages[1].content += " /Squares Do";
    openTab(doc);
    // The view's own drawing of the pages is done before the job begins; the busy box then shows
    // only while the dense page is drawn.
    settleEngine();
    PdfEngine* engine = window().engine;
    const unsigned long stoppedBefore = engine->workCounts().requestsStopped;
    auto dialog = dialogFor(window().currentTab());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString out = dir.filePath(QStringLiteral("busy-stop.pdf"));
    printer.setOutputFileName(out);
    QString error = QStringLiteral("old");
    bool printed = true;
    ASSERT_TRUE(pressingBusyStop([&] { printed = dialog->printTo(printer, &error); }));
    EXPECT_EQ(engine->workCounts().requestsStopped, stoppedBefore) << "a request of the view was stopped";
    EXPECT_FALSE(printed);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(dialog->stoppedReport(),
              QStringLiteral("Printing stopped after 1 of 3 sheets: those 1 went to the printer, the other 2 were not printed."));
    EXPECT_EQ(Witness::pdfInfo(out, QStringLiteral("Pages")), QStringLiteral("1"));
}

TEST_F(PrintWindow, PrintCommandOpensTheDialog)
{
    MainWindow& w = window();
    QAction* print = w.commandById(QStringLiteral("file.print"));
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->shortcuts(), QKeySequence::keyBindings(QKeySequence::Print));
    EXPECT_FALSE(print->isEnabled());   // no document

    openTab(colourPages(3));
    EXPECT_TRUE(print->isEnabled());
    QString title;
    int pagesShown = -1;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<PrintDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        pagesShown = dialog->sheetCount();
        dialog->reject();
    });
    print->trigger();
    EXPECT_EQ(title, QStringLiteral("Print"));
    EXPECT_EQ(pagesShown, 3);

    // The key as the driver presses it reaches the same dialog, which a scripted run turns down
    // rather than wait for a person.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(w.runTestStep(QStringLiteral("key:Ctrl+P")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dialog waits for a person: Print\n"), std::string::npos) << err;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(PrintWindow, PrintIsRefusedWhileAFieldKeepsAValueItCannotTake)
{
    MainWindow& w = window();
    Fixture::Doc doc = colourPages(1);
    doc.pages[0].annots = {FormDocs::text("amount", "1", 0,
                                          "/AA << /K << /S /JavaScript /JS "
                                              + FormDocs::literal(FormScripts::numberKeystroke(2, 0, 0, QString(), false))
                                              + " >> >>")};
    DocumentTab* tab = openTab(doc);
    tab->view->setHasForm(true);
    const QList<FormField> fields = w.engine->formFields(tab->doc.id, 0);
    ASSERT_EQ(fields.size(), 1);
    tab->view->openFieldEditor(0, fields.first());
    auto* line = qobject_cast<QLineEdit*>(tab->view->fieldEditor());
    ASSERT_NE(line, nullptr);
    line->setText(QStringLiteral("letters"));
    ASSERT_FALSE(w.commitOpenEdits(tab));

    int dialogs = 0;
    answerNextModal([&](QWidget* modal) {
        if (qobject_cast<PrintDialog*>(modal))
            ++dialogs;
        static_cast<QDialog*>(modal)->reject();
    });
    w.showPrintDialog();   // refused: returns without a dialog
    QTest::qWait(50);
    EXPECT_EQ(dialogs, 0);
    tab->view->cancelFieldEdit();
    w.showPrintDialog();   // the same watcher answers this one
    EXPECT_EQ(dialogs, 1);
}

TEST_F(PrintWindow, SummarizeCommentsMakesTheSummaryDocument)
{
    MainWindow& w = window();
    Fixture::Doc doc = colourPages(2);
    doc.pages[1].annots = {"<< /Subtype /Text /Rect [100 700 124 724] /Contents (Check the totals) /T (Ann) /NM (n1) >>"};
    openTab(doc);
    const int before = w.tabs->count();
    answerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<PrintDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->summarize->click();
    });
    w.showPrintDialog();
    EXPECT_EQ(w.tabs->count(), before + 1);
    ASSERT_NE(w.currentTab(), nullptr);
    EXPECT_TRUE(w.currentTab()->title().startsWith(QStringLiteral("Summary of comments on ")))
        << w.currentTab()->title().toStdString();

    // The Comments panel's "Print with comments summary…" is offered and makes one too (a
    // scripted run prints with its own step, so no dialog follows).
    w.tabs->setCurrentIndex(before - 1);
    w.showRailPanel(3);
    QAction* entry = nullptr;
    for (QAction* action : w.commentsPanel->moreMenu->actions()) {
        if (action->text() == QStringLiteral("Print with comments summary…"))
            entry = action;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isVisible());
    entry->trigger();
    EXPECT_EQ(w.tabs->count(), before + 2);
}

TEST_F(PrintWindow, DialogShotWithSheetAndPrinter)
{
    openTab(colourPages(4));
    const QString shot = dir.filePath(QStringLiteral("print-dialog.png"));
    MainWindow& w = window();
    EXPECT_TRUE(w.runTestStep(QStringLiteral("printshot:sizing=booklet|%1|1|No such printer").arg(shot)));
    const Witness::Run identify =
        Witness::run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), shot});
    ASSERT_EQ(identify.exitCode, 0) << identify.output.toStdString();
    const QStringList facts = identify.output.trimmed().split(QLatin1Char(' '));
    EXPECT_EQ(facts.value(0), QStringLiteral("PNG"));
    EXPECT_GE(facts.value(1).toInt(), 600);
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/print-dialog.png"));
    QFile::copy(shot, QStringLiteral(QM_TEST_OUTPUT "/print-dialog.png"));

    // An unknown printer leaves the box as it was; too few fields or no view fail.
    auto dialog = dialogFor(w.currentTab());
    const QString chosen = dialog->printer->currentText();
    dialog->setPrinterName(QStringLiteral("No such printer"));
    EXPECT_EQ(dialog->printer->currentText(), chosen);
    EXPECT_FALSE(w.runTestStep(QStringLiteral("printshot:sizing=fit")));
    EXPECT_FALSE(w.runTestStep(QStringLiteral("print:sizing=fit")));
    EXPECT_FALSE(w.runTestStep(QStringLiteral("print:a|b|c")));
}

} // namespace
