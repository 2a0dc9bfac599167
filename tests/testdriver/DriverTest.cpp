/*
 * Feeds textual steps to a main window and checks what each one leaves: the bool it returns, the
 * lines it prints and the state of the window, its tabs and its widgets. The tests on the Driver
 * fixture mostly go through step(), while those about dispatch call TestDriver::runStep with
 * families of their own. The input tests put an event filter on the target widget and compare what
 * it recorded with a list built beforehand. One test holds the driver's verbs against the written
 * reference, so a new verb needs a row there too.
 */
#include "TestDriver.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FindBar.h"
#include "FixtureBuilder.h"
#include "FormTestDocs.h"
#include "Icons.h"
#include "Legal.h"
#include "LoupeWindow.h"
#include "MacTestShot.h"
#include "MainWindow.h"
#include "Printing.h"
#include "Settings.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

// The driver inside a real window, with a document open when the test asks for one.
class Driver : public WindowTest {
protected:
    // A method that returns a value can't use the ASSERT macros, so a failed open is only recorded
    // and the caller gets whatever tab is current. The file is named doc.pdf in each test, a name
    // that some expected messages repeat.
    DocumentTab* open(const Fixture::Doc& doc)
    {
        EXPECT_TRUE(window().openFile(writePdf(QStringLiteral("doc.pdf"), doc)));
        QCoreApplication::processEvents();
        return window().currentTab();
    }
    bool step(const QString& text) { return window().runTestStep(text); }
    // What the steps printed on standard output.
    QString output(const QStringList& steps, QList<bool>* results = nullptr)
    {
        // One capture spans all the steps, so their lines come back as a single text in step
        // order. Captures can't be nested: gtest stops the program if a second one begins. The
        // results are appended, not replaced, so a caller that reuses its list clears it first.
        testing::internal::CaptureStdout();
        for (const QString& s : steps) {
            const bool ok = step(s);
            if (results)
                *results << ok;
        }
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    }
};

TEST(DriverArguments, SeparatorConventions)
{
    using namespace TestDriver;
    // Each piece between commas keeps its place: the spaces around 1 are ignored, while "x" and
    // the empty piece both become 0.
    EXPECT_EQ(parseIntList(QStringLiteral(" 1, x ,,3")), QList<int>({1, 0, 0, 3}));
    // The first and third values are the limits of a 32-bit int and are kept. One step past the
    // upper limit gives 0, with no wrapping or clamping.
    EXPECT_EQ(parseIntList(QStringLiteral("2147483647,2147483648,-2147483648,99999999999")),
              QList<int>({2147483647, 0, -2147483648, 0}));
    // An empty text still counts as one empty piece, hence a list with a single 0 and not an empty
    // list.
    EXPECT_EQ(parseIntList(QString()), QList<int>({0}));
    // Empty fields at the end are kept, so the position of a field can be relied on.
    EXPECT_EQ(fields(QStringLiteral("a||")), QStringList({QStringLiteral("a"), QString(), QString()}));
    // Asking for a field past the end gives an empty text, so optional arguments need no check of
    // the count.
    EXPECT_EQ(field(fields(QStringLiteral("a")), 3), QString());
    // Unlike fields, empty points are dropped, whether at the start, in the middle or at the end.
    EXPECT_EQ(points(QStringLiteral(";1,2;;3,4;")), QList<QList<int>>({{1, 2}, {3, 4}}));
    struct Page {
        const char* text;
        int index;
    };
    // A step counts pages from 1 and the code from 0, so " 12 " is index 11. The value -1 stands
    // for no page: it is the result for "0" as well as for text that is no number.
    for (const Page& p : {Page{"x", -1}, Page{"", -1}, Page{"1", 0}, Page{" 12 ", 11}, Page{"0", -1}}) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(pageField(QLatin1String(p.text)), p.index);
    }
}

