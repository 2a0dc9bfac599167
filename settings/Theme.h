#pragma once

#include <QColor>
#include <QString>

class QApplication;

// The program's look: the Fusion style with a palette and style sheet built from one of two fixed
// colour sets, the interface text size and an optional strong focus frame. Process-wide state,
// GUI thread only; painting and icon drawing read the current colours through it.
namespace Theme {

enum Mode { Dark = 0, Light = 1, System = 2 };

// One colour set; the member names are the style sheet's variables ("$window", ...).
struct Colors {
    QColor window;
    QColor panel;
    QColor raised;
    QColor border;
    QColor canvas;
    QColor text;
    QColor textDim;
    QColor hover;
    QColor checkedBg;
    QColor checkedText;
    QColor field;
    bool dark = true;
};

inline const QColor kAccent{0x2F, 0xA8, 0x6B};

// "light" and "system" exactly; any other text (capitals, empty) is Dark.
Mode modeFromString(const QString& text);
QString modeToString(Mode mode);

// Sets the program's widget style (Fusion, with its own touches) unless the application has it
// already; the window sets it before it builds its widgets, so that they are polished once.
void installStyle();

// Style, palette, font and style sheet. fontPercent is clamped to 80..200 of the font size the
// application had at the first call. In System mode the theme then follows the desktop's
// colour-scheme changes with these values until an apply in another mode.
void apply(QApplication& app, Mode mode, int fontPercent, bool strongFocus);

const Colors& colors();   // the dark set until the first apply
QColor canvas();
QColor iconColor();

// Whether the desktop prefers a dark scheme. Qt 6.4 has no colour-scheme query: this asks
// xdg-desktop-portal's org.freedesktop.appearance color-scheme over the session bus, and when the
// portal is missing or states no preference, judges by the lightness of the palette the platform
// gave the application.
bool systemPrefersDark();

} // namespace Theme
