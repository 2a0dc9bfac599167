#pragma once

#include "AnnotSpec.h"
#include "Compare.h"
#include "DocFacts.h"
#include "DocInfo.h"
#include "FormField.h"
#include "LinkInfo.h"
#include "Measure.h"
#include "OcrWordBox.h"
#include "PageObject.h"
#include "PageLabels.h"
#include "PageMarks.h"
#include "PageText.h"
#include "PicturePage.h"
#include "Redactor.h"
#include "Security.h"
#include "TextBlock.h"
#include "QpdfTools.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTransform>
#include <QString>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <type_traits>
#include <utility>
#include <vector>

// The PDF library's handle types (FPDF_DOCUMENT is LDoc*, FPDF_PAGE is LPage*), named here without
// its header, which only the engine's sources see.
struct LDoc;
struct LPage;
struct LForm;
struct LAnnot;
struct LKeptAnnot;
struct TextEditReport;

// The function a byte edit hands to PdfEngine::transformForm: the document's current bytes and
// open password in, the new bytes out (empty: nothing done, or a failure with an optional sentence
// in `error`).
using ByteTransform =
    std::function<QByteArray(const QByteArray& bytes, const QByteArray& password, QString* error)>;

// The one object through which the program reaches the PDF library.
//
// It owns one worker thread; every library call and every change of engine state (the open
// documents and everything they hold) happens there. Other threads either queue a request whose
// answer comes back as a signal, or make a blocking call that runs a function on the worker and
// waits for its result.
//
// Thread rules, stated once:
// - Request functions and blocking calls may be called from any thread but the worker.
// - A blocking call made from inside a job (on the worker) cannot wait for itself: it asserts in
//   debug builds and runs the function at once in release builds.
// - Signals are emitted on the worker; receivers on the GUI thread get them queued. Every signal
//   carries the owner and ticket of its request, and each receiver keeps only its own results.
// - Nothing may call into the engine once its destruction has begun.
class PdfEngine : public QObject {
    Q_OBJECT
public:
    // One unit of queued work. Only `priority` and `work` matter for running it; the other fields
    // serve merging (post), dropping (dropStale) and closing (close).
    struct Job {
        int priority = 0;             // the smallest value runs first; ties go to the older job
        std::function<void()> work;
        bool isRender = false;        // only page renders are ever merged
        quint64 owner = 0;            // the requester's token; 0 for blocking calls and closes
        quint64 ticket = 0;           // the requester's generation
        int docId = 0;
        int page = 0;
        double scale = 0;
        int rotation = 0;
    };

    // The answer of every operation that changes an open document.
    struct EditResult {
        bool ok = false;
        QString error;                // user-facing; may be empty
        DocInfo info;                 // the document after the edit
        int snapshot = 0;             // undo id: snapshot id or restore token; 0 when none
        int number = 0;               // a count or index the operation reports; 0 when none
        QList<QString> created;       // ids of what the edit created
        QList<AnnotSpec> removed;     // annotations removed, so that undo can add them again
        QList<int> pages;             // pages the edit changed
    };

    // Worker-side records (PdfEngine_p.h).
    struct OpenDoc;
    struct FileReader;
    struct JobQueue;

    // Priority of blocking calls and closes: below every request, so they run next.
    static constexpr int kBlockingPriority = INT_MIN;

    // Starts the worker, which initialises the library before it takes the first job.
    explicit PdfEngine(QObject* parent = nullptr);
    // Finishes the running job, destroys queued jobs unrun, releases every open document and the
    // library on the worker, and joins it.
    ~PdfEngine() override;

    // --- Queue --------------------------------------------------------------------------------

    // Queues a job and wakes the worker. A render job equal to a queued one (same owner,
    // document, page, scale and rotation) only gives that job its priority and ticket: the
    // queued job keeps its place and its work, so its one `rendered` reports the first ticket.
    // A job posted once shutdown has begun is destroyed unrun.
    void post(Job job);

    // Removes, keeping the order of the rest, every queued job of `owner` (not 0) whose ticket is
    // below `ticket`. Requesters call it with their new ticket before queuing a fresh batch, and
    // with all bits set when they go away. A job already running is not affected.
    void dropStale(quint64 owner, quint64 ticket);

    // Runs `fn` on the worker ahead of every queued request and returns its result. If `fn`
    // throws, the exception is logged and the caller gets `failure`. The second form takes any
    // callable and deduces the result type.
    template <typename T>
    T call(std::type_identity_t<std::function<T()>> fn, T failure = T());
    template <typename F>
    std::invoke_result_t<F&> call(F fn)
    {
        return call<std::invoke_result_t<F&>>(std::move(fn));
    }
    // As call, for a job that may take long: while it runs, `waiting` (when given) is called on the
    // calling thread about every 50 ms, so that a progress indicator can move and take a Stop.
    template <typename T>
    T callWaiting(std::type_identity_t<std::function<T()>> fn, const std::function<void()>& waiting,
                  T failure = T());

    // How the blocking calls of one thread show that they take long: the window installs its busy
    // indicator here (the engine shows nothing itself). A call that has waited `after` without its
    // result calls `begin`, then `waiting` about every 50 ms while it waits (so that the indicator
    // can paint), and `end` once the result is there. A call given its own `waiting` (callWaiting)
    // shows its own progress instead. Installed from the thread whose calls it shows (that thread
    // alone uses it), before any of them; an empty hook removes it.
    struct BusyHook {
        std::chrono::milliseconds after{400};
        std::function<void()> begin;
        std::function<void()> waiting;
        std::function<void()> end;
    };
    void setBusyHook(BusyHook hook);

    // Stops the drawing and reading of pages by the job running now, at its next operator (a single
    // draw is bounded): the job ends soon and the queued ones run as usual. A stopped request
    // answers nothing, and a stopped pageText gives null: neither hands out the part read before
    // the stop. For a person who will not wait (the busy box's Stop, quitting). Any thread.
    void stopRunningJob();
    // Whether the last pageText, textRuns, textBlocks, renderForPrint or renderWithoutText of the
    // calling thread was stopped part way: its empty answer then means the person stopped it, not
    // that the page cannot be read.
    static bool callStopped();

    // Whether the destructor has begun to stop the worker. The running job is always finished;
    // a long job may look at this to finish early. Any thread.
    bool isStopping() const;
    // How many jobs wait in the queue (not counting the running one). Any thread; for tests and
    // diagnostics.
    std::size_t queuedJobs() const;
    // Copies of the queued jobs in the order posted, without their work. Any thread; for tests
    // that check what a requester asked for.
    std::vector<Job> queuedJobList() const;

    // --- Documents ----------------------------------------------------------------------------

    // Blocking. Opens a PDF file; the password is used byte for byte (empty: none). Takes the
    // answer of openAhead when it named the same path, no password is given and the file is still
    // the one that was read; any other open first closes a document opened ahead.
    //
    // With `firstPageOnly`, the summary of a long document holds the page count and the first
    // page's size, no outline and no labels (DocInfo::sizesKnown false): what showing the first
    // page needs.
    // The rest is read on the worker once a page of the document has been rendered and the worker
    // is otherwise idle, and comes with `infoCompleted`. A short document is read whole anyway.
    DocInfo open(const QString& path, const QByteArray& password, bool firstPageOnly = false);
    // Starts opening a file without a password on the worker and returns at once, so that a
    // caller who knows its file early has it read while it does other work; the next open() takes
    // the answer. Only the first page is read ahead; an open() that wants the whole summary reads
    // the rest then. A second call first closes an earlier one's document if nobody took it.
    void openAhead(const QString& path);
    // Closes the document opened ahead if no open() took it. Returns at once.
    void dropOpenAhead();
    // Removes the document's queued requests, stops the one running (its drawing or reading ends
    // at the next operator, and it answers nothing), and queues the close at the top priority.
    // Returns at once; a blocking call made afterwards on the same id finds no document.
    void close(int docId);

    // --- Rendering ----------------------------------------------------------------------------

