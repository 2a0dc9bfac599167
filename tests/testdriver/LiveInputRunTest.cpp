#include "FixtureBuilder.h"
#include "LiveInput.h"
#include "MainWindow.h"
#include "Witness.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

// The window as a person uses it: the real executable under a window manager, keys and clicks
// sent as X input into the shown window, the result read from the saved file or the screen.
namespace {

using LiveInput::Hand;
using LiveInput::handover;

struct LiveRun {
    QTemporaryDir dir;
    QTemporaryDir tmp;
    QString input;
    LiveInput::Output output;

    LiveRun(const Fixture::Doc& doc, const QStringList& steps, const QList<LiveInput::Round>& rounds)
    {
        input = dir.filePath(QStringLiteral("input.pdf"));
        if (!dir.isValid() || !tmp.isValid() || !Fixture::write(doc, input))
            return;
        output = LiveInput::run(input, dir.filePath(QStringLiteral("shot.png")), steps, rounds, tmp.path());
    }
    std::string log() const { return (output.out + output.err).toStdString(); }
    // The VIEW lines of the run: zoom text, rotation, tool, shown bars.
    QList<QStringList> views() const { return LiveInput::markerFields(output.out, QStringLiteral("VIEW")); }
};

// A page with a fixed dropdown and short text fields, as form designers make them: "first" 12
// points high with 11-point text, "birthday" 14 points high with 12-point text, "middle" 12
// points high with an automatic font size.
Fixture::Doc shortFieldsForm()
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (nationality) /Opt [(British) (Dutch) (French) (German)] "
        "/V (Dutch) /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 700 250 720] >>",
        "<< /Subtype /Widget /FT /Tx /T (first) /DA (/Helv 11 Tf 0 g) /F 4 /Rect [50 650 250 662] >>",
        "<< /Subtype /Widget /FT /Tx /T (birthday) /DA (/Helv 12 Tf 0 g) /F 4 /Rect [50 600 250 614] >>",
        "<< /Subtype /Widget /FT /Tx /T (middle) /DA (/Helv 0 Tf 0 g) /F 4 /Rect [50 550 250 562] >>",
    };
    return doc;
}


TEST(LiveInput, CtrlAndPlusZoomsInOnTheMainKeyboardAndTheKeypad)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    const auto press = [](const char* keys) { return [keys](const Hand& hand) { hand.keys({QLatin1String(keys)}); }; };
    // On the US keyboard of the X server "+" is Shift and "=": xdotool presses ctrl+shift+equal.
    const LiveRun run(Fixture::numberedPages(3),
                  {"zoom.actual", "viewstate", handover(), "viewstate", handover(), "viewstate", handover(), "viewstate",
                   handover(), "viewstate"},
                  {press("ctrl+plus"), press("ctrl+KP_Add"), press("ctrl+equal"), press("ctrl+bracketright")});
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    const QList<QStringList> views = run.views();
    ASSERT_EQ(views.size(), 5) << run.log();
    const QStringList zooms = {views[0][0], views[1][0], views[2][0], views[3][0]};
    EXPECT_EQ(zooms, QStringList({"100%", "125%", "156%", "195%"})) << run.log();
    EXPECT_EQ(views[3][1], QStringLiteral("0")) << "a zoom key turned the page";
    // Turning the view keeps a key of its own.
    EXPECT_EQ(views[4][0], QStringLiteral("195%"));
    EXPECT_EQ(views[4][1], QStringLiteral("1"));
}

