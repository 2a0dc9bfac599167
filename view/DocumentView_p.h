#pragma once

#include <QtGlobal>

#include <limits>

// Constants shared by the files of DocumentView.
namespace ViewConstants {

// Logical pixels per point at zoom 1: 100 percent shows a page at its size on a 96-dpi screen.
inline constexpr double kPixelsPerPoint = 96.0 / 72.0;

// Handed to PdfEngine::dropStale, it removes every queued job of an owner.
inline constexpr quint64 kAllTickets = std::numeric_limits<quint64>::max();

} // namespace ViewConstants
