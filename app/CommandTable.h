#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QString>

#include <initializer_list>

class QAction;
class QWidget;

// The window's command table: every action of the window is one QAction registered once under a
// stable text id ("file.open", "tool.hand"), which menus, tool bars, panels and scripted runs use
// to find it. The table itself is a hash the window keeps; these are the rules of filling it and
// the static tables some commands are made from.
namespace Commands {

// The key sequences a command answers, from those it is registered with, in the given order:
// "F10" and "Alt+M" are dropped and "Ctrl+H" becomes "Ctrl+Shift+M", for every command alike.
// Each sequence is compared whole, by its portable text.
QList<QKeySequence> effectiveShortcuts(const QList<QKeySequence>& given);

// Registers a command: a QAction with the text, the window as parent, the id as object name, the
// effective shortcuts in window context, added to the window so its keys work wherever the focus
// is inside it, and stored in `table` under the id. Connects nothing.
//
// An id is registered once. A second registration is a programming error: debug builds stop on
// it; release builds keep the first command and hand back an action that is in neither the table
// nor the window, so the second caller's connections do nothing and no key is bound twice.
QAction* add(QWidget* window, QHash<QString, QAction*>& table, const QString& id, const QString& text,
             const QList<QKeySequence>& shortcuts);

// A command answers the platform's standard keys of `key` (all of them: "Copy" is also
// Ctrl+Insert on most desktops).
inline QList<QKeySequence> standard(QKeySequence::StandardKey key)
{
    return QKeySequence::keyBindings(key);
}

// From now on, for the window's keys: keys without Ctrl, Alt or Meta that type a character ("V",
// "Shift+Z") answer as the window's commands only while the page view (a DocumentView) or the
// window itself has the focus; in any other widget of the window (a list, a tree, a read-only
// combo box) they are that widget's keys, so that typing there never switches the tool. And a
// command's keypad keys ("Ctrl+Num++") work, which X11's shortcut matching would drop. Lives as
// long as the window.
void installKeyRules(QWidget* window);

// Key sequences from their text in the default format; an empty text gives none.
QList<QKeySequence> keys(std::initializer_list<const char*> texts);

// The page-layout commands; `layout` is a DocumentView::Layout value.
struct LayoutCommand {
    const char* id;
    const char* text;
    const char* shortcut;
    int layout;
};
inline constexpr LayoutCommand kLayoutCommands[] = {
    {"view.singlePage", "Single page", "Ctrl+Alt+1", 0},
    {"view.singleScrolling", "Single page, scrolling", "Ctrl+Alt+2", 1},
    {"view.twoPages", "Two pages", "Ctrl+Alt+3", 2},
    {"view.twoScrolling", "Two pages, scrolling", "Ctrl+Alt+4", 3},
};

// The mode that picking a tool enters.
enum class ToolMode { None, Comment, FillSign, PrepareForm, EditPdf };

// The tool commands: row n is the command of DocumentView::Tool n. An empty shortcut is none.
// Tools 47 to 50 (redaction and measuring) have their commands with their own modes.
struct ToolCommand {
    const char* id;
    const char* text;
    const char* shortcut;
    ToolMode mode;
};
inline constexpr ToolCommand kToolCommands[] = {
    {"tool.select", "Select text", "V", ToolMode::None},
    {"tool.hand", "Hand", "H", ToolMode::None},
    {"tool.marquee", "Marquee zoom", "Z", ToolMode::None},
    {"tool.dynamic", "Dynamic zoom", "", ToolMode::None},
    {"tool.loupe", "Loupe", "", ToolMode::None},
    {"mark.note", "Sticky note", "S", ToolMode::Comment},
    {"mark.highlight", "Highlight text", "U", ToolMode::Comment},
    {"mark.underline", "Underline text", "", ToolMode::Comment},
    {"mark.strikeout", "Strike through text", "", ToolMode::Comment},
    {"mark.insertText", "Insert text", "E", ToolMode::Comment},
    {"mark.replaceText", "Replace text", "", ToolMode::Comment},
    {"mark.textBox", "Text box", "X", ToolMode::Comment},
    {"mark.callout", "Callout", "", ToolMode::Comment},
    {"mark.rectangle", "Rectangle", "D", ToolMode::Comment},
    {"mark.oval", "Oval", "", ToolMode::Comment},
    {"mark.line", "Line", "", ToolMode::Comment},
    {"mark.arrow", "Arrow", "", ToolMode::Comment},
    {"mark.polygon", "Polygon (double-click to finish)", "", ToolMode::Comment},
    {"mark.cloud", "Cloud (double-click to finish)", "", ToolMode::Comment},
    {"mark.pencil", "Pencil", "N", ToolMode::Comment},
    {"mark.eraser", "Pencil eraser", "Shift+N", ToolMode::Comment},
    {"mark.stamp", "Stamp", "K", ToolMode::Comment},
    {"mark.attachFile", "Attach file", "", ToolMode::Comment},
    {"fill.text", "Add text", "", ToolMode::FillSign},
    {"fill.check", "Check mark", "", ToolMode::FillSign},
    {"fill.cross", "Cross mark", "", ToolMode::FillSign},
    {"fill.dot", "Dot", "", ToolMode::FillSign},
    {"fill.circle", "Circle", "", ToolMode::FillSign},
    {"fill.line", "Line", "", ToolMode::FillSign},
    {"fill.signature", "Add signature", "", ToolMode::FillSign},
    {"fill.initials", "Add initials", "", ToolMode::FillSign},
    {"fill.date", "Today's date", "", ToolMode::FillSign},
    {"field.text", "Text field", "", ToolMode::PrepareForm},
    {"field.check", "Check box", "", ToolMode::PrepareForm},
    {"field.radio", "Radio button", "", ToolMode::PrepareForm},
    {"field.dropdown", "Dropdown", "", ToolMode::PrepareForm},
    {"field.list", "List box", "", ToolMode::PrepareForm},
    {"field.button", "Button", "", ToolMode::PrepareForm},
    {"field.signature", "Signature field", "", ToolMode::PrepareForm},
    {"field.date", "Date field", "", ToolMode::PrepareForm},
    {"field.image", "Image field", "", ToolMode::PrepareForm},
    {"field.barcode", "Barcode field", "", ToolMode::PrepareForm},
    {"sign.box", "Signature box", "", ToolMode::None},
    {"link.edit", "Link", "", ToolMode::EditPdf},
    {"edit.text", "Edit text", "", ToolMode::EditPdf},
    {"edit.objects", "Edit images && objects", "", ToolMode::EditPdf},
    {"edit.crop", "Crop pages", "", ToolMode::EditPdf},
};

// The object-alignment commands are "obj.align." followed by the name.
struct AlignCommand {
    const char* name;
    const char* text;
};
inline constexpr AlignCommand kAlignCommands[] = {
    {"left", "Align left"},
    {"hcenter", "Center horizontally"},
    {"right", "Align right"},
    {"top", "Align top"},
    {"vcenter", "Center vertically"},
    {"bottom", "Align bottom"},
    {"distH", "Distribute horizontally"},
    {"distV", "Distribute vertically"},
};

// The find options: checkable, no keys, not added to the window; the find bar shows them.
struct FindOption {
    const char* id;
    const char* text;
    bool checked;
};
inline constexpr FindOption kFindOptions[] = {
    {"find.matchCase", "Match case", false},
    {"find.wholeWords", "Whole words only", false},
    {"find.highlightAll", "Highlight all matches", true},
};

} // namespace Commands
