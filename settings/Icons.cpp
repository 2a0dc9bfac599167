/*
 * Turns SVG line drawings held in constant tables into icons looked up by name, and serves the
 * application icon from an ICO resource. get() wraps a drawing in a DrawnIcon, whose engine asks
 * svg() for the text in the theme's icon colour and renders a size when it is first painted;
 * appIcon() does the like with an IcoIcon over the pictures of the ICO file. The icon cache, the
 * drawing generation and the stored application icon are function statics without locks, and
 * QPixmap belongs to the GUI thread, so calls must come from there. After a change of theme colour
 * clearCache() has to be called, or icons keep the colour they were made with.
 */
#include "Icons.h"

#include "IcoFile.h"
#include "Theme.h"

#include <QBuffer>
#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>

namespace Icons {
namespace {

// One row of the drawing table. Both members are meant to point at string literals, which live as
// long as the program, so the lookup table can hold the bare pointers without copying or owning
// anything.
struct Drawing {
    // The key that get() and svg() look up, compared exactly, so "zoomIn" and "zoomin" are
    // different names. Keep it unique and in Latin-1: the lookup table is filled with insert(),
    // where a later row of the same name would replace an earlier one.
    const char* name;
    // svg() pastes this unescaped between its own opening and closing tags, so it must be
    // well-formed on its own. Attributes use single quotes, which need no escaping in a C string.
    const char* fragment;   // SVG elements on a 24 x 24 grid; stroke and fill come from the root
};

// Line drawings: round caps and joins, stroke 1.8, nothing filled. A circle of radius 1 or less
// comes out as a solid dot at that stroke width, which is how the dots are drawn.
constexpr Drawing kDrawings[] = {
    // Files and the window
    {"open",
     "<path d='M4 19V6a1 1 0 0 1 1-1h4.5l2 2H18a1 1 0 0 1 1 1v2.5'/>"
     "<path d='M4 19l3-8.5h14L18 19z'/>"},
    {"home",
     "<path d='M3.5 11.5 12 4l8.5 7.5'/><path d='M6 9.5V20h12V9.5'/><path d='M10 20v-5.5h4V20'/>"},
    {"tools",
     "<path d='M14.5 3.5a5 5 0 0 0-4.6 6.9l-6.2 6.2a2 2 0 0 0 2.8 2.8l6.2-6.2a5 5 0 0 0 6.9-4.6"
     "l-3 3-2.6-.7-.7-2.6z'/>"},
    {"print",
     "<path d='M7 9V3.5h10V9'/>"
     "<path d='M7 17H5a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2h-2'/>"
     "<rect x='7' y='14' width='10' height='6.5' rx='1'/><circle cx='17.5' cy='11.8' r='.3'/>"},
    {"properties",
     "<path d='M4 7h9M18 7h2M4 12h3M11 12h9M4 17h11M19 17h1'/><circle cx='15.5' cy='7' r='2'/>"
     "<circle cx='9' cy='12' r='2'/><circle cx='17' cy='17' r='2'/>"},
    {"save",
     "<path d='M5 3.5h11l3.5 3.5v12a1.5 1.5 0 0 1-1.5 1.5H6A1.5 1.5 0 0 1 4.5 19V5A1.5 1.5 0 0 1"
     " 6 3.5'/>"
     "<path d='M8 3.5V8h7V3.5'/><rect x='7.5' y='13' width='9' height='7.5' rx='1'/>"},
    {"close", "<path d='M6 6l12 12M18 6 6 18'/>"},
    {"exit",
     "<path d='M10 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h4'/><path d='M10 12h10M16 8l4 4-4 4'/>"},
    {"openExternal",
     "<path d='M14 4h6v6M20 4l-9 9'/>"
     "<path d='M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4'/>"},
    {"defaultApp",
     "<path d='M12 3.4l2.3 6h6.5l-5.1 4.1 1.7 6.5L12 16.4 6.6 20l1.7-6.5L3.2 9.4h6.5z'/>"},
    {"leaf",
     "<path d='M5 19C4.5 10.5 10 5 20 4c-.5 10-6 15.5-15 15z'/>"
     "<path d='M5 19l9-9M10 14.5v-4M10 14.5h4'/>"},
    {"settings",
     "<path d='M10.31 5.21 10.5 2.52h3l.19 2.69A7 7 0 0 1 15.61 6l2.03-1.77 2.13 2.13L18 8.39a7 7"
     " 0 0 1 .79 1.92l2.69.19v3l-2.69.19A7 7 0 0 1 18 15.61l1.77 2.03-2.13 2.13L15.61 18a7 7 0 0"
     " 1-1.92.79l-.19 2.69h-3l-.19-2.69A7 7 0 0 1 8.39 18l-2.03 1.77-2.13-2.13L6 15.61a7 7 0 0"
     " 1-.79-1.92l-2.69-.19v-3l2.69-.19A7 7 0 0 1 6 8.39L4.23 6.36l2.13-2.13L8.39 6a7 7 0 0 1"
     " 1.92-.79z'/>"
     "<circle cx='12' cy='12' r='3'/>"},
    {"info",
     "<circle cx='12' cy='12' r='9'/><path d='M12 11v6'/><circle cx='12' cy='7.6' r='.3'/>"},
    {"update",
     "<path d='M19.5 11A7.5 7.5 0 0 0 6 7.3M4.5 13A7.5 7.5 0 0 0 18 16.7'/>"
     "<path d='M5.5 3.5v4h4M18.5 20.5v-4h-4'/>"},
    {"keyboard",
     "<rect x='2.5' y='6' width='19' height='12' rx='2'/>"
     "<path d='M6 9.5h.5M9.5 9.5h.5M13.5 9.5h.5M17.5 9.5h.5M7.5 12h.5M11.5 12h.5M15.5 12h.5M8 15"
     "h8'/>"},
    {"menu", "<path d='M4 7h16M4 12h16M4 17h16'/>"},
    {"more",
     "<circle cx='5.5' cy='12' r='.6'/><circle cx='12' cy='12' r='.6'/>"
     "<circle cx='18.5' cy='12' r='.6'/>"},
    // A tool bar's overflow: the commands that did not fit on it (its text's direction each)
    {"overflow", "<path d='M6 7l5 5-5 5M13 7l5 5-5 5'/>"},
    {"overflow-rtl", "<path d='M18 7l-5 5 5 5M11 7l-5 5 5 5'/>"},
    {"filter", "<path d='M3.5 5h17l-6.5 7.5V19l-4 2v-8.5z'/>"},
    {"sort", "<path d='M7 4v16M4 17l3 3 3-3'/><path d='M17 20V4M14 7l3-3 3 3'/>"},
    {"palette",
     "<path d='M12 3a9 9 0 0 0 0 18c1.4 0 2-.9 2-1.9 0-1.3-1-1.6-1-2.8 0-1 .8-1.8 1.8-1.8H17a4 4"
     " 0 0 0 4-4C21 6.4 17 3 12 3z'/>"
     "<circle cx='7.5' cy='11.5' r='.5'/><circle cx='9' cy='7.5' r='.5'/>"
     "<circle cx='13.5' cy='6.5' r='.5'/><circle cx='17' cy='9' r='.5'/>"},
    {"shield", "<path d='M12 3l7.5 3v5.5c0 4.6-3.2 8.2-7.5 9.5-4.3-1.3-7.5-4.9-7.5-9.5V6z'/>"},
    {"lock",
     "<rect x='5' y='10.5' width='14' height='10' rx='2'/><path d='M8 10.5V7.5a4 4 0 0 1 8 0v3'/>"
     "<path d='M12 14.5v2'/>"},
    {"unlock",
     "<rect x='5' y='10.5' width='14' height='10' rx='2'/>"
     "<path d='M8 10.5V7.5a4 4 0 0 1 7.8-1.3'/><path d='M12 14.5v2'/>"},
    {"identity",
     "<rect x='2.5' y='5' width='19' height='14' rx='2'/><circle cx='8.5' cy='10.5' r='2'/>"
     "<path d='M5.5 16a3 3 0 0 1 6 0'/><path d='M14.5 10h4M14.5 14h3'/>"},
    {"certificate",
     "<circle cx='12' cy='9' r='5.5'/><path d='M8.8 13.5 7.5 21l4.5-2.5 4.5 2.5-1.3-7.5'/>"},
    // Panels and pages
    {"pages",
     "<rect x='4' y='7' width='12' height='14' rx='1.5'/>"
     "<path d='M8 3.5h10.5A1.5 1.5 0 0 1 20 5v12.5'/>"},
    {"bookmark", "<path d='M7 3.5h10a1 1 0 0 1 1 1V21l-6-4-6 4V4.5a1 1 0 0 1 1-1z'/>"},
    {"bookmarkAdd",
     "<path d='M7 3.5h10a1 1 0 0 1 1 1V21l-6-4-6 4V4.5a1 1 0 0 1 1-1z'/>"
     "<path d='M12 7v6M9 10h6'/>"},
    {"attachment",
     "<path d='M19.5 11.5l-7.6 7.6a5 5 0 0 1-7-7l7.9-7.9a3.3 3.3 0 0 1 4.7 4.7l-7.8 7.8a1.7 1.7 0"
     " 0 1-2.4-2.4l7.1-7.1'/>"},
    {"layers",
     "<path d='M12 3.5l9 4.5-9 4.5L3 8z'/><path d='M3 12.2l9 4.5 9-4.5'/>"
     "<path d='M3 16.2l9 4.5 9-4.5'/>"},
    {"singlePage", "<rect x='6' y='3' width='12' height='18' rx='1.5'/>"},
    {"singleScrolling",
     "<path d='M6 2v3a1.5 1.5 0 0 0 1.5 1.5h9A1.5 1.5 0 0 0 18 5V2'/>"
     "<rect x='6' y='9.5' width='12' height='12.5' rx='1.5'/>"},
    {"twoPages",
     "<rect x='2.5' y='5' width='8.5' height='14' rx='1.5'/>"
     "<rect x='13' y='5' width='8.5' height='14' rx='1.5'/>"},
    {"twoScrolling",
     "<path d='M2.5 2v3A1.5 1.5 0 0 0 4 6.5h5.5A1.5 1.5 0 0 0 11 5V2M13 2v3a1.5 1.5 0 0 0 1.5 1.5"
     "H20A1.5 1.5 0 0 0 21.5 5V2'/>"
     "<rect x='2.5' y='9.5' width='8.5' height='12.5' rx='1.5'/>"
     "<rect x='13' y='9.5' width='8.5' height='12.5' rx='1.5'/>"},
    {"cover",
     "<rect x='5' y='3' width='14' height='18' rx='1.5'/><path d='M8.5 3v18'/>"
     "<path d='M11.5 8h4.5M11.5 11h3'/>"},
    {"split", "<rect x='3' y='4' width='18' height='16' rx='2'/><path d='M3 12h18'/>"},
    {"readMode",
     "<path d='M12 6.5C10 5 7 4.5 3 5v13.5c4-.5 7 0 9 1.5 2-1.5 5-2 9-1.5V5c-4-.5-7 0-9 1.5z'/>"
     "<path d='M12 6.5V20'/>"},
    {"fullScreen",
     "<path d='M4 9V4h5M4 4l6 6M20 9V4h-5M20 4l-6 6M4 15v5h5M4 20l6-6M20 15v5h-5M20 20l-6-6'/>"},
    // Zoom and fit
    {"find", "<circle cx='10.5' cy='10.5' r='6'/><path d='m15 15 5 5'/>"},
    {"zoomIn",
     "<circle cx='10.5' cy='10.5' r='6'/><path d='m15 15 5 5'/><path d='M8 10.5h5M10.5 8v5'/>"},
    {"zoomOut", "<circle cx='10.5' cy='10.5' r='6'/><path d='m15 15 5 5'/><path d='M8 10.5h5'/>"},
    {"automatic",
     "<circle cx='10.5' cy='10.5' r='6'/><path d='m15 15 5 5'/>"
     "<path d='M8.2 13l2.3-5.2 2.3 5.2M9 11.3h3'/>"},
    {"actualSize",
     "<rect x='2.5' y='4.5' width='19' height='15' rx='2'/>"
     "<path d='M6.5 10l2-1.5V16M15.5 10l2-1.5V16'/><circle cx='12' cy='10.5' r='.3'/>"
     "<circle cx='12' cy='14.5' r='.3'/>"},
    {"fitPage",
     "<path d='M3 8V3h5M16 3h5v5M21 16v5h-5M8 21H3v-5'/>"
     "<rect x='8' y='7' width='8' height='10' rx='1'/>"},
    {"fitWidth",
     "<rect x='2.5' y='5' width='19' height='14' rx='2'/>"
     "<path d='M6.5 12h11M9 9.5 6.5 12 9 14.5M15 9.5l2.5 2.5-2.5 2.5'/>"},
    {"fitHeight",
     "<rect x='5' y='2.5' width='14' height='19' rx='2'/>"
     "<path d='M12 6.5v11M9.5 9 12 6.5 14.5 9M9.5 15l2.5 2.5 2.5-2.5'/>"},
    {"fitVisible",
     "<path d='M3 8V3h5M16 3h5v5M21 16v5h-5M8 21H3v-5'/><path d='M8 9h8M8 12h8M8 15h5'/>"},
    {"rotateCw", "<path d='M19 12a7 7 0 1 1-2.05-4.95'/><path d='M17.3 3.2v4h-4'/>"},
    {"rotateCcw", "<path d='M5 12a7 7 0 1 0 2.05-4.95'/><path d='M6.7 3.2v4h4'/>"},
    // Navigation and view tools
    {"previous", "<path d='M6 15l6-6 6 6'/>"},
    {"next", "<path d='M6 9l6 6 6-6'/>"},
    {"first", "<path d='M6 5h12M6 17l6-6 6 6'/>"},
    {"last", "<path d='M6 19h12M6 7l6 6 6-6'/>"},
    {"back", "<path d='M9 14 4 9l5-5'/><path d='M4 9h10.5a5.5 5.5 0 0 1 0 11H11'/>"},
    {"forward", "<path d='M15 14l5-5-5-5'/><path d='M20 9H9.5a5.5 5.5 0 0 0 0 11H13'/>"},
    {"goto",
     "<path d='M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4'/><path d='M3.5 12h11M11 8l4 4-4 4'/>"},
    {"hand",
     "<path d='M8.5 12.5V5.5a1.5 1.5 0 0 1 3 0V11'/><path d='M11.5 10.5V4a1.5 1.5 0 0 1 3 0v7'/>"
     "<path d='M14.5 5.5a1.5 1.5 0 0 1 3 0V11'/>"
     "<path d='M17.5 8a1.5 1.5 0 0 1 3 0v6.5a6.5 6.5 0 0 1-6.5 6.5h-1.5a6 6 0 0 1-4.9-2.5l-3.5-5"
     "a1.5 1.5 0 0 1 2.4-1.8l2 2.3'/>"},
    {"select", "<path d='M5.5 3v15.5l4-3.8 2.8 6.3 2.7-1.2-2.8-6.2h5.3z'/>"},
    {"marquee",
     "<path d='M3 6V3h3M10 3h4M18 3h3v3M21 10v4M21 18v3h-3M14 21h-4M6 21H3v-3M3 14v-4'/>"
     "<circle cx='11' cy='11' r='3.5'/><path d='m13.5 13.5 3 3'/>"},
    {"dynamic",
     "<circle cx='10' cy='10' r='6.5'/><path d='m15 15 5.5 5.5'/>"
     "<path d='M10 7v6M8 9l2-2 2 2M8 11l2 2 2-2'/>"},
    {"loupe",
     "<circle cx='10' cy='10' r='6.5'/><circle cx='10' cy='10' r='3.8'/>"
     "<path d='m15 15 5.5 5.5'/>"},
    {"autoScroll", "<path d='M7 5.5l5 5 5-5M7 12.5l5 5 5-5'/>"},
    {"target",
     "<circle cx='12' cy='12' r='7.5'/><circle cx='12' cy='12' r='2.5'/>"
     "<path d='M12 2v4M12 18v4M2 12h4M18 12h4'/>"},
    // Reading aloud
    {"readAloud",
     "<path d='M4 9.5h3l5-4v13l-5-4H4z'/>"
     "<path d='M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11'/>"},
    {"play", "<path d='M7.5 4.5v15l12-7.5z'/>"},
    {"pause", "<path d='M8.5 5v14M15.5 5v14'/>"},
    {"stop", "<rect x='6' y='6' width='12' height='12' rx='1.5'/>"},
    // Editing
    {"copy",
     "<rect x='8.5' y='8.5' width='12' height='12' rx='2'/>"
     "<path d='M15.5 8.5V5.5a2 2 0 0 0-2-2h-8a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h3'/>"},
    {"selectAll",
     "<path d='M3 6V3h3M10 3h4M18 3h3v3M21 10v4M21 18v3h-3M14 21h-4M6 21H3v-3M3 14v-4'/>"
     "<path d='M7.5 8.5h9M7.5 12h9M7.5 15.5h6'/>"},
    {"editPdf",
     "<path d='M11 21H6a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h8l4.5 4.5V10'/><path d='M14 3v4.5h4.5'/>"
     "<path d='M13.5 21l.6-2.7 6-6a1.5 1.5 0 0 1 2.1 2.1l-6 6z'/>"},
    {"editText",
     "<path d='M3.5 5h11M9 5v14'/>"
     "<path d='M13.5 20.5l.6-2.7 5.5-5.5a1.5 1.5 0 0 1 2.1 2.1l-5.5 5.5z'/>"},
    {"editObjects",
     "<rect x='6' y='6' width='12' height='12'/><rect x='3.5' y='3.5' width='3' height='3'/>"
     "<rect x='17.5' y='3.5' width='3' height='3'/><rect x='3.5' y='17.5' width='3' height='3'/>"
     "<rect x='17.5' y='17.5' width='3' height='3'/><circle cx='12' cy='12' r='2.5'/>"},
    {"addImage",
     "<path d='M13 4.5H5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-6'/>"
     "<circle cx='8' cy='9.5' r='1.5'/><path d='M3 16.5l4.5-4.5 4 4 2.5-2.5 5 5'/>"
     "<path d='M19 2.5v6M16 5.5h6'/>"},
    {"crop", "<path d='M6.5 2v15.5H22'/><path d='M2 6.5h15.5V22'/>"},
    {"rename",
     "<path d='M15 7H4.5a2 2 0 0 0-2 2v6a2 2 0 0 0 2 2H15'/><path d='M19 4v16M17 4h4M17 20h4'/>"
     "<path d='M6 12h5.5'/>"},
    {"link",
     "<path d='M10 14a4 4 0 0 0 5.7 0l3-3A4 4 0 0 0 13 5.3l-1 1'/>"
     "<path d='M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'/>"},
    {"alignLeft", "<path d='M4 6h16M4 10h10M4 14h16M4 18h10'/>"},
    // Page decorations
    {"headerFooter",
     "<rect x='4' y='3' width='16' height='18' rx='2'/><path d='M4 8h16M4 16h16'/>"
     "<path d='M7.5 5.5h5M11.5 18.5h5'/>"},
    {"watermark",
     "<rect x='4' y='3' width='16' height='18' rx='2'/>"
     "<path d='M12 7.5c1.9 2.4 3.2 4.2 3.2 5.9a3.2 3.2 0 0 1-6.4 0c0-1.7 1.3-3.5 3.2-5.9z'/>"},
    {"background",
     "<rect x='4' y='3' width='16' height='18' rx='2'/>"
     "<path d='M4 9.5 10.5 3M4 15.5 16.5 3M4.8 20.7 20 5.5M11 21l9-9M17 21l3-3'/>"},
    {"bates",
     "<rect x='4' y='3' width='16' height='18' rx='2'/><path d='M7.5 7h9M7.5 10h9'/>"
     "<path d='M11 13.5l-1 5M14.5 13.5l-1 5M8.5 15h7.5M8 17h7.5'/>"},
    // Comments
    {"comment",
     "<path d='M5 4.5h14a1.5 1.5 0 0 1 1.5 1.5v9.5a1.5 1.5 0 0 1-1.5 1.5H10l-5.5 4V6A1.5 1.5 0 0"
     " 1 5 4.5z'/>"},
    {"note",
     "<path d='M4 4h16v10.5L14.5 20H4z'/><path d='M14.5 20v-5.5H20'/>"
     "<path d='M7.5 8.5h9M7.5 12h5'/>"},
    {"highlight",
     "<path d='M14.5 3.5l5 5-7.5 7.5H8.5V12.5z'/><path d='M8.5 14 6 16.5l1.5 1.5'/>"
     "<path d='M3.5 21h17'/>"},
    {"underline", "<path d='M7 4v7a5 5 0 0 0 10 0V4'/><path d='M5 20h14'/>"},
    {"strikethrough",
     "<path d='M4 12h16'/>"
     "<path d='M16.5 7.5C16 5.8 14.3 5 12 5 9.5 5 7.5 6.3 7.5 8.3c0 1.2.6 2.2 2 3'/>"
     "<path d='M8 16.5c.6 1.6 2.2 2.5 4.3 2.5 2.6 0 4.4-1.3 4.4-3.3 0-.8-.3-1.5-.8-2'/>"},
    {"insertText", "<path d='M3.5 6h17M3.5 11h6.5M14 11h6.5'/><path d='M8.5 19.5 12 13.5l3.5 6'/>"},
    {"replaceText",
     "<path d='M4 16 8 5l4 11'/><path d='M2.5 11.5h11'/><path d='M14.5 20.5 18 15l3.5 5.5'/>"},
    {"textBox",
     "<rect x='3' y='4' width='18' height='16' rx='1.5'/><path d='M8 8.5h8M12 8.5V16'/>"},
    {"callout",
     "<rect x='8' y='3' width='13' height='10' rx='1.5'/><path d='M11 6.5h7M11 9.5h4.5'/>"
     "<path d='M9.5 13 3.5 20.5'/>"},
    {"rectangle", "<rect x='3.5' y='6' width='17' height='12' rx='1'/>"},
    {"oval", "<ellipse cx='12' cy='12' rx='9' ry='6.5'/>"},
    {"line", "<path d='M5 19 19 5'/>"},
    {"arrow", "<path d='M5 19 19 5M10 5h9v9'/>"},
    {"polygon", "<path d='M12 3.5l8.5 6.2-3.2 10H6.7L3.5 9.7z'/>"},
    {"cloud", "<path d='M7 18.5a4 4 0 0 1-.4-8 5.5 5.5 0 0 1 10.6-1.3 4.7 4.7 0 0 1-.2 9.3z'/>"},
    {"pencil", "<path d='M4 20l1-4.5L15.5 5a2.1 2.1 0 0 1 3 3L8 18.5z'/><path d='M13.5 7l3 3'/>"},
    {"eraser",
     "<path d='M9 20.5h11'/>"
     "<path d='M9 20.5 4.5 16a1.5 1.5 0 0 1 0-2.1L13.9 4.5a1.5 1.5 0 0 1 2.1 0l4.5 4.5a1.5 1.5 0"
     " 0 1 0 2.1L11.1 20.5'/>"
     "<path d='M9.5 9 15.5 15'/>"},
    {"stamp",
     "<circle cx='12' cy='6' r='2.8'/><path d='M10.2 8.2 10 13.5M13.8 8.2l.2 5.3'/>"
     "<rect x='4' y='13.5' width='16' height='4' rx='1'/><path d='M6 21h12'/>"},
    // Fill & Sign
    {"fillSign",
     "<path d='M7 11l5 10 5-10-2-6.5H9z'/><path d='M12 21v-7.5'/>"
     "<circle cx='12' cy='11.5' r='1.2'/>"},
    {"fillText", "<path d='M3.5 5h11M9 5v14'/><path d='M18.5 8v11M16.5 8h4M16.5 19h4'/>"},
    {"checkMark", "<path d='M5 12.5l4.5 4.5L19 7'/>"},
    {"crossMark", "<path d='M7 7l10 10M17 7 7 17'/>"},
    {"dotMark", "<circle cx='12' cy='12' r='2.4'/><circle cx='12' cy='12' r='.8'/>"},
    {"circleMark", "<circle cx='12' cy='12' r='7'/>"},
    {"lineMark", "<path d='M5 12h14'/>"},
    {"dateMark",
     "<rect x='3' y='5' width='18' height='16' rx='2'/><path d='M3 10h18M8 3v4M16 3v4'/>"
     "<path d='M7 15.5h6.5M16.5 13v5'/>"},
    {"calendar",
     "<rect x='3' y='5' width='18' height='16' rx='2'/><path d='M3 10h18M8 3v4M16 3v4'/>"
     "<circle cx='8' cy='14' r='.3'/><circle cx='12' cy='14' r='.3'/>"
     "<circle cx='16' cy='14' r='.3'/><circle cx='8' cy='17.5' r='.3'/>"
     "<circle cx='12' cy='17.5' r='.3'/>"},
    {"initials",
     "<path d='M3 17.5 7 6l4 11.5M4.4 13.5h5.2'/>"
     "<path d='M14 6v11.5h3.8a3 3 0 0 0 0-6H14h3.3a2.8 2.8 0 0 0 0-5.5z'/><path d='M3 21h18'/>"},
    {"fieldSignature",
     "<rect x='2' y='6' width='20' height='12' rx='2'/>"
     "<path d='M5 14.5c1.2-2.6 2.2-4.5 3-4.5 1.2 0-.7 4.5.5 4.5 1 0 2-3 3-3s.5 2.5 1.5 2.5c.8 0"
     " 1.5-1 2-1.5'/>"
     "<path d='M16.5 14.5h2.5'/>"},
    // Forms
    {"highlightFields",
     "<rect x='3' y='4.5' width='18' height='6' rx='1'/>"
     "<rect x='3' y='13.5' width='18' height='6' rx='1'/><path d='M6 7.5h12M6 16.5h12'/>"},
    {"clearForm",
     "<rect x='3' y='4' width='18' height='7' rx='1.5'/><path d='M6.5 7.5h6'/>"
     "<path d='M14 14.5l5.5 5.5M19.5 14.5 14 20'/><path d='M3.5 17.5h7'/>"},
    {"flatten", "<path d='M12 3v8M8.5 7.5 12 11l3.5-3.5'/><path d='M4 15h16M4 19h16'/>"},
    {"prepareForm",
     "<path d='M3.5 6h3M3.5 12h3M3.5 18h3'/><rect x='9' y='4.5' width='11.5' height='3' rx='.5'/>"
     "<rect x='9' y='10.5' width='11.5' height='3' rx='.5'/>"
     "<rect x='9' y='16.5' width='11.5' height='3' rx='.5'/>"},
    {"fieldText",
     "<rect x='2' y='7' width='20' height='10' rx='2'/><path d='M5.5 10h5.5M8.25 10v4.5'/>"
     "<path d='M14.5 9.5v5'/>"},
    {"fieldRadio",
     "<circle cx='12' cy='12' r='8.5'/><circle cx='12' cy='12' r='2.4'/>"
     "<circle cx='12' cy='12' r='.8'/>"},
    {"fieldDropdown",
     "<rect x='2' y='7' width='20' height='10' rx='2'/><path d='M5.5 12h6'/>"
     "<path d='M15 11l2 2 2-2'/>"},
    {"fieldList",
     "<rect x='3' y='3' width='18' height='18' rx='2'/><path d='M6.5 7.5h8M6.5 12h8M6.5 16.5h8'/>"
     "<path d='M17.5 6.5v4'/>"},
    {"fieldButton", "<rect x='2.5' y='7' width='19' height='10' rx='5'/><path d='M8.5 12h7'/>"},
    {"fieldImage",
     "<rect x='3' y='4' width='18' height='16' rx='2'/><circle cx='8.5' cy='9' r='1.5'/>"
     "<path d='M3 16.5l5-5 4 4 3-3 6 6'/>"},
    {"fieldBarcode",
     "<rect x='3.5' y='3.5' width='6' height='6' rx='1'/>"
     "<rect x='14.5' y='3.5' width='6' height='6' rx='1'/>"
     "<rect x='3.5' y='14.5' width='6' height='6' rx='1'/>"
     "<path d='M14.5 14.5h2.5v2.5M20.5 14.5v1M14.5 20.5h1M18 18h2.5v2.5'/>"},
    {"tabOrder", "<path d='M3 12h14M13 8l4 4-4 4'/><path d='M20.5 6v12'/>"},
    {"autoDetect",
     "<path d='M3.5 20.5 14 10'/><path d='M12.5 8.5l3 3'/>"
     "<path d='M18 3v4M16 5h4M20.5 10.5v3M19 12h3M10 3v3M8.5 4.5h3'/>"},
    // Protect, redact, compare, measure
    {"redact",
     "<path d='M4 5.5h16M4 18.5h10'/><rect x='3.5' y='9.5' width='17' height='5' rx='1'/>"
     "<path d='M6 12h12'/>"},
    {"redactPages",
     "<rect x='4' y='3' width='16' height='18' rx='2'/><path d='M7.5 7h9'/>"
     "<rect x='7.5' y='10.5' width='9' height='3' rx='.5'/><path d='M7.5 17h5'/>"},
    {"sanitize",
     "<rect x='4' y='3' width='16' height='18' rx='2'/>"
     "<path d='M12 7.5c.4 2.3 1.3 3.1 3.5 3.5-2.2.4-3.1 1.2-3.5 3.5-.4-2.3-1.3-3.1-3.5-3.5 2.2-.4"
     " 3.1-1.2 3.5-3.5z'/>"
     "<path d='M16 16v2M15 17h2'/>"},
    {"compare",
     "<rect x='3' y='3' width='7' height='11' rx='1.5'/>"
     "<rect x='14' y='3' width='7' height='11' rx='1.5'/>"
     "<path d='M4 18.5h16M6.5 16 4 18.5 6.5 21M17.5 16l2.5 2.5-2.5 2.5'/>"},
    {"ruler",
     "<path d='M3 16.5 16.5 3 21 7.5 7.5 21z'/><path d='M6 13.5l2 2M9 10.5l1.5 1.5M12 7.5l2 2'/>"},
    {"perimeter",
     "<path d='M5 6.5l13-1.5 2 11-10 4-6-6z'/><circle cx='5' cy='6.5' r='.8'/>"
     "<circle cx='18' cy='5' r='.8'/><circle cx='20' cy='16' r='.8'/>"
     "<circle cx='10' cy='20' r='.8'/><circle cx='4' cy='14' r='.8'/>"},
    {"area",
     "<rect x='4' y='4' width='16' height='16' rx='1'/><path d='M4 12l8-8M4 20 20 4M12 20l8-8'/>"},
    {"calibrate",
     "<path d='M4 5v5M20 5v5M4 7.5h16'/><rect x='3' y='14' width='18' height='6' rx='1'/>"
     "<path d='M7 14v3M11 14v2M15 14v3M19 14v2'/>"},
    {"snap", "<path d='M5 4h4v8a3 3 0 0 0 6 0V4h4v8a7 7 0 0 1-14 0z'/><path d='M5 8h4M15 8h4'/>"},
};

// One row linking a command's identifier to a drawing by name. The link is plain text that the
// compiler does not check: an icon name without a drawing would simply make get() return a null
// icon.
struct CommandIcon {
    const char* command;
    const char* icon;
};

// Several commands may share one drawing, as "read.page" and "read.toEnd" both show "play", but a
// command should stand here once, since a second row would replace the first in commandIcons(). A
// drawing needs no command either: "palette" is in the drawing table and is not named here.
constexpr CommandIcon kCommandIcons[] = {
    {"file.open", "open"},
    {"file.close", "close"},
    {"file.quit", "exit"},
    {"tab.home", "home"},
    {"file.print", "print"},
    {"file.properties", "properties"},
    {"file.makeDefault", "defaultApp"},
    {"read.activate", "readAloud"},
    {"read.page", "play"},
    {"read.toEnd", "play"},
    {"read.pause", "pause"},
    {"read.stop", "stop"},
    {"help.update", "update"},
    {"help.legal", "info"},
    {"help.about", "leaf"},
    {"menu.open", "menu"},
    {"file.save", "save"},
    {"file.saveAs", "save"},
    {"file.combine", "pages"},
    {"file.create", "open"},
    {"zoom.in", "zoomIn"},
    {"zoom.out", "zoomOut"},
    {"zoom.fitPage", "fitPage"},
    {"zoom.actual", "actualSize"},
    {"zoom.fitWidth", "fitWidth"},
    {"zoom.automatic", "automatic"},
    {"zoom.fitVisible", "fitVisible"},
    {"zoom.fitHeight", "fitHeight"},
    {"view.rotateCw", "rotateCw"},
    {"view.rotateCcw", "rotateCcw"},
    {"view.singlePage", "singlePage"},
    {"view.singleScrolling", "singleScrolling"},
    {"view.twoPages", "twoPages"},
    {"view.twoScrolling", "twoScrolling"},
    {"view.cover", "cover"},
    {"nav.next", "next"},
    {"nav.previous", "previous"},
    {"nav.first", "first"},
    {"nav.last", "last"},
    {"nav.goto", "goto"},
    {"nav.back", "back"},
    {"nav.forward", "forward"},
    {"view.readMode", "readMode"},
    {"view.fullScreen", "fullScreen"},
    {"view.toolsPanel", "tools"},
    {"view.pagePanels", "pages"},
    {"view.nextPane", "keyboard"},
    {"tool.select", "select"},
    {"tool.hand", "hand"},
    {"tool.marquee", "marquee"},
    {"tool.dynamic", "dynamic"},
    {"tool.loupe", "loupe"},
    {"tool.cycleZoom", "zoomIn"},
    {"view.autoScroll", "autoScroll"},
    {"view.split", "split"},
    {"view.attachments", "attachment"},
    {"view.enableEditing", "shield"},
    {"edit.copy", "copy"},
    {"edit.selectAll", "selectAll"},
    {"edit.find", "find"},
    {"edit.findNext", "next"},
    {"edit.findPrevious", "previous"},
    {"edit.preferences", "settings"},
    {"edit.undo", "back"},
    {"edit.redo", "forward"},
    {"pages.organize", "twoScrolling"},
    {"pages.rotateCw", "rotateCw"},
    {"pages.rotateCcw", "rotateCcw"},
    {"pages.delete", "close"},
    {"pages.insertFile", "open"},
    {"pages.insertBlank", "singlePage"},
    {"pages.insertClipboard", "copy"},
    {"pages.extract", "openExternal"},
    {"pages.replace", "copy"},
    {"pages.split", "split"},
    {"pages.labels", "info"},
    {"edit.toolbar", "editPdf"},
    {"link.edit", "link"},
    {"edit.text", "editText"},
    {"edit.objects", "editObjects"},
    {"edit.crop", "crop"},
    {"obj.addImage", "addImage"},
    {"pages.crop", "crop"},
    {"obj.rotateCw", "rotateCw"},
    {"obj.rotateCcw", "rotateCcw"},
    {"obj.delete", "close"},
    {"bookmark.add", "bookmarkAdd"},
    {"bookmark.panel", "bookmark"},
    {"comment.toolbar", "comment"},
    {"mark.note", "note"},
    {"mark.highlight", "highlight"},
    {"mark.underline", "underline"},
    {"mark.strikeout", "strikethrough"},
    {"mark.insertText", "insertText"},
    {"mark.replaceText", "replaceText"},
    {"mark.textBox", "textBox"},
    {"mark.callout", "callout"},
    {"mark.rectangle", "rectangle"},
    {"mark.oval", "oval"},
    {"mark.line", "line"},
    {"mark.arrow", "arrow"},
    {"mark.polygon", "polygon"},
    {"mark.cloud", "cloud"},
    {"mark.pencil", "pencil"},
    {"mark.eraser", "eraser"},
    {"mark.stamp", "stamp"},
    {"mark.attachFile", "attachment"},
    {"fillsign.toolbar", "fillSign"},
    {"fill.text", "fillText"},
    {"fill.check", "checkMark"},
    {"fill.cross", "crossMark"},
    {"fill.dot", "dotMark"},
    {"fill.circle", "circleMark"},
    {"fill.line", "lineMark"},
    {"fill.date", "dateMark"},
    {"fill.signature", "fieldSignature"},
    {"fill.initials", "initials"},
    {"sign.toolbar", "certificate"},
    {"sign.box", "fieldSignature"},
    {"sign.validate", "certificate"},
    {"sign.digitalIds", "identity"},
    {"sign.sign", "fieldSignature"},
    {"sign.certify", "certificate"},
    {"sign.certifyInvisible", "certificate"},
    {"sign.panel", "certificate"},
    {"forms.highlight", "highlightFields"},
    {"forms.clear", "clearForm"},
    {"forms.flatten", "flatten"},
    {"prepare.toolbar", "prepareForm"},
    {"field.text", "fieldText"},
    {"field.check", "checkMark"},
    {"field.radio", "fieldRadio"},
    {"field.dropdown", "fieldDropdown"},
    {"field.list", "fieldList"},
    {"field.button", "fieldButton"},
    {"field.signature", "fieldSignature"},
    {"field.date", "calendar"},
    {"field.image", "fieldImage"},
    {"field.barcode", "fieldBarcode"},
    {"prepare.duplicate", "copy"},
    {"prepare.delete", "close"},
    {"prepare.properties", "properties"},
    {"prepare.tabOrder", "tabOrder"},
    {"prepare.autoDetect", "autoDetect"},
    {"protect.toolbar", "lock"},
    {"protect.password", "lock"},
    {"protect.certificate", "certificate"},
    {"protect.remove", "unlock"},
    {"protect.unlock", "unlock"},
    {"protect.properties", "properties"},
    {"protect.sanitize", "sanitize"},
    {"protect.hidden", "sanitize"},
    {"redact.toolbar", "redact"},
    {"redact.mark", "redact"},
    {"redact.pages", "redactPages"},
    {"redact.find", "find"},
    {"redact.properties", "properties"},
    {"redact.apply", "checkMark"},
    {"compare.files", "compare"},
    {"measure.toolbar", "ruler"},
    {"measure.distance", "ruler"},
    {"measure.perimeter", "perimeter"},
    {"measure.area", "area"},
    {"measure.calibrate", "calibrate"},
    {"measure.scale", "properties"},
    {"measure.snap", "snap"},
};

// A path in Qt's resource system, which QFile opens and copies like a file on disk. Both appIcon()
// and exportAppIconIco() use it, so the icon shown and the icon exported have the same source.
const char kAppIconResource[] = ":/app/quillmar.ico";

// Finds a drawing's SVG elements by name. For a name that isn't there, value() gives a null
// pointer, which svg() and get() use as their test for an unknown icon.
const QHash<QString, const char*>& drawings()
{
    // Filled once, on the first call, by running the lambda; later calls return the same table. It
    // holds no colours, so clearCache() has no need to touch it.
    static const QHash<QString, const char*> table = [] {
        QHash<QString, const char*> result;
        for (const Drawing& d : kDrawings)
            result.insert(QString::fromLatin1(d.name), d.fragment);
        return result;
    }();
    return table;
}

// Icons already handed out by get(), by name, including null icons for unknown names. QIcon copies
// share their engine, so all who ask for one name between two clearCache() calls also share the
// sizes rendered so far.
QHash<QString, QIcon>& iconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

// The application icon, null until appIcon() has managed to build it. It is kept apart from the
// icon cache because its pictures don't depend on the theme colour: clearCache() leaves it alone.
QIcon& storedAppIcon()
{
    static QIcon icon;
    return icon;
}

// Draws the whole SVG into a square of `size` by `size` pixels. The 24-unit grid is stretched to
// that square, so the stroke of 1.8 units becomes 1.2 pixels at size 16 and 3.6 at size 48.
// Drawing each size from the vectors keeps lines sharper than scaling one bitmap would.
QPixmap render(QSvgRenderer& renderer, int size)
{
    QPixmap pixmap(size, size);
    // `size` already counts device pixels, because paint() multiplies by the screen's ratio before
    // asking. Any other ratio here would count the scaling twice.
    pixmap.setDevicePixelRatio(1);
    // A new QPixmap has undefined contents, and the drawing covers only its strokes, so the rest
    // must be cleared first. This also gives the pixmap its alpha channel.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

// Makes the look of a disabled control by painting the picture at 35 percent opacity onto a
// transparent pixmap of the same size. A fully opaque pixel of alpha 255 ends up near 89, while
// transparent ones stay transparent, so the fading works on any background.
QPixmap faded(const QPixmap& source)
{
    QPixmap pixmap(source.size());
    pixmap.setDevicePixelRatio(1);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(0.35);
    painter.drawPixmap(0, 0, source);
    return pixmap;
}

// Bumped by clearCache: icons drawn before draw themselves again, in the colour of the day, the
// next time they are painted.
int& drawingGeneration()
{
    // The number itself means nothing; a DrawnIcon only checks whether it differs from the one it
    // remembers. An icon made at 0 redraws once after the counter reaches 1, and also only once if
    // it has meanwhile reached 3.
    static int generation = 0;
    return generation;
}

// Sizes that DrawnIcon reports to Qt through availableSizes(). They are an offer and not a limit:
// pixmap() renders whatever is asked for, such as 36 pixels for a 24-pixel icon at a screen ratio
// of 1.5.
const QList<int> kNormalSizes{16, 20, 24, 32, 40, 48, 64};
const QList<int> kDisabledSizes{16, 24, 32, 48};

// One drawn icon: each size (and the faded variant for disabled controls) is rendered from the
// drawing when it is first asked for, and kept.
class DrawnIcon : public QIconEngine {
public:
    // The colour is the theme's at this moment, until clearCache.
    explicit DrawnIcon(QString name)
        : m_name(std::move(name))
        , m_document(svg(m_name))
    {
    }

    // Qt calls this when a QIcon has to detach from its copies. The copy takes over the SVG text,
    // the generation and the rendered pixmaps, so it needs no new rendering, and from then on each
    // engine fills its own table.
    QIconEngine* clone() const override { return new DrawnIcon(*this); }

    // Asks pixmap() for device pixels and draws the result into the logical rectangle. A 24 x 24
    // rectangle on a screen of ratio 1.5 gets a 36 x 36 picture, so that one picture pixel meets
    // one screen pixel.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // A painter that isn't active has no device; the ratio is then taken as 1 to avoid
        // following a null pointer.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    // Returns the kept picture for this size and look, or renders and keeps it. Only the disabled
    // mode has a look of its own: normal, active and selected share one picture, and the on and
    // off states don't differ. An empty size gives a null pixmap.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        Q_UNUSED(state);
        if (size.isEmpty())
            return {};
        // This must come before the lookup below, or a picture in the old colour would still be
        // found. Widgets hold on to their QIcon, so emptying the icon cache doesn't reach them;
        // this check does, by fetching the SVG text again in the present colour and dropping every
        // rendered size.
        if (m_generation != drawingGeneration()) {
            m_document = svg(m_name);
            m_pixmaps.clear();
            m_generation = drawingGeneration();
        }
        // The drawing is square: a wider or taller request gets it at the smaller side.
        const int side = std::min(size.width(), size.height());
        const bool disabled = mode == QIcon::Disabled;
        // The lowest bit holds the look and the bits above it the side, so two different requests
        // can't share a key: side 24 gives 48 when normal and 49 when disabled, and side 16 gives
        // 32 and 33.
        const quint64 key = quint64(side) << 1 | quint64(disabled);
        const auto found = m_pixmaps.constFind(key);
        if (found != m_pixmaps.constEnd())
            return *found;
        // The text is parsed again for each size that is missing, and the renderer is gone when
        // the call ends. The engine thus keeps only the text and the pixmaps, and a size already
        // rendered needs no parsing.
        QSvgRenderer renderer(m_document);
        QPixmap drawn = render(renderer, side);
        if (disabled)
            drawn = faded(drawn);
        // What is kept for a disabled icon is the faded picture, so the fading is done once per
        // size. Entries stay until the generation changes or the engine is destroyed.
        m_pixmaps.insert(key, drawn);
        return drawn;
    }

    // Reports sizes for the off state in normal and disabled mode, and an empty list for every
    // other combination. pixmap() still answers those other combinations.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        QList<QSize> sizes;
        if (state != QIcon::Off || (mode != QIcon::Normal && mode != QIcon::Disabled))
            return sizes;
        for (const int side : mode == QIcon::Normal ? kNormalSizes : kDisabledSizes)
            sizes.append(QSize(side, side));
        return sizes;
    }

