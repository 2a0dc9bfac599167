#pragma once

// The storage of page marks in a page's /Contents, shared by the stamping and the reading back.
// Private to pdftools/ (and its tests): it includes qpdf.

#include "PageMarks.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace PageMarks {

// Keys of a mark stream's dictionary.
inline constexpr char kMarkKey[] = "/QuillmarPageMark";       // the kind's mark name; "/Wrap" on wrappers
inline constexpr char kLayerKey[] = "/QuillmarMarkLayer";     // "/Behind" or "/Front"
inline constexpr char kSettingsKey[] = "/QuillmarMarkSettings"; // Options::toJson as compact JSON text
inline constexpr char kWrapName[] = "/Wrap";

// The pictures that marks draw, by their /XObject names.
inline constexpr char kPictureName[] = "/XQImg";              // a watermark's picture
inline constexpr char kBackgroundPictureName[] = "/XQImgBg";  // a background's picture

// "/Header", "/Watermark", "/Background" or "/Bates".
std::string markName(Kind kind);

// A new indirect mark stream holding `data`, tagged with the kind, the layer and the settings text.
QPDFObjectHandle newMarkStream(QPDF& pdf, Kind kind, bool behind, const QString& settings, const std::string& data);

// Files `mark` (a null handle: nothing) into `page` in its layer and takes every other mark named
// `name` off the page. A page that keeps marks gets [q-wrapper, behind marks, own content,
// Q-wrapper, front marks], the wrappers sized to the own content's unbalanced q/Q; a page without
// marks keeps its own content alone. A mark picture that no remaining stream of the page names
// leaves the page's /XObject.
void rebuildContents(QPDF& pdf, QPDFObjectHandle page, const std::string& name, QPDFObjectHandle mark, bool behind);

} // namespace PageMarks

