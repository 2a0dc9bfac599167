#include "FakeSpeech.h"

#include "DocumentView.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "ReadAloud.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>

// Reading a page view aloud: from page to page, pause, resume and stop, the settings and the
// failures of the speech engine, against a fake engine; once against the system's speech.
namespace {

std::string stopReportName(const testing::TestParamInfo<FakeSpeech::StopReport>& info)
{
    static const char* const names[] = {"ReadyQueued", "ReadyInside", "NoReady"};
    return names[info.param];
}

// `texts` one page each; an empty text leaves the page without any.
Fixture::Doc pagesWithText(const QStringList& texts)
{
    Fixture::Doc doc;
    for (const QString& text : texts) {
        Fixture::Page page;
        if (!text.isEmpty())
            page.texts.append({72, 700, text, 12});
        doc.pages.append(page);
    }
    return doc;
}

// Set by a probe engine as it goes, on the fetch's thread.
std::atomic<bool> probeGone = false;

const QString kOn = QStringLiteral("Read Aloud is on: Ctrl+Shift+V reads this page, Ctrl+Shift+B to the end");
const QString kStopped = QStringLiteral("Read Aloud stopped");

QString reading(const QString& label, int count, bool toEnd)
{
    return QStringLiteral("Reading page %1 of %2%3   ·   Ctrl+Shift+C pause, Ctrl+Shift+E stop")
        .arg(label)
        .arg(count)
        .arg(toEnd ? QStringLiteral(" to the end") : QString());
}

QString spoken(const QString& text)
{
    return text.simplified();
}

class ReadAloudTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && settingsDir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        ReadAloud::s_engineFactory = [this](QObject* parent) {
            auto* engine = new FakeSpeech(stopReport, parent);
            engine->current = startState;
            engine->error = startError;
            engine->voiceNames = voiceNames;
            engine->failAfterSay = failAfterSay;
            if (parent)
                fake = engine;
            return engine;
        };
        DocumentView::s_useLabels = true;
    }
    void TearDown() override
    {
        r.reset();
        delete view;
        if (info.id)
            engine.close(info.id);
        ReadAloud::s_engineFactory = {};
    }

    // Opens the document in a page view, and makes the reader with every status text recorded.
    void open(const Fixture::Doc& doc)
    {
        const QString path = dir.filePath(QStringLiteral("read.pdf"));
        QString error;
        ASSERT_TRUE(Fixture::write(doc, path, &error)) << error.toStdString();
        info = engine.open(path, QByteArray());
        ASSERT_NE(info.id, 0) << info.error.toStdString();
        window.resize(800, 900);
        view = new DocumentView(&engine, info, &window);
        view->resize(800, 900);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        makeReader();
    }
    void makeReader()
    {
        r = std::make_unique<ReadAloud>();
        QObject::connect(r.get(), &ReadAloud::status, r.get(), [this](const QString& text) { statuses << text; });
        QObject::connect(r.get(), &ReadAloud::stateChanged, r.get(), [this] { ++changes; });
    }
    // Delivers what the engine reported through the event loop.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The page being spoken has been spoken.
    void finishSpeech()
    {
        settle();
        ASSERT_TRUE(fake);
        fake->finish();
        settle();
    }

    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    PdfEngine engine;
    DocInfo info;
    QWidget window;
    DocumentView* view = nullptr;
    std::unique_ptr<ReadAloud> r;

    FakeSpeech::StopReport stopReport = FakeSpeech::ReadyQueued;
    SpeechEngine::State startState = SpeechEngine::Ready;
    QString startError;
    QStringList voiceNames;
    bool failAfterSay = false;
    FakeSpeech* fake = nullptr;
    QStringList statuses;
    int changes = 0;
};

