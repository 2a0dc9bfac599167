#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "Log.h"

#include <algorithm>

// The byte round trip and whole-document snapshots.
//
// A byte edit runs in one job from writing the document out to storing the snapshot, so no render
// or other edit ever sees a half-replaced document. The old document is closed only after the new
// bytes have loaded with the same page count.

namespace {

// The library's file-write record followed by the buffer it fills.
struct MemorySink {
    FPDF_FILEWRITE base{};
    QByteArray* buffer = nullptr;

    // A file up to exactly 2 GiB is accepted; QByteArray could hold more, qpdf and the library
    // read offsets of it as 32-bit values in places.
    static constexpr qint64 kMaxBytes = qint64(1) << 31;

    static int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size)
    {
        auto* sink = reinterpret_cast<MemorySink*>(self);
        if (sink->buffer->size() + qint64(size) > kMaxBytes)
            return 0;
        sink->buffer->append(static_cast<const char*>(data), qsizetype(size));
        return 1;
    }
};

const QString kGone = QStringLiteral("The earlier version is gone.");
const QString kOverBudget =
    QStringLiteral("Older changes can no longer be undone: the file is too large to keep them all.");
const QString kDidNotLoad = QStringLiteral("The changed document didn't load.");

} // namespace

QList<int> EnginePages::allPages(FPDF_DOCUMENT doc)
{
    QList<int> pages;
    const int count = FPDF_GetPageCount(doc);
    for (int i = 0; i < count; ++i)
        pages.append(i);
    return pages;
}

QByteArray PdfEngine::currentBytes(OpenDoc* doc, QString* error)
{
    // A value still being typed belongs in the bytes, with the widget's appearance showing it:
    // taking the focus away brings the appearance up to date.
    if (doc->formHandle)
        FORM_ForceToKillFocus(doc->formHandle);
    QByteArray bytes;
    MemorySink sink;
    sink.base.version = 1;
    sink.base.WriteBlock = &MemorySink::writeBlock;
    sink.buffer = &bytes;
    // Always a complete rewrite: the transforms read a whole file, never an update section.
    const bool saved = doc->doc && FPDF_SaveAsCopy(doc->doc, &sink.base, FPDF_NO_INCREMENTAL);
    if (saved && !bytes.isEmpty()) {
        // What the edit reads holds the file's numbers as the file holds them.
        QByteArray kept = EngineNumbers::keptIn(doc, bytes);
        if (!kept.isEmpty())
            return kept;
        if (error)
            *error = EngineNumbers::cannotKeep(EngineNumbers::of(doc).first().digits, false);
        return {};
    }
    if (error)
        *error = QStringLiteral("Couldn't prepare the document.");
    return {};
}

QByteArray PdfEngine::bytesForEdit(OpenDoc* doc, EditResult* result)
{
    // The ranges must be held before the file stops matching the document.
    ensureLabels(doc);
    return currentBytes(doc, &result->error);
}

bool PdfEngine::replaceWithBytes(OpenDoc* doc, QByteArray bytes, QString* error, bool samePageCount)
{
    return replaceWithBytes(doc, std::move(bytes), error, QStringLiteral("forms.log"),
                            QStringLiteral("the changed document didn't load (%1)"), samePageCount);
}

bool PdfEngine::replaceWithBytes(OpenDoc* doc, QByteArray bytes, QString* error, const QString& logName,
                                 const QString& logLine, bool samePageCount)
{
    const QByteArray& pw = doc->password;   // zero-terminated; an empty one is passed as none
    FPDF_DOCUMENT loaded = FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()),
                                                  pw.isEmpty() ? nullptr : pw.constData());
    if (loaded && samePageCount && FPDF_GetPageCount(loaded) != FPDF_GetPageCount(doc->doc)) {
        // A byte edit never adds or removes pages: page indexes held elsewhere (views, undo
        // commands, restore tokens) would point at other pages. A snapshot restored by the undo
        // stack brings back the state those indexes were taken in, and may differ.
        FPDF_CloseDocument(loaded);
        loaded = nullptr;
    }
    if (!loaded) {
        Log::write(logName, logLine.arg(FPDF_GetLastError()));
        if (error)
            *error = kDidNotLoad;
        return false;
    }
    ++rewritesMade;
    doc->dropTextCache();
    detachForm(*doc);
    FPDF_CloseDocument(doc->doc);
    doc->doc = loaded;
    doc->reader.reset();
    // The library reads these bytes in place for as long as the document is open; the previous
    // buffer goes only now that the document reading it is closed.
    doc->memoryBytes = std::move(bytes);
    doc->needsFullSave = true;
    attachForm(*doc);
    return true;
}

