/*
 * Drives a main window through opening files by call and by drop, and reads the outcome from its
 * tabs, the settings store and stderr. Outside an InteractiveScope a failure is reported on
 * stderr; inside one a modal dialog opens and blocks, so its answer has to be queued before
 * openFile is called. The window starts with one tab, so an opened file sits at index 1, and the
 * loops close it there before the next case. The last test waits for page sizes that arrive after
 * the first page is shown.
 */
#include "WindowTestSupport.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "MixedSizeFixtures.h"
#include "PageLayout.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QUrl>

#include <sys/xattr.h>

#include <cmath>

namespace {

using OpenFile = WindowTest;

// Two pages behind the password "secret", the word the tests below have to give.
Fixture::Doc locked()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.userPassword = QStringLiteral("secret");
    return doc;
}

// A new QSettings on each call gives what the window has stored by then; a missing key gives an
// empty list.
QStringList recent()
{
    return QSettings().value(QStringLiteral("recent")).toStringList();
}

// Answers the password prompts in turn with `answers` (a null text cancels), then, when
// `warning` is given, records the text of the warning box that follows and closes it.
void answerPrompts(QStringList answers, QStringList* labels, QString* warning = nullptr)
{
    // One handler serves one dialog. The lambda is mutable because it takes the first answer off
    // its own copy of the list.
    answerNextModal([answers, labels, warning](QWidget* modal) mutable {
        if (answers.isEmpty()) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            if (warning)
                *warning = box->text();
            box->accept();
            return;
        }
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
        labels->append(dialog->labelText());
        const QString answer = answers.takeFirst();
        // The next handler is queued before this dialog closes, since openFile goes straight on to
        // the next one. With the answers "a", "" and "c" and a warning expected, two, one and no
        // answers are left; the third handler still queues another, and that one meets the warning
        // box.
        if (!answers.isEmpty() || warning)
            answerPrompts(answers, labels, warning);
        // Null and empty differ: QString() cancels, while QString("") is entered as an empty
        // password.
        if (answer.isNull()) {
            dialog->reject();
        } else {
            dialog->setTextValue(answer);
            dialog->accept();
        }
    });
}

TEST_F(OpenFile, PasswordPrompts)
{
    const QString path = writePdf(QStringLiteral("locked.pdf"), locked());
    MainWindow& w = window();
    // Without this scope the window takes the password from the environment, as the next test
    // shows.
    const InteractiveScope interactive;

    struct Case {
        const char* name;
        QStringList answers;
        bool opened;
        int prompts;
        const char* warning;   // null: none
    };
    // Cancelling ends without a warning. The third password that does not fit ends the attempts
    // and brings the warning.
    const Case cases[] = {
        {"cancel at once", {QString()}, false, 1, nullptr},
        {"wrong, then right", {QStringLiteral("wrong"), QStringLiteral("secret")}, true, 2, nullptr},
        {"three wrong", {QStringLiteral("a"), QString(""), QStringLiteral("c")}, false, 3,
         "Couldn't open locked.pdf.\n\nThe password was not correct."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList labels;
        QString warning;
        answerPrompts(c.answers, &labels, c.warning ? &warning : nullptr);
        EXPECT_EQ(w.openFile(path), c.opened);
        EXPECT_EQ(labels.size(), c.prompts);
        // value(0) gives an empty string when no prompt came, so the check fails in an ordinary
        // way where at(0) would assert.
        EXPECT_EQ(labels.value(0), QStringLiteral("locked.pdf is protected. Enter its password:"));
        // Every prompt after a wrong password says so.
        for (int i = 1; i < labels.size(); ++i)
            EXPECT_EQ(labels.at(i), QStringLiteral("The password was not correct. Try again.\n\n"
                                                   "locked.pdf is protected. Enter its password:"));
        if (c.warning) {
            EXPECT_EQ(warning, QString::fromUtf8(c.warning));
        }
        EXPECT_EQ(w.tabs->count(), c.opened ? 2 : 1);
        // Left open, the file would only be brought to the front in the next case, with no prompt
        // to answer.
        if (c.opened)
            w.closeTab(1);
    }
}

TEST_F(OpenFile, ScriptedRunsTakeThePasswordFromTheEnvironment)
{
    const QString path = writePdf(QStringLiteral("locked.pdf"), locked());
    MainWindow& w = window();

    qputenv("QUILLMAR_TEST_PASSWORD", "wrong");
    // Capturing has to begin before openFile. GetCapturedStderr ends it, and a second capture
    // cannot begin until then.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(w.openFile(path));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("couldn't open " + path.toStdString() + ": password\n"),
              std::string::npos);
    qputenv("QUILLMAR_TEST_PASSWORD", "secret");
    EXPECT_TRUE(w.openFile(path));
    // The environment belongs to the whole process, so a value left here would reach later tests.
    qunsetenv("QUILLMAR_TEST_PASSWORD");
    EXPECT_EQ(w.currentTab()->doc.pageSizes.size(), 2);
}