    // Whole page at `scale` pixels per point, `rotation` quarter turns (low two bits) added to the
    // page's own. Answered by `rendered` only when the page rendered.
    void requestRender(int docId, int page, double scale, int priority, quint64 owner,
                       quint64 ticket, int rotation);
    // A part of the page image at `scale` and `rotation`: `rect` in pixels of the whole page
    // image. Runs before page renders. Answered by `regionRendered` only for a non-null image.
    void requestRegion(int docId, int page, double scale, int rotation, const QRect& rect,
                       quint64 owner, quint64 ticket);
    // Finished page images. A requester that paints may take the image of a render the worker
    // has finished before its `rendered` arrives through the event queue, so that the paint which
    // wants the page shows it at once. Only owners that asked for this are served: from just
    // before the worker emits `rendered` until the owner settles that answer (settleRendered),
    // the image waits here too. A closed document's images and a leaving owner's go at once.
    // Any thread but the worker; nothing here waits for the worker.
    void keepFinishedRenders(quint64 owner, bool keep);
    // Takes out the image of a finished render of `owner` for the page at this scale and rotation
    // with a ticket of at least `minTicket`; null when there is none (a render still running is
    // not waited for). Its `rendered` still comes, and settleRendered then says it was taken.
    QImage takeFinishedRender(quint64 owner, int docId, int page, double scale, int rotation,
                              quint64 minTicket);
    // Called by a keeping owner with each `rendered` it receives, before anything else: false
    // when that answer's image was already taken (the answer is then to be ignored), else true.
    bool settleRendered(quint64 owner, int docId, int page, double scale, int rotation,
                        quint64 ticket);
    // Blocking. One page at rotation 0 for printing and export, with a choice of what is drawn:
    // annotations, only stamps (and links and widgets) among them, form fields, or form fields
    // alone on white paper. Null when the page cannot be loaded or its drawing was stopped
    // (stopRunningJob, callStopped). The document is left unchanged.
    QImage renderForPrint(int docId, int page, double scale, bool annotations, bool stampsOnly,
                          bool forms, bool formsOnly);
    // Blocking. The bounding box of the page's content in top-left page points, clipped to the
    // page; the whole page when nothing is on it; all zero when the page cannot be loaded.
    QRectF contentBox(int docId, int page);

    // --- Text and search ----------------------------------------------------------------------

    // Blocking. Null when the document is not open, the page cannot be loaded or its reading was
    // stopped (stopRunningJob); empty (not null) for a page without a text layer.
    PageTextPtr pageText(int docId, int page);
    // Answered by `textReady` when the page text could be built.
    void requestText(int docId, int page, int priority, quint64 owner, quint64 ticket);
    // Answered by `findDone` also with no matches, unless the search was stopped (stopRunningJob,
    // close): a stopped search has no result to tell. At most 10000 hits a page; with the
    // number of characters searched when the page's text was read only in part (-1 when whole).
    void requestFind(int docId, int page, const QString& text, bool matchCase, bool wholeWords,
                     int priority, quint64 owner, quint64 ticket);
    // Blocking. The page's text objects as runs, in object order (text inside form XObjects is
    // not read). Empty for a document that is not open, a page that does not load or a reading that
    // was stopped (callStopped); a page whose text layer cannot be built gives its runs with empty
    // texts.
    QList<TextRun> textRuns(int docId, int page);
    // Blocking. The page's paragraphs, the highest first; empty as for textRuns, and for a page
    // without text. The same page gives the same blocks every time.
    QList<TextBlock> textBlocks(int docId, int page);

    // --- Attachments, properties and fonts ----------------------------------------------------

    // Blocking. Empty when the document is not open.
    QList<AttachmentInfo> attachments(int docId);
    // Blocking. The data of attachment `index`; empty when it is missing, empty, larger than
    // `maxBytes` or cannot be read completely.
    QByteArray attachmentData(int docId, int index, qint64 maxBytes);
    // Blocking. Defaults (see DocProperties) when the document is not open.
    DocProperties properties(int docId);
    // Scans the first `maxPages` pages at low priority. Answered by `fontsReady` always.
    void requestFonts(int docId, int maxPages, quint64 owner);

    // --- Edit results and page labels ---------------------------------------------------------
    //
    // Every operation that changes an open document answers with an EditResult whose `info` is
    // the document's summary after the edit. An id that names no open document gives a default
    // record (ok false, no error text) and changes nothing.

    // Blocking. The summary as the library reads the loaded document (its own page labels, not
    // the engine's pending ones); id 0 when the document is not open.
    DocInfo info(int docId);
    // Blocking. The whole summary of a document opened for its first page alone, as its
    // `infoCompleted` brings it (the engine's pending labels applied); for any other document the
    // summary of its last edit. Id 0 when the document is not open.
    DocInfo completeInfo(int docId);
    // Blocking. The outline of an open document as its summary holds it, read now when the
    // document was opened for its first page alone; empty when the document is not open.
    QList<OutlineItem> outline(int docId);
    // Blocking. The page-label ranges as the engine holds them (read once from the file).
    QList<LabelRange> pageLabelRanges(int docId);
    // Blocking. Makes `ranges` (normalized) the document's labels; they are written at the next
    // save. Undo is the caller's: read the old ranges first and set them again.
    EditResult setPageLabels(int docId, const QList<LabelRange>& ranges);
    // Blocking. Whether label changes wait for a save that writes them (set by setPageLabels and
    // by page operations on labelled documents, cleared by a save that wrote them).
    bool labelsPending(int docId);

    // --- Byte round trip and snapshots --------------------------------------------------------
    //
    // A structural edit the library cannot make in place runs on the document's bytes: the
    // document is written out (a value still being typed into a field included), the transform
    // makes new bytes, and those are loaded in place of the document under the same id. The
    // bytes from before are kept as a snapshot for undo. Snapshot ids and the restore tokens of
    // deleted pages come from one counter per document that starts at 1 and only grows.

    // Blocking. Runs `fn` on the worker (it must not call the engine's blocking interface).
    // `verb` fits "Couldn't %1." and "There was nothing to %1.". New bytes with another page
    // count are refused with "The changed document didn't load." and the document is untouched.
    // On success `snapshot` is the id of the bytes from before and `pages` lists every page.
    EditResult transformForm(int docId, const QString& verb, const ByteTransform& fn);
    // Blocking. Stores the document's current bytes; the new snapshot id, 0 when nothing was
    // stored. snapshotNow does the same without first reading the file's page labels.
    int snapshot(int docId);
    int snapshotNow(int docId);
    // Blocking. Forgets a snapshot, or a restore token together with the copies of the pages it
    // kept; an unknown id does nothing.
    void dropSnapshot(int docId, int snapshotId);
    // Blocking. Puts the snapshot's bytes in place of the document and consumes the snapshot
    // (restoring it again says "The earlier version is gone."); the open password and
    // certificate state in force when it was taken come back with it. A snapshot is an earlier
    // state of the same document, so its page count may differ from the present one (the undo
    // of an insert into a document that had no pages goes back to none).
    EditResult restoreSnapshot(int docId, int snapshotId);
    // Blocking. As restoreSnapshot, but the snapshot stays and the password and certificate
    // state are left alone, so the same id can be restored any number of times.
    EditResult restoreSnapshotKeep(int docId, int snapshotId);
    // Blocking. The open password; empty when none or when the document is not open.
    QByteArray password(int docId);

    // --- Whole-form edits ----------------------------------------------------------------------
    //
    // Blocking byte edits of the whole form (see transformForm): on success `snapshot` undoes
    // them. Their messages are "Couldn't clear.", "There was nothing to set the fields." and so on.

    // Every field back to its default value.
    EditResult clearForm(int docId);
    // Each pair is a fully qualified field name and its new value; see QpdfTools::setFieldValues.
    EditResult setFieldValuesQpdf(int docId, const QList<std::pair<QString, QString>>& values);
    // Merges the widgets, and the marks whose subject is `subject` (none when empty), into the
    // page content. A document that carries a signature is refused before anything is written.
    EditResult flattenForm(int docId, const QString& subject);
    // Blocking. The number of signature fields, signed or not; 0 for an id that is not open.
    int signatureCount(int docId);

    // --- Form fields ---------------------------------------------------------------------------
    //
    // Widgets are read and filled through the document's form-fill environment. A widget is
    // addressed by page and widget index (its position in the page's /Annots, FormField::widget).

    // One fill operation: called on the worker with the form handle, the loaded page and the
    // widget's annotation; returns an error sentence, empty on success.
    using FieldOp = std::function<QString(void* form, void* page, void* annot)>;

    // Blocking. The widgets of the page in annotation order (at most 20000, list and combo boxes
    // with at most 5000 options); empty when the document is not open, has no form environment or
    // the page does not load.
    QList<FormField> formFields(int docId, int page);
    // Blocking. 0 no form, 1 AcroForm, 2 full XFA, 3 XFA foreground; 0 when not open.
    int formType(int docId);
    // Blocking. Whether any page carries a widget (false for a document without a form).
    bool hasFormFields(int docId);
    // Blocking. The ascending indexes of the pages that carry a widget, from the engine's cache.
    QList<int> widgetPages(int docId);

