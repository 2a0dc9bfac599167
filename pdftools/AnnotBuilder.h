#pragma once

#include "AnnotSpec.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The style a new comment mark takes: the window hands it to every builder below.
struct MarkStyle {
    QColor color;         // stroke or mark colour; its alpha carries the opacity
    QColor fill;          // fill colour; invalid: no fill
    double width = 2;     // line width, points
    double fontSize = 12; // text size of text boxes and callouts, points
    QString author;
};

// One stamp of the stamp menu.
struct StampDef {
    QString id;           // a key of the tables, or "custom:" and the picture path
    QString text;         // the caption; for a picture stamp the contents it stores
    QColor color;         // frames and caption
    bool dynamic = false; // a second line with the author, time and date
    QString imagePath;    // not empty: the stamp is this picture
};

// Turns one finished gesture of a comment, stamp or Fill & Sign tool into the complete record
// that PdfEngine::addAnnot writes. Static functions without state; they touch no document and
// cannot fail: every input yields a record. Geometry is in page points, top-left origin.
//
// Text in these marks becomes filled glyph outlines, so no font is needed in the PDF for it.
// GUI thread (fonts).
class AnnotBuilder {
public:
    // The subject every Fill & Sign mark carries.
    static inline const QString kFillSignSubject = QStringLiteral("Fill & Sign");

    enum FillMark { Check = 0, Cross = 1, Dot = 2, Circle = 3, Line = 4 };

    // Writes the glyph outlines of `text` into `out`, `origin` the top-left corner of the first
    // line's ascent, wrapped at `maxWidth` points (never when it is 0 or less) at `size` points;
    // returns the height of the laid-out text in points.
    static double textOutline(QPainterPath* out, const QString& text, QPointF origin, double maxWidth, double size,
                              bool bold);
    // The font the outlines are made of, at pixel size 100.
    static QFont outlineFont(bool bold);

    // --- Comment marks ----------------------------------------------------------------------
    static AnnotSpec note(int page, QPointF point, const QString& contents, const MarkStyle& style);
    static AnnotSpec textMarkup(int subtype, int page, const QList<QRectF>& rects, const MarkStyle& style,
                                const QString& subject, const QString& contents);
    static AnnotSpec insertMark(int page, QPointF point, double lineHeight, const QString& contents,
                                const MarkStyle& style);
    // The same mark drawn anew over the rectangle `rect` of a read one: the same bottom, centre
    // and height (at least the smallest mark's), so that a mark read back this way stays put.
    static AnnotSpec insertMarkOver(int page, QRectF rect, const QString& contents, const MarkStyle& style);
    static AnnotSpec textBox(int page, QRectF rect, const QString& text, const MarkStyle& style);
    // The look of a text box read from a document, drawn anew for the text `text`: laid out as
    // this program lays out its own boxes within `rect` (which stays as it is), in the size and
    // colour the box's default appearance `da` sets (12 points and black where it sets none or
    // an automatic size), inside a border `borderWidth` wide in `border` (none when the width is
    // 0 or the colour invalid), over `fill` (none when invalid).
    static QList<AnnotPath> textBoxLook(QRectF rect, const QString& text, const QString& da, double borderWidth,
                                        const QColor& border, const QColor& fill);
    // The text size the default appearance `da` sets with Tf; 0 when it sets none.
    static double appearanceTextSize(const QString& da);
    static AnnotSpec callout(int page, QPointF anchor, QPointF boxPoint, const QString& text, const MarkStyle& style,
                             QSizeF pageSize);
    static AnnotSpec rectangle(int page, QRectF rect, const MarkStyle& style);
    static AnnotSpec oval(int page, QRectF rect, const MarkStyle& style);
    static AnnotSpec line(int page, QPointF start, QPointF end, bool arrow, const MarkStyle& style);
    static AnnotSpec polygon(int page, const QPolygonF& points, bool cloud, const MarkStyle& style);
    static AnnotSpec pencil(int page, const QPolygonF& stroke, const MarkStyle& style);
    static AnnotSpec fileAttachment(int page, QPointF point, const QString& fileName, const QByteArray& bytes,
                                    const MarkStyle& style);
    // The record moved and scaled from `from` to `to`; widths and text sizes stay.
    static AnnotSpec transformed(const AnnotSpec& spec, QRectF from, QRectF to);

    // --- Stamps -----------------------------------------------------------------------------
    // New lists on every call.
    static QList<StampDef> builtInStamps();
    static QList<StampDef> dynamicStamps();
    // The stamp centred on `point`; `when` fills a dynamic stamp's second line.
    static AnnotSpec stamp(int page, QPointF point, const StampDef& def, const MarkStyle& style,
                           const QDateTime& when);
    // A picture file read by its content, within the image reader's allocation limit; null when
    // it cannot be read or is no regular file (a named pipe or a device is never waited on).
    static QImage readPicture(const QString& path);

    // --- Fill & Sign ------------------------------------------------------------------------
    static AnnotSpec fillText(int page, QPointF point, const QString& text, double size, const QString& author);
    static AnnotSpec fillSignature(int page, QPointF point, const QImage& picture, double height, bool initials,
                                   const QString& author);
    static AnnotSpec fillMark(int page, QPointF point, FillMark kind, double size, const QString& author);
};
