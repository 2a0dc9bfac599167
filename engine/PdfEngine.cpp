#include "PdfEngine.h"
#include "PdfEngine_p.h"
#include "JobQueue_p.h"

#include "Log.h"
#include "fpdf.h"

#include <QMetaType>

#include <algorithm>
#include <system_error>

// The worker and its queue. Every other source of the engine builds its operations from post(),
// call() and the worker-side functions, and runs them only on the worker.

namespace {

// The worker's stack, stated here rather than taken from the process's limits: 8 MiB, what a
// program's main thread usually gets. No walk of a document's objects depends on it: the library
// layer follows references with work lists or fixed depth bounds, so a document's structure,
// however deep, never reaches the stack. The deepest recursion the worker lets MuPDF make is its
// reading of a PostScript calculator function, one level per procedure: the layer refuses
// functions nested past 256 levels (some tens of kilobytes; 60,000 levels still fit in 8 MiB).
// Its parser gives up on arrays and dictionaries nested some two hundred deep by itself, and
// comment files are read without recursion.
constexpr size_t kWorkerStack = size_t(8) << 20;

} // namespace

PdfEngine::PdfEngine(QObject* parent)
    : QObject(parent)
    , queue(std::make_unique<JobQueue>())
{
    qRegisterMetaType<PageTextPtr>("PageTextPtr");
    qRegisterMetaType<QList<FindMatch>>();
    qRegisterMetaType<QList<FontInfo>>();
    // Before the worker runs, so that no document can be opened without them.
    installEnvelopeHooks();
    // The worker is started last: it reads the members above as soon as it runs.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    const int started = pthread_create(&worker, &attributes, &PdfEngine::workerMain, this);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        throw std::system_error(started, std::generic_category(), "starting the engine's worker");
}

void* PdfEngine::workerMain(void* engine)
{
    static_cast<PdfEngine*>(engine)->run();
    return nullptr;
}

PdfEngine::~PdfEngine()
{
    {
        const std::lock_guard lock(queueMutex);
        stopping = true;
        // A request under way answers nobody any more.
        if (running.owner != 0) {
            runningStopped = true;
            FPDF_StopPageRuns();
        }
    }
    wake.notify_all();
    pthread_join(worker, nullptr);
    // Jobs still queued are destroyed unrun with the queue; a blocking caller still waiting
    // gets its failure value from the broken promise.
}

void PdfEngine::run()
{
    FPDF_InitLibrary();
    // Appearances a document made in memory and set aside at its first change wait to be freed
    // while no job runs, a short part at a time, so that a job posted meanwhile soon runs.
    bool setAside = false;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queueMutex);
            // The stop flag is looked at before the queue, so queued jobs never run after it.
            if (!setAside)
                wake.wait(lock, [this] { return stopping || !queue->empty(); });
            if (stopping)
                break;
            if (queue->empty()) {
                lock.unlock();
                setAside = FPDF_FreeSetAsideAppearances();
                continue;
            }
            // Blocking calls (INT_MIN) run next, in the order made, and equal requests run in
            // the order posted.
            job = queue->takeNext();
            running = {job.owner, job.docId, true};
            runningStopped = false;
            FPDF_ResumePageRuns();
        }
        guarded([&job] { job.work(); return true; }, false);
        {
            const std::lock_guard lock(queueMutex);
            running = {};
        }
        setAside = FPDF_GetSetAsideWaiting() > 0;
    }
    // The copies of removed comments kept for undo are the library's objects: they are freed
    // here, on the worker, before their documents and the library go.
    keptAnnots.clear();
    for (OpenDoc& doc : docs)
        releaseDoc(doc);
    docs.clear();
    FPDF_DestroyLibrary();
}

bool PdfEngine::onWorker() const
{
    return pthread_equal(pthread_self(), worker) != 0;
}

void PdfEngine::logJobFailure(const char* what) noexcept
{
    try {
        Log::write(QStringLiteral("engine.log"),
                   QStringLiteral("engine job failed: %1").arg(QString::fromLocal8Bit(what)));
    } catch (...) {
        // Memory is still short: the job's failure goes unlogged rather than ending the program.
    }
}

void PdfEngine::reportNestedCall()
{
    // The worker would wait for a job that can only run after the current one ends.
    Log::write(QStringLiteral("engine.log"),
               QStringLiteral("blocking engine call made from inside an engine job; run at once"));
    Q_ASSERT_X(false, "PdfEngine::call", "blocking call made from inside an engine job");
}

