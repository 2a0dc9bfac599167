#include "WindowTestSupport.h"

#include "Legal.h"
#include "MainWindow.h"
#include "PreferencesDialog.h"
#include "Settings.h"
#include "Update.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <functional>

// The window's side of update checks, driven by a stand-in checker: when checks run, what the
// user is told, when a newer version is not offered again, and that overlapping requests give
// one question and one download.
namespace {

// A checker that answers when the test says so, or at once through `onCheck`.
class StandInChecker : public Update::Checker {
public:
    explicit StandInChecker(QObject* parent)
        : Checker(parent)
    {
    }
    void check() override
    {
        ++checks;
        if (onCheck)
            onCheck(this);
    }
    void download(const Update::Release& release) override
    {
        ++downloads;
        if (onDownload)
            onDownload(this, release);
    }
    // As a release build: a feed to check, unless the test takes it away.
    bool hasFeed() const override { return feed; }
    bool feed = true;
    int checks = 0;
    int downloads = 0;
    std::function<void(StandInChecker*)> onCheck;
    std::function<void(StandInChecker*, const Update::Release&)> onDownload;
};

Update::Release release(const QString& version, const QString& notes = QStringLiteral("Fixes."))
{
    Update::Release r;
    r.version = version;
    r.notes = notes;
    r.installer = QStringLiteral("quillmar-%1.zip").arg(version);
    return r;
}

QString utcAgo(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate);
}

// Counts the modal dialogs that show while it lives and closes each with Escape.
class ModalCounter {
public:
    ModalCounter()
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == m_last)
                return;
            m_last = modal;
            ++count;
            texts << (qobject_cast<QMessageBox*>(modal) ? qobject_cast<QMessageBox*>(modal)->text() : QString());
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        });
        m_poll.start();
    }
    int count = 0;
    QStringList texts;

private:
    QTimer m_poll;
    QPointer<QWidget> m_last;
};

class UpdatePrompts : public WindowTest {
protected:
    // The window with a stand-in in place of its checker.
    StandInChecker& standIn()
    {
        MainWindow& w = window();
        if (!m_standIn) {
            delete w.updater;
            m_standIn = new StandInChecker(&w);
            w.updater = m_standIn;
            w.statusBar()->clearMessage();
            QObject::connect(w.statusBar(), &QStatusBar::messageChanged, w.statusBar(), [this](const QString& text) {
                if (!text.isEmpty())
                    notes << text;
            });
        }
        return *m_standIn;
    }
    // Runs the stand-in's `onCheck` for the next check with a newer release, and answers its
    // question with `button`; the question's text goes to *text.
    void askAndAnswer(bool quiet, QMessageBox::StandardButton button, QString* text = nullptr)
    {
        InteractiveScope interactive;
        StandInChecker& c = standIn();
        c.onCheck = [](StandInChecker* self) { emit self->checked(true, release(QStringLiteral("0.9.11"))); };
        QString title;
        answerNextBox(button, text, &title);
        window().checkForUpdates(quiet, 0);
        EXPECT_EQ(title, QStringLiteral("Update available"));
    }
    QStringList notes;

private:
    StandInChecker* m_standIn = nullptr;
};

// Takes the URLs the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

void fire(QTimer* timer)
{
    ASSERT_NE(timer, nullptr);
    QMetaObject::invokeMethod(timer, "timeout");
}

TEST_F(UpdatePrompts, CommandAndCheckNowRunTheAskedCheck)
{
    StandInChecker& c = standIn();
    MainWindow& w = window();
    QAction* command = w.commandById(QStringLiteral("help.update"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), QStringLiteral("Check for updates…"));
    EXPECT_EQ(command->menuRole(), QAction::ApplicationSpecificRole);
    {
        InteractiveScope interactive;
        c.onCheck = [](StandInChecker* self) { emit self->checked(false, release(QLatin1String(Update::kThisVersion))); };
        QString text;
        QString title;
        answerNextBox(QMessageBox::Ok, &text, &title);
        command->trigger();
        EXPECT_EQ(c.checks, 1);
        EXPECT_EQ(title, QStringLiteral("Check for updates"));
        EXPECT_EQ(text, QStringLiteral("You're up to date. Quillmar %1 is the newest version.").arg(appVersionText()));
    }

    // "Check now" in the Updater page: the check is still running when the dialog closes, and
    // its answer is then the asked one.
    c.onCheck = nullptr;
    answerNextModal([](QWidget* dialog) {
        QPushButton* checkNow = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("Check now"))
                checkNow = button;
        }
        ASSERT_NE(checkNow, nullptr);
        EXPECT_TRUE(checkNow->isVisible());
        checkNow->click();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    w.showPreferences(QStringLiteral("Updater"));
    EXPECT_EQ(c.checks, 2);
    InteractiveScope interactive;
    QString text;
    answerNextBox(QMessageBox::Ok, &text);
    emit c.failed(QStringLiteral("Couldn't reach the update server."));
    EXPECT_EQ(text, QStringLiteral("Couldn't reach the update server."));
}

