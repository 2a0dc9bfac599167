// Update checks: when they run (shortly after start, daily, on request, and again after a failed
// automatic check), what the user is told of each outcome, when a newer version is not offered
// again, and where the verified download is shown. The checker (platform/Update.h) does the
// fetching and verifying; everything here runs on the GUI thread.

#include "MainWindow.h"

#include "Legal.h"
#include "Platform.h"
#include "Settings.h"
#include "Update.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kDailyMs = 86400000;
constexpr int kStartDelayMs = 5000;
constexpr qint64 kRecentCheckSeconds = 3600;
constexpr qint64 kDeclineSeconds = 86400;
constexpr int kNotesLength = 600;
// After the first try of an automatic check fails, and after each of its retries.
constexpr int kRetryDelaysMs[] = {60000, 300000, 1800000};
constexpr int kNoteMs = 2500;

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Whether `version` was declined less than a day ago. A declined time up to a day in the future
// counts as recent too (the clock may have been turned back a little); one further ahead is
// taken as a clock that was wrong, so it no longer hides the version.
bool declinedRecently(const QString& version)
{
    const QStringList record = readSetting(Settings::kDeclinedUpdate).toString().split(QLatin1Char('|'));
    if (record.size() < 2 || record.at(0) != version)
        return false;
    const QDateTime when = QDateTime::fromString(record.at(1), Qt::ISODate);
    if (!when.isValid())
        return false;
    const qint64 seconds = when.secsTo(QDateTime::currentDateTimeUtc());
    return seconds >= -kDeclineSeconds && seconds < kDeclineSeconds;
}