TEST_F(Driver, FamiliesComeFirstAndKeepWhatTheyClaim)
{
    // The order matters because families are asked in turn and the first to claim a step keeps it
    // from those behind it. A new family has to be entered here at its place.
    const QList<QString> order = {"Edit", "Object", "Export", "Office", "Create", "Ocr",
                                  "Sign", "Protect", "Measure", "Form", "Prepare", "Review"};
    QList<QString> names;
    for (const TestDriver::Family& f : TestDriver::families())
        names << QLatin1String(f.name);
    EXPECT_EQ(names, order);

    // With two pages, nav.next would have somewhere to go if it reached the command, which gives
    // the page check at the end its meaning.
    open(Fixture::numberedPages(2));
    QStringList seen;
    // Claims "modified" (a generic verb) and "nav.next" (a command id) and fails the latter;
    // gives every other step back.
    auto claiming = [&seen](MainWindow*, const QString& s, bool* handled) {
        seen << QStringLiteral("claiming:") + s;
        *handled = s == QLatin1String("modified") || s == QLatin1String("nav.next");
        return s == QLatin1String("modified");
    };
    auto later = [&seen](MainWindow*, const QString& s, bool* handled) {
        seen << QStringLiteral("later:") + s;
        *handled = false;
        return true;   // ignored: the step was given back
    };
    // The first family has no function to call: runStep has to pass over it and still offer the
    // step to the other two.
    const QList<TestDriver::Family> families = {{"Empty", {}}, {"Claiming", claiming}, {"Later", later}};
    DocumentView* view = window().currentView();

    struct Case {
        const char* step;
        bool result;
        const char* printed;
        QStringList seen;
    };
    // The rows run in order and build on each other: clip prints the "t" that clipset:t stored. In
    // the first row nothing is printed because the family kept the step from the generic verb of
    // that name. The last row is offered to both families, and fails once nobody has taken it.
    const Case cases[] = {
        {"modified", true, "", {"claiming:modified"}},
        {"nav.next", false, "", {"claiming:nav.next"}},
        {"clipset:t", true, "", {"claiming:clipset:t", "later:clipset:t"}},
        {"clip", true, "CLIPBOARD<<t>>\n", {"claiming:clip", "later:clip"}},
        {"fly:away", false, "", {"claiming:fly:away", "later:fly:away"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Cleared for each row, so that the list shows only which families were asked about this
        // step.
        seen.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(TestDriver::runStep(window(), QLatin1String(c.step), families), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(seen, c.seen);
    }
    // The failed family verb did not fall through to the command.
    EXPECT_EQ(view->currentPage(), 0);
}

TEST_F(Driver, CommandIdsRunAndUnknownStepsFail)
{
    DocumentTab* tab = open(Fixture::numberedPages(3));
    ASSERT_FALSE(window().commandById(QStringLiteral("edit.undo"))->isEnabled());
    // A command that is disabled still counts as a known step: it succeeds and changes nothing, as
    // the two checks below confirm.
    EXPECT_TRUE(step(QStringLiteral("edit.undo")));
    EXPECT_FALSE(tab->isModified());
    EXPECT_EQ(tab->undoStack->count(), 0);

    EXPECT_TRUE(step(QStringLiteral("nav.next")));
    EXPECT_EQ(window().currentView()->currentPage(), 1);

    // Verbs of features that are not built fail rather than pretend; each row leaves when its
    // feature's steps arrive.
    for (const char* s : {"fly:away", "NAV.NEXT", "modified "}) {
        SCOPED_TRACE(s);
        // Steps are matched exactly: "NAV.NEXT" differs from a command only in case, and "modified
        // " from a verb only by the space at its end.
        EXPECT_FALSE(step(QLatin1String(s)));
    }
    // "attach:" wants exactly a mode and an entry; an entry the list does not have does nothing.
    for (const char* s : {"attach:open", "attach:open|0|x"}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(step(QLatin1String(s)));
    }
    EXPECT_TRUE(step(QStringLiteral("attach:open|9")));
}

// A step whose dialog waits for an answer in a loop of its own fails, with the dialog turned down;
// a progress window shown while a step waits for a slow job (signing with a timestamp under
// load) waits for no person and is left alone.
TEST_F(Driver, OnlyDialogsThatWaitForAnAnswerFailTheStep)
{
    open(Fixture::numberedPages(1));
    // Points at dialogs that live on the stack of the family's function. QPointer turns null when
    // its object is destroyed, so the check after each step shows that the dialog is gone.
    QPointer<QDialog> shown;
    auto waiting = [&shown](MainWindow* w, const QString& s, bool* handled) {
        *handled = true;
        if (s == QLatin1String("question")) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Sign"), QStringLiteral("Go on?"),
                            QMessageBox::Yes | QMessageBox::No, w);
            shown = &box;
            // exec() runs a loop of its own and comes back only when the box is closed. Turned
            // down, it does not answer Yes, and the step returns false.
            return box.exec() == QMessageBox::Yes;
        }
        QProgressDialog progress(QStringLiteral("Signing…"), QString(), 0, 0, w);
        progress.setCancelButton(nullptr);
        progress.setWindowModality(Qt::WindowModal);
        // By default a progress dialog waits four seconds before it shows, longer than the loop
        // below runs, so it might never appear in this test.
        progress.setMinimumDuration(0);
        progress.setValue(0);
        shown = &progress;
        QEventLoop loop;
        // The loop keeps the progress window up for 600 ms, time enough for a dialog check to
        // notice it. If nothing has cancelled it by then, the step succeeds.
        QTimer::singleShot(600, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        return !progress.wasCanceled();
    };
    const QList<TestDriver::Family> families = {{"Waiting", waiting}};
    struct Case {
        const char* step;
        bool result;
    };
    for (const Case& c : {Case{"question", false}, Case{"progress", true}}) {
        SCOPED_TRACE(c.step);
        testing::internal::CaptureStderr();
        EXPECT_EQ(TestDriver::runStep(window(), QLatin1String(c.step), families), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        // Both sides are bools: the message has to be missing when the step succeeds and present
        // when it fails, so one line serves both rows. "Sign" is the title of the message box.
        EXPECT_EQ(err.find("dialog waits for a person: Sign") == std::string::npos, c.result) << err;
        EXPECT_TRUE(shown.isNull());
    }
}

// Every command id works as a step without a person: a command whose dialog would wait for an
// answer is turned down at once and the step fails, nothing is left open, and the run goes on.
TEST_F(Driver, EveryCommandIdEndsWithoutAPerson)
{
    const QString pdf = writePdf(QStringLiteral("doc.pdf"), Fixture::numberedPages(3));
    // The ids are taken from the window itself, so a newly added command is covered without
    // touching this test. Sorting fixes the order in which the commands run.
    QStringList ids = window().commands.keys();
    ids.sort();
    // Quitting ends the run by design: it goes last.
    ids.removeOne(QStringLiteral("file.quit"));
    ids << QStringLiteral("file.quit");
    // The commands whose step has to fail because their dialog asks something. For the others the
    // result is left open and only a dialog left behind counts.
    const QStringList asking = {"nav.goto", "help.about", "help.legal", "edit.preferences", "file.properties",
                                "file.open"};
    // Bounds the test should a dialog still wait: it is closed and its command named.
    QString running;
    QStringList waited;
    QTimer watchdog;
    watchdog.setInterval(15000);
    // The timer is served by the loop of the waiting dialog too, so it fires although step() has
    // not returned. Closing the dialog lets the run go on, and the command noted in running is
    // reported by the check at the end.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            waited << running;
            modal->close();
        }
    });
    watchdog.start();
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        // Some commands take the document away, such as the one that closes the file. Opening it
        // again gives the next command a document to work on.
        if (!window().currentTab()) {
            ASSERT_TRUE(window().openFile(pdf));
        }
        // Set before the step, because the watchdog reads it while the step is still running.
        running = id;
        const bool ok = step(id);
        if (asking.contains(id)) {
            EXPECT_FALSE(ok);
        }
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_TRUE(waited.isEmpty()) << "waited for a person: " << waited.join(u' ').toStdString();
}

