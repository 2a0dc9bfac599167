// "Recognize text (OCR)…": the dialog (or its test-mode stand-in), one recognition job per tab on
// a thread of its own with its status-bar strip, the tab's refusals while it runs, and at the end
// one undo step and a one-line report.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "Markers.h"
#include "OcrDialog.h"
#include "OcrJob.h"
#include "PageMarks.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "TestDriver.h"
#include "ThumbnailPanel.h"
#include "EditCommand.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <utility>

namespace {

// The test-mode stand-in of the dialog: "pages|subset|language|deskew|replace|dpi|stopAfter",
// empty fields kept, missing ones taking the defaults. *stopAfter is left alone unless given.
OcrOptions ocrOptionsFromText(const QString& text, OcrOptions o, int* stopAfter)
{
    const QStringList f = text.split(QLatin1Char('|'));
    o.pages = f.value(0).trimmed();
    o.subset = f.value(1).toInt();
    if (!f.value(2).isEmpty())
        o.language = f.value(2);
    o.deskew = f.size() < 4 || f.at(3) != QLatin1String("0");
    o.replace = f.value(4) == QLatin1String("1");
    o.dpi = f.size() < 6 ? 300 : f.at(5).toDouble();
    if (!f.value(6).isEmpty())
        *stopAfter = f.at(6).toInt();
    return o;
}

// The no-language box: built here, run by the caller outside test mode.
QMessageBox* noLanguageBox(QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Information, MainWindow::tr("Recognize text"),
                                MainWindow::tr("This computer has no text recognition language available, so Quillmar "
                                               "can't read scanned pages here."),
                                QMessageBox::Close, parent);
    // Tesseract's languages come as packages: there is no settings page to open, so the button
    // only closes the box.
    QPushButton* settings = box->addButton(MainWindow::tr("Open language settings"), QMessageBox::ActionRole);
    box->setDefaultButton(settings);
    return box;
}

// The finished handler, on the GUI thread: the strip and the job go, the tab becomes idle, and
// what the job changed becomes one undo step before the report.
void ocrJobFinished(MainWindow& w, DocumentTab* key, const QPointer<DocumentTab>& tab, OcrJob* job, JobStrip* strip,
                    int before, int docId, const OcrJob::Summary& s)
{
    strip->leave(w.currentView());
    w.ocrJobs.remove(key);
    job->deleteLater();
    w.updateUndoActions();
    // A tab whose closing stopped the job closes now, as any tab does (a changed one asks first),
    // once this handler and the job that called it are done.
    if (tab && w.tabsToCloseAfterOcr.removeAll(tab) > 0) {
        QPointer<MainWindow> window(&w);
        QMetaObject::invokeMethod(
            &w,
            [window, tab] {
                const int index = window && tab ? window->tabs->indexOf(tab) : -1;
                if (index >= 0)
                    window->closeTab(index);
            },
            Qt::QueuedConnection);
    }
    w.tabsToCloseAfterOcr.removeAll(nullptr);

    PdfEngine* engine = w.engine;
    if (!tab) {
        engine->dropSnapshot(docId, before);
        return;
    }
    if (s.pages > 0 || s.deskewed > 0) {
        const int after = engine->snapshotNow(docId);
        auto restore = [engine, docId](int id) { return [engine, docId, id] { return engine->restoreSnapshotKeep(docId, id); }; };
        auto release = [engine, docId, before, after] {
            engine->dropSnapshot(docId, before);
            engine->dropSnapshot(docId, after);
        };
        MainWindow* window = &w;
        auto done = [window, tab](const PdfEngine::EditResult& result, const QString& text) {
            if (tab)
                window->refreshAfterAnnot(tab, result, text);
        };
        EditCommand::push(tab->undoStack, MainWindow::tr("Recognize text"), restore(before), restore(after), done, release);
        w.updateUndoActions();
        w.updateTabTitle(tab);
    } else {
        engine->dropSnapshot(docId, before);
    }

    const QString text = OcrJob::reportText(s);
    if (Platform::testMode()) {
        w.say(text, 2500);
        auto count = [](const char* name, int value) { return QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(value); };
        Markers::write("OCR", {count("pages", s.pages), count("words", s.words), count("deskewed", s.deskewed),
                               count("skipped", s.skipped), count("empty", s.empty), count("failed", s.failed),
                               count("cancelled", s.cancelled), count("bw", s.bw),
                               QStringLiteral("lang=") + s.lang, QStringLiteral("font=") + s.font});
        return;
    }
    w.say(text, 8000);
    if (s.failed > 0 && s.pages == 0)
        QMessageBox::warning(&w, MainWindow::tr("Recognize text"), text, QMessageBox::Ok);
}

} // namespace