    // Blocking fills. They change the open document in place (no snapshot: take one first to
    // undo by snapshot). On success `pages` lists every page that carries a widget and the edited
    // page. A read-only field is refused with "This field is read-only."; `overrideReadOnly`
    // (recalculated values) writes it and leaves it read-only again. `verb` names the operation
    // in the "forms.log" line "<verb> failed: <error>" of a failed operation.
    EditResult withField(int docId, int page, int widget, const QString& verb, const FieldOp& op,
                         bool overrideReadOnly);
    // A text field or combo box gets `text`; every line break reaches the field as one CR.
    EditResult setFieldText(int docId, int page, int widget, const QString& text, bool overrideReadOnly);
    // A check box or radio button is turned on or off by a click on a point where it is the topmost
    // widget; asking for the state it has changes nothing. A radio button can't be turned off.
    EditResult setFieldChecked(int docId, int page, int widget, bool on);
    // A list box gets exactly the options `indexes` (others ignored) chosen; a combo box the last
    // of them, or with no indexes the typed `text` (nothing when `text` is null).
    EditResult setFieldChoice(int docId, int page, int widget, const QList<int>& indexes,
                              const QString& text);
    // Clicks a push button: only its reset and hide actions take effect, scripts run nowhere.
    EditResult pressButton(int docId, int page, int widget);

    // --- Form-field design ---------------------------------------------------------------------
    //
    // Blocking. Field records cross these calls with `rect` in top-left page points; a widget is
    // named by its page and its index in the page's /Annots. All but setBarcode are byte edits
    // (see transformForm) whose `snapshot` undoes them; their messages are "Couldn't add the
    // fields.", "There was nothing to set the tab order." and so on.

    // The page's widgets as field records, in /Annots order; empty for an unknown document, and
    // only the records read before a failure.
    QList<FieldDef> fieldDefs(int docId, int page);
    // The records with `rect` mapped from top-left page points to PDF user space (`toPdf`) or
    // back, on the 1/16-point grid of the page mapping; a record whose page does not load keeps
    // its rectangle. Empty for an unknown document.
    QList<FieldDef> defsInPageSpace(int docId, QList<FieldDef> defs, bool toPdf);
    // Adds a field for each record (see QpdfTools::addFields); `created` lists the names added,
    // also those added before a failure.
    EditResult addFields(int docId, const QList<FieldDef>& defs);
    // Proposes text fields and check boxes for the boxes and lines drawn on a flat form page,
    // named after the words beside them, in reading order (rows top to bottom, each left to
    // right); `rect` is already in top-left page points. Changes nothing; an unknown document or a
    // page that does not load gives none.
    QList<FieldDef> detectFields(int docId, int page);
    // Rewrites the widgets the records name by page and widget (see QpdfTools::updateWidgets).
    EditResult updateFields(int docId, const QList<FieldDef>& defs);
    // Removes the widgets named by (page, index) pairs and the fields left without widgets.
    EditResult deleteFields(int docId, const QList<std::pair<int, int>>& widgets);
    // Orders the page's widgets as `order` (widget indexes) lists them.
    EditResult setTabOrder(int docId, int page, const QList<int>& order);
    // Makes the picture the widget's appearance.
    EditResult setFieldImage(int docId, int page, int widget, const QImage& image);
    // Stores `value` in a barcode field's widget and draws the barcode in place, on the open
    // document (no snapshot). A widget index that names no barcode widget fails with "The field
    // is gone." and writes nothing; a value the barcode cannot hold is stored, drawn as an empty
    // box, and the barcode's message is the error. `pages` lists the pages with widgets and
    // `page`.
    EditResult setBarcode(int docId, int page, int widget, const QString& value);

    // --- Links and bookmarks ---------------------------------------------------------------------
    //
    // Blocking. Rectangles and a non-negative target top are in top-left page points. The edits
    // run on the document's bytes through transformForm ("add the link", "change the link", "move
    // the link", "delete the links", "change the bookmarks"), so each keeps an undo snapshot; a link
    // is addressed by its page and its position in the page's annotation array.

    // The page's links (of its first 5000 annotations) with their targets; the look fields keep
    // their defaults. A link with an empty rectangle is left out.
    QList<LinkInfo> links(int docId, int page);
    // The link at (page, index) with its look read from the document's bytes; index -1 when the
    // page lists no such link.
    LinkInfo linkDef(int docId, int page, int index);
    EditResult addLink(int docId, const LinkInfo& link);
    EditResult updateLink(int docId, const LinkInfo& link);
    EditResult moveLink(int docId, int page, int index, const QRectF& rect);
    EditResult deleteLinks(int docId, const QList<std::pair<int, int>>& links);
    // Replaces the outline; an item's `top` counts only when its target changed. A document whose
    // outline was read only in part is refused, the outline untouched.
    EditResult setOutline(int docId, const QList<OutlineItem>& items);

    // --- Page marks ---------------------------------------------------------------------------
    //
    // Blocking. Stamping and removal run on the document's bytes through transformForm, so they
    // keep an undo snapshot; the queries write the document to bytes and change nothing.

    // Stamps the mark `options` describes ("add the header", "add the bates", ...). On failure the
    // stamping's own sentence is the error. `result` (may be null) gets the report without its bytes.
    EditResult applyPageMarks(int docId, const PageMarks::Options& options, const QString& fileName,
                              PageMarks::Result* result);
    // Removes every mark of `kind` ("remove the watermark", ...).
    EditResult removePageMarks(int docId, PageMarks::Kind kind);
    // The kinds the document carries, in the order first met.
    QList<PageMarks::Kind> pageMarkKinds(int docId);
    // True and the settings of the kind's first mark in *options; false leaves *options alone.
    // *unreadable (when given) is set when the mark's stored settings could not be parsed.
    bool pageMarkOptions(int docId, PageMarks::Kind kind, PageMarks::Options* options, bool* unreadable = nullptr);

    // --- Redaction -----------------------------------------------------------------------------

    // Blocking. Writes the marks as /Redact annotations in one byte edit ("mark for redaction",
    // see transformForm); their rectangles are in top-left page points. `created` lists the names
    // written, in order; marks on pages the document does not have, or without rectangles, are
    // left out. A page of the document that cannot be loaded fails the whole edit with "The page
    // could not be loaded." and nothing is written.
    EditResult addRedactMarks(int docId, QList<Redactor::Mark> marks);
    // Blocking. Applies every redaction mark of the document (see Redactor::apply) in one edit:
    // `terms`, and the words read under the marks, also leave the document's other texts. The
    // result is then checked with the library: text still showing under a mark leaves the page
    // with its whole text object; when that cannot be done the document is put back and nothing
    // changes. On success `snapshot` undoes the edit, `report` (may be null) tells what went, and
    // the document is from then on saved only as a whole new file (see save).
    EditResult applyRedactions(int docId, const QList<QString>& terms, Redactor::Report* report);
    // Blocking. What hidden information the document holds, category by category (see
    // Redactor::survey); the document does not change. Empty when it is not open or cannot be
    // read; then *error (may be null) says "Couldn't examine the document: %1" with the reason.
    Redactor::SanitizeReport sanitizeSurvey(int docId, QString* error = nullptr);
    // Blocking. Removes the hidden information `options` selects in one byte edit ("remove hidden
    // information", see transformForm); `report` (may be null) gets the lines of what went. On
    // success the document is from then on saved only as a whole new file, as after applying
    // redactions.
    EditResult sanitize(int docId, const Redactor::SanitizeOptions& options, Redactor::SanitizeReport* report);
    // --- Comments -----------------------------------------------------------------------------
    //
    // Blocking. Annotations are named by an id: the /NM text, or "#" and the 0-based index in the
    // page's annotation array for one without a name (valid only until that array changes). "#n"
    // names only a comment (no link, popup or widget) without a name; of several annotations with
    // one name the last, the newest, is meant. Only the first 20,000 entries of a page are looked
    // at. Geometry is in page space (points, top-left origin).

