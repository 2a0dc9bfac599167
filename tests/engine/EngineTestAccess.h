#pragma once

// Worker-side state and steps that no public call shows, for the engine's own tests. One
// definition for the whole test program: the engine names this struct as its friend.

#include "PdfEngine.h"
#include "PdfEngine_p.h"
#include "TextLayout_p.h"

#include <algorithm>
#include <functional>
#include <string>

struct PdfEngineTestAccess {
    static QList<int> formPages(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return doc ? engine.formPages(doc) : QList<int>{-1};
        });
    }
    static void reattachForm(PdfEngine& engine, int docId)
    {
        engine.call([&] {
            if (PdfEngine::OpenDoc* doc = engine.findDoc(docId))
                engine.attachForm(*doc);
            return true;
        });
    }
    // What the save pipeline does when it reloads a document from a working copy it wrote.
    static void loadedFromWorkingCopy(PdfEngine& engine, int docId, const QString& copy)
    {
        engine.call([&] {
            if (PdfEngine::OpenDoc* doc = engine.findDoc(docId))
                doc->disposableCopy = copy;
            return true;
        });
    }

    // How many pages the document's hidden copies of deleted pages hold (0 when there are none).
    static int keptPageCopies(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return doc && doc->removedPages ? FPDF_GetPageCount(doc->removedPages) : 0;
        });
    }

    // Replaces the open password the engine hands to byte transforms, as if the document had
    // been opened with another one.
    static void setPassword(PdfEngine& engine, int docId, const QByteArray& password)
    {
        engine.call([&] {
            if (PdfEngine::OpenDoc* doc = engine.findDoc(docId))
                doc->password = password;
            return true;
        });
    }

    // How many documents the engine holds open, whoever opened them.
    static int openDocuments(PdfEngine& engine)
    {
        return engine.call([&] { return int(engine.docs.size()); });
    }
    // The id of the document opened ahead that no open() took yet; 0 when there is none.
    static int openedAheadId(PdfEngine& engine)
    {
        return engine.call([&] { return engine.aheadHeld ? engine.aheadInfo.id : 0; });
    }

    // The file the document is loaded from; a null string when it has no loaded document.
    // Waits until the document's file has been read whole in the background (its digest and
    // copy): whether that went through.
    static bool openedBytesKnown(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return doc && doc->reader && doc->reader->openedBytesKnown();
        });
    }
    static QString loadedFrom(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return doc && doc->doc ? doc->path : QString();
        });
    }
    // Names embedded fonts for the next save to subset, as paragraph editing does for the fonts
    // it embeds.
    static void subsetAtSave(PdfEngine& engine, int docId, const QStringList& fonts)
    {
        engine.call([&] {
            if (PdfEngine::OpenDoc* doc = engine.findDoc(docId))
                doc->fontsToSubset = QSet<QString>(fonts.begin(), fonts.end());
            return true;
        });
    }
    // Gives the document a certificate-security state with a part that did not decrypt, as
    // opening a damaged file through certificate security would.
    static void protectByCertificate(PdfEngine& engine, int docId)
    {
        engine.call([&] {
            if (PdfEngine::OpenDoc* doc = engine.findDoc(docId)) {
                doc->pubSecState.key = QByteArray(32, 'k');
                doc->pubSecState.dictionary = "<< /Filter /Adobe.PubSec >>";
                doc->pubSecState.undecryptedParts = 1;
            }
            return true;
        });
    }
    // The document's certificate-security state (the default when it has none).
    static Security::PubSecState certificateState(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return doc ? doc->pubSecState : Security::PubSecState();
        });
    }
    // Types `text` in place of the value of the text field widget `annot` on page `page`, as
    // filling a form does, and leaves the widget focused: the value is typed but not committed.
    // False when the widget took no focus.
    static bool typeInField(PdfEngine& engine, int docId, int page, int annot, const QString& text)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            FPDF_PAGE p = doc && doc->formHandle ? FPDF_LoadPage(doc->doc, page) : nullptr;
            if (!p)
                return false;
            FORM_OnAfterLoadPage(p, doc->formHandle);
            FPDF_ANNOTATION a = FPDFPage_GetAnnot(p, annot);
            const bool focused = a && FORM_SetFocusedAnnot(doc->formHandle, a) && FORM_SelectAllText(doc->formHandle, p);
            if (focused) {
                const std::u16string units = text.toStdU16String();
                FORM_ReplaceSelection(doc->formHandle, p, reinterpret_cast<FPDF_WIDESTRING>(units.c_str()));
            }
            FPDFPage_CloseAnnot(a);
            // Closed without FORM_OnBeforeClosePage, which would take the focus away.
            FPDF_ClosePage(p);
            return focused;
        });
    }
    // Sets the snapshot budget: at least `floor` bytes, or `copies` times the newest snapshot.
    static void snapshotBudget(PdfEngine& engine, qint64 floor, int copies)
    {
        engine.call([&] {
            engine.snapshotFloor = floor;
            engine.snapshotCopies = copies;
            return true;
        });
    }
    // Runs `fn` on the worker with page `page` of the document loaded (null when it does not
    // load) and returns what it returns.
    template <typename F>
    static auto onPage(PdfEngine& engine, int docId, int page, F fn)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            FPDF_PAGE loaded = doc ? FPDF_LoadPage(doc->doc, page) : nullptr;
            auto result = fn(loaded);
            if (loaded)
                FPDF_ClosePage(loaded);
            return result;
        });
    }
    // Runs `fn` on the worker with the document's library handle (null when there is none) and
    // returns what it returns.
    template <typename F>
    static auto onDocument(PdfEngine& engine, int docId, F fn)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return fn(doc ? doc->doc : nullptr);
        });
    }
    // Runs `fn` on the worker with the open document's record (null when it is not open).
    template <typename F>
    static auto onOpenDoc(PdfEngine& engine, int docId, F fn)
    {
        return engine.call([&] { return fn(engine.findDoc(docId)); });
    }
    // The fonts the next save subsets.
    static QSet<QString> fontsToSubset(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return doc ? doc->fontsToSubset : QSet<QString>();
        });
    }
    // Whether the document was last loaded from bytes of a round trip rather than from its file.
    static bool replacedByBytes(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return doc && !doc->memoryBytes.isEmpty();
        });
    }
    // The id the document's next snapshot will get, and the ids of those it keeps (ascending).
    static int nextUndoId(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            return doc ? doc->nextUndoId : 0;
        });
    }
    static QList<int> snapshotIds(PdfEngine& engine, int docId)
    {
        return engine.call([&] {
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            QList<int> ids = doc ? doc->snapshots.keys() : QList<int>();
            std::sort(ids.begin(), ids.end());
            return ids;
        });
    }
    // Called with new bytes before the engine checks or loads them (see PdfEngine::bytesProbe).
    static void probeBytes(PdfEngine& engine, std::function<void(const QString& stage, QByteArray* bytes)> probe)
    {
        engine.call([&] {
            engine.bytesProbe = std::move(probe);
            return true;
        });
    }
    // Where paragraph edits look installed fonts up (see PdfEngine::fontLookup); empty: the system.
    static void lookUpFontsWith(PdfEngine& engine, std::function<QString(const QString&)> lookup)
    {
        engine.call([&] {
            engine.fontLookup = std::move(lookup);
            return true;
        });
    }
    // Called with each line a paragraph edit reads back (see PdfEngine::readBackProbe).
    static void probeReadBack(PdfEngine& engine, std::function<void(int line, QString* read)> probe)
    {
        engine.call([&] {
            engine.readBackProbe = std::move(probe);
            return true;
        });
    }
    // Called with each intermediate file of a save (see PdfEngine::saveProbe).
    static void probeSaves(PdfEngine& engine, std::function<void(const QString& stage, const QString& file)> probe)
    {
        engine.call([&] {
            engine.saveProbe = std::move(probe);
            return true;
        });
    }

    // The page's placed runs as the text builders see them, read on the worker (without a text
    // page when `withText` is false); the object handles are cleared, since they die with the page.
    static QList<PlacedRun> placedRuns(PdfEngine& engine, int docId, int page, bool withText = true)
    {
        return engine.call([&] {
            QList<PlacedRun> runs;
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            if (!doc || !doc->doc)
                return runs;
            const LoadedText loaded(doc->doc, docId, page, "test");
            if (!loaded.page)
                return runs;
            runs = TextLayout::collectPlacedRuns(loaded.page, withText ? loaded.text : nullptr);
            for (PlacedRun& r : runs)
                r.object = nullptr;
            return runs;
        });
    }
    // The page's paragraphs built again on the worker, as a paragraph edit finds its block: each
    // as its sorted page-object indexes and its text.
    static QList<std::pair<QList<int>, QString>> paragraphsAgain(PdfEngine& engine, int docId, int page)
    {
        return engine.call([&] {
            QList<std::pair<QList<int>, QString>> found;
            PdfEngine::OpenDoc* doc = engine.findDoc(docId);
            if (!doc || !doc->doc)
                return found;
            const LoadedText loaded(doc->doc, docId, page, "test");
            const QList<PlacedRun> runs = TextLayout::collectPlacedRuns(loaded.page, loaded.text);
            const auto [cx, cy] = TextLayout::pageCentre(loaded.page);
            for (const TextParagraph& p : TextLayout::buildParagraphs(runs, cx, cy)) {
                QList<int> indexes;
                for (int k : p.runs)
                    indexes.append(runs.at(k).index);
                std::sort(indexes.begin(), indexes.end());
                found.append({indexes, p.text});
            }
            return found;
        });
    }
};
