#pragma once

#include "LinkInfo.h"
#include "OutlineItem.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <utility>

// Link annotations and the bookmark outline of a PDF document held as bytes, read and written
// with qpdf. Stateless: each call parses `bytes` (opened with `password` when it is not empty) and
// the changing ones return the whole document written again, or empty bytes.
//
// Rectangles and a non-negative `destTop` are in PDF user space here (the engine converts from
// page space). A link is (page, index): its position in the page's /Annots array, counted over
// every entry. A qpdf failure leaves qpdf's message in *error (may be null) and a line
// "<operation> failed: <message>" in "qpdf.log"; a link that is not there, or nothing to delete,
// gives empty bytes and leaves *error alone.
class QpdfLinks {
public:
    // Appends a new link annotation to the record's page.
    static QByteArray addLink(const QByteArray& bytes, const QByteArray& password, const LinkInfo& link,
                              QString* error);
    // Rewrites the link at (link.page, link.index) from the record; keys the record does not
    // describe (/P, /NM, /QuadPoints, /AP, ...) stay.
    static QByteArray updateLink(const QByteArray& bytes, const QByteArray& password, const LinkInfo& link,
                                 QString* error);
    // Gives the link a new /Rect and drops its /QuadPoints; its action and look stay.
    static QByteArray setLinkRect(const QByteArray& bytes, const QByteArray& password, int page, int index,
                                  const QRectF& rect, QString* error);
    // Removes the listed (page, index) links, the highest index of a page first; entries that are
    // no links are left alone.
    static QByteArray deleteLinks(const QByteArray& bytes, const QByteArray& password,
                                  const QList<std::pair<int, int>>& links, QString* error);
    // Fills the look (border, width, dash, colour, highlight) of the link at (page, index) into
    // *link, and for a web address or another file also its kind and target text. Fields it does
    // not find stay as the caller set them. False when there is no link there.
    static bool readLink(const QByteArray& bytes, const QByteArray& password, int page, int index, LinkInfo* link);

    // Replaces the outline with `items` (an empty list removes it). An item whose `path` finds its
    // old bookmark keeps that bookmark's colour and style, and its target unless `targetChanged`.
    static QByteArray setOutline(const QByteArray& bytes, const QByteArray& password,
                                 const QList<OutlineItem>& items, QString* error);

    // The text of a web address's bytes: UTF-8 when they are valid UTF-8, else one Latin-1
    // character a byte. Producers write both.
    static QString uriText(const QByteArray& bytes);
};
