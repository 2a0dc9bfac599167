#include "OfficeExport.h"

#include "DocxWriter.h"
#include "PptxWriter.h"
#include "XlsxWriter.h"

#include <QBuffer>
#include <QChar>
#include <QDateTime>
#include <QFontDatabase>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace OfficeExport {

// A kind other than 0, 1 or 2 gives a null pointer, so the result has to be tested before use.
std::unique_ptr<Writer> Writer::create(const Options& options)
{
    switch (options.kind) {
    case 0: return std::make_unique<DocxWriter>(options.pictureBehindText);
    case 1: return std::make_unique<XlsxWriter>(options.oneSheet);
    case 2: return std::make_unique<PptxWriter>();
    default: return nullptr;
    }
}

// ---- Words --------------------------------------------------------------------------------------

namespace {

// Empty text with a null box means that no word is open; endWord puts it back into that state.
struct WordInProgress {
    QString text;
    QRectF box;
};

// May be called with no word open: blank text is not appended, and the reset happens either way,
// so several separators in a row add nothing.
void endWord(WordInProgress& word, QList<Word>& out)
{
    if (!word.text.trimmed().isEmpty())
        out.append(Word {word.text, word.box});
    word = WordInProgress {};
}

} // namespace

// Boxes belong to characters by index. A character past the end of the box list gets a null box,
// which ends the current word and leaves that character out.
QList<Word> wordsOf(const PageText& text)
{
    QList<Word> out;
    WordInProgress word;
    for (qsizetype i = 0; i < text.text.size(); ++i) {
        const char32_t code = text.text[i];
        const QRectF box = i < text.boxes.size() ? text.boxes[i] : QRectF();
        // Written as !(x > 0) rather than x <= 0 so that a NaN size also lands here. Such
        // characters act as separators and are not copied into a word.
        if (code == 32 || code == 9 || code == 10 || code == 13 || !(box.width() > 0) || !(box.height() > 0)) {
            endWord(word, out);
            continue;
        }
        // Position can split a word without any space character. For a character 10 high,
        // following a word no taller, a gap of 3 continues the word and a gap of 5 starts a new
        // one, as the limit is 4; centres more than 6 apart vertically also split. A negative gap,
        // as with overlapping boxes, does not split by itself.
        if (!word.text.isEmpty()) {
            const double apart = std::abs(box.center().y() - word.box.center().y());
            const double gap = box.left() - word.box.right();
            if (apart > 0.6 * std::max(box.height(), word.box.height())
                || gap > 0.4 * std::max(box.height(), 1.0))
                endWord(word, out);
        }
        // A code point above U+FFFF becomes a surrogate pair here, so the text can hold more units
        // than there were characters.
        word.text += QString::fromUcs4(&code, 1);
        word.box = word.box.width() == 0 && word.box.height() == 0 ? box : word.box.united(box);
    }
    // The last word has no separator after it and would be lost without this call.
    endWord(word, out);
    return out;
}

// ---- Fonts --------------------------------------------------------------------------------------

namespace {

bool isUpperLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c.unicode() >= 128 && c.category() == QChar::Letter_Uppercase);
}

bool isLowerLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c.unicode() >= 128 && c.category() == QChar::Letter_Lowercase);
}

} // namespace