// The dropdown's list opens by a click, by Alt+Down and by Space on the field that has the
// focus; a value chosen with the keys is in the saved file.
TEST(LiveInput, ADropdownOpensByClickAltDownAndSpace)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    const auto press = [](const QStringList& keys) { return [keys](const Hand& hand) { hand.keys(keys); }; };
    const LiveRun run(shortFieldsForm(),
                  {"zoom.actual", handover({"field:nationality"}), "viewstate", handover(), "viewstate", "fields",
                   handover(), "viewstate", handover(), "fields", handover(), "viewstate", handover(), "fields",
                   handover()},
                  {[](const Hand& hand) { hand.click(hand.point(0)); },
                   press({"Down", "Return"}),
                   press({"alt+Down"}),
                   press({"Down", "Return"}),
                   press({"space"}),
                   press({"Up", "Up", "Up", "Return"}),
                   press({"ctrl+s"})});
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    const QList<QStringList> views = run.views();
    ASSERT_EQ(views.size(), 4) << run.log();
    const char* opened[] = {"by a click", "", "by Alt+Down", "by Space"};
    for (int i : {0, 2, 3})
        EXPECT_FALSE(views[i].value(4).isEmpty()) << "no list opened " << opened[i] << "\n" << run.log();
    EXPECT_TRUE(views[1].value(4).isEmpty()) << "the list stayed open after Return";
    QStringList chosen;
    for (const QStringList& field : LiveInput::markerFields(run.output.out, QStringLiteral("FIELD"))) {
        if (field.value(3) == QLatin1String("nationality"))
            chosen << field.value(4);
    }
    EXPECT_EQ(chosen, QStringList({"French", "German", "British"})) << run.log();
    EXPECT_EQ(Witness::fieldValue(run.input, QStringLiteral("nationality")), QStringLiteral("u:British")) << run.log();
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(run.input, &report)) << report.toStdString();
}

// Typed text shows in the editors of fields 12 and 14 points high at 100 %: the screen under
// each field holds dark glyph pixels over at least 7 rows while its editor is open.
TEST(LiveInput, TextTypedIntoShortFieldsShows)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    QTemporaryDir shots;
    QList<int> glyphRows;
    const auto typeInto = [&](const QString& text) {
        return [&, text](const Hand& hand) {
            // The field's editor opens on the click; keys typed before it shows would go elsewhere.
            EXPECT_TRUE(hand.clickAndWaitForChange(hand.point(0))) << "no editor opened in the field for " << text.toStdString();
            hand.type(text);
            const QImage shot = hand.shot(shots.filePath(text + QStringLiteral(".png")));
            shot.save(QStringLiteral(QM_TEST_OUTPUT "/live-short-field-") + text + QStringLiteral(".png"));
            const QPoint middle = hand.point(0) - hand.origin();
            if (shot.isNull() || !shot.valid(middle.x() - 130, middle.y() - 14) || !shot.valid(middle.x() + 130, middle.y() + 14)) {
                glyphRows << -1;
                return;
            }
            int rows = 0;
            for (int y = middle.y() - 14; y <= middle.y() + 14; ++y) {
                int dark = 0;
                for (int x = middle.x() - 130; x <= middle.x() + 130; ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    dark += c.red() < 110 && c.green() < 110 && c.blue() < 110 && std::abs(c.red() - c.blue()) < 30;
                }
                rows += dark >= 2 ? 1 : 0;
            }
            glyphRows << rows;
        };
    };
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const LiveRun run(shortFieldsForm(),
                  {"zoom.actual", handover({"field:first"}), handover({"field:birthday"}), handover({"field:middle"}),
                   "fields"},
                  {typeInto(QStringLiteral("Quillmar")), typeInto(QStringLiteral("1985-04-12")),
                   typeInto(QStringLiteral("Marrowbeck"))});
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    EXPECT_EQ(glyphRows.size(), 3);
    for (int rows : glyphRows)
        EXPECT_GE(rows, 7) << run.log();
    EXPECT_TRUE(run.output.out.contains(QStringLiteral("|first|Quillmar|"))) << run.log();
}

// The value of field `name` in each FIELD listing of the run, in order: "value|selected".
QStringList fieldStates(const QString& out, const QString& name)
{
    QStringList states;
    for (const QStringList& field : LiveInput::markerFields(out, QStringLiteral("FIELD"))) {
        if (field.value(3) == name)
            states << field.value(4) + QLatin1Char('|') + field.value(6);
    }
    return states;
}

