#include "WindowTestSupport.h"

#include "CreatePdf.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FindBar.h"
#include "HostileFixtures.h"
#include "MainWindow.h"
#include "Witness.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <algorithm>

namespace {

using WindowFind = WindowTest;

// One page with the word in three spellings: "Apple", inside "pineapple", and "apple".
Fixture::Doc applePage()
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts.append({72, 720, QStringLiteral("Apple pineapple apple"), 12});
    doc.pages.append(page);
    return doc;
}

int hitCount(const DocumentView* view)
{
    int total = 0;
    for (const QList<FindMatch>& page : view->findMatches())
        total += int(page.size());
    return total;
}

bool statusIs(MainWindow& w, const char* text)
{
    return QTest::qWaitFor([&] { return w.findBar->statusLabel()->text() == QString::fromUtf8(text); });
}

// The global field hands its text to the find bar, which searches the whole document from the
// current page and reports each step.
TEST_F(WindowFind, GlobalFieldSearchesAndTheCommandsStep)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.globalFind);
    // With the home page current the field does nothing and keeps its text.
    w.globalFind->setText(QStringLiteral("Page"));
    QTest::keyClick(w.globalFind, Qt::Key_Return);
    EXPECT_FALSE(w.findBar->isVisible());
    EXPECT_EQ(w.globalFind->text(), QStringLiteral("Page"));

    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("five.pdf"), Fixture::numberedPages(5))));
    DocumentView* view = w.currentView();
    view->jumpToPage(2);
    QTest::keyClick(w.globalFind, Qt::Key_Return);
    EXPECT_TRUE(w.globalFind->text().isEmpty());
    ASSERT_TRUE(w.findBar->isVisible());
    EXPECT_EQ(w.findBar->text(), QStringLiteral("Page"));
    EXPECT_EQ(QApplication::focusWidget(), w.findBar->field());
    // The first hit is the one on the page being read.
    ASSERT_TRUE(statusIs(w, "3 of 5"));
    EXPECT_EQ(view->currentMatch(), std::make_pair(2, 0));

    const struct {
        const char* id;
        const char* status;
    } steps[] = {{"edit.findNext", "4 of 5"}, {"edit.findNext", "5 of 5"}, {"edit.findNext", "1 of 5"},
                 {"edit.findPrevious", "5 of 5"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.status);
        w.commandById(QLatin1String(step.id))->trigger();
        EXPECT_TRUE(statusIs(w, step.status));
    }
    // The bar lies inside the tab widget, against its right edge, below the tab bar.
    const QRect bar = w.findBar->geometry();
    EXPECT_EQ(bar.right() + 1, w.tabs->width() - 28);
    EXPECT_GE(bar.top(), 10);

    // Closing drops the search and gives the pages the focus.
    QTest::keyClick(w.findBar->field(), Qt::Key_Escape);
    EXPECT_FALSE(w.findBar->isVisible());
    EXPECT_TRUE(view->findQuery().isEmpty());
    EXPECT_EQ(hitCount(view), 0);
    EXPECT_EQ(QApplication::focusWidget(), view);
}

TEST_F(WindowFind, StepCommandsOpenTheBarWithoutHits)
{
    const char* const ids[] = {"edit.findNext", "edit.findPrevious", "edit.find"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        made.reset();
        MainWindow& w = window();
        ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("three.pdf"), Fixture::numberedPages(3))));
        DocumentView* view = w.currentView();
        w.commandById(QLatin1String(id))->trigger();
        EXPECT_TRUE(w.findBar->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), w.findBar->field());
        // No text yet: nothing is searched.
        EXPECT_TRUE(view->findQuery().isEmpty());
        // A visible bar without hits still answers by opening itself again.
        w.findBar->setText(QStringLiteral("nowhere"));
        w.findBar->searchNow();
        ASSERT_TRUE(statusIs(w, "No matches"));
        w.commandById(QLatin1String(id))->trigger();
        EXPECT_EQ(view->currentMatch().first, -1);
        EXPECT_TRUE(w.findBar->isVisible());
    }
}