// Both flags are written unconditionally and must not be null. Example:
// "ABCDEF+OpenSans-LightItalic" loses its subset tag, sets italic, splits into "OpenSans" and
// "LightItalic", is spaced to "Open Sans" and takes Light back from the style, giving "Open Sans
// Light".
QString familyOf(const QString& pdfFontName, bool* bold, bool* italic)
{
    static const QRegularExpression subsetTag(QStringLiteral("^[A-Z]{6}\\+"));
    static const QRegularExpression styleWords(
        QStringLiteral("\\s+(Bold|Italic|Oblique|Regular|Roman|Book|Medium|Semibold|Demi(bold)?)\\b"),
        QRegularExpression::CaseInsensitiveOption);

    QString name = pdfFontName;
    name.remove(subsetTag);

    const QString lower = name.toLower();
    *bold = false;
    // The whole name is searched, before the style is cut off, so weights written without a hyphen
    // count too.
    for (const char* word : {"bold", "black", "heavy", "semibold", "demi"})
        *bold = *bold || lower.contains(QLatin1String(word));
    *italic = lower.contains(QLatin1String("italic")) || lower.contains(QLatin1String("oblique"));

    QString base = name;
    QString style;
    const auto at = std::find_if(name.cbegin(), name.cend(), [](QChar c) { return c == u'-' || c == u','; });
    if (at != name.cend()) {
        const qsizetype cut = at - name.cbegin();
        base = name.left(cut);
        style = name.mid(cut + 1);
    }

    // The longest suffix goes first: taking MT off "ArialPSMT" first would leave "ArialPS", as the
    // PS test has already passed. The size checks leave at least three characters of the name.
    if (base.endsWith(QLatin1String("PSMT")) && base.size() > 6)
        base.chop(4);
    if (base.endsWith(QLatin1String("PS")) && base.size() > 4)
        base.chop(2);
    if (base.endsWith(QLatin1String("MT")) && base.size() > 4)
        base.chop(2);

    QString family;
    // A space goes in only where a capital follows a small letter, so runs of capitals hold
    // together: "SegoeUI" becomes "Segoe UI".
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (i > 0 && isUpperLetter(base[i]) && isLowerLetter(base[i - 1]))
            family += u' ';
        family += base[i];
    }

    // These variants stay in the family name because the bold and italic flags cannot express
    // them.
    for (const char* word : {"Light", "Narrow", "Condensed", "Semilight"}) {
        const QLatin1String w(word);
        if (style.contains(w, Qt::CaseInsensitive) && !family.contains(w))
            family += u' ' + QString(w);
    }

    // Has to follow the spacing loop: "ArialBold" is first "Arial Bold" and only then loses its
    // style word. The pattern requires a space in front, so a family that begins with Book keeps
    // that word.
    family.remove(styleWords);
    family = family.trimmed();

    if (family.isEmpty())
        return QStringLiteral("Calibri");
    // This and the next two tests compare the complete name, so "Helvetica Neue" is not turned
    // into Arial.
    if (family == QLatin1String("Helvetica"))
        return QStringLiteral("Arial");
    if (family == QLatin1String("Times"))
        return QStringLiteral("Times New Roman");
    if (family == QLatin1String("Courier"))
        return QStringLiteral("Courier New");
    return family;
}

QString fontChoice(const QString& family, const QStringList& families)
{
    QHash<QString, QString> installed;  // lower case -> the database's spelling
    for (const QString& f : families)
        installed.insert(f.toLower(), f);

    // Spaces put in by familyOf may not be in the real name, so other joinings are tried in order.
    // "Open Sans Light" is looked up as itself, then "OpenSansLight", "OpenSans Light" and "Open
    // SansLight".
    QStringList tries {family, QString(family).remove(u' ')};
    const QStringList words = family.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < words.size(); ++i) {
        QString joined;
        for (qsizetype k = 0; k < words.size(); ++k) {
            if (k > 0 && k != i)
                joined += u' ';
            joined += words[k];
        }
        tries.append(joined);
    }
    for (const QString& name : tries) {
        const auto found = installed.constFind(name.toLower());
        if (found != installed.constEnd())
            return found.value();
    }

    // The order of the tests matters: "Noto Sans Mono" is caught as monospaced first, and a name
    // with both sans and serif in it falls through to Arial unless another serif word matches.
    const QString lower = family.toLower();
    QString stand;
    if (lower.contains(QLatin1String("mono")) || lower.contains(QLatin1String("courier"))
        || lower.contains(QLatin1String("consol")))
        stand = QStringLiteral("Courier New");
    else if ((lower.contains(QLatin1String("serif")) && !lower.contains(QLatin1String("sans")))
             || lower.contains(QLatin1String("times")) || lower.contains(QLatin1String("roman"))
             || lower.contains(QLatin1String("georgia")) || lower.contains(QLatin1String("garamond")))
        stand = QStringLiteral("Times New Roman");
    else
        stand = QStringLiteral("Arial");
    // The usual Office families are often not installed under their own names (fontconfig answers
    // for them with metric twins). Naming the family itself is then no substitution at all.
    if (stand.compare(family, Qt::CaseInsensitive) == 0)
        return stand;
    return u'*' + stand;
}

