#pragma once

#include "BackgroundJob.h"
#include "WinOcr.h"

#include <QList>
#include <QMetaType>
#include <QSizeF>
#include <QString>

#include <functional>

class PdfEngine;

// What the user chose for a text recognition (the dialog's fields).
struct OcrOptions {
    QString pages;          // page-list text as typed, trimmed; empty: every page
    int subset = 0;         // 0 every page of the range, 1 odd pages only, 2 even pages only
    QString language;       // a code of WinOcr::languages()
    bool deskew = true;     // straighten tilted pages first (when the recogniser measures skew)
    bool replace = false;   // read pages again that carry an earlier recognised-text layer
    double dpi = 300;       // rendering resolution for reading
};

// Recognises the text of pages of one engine document on a thread of its own and lays the words
// over each page as an invisible layer. One job per document tab; several may run at once, their
// engine calls meeting in the engine's queue. The document changes page by page as the job goes;
// the window makes the whole of it one undo step when the job has finished.
class OcrJob : public BackgroundJob {
    Q_OBJECT
public:
    // What the job did: a plain value that travels in a queued signal.
    struct Summary {
        int pages = 0;           // pages that received a layer
        int words = 0;           // words written
        int skipped = 0;         // pages that already had text
        int deskewed = 0;        // pages straightened
        int empty = 0;           // pages where no word was found
        int failed = 0;          // pages that could not be rendered, read or written
        int bw = 0;              // pages read at 400 dpi as their scan is bilevel or coarse
        bool cancelled = false;  // the job stopped before the end of its list
        int notReached = 0;      // pages of the list a stop left untouched
        QString lang;            // the language of the last successful recognition
        QString font;            // the font the engine used for the last page it wrote
        QString error;           // the first failure text
    };

    OcrJob(PdfEngine* engine, int docId, const QList<int>& pages, const QList<QSizeF>& pageSizes,
           const OcrOptions& options, QObject* parent);
    ~OcrJob() override;

    // Starts the work on its thread; call once, after connecting the signals. False with the
    // system's reason when no thread could be started.
    bool start(QString* error);

    // The work, on the job's thread.
    void run();

    // Test hook: behave as if stopped once this many pages are done; -1: no limit.
    int stopAfter = -1;

    const QList<int>& pageList() const { return pages; }
    const OcrOptions& chosen() const { return options; }

    // The one-line report of a finished job.
    static QString reportText(const Summary& s);

    // Joins the fragments the recogniser split one printed line into: lines whose boxes share a
    // band become one line, their words in left-edge order, when three or more share it or two
    // narrow ones do. Boxes in any one unit; order otherwise kept.
    static QList<QList<WinOcr::Word>> regroupLines(const QList<QList<WinOcr::Word>>& lines);

    // The size a page counts with: its listed size, or Letter (612 x 792 points) for a page
    // listed without a positive size or not listed at all.
    static QSizeF pageSizeOf(const QList<QSizeF>& sizes, int page);

    // Registers Summary for queued signals (once).
    static void registerSummary();

    // Test seam: runs on the job's thread just before a page is rendered for reading, with the
    // page index and the resolution chosen for it.
    static std::function<void(int page, double dpi)> testReading;

signals:
    // After every page of the list, read or skipped: pages handled so far, the list's length,
    // the page just handled.
    void pageDone(int done, int total, int page);
    // Once, as the last thing the work does.
    void finished(const OcrJob::Summary& summary);

private:
    // One page: read, regrouped and written, or counted as skipped, empty or failed.
    void readPage(int page, Summary* s);

    PdfEngine* engine;
    int docId;
    QList<int> pages;
    QList<QSizeF> pageSizes;
    OcrOptions options;
};

Q_DECLARE_METATYPE(OcrJob::Summary)