// The first `length` UTF-16 units of `text`, or fewer so that no character is split.
QString cutNotes(const QString& text, int length)
{
    if (text.size() <= length)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(length);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    return text.left(qMax(0, int(finder.position())));
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The texts carry the checker's messages and the signed release's words: never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void MainWindow::startupUpdateCheck()
{
    const bool test = Platform::testMode();
    if (test && !testAllowStartupCheck)
        return;
    // A build that names no feed has nothing to ask: no host is contacted, at start or daily.
    if (!readSetting(Settings::kCheckUpdates).toBool() || !updater || !updater->hasFeed())
        return;
    if (!updateDailyTimer) {
        updateDailyTimer = new QTimer(this);
        updateDailyTimer->setObjectName(QStringLiteral("UpdateDailyTimer"));
        updateDailyTimer->setInterval(kDailyMs);
        connect(updateDailyTimer, &QTimer::timeout, this, [this] {
            if (readSetting(Settings::kCheckUpdates).toBool())
                checkForUpdates(true, 0);
        });
        updateDailyTimer->start();
    }
    const QDateTime last = QDateTime::fromString(readSetting(Settings::kLastUpdateCheck).toString(), Qt::ISODate);
    if (last.isValid()) {
        const qint64 seconds = last.secsTo(QDateTime::currentDateTimeUtc());
        if (seconds >= 0 && seconds < kRecentCheckSeconds) {
            if (test)
                say(tr("Update check at start: skipped (checked %1 minutes ago)").arg(seconds / 60), kNoteMs);
            return;
        }
    }
    if (test)
        say(tr("Update check at start: checking"), kNoteMs);
    if (!updateStartTimer) {
        updateStartTimer = new QTimer(this);
        updateStartTimer->setObjectName(QStringLiteral("UpdateStartTimer"));
        updateStartTimer->setSingleShot(true);
        connect(updateStartTimer, &QTimer::timeout, this, [this] { checkForUpdates(true, 0); });
    }
    updateStartTimer->start(test ? 0 : kStartDelayMs);
}

void MainWindow::checkForUpdates(bool quiet, int attempt)
{
    if (!updater)
        return;
    if (!updater->hasFeed()) {
        if (!quiet)
            say(tr("This build of Quillmar has no update feed, so it can't check for updates."), 5000);
        return;
    }
    if (updateRunning) {
        // Joins the running check: one result, one question, one download.
        if (!quiet)
            updateAsked = true;
        return;
    }
    updateRunning = true;
    updateAsked = !quiet;
    updateAttempt = attempt;
    auto* context = new QObject(this);
    connect(updater, &Update::Checker::failed, context,
            [this, context](const QString& message) { updateCheckFailed(context, message); });
    connect(updater, &Update::Checker::checked, context,
            [this, context](bool newer, const Update::Release& release) { updateChecked(context, newer, release); });
    // The result may come before check() returns.
    updater->check();
}

void MainWindow::finishUpdateCheck()
{
    updateRunning = false;
    updateAsked = false;
}

void MainWindow::updateCheckFailed(QObject* context, const QString& message)
{
    // Disconnected at once: a deferred deletion would wait for this event loop level to return,
    // and a check started meanwhile would reach this context as well.
    updater->disconnect(context);
    context->deleteLater();
    const bool asked = updateAsked;
    const int attempt = updateAttempt;
    const QPointer<MainWindow> self(this);
    if (Platform::testMode())
        say(tr("Update check failed (%1): %2").arg(asked ? tr("asked") : tr("quiet"), message), kNoteMs);
    else if (asked)
        showBox(this, QMessageBox::Information, tr("Check for updates"), message);
    if (!self)
        return;
    finishUpdateCheck();
    if (asked || attempt > 2 || Platform::testMode())
        return;
    if (!updateRetryTimer) {
        updateRetryTimer = new QTimer(this);
        updateRetryTimer->setObjectName(QStringLiteral("UpdateRetryTimer"));
        updateRetryTimer->setSingleShot(true);
        connect(updateRetryTimer, &QTimer::timeout, this, [this] { checkForUpdates(true, updateRetryAttempt); });
    }
    updateRetryAttempt = attempt + 1;
    updateRetryTimer->start(kRetryDelaysMs[attempt]);
}

void MainWindow::updateChecked(QObject* context, bool newer, const Update::Release& release)
{
    updater->disconnect(context);
    context->deleteLater();
    writeSetting(Settings::kLastUpdateCheck, nowText());
    // A check went through: a retry still waiting has nothing left to do.
    if (updateRetryTimer)
        updateRetryTimer->stop();
    const bool test = Platform::testMode();
    if (!newer) {
        if (test && release.version.isEmpty())
            say(tr("Update check: nothing published yet, up to date"), kNoteMs);
        else if (test)
            say(tr("Update check: signed list OK, %1 is not newer").arg(release.version), kNoteMs);
        else if (updateAsked)
            showBox(this, QMessageBox::Information, tr("Check for updates"),
                    tr("You're up to date. Quillmar %1 is the newest version.").arg(appVersionText()));
        finishUpdateCheck();
        return;
    }
    if (!updateAsked && declinedRecently(release.version)) {
        if (test)
            say(tr("Update check: %1 is newer, declined earlier today, not asked again").arg(release.version), kNoteMs);
        finishUpdateCheck();
        return;
    }
    if (test) {
        say(tr("Update check: signed list OK, %1 is newer; downloading").arg(release.version), kNoteMs);
    } else {
        QMessageBox question(QMessageBox::Question, tr("Update available"),
                             tr("Quillmar %1 is available (you have %2).\n\n%3\n\nDownload it now? Quillmar checks it "
                                "against the signed release and shows you where it is.")
                                 .arg(release.version, appVersionText(), cutNotes(release.notes, kNotesLength)),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setTextFormat(Qt::PlainText);
        question.setDefaultButton(QMessageBox::Yes);
        const QPointer<MainWindow> self(this);
        const int answer = question.exec();
        if (!self)
            return;
        if (answer != QMessageBox::Yes) {
            writeSetting(Settings::kDeclinedUpdate, release.version + QLatin1Char('|') + nowText());
            finishUpdateCheck();
            return;
        }
    }
    downloadUpdate(release);
}

void MainWindow::downloadUpdate(const Update::Release& release)
{
    // The check stays running until the download ends: the checker has one work folder, so a
    // second download of the same release would remove the first one's file.
    auto* context = new QObject(this);
    connect(updater, &Update::Checker::failed, context,
            [this, context](const QString& message) { updateDownloadFailed(context, message); });
    connect(updater, &Update::Checker::downloaded, context,
            [this, context](const QString& setupPath) { updateDownloaded(context, setupPath); });
    updater->download(release);
}

void MainWindow::updateDownloadFailed(QObject* context, const QString& message)
{
    updater->disconnect(context);
    context->deleteLater();
    const QPointer<MainWindow> self(this);
    if (Platform::testMode())
        say(tr("Update download refused: %1").arg(message), kNoteMs);
    else
        showBox(this, QMessageBox::Warning, tr("Update"), message);
    if (self)
        finishUpdateCheck();
}

void MainWindow::updateDownloaded(QObject* context, const QString& setupPath)
{
    updater->disconnect(context);
    context->deleteLater();
    const QPointer<MainWindow> self(this);
    if (Platform::testMode()) {
        // Nothing is opened or installed in a scripted run.
        say(tr("Update verified, setup ready: %1").arg(QFileInfo(setupPath).fileName()), kNoteMs);
    } else if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(setupPath).absolutePath()))) {
        // The program keeps running: the user installs from the folder, then starts it again.
        showBox(this, QMessageBox::Information, tr("Update"),
                tr("The update was downloaded and checked against the signed release.\n\nIts folder is open now: "
                   "install it from there, then quit Quillmar and start it again."));
    } else {
        showBox(this, QMessageBox::Warning, tr("Update"), tr("Couldn't open the update."));
    }
    if (self)
        finishUpdateCheck();
}