// A build that names no update feed never checks: not at start, not daily; asked to, it says why,
// and Preferences says so beside a setting it no longer offers.
TEST_F(UpdatePrompts, NoFeedNoCheck)
{
    StandInChecker& c = standIn();
    MainWindow& w = window();
    w.testAllowStartupCheck = true;
    writeSetting(Settings::kCheckUpdates, true);
    Update::setTestOverrides(QUrl(), QByteArray());   // the built-in feed, which this build leaves empty
    const auto restore = qScopeGuard([] { Update::useTestEnvironment(); });
    ASSERT_FALSE(Update::feedConfigured());
    ASSERT_FALSE(Update::Checker(nullptr).hasFeed());
    c.feed = false;
    w.startupUpdateCheck();
    EXPECT_EQ(w.updateDailyTimer, nullptr);
    EXPECT_EQ(w.updateStartTimer, nullptr);
    w.checkForUpdates(false, 0);
    QTest::qWait(20);
    EXPECT_EQ(c.checks, 0);
    EXPECT_EQ(notes, QStringList{QStringLiteral("This build of Quillmar has no update feed, so it can't check for updates.")});
    PreferencesDialog preferences({}, nullptr);
    EXPECT_FALSE(preferences.checkUpdates->isEnabled());
    bool said = false;
    for (const QLabel* label : preferences.findChildren<QLabel*>())
        said = said || label->text() == QStringLiteral("This build of Quillmar has no update feed, so it never checks for updates.");
    EXPECT_TRUE(said);
}

