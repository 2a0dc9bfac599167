#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

// The window's menus and its global bar as data, and the builder that turns them into widgets
// from the command table.
//
// An entry is a command id, kSeparator, or ">" followed by a submenu's title. The lists name every
// command that belongs in a menu; a command that is not registered (its feature is not part of
// the program) is left out, a submenu left with no entry is left out with it, and separators
// never lead, trail or double, so no menu shows a dead entry or a stray line.
namespace Menus {

inline constexpr const char* kSeparator = "-";

struct Menu {
    const char* title;
    QList<const char*> entries;
};

// The submenus, each one QMenu shared by the full menu and the menu bar: Edit, Pages, View (with
// Zoom, Tools, Rotate view, Page navigation, Page display and Read Aloud), Comment, Protect, Help.
const QList<Menu>& submenus();
// The full menu of the global bar's menu button.
const QList<const char*>& fullMenu();
// The File menu of the menu bar.
const QList<const char*>& fileMenu();
// The menus of the menu bar after File, by title.
const QList<const char*>& menuBarMenus();

// Builds menus from the entries, looking commands up through `lookup` (null: not registered).
// Menus it makes are children of `owner`. Each submenu is built once and shared.
class Builder {
public:
    using Lookup = std::function<QAction*(const QString& id)>;
    Builder(Lookup lookup, QWidget* owner);

    // The shared submenu of that title, built on first request; null when it would be empty.
    QMenu* submenu(const QString& title);
    // Appends the entries to `menu` under the rules above.
    void fill(QMenu* menu, const QList<const char*>& entries);
    // A new menu of that title filled with the entries; null when it would be empty.
    QMenu* menu(const QString& title, const QList<const char*>& entries);
    // File, then the menus of menuBarMenus() that have entries.
    void fillMenuBar(QMenuBar* bar);

private:
    Lookup m_lookup;
    QWidget* m_owner;
    QHash<QString, QMenu*> m_built;   // built submenus by title; null for an empty one
};

// The global bar after its hidden menu button: command ids, kSpacer (a widget that takes the
// free width) and kFindField (the find field, when the window has one).
inline constexpr const char* kSpacer = "|spacer";
inline constexpr const char* kFindField = "|find";
const QList<const char*>& globalBar();

// Adds the global bar's entries to `bar` after what it holds; unregistered commands and a null
// find field are left out.
void fillGlobalBar(QToolBar* bar, const Builder::Lookup& lookup, QWidget* findField);

} // namespace Menus