TEST_F(WindowFind, OptionsShapeTheSearch)
{
    struct Case {
        bool matchCase;
        bool wholeWords;
        int hits;
    };
    const Case cases[] = {{false, false, 3}, {true, false, 2}, {false, true, 2}, {true, true, 1}};
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("apple.pdf"), applePage())));
    DocumentView* view = w.currentView();
    w.commandById("edit.find")->trigger();
    w.findBar->setText(QStringLiteral("apple"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.matchCase << c.wholeWords);
        // Each option restarts the search by itself.
        w.commandById("find.matchCase")->setChecked(c.matchCase);
        w.commandById("find.wholeWords")->setChecked(c.wholeWords);
        w.findBar->searchNow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.findBar->statusLabel()->text().endsWith(QString::number(c.hits)); }));
        EXPECT_EQ(hitCount(view), c.hits);
    }
    // Highlight-all reaches every view, a split one included.
    w.commandById("view.split")->trigger();
    w.commandById("find.highlightAll")->setChecked(false);
    ASSERT_EQ(w.currentTab()->views().size(), 2);
    for (DocumentView* v : w.currentTab()->views())
        EXPECT_FALSE(v->highlightAll());
}

// An empty find with the bar closed takes a short one-line selection as its text.
TEST_F(WindowFind, SelectionBecomesTheQuery)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("one.pdf"), Fixture::numberedPages(1))));
    w.commandById("edit.selectAll")->trigger();
    w.commandById("edit.find")->trigger();
    EXPECT_EQ(w.findBar->text(), QStringLiteral("Page 1"));
    EXPECT_TRUE(statusIs(w, "1 of 1"));
}

// A page whose text was read only up to the bound: the bar says how far it searched instead of
// passing for a page without the word, which stands past the bound.
TEST_F(WindowFind, ThePageTooLongToSearchWholeIsSaid)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writeBytes(QStringLiteral("long.pdf"), Fixture::hugeTextShow(9400000, " needle"))));
    w.commandById("edit.find")->trigger();
    w.findBar->setText(QStringLiteral("needle"));
    w.findBar->searchNow();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return w.findBar->statusLabel()->text()
                == QStringLiteral("No matches · the page is too long: searched the first 2,000,000 characters");
        },
        30000))
        << w.findBar->statusLabel()->text().toStdString();
}

// The open bar follows the tabs: another document is searched for the same text, and the home
// page hides the bar.
TEST_F(WindowFind, TabsKeepTheSearch)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(4))));
    w.tabs->setCurrentIndex(1);
    w.globalFind->setText(QStringLiteral("Page"));
    QTest::keyClick(w.globalFind, Qt::Key_Return);
    ASSERT_TRUE(statusIs(w, "1 of 2"));
    w.tabs->setCurrentIndex(2);
    EXPECT_EQ(w.currentView()->findQuery(), QStringLiteral("Page"));
    EXPECT_TRUE(statusIs(w, "1 of 4"));
    w.commandById("tab.home")->trigger();
    EXPECT_FALSE(w.findBar->isVisible());
}

// A right-to-left line of a text file made into a PDF: the word typed in the order it is read is
// found, and its hit lies over the word's glyphs where pdftotext places them.
TEST_F(WindowFind, ARightToLeftWordTypedAsReadIsFound)
{
    const QString input = writeBytes(QStringLiteral("arabic.txt"), QStringLiteral("مرحبا بالعالم\n").toUtf8());
    const QString pdf = dir.filePath(QStringLiteral("arabic.pdf"));
    QString error;
    ASSERT_TRUE(CreatePdf::toPdf(input, CreatePdf::TextFile, CreatePdf::Options(), pdf, dir.path(), {}, &error, nullptr))
        << error.toStdString();
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(pdf));
    DocumentView* view = w.currentView();
    w.commandById("edit.find")->trigger();
    const QString word = QStringLiteral("بالعالم");
    w.findBar->setText(word);
    w.findBar->searchNow();
    ASSERT_TRUE(statusIs(w, "1 of 1"));
    ASSERT_EQ(view->currentMatch(), std::make_pair(0, 0));
    const QList<QRectF> rects = view->findMatches().at(0).at(0).rects;
    ASSERT_EQ(rects.size(), 1);
    // pdftotext names the word by its letters as they are seen.
    QString seen = word;
    std::reverse(seen.begin(), seen.end());
    const QRectF box = Witness::wordBoxes(pdf).value(seen);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_NEAR(rects[0].left(), box.left(), 1.5);
    EXPECT_NEAR(rects[0].right(), box.right(), 1.5);
}

} // namespace
