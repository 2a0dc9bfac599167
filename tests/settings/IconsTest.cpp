/*
 * Checks the icon set from its SVG text to the rendered pixels, then the application icon from its
 * embedded file to the exported copies. The theme and the icon cache are shared by the whole
 * process, and several tests expect the dark theme to be in force when they start. Expected
 * documents and colours are written out here instead of being asked of Theme, so a change of
 * palette or of the SVG wrapper fails until these values follow. The export test is skipped where
 * ImageMagick's identify is not installed.
 */
#include "IcoFile.h"
#include "Icons.h"
#include "Theme.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <set>

namespace {

// Stroke colours of the dark and light themes, the same values as #d8dcde and #333a3e in the
// expected documents.
const QColor kDarkIcon(0xD8, 0xDC, 0xDE);
const QColor kLightIcon(0x33, 0x3A, 0x3E);

// Gives the exact bytes expected of Icons::svg, so attribute order and spacing count too. An empty
// fragment leaves the bare wrapper.
QByteArray documentFor(const char* colour, const char* fragment)
{
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                      "stroke='")
        + colour
        + "' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'>" + fragment
        + "</svg>";
}

// Non-premultiplied ARGB32 keeps colour and alpha apart, so a faded icon can be checked for each
// on its own.
QImage pixmapImage(const QIcon& icon, int size, QIcon::Mode mode = QIcon::Normal)
{
    return icon.pixmap(QSize(size, size), mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A point inside the middle bar of "menu" at 48 pixels, which the stroke covers completely.
QColor menuStroke(const QIcon& icon, QIcon::Mode mode = QIcon::Normal)
{
    // The bar lies at grid y 12, which is 24 at 48 pixels, and its 1.8 stroke becomes 3.6 wide,
    // covering 22.2 to 25.8. Row 23 is therefore fully inked, while row 22 would be antialiased.
    return pixmapImage(icon, 48, mode).pixelColor(24, 23);
}

// Alpha is passed separately because the expected colours are opaque. The tolerance of 3 leaves
// room for rounding in rendering and fading.
void expectColour(const QColor& actual, const QColor& expected, int alpha)
{
    EXPECT_NEAR(actual.red(), expected.red(), 3);
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
    EXPECT_NEAR(actual.alpha(), alpha, 3);
}

// Sorts the side lengths so that the order in which QIcon lists its sizes does not matter. A size
// that is not square fails the test but still counts by its width.
QList<int> sides(const QList<QSize>& sizes)
{
    QList<int> result;
    for (const QSize& size : sizes) {
        EXPECT_EQ(size.width(), size.height());
        result.append(size.width());
    }
    std::sort(result.begin(), result.end());
    return result;
}

// ImageMagick's view of a file: one "format width height" line per image.
QStringList identify(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("identify"), {QStringLiteral("-format"),
                                               QStringLiteral("%m %w %h\\n"), path});
    // On failure the single line returned matches no expected list, so the caller's comparison
    // fails and prints the reason.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {QStringLiteral("identify failed: ")
                + QString::fromLocal8Bit(process.readAllStandardError())};
    return QString::fromLatin1(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QByteArray resourceIco()
{
    QFile file(QStringLiteral(":/app/quillmar.ico"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(Icons, NamesAreSortedAndUnique)
{
    const QList<QString> names = Icons::names();
    // An exact count, to be changed along with the set.
    EXPECT_EQ(names.size(), 134);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // is_sorted accepts equal neighbours, so duplicates need this check of their own.
    EXPECT_EQ(std::set<QString>(names.begin(), names.end()).size(), size_t(names.size()));
}

// The document wraps the drawing in one root that gives every stroke attribute, in the icon
// colour written as lower-case hex; the drawings are shapes on the grid with no style of their own.
TEST(Icons, DocumentsAreStrokedShapesOnTheGrid)
{
    EXPECT_EQ(Icons::svg(QStringLiteral("menu")),
              documentFor("#d8dcde", "<path d='M4 7h16M4 12h16M4 17h16'/>"));
    EXPECT_EQ(Icons::svg(QStringLiteral("find")),
              documentFor("#d8dcde", "<circle cx='10.5' cy='10.5' r='6'/><path d='m15 15 5 5'/>"));

    // Anything outside these two lists fails, so a drawing cannot bring in a group, a transform or
    // a colour that would escape the theme.
    const QSet<QString> shapes{"path", "rect", "circle", "ellipse"};
    const QSet<QString> geometry{"d", "x", "y", "width", "height", "rx", "ry", "cx", "cy", "r"};
    // Cuts off the six characters of the closing tag, leaving the opening root tag.
    const QByteArray prefix = documentFor("#d8dcde", "").chopped(6);
    for (const QString& name : Icons::names()) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray document = Icons::svg(name);
        ASSERT_TRUE(document.startsWith(prefix));
        EXPECT_FALSE(document.contains('"')) << "attribute values are single-quoted";

        QXmlStreamReader xml(document);
        ASSERT_TRUE(xml.readNextStartElement());
        EXPECT_EQ(xml.name(), QStringLiteral("svg"));
        int elements = 0;
        while (xml.readNextStartElement()) {
            ++elements;
            const QString element = xml.name().toString();
            EXPECT_TRUE(shapes.contains(element)) << element.toStdString();
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                EXPECT_TRUE(geometry.contains(attribute.name().toString()))
                    << attribute.name().toString().toStdString();
            }
            // Moves past the shape's end tag. Without this the next readNextStartElement would
            // meet that tag, return false and end the loop after one shape.
            xml.skipCurrentElement();
        }
        // Malformed XML ends the loop just as the root's end tag does, so the two are told apart
        // here.
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_GT(elements, 0);

        // Drawn, and wholly inside the grid: the outermost pixels stay empty, so no stroke is cut.
        QSvgRenderer renderer(document);
        ASSERT_TRUE(renderer.isValid());
        const QImage image = pixmapImage(Icons::get(name), 48);
        ASSERT_EQ(image.size(), QSize(48, 48));
        int inked = 0, edge = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                // Any alpha counts as ink, antialiased fringes included. The stroke reaches 1.8
                // pixels to each side of its line, so a straight line along the border needs 1.4
                // grid units of distance: 1.4 * 2 - 1.8 = 1, just clear of pixel 0.
                if (qAlpha(image.pixel(x, y)) == 0)
                    continue;
                ++inked;
                if (x == 0 || y == 0 || x == 47 || y == 47)
                    ++edge;
            }
        }
        EXPECT_GT(inked, 0);
        EXPECT_EQ(edge, 0);
    }
}

TEST(Icons, UnknownNamesGiveNothing)
{
    // Names match exactly: a capital letter or a trailing space is enough to miss "menu".
    for (const char* name : {"", "Menu", "menu ", "zoom.in", "nope"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Icons::svg(QString::fromLatin1(name)).isEmpty());
        EXPECT_TRUE(Icons::get(QString::fromLatin1(name)).isNull());
        EXPECT_TRUE(Icons::get(QString::fromLatin1(name)).isNull()) << "and again from the cache";
    }
}

TEST(Icons, RendersEachSizeWithAFadedDisabledVariant)
{
    const QIcon icon = Icons::get(QStringLiteral("menu"));
    EXPECT_EQ(sides(icon.availableSizes(QIcon::Normal, QIcon::Off)),
              (QList<int>{16, 20, 24, 32, 40, 48, 64}));
    EXPECT_EQ(sides(icon.availableSizes(QIcon::Disabled, QIcon::Off)),
              (QList<int>{16, 24, 32, 48}));
    expectColour(menuStroke(icon), kDarkIcon, 255);
    // Disabling keeps the stroke colour and lowers only the alpha, to 89 (255 * 0.35 = 89.25).
    expectColour(menuStroke(icon, QIcon::Disabled), kDarkIcon, qRound(255 * 0.35));
}

// Icons are rendered once and kept until the cache is cleared, which is what lets a new theme's
// colour through.
TEST(Icons, CacheKeepsIconsUntilClearedAfterAThemeChange)
{
    // Needs a QApplication that already exists when the test starts.
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    Theme::apply(app, Theme::Dark, 100, false);
    Icons::clearCache();
    const QIcon dark = Icons::get(QStringLiteral("menu"));
    // Copies of a QIcon share their cacheKey, so equal keys mean the stored icon was handed out
    // again.
    EXPECT_EQ(Icons::get(QStringLiteral("menu")).cacheKey(), dark.cacheKey());

    Theme::apply(app, Theme::Light, 100, false);
    // The SVG text follows the new theme at once, while get() still returns the dark icon from the
    // cache.
    EXPECT_EQ(Icons::svg(QStringLiteral("menu")),
              documentFor("#333a3e", "<path d='M4 7h16M4 12h16M4 17h16'/>"));
    EXPECT_EQ(Icons::get(QStringLiteral("menu")).cacheKey(), dark.cacheKey());
    expectColour(menuStroke(Icons::get(QStringLiteral("menu"))), kDarkIcon, 255);

    Icons::clearCache();
    const QIcon light = Icons::get(QStringLiteral("menu"));
    EXPECT_NE(light.cacheKey(), dark.cacheKey());
    expectColour(menuStroke(light), kLightIcon, 255);
    expectColour(menuStroke(light, QIcon::Disabled), kLightIcon, qRound(255 * 0.35));

    // Restores what the other tests expect. The checks above are EXPECT, which carries on after a
    // failure, so this is reached even then.
    Theme::apply(app, Theme::Dark, 100, false);
    Icons::clearCache();
}

TEST(Icons, EveryCommandIconIsInTheSet)
{
    const QList<QString> names = Icons::names();
    const auto& commands = Icons::commandIcons();
    // With 166 commands and 134 icons, some commands share an icon. Each value must name one in
    // the set, since get() gives a null icon for an unknown name.
    EXPECT_EQ(commands.size(), 166);
    for (auto it = commands.begin(); it != commands.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_TRUE(names.contains(it.value())) << it.value().toStdString();
    }
}

// The built-in icon file: seven square 32-bit PNG images from 16 to 256 pixels.
TEST(Icons, AppIconComesFromTheBuiltInIconFile)
{
    const QByteArray ico = resourceIco();
    const QList<IcoFile::Image> images = IcoFile::images(ico);
    QList<int> widths;
    for (const IcoFile::Image& image : images) {
        SCOPED_TRACE(image.width);
        widths.append(image.width);
        // ASSERT, so the fixed offsets below are read only from data that starts as a PNG.
        ASSERT_TRUE(image.data.startsWith("\x89PNG\r\n\x1a\n"));
        // IHDR: width and height at 16 and 20, then bit depth 8 and colour type 6 (RGBA).
        EXPECT_EQ(qFromBigEndian<quint32>(image.data.constData() + 16), quint32(image.width));
        EXPECT_EQ(qFromBigEndian<quint32>(image.data.constData() + 20), quint32(image.width));
        EXPECT_EQ(image.data.at(24), 8);
        EXPECT_EQ(image.data.at(25), 6);
    }
    const QList<int> expected{16, 24, 32, 48, 64, 128, 256};
    // Compared unsorted, so the file must also hold its images smallest first.
    EXPECT_EQ(widths, expected);
    EXPECT_EQ(sides(Icons::appIcon().availableSizes()), expected);
}

TEST(Icons, ExportsTheAppIcon)
{
    if (QStandardPaths::findExecutable(QStringLiteral("identify")).isEmpty())
        GTEST_SKIP() << "ImageMagick's identify is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // 40, 96 and 512 are not sizes held in the icon file, so the export must produce those as
    // well.
    for (const int size : {16, 40, 96, 256, 512}) {
        SCOPED_TRACE(size);
        const QString path = dir.filePath(QStringLiteral("icon-%1.png").arg(size));
        ASSERT_TRUE(Icons::exportAppIconPng(path, size));
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), "png");
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_GT(qAlpha(image.pixel(size / 2, size / 2)), 200) << "the artwork fills the middle";
        EXPECT_EQ(identify(path), QStringList{QStringLiteral("PNG %1 %1").arg(size)});
    }
    for (const int size : {0, -16}) {
        SCOPED_TRACE(size);
        const QString path = dir.filePath(QStringLiteral("empty.png"));
        EXPECT_FALSE(Icons::exportAppIconPng(path, size));
        EXPECT_FALSE(QFile::exists(path));
    }

    // Replaces what is there, byte for byte the built-in file, left writable for its owner.
    const QString ico = dir.filePath(QStringLiteral("quillmar.ico"));
    // The first round overwrites filler, whose tail would show if the old file were not cut off;
    // the second overwrites the result of the first.
    for (int round = 0; round < 2; ++round) {
        QFile old(ico);
        if (round == 0) {
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(300000, 'x'));
            old.close();
        }
        ASSERT_TRUE(Icons::exportAppIconIco(ico));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), resourceIco());
        // QFile::copy from a resource would pass on its read-only permissions, hence this check.
        EXPECT_TRUE(old.permissions() & QFile::WriteOwner);
    }
    EXPECT_EQ(identify(ico), (QStringList{"PNG 16 16", "PNG 24 24", "PNG 32 32", "PNG 48 48",
                                          "PNG 64 64", "PNG 128 128", "PNG 256 256"}));

    // The parent folders do not exist, and both exports must report failure instead of creating
    // them.
    const QString nowhere = dir.filePath(QStringLiteral("missing/folder/icon"));
    EXPECT_FALSE(Icons::exportAppIconPng(nowhere + QStringLiteral(".png"), 64));
    EXPECT_FALSE(Icons::exportAppIconIco(nowhere + QStringLiteral(".ico")));
}
