// Font files by full name, through fontconfig.
#include "Platform.h"

#include <QFile>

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

} // namespace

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

} // namespace Platform
