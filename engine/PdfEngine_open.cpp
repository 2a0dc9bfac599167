#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "Log.h"
#include "Platform.h"
#include "QpdfTools.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <system_error>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// <linux/fs.h> clashes with the C library's mount header: the one request needed here.
#ifndef FICLONE
#define FICLONE _IOW(0x94, 9, int)
#endif

// Opening, describing, closing and releasing documents.

namespace {

// The largest file whose digest and copy are made before its opening goes on.
constexpr qint64 kReadAtOnce = 8 << 20;

// An outline is read as stored, so a damaged or hostile one may loop or be huge.
constexpr int kMaxOutlineItems = 20000;
constexpr int kMaxOutlineDepth = 32;   // depths 0 to 32: at most 33 levels

const QString kUnsupportedHandler = QStringLiteral("This PDF uses an unsupported security handler.");
const QString kDamagedFile = QStringLiteral("This file is not a valid PDF or is damaged.");

void logFailure(const QString& operation, const QString& error)
{
    Log::write(QStringLiteral("engine.log"), QStringLiteral("%1 failed: %2").arg(operation, error));
}

struct OutlineWalk {
    FPDF_DOCUMENT doc = nullptr;
    int total = 0;
    QSet<FPDF_BOOKMARK> visited;
    bool capped = false;   // a bookmark was left unread for the limits above
};

void readOutline(OutlineWalk& walk, FPDF_BOOKMARK parent, int depth, QList<OutlineItem>* items,
                 const QList<int>& parentPath)
{
    if (depth > kMaxOutlineDepth) {
        walk.capped = walk.capped || FPDFBookmark_GetFirstChild(walk.doc, parent);
        return;
    }
    int sibling = 0;
    for (FPDF_BOOKMARK mark = FPDFBookmark_GetFirstChild(walk.doc, parent); mark;
         mark = FPDFBookmark_GetNextSibling(walk.doc, mark)) {
        // The same object always gives the same handle, so a repeat is a cycle: it ends the level.
        if (walk.visited.contains(mark))
            break;
        if (walk.total >= kMaxOutlineItems) {
            walk.capped = true;
            break;
        }
        walk.visited.insert(mark);
        ++walk.total;

        OutlineItem item;
        item.title = LibText::utf16(
            [mark](void* buffer, unsigned long length) { return FPDFBookmark_GetTitle(mark, buffer, length); },
            3, ULONG_MAX);
        if (FPDF_DEST dest = FPDFBookmark_GetDest(walk.doc, mark)) {
            item.page = FPDFDest_GetDestPageIndex(walk.doc, dest);
        } else if (FPDF_ACTION action = FPDFBookmark_GetAction(mark)) {
            if (FPDF_DEST actionDest = FPDFAction_GetDest(walk.doc, action))
                item.page = FPDFDest_GetDestPageIndex(walk.doc, actionDest);
        }
        item.path = parentPath;
        item.path.append(sibling);
        item.open = FPDFBookmark_GetCount(mark) > 0;
        readOutline(walk, mark, depth + 1, &item.children, item.path);
        items->append(item);
        ++sibling;
    }
}

} // namespace

bool outlineBeyondReach(FPDF_DOCUMENT doc)
{
    OutlineWalk walk;
    walk.doc = doc;
    QList<OutlineItem> items;
    readOutline(walk, nullptr, 0, &items, {});
    return walk.capped;
}

int PdfEngine::FileReader::getBlock(void* param, unsigned long position, unsigned char* buffer,
                                    unsigned long size)
{
    auto* reader = static_cast<FileReader*>(param);
    // Bytes another program wrote into the file since it was opened are not this document's:
    // nothing more is read from it (but from the copy of its bytes, where one was kept).
    if (reader->changedInPlace())
        return 0;
    QFile* file = &reader->file;
    if (!file->seek(qint64(position)))
        return 0;
    return file->read(reinterpret_cast<char*>(buffer), qint64(size)) == qint64(size) ? 1 : 0;
}

PdfEngine::FileReader::~FileReader()
{
    if (m_stopDigest)
        m_stopDigest->store(true);
    if (m_opened.valid())
        m_opened.wait();
    if (m_copy >= 0)
        ::close(m_copy);
}