    // Identifies the kind of engine, not the single icon: every DrawnIcon returns the same text,
    // and IcoIcon returns another.
    QString key() const override { return QStringLiteral("quillmar-drawn"); }

private:
    // Must stay declared before m_document: members are initialised in the order of declaration,
    // and the constructor computes the document from this name. It is kept afterwards because a
    // change of generation needs it to fetch the text again.
    QString m_name;
    // The complete SVG text with the colour already written into it, which is why a new colour
    // calls for new text and not just new pixmaps.
    QByteArray m_document;
    // The generation in which m_document was made. It is taken at construction, so a new icon
    // doesn't fetch its text a second time on its first paint.
    int m_generation = drawingGeneration();
    // Rendered pictures by side and look, packed as pixmap() describes. All of them belong to the
    // colour in m_document, so the two must be replaced together.
    QHash<quint64, QPixmap> m_pixmaps;
};

// The application icon: the pictures of the icon file, each read when a size it serves is first
// asked for, and kept. As with pictures added to a QIcon, a size is served by the smallest
// picture that is at least as large, else by the largest, and scaled down smoothly to fit.
class IcoIcon : public QIconEngine {
public:
    // `images` ascending by width, none empty.
    explicit IcoIcon(QList<IcoFile::Image> images)
        : m_images(std::move(images))
        , m_pixmaps(m_images.size())
    {
    }