// Every reading test runs with each way an engine reports a stop.
class ReadAloudReading : public ReadAloudTest, public testing::WithParamInterface<FakeSpeech::StopReport> {
protected:
    void SetUp() override
    {
        ReadAloudTest::SetUp();
        stopReport = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(StopReports, ReadAloudReading,
                         testing::Values(FakeSpeech::ReadyQueued, FakeSpeech::ReadyInside, FakeSpeech::NoReady),
                         stopReportName);

// Reading while off switches Read Aloud on and reads the current page; when it is spoken the
// note clears and Read Aloud stays on.
TEST_P(ReadAloudReading, ReadingThisPageSwitchesReadAloudOn)
{
    open(pagesWithText({"First page words", "Second page words", "Third page words"}));
    r->readPage(view, false);
    EXPECT_TRUE(r->isActivated());
    ASSERT_TRUE(fake);
    ASSERT_EQ(fake->said.size(), 1);
    EXPECT_EQ(spoken(fake->said.value(0)), QStringLiteral("First page words"));
    EXPECT_EQ(statuses, (QStringList{kOn, reading("1", 3, false)}));
    EXPECT_EQ(r->readingPage(), 0);
    EXPECT_TRUE(r->speaking());

    finishSpeech();
    EXPECT_EQ(r->readingPage(), -1);
    EXPECT_EQ(statuses.last(), QString());
    EXPECT_EQ(fake->said.size(), 1);
    EXPECT_TRUE(r->isActivated());
    r->readPage(nullptr, true);
    EXPECT_EQ(fake->said.size(), 1);
}

// To the end of a document whose page 2 has no text: pages 1 and 3 are spoken, page 2 shows its
// note in turn, then the note clears.
TEST_P(ReadAloudReading, ReadingToTheEndSkipsAPageWithoutText)
{
    open(pagesWithText({"Alpha words", QString(), "Gamma words"}));
    r->readPage(view, true);
    ASSERT_TRUE(fake);
    ASSERT_EQ(fake->said.size(), 1);
    EXPECT_EQ(spoken(fake->said.value(0)), QStringLiteral("Alpha words"));
    finishSpeech();
    ASSERT_EQ(fake->said.size(), 2);
    EXPECT_EQ(spoken(fake->said.value(1)), QStringLiteral("Gamma words"));
    EXPECT_EQ(r->readingPage(), 2);
    EXPECT_EQ(view->currentPage(), 2);
    EXPECT_EQ(statuses.mid(1), (QStringList{reading("1", 3, true), reading("2", 3, true), reading("3", 3, true)}));
    finishSpeech();
    EXPECT_EQ(r->readingPage(), -1);
    EXPECT_EQ(statuses.last(), QString());
    EXPECT_EQ(fake->said.size(), 2);
}

// Reading again while a page is spoken starts it over; the end of the cut-off speech does not
// move on. Started over to the end, the next page's own end still moves on.
TEST_P(ReadAloudReading, ReadingAgainStartsThePageOverWithoutAdvancing)
{
    open(pagesWithText({"One words", "Two words", "Three words"}));
    r->readPage(view, true);
    r->readPage(view, false);
    settle();
    ASSERT_TRUE(fake);
    ASSERT_EQ(fake->said.size(), 2);
    EXPECT_EQ(spoken(fake->said.value(1)), QStringLiteral("One words"));
    EXPECT_EQ(r->readingPage(), 0);
    EXPECT_EQ(statuses.mid(statuses.size() - 2), (QStringList{kStopped, reading("1", 3, false)}));
    finishSpeech();
    EXPECT_EQ(r->readingPage(), -1);
    EXPECT_EQ(fake->said.size(), 2);

    r->readPage(view, true);
    r->readPage(view, true);
    settle();
    EXPECT_EQ(fake->said.size(), 4);
    EXPECT_EQ(r->readingPage(), 0);
    finishSpeech();
    ASSERT_EQ(fake->said.size(), 5);
    EXPECT_EQ(spoken(fake->said.value(4)), QStringLiteral("Two words"));
    EXPECT_EQ(r->readingPage(), 1);
    finishSpeech();
    EXPECT_EQ(r->readingPage(), 2);
    finishSpeech();
    EXPECT_EQ(r->readingPage(), -1);
    EXPECT_EQ(statuses.last(), QString());
    EXPECT_EQ(fake->said.size(), 6);
}

// Stopping and reading anew: the next page's end is never taken for the end of the stopped
// speech, however the engine reported the stop.
TEST_P(ReadAloudReading, AStopLeavesNoReadyToSwallow)
{
    open(pagesWithText({"One words", "Two words"}));
    r->readPage(view, true);
    r->stop();
    settle();
    r->readPage(view, true);
    finishSpeech();
    EXPECT_EQ(r->readingPage(), 1);
    ASSERT_EQ(fake->said.size(), 3);
    EXPECT_EQ(spoken(fake->said.value(2)), QStringLiteral("Two words"));
}

// Pause and resume say so in their own words; Stop says so only while something is read;
// switching off stops first.
TEST_P(ReadAloudReading, PauseResumeAndStopTexts)
{
    open(pagesWithText({"Words to read", "More words"}));
    r->stop();
    r->pauseOrResume();
    EXPECT_TRUE(statuses.isEmpty());
    r->setActivated(true);
    r->setActivated(true);
    EXPECT_EQ(statuses, QStringList{kOn});
    r->stop();
    r->pauseOrResume();
    EXPECT_EQ(statuses, QStringList{kOn});

    r->readPage(view, false);
    r->pauseOrResume();
    EXPECT_EQ(statuses.last(), QStringLiteral("Read Aloud paused   ·   Ctrl+Shift+C resume"));
    EXPECT_TRUE(r->isPaused());
    EXPECT_EQ(fake->current, SpeechEngine::Paused);
    EXPECT_TRUE(r->speaking());
    r->pauseOrResume();
    EXPECT_EQ(statuses.last(), QStringLiteral("Reading page 1 of 2"));
    EXPECT_EQ(fake->current, SpeechEngine::Speaking);
    r->pauseOrResume();
    r->stop();
    EXPECT_EQ(statuses.last(), kStopped);
    EXPECT_EQ(r->readingPage(), -1);
    settle();
    const qsizetype said = statuses.size();
    r->stop();
    settle();
    EXPECT_EQ(statuses.size(), said);

    r->readPage(view, false);
    r->setActivated(false);
    EXPECT_FALSE(r->isActivated());
    EXPECT_EQ(statuses.mid(statuses.size() - 2), (QStringList{kStopped, "Read Aloud is off"}));
    settle();
    EXPECT_EQ(r->readingPage(), -1);
}

// A page without text, read alone, says so; Stop then still reports the reading as stopped.
TEST_P(ReadAloudReading, APageWithoutTextSaysSo)
{
    open(pagesWithText({QString(), "Words"}));
    r->readPage(view, false);
    EXPECT_TRUE(fake->said.isEmpty());
    EXPECT_EQ(statuses.last(), QStringLiteral("Page 1 has no text to read"));
    EXPECT_EQ(r->readingPage(), 0);
    r->stop();
    EXPECT_EQ(statuses.last(), kStopped);
}

// With page labels on, the notes name pages by their labels; off, by their numbers.
TEST_P(ReadAloudReading, NotesNamePagesByTheirLabels)
{
    Fixture::Doc doc = pagesWithText({"Roman one", "Roman two", "Roman three"});
    doc.pageLabels = "<< /Nums [0 << /S /r >>] >>";
    open(doc);
    r->readPage(view, true);
    finishSpeech();
    EXPECT_EQ(statuses.mid(1), (QStringList{reading("i", 3, true), reading("ii", 3, true)}));
    r->pauseOrResume();
    r->pauseOrResume();
    EXPECT_EQ(statuses.last(), QStringLiteral("Reading page ii of 3"));
    EXPECT_EQ(r->readingPage(), 1);

    DocumentView::s_useLabels = false;
    r->readPage(view, false);
    EXPECT_EQ(statuses.last(), reading("2", 3, false));
}

// A view that goes away while it is read ends the reading at its next page.
TEST_P(ReadAloudReading, AViewGoneEndsTheReadingAtTheNextPage)
{
    open(pagesWithText({"Some words", "Other words"}));
    r->readPage(view, true);
    delete view;
    view = nullptr;
    EXPECT_EQ(r->readingPage(), 0);
    r->pauseOrResume();
    r->pauseOrResume();
    EXPECT_EQ(statuses.last(), QStringLiteral("Reading page  of 0"));
    finishSpeech();
    EXPECT_EQ(r->readingPage(), -1);
    EXPECT_EQ(statuses.last(), QString());
    EXPECT_EQ(fake->said.size(), 1);
}

// An engine that fails while a page is spoken ends the reading with the reason, instead of
// leaving the page "being read"; Read Aloud stays on.
TEST_P(ReadAloudReading, AnEngineFailingAfterSayEndsTheReading)
{
    failAfterSay = true;
    open(pagesWithText({"Some words", "Other words", "Last words"}));
    r->readPage(view, true);
    settle();
    EXPECT_EQ(r->readingPage(), -1);
    EXPECT_EQ(statuses.last(),
              QStringLiteral("Read Aloud can't start: Linux reported no working voice (No audio device available)"));
    EXPECT_TRUE(r->isActivated());
    EXPECT_FALSE(r->speaking());
    r->stop();
    EXPECT_NE(statuses.last(), kStopped);
    EXPECT_EQ(fake->said.size(), 1);
}

} // namespace

// An engine in Error from the start: the reason, nothing read, Read Aloud stays on.
TEST_F(ReadAloudTest, AnEngineInErrorCannotStart)
{
    startState = SpeechEngine::Error;
    startError = QStringLiteral("Connection to speech-dispatcher failed");
    open(pagesWithText({"Some words"}));
    r->readPage(view, false);
    EXPECT_EQ(statuses.last(),
              QStringLiteral("Read Aloud can't start: Linux reported no working voice (Connection to speech-dispatcher "
                             "failed)"));
    EXPECT_TRUE(fake->said.isEmpty());
    EXPECT_EQ(r->readingPage(), -1);
    EXPECT_TRUE(r->isActivated());
}

// Rate and volume are clamped and scaled; of equal voice names the last wins; an unknown name
// keeps the engine's voice. No engine exists before the first activation.
TEST_F(ReadAloudTest, SettingsReachTheEngine)
{
    voiceNames = {"slt", "kal", "slt", "awb"};
    makeReader();
    EXPECT_EQ(r->engine(), nullptr);
    EXPECT_EQ(r->voices(), voiceNames);
    EXPECT_EQ(r->engine(), nullptr);
    r->applySettings();
    r->setActivated(true);
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->volume, 0.8);
    EXPECT_EQ(fake->rate, 0.0);
    EXPECT_EQ(fake->voice, -1);