// Keys stay with the field that has them: after a click on a list box's row, Down picks the next
// row instead of scrolling the page; Tab passes a dropdown with its list closed and goes on to
// the next field, where typing lands.
TEST(LiveInput, ArrowsAndTabStayWithTheFields)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Tx /T (before) /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 700 250 720] >>",
        "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (pick) /Opt [(a) (b) (c)] /V (a) "
        "/DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 660 250 680] >>",
        "<< /Subtype /Widget /FT /Tx /T (after) /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 620 250 640] >>",
        "<< /Subtype /Widget /FT /Ch /T (rows) /Opt [(r0) (r1) (r2) (r3)] /DA (/Helv 10 Tf 0 g) /F 4 "
        "/Rect [50 500 250 580] >>",
    };
    const LiveRun run(doc,
                      {"zoom.actual", handover({"field:rows"}), "fields", handover(), "fields", "viewstate",
                       handover({"field:before"}), "viewstate", "editor", handover(), "fields", handover()},
                      {[](const Hand& hand) { hand.click(hand.point(0)); },
                       [](const Hand& hand) { hand.keys({"Down"}); },
                       [](const Hand& hand) {
                           EXPECT_TRUE(hand.clickAndWaitForChange(hand.point(0)));
                           hand.type(QStringLiteral("x"));
                           hand.keys({"Tab", "Tab"});
                       },
                       [](const Hand& hand) {
                           hand.type(QStringLiteral("done"));
                           hand.keys({"Return"});
                       },
                       [](const Hand& hand) { hand.keys({"ctrl+s"}); }});
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    EXPECT_EQ(fieldStates(run.output.out, QStringLiteral("rows")), QStringList({"r2|2", "r3|3", "r3|3"})) << run.log();
    const QList<QStringList> views = run.views();
    ASSERT_EQ(views.size(), 2) << run.log();
    // The page stayed where it was, and after the two Tabs no list is open.
    EXPECT_TRUE(views[1].value(4).isEmpty()) << run.log();
    EXPECT_TRUE(run.output.out.contains(QStringLiteral("|after>>"))) << "the editor is not in the field after the dropdown\n"
                                                                       << run.log();
    EXPECT_EQ(fieldStates(run.output.out, QStringLiteral("after")).value(2), QStringLiteral("done|")) << run.log();
    EXPECT_EQ(fieldStates(run.output.out, QStringLiteral("pick")).value(2), QStringLiteral("a|0")) << run.log();
    EXPECT_EQ(Witness::fieldValue(run.input, QStringLiteral("after")), QStringLiteral("u:done")) << run.log();
    EXPECT_EQ(Witness::fieldValue(run.input, QStringLiteral("rows")), QStringLiteral("u:r3")) << run.log();
}

