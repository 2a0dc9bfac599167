// "Create a PDF…" and "Create a PDF from the clipboard": the files asked for and arranged in the
// create dialog (or the test-mode stand-ins), the creation job with its status-bar strip, and the
// report that opens the new document as an unsaved tab.

#include "MainWindow.h"

#include "BackgroundJob.h"
#include "CreateDialog.h"
#include "CreateJob.h"
#include "DocumentTab.h"
#include "Markers.h"
#include "Platform.h"
#include "TestDriver.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QUuid>

#include <utility>

namespace {

// Fits English only: 1 gives no ending, while 0 and 2 give "s".
QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// The finished handler, on the GUI thread: the strip and the job go, then the new tab opens and
// the report follows.
void createJobFinished(MainWindow& w, JobStrip* strip, const CreateJob::Summary& s, const QString& title, int inputs)
{
    strip->leave(w.currentView());
    // This can run inside a signal of the job itself, so deletion waits for the event loop. The
    // pointer is cleared at once, which lets createBusy() admit the next creation.
    if (w.createJob) {
        w.createJob->deleteLater();
        w.createJob = nullptr;
    }

    const QString nothing = MainWindow::tr("No PDF was created.");
    QString text;
    // An id of 0 stands for no document; the branches below leave it so when there is nothing to
    // open.
    DocInfo info;
    int pages = 0;
    if (s.cancelled) {
        text = MainWindow::tr("Stopped. Nothing was created.");
    } else if (!s.directPath.isEmpty()) {
        // The direct road leaves only a file, which is opened here. Its pages are counted from the
        // opened document because the summary holds 0 for them.
        info = w.engine->open(s.directPath, QByteArray());
        if (info.id != 0)
            pages = int(info.pageSizes.size());
        else
            text = nothing;
    } else if (s.document != 0) {
        // The assembled document is already open in the engine, so only its description is
        // fetched.
        info = w.engine->info(s.document);
        pages = s.pages;
    } else {
        text = nothing;
    }

    bool opened = false;
    if (info.id != 0) {
        // A new document that was never saved: saving asks for a place.
        info.path.clear();
        if (DocumentTab* tab = w.addDocumentTab(info, false)) {
            opened = true;
            // Counted only once a tab exists, so a failed or stopped run doesn't use up a number
            // of the "Created N" titles.
            ++w.newDocumentCount;
            tab->displayName = title;
            w.updateTabTitle(tab);
            w.tabs->setCurrentWidget(tab);
            tab->activeView->setFocus(Qt::OtherFocusReason);
            // The strings go to arg() in one call, which replaces all places in a single pass; a
            // title that contains "%2" is therefore left as it is. One page from one of two inputs
            // reads "1 page, from 1 of 2 items".
            text = MainWindow::tr("\"%1\" is ready (%2 page%3, from %4 of %5 item%6, made with %7). Save it with Ctrl+S.")
                       .arg(title, QString::number(pages), plural(pages), QString::number(s.made),
                            QString::number(inputs), plural(inputs), s.programs.join(QStringLiteral(", ")));
        } else {
            text = nothing;
        }
    }
    // Notes describe pages that were made, so they are shown only when those pages were opened.
    // Left-out inputs are named in either case.
    if (opened && !s.notes.isEmpty())
        text += QLatin1Char(' ') + s.notes.join(QLatin1Char(' '));
    if (!s.failures.isEmpty())
        text += MainWindow::tr(" Left out: ") + s.failures.join(QStringLiteral("; "));

    // A scripted run gets a marker line instead of a message box, which would wait for a click.
    if (Platform::testMode()) {
        w.say(text, 2500);
        Markers::write("CREATE", {QStringLiteral("pages=%1").arg(opened ? pages : 0),
                                  QStringLiteral("made=%1").arg(s.made),
                                  QStringLiteral("failed=%1").arg(s.failures.size()),
                                  QStringLiteral("cancelled=%1").arg(s.cancelled ? 1 : 0),
                                  QStringLiteral("direct=%1").arg(s.directPath.isEmpty() ? 0 : 1),
                                  QStringLiteral("programs=") + s.programs.join(QLatin1Char(','))});
    } else if (opened && s.failures.isEmpty()) {
        // Full success and a stop need only a passing status text. Anything left out, or no
        // document at all, is put in a box that stays until it is dismissed.
        w.say(text, 6000);
    } else if (s.cancelled) {
        w.say(text, 5000);
    } else {
        QMessageBox::warning(&w, MainWindow::tr("Create a PDF"), text, QMessageBox::Ok);
    }
}

} // namespace

void MainWindow::registerCreateActions()
{
    CreateJob::registerSummary();
    // Ctrl+Shift+N already goes to a page ("nav.goto"); one key on two commands would trigger neither.
    connect(addCommand(QStringLiteral("file.create"), tr("Create a PDF…"), {QKeySequence(QStringLiteral("Ctrl+N"))}),
            &QAction::triggered, this, [this] { countRefusal(createPdf({}, QString())); });
    connect(addCommand(QStringLiteral("file.createClipboard"), tr("Create a PDF from the clipboard"), {}),
            &QAction::triggered, this, &MainWindow::createFromClipboard);
}

// With tell false this only answers the question and shows nothing.
bool MainWindow::createBusy(bool tell)
{
    if (createJob && tell)
        say(tr("A PDF is being created: wait until it is done, or stop it (bottom right)."), 4000);
    return createJob != nullptr;
}