// The cache is keyed by family alone, since bold and italic are worked out afresh on each call.
// Cached values keep their '*', so a cache hit still reports the substitution to a new caller's
// list. That list may be null, and a note already in it is not repeated.
QString officeFontFrom(const QString& pdfFontName, bool* bold, bool* italic, QList<QString>* substitutions,
                       QHash<QString, QString>& cache, const std::function<QStringList()>& families)
{
    const QString family = familyOf(pdfFontName, bold, italic);
    auto found = cache.constFind(family);
    if (found == cache.constEnd())
        found = cache.insert(family, fontChoice(family, families()));
    QString choice = found.value();
    if (choice.startsWith(u'*')) {
        choice.remove(0, 1);
        // Text the file names no font for was set in no font of the file: nothing was replaced.
        const QString note = family + QStringLiteral(" -> ") + choice;
        if (substitutions && !pdfFontName.trimmed().isEmpty() && !substitutions->contains(note))
            substitutions->append(note);
    }
    return choice;
}

QString officeFontFor(const QString& pdfFontName, bool* bold, bool* italic, QList<QString>* substitutions)
{
    // One cache for the process; the lock is held while the database is listed, so that two
    // export threads wait for one listing rather than make two.
    static std::mutex mutex;
    // Entries are not dropped, so a family once looked up keeps its answer for the life of the
    // process, even if the installed fonts change.
    static QHash<QString, QString> cache;
    const std::lock_guard lock(mutex);
    // The lambda runs only for a family not yet cached, so most repeat lookups avoid listing the
    // database.
    return officeFontFrom(pdfFontName, bold, italic, substitutions, cache,
                          [] { return QFontDatabase::families(); });
}

// ---- Small helpers ------------------------------------------------------------------------------

QString xmlEscape(const QString& text)
{
    // The result fits element text and attribute values in double quotes; the apostrophe is left
    // as it is, so single-quoted attributes would not be protected.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid surrogate pair is copied whole here, so a surrogate that reaches the test below
        // is unpaired and gets dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        const char16_t u = c.unicode();
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            continue;
        // XML 1.0 does not allow these control characters even as references, so they are left
        // out; tab, line feed and carriage return stay.
        if (u < 32 && u != 9 && u != 10 && u != 13)
            continue;
        switch (u) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// Six capital digits without '#', and alpha is ignored: red 255, green 128, blue 0 gives "FF8000".
QString hexColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return QStringLiteral("%1%2%3")
        .arg(rgb.red(), 2, 16, QLatin1Char('0'))
        .arg(rgb.green(), 2, 16, QLatin1Char('0'))
        .arg(rgb.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The choice of format is reported through jpeg, which must not be null, so that the caller can
// label the bytes correctly.
QByteArray encodePicture(const QImage& image, bool* jpeg)
{
    // Photographs have many colours even on a coarse grid; charts and scans of text have few.
    const QImage thumb = image.scaled(96, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    // Each channel is cut to its top four bits and packed into 12, so at most 4096 colours can be
    // counted. Red 255, green 128, blue 0 becomes 0xF80. Near shades fall together, which keeps
    // slight noise from raising the count much.
    QSet<int> colours;
    for (int y = 0; y < thumb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(thumb.constScanLine(y));
        for (int x = 0; x < thumb.width(); ++x)
            colours.insert(((qRed(line[x]) >> 4) << 8) | ((qGreen(line[x]) >> 4) << 4) | (qBlue(line[x]) >> 4));
    }
    *jpeg = colours.size() > 600;

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, *jpeg ? "jpeg" : "png");
    if (*jpeg)
        writer.setQuality(85);
    // RGB32 carries no alpha, so transparency is lost in PNG as well as in JPEG.
    writer.write(image.convertToFormat(QImage::Format_RGB32));
    return bytes;
}

// Near-white counts as blank, from 250 up in each channel. Shrinking averages neighbouring pixels,
// so a tiny mark on a large picture can fade out and be missed. A null image has no pixels to test
// and also counts as blank.
bool isBlankPicture(const QImage& image)
{
    const QImage thumb = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < thumb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(thumb.constScanLine(y));
        for (int x = 0; x < thumb.width(); ++x) {
            if (qRed(line[x]) < 250 || qGreen(line[x]) < 250 || qBlue(line[x]) < 250)
                return false;
        }
    }
    return true;
}

// The result is finite and positive on both sides. Infinity would pass the > 0 tests, hence the
// separate finite checks; one bad side replaces the whole size.
QSizeF pageSizeOf(const Page& page)
{
    const QSizeF size = page.size;
    if (size.width() > 0 && size.height() > 0 && std::isfinite(size.width()) && std::isfinite(size.height()))
        return size;
    return QSizeF(612, 792);
}

// The min and max calls allow for rectangles with negative width or height. Touching an edge is
// enough: on a page 612 wide, a rectangle from 612 to 700 meets it and one from 613 does not.
bool meetsPage(const QRectF& rect, const QSizeF& size)
{
    const double l = rect.left();
    const double t = rect.top();
    const double r = rect.right();
    const double b = rect.bottom();
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b))
        return false;
    return std::max(l, r) >= 0 && std::min(l, r) <= size.width() && std::max(t, b) >= 0
        && std::min(t, b) <= size.height();
}

