#include "PdfEngine.h"
#include "PdfEngine_p.h"
#include "WorkingFile.h"

#include "Log.h"
#include "PdfSigner.h"
#include "QpdfTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qpdf/QPDFObjGen.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

// The save pipeline: working copy, check, minimal update, fix-up, replacement and reload.
//
// Every intermediate file lives beside the destination under the working copy's name (the copy
// itself, then ".min" for a minimal update not made in the copy itself and ".qpdf" for the fix-up),
// is checked by opening it again before it is used, and is gone when the save ends; only a copy
// that holds the only version of the user's work after a failed replacement stays.

bool carriesSignature(FPDF_DOCUMENT doc)
{
    const int count = std::min(FPDF_GetSignatureCount(doc), 1000);
    for (int i = 0; i < count; ++i) {
        if (FPDFSignatureObj_GetContents(FPDF_GetSignatureObject(doc, i), nullptr, 0) > 0)
            return true;
    }
    return false;
}

namespace {

const QString kQpdfLog = QStringLiteral("qpdf.log");
const QString kSigningLog = QStringLiteral("signing.log");

QByteArray readWhole(QFile& file)
{
    if (!file.isOpen() || !file.seek(0))
        return {};
    const qint64 size = file.size();
    QByteArray bytes = file.readAll();
    return bytes.size() == size ? bytes : QByteArray();
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readWhole(file);
}

// The file the document was loaded from, by a name that reaches the very file the library reads
// through its handle (also after another program put a new file under its name), so that these are
// exactly the bytes an appended update follows; the document's path when it was replaced by bytes
// since.
QString loadedFile(const PdfEngine::OpenDoc* doc)
{
    if (doc->reader && doc->reader->file.isOpen())
        return QStringLiteral("/proc/self/fd/%1").arg(doc->reader->file.handle());
    return doc->path;
}

// Whether the file at `path` begins with exactly the bytes of the file `prefix` (never for an
// empty one), compared a block at a time. With `endsOnly`, for a copy that was written to begin
// with `prefix`, only the first and the last block of `prefix` are compared: a slip in the
// writing would shift or cut what follows, and `prefix` read whole again would cost as much as
// writing it.
bool fileStartsWith(const QString& path, const QString& prefix, bool endsOnly = false)
{
    const qint64 step = endsOnly ? 64 << 10 : 1 << 20;
    QFile file(path);
    QFile head(prefix);
    if (!file.open(QIODevice::ReadOnly) || !head.open(QIODevice::ReadOnly) || head.size() == 0
        || file.size() < head.size())
        return false;
    const qint64 size = head.size();
    for (qint64 at = 0; at < size;) {
        const qint64 length = qMin(size - at, step);
        if (!head.seek(at) || !file.seek(at))
            return false;
        const QByteArray block = head.read(length);
        if (block.size() != length || file.read(length) != block)
            return false;
        at += length;
        if (endsOnly)
            at = qMax(at, size - step);
    }
    return true;
}

// Writes `bytes` as a new file with the permission bits `mode` (see EngineFiles::createNewFile),
// all of them and on disk, or leaves nothing behind.
bool writeNewFile(const QString& path, const QByteArray& bytes, int mode)
{
    FileWrite::File file;
    if (!EngineFiles::createNewFile(file, path, mode))
        return false;
    const bool written = file.write(bytes) == bytes.size();
    return FileWrite::finishNewFile(file, path, written).isEmpty() && written;
}

// Paths name the same file when they resolve to the same canonical path; letter case counts, as
// it does for the file system. A path that does not exist yet is compared in its clean absolute
// form.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool sameFile(const QString& a, const QString& b)
{
    return resolved(a) == resolved(b);
}

// The integers outside 32 bits and the long reals put back into the working copy `temp`, whose
// first `keptPrefix` bytes are the loaded file's own. A copy that has to be written whole for
// them is, unless `wholeAllowed` is false (signatures cover its bytes). Empty when the copy holds every number as
// the file did (or as the person changed it); otherwise why the save cannot go on, and the copy is
// as it was.
QString keepWideNumbersSave(PdfEngine::OpenDoc* doc, const QString& temp, qint64 keptPrefix, bool wholeAllowed,
                            int pages)
{
    const QList<QpdfTools::WideNumber>& numbers = EngineNumbers::of(doc);
    if (numbers.isEmpty())
        return {};
    // Reals are kept wherever the copy can take them; where it cannot, the library's nearest float
    // stands, as close as any reader reads it, and the save goes on. An integer cut is refused.
    const auto integer = std::find_if(numbers.cbegin(), numbers.cend(), [](const auto& n) { return !n.real; });
    const QString cannot = integer != numbers.cend() ? EngineNumbers::cannotKeep(integer->digits) : QString();
    const QString kept = temp + QStringLiteral(".numbers");
    FileWrite::File made;
    if (!EngineFiles::createNewFile(made, kept, EngineFiles::modeFor(temp)))
        return cannot;
    made.close();
    bool changed = false;
    bool realsOnly = false;
    QByteArray lost;
    QString error;
    const bool read = QpdfTools::keepWideNumbers(temp, kept, doc->password, numbers, keptPrefix, &changed, &lost,
                                                 &error, &realsOnly);
    QString refused;
    if (!read)
        refused = cannot;
    else if (!lost.isEmpty())
        refused = EngineNumbers::cannotKeep(lost);
    else if (changed && realsOnly && (keptPrefix > 0 || !wholeAllowed)) {
        // An update stays one: reals alone are no reason to write the file anew.
    } else if (changed && !wholeAllowed)
        refused = PdfEngine::kSignaturesWouldBreak;
    else if (changed
             && (!EngineFiles::verifySavedCopy(kept, doc->password, pages).isEmpty()
                 || !EngineFiles::replaceFile(kept, temp, &error)))
        refused = realsOnly ? QString() : cannot;
    QFile::remove(kept);
    if (!refused.isEmpty())
        Log::write(kQpdfLog, QStringLiteral("numbers not kept in %1: %2 %3").arg(temp, refused, error));
    return refused;
}

// Whether the file at `path` may hold marks or reply keys a fix-up has yet to resolve: the private
// keys the annotation engine writes, which it writes into objects of their own, never packed into
// object streams. Read a block at a time; a file that cannot be read counts as holding them.
bool mayHoldPrivateKeys(const QString& path)
{
    static constexpr std::string_view keys[] = {"/QuillmarType", "/QuillmarIRT"};
    constexpr qint64 kBlock = 1 << 20;
    constexpr qint64 kOverlap = 16;   // longer than a key, so none is cut between two blocks
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    const qint64 size = file.size();
    QByteArray block(kBlock + kOverlap, Qt::Uninitialized);
    for (qint64 at = 0; at < size; at += kBlock) {
        const qint64 length = std::min(size - at, kBlock + kOverlap);
        if (!file.seek(at) || file.read(block.data(), length) != length)
            return true;
        for (const std::string_view key : keys) {
            if (memmem(block.constData(), size_t(length), key.data(), key.size()))
                return true;
        }
    }
    return false;
}

} // namespace

