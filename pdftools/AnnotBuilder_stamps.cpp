// Stamps (standard, dynamic and picture stamps) and the Fill & Sign marks.

#include "AnnotBuilder.h"

#include "Platform.h"

#include <QBuffer>
#include <QImageReader>
#include <QLocale>

#include <algorithm>

namespace {

const QColor kGreen(30, 142, 74);
const QColor kRed(192, 57, 43);
const QColor kBlue(43, 95, 168);

// The largest picture file read for a stamp or a signature: far more than any picture the image
// reader's allocation limit lets through.
constexpr qint64 kMostPictureFileBytes = 512LL * 1024 * 1024;

// The picture path stays empty, which is what makes stamp() draw a caption instead of loading a
// picture.
StampDef stampDef(const char* id, const char* text, const QColor& color, bool dynamic)
{
    return StampDef{QString::fromLatin1(id), QString::fromLatin1(text), color, dynamic, QString()};
}

QPainterPath roundedBox(const QRectF& box, double radius)
{
    QPainterPath path;
    path.addRoundedRect(box, radius, radius, Qt::AbsoluteSize);
    return path;
}

// The common start of every Fill & Sign mark.
AnnotSpec fillStart(int subtype, int page, const QString& author)
{
    AnnotSpec spec;
    spec.subtype = subtype;
    spec.page = page;
    spec.T = author;
    spec.Subj = AnnotBuilder::kFillSignSubject;
    return spec;
}

} // namespace

QList<StampDef> AnnotBuilder::builtInStamps()
{
    return {
        stampDef("approved", "APPROVED", kGreen, false),
        stampDef("notApproved", "NOT APPROVED", kRed, false),
        stampDef("draft", "DRAFT", kBlue, false),
        stampDef("final", "FINAL", kGreen, false),
        stampDef("completed", "COMPLETED", kGreen, false),
        stampDef("confidential", "CONFIDENTIAL", kRed, false),
        stampDef("forComment", "FOR COMMENT", kBlue, false),
        stampDef("forPublicRelease", "FOR PUBLIC RELEASE", kBlue, false),
        stampDef("notForPublicRelease", "NOT FOR PUBLIC RELEASE", kRed, false),
        stampDef("void", "VOID", kRed, false),
        stampDef("preliminary", "PRELIMINARY RESULTS", kBlue, false),
        stampDef("informationOnly", "INFORMATION ONLY", kBlue, false),
    };
}

QList<StampDef> AnnotBuilder::dynamicStamps()
{
    return {
        stampDef("dynApproved", "APPROVED", kGreen, true),
        stampDef("dynReviewed", "REVIEWED", kBlue, true),
        stampDef("dynReceived", "RECEIVED", kBlue, true),
        stampDef("dynRevised", "REVISED", kBlue, true),
        stampDef("dynConfidential", "CONFIDENTIAL", kRed, true),
    };
}