    // The copy shares the picture data and the pixmaps read so far until one side changes, as Qt's
    // containers copy on write. A picture that one engine reads later is not seen by the other.
    QIconEngine* clone() const override { return new IcoIcon(*this); }

    // Works in device pixels like DrawnIcon::paint(), so on a screen of ratio 2 a 32 x 32
    // rectangle asks for 64 x 64 and can be served by a larger picture of the file.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    // Picks the picture for the size, reads it if this is its first use, and leaves scaling and
    // mode to a temporary QIcon. That one is given the ratio 1.0 because `size` is already in
    // device pixels. It doesn't enlarge: a request beyond the largest picture comes back at that
    // picture's own size.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        if (size.isEmpty())
            return {};
        const qsizetype index = servingIndex(size);
        // A reference, so that the picture read below is stored in the list for the next call. If
        // reading fails the entry stays null, the caller gets a null pixmap, and the next request
        // tries again.
        QPixmap& picture = m_pixmaps[index];
        if (picture.isNull()) {
            // Read as PNG and nothing else: guessing the format would load every picture-format
            // plug-in of the system (and the libraries they need) while the window is being built.
            QBuffer buffer(&m_images[index].data);
            QImageReader reader(&buffer, "png");
            // With detection left on, the format given above is only the first one to try. Turning
            // it off makes it binding, so data that isn't PNG yields a null image.
            reader.setAutoDetectImageFormat(false);
            picture = QPixmap::fromImage(reader.read());
        }
        // A QIcon of the one picture scales it and derives the disabled and selected looks.
        return QIcon(picture).pixmap(size, 1.0, mode, state);
    }