// An editable dropdown edits its value as a line edit does and keeps exactly the text it shows:
// an item clicked in its list is the value, and what is typed straight after replaces it; opened
// again, by a click or from the keyboard, the editor starts from the value the field holds, and
// BackSpace and Ctrl+A edit the text while the list shows. No typed letter reaches the window's
// one-letter tool keys (H, N, S, E), and the saved file holds the last value alone.
TEST(LiveInput, AnEditableDropdownKeepsWhatItShows)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Ch /Ff 393216 /T (city) /Opt [(Paris) (Rome)] /V (Paris) "
        "/DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 700 250 720] >>",
    };
    // Whether the list showed where each round needed it.
    QStringList listShown;
    const auto listed = [&listShown](const Hand& hand, const char* when) {
        const QRect list = hand.popupNear(hand.point(0));
        listShown << (list.isEmpty() ? QLatin1String("no list ") : QLatin1String("list ")) + QLatin1String(when);
        return list;
    };
    const auto clickOpen = [&listed](const Hand& hand, const char* when) {
        EXPECT_TRUE(hand.clickAndWaitForChange(hand.point(0))) << "no editor opened " << when;
        return listed(hand, when);
    };
    const QString city = QStringLiteral("field:city");
    const LiveRun run(doc,
                      {"zoom.actual", "viewstate", handover({city}), "fields", handover(), "fields", "viewstate",
                       handover({city}), "editor", handover(), "fields", "viewstate", handover({city}), "fields",
                       handover({city}), "fields", "viewstate", handover()},
                      {// Rome, the list's second item, clicked.
                       [&](const Hand& hand) {
                           const QRect list = clickOpen(hand, "for the pick");
                           if (!list.isEmpty())
                               hand.click(QPoint(hand.point(0).x(), list.top() + list.height() * 3 / 4));
                       },
                       [](const Hand& hand) {
                           hand.type(QStringLiteral("Lyon"));
                           hand.keys({"Return"});
                       },
                       [&](const Hand& hand) { clickOpen(hand, "opened again"); },
                       [](const Hand& hand) {
                           hand.type(QStringLiteral("Hanoi"));
                           hand.keys({"Return"});
                       },
                       // The field keeps the keys: Alt+Down opens its editor with the list.
                       [&](const Hand& hand) {
                           hand.keys({"alt+Down"});
                           listed(hand, "for BackSpace");
                           hand.keys({"BackSpace", "Return"});
                       },
                       [&](const Hand& hand) {
                           hand.keys({"alt+Down"});
                           listed(hand, "for typing");
                           hand.type(QStringLiteral("Bern"));
                           hand.keys({"alt+Down"});
                           listed(hand, "for Ctrl+A");
                           hand.keys({"ctrl+a", "BackSpace"});
                           hand.type(QStringLiteral("Oslo"));
                           hand.keys({"Return"});
                       },
                       [](const Hand& hand) { hand.keys({"ctrl+s"}); }});
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    EXPECT_EQ(listShown.join(QStringLiteral(", ")).toStdString(),
              "list for the pick, list opened again, list for BackSpace, list for typing, list for Ctrl+A");
    EXPECT_EQ(fieldStates(run.output.out, QStringLiteral("city")).join(QLatin1Char(' ')).toStdString(),
              "Rome|1 Lyon| Hanoi| | Oslo|")
        << run.log();
    EXPECT_TRUE(run.output.out.contains(QStringLiteral("EDITOR<<QComboBox|Lyon|city>>"))) << run.log();
    const QList<QStringList> views = run.views();
    ASSERT_EQ(views.size(), 4) << run.log();
    for (const QStringList& view : views)
        EXPECT_EQ(view.value(2), views[0].value(2)) << "a typed letter chose a tool\n" << run.log();
    EXPECT_EQ(Witness::fieldValue(run.input, QStringLiteral("city")), QStringLiteral("u:Oslo")) << run.log();
    for (const QJsonValue& object : Witness::qpdfObjectValues(run.input)) {
        if (object.toObject().value(QStringLiteral("/T")).toString() == QLatin1String("u:city")) {
            EXPECT_FALSE(object.toObject().contains(QStringLiteral("/I"))) << "an item is still marked chosen";
        }
    }
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(run.input, &report)) << report.toStdString();
}

// Entering a mode leaves the one shown before: after "Edit a PDF" and "Redact a PDF" only the
// redaction bar shows, and a click on its hand button reaches it; Comment then replaces it, and
// the page organizer shows no mode bar.
TEST(LiveInput, OneModeBarAtATime)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    const LiveRun run(Fixture::numberedPages(2),
                  {"edit.toolbar", "redact.toolbar", "viewstate", handover({"command:tool.hand"}), "viewstate",
                   "comment.toolbar", "viewstate", "fillsign.toolbar", "pages.organize", "viewstate"},
                  {[](const Hand& hand) { hand.click(hand.point(0)); }});
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    const QList<QStringList> views = run.views();
    ASSERT_EQ(views.size(), 4) << run.log();
    EXPECT_EQ(views[0][3], QStringLiteral("RedactBar"));
    EXPECT_EQ(views[1][3], QStringLiteral("RedactBar"));
    EXPECT_EQ(views[1][2], QStringLiteral("1")) << "the click missed the hand tool of the second bar\n" << run.log();
    EXPECT_EQ(views[2][3], QStringLiteral("CommentBar"));
    EXPECT_EQ(views[3][3], QString()) << "a mode bar stayed over the page organizer";
}