// The verbs of the scripted-run reference: the first cell of every row of its "Step" tables, each
// step written there cut after its first ":".
QSet<QString> referenceVerbs()
{
    // A reference that can't be read gives an empty set, which the caller catches by asking for a
    // minimum size.
    QFile file(QStringLiteral(QM_SOURCE_DIR "/docs/scripted-runs.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> verbs;
    bool inTable = false;
    static const QRegularExpression code(QStringLiteral("`([^`]+)`"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // The header row opens a table and the first line without a leading bar ends it, so tables
        // with another first column are passed over.
        if (line.startsWith(QLatin1String("| Step |"))) {
            inTable = true;
            continue;
        }
        if (!line.startsWith(u'|'))
            inTable = false;
        if (!inTable || line.startsWith(QLatin1String("| ---")))
            continue;
        // The first cell ends at the first bar that no backslash escapes.
        const QString cell = line.mid(1).section(QRegularExpression(QStringLiteral("(?<!\\\\)\\|")), 0, 0);
        // A cell may name several steps, each between backticks. A bar inside a step is written
        // with a backslash in the table, and that backslash is taken out again here.
        for (const QRegularExpressionMatch& m : code.globalMatch(cell)) {
            const QString step = m.captured(1).replace(QLatin1String("\\|"), QLatin1String("|"));
            const qsizetype colon = step.indexOf(u':');
            // The colon stays part of the verb, to tell verbs with an argument from those without:
            // "quick:highlight" becomes "quick:", while "quickshown" stays whole.
            verbs.insert(colon < 0 ? step : step.left(colon + 1));
        }
    }
    return verbs;
}

// Every text the driver's sources quote that could be spelt as a step.
QSet<QString> quotedWords()
{
    QSet<QString> words;
    // Takes a whole quoted text that starts with a small letter and holds only letters, digits and
    // dots, with at most one colon, at the end. "nav.next" and "stamp:" fit; "CLIPBOARD<<" does
    // not.
    static const QRegularExpression quoted(QStringLiteral("\"([a-z][A-Za-z0-9.]*:?)\""));
    const QDir sources(QStringLiteral(QM_SOURCE_DIR "/testdriver"));
    // Only the .cpp files directly in this folder are read: entryList does not go into subfolders,
    // and a verb quoted only in a header would be missed.
    for (const QString& name : sources.entryList({QStringLiteral("*.cpp")})) {
        QFile file(sources.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QRegularExpressionMatch& m : quoted.globalMatch(QString::fromUtf8(file.readAll())))
            words.insert(m.captured(1));
    }
    return words;
}

// The reference names every verb the driver takes, and the driver takes every verb it names: a
// generic verb by its table, a family verb by a family keeping it (with a document open, as the
// verbs that need one are given back without it).
TEST_F(Driver, TheReferenceNamesEveryVerbAndNoOther)
{
    const QSet<QString> documented = referenceVerbs();
    // Guards the loops below: with a reference that is missing or no longer parsed, there would be
    // few or no family verbs left to try, and that part would pass without testing anything.
    ASSERT_GT(documented.size(), 150);
    const QString pdf = writePdf(QStringLiteral("doc.pdf"), Fixture::numberedPages(3));
    QString claimedBy;
    QList<TestDriver::Family> spies;
    for (const TestDriver::Family& family : TestDriver::families()) {
        // Wraps each family so that the real one still does the work while its name is noted when
        // it keeps the step. The family is captured by value, since the loop variable is gone by
        // the time the wrapper runs; claimedBy is shared by all the wrappers.
        spies << TestDriver::Family{family.name, [&claimedBy, family](MainWindow* w, const QString& s, bool* handled) {
                                        const bool ok = family.run(w, s, handled);
                                        if (*handled)
                                            claimedBy = QLatin1String(family.name);
                                        return ok;
                                    }};
    }
    const QStringList generic = TestDriver::genericVerbs();
    for (const QString& verb : generic)
        EXPECT_TRUE(documented.contains(verb)) << verb.toStdString() << " is not in docs/scripted-runs.md";

    // Each family verb runs once, without its argument: it may fail, but a family keeps it.
    QStringList familyVerbs;
    // What the reference names and the generic table does not hold has to belong to a family.
    for (const QString& verb : documented) {
        if (!generic.contains(verb))
            familyVerbs << verb;
    }
    familyVerbs.sort();
    for (const QString& verb : familyVerbs) {
        // An earlier verb may have closed the document, and without one some families give their
        // verbs back.
        if (!window().currentTab())
            window().openFile(pdf);
        // Without clearing, the name left by the verb before would let an unclaimed verb pass.
        claimedBy.clear();
        TestDriver::runStep(window(), verb, spies);
        EXPECT_FALSE(claimedBy.isEmpty()) << verb.toStdString() << " is documented but no step takes it";
    }
    // Whatever else the sources quote is no step of a family.
    if (!window().currentTab())
        window().openFile(pdf);
    // The opposite direction: these words are quoted in the sources but absent from the reference.
    // Each family is asked directly, without runStep, so a word that is merely a command id can't
    // disturb the result.
    for (const QString& word : quotedWords()) {
        if (documented.contains(word))
            continue;
        for (const TestDriver::Family& family : TestDriver::families()) {
            // Starts as true so that a family has to clear it itself when it gives a word back;
            // one that leaves it untouched fails here.
            bool handled = true;
            family.run(&window(), word, &handled);
            EXPECT_FALSE(handled) << word.toStdString() << " is a step of " << family.name
                                  << " that docs/scripted-runs.md does not name";
        }
    }
}

// The comment verbs: the next text answer, the current tool's colour, stamps and the listing.
TEST_F(Driver, CommentVerbs)
{
    DocumentTab* tab = open(Fixture::numberedPages(2));
    MainWindow& w = window();
    // The step holds a backslash followed by an "n", not a line break. The driver turns the pair
    // into a real one, so that an answer of several lines fits into one step.
    EXPECT_TRUE(step(QStringLiteral("nexttext:two\\nlines")));
    EXPECT_EQ(w.testNextText, QStringLiteral("two\nlines"));
    EXPECT_TRUE(step(QStringLiteral("mark.rectangle")));
    // The colour goes to the tool in use, so mark.rectangle has to come first. Hexadecimal 10, 20
    // and 30 are 16, 32 and 48, checked both in the stored style and in the view.
    EXPECT_TRUE(step(QStringLiteral("color:#102030")));
    EXPECT_EQ(w.markStyle(DocumentView::Rectangle).color.rgb(), QColor(16, 32, 48).rgb());
    EXPECT_EQ(w.currentView()->markColor(), QColor(16, 32, 48));
    EXPECT_FALSE(step(QStringLiteral("color:no such colour")));
    EXPECT_FALSE(step(QStringLiteral("stamp:x")));
    // Choosing a stamp also switches the tool, so a click that follows would place it.
    EXPECT_TRUE(step(QStringLiteral("stamp:dynRevised")));
    EXPECT_EQ(w.currentStamp.text, QStringLiteral("REVISED"));
    EXPECT_EQ(w.currentTool, int(DocumentView::Stamp));
    // The custom stamp names a picture that does not exist, so the step fails.
    EXPECT_FALSE(step(QStringLiteral("stamp:custom:") + dir.filePath(QStringLiteral("none.png"))));

    MarkStyle style = w.markStyle(DocumentView::Note);
    style.author = QStringLiteral("Ada");
    // The note is placed on page index 1, which the listing calls p2. Its line break is listed as
    // a bar, which keeps each annotation on one line of output.
    ASSERT_TRUE(w.addMarks(tab, {AnnotBuilder::note(1, QPointF(30.4, 40.6), QStringLiteral("a\nb"), style)},
                           QStringLiteral("Add sticky note")));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(step(QStringLiteral("annots")));
    const QString listed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(listed, QStringLiteral("annot: p2 type=1 subj=\"Sticky Note\" ap=1 author=\"Ada\" text=\"a|b\" "
                                     "rect=31,42,18,18\nannots: 1\n"));
}

// The quick bar's verbs: its state, and its actions only while it shows.
TEST_F(Driver, QuickBarVerbs)
{
    DocumentTab* tab = open(Fixture::numberedPages(1));
    // Runs one verb and returns its result together with what it printed, so that each check below
    // compares both at once.
    auto said = [&](const char* verb) {
        testing::internal::CaptureStdout();
        const bool ok = step(QLatin1String(verb));
        return std::make_pair(ok, QString::fromStdString(testing::internal::GetCapturedStdout()));
    };
    EXPECT_EQ(said("quickshown"), std::make_pair(true, QStringLiteral("quick bar: hidden\n")));
    EXPECT_EQ(said("quick:highlight"), std::make_pair(false, QStringLiteral("quick bar: not shown\n")));
    DocumentView* view = window().currentView();
    // Selecting the text gives the highlight something to act on. The signal is sent by hand, in
    // place of the mouse gesture that would end a selection.
    view->selectAll();
    emit view->textSelectedAt(QPoint(100, 100));
    EXPECT_EQ(said("quickshown"), std::make_pair(true, QStringLiteral("quick bar: shown\n")));
    EXPECT_TRUE(step(QStringLiteral("quick:highlight")));
    // The undo entry proves that the action really changed the document and did not merely report
    // success.
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Highlight text"));
}

TEST_F(Driver, PageBoxFindAndLoupe)
{
    open(Fixture::numberedPages(5));
    DocumentView* view = window().currentView();
    EXPECT_TRUE(step(QStringLiteral("pagebox:4")));
    EXPECT_EQ(view->currentPage(), 3);
    // Page 99 of 5 does not exist: the step itself succeeds, but the view stays on index 3, where
    // pagebox:4 took it.
    EXPECT_TRUE(step(QStringLiteral("pagebox:99")));
    EXPECT_EQ(view->currentPage(), 3);
    EXPECT_TRUE(step(QStringLiteral("find:Page 2")));
    EXPECT_TRUE(window().findBar->isVisible());

    const QString png = dir.filePath(QStringLiteral("loupe.png"));
    // Fails as long as no loupe is on screen. The same step succeeds once showLoupe has been
    // called.
    EXPECT_FALSE(step("shotloupe:" + png));
    window().showLoupe(view, 0, QPointF(100, 100));
    EXPECT_TRUE(step("shotloupe:" + png));
    EXPECT_EQ(QImageReader(png).size(), window().loupe->size());
}

// Records the mouse events that reach a widget.
class MouseRecorder : public QObject {
public:
    struct Event {
        QEvent::Type type;
        QPoint pos;
        QPoint global;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        // Compares all five members, so two lists of events are equal only if type, both
        // positions, button and held buttons agree throughout.
        bool operator==(const Event&) const = default;
    };
    // The filter sees the events before the widget does. The target is kept as a plain pointer and
    // has to live as long as at() is used.
    explicit MouseRecorder(QWidget* target) : target(target) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            events.append({e->type(), m->position().toPoint(), m->globalPosition().toPoint(), m->button(), m->buttons()});
            break;
        }
        default:
            break;
        }
        // Letting the events through keeps the widget working as usual, which the handle test
        // needs: the view has to act on the drag it is sent.
        return false;
    }
    // Builds an expected event. The button is the left one for each type, moves included, while
    // held tells what is still down: nothing after a release. The global position depends on where
    // the widget is at the moment, so the window must not move between this call and the step.
    Event at(QEvent::Type type, QPoint p, Qt::MouseButtons held) const
    {
        return {type, p, target->mapToGlobal(p), Qt::LeftButton, held};
    }
    QWidget* target;
    QList<Event> events;
};