TEST_F(OpenFile, FailuresSayWhyAndLeaveNoTabAndNoRecentEntry)
{
    struct Case {
        const char* name;
        QString path;
        const char* reason;   // part of the message
    };
    // Bytes that begin like a PDF and go on as garbage, an envelope that cannot be read, and a
    // path where nothing was written.
    const Case cases[] = {
        {"damaged", writeBytes(QStringLiteral("damaged.pdf"), QByteArray("%PDF-1.7\n garbage\n").repeated(50)),
         "damaged"},
        {"certificate protected", writeBytes(QStringLiteral("sealed.pdf"), certificateProtectedPdf()),
         "Reading the envelope failed"},
        {"missing", dir.filePath(QStringLiteral("absent.pdf")), "Could not open"},
    };
    MainWindow& w = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first opening runs outside an InteractiveScope, so the message goes to stderr and
        // names the full path. The second, inside the scope, shows the same reason in a box that
        // names the file without its folder.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(w.openFile(c.path));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("couldn't open " + c.path.toStdString() + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        {
            // The scope ends with this block, so the next case starts on stderr again.
            const InteractiveScope interactive;
            QString warning;
            answerNextModal([&warning](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                warning = box->text();
                box->accept();
            });
            EXPECT_FALSE(w.openFile(c.path));
            EXPECT_TRUE(warning.startsWith(QStringLiteral("Couldn't open %1.\n\n").arg(QFileInfo(c.path).fileName())));
            EXPECT_TRUE(warning.contains(QString::fromUtf8(c.reason))) << warning.toStdString();
        }
        EXPECT_EQ(w.tabs->count(), 1);
        EXPECT_TRUE(recent().isEmpty());
    }
}

TEST_F(OpenFile, PreferredZoomAndLayoutAreApplied)
{
    struct Case {
        const char* zoom;
        const char* layout;
        DocumentView::Fit fit;
        double expectedZoom;   // checked when the fit is none
        DocumentView::Layout expectedLayout;
    };
    // Numbers are percents, so "150" gives 1.5. "5" would be 0.05 and is raised to 0.1; "lots" is
    // no number and ends at 0.1 too. Layout names count in their exact case: "TwoPages" and the
    // empty text both fall back to single scrolling.
    const Case cases[] = {
        {"actual", "singlePage", DocumentView::FitNone, 1.0, DocumentView::SinglePage},
        {"150", "twoPages", DocumentView::FitNone, 1.5, DocumentView::TwoPages},
        {"5", "twoScrolling", DocumentView::FitNone, 0.1, DocumentView::TwoScrolling},
        {"lots", "singleScrolling", DocumentView::FitNone, 0.1, DocumentView::SingleScrolling},
        {"fitWidth", "TwoPages", DocumentView::FitWidth, 0, DocumentView::SingleScrolling},
        {"fitPage", "", DocumentView::FitPage, 0, DocumentView::SingleScrolling},
        {"automatic", "singleScrolling", DocumentView::FitAutomatic, 0, DocumentView::SingleScrolling},
    };
    const QString path = writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(4));
    MainWindow& w = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        // Both settings take effect when a file is opened, so they are written first and the file
        // is opened anew for each case.
        writeSetting(Settings::kDefaultZoom, QString::fromLatin1(c.zoom));
        writeSetting(Settings::kDefaultLayout, QString::fromLatin1(c.layout));
        ASSERT_TRUE(w.openFile(path));
        const DocumentView* view = w.currentView();
        EXPECT_EQ(view->fit(), c.fit);
        // A fitted zoom follows from the size of the view, so the 0 in the table is only a filler
        // and is not compared.
        if (c.fit == DocumentView::FitNone) {
            EXPECT_DOUBLE_EQ(view->zoom(), c.expectedZoom);
        }
        EXPECT_EQ(view->layout(), c.expectedLayout);
        w.closeTab(1);
    }
}

