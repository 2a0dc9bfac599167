#include "WindowTestSupport.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "HomePage.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "Settings.h"
#include "Theme.h"

#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using WindowFrame = WindowTest;

Fixture::Doc labelledPages()
{
    Fixture::Doc doc = Fixture::numberedPages(5);
    doc.pageLabels = "<< /Nums [0 << /S /r >> 2 << /S /D >>] >>";   // i ii 1 2 3
    return doc;
}

TEST_F(WindowFrame, FreshWindowShowsTheHomePageWithEmptyStatusControls)
{
    writeSetting(Settings::kPageLabels, false);
    writeSetting(Settings::kTheme, QStringLiteral("light"));
    MainWindow& w = window();

    EXPECT_EQ(w.engine->parent(), &w);
    auto* splitter = qobject_cast<QSplitter*>(w.centralWidget());
    ASSERT_NE(splitter, nullptr);
    // The all-tools panel stands left of the tabs.
    EXPECT_EQ(splitter->indexOf(w.tabs), 1);
    ASSERT_EQ(w.tabs->count(), 1);
    EXPECT_EQ(w.tabs->widget(0), static_cast<QWidget*>(w.homePage));
    EXPECT_EQ(w.tabs->tabText(0), QStringLiteral("Home"));
    EXPECT_EQ(w.tabs->tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    EXPECT_EQ(w.tabs->tabBar()->tabButton(0, QTabBar::LeftSide), nullptr);
    EXPECT_TRUE(w.tabs->documentMode() && w.tabs->tabsClosable() && w.tabs->isMovable());

    // The preferences were applied and the home-page state set after the status controls exist.
    EXPECT_FALSE(DocumentView::s_useLabels);
    EXPECT_FALSE(Theme::colors().dark);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmar"));
    EXPECT_EQ(w.pageBox->text(), QString());
    EXPECT_EQ(w.pageCountLabel->text(), QStringLiteral("/ 0"));
    EXPECT_FALSE(w.statusControls->isEnabled());
    EXPECT_EQ(w.statusControls->parentWidget(), w.statusBar());
    EXPECT_EQ(w.zoomBox->count(), 13);
    EXPECT_EQ(w.currentTab(), nullptr);
    EXPECT_TRUE(w.allViews().isEmpty());
    // The zoom buttons stand for the zoom commands.
    const QList<QToolButton*> zoomButtons = w.statusControls->findChildren<QToolButton*>();
    ASSERT_EQ(zoomButtons.size(), 2);
    EXPECT_EQ(zoomButtons.at(0)->text(), QStringLiteral("\u2212"));
    EXPECT_EQ(zoomButtons.at(1)->text(), QStringLiteral("+"));
}

// The window of a person's start makes the home page's contents once the window was first painted:
// a start that opens a file paints its first page without them. The page, shown later, is the one
// the window of the tests shows, recent files and all, and holds the documents' column to the same
// least width. A start without a file paints the page at once.
TEST_F(WindowFrame, APersonsStartMakesTheHomePageAfterTheFirstPaint)
{
    const QString first = writePdf(QStringLiteral("first.pdf"), Fixture::numberedPages(2));
    const QString second = writePdf(QStringLiteral("second.pdf"), Fixture::numberedPages(1));
    {
        MainWindow earlier;
        earlier.openFile(second);
    }
    // Whether the home page had its contents when the page view was first painted.
    struct FirstPagePaint : QObject {
        MainWindow* window = nullptr;
        std::optional<bool> homeBuilt;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* widget = qobject_cast<QWidget*>(watched);
            DocumentView* view = window->currentView();
            if (event->type() == QEvent::Paint && !homeBuilt && view && widget
                && (widget == view || view->isAncestorOf(widget)))
                homeBuilt = window->homePage->isBuilt();
            return false;
        }
    };
    auto showFile = [&first](MainWindow& window) {
        FirstPagePaint paints;
        paints.window = &window;
        qApp->installEventFilter(&paints);
        window.resize(1200, 800);
        window.show();
        window.openFile(first);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_NE(window.currentView(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return paints.homeBuilt.has_value(); }, 5000));
        qApp->removeEventFilter(&paints);
        return paints.homeBuilt.value_or(true);
    };

    made = std::make_unique<MainWindow>(std::make_unique<PdfEngine>());
    MainWindow& w = *made;
    w.applyPreferences();   // the icons and the default-app offer wait for the page
    EXPECT_FALSE(w.homePage->isBuilt());
    EXPECT_FALSE(showFile(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.homePage->isBuilt(); }, 5000));
    EXPECT_EQ(w.tabs->widget(0), static_cast<QWidget*>(w.homePage));

    MainWindow reference;
    EXPECT_TRUE(showFile(reference));
    EXPECT_EQ(w.tabs->minimumSizeHint(), reference.tabs->minimumSizeHint());
    for (MainWindow* window : {&reference, &w}) {
        window->tabs->setCurrentIndex(0);
        QApplication::processEvents();
    }
    // The default-app offer above the buttons follows an answer of xdg-mime, which each window
    // asks for when its page first shows: the pages are compared once both show the answer, and
    // the page that had it last has been laid out again with it (a shown offer can widen the page).
    const bool offered = !Platform::isDefaultPdfApp();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.homePage->banner->isHidden() != offered && reference.homePage->banner->isHidden() != offered; },
        20000));
    static_cast<void>(QTest::qWaitFor(
        [&] { return w.homePage->recentList->geometry() == reference.homePage->recentList->geometry(); }, 5000));
    ASSERT_EQ(w.homePage->recentList->count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(w.homePage->recentList->item(i)->text(), reference.homePage->recentList->item(i)->text());
    EXPECT_EQ(w.homePage->openButton->geometry(), reference.homePage->openButton->geometry());
    EXPECT_EQ(w.homePage->recentList->geometry(), reference.homePage->recentList->geometry());
    EXPECT_EQ(w.homePage->grab().toImage(), reference.homePage->grab().toImage());

    // A start that opens nothing has the page made for its first picture.
    MainWindow empty(std::make_unique<PdfEngine>());
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
    EXPECT_TRUE(empty.homePage->isBuilt());
    EXPECT_TRUE(empty.homePage->openButton->isVisible());
}