// Returns false when a job is already running, a scripted run has no input or the thread can't
// start. Closing either dialog returns true, since the user's own choice isn't a refusal to be
// counted.
bool MainWindow::createPdf(const QList<QString>& given, const QString& title)
{
    if (createBusy(true))
        return false;
    QList<QString> inputs = given;
    CreatePdf::Options options = loadCreateOptions();
    if (!Platform::testMode()) {
        // Only a call without inputs asks for files and shows the create dialog; given inputs
        // start at once with the saved settings.
        if (inputs.isEmpty()) {
            inputs = QFileDialog::getOpenFileNames(this, tr("Create a PDF from"),
                                                   QSettings().value(QStringLiteral("lastDir")).toString(),
                                                   CreatePdf::fileDialogFilter());
            if (inputs.isEmpty())
                return true;
            CreateDialog dialog(inputs, options, this);
            if (dialog.exec() != QDialog::Accepted)
                return true;
            // Taken from the dialog again because its list can be added to, reordered or shortened
            // after the file selection.
            inputs = dialog.items();
            options = dialog.options();
            saveCreateOptions(options);
        }
        return startCreate(inputs, options, title);
    }
    if (inputs.isEmpty())
        inputs = std::exchange(testPendingPaths, {});
    // The exchange empties the pending value while reading it, so one scripted creation can't pass
    // its options on to the next. The pending paths and the picture path are used up the same way.
    options = createOptionsFromText(std::exchange(testNextCreateOptions, QString()));
    const QString shot = std::exchange(testCreateShotPath, QString());
    if (!shot.isEmpty())
        TestDriver::saveWidgetShot(new CreateDialog(inputs, options, this), shot);
    // In a scripted run, no file was given: there is nothing to create from.
    return !inputs.isEmpty() && startCreate(inputs, options, title);
}

// Callers check createBusy() first, because createJob is overwritten here. The strip and all
// connections come before the start, since a short job could otherwise finish before anything
// listens.
bool MainWindow::startCreate(const QList<QString>& inputs, const CreatePdf::Options& options, const QString& title)
{
    CreateJob::registerSummary();
    auto* job = new CreateJob(engine, inputs, options, this);
    createJob = job;
    auto* strip = new JobStrip(tr("Creating a PDF…"), int(inputs.size()), QMargins(0, 0, 0, 0));
    strip->setObjectName(QStringLiteral("CreateJobStrip"));
    statusBar()->addPermanentWidget(strip, 0);
    strip->show();
    // Only raises a flag; the job notices it at its next check and still reports through finished.
    connect(strip->stop, &QPushButton::clicked, job, [job] { job->stopRequested = true; });
    // The signal comes from the worker thread while the strip lives on the GUI thread, so Qt
    // queues the call and the widgets are touched only there.
    connect(job, &CreateJob::progress, strip, [strip](int done, int total, const QString& what) {
        strip->bar->setValue(done);
        // done counts finished inputs, so the one being worked on is done + 1: with 0 of 3 done
        // the label says "1 of 3". The final signal has an empty name and moves the bar without
        // changing the label.
        if (!what.isEmpty())
            strip->label->setText(tr("Creating a PDF (%1 of %2): %3").arg(std::min(total, done + 1)).arg(total).arg(what));
    });

    QString name = title;
    if (name.isEmpty()) {
        // Several inputs share no single name, so a running number is used: with no new document
        // opened so far this gives "Created 1".
        if (inputs.size() > 1)
            name = tr("Created %1").arg(newDocumentCount + 1);
        else if (CreatePdf::isWebAddress(inputs.value(0)))
            name = tr("Web page");
        else
            name = QFileInfo(inputs.value(0)).completeBaseName();
    }
    const int count = int(inputs.size());
    connect(job, &CreateJob::finished, this,
            [this, strip, name, count](const CreateJob::Summary& s) { createJobFinished(*this, strip, s, name, count); });

    QString why;
    // No thread means run() never emits finished, so the handler is called directly to remove the
    // strip and the job.
    if (!job->start(&why)) {
        // No thread to run on: reported as a job that failed.
        CreateJob::Summary failed;
        failed.failures.append(tr("The work couldn't start: %1").arg(why));
        createJobFinished(*this, strip, failed, name, count);
        return false;
    }
    return true;
}

void MainWindow::createFromClipboard()
{
    if (createBusy(true))
        return;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    QString file;
    QString why;
    const QString root = CreateJob::workRoot(&why);
    // Placed under the root that creation runs sweep, because the job doesn't delete its inputs; a
    // later run removes the folder once it is old enough.
    const QString folder =
        root.isEmpty() ? QString()
                       : QDir(root).filePath(QStringLiteral("clipboard-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!folder.isEmpty() && mime && QDir().mkpath(folder)) {
        // When the clipboard offers both a picture and text, the picture wins, and the text isn't
        // tried even if the picture can't be saved.
        if (mime->hasImage()) {
            const QImage image = qvariant_cast<QImage>(mime->imageData());
            const QString path = QDir(folder).filePath(QStringLiteral("Clipboard.png"));
            if (!image.isNull() && image.save(path))
                file = path;
        } else if (mime->hasText() && !mime->text().isEmpty()) {
            const QString path = QDir(folder).filePath(QStringLiteral("Clipboard.txt"));
            QFile out(path);
            // Flushing here brings out a write error while it can still be noticed; the file
            // counts as made only when all three steps succeed.
            if (out.open(QIODevice::WriteOnly) && out.write(mime->text().toUtf8()) >= 0 && out.flush())
                file = path;
        }
    }
    if (file.isEmpty()) {
        say(root.isEmpty() ? tr("No PDF was created.") + QLatin1Char(' ') + why
                           : tr("The clipboard has no picture or text."),
            4000);
        return;
    }
    startCreate({file}, loadCreateOptions(), tr("Clipboard"));
}
