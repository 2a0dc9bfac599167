// Replacing the text of one paragraph in place: finding it again, keeping or replacing its font,
// writing the new lines, and reading them back before the edit counts.
#include "PdfEngine.h"

#include "Log.h"
#include "PdfEngine_fonts_p.h"
#include "PdfEngine_p.h"
#include "TextEdit_p.h"
#include "TextEditReport.h"
#include "TextShaping.h"

#include <algorithm>

namespace {

// Returned when the paragraph can't be matched any more; at that point nothing on the page has
// been changed.
const QString kTextChanged = QStringLiteral("The text changed on the page; try again.");
const QString kNotAsTyped = QStringLiteral("The edited text didn't come out as typed, so it was left as it was.");
// putBack gets this as its second message, next to kNotAsTyped, for the case where the earlier
// bytes can't be restored.
const QString kNotAsTypedNotPutBack =
    QStringLiteral("The edited text didn't come out as typed, and the page couldn't be put back as it was. "
                   "Close the document without saving to keep the file as it is.");

// "3: 0041 vs 0042" for each position where the two texts differ, at most four of them.
QString differences(const QString& read, const QString& typed)
{
    // Past the end of the shorter text, 0 stands for the absent character, so a difference in
    // length shows up too: "ab" against "abc" gives "2: 0000 vs 0063".
    QStringList found;
    const qsizetype length = std::max(read.size(), typed.size());
    for (qsizetype j = 0; j < length && found.size() <= 3; ++j) {
        const char16_t a = j < read.size() ? read.at(j).unicode() : 0;
        const char16_t b = j < typed.size() ? typed.at(j).unicode() : 0;
        if (a == b)
            continue;
        found.append(QStringLiteral("%1: %2 vs %3")
                         .arg(j)
                         .arg(uint(a), 4, 16, QLatin1Char('0'))
                         .arg(uint(b), 4, 16, QLatin1Char('0')));
    }
    return found.join(QStringLiteral("; "));
}

} // namespace

// Cleans the typed text first, so that doEditTextBlock meets the line feed as its only control
// character, then runs the edit through call().
PdfEngine::EditResult PdfEngine::editTextBlock(int docId, int page, const QList<int>& runs, const QString& textSeen,
                                               const QString& newText, TextEditReport* report)
{
    QString clean = newText;
    // The pair has to go before the lone carriage return, or each "\r\n" would become two line
    // breaks.
    clean.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    clean.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Control characters are dropped, not replaced: a tab between two words leaves them joined.
    clean.removeIf([](QChar c) { return c != QLatin1Char('\n') && c.category() == QChar::Other_Control; });
    return call([=, this] { return doEditTextBlock(docId, page, runs, textSeen, clean, report); });
}