// The start-up check: the setting, the daily timer, the last check's age and the delay.
TEST_F(UpdatePrompts, StartupCheckFollowsSettingAndLastCheck)
{
    StandInChecker& c = standIn();
    MainWindow& w = window();
    // In test mode nothing happens until a scripted run allows it.
    w.startupUpdateCheck();
    EXPECT_EQ(w.updateDailyTimer, nullptr);
    w.testAllowStartupCheck = true;

    writeSetting(Settings::kCheckUpdates, false);
    w.startupUpdateCheck();
    EXPECT_EQ(w.updateDailyTimer, nullptr);
    EXPECT_EQ(w.updateStartTimer, nullptr);
    QTest::qWait(20);
    EXPECT_EQ(c.checks, 0);

    writeSetting(Settings::kCheckUpdates, true);
    struct Case {
        const char* name;
        QString last;
        bool checks;
        QString note;
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Case cases[] = {
        {"never", QString(), true, "Update check at start: checking"},
        {"59 minutes ago", utcAgo(59 * 60), false, "Update check at start: skipped (checked 59 minutes ago)"},
        {"60 minutes ago", utcAgo(60 * 60), true, "Update check at start: checking"},
        {"in the future", now.addSecs(600).toString(Qt::ISODate), true, "Update check at start: checking"},
        {"unreadable", QStringLiteral("yesterday"), true, "Update check at start: checking"},
    };
    QTimer* daily = nullptr;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        writeSetting(Settings::kLastUpdateCheck, row.last);
        notes.clear();
        const int before = c.checks;
        w.startupUpdateCheck();
        // One daily timer, made by the first start-up check that got past the setting.
        ASSERT_NE(w.updateDailyTimer, nullptr);
        if (!daily)
            daily = w.updateDailyTimer;
        EXPECT_EQ(w.updateDailyTimer, daily);
        EXPECT_EQ(w.findChildren<QTimer*>(QStringLiteral("UpdateDailyTimer")).size(), 1);
        EXPECT_EQ(daily->interval(), 86400000);
        EXPECT_TRUE(daily->isActive());
        EXPECT_FALSE(daily->isSingleShot());
        EXPECT_EQ(notes, QStringList{row.note});
        if (row.checks) {
            ASSERT_NE(w.updateStartTimer, nullptr);
            EXPECT_EQ(w.updateStartTimer->interval(), 0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return c.checks == before + 1; }));
            // The stand-in never answers: the check is finished by hand.
            emit c.checked(false, Update::Release());
        } else {
            EXPECT_TRUE(!w.updateStartTimer || !w.updateStartTimer->isActive());
            QTest::qWait(20);
            EXPECT_EQ(c.checks, before);
        }
    }

    // Outside test mode the check waits five seconds.
    {
        InteractiveScope interactive;
        writeSetting(Settings::kLastUpdateCheck, QString());
        w.startupUpdateCheck();
        EXPECT_EQ(w.updateStartTimer->interval(), 5000);
        EXPECT_TRUE(w.updateStartTimer->isActive());
        w.updateStartTimer->stop();
    }

    // Each tick of the daily timer checks quietly, only while the setting is on.
    const int before = c.checks;
    writeSetting(Settings::kCheckUpdates, false);
    fire(daily);
    EXPECT_EQ(c.checks, before);
    writeSetting(Settings::kCheckUpdates, true);
    c.onCheck = [](StandInChecker* self) { emit self->failed(QStringLiteral("down")); };
    notes.clear();
    fire(daily);
    EXPECT_EQ(c.checks, before + 1);
    EXPECT_EQ(notes, QStringList{"Update check failed (quiet): down"});

    // With the setting off the command still checks.
    writeSetting(Settings::kCheckUpdates, false);
    w.commandById(QStringLiteral("help.update"))->trigger();
    EXPECT_EQ(c.checks, before + 2);
}

// A quiet failure is tried again after 1, 5 and 30 minutes, four tries in all; an asked one is
// told and not retried. Outside test mode a quiet failure shows nothing.
TEST_F(UpdatePrompts, FailuresRetryOnlyWhenQuiet)
{
    StandInChecker& c = standIn();
    MainWindow& w = window();
    c.onCheck = [](StandInChecker* self) { emit self->failed(QStringLiteral("Couldn't reach the update server.")); };
    InteractiveScope interactive;
    writeSetting(Settings::kLastUpdateCheck, QStringLiteral("2026-01-01T00:00:00Z"));
    {
        ModalCounter boxes;
        w.checkForUpdates(true, 0);
        EXPECT_EQ(c.checks, 1);
        for (int delay : {60000, 300000, 1800000}) {
            SCOPED_TRACE(delay);
            ASSERT_NE(w.updateRetryTimer, nullptr);
            EXPECT_TRUE(w.updateRetryTimer->isActive());
            EXPECT_TRUE(w.updateRetryTimer->isSingleShot());
            EXPECT_EQ(w.updateRetryTimer->interval(), delay);
            // As when it times out: a single-shot timer stops, then runs its handler.
            w.updateRetryTimer->stop();
            fire(w.updateRetryTimer);
        }
        EXPECT_EQ(c.checks, 4);
        EXPECT_FALSE(w.updateRetryTimer->isActive());
        QTest::qWait(50);
        EXPECT_EQ(boxes.count, 0);
    }
    // A failed check leaves the last check's time alone.
    EXPECT_EQ(readSetting(Settings::kLastUpdateCheck).toString(), QStringLiteral("2026-01-01T00:00:00Z"));

    QString text;
    QString title;
    answerNextBox(QMessageBox::Ok, &text, &title);
    w.checkForUpdates(false, 0);
    EXPECT_EQ(title, QStringLiteral("Check for updates"));
    EXPECT_EQ(text, QStringLiteral("Couldn't reach the update server."));
    EXPECT_FALSE(w.updateRetryTimer->isActive());

    // A retry still waiting ends when a check goes through.
    w.checkForUpdates(true, 0);
    EXPECT_TRUE(w.updateRetryTimer->isActive());
    c.onCheck = [](StandInChecker* self) { emit self->checked(false, Update::Release()); };
    w.checkForUpdates(true, 0);
    EXPECT_FALSE(w.updateRetryTimer->isActive());
}

