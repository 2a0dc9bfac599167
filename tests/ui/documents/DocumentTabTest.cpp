/*
 * Drives a single DocumentTab against a real PdfEngine and generated PDFs. The fixture writes each
 * document into a temporary folder, opens it in the engine and hands the resulting info to a tab
 * that is shown, so that visibility checks and mouse clicks mean something. The tests then call
 * the tab's setters and read back its public members, the order of its layout and its signals. A
 * message bar that is replaced or removed leaves its member at once but is destroyed later by the
 * event loop, so its end is polled for.
 */
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FixtureBuilder.h"
#include "OrganizeView.h"
#include "PdfEngine.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class Tab : public ::testing::Test {
protected:
    DocInfo open(int pages)
    {
        // The counter gives each document of a test its own file: the first is doc1.pdf, the next
        // doc2.pdf. It starts again with each test, because gtest builds a new fixture for each
        // one.
        const QString path = dir.filePath(QStringLiteral("doc%1.pdf").arg(++files));
        EXPECT_TRUE(Fixture::write(Fixture::numberedPages(pages), path));
        const DocInfo info = engine.open(path, {});
        // An id of 0 means that the engine could not open the file. EXPECT is used because ASSERT
        // can't return from a function that has a result.
        EXPECT_NE(info.id, 0) << info.error.toStdString();
        return info;
    }
    std::unique_ptr<DocumentTab> tab(int pages, bool protectedView = false)
    {
        auto made = std::make_unique<DocumentTab>(&engine, open(pages), protectedView);
        made->resize(800, 600);
        // Without this the isVisible() checks on bars would be false whatever the tab did, since a
        // child of a hidden parent is never visible.
        made->show();
        return made;
    }
    // Where a widget stands in the tab's column.
    static int position(DocumentTab* t, QWidget* w) { return t->layout()->indexOf(w); }

    // Members go in reverse order, so the engine is destroyed before the folder that holds its
    // files. The tabs are locals of the test bodies and are gone before both.
    QTemporaryDir dir;
    PdfEngine engine;
    int files = 0;
};

TEST_F(Tab, MessageBarsTakeTheirPlaceAndLook)
{
    // Starting in Protected View puts that bar at index 0, so the bars under test are expected at
    // index 1.
    auto t = tab(2, true);
    ASSERT_NE(t->protectedBar, nullptr);
    EXPECT_EQ(position(t.get(), t->protectedBar), 0);

    struct Case {
        const char* name;
        std::function<void(DocumentTab*, const QString&)> set;
        // A pointer to the member, not to a frame: each set call makes a new frame, so the member
        // has to be read again after it.
        QFrame* DocumentTab::*bar;
        const char* objectName;
        bool red;
    };
    // The form bar's flag and the signature bar's number choose the look. Signature level 0 gives
    // the plain FormBar, 1 gives ProtectedBar, and 2 gives FormBar again but with the red colour
    // in its style sheet.
    const Case cases[] = {
        {"form", [](DocumentTab* d, const QString& s) { d->setFormBar(s, {}, false); }, &DocumentTab::formBar,
         "FormBar", false},
        {"form warning", [](DocumentTab* d, const QString& s) { d->setFormBar(s, {}, true); }, &DocumentTab::formBar,
         "ProtectedBar", false},
        {"security", [](DocumentTab* d, const QString& s) { d->setSecurityBar(s, {}); }, &DocumentTab::securityBar,
         "ProtectedBar", false},
        {"signatures valid", [](DocumentTab* d, const QString& s) { d->setSignatureBar(s, {}, 0); },
         &DocumentTab::signatureBar, "FormBar", false},
        {"signature problems", [](DocumentTab* d, const QString& s) { d->setSignatureBar(s, {}, 1); },
         &DocumentTab::signatureBar, "ProtectedBar", false},
        {"signature invalid", [](DocumentTab* d, const QString& s) { d->setSignatureBar(s, {}, 2); },
         &DocumentTab::signatureBar, "FormBar", true},
    };
    // All cases share one tab; each ends by clearing its bar, so the next one starts with only the
    // Protected View bar.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(t.get(), QStringLiteral("first"));
        QFrame* first = t.get()->*c.bar;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->objectName(), QString::fromLatin1(c.objectName));
        EXPECT_EQ(first->styleSheet().contains(QStringLiteral("#FBE3E1")), c.red);
        EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("FormBarText"))->text(), QStringLiteral("first"));
        // The bar set last stands right below the Protected View bar.
        EXPECT_EQ(position(t.get(), first), 1);

        // Tracks the first frame through its deletion, which the raw pointer could not show.
        const QPointer<QFrame> replaced = first;
        c.set(t.get(), QStringLiteral("second"));
        EXPECT_NE(t.get()->*c.bar, first);
        EXPECT_EQ(position(t.get(), t.get()->*c.bar), 1);
        // An empty text removes the bar instead of showing an empty one.
        c.set(t.get(), QString());
        EXPECT_EQ(t.get()->*c.bar, nullptr);
        QTRY_VERIFY(replaced.isNull());
    }
    EXPECT_EQ(t->securityBarText(), QString());

    // After editing is enabled the hidden Protected View bar keeps its place above the others.
    t->enableEditing();
    // A hidden widget still counts in the layout's indexOf, so the new bar lands at index 1 and
    // not 0.
    t->setSecurityBar(QStringLiteral("No printing"), {});
    EXPECT_EQ(position(t.get(), t->securityBar), 1);
    EXPECT_EQ(t->securityBarText(), QStringLiteral("No printing"));

    // Without protection there is no bar to stay below, so the form bar takes index 0.
    auto plain = tab(1);
    plain->setFormBar(QStringLiteral("This form can be filled in"), {}, false);
    EXPECT_EQ(plain->protectedBar, nullptr);
    EXPECT_EQ(position(plain.get(), plain->formBar), 0);
}

