/*
 * Turns the settings and its arguments into what a signature asks for and looks like, keeping
 * nothing between calls. timestampUrl and timestampServerName read the same stored server id, so a
 * message names the server that would be asked. certLook converts a box from points to pixels,
 * divides it into a graphic or name part and a text part, and leaves the text to two helpers that
 * try smaller fonts until it fits.
 */
#include "SignUi.h"

#include "Log.h"
#include "Settings.h"

#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace SignUi {

QString serverUrl(const QString& id, const QString& customUrl)
{
    if (id == QLatin1String("custom"))
        return customUrl.trimmed();
    if (id == QLatin1String("digicert"))
        return QString::fromLatin1(kDigiCertUrl);
    return QString::fromLatin1(kSectigoUrl);
}

QString timestampUrl()
{
    if (!readSetting(Settings::kTimestampOn).toBool())
        return QString();
    return serverUrl(readSetting(Settings::kTimestampServer).toString(),
                     readSetting(Settings::kTimestampCustomUrl).toString());
}

QString timestampServerName()
{
    const QString id = readSetting(Settings::kTimestampServer).toString();
    // An address typed without a scheme parses as a path, so its host, and with it this name, is
    // empty.
    if (id == QLatin1String("custom"))
        return QUrl(readSetting(Settings::kTimestampCustomUrl).toString().trimmed()).host(QUrl::FullyDecoded);
    if (id == QLatin1String("digicert"))
        return QStringLiteral("DigiCert");
    return QStringLiteral("Sectigo");
}

QString savedSignaturePath(bool initials)
{
    return QDir(Log::folder(QStringLiteral("Signatures")))
        .filePath(initials ? QStringLiteral("initials.png") : QStringLiteral("signature.png"));
}

namespace {

// The name on one line, centred, from 62 % of the area's height down by 7 % steps until it fits;
// never under 6 pixels, even when it still overflows.
void drawName(QPainter& painter, const QRectF& area, const QString& name)
{
    QFont font(QStringLiteral("Arial"));
    int size = int(0.62 * area.height());
    // An area 100 pixels high tries 62, then int(57.66) = 57, then 53. Truncating makes each step
    // at least one pixel smaller, so the loop ends.
    while (size >= 7) {
        font.setPixelSize(size);
        const QFontMetricsF metrics(font);
        if (metrics.horizontalAdvance(name) <= area.width() && metrics.height() <= area.height())
            break;
        size = int(size * 0.93);
    }
    // Also covers an area whose height is tiny or negative after the margins, since a pixel size
    // must be above 0.
    font.setPixelSize(std::max(size, 6));
    painter.setFont(font);
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, name);
}

// The detail lines, word-wrapped and vertically centred, sized down by 6 % steps until they fit
// (one pixel of slack each way); never under 8 pixels.
void drawDetails(QPainter& painter, const QRectF& area, const QStringList& lines, qreal scale)
{
    const QString text = lines.join(QLatin1Char('\n'));
    const int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter;
    QFont font(QStringLiteral("Arial"));
    // Each line gets 1.2 times the font size, capped at 10 points: 5 lines in 200 pixels start at
    // int(33.3) = 33. The max avoids dividing by zero for an empty list.
    int size = int(std::min(area.height() / std::max<qsizetype>(lines.size(), 1) / 1.2, 10 * scale));
    while (size >= 9) {
        font.setPixelSize(size);
        const QRectF needed = QFontMetricsF(font).boundingRect(area, flags, text);
        if (needed.width() <= area.width() + 1 && needed.height() <= area.height() + 1)
            break;
        size = int(size * 0.94);
    }
    font.setPixelSize(std::max(size, 8));
    painter.setFont(font);
    painter.drawText(area, flags, text);
}

} // namespace

QImage certLook(QSizeF box, const QString& look, const QString& name, const QStringList& lines,
                const QImage& graphic)
{
    // NaN passes any "less than 2" test, so finiteness is checked separately.
    if (!std::isfinite(box.width()) || !std::isfinite(box.height()) || box.width() < 2 || box.height() < 2)
        return QImage();
    qreal s = 300.0 / 72.0;
    const qreal longer = std::max(box.width(), box.height());
    if (longer * s + 0.5 >= kMaxLookPixels + 1)  // int(longer * s + 0.5) > kMaxLookPixels, without overflow
        s = kMaxLookPixels / longer;
    // Both sides use the same scale, which keeps the box's proportions: 1200 points would be 5000
    // pixels, so s drops to 4096 / 1200.
    const int width = int(box.width() * s + 0.5);
    const int height = int(box.height() * s + 0.5);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Besides failed memory, a side rounded to 0 ends here: 2 by 100000 points gives int(0.58) =
    // 0.
    if (image.isNull())
        return QImage();
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::black);
    const qreal w = width;
    const qreal h = height;
    QRectF textArea;
    if (look == QLatin1String("none")) {
        textArea = QRectF(3 * s, 2 * s, w - 6 * s, h - 4 * s);
    } else {
        // In a box 200 points wide the left part spans 2 to 94 and the text 101 to 198.
        const QRectF left(2 * s, 2 * s, 0.48 * w - 4 * s, h - 4 * s);
        textArea = QRectF(0.5 * w + s, 2 * s, 0.5 * w - 3 * s, h - 4 * s);
        const bool pictureLook = look == QLatin1String("signature") || look == QLatin1String("picture");
        if (pictureLook && !graphic.isNull()) {
            const QSizeF fitted = QSizeF(graphic.size()).scaled(left.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(), fitted);
            target.moveCenter(left.center());
            painter.drawImage(target, graphic);
        } else {
            drawName(painter, left, name);
        }
    }
    drawDetails(painter, textArea, lines, s);
    return image;
}

QString levelText(Level level)
{
    // Status keeps its level as an int, so the default also catches values outside the enum.
    switch (level) {
    case Valid: return QStringLiteral("Valid");
    case Unknown: return QStringLiteral("Validity unknown");
    case Invalid: return QStringLiteral("Invalid");
    default: return QStringLiteral("Not signed");
    }
}

QColor levelColor(Level level)
{
    switch (level) {
    case Valid: return QColor(0x2e, 0x9e, 0x5b);
    case Unknown: return QColor(0xd9, 0x9a, 0x1e);
    case Invalid: return QColor(0xd9, 0x30, 0x25);
    default: return QColor(0x88, 0x88, 0x88);
    }
}

} // namespace SignUi
