// "Export to Word, Excel or PowerPoint…": the dialog (or its test-mode stand-in), the export job
// on its own thread with its status-bar strip, and the report; and stopping the window's
// background jobs when the window goes away.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "CreateJob.h"
#include "ExportOfficeDialog.h"
#include "Markers.h"
#include "OfficeJob.h"
#include "PageMarks.h"
#include "Platform.h"
#include "TestDriver.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>

#include <utility>

namespace {

// The fixed texts of each kind of Office file.
struct OfficeKind {
    const char* filter;
    const char* extension;
};

const OfficeKind kOfficeKinds[] = {
    {QT_TRANSLATE_NOOP("MainWindow", "Word document (*.docx)"), ".docx"},
    {QT_TRANSLATE_NOOP("MainWindow", "Excel workbook (*.xlsx)"), ".xlsx"},
    {QT_TRANSLATE_NOOP("MainWindow", "PowerPoint presentation (*.pptx)"), ".pptx"},
};

// The test-mode stand-in of the dialog: "kind|pages|subset|oneSheet|dpi|target|behindText", missing
// parts taking the defaults; the target path goes to *target.
ExportOfficeOptions officeOptionsFromText(const QString& text, QString* target)
{
    const QStringList parts = text.split(QLatin1Char('|'));
    ExportOfficeOptions o;
    const QString kind = parts.value(0);
    o.kind = kind == QLatin1String("excel") ? 1 : kind == QLatin1String("powerpoint") ? 2 : kind == QLatin1String("pictures") ? 3 : 0;
    o.pages = parts.value(1).trimmed();
    o.subset = parts.value(2).toInt();
    o.oneSheet = parts.value(3) == QLatin1String("1");
    // Not a positive number (an empty part too) keeps the default rather than a picture of no size.
    bool isNumber = false;
    const double dpi = parts.value(4).toDouble(&isNumber);
    o.dpi = isNumber && dpi > 0 ? qMin(dpi, 600.0) : 150.0;
    *target = parts.value(5);
    o.pictureBehindText = parts.value(6) != QLatin1String("0");
    return o;
}

// The finished handler, on the GUI thread: the strip goes, the window lets go of the job (so a new
// export may start at once) and the report follows.
void officeJobFinished(MainWindow& w, const OfficeJob::Summary& s, int kind)
{
    if (w.officeStrip)
        std::exchange(w.officeStrip, nullptr)->leave(w.currentView());
    if (w.officeJob) {
        w.officeJob->deleteLater();
        w.officeJob = nullptr;
    }

    const QString text = OfficeJob::reportText(s, kind);
    if (Platform::testMode()) {
        w.say(text, 2500);
        auto flag = [](const char* name, int value) { return QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(value); };
        Markers::write("OFFICE", {flag("ok", s.ok), flag("cancelled", s.cancelled), flag("pages", s.pages),
                                  flag("paragraphs", s.paragraphs), flag("pictures", s.pictures), flag("cells", s.cells),
                                  flag("numbers", s.numbers), flag("exact", s.exact)});
        return;
    }
    if (s.ok) {
        QMessageBox box(QMessageBox::Information, MainWindow::tr("Export a PDF"),
                        text + QStringLiteral("\n\n") + QDir::toNativeSeparators(s.path), QMessageBox::Close, &w);
        QPushButton* open = box.addButton(MainWindow::tr("Open it"), QMessageBox::AcceptRole);
        box.setDefaultButton(open);
        box.exec();
        if (box.clickedButton() == open)
            QDesktopServices::openUrl(QUrl::fromLocalFile(s.path));
    } else if (s.cancelled) {
        w.say(text, 4000);
    } else {
        QMessageBox::warning(&w, MainWindow::tr("Export a PDF"), text, QMessageBox::Ok);
    }
}

} // namespace

bool MainWindow::exportOffice()
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return false;
    if (officeJob) {
        say(tr("An export is running: wait until it is done, or stop it (bottom right)."), 4000);
        return false;
    }
    // Like the picture export, this takes the content out of the document.
    if (!toolPermitted(QStringLiteral("export")))
        return false;
    OfficeJob::registerSummary();
    const int pageCount = int(tab->doc.pageSizes.size());

    ExportOfficeOptions o;
    QString target;
    if (Platform::testMode()) {
        o = officeOptionsFromText(std::exchange(testNextOffice, QString()), &target);
        const QString shot = std::exchange(testOfficeShotPath, QString());
        if (!shot.isEmpty())
            TestDriver::saveWidgetShot(new ExportOfficeDialog(o, pageCount, this), shot);
    } else {
        ExportOfficeDialog dialog(o, pageCount, this);
        if (dialog.exec() != QDialog::Accepted)
            return true;
        o = dialog.options();
    }
    if (o.kind == 3)
        return exportDocument();
    const int kind = qBound(0, o.kind, 2);

    bool ok = false;
    const QList<int> pages = PageMarks::parsePages(o.pages, o.subset, pageCount, &ok);
    if (!ok || pages.isEmpty()) {
        say(tr("Those pages aren't in this document (it has %1).").arg(pageCount), 5000);
        return false;
    }
    if (target.isEmpty()) {
        const QFileInfo file(tab->filePath);
        const QString base = file.completeBaseName().isEmpty() ? QStringLiteral("Document") : file.completeBaseName();
        const QString extension = QLatin1String(kOfficeKinds[kind].extension);
        const QString folder = !tab->filePath.isEmpty() && file.exists() ? file.absolutePath() : QDir::homePath();
        target = QFileDialog::getSaveFileName(this, tr("Export to"), QDir(folder).filePath(base + extension),
                                              tr(kOfficeKinds[kind].filter));
        if (target.isEmpty())
            return true;
        if (!target.endsWith(extension, Qt::CaseInsensitive))
            target += extension;
    }

    OfficeExport::Options options;
    options.kind = kind;
    options.oneSheet = o.oneSheet;
    options.pictureBehindText = o.pictureBehindText;
    options.dpi = o.dpi;
    auto* job = new OfficeJob(engine, tab->doc.id, pages, tab->doc.pageSizes, options, target, tab->title(), this);
    officeJob = job;
    auto* strip = new JobStrip(tr("Exporting…"), int(pages.size()), QMargins(0, 0, 0, 0));
    strip->setObjectName(QStringLiteral("OfficeJobStrip"));
    officeStrip = strip;
    statusBar()->addPermanentWidget(strip, 0);
    strip->show();

    connect(strip->stop, &QPushButton::clicked, job, [job] { job->stopRequested = true; });
    connect(job, &OfficeJob::progress, this, [strip](int done, int total) {
        strip->showProgress(done, tr("Exporting: page %1 of %2").arg(done).arg(total));
    });
    connect(job, &OfficeJob::finished, this, [this, kind](const OfficeJob::Summary& s) { officeJobFinished(*this, s, kind); });

    QString why;
    if (!job->start(&why)) {
        OfficeJob::Summary failed;
        failed.path = target;
        failed.error = why;
        officeJobFinished(*this, failed, kind);
        return false;
    }
    return true;
}

void MainWindow::stopOfficeJob()
{
    // The job's destructor stops it and waits for the page it is on; its finished signal is
    // never handled, as the window is going away.
    delete std::exchange(officeJob, nullptr);
    delete std::exchange(officeStrip, nullptr);
}

void MainWindow::stopBackgroundJobs()
{
    // The creation job's destructor stops it and waits for its thread; no report follows.
    delete std::exchange(createJob, nullptr);
    stopOfficeJob();
    stopOcrJobs();
}