    // The page's comments in array order: links, popups and widgets left out. Empty when the
    // document or page is missing.
    QList<AnnotInfo> annotations(int docId, int page);
    // The file a file-attachment comment carries; its name goes to *name (may be null), which is
    // left alone when there is no file.
    QByteArray annotFile(int docId, int page, const QString& id, QString* name);
    // The pencil strokes (Ink without a subject, or with the subject "Pencil") that have a point
    // within `tolerance` points of a point of `eraser`, by id in page order.
    QList<QString> inkTouching(int docId, int page, const QPolygonF& eraser, double tolerance);
    // Removes one comment; `removed` holds the record that addAnnot takes to put it back (the
    // record it was added with when this engine added it to this document, else what was read,
    // named anew when it had no name). Its popup and replies stay.
    EditResult removeAnnot(int docId, int page, const QString& id);
    // Gives each comment of `ids` that has no name ("#n") a lasting /NM, all of them looked up
    // before any is named; an id that is a name stays as it is. `created` holds one name per id,
    // in order. Every step that refers to a comment after the moment it was listed (a reply, a
    // status, an edit, a move, a removal and their undo) takes the names this gives: "#n" stops
    // naming the comment as soon as another edit changes the page's array. Fails, naming none,
    // when an id names nothing.
    EditResult nameAnnots(int docId, int page, const QList<QString>& ids);
    // Writes a comment described by `spec` into its page, named (`created`) and dated when the
    // record is not. Drawn shapes become the program's own appearance; a translucent colour makes
    // that appearance translucent (the mark stays, opaque, when that fails: see "engine.log").
    EditResult addAnnot(int docId, const AnnotSpec& spec);
    // What the caller of a long add (addAnnots) watches and steers from its own thread: how many
    // records are in, and Stop, looked at before each record.
    struct AddProgress {
        std::atomic<int> done {0};
        std::atomic<bool> stop {false};
        int stopBefore = -1;   // a record before which to stop as if Stop had been pressed (tests)
    };
    // Blocking, one job: adds the records in order, each as addAnnot would, and makes the
    // appearances only of what it adds. `created` holds the names of the records added, in order,
    // `number` their count, `pages` the pages changed and `snapshot` the document as it was before,
    // for undo. Stop ends it after the record in hand: the records added so far stay, the answer is
    // ok and says how many. A record that fails takes every one added back out (the document is
    // as it was) and the answer names the failure. While it runs, `waiting` (when given) is called
    // on the calling thread about every 50 ms, for a progress indicator.
    EditResult addAnnots(int docId, const QList<AnnotSpec>& specs, AddProgress* progress = nullptr,
                         const std::function<void()>& waiting = {});
    // Work done by the worker so far, for tests of how the cost of an operation grows: pages
    // loaded, annotations whose appearance was looked at, annotations on pages drawn with them,
    // document summaries made, whole rewrites of a document through its bytes, content operators
    // run by page drawing and reading, and running requests stopped by a close.
    struct WorkCounts {
        unsigned long pagesLoaded = 0;
        unsigned long long annotationsRead = 0;   // listed on the pages read from the document
        unsigned long appearancesLookedAt = 0;
        unsigned long annotationsDrawn = 0;
        unsigned long summaries = 0;
        unsigned long rewrites = 0;
        unsigned long long operators = 0;
        unsigned long requestsStopped = 0;
        unsigned long long contentBytes = 0;
        unsigned long long blocksFreed = 0;   // by the jobs on the worker
        unsigned long setAsideWaiting = 0;    // in-memory appearances not freed yet
        unsigned long long drawsLeftOut = 0;  // shadings, patterns and pictures too costly to draw
    };
    WorkCounts workCounts();
    // Moves and scales one comment from `from` to `to` by rewriting its geometry; its appearance
    // and every other key stay. `snapshot` undoes it.
    EditResult moveAnnotInPlace(int docId, int page, const QString& id, QRectF from, QRectF to);

    // --- Comment files ---------------------------------------------------------------------------

    // Blocking. The document's comments as an XFDF (`xfdf`) or FDF 1.2 file: all of them when
    // `chosen` is empty, otherwise the comments named by (page, id) pairs as the listing names
    // them, with all their replies at any depth. Nameless comments are written as
    // "quillmar-p<page>-<index>" (with a suffix when the document already uses that name);
    // carriers are written as the kind they stand for. `fileName` becomes the file's reference to
    // the document. Empty only when the document is not open.
    QByteArray exportComments(int docId, bool xfdf, const QList<std::pair<int, QString>>& chosen,
                              const QString& fileName);
    // Blocking. The comments of an XFDF or FDF file as records for addAnnot, in page space.
    // Comments on pages the document lacks, without a four-number rectangle, whose geometry does
    // not map onto the page, that the reader had to drop, or whose name (one the file carries) is
    // already on their page are counted in *skipped. Line, Polygon, PolyLine and Caret come back
    // as Ink carriers with their kind in `typeLabel`. *error gets the reader's error text, or is
    // emptied. *cut counts the comments returned whose text was nested too deep in the file to be
    // read whole (the deeper part left out), *tooLong those that came without a text longer than
    // CommentLimits::kMostTextBytes. The pointers may be null.
    QList<AnnotSpec> readCommentFile(int docId, const QByteArray& bytes, QString* error, int* skipped,
                                     int* cut = nullptr, int* tooLong = nullptr);

    // --- Page objects, pictures and page boxes -----------------------------------------------
    //
    // Blocking. Geometry is in top-left page points. Object indexes are those of pageObjects and
    // hold until the page's next edit. The edits change the page in place; on success `snapshot`
    // names the document's bytes from before (restoreSnapshot undoes the edit) and `pages` is the
    // edited page. An edit the page cannot take leaves the document as it was.

    // One picture of a page as a file: a stored JPEG byte for byte ("jpg"), anything else as PNG.
    struct Picture {
        QByteArray data;
        QString ext;                 // "jpg" or "png"
        QSize pixelSize;             // the image's own pixels
    };
    // A picture with its bounding box on the page, through every form that encloses it.
    struct PlacedPicture {
        QByteArray data;
        QString ext;
        QSize pixelSize;
        QRectF rect;
    };

    // The pictures, drawings and form XObjects of the page that show on it, in index order; at
    // most 200,000 of them, and *cut (may be null) tells whether the page has more.
    QList<PageObject> pageObjects(int docId, int page, bool* cut = nullptr);
    // transforms[i] (a mapping of top-left page points) moves every object of groups[i]; an
    // object named in several groups moves once, with the first. A request that does not fit the
    // page's objects says "The objects changed on the page; select them again.".
    EditResult transformObjects(int docId, int page, const QList<QList<int>>& groups,
                                const QList<QTransform>& transforms);
    // Removes the objects; indexes in any order, repeats allowed.
    EditResult deleteObjects(int docId, int page, const QList<int>& indexes);

    // The pictures at least `minSize` pixels wide or high, down through eight nested forms, in
    // drawing order. Nothing changes.
    QList<Picture> pagePictures(int docId, int page, int minSize);
    QList<PlacedPicture> placedPictures(int docId, int page, int minSize);
    // The file of the picture at top-level `index`; its extension goes to *ext (required), which
    // is left alone when the result is empty (not a picture, or it cannot be made).
    QByteArray imageFile(int docId, int page, int index, QString* ext);
    // The page at `scale` pixels per point with every text hidden (text that clips still clips),
    // annotations drawn. The document does not change. Null when the page does not load or the
    // drawing was stopped (callStopped).
    QImage renderWithoutText(int docId, int page, double scale);

    // A picture file stretched over `rect`; `number` is the new object's index. A JPEG is stored
    // as it is, turned by its orientation mark through the picture's matrix.
    EditResult addImage(int docId, int page, const QString& path, const QRectF& rect);
    // The picture at `index` shows the file instead, as large as fits into the old picture's box
    // (along its own axes, so a turned picture stays turned) with its proportions kept, centred.
    EditResult replaceImage(int docId, int page, int index, const QString& path);

    // Text and picture statistics of a page, for text recognition: whether it has text, and how
    // fine its largest picture is.
    struct PageTextInfo {
        int textChars = 0;       // characters of the visible text objects, each trimmed
        int invisibleChars = 0;  // the same over invisible text (an earlier recognised-text layer)
        int pictures = 0;        // top-level image objects
        double pictureDpi = 0;   // the largest picture's resolution as displayed; 0 when none
        int pictureBits = 0;     // its bits per pixel; 0 when unknown
    };
    // The default record for an unknown document or a page that does not load.
    PageTextInfo pageTextInfo(int docId, int page);
    // Lays recognised lines over the page as invisible text, each word stretched to its box, in
    // the first installed font (Arial, then Arial Unicode MS, or their stand-ins) that may be
    // embedded and has every letter. `replace` removes an earlier invisible layer first. `number`
    // is the words written; *err (may be null) receives the font's name on success. No snapshot.
    EditResult addOcrText(int docId, int page, const QList<QList<OcrWordBox>>& lines, bool replace,
                          QString* err);