// A scripted run reports every note a person sees, once: the window's own and those the page
// view draws by itself (a refused field value, the progress of a copy).
TEST_F(WindowFrame, EveryNoteShownIsReportedOnce)
{
    MainWindow& w = window();
    const auto printed = [](const std::function<void()>& act) {
        testing::internal::CaptureStdout();
        act();
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    };
    EXPECT_EQ(printed([&] { w.say(QStringLiteral("In the status bar"), 1000); }),
              QStringLiteral("NOTE<<In the status bar>>\n"));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))));
    DocumentView* view = w.currentView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(printed([&] { w.say(QStringLiteral("Over the page"), 1000); }), QStringLiteral("NOTE<<Over the page>>\n"));
    EXPECT_EQ(printed([&] { view->showNote(QStringLiteral("Copy canceled"), 1000); }),
              QStringLiteral("NOTE<<Copy canceled>>\n"));
    EXPECT_EQ(view->noteLabel()->text(), QStringLiteral("Copy canceled"));
}

TEST_F(WindowFrame, DocumentCommandsFollowWhetherAViewIsCurrent)
{
    MainWindow& w = window();
    auto* command = new QAction(&w);
    w.documentCommands << command;
    w.updateActions();
    EXPECT_FALSE(command->isEnabled());
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    EXPECT_TRUE(command->isEnabled());
    w.tabs->setCurrentIndex(0);
    EXPECT_FALSE(command->isEnabled());
}

TEST_F(WindowFrame, TeardownWithOpenDocumentsReachesNoHandler)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(3))));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(2))));
    w.currentTab()->setSplit(true);
    w.currentTab()->setOrganizing(true);
    QPointer<PdfEngine> engine = w.engine;
    made.reset();
    EXPECT_TRUE(engine.isNull());
}