// gtest finds this function by its name and the namespace of the argument, and uses it to show a
// failed comparison in readable form instead of raw bytes.
void PrintTo(const MouseRecorder::Event& e, std::ostream* os)
{
    *os << "type " << int(e.type) << " at " << e.pos.x() << "," << e.pos.y() << " global " << e.global.x() << ","
        << e.global.y() << " button " << int(e.button) << " held " << int(e.buttons);
}

TEST_F(Driver, MouseGestures)
{
    open(Fixture::numberedPages(2));
    MouseRecorder rec(window().currentView()->viewport());
    using E = QEvent;
    const Qt::MouseButtons left = Qt::LeftButton;
    const Qt::MouseButtons none = Qt::NoButton;

    QList<MouseRecorder::Event> drag = {rec.at(E::MouseButtonPress, {100, 100}, left)};
    // A drag is divided into eight moves with integer division. For k = 4 the offsets are -28 / 8
    // = -3 and 80 / 8 = 10, which gives (97, 110). The eighth move lands on the end point and is
    // written out below.
    for (int k = 1; k <= 7; ++k)
        drag << rec.at(E::MouseMove, {100 + (-7 * k) / 8, 100 + (20 * k) / 8}, left);
    drag << rec.at(E::MouseMove, {93, 120}, left) << rec.at(E::MouseButtonRelease, {93, 120}, none);
    // Truncation toward zero, not rounding or flooring.
    ASSERT_EQ(drag.at(1).pos, QPoint(100, 102));
    ASSERT_EQ(drag.at(4).pos, QPoint(97, 110));

    struct Case {
        const char* step;
        bool result;
        QList<MouseRecorder::Event> events;
    };
    // A double click ends with the second press; no further release follows. Empty points in a
    // stroke are skipped. The points of a stroke are read as it goes, so the row with the lone 5
    // has already sent a press and a move when it fails. In the other failing rows the arguments
    // are turned down before any event is sent.
    const Case cases[] = {
        {"click:10,20", true, {rec.at(E::MouseButtonPress, {10, 20}, left), rec.at(E::MouseButtonRelease, {10, 20}, none)}},
        {"dblclick:30,40",
         true,
         {rec.at(E::MouseButtonPress, {30, 40}, left), rec.at(E::MouseButtonRelease, {30, 40}, none),
          rec.at(E::MouseButtonDblClick, {30, 40}, left)}},
        {"drag:100,100,93,120", true, drag},
        {"stroke:10,10;20,25;;30,5;",
         true,
         {rec.at(E::MouseButtonPress, {10, 10}, left), rec.at(E::MouseMove, {20, 25}, left),
          rec.at(E::MouseMove, {30, 5}, left), rec.at(E::MouseButtonRelease, {30, 5}, none)}},
        {"stroke:10,10;20,25;5;30,5", false,
         {rec.at(E::MouseButtonPress, {10, 10}, left), rec.at(E::MouseMove, {20, 25}, left)}},
        {"drag:1,2,3", false, {}},
        {"drag:1,2,3,4,5", false, {}},
        {"click:5", false, {}},
        {"dblclick:", false, {}},
        {"stroke:5,5", false, {}},
        {"stroke:5,5;", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Each row is compared with its own events only, so those of the row before are dropped.
        rec.events.clear();
        EXPECT_EQ(step(QLatin1String(c.step)), c.result);
        EXPECT_EQ(rec.events, c.events);
    }

    // Without a document tab there is no view to send to.
    window().tabs->setCurrentIndex(0);
    for (const char* s : {"click:10,20", "dblclick:1,1", "drag:1,1,9,9", "stroke:1,1;2,2"}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(step(QLatin1String(s)));
    }
}

// "handle:" drags a handle of the selected annotation, which the view reads from the document.
TEST_F(Driver, HandleDragsTheSelectedAnnotationsHandle)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // A rectangle of 100 by 80 points, with its corners given in PDF coordinates, where y grows
    // upwards from the bottom of the page.
    doc.pages[0].annots << QByteArray("<< /Subtype /Square /Rect [100 600 200 680] /NM (box) /C [1 0 0] >>");
    open(doc);
    DocumentView* view = window().currentView();
    ASSERT_TRUE(view);
    MouseRecorder rec(view->viewport());
    // Records the request that the view sends at the end of the drag, with the rectangle before
    // and after.
    QSignalSpy resized(view, &DocumentView::annotTransformRequested);

    // Nothing selected, or the wrong count of numbers: no events.
    for (const char* s : {"handle:4,20,10", "handle:4,20"}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(step(QLatin1String(s)));
        EXPECT_TRUE(rec.events.isEmpty());
        // Selecting at the end of the round makes the two rows differ: the first runs with nothing
        // selected, the second with the box selected but one number short. After the loop the box
        // stays selected for the real drag.
        view->selectAnnot(0, QStringLiteral("box"));
    }

    // Read before the step, because the drag starts from where the handle is now. A negative x is
    // treated as having no such handle, hence the check that follows.
    const QPoint from = view->selectedHandlePos(4);
    ASSERT_GE(from.x(), 0);
    EXPECT_TRUE(step(QStringLiteral("handle:4,20,-3")));
    using E = QEvent;
    QList<MouseRecorder::Event> expected = {rec.at(E::MouseButtonPress, from, Qt::LeftButton)};
    // Here the offsets are rounded, where "drag:" cuts them off, and all eight moves are computed.
    // For k = 1 they are 2.5 and -0.375, so the pointer is at (3, 0); k = 8 gives (20, -3), where
    // the button is then released.
    for (int k = 1; k <= 8; ++k)
        expected << rec.at(E::MouseMove, from + QPoint(int(std::lround(20.0 * k / 8)), int(std::lround(-3.0 * k / 8))),
                           Qt::LeftButton);
    expected << rec.at(E::MouseButtonRelease, from + QPoint(20, -3), Qt::NoButton);
    // Halves away from zero: 2.5 is 3 and -1.5 is -2.
    ASSERT_EQ(expected.at(1).pos, from + QPoint(3, 0));
    ASSERT_EQ(expected.at(4).pos, from + QPoint(10, -2));
    EXPECT_EQ(rec.events, expected);

    // The bottom-right corner went right and up, in points of the page.
    ASSERT_EQ(resized.count(), 1);
    // The signal carries the annotation's name as its second argument, then the old and the new
    // rectangle.
    const QRectF before = resized.at(0).at(2).toRectF();
    const QRectF after = resized.at(0).at(3).toRectF();
    EXPECT_EQ(resized.at(0).at(1).toString(), QStringLiteral("box"));
    EXPECT_NEAR(before.left(), 100, 0.01);
    // The view counts y downwards from the top of a page 792 points high, so the upper edge at 680
    // becomes 112.
    EXPECT_NEAR(before.top(), 792 - 680, 0.01);
    // The corner opposite the dragged one has to stay where it was.
    EXPECT_EQ(after.topLeft(), before.topLeft());
    // The press lands on the handle's whole pixel, up to half a pixel from the exact corner.
    const double pixel = 1 / view->displayScale();
    // The drag is given in screen pixels and the rectangle in points, so the 20 and -3 are
    // multiplied by the size of a pixel in points. One pixel of tolerance covers the rounding of
    // the handle's position.
    EXPECT_NEAR(after.width() - before.width(), 20 * pixel, pixel);
    EXPECT_NEAR(after.height() - before.height(), -3 * pixel, pixel);
}