TEST_F(OpenFile, LastPageReadIsRestoredWhateverTheFileWasCalled)
{
    const QString path = writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(6));
    MainWindow& w = window();
    const QString before = QDir::currentPath();
    // The working folder is changed around this one call, so that the bare name "a.pdf" finds the
    // file.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ASSERT_TRUE(w.openFile(QStringLiteral("a.pdf")));   // relative to the working folder
    QDir::setCurrent(before);
    // Pages count from 0, so this is the fourth page; closing the tab stores it.
    w.currentView()->goToPage(3);
    w.closeTab(1);

    // Another spelling of the same file. Its page is found because it is stored under the
    // canonical path, and for the same reason the recent list has one entry after two openings.
    ASSERT_TRUE(w.openFile(dir.path() + QStringLiteral("/./a.pdf")));
    EXPECT_EQ(w.currentView()->currentPage(), 3);
    EXPECT_EQ(recent(), QStringList{QFileInfo(path).canonicalFilePath()});
    w.closeTab(1);

    // Stored pages that do not fit the document leave the page the first view chose.
    for (int stored : {0, -2, 6, 40}) {
        SCOPED_TRACE(stored);
        // Six pages have the indexes 0 to 5, so 6 is the first one past the end and -2 lies before
        // the start. 0 does fit, but it is where the view opens anyway.
        QVariantMap pages;
        pages.insert(QFileInfo(path).canonicalFilePath(), stored);
        QSettings().setValue(QStringLiteral("documents/lastPages"), pages);
        ASSERT_TRUE(w.openFile(path));
        EXPECT_EQ(w.currentView()->currentPage(), 0);
        // Closing on this page stores 2 for the file; the next round overwrites that before it
        // opens the file.
        w.currentView()->goToPage(2);
        w.closeTab(1);
    }

    // With remembering off nothing is read or written.
    writeSetting(Settings::kReopenAtLastPage, false);
    // The loop above left an entry behind. It is removed first, so that a key found at the end
    // could only come from this opening or closing.
    QSettings().remove(QStringLiteral("documents/lastPages"));
    ASSERT_TRUE(w.openFile(path));
    w.currentView()->goToPage(4);
    w.closeTab(1);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("documents/lastPages")));
}

TEST_F(OpenFile, LastPagesKeepTwoHundredFilesDroppingTheFirstKey)
{
    const QString path = writePdf(QStringLiteral("z.pdf"), Fixture::numberedPages(3));
    const QString closed = QFileInfo(path).canonicalFilePath();
    MainWindow& w = window();
    // Keys of "/0/..." sort before any real path and keys of "~/..." after it: the first key in
    // the map's order goes, which can be the entry just written.
    struct Case {
        const char* name;
        const char* prefix;
        bool closedKept;
        const char* dropped;
    };
    const Case cases[] = {
        {"an older key sorts first", "/0/", true, "/0/000.pdf"},
        {"the new key sorts first", "~/", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap pages;
        // Three digits with leading zeros make text order and number order the same, so
        // "/0/000.pdf" is the first of the 200.
        for (int i = 0; i < 200; ++i)
            pages.insert(QString::fromLatin1(c.prefix) + QStringLiteral("%1.pdf").arg(i, 3, 10, QLatin1Char('0')), 1);
        QSettings().setValue(QStringLiteral("documents/lastPages"), pages);
        ASSERT_TRUE(w.openFile(path));
        w.closeTab(1);
        const QVariantMap stored = QSettings().value(QStringLiteral("documents/lastPages")).toMap();
        // The 200 entries and the file just closed make 201, so one has to go. A real path begins
        // with "/", which sorts before "~", so in the second case the new entry is itself the
        // first key.
        EXPECT_EQ(stored.size(), 200);
        EXPECT_EQ(stored.contains(closed), c.closedKept);
        if (c.dropped) {
            EXPECT_FALSE(stored.contains(QString::fromLatin1(c.dropped)));
        }
    }
}

TEST_F(OpenFile, RecentFilesAndAFileAlreadyOpen)
{
    // The window keeps canonical paths, so the expected ones are made canonical too.
    // canonicalFilePath gives an empty string for a file that does not exist, so the file has to
    // be written first.
    const QString a = QFileInfo(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(3))).canonicalFilePath();
    const QString b = QFileInfo(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(3))).canonicalFilePath();
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(a));
    // Leaves the first page, so that the check after the second opening can tell that this view
    // was left alone.
    w.currentView()->goToPage(2);
    ASSERT_TRUE(w.openFile(b));
    EXPECT_EQ(recent(), (QStringList{b, a}));

    // Opening it again brings its tab to the front and changes nothing else.
    ASSERT_TRUE(w.openFile(dir.path() + QStringLiteral("/../") + QFileInfo(dir.path()).fileName() + QStringLiteral("/a.pdf")));
    // The starting tab, a and b: the detour through the parent folder was recognised as a.
    EXPECT_EQ(w.tabs->count(), 3);
    EXPECT_EQ(w.currentTab()->filePath, a);
    EXPECT_EQ(w.currentView()->currentPage(), 2);
    // A file that is already open does not move up; otherwise the list would now be a, b.
    EXPECT_EQ(recent(), (QStringList{b, a}));

    ASSERT_EQ(w.recentList->count(), 2);
    // A row shows the name, four blanks and the path. The path by itself is kept under
    // Qt::UserRole.
    EXPECT_EQ(w.recentList->item(0)->text(), QStringLiteral("b.pdf    ") + b);
    EXPECT_EQ(w.recentList->item(1)->data(Qt::UserRole).toString(), a);

    // A maximum of 0 still keeps one entry: adding a to the list b, a leaves a alone. Adding it
    // once more makes no duplicate.
    writeSetting(Settings::kMaxRecent, 0);
    w.addRecent(a);
    EXPECT_EQ(recent(), QStringList{a});
    w.addRecent(a);
    EXPECT_EQ(recent(), QStringList{a});
}