TEST_F(Tab, ABarButtonMayRemoveItsOwnBar)
{
    auto t = tab(1);
    auto* dismiss = new QPushButton(QStringLiteral("Dismiss"));
    // The handler runs inside the button's own click. Deleting the bar there and then would
    // destroy the button while it is still emitting, so the bar may only be hidden and detached
    // now and deleted later.
    QObject::connect(dismiss, &QPushButton::clicked, t.get(), [&] { t->setFormBar(QString(), {}, false); });
    t->setFormBar(QStringLiteral("Highlighted fields"), {dismiss}, false);
    const QPointer<QFrame> bar = t->formBar;
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_EQ(t->formBar, nullptr);
    // The old frame is still alive here, since control has not yet returned to the event loop.
    EXPECT_FALSE(bar->isVisible());
    QTRY_VERIFY(bar.isNull());

    // Replacing it from its own button works the same way.
    auto* again = new QPushButton(QStringLiteral("Again"));
    QObject::connect(again, &QPushButton::clicked, t.get(), [&] { t->setSignatureBar(QStringLiteral("Two"), {}, 0); });
    t->setSignatureBar(QStringLiteral("One"), {again}, 0);
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_NE(t->signatureBar, nullptr);
    EXPECT_EQ(t->signatureBar->findChild<QLabel*>(QStringLiteral("FormBarText"))->text(), QStringLiteral("Two"));
}

TEST_F(Tab, ProtectedViewEndsOnce)
{
    auto t = tab(1, true);
    QSignalSpy spy(t.get(), &DocumentTab::protectionChanged);
    t->enableEditing();
    // The second call finds the protection already off and must emit nothing, hence one signal in
    // the spy.
    t->enableEditing();
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toBool(), false);
    EXPECT_FALSE(t->protectedView);
    // The bar is hidden, not deleted; its member stays valid.
    EXPECT_FALSE(t->protectedBar->isVisible());

    auto plain = tab(1);
    QSignalSpy none(plain.get(), &DocumentTab::protectionChanged);
    // A tab that never was protected has nothing to end, so no signal comes.
    plain->enableEditing();
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(Tab, TitleAndModifiedState)
{
    auto t = tab(1);
    EXPECT_EQ(t->title(), QStringLiteral("doc1.pdf"));
    EXPECT_FALSE(t->isModified());
    // A command that does nothing is enough: pushing it moves the stack away from its clean state.
    t->undoStack->push(new QUndoCommand(QStringLiteral("Rotate")));
    EXPECT_TRUE(t->isModified());
    EXPECT_EQ(t->undoStack->undoLimit(), 200);

    QSignalSpy titles(t.get(), &DocumentTab::titleChanged);
    t->setFilePath(QString());
    EXPECT_EQ(titles.size(), 1);
    EXPECT_EQ(t->title(), QStringLiteral("Untitled"));
    // A clean undo stack alone doesn't make the tab unmodified: with no file path the document
    // still counts as unsaved.
    t->undoStack->setClean();
    EXPECT_TRUE(t->isModified());   // never saved
    // The display name is used only while there is no path. Once a path is set below, its file
    // name wins over "Combined 2".
    t->displayName = QStringLiteral("Combined 2");
    EXPECT_EQ(t->title(), QStringLiteral("Combined 2"));
    t->setFilePath(QStringLiteral("/somewhere/new name.pdf"));
    EXPECT_EQ(t->title(), QStringLiteral("new name.pdf"));
    EXPECT_EQ(t->doc.path, QStringLiteral("/somewhere/new name.pdf"));
}