// Records the keys that reach a widget.
class KeyRecorder : public QObject {
public:
    // Without a parent, the recorder lives and dies with the test; Qt drops the filter when it is
    // destroyed.
    explicit KeyRecorder(QWidget* target) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            // Each key becomes one line with key and modifiers in hexadecimal: J with Ctrl and Alt
            // is "press 4a c000000 notext once". Any auto-repeat or a count other than 1 shows up
            // as "repeat".
            keys << QString::fromLatin1(e->type() == QEvent::KeyPress ? "press " : "release ") +
                        QString::number(k->key(), 16) + QLatin1Char(' ') + QString::number(int(k->modifiers()), 16) +
                        QLatin1String(k->text().isEmpty() ? " notext" : " text") +
                        QLatin1String(k->isAutoRepeat() || k->count() != 1 ? " repeat" : " once");
            // Taking the event away keeps the widget from acting on the key, so recording changes
            // nothing else.
            return true;
        }
        return false;
    }
    QStringList keys;
};

TEST_F(Driver, KeysGoToTheirCommandOrTheFocusWidget)
{
    DocumentTab* tab = open(Fixture::numberedPages(2));
    // This combination belongs to a command, so the command runs. The undo entry is the proof.
    EXPECT_TRUE(step(QStringLiteral("key:Ctrl+Shift+R")));
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_TRUE(tab->undoStack->text(0).startsWith(QLatin1String("Rotate")));

    window().pageBox->setFocus();
    KeyRecorder rec(window().pageBox);
    // The focus widget receives this combination as a press and a release. With Ctrl and Alt held,
    // the key carries no text.
    EXPECT_TRUE(step(QStringLiteral("key:Ctrl+Alt+J")));
    const QString mods = QString::number(int(Qt::ControlModifier | Qt::AltModifier), 16);
    EXPECT_EQ(rec.keys, QStringList({QStringLiteral("press 4a %1 notext once").arg(mods),
                                     QStringLiteral("release 4a %1 notext once").arg(mods)}));

    rec.keys.clear();
    EXPECT_FALSE(step(QStringLiteral("key:")));
    EXPECT_TRUE(rec.keys.isEmpty());
}

