#include "DocumentWindowTest.h"
#include "FakeSpeech.h"

#include "DocumentTab.h"
#include "MainWindow.h"
#include "PreferencesDialog.h"
#include "ReadAloud.h"
#include "Settings.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QTabWidget>

#include <gtest/gtest.h>

// Read aloud in the window: its commands and their check mark, its notes, the closing of the tab
// being read, and its settings and voices in the preferences; against a fake speech engine.
namespace {

class ReadAloudWindow : public DocumentWindowTest {
protected:
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        ReadAloud::s_engineFactory = [this](QObject* parent) {
            auto* engine = new FakeSpeech(FakeSpeech::ReadyQueued, parent);
            engine->voiceNames = voiceNames;
            if (parent)
                fake = engine;
            return engine;
        };
    }
    void TearDown() override
    {
        DocumentWindowTest::TearDown();
        ReadAloud::s_engineFactory = {};
    }
    Fixture::Doc twoPages()
    {
        Fixture::Doc doc = Fixture::numberedPages(2);
        doc.pages[0].texts = {{72, 700, QStringLiteral("Words on one"), 12}};
        doc.pages[1].texts = {{72, 700, QStringLiteral("Words on two"), 12}};
        return doc;
    }
    bool activatedChecked() { return window().commandById(QStringLiteral("read.activate"))->isChecked(); }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QStringList voiceNames;
    FakeSpeech* fake = nullptr;
};

} // namespace

// Ctrl+Shift+V with Read Aloud off switches it on and reads the page; the command shows it on,
// and the notes reach the user.
TEST_F(ReadAloudWindow, ReadThisPageSwitchesOnAndChecksTheCommand)
{
    openTab(twoPages());
    MainWindow& w = window();
    EXPECT_FALSE(activatedChecked());
    const std::string out = notes([&] { command("read.page"); });
    EXPECT_TRUE(w.readAloud->isActivated());
    EXPECT_TRUE(activatedChecked());
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->said.size(), 1);
    EXPECT_EQ(out,
              "NOTE<<Read Aloud is on: Ctrl+Shift+V reads this page, Ctrl+Shift+B to the end>>\n"
              "NOTE<<Reading page 1 of 2   \xC2\xB7   Ctrl+Shift+C pause, Ctrl+Shift+E stop>>\n");
    // An empty status shows nothing.
    settle();
    const std::string end = notes([&] {
        fake->finish();
        settle();
    });
    EXPECT_EQ(end, "");
    EXPECT_EQ(w.readAloud->readingPage(), -1);

    // The command switches it off and on again.
    QAction* activate = w.commandById(QStringLiteral("read.activate"));
    activate->trigger();
    EXPECT_FALSE(w.readAloud->isActivated());
    EXPECT_FALSE(activatedChecked());
    command("read.toEnd");
    EXPECT_TRUE(activatedChecked());
    EXPECT_EQ(notes([&] { command("read.pause"); }), "NOTE<<Read Aloud paused   \xC2\xB7   Ctrl+Shift+C resume>>\n");
    EXPECT_EQ(notes([&] { command("read.pause"); }), "NOTE<<Reading page 1 of 2>>\n");
    EXPECT_EQ(notes([&] { command("read.stop"); }), "NOTE<<Read Aloud stopped>>\n");
}

// Closing the tab of the current view stops the reading at once; closing another tab does not,
// and the reading of a view that has gone ends at its next page.
TEST_F(ReadAloudWindow, ClosingTabs)
{
    MainWindow& w = window();
    openTab(twoPages());
    command("read.toEnd");
    EXPECT_EQ(notes([&] { w.closeTab(w.tabs->currentIndex()); }), "NOTE<<Read Aloud stopped>>\n");
    EXPECT_EQ(w.readAloud->readingPage(), -1);
    settle();

    DocumentTab* first = openTab(twoPages());
    command("read.toEnd");
    openTab(twoPages());
    EXPECT_EQ(notes([&] { w.closeTab(w.tabs->indexOf(first)); }), "");
    EXPECT_EQ(w.readAloud->readingPage(), 0);
    fake->finish();
    settle();
    EXPECT_EQ(w.readAloud->readingPage(), -1);
    EXPECT_EQ(fake->said.size(), 2);
}

// Applying the preferences hands a changed rate and volume to the engine.
TEST_F(ReadAloudWindow, AppliedPreferencesReachTheEngine)
{
    MainWindow& w = window();
    w.readAloud->setActivated(true);
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->rate, 0.0);
    writeSetting(Settings::kRate, 5);
    writeSetting(Settings::kVolume, 40);
    w.applyPreferences();
    EXPECT_EQ(fake->rate, 0.5);
    EXPECT_EQ(fake->volume, 0.4);
}

// The Reading page offers the default voice, then the voices of the engine in use.
TEST_F(ReadAloudWindow, ThePreferencesOfferTheEnginesVoices)
{
    voiceNames = {"slt", "rms", "slt"};
    MainWindow& w = window();
    QStringList offered;
    QString page;
    answerNextModal([&](QWidget* dialog) {
        auto* preferences = qobject_cast<PreferencesDialog*>(dialog);
        ASSERT_TRUE(preferences);
        for (int i = 0; i < preferences->voiceBox->count(); ++i)
            offered << preferences->voiceBox->itemText(i);
        page = preferences->categories->currentItem()->text();
        preferences->reject();
    });
    w.showPreferences(QStringLiteral("Reading"));
    EXPECT_EQ(page, QStringLiteral("Reading"));
    EXPECT_EQ(offered, (QStringList{"Linux default voice", "slt", "rms", "slt"}));
    EXPECT_TRUE(PreferencesDialog::categoryShown(PreferencesDialog::ReadingPage));
}