    // Replaces the text of the paragraph whose text objects are `runs` (page-object indexes,
    // ascending, as TextBlock::runs) and whose text is still `textSeen`, in place: its position,
    // size, matrix, colour, render mode, direction and alignment stay, its font when that can show
    // every letter (else the best replacement, embedded when a file). Line ends become "\n",
    // other control characters go; blank text removes the paragraph. The new text is read back
    // before the edit counts; when it does not come out as typed the document is put back.
    // `report` (may be null) learns what happened to the font and whether added lines run into
    // the text below.
    EditResult editTextBlock(int docId, int page, const QList<int>& runs, const QString& textSeen,
                             const QString& newText, TextEditReport* report);

    // Sets the crop box of each listed page to the rectangle (a null or empty one shows the
    // whole media box again); pages that do not exist are skipped. "No pages to crop." when none
    // was cropped.
    EditResult cropPages(int docId, const QMap<int, QRectF>& rects);
    // The box of everything drawn that is not near-white (annotations included), to the pixel of
    // a render at two pixels a point (fewer on very large pages); null when nothing is drawn or
    // the page cannot be measured.
    QRectF contentBounds(int docId, int page);
    // Turns the page's one large scanned picture by `degrees` counter-clockwise (as displayed)
    // about the page centre. No snapshot: the caller keeps its own.
    EditResult deskewPage(int docId, int page, double degrees);

    // --- Working copies -----------------------------------------------------------------------

    // A fresh working-copy path ".~<base>.quillmar-<8 hex digits>.tmp" beside `path` (made
    // absolute). Creates nothing. Any thread.
    static QString tempFileFor(const QString& path);

    // --- Page operations ----------------------------------------------------------------------
    //
    // Blocking. They work on the open document directly (no snapshot) and keep its page labels
    // with the pages they belong to. Page indexes are 0-based; sizes are in points; an insert
    // position is clamped to 0 .. page count. `number` reports how many pages were inserted,
    // imported, restored or written.

    // Turns the listed pages by `turns` quarter turns (negative turns back). Labels stay.
    EditResult rotatePages(int docId, const QList<int>& pages, int turns);
    // order[i] is the former index of the page that shall stand at i.
    EditResult reorderPages(int docId, const QList<int>& order);
    // Keeps copies of the pages so that restorePages can put them back; `snapshot` is the
    // restore token.
    EditResult deletePages(int docId, const QList<int>& pages);
    // Puts the pages of one deletion back at their former indexes, with their annotations and
    // form fields: each as the same page object where the document still holds it, so that the
    // bookmarks, destinations and links that pointed at it find it again, else as its copy. The
    // token is used up once any page came back.
    EditResult restorePages(int docId, int token);
    EditResult insertBlankPage(int docId, int at, QSizeF size);
    // `range` in 1-based numbers and spans ("1,3,5-7"); empty for every page. An error
    // "password" asks for the other file's password, "permissions" for its permissions password:
    // pages taken into another document leave their file's security behind, so a file whose
    // password withholds any right gives them only when opened with its permissions password.
    EditResult importPages(int docId, const QString& path, const QByteArray& password,
                           const QString& range, int at);
    // One page showing the picture (transparent parts on white) at 96 pixels to the inch,
    // scaled down to fit 14400 points and at least 36 points a side.
    EditResult insertImagePage(int docId, int at, const QImage& image);
    // One page holding the picture before page `index` (clamped to the document), centred, with a
    // JPEG's stored orientation applied; `number` is 1 on success. A JPEG the library can't embed
    // as it is fails with the error "jpeg": the caller reads the picture as pixels and asks again.
    // A failed placement leaves the page count as it was.
    EditResult addPicturePage(int document, int index, const PicturePage& page, const PicturePageOptions& options);
    // Tests: every JPEG is refused as the library would refuse one it can't embed.
    static inline std::atomic<bool> s_refuseJpegForTest{false};
    // One page of plain text in Helvetica 11; what does not fit is cut with a marker line.
    EditResult insertTextPage(int docId, int at, const QString& text, QSizeF size);
    // Writes the listed pages, in that order and with repeats, to a new file at `path` through
    // a checked working copy. The open document does not change (no summary).
    EditResult writePages(int docId, const QList<int>& pages, const QString& path);
    // A new empty document without a file; its id, 0 on failure.
    int createDocument();

    // --- Comparing documents ---------------------------------------------------------------------

    // Worker thread only (inside a job). The comparison's record of every page in page order: its
    // words with their boxes, its size and, with `images`, its rendering at 50/72 pixel per point.
    // Empty when no document has that id.
    QList<Compare::PageData> comparePages(int docId, bool images);
    // Blocking. Compares the two open documents (pictures too with `images`) and registers the
    // report as a new open document without a path: a summary page, then per aligned pair the old
    // page on the left and the new page on the right of a page twice the widest page's width.
    // Returns its id and fills `result` and, per pair, the transforms that place the old and the
    // new page's top-left points on its report page. 0 on failure with the reason in `error`, and
    // `result` and `transforms` untouched. Any argument pointer may be null.
    int compareDocuments(int oldDoc, int newDoc, bool images, Compare::Result* result,
                         QList<std::pair<QTransform, QTransform>>* transforms, QString* error);

    // --- Measuring ------------------------------------------------------------------------------

    // Blocking. The drawing's own scale at `at` (top-left page points) of the page: that of the
    // last viewport (/VP) holding the point (see Measure::viewportScale). False, *out untouched,
    // for an unknown document, a page that does not load or a page without such a viewport.
    bool drawingScale(int docId, int page, QPointF at, Measure::Scale* out);
    // Blocking. The ends of the straight segments of the page's vector drawing (curves give
    // none), in top-left page points, in content order with duplicates; forms are entered at most
    // 8 deep and at most 20000 points are listed. Empty on any failure.
    QList<QPointF> snapPoints(int docId, int page);
    // Blocking. Writes the measurements, whose points are in top-left page points, as one byte
    // edit ("add the measurement", see transformForm). On success `created` lists the names
    // written in the order of the specs (specs on pages the document does not have, or with
    // fewer than two points, are left out); on failure it is empty.
    EditResult addMeasurements(int docId, QList<Measure::Spec> specs);

    // --- Document security ----------------------------------------------------------------------
    //
    // Every change of security is an undoable byte edit: the document's bytes from before, the
    // password it was loaded with and its certificate state are kept under the result's `snapshot`,
    // which restoreSnapshot puts back. A document protected by certificate security is held
    // decrypted together with its certificate state, and every save encrypts it again for the same
    // recipients. The verbs in messages and in "protect.log" are "apply password security",
    // "apply certificate security" and "remove security".

    // A security change on the document's bytes: the current bytes and password in, the new bytes
    // out. It may change the password the result is loaded with (*newPassword starts as the
    // current one) and the certificate state (*state starts as the current one). Empty bytes: a
    // failure, with the reason in *error or none.
    using SecurityTransform = std::function<QByteArray(const QByteArray& bytes, const QByteArray& password,
                                                       QByteArray* newPassword, Security::PubSecState* state,
                                                       QString* error)>;