const QList<QpdfTools::WideNumber>& EngineNumbers::of(PdfEngine::OpenDoc* doc)
{
    PdfEngine::OpenDoc::WideNumbers& cache = doc->wideNumbers;
    const bool same = doc->reader ? cache.reader.lock() == doc->reader
                                  : !cache.reader.lock() && cache.bytes.constData() == doc->memoryBytes.constData();
    if (cache.known && same)
        return cache.list;
    cache = {};
    cache.known = true;
    cache.reader = doc->reader;
    cache.bytes = doc->reader ? QByteArray() : doc->memoryBytes;
    QString error;
    if (doc->reader && doc->reader->file.isOpen())
        cache.list = QpdfTools::wideNumbers(loadedFile(doc), {}, doc->password, &error);
    else if (!doc->reader && !doc->memoryBytes.isEmpty())
        cache.list = QpdfTools::wideNumbers({}, doc->memoryBytes, doc->password, &error);
    if (!error.isEmpty())
        Log::write(kQpdfLog, QStringLiteral("numbers of %1 not read: %2").arg(doc->path, error));
    return cache.list;
}

QByteArray EngineNumbers::keptIn(PdfEngine::OpenDoc* doc, const QByteArray& bytes)
{
    const QList<QpdfTools::WideNumber>& numbers = of(doc);
    if (numbers.isEmpty())
        return bytes;
    // An update after the copy puts them back and keeps every object's number, which the edits
    // may name; an encrypted copy is written anew.
    QpdfTools::WideNumberRestore restore;
    auto putBack = [&numbers, &restore](QPDF&, QPDF& copy, const std::set<QPDFObjGen>*) {
        restore = QpdfTools::restoreWideNumbers(copy, numbers, 0);
        return false;
    };
    QString error;
    QByteArray kept;
    if (PdfSigner::minimalUpdate(bytes, bytes, doc->password, &kept, &error, putBack)) {
        if (!restore.lost.isEmpty())
            kept.clear();
    } else {
        kept = QpdfTools::keepWideNumbers(bytes, doc->password, numbers, &error);
    }
    if (kept.isEmpty()) {
        Log::write(kQpdfLog, QStringLiteral("numbers not kept in an edit of %1: %2").arg(doc->path, error));
        // Reals alone never stop an edit: the library's nearest floats stand.
        if (std::all_of(numbers.cbegin(), numbers.cend(), [](const auto& n) { return n.real; }))
            return bytes;
    }
    return kept;
}