TEST_F(Driver, AWaitOfNothingProcessesNothing)
{
    window();
    // Counts the posted events that are delivered to it, which tells whether a wait has run the
    // event loop at all.
    struct Catcher : QObject {
        int caught = 0;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            ++caught;
            return true;
        }
    } catcher;
    for (const char* s : {"wait:0", "wait:abc", "wait:-5"}) {
        SCOPED_TRACE(s);
        // Posted events stay in the queue until someone processes them. If the step leaves the
        // loop alone, the count is still 0 right after it.
        QCoreApplication::postEvent(&catcher, new QEvent(QEvent::User));
        EXPECT_TRUE(step(QLatin1String(s)));
        EXPECT_EQ(catcher.caught, 0);
        // Empties the queue by hand and resets the count, so that the event of this round can't be
        // taken for one of the next.
        QCoreApplication::sendPostedEvents(&catcher);
        catcher.caught = 0;
    }
    QCoreApplication::postEvent(&catcher, new QEvent(QEvent::User));
    QElapsedTimer timer;
    timer.start();
    // A real wait lasts at least the time asked for and handles events meanwhile, so the posted
    // one arrives.
    EXPECT_TRUE(step(QStringLiteral("wait:60")));
    EXPECT_GE(timer.elapsed(), 60);
    EXPECT_EQ(catcher.caught, 1);
}

TEST_F(Driver, ReportLines)
{
    window();
    // No document at all: nothing is modified.
    EXPECT_EQ(output({"modified"}), "MODIFIED<<0>>\n");
    QList<bool> results;
    // Setting an empty text is allowed and empties the clipboard, so the second clip prints
    // nothing between its brackets.
    EXPECT_EQ(output({"clipset:t", "clip", "clipset:", "clip"}, &results), "CLIPBOARD<<t>>\nCLIPBOARD<<>>\n");
    EXPECT_EQ(results, QList<bool>({true, true, true, true}));
    results.clear();
    EXPECT_EQ(output({"icons"}, &results),
              QStringLiteral("ICONS<<%1 icons, 0 failed>>\n").arg(Icons::names().size()));
    EXPECT_EQ(results, QList<bool>({true}));
    // The views' verbs need a document.
    results.clear();
    // With no view to act on, these verbs fail without printing a line.
    EXPECT_EQ(output({"pagetext", "orgselect:1", "orgmove:0", "reopen"}, &results), "");
    EXPECT_EQ(results, QList<bool>({false, false, false, false}));

    // More pages than the listing shows: the count says 100, but the texts end with page 60, so
    // there are 59 separators between them.
    open(Fixture::numberedPages(100));
    const QString pages = output({"pagetext"});
    ASSERT_TRUE(pages.startsWith(QLatin1String("PAGES<<100: Page 1 | Page 2 | "))) << pages.toStdString();
    ASSERT_TRUE(pages.endsWith(QLatin1String(" | Page 60>>\n"))) << pages.toStdString();
    EXPECT_EQ(pages.count(QLatin1String(" | ")), 59);

    // The note of the rotation falls between the two reports, because the steps print in the order
    // they run.
    EXPECT_EQ(output({"modified", "key:Ctrl+Shift+R", "modified"}),
              "MODIFIED<<0>>\nNOTE<<Rotate 1 page>>\nMODIFIED<<1>>\n");
}