// Every success writes the last check's time; "up to date" is told only when asked.
TEST_F(UpdatePrompts, SuccessWritesTheTimeAndUpToDateIsToldWhenAsked)
{
    StandInChecker& c = standIn();
    MainWindow& w = window();
    c.onCheck = [](StandInChecker* self) { emit self->checked(false, release(QStringLiteral("0.9.9"))); };
    InteractiveScope interactive;
    ModalCounter boxes;
    writeSetting(Settings::kLastUpdateCheck, QString());
    w.checkForUpdates(true, 0);
    const QDateTime written = QDateTime::fromString(readSetting(Settings::kLastUpdateCheck).toString(), Qt::ISODate);
    ASSERT_TRUE(written.isValid());
    EXPECT_LE(std::abs(written.secsTo(QDateTime::currentDateTimeUtc())), 5);
    EXPECT_EQ(written.timeSpec(), Qt::UTC);
    QTest::qWait(50);
    EXPECT_EQ(boxes.count, 0);

    writeSetting(Settings::kLastUpdateCheck, QString());
    w.checkForUpdates(false, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.count == 1; }));
    EXPECT_EQ(boxes.texts.value(0),
              QStringLiteral("You're up to date. Quillmar %1 is the newest version.").arg(appVersionText()));
    EXPECT_FALSE(readSetting(Settings::kLastUpdateCheck).toString().isEmpty());
}

// A quiet check stays silent about a version declined less than a day ago; an asked one always
// asks. A declined time more than a day ahead is a clock that was wrong and hides nothing.
TEST_F(UpdatePrompts, DeclinedVersionIsNotOfferedAgainWithinADay)
{
    StandInChecker& c = standIn();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* name;
        QString declined;
        bool quiet;
        bool asks;
    };
    const Case cases[] = {
        {"23 hours ago", "0.9.11|" + utcAgo(23 * 3600), true, false},
        {"25 hours ago", "0.9.11|" + utcAgo(25 * 3600), true, true},
        {"an older version", "0.9.10|" + utcAgo(600), true, true},
        {"an hour ahead", "0.9.11|" + now.addSecs(3600).toString(Qt::ISODate), true, false},
        {"two days ahead", "0.9.11|" + now.addSecs(2 * 86400).toString(Qt::ISODate), true, true},
        {"no time", QStringLiteral("0.9.11"), true, true},
        {"asked, 23 hours ago", "0.9.11|" + utcAgo(23 * 3600), false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        writeSetting(Settings::kDeclinedUpdate, row.declined);
        InteractiveScope interactive;
        ModalCounter boxes;
        c.onCheck = [](StandInChecker* self) { emit self->checked(true, release(QStringLiteral("0.9.11"))); };
        window().checkForUpdates(row.quiet, 0);
        QTest::qWait(30);
        EXPECT_EQ(boxes.count, row.asks ? 1 : 0);
        EXPECT_EQ(c.downloads, 0);
    }
}

// No, or closing the box, records the declined version; Yes records nothing and downloads.
TEST_F(UpdatePrompts, AnswersToTheQuestion)
{
    StandInChecker& c = standIn();
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "No");
        writeSetting(Settings::kDeclinedUpdate, QString());
        QString text;
        if (close) {
            InteractiveScope interactive;
            c.onCheck = [](StandInChecker* self) { emit self->checked(true, release(QStringLiteral("0.9.11"))); };
            answerNextModal([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
            window().checkForUpdates(true, 0);
        } else {
            askAndAnswer(true, QMessageBox::No, &text);
            EXPECT_EQ(text, QStringLiteral("Quillmar 0.9.11 is available (you have %1).\n\nFixes.\n\nDownload it now? "
                                           "Quillmar checks it against the signed release and shows you where it is.")
                                .arg(appVersionText()));
        }
        const QStringList record = readSetting(Settings::kDeclinedUpdate).toString().split(QLatin1Char('|'));
        ASSERT_EQ(record.size(), 2);
        EXPECT_EQ(record.at(0), QStringLiteral("0.9.11"));
        const QDateTime when = QDateTime::fromString(record.at(1), Qt::ISODate);
        EXPECT_LE(std::abs(when.secsTo(QDateTime::currentDateTimeUtc())), 5);
    }
    EXPECT_EQ(c.downloads, 0);

    writeSetting(Settings::kDeclinedUpdate, QString());
    askAndAnswer(false, QMessageBox::Yes);
    EXPECT_EQ(c.downloads, 1);
    EXPECT_TRUE(readSetting(Settings::kDeclinedUpdate).toString().isEmpty());
}