QString EngineNumbers::cannotKeep(const QByteArray& digits, bool saving)
{
    return (saving ? QStringLiteral("This document holds the number %1, which Quillmar cannot keep; the file was not "
                                    "saved.")
                   : QStringLiteral("This document holds the number %1, which Quillmar cannot keep; nothing was "
                                    "changed."))
        .arg(QString::fromLatin1(digits));
}

PdfEngine::EditResult PdfEngine::save(int docId, const QString& path, bool incremental, bool breakSignatures,
                                      bool overwriteChanged)
{
    return call([=, this] { return doSave(docId, path, incremental, breakSignatures, overwriteChanged); });
}

QString WorkingFile::write(const QString& path, const QByteArray& bytes)
{
    FileWrite::File file;
    if (!EngineFiles::createNewFile(file, path, -1))
        return FileWrite::reasonFor(errno);
    const bool written = file.write(bytes) == bytes.size();
    const QString refused = FileWrite::finishNewFile(file, path, written);
    return !refused.isEmpty() || written ? refused : FileWrite::diskRefused();
}

PdfEngine::EditResult PdfEngine::installFile(int docId, const QString& file, const QString& path)
{
    return call([=, this] { return doInstallFile(docId, file, path); });
}

PdfEngine::EditResult PdfEngine::doSave(int docId, const QString& path, bool incremental, bool breakSignatures,
                                        bool overwriteChanged)
{
    OpenDoc* doc = findDoc(docId);
    if (!doc)
        return {};
    EditResult failed;
    // Certificate security is encrypted again for its recipients at every save, always as a whole
    // file. Parts that stayed ciphertext when it was opened would be encrypted a second time.
    const bool certificate = doc->pubSecState.present();
    if (certificate && doc->pubSecState.undecryptedParts > 0) {
        failed.error = QStringLiteral("Parts of this document didn't decrypt, so saving it would damage them.");
        return finish(doc, failed);
    }

    const int pages = FPDF_GetPageCount(doc->doc);
    // Through a symbolic link the file it points to is saved; a broken link saves nothing.
    const QString target = EngineFiles::saveTarget(path, &failed.error);
    if (target.isEmpty())
        return finish(doc, failed);
    // The file the document reads its unread parts from must still hold the bytes it was opened
    // with; and its own file is written over only when it is still the one that was opened.
    if (doc->reader && doc->reader->changedInPlace()) {
        failed.error = kFileChanged;
        return finish(doc, failed);
    }
    if (doc->reader && !overwriteChanged && sameFile(doc->path, target) && doc->reader->replacedAtPath()) {
        failed.error = kFileReplaced;
        return finish(doc, failed);
    }
    if (FileWrite::isReadOnlyFile(target)) {
        failed.error = kFileReadOnly;
        return finish(doc, failed);
    }
    // A file this process may write in a folder it may not gets its working copy elsewhere.
    const QString temp = tempFileFor(QDir(FileWrite::workingFolderFor(target)).filePath(QFileInfo(target).fileName()));
    const int mode = EngineFiles::modeFor(target);
    // The plain copies of a document protected by certificate security are for this user's eyes
    // only while they exist; the encrypted file gets the destination's permission bits.
    const int workingMode = certificate ? 0600 : mode;
    // A document whose signatures were removed since it was loaded is written as its signed
    // file would be: the user is asked first.
    const bool signedDoc = carriesSignature(doc->doc) || doc->signaturesRemoved;
    // Earlier bytes that hold content removed since (redactions) are never the start of a save:
    // cut at their end, the file would give it all back. Such a document is written whole.
    const bool wholeOnly = doc->holdsRemovedContent;
    // An update can only be appended to the file the document was loaded from. A signed document
    // is always written that way, also under another name: a whole new file would move the bytes
    // its signatures cover.
    // A file the library read only by rebuilding its cross-reference data is broken where an
    // update would chain to: it is written whole, unless its signatures need its bytes kept.
    const bool soundFile = FPDF_DocumentHasValidCrossReferenceTable(doc->doc);
    const bool appended = !certificate && !wholeOnly && (incremental || signedDoc) && !doc->path.isEmpty()
                          && !doc->needsFullSave && (soundFile || signedDoc);
    if ((certificate || wholeOnly) && signedDoc && !breakSignatures) {
        // Encrypting again, or writing the file anew, rewrites every byte the signatures cover.
        failed.error = kSignaturesWouldBreak;
        return finish(doc, failed);
    }

    auto writeChecked = [&](int flags) {
        QString error = EngineFiles::writeSaveCopy(doc->doc, temp, flags, workingMode);
        if (error.isEmpty()) {
            if (saveProbe)
                saveProbe(QStringLiteral("written"), temp);
            error = EngineFiles::verifySavedCopy(temp, doc->password, pages);
        }
        if (!error.isEmpty())
            QFile::remove(temp);
        return error;
    };
    QString error = writeChecked(appended ? FPDF_INCREMENTAL : FPDF_NO_INCREMENTAL);
    // The library's update begins with the loaded file's bytes, which the minimal update then
    // need not compare.
    const bool extendsBase = appended && error.isEmpty();
    // An update the library could not write or that does not open again: the whole file then.
    if (!error.isEmpty() && appended)
        error = writeChecked(FPDF_NO_INCREMENTAL);
    if (!error.isEmpty()) {
        failed.error = error;
        return finish(doc, failed);
    }
    // The minimal update may be made in the working copy itself; when it fails there, the copy is
    // written again as the library first wrote it.
    const auto writeAgain = [&] { return writeChecked(FPDF_INCREMENTAL); };

    bool labelsWritten = false;
    // The update was reduced to the objects that changed, with the integers the library cut to 32
    // bits put back in them (PdfSigner::minimalUpdate).
    bool updated = false;
    if (certificate) {
        labelsWritten = fixUpSave(doc, temp, target, pages);
        error = keepWideNumbersSave(doc, temp, 0, true, pages);
        if (!error.isEmpty()) {
            QFile::remove(temp);
            failed.error = error;
            return finish(doc, failed);
        }
        QString reason;
        const QString sealed = encryptSavedCopy(doc, temp, pages, mode, &reason);
        if (sealed.isEmpty()) {
            failed.error = QStringLiteral("The document couldn't be encrypted for its recipients again: %1")
                               .arg(reason.isEmpty() ? QStringLiteral("the check failed") : reason);
            Log::write(QStringLiteral("protect.log"), QStringLiteral("save %1: %2").arg(target, failed.error));
            return finish(doc, failed);
        }
        return settleWhole(doc, swapIn(doc, sealed, target, EditResult(), labelsWritten));
    }
    if (signedDoc && !wholeOnly) {
        // The bytes the signatures cover are the file the document was loaded from: the save must
        // begin with them, byte for byte, whichever way the copy was written.
        const QString base = loadedFile(doc);
        const QList<LabelRange> labels = doc->labelRanges;
        updated = minimalUpdateSave(doc, temp, target, pages, base, extendsBase, writeAgain, &error, true,
                                    doc->labelsChanged ? &labels : nullptr);
        if (!error.isEmpty()) {
            failed.error = error;
            return finish(doc, failed);
        }
        if (!fileStartsWith(temp, base) && !breakSignatures) {
            QFile::remove(temp);
            failed.error = kSignaturesWouldBreak;
            return finish(doc, failed);
        }
        // The fix-up writes the whole file anew, which would break the signatures: only its
        // annotation and label parts ran, inside the update. Labels the update could not carry
        // stay pending (labelsPending), and the window says so.
        labelsWritten = updated && doc->labelsChanged;
        Log::write(kQpdfLog, QStringLiteral("fix-up skipped for %1: the file is signed").arg(target));
    } else {
        // An update that holds the whole change gets the fix-up of what it changed inside it, as a
        // signed document's does: the save then reads and writes what the edits touched, not the
        // whole file again. Fonts to subset and the raw values of a form's fields are a matter of
        // the whole document: the fix-up then works on the whole copy.
        // So are new page labels, and marks or reply keys an earlier save left unresolved in the
        // file.
        const bool withinUpdate = appended && doc->fontsToSubset.isEmpty() && !doc->labelsChanged
                                  && FPDF_GetFormType(doc->doc) == FORMTYPE_NONE && !mayHoldPrivateKeys(loadedFile(doc));
        if (appended)
            updated = minimalUpdateSave(doc, temp, target, pages, loadedFile(doc), extendsBase, writeAgain, &error,
                                        withinUpdate);
        if (!error.isEmpty()) {
            failed.error = error;
            return finish(doc, failed);
        }
        if (!withinUpdate || !updated)
            labelsWritten = fixUpSave(doc, temp, target, pages);
    }
    // Integers the library cut to 32 bits go back. A reduced update that the copy still ends with
    // put them back in the objects it writes, and the objects before it are the file's own bytes;
    // any other copy is looked through (which reads the whole file once).
    const QString base = appended ? loadedFile(doc) : QString();
    const qint64 keptPrefix = appended && fileStartsWith(temp, base, true) ? QFileInfo(base).size() : 0;
    if (!(updated && keptPrefix > 0))
        error = keepWideNumbersSave(doc, temp, keptPrefix, !(signedDoc && !wholeOnly) || breakSignatures, pages);
    if (!error.isEmpty()) {
        QFile::remove(temp);
        failed.error = error;
        return finish(doc, failed);
    }
    // The copy read the file the document was loaded from while it was made: another program's
    // change in the meantime would be in it, unless the reading went on from the bytes kept; and
    // the other program's version is not written over unasked.
    if (doc->reader && doc->reader->changedInPlace()) {
        QFile::remove(temp);
        failed.error = kFileChanged;
        return finish(doc, failed);
    }
    if (doc->reader && !overwriteChanged && sameFile(doc->path, target) && doc->reader->replacedAtPath()) {
        QFile::remove(temp);
        failed.error = kFileReplaced;
        return finish(doc, failed);
    }
    const EditResult saved = swapIn(doc, temp, target, EditResult(), labelsWritten);
    return appended ? saved : settleWhole(doc, saved);
}