QImage AnnotBuilder::readPicture(const QString& path)
{
    // Only a regular file is read (a named pipe would hang the window). The reader's own
    // allocation limit stays in force: a picture whose decoded size exceeds it is not read at all.
    QByteArray bytes = Platform::readRegularFile(path, kMostPictureFileBytes);
    // The buffer works on bytes without copying them, so bytes must outlive both it and the
    // reader. Empty content gives a null image here; content that can't be decoded gives one from
    // read().
    QBuffer buffer(&bytes);
    if (bytes.isEmpty() || !buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

// Builds the stamp in one of two ways: a picture stamp gets an image and a rectangle, any other
// gets vector paths. Of the style only the line width and author count; the colour comes from def.
AnnotSpec AnnotBuilder::stamp(int page, QPointF point, const StampDef& def, const MarkStyle& style,
                              const QDateTime& when)
{
    AnnotSpec spec;
    spec.subtype = 13;
    spec.page = page;
    spec.borderWidth = style.width;
    spec.T = style.author;
    spec.Contents = def.text;
    spec.Subj = def.dynamic ? QStringLiteral("Dynamic Stamp") : QStringLiteral("Stamp");

    if (!def.imagePath.isEmpty()) {
        spec.image = readPicture(def.imagePath);
        spec.Subj = QStringLiteral("Custom Stamp");
        // The size kept when the picture can't be read, so that the record still has a usable
        // rectangle.
        QSizeF size(120, 60);
        if (!spec.image.isNull()) {
            // 0.75 points per pixel, that is 96 pixels to the inch, and at most 200 points wide
            // with the proportions kept: 400 x 200 pixels give 300 x 150 points, scaled to 200 x
            // 100.
            size = QSizeF(0.75 * spec.image.width(), 0.75 * spec.image.height());
            if (size.width() > 200)
                size *= 200 / size.width();
        }
        spec.rect = QRectF(point - QPointF(size.width() / 2, size.height() / 2), size);
        return spec;
    }

    QPainterPath caption;
    // Both texts are laid out at the origin first, because the box can only be sized once their
    // outlines have been measured.
    textOutline(&caption, def.text, QPointF(0, 0), 0, 18, true);
    QPainterPath second;
    if (def.dynamic) {
        const QString name = style.author.isEmpty() ? QStringLiteral("(no name)") : style.author;
        const QLocale locale;
        // All three values go into one arg() call, so a name that itself contains %2 isn't taken
        // for a placeholder.
        const QString line = QStringLiteral("By %1 at %2, %3")
                                 .arg(name, locale.toString(when.time(), QLocale::ShortFormat),
                                      locale.toString(when.date(), QLocale::ShortFormat));
        textOutline(&second, line, QPointF(0, 0), 0, 9, false);
        spec.Contents = def.text + QStringLiteral(" - ") + line;
    }
    const QRectF m = caption.boundingRect();
    const QRectF s = def.dynamic ? second.boundingRect() : QRectF();
    // 12 points of margin at each side of the wider text, 8 above and below the caption, and a
    // fixed 15 more for the second line. With a caption 13 high the box is 44 high, and the second
    // line starts 27 below its top.
    const QSizeF size(std::max(m.width(), s.width()) + 24, m.height() + 16 + (def.dynamic ? 15 : 0));
    const QRectF box(point - QPointF(size.width() / 2, size.height() / 2), size);
    // Outlines need not begin at their layout origin; subtracting m.x() and m.y() centres the
    // visible ink.
    caption.translate(box.x() + (box.width() - m.width()) / 2 - m.x(), box.y() + 8 - m.y());
    if (def.dynamic)
        second.translate(box.x() + (box.width() - s.width()) / 2 - s.x(), box.y() + 14 + m.height() - s.y());

    spec.paths << AnnotPath{roundedBox(box, 6), QColor(Qt::white), def.color, 2.5};
    spec.paths << AnnotPath{roundedBox(box.adjusted(3, 3, -3, -3), 4), QColor(), def.color, 0.8};
    spec.paths << AnnotPath{caption, def.color, QColor(), 0};
    if (def.dynamic)
        spec.paths << AnnotPath{second, def.color, QColor(), 0};
    spec.color = def.color;
    // The outer stroke is 2.5 wide and so reaches 1.25 beyond the box; 2 points of room keep it
    // inside the rectangle.
    spec.rect = box.adjusted(-2, -2, 2, 2);
    return spec;
}

AnnotSpec AnnotBuilder::fillText(int page, QPointF point, const QString& text, double size, const QString& author)
{
    AnnotSpec spec = fillStart(3, page, author);
    spec.color = Qt::black;
    spec.borderWidth = 0;
    QPainterPath glyphs;
    const double height = textOutline(&glyphs, text, point, 0, size, false);
    spec.paths << AnnotPath{glyphs, QColor(Qt::black), QColor(), 0};
    // Measured from point, not from the leftmost ink. Blank text has no outline, so the text size
    // serves as the least width: at size 12 the rectangle is then 15 wide.
    const double width = std::max(glyphs.boundingRect().right() - point.x(), size);
    spec.rect = QRectF(point.x() - 1, point.y() - 1, width + 3, height + 2);
    spec.Contents = text;
    spec.DA = QStringLiteral("/Helv %1 Tf 0 0 0 rg").arg(QString::number(size, 'g', 6));
    return spec;
}

AnnotSpec AnnotBuilder::fillSignature(int page, QPointF point, const QImage& picture, double height, bool initials,
                                      const QString& author)
{
    AnnotSpec spec = fillStart(13, page, author);
    spec.borderWidth = 2;
    spec.image = picture;
    // Without a picture the proportions are taken as 3 to 1.
    double width = picture.isNull() ? 3 * height : height * picture.width() / std::max(picture.height(), 1);
    if (width > 260) {
        // The height must shrink before width is overwritten, as the factor needs the old width:
        // 320 x 80 becomes 260 x 65.
        height *= 260 / width;
        width = 260;
    }
    spec.rect = QRectF(point.x() - width / 2, point.y() - height / 2, width, height);
    spec.Contents = initials ? QStringLiteral("Initials") : QStringLiteral("Signature");
    return spec;
}

AnnotSpec AnnotBuilder::fillMark(int page, QPointF point, FillMark kind, double size, const QString& author)
{
    AnnotSpec spec = fillStart(13, page, author);
    spec.color = Qt::black;
    // Shapes are set out from the centre in units of half the size, with y growing downwards.
    const double r = size / 2;
    const double x = point.x();
    const double y = point.y();
    QPainterPath path;
    bool filled = false;
    switch (kind) {
    case Check:
        path.moveTo(x - 0.85 * r, y);
        path.lineTo(x - 0.25 * r, y + 0.7 * r);
        path.lineTo(x + 0.9 * r, y - 0.75 * r);
        spec.Contents = QStringLiteral("Check mark");
        break;
    case Cross: {
        const double a = 0.75 * r;
        path.moveTo(x - a, y - a);
        path.lineTo(x + a, y + a);
        path.moveTo(x + a, y - a);
        path.lineTo(x - a, y + a);
        spec.Contents = QStringLiteral("Cross mark");
        break;
    }
    case Dot:
        path.addEllipse(point, 0.35 * r, 0.35 * r);
        filled = true;
        spec.Contents = QStringLiteral("Dot");
        break;
    case Circle:
        path.addEllipse(point, 0.9 * r, 0.9 * r);
        spec.Contents = QStringLiteral("Circle");
        break;
    case Line:
        // Three times as long as the mark size, while the other shapes stay within it: size 18
        // gives 54 points.
        path.moveTo(x - 1.5 * size, y);
        path.lineTo(x + 1.5 * size, y);
        spec.Contents = QStringLiteral("Line");
        break;
    }
    // A ninth of the size but at least 1 point, so small marks keep a visible stroke: size 18
    // gives 2, size 6 gives 1.
    const double width = std::max(size / 9, 1.0);
    spec.borderWidth = width;
    spec.paths << AnnotPath{path, filled ? QColor(Qt::black) : QColor(), filled ? QColor() : QColor(Qt::black), width};
    // Makes room for the half of the stroke outside the path. It also gives a Line, whose path has
    // no height, a rectangle that isn't flat: 6 high at size 18.
    const double grow = 1 + width;
    spec.rect = path.boundingRect().adjusted(-grow, -grow, grow, grow);
    return spec;
}