    // Tells the size that pixmap() will deliver without reading any picture, from the widths
    // alone. With pictures of 16, 32 and 256, a request for 20 x 20 picks 32 and answers 20 x 20,
    // while one for 300 x 300 answers 256 x 256, since pictures are shrunk but not enlarged.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        if (size.isEmpty())
            return {};
        // The width stands for both sides: the pictures are treated as square here, in
        // availableSizes() and in servingIndex().
        const int width = m_images.at(servingIndex(size)).width;
        QSize actual(width, width);
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    // Lists the stored pictures for the normal mode in the off state only; other looks are derived
    // from these when pixmap() is asked. As the list is sorted, the sizes come out ascending.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        QList<QSize> sizes;
        if (mode != QIcon::Normal || state != QIcon::Off)
            return sizes;
        for (const IcoFile::Image& image : std::as_const(m_images))
            sizes.append(QSize(image.width, image.width));
        return sizes;
    }

    QString key() const override { return QStringLiteral("quillmar-ico"); }

private:
    // Returns the first picture whose area is at least the requested one, else the last. With
    // widths 16, 32 and 48, a request for 24 x 24 wants 576 pixels: 256 is too few and 1024 is
    // enough, so index 1 is returned; 64 x 64 gets index 2. This relies on the ascending order,
    // and on the list not being empty, for which the result would be -1.
    qsizetype servingIndex(const QSize& size) const
    {
        // Widened to 64 bits before multiplying, so that the product of two large sides can't
        // overflow an int.
        const qint64 wanted = qint64(size.width()) * size.height();
        for (qsizetype i = 0; i < m_images.size(); ++i) {
            if (qint64(m_images.at(i).width) * m_images.at(i).width >= wanted)
                return i;
        }
        return m_images.size() - 1;
    }

    // Declared before m_pixmaps, whose length the constructor takes from this member after the
    // parameter has been moved into it. The list isn't reordered or resized afterwards, so one
    // index fits both lists.
    QList<IcoFile::Image> m_images;
    QList<QPixmap> m_pixmaps;   // by image; null until read
};

} // namespace