PdfEngine::EditResult PdfEngine::settleWhole(OpenDoc* doc, EditResult saved)
{
    // The file now on disk was written anew: no earlier revision stands behind the document.
    if (saved.ok) {
        doc->holdsRemovedContent = false;
        doc->signaturesRemoved = false;
    }
    return saved;
}

bool PdfEngine::minimalUpdateSave(OpenDoc* doc, const QString& temp, const QString& target, int pages,
                                  const QString& base, bool extendsBase, const std::function<QString()>& writeAgain,
                                  QString* lost, bool fixAnnotations, const QList<LabelRange>* labels)
{
    QString error;
    QString notUsed;
    int fixed = 0;
    auto fixUp = [&fixed, labels](QPDF& onDisk, QPDF& copy, const std::set<QPDFObjGen>* moved) {
        fixed = QpdfTools::fixUpUpdatedAnnotations(onDisk, copy, moved);
        // The catalog that names the new tree changes, so the update carries a new catalog; the
        // signed bytes before it stay as they are.
        if (labels)
            QpdfTools::writeLabels(copy, *labels);
        return labels != nullptr;
    };
    const PdfSigner::Adjust adjust = fixAnnotations ? PdfSigner::Adjust(fixUp) : nullptr;
    // The library's update begins with the file on disk byte for byte, and keeps those bytes: it
    // is cut back to them and the update follows, so a large file's unchanged part is written
    // once. Otherwise (or when its ends show that it does not begin with the file after all) the
    // reduced copy is made beside it, the file on disk copied into it.
    const bool inPlace = extendsBase && fileStartsWith(temp, base, true);
    const QString reduced = inPlace ? temp : temp + QStringLiteral(".min");
    FileWrite::File file;
    bool made = false;
    if (inPlace) {
        QByteArray update;
        qint64 size = 0;
        if (!PdfSigner::minimalUpdateTail(base, temp, true, doc->password, &update, &size, &error, adjust)) {
            // Nothing was written: the copy stays as the library wrote it.
            Log::write(kSigningLog, QStringLiteral("minimal update not used for %1 %2").arg(target, error));
            return false;
        }
        // From here on the library's update is gone from the copy.
        made = FileWrite::reopenCut(file, temp, size);
        if (made)
            made = file.write(update) == update.size();
        else
            QFile::remove(temp);
    } else {
        made = EngineFiles::createNewFile(file, reduced, EngineFiles::modeFor(temp));
        if (made)
            // The copy is not known to begin with the file: its objects are all compared.
            made = PdfSigner::minimalUpdateFile(base, temp, false, doc->password, file, &error, adjust);
    }
    if (file.isOpen()) {
        const QString refused = FileWrite::finishNewFile(file, reduced, made);
        made = made && refused.isEmpty();
        if (!refused.isEmpty())
            error = refused;
    }
    if (!made) {
        notUsed = error;
    } else {
        if (saveProbe)
            saveProbe(QStringLiteral("minimal"), reduced);
        notUsed = EngineFiles::verifySavedCopy(reduced, doc->password, pages,
                                               !FPDF_DocumentHasValidCrossReferenceTable(doc->doc));
        // Opening it again reads only its ends; an update that lost its own end would leave the
        // file's last section to be read, as if nothing had changed.
        if (notUsed.isEmpty())
            notUsed = PdfSigner::appendedUpdateFault(reduced, base);
        if (notUsed.isEmpty() && (inPlace || EngineFiles::replaceFile(reduced, temp, &notUsed))) {
            if (fixed > 0)
                Log::write(kQpdfLog, QStringLiteral("fix-up in the update of %1: %2 marks and links").arg(target, QString::number(fixed)));
            return true;
        }
    }
    // The save goes on with the copy as the library wrote it.
    QFile::remove(reduced);
    Log::write(kSigningLog, QStringLiteral("minimal update not used for %1 %2").arg(target, notUsed));
    if (inPlace)
        *lost = writeAgain();
    return false;
}