void PdfEngine::FileReader::startDigest()
{
    stamp = FileWrite::fileStamp(file.handle());
    const int fd = ::dup(file.handle());
    if (fd < 0 || stamp.isEmpty()) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_copy = FileWrite::namelessCopyFor(path, file.size());
    m_stopDigest = std::make_shared<std::atomic<bool>>(false);
    const QList<qint64> then = stamp;
    auto read = [fd, then, copy = m_copy, stop = m_stopDigest] {
        Opened result;
        // Where the disk shares blocks between files the copy costs no room and no writing;
        // elsewhere it is written as the bytes are read.
        const bool cloned = copy >= 0 && ::ioctl(copy, FICLONE, fd) == 0;
        result.digest = FileWrite::contentDigest(fd, stop.get(), cloned ? -1 : copy, &result.copied);
        result.copied = result.copied || cloned;
        // Changed while it was read: not the bytes it was opened with.
        if (FileWrite::fileStamp(fd) != then)
            result = {};
        ::close(fd);
        return result;
    };
    // A small file is read at once, which leaves no time in which a change could not be told; a
    // large one on a thread of its own.
    if (file.size() <= kReadAtOnce) {
        std::promise<Opened> known;
        known.set_value(read());
        m_opened = known.get_future().share();
        return;
    }
    try {
        m_opened = std::async(std::launch::async, std::move(read)).share();
    } catch (const std::system_error&) {
        // No thread to be had: the bytes are not known, and any change of the file counts.
        ::close(fd);
    }
}

PdfEngine::FileReader::Opened PdfEngine::FileReader::opened()
{
    return m_opened.valid() ? m_opened.get() : Opened();
}

