/*
 * Holds the menus and the global bar as static lists of text entries and turns them into Qt menus
 * and toolbar items. Builder reads a list entry by entry: a plain id goes to the lookup function
 * for its QAction, while a ">" entry goes to submenu(), which finds the list of that title and
 * builds it through menu() and fill(). Those three call each other, so nesting such as View
 * holding Zoom needs no special code. Finished submenus are kept in m_built, which is how several
 * menus of one Builder come to share them.
 */
#include "MenuTree.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSizePolicy>
#include <QToolBar>
#include <QWidget>

namespace Menus {

// The order of this list does not matter, as submenu() searches it by title. A ">" entry has to
// match a title here exactly, case included, or it is dropped. Titles must not lead back to
// themselves through their entries, because a submenu is recorded only after it is filled and a
// loop would recurse without end.
const QList<Menu>& submenus()
{
    static const QList<Menu> menus = {
        {"Edit",
         {"edit.undo", "edit.redo", kSeparator, "edit.copy", "edit.selectAll", kSeparator, "edit.find",
          "edit.findNext", "edit.findPrevious", kSeparator, "find.matchCase", "find.wholeWords",
          "find.highlightAll", kSeparator, "edit.preferences"}},
        {"Pages",
         {"pages.organize", kSeparator, "pages.rotateCw", "pages.rotateCcw", "pages.delete", "pages.insertFile",
          "pages.insertBlank", "pages.insertClipboard", "pages.extract", "pages.replace", "pages.split",
          "pages.labels"}},
        {"View",
         {">Zoom", ">Tools", ">Rotate view", ">Page navigation", ">Page display", "view.split", kSeparator,
          "view.readMode", "view.fullScreen", kSeparator, "view.toolsPanel", "view.pagePanels", "view.nextPane",
          ">Read Aloud", "view.attachments", "view.enableEditing"}},
        {"Zoom",
         {"zoom.in", "zoom.out", "zoom.automatic", "zoom.actual", "zoom.fitPage", "zoom.fitWidth",
          "zoom.fitVisible", "zoom.fitHeight"}},
        {"Tools",
         {"tool.select", "tool.hand", kSeparator, "tool.marquee", "tool.dynamic", "tool.loupe", "tool.cycleZoom"}},
        {"Rotate view", {"view.rotateCw", "view.rotateCcw"}},
        {"Page navigation",
         {"nav.first", "nav.previous", "nav.next", "nav.last", "nav.goto", kSeparator, "nav.back", "nav.forward"}},
        {"Page display",
         {"view.singlePage", "view.singleScrolling", "view.twoPages", "view.twoScrolling", kSeparator, "view.cover",
          kSeparator, "view.autoScroll"}},
        {"Read Aloud", {"read.activate", "read.page", "read.toEnd", "read.pause", "read.stop"}},
        {"Comment",
         {"comment.toolbar", kSeparator, "mark.note", "mark.highlight", "mark.underline", "mark.strikeout",
          "mark.insertText", "mark.replaceText", "mark.textBox", "mark.callout", kSeparator, "mark.rectangle",
          "mark.oval", "mark.line", "mark.arrow", "mark.polygon", "mark.cloud", "mark.pencil", "mark.eraser",
          "mark.stamp", "mark.attachFile"}},
        {"Protect",
         {"protect.password", "protect.certificate", "protect.remove", "protect.unlock", "protect.properties",
          kSeparator, "redact.toolbar", "redact.find", "redact.apply", "protect.sanitize", "protect.hidden"}},
        {"Help", {"help.update", "help.legal", "help.about"}},
    };
    return menus;
}

const QList<const char*>& fullMenu()
{
    static const QList<const char*> entries = {
        "file.open", "file.create", "file.createClipboard", "file.save", "file.saveAs", "file.combine",
        "file.compress", "file.export", "file.exportOffice", "ocr.recognize", "file.close", kSeparator,
        ">Edit", ">Pages", ">View", ">Comment", "compare.files", "measure.toolbar", ">Protect", kSeparator,
        "file.print", "file.properties", kSeparator, "edit.preferences", "file.makeDefault", "file.pdfService",
        kSeparator, ">Help", "file.quit"};
    return entries;
}

const QList<const char*>& fileMenu()
{
    static const QList<const char*> entries = {
        "file.open", "file.create", "file.createClipboard", "file.save", "file.saveAs", "file.combine",
        "file.compress", "file.export", "file.exportOffice", "ocr.recognize", "file.close", kSeparator,
        "compare.files", "measure.toolbar", ">Protect", kSeparator, "file.print", "file.properties", kSeparator,
        "file.makeDefault", "file.pdfService", "file.quit"};
    return entries;
}

const QList<const char*>& menuBarMenus()
{
    static const QList<const char*> titles = {"Edit", "Pages", "View", "Comment", "Help"};
    return titles;
}

const QList<const char*>& globalBar()
{
    static const QList<const char*> entries = {"tab.home", "view.toolsPanel", kSpacer, kFindField, "file.print",
                                               "file.open"};
    return entries;
}

Builder::Builder(Lookup lookup, QWidget* owner)
    : m_lookup(std::move(lookup))
    , m_owner(owner)
{
}

QMenu* Builder::submenu(const QString& title)
{
    // Tests with contains() rather than for a null value, because null is a valid stored result: a
    // submenu that came out empty is remembered and not built again.
    if (m_built.contains(title))
        return m_built.value(title);
    for (const Menu& spec : submenus()) {
        if (title == QLatin1String(spec.title)) {
            QMenu* built = menu(title, spec.entries);
            m_built.insert(title, built);
            return built;
        }
    }
    return nullptr;
}

void Builder::fill(QMenu* menu, const QList<const char*>& entries)
{
    // A separator is only placed once something follows it.
    bool separate = false;
    for (const char* entry : entries) {
        const QString text = QString::fromLatin1(entry);
        if (text == QLatin1String(kSeparator)) {
            // Only notes that a separator is wanted, and only if the menu already has something
            // above it. Items that were in the menu before the call count too, so appended entries
            // can be set off from them.
            separate = !menu->actions().isEmpty();
            continue;
        }
        QAction* item = nullptr;
        if (text.startsWith(QLatin1Char('>'))) {
            // Drops the ">" before the search, so ">Zoom" looks up "Zoom". A submenu enters the
            // parent through its menuAction(), which lets both kinds of entry share the code
            // below.
            if (QMenu* sub = submenu(text.mid(1)))
                item = sub->menuAction();
        } else {
            item = m_lookup(text);
        }
        // Skipping leaves `separate` as it is, so the pending line waits for the next entry that
        // exists. In fileMenu(), if compare.files, measure.toolbar and Protect all yield nothing,
        // the separators on both sides of them become one line above file.print.
        if (!item)
            continue;
        if (separate)
            menu->addSeparator();
        separate = false;
        menu->addAction(item);
    }
}

QMenu* Builder::menu(const QString& title, const QList<const char*>& entries)
{
    auto* built = new QMenu(title, m_owner);
    fill(built, entries);
    // Emptiness can only be judged after filling, since it depends on which commands the lookup
    // knows. The unused menu is deleted at once instead of staying with the owner.
    if (built->actions().isEmpty()) {
        delete built;
        return nullptr;
    }
    return built;
}

void Builder::fillMenuBar(QMenuBar* bar)
{
    // File is not among submenus(), so it is built directly and not remembered: a second call
    // would make a second File menu, while the menus below would be reused.
    if (QMenu* file = menu(QStringLiteral("File"), fileMenu()))
        bar->addMenu(file);
    for (const char* title : menuBarMenus()) {
        if (QMenu* sub = submenu(QString::fromLatin1(title)))
            bar->addMenu(sub);
    }
}

void fillGlobalBar(QToolBar* bar, const Builder::Lookup& lookup, QWidget* findField)
{
    for (const char* entry : globalBar()) {
        const QString text = QString::fromLatin1(entry);
        if (text == QLatin1String(kSpacer)) {
            auto* spacer = new QWidget;
            // Expanding horizontally makes this blank widget take the spare width, which pushes
            // the entries listed after it to the far end of the bar.
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            bar->addWidget(spacer);
        } else if (text == QLatin1String(kFindField)) {
            if (findField)
                bar->addWidget(findField);
        } else if (QAction* command = lookup(text)) {
            bar->addAction(command);
        }
    }
}

} // namespace Menus
