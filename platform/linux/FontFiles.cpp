// Font files by full name, by family and style, and by PostScript name, through fontconfig.
#include "Platform.h"

#include <QFile>

#include <cstdlib>
#include <thread>

#include <fontconfig/fontconfig.h>

namespace Platform {
namespace {

// The installed font file whose full name (any of its languages' names) is `name`, ignoring case.
QString fileByFullName(const QString& name)
{
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FULLNAME, FC_FILE, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
    QString found;
    for (int i = 0; fonts && i < fonts->nfont && found.isEmpty(); ++i) {
        FcPattern* font = fonts->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        FcChar8* fullName = nullptr;
        for (int n = 0; FcPatternGetString(font, FC_FULLNAME, n, &fullName) == FcResultMatch; ++n) {
            if (QString::fromUtf8(reinterpret_cast<const char*>(fullName))
                    .compare(name, Qt::CaseInsensitive) == 0) {
                found = QFile::decodeName(reinterpret_cast<const char*>(file));
                break;
            }
        }
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    return found;
}

// The fonts fontconfig lists for `pattern` (which this takes), with their file, PostScript name,
// weight, slant and width, given one by one to `take` as long as it returns true.
template <typename Take>
void listFonts(FcPattern* pattern, Take take)
{
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        FcChar8* postScriptName = nullptr;
        FcPatternGetString(font, FC_POSTSCRIPT_NAME, 0, &postScriptName);
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        int width = FC_WIDTH_NORMAL;
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        FcPatternGetInteger(font, FC_WIDTH, 0, &width);
        const QString psName = postScriptName ? QString::fromUtf8(reinterpret_cast<const char*>(postScriptName)) : QString();
        if (!take(QFile::decodeName(reinterpret_cast<const char*>(file)), psName, weight, slant, width))
            break;
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
}

// The stand-in's full name for a Windows core font, or empty. The longer family comes first so
// that "Arial Unicode MS" isn't read as Arial with a style.
QString standIn(const QString& name)
{
    static const struct {
        const char* family;
        const char* standIn;
        bool keepsStyle;
    } kTable[] = {
        {"Arial Unicode MS", "DejaVu Sans", false},
        {"Times New Roman", "Liberation Serif", true},
        {"Courier New", "Liberation Mono", true},
        {"Arial", "Liberation Sans", true},
    };
    for (const auto& row : kTable) {
        const QLatin1String family(row.family);
        if (!name.startsWith(family, Qt::CaseInsensitive))
            continue;
        const QString style = name.mid(family.size());
        if (style.isEmpty())
            return QLatin1String(row.standIn);
        if (row.keepsStyle && style.startsWith(QLatin1Char(' ')))
            return QLatin1String(row.standIn) + style;
    }
    return QString();
}

// Joined at the latest when the process ends, for a start that never made its window.
struct FontConfigurationReader {
    std::thread thread;
    bool started = false;
    ~FontConfigurationReader()
    {
        if (thread.joinable())
            thread.join();
    }
} g_fontConfigurationReader;

} // namespace

void startReadingFontConfiguration()
{
    if (g_fontConfigurationReader.started)
        return;
    g_fontConfigurationReader.started = true;
    // Whoever asks fontconfig first loads its configuration once for the whole process; a later
    // FcInit finds it loaded.
    g_fontConfigurationReader.thread = std::thread([] { FcInit(); });
}

void awaitFontConfiguration()
{
    if (g_fontConfigurationReader.thread.joinable())
        g_fontConfigurationReader.thread.join();
}

QString macFontFile(const QString& fullName)
{
    const QString name = fullName.trimmed();
    if (name.isEmpty())
        return QString();
    const QString file = fileByFullName(name);
    if (!file.isEmpty())
        return file;
    const QString substitute = standIn(name);
    return substitute.isEmpty() ? QString() : fileByFullName(substitute);
}

QString fontFileByFamily(const QString& family, bool bold, bool italic)
{
    const QByteArray name = family.trimmed().toUtf8();
    if (name.isEmpty())
        return QString();
    FcPattern* pattern = FcPatternCreate();
    if (pattern)
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    const int target = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    QString best;
    long bestScore = 0;
    listFonts(pattern, [&](const QString& file, const QString&, int weight, int slant, int width) {
        if ((weight >= FC_WEIGHT_DEMIBOLD) != bold || (slant != FC_SLANT_ROMAN) != italic)
            return true;
        const long score = 1000L * std::abs(weight - target) + std::abs(width - FC_WIDTH_NORMAL);
        if (best.isEmpty() || score < bestScore || (score == bestScore && file < best)) {
            best = file;
            bestScore = score;
        }
        return true;
    });
    return best;
}

QString fontFileByPostScriptName(const QString& postScriptName)
{
    const QByteArray name = postScriptName.trimmed().toUtf8();
    if (name.isEmpty())
        return QString();
    QString found;
    listFonts(FcPatternBuild(nullptr, FC_POSTSCRIPT_NAME, FcTypeString, name.constData(), nullptr),
              [&](const QString& file, const QString& psName, int, int, int) {
                  // fontconfig compares these ignoring case and blanks: the name must be the same.
                  if (psName == postScriptName.trimmed())
                      found = file;
                  return found.isEmpty();
              });
    return found;
}

} // namespace Platform
