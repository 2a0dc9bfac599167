// The pure parts of finding a font for new text: letters, style names, installed files, standard
// fonts.
#include "PdfEngine_fonts_p.h"

#include "FontFile.h"
#include "Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <functional>
#include <utility>

namespace EngineFonts {
namespace {

// ASCII is settled by range alone; only units above 0x7F reach the Unicode category lookup.
// Title-case letters and lone surrogate halves count as neither upper nor lower.
bool isUpper(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u > 0x7F && c.category() == QChar::Letter_Uppercase);
}

bool isLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u > 0x7F && c.category() == QChar::Letter_Lowercase);
}

// Cuts `ending` off `family` when it ends so (case counting) and is longer than `longerThan`.
void chop(QString& family, QLatin1String ending, int longerThan)
{
    // The length guard keeps a short name from being cut down to a stub: "ArialMT" (7 characters,
    // limit 4) becomes "Arial", while a family called just "Bold" (4, limit 6) stays whole.
    if (family.size() > longerThan && family.endsWith(ending))
        family.chop(ending.size());
}

} // namespace

QString letters(const QString& text)
{
    QString out;
    QSet<char16_t> seen;
    for (const QChar c : text) {
        // Works on single code units, so "Anna 7" gives "Ana7" and "A" and "a" both stay.
        if (c.isSpace() || seen.contains(c.unicode()))
            continue;
        seen.insert(c.unicode());
        out.append(c);
    }
    return out;
}

FontStyle fontStyleFromName(const QString& fontName)
{
    QString name = fontName;
    // A subset prefix is six characters and a plus sign. The size test leaves a bare "ABCDEF+"
    // alone, so the name never becomes empty here.
    if (name.size() > 7 && name.at(6) == QLatin1Char('+'))
        name.remove(0, 7);
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    QString family = dash < 0 ? name : name.left(dash);
    QString styleWords = dash < 0 ? QString() : name.mid(dash + 1);
    // The other way of marking style: "Arial,Bold" has no dash, so the comma splits it into family
    // "Arial" and style word "Bold". With both marks present, the words after the comma are added
    // to those after the dash.
    const qsizetype comma = family.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        styleWords += family.mid(comma + 1);
        family.truncate(comma);
    }
    FontStyle style;
    style.postScriptName = name;
    style.bold = styleWords.contains(QLatin1String("Bold"), Qt::CaseInsensitive)
                 || family.endsWith(QLatin1String("Bold"));
    style.italic = styleWords.contains(QLatin1String("Italic"), Qt::CaseInsensitive)
                   || styleWords.contains(QLatin1String("Oblique"), Qt::CaseInsensitive);
    // The order matters: "PSMT" has to go before "PS" and "MT", and these before the style words
    // they may hide. "TimesNewRomanPSMT" becomes "TimesNewRoman" in one cut, and the next calls
    // find nothing more to take. Bold has been read from the family before this, since the cut
    // removes the word.
    chop(family, QLatin1String("PSMT"), 6);
    chop(family, QLatin1String("PS"), 4);
    chop(family, QLatin1String("MT"), 4);
    chop(family, QLatin1String("Bold"), 6);
    chop(family, QLatin1String("Regular"), 9);
    QString words;
    for (qsizetype i = 0; i < family.size(); ++i) {
        // A space goes in only where a lower-case letter meets an upper-case one: "TimesNewRoman"
        // becomes "Times New Roman", while a run of capitals stays together.
        if (i > 0 && isUpper(family.at(i)) && isLower(family.at(i - 1)))
            words.append(QLatin1Char(' '));
        words.append(family.at(i));
    }
    style.family = words;
    return style;
}

QString compactFontName(const QString& name)
{
    QString compact = name;
    compact.remove(QLatin1Char(' '));
    return compact.toLower();
}