bool PdfEngine::FileReader::changedInPlace()
{
    if (changed || stamp.isEmpty() || !file.isOpen())
        return changed;
    const QList<qint64> now = FileWrite::fileStamp(file.handle());
    if (now == stamp)
        return false;
    // Another size is another content; anything else that moved is told by the bytes.
    const bool resized = now.size() != stamp.size() || now.mid(0, 3) != stamp.mid(0, 3);
    const Opened then = opened();
    if (!resized && !then.digest.isEmpty() && FileWrite::contentDigest(file.handle()) == then.digest) {
        stamp = now;
        return false;
    }
    if (then.digest.isEmpty() || !then.copied || m_copy < 0) {
        changed = true;
        return true;
    }
    // The kept copy holds the bytes the document was opened with: it reads on from there.
    file.close();
    if (!file.open(m_copy, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(m_copy);
        m_copy = -1;
        changed = true;
        return true;
    }
    m_copy = -1;
    detached = true;
    stamp = FileWrite::fileStamp(file.handle());
    return false;
}

bool PdfEngine::FileReader::replacedAtPath()
{
    if (stamp.isEmpty())
        return false;
    if (changedInPlace() || detached)
        return true;
    // The same file at the name: replaced only when its bytes changed (above).
    const QList<qint64> atPath = FileWrite::fileStamp(path);
    return atPath.size() < 2 || atPath.mid(0, 2) != stamp.mid(0, 2);
}

DocInfo PdfEngine::open(const QString& path, const QByteArray& password, bool firstPageOnly)
{
    DocInfo failed;
    failed.path = path;
    failed.error = QStringLiteral("Could not read this PDF.");
    return call<DocInfo>(
        [this, path, password, firstPageOnly] {
            std::optional<DocInfo> ahead = takeOpenedAhead(path, password);
            DocInfo info = ahead ? *ahead : doOpen(path, password, firstPageOnly);
            OpenDoc* doc = info.sizesKnown || firstPageOnly ? nullptr : findDoc(info.id);
            if (doc && wholeInfo(doc)) {
                const QString opened = info.path;
                const bool repaired = info.repaired;
                info = doc->infoCache;
                info.path = opened;
                info.repaired = repaired;
            }
            return info;
        },
        failed);
}

void PdfEngine::openAhead(const QString& path)
{
    // Ahead of every request, like the blocking open it stands in for; an open() made later is
    // queued behind it.
    Job job;
    job.priority = kBlockingPriority;
    job.work = [this, path] {
        discardOpenedAhead();
        // Taken before the file is read: a change made while it is read shows as a change.
        const QList<qint64> stamp = FileWrite::fileStamp(path);
        DocInfo info = doOpen(path, QByteArray(), true);
        aheadHeld = true;
        aheadPath = path;
        aheadStamp = stamp;
        aheadInfo = std::move(info);
    };
    post(std::move(job));
}

void PdfEngine::dropOpenAhead()
{
    Job job;
    job.priority = kBlockingPriority;
    job.work = [this] { discardOpenedAhead(); };
    post(std::move(job));
}

std::optional<DocInfo> PdfEngine::takeOpenedAhead(const QString& path, const QByteArray& password)
{
    if (!aheadHeld)
        return std::nullopt;
    const bool same = password.isEmpty() && path == aheadPath && FileWrite::fileStamp(path) == aheadStamp;
    if (!same) {
        discardOpenedAhead();
        return std::nullopt;
    }
    const DocInfo info = aheadInfo;
    aheadInfo.id = 0;   // the caller's document from here on: not closed below
    discardOpenedAhead();
    return info;
}

void PdfEngine::discardOpenedAhead()
{
    if (aheadHeld && aheadInfo.id != 0)
        doClose(aheadInfo.id);
    aheadHeld = false;
    aheadPath.clear();
    aheadStamp.clear();
    aheadInfo = DocInfo();
}

DocInfo PdfEngine::doOpen(const QString& path, const QByteArray& password, bool firstPageOnly)
{
    DocInfo info;
    info.path = path;
    FPDF_DOCUMENT doc = nullptr;
    std::shared_ptr<FileReader> reader;
    info.error = loadDocument(path, password, &doc, &reader);
    // A page tree the library finds no page in may still be one qpdf can mend.
    if (info.error.isEmpty() && FPDF_GetPageCount(doc) <= 0 && openRebuilt(path, password, &info)) {
        FPDF_CloseDocument(doc);
        return info;
    }
    if (info.error.isEmpty()) {
        fillInfo(doc, &info, firstPageOnly);
        OpenDoc open;
        open.doc = doc;
        open.reader = std::move(reader);
        open.path = path;
        open.password = password;
        open.restPending = !info.sizesKnown;
        info.id = addDoc(std::move(open));
        return info;
    }
    if (info.error == kDamagedFile && openRebuilt(path, password, &info))
        return info;
    if (info.error == kUnsupportedHandler) {
        // The library does not know this program's own certificate handler; the file then opens
        // through the certificate flow instead.
        QFile file;
        if (Platform::openRegularFile(file, path) && Security::isCertificateEncrypted(file.readAll()))
            info.error = QStringLiteral("certificate");
    }
    if (info.error != QLatin1String("password") && info.error != QLatin1String("certificate"))
        logFailure(QStringLiteral("open %1").arg(path), info.error);
    return info;
}

bool PdfEngine::openRebuilt(const QString& path, const QByteArray& password, DocInfo* info)
{
    // What the library gives up on, qpdf may still read: the document is then held as qpdf
    // writes it anew, and a save writes it whole.
    QString why;
    QByteArray rebuilt = QpdfTools::rebuild(path, password, &why);
    if (rebuilt.isEmpty())
        return false;
    FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(rebuilt.constData(), size_t(rebuilt.size()),
                                               password.isEmpty() ? nullptr : password.constData());
    if (!doc || FPDF_GetPageCount(doc) <= 0) {
        if (doc)
            FPDF_CloseDocument(doc);
        return false;
    }
    Log::write(QStringLiteral("qpdf.log"), QStringLiteral("opened %1 as rebuilt by qpdf").arg(path));
    info->error.clear();
    fillInfo(doc, info);
    info->repaired = true;
    OpenDoc open;
    open.doc = doc;
    open.memoryBytes = std::move(rebuilt);   // the library reads it in place while the document is open
    open.path = path;
    open.password = password;
    open.needsFullSave = true;
    info->id = addDoc(std::move(open));
    return true;
}

int PdfEngine::addDoc(OpenDoc open)
{
    open.id = nextDocId++;
    docs.push_back(std::move(open));
    attachForm(docs.back());
    return docs.back().id;
}

QString PdfEngine::loadDocument(const QString& path, const QByteArray& password, FPDF_DOCUMENT* doc,
                                std::shared_ptr<FileReader>* reader)
{
    auto fileReader = std::make_shared<FileReader>();
    // A named pipe, a device or a folder is refused by name: opened, a pipe would keep the worker
    // (and every document behind it) waiting for a writer.
    QString refused;
    if (!Platform::openRegularFile(fileReader->file, path, &refused))
        return refused.isEmpty() ? QStringLiteral("Could not open the file.") : refused;
    fileReader->path = path;
    const qint64 size = fileReader->file.size();
    if (size <= 0)
        return QStringLiteral("The file is empty.");
    if (quint64(size) > ULONG_MAX)
        return QStringLiteral("Could not read this PDF.");
    fileReader->access.m_FileLen = static_cast<unsigned long>(size);
    fileReader->access.m_GetBlock = &FileReader::getBlock;
    fileReader->access.m_Param = fileReader.get();
    fileReader->startDigest();
    const QByteArray pw = password;   // keeps the terminating zero the library reads up to
    FPDF_DOCUMENT loaded = FPDF_LoadCustomDocument(&fileReader->access,
                                                   pw.isEmpty() ? nullptr : pw.constData());
    if (!loaded) {
        switch (FPDF_GetLastError()) {
        case FPDF_ERR_FORMAT:
            return kDamagedFile;
        case FPDF_ERR_PASSWORD:
            return QStringLiteral("password");
        case FPDF_ERR_SECURITY:
            return kUnsupportedHandler;
        default:
            return QStringLiteral("Could not read this PDF.");
        }
    }
    *doc = loaded;
    *reader = std::move(fileReader);
    return {};
}

bool PdfEngine::fillInfo(FPDF_DOCUMENT doc, DocInfo* info, bool firstPage, const std::function<bool()>& stop)
{
    info->pageSizes.clear();
    info->outline.clear();
    info->outlineCapped = false;
    info->pageLabels.clear();
    info->sizesKnown = true;
    // Asked every so many pages: often enough to end soon, seldom enough to cost nothing.
    constexpr int kStopEvery = 256;
    auto stopped = [&stop](int page) { return stop && page % kStopEvery == kStopEvery - 1 && stop(); };

    // Reading a page's size is when the layer checks a page its tree listed: a tree found damaged
    // then is mended, and may hold fewer or more pages than it promised, so the sizes are read
    // again for the mended tree (a mended tree is checked whole, so once is enough).
    int pages = 0;
    for (int pass = 0; pass < 2; ++pass) {
        pages = std::max(0, FPDF_GetPageCount(doc));
        // Written in place: one allocation for the whole list.
        info->pageSizes.resize(pages);
        QSizeF* sizes = info->pageSizes.data();
        const int read = firstPage ? std::min(pages, 1) : pages;
        for (int i = 0; i < read; ++i) {
            if (stopped(i))
                return false;
            // By index, without loading the page: opening a long document stays cheap.
            FS_SIZEF size{};
            if (FPDF_GetPageSizeByIndexF(doc, i, &size) && size.width > 0 && size.height > 0)
                sizes[i] = QSizeF(size.width, size.height);
            else
                sizes[i] = QSizeF(612, 792);
        }
        if (FPDF_GetPageCount(doc) == pages)
            break;
    }
    info->pagesUnread = FPDF_GetUnreadPageCount(doc);
    // Up to this many pages, every size and label costs less to read than the first page does to
    // draw: such a document is read whole at once.
    constexpr int kReadWholeUpTo = 256;
    if (firstPage && pages > kReadWholeUpTo) {
        // The outline waits with the rest: drawing the first page needs none of it, and a long
        // document's outline may cost more to read than the page does to draw.
        std::fill(info->pageSizes.begin() + 1, info->pageSizes.end(), info->pageSizes.constFirst());
        info->sizesKnown = false;
        return true;
    }
    if (firstPage)
        return fillInfo(doc, info, false, stop);

    OutlineWalk walk;
    walk.doc = doc;
    readOutline(walk, nullptr, 0, &info->outline, {});
    info->outlineCapped = walk.capped;

    // Without a label tree no page has a label, and the first page tells: such a document (most
    // are) is not asked page by page.
    if (pages == 0 || FPDF_GetPageLabel(doc, 0, nullptr, 0) == 0)
        return true;
    // The layer cuts a label at 255 units, so one call with room for that many reads any label:
    // a long document's labels cost one lookup a page, not two.
    char16_t buffer[256];
    QList<QString> labels;
    bool anyLabel = false;
    labels.reserve(pages);
    for (int i = 0; i < pages; ++i) {
        if (stopped(i))
            return false;
        const unsigned long length = FPDF_GetPageLabel(doc, i, buffer, sizeof buffer);
        QString label;
        if (length >= 4 && length <= sizeof buffer)
            label = QString(reinterpret_cast<const QChar*>(buffer), qsizetype(length / 2 - 1));
        anyLabel = anyLabel || !label.isEmpty();
        labels.append(label);
    }
    if (anyLabel)
        info->pageLabels = labels;
    return true;
}

QList<OutlineItem> PdfEngine::outline(int docId)
{
    return call([this, docId] {
        const OpenDoc* doc = findDoc(docId);
        if (!doc)
            return QList<OutlineItem>();
        if (doc->infoCacheValid)
            return doc->infoCache.outline;
        // The outline alone: the pages' sizes and labels are not needed for it.
        OutlineWalk walk;
        walk.doc = doc->doc;
        QList<OutlineItem> items;
        readOutline(walk, nullptr, 0, &items, {});
        return items;
    });
}

void PdfEngine::queueRestOfInfo(int docId)
{
    OpenDoc* doc = findDoc(docId);
    if (!doc || !doc->restPending || doc->restQueued)
        return;
    doc->restQueued = true;
    Job job;
    // Behind every request: it runs when the worker has nothing else to do.
    job.priority = INT_MAX;
    job.docId = docId;
    job.work = [this, docId] {
        OpenDoc* open = findDoc(docId);
        if (!open || !open->restPending)
            return;
        open->restQueued = false;
        // A document closed meanwhile, or an engine going away, is not read to its end. Any other
        // work that comes meanwhile (the next page to draw, a blocking call) goes first: the
        // reading starts again once the queue is empty.
        bool yielded = false;
        auto stop = [this, docId, &yielded] {
            if (isStopping())
                return true;
            {
                const std::lock_guard lock(finishedMutex);
                if (std::find(closedDocs.begin(), closedDocs.end(), docId) != closedDocs.end())
                    return true;
            }
            yielded = queuedJobs() > 0;
            return yielded;
        };
        if (wholeInfo(open, stop))
            emit infoCompleted(docId, open->infoCache);
        else if (yielded)
            queueRestOfInfo(docId);
    };
    post(std::move(job));
}

FPDF_DOCUMENT PdfEngine::docHandle(int docId) const
{
    for (const OpenDoc& doc : docs) {
        if (doc.id == docId)
            return doc.doc;
    }
    return nullptr;
}

void PdfEngine::releaseDoc(OpenDoc& doc)
{
    doc.dropTextCache();
    detachForm(doc);
    if (doc.doc)
        FPDF_CloseDocument(doc.doc);
    if (doc.removedPages)
        FPDF_CloseDocument(doc.removedPages);
    for (FPDF_PAGETARGETS targets : std::as_const(doc.removedTargets))
        FPDF_ClosePageTargets(targets);
    doc.removedTargets.clear();
    doc.doc = nullptr;
    doc.removedPages = nullptr;
    doc.removedDead = 0;
    doc.reader.reset();
    doc.memoryBytes.clear();
    if (!doc.disposableCopy.isEmpty()) {
        if (!QFile::remove(doc.disposableCopy))
            logFailure(QStringLiteral("removing the working copy %1").arg(doc.disposableCopy),
                       QStringLiteral("the file could not be deleted"));
        doc.disposableCopy.clear();
    }
}