bool PdfEngine::fixUpSave(OpenDoc* doc, const QString& temp, const QString& target, int pages)
{
    const QString fixed = temp + QStringLiteral(".qpdf");
    const QList<LabelRange> labels = doc->labelRanges;
    bool changed = false;
    QString notUsed;
    // The fix-up writes over this empty file, which keeps the working copy's permission bits.
    FileWrite::File made;
    const bool ready = EngineFiles::createNewFile(made, fixed, EngineFiles::modeFor(temp));
    if (!ready)
        notUsed = QStringLiteral("fix-up of %1: its output could not be created").arg(temp);
    made.close();
    if (ready && QpdfTools::fixUp(temp, fixed, doc->password, doc->labelsChanged ? &labels : nullptr, &changed, &notUsed,
                         doc->fontsToSubset.values())) {
        if (!changed) {
            QFile::remove(fixed);
            return false;
        }
        if (saveProbe)
            saveProbe(QStringLiteral("fixed"), fixed);
        notUsed = EngineFiles::verifySavedCopy(fixed, doc->password, pages);
        if (notUsed.isEmpty() && EngineFiles::replaceFile(fixed, temp, &notUsed))
            return doc->labelsChanged;
    }
    // A fix-up that failed never stops the save: the copy goes on unfixed.
    QFile::remove(fixed);
    Log::write(kQpdfLog, QStringLiteral("fix-up not used for %1 %2").arg(target, notUsed));
    return false;
}

