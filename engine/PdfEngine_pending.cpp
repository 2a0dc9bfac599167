/*
 * Stands in for the engine with empty answers. Opening a file gives a DocInfo that carries the
 * path and an error, and the direct queries return empty values at once. Render, find and font
 * requests still go through the job queue: find and fonts end in a signal with an empty result,
 * while a render job runs an empty doRender and emits nothing.
 */
#include "PdfEngine.h"
#include "PdfEngine_p.h"

// Placeholders until the PDF library layer is available: every document operation finds no
// document.

void PdfEngine::startLibrary() {}
void PdfEngine::stopLibrary() {}

// Serves both as doOpen's result and as the second argument to call in open, so the two carry the
// same path and message.
static DocInfo failedOpen(const QString& path)
{
    DocInfo info;
    info.path = path;
    info.error = QStringLiteral("Could not read this PDF.");
    return info;
}

DocInfo PdfEngine::open(const QString& path, const QByteArray& password)
{
    return call<DocInfo>([=, this] { return doOpen(path, password); },
                         failedOpen(path));
}

DocInfo PdfEngine::doOpen(const QString& path, const QByteArray&)
{
    return failedOpen(path);
}

void PdfEngine::releaseDoc(OpenDoc&) {}

void PdfEngine::requestRender(int docId, int page, double scale, int priority, quint64 owner,
                              quint64 ticket, int rotation)
{
    Job job;
    job.priority = priority;
    job.isRender = true;
    job.owner = owner;
    job.ticket = ticket;
    job.docId = docId;
    job.page = page;
    job.scale = scale;
    // Keeps the low two bits, so -1 becomes 3 and 5 becomes 1; the closure below masks the same
    // way, so job and doRender agree.
    job.rotation = rotation & 3;
    job.work = [this, docId, page, scale, rotation = rotation & 3, owner, ticket] {
        doRender(docId, page, scale, rotation, owner, ticket);
    };
    post(std::move(job));
}

void PdfEngine::doRender(int, int, double, int, quint64, quint64) {}

void PdfEngine::requestRegion(int, int, double, int, const QRect&, quint64, quint64) {}
QImage PdfEngine::renderForPrint(int, int, double, bool, bool, bool, bool) { return {}; }
QRectF PdfEngine::contentBox(int, int) { return {}; }
PageTextPtr PdfEngine::pageText(int, int) { return {}; }
void PdfEngine::requestText(int, int, int, quint64, quint64) {}
void PdfEngine::requestFind(int docId, int page, const QString&, bool, bool, int priority,
                            quint64 owner, quint64 ticket)
{
    Job job;
    job.priority = priority;
    job.owner = owner;
    job.ticket = ticket;
    job.docId = docId;
    job.page = page;
    // Owner and ticket return unchanged with the signal; the search text and flags are dropped, so
    // the result is empty whatever was asked.
    job.work = [=, this] { emit findDone(docId, page, owner, ticket, {}); };
    post(std::move(job));
}
QList<AttachmentInfo> PdfEngine::attachments(int) { return {}; }
QByteArray PdfEngine::attachmentData(int, int, qint64) { return {}; }
DocProperties PdfEngine::properties(int) { return {}; }
void PdfEngine::requestFonts(int docId, int, quint64 owner)
{
    Job job;
    job.priority = 600000;
    job.owner = owner;
    job.docId = docId;
    job.work = [=, this] { emit fontsReady(docId, owner, {}, 0); };
    post(std::move(job));
}