    writeSetting(Settings::kRate, 15);
    writeSetting(Settings::kVolume, -5);
    writeSetting(Settings::kVoice, QStringLiteral("slt"));
    r->applySettings();
    EXPECT_EQ(fake->rate, 1.0);
    EXPECT_EQ(fake->volume, 0.0);
    EXPECT_EQ(fake->voice, 2);

    writeSetting(Settings::kRate, -4);
    writeSetting(Settings::kVolume, 130);
    writeSetting(Settings::kVoice, QStringLiteral("nobody"));
    fake->voice = -1;
    r->applySettings();
    EXPECT_DOUBLE_EQ(fake->rate, -0.4);
    EXPECT_EQ(fake->volume, 1.0);
    EXPECT_EQ(fake->voice, -1);
    writeSetting(Settings::kRate, -30);
    r->applySettings();
    EXPECT_EQ(fake->rate, -1.0);
}

// The reader going while a voice fetch still runs waits for it: the fetch holds the speech
// plug-in, which the program's exit takes apart next. The probe here takes its time to go, as the
// system's does while it leaves the speech service.
TEST_F(ReadAloudTest, AVoiceFetchEndsBeforeTheReaderGoes)
{
    struct SlowProbe : FakeSpeech {
        using FakeSpeech::FakeSpeech;
        ~SlowProbe() override
        {
            QThread::msleep(300);
            probeGone = true;
        }
    };
    probeGone = false;
    ReadAloud::s_engineFactory = [](QObject* parent) { return new SlowProbe(FakeSpeech::NoReady, parent); };
    makeReader();
    r->fetchVoices();
    r.reset();
    EXPECT_TRUE(probeGone);
}