// The notes are cut to their first 600 UTF-16 units, never inside a character.
TEST_F(UpdatePrompts, NotesAreCutAtACharacterBoundary)
{
    StandInChecker& c = standIn();
    const QString face = QString::fromUtf8("\xF0\x9F\x99\x82");   // two UTF-16 units
    struct Case {
        const char* name;
        QString notes;
        QString shown;
    };
    const Case cases[] = {
        {"600", QString(600, QLatin1Char('a')), QString(600, QLatin1Char('a'))},
        {"601", QString(600, QLatin1Char('a')) + QLatin1Char('b'), QString(600, QLatin1Char('a'))},
        {"pair across 600", QString(599, QLatin1Char('a')) + face + QLatin1Char('c'), QString(599, QLatin1Char('a'))},
        {"pair before 600", QString(598, QLatin1Char('a')) + face + QLatin1Char('c'), QString(598, QLatin1Char('a')) + face},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        InteractiveScope interactive;
        const QString notes = row.notes;
        c.onCheck = [notes](StandInChecker* self) { emit self->checked(true, release(QStringLiteral("0.9.11"), notes)); };
        QString text;
        answerNextBox(QMessageBox::No, &text);
        window().checkForUpdates(false, 0);
        const QString prefix = QStringLiteral("Quillmar 0.9.11 is available (you have %1).\n\n").arg(appVersionText());
        ASSERT_TRUE(text.startsWith(prefix));
        EXPECT_EQ(text.mid(prefix.size()).section(QStringLiteral("\n\n"), 0, 0), row.shown);
    }
}

// Overlapping requests: one check at a time, one question, one download.
TEST_F(UpdatePrompts, OverlappingChecksGiveOneQuestionAndOneDownload)
{
    StandInChecker& c = standIn();
    MainWindow& w = window();
    // The quiet check waits for its answer; the version was declined an hour ago.
    writeSetting(Settings::kDeclinedUpdate, "0.9.11|" + utcAgo(3600));
    InteractiveScope interactive;
    w.checkForUpdates(true, 0);
    w.checkForUpdates(false, 0);
    w.checkForUpdates(true, 1);
    EXPECT_EQ(c.checks, 1);

    // The answer comes once and is the asked one: the declined version is offered.
    int questions = 0;
    answerNextModal([&](QWidget* box) {
        ++questions;
        // A retry firing while the question is open joins the running check.
        w.checkForUpdates(true, 0);
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
    });
    emit c.checked(true, release(QStringLiteral("0.9.11")));
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(c.checks, 1);
    EXPECT_EQ(c.downloads, 1);

    // While the download runs, requests start neither a check nor a second download.
    w.checkForUpdates(false, 0);
    w.checkForUpdates(true, 0);
    EXPECT_EQ(c.checks, 1);
    EXPECT_EQ(c.downloads, 1);

    // The verified download's folder is opened; the program keeps running.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QString text;
    QString title;
    answerNextBox(QMessageBox::Ok, &text, &title);
    emit c.downloaded(dir.filePath(QStringLiteral("updates/quillmar-0.9.11.zip")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("updates")))});
    EXPECT_EQ(title, QStringLiteral("Update"));
    EXPECT_EQ(text, QStringLiteral("The update was downloaded and checked against the signed release.\n\nIts folder is "
                                   "open now: install it from there, then quit Quillmar and start it again."));
    EXPECT_TRUE(w.isVisible());

    // Then a new check runs again.
    c.onCheck = [](StandInChecker* self) { emit self->checked(false, Update::Release()); };
    w.checkForUpdates(true, 0);
    EXPECT_EQ(c.checks, 2);
}