void MainWindow::registerOcrActions()
{
    OcrJob::registerSummary();
    QAction* recognize = addCommand(QStringLiteral("ocr.recognize"), tr("Recognize text (OCR)…"), {});
    documentCommands.append(recognize);
    connect(recognize, &QAction::triggered, this, &MainWindow::recognizeText);
}

void MainWindow::recognizeText()
{
    DocumentTab* tab = currentTab();
    if (!tab || ocrBusy(tab, true))
        return;
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
        return;
    }
    OcrJob::registerSummary();
    const bool testing = Platform::testMode();
    const QStringList languages = WinOcr::languages();
    if (languages.isEmpty() || (testing && qEnvironmentVariableIsSet("QUILLMAR_TEST_NO_OCR_LANGUAGE"))) {
        QMessageBox* box = noLanguageBox(this);
        if (!testing) {
            box->exec();
            delete box;
            return;
        }
        const QString shot = std::exchange(testOcrShotPath, QString());
        if (!shot.isEmpty())
            TestDriver::saveWidgetShot(box, shot);
        else
            delete box;
        testNextOcrOptions.clear();
        say(tr("This computer has no text recognition language available, so Quillmar can't read scanned pages here."),
            2500);
        return;
    }

    const int pageCount = int(tab->doc.pageSizes.size());
    OcrOptions options;
    options.language = WinOcr::defaultLanguage();
    int stopAfter = -1;
    if (testing) {
        options = ocrOptionsFromText(std::exchange(testNextOcrOptions, QString()), options, &stopAfter);
        const QString shot = std::exchange(testOcrShotPath, QString());
        if (!shot.isEmpty())
            TestDriver::saveWidgetShot(new OcrDialog(options, pageCount, languages, this), shot);
    } else {
        OcrDialog dialog(options, pageCount, languages, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        options = dialog.options();
    }

    bool ok = false;
    const QList<int> pages = PageMarks::parsePages(options.pages, options.subset, pageCount, &ok);
    if (!ok || pages.isEmpty()) {
        say(tr("Those pages aren't in this document (it has %1).").arg(pageCount), 5000);
        return;
    }

    // A paragraph still open in an editor goes into the document first: the job and its undo step
    // start from what the user sees.
    for (DocumentView* view : tab->views()) {
        if (view->editingText())
            view->commitTextEdit();
    }
    const int docId = tab->doc.id;
    const int before = engine->snapshotNow(docId);
    auto* job = new OcrJob(engine, docId, pages, tab->doc.pageSizes, options, this);
    job->stopAfter = stopAfter;
    ocrJobs.insert(tab, job);
    updateUndoActions();

    auto* strip = new JobStrip(tr("Recognizing text…"), int(pages.size()), QMargins(6, 0, 6, 0));
    strip->setObjectName(QStringLiteral("OcrJobStrip"));
    statusBar()->addPermanentWidget(strip, 0);
    strip->show();

    // The job is the context of every connection: a job deleted by stopOcrJobs takes its queued
    // signals with it.
    const QPointer<DocumentTab> guard(tab);
    connect(strip->stop, &QPushButton::clicked, job, [job] { job->stopRequested = true; });
    connect(job, &OcrJob::pageDone, job, [this, strip, guard](int done, int total, int page) {
        strip->showProgress(done, tr("Recognizing text: page %1 of %2").arg(done).arg(total));
        if (!guard)
            return;
        for (DocumentView* view : guard->views())
            view->pagesChanged({page});
        if (guard == currentTab() && thumbnails)
            thumbnails->refreshPages({page});
    });
    connect(job, &OcrJob::finished, job, [this, tab, guard, job, strip, before, docId](const OcrJob::Summary& s) {
        ocrJobFinished(*this, tab, guard, job, strip, before, docId, s);
    });

    QString why;
    if (!job->start(&why)) {
        // No thread: a failed job, with nothing changed and nothing to undo.
        OcrJob::Summary failed;
        failed.failed = int(pages.size());
        failed.error = tr("The recognition couldn't start: %1").arg(why);
        ocrJobFinished(*this, tab, guard, job, strip, before, docId, failed);
    }
}

void MainWindow::cancelOcr(DocumentTab* tab)
{
    if (OcrJob* job = ocrJobs.value(tab))
        job->stopRequested = true;
}

void MainWindow::stopOcrJobs()
{
    // Each job's destructor stops it and waits for the page it is on; its queued signals go with
    // it, so no report and no undo step follow. The strips go with the status bar or at once.
    const QHash<DocumentTab*, OcrJob*> jobs = std::exchange(ocrJobs, {});
    const QList<JobStrip*> strips = statusBar()->findChildren<JobStrip*>(QStringLiteral("OcrJobStrip"));
    for (OcrJob* job : jobs)
        delete job;
    for (JobStrip* strip : strips)
        delete strip;
}
