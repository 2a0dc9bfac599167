#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "QpdfTools.h"

// Edit results and the engine's page-label bookkeeping.
//
// The label ranges are read from the file once per open document and from then on kept in step by
// the page operations. While they differ from what the loaded document says (labelsChanged), every
// edit result shows labels computed from them; the save's fix-up writes them into the file.

PdfEngine::EditResult PdfEngine::finish(OpenDoc* doc, EditResult result)
{
    // The pages that carry widgets may have moved, gone or come.
    doc->formPageCacheValid = false;
    doc->infoCacheValid = false;
    return finishForm(doc, std::move(result));
}

PdfEngine::EditResult PdfEngine::finishForm(OpenDoc* doc, EditResult result)
{
    // Any edit may change what a page says.
    doc->dropTextCache();
    wholeInfo(doc);
    result.info = doc->infoCache;
    return result;
}

PdfEngine::WorkCounts PdfEngine::workCounts()
{
    return call([this] {
        WorkCounts counts;
        FPDF_GetWorkCounts(&counts.pagesLoaded, &counts.appearancesLookedAt, &counts.annotationsDrawn);
        counts.annotationsRead = FPDF_GetAnnotationsRead();
        counts.summaries = summariesMade;
        counts.rewrites = rewritesMade;
        counts.operators = FPDF_GetOperatorsRun();
        FPDF_GetContentWork(&counts.contentBytes, nullptr);
        counts.blocksFreed = FPDF_GetBlocksFreed();
        counts.setAsideWaiting = FPDF_GetSetAsideWaiting();
        counts.drawsLeftOut = FPDF_GetDrawsLeftOut();
        const std::lock_guard lock(queueMutex);
        counts.requestsStopped = requestsStopped;
        return counts;
    });
}

bool PdfEngine::wholeInfo(OpenDoc* doc, const std::function<bool()>& stop)
{
    if (doc->infoCacheValid)
        return true;
    DocInfo info;
    info.id = doc->id;
    if (!fillInfo(doc->doc, &info, false, stop))
        return false;
    ++summariesMade;
    if (doc->labelsChanged)
        info.pageLabels = PageLabels::labelsFor(doc->labelRanges, int(info.pageSizes.size()));
    doc->infoCache = std::move(info);
    doc->infoCacheValid = true;
    // What an open for the first page left to read is read now.
    doc->restPending = false;
    return true;
}

void PdfEngine::ensureLabels(OpenDoc* doc)
{
    if (doc->labelsLoaded)
        return;
    // Set before reading: a file that cannot be read is not tried again.
    doc->labelsLoaded = true;
    doc->labelRanges.clear();
    // A document made in memory, or replaced by bytes, no longer matches any file.
    if (doc->path.isEmpty() || doc->needsFullSave)
        return;
    QString error;   // readLabels has logged it
    QpdfTools::readLabels(doc->path, doc->password, &doc->labelRanges, &error);
}

void PdfEngine::insertedPages(OpenDoc* doc, int at, int count)
{
    ensureLabels(doc);
    // A document without ranges stays without: its pages keep their plain numbers.
    if (count < 1 || doc->labelRanges.isEmpty())
        return;
    doc->labelRanges = PageLabels::afterInsert(doc->labelRanges, at, count);
    doc->labelsChanged = true;
}

DocInfo PdfEngine::info(int docId)
{
    return call([this, docId] {
        DocInfo info;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return info;
        info.id = doc->id;
        fillInfo(doc->doc, &info);
        return info;
    });
}

DocInfo PdfEngine::completeInfo(int docId)
{
    return call([this, docId] {
        OpenDoc* doc = findDoc(docId);
        return doc && wholeInfo(doc) ? doc->infoCache : DocInfo();
    });
}

QList<LabelRange> PdfEngine::pageLabelRanges(int docId)
{
    return call([this, docId] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return QList<LabelRange>();
        ensureLabels(doc);
        return doc->labelRanges;
    });
}

PdfEngine::EditResult PdfEngine::setPageLabels(int docId, const QList<LabelRange>& ranges)
{
    return call([this, docId, ranges] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return EditResult();
        ensureLabels(doc);
        doc->labelRanges = PageLabels::normalized(ranges, std::max(0, FPDF_GetPageCount(doc->doc)));
        doc->labelsChanged = true;
        EditResult result;
        result.ok = true;
        return finish(doc, result);
    });
}

bool PdfEngine::labelsPending(int docId)
{
    return call([this, docId] {
        const OpenDoc* doc = findDoc(docId);
        return doc && doc->labelsChanged;
    });
}