TEST_F(OpenFile, DownloadedFilesOpenInProtectedViewUnlessItIsOff)
{
    const QString path = writePdf(QStringLiteral("download.pdf"), Fixture::numberedPages(1));
    const QByteArray url = "https://example.org/download.pdf";
    // This extended attribute marks a file as downloaded. Its value is passed by length, without a
    // closing zero. Some file systems refuse user attributes, and then the test is skipped and
    // does not fail.
    if (::setxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", url.constData(), size_t(url.size()), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    const QString local = writePdf(QStringLiteral("local.pdf"), Fixture::numberedPages(1));
    MainWindow& w = window();

    struct Case {
        const char* setting;
        QString path;
        bool protectedView;
    };
    // Only "internet" in this exact case turns protection on; "Internet" acts like "off". The
    // local file lacks the attribute and opens normally even with protection on.
    const Case cases[] = {
        {"internet", path, true},
        {"internet", local, false},
        {"off", path, false},
        {"Internet", path, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        writeSetting(Settings::kProtectedView, QString::fromLatin1(c.setting));
        ASSERT_TRUE(w.openFile(c.path));
        EXPECT_EQ(w.currentTab()->protectedView, c.protectedView);
        // The bar's pointer is null in a tab that is not protected, so code that uses it has to
        // check first.
        EXPECT_EQ(w.currentTab()->protectedBar != nullptr, c.protectedView);
        w.closeTab(1);
    }
}

TEST_F(OpenFile, DroppedLocalFilesOpenInOrder)
{
    const QString a = QFileInfo(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))).canonicalFilePath();
    const QString b = QFileInfo(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(1))).canonicalFilePath();
    MainWindow& w = window();
    // The events hold only a pointer to the mime data, so it is declared before them and outlives
    // them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://example.org/c.pdf")), QUrl::fromLocalFile(b)});

    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    // The starting tab and the two local files; the web address between them opens nothing. The
    // last file dropped ends up current.
    ASSERT_EQ(w.tabs->count(), 3);
    EXPECT_EQ(w.currentTab()->filePath, b);

    QMimeData text;
    text.setText(QStringLiteral("just words"));
    QDragEnterEvent words(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts from ignored, so that the check below could only find it accepted if the window had
    // accepted plain words.
    words.ignore();
    QCoreApplication::sendEvent(&w, &words);
    EXPECT_FALSE(words.isAccepted());
}

} // namespace

