#pragma once

#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <limits>

// Constants shared by the files of DocumentView.
namespace ViewConstants {

// Logical pixels per point at zoom 1: 100 percent shows a page at its size on a 96-dpi screen.
inline constexpr double kPixelsPerPoint = 96.0 / 72.0;

// Handed to PdfEngine::dropStale, it removes every queued job of an owner.
inline constexpr quint64 kAllTickets = std::numeric_limits<quint64>::max();

// A character box or rectangle that covers some area.
inline bool hasArea(const QRectF& r)
{
    return r.width() > 0 && r.height() > 0;
}

// A press on an annotation or a link becomes a move after this much travel (horizontal plus
// vertical pixels).
inline constexpr int kMoveStart = 3;
// A move or resize of less than this many points either way is not requested.
inline constexpr double kMinChange = 0.05;

// An annotation without /NM is named "#" and its index: the name stands for another annotation
// as soon as one before it is added or removed.
inline bool isIndexName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^#\\d+$"));
    return re.match(name).hasMatch();
}

// Whether a moved or resized rectangle differs from the original by more than `tolerance`
// points in position or size.
inline bool changedBeyond(const QRectF& a, const QRectF& b, double tolerance)
{
    return std::abs(a.x() - b.x()) > tolerance || std::abs(a.y() - b.y()) > tolerance
        || std::abs(a.width() - b.width()) > tolerance || std::abs(a.height() - b.height()) > tolerance;
}

} // namespace ViewConstants