// Builds a complete SVG document for one drawing, or returns an empty array for an unknown name.
// The root element carries the grid, stroke width, round caps and colour, which the elements
// inside inherit. The colour is read at each call and nothing is kept here; DrawnIcon holds the
// result.
QByteArray svg(const QString& name)
{
    const char* fragment = drawings().value(name);
    if (!fragment)
        return {};
    // QColor::name() writes "#rrggbb" in lower case.
    const QString open = QStringLiteral(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%1' "
        "stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'>")
        .arg(Theme::iconColor().name());
    return open.toUtf8() + QByteArray(fragment) + QByteArrayLiteral("</svg>");
}

// Returns the icon for a name, the same shared one on repeated calls, or a null icon if there is
// no such drawing.
QIcon get(const QString& name)
{
    auto& cache = iconCache();
    const auto cached = cache.constFind(name);
    if (cached != cache.constEnd())
        return *cached;

    // Nothing is rendered yet: each size is drawn when a widget first paints it.
    QIcon icon;
    // A DrawnIcon is made only for a known name, so its SVG text isn't empty. The QIcon takes
    // ownership of the engine and deletes it with its last copy. For an unknown name the null icon
    // is cached too, and later calls return it from there.
    if (drawings().value(name))
        icon = QIcon(new DrawnIcon(name));
    cache.insert(name, icon);
    return icon;
}