namespace {

// A long book whose pages differ in size opens on what its first page needs; the rest comes after
// that page is shown. The page the reader went to meanwhile stays at the top, and from then on the
// view is the one it would have been with every size known at the start: the same scroll range,
// the last page at its own size, the labels shown.
TEST_F(OpenFile, PagesTakeTheirOwnSizesAndLabelsAfterTheFirstIsShown)
{
    constexpr int kPages = 300;
    const QString path = writePdf(QStringLiteral("book.pdf"), Fixture::mixedSizeBook(kPages));
    const QList<QSizeF> sizes = Fixture::mixedSizeBookSizes(kPages);
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(path));
    DocumentTab* tab = w.currentTab();
    ASSERT_NE(tab, nullptr);
    DocumentView* view = tab->activeView;
    // openFile returns with the page count complete but the sizes still open. This is checked
    // before qWaitFor runs the event loop, after which the sizes are known.
    EXPECT_FALSE(tab->doc.sizesKnown);
    EXPECT_EQ(view->pageCount(), kPages);
    constexpr int kReading = 41;
    view->goToPage(kReading);
    // The 30 seconds are a limit, not a pause: the wait ends as soon as the condition holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->doc.sizesKnown; }, 30000));

    EXPECT_EQ(view->docInfo().pageSizes, sizes);
    EXPECT_EQ(view->currentPage(), kReading);
    QScrollBar* bar = view->verticalScrollBar();
    // The page's top sits one margin below the top of the view. The scroll bar holds whole numbers
    // and page positions are fractions, hence the tolerance.
    EXPECT_NEAR(bar->value(), view->pageRects().at(kReading).top() - PageLayout::kMargin, 2.0);
    EXPECT_EQ(view->pageLabel(0), QStringLiteral("i"));
    // Index 41 carries the label 38.
    EXPECT_EQ(view->pageLabel(kReading), QString::number(kReading - 3));
    EXPECT_EQ(view->pageLabel(kPages - 1), QStringLiteral("A-10"));
    // "A-10" is the last page, index 299, so "A-3" lies seven before it: 292, which is 300 - 8.
    EXPECT_EQ(view->pageFromLabel(QStringLiteral("A-3")), kPages - 8);

    // The same layout as a view that had every size from the start.
    DocumentView known(tab->engine, tab->doc);
    // Page positions scale with the zoom, so both views need the same one before they are
    // compared.
    known.setZoom(view->zoom());
    EXPECT_DOUBLE_EQ(known.contentSize().height(), view->contentSize().height());
    // The height is rounded up so that the last fraction can be reached. A content of 1000.2 in a
    // viewport of 600 gives 1001 - 600 = 401; a content shorter than the viewport gives 0.
    EXPECT_EQ(bar->maximum(), std::max(0, int(std::ceil(view->contentSize().height())) - view->viewport()->height()));
    ASSERT_EQ(known.pageRects().size(), kPages);
    // In a scrolling column the top of a page includes the heights above it, so the tops of the
    // last pages also show up a size that is off in a page not sampled here.
    for (int page : {0, 1, 2, 3, kReading, kPages - 2, kPages - 1}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(view->pageRects().at(page).size(), known.pageRects().at(page).size());
        EXPECT_DOUBLE_EQ(view->pageRects().at(page).top(), known.pageRects().at(page).top());
    }

    // The last page, scrolled to, is shown at its own size.
    view->goToPage(kPages - 1);
    EXPECT_EQ(view->currentPage(), kPages - 1);
    const QRectF last = view->pageRects().at(kPages - 1);
    EXPECT_NEAR(last.width(), sizes.last().width() * view->displayScale(), 1.0);
    EXPECT_NEAR(last.height(), sizes.last().height() * view->displayScale(), 1.0);
    // The page's top lies inside the viewport: at 0 or below it, and above the lower edge.
    EXPECT_GE(last.top() - bar->value(), 0);
    EXPECT_LT(last.top() - bar->value(), view->viewport()->height());
    // The page's image comes some time after the scroll; until then the cache gives null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->cachedImage(kPages - 1) != nullptr; }, 30000));
    const DocumentView::PageImage* shown = view->cachedImage(kPages - 1);
    // With a region set the image covers only part of the page, and its size says nothing about
    // the whole, so it is compared only when the region is null.
    if (shown->region.isNull()) {
        EXPECT_NEAR(shown->image.width(), sizes.last().width() * shown->scale, 2.0);
        EXPECT_NEAR(shown->image.height(), sizes.last().height() * shown->scale, 2.0);
    }
}

} // namespace
