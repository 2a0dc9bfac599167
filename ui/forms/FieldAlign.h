#pragma once

#include <QList>
#include <QRectF>
#include <QString>

// Aligning, sizing and distributing prepared fields: the geometry alone, without a window.
namespace FieldAlign {

// One command of the Align menu: the mode alignFields takes and the command's text.
struct Mode {
    const char* mode;
    const char* text;
};

// The eleven modes in command order: the six alignments, the three sizes, the two distributions.
inline constexpr Mode kModes[] = {
    {"left", "Align left"},          {"right", "Align right"},         {"top", "Align top"},
    {"bottom", "Align bottom"},      {"hcenter", "Center horizontally"}, {"vcenter", "Center vertically"},
    {"width", "Match width"},        {"height", "Match height"},       {"size", "Match width and height"},
    {"distH", "Distribute horizontally"}, {"distV", "Distribute vertically"},
};

// The rectangles (top-left page points) after applying `mode`, in the given order. The first
// rectangle is the reference of every align and size mode; "distH" and "distV" space the centres
// of three or more rectangles evenly between the outermost two, which stay. Sizes change about
// the top-left corner. An unknown mode, or fewer than two rectangles, changes nothing.
QList<QRectF> aligned(const QList<QRectF>& rects, const QString& mode);

} // namespace FieldAlign
