#include "PdfEngine.h"
#include "PdfEngine_p.h"

// Operations that wait for the library layer's text, page-object and annotation calls.

QImage PdfEngine::renderForPrint(int, int, double, bool, bool, bool, bool) { return {}; }
QRectF PdfEngine::contentBox(int, int) { return {}; }
PageTextPtr PdfEngine::pageText(int, int) { return {}; }
void PdfEngine::requestText(int docId, int page, int priority, quint64 owner, quint64 ticket)
{
    Job job;
    job.priority = priority;
    job.owner = owner;
    job.ticket = ticket;
    job.docId = docId;
    job.page = page;
    job.work = [] {};
    post(std::move(job));
}
void PdfEngine::requestFind(int docId, int page, const QString&, bool, bool, int priority,
                            quint64 owner, quint64 ticket)
{
    Job job;
    job.priority = priority;
    job.owner = owner;
    job.ticket = ticket;
    job.docId = docId;
    job.page = page;
    job.work = [=, this] { emit findDone(docId, page, owner, ticket, {}); };
    post(std::move(job));
}
void PdfEngine::requestFonts(int docId, int, quint64 owner)
{
    Job job;
    job.priority = 600000;
    job.owner = owner;
    job.docId = docId;
    job.work = [=, this] { emit fontsReady(docId, owner, {}, 0); };
    post(std::move(job));
}
