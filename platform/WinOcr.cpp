/*
 * Turns Tesseract model files on disk into the BCP-47 codes offered to the user, picks one of them
 * to preselect, and does the text and pixel arithmetic that splits a line into words and trims
 * their boxes. The listing maps each file name through a fixed table, and the no-argument
 * overloads feed it the data folder and the system's interface languages. Nothing is cached, so
 * each listing reads the folder again.
 */
#include "WinOcr.h"

#include <QDir>
#include <QImage>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace WinOcr {
namespace {

// Tesseract's language names and the BCP-47 codes the program offers for them. The region is the
// language's main one, as text-recognition services name their languages.
struct CodePair {
    const char* tesseract;
    const char* bcp47;
};
// Searched from the top in both directions. Every name and every code occurs once, so a listed
// code converts back to the model it came from.
constexpr CodePair kCodes[] = {
    {"afr", "af-ZA"}, {"ara", "ar-SA"}, {"bul", "bg-BG"}, {"cat", "ca-ES"}, {"ces", "cs-CZ"},
    {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"}, {"dan", "da-DK"}, {"deu", "de-DE"},
    {"ell", "el-GR"}, {"eng", "en-US"}, {"est", "et-EE"}, {"fin", "fi-FI"}, {"fra", "fr-FR"},
    {"heb", "he-IL"}, {"hin", "hi-IN"}, {"hrv", "hr-HR"}, {"hun", "hu-HU"}, {"ind", "id-ID"},
    {"isl", "is-IS"}, {"ita", "it-IT"}, {"jpn", "ja-JP"}, {"kor", "ko-KR"}, {"lav", "lv-LV"},
    {"lit", "lt-LT"}, {"msa", "ms-MY"}, {"nld", "nl-NL"}, {"nor", "nb-NO"}, {"pol", "pl-PL"},
    {"por", "pt-BR"}, {"ron", "ro-RO"}, {"rus", "ru-RU"}, {"slk", "sk-SK"}, {"slv", "sl-SI"},
    {"spa", "es-ES"}, {"srp", "sr-RS"}, {"swe", "sv-SE"}, {"tha", "th-TH"}, {"tur", "tr-TR"},
    {"ukr", "uk-UA"}, {"vie", "vi-VN"},
};

bool isSeparator(QChar c)
{
    return c == QChar(0x09) || c == QChar(0x20) || c == QChar(0xA0);
}

QString languagePart(const QString& code)
{
    // "zh-Hans" gives "zh"; a code without a hyphen is its own language part.
    const qsizetype dash = code.indexOf(QLatin1Char('-'));
    return dash < 0 ? code : code.left(dash);
}

} // namespace

QString dataFolder()
{
    // A variable that is set but empty counts as unset.
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        return prefix;
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

QString tesseractCode(const QString& bcp47)
{
    for (const CodePair& pair : kCodes) {
        if (bcp47 == QLatin1String(pair.bcp47))
            return QLatin1String(pair.tesseract);
    }
    return bcp47;
}

QString bcp47Code(const QString& tesseractCode)
{
    for (const CodePair& pair : kCodes) {
        if (tesseractCode == QLatin1String(pair.tesseract))
            return QLatin1String(pair.bcp47);
    }
    return tesseractCode;
}

QStringList languages(const QString& folder)
{
    QStringList codes;
    // The filter guarantees the suffix, so chopping 12 characters is in range: "eng.traineddata"
    // leaves "eng".
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.traineddata")}, QDir::Files);
    for (const QString& file : files) {
        const QString name = file.chopped(int(qstrlen(".traineddata")));
        if (name.isEmpty() || name == QLatin1String("osd") || name == QLatin1String("equ"))
            continue;
        codes.append(bcp47Code(name));
    }
    // File name order is not code order: "chi_sim" precedes "dan", yet "zh-Hans" follows "da-DK".
    // Sorting also fixes which code defaultLanguage meets first.
    codes.sort();
    return codes;
}

QStringList languages()
{
    return languages(dataFolder());
}

QString defaultLanguage(const QStringList& supported, const QStringList& preferred)
{
    if (supported.isEmpty())
        return QString();
    // Each preference is tried exactly and then by language before the next one: "fr-CA", "de-DE"
    // against "de-DE", "fr-FR" picks "fr-FR".
    for (const QString& wanted : preferred) {
        if (supported.contains(wanted))
            return wanted;
        const QString part = languagePart(wanted);
        for (const QString& code : supported) {
            if (languagePart(code) == part)
                return code;
        }
    }
    if (supported.contains(QStringLiteral("en-US")))
        return QStringLiteral("en-US");
    return supported.first();
}

QString defaultLanguage()
{
    return defaultLanguage(languages(), QLocale::system().uiLanguages());
}

QList<QPair<int, int>> splitWords(const QString& text)
{
    QList<QPair<int, int>> words;
    // -1 means that no word is open. "ab  c" gives {0, 2} and {4, 5}; the second blank finds
    // nothing to close.
    int start = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (isSeparator(text.at(i))) {
            if (start >= 0)
                words.append({start, i});
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    // A word that reaches the end of the text has no separator to close it.
    if (start >= 0)
        words.append({start, int(text.size())});
    return words;
}

QRectF tightenBox(const QImage& gray, const QRectF& box)
{
    const int width = gray.width();
    const int height = gray.height();
    // The bounds are inclusive pixel indexes: left 10.4 and width 5 cover columns 10 to 16.
    // Clipping keeps the reads below inside the picture.
    const int x0 = std::max(0, int(std::floor(box.left())));
    const int x1 = std::min(width - 1, int(std::ceil(box.left() + box.width())));
    const int y0 = std::max(0, int(std::floor(box.top())));
    const int y1 = std::min(height - 1, int(std::ceil(box.top() + box.height())));
    // The scan reads one byte per pixel, so other formats must leave here.
    if (x1 <= x0 || y1 <= y0 || gray.format() != QImage::Format_Grayscale8)
        return box;

    QList<int> columnDarkest(x1 - x0 + 1, 255);
    int darkest = 255;
    int brightest = 0;
    for (int y = y0; y <= y1; ++y) {
        const uchar* row = gray.constScanLine(y);
        for (int x = x0; x <= x1; ++x) {
            const int value = row[x];
            columnDarkest[x - x0] = std::min(columnDarkest[x - x0], value);
            darkest = std::min(darkest, value);
            brightest = std::max(brightest, value);
        }
    }
    if (brightest - darkest < 40)
        return box;

    // Darkest 20 and brightest 240 give 130. Ink in columns 12 to 14 then yields left 12 and width
    // 3, as the last column is included.
    const int threshold = (darkest + brightest) / 2;
    int first = -1;
    int last = -1;
    for (int x = x0; x <= x1; ++x) {
        if (columnDarkest[x - x0] <= threshold) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    // The darkest pixel lies at or below the midpoint, so some column always qualifies.
    return QRectF(first, box.top(), last - first + 1, box.height());
}

} // namespace WinOcr
