#include "CreatePdfExercise.h"

#include "CreatePdf.h"
#include "CreatePdf_p.h"
#include "FileBytes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace CreatePdf;

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// No copy: a read past the input is a read past the fuzzer's own buffer.
QByteArray view(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

const QByteArray kBom("\xEF\xBB\xBF", 3);

// One folder for the whole run, removed at its end.
QDir scratch()
{
    static QTemporaryDir dir;
    check(dir.isValid());
    return QDir(dir.path());
}

bool finiteDpi(double dpi)
{
    return std::isfinite(dpi) && dpi >= 0;
}

} // namespace

void exerciseJfif(const uint8_t* data, size_t size)
{
    double x = -7;
    double y = -7;
    if (jfifDensity(view(data, size), &x, &y)) {
        // Two bytes of density, at most times 2.54.
        check(finiteDpi(x) && finiteDpi(y) && x <= 65535 * 2.54 && y <= 65535 * 2.54);
    } else {
        check(x == -7 && y == -7);
    }
}

void exerciseInertHtml(const uint8_t* data, size_t size)
{
    const QByteArray html = view(data, size);
    const QByteArray insert =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src 'none'\"/>"
        "<base href=\"file:///tmp/my%20pages/%C3%A9/\"/>";
    const QByteArray copy = inertHtml(html, QStringLiteral("/tmp/my pages/é"));

    // The copy is the page (UTF-16 made UTF-8 with its mark) with guard and base put in once, at
    // the start, after the mark or after a tag's ">" within the part looked at.
    const bool utf16 = html.startsWith("\xFF\xFE") || html.startsWith("\xFE\xFF");
    qsizetype at = copy.indexOf(insert);
    check(at >= 0);
    if (!utf16) {
        while (at >= 0 && copy.left(at) + copy.mid(at + insert.size()) != html)
            at = copy.indexOf(insert, at + 1);
        check(at >= 0);
    }
    const QByteArray page = copy.left(at) + copy.mid(at + insert.size());
    check(!utf16 || page.startsWith(kBom));
    check(at <= 65536 + 3);
    const bool marked = page.startsWith(kBom);
    check(at == (marked ? 3 : 0) || (at > 0 && copy[at - 1] == '>'));
    // The mark stays in front, where the web engine reads the encoding from.
    check(!marked || copy.startsWith(kBom));
}

void exerciseText(const uint8_t* data, size_t size)
{
    const QByteArray bytes = view(data, size);
    int replaced = -1;
    const QString decoded = decodeText(bytes, &replaced);
    const QString text = plainText(bytes);
    check(!text.contains(QLatin1Char('\r')));
    check(text.size() <= decoded.size());
    check(replaced >= 0);

    const bool marked = bytes.startsWith(kBom) || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")
        || bytes.startsWith(QByteArray("\0\0\xFE\xFF", 4));
    if (marked)
        return;
    const QString utf8 = QString::fromUtf8(bytes);
    if (utf8.toUtf8() == bytes) {
        // Valid UTF-8 reads as itself.
        check(decoded == utf8);
    } else if (replaced > 0) {
        // UTF-8 with a few bad bytes: the good ones read as themselves.
        check(decoded == utf8);
    } else {
        // Anything else as one character a byte, plain ASCII unchanged.
        check(decoded.size() == bytes.size());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            check(uchar(bytes[i]) >= 0x80 || decoded[i] == QLatin1Char(bytes[i]));
    }
}

namespace {

// The values LibreOffice ends up with, read as it reads them: items and nodes give the path of
// each property, and a later value of the same property replaces an earlier one.
QHash<QString, QString> officeSettings(const QByteArray& xml, bool* wellFormed)
{
    static const QString ns = QStringLiteral("http://openoffice.org/2001/registry");
    QHash<QString, QString> values;
    QXmlStreamReader reader(xml);
    QStringList path;
    QString property;
    bool rootSeen = false;
    bool rootOk = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const auto name = reader.name();
            if (!rootSeen) {
                rootSeen = true;
                rootOk = name == QLatin1String("items") && reader.namespaceUri() == ns;
                path << QString();
                break;
            }
            const QString attribute = reader.attributes().value(ns, name == QLatin1String("item")
                                                                      ? QStringLiteral("path")
                                                                      : QStringLiteral("name"))
                                          .toString();
            if (name == QLatin1String("prop")) {
                property = path.join(QLatin1Char('/')) + QLatin1Char(':') + attribute;
                values.remove(property);
            } else if (name == QLatin1String("value") && !property.isEmpty()) {
                values[property] = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                break;
            }
            path << (name == QLatin1String("item") ? attribute.mid(1) : attribute);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!path.isEmpty())
                path.removeLast();
            if (reader.name() == QLatin1String("prop"))
                property.clear();
            break;
        default:
            break;
        }
    }
    *wellFormed = !reader.hasError() && rootOk;
    return values;
}

} // namespace

void exerciseOfficeSettings(const uint8_t* data, size_t size)
{
    const QDir profile(scratch().filePath(QStringLiteral("profile")));
    const QString file = profile.filePath(QStringLiteral("user/registrymodifications.xcu"));
    check(QDir().mkpath(profile.filePath(QStringLiteral("user"))));
    check(writeFile(file, view(data, size)));
    check(restrictOfficeProfile(profile.path()));

    bool wellFormed = false;
    const QHash<QString, QString> values = officeSettings(readFile(file), &wellFormed);
    check(wellFormed);
    const QString scripting = QStringLiteral("/org.openoffice.Office.Common/Security/Scripting:");
    check(values.value(scripting + QStringLiteral("DisableMacrosExecution")) == QLatin1String("true"));
    check(values.value(scripting + QStringLiteral("MacroSecurityLevel")) == QLatin1String("3"));
    check(values.value(scripting + QStringLiteral("BlockUntrustedRefererLinks")) == QLatin1String("true"));
}

void exercisePicture(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    static const char* const suffixes[] = {"jpg", "png", "tif", "gif", "bmp", "webp", "jpeg", "ico"};
    const QString path = scratch().filePath(QStringLiteral("picture.") + QLatin1String(suffixes[data[0] % 8]));
    const QByteArray bytes = view(data + 1, size - 1);
    check(writeFile(path, bytes));
    looksLikePdf(path);

    QString error;
    const int count = pictureCount(path, &error);
    check(count >= 0 && (count > 0 || !error.isEmpty()));
    // A hostile file may claim any number of frames; a few show every path.
    for (int index = 0; index < std::min(count, 3); ++index) {
        PicturePage page;
        if (readPicture(path, index, &page, &error)) {
            check(finiteDpi(page.dpiX) && finiteDpi(page.dpiY));
            if (!page.jpeg.isEmpty()) {
                // Kept as the file's own bytes, with a size the page can be made from.
                check(page.jpeg == bytes && page.image.isNull());
                check(page.size.width() >= 0 && page.size.height() >= 0);
                check(page.transform >= 0 && page.transform <= 7);
            } else {
                check(!page.image.isNull() && page.size == page.image.size() && page.transform == 0);
            }
        }
        PicturePage pixels;
        if (readPicturePixels(path, index, &pixels, &error)) {
            check(!pixels.image.isNull() && pixels.jpeg.isEmpty() && pixels.size == pixels.image.size());
            check(finiteDpi(pixels.dpiX) && finiteDpi(pixels.dpiY));
        }
    }
}