// Closed with Escape, the print dialog leaves the keys with the window: Ctrl+K opens the
// preferences at once, without a click into the document first.
TEST(LiveInput, KeysWorkRightAfterThePrintDialog)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    QStringList seen;
    const LiveRun run(Fixture::numberedPages(2), {handover()}, {[&seen](const Hand& hand) {
                      hand.keys({QStringLiteral("ctrl+p")});
                      seen << hand.waitForActiveWindow(QStringLiteral("Print"));
                      hand.keys({QStringLiteral("Escape")});
                      seen << hand.waitForActiveWindow(QStringLiteral("Quillmar"));
                      hand.keys({QStringLiteral("ctrl+k")});
                      seen << hand.waitForActiveWindow(QStringLiteral("Preferences"));
                      hand.keys({QStringLiteral("Escape")});
                  }});
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_TRUE(seen[0].contains(QLatin1String("Print"))) << seen[0].toStdString();
    EXPECT_TRUE(seen[2].contains(QLatin1String("Preferences"))) << "Ctrl+K after the print dialog: " << seen[2].toStdString();
}

// When a modal window of the main window closes (a note, or a dialog a task of All tools opened),
// the keys are the page's at once: Page Down turns the page without a click into it first.
TEST(LiveInput, PageKeysWorkRightAfterAModalWindowCloses)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    struct Case {
        const char* what;
        QString probe;       // an All tools entry to click first; empty for none
        QStringList opening; // keys that open the window, one at a time
        QString title;       // the title of the window that must open
        QString closing;     // the key that closes it
    };
    const Case cases[] = {
        {"the Go to page note, closed with Return", {}, {"ctrl+shift+n", "9", "9", "Return"}, "Go to page", "Return"},
        {"the Go to page note, closed with Escape", {}, {"ctrl+shift+n", "9", "9", "Return"}, "Go to page", "Escape"},
        {"Compare files chosen in All tools, closed with Escape", QStringLiteral("tool:compare"), {}, "Compare", "Escape"},
    };
    QTemporaryDir shots;
    QStringList opened;
    QList<bool> turned;
    const auto round = [&](const Case& c) {
        return [&, c](const Hand& hand) {
            if (!c.probe.isEmpty())
                hand.click(hand.point(0));
            for (const QString& key : c.opening) {
                hand.keys({key});
                // A key that opens a window is followed by the window.
                QThread::msleep(400);
            }
            opened << hand.waitForActiveWindow(c.title);
            hand.keys({c.closing});
            hand.waitForActiveWindow(QStringLiteral("Quillmar"));
            // The middle of the window, where the page view shows.
            const QRect middle(400, 150, 700, 800);
            const QImage before = hand.shot(shots.filePath(QStringLiteral("before.png"))).copy(middle);
            hand.keys({QStringLiteral("Next")});
            QThread::msleep(400);
            const QImage after = hand.shot(shots.filePath(QStringLiteral("after.png"))).copy(middle);
            turned << (!before.isNull() && !after.isNull() && before != after);
        };
    };
    QStringList steps;
    QList<LiveInput::Round> rounds;
    for (const Case& c : cases) {
        steps << handover(c.probe.isEmpty() ? QStringList() : QStringList{c.probe}) << "focus";
        rounds << round(c);
    }
    const LiveRun run(Fixture::numberedPages(8), steps, rounds);
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    const QList<QStringList> focus = LiveInput::markerFields(run.output.out, QStringLiteral("FOCUS"));
    ASSERT_EQ(focus.size(), std::size(cases)) << run.log();
    ASSERT_EQ(turned.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(opened[int(i)].contains(cases[i].title)) << cases[i].what << ": " << opened[int(i)].toStdString();
        EXPECT_EQ(focus[int(i)].value(0).toStdString(), "DocumentView") << "the keys after " << cases[i].what;
        EXPECT_TRUE(turned[int(i)]) << "Page Down after " << cases[i].what << " did not turn the page";
    }
}

// Every task the All tools page lists, with the mode bar that shows after it and the title of the
// dialog it opens (empty: none), in runs short enough for a run's time bound. A task without a
// mode of its own leaves the bar as it was.
struct AllToolsTask {
    QString id;
    QString bar;
    QString dialog;
};