// Makes every drawn icon take up the present theme colour. Both steps play a part: emptying the
// cache lets get() build new icons, and raising the generation reaches those that widgets still
// hold. It repaints nothing itself, so call it once Theme::iconColor() gives the new colour, and
// before the widgets are painted again.
void clearCache()
{
    iconCache().clear();
    ++drawingGeneration();
}

// The names of all drawings. A QHash gives its keys in no fixed order, so they are sorted to make
// the result the same on every run.
QList<QString> names()
{
    QStringList result = drawings().keys();
    result.sort();
    return result;
}

// Command identifiers mapped to drawing names, to be passed on to get(). It hands out names and
// not icons, so it stays valid when the theme colour changes. It is built on the first call and
// then shared.
const QHash<QString, QString>& commandIcons()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> result;
        for (const CommandIcon& c : kCommandIcons)
            result.insert(QString::fromLatin1(c.command), QString::fromLatin1(c.icon));
        return result;
    }();
    return table;
}

// Builds the application icon on the first successful call and returns that one afterwards. If the
// resource can't be opened or holds no usable picture, the result is a null icon; nothing is
// remembered in that case, so the next call tries again.
QIcon appIcon()
{
    // A reference to the stored icon, so the assignment near the end is what keeps it for later
    // calls.
    QIcon& icon = storedAppIcon();
    if (!icon.isNull())
        return icon;
    QFile file(QString::fromLatin1(kAppIconResource));
    if (!file.open(QIODevice::ReadOnly))
        return icon;
    QList<IcoFile::Image> images = IcoFile::images(file.readAll());
    // Entries without a width or without data can't serve any size. They go before the list
    // reaches IcoIcon, which doesn't check for them.
    images.removeIf([](const IcoFile::Image& image) { return image.width < 1 || image.data.isEmpty(); });
    // servingIndex() takes the first picture that is large enough, so the widths must ascend: 48,
    // 16, 32 become 16, 32, 48. The sort is stable, so pictures of equal width keep the order in
    // which IcoFile returned them.
    std::stable_sort(images.begin(), images.end(),
                     [](const auto& a, const auto& b) { return a.width < b.width; });
    // Nothing is read yet: the window and the home page each want one size.
    if (!images.isEmpty())
        icon = QIcon(new IcoIcon(std::move(images)));
    return icon;
}