// Reading a long scanned document (no text on any page) to the end passes every page in a loop
// and ends with an empty note.
TEST_F(ReadAloudTest, ALongDocumentWithoutTextEnds)
{
    Fixture::Doc doc;
    doc.pages.resize(5000);
    doc.compress = true;
    open(doc);
    r->readPage(view, true);
    EXPECT_EQ(r->readingPage(), -1);
    ASSERT_EQ(statuses.size(), 1 + 5000 + 1);
    EXPECT_EQ(statuses.value(5000), reading("5000", 5000, true));
    EXPECT_EQ(statuses.last(), QString());
    EXPECT_TRUE(fake->said.isEmpty());
}

// The system's speech: reading a page reaches Speaking, is spoken, or gives the reason it can't
// start, within 5 s; it never stays "Reading…" for good.
TEST_F(ReadAloudTest, TheSystemEngineSpeaksOrSaysWhyNot)
{
    ReadAloud::s_engineFactory = {};
    open(pagesWithText({"Hello"}));
    const QStringList voices = r->voices();
    QElapsedTimer clock;
    clock.start();
    r->readPage(view, false);
    const QString cantStart = QStringLiteral("Read Aloud can't start: Linux reported no working voice (");
    auto settled = [&] {
        return r->speaking() || r->readingPage() < 0 || statuses.last().startsWith(cantStart);
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, 5000)) << statuses.join(QLatin1Char('\n')).toStdString();
    std::cout << "[ info ] " << voices.size() << " voices; after " << clock.elapsed()
              << " ms: " << statuses.last().toStdString() << std::endl;
    r->stop();
}