PdfEngine::EditResult PdfEngine::doInstallFile(int docId, const QString& file, const QString& path)
{
    OpenDoc* doc = findDoc(docId);
    if (!doc)
        return {};
    EditResult result;
    // A signed copy appends to the document's file, and reads as that file does.
    result.error = EngineFiles::verifySavedCopy(file, doc->password, FPDF_GetPageCount(doc->doc),
                                                !FPDF_DocumentHasValidCrossReferenceTable(doc->doc));
    const QString target = result.error.isEmpty() ? EngineFiles::saveTarget(path, &result.error) : QString();
    if (!result.error.isEmpty()) {
        QFile::remove(file);
        return finish(doc, result);
    }
    return swapIn(doc, file, target, result, false);
}

void PdfEngine::unload(OpenDoc* doc)
{
    doc->dropTextCache();
    detachForm(*doc);
    if (doc->doc)
        FPDF_CloseDocument(doc->doc);
    doc->doc = nullptr;
    doc->reader.reset();
    doc->memoryBytes.clear();
}

QString PdfEngine::encryptSavedCopy(OpenDoc* doc, const QString& plainCopy, int pages, int mode, QString* error)
{
    const QString sealed = plainCopy + QStringLiteral(".enc");
    if (saveProbe)
        saveProbe(QStringLiteral("encrypt"), plainCopy);
    const QByteArray plain = readWhole(plainCopy);
    // The plain copy leaves the disk as soon as it is read, whatever happens next.
    QFile::remove(plainCopy);
    if (plain.isEmpty()) {
        *error = QStringLiteral("the saved copy could not be read back");
        return {};
    }
    const QByteArray encrypted = Security::encryptWithState(plain, doc->pubSecState, error);
    if (encrypted.isEmpty())
        return {};
    if (!writeNewFile(sealed, encrypted, mode)) {
        *error = QStringLiteral("the encrypted file could not be written");
        return {};
    }
    if (saveProbe)
        saveProbe(QStringLiteral("encrypted"), sealed);
    // The file as it stands on disk must decrypt whole, with the kept state, to as many pages.
    const QByteArray written = readWhole(sealed);
    int undecrypted = 0;
    const QByteArray back =
        written.isEmpty() ? QByteArray() : Security::decryptWithState(written, doc->pubSecState, error, &undecrypted);
    bool ok = !back.isEmpty() && undecrypted == 0;
    if (ok) {
        FPDF_DOCUMENT loaded = FPDF_LoadMemDocument64(back.constData(), size_t(back.size()), nullptr);
        ok = loaded && FPDF_GetPageCount(loaded) == pages;
        if (loaded)
            FPDF_CloseDocument(loaded);
    }
    if (!ok) {
        if (!back.isEmpty())
            error->clear();   // it decrypted, but not to this document: no more to say than that
        QFile::remove(sealed);
        return {};
    }
    return sealed;
}

