#pragma once

#include "BackgroundJob.h"
#include "CreatePdf.h"
#include "OutlineItem.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>

class PdfEngine;

// Makes one new PDF from an ordered list of files and web addresses on a thread of its own. A
// single converted input (text, HTML, a web page, an Office file) becomes a PDF file directly;
// any other list is put together page by page in a new engine document, with one bookmark per
// input once two or more gave pages. Inputs that fail are left out and listed; the rest still
// make the document.
class CreateJob : public BackgroundJob {
    Q_OBJECT
public:
    // What the run made: a plain value that travels in a queued signal.
    struct Summary {
        int document = 0;              // engine id of the assembled document; 0 when none is kept
        QString directPath;            // the PDF made directly from a single input
        int pages = 0;                 // pages of the assembled document; 0 on the direct road
        int made = 0;                  // inputs that gave at least one page
        QList<QString> failures;       // "name: reason", one per input left out
        QList<QString> programs;       // the programs that made pages, each once
        QList<QString> notes;          // what the user should know about pages made, each once
        bool cancelled = false;
    };

    CreateJob(PdfEngine* engine, const QList<QString>& inputs, const CreatePdf::Options& options, QObject* parent);
    ~CreateJob() override;

    // Starts the work on its thread; call once, after connecting the signals. False with the
    // system's reason when no thread could be started.
    bool start(QString* error);
    // The work, on the job's thread.
    void run();

    // The folder that holds the work folders of creation runs and the clipboard's files: "create"
    // in the user's own cache folder, made private to the user. Empty with the reason in *error
    // when it can't be made, or when what stands there is a link or belongs to someone else.
    static QString workRoot(QString* error);
    // Removes the work folders under `root` last changed more than two days ago; links are
    // removed as links, never followed.
    static void sweep(const QString& root);
    // The bookmarks moved `offset` pages on, each aimed at the whole page.
    static QList<OutlineItem> shiftOutline(const QList<OutlineItem>& items, int offset);

    static void registerSummary();

    const QList<QString>& inputList() const { return inputs; }

    // Test seam: runs on the job's thread before each input of a run that assembles pages, and
    // before the conversion of the direct road, with the input's position.
    static std::function<void(int position)> testBeforeInput;

signals:
    // `done` inputs of `total` finished; `what` names the input or picture frame now made.
    void progress(int done, int total, const QString& what);
    // Emitted once, as the last thing the work does.
    void finished(const CreateJob::Summary& summary);

private:
    PdfEngine* engine;
    QList<QString> inputs;
    CreatePdf::Options options;
};

Q_DECLARE_METATYPE(CreateJob::Summary)