// Nothing on the page changes until a font is settled and the document's bytes are kept; after
// that, every failure goes through putBack. The page is loaded by hand here, so each way out has
// to close it.
PdfEngine::EditResult PdfEngine::doEditTextBlock(int docId, int pageIndex, const QList<int>& runIndexes,
                                                 const QString& textSeen, const QString& newText,
                                                 TextEditReport* report)
{
    EditResult result;
    OpenDoc* doc = findDoc(docId);
    if (!doc || !doc->doc)
        return result;
    FPDF_PAGE page = FPDF_LoadPage(doc->doc, pageIndex);
    if (!page)
        return finish(doc, result);

    // The paragraph, found again by the same analysis that listed it.
    QList<PlacedRun> runs;
    // The runs carry their own text, so the text page can be closed before the edit. Without one,
    // the runs are still collected, with empty texts.
    if (FPDF_TEXTPAGE text = FPDFText_LoadPage(page)) {
        runs = TextLayout::collectPlacedRuns(page, text);
        FPDFText_ClosePage(text);
    } else {
        runs = TextLayout::collectPlacedRuns(page, nullptr);
    }
    const auto [cx, cy] = TextLayout::pageCentre(page);
    const QList<TextParagraph> paragraphs = TextLayout::buildParagraphs(runs, cx, cy);
    // paragraph.runs holds positions in `runs`, while the caller names runs by their `index`, so
    // positions are translated first. The result is sorted, so runIndexes must come in ascending
    // order: positions 2 and 0 with indexes 7 and 4 match {4, 7}.
    qsizetype matched = -1;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QList<int> indexes;
        for (int k : paragraphs.at(p).runs)
            indexes.append(runs.at(k).index);
        std::sort(indexes.begin(), indexes.end());
        // Item by item: Qt's own comparison of two empty lists may pass memcmp a null pointer.
        if (std::ranges::equal(indexes, runIndexes))
            matched = p;
    }
    // The same run numbers may hold other text by now, so the text the caller saw has to match as
    // well. `first` must be a real position because the style of the new text is taken from that
    // run.
    if (matched < 0 || paragraphs.at(matched).text != textSeen || paragraphs.at(matched).first < 0
        || paragraphs.at(matched).lines.isEmpty()) {
        FPDF_ClosePage(page);
        result.error = kTextChanged;
        return finish(doc, result);
    }
    // Both references point into `paragraphs` and `runs`, so neither list may change from here on.
    // The run at `first` gives the whole new text its size, matrix, colour and render mode, even
    // where the old paragraph mixed styles.
    const TextParagraph& paragraph = paragraphs.at(matched);
    const PlacedRun& first = runs.at(paragraph.first);

    TextEditReport rep;
    FPDF_FONT font0 = FPDFTextObj_GetFont(first.object);
    const FontStyle style = EngineFonts::fontStyleFromName(first.fontName);
    QString originalFont = style.family;
    if (style.bold)
        originalFont += QLatin1String(" Bold");
    if (style.italic)
        originalFont += QLatin1String(" Italic");
    // A font the file gives no name (Type 3 fonts often have none) is said to have none.
    const bool unnamed = style.family.isEmpty();
    if (unnamed)
        originalFont = QStringLiteral("the document's unnamed font");
    rep.originalFont = originalFont;

    // Blank text has no letters to tell a direction from, so the old paragraph's direction is
    // kept.
    const bool blank = newText.trimmed().isEmpty();
    const bool rtl = blank ? paragraph.rtl : TextShaping::isRtl(newText);
    // Arabic is shaped before the font is chosen, because the font has to show the shaped
    // characters and not the typed ones.
    const QString shaped = TextShaping::hasArabic(newText) ? TextShaping::shapeArabic(newText) : newText;
    const QString letters = EngineFonts::letters(shaped);

    EngineFonts::FontChoice choice;
    choice.document = doc->doc;
    choice.page = page;
    choice.pageIndex = pageIndex;
    choice.letters = letters;
    choice.report = &rep;
    choice.doc = doc;
    // Captures by reference, so it closes whatever page or font the search below has added to
    // `choice` by then. The font has to stay open until the new lines are written and read back.
    auto closeAll = [&] {
        FPDF_ClosePage(page);
        if (choice.extraPage)
            FPDF_ClosePage(choice.extraPage);
        if (choice.fontToClose)
            FPDFFont_Close(choice.fontToClose);
    };
    auto copyReport = [&] {
        if (report)
            *report = rep;
    };

    // The document's own font is kept when it can show every letter. Otherwise the candidates
    // below are tried in turn until `found` is set.
    const QString missing = EngineFonts::missingLetters(doc->doc, page, font0, first.fontSize, letters);
    if (missing.isEmpty()) {
        choice.font = font0;
        rep.usedFont = originalFont;
    } else {
        rep.fontChanged = true;
        // Turned back from the shaped forms so that messages name the letters as they were typed.
        rep.missingLetters = TextShaping::unshapeArabic(missing);
        // A subset font's name starts with a six-letter tag and a plus sign, as in "ABCDEF+Name",
        // so the plus is at position 6 and at least one character must follow it.
        const bool subset = first.fontName.size() > 7 && first.fontName.at(6) == QLatin1Char('+');
        choice.reason = subset ? QStringLiteral("the document only holds the letters it already used from %1, and %2 "
                                                "wasn't among them")
                                     .arg(originalFont, rep.missingLetters)
                               : QStringLiteral("%1 can't show %2").arg(originalFont, rep.missingLetters);

        // The same family, installed.
        QString name;
        // A font without a name gives nothing to search for, so `path` stays empty and the search
        // goes on with the fonts below.
        const QString path = unnamed ? QString() : EngineFonts::findSystemFontFile(style, &name, fontLookup);
        bool found = false;
        if (!path.isEmpty()) {
            // When the two names differ only in what compactFontName evens out, the messages use
            // the installed font's spelling.
            if (EngineFonts::compactFontName(name) == EngineFonts::compactFontName(originalFont)) {
                originalFont = name;
                rep.originalFont = name;
            }
            found = EngineFonts::useSystemFont(choice, path, name);
        }
        // A standard font, for text it can encode.
        if (!found && EngineFonts::fitsWinAnsi(shaped)) {
            const QByteArray standard = EngineFonts::standardFontName(style);
            if (FPDF_FONT loaded = FPDFText_LoadStandardFont(doc->doc, standard.constData())) {
                choice.font = loaded;
                // Handed to closeAll, which closes the font on every later way out.
                choice.fontToClose = loaded;
                rep.usedFont = QString::fromLatin1(standard);
                // The missing installed font is mentioned only when it was looked for and not
                // found; a file that was found but could not be used leaves the plain reason.
                rep.reason = path.isEmpty() && !unnamed ? QStringLiteral("%1, and Linux doesn't have %2 to embed instead")
                                                  .arg(choice.reason, style.family)
                                            : choice.reason;
                found = true;
            }
        }
        // Arial, then Arial Unicode MS (or the stand-ins the system offers), in the same style.
        for (const char* family : {"Arial", "Arial Unicode MS"}) {
            if (found)
                break;
            QString otherName;
            const QString other = EngineFonts::findSystemFontFile(FontStyle{QLatin1String(family), style.bold, style.italic},
                                                                  &otherName, fontLookup);
            // A file already tried as the paragraph's own family is not tried again.
            if (!other.isEmpty() && other.compare(path, Qt::CaseInsensitive) != 0)
                found = EngineFonts::useSystemFont(choice, other, otherName);
        }
        if (!found) {
            closeAll();
            result.error = QStringLiteral("No font can show %1 here: neither %2 in the document nor a font in Linux "
                                          "that may be embedded. The text was left as it was.")
                               .arg(rep.missingLetters, originalFont);
            if (!rep.skipped.isEmpty())
                result.error += QStringLiteral(" Skipped %1.").arg(rep.skipped.join(QStringLiteral("; ")));
            // The report is filled in on this failure too, so the caller can tell which letters
            // had no font.
            copyReport();
            return finish(doc, result);
        }
    }

    // The undo copy, then the new lines, then the old ones go.
    ensureLabels(doc);
    // These bytes serve twice: putBack restores them if the edit fails, and they become the undo
    // snapshot if it succeeds. Without them there is no way back, so the edit stops before
    // touching the page.
    const QByteArray before = currentBytes(doc, &result.error);
    if (before.isEmpty()) {
        closeAll();
        return finish(doc, result);
    }
    const TextLayout::EditedLayout layout = TextLayout::layoutEditedParagraph(doc->doc, page, runs, paragraph,
                                                                              choice.font, shaped, blank, rtl);
    rep.overlapsBelow = layout.overlapsBelow;
    bool failed = !layout.ok;
    if (!failed) {
        // A removed object belongs to the caller and has to be destroyed here. The `object`
        // pointers of these runs are dead afterwards. For blank text this removal is the whole
        // edit.
        for (int k : paragraph.runs) {
            FPDFPage_RemoveObject(page, runs.at(k).object);
            FPDFPageObj_Destroy(runs.at(k).object);
        }
        // Object changes reach the page's content, and so a saved file, only once the content is
        // generated again.
        failed = !FPDFPage_GenerateContent(page);
    }

    // The new text, read back from the page.
    if (!failed && !layout.objects.isEmpty()) {
        // A fresh text page is needed, since the earlier one was read before the edit. When the
        // layout succeeded, objects and lines match one to one by position.
        FPDF_TEXTPAGE text = FPDFText_LoadPage(page);
        for (qsizetype i = 0; i < layout.objects.size() && !failed; ++i) {
            QString raw = TextLayout::textObjectText(layout.objects.at(i), text);
            if (readBackProbe)
                readBackProbe(int(i), &raw);
            QString read = TextLayout::normalizeForCompare(raw);
            QString typed = TextLayout::normalizeForCompare(layout.lines.at(i));
            // Right-to-left text may be read back in logical or in visual order, and either one
            // counts as right.
            QString visual = TextLayout::normalizeForCompare(TextShaping::toVisual(layout.lines.at(i), rtl));
            // Spaces are left out for right-to-left text, so a difference in spacing alone doesn't
            // fail the edit.
            if (rtl) {
                read.remove(QLatin1Char(' '));
                typed.remove(QLatin1Char(' '));
                visual.remove(QLatin1Char(' '));
            }
            if (read == typed || read == visual)
                continue;
            failed = true;
            Log::write(QStringLiteral("edit.log"), QStringLiteral("read back differs: [%1] vs [%2] (%3)")
                                                       .arg(read, typed, differences(read, typed)));
        }
        if (text)
            FPDFText_ClosePage(text);
    }

    closeAll();
    // A failed layout, failed content generation and a failed read-back all end here. `again` is a
    // copy, so the probe can alter it while `before` stays as it was.
    if (failed) {
        result.error.clear();
        QByteArray again = before;
        if (bytesProbe)
            bytesProbe(QStringLiteral("text edit rollback"), &again);
        putBack(doc, again, &result, kNotAsTyped, kNotAsTypedNotPutBack);
        copyReport();
        return finish(doc, result);
    }
    result.snapshot = keepSnapshot(doc, before);
    result.ok = true;
    result.pages = {pageIndex};
    copyReport();
    return finish(doc, result);
}