QString PdfEngine::reload(OpenDoc* doc, const QString& file)
{
    if (doc->pubSecState.present()) {
        // The file on disk is encrypted for the recipients; the document is held decrypted.
        QString reason;
        const QByteArray stored = readWhole(file);
        QByteArray plain = stored.isEmpty() ? QByteArray() : Security::decryptWithState(stored, doc->pubSecState, &reason);
        if (plain.isEmpty())
            return QStringLiteral("the saved file didn't decrypt");
        const QByteArray& pw = doc->password;
        FPDF_DOCUMENT loaded = FPDF_LoadMemDocument64(plain.constData(), size_t(plain.size()),
                                                      pw.isEmpty() ? nullptr : pw.constData());
        if (!loaded)
            return QStringLiteral("the saved file didn't decrypt");
        doc->doc = loaded;
        doc->reader.reset();
        doc->memoryBytes = std::move(plain);
        doc->path = file;
        doc->needsFullSave = true;
        attachForm(*doc);
        return {};
    }
    FPDF_DOCUMENT loaded = nullptr;
    std::shared_ptr<FileReader> reader;
    const QString reason = loadDocument(file, doc->password, &loaded, &reader);
    if (!reason.isEmpty())
        return reason;
    doc->doc = loaded;
    doc->reader = std::move(reader);
    doc->path = file;
    doc->needsFullSave = false;
    attachForm(*doc);
    return {};
}

