#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "QpdfTools.h"

#include <QFileInfo>

// Compressed copies and optional-content layers of an open document.

PdfEngine::EditResult PdfEngine::compressCopy(int docId, const CompressOptions& options, const QString& path,
                                              CompressReport* report)
{
    return call([this, docId, options, path, report] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return result;
        const QByteArray bytes = currentBytes(doc, &result.error);
        if (bytes.isEmpty())
            return finish(doc, result);
        const int pages = FPDF_GetPageCount(doc->doc);
        CompressReport counted;
        QByteArray copy = QpdfTools::compress(bytes, doc->password, options, &counted, &result.error);
        if (report)
            *report = counted;
        if (copy.isEmpty())
            return finish(doc, result);
        if (bytesProbe)
            bytesProbe(QStringLiteral("compressed copy"), &copy);
        // The copy must stand on its own before it may take the place of anything on disk.
        const QByteArray& pw = doc->password;
        FPDF_DOCUMENT probe = FPDF_LoadMemDocument64(copy.constData(), size_t(copy.size()),
                                                     pw.isEmpty() ? nullptr : pw.constData());
        const bool sound = probe && FPDF_GetPageCount(probe) == pages;
        if (probe)
            FPDF_CloseDocument(probe);
        if (!sound) {
            result.error = QStringLiteral("The compressed copy didn't check out, so nothing was written.");
            return finish(doc, result);
        }
        const QString failure = FileWrite::writeFile(path, copy);
        if (!failure.isEmpty()) {
            result.error = QStringLiteral("Couldn't write %1: %2").arg(QFileInfo(path).fileName(), failure);
            return finish(doc, result);
        }
        result.error.clear();
        result.ok = true;
        return finish(doc, result);
    });
}

QList<QpdfTools::Layer> PdfEngine::layers(int docId)
{
    return call([this, docId] {
        QList<QpdfTools::Layer> out;
        const OpenDoc* doc = findDoc(docId);
        if (!doc)
            return out;
        // After a byte edit or a layer change the file on disk no longer says what is shown.
        bool read = false;
        if (doc->needsFullSave)
            read = QpdfTools::readLayers(doc->memoryBytes, doc->password, &out, nullptr);
        else if (!doc->path.isEmpty())
            read = QpdfTools::readLayersFromFile(doc->path, doc->password, &out, nullptr);
        return read ? out : QList<QpdfTools::Layer>();
    });
}

QList<bool> PdfEngine::layerStates(int docId)
{
    return call([this, docId] {
        QList<bool> out;
        const OpenDoc* doc = findDoc(docId);
        if (!doc)
            return out;
        // Read where layers() reads: the bytes in memory once they differ from the file.
        bool read = false;
        if (doc->needsFullSave)
            read = QpdfTools::readLayerStates(doc->memoryBytes, QString(), doc->password, &out, nullptr);
        else if (!doc->path.isEmpty())
            read = QpdfTools::readLayerStates(QByteArray(), doc->path, doc->password, &out, nullptr);
        return read ? out : QList<bool>();
    });
}

PdfEngine::EditResult PdfEngine::setLayersVisible(int docId, const QList<bool>& visible)
{
    return call([this, docId, visible] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return result;
        // The document is about to be replaced by a copy held in memory, which no file matches.
        ensureLabels(doc);
        // Taken as every byte edit takes them, so that a value still being typed is kept.
        const QByteArray bytes = currentBytes(doc, nullptr);
        if (bytes.isEmpty()) {
            result.error = QStringLiteral("Couldn't prepare the document for showing or hiding layers.");
            return finish(doc, result);
        }
        QString error;
        QByteArray changed = QpdfTools::withLayerVisibility(bytes, doc->password, visible, &error);
        if (changed.isEmpty()) {
            result.error = error.isEmpty() ? QStringLiteral("This document has no layers.")
                                           : QStringLiteral("Couldn't change the layers.");
            return finish(doc, result);
        }
        if (bytesProbe)
            bytesProbe(QStringLiteral("layer change"), &changed);
        if (!replaceWithBytes(doc, std::move(changed), nullptr, QStringLiteral("qpdf.log"),
                              QStringLiteral("layer change: the changed document didn't load (%1)"))) {
            result.error = QStringLiteral("Couldn't change the layers.");
            return finish(doc, result);
        }
        result.pages = EnginePages::allPages(doc->doc);
        result.ok = true;
        return finish(doc, result);
    });
}