TEST_F(WindowFrame, StatusControlsFollowTheCurrentView)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("five.pdf"), Fixture::numberedPages(5))));
    DocumentView* five = w.currentView();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("six.pdf"), Fixture::numberedPages(6))));
    DocumentView* six = w.currentView();
    ASSERT_NE(five, six);
    QCoreApplication::processEvents();   // the new tab takes its size
    EXPECT_TRUE(w.statusControls->isEnabled());
    EXPECT_EQ(w.pageCountLabel->text(), QStringLiteral("/ 6"));
    EXPECT_EQ(w.pageBox->text(), QStringLiteral("1"));

    six->setZoom(0.333);
    EXPECT_EQ(w.zoomBox->currentText(), QStringLiteral("33%"));
    six->setZoom(1.5);
    six->goToPage(2);
    EXPECT_EQ(w.pageBox->text(), QStringLiteral("3"));

    // A view in the background leaves the controls alone.
    five->goToPage(4);
    five->setFit(DocumentView::FitWidth);
    EXPECT_EQ(w.pageBox->text(), QStringLiteral("3"));
    EXPECT_EQ(w.zoomBox->currentText(), QStringLiteral("150%"));

    w.tabs->setCurrentIndex(1);
    EXPECT_EQ(w.pageCountLabel->text(), QStringLiteral("/ 5"));
    EXPECT_EQ(w.pageBox->text(), QStringLiteral("5"));
    EXPECT_EQ(w.zoomBox->currentText(), QStringLiteral("Fit width"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("five.pdf - Quillmar"));

    w.tabs->setCurrentIndex(0);
    EXPECT_EQ(w.pageBox->text(), QString());
    EXPECT_EQ(w.pageCountLabel->text(), QStringLiteral("/ 0"));
    EXPECT_FALSE(w.statusControls->isEnabled());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmar"));
}

TEST_F(WindowFrame, PageBoxTakesALabelOrANumber)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("labels.pdf"), labelledPages())));
    DocumentView* view = w.currentView();
    EXPECT_EQ(w.pageBox->text(), QStringLiteral("i"));
    EXPECT_EQ(w.pageCountLabel->text(), QStringLiteral("(1 of 5)"));

    struct Case {
        const char* typed;
        int page;   // the page shown afterwards
        const char* box;
    };
    const Case cases[] = {
        {"ii", 1, "ii"},
        {"2", 3, "2"},
        {"nonsense", 3, "2"},   // names no page: the page stays and the box is restored
        {"999", 3, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        w.pageBox->setText(QString::fromLatin1(c.typed));
        QTest::keyClick(w.pageBox, Qt::Key_Return);
        EXPECT_EQ(view->currentPage(), c.page);
        EXPECT_EQ(w.pageBox->text(), QString::fromLatin1(c.box));
    }
}

