// The document side of finding a font for new text: what a font can show, copies embedded
// earlier, and embedding an installed file. Worker thread only.
#include "PdfEngine_fonts_p.h"

#include "FontFile.h"
#include "PdfEngine_p.h"
#include "TextLayout_p.h"

#include <QFile>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QSet>

#include <algorithm>

namespace EngineFonts {
namespace {

// The embedded program of the font; empty when it has none or it cannot be read.
QByteArray fontProgram(FPDF_FONT font)
{
    // The first call only asks for the size, the second fills the buffer. A differing count on the
    // second is treated as a failure, so a caller never gets a partly filled program.
    size_t length = 0;
    if (!FPDFFont_GetFontData(font, nullptr, 0, &length) || length == 0)
        return QByteArray();
    QByteArray data(qsizetype(length), '\0');
    size_t written = 0;
    if (!FPDFFont_GetFontData(font, reinterpret_cast<uint8_t*>(data.data()), length, &written) || written != length)
        return QByteArray();
    return data;
}

// The code units the document's pages already show in the font with `identity`.
QSet<char16_t> shownInFont(FPDF_DOCUMENT document, const QString& identity)
{
    // Looks only at text objects placed directly on a page; text nested in form objects is not
    // visited. A letter missed that way can still pass through its outline in missingLetters.
    QSet<char16_t> shown;
    const int pages = std::min(FPDF_GetPageCount(document), kMostPages);
    for (int i = 0; i < pages; ++i) {
        FPDF_PAGE page = FPDF_LoadPage(document, i);
        if (!page)
            continue;
        FPDF_TEXTPAGE text = FPDFText_LoadPage(page);
        // Remembers the answer for each font handle, since working out an identity queries the
        // library and a page may hold many text objects in one font. The map lasts for one page,
        // so no handle outlives the page it came from.
        QHash<FPDF_FONT, bool> same;
        const int count = FPDFPage_CountObjects(page);
        for (int k = 0; k < count; ++k) {
            FPDF_PAGEOBJECT object = FPDFPage_GetObject(page, k);
            if (FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT)
                continue;
            FPDF_FONT font = FPDFTextObj_GetFont(object);
            if (!font)
                continue;
            auto it = same.constFind(font);
            if (it == same.constEnd())
                it = same.insert(font, fontIdentity(font) == identity);
            if (!it.value())
                continue;
            for (const QChar c : TextLayout::textObjectText(object, text))
                shown.insert(c.unicode());
        }
        if (text)
            FPDFText_ClosePage(text);
        FPDF_ClosePage(page);
    }
    return shown;
}

bool hasOutline(const QRawFont& raw, QChar c)
{
    if (!raw.isValid() || !raw.supportsCharacter(c))
        return false;
    // Being in the character map is not enough: a subset font may keep the mapping while the
    // glyph's outline has been emptied. Glyph 0 is the "missing" shape and does not count either.
    const QList<quint32> glyphs = raw.glyphIndexesForString(QString(c));
    return !glyphs.isEmpty() && glyphs.first() != 0 && !raw.pathForGlyph(glyphs.first()).isEmpty();
}

// The letters that do not come back when written into the page in the font; all of them when
// the probe cannot be written. The page is left as it was.
QString probe(FPDF_DOCUMENT document, FPDF_PAGE page, FPDF_FONT font, double fontSize, const QString& letters)
{
    FPDF_PAGEOBJECT object = FPDFPageObj_CreateTextObj(document, font, float(fontSize));
    const std::u16string units = letters.toStdU16String();
    // Until it is inserted the object belongs to this function, which must destroy it on the way
    // out.
    if (!object || !FPDFText_SetText(object, reinterpret_cast<FPDF_WIDESTRING>(units.c_str()))) {
        if (object)
            FPDFPageObj_Destroy(object);
        return letters;
    }
    const int before = FPDFPage_CountObjects(page);
    FPDFPage_InsertObject(page, object);
    if (FPDFPage_CountObjects(page) != before + 1) {
        FPDFPageObj_Destroy(object);
        return letters;
    }
    QString readBack;
    // A text page is a snapshot, so it is loaded after the insertion in order to see the new
    // object, and closed before that object is removed. If it cannot be loaded, nothing is read
    // back and every letter counts as missing.
    if (FPDF_TEXTPAGE text = FPDFText_LoadPage(page)) {
        readBack = TextLayout::textObjectText(object, text);
        FPDFText_ClosePage(text);
    }
    // Removing the object hands ownership back to the caller, so it has to be destroyed as well.
    // The page's content stream is not regenerated at any point here.
    FPDFPage_RemoveObject(page, object);
    FPDFPageObj_Destroy(object);
    QString missing;
    for (const QChar c : letters) {
        if (!readBack.contains(c))
            missing.append(c);
    }
    return missing;
}

} // namespace

QString fontIdentity(FPDF_FONT font)
{
    size_t length = 0;
    // A failed query counts as length 0, the same as a font without a program.
    if (!FPDFFont_GetFontData(font, nullptr, 0, &length))
        length = 0;
    return TextLayout::fontBaseName(font) + QLatin1Char('#') + QString::number(quint64(length));
}

QString missingLetters(FPDF_DOCUMENT document, FPDF_PAGE page, FPDF_FONT font, double fontSize,
                       const QString& letters)
{
    if (letters.isEmpty())
        return QString();
    // The library answers -1 on an error, so only an exact 1 counts as embedded; other fonts go
    // straight to the probe.
    if (FPDFFont_GetIsEmbedded(font) == 1) {
        const QSet<char16_t> shown = shownInFont(document, fontIdentity(font));
        const QByteArray program = fontProgram(font);
        // The size of 12 has no bearing on the result, because only the presence of an outline is
        // tested. Without a readable program the raw font is invalid, and then only letters
        // already shown in the document pass.
        const QRawFont raw = program.isEmpty() ? QRawFont() : QRawFont(program, 12);
        QString missing;
        for (const QChar c : letters) {
            if (!shown.contains(c.unicode()) && !hasOutline(raw, c))
                missing.append(c);
        }
        // One failure ends the search without a probe, so the result then lists just the letters
        // that failed this first test. With "aé", where "a" is already shown and "é" has no
        // outline, "é" comes back and the page is never touched.
        if (!missing.isEmpty())
            return missing;
    }
    return probe(document, page, font, fontSize, letters);
}

FPDF_FONT findEmbeddedCopy(FPDF_DOCUMENT document, FPDF_PAGE page, int pageIndex, const QString& postScriptName,
                           qint64 fileSize, FPDF_PAGE* extraPage)
{
    *extraPage = nullptr;
    if (postScriptName.isEmpty())
        return nullptr;
    QSet<FPDF_FONT> seen;
    const int pages = std::min(FPDF_GetPageCount(document), kMostPages);
    for (int i = 0; i < pages; ++i) {
        // The caller's own page is used as it is rather than loaded a second time; each comparison
        // with `page` below keeps this function from closing it.
        FPDF_PAGE visited = i == pageIndex ? page : FPDF_LoadPage(document, i);
        if (!visited)
            continue;
        FPDF_FONT match = nullptr;
        const int count = FPDFPage_CountObjects(visited);
        for (int k = 0; k < count && !match; ++k) {
            FPDF_PAGEOBJECT object = FPDFPage_GetObject(visited, k);
            if (FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT)
                continue;
            FPDF_FONT font = FPDFTextObj_GetFont(object);
            if (!font || seen.contains(font))
                continue;
            seen.insert(font);
            size_t length = 0;
            // The length tells a whole copy from a subset: a file of 300000 bytes matches only a
            // program of exactly 300000, while a subset under the same name has a different
            // length.
            if (FPDFFont_GetIsEmbedded(font) == 1 && TextLayout::fontBaseName(font) == postScriptName
                && FPDFFont_GetFontData(font, nullptr, 0, &length) && qint64(length) == fileSize)
                match = font;
        }
        if (match) {
            // The page is left open on this path because the caller goes on using its font; pages
            // without a match are closed below.
            if (visited != page)
                *extraPage = visited;
            return match;
        }
        if (visited != page)
            FPDF_ClosePage(visited);
    }
    return nullptr;
}

bool hasSignature(FPDF_DOCUMENT document)
{
    // The library reports -1 on an error; the loop then does not run and the document counts as
    // unsigned.
    const int count = std::min(FPDF_GetSignatureCount(document), kMostSignatures);
    for (int i = 0; i < count; ++i) {
        FPDF_SIGNATURE signature = FPDF_GetSignatureObject(document, i);
        // With no buffer the call returns just the size of the contents, which is 0 for a
        // signature field nobody has signed.
        if (signature && FPDFSignatureObj_GetContents(signature, nullptr, 0) != 0)
            return true;
    }
    return false;
}

bool useSystemFont(FontChoice& context, const QString& path, const QString& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    const FontFile::Embedding permission = FontFile::embeddingPermission(data);
    // The licence is checked before anything is embedded. Only this failure is reported to the
    // user; an unreadable file, an invalid font or a lacking letter makes the function return
    // false silently.
    if (permission != FontFile::Embedding::Allowed) {
        context.report->skipped.append(FontFile::embeddingRefusal(permission, name));
        return false;
    }
    const QRawFont raw(data, 12);
    if (!raw.isValid())
        return false;
    // The font has to cover all the letters, since the edit gets a single font from here.
    for (const QChar c : std::as_const(context.letters)) {
        if (!raw.supportsCharacter(c))
            return false;
    }
    const QString ps = FontFile::postScriptName(data);
    FPDF_PAGE extra = nullptr;
    // Looking for an existing copy first keeps repeated edits in one font from each adding the
    // whole file to the document again.
    FPDF_FONT copy = findEmbeddedCopy(context.document, context.page, context.pageIndex, ps, data.size(), &extra);
    if (copy) {
        context.font = copy;
        context.extraPage = extra;
        context.report->alreadyEmbedded = true;
    } else {
        // The last argument asks for a CID font, whose text is not limited to the 256 codes of a
        // simple font.
        FPDF_FONT loaded = FPDFText_LoadFont(context.document, reinterpret_cast<const uint8_t*>(data.constData()),
                                             uint32_t(data.size()), FPDF_FONT_TRUETYPE, true);
        if (!loaded)
            return false;
        context.font = loaded;
        // Only a font loaded here is given to the edit to close. A reused copy was not opened by
        // this edit, which instead may have its page to close.
        context.fontToClose = loaded;
        context.report->addedBytes = data.size();
    }
    context.report->usedFont = name;
    context.report->reason = context.reason;
    // Done for a reused copy as well, as that is still the whole file.
    if (context.doc)
        context.doc->fontsToSubset.insert(ps);
    context.report->subsetOnSave = !hasSignature(context.document);
    return true;
}

bool useFallbackFont(FontChoice& context, QString* name)
{
    for (const char* family : {"Arial", "Arial Unicode MS"}) {
        QString found;
        const QString path = findSystemFontFile(FontStyle{QLatin1String(family), false, false}, &found);
        // An installed Arial that lacks one of the letters, or refuses embedding, falls through to
        // Arial Unicode MS. A refusal already noted in the report stays there even when the second
        // font serves.
        if (!path.isEmpty() && useSystemFont(context, path, found)) {
            if (name)
                *name = found;
            return true;
        }
    }
    return false;
}

} // namespace EngineFonts