TEST_F(Driver, TabsFilesAndSettings)
{
    DocumentTab* tab = open(Fixture::numberedPages(2));
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/out.pdf"));
    // The save fails and says why in one line, though its message has paragraphs; the step fails
    // with it.
    QList<bool> results;
    const QString saved = output({"saveas:" + missing}, &results);
    // The only line break is the one that ends the note. Those inside the message are printed as a
    // backslash and an "n", so that a reader of the output can go line by line.
    EXPECT_EQ(saved.count(QLatin1Char('\n')), 1) << saved.toStdString();
    EXPECT_TRUE(saved.startsWith(QLatin1String("NOTE<<Couldn't save out.pdf.\\n\\n"))) << saved.toStdString();
    EXPECT_EQ(results, QList<bool>({false}));
    EXPECT_FALSE(QFileInfo::exists(missing));
    // The path was handed over as an answer to the file dialog. It is used up even though the save
    // failed.
    EXPECT_TRUE(window().testNextPath.isEmpty());

    // Empty entries are dropped, so extra semicolons do no harm.
    EXPECT_TRUE(step(QStringLiteral("nextpaths:;a.pdf;;b.pdf;")));
    EXPECT_EQ(window().testPendingPaths, QList<QString>({QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));
    EXPECT_TRUE(step(QStringLiteral("nextpath:c.pdf")));
    EXPECT_EQ(window().testNextPath, QStringLiteral("c.pdf"));
    // An answer nobody took would still be waiting for a later step that asks for a path.
    window().testNextPath.clear();

    struct Setting {
        const char* step;
        bool result;
        const char* key;
        const char* value;
    };
    // The text is split at its first equals sign, so the value may hold others: "custom/key=a=b"
    // stores "a=b". An empty value is stored as such, while an empty key or a missing sign fails
    // the step.
    for (const Setting& s : {Setting{"set:custom/key=a=b", true, "custom/key", "a=b"},
                             Setting{"set:custom/empty=", true, "custom/empty", ""},
                             Setting{"set:=orphan", false, "", nullptr}, Setting{"set:novalue", false, "novalue", nullptr}}) {
        SCOPED_TRACE(s.step);
        EXPECT_EQ(step(QLatin1String(s.step)), s.result);
        // An invalid QVariant means that the key was never stored, which an empty text would not
        // tell.
        const QVariant stored = QSettings().value(QLatin1String(s.key));
        if (s.value)
            EXPECT_EQ(stored.toString(), QLatin1String(s.value));
        else
            EXPECT_FALSE(stored.isValid());
    }

    // Wide enough for the all-tools panel, the tabs and the rail side by side.
    EXPECT_TRUE(step(QStringLiteral("size:1200x800")));
    EXPECT_EQ(window().size(), QSize(1200, 800));
    // The size needs exactly two numbers: one, three or none leave the window as it is and fail
    // the step.
    for (const char* s : {"size:900", "size:900x700x1", "size:"})
        EXPECT_FALSE(step(QLatin1String(s))) << s;

    const QString now = dir.filePath(QStringLiteral("now.png"));
    EXPECT_TRUE(step("shotnow:" + now));
    EXPECT_EQ(QImageReader(now).size(), QSize(1200, 800));
    EXPECT_FALSE(step("shotnow:" + dir.filePath(QStringLiteral("no/such/now.png"))));

    // The file exists but holds no picture, so the step fails. The picture taken just before is
    // accepted.
    EXPECT_FALSE(step("clipimage:" + dir.filePath(QStringLiteral("doc.pdf"))));
    EXPECT_TRUE(step("clipimage:" + now));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(1200, 800));

    // Closing: a modified tab stays and says so; the home page never closes.
    ASSERT_TRUE(step(QStringLiteral("pages.rotateCw")));
    // The question is printed instead of being shown, and the tab stays. Two tabs remain, the home
    // page and the document.
    EXPECT_EQ(output({"closetab"}), "NOTE<<Unsaved changes in doc.pdf: asked Save / Don't Save / Cancel>>\n");
    EXPECT_EQ(window().tabs->count(), 2);
    // With unsaved changes, reopen leaves the tab alone yet succeeds. Only after the undo does it
    // replace the tab.
    EXPECT_TRUE(step(QStringLiteral("reopen")));
    EXPECT_EQ(window().currentTab(), tab);
    EXPECT_TRUE(step(QStringLiteral("edit.undo")));
    // The unmodified tab is closed and the file opened anew (a new tab may reuse the old address).
    const QPointer<DocumentTab> before(tab);
    // A QPointer is used because comparing addresses proves nothing here: it turns null when the
    // old tab is destroyed.
    EXPECT_TRUE(step(QStringLiteral("reopen")));
    ASSERT_NE(window().currentTab(), nullptr);
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(window().tabs->count(), 2);
    EXPECT_TRUE(step(QStringLiteral("closetab")));
    EXPECT_EQ(window().tabs->count(), 1);
    // Now only the home page is left. The step still succeeds, but the tab count stays at 1.
    EXPECT_TRUE(step(QStringLiteral("closetab")));
    EXPECT_EQ(window().tabs->count(), 1);
}

TEST_F(Driver, DialogShotsLeaveNoDialog)
{
    window();
    // topLevelWidgets() lists hidden windows as well, so a dialog that was merely hidden and not
    // destroyed would be counted.
    auto dialogs = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += qobject_cast<QDialog*>(w) ? 1 : 0;
        return count;
    };
    // This size depends on fonts and style, so it is measured and not written down. The inner
    // block destroys the box before the dialogs are counted, and the rounds of events let its
    // layout settle first.
    QSize about;
    {
        // The size an about box takes when shown.
        AboutDialog box(&window());
        box.show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        about = box.size();
    }
    struct Case {
        const char* name;
        QString step;
        QString png;
        QSize size;
    };
    // The dialogs other than the about box have fixed sizes to compare with. What follows the bar
    // in a step is an extra argument and not part of the file name.
    const Case cases[] = {
        {"about", "about:" + dir.filePath(QStringLiteral("about.png")), dir.filePath(QStringLiteral("about.png")), about},
        {"legal", "legal:" + dir.filePath(QStringLiteral("legal.png")), dir.filePath(QStringLiteral("legal.png")),
         QSize(680, 620)},
        {"legal first", "legal:" + dir.filePath(QStringLiteral("first.png")) + "|first",
         dir.filePath(QStringLiteral("first.png")), QSize(680, 620)},
        {"preferences", "prefs:" + dir.filePath(QStringLiteral("prefs.png")) + "|page",
         dir.filePath(QStringLiteral("prefs.png")), QSize(820, 540)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(step(c.step));
        EXPECT_EQ(QImageReader(c.png).size(), c.size);
        EXPECT_EQ(dialogs(), 0);
    }
    // A picture that can't be written fails the step, and even then the dialog must be gone.
    EXPECT_FALSE(step("about:" + dir.filePath(QStringLiteral("no/such/about.png"))));
    EXPECT_EQ(dialogs(), 0);
}

TEST_F(Driver, FramedShotWaitsForTheHarness)
{
    // Switches the shots to the mode in which an outside harness takes the picture, frame
    // included. The variable holds for the whole process, so it has to be unset before the plain
    // shot below.
    qputenv("QUILLMAR_TEST_FRAMED", "1");
    // Wider than the bars need, so the window does not grow while their layouts settle; the frame
    // is still read once it has stayed the same for a while.
    window().resize(1200, 800);
    QRect frame;
    // The frame counts as settled after ten equal readings in a row, 50 ms apart. After 400
    // rounds, about 20 seconds, the loop gives up waiting. Any change sets the count back to 0.
    for (int unchanged = 0, round = 0; unchanged < 10 && round < 400; ++round) {
        const QRect now = window().frameGeometry();
        unchanged = now == frame ? unchanged + 1 : 0;
        frame = now;
        QTest::qWait(50);
    }
    const QString png = dir.filePath(QStringLiteral("framed.png"));
    // The line by which the harness learns what to picture: the file to write and the position and
    // size of the frame.
    const QString ready = QStringLiteral("READY<<0|%1|%2,%3,%4,%5>>\n")
                              .arg(png)
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height());

    // No harness: a few rounds, then no shot.
    testing::internal::CaptureStdout();
    QElapsedTimer timer;
    timer.start();
    // The last argument limits the rounds of waiting. Nobody creates the answer file here, so the
    // call has to give up by itself and return false.
    EXPECT_FALSE(MacTestShot::save(&window(), png, 3));
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStdout()), ready);

    // The harness answers: the handshake file is taken away.
    QFile done(png + QStringLiteral(".done"));
    // The answer is put in place before the call, so the wait finds it at once. An empty file is
    // enough: its existence is the signal.
    ASSERT_TRUE(done.open(QIODevice::WriteOnly));
    done.close();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(MacTestShot::save(&window(), png, 3));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(done.exists());
    qunsetenv("QUILLMAR_TEST_FRAMED");

    // Without the variable the window draws itself into the file, so the picture has the size of
    // the window without its frame.
    EXPECT_FALSE(MacTestShot::framed());
    EXPECT_TRUE(MacTestShot::save(&window(), png));
    EXPECT_EQ(QImageReader(png).size(), window().size());
}