    // Blocking. Runs `transform` as an undoable edit. A failure without a text says
    // "Couldn't %1." with `verb`; every failure is logged as "%1: %2" (verb, the transform's text)
    // and leaves the document, its password and its certificate state as they were. Refused
    // unless the document was opened with the right to change its security (securityChangeAllowed)
    // or `typedPassword`, typed by the user for this change, is its permissions password.
    EditResult transformSecurity(int docId, const QString& verb, const SecurityTransform& transform,
                                 const QByteArray& typedPassword = QByteArray());
    // Blocking. Whether the document was opened with the right to change its security: not
    // encrypted, opened with the permissions password, or by a certificate recipient (or with a
    // password) granted every permission. True for an id that is not open.
    bool securityChangeAllowed(int docId);
    // Blocking. What protects the open document and what its password allows; the default record
    // (not encrypted, every permission) for an id that is not open.
    Security::Info securityInfo(int docId);
    // Blocking. The /P value in force: the certificate recipient's, else what the library grants
    // for the password the document is loaded with; every bit for an id that is not open.
    unsigned int effectivePermissions(int docId);
    // Blocking. Password security (AES-256); the document is reloaded with the permissions
    // password when there is one, else with the open password, so its author keeps every right.
    EditResult applyPasswordSecurity(int docId, const Security::PasswordOptions& options);
    // Blocking. Certificate security for `recipients`; the document stays open decrypted, with
    // the author's certificate state.
    EditResult applyCertificateSecurity(int docId, const QList<Security::Recipient>& recipients);
    // Blocking. Takes password or certificate security away. `password` is the permissions
    // password the user typed; empty uses the one the document is loaded with. A certificate
    // recipient without every permission is refused.
    EditResult removeSecurity(int docId, const QByteArray& password);
    // Blocking. Reloads the document with its permissions password, which lifts its restrictions
    // until it is closed. No snapshot: there is nothing to undo.
    EditResult unlock(int docId, const QByteArray& password);
    // Blocking. Opens a file protected by certificate security with one of the user's digital IDs
    // as a new document (always saved whole). On failure id 0 and the error, which is
    // "idpassword:" followed by a digital ID's id when that ID needs its password: ask for it and
    // call again with `idPassword`.
    DocInfo openCertificate(const QString& path, const QString& idPassword);
    // Blocking. The name of the digital ID that opened the document; empty for the author's own
    // certificate security or none.
    QString certificateOpenedWith(int docId);

    // --- Saving -------------------------------------------------------------------------------
    //
    // A save writes a working copy beside the destination, checks it by opening it again, puts it
    // in place and reloads the document from there under the same id: snapshots, restore tokens
    // and pending page labels are kept, so undo goes on across a save. Every failure before the
    // replacement leaves the destination as it was.

    // The error of a save refused because the document carries digital signatures and the file
    // could only be written in a way that changes the bytes they cover. The user interface asks
    // kSignaturesQuestion (%1 the file name) and saves again with `breakSignatures` set only when
    // the user agrees; in test mode it says the question as a note and does not save.
    static inline const QString kSignaturesWouldBreak = QStringLiteral("signatures");
    // What the window says of a document whose page tree lists pages that could not be read
    // (DocInfo::pagesUnread, %1), at opening and before a save, which writes it without them.
    static inline const QString kPagesUnreadNote =
        QStringLiteral("%1 of the pages this document lists could not be read and are left out.");
    // The error of a save over the document's own file refused because another program replaced
    // or changed that file since it was opened; the user interface offers another name, or
    // saving again with `overwriteChanged` set (in test mode it says so and does not save).
    static inline const QString kFileReplaced = QStringLiteral("replaced");
    // The error of any save of a document whose file another program changed in place since it
    // was opened when no copy of the bytes it was opened with could be kept (no room for one):
    // parts not read yet would come from the other program's bytes, so no copy of it is written
    // under any name. The user interface offers to open the file again. Where a copy was kept, the
    // document reads on from it: a save under another name writes it whole, and one over its own
    // file is refused with kFileReplaced.
    static inline const QString kFileChanged = QStringLiteral("changed");
    // The error of a save refused because the file it would replace is marked read-only.
    static inline const QString kFileReadOnly = QStringLiteral("read-only");
    static inline const QString kSignaturesQuestion =
        QStringLiteral("%1 is signed. Saving it now will change what its signatures cover, and they "
                       "will no longer be valid. Save anyway?");

    // Blocking. Writes the document to `path` and reloads it from there. `incremental` asks for
    // an update appended to the file the document came from (the user interface passes it only
    // when `path` is that file); a document replaced by bytes or made in memory is written whole.
    // A signed document is always saved as an update over its signed bytes, also under another
    // name; when that cannot be done the save is refused with kSignaturesWouldBreak unless
    // `breakSignatures` is set. A document whose earlier bytes hold content removed since
    // (applied redactions) is always written whole, and when signed refused the same way before
    // anything is written. On success `info` is the reloaded document's summary.
    // A save of a document whose file another program changed in place since it was opened, with
    // no copy of its bytes kept, is refused whatever the name (kFileChanged).
    EditResult save(int docId, const QString& path, bool incremental, bool breakSignatures = false,
                    bool overwriteChanged = false);
    // Blocking. Puts `file`, a complete PDF finished elsewhere (a working copy from tempFileFor),
    // in place of `path` and reloads the document from there, after checking that it opens with
    // the document's password and page count; a file that fails the check is removed.
    EditResult installFile(int docId, const QString& file, const QString& path);

    // --- Compressed copies and layers ---------------------------------------------------------

    // Blocking. Writes a smaller copy of the document (see QpdfTools::compress) to `path`; the
    // open document, its snapshots and its saved state do not change. The copy is checked to load
    // with the document's password and page count before anything is written, and replaces an
    // existing file only once it is complete. `report` (may be null) gets the counts, also when
    // the copy could not be written. No summary change, snapshot or changed pages.
    EditResult compressCopy(int docId, const CompressOptions& options, const QString& path, CompressReport* report);
    // Blocking. The document's layer tree as its default configuration has it; empty for an
    // unknown document, a document without layers, or on any error.
    QList<QpdfTools::Layer> layers(int docId);
    // Blocking. The default visibility of every group of /OCGs by index, also of the groups the
    // layer tree leaves out; empty where layers() is.
    QList<bool> layerStates(int docId);
    // Blocking. Shows group i of /OCGs when visible[i] (or i is past the list's end), hides it
    // otherwise, and reloads the document in place under the same id (a value still being typed
    // into a field is kept). Not undoable: call it again with the earlier flags. Every page is
    // reported changed.
    EditResult setLayersVisible(int docId, const QList<bool>& visible);

signals:
    void rendered(int docId, int page, double scale, int rotation, quintptr owner,
                  qulonglong ticket, QImage image);
    void regionRendered(int docId, int page, quintptr owner, qulonglong ticket, QImage image);
    void textReady(int docId, int page, quintptr owner, qulonglong ticket, PageTextPtr text);
    void findDone(int docId, int page, quintptr owner, qulonglong ticket,
                  QList<FindMatch> matches, int searchedChars = -1);
    void fontsReady(int docId, quintptr owner, QList<FontInfo> fonts, int pagesScanned);
    // The whole summary of a document opened for its first page alone, read on the worker after
    // its first render. Not emitted when completeInfo or an edit result got there first.
    void infoCompleted(int docId, DocInfo info);
    // Something the worker found while drawing the document's pages that the person should know:
    // content left out because it was nested too deep to read.
    void documentNote(int docId, QString text);

private:
    // The engine's own tests reach worker-side state through this.
    friend struct PdfEngineTestAccess;

    // Runs `fn`, turning an exception into a log line and `failure`: no exception may leave a
    // job, or it would end the program on the worker. A log line that cannot be written (memory
    // still short) is left out.
    template <typename T, typename F>
    static T guarded(const F& fn, const T& failure);
    static void logJobFailure(const char* what) noexcept;
    static void reportNestedCall();
    // A blocking call that reads or draws pages: its result, or T() when the run was stopped part
    // way, which callStopped then tells the calling thread.
    template <typename T>
    T callUnlessStopped(std::function<T()> fn);
    static void setCallStopped(bool stopped);
    // A request of `owner` about one page (page 0 for a whole-document request).
    static Job requestJob(int priority, quint64 owner, quint64 ticket, int docId, int page,
                          std::function<void()> work);
    bool onWorker() const;
    // Blocking: a link record from page space to its pages' user space (PdfEngine_links.cpp).
    LinkInfo linkToUserSpace(int docId, const LinkInfo& link);

    // Worker thread only, from here on.
    void run();

    // Needs no engine state: also used to reload a saved file and to read the source of a page
    // import. On success the caller owns *doc and *reader; on failure they are untouched and the
    // result is the error text (see DocInfo::error).
    static QString loadDocument(const QString& path, const QByteArray& password, LDoc** doc,
                                std::shared_ptr<FileReader>* reader);
    // Replaces page sizes, outline and page labels of `info` from the document. With `firstPage`,
    // a long document's first page size alone is read and stands for every page, and labels are
    // left empty.
    // `stop`, when given, is asked now and then during the per-page reads: when it says yes the
    // reading ends and the result is false (`info` then holds a part).
    static bool fillInfo(LDoc* doc, DocInfo* info, bool firstPage = false,
                         const std::function<bool()>& stop = {});
    // Two opposite corners of a box in PDF page space as a rectangle in top-left page points,
    // at the 1/16-point precision of the library's device mapping.
    static QRectF pageRectToTopLeft(LPage* page, double left, double top, double right,
                                    double bottom);