// A null rectangle has both width and height zero, so a block that is flat in one direction only
// still counts.
bool showsOnPage(const TextBlock& block, const QSizeF& size)
{
    return !block.rect.isNull() && meetsPage(block.rect, size);
}

// Requires low <= high, and bounds that still fit in 64 bits once converted to double. Value 10
// with factor 20 gives 200, or 150 if high is 150; infinities end at a bound, and halves round
// away from zero.
qint64 scaledUnits(double value, double factor, qint64 low, qint64 high)
{
    const double v = value * factor;
    if (std::isnan(v))
        return low;
    // Clamped as a double first: rounding a value beyond 64 bits is undefined.
    return std::llround(std::clamp(v, double(low), double(high)));
}

QString officeText(const QString& text)
{
    QString out = text;
    out.replace(QChar(0x00A0), u' ');
    out.remove(QChar(0x200E)).remove(QChar(0x200F)).remove(QChar(0xFEFF)).remove(QChar(0xFFFE));
    // Latin ligatures as their letters (ff, fi, fl, ffi, ffl, long s t, st).
    static const char* const ligatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    // The loop range and the table must stay the same length, as the code point is the index:
    // U+FB03 is entry 3, "ffi".
    for (char16_t c = 0xFB00; c <= 0xFB06; ++c)
        out.replace(QChar(c), QLatin1String(ligatures[c - 0xFB00]));
    return out;
}

// ---- The common package parts -------------------------------------------------------------------

QString contentTypesXml(const QString& overrides)
{
    // The overrides go in unescaped and must be finished Override elements. Pictures get their
    // type from the extension, so a part ending in "jpg" instead of "jpeg" would need an override
    // of its own.
    return QLatin1String(kXmlDeclaration)
        + QStringLiteral(
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Default Extension=\"png\" ContentType=\"image/png\"/>"
              "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
              "<Override PartName=\"/docProps/core.xml\" "
              "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
              "<Override PartName=\"/docProps/app.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>")
        + overrides + QStringLiteral("</Types>");
}

// Type and target are inserted as given, so they must already be valid in an XML attribute. The
// ids have to stay unique within this part.
QString packageRelsXml(const QString& type, const QString& target)
{
    return QLatin1String(kXmlDeclaration)
        + QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"%1\" Target=\"%2\"/>"
                         "<Relationship Id=\"rId2\" "
                         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                         "Target=\"docProps/core.xml\"/>"
                         "<Relationship Id=\"rId3\" "
                         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
                         "Target=\"docProps/app.xml\"/>"
                         "</Relationships>")
              .arg(type, target);
}

QString corePropsXml(const QString& title)
{
    // Read once: created and modified are the same instant.
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    // Both values are passed to a single arg call, so a title that contains "%2" is kept
    // literally; chained calls would put the time into it.
    return QLatin1String(kXmlDeclaration)
        + QStringLiteral(
              "<cp:coreProperties "
              "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<dc:title>%1</dc:title>"
              "<dcterms:created xsi:type=\"dcterms:W3CDTF\">%2</dcterms:created>"
              "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">%2</dcterms:modified>"
              "</cp:coreProperties>")
              .arg(xmlEscape(title), now);
}

// contentTypesXml and packageRelsXml both name docProps/app.xml unconditionally, so a package that
// uses them has to contain this part as well as the core properties.
QString appPropsXml()
{
    return QLatin1String(kXmlDeclaration)
        + QStringLiteral("<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
                         "<Application>Quillmar</Application></Properties>");
}

} // namespace OfficeExport