// The application icon as an image scaled to fit `size` pixels. The second scaling is needed
// because the pixmap can differ from the request: it is smaller when the file has no picture that
// large, and may be larger on a screen with a ratio above 1. Asked for 512 with 256 as the largest
// picture, it is enlarged from 256. Without an icon the image is null.
QImage appIconImage(int size)
{
    return appIcon().pixmap(size, size).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
}

// Writes the icon as PNG whatever the ending of `path`, since the format is named. It returns
// false when the file can't be written, and also when there is no icon, because a null image isn't
// saved.
bool exportAppIconPng(const QString& path, int size)
{
    return appIconImage(size).save(path, "PNG");
}

// Copies the ICO resource byte for byte, so the exported file keeps every picture it holds, unlike
// the PNG export with its single size. The result tells whether the copy was made; the change of
// permissions after it doesn't count.
bool exportAppIconIco(const QString& path)
{
    // QFile::copy() doesn't overwrite, so an earlier export has to go first. The result is
    // ignored: usually there is nothing to remove, and a file that can't be removed makes the copy
    // fail, which is reported.
    QFile::remove(path);
    if (!QFile::copy(QString::fromLatin1(kAppIconResource), path))
        return false;
    // The copy takes the resource's permissions, which are read-only.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
    return true;
}

} // namespace Icons