    // The other direction: a rectangle in top-left page points as a rectangle in PDF page space
    // (normalized), through the same 1/16-point device mapping. A rectangle with a coordinate that
    // is not finite comes back unchanged.
    static QRectF topLeftToPageRect(LPage* page, const QRectF& rect);

    DocInfo doOpen(const QString& path, const QByteArray& password, bool firstPageOnly);
    // The document's whole summary, kept as its last edit's (the engine's pending labels
    // applied); reads it when it is not held. False, nothing kept, when `stop` ended the read.
    bool wholeInfo(OpenDoc* doc, const std::function<bool()>& stop = {});
    // After a render of `docId`: queues the reading of the rest of its summary when it was opened
    // for its first page alone.
    void queueRestOfInfo(int docId);
    // The answer of openAhead for open(path, password), or nothing when it does not serve them;
    // either way the engine holds no document opened ahead afterwards.
    std::optional<DocInfo> takeOpenedAhead(const QString& path, const QByteArray& password);
    void discardOpenedAhead();
    // Opens the file as qpdf rebuilds it, after the library refused it as damaged; false when
    // qpdf cannot read it either (or its rebuilt bytes do not open).
    bool openRebuilt(const QString& path, const QByteArray& password, DocInfo* info);
    // Appends the record under the next document id, gives it its form environment and returns
    // the id.
    int addDoc(OpenDoc open);
    void doClose(int docId);
    void releaseDoc(OpenDoc& doc);
    OpenDoc* findDoc(int docId);
    LDoc* docHandle(int docId) const;
    // Whether `doc` was opened with the right to change its security (securityChangeAllowed).
    static bool securityRights(const OpenDoc* doc);
    // Whether the /P bits `permissions` (0xFFFFFFFF: not encrypted, or opened with the permissions
    // password) grant every right: printing, every change, copying and accessibility.
    static bool grantsEverything(quint32 permissions);

    void attachForm(OpenDoc& doc);
    void detachForm(OpenDoc& doc);
    void drawForms(void* doc, void* bitmap, void* page, int startX, int startY, int sizeX,
                   int sizeY, int rotate, int flags);
    QList<int> formPages(OpenDoc* doc);
    // The record of one widget annotation at /Annots index `widget` of page `pageIndex`.
    static FormField readFormField(LForm* form, LPage* page, LAnnot* annot, int pageIndex, int widget);

    void doRender(int docId, int page, double scale, int rotation, quint64 owner, quint64 ticket);
    QImage doRegion(int docId, int page, double scale, int rotation, const QRect& rect);
    QImage doRenderForPrint(int docId, int page, double scale, bool annotations, bool stampsOnly,
                            bool forms, bool formsOnly);
    QRectF doContentBox(int docId, int page);

    PageTextPtr doPageText(int docId, int page);
    // comparePages, keeping only the thumbnails of the renderings when `thumbnailsOnly`.
    QList<Compare::PageData> comparePageData(int docId, bool images, bool thumbnailsOnly);
    // `searched` (may be null): the characters searched when the text was read only in part, else -1.
    QList<FindMatch> doFind(int docId, int page, const QString& text, bool matchCase,
                            bool wholeWords, int* searched = nullptr);

    QList<AttachmentInfo> doAttachments(int docId);
    QByteArray doAttachmentData(int docId, int index, qint64 maxBytes);
    DocProperties doProperties(int docId);
    QList<FontInfo> doFonts(int docId, int maxPages, int* pagesScanned);

    // Edits (worker side). finish ends every edit: it fills the summary, with the engine's
    // label ranges when they differ from the file. ensureLabels reads the file's ranges once;
    // insertedPages keeps them in step after pages were inserted.
    EditResult finish(OpenDoc* doc, EditResult result);
    // finish without forgetting the widget pages: for fills, which add or remove no widget.
    EditResult finishForm(OpenDoc* doc, EditResult result);
    void ensureLabels(OpenDoc* doc);
    void insertedPages(OpenDoc* doc, int at, int count);
    // The bytes a byte edit starts from: the file's label ranges are read first, then the
    // document as a complete file; empty with the reason in result->error.
    QByteArray bytesForEdit(OpenDoc* doc, EditResult* result);
    // The document as a complete file; empty with "Couldn't prepare the document." on failure.
    QByteArray currentBytes(OpenDoc* doc, QString* error);
    // Loads `bytes` in place of the document; false (document untouched) when they do not load,
    // or have another page count while `samePageCount` asks for the same. The failure is logged
    // to "forms.log" as "the changed document didn't load (<library error>)", or to `logName`
    // with `logLine` (%1 the library's error).
    bool replaceWithBytes(OpenDoc* doc, QByteArray bytes, QString* error, bool samePageCount = true);
    bool replaceWithBytes(OpenDoc* doc, QByteArray bytes, QString* error, const QString& logName,
                          const QString& logLine, bool samePageCount = true);
    // Stores `bytes` as a new snapshot and returns its id. The document's snapshots together stay
    // within snapshotFloor bytes or snapshotCopies times the size of the newest, whichever is
    // more: the oldest are dropped, and restoring one of those says why it is gone.
    int keepSnapshot(OpenDoc* doc, const QByteArray& bytes);
    EditResult doRestoreSnapshot(int docId, int snapshotId, bool keep);

    // In-place page edits (worker side, PdfEngine_objects.cpp and PdfEngine_pictures.cpp).
    EditResult doCropPages(int docId, const QMap<int, QRectF>& rects);
    EditResult doDeskewPage(int docId, int page, double degrees);
    // An in-place edit of one page: loads it; `refuse` (may be empty) names a request that does
    // not fit the page, before anything is taken; the document's bytes are taken; `edit` changes
    // the page and returns false when it could not (its own text in result->error, or `failure`).
    // Ends through finishPageEdit, or putBack when `edit` failed.
    EditResult pageEdit(int docId, int page, const std::function<QString(LPage*)>& refuse,
                        const std::function<bool(LPage*, EditResult*)>& edit, const QString& failure);
    // The common end of an in-place page edit: writes the page's content and closes the page; on
    // success keeps `before` as the edit's snapshot, otherwise puts the document back (putBack).
    EditResult finishPageEdit(OpenDoc* doc, LPage* page, int pageIndex, const QByteArray& before,
                              EditResult result, const QString& failure);
    // Loads `before` in place of the document after a failed page edit. `result` becomes a
    // failure with its own error, else `failure`; when even the bytes from before do not load,
    // with the sentence that tells the user to close without saving (and a line in "edit.log").
    // `notPutBack` (empty: the page edits' own sentence) is the error when the bytes do not load.
    void putBack(OpenDoc* doc, const QByteArray& before, EditResult* result, const QString& failure,
                 const QString& notPutBack = QString());
    // Paragraph text editing (worker side, PdfEngine_textedit.cpp).
    EditResult doEditTextBlock(int docId, int page, const QList<int>& runs, const QString& textSeen,
                               const QString& newText, TextEditReport* report);
    // Where a paragraph edit asks for installed fonts by full name; empty: the system. Only tests
    // set it.
    std::function<QString(const QString&)> fontLookup;
    // Called with each line a paragraph edit reads back, before it is compared; only tests set
    // it, to make a line come back wrong.
    std::function<void(int line, QString* read)> readBackProbe;

    // Applying redactions (worker side, PdfEngine_redactapply.cpp).
    EditResult doApplyRedactions(int docId, const QList<QString>& terms, Redactor::Report* report);

    // Comments (worker side, PdfEngine_annots.cpp).
    EditResult doAddAnnot(int docId, AnnotSpec spec);
    // The page an add job holds while its records stay on it.
    struct AddPage;
    // Writes one record into its page (see addAnnot): the part a single add and a batch share. A
    // translucent comment's opacity is owed to its appearance (see applyOpacity) once the job's
    // records are in. False with the reason in *error when the record could not be added; nothing
    // of it stays then.
    bool addOneAnnot(OpenDoc* doc, AnnotSpec& spec, AddPage& held, QList<QpdfTools::AppearanceOpacity>* owed,
                     QString* error);
    // Makes the appearances of the comments named translucent, in one byte round trip.
    void applyOpacity(OpenDoc* doc, const QList<QpdfTools::AppearanceOpacity>& owed);