void PdfEngine::post(Job job)
{
    {
        const std::lock_guard lock(queueMutex);
        if (stopping)
            return;
        // A repaint asks again for pages that are still waiting; running the first request
        // with the newest priority and ticket keeps the queue one batch long.
        queue->push(std::move(job));
    }
    wake.notify_one();
}

PdfEngine::Job PdfEngine::requestJob(int priority, quint64 owner, quint64 ticket, int docId,
                                     int page, std::function<void()> work)
{
    Job job;
    job.priority = priority;
    job.owner = owner;
    job.ticket = ticket;
    job.docId = docId;
    job.page = page;
    job.work = std::move(work);
    return job;
}

void PdfEngine::dropStale(quint64 owner, quint64 ticket)
{
    std::vector<Job> dropped;
    {
        const std::lock_guard lock(queueMutex);
        queue->takeIf([&](const Job& job) {
            return job.owner != 0 && job.owner == owner && job.ticket < ticket;
        }, dropped);
    }
    // The closures are destroyed here, outside the lock.
}

void PdfEngine::close(int docId)
{
    std::vector<Job> dropped;
    {
        const std::lock_guard lock(queueMutex);
        // Requests for the closing document would only find it gone.
        queue->takeIf([docId](const Job& job) { return job.owner != 0 && job.docId == docId; },
                      dropped);
        // Nor would the one running be looked at.
        if (running.owner != 0 && running.docId == docId && !runningStopped) {
            runningStopped = true;
            ++requestsStopped;
            FPDF_StopPageRuns();
        }
    }
    {
        const std::lock_guard lock(finishedMutex);
        closedDocs.push_back(docId);
    }
    dropFinished([docId](const FinishedRender& f) { return f.docId == docId; });
    Job job;
    job.priority = kBlockingPriority;
    job.work = [this, docId] { doClose(docId); };
    post(std::move(job));
}

PdfEngine::OpenDoc* PdfEngine::findDoc(int docId)
{
    for (OpenDoc& doc : docs) {
        if (doc.id == docId)
            return &doc;
    }
    return nullptr;
}

void PdfEngine::doClose(int docId)
{
    const auto it = std::find_if(docs.begin(), docs.end(),
                                 [docId](const OpenDoc& doc) { return doc.id == docId; });
    if (it == docs.end())
        return;
    releaseDoc(*it);
    docs.erase(it);
    addedAnnots.removeIf([docId](const auto& entry) { return entry.key().first == docId; });
    keptAnnots.removeIf([docId](const auto& entry) { return entry.key().first == docId; });
}

void PdfEngine::stopRunningJob()
{
    const std::lock_guard lock(queueMutex);
    if (!running.any)
        return;
    // What the stopped job read or drew is only the part before the stop: it answers nothing.
    runningStopped = true;
    FPDF_StopPageRuns();
}

namespace {
thread_local bool lastCallStopped = false;
}

bool PdfEngine::callStopped()
{
    return lastCallStopped;
}

void PdfEngine::setCallStopped(bool stopped)
{
    lastCallStopped = stopped;
}

bool PdfEngine::isStopping() const
{
    const std::lock_guard lock(queueMutex);
    return stopping;
}

void PdfEngine::setBusyHook(BusyHook hook)
{
    const std::lock_guard lock(queueMutex);
    busyHookSet = hook.begin || hook.waiting || hook.end;
    busyHook = std::move(hook);
    busyThread = pthread_self();
}

void PdfEngine::waitShowingBusy(const std::function<bool(std::chrono::milliseconds)>& ready)
{
    BusyHook hook;
    {
        const std::lock_guard lock(queueMutex);
        if (busyHookSet && pthread_equal(busyThread, pthread_self()))
            hook = busyHook;
    }
    if (!hook.begin && !hook.waiting && !hook.end)
        return;
    if (ready(hook.after))
        return;
    if (hook.begin)
        hook.begin();
    while (!ready(std::chrono::milliseconds(50))) {
        if (hook.waiting)
            hook.waiting();
    }
    if (hook.end)
        hook.end();
}

std::size_t PdfEngine::queuedJobs() const
{
    const std::lock_guard lock(queueMutex);
    return queue->size();
}

std::vector<PdfEngine::Job> PdfEngine::queuedJobList() const
{
    const std::lock_guard lock(queueMutex);
    return queue->listInPostingOrder();
}