TEST_F(Tab, ApplyInfoKeepsThePathAndTheOrganizerSelectionByIndex)
{
    auto t = tab(6);
    const DocInfo before = t->doc;
    // An empty info is ignored, so the six pages stay.
    t->applyInfo(DocInfo());
    EXPECT_EQ(t->doc.pageSizes.size(), 6);

    t->setOrganizing(true);
    // Of the indexes 2, 3 and 5, the four-page document that follows has only 2 and 3, so 5 drops
    // out of the selection.
    t->organizer->selectPages({2, 3, 5});
    DocInfo shorter = open(4);
    t->applyInfo(shorter);
    // The new info carries the path of its own file, yet the tab keeps the old one and takes over
    // only the id and the pages.
    EXPECT_EQ(t->doc.path, before.path);
    EXPECT_EQ(t->doc.id, shorter.id);
    EXPECT_EQ(t->view->pageCount(), 4);
    EXPECT_EQ(t->organizer->grid->count(), 4);
    EXPECT_EQ(t->organizer->selectedPages(), (QList<int>{2, 3}));
}

TEST_F(Tab, SplitViewSwitchesOnceAndHandsBackTheFocus)
{
    auto t = tab(5);
    t->view->goToPage(3);
    QSignalSpy added(t.get(), &DocumentTab::viewAdded);
    QSignalSpy active(t.get(), &DocumentTab::activeViewChanged);
    t->setSplit(true);
    // Asking again for a state that is already set adds no further view.
    t->setSplit(true);
    ASSERT_EQ(added.size(), 1);
    DocumentView* second = t->splitView;
    EXPECT_EQ(t->views(), (QList<DocumentView*>{t->view, second}));
    EXPECT_EQ(t->activeView, second);
    // The new view opens on the page that the first one shows.
    EXPECT_EQ(second->currentPage(), 3);

    // Switching off while the lower view is active moves the activity first, with the lower
    // view still alive when the signal comes.
    QPointer<DocumentView> watched = second;
    bool aliveAtSignal = false;
    // Both conditions are taken at the moment of the signal: the upper view is announced as
    // active, and the lower one has not been destroyed yet, so listeners can still let go of it.
    QObject::connect(t.get(), &DocumentTab::activeViewChanged, t.get(),
                     [&](DocumentView* v) { aliveAtSignal = v == t->view && !watched.isNull(); });
    t->setSplit(false);
    EXPECT_TRUE(aliveAtSignal);
    // No polling here, unlike for the bars: the lower view is gone by the time setSplit returns.
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(t->activeView, t->view);
    EXPECT_EQ(t->views(), QList<DocumentView*>{t->view});
}

TEST_F(Tab, OrganizingStartsOnTheCurrentPageAndRebuildsOnce)
{
    auto t = tab(5);
    t->view->goToPage(2);
    t->setOrganizing(true);
    // The ticket is compared across a repeated call; an unchanged value shows that the organizer
    // was not rebuilt, which could cost the user the selection.
    const quint64 rebuilt = t->organizer->resetTicket;
    t->setOrganizing(true);
    EXPECT_EQ(t->organizer->resetTicket, rebuilt);
    EXPECT_TRUE(t->isOrganizing());
    EXPECT_EQ(t->organizer->selectedPages(), QList<int>{2});
    t->setOrganizing(false);
    EXPECT_FALSE(t->isOrganizing());
}

} // namespace