int PdfEngine::keepSnapshot(OpenDoc* doc, const QByteArray& bytes)
{
    const int id = doc->nextUndoId++;
    doc->snapshots.insert(id, bytes);
    const qint64 budget = std::max(snapshotFloor, qint64(snapshotCopies) * bytes.size());
    qint64 held = 0;
    for (const QByteArray& kept : std::as_const(doc->snapshots))
        held += kept.size();
    // Ids grow with every snapshot: the smallest is the oldest. The new one always stays.
    QList<int> ids = doc->snapshots.keys();
    std::sort(ids.begin(), ids.end());
    for (int old : std::as_const(ids)) {
        if (held <= budget || old == id)
            break;
        held -= doc->snapshots.take(old).size();
        doc->snapshotPasswords.remove(old);
        doc->snapshotSecurity.remove(old);
        doc->snapshotsDropped.insert(old);
        Log::write(QStringLiteral("engine.log"),
                   QStringLiteral("document %1: snapshot %2 dropped to stay within %3 bytes").arg(doc->id).arg(old).arg(budget));
    }
    return id;
}

PdfEngine::EditResult PdfEngine::transformForm(int docId, const QString& verb, const ByteTransform& fn)
{
    return call([this, docId, verb, fn] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return result;
        const QByteArray before = bytesForEdit(doc, &result);
        if (before.isEmpty())
            return finish(doc, result);
        QString error;
        QByteArray after = fn(before, doc->password, &error);
        if (after.isEmpty()) {
            if (error.isEmpty()) {
                result.error = QStringLiteral("There was nothing to %1.").arg(verb);
            } else {
                result.error = QStringLiteral("Couldn't %1.").arg(verb);
                // The transform's own words are for the log only.
                Log::write(QStringLiteral("forms.log"), QStringLiteral("%1: %2").arg(verb, error));
            }
            return finish(doc, result);
        }
        if (!replaceWithBytes(doc, std::move(after), &result.error))
            return finish(doc, result);
        result.snapshot = keepSnapshot(doc, before);
        result.pages = EnginePages::allPages(doc->doc);
        result.ok = true;
        return finish(doc, result);
    });
}

int PdfEngine::snapshot(int docId)
{
    return call([this, docId] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return 0;
        ensureLabels(doc);
        const QByteArray bytes = currentBytes(doc, nullptr);
        return bytes.isEmpty() ? 0 : keepSnapshot(doc, bytes);
    });
}

int PdfEngine::snapshotNow(int docId)
{
    return call([this, docId] {
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return 0;
        const QByteArray bytes = currentBytes(doc, nullptr);
        return bytes.isEmpty() ? 0 : keepSnapshot(doc, bytes);
    });
}

void PdfEngine::dropSnapshot(int docId, int snapshotId)
{
    call([this, docId, snapshotId] {
        if (OpenDoc* doc = findDoc(docId)) {
            doc->snapshots.remove(snapshotId);
            doc->snapshotsDropped.remove(snapshotId);
            doc->snapshotPasswords.remove(snapshotId);
            doc->snapshotSecurity.remove(snapshotId);
            EnginePages::dropRemovedSet(doc, snapshotId);
        }
        return true;
    });
}

PdfEngine::EditResult PdfEngine::restoreSnapshot(int docId, int snapshotId)
{
    return call([this, docId, snapshotId] { return doRestoreSnapshot(docId, snapshotId, false); });
}

PdfEngine::EditResult PdfEngine::restoreSnapshotKeep(int docId, int snapshotId)
{
    return call([this, docId, snapshotId] { return doRestoreSnapshot(docId, snapshotId, true); });
}

PdfEngine::EditResult PdfEngine::doRestoreSnapshot(int docId, int snapshotId, bool keep)
{
    EditResult result;
    OpenDoc* doc = findDoc(docId);
    if (!doc) {
        result.error = kGone;
        return result;
    }
    const auto found = doc->snapshots.constFind(snapshotId);
    if (found == doc->snapshots.constEnd()) {
        result.error = doc->snapshotsDropped.contains(snapshotId) ? kOverBudget : kGone;
        return finish(doc, result);
    }
    const QByteArray bytes = found.value();
    const QByteArray password = doc->password;
    // The bytes load with the password that was in force when they were taken.
    if (!keep && doc->snapshotPasswords.contains(snapshotId))
        doc->password = doc->snapshotPasswords.value(snapshotId);
    if (!replaceWithBytes(doc, bytes, &result.error, false)) {
        doc->password = password;
        return finish(doc, result);
    }
    if (!keep) {
        if (doc->snapshotSecurity.contains(snapshotId))
            doc->pubSecState = doc->snapshotSecurity.take(snapshotId);
        doc->snapshotPasswords.remove(snapshotId);
        doc->snapshots.remove(snapshotId);
        result.snapshot = snapshotId;
    }
    result.pages = EnginePages::allPages(doc->doc);
    result.ok = true;
    return finish(doc, result);
}

QByteArray PdfEngine::password(int docId)
{
    return call([this, docId] {
        const OpenDoc* doc = findDoc(docId);
        return doc ? doc->password : QByteArray();
    });
}
