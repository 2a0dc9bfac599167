#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "Log.h"
#include "PageText.h"

#include <algorithm>
#include <vector>

// Applying the redaction marks of an open document: the words under the marks are read first, the
// marks are applied to the document's bytes, the bytes are searched for text under a mark that the
// library's text page does not list, and the result is installed and checked with the library:
// text still lying under a mark leaves the page with its whole text object, or the document goes
// back to what it was.

namespace {

const QString kProtectLog = QStringLiteral("protect.log");
const QString kCheckFailed = QStringLiteral("Quillmar couldn't confirm that all the text under the marks was "
                                            "removed, so nothing was changed. Please report this file.");
const QString kNotPutBack = QStringLiteral("Quillmar couldn't confirm that all the text under the marks was "
                                           "removed, and couldn't put the document back as it was. Close it "
                                           "without saving.");

// The most characters read from one page, as for the page text the views get.
constexpr int kMostChars = 2000000;

// The page's characters with their tight boxes in user space; an empty box for a character the
// library cannot place.
PageText userSpaceChars(FPDF_TEXTPAGE text)
{
    PageText chars;
    const int count = std::clamp(FPDFText_CountChars(text), 0, kMostChars);
    chars.text.reserve(count);
    chars.boxes.reserve(count);
    for (int i = 0; i < count; ++i) {
        chars.text.append(char32_t(FPDFText_GetUnicode(text, i)));
        double left = 0, right = 0, bottom = 0, top = 0;
        if (FPDFText_GetCharBox(text, i, &left, &right, &bottom, &top) && right > left && top > bottom)
            chars.boxes.append(QRectF(left, bottom, right - left, top - bottom));
        else
            chars.boxes.append(QRectF());
    }
    return chars;
}

// Whether the text object lies in marked content tagged exactly `tag`: the overlay this run drew.
bool inOverlay(FPDF_PAGEOBJECT object, const QString& tag)
{
    const int count = FPDFPageObj_CountMarks(object);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECTMARK mark = FPDFPageObj_GetMark(object, static_cast<unsigned long>(i));
        unsigned long length = 0;
        if (!mark || !FPDFPageObjMark_GetName(mark, nullptr, 0, &length) || length < 2 || length > 256)
            continue;
        std::vector<char16_t> name(length / 2 + 1, u'\0');
        if (!FPDFPageObjMark_GetName(mark, name.data(), length, &length))
            continue;
        if (QString::fromUtf16(name.data()) == tag)
            return true;
    }
    return false;
}

enum class Check { Clean, Removed, Failed };

// Removes every text object that still shows a character under one of `marks` on the loaded page
// and writes the page again. `removed` grows by the objects taken out.
Check checkPage(FPDF_PAGE page, FPDF_TEXTPAGE text, const QList<QRectF>& marks, const QList<QPolygonF>& quads,
                const QString& tag, int* removed)
{
    int count = 0;
    std::vector<FPDF_PAGEOBJECT> objects;
    const PageText chars = userSpaceChars(text);
    for (qsizetype i = 0; i < chars.text.size(); ++i) {
        const QRectF& box = chars.boxes[i];
        if (box.isEmpty() || !Redactor::insideMarks(box.center(), marks, quads))
            continue;
        const char32_t code = chars.text[i];
        if (code == 10 || code == 13 || code == 32)
            continue;
        FPDF_PAGEOBJECT object = FPDFText_GetTextObject(text, int(i));
        if (object && inOverlay(object, tag))
            continue;
        ++count;
        if (object && std::find(objects.begin(), objects.end(), object) == objects.end())
            objects.push_back(object);
    }
    if (count == 0)
        return Check::Clean;
    // Objects inside a form cannot be taken out of the page alone: the page then fails.
    size_t taken = 0;
    for (FPDF_PAGEOBJECT object : objects) {
        if (FPDFPage_RemoveObject(page, object)) {
            FPDFPageObj_Destroy(object);
            ++taken;
        }
    }
    // Removals the page's content does not show yet are no removals: a page whose content cannot be
    // written again still holds the text.
    if (objects.empty() || taken != objects.size() || !FPDFPage_GenerateContent(page))
        return Check::Failed;
    *removed += int(taken);
    return Check::Removed;
}

} // namespace

PdfEngine::EditResult PdfEngine::applyRedactions(int docId, const QList<QString>& terms, Redactor::Report* report)
{
    return call([=, this] { return doApplyRedactions(docId, terms, report); });
}