    // Gives the widgets a whole-form edit left without an appearance one; passes `edited` on.
    EditResult drawChangedFields(int docId, EditResult edited);
    // Saving (worker side, PdfEngine_save.cpp).
    EditResult doSave(int docId, const QString& path, bool incremental, bool breakSignatures,
                      bool overwriteChanged = false);
    EditResult doInstallFile(int docId, const QString& file, const QString& path);
    // The last stage of every save: moves `temp` onto `target` and reloads the document from
    // there (from `temp` when the document's own file was closed and could not be replaced).
    // `labelsWritten`: the copy holds the pending page labels.
    EditResult swapIn(OpenDoc* doc, const QString& temp, const QString& target, EditResult result,
                      bool labelsWritten);
    // The end of a save that wrote the file whole: a successful one clears the document's record
    // that its earlier bytes hold removed content.
    EditResult settleWhole(OpenDoc* doc, EditResult saved);
    // Reduces the working copy to the file `base` followed by one update holding only what changed,
    // both read where they lie, never whole (`extendsBase`: the copy is an update appended to
    // `base`); with `fixAnnotations` the annotations of that update get their real type and reply
    // links, and `labels` (unless null) become the /PageLabels tree of a new catalog in that
    // update. True when the reduced copy took the place of the working copy. Otherwise the working
    // copy is as the library wrote it: `writeAgain` writes it anew when the reduction was begun in
    // it, and its error (the save then fails) goes to *lost.
    bool minimalUpdateSave(OpenDoc* doc, const QString& temp, const QString& target, int pages,
                           const QString& base, bool extendsBase, const std::function<QString()>& writeAgain,
                           QString* lost, bool fixAnnotations = false, const QList<LabelRange>* labels = nullptr);
    // The save-time fix-up of an unsigned copy; true when the copy now holds the pending labels.
    bool fixUpSave(OpenDoc* doc, const QString& temp, const QString& target, int pages);
    // Closes the loaded document so that its file can be replaced; the record stays.
    void unload(OpenDoc* doc);
    // Loads `file` as the document (decrypted with its certificate state when it has one); empty
    // on success, else the reason.
    QString reload(OpenDoc* doc, const QString& file);
    // The certificate stage of a save (PdfEngine_security.cpp): reads the plain working copy
    // `plainCopy`, removes it, writes it encrypted with the document's certificate state as a new
    // file with `mode` and checks that it decrypts to a document of `pages` pages. The path of the
    // encrypted copy, or empty with the reason (may be empty) in *error and nothing left behind.
    QString encryptSavedCopy(OpenDoc* doc, const QString& plainCopy, int pages, int mode, QString* error);
    // Sets the certificate envelope functions of the platform layer as the hooks of certificate
    // security; once, from the constructor.
    static void installEnvelopeHooks();
    // Called with each intermediate file of a save just before it is checked or used; only
    // tests set it, to damage a step on purpose.
    std::function<void(const QString& stage, const QString& file)> saveProbe;
    // Called with new document bytes just before they are checked or loaded ("compressed copy",
    // "layer change"); only tests set it, to damage a step on purpose.
    std::function<void(const QString& stage, QByteArray* bytes)> bytesProbe;
    // The snapshot budget of each document (see keepSnapshot); only tests change it.
    qint64 snapshotFloor = qint64(512) << 20;
    int snapshotCopies = 4;

    // A render of a keeping owner between the worker's emit and the owner's settleRendered.
    struct FinishedRender {
        quint64 owner = 0;
        quint64 ticket = 0;
        int docId = 0;
        int page = 0;
        double scale = 0;
        int rotation = 0;
        bool taken = false;   // the image went to the owner; the record waits for its answer
        QImage image;
    };
    // Worker side of the finished renders: keeps the image when its owner asked for that.
    void keepFinished(quint64 owner, quint64 ticket, int docId, int page, double scale, int rotation,
                      const QImage& image);
    // Removes the finished renders `which` picks, releasing their images outside the lock.
    void dropFinished(const std::function<bool(const FinishedRender&)>& which);
    std::mutex finishedMutex;               // guards the three members below, nothing else
    std::vector<FinishedRender> finished;
    std::vector<quint64> keepingOwners;
    std::vector<int> closedDocs;            // closed ids (never reused): their renders are not kept

    // Started with a stack of kWorkerStack bytes (PdfEngine.cpp).
    pthread_t worker{};
    static void* workerMain(void* engine);
    mutable std::mutex queueMutex;          // guards `queue`, `stopping` and `running`, nothing else
    std::condition_variable wake;           // the idle worker waits here
    std::unique_ptr<JobQueue> queue;        // guarded by queueMutex
    bool stopping = false;                  // set once by the destructor; guarded by queueMutex
    // The request the worker runs (owner 0 when none, or a blocking call); guarded by queueMutex.
    struct Running {
        quint64 owner = 0;
        int docId = 0;
        bool any = false;   // whether a job runs at all
    } running;
    // Set when the running request was stopped: it then answers nothing. Cleared by the worker
    // when it takes the next job.
    std::atomic<bool> runningStopped{false};
    unsigned long requestsStopped = 0;      // guarded by queueMutex: see workCounts
    BusyHook busyHook;                      // guarded by queueMutex
    pthread_t busyThread{};                 // whose calls busyHook shows; guarded by queueMutex
    bool busyHookSet = false;               // guarded by queueMutex
    // Waits, on the calling thread, until `ready` (which waits at most the time it is given) says
    // the call's result is there, showing the busy hook when this thread has one.
    void waitShowingBusy(const std::function<bool(std::chrono::milliseconds)>& ready);
    // The record of every comment added, by document id and name; worker only. A document's
    // records go when it closes, one record when its comment is moved in place.
    QHash<std::pair<int, QString>, AnnotSpec> addedAnnots;
    // The dictionaries of comments read from the document as they were when removed, by
    // document id and AnnotSpec::kept; worker only. A document's copies go when it closes, all of
    // them before the worker ends the library.
    QHash<std::pair<int, quint64>, std::shared_ptr<LKeptAnnot>> keptAnnots;
    quint64 lastKeptAnnot = 0;
    unsigned long summariesMade = 0;        // worker only: see workCounts
    unsigned long rewritesMade = 0;         // worker only: see workCounts
    std::vector<OpenDoc> docs;              // in the order opened; worker only
    int nextDocId = 1;                      // worker only; ids are never reused
    // The file opened ahead until an open() or dropOpenAhead() settles it; worker only.
    bool aheadHeld = false;
    QString aheadPath;
    QList<qint64> aheadStamp;               // the file as it was before it was read (fileStamp)
    DocInfo aheadInfo;
};

template <typename T, typename F>
T PdfEngine::guarded(const F& fn, const T& failure)
{
    // Nothing in the handlers allocates: a job that ran out of memory may still hold what it
    // took until its exception is gone. The reason is copied and logged after the handler.
    char what[160] = "unknown exception";
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        std::strcpy(what, "out of memory");
    } catch (const std::exception& e) {
        std::strncpy(what, e.what(), sizeof what - 1);
        what[sizeof what - 1] = '\0';
    } catch (...) {
    }
    logJobFailure(what);
    return failure;
}

template <typename T>
T PdfEngine::call(std::type_identity_t<std::function<T()>> fn, T failure)
{
    return callWaiting<T>(std::move(fn), {}, std::move(failure));
}

template <typename T>
T PdfEngine::callUnlessStopped(std::function<T()> fn)
{
    // Written on the worker before the result is handed over, read here after it.
    bool stopped = false;
    T result = call<T>([&] {
        T value = fn();
        stopped = runningStopped;
        return stopped ? T() : value;
    });
    setCallStopped(stopped);
    return result;
}

template <typename T>
T PdfEngine::callWaiting(std::type_identity_t<std::function<T()>> fn, const std::function<void()>& waiting, T failure)
{
    if (onWorker()) {
        reportNestedCall();
        return guarded(fn, failure);
    }
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    Job job;
    job.priority = kBlockingPriority;
    // Only the job holds the promise, so a job destroyed unrun breaks it and frees the caller.
    job.work = [promise = std::move(promise), fn = std::move(fn), failure]() {
        promise->set_value(guarded(fn, failure));
    };
    post(std::move(job));
    if (waiting) {
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            waiting();
    } else {
        waitShowingBusy([&future](std::chrono::milliseconds most) {
            return future.wait_for(most) == std::future_status::ready;
        });
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The job was destroyed unrun: the engine is shutting down.
        return failure;
    }
}