QString findSystemFontFile(const FontStyle& style, QString* name, const FontLookup& lookup)
{
    const QString lower = style.family.toLower();
    // Standard PDF families are swapped for the installed ones that replace them. The retry passes
    // on no PostScript name, so for "Helvetica" the system is asked about Arial only, never about
    // the original font.
    QString mapped = style.family;
    if (lower == QLatin1String("arial mt") || lower == QLatin1String("helvetica"))
        mapped = QStringLiteral("Arial");
    else if (lower.startsWith(QLatin1String("times")))
        mapped = QStringLiteral("Times New Roman");
    else if (lower == QLatin1String("courier"))
        mapped = QStringLiteral("Courier New");
    // The mapped names map to themselves, so this goes one level deep at most.
    if (mapped != style.family)
        return findSystemFontFile(FontStyle{mapped, style.bold, style.italic}, name, lookup);

    QString suffix;
    if (style.bold && style.italic)
        suffix = QStringLiteral(" Bold Italic");
    else if (style.bold)
        suffix = QStringLiteral(" Bold");
    else if (style.italic)
        suffix = QStringLiteral(" Italic");
    QStringList candidates{style.family + suffix};
    // The full name of a regular face may carry a word for its weight, so those spellings are
    // tried after the bare family name.
    if (!style.bold && !style.italic) {
        for (const char* plain : {" Regular", " Roman", " Book"})
            candidates.append(style.family + QLatin1String(plain));
    }
    // Each way of asking, in order: what it asks for, and the answer.
    QList<std::pair<QString, std::function<QString()>>> asks;
    if (!lookup && !style.postScriptName.isEmpty())
        asks.append({style.family + suffix, [&] { return Platform::fontFileByPostScriptName(style.postScriptName); }});
    // The candidate is captured by value because the loop variable is gone by the time the answers
    // are called for below; the style and lookup outlive the list and can be held by reference.
    for (const QString& candidate : std::as_const(candidates))
        asks.append({candidate, [&, candidate] { return lookup ? lookup(candidate) : Platform::macFontFile(candidate); }});
    if (!lookup)
        asks.append({style.family + suffix, [&] { return Platform::fontFileByFamily(style.family, style.bold, style.italic); }});
    for (const auto& [asked, answer] : std::as_const(asks)) {
        const QString path = answer();
        // An empty answer fails the extension test too, so a miss and an unsuitable file both just
        // move on to the next way of asking.
        if (!path.endsWith(QLatin1String(".ttf"), Qt::CaseInsensitive) || !QFileInfo(path).isFile())
            continue;
        // The system may answer with a stand-in of another family: the name the user reads is
        // the one the file itself carries.
        QFile file(path);
        // A file that cannot be read still wins; it is then reported under the name asked for.
        // *name is left untouched when nothing is found.
        const QString stored = file.open(QIODevice::ReadOnly) ? FontFile::fullName(file.readAll()) : QString();
        *name = stored.trimmed().isEmpty() ? asked : stored.trimmed();
        return path;
    }
    return QString();
}

bool fitsWinAnsi(const QString& text)
{
    static const QString kExtra = QStringLiteral("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
    for (const QChar c : text) {
        // Tests code units, so either half of a surrogate pair fails. An empty text fits.
        if (c.unicode() >= 256 && !kExtra.contains(c))
            return false;
    }
    return true;
}

QByteArray standardFontName(const FontStyle& style)
{
    const QString f = style.family.toLower();
    auto has = [&](std::initializer_list<const char*> words) {
        for (const char* w : words) {
            if (f.contains(QLatin1String(w)))
                return true;
        }
        return false;
    };
    QByteArray base = has({"times", "georgia", "cambria", "garamond", "serif", "book"}) ? "Times" : "Helvetica";
    // Checked second so that it overrides the choice above: a family with both "serif" and "mono"
    // in its name gets Courier.
    if (has({"courier", "mono", "consol"}))
        base = "Courier";
    if (base == "Times") {
        if (style.bold && style.italic)
            return "Times-BoldItalic";
        if (style.bold)
            return "Times-Bold";
        if (style.italic)
            return "Times-Italic";
        // Times has no bare name among the standard fonts, unlike Helvetica and Courier, and its
        // slanted faces are called Italic where theirs are Oblique.
        return "Times-Roman";
    }
    if (style.bold && style.italic)
        return base + "-BoldOblique";
    if (style.bold)
        return base + "-Bold";
    if (style.italic)
        return base + "-Oblique";
    return base;
}

} // namespace EngineFonts