PdfEngine::EditResult PdfEngine::doApplyRedactions(int docId, const QList<QString>& terms, Redactor::Report* report)
{
    EditResult result;
    OpenDoc* doc = findDoc(docId);
    if (!doc)
        return result;
    const QByteArray before = bytesForEdit(doc, &result);
    if (before.isEmpty())
        return finish(doc, result);

    const QList<Redactor::Mark> marks = Redactor::readMarks(before, doc->password, nullptr);
    if (marks.isEmpty()) {
        result.error = QStringLiteral("There are no redaction marks to apply.");
        return finish(doc, result);
    }
    QHash<int, QList<QRectF>> marksByPage;
    QHash<int, QList<QPolygonF>> quadsByPage;   // same index; a turned mark's quadrilateral
    for (const Redactor::Mark& mark : marks) {
        QList<QPolygonF>& quads = quadsByPage[mark.page];
        quads.resize(marksByPage[mark.page].size());
        quads += mark.quads;
        marksByPage[mark.page] += mark.rects;
        quads.resize(marksByPage[mark.page].size());
    }

    // The words under the marks, read before anything changes.
    QStringList marked;
    for (auto it = marksByPage.cbegin(); it != marksByPage.cend(); ++it) {
        const LoadedText loaded(doc->doc, docId, it.key(), "reading the text under redaction marks");
        if (loaded.text)
            Redactor::addWordsUnderMarks(userSpaceChars(loaded.text), it.value(), marked, quadsByPage.value(it.key()));
    }
    const QStringList words = Redactor::scrubWords(terms, marked);

    // The overlay of this run only is known by its tag: text the input tagged alike is checked.
    const std::string tag = Redactor::newOverlayTag();
    Redactor::Report applied;
    QByteArray after = Redactor::apply(before, doc->password, words, &applied, &result.error, tag);
    if (after.isEmpty())
        return finish(doc, result);
    if (bytesProbe)
        bytesProbe(QStringLiteral("redaction"), &after);
    // Text that the library's text page does not list where it shows (in the cells of tiling
    // patterns, in Type 3 glyph procedures) is looked for in the bytes, before they are installed.
    // So are the words still shown by the appearances of comments and fields anywhere.
    QString unreadable;
    if (Redactor::hiddenTextUnderMarks(after, doc->password, marksByPage, &unreadable, quadsByPage) != 0
        || Redactor::wordsInAppearances(after, doc->password, words, &unreadable) != 0) {
        Log::write(kProtectLog, unreadable.isEmpty() ? QStringLiteral("redaction check failed")
                                                     : QStringLiteral("redaction check failed (%1)").arg(unreadable));
        result.error = kCheckFailed;
        return finish(doc, result);
    }
    // Whatever still holds a word, anywhere in the file, is named for the user.
    QString traceError;
    applied.remaining = Redactor::wordPlaces(after, doc->password, words, &traceError);
    if (!traceError.isEmpty())
        applied.remaining << QStringLiteral("the file couldn't be read back to check it");
    if (!replaceWithBytes(doc, std::move(after), &result.error))
        return finish(doc, result);

    int removed = 0;
    bool failed = false;
    const QString overlayTag = QString::fromStdString(tag);
    for (auto it = marksByPage.cbegin(); it != marksByPage.cend() && !failed; ++it) {
        LoadedText loaded(doc->doc, docId, it.key(), "checking a redaction");
        if (!loaded.text)
            continue;
        // The text page goes before the page's objects change under it.
        FPDF_TEXTPAGE text = loaded.text;
        loaded.text = nullptr;
        const Check check = checkPage(loaded.page, text, it.value(), quadsByPage.value(it.key()), overlayTag, &removed);
        FPDFText_ClosePage(text);
        failed = check == Check::Failed;
    }

    if (failed) {
        Log::write(kProtectLog, QStringLiteral("redaction check failed"));
        QByteArray again = before;
        if (bytesProbe)
            bytesProbe(QStringLiteral("redaction rollback"), &again);
        QString ignored;   // replaceWithBytes has logged why
        if (!replaceWithBytes(doc, std::move(again), &ignored, kProtectLog,
                              QStringLiteral("redaction rollback failed (%1)"))) {
            // What the check could not remove is still in the open document: the caller can put
            // the earlier bytes back from this snapshot.
            result.error = kNotPutBack;
            result.snapshot = keepSnapshot(doc, before);
            result.pages = EnginePages::allPages(doc->doc);
            return finish(doc, result);
        }
        result.error = kCheckFailed;
        return finish(doc, result);
    }

    if (removed > 0)
        applied.notes.append(QStringLiteral("%1 pieces of text in an unusual font were removed whole (with the "
                                            "words next to them).")
                                 .arg(removed));
    // The file the document came from, and any earlier revision, still hold what was removed.
    doc->holdsRemovedContent = true;
    result.snapshot = keepSnapshot(doc, before);
    result.pages = EnginePages::allPages(doc->doc);
    result.ok = true;
    if (report)
        *report = applied;
    return finish(doc, result);
}
