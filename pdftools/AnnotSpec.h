#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QTransform>

// Annotation records that cross between the engine and the rest of the program as plain values.
//
// All geometry is in points of the displayed page with the origin at its top-left corner. A
// rectangle read from a document is normalised (non-negative width and height).
//
// `subtype` holds the annotation subtype numbers of the PDF library's interface (1 Text, 2 Link,
// 3 FreeText, 4 Line, 5 Square, 6 Circle, 7 Polygon, 8 PolyLine, 9 Highlight, 10 Underline,
// 11 Squiggly, 12 StrikeOut, 13 Stamp, 14 Caret, 15 Ink, 16 Popup, 17 FileAttachment,
// 20 Widget), exactly as the library reports them and hands them back when creating one.
//
// The library cannot create Line, Polygon, PolyLine or Caret annotations. Those are kept under a
// carrier subtype (Ink, or Text for a Caret made by a comment tool) with their real subtype name
// in `typeLabel`, and the save-time fix-up gives them their real subtype again.

// One vector shape painted into the program's own appearance stream.
struct AnnotPath {
    QPainterPath path;   // page space
    QColor fill;         // invalid: not filled
    QColor stroke;       // invalid: not stroked
    double width = 0;    // stroke width in points
};

// The complete description of one annotation: enough to write it into a page again.
struct AnnotSpec {
    int subtype = 0;
    int page = 0;                 // 0-based
    QString NM;                   // /NM: the id by which it is found again
    QString Contents;
    QString T;                    // author
    QString Subj;                 // the comment tools put the tool's label here
    QString M;                    // modification date, PDF date text as stored
    QColor color;                 // /C; its alpha is the opacity when written; opaque when read
    QColor interiorColor;         // /IC with the alpha the library reports for it
    double borderWidth = 1.0;
    int flags = 4;                // /F, Print by default
    QRectF rect;
    QList<QRectF> quads;          // text markup: the bounding box of each quadrilateral
    QList<QPolygonF> ink;         // open polylines
    QList<AnnotPath> paths;
    QString AP;                   // normal appearance stream content, as text
    QString DA;                   // default appearance of text annotations
    QImage image;                 // the picture a stamp shows
    QString fileName;             // file attachments
    QByteArray fileData;
    QString IRT;                  // id of the annotation this one replies to
    QString RT;                   // reply type without the slash ("Group"); empty: none
    QString State;
    QString StateModel;
    QString CreationDate;
    QString typeLabel;            // "", "Line", "Polygon", "PolyLine" or "Caret"
    QList<QPointF> vertices;      // Line end points; Polygon and PolyLine vertices
    QString Name;                 // icon or stamp name (a PDF name)
    QTransform matrix;            // applied to a captured appearance stream when written again
    // The engine's copy of the dictionary this record was read from when it was taken off the
    // page (0: none). Adding the record back writes that dictionary again, with only the fields
    // the record changed, so that an edit keeps what the record does not describe.
    quint64 kept = 0;
};

// The short listing of an existing annotation.
//
// `nm` is the annotation's /NM text, or "#" followed by its 0-based index in the page's
// /Annots array (every entry counted) when it has none; an index id names another annotation
// once an entry before it is added or removed.
struct AnnotInfo {
    QString nm;
    int subtype = 0;
    QRectF rect;
    QString contents;
    QString author;
    QString subject;
    QString modified;
    QColor color;
    bool hasAppearance = false;
    int page = 0;
    int flags = 0;
    QString inReplyTo;
    QString replyType;
    QString state;
    QString stateModel;
    QString creationDate;
    QString defaultAppearance;   // /DA of a text box: its font, size and colour
};