TEST_F(WindowFrame, ZoomBoxTakesFitsAndPercentages)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    DocumentView* view = w.currentView();
    view->setZoom(1.25);

    struct Case {
        const char* typed;
        DocumentView::Fit fit;
        double zoom;   // checked when the fit is none
        const char* box;
    };
    const Case cases[] = {
        {"90", DocumentView::FitNone, 0.9, "90%"},
        {" 150 % ", DocumentView::FitNone, 1.5, "150%"},
        {"0", DocumentView::FitNone, 1.5, "150%"},
        {"-20", DocumentView::FitNone, 1.5, "150%"},
        {"abc", DocumentView::FitNone, 1.5, "150%"},
        {"Fit width", DocumentView::FitWidth, 0, "Fit width"},
        {"Actual size", DocumentView::FitNone, 1.0, "100%"},
        {"Fit page", DocumentView::FitPage, 0, "Fit page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        w.zoomBox->lineEdit()->setText(QString::fromLatin1(c.typed));
        QTest::keyClick(w.zoomBox->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(view->fit(), c.fit);
        if (c.fit == DocumentView::FitNone) {
            EXPECT_DOUBLE_EQ(view->zoom(), c.zoom);
        }
        EXPECT_EQ(w.zoomBox->currentText(), QString::fromLatin1(c.box));
    }
    // Typed texts are never added to the list.
    EXPECT_EQ(w.zoomBox->count(), 13);
    // Picking from the list works the same way.
    emit w.zoomBox->textActivated(QStringLiteral("Fit height"));
    EXPECT_EQ(view->fit(), DocumentView::FitHeight);
}

TEST_F(WindowFrame, GoToPageAsksForAPageAndRefusesOneThatDoesNotExist)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("ten.pdf"), Fixture::numberedPages(10))));
    DocumentView* view = w.currentView();
    QString prompt;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        prompt = dialog->labelText();
        dialog->setTextValue(QStringLiteral("7"));
        dialog->accept();
    });
    w.goToPageDialog();
    EXPECT_EQ(prompt, QStringLiteral("Page (1 to 10):"));
    EXPECT_EQ(view->currentPage(), 6);
    EXPECT_EQ(view->backHistory().value(view->backHistory().size() - 1), 0);

    QString message;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setTextValue(QStringLiteral("999"));
        answerNextModal([&](QWidget* box) {
            auto* info = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(info, nullptr);
            message = info->text();
            info->accept();
        });
        dialog->accept();
    });
    w.goToPageDialog();
    EXPECT_EQ(message, QStringLiteral("There is no page \"999\" in this file."));
    EXPECT_EQ(view->currentPage(), 6);
}

TEST_F(WindowFrame, GoToPagePromptNamesLabelsWhenTheDocumentHasThem)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("labels.pdf"), labelledPages())));
    QString prompt;
    QString initial;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        prompt = dialog->labelText();
        initial = dialog->textValue();
        dialog->setTextValue(QStringLiteral("1"));
        dialog->accept();
    });
    w.goToPageDialog();
    EXPECT_EQ(prompt, QStringLiteral("Page label or number (1 to 5):"));
    EXPECT_EQ(initial, QStringLiteral("i"));
    EXPECT_EQ(w.currentView()->currentPage(), 2);
}

TEST_F(WindowFrame, FullScreenAndReadModesHideTheChrome)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    DocumentView* view = w.currentView();

    w.setFullScreenMode(true);
    EXPECT_FALSE(w.tabs->tabBar()->isVisible());
    EXPECT_FALSE(w.statusBar()->isVisible());
    EXPECT_EQ(view->fit(), DocumentView::FitPage);

    // Leaving full screen while read mode is on keeps the bars hidden but shows the status bar.
    w.setReadMode(true);
    w.setFullScreenMode(false);
    EXPECT_FALSE(w.tabs->tabBar()->isVisible());
    EXPECT_TRUE(w.statusBar()->isVisible());

    // The home page keeps neither mode.
    w.setFullScreenMode(true);
    w.tabs->setCurrentIndex(0);
    EXPECT_FALSE(w.fullScreen);
    EXPECT_FALSE(w.readMode);
    EXPECT_TRUE(w.tabs->tabBar()->isVisible());
    EXPECT_TRUE(w.statusBar()->isVisible());
}

TEST_F(WindowFrame, NotesGoOverTheViewOrToTheStatusBar)
{
    MainWindow& w = window();
    testing::internal::CaptureStdout();
    w.say(QStringLiteral("On the home page"), 4000);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("On the home page"));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    w.say(QStringLiteral("Über dem Dokument"), 4000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("NOTE<<On the home page>>\n"), std::string::npos);
    EXPECT_NE(out.find("NOTE<<Über dem Dokument>>\n"), std::string::npos);
    ASSERT_NE(w.currentView()->noteLabel(), nullptr);
    EXPECT_EQ(w.currentView()->noteLabel()->text(), QStringLiteral("Über dem Dokument"));
}

} // namespace