// The form-filling verbs: listing, clicking by reference, typing and picking into the editor the
// click opened, and what they read back.
TEST_F(Driver, FormVerbs)
{
    QList<bool> results;
    // The five verbs that act on a view all fail without one and print nothing. The three
    // reporting verbs that follow still print their line, with nothing in it.
    EXPECT_EQ(output({"fields", "fieldclick:memo", "type:x", "pick:0", "commitfield"}, &results), QString())
        << "the view verbs need a view";
    EXPECT_EQ(results, QList<bool>(5, false));
    EXPECT_EQ(output({"editor", "formbar", "completer"}),
              QStringLiteral("EDITOR<<none||>>\nFORMBAR<<>>\nCOMPLETER<<>>\n"));
    EXPECT_TRUE(step(QStringLiteral("fillsize:large")));
    // A size that is no number is stored as 0 and the step succeeds, unlike an identity without a
    // key or a value.
    EXPECT_EQ(readSetting(Settings::kFillTextSize).toInt(), 0);
    EXPECT_FALSE(step(QStringLiteral("identity:email")));
    EXPECT_FALSE(step(QStringLiteral("identity:=jane@example.org")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("identity/")));
    EXPECT_TRUE(step(QStringLiteral("identity:email=jane@example.org")));
    EXPECT_EQ(QSettings().value(QStringLiteral("identity/email")).toString(), QStringLiteral("jane@example.org"));

    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    // The position in this list is the widget number that the FIELD lines print later: memo is 2,
    // rows is 3 and size is 4. In the PDF standard the flag 4096 marks a text field of several
    // lines, 2097152 a list that allows several choices and 131072 a combo box, which decides the
    // editor each one opens.
    doc.pages[0].annots = {
        FormDocs::text("#tag", QString(), 0), FormDocs::text("a#b", QString(), 1),
        FormDocs::text("memo", QString(), 2, "/Ff 4096"),
        "<< /Subtype /Widget /FT /Ch /Ff 2097152 /T (rows) /Opt [(r0) (r1) (r2) (r3) (r4)] /DA (/Helv 9 Tf 0 g) "
        "/F 4 /Rect [50 560 250 600] >>",
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (size) /Opt [(S) (M)] /V (S) /DA (/Helv 9 Tf 0 g) /F 4 "
        "/Rect [50 500 250 520] >>",
        FormDocs::text("Email", QString(), 9),
    };
    open(doc);
    EXPECT_EQ(output({"formbar"}), QStringLiteral("FORMBAR<<This document contains interactive form fields.>>\n"));

    // The rows depend on their order: type, pick and commitfield act on the editor that the last
    // click opened. A number after the last "#" chooses a widget of the field, so "a#b#0" is the
    // only one of "a#b" and "a#b#1" does not exist. In "pick:0,2,9" the 9 lies beyond the five
    // options and is ignored. The last row leaves the Email editor open for the completer check.
    const struct {
        const char* step;
        bool result;
        const char* printed;
    } cases[] = {
        {"type:nothing open", false, ""},
        {"fieldclick:memo", true, ""},
        {"editor", true, "EDITOR<<QPlainTextEdit||memo>>\n"},
        {"type:first\\nsecond", true, ""},
        {"commitfield", true, "NOTE<<Fill in field>>\n"},
        {"fieldclick:#tag", true, ""},   // a leading "#" belongs to the name
        {"editor", true, "EDITOR<<QLineEdit||#tag>>\n"},
        {"fieldclick:a#b", false, ""},   // the widget numbers of "a", which has none
        {"fieldclick:a#b#0", true, ""},
        {"editor", true, "EDITOR<<QLineEdit||a#b>>\n"},
        {"fieldclick:a#b#1", false, ""},
        {"fieldclick:nosuch", false, ""},
        {"fieldclick:rows", true, ""},
        {"editor", true, "EDITOR<<QListWidget||rows>>\n"},
        {"pick:0,2,9", true, "NOTE<<Choose from list>>\n"},
        {"fieldclick:size", true, ""},
        {"type:M", false, ""},   // a fixed combo box takes no text
        {"pick:", false, ""},
        {"pick:1", true, "NOTE<<Choose from list>>\n"},
        {"fieldclick:Email", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        bool ok = false;
        testing::internal::CaptureStdout();
        ok = step(QLatin1String(c.step));
        EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStdout()), QLatin1String(c.printed));
        EXPECT_EQ(ok, c.result);
    }
    // The suggestion comes from the identity stored near the start of this test, and it is listed
    // only while the Email editor is open.
    const QString completer = output({"completer"});
    EXPECT_TRUE(completer.startsWith(QStringLiteral("COMPLETER<<jane@example.org"))) << completer.toStdString();
    EXPECT_TRUE(step(QStringLiteral("commitfield")));

    const QString fields = output({"fields"});
    // Reads back what the rows above entered: the typed line break is printed as a backslash and
    // an "n", rows holds the choices 0 and 2 without the 9, and size has changed from S to M, its
    // option 1.
    for (const char* line : {"FIELD<<0|2|6|memo|first\\nsecond|0||4096>>\n", "FIELD<<0|3|5|rows|r0|0|0,2|2097152>>\n",
                             "FIELD<<0|4|4|size|M|0|1|131072>>\n"})
        EXPECT_TRUE(fields.contains(QLatin1String(line))) << line << "\n" << fields.toStdString();
    // Six widgets give six lines. The equal count of line breaks shows that the text of memo did
    // not split its line.
    EXPECT_EQ(fields.count(QLatin1String("FIELD<<")), 6) << fields.toStdString();
    EXPECT_EQ(fields.count(QLatin1Char('\n')), 6) << "one line a widget";
}

} // namespace