const QList<QList<AllToolsTask>> kAllToolsRuns = {
    {{"combine", "", ""}, {"compress", "", ""}, {"export", "", "Export to"}, {"create", "", ""},
     {"compare", "", "Compare Files"}, {"scan", "", ""}, {"comment", "CommentBar", ""}},
    {{"stamp", "CommentBar", ""}, {"fillsign", "FillSignBar", ""}, {"prepareform", "PrepareBar", ""},
     {"sign", "SignBar", ""}, {"editobjects", "EditBar", ""}, {"protect", "ProtectBar", ""}, {"redact", "RedactBar", ""}},
    {{"measure", "MeasureBar", ""}, {"crop", "EditBar", ""}, {"headerfooter", "EditBar", ""}, {"watermark", "EditBar", ""},
     {"bates", "EditBar", ""}, {"edit", "EditBar", ""}, {"organize", "", ""}},
};

class LiveInputAllTools : public ::testing::TestWithParam<int> {};

// A task chosen with the mouse in All tools leaves the keys with the window: Ctrl+K opens the
// preferences and Ctrl+P the print dialog at once, without a click into the page first. A task
// that asks in a dialog of its own is answered with Escape first, once its dialog has come.
TEST_P(LiveInputAllTools, ShortcutsWorkRightAfterChoosingATask)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    const QList<AllToolsTask>& tasks = kAllToolsRuns.at(GetParam());
    QStringList dialogs;
    QStringList seen;
    QStringList steps;
    QList<LiveInput::Round> rounds;
    for (const AllToolsTask& task : tasks) {
        steps << handover({QStringLiteral("tool:") + task.id}) << "viewstate";
        rounds << [&dialogs, &seen, dialog = task.dialog](const Hand& hand) {
            hand.click(hand.point(0));
            // A task's work and its dialog take their time on a slow or busy machine: each wait
            // ends as soon as the window it waits for has the focus.
            if (!dialog.isEmpty()) {
                dialogs << hand.waitForActiveWindow(dialog, 20000);
                hand.keys({QStringLiteral("Escape")});
                hand.waitForActiveWindow(QStringLiteral("Quillmar"));
            }
            hand.keys({QStringLiteral("ctrl+k")});
            seen << hand.waitForActiveWindow(QStringLiteral("Preferences"), 20000);
            hand.keys({QStringLiteral("Escape")});
            hand.waitForActiveWindow(QStringLiteral("Quillmar"), 20000);
            hand.keys({QStringLiteral("ctrl+p")});
            seen << hand.waitForActiveWindow(QStringLiteral("Print"), 20000);
            hand.keys({QStringLiteral("Escape")});
            hand.waitForActiveWindow(QStringLiteral("Quillmar"), 20000);
        };
    }
    const LiveRun run(Fixture::numberedPages(2), steps, rounds);
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    const QList<QStringList> views = run.views();
    ASSERT_EQ(views.size(), tasks.size()) << run.log();
    ASSERT_EQ(seen.size(), 2 * tasks.size());
    int asked = 0;
    for (int i = 0; i < tasks.size(); ++i) {
        const std::string task = tasks[i].id.toStdString();
        EXPECT_EQ(views[i][3], tasks[i].bar) << "the click missed " << task << "\n" << run.log();
        if (!tasks[i].dialog.isEmpty()) {
            EXPECT_TRUE(dialogs.value(asked).contains(tasks[i].dialog))
                << task << " opened no " << tasks[i].dialog.toStdString() << ": " << dialogs.value(asked).toStdString();
            ++asked;
        }
        EXPECT_TRUE(seen[2 * i].contains(QLatin1String("Preferences"))) << "Ctrl+K after " << task << ": "
                                                                        << seen[2 * i].toStdString();
        EXPECT_TRUE(seen[2 * i + 1].contains(QLatin1String("Print"))) << "Ctrl+P after " << task << ": "
                                                                      << seen[2 * i + 1].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LiveInputAllTools, ::testing::Range(0, int(kAllToolsRuns.size())));

// The runs choose every task the window can start from All tools, each once.
TEST(LiveInput, TheAllToolsRunsChooseEveryTask)
{
    QStringList chosen;
    for (const auto& tasks : kAllToolsRuns) {
        for (const AllToolsTask& task : tasks)
            chosen << task.id;
    }
    QStringList all = MainWindow::toolTaskIds();
    chosen.sort();
    all.sort();
    EXPECT_EQ(chosen, all);
}

