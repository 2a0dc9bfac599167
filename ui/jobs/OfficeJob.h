#pragma once

#include "BackgroundJob.h"
#include "OfficeExport.h"

#include <QList>
#include <QMetaType>
#include <QSizeF>
#include <QString>

#include <functional>

class PdfEngine;

// Writes pages of an engine document into a Word, Excel or PowerPoint file on a thread of its
// own. The package is written under the target name plus ".part" and moved over the target only
// when it is complete; a stopped or failed export leaves the target as it was.
class OfficeJob : public BackgroundJob {
    Q_OBJECT
public:
    // What the export did: a plain value that travels in a queued signal.
    struct Summary {
        bool ok = false;             // the file was written and moved into place
        bool cancelled = false;      // the stop flag ended the job
        QString path;                // the target file
        QString error;               // what went wrong; empty on success
        int pages = 0;               // the writer's counters
        int paragraphs = 0;
        int pictures = 0;
        int cells = 0;
        int numbers = 0;
        int exact = 0;
        int picturesLeftOut = 0;     // Excel: pictures on the pages, which a workbook doesn't hold
        QList<QString> replacedFonts;   // "missing -> used instead"
    };

    OfficeJob(PdfEngine* engine, int doc, const QList<int>& pages, const QList<QSizeF>& pageSizes,
              const OfficeExport::Options& options, const QString& path, const QString& title, QObject* parent);
    ~OfficeJob() override;

    // Starts the export on its thread; call once, after connecting the signals. False with the
    // system's reason when no thread could be started.
    bool start(QString* error);

    // The export's work, on the job's thread.
    void run();

    // The report of a finished export of `kind` (0 Word, 1 Excel, 2 PowerPoint).
    static QString reportText(const Summary& s, int kind);

    // Registers Summary for queued signals (once).
    static void registerSummary();

    const QList<int>& pageList() const { return pages; }
    const QString& path() const { return target; }

    // Test seam: runs on the job's thread before each page, with the count of pages finished.
    static std::function<void(int finished)> testBeforePage;

signals:
    // After each page, failed ones too: pages finished so far and the pages of the job.
    void progress(int done, int total);
    // Emitted once, as the last thing the work does.
    void finished(const OfficeJob::Summary& summary);

private:
    // The page record the writer of the chosen kind reads, with what doesn't show on the page left
    // out: a hostile file may place text or pictures far beyond the page, where nothing shows.
    // *stopped tells that a reading of the page was stopped part way (the record then lacks it).
    OfficeExport::Page pageRecord(int index, bool* stopped) const;

    PdfEngine* engine;
    int doc;
    QList<int> pages;
    QList<QSizeF> pageSizes;
    OfficeExport::Options options;
    QString target;
    QString title;
};

Q_DECLARE_METATYPE(OfficeJob::Summary)