PdfEngine::EditResult PdfEngine::swapIn(OpenDoc* doc, const QString& temp, const QString& target,
                                        EditResult result, bool labelsWritten)
{
    // The library reads the document's file for as long as it is open: saving over it closes it
    // first.
    const bool ownFile = !doc->path.isEmpty() && sameFile(doc->path, target);
    // The file written holds the document as it is open: its summary (page sizes, outline, labels)
    // stays what it was, and a long document is not read page by page again for it. Pages the
    // document lists but lacks are not written, so a summary that counts them is made anew.
    const bool summaryKept = doc->infoCacheValid && doc->infoCache.pagesUnread == 0;
    const DocInfo summary = summaryKept ? doc->infoCache : DocInfo();
    if (ownFile)
        unload(doc);
    if (saveProbe)
        saveProbe(QStringLiteral("replace"), temp);
    QString replaceError;
    // A copy made outside a folder this process may not write cannot be renamed into it: it is
    // written over the file in place, and stays until the file is whole and read back, or, when
    // that failed, stays and is named.
    const bool writtenOver =
        FileWrite::workingFolderFor(target) != QFileInfo(QFileInfo(target).absoluteFilePath()).absolutePath();
    const bool replaced = writtenOver ? FileWrite::writeOver(temp, target, &replaceError)
                                      : EngineFiles::replaceFile(temp, target, &replaceError);
    if (replaced && writtenOver)
        QFile::remove(temp);
    if (!replaced && writtenOver) {
        replaceError += QStringLiteral(" Your version is kept in %1.").arg(QDir::toNativeSeparators(temp));
        if (!ownFile) {
            result.ok = false;
            result.error = replaceError;
            return finish(doc, result);
        }
    }
    if (!replaced && !ownFile) {
        // Nothing was closed: the document goes on as it was, the destination is untouched.
        QFile::remove(temp);
        result.ok = false;
        result.error = replaceError;
        return finish(doc, result);
    }
    unload(doc);
    // After a failed replacement the copy holds the only version of the saved work.
    const QString file = replaced ? target : temp;
    if (saveProbe)
        saveProbe(QStringLiteral("reload"), file);
    const QString reason = reload(doc, file);
    if (reason.isEmpty() && labelsWritten)
        doc->labelsChanged = false;
    if (!replaced) {
        if (reason.isEmpty())
            doc->keptCopy = temp;
        result.ok = false;
        result.error = replaceError + QStringLiteral(" Your changes are kept; try Save As.");
        return finish(doc, result);
    }
    // A copy left by an earlier failed replacement is no longer the only version of the work.
    if (!doc->keptCopy.isEmpty() && !sameFile(doc->keptCopy, target))
        QFile::remove(doc->keptCopy);
    doc->keptCopy.clear();
    if (!reason.isEmpty()) {
        result.ok = false;
        result.error = QStringLiteral("The file was saved, but Quillmar could not reopen it: %1").arg(reason);
        result.info = DocInfo();
        return result;
    }
    result.ok = true;
    if (!summaryKept)
        return finish(doc, result);
    doc->infoCache = summary;
    doc->infoCacheValid = true;
    return finishForm(doc, result);
}