// Pixels of the accent colour inside `area` of `shot`: the colour of focus frames.
int accentPixels(const QImage& shot, const QRect& area)
{
    int count = 0;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            count += std::abs(c.red() - 0x2F) < 40 && std::abs(c.green() - 0xA8) < 40 && std::abs(c.blue() - 0x6B) < 40;
        }
    }
    return count;
}

// F6 walks the panes (All tools, the page, the page panel) and back to the page; at every stop
// the pane with the keys shows it: its area holds more of the accent colour than while another
// pane had them.
TEST(LiveInput, EveryStopOfTheF6CycleShowsTheFocus)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    QTemporaryDir shots;
    QList<QImage> taken;
    QPoint origin;
    const auto nextPane = [&](const Hand& hand) {
        hand.keys({QStringLiteral("F6")});
        // The pane repaints after the key.
        QThread::msleep(400);
        origin = hand.origin();
        taken << hand.shot(shots.filePath(QStringLiteral("stop%1.png").arg(taken.size())));
    };
    const LiveRun run(Fixture::numberedPages(3),
                      {handover(), "focus", handover(), "focus", handover(), "focus"}, {nextPane, nextPane, nextPane});
    ASSERT_EQ(run.output.exitCode, 0) << run.log();
    const QList<QStringList> stops = LiveInput::markerFields(run.output.out, QStringLiteral("FOCUS"));
    ASSERT_EQ(stops.size(), 3) << run.log();
    ASSERT_EQ(taken.size(), 3);
    QStringList classes;
    for (const QStringList& stop : stops)
        classes << stop.value(0);
    EXPECT_EQ(classes.size(), QSet<QString>(classes.begin(), classes.end()).size()) << run.log();
    EXPECT_TRUE(classes.contains(QStringLiteral("DocumentView"))) << run.log();
    for (int k = 0; k < stops.size(); ++k) {
        const QList<QString> n = stops[k].value(2).split(QLatin1Char(','));
        ASSERT_EQ(n.size(), 4) << "no focus after F6 number " << k + 1 << "\n" << run.log();
        const QRect area = QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()).translated(-origin);
        const int focused = accentPixels(taken[k], area);
        for (int j = 0; j < taken.size(); ++j) {
            if (j != k) {
                EXPECT_GT(focused, accentPixels(taken[j], area) + 20)
                    << stops[k].value(0).toStdString() << " shows no focus after F6 number " << k + 1;
            }
        }
    }
}

// Switched from Dark to Light while it shows, the area around the pages turns light at once, in
// the page view and in the page organizer: the screen shows the light canvas there, not the dark
// one, without anything else repainting it.
TEST(LiveInput, TheCanvasTurnsLightAtTheSwitch)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    struct Case {
        const char* where;
        QStringList before;
        QString probe;
    };
    const Case cases[] = {{"page view", {QStringLiteral("zoom.actual")}, QStringLiteral("page:1,-30,300")},
                          {"page organizer", {QStringLiteral("pages.organize")}, QStringLiteral("widget:OrganizeGrid")}};
    for (const Case& c : cases) {
        QTemporaryDir shots;
        QList<QColor> seen;
        const auto look = [&](const Hand& hand) {
            const QImage shot = hand.shot(shots.filePath(QStringLiteral("shot%1.png").arg(seen.size())));
            const QPoint at = hand.point(0) - hand.origin();
            seen << (shot.valid(at) ? shot.pixelColor(at) : QColor());
        };
        QStringList steps = c.before;
        steps << "set:general/theme=dark" << handover({c.probe}) << "set:general/theme=light" << handover({c.probe});
        const LiveRun run(Fixture::numberedPages(2), steps, {look, look});
        ASSERT_EQ(run.output.exitCode, 0) << run.log();
        ASSERT_EQ(seen.size(), 2);
        EXPECT_EQ(seen[0].name().toStdString(), "#3a3e41") << c.where << " before the switch";
        EXPECT_EQ(seen[1].name().toStdString(), "#e3e6e8") << c.where << " after the switch to Light";
    }
}

