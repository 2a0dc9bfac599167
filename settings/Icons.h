#pragma once

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

// Every icon of the interface, drawn from one table of line drawings on a 24 x 24 grid in the
// current theme's icon colour, and the application icon. Process-wide caches, GUI thread only.
namespace Icons {

// A complete SVG document for the icon, stroked in Theme::iconColor(); empty for an unknown name.
QByteArray svg(const QString& name);

// The icon at 16, 20, 24, 32, 40, 48 and 64 pixels, with a faded variant for disabled controls at
// 16, 24, 32 and 48. Each size is rendered when it is first painted or asked for, and kept, in the
// theme's colour of the moment the icon was made; after a theme change clearCache() lets the new
// colour through (icons widgets already hold draw their sizes again when next painted). An
// unknown name gives an empty icon.
QIcon get(const QString& name);
void clearCache();

// Every icon name, sorted.
QList<QString> names();

// The icon name of each command that shows one, by command id.
const QHash<QString, QString>& commandIcons();

// The application icon, read from the program's built-in icon file; empty if that is unreadable.
QIcon appIcon();

// The application icon drawn as a size x size image; a null image for a size below 1.
QImage appIconImage(int size);

// The application icon as a size x size PNG image (a size below 1 fails), and the built-in icon
// file unchanged; an existing file at the path is replaced. False when the file cannot be written.
bool exportAppIconPng(const QString& path, int size);
bool exportAppIconIco(const QString& path);

} // namespace Icons