// A download that fails is told in a warning; a folder that can't be opened says so.
TEST_F(UpdatePrompts, DownloadFailuresAreTold)
{
    StandInChecker& c = standIn();
    c.onDownload = [](StandInChecker* self, const Update::Release&) {
        emit self->failed(QStringLiteral("The downloaded update didn't match the signed release."));
    };
    QString text;
    QString title;
    {
        InteractiveScope interactive;
        answerNextModal([&](QWidget* box) {
            answerNextBox(QMessageBox::Ok, &text, &title);
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        c.onCheck = [](StandInChecker* self) { emit self->checked(true, release(QStringLiteral("0.9.11"))); };
        window().checkForUpdates(false, 0);
    }
    EXPECT_EQ(title, QStringLiteral("Update"));
    EXPECT_EQ(text, QStringLiteral("The downloaded update didn't match the signed release."));

    // The desktop can't open the folder.
    UrlCatcher refusing;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &refusing, "noSuchSlot");
    c.onDownload = [this](StandInChecker* self, const Update::Release&) {
        emit self->downloaded(dir.filePath(QStringLiteral("quillmar-0.9.11.zip")));
    };
    {
        InteractiveScope interactive;
        answerNextModal([&](QWidget* box) {
            answerNextBox(QMessageBox::Ok, &text, &title);
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        window().checkForUpdates(false, 0);
    }
    EXPECT_EQ(title, QStringLiteral("Update"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(text, QStringLiteral("Couldn't open the update."));
    EXPECT_TRUE(refusing.urls.isEmpty());
    EXPECT_EQ(c.downloads, 2);
}

// In test mode every outcome is a note, a newer version is downloaded without a question, and
// nothing is opened.
TEST_F(UpdatePrompts, TestModeNotes)
{
    StandInChecker& c = standIn();
    MainWindow& w = window();
    writeSetting(Settings::kDeclinedUpdate, "0.9.11|" + utcAgo(600));
    c.onDownload = [](StandInChecker* self, const Update::Release& r) {
        if (r.version == QLatin1String("0.9.12"))
            emit self->failed(QStringLiteral("refused"));
        else
            emit self->downloaded(QStringLiteral("/somewhere/updates/") + r.installer);
    };
    const struct {
        bool quiet;
        std::function<void(StandInChecker*)> answer;
    } runs[] = {
        {true, [](StandInChecker* s) { emit s->failed(QStringLiteral("m1")); }},
        {false, [](StandInChecker* s) { emit s->failed(QStringLiteral("m2")); }},
        {true, [](StandInChecker* s) { emit s->checked(false, Update::Release()); }},
        {false, [](StandInChecker* s) { emit s->checked(false, release(QStringLiteral("0.9.9"))); }},
        {true, [](StandInChecker* s) { emit s->checked(true, release(QStringLiteral("0.9.11"))); }},
        {false, [](StandInChecker* s) { emit s->checked(true, release(QStringLiteral("0.9.11"))); }},
        {true, [](StandInChecker* s) { emit s->checked(true, release(QStringLiteral("0.9.12"))); }},
    };
    ModalCounter boxes;
    for (const auto& run : runs) {
        c.onCheck = run.answer;
        w.checkForUpdates(run.quiet, 0);
    }
    EXPECT_EQ(notes, (QStringList{
                         "Update check failed (quiet): m1",
                         "Update check failed (asked): m2",
                         "Update check: nothing published yet, up to date",
                         "Update check: signed list OK, 0.9.9 is not newer",
                         "Update check: 0.9.11 is newer, declined earlier today, not asked again",
                         "Update check: signed list OK, 0.9.11 is newer; downloading",
                         "Update verified, setup ready: quillmar-0.9.11.zip",
                         "Update check: signed list OK, 0.9.12 is newer; downloading",
                         "Update download refused: refused",
                     }));
    EXPECT_EQ(c.checks, 7);
    EXPECT_EQ(c.downloads, 2);
    // No retries in test mode.
    EXPECT_TRUE(!w.updateRetryTimer || !w.updateRetryTimer->isActive());
    QTest::qWait(30);
    EXPECT_EQ(boxes.count, 0);
}

} // namespace

#include "UpdatePromptsTest.moc"