// The contrast of two colours as people read it: the ratio of their relative luminances (sRGB),
// each plus 0.05, from 1:1 to 21:1.
double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the screen shows of the selected category in a shot of the Preferences dialog: its
// background, and the strongest contrast of a pixel of its text against it (0 when no text was
// found). The category list is the dialog's left strip; its most common colour is the list's
// background, the next one the selection's. In the selection's band the icon comes first, then,
// after a gap, the text.
struct SelectedCategory {
    QColor background;
    double textContrast = 0;
    int textPixels = 0;
};

SelectedCategory selectedCategory(const QImage& shot)
{
    SelectedCategory seen;
    const QRect strip = QRect(0, 0, 220, shot.height()).intersected(shot.rect());
    QHash<QRgb, int> counts;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x)
            ++counts[shot.pixel(x, y)];
    }
    QList<QPair<int, QRgb>> byCount;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        byCount.append({it.value(), it.key()});
    std::sort(byCount.begin(), byCount.end(), std::greater<>());
    if (byCount.size() < 2)
        return seen;
    const QRgb band = byCount[1].second;
    seen.background = QColor(band);
    QRect area;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            if (shot.pixel(x, y) == band)
                area |= QRect(x, y, 1, 1);
        }
    }
    // Columns of the band that hold anything but its background; the first run of them is the icon.
    QList<bool> inked;
    for (int x = area.left(); x <= area.right(); ++x) {
        bool any = false;
        for (int y = area.top(); y <= area.bottom() && !any; ++y)
            any = shot.pixel(x, y) != band;
        inked << any;
    }
    qsizetype x = inked.indexOf(true);
    while (x >= 0 && x < inked.size() && inked[x])
        ++x;
    for (; x >= 0 && x < inked.size(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb pixel = shot.pixel(area.left() + int(x), y);
            if (pixel == band)
                continue;
            ++seen.textPixels;
            seen.textContrast = std::max(seen.textContrast, contrastRatio(QColor(pixel), seen.background));
        }
    }
    return seen;
}

// The selected Preferences category reads as well as body text in both themes, as the screen
// shows it: its anti-aliased text reaches 4.5:1 against the selection's background.
TEST(LiveInput, TheSelectedPreferencesCategoryReadsInBothThemes)
{
    LIVE_INPUT_REQUIRE_TOOLS();
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    for (const char* theme : {"light", "dark"}) {
        QTemporaryDir shots;
        QImage dialog;
        QString title;
        const auto openPreferences = [&](const Hand& hand) {
            hand.keys({QStringLiteral("ctrl+k")});
            // The instrumented build on a loaded machine builds the dialog in well over the usual
            // wait.
            title = hand.waitForActiveWindow(QStringLiteral("Preferences"), 30000);
            // The dialog paints after it is shown, on a loaded machine seconds later: it is shot
            // until its selected category shows text, for 10 s at most.
            QElapsedTimer painted;
            painted.start();
            do {
                QThread::msleep(250);
                dialog = hand.shot(shots.filePath(QStringLiteral("prefs.png")), hand.activeWindow());
            } while (selectedCategory(dialog).textPixels < 30 && painted.elapsed() < 10000);
            hand.keys({QStringLiteral("Escape")});
            hand.waitForActiveWindow(QStringLiteral("Quillmar"));
        };
        const LiveRun run(Fixture::numberedPages(1), {QStringLiteral("set:general/theme=") + QLatin1String(theme), handover()},
                          {openPreferences});
        ASSERT_EQ(run.output.exitCode, 0) << run.log();
        ASSERT_TRUE(title.contains(QLatin1String("Preferences"))) << theme << ": " << title.toStdString();
        ASSERT_FALSE(dialog.isNull()) << theme;
        dialog.save(QStringLiteral(QM_TEST_OUTPUT "/live-preferences-%1.png").arg(QLatin1String(theme)));
        const SelectedCategory seen = selectedCategory(dialog);
        EXPECT_GE(seen.textPixels, 30) << theme << ": no text in the selected category";
        EXPECT_GE(seen.textContrast, 4.5) << theme << ": the selected category's text on " << seen.background.name().toStdString();
    }
}

} // namespace
