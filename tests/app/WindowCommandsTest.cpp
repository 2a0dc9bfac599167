/*
 * Holds a main window's commands against written-out expectations, then drives them by trigger or
 * key press on small generated PDFs. Two static lists carry the expectations: one gives text and
 * keys for a superset of commands, the other the exact ids a window registers, and the table test
 * checks the window against both. The behaviour tests mostly follow one path: take the fixture's
 * window, open a PDF written for the test, trigger commands by id, then read the window's own
 * members for the outcome. Dialogs are answered by a handler that must be queued before the
 * trigger, because the dialog blocks inside it. Tests of the default-application offer set up a
 * temporary XDG home before the window exists.
 */
#include "MenuDump.h"
#include "WindowTestSupport.h"

#include "AllToolsPanel.h"
#include "CommandTable.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "HomePage.h"
#include "Icons.h"
#include "LoupeWindow.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "Settings.h"
#include "SideRail.h"
#include "TempXdgHome.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QMenu>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>

namespace {

using WindowCommands = WindowTest;

// A command as the window's tables give it: id, text, and its keys as they answer (the remaps
// applied). A key list "std:Name" is the platform's standard key of that name.
struct Row {
    // Compared with the action's object name and used as the key of the expectation hash, so an id
    // must be unique and plain Latin-1.
    const char* id;
    // UTF-8, because of characters such as "…" and "°". The comparison is with the raw action
    // text, so a doubled ampersand has to be written doubled here too.
    const char* text;
    // The order counts: the keys are joined into one string before comparing, so the same keys in
    // another order fail. An empty list expects a command without keys.
    QList<const char*> keys;
};

// Every command of the window's own tables, in the order the window registers them. Commands of
// features that are not built are listed too: a window registers a subsequence of these.
const QList<Row>& expectedCommands()
{
    // Rows must stay in registration order, because the table test requires the position found
    // here to rise from one window command to the next. The 47 rows from "tool.select" to
    // "edit.crop" must also stay together: row n after "tool.select" is compared with entry n of
    // the tool command table, so a row put in between shifts the ones after it.
    static const QList<Row> rows = {
        {"file.open", "Open…", {"std:Open"}},
        {"file.close", "Close tab", {"std:Close"}},
        {"file.quit", "Exit", {"Ctrl+Q"}},
        {"tab.next", "Next tab", {"Ctrl+Tab"}},
        {"tab.previous", "Previous tab", {"Ctrl+Shift+Tab"}},
        {"tab.home", "Home", {}},
        {"zoom.in", "Zoom in", {"Ctrl+=", "Ctrl++", "Ctrl+Num++"}},
        {"zoom.out", "Zoom out", {"Ctrl+-"}},
        {"zoom.fitPage", "Fit page", {"Ctrl+0"}},
        {"zoom.actual", "Actual size", {"Ctrl+1"}},
        {"zoom.fitWidth", "Fit width", {"Ctrl+2"}},
        {"zoom.automatic", "Automatic", {}},
        {"zoom.fitVisible", "Fit visible", {"Ctrl+3"}},
        {"zoom.fitHeight", "Fit height", {"Ctrl+Alt+H"}},
        {"view.rotateCw", "Rotate clockwise", {"Ctrl+]"}},
        {"view.rotateCcw", "Rotate counterclockwise", {"Ctrl+["}},
        {"view.singlePage", "Single page", {"Ctrl+Alt+1"}},
        {"view.singleScrolling", "Single page, scrolling", {"Ctrl+Alt+2"}},
        {"view.twoPages", "Two pages", {"Ctrl+Alt+3"}},
        {"view.twoScrolling", "Two pages, scrolling", {"Ctrl+Alt+4"}},
        {"view.cover", "Show cover page alone", {"Ctrl+Alt+C"}},
        {"nav.next", "Next page", {"Ctrl+PgDown"}},
        {"nav.previous", "Previous page", {"Ctrl+PgUp"}},
        {"nav.first", "First page", {"Ctrl+Shift+PgUp"}},
        {"nav.last", "Last page", {"Ctrl+Shift+PgDown"}},
        {"nav.goto", "Go to page…", {"Ctrl+Shift+N"}},
        {"nav.back", "Previous view", {"Alt+Left"}},
        {"nav.forward", "Next view", {"Alt+Right"}},
        {"view.readMode", "Read mode", {"Ctrl+Shift+M"}},
        {"view.fullScreen", "Full screen", {"Ctrl+L"}},
        {"view.leaveMode", "Leave read mode / full screen", {"Esc"}},
        {"view.toolsPanel", "All tools", {"Shift+F4"}},
        {"view.pagePanels", "Page panels", {"F4"}},
        {"edit.copy", "Copy", {"std:Copy"}},
        {"edit.selectAll", "Select all", {"std:SelectAll"}},
        {"edit.find", "Find…", {"std:Find"}},
        {"edit.findNext", "Find next", {"F3", "Ctrl+G"}},
        {"edit.findPrevious", "Find previous", {"Shift+F3", "Ctrl+Shift+G"}},
        {"tool.select", "Select text", {"V"}},
        {"tool.hand", "Hand", {"H"}},
        {"tool.marquee", "Marquee zoom", {"Z"}},
        {"tool.dynamic", "Dynamic zoom", {}},
        {"tool.loupe", "Loupe", {}},
        {"mark.note", "Sticky note", {"S"}},
        {"mark.highlight", "Highlight text", {"U"}},
        {"mark.underline", "Underline text", {}},
        {"mark.strikeout", "Strike through text", {}},
        {"mark.insertText", "Insert text", {"E"}},
        {"mark.replaceText", "Replace text", {}},
        {"mark.textBox", "Text box", {"X"}},
        {"mark.callout", "Callout", {}},
        {"mark.rectangle", "Rectangle", {"D"}},
        {"mark.oval", "Oval", {}},
        {"mark.line", "Line", {}},
        {"mark.arrow", "Arrow", {}},
        {"mark.polygon", "Polygon (double-click to finish)", {}},
        {"mark.cloud", "Cloud (double-click to finish)", {}},
        {"mark.pencil", "Pencil", {"N"}},
        {"mark.eraser", "Pencil eraser", {"Shift+N"}},
        {"mark.stamp", "Stamp", {"K"}},
        {"mark.attachFile", "Attach file", {}},
        {"fill.text", "Add text", {}},
        {"fill.check", "Check mark", {}},
        {"fill.cross", "Cross mark", {}},
        {"fill.dot", "Dot", {}},
        {"fill.circle", "Circle", {}},
        {"fill.line", "Line", {}},
        {"fill.signature", "Add signature", {}},
        {"fill.initials", "Add initials", {}},
        {"fill.date", "Today's date", {}},
        {"field.text", "Text field", {}},
        {"field.check", "Check box", {}},
        {"field.radio", "Radio button", {}},
        {"field.dropdown", "Dropdown", {}},
        {"field.list", "List box", {}},
        {"field.button", "Button", {}},
        {"field.signature", "Signature field", {}},
        {"field.date", "Date field", {}},
        {"field.image", "Image field", {}},
        {"field.barcode", "Barcode field", {}},
        {"sign.box", "Signature box", {}},
        {"link.edit", "Link", {}},
        {"edit.text", "Edit text", {}},
        {"edit.objects", "Edit images && objects", {}},
        {"edit.crop", "Crop pages", {}},
        {"fillsign.toolbar", "Fill & Sign", {}},
        {"forms.highlight", "Highlight fields", {}},
        {"forms.clear", "Clear form", {}},
        {"forms.flatten", "Flatten form…", {}},
        {"prepare.toolbar", "Prepare a form", {}},
        {"prepare.properties", "Field properties…", {}},
        {"prepare.duplicate", "Duplicate fields", {}},
        {"prepare.delete", "Delete fields", {}},
        {"prepare.tabOrder", "Tab order…", {}},
        {"prepare.autoDetect", "Find fields automatically", {}},
        {"prepare.align.left", "Align left", {}},
        {"prepare.align.right", "Align right", {}},
        {"prepare.align.top", "Align top", {}},
        {"prepare.align.bottom", "Align bottom", {}},
        {"prepare.align.hcenter", "Center horizontally", {}},
        {"prepare.align.vcenter", "Center vertically", {}},
        {"prepare.align.width", "Match width", {}},
        {"prepare.align.height", "Match height", {}},
        {"prepare.align.size", "Match width and height", {}},
        {"prepare.align.distH", "Distribute horizontally", {}},
        {"prepare.align.distV", "Distribute vertically", {}},
        {"edit.toolbar", "Edit a PDF", {}},
        {"bookmark.add", "New bookmark", {"Ctrl+B"}},
        {"bookmark.setDest", "Set bookmark destination", {}},
        {"bookmark.panel", "Bookmarks panel", {}},
        {"marks.header.add", "Add header && footer…", {}},
        {"marks.header.update", "Update header && footer…", {}},
        {"marks.header.remove", "Remove header && footer", {}},
        {"marks.watermark.add", "Add watermark…", {}},
        {"marks.watermark.update", "Update watermark…", {}},
        {"marks.watermark.remove", "Remove watermark", {}},
        {"marks.background.add", "Add background…", {}},
        {"marks.background.update", "Update background…", {}},
        {"marks.background.remove", "Remove background", {}},
        {"marks.bates.add", "Add bates numbering…", {}},
        {"marks.bates.update", "Update bates numbering…", {}},
        {"marks.bates.remove", "Remove bates numbering", {}},
        {"marks.bates.files", "Bates numbering on several files…", {}},
        {"sign.toolbar", "Sign with certificate", {}},
        {"sign.sign", "Digitally sign", {}},
        {"sign.certify", "Certify (visible signature)", {}},
        {"sign.certifyInvisible", "Certify (invisible signature)", {}},
        {"sign.validate", "Validate all signatures", {}},
        {"sign.digitalIds", "Digital IDs…", {}},
        {"sign.panel", "Signatures panel", {}},
        {"fill.changeSignature", "Change saved signature and initials…", {}},
        {"protect.toolbar", "Protect a PDF", {}},
        {"protect.password", "Encrypt with password…", {}},
        {"protect.certificate", "Encrypt with certificate…", {}},
        {"protect.remove", "Remove security", {}},
        {"protect.unlock", "Enter permissions password…", {}},
        {"protect.properties", "Security properties", {}},
        {"protect.sanitize", "Sanitize document…", {}},
        {"protect.hidden", "Remove hidden information…", {}},
        {"redact.toolbar", "Redact a PDF", {}},
        {"redact.mark", "Redact text && images", {}},
        {"redact.pages", "Redact pages…", {}},
        {"redact.find", "Find text && redact…", {}},
        {"redact.properties", "Properties…", {}},
        {"redact.apply", "Apply", {}},
        {"compare.files", "Compare files…", {}},
        {"measure.toolbar", "Measure", {}},
        {"measure.distance", "Distance", {}},
        {"measure.perimeter", "Perimeter", {}},
        {"measure.area", "Area", {}},
        {"measure.calibrate", "Calibrate…", {}},
        {"measure.scale", "Scale…", {}},
        {"measure.snap", "Snap to drawing", {}},
        {"obj.addImage", "Add image…", {}},
        {"obj.replace", "Replace image…", {}},
        {"obj.saveImage", "Save image as…", {}},
        {"obj.rotateCw", "Turn 90° clockwise", {}},
        {"obj.rotateCcw", "Turn 90° counterclockwise", {}},
        {"obj.flipH", "Flip horizontally", {}},
        {"obj.flipV", "Flip vertically", {}},
        {"obj.delete", "Delete selected objects", {}},
        {"obj.align.left", "Align left", {}},
        {"obj.align.hcenter", "Center horizontally", {}},
        {"obj.align.right", "Align right", {}},
        {"obj.align.top", "Align top", {}},
        {"obj.align.vcenter", "Center vertically", {}},
        {"obj.align.bottom", "Align bottom", {}},
        {"obj.align.distH", "Distribute horizontally", {}},
        {"obj.align.distV", "Distribute vertically", {}},
        {"pages.crop", "Crop pages…", {}},
        {"file.compress", "Compress a PDF…", {}},
        {"file.export", "Export a PDF as pictures…", {}},
        {"file.exportOffice", "Export to Word, Excel or PowerPoint…", {}},
        {"ocr.recognize", "Recognize text (OCR)…", {}},
        {"file.create", "Create a PDF…", {"Ctrl+N"}},
        {"file.createClipboard", "Create a PDF from the clipboard", {}},
        {"comment.toolbar", "Comment tools", {}},
        {"tool.cycleZoom", "Next zoom tool", {"Shift+Z"}},
        {"view.autoScroll", "Auto-scroll", {"Ctrl+Shift+H"}},
        {"view.split", "Split", {"Ctrl+Alt+S"}},
        {"file.print", "Print…", {"std:Print"}},
        {"file.properties", "Document properties…", {"Ctrl+D"}},
        {"view.attachments", "Attachments", {}},
        {"view.enableEditing", "Enable editing (leave Protected View)", {"Ctrl+Alt+E"}},
        {"edit.preferences", "Preferences…", {"Ctrl+K", "Ctrl+,"}},
        {"file.makeDefault", "Make Quillmar the default PDF app…", {}},
        {"file.pdfService", "“Open in Quillmar” in the Print dialog…", {}},
        {"read.activate", "Activate Read Aloud", {"Ctrl+Shift+Y"}},
        {"read.page", "Read this page only", {"Ctrl+Shift+V"}},
        {"read.toEnd", "Read to end of document", {"Ctrl+Shift+B"}},
        {"read.pause", "Pause / resume", {"Ctrl+Shift+C"}},
        {"read.stop", "Stop", {"Ctrl+Shift+E"}},
        {"file.save", "Save", {"std:Save"}},
        {"file.saveAs", "Save As…", {"Ctrl+Shift+S"}},
        {"edit.undo", "Undo", {"std:Undo"}},
        {"edit.redo", "Redo", {"Ctrl+Y", "Ctrl+Shift+Z"}},
        {"file.combine", "Combine files…", {}},
        {"pages.organize", "Organize pages", {"Ctrl+Alt+O"}},
        {"pages.rotateCw", "Rotate pages clockwise", {"Ctrl+Shift+R"}},
        {"pages.rotateCcw", "Rotate pages counterclockwise", {"Ctrl+Shift+L"}},
        {"pages.delete", "Delete pages…", {"Ctrl+Shift+D"}},
        {"pages.insertFile", "Insert pages from file…", {"Ctrl+Shift+I"}},
        {"pages.insertBlank", "Insert blank page", {}},
        {"pages.insertClipboard", "Insert page from clipboard", {}},
        {"pages.extract", "Extract pages…", {"Ctrl+Shift+X"}},
        {"pages.replace", "Replace pages…", {}},
        {"pages.split", "Split document…", {}},
        {"pages.labels", "Page labels…", {}},
        {"help.update", "Check for updates…", {}},
        {"help.legal", "Terms of Use and Privacy Policy", {}},
        {"view.nextPane", "Next pane", {"F6"}},
        {"view.previousPane", "Previous pane", {"Shift+F6"}},
        {"help.about", "About Quillmar", {}},
        {"menu.open", "Open menu", {}},
    };
    return rows;
}

// Joins the keys in Qt's portable spelling, which does not change with the interface language or
// the platform's key symbols. {F3, Ctrl+G} gives "F3, Ctrl+G" and an empty list gives an empty
// string. Actual and expected keys both pass through here, so equal text means equal keys in equal
// order.
QString keyText(const QList<QKeySequence>& keys)
{
    QStringList texts;
    for (const QKeySequence& key : keys)
        texts << key.toString(QKeySequence::PortableText);
    return texts.join(QStringLiteral(", "));
}

// Turns the keys of a row into the same text that keyText gives for an action. A "std:" name is
// looked up and replaced by the platform's bindings, and other strings are parsed as key
// sequences.
QString expectedKeys(const QList<const char*>& keys)
{
    // A "std:" name missing here would fall through to the parser as if it were an ordinary key,
    // so a new standard key in the rows needs an entry in this hash as well.
    static const QHash<QString, QKeySequence::StandardKey> standard = {
        {"std:Open", QKeySequence::Open},   {"std:Close", QKeySequence::Close}, {"std:Copy", QKeySequence::Copy},
        {"std:SelectAll", QKeySequence::SelectAll}, {"std:Find", QKeySequence::Find},
        {"std:Print", QKeySequence::Print}, {"std:Save", QKeySequence::Save}, {"std:Undo", QKeySequence::Undo},
    };
    QList<QKeySequence> sequences;
    for (const char* key : keys) {
        const QString text = QString::fromUtf8(key);
        // keyBindings returns a list, so one "std:" entry can add several sequences. The expected
        // text thus depends on the platform and desktop the test runs on, as the shortcuts of the
        // window do.
        if (standard.contains(text))
            sequences << QKeySequence::keyBindings(standard.value(text));
        else
            sequences << QKeySequence(text);
    }
    return keyText(sequences);
}

// Puts a command on one line, so that a failed comparison shows id, text and keys together. A
// command without keys keeps its last separator: "tab.home | Home | ".
QString line(const QString& id, const QString& text, const QString& keys)
{
    return id + QStringLiteral(" | ") + text + QStringLiteral(" | ") + keys;
}

// The commands of this window: those the window provides now, in registration order.
const QStringList& builtCommands()
{
    // Compared as a whole with the window's ids, so it has to hold exactly the registered
    // commands, in order. A new command needs an entry here and a row in expectedCommands at the
    // matching place.
    static const QStringList ids = {
        "file.open",      "file.close",       "file.quit",         "tab.next",          "tab.previous",
        "tab.home",       "zoom.in",          "zoom.out",          "zoom.fitPage",      "zoom.actual",
        "zoom.fitWidth",  "zoom.automatic",   "zoom.fitVisible",   "zoom.fitHeight",    "view.rotateCw",
        "view.rotateCcw", "view.singlePage",  "view.singleScrolling", "view.twoPages", "view.twoScrolling",
        "view.cover",     "nav.next",         "nav.previous",      "nav.first",         "nav.last",
        "nav.goto",       "nav.back",         "nav.forward",       "view.readMode",     "view.fullScreen",
        "view.leaveMode", "view.toolsPanel", "view.pagePanels", "edit.copy",        "edit.selectAll",    "edit.find",         "edit.findNext",
        "edit.findPrevious", "tool.select",   "tool.hand",         "tool.marquee",
        "tool.dynamic",   "tool.loupe",       "mark.note",         "mark.highlight",    "mark.underline",
        "mark.strikeout", "mark.insertText",  "mark.replaceText",  "mark.textBox",      "mark.callout",
        "mark.rectangle", "mark.oval",        "mark.line",         "mark.arrow",        "mark.polygon",
        "mark.cloud",     "mark.pencil",      "mark.eraser",       "mark.stamp",        "mark.attachFile",   "fill.text",
        "fill.check",     "fill.cross",       "fill.dot",          "fill.circle",       "fill.line",
        "fill.signature", "fill.initials",
        "fill.date",      "field.text",       "field.check",       "field.radio",       "field.dropdown",
        "field.list",     "field.button",     "field.signature",   "field.date",        "field.image",
        "field.barcode",  "sign.box",         "link.edit",         "edit.text",         "edit.objects",      "edit.crop",         "fillsign.toolbar", "forms.highlight",   "forms.clear",       "forms.flatten",
        "prepare.toolbar", "prepare.properties", "prepare.duplicate", "prepare.delete", "prepare.tabOrder",
        "prepare.autoDetect",
        "prepare.align.left", "prepare.align.right", "prepare.align.top", "prepare.align.bottom",
        "prepare.align.hcenter", "prepare.align.vcenter", "prepare.align.width", "prepare.align.height",
        "prepare.align.size", "prepare.align.distH", "prepare.align.distV",
        "edit.toolbar",
        "bookmark.add",   "bookmark.setDest", "bookmark.panel",
        "marks.header.add", "marks.header.update", "marks.header.remove", "marks.watermark.add",
        "marks.watermark.update", "marks.watermark.remove", "marks.background.add", "marks.background.update",
        "marks.background.remove", "marks.bates.add", "marks.bates.update", "marks.bates.remove",
        "marks.bates.files",
        "sign.toolbar",   "sign.sign",        "sign.certify",      "sign.certifyInvisible", "sign.validate",
        "sign.digitalIds", "sign.panel",      "fill.changeSignature",
        "protect.toolbar", "protect.password", "protect.certificate", "protect.remove", "protect.unlock",
        "protect.properties", "protect.sanitize", "protect.hidden", "redact.toolbar", "redact.mark", "redact.pages",
        "redact.find", "redact.properties", "redact.apply",
        "compare.files",  "measure.toolbar", "measure.distance", "measure.perimeter", "measure.area", "measure.calibrate",
        "measure.scale",  "measure.snap",
        "obj.addImage",   "obj.replace",      "obj.saveImage",
        "obj.rotateCw",   "obj.rotateCcw",    "obj.flipH",         "obj.flipV",         "obj.delete",
        "obj.align.left", "obj.align.hcenter", "obj.align.right",  "obj.align.top",     "obj.align.vcenter",
        "obj.align.bottom", "obj.align.distH", "obj.align.distV",  "pages.crop",
        "file.compress",  "file.export",      "file.exportOffice", "ocr.recognize",
        "file.create",    "file.createClipboard",
        "comment.toolbar",
        "tool.cycleZoom", "view.autoScroll",  "view.split",        "file.print",        "file.properties",
        "view.attachments", "view.enableEditing", "edit.preferences", "file.makeDefault", "file.pdfService",
        "read.activate",  "read.page",        "read.toEnd",        "read.pause",        "read.stop",
        "file.save",      "file.saveAs",      "edit.undo",         "edit.redo",         "file.combine",
        "pages.organize", "pages.rotateCw",   "pages.rotateCcw",   "pages.delete",      "pages.insertFile",
        "pages.insertBlank", "pages.insertClipboard", "pages.extract", "pages.replace", "pages.split",
        "pages.labels",   "help.update",      "help.legal",        "view.nextPane",
        "view.previousPane", "help.about",    "menu.open",
    };
    return ids;
}

// The table as the window holds it, one line per command, in the window's order (the order of
// its action list, which is the order of registration).
TEST_F(WindowCommands, TableMatchesTheCommandTables)
{
    // Compares in three passes: the ids as a list, then text, keys and relative order per command,
    // and last the find options and the tool table, which the window's action list does not cover.
    MainWindow& w = window();
    QStringList dump;
    QStringList order;
    // QWidget::actions() gives the actions in the order they were added, which makes this list a
    // record of the registration order.
    for (QAction* action : w.actions()) {
        const QString id = action->objectName();
        // The lookup by id must return this very action, not merely one with the same name. A
        // second action under a used id would be on the window but not be the one found.
        ASSERT_EQ(w.commandById(id), action) << id.toStdString();
        // Both lists get one entry per action, so order.at(i) and dump.at(i) speak of the same
        // command further down.
        order << id;
        dump << line(id, action->text(), keyText(action->shortcuts()));
    }
    // An EXPECT and not an ASSERT: when the lists differ, the pass below still runs and names the
    // commands that are wrong or out of place.
    EXPECT_EQ(order, builtCommands());

    // The hash finds a row by id but forgets its place, so the list beside it keeps the order of
    // the rows.
    QHash<QString, QString> expected;
    QStringList expectedOrder;
    for (const Row& row : expectedCommands()) {
        expected.insert(QString::fromLatin1(row.id),
                        line(QString::fromLatin1(row.id), QString::fromUtf8(row.text), expectedKeys(row.keys)));
        expectedOrder << QString::fromLatin1(row.id);
    }
    // One below the first valid index, so that a command at position 0 passes the strict
    // comparison.
    int last = -1;
    for (int i = 0; i < order.size(); ++i) {
        // Names the command in the message of a failed check, which would otherwise give just the
        // loop's source position.
        SCOPED_TRACE(order.at(i).toStdString());
        // An id without a row gives an empty expected string here, so a command the rows do not
        // know fails even before its order is checked.
        EXPECT_EQ(dump.at(i), expected.value(order.at(i)));
        // Positions must rise strictly but may skip rows: "tab.previous" at 4 may be followed by
        // "tab.home" at 5 or by something later. An id registered twice fails because its position
        // does not grow, and an unknown id fails because -1 is not greater than an earlier
        // position.
        const int at = int(expectedOrder.indexOf(order.at(i)));
        EXPECT_GT(at, last) << "registered out of order";
        last = at;
    }
    // Every command with its keys is on the window; the table holds besides only the find
    // options, which answer no key.
    EXPECT_EQ(w.commands.size(), order.size() + qsizetype(std::size(Commands::kFindOptions)));
    // The find options are reachable by id and from the Edit menu, but are not added to the
    // window, which is why they are missing from the dump above.
    for (const Commands::FindOption& option : Commands::kFindOptions) {
        SCOPED_TRACE(option.id);
        const QAction* action = w.commandById(QLatin1String(option.id));
        // Stops here on a missing option, since the checks below dereference the action.
        ASSERT_TRUE(action);
        EXPECT_FALSE(w.actions().contains(action));
        EXPECT_TRUE(action->isCheckable());
        // The table gives the state each option starts in, so a window that began with another
        // setting would fail here.
        EXPECT_EQ(action->isChecked(), option.checked);
        EXPECT_TRUE(action->shortcuts().isEmpty());
    }

    // Row n of the tool table is the command of tool n, registered or not yet.
    const int firstTool = int(expectedOrder.indexOf(QStringLiteral("tool.select")));
    // The loop below indexes with the literal 47, so a shorter table would be read past its end.
    // When a tool is added, this number, the loop bound and the rows have to change together.
    ASSERT_EQ(std::size(Commands::kToolCommands), 47u);
    for (int tool = 0; tool < 47; ++tool) {
        const Commands::ToolCommand& row = Commands::kToolCommands[tool];
        SCOPED_TRACE(row.id);
        // The offset is the tool number: tool 0 is "tool.select", and tool 5 is "mark.note", five
        // rows further down.
        EXPECT_EQ(expectedOrder.at(firstTool + tool), QLatin1String(row.id));
        // The texts are read as Latin-1 here and as UTF-8 for the expected line. The two agree
        // just for ASCII, which the texts of these 47 rows are; a tool text with "…" or an accent
        // would fail although both tables spell it alike.
        EXPECT_EQ(line(QString::fromLatin1(row.id), QString::fromLatin1(row.text), keyText(Commands::keys({row.shortcut}))),
                  expected.value(QString::fromLatin1(row.id)));
        // The window's own map from tool number to command id has to follow the same numbering, or
        // picking a tool would act on another tool's command.
        EXPECT_EQ(w.toolCommandIds.value(tool), QLatin1String(row.id));
    }
}

// The keys a person presses for a key sequence on a US keyboard, as X11 reports them: a
// character typed with Shift ("+", "_", "!") is that Shift and the key under it, so "Ctrl++" is
// pressed as Ctrl+Shift+= and is the same press as "Ctrl+Shift+=" (Qt then calls the shortcut
// ambiguous and neither fires). Keypad keys are keys of their own.
QString usPress(const QKeySequence& sequence)
{
    // The two strings run in parallel: the character at position i of the first is typed with
    // Shift on the key at position i of the second. "+" and "=" both stand at 12. Adding to one
    // string without the other pairs the wrong keys from there on.
    static const QString shifted = QStringLiteral("~!@#$%^&*()_+{}|:\"<>?");
    static const QString base = QStringLiteral("`1234567890-=[]\\;',./");
    QStringList presses;
    // A key sequence can be several presses one after the other, so the presses are converted
    // singly and joined again with commas.
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[i];
        Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        int key = int(combination.key());
        // Keys such as Escape or F4 have codes from 0x01000000 up, which do not fit a QChar, so
        // the search is limited to ASCII codes. Letters and digits are not in the string and give
        // -1, which leaves them as they are.
        const qsizetype at = key < 0x80 ? shifted.indexOf(QChar(key)) : -1;
        // A plus on the keypad needs no Shift, so "Ctrl+Num++" stays apart from "Ctrl+Shift+=".
        if (at >= 0 && !(modifiers & Qt::KeypadModifier)) {
            // For "Ctrl++" the key "+" is found at 12, Shift joins Ctrl and the key becomes "=",
            // so the result reads "Ctrl+Shift+=". When the sequence names Shift already, setting
            // the flag again changes nothing.
            modifiers |= Qt::ShiftModifier;
            key = base.at(at).unicode();
        }
        // Going back through QKeySequence gives one spelling for equal presses, which lets the
        // caller compare them as strings.
        presses << QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString(QKeySequence::PortableText);
    }
    return presses.join(QLatin1String(", "));
}

// Tries the helper on three known pairs first, because the search for clashes relies on it: a
// helper that mapped too little would hide a clash, and one that mapped too much would report a
// false one.
TEST_F(WindowCommands, NoTwoCommandsShareAKey)
{
    // Ctrl++ and Ctrl+Shift+= are different sequences to Qt but the same fingers on a US keyboard,
    // which a plain comparison of sequences would miss.
    EXPECT_EQ(usPress(QKeySequence(QStringLiteral("Ctrl++"))), usPress(QKeySequence(QStringLiteral("Ctrl+Shift+="))));
    EXPECT_NE(usPress(QKeySequence(QStringLiteral("Ctrl+Num++"))), usPress(QKeySequence(QStringLiteral("Ctrl+Shift+="))));
    EXPECT_NE(usPress(QKeySequence(QStringLiteral("Ctrl+-"))), usPress(QKeySequence(QStringLiteral("Ctrl+Shift+-"))));

    MainWindow& w = window();
    QHash<QString, QString> owner;
    // The search is recursive and goes beyond the command table, so an action inside a panel or
    // field of the window that has a shortcut is also compared with the commands.
    for (QAction* action : w.findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            const QString press = usPress(key);
            EXPECT_FALSE(owner.contains(press)) << key.toString().toStdString() << " (pressed as "
                                                << press.toStdString() << ") belongs to "
                                                << owner.value(press).toStdString() << " and "
                                                << action->objectName().toStdString();
            // A later owner replaces the earlier one, so when three actions share a press, the
            // third is reported against the second. An action that lists two keys with the same
            // press is reported against itself.
            owner.insert(press, action->objectName());
        }
    }
    // Without this the test would also pass when no action had a shortcut at all, because the loop
    // would have nothing to compare.
    EXPECT_FALSE(owner.isEmpty());
}

TEST_F(WindowCommands, MenusAndGlobalBarInTheirOrder)
{
    MainWindow& w = window();
    // In these strings a name with square brackets is a submenu, a dash is a separator and the
    // rest are action ids. The submenu strings are used for both the menu bar and the menu button,
    // so changing one changes what is expected of both menus.
    const QString edit = QStringLiteral(
        "Edit[edit.undo edit.redo - edit.copy edit.selectAll - edit.find edit.findNext edit.findPrevious - "
        "find.matchCase find.wholeWords find.highlightAll - edit.preferences]");
    // Stands as the last menu of the bar, but is followed by the quit command in the menu behind
    // the button.
    const QString help = QStringLiteral("Help[help.update help.legal help.about]");
    const QString pages = QStringLiteral("Pages[pages.organize - pages.rotateCw pages.rotateCcw pages.delete pages.insertFile "
        "pages.insertBlank pages.insertClipboard pages.extract pages.replace pages.split pages.labels]");
    // The view menu holds submenus as well as direct commands, so the brackets nest and their
    // places count as much as the ids.
    const QString view = QStringLiteral(
        "View[Zoom[zoom.in zoom.out zoom.automatic zoom.actual zoom.fitPage zoom.fitWidth zoom.fitVisible "
        "zoom.fitHeight] Tools[tool.select tool.hand - tool.marquee tool.dynamic tool.loupe tool.cycleZoom] Rotate view[view.rotateCw view.rotateCcw] "
        "Page navigation[nav.first nav.previous nav.next nav.last nav.goto - nav.back nav.forward] "
        "Page display[view.singlePage view.singleScrolling view.twoPages view.twoScrolling - view.cover - view.autoScroll] "
        "view.split - view.readMode view.fullScreen - view.toolsPanel view.pagePanels view.nextPane "
        "Read Aloud[read.activate read.page read.toEnd read.pause read.stop] view.attachments view.enableEditing]");
    const QString comment = QStringLiteral(
        "Comment[comment.toolbar - mark.note mark.highlight mark.underline mark.strikeout mark.insertText "
        "mark.replaceText mark.textBox mark.callout - mark.rectangle mark.oval mark.line mark.arrow mark.polygon "
        "mark.cloud mark.pencil mark.eraser mark.stamp mark.attachFile]");
    // The actual dump is streamed after the comparison so that a failure also prints it as plain
    // text that can be read and compared piece by piece.
    EXPECT_EQ(dump(w.menuBar()->actions()),
              QStringLiteral("File[file.open file.create file.createClipboard file.save file.saveAs file.combine file.compress file.export file.exportOffice ocr.recognize file.close - "
                             "compare.files measure.toolbar Protect[protect.password protect.certificate protect.remove protect.unlock protect.properties - redact.toolbar redact.find "
                             "redact.apply protect.sanitize protect.hidden] - "
                             "file.print file.properties - "
                             "file.makeDefault file.pdfService file.quit] ") + edit
                  + QLatin1Char(' ') + pages + QLatin1Char(' ') + view + QLatin1Char(' ') + comment + QLatin1Char(' ')
                  + help)
        << dump(w.menuBar()->actions()).toStdString();
    // The checks below dereference the button's menu, so the test stops when either is missing.
    ASSERT_TRUE(w.menuButton && w.menuButton->menu());
    // This menu is not the menu bar's content moved: the file commands stand at the top level
    // instead of under File, and "edit.preferences" appears twice, inside Edit and again near the
    // end.
    EXPECT_EQ(dump(w.menuButton->menu()->actions()), QStringLiteral("file.open file.create file.createClipboard file.save file.saveAs file.combine file.compress file.export file.exportOffice ocr.recognize file.close - ") + edit
                                                         + QLatin1Char(' ') + pages + QLatin1Char(' ') + view
                                                         + QLatin1Char(' ') + comment
                                                         + QStringLiteral(" compare.files measure.toolbar Protect[protect.password protect.certificate protect.remove "
                                                                          "protect.unlock protect.properties - redact.toolbar redact.find redact.apply protect.sanitize "
                                                                          "protect.hidden] - file.print file.properties - "
                                                                          "edit.preferences file.makeDefault file.pdfService - ") + help
                                                         + QStringLiteral(" file.quit"))
        << dump(w.menuButton->menu()->actions()).toStdString();

    // Describes the bar in words, because several of its entries are widgets without an id to
    // compare.
    QStringList bar;
    // Entries that match none of the tests below, such as a separator, add nothing to the list, so
    // the comparison does not notice them.
    for (QAction* action : w.globalBar->actions()) {
        QWidget* widget = w.globalBar->widgetForAction(action);
        // Tested first, by pointer, so that the button is recognised whatever name its action has.
        // Its visibility becomes part of the word, which is how the comparison below demands a
        // hidden button.
        if (widget == w.menuButton)
            bar << (action->isVisible() ? QStringLiteral("menu button") : QStringLiteral("hidden menu button"));
        else if (!action->objectName().isEmpty())
            bar << action->objectName();
        else if (widget == w.globalFind)
            bar << QStringLiteral("find field");
        else if (widget && widget->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding)
            bar << QStringLiteral("spacer");
    }
    // The spacer takes the free width, so the find field, print and open stand at the far end of
    // the bar.
    EXPECT_EQ(bar, QStringList({"hidden menu button", "tab.home", "view.toolsPanel", "spacer", "find field", "file.print",
                                 "file.open"}));
    EXPECT_EQ(w.globalFind->placeholderText(), QStringLiteral("Find text or tools"));
    EXPECT_EQ(w.globalFind->width(), 280);
    EXPECT_EQ(w.globalBar->objectName(), QStringLiteral("GlobalBar"));
    EXPECT_EQ(w.globalBar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(w.menuButton->text(), QStringLiteral("Menu"));
    // On macOS Qt moves actions into the application menu by their role. With explicit roles the
    // placing does not depend on Qt guessing from the action's text.
    EXPECT_EQ(w.commandById("file.quit")->menuRole(), QAction::QuitRole);
    EXPECT_EQ(w.commandById("help.about")->menuRole(), QAction::AboutRole);
    EXPECT_EQ(w.commandById("help.update")->menuRole(), QAction::ApplicationSpecificRole);
}

TEST_F(WindowCommands, MenuCommandOpensTheFullMenu)
{
    MainWindow& w = window();
    // The button behind the menu stays hidden throughout, so the menu has to open without a click
    // on it.
    w.commandById("menu.open")->trigger();
    // The popup may come up after trigger() has returned, so the event loop runs until it is the
    // active one or the wait times out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == w.menuButton->menu(); }));
    // The button is hidden; its menu is not disabled with it.
    EXPECT_TRUE(w.menuButton->menu()->isEnabled());
    // An open popup takes mouse and keyboard input for itself, so it is closed before the test
    // ends.
    w.menuButton->menu()->close();
    EXPECT_FALSE(w.menuButton->isVisible());
}

TEST_F(WindowCommands, WithoutADocumentTheDocumentCommandsDoNothing)
{
    MainWindow& w = window();
    // as_const keeps the range loop from detaching the list, which would copy it in a Qt container
    // that is shared.
    for (QAction* command : std::as_const(w.documentCommands)) {
        SCOPED_TRACE(command->objectName().toStdString());
        EXPECT_FALSE(command->isEnabled());
        // Triggered in spite of being disabled: the checks after the loop read the tabs and the
        // modes to see whether something acted without a document.
        command->trigger();
    }
    // The one tab is the home page, so no document command may have opened or closed a tab.
    EXPECT_EQ(w.tabs->count(), 1);
    EXPECT_FALSE(w.readMode || w.fullScreen);
    EXPECT_TRUE(w.commandById("file.open")->isEnabled());
    // Leaving a mode makes sense just while read mode or full screen is on, so this command is
    // disabled here although it is not about documents alone.
    EXPECT_FALSE(w.commandById("view.leaveMode")->isEnabled());
    // Undo and redo reach no stack on the home page.
    w.commandById("edit.undo")->trigger();
    // Nothing is read afterwards: the test is passed when both calls return without a stack to act
    // on.
    w.commandById("edit.redo")->trigger();
}

// Each case triggers commands on a fresh five-page document and checks the view.
TEST_F(WindowCommands, ViewCommandsWorkOnADocument)
{
    struct Case {
        const char* name;
        // Triggered from left to right. Several cases begin with a command that moves away from
        // the state under test, so that the last one has something to change.
        QList<const char*> ids;
        // Called once, after the last command. It gets the window as well as the view, since check
        // marks, tabs and modes belong to the window.
        std::function<bool(MainWindow&, DocumentView*)> holds;
    };
    // The cases start from page 0, single scrolling layout and fit width. Page numbers count from
    // 0, so "nav.next" twice gives 2 and "nav.last" gives 4 on five pages. Rotation counts
    // clockwise quarter turns: two forward and one back leave 1, and one back from 0 wraps to 3.
    const Case cases[] = {
        {"zoom in", {"zoom.actual", "zoom.in"}, [](MainWindow&, DocumentView* v) { return v->zoom() > 1.0; }},
        {"zoom out", {"zoom.actual", "zoom.out"}, [](MainWindow&, DocumentView* v) { return v->zoom() < 1.0; }},
        {"actual size", {"zoom.fitWidth", "zoom.actual"},
         [](MainWindow&, DocumentView* v) { return v->zoom() == 1.0 && v->fit() == DocumentView::FitNone; }},
        {"fit page", {"zoom.fitPage"}, [](MainWindow&, DocumentView* v) { return v->fit() == DocumentView::FitPage; }},
        {"fit width", {"zoom.fitWidth"}, [](MainWindow&, DocumentView* v) { return v->fit() == DocumentView::FitWidth; }},
        {"fit height", {"zoom.fitHeight"},
         [](MainWindow&, DocumentView* v) { return v->fit() == DocumentView::FitHeight; }},
        {"fit visible", {"zoom.fitVisible"},
         [](MainWindow&, DocumentView* v) { return v->fit() == DocumentView::FitVisible; }},
        {"automatic", {"zoom.fitWidth", "zoom.automatic"},
         [](MainWindow&, DocumentView* v) { return v->fit() == DocumentView::FitAutomatic; }},
        {"rotate", {"view.rotateCw", "view.rotateCw", "view.rotateCcw"},
         [](MainWindow&, DocumentView* v) { return v->rotation() == 1; }},
        {"rotate back", {"view.rotateCcw"}, [](MainWindow&, DocumentView* v) { return v->rotation() == 3; }},
        {"two pages",
         {"view.twoPages"},
         [](MainWindow& w, DocumentView* v) {
             // The setup sets single scrolling, so its check mark has to go when two pages gets
             // one. A mark left behind would show two layouts at once.
             return v->layout() == DocumentView::TwoPages && w.commandById("view.twoPages")->isChecked()
                 && !w.commandById("view.singleScrolling")->isChecked();
         }},
        {"single page", {"view.twoScrolling", "view.singlePage"},
         [](MainWindow& w, DocumentView* v) {
             // Going through another layout first makes sure that the check mark has to move and
             // was not simply there from the start.
             return v->layout() == DocumentView::SinglePage && w.commandById("view.singlePage")->isChecked();
         }},
        {"cover page", {"view.twoScrolling", "view.cover"},
         [](MainWindow& w, DocumentView* v) { return v->coverPage() && w.commandById("view.cover")->isChecked(); }},
        {"cover page off", {"view.cover", "view.cover"}, [](MainWindow&, DocumentView* v) { return !v->coverPage(); }},
        {"next page", {"nav.next", "nav.next"}, [](MainWindow&, DocumentView* v) { return v->currentPage() == 2; }},
        {"previous page", {"nav.last", "nav.previous"},
         [](MainWindow&, DocumentView* v) { return v->currentPage() == 3; }},
        {"last and first", {"nav.last", "nav.first"}, [](MainWindow&, DocumentView* v) { return v->currentPage() == 0; }},
        {"back",
         {"nav.last", "nav.back"},
         [](MainWindow& w, DocumentView* v) {
             // The jump from page 0 to page 4 leaves one step to go back to. After going back,
             // nothing lies behind and one step lies ahead, so back is disabled and forward
             // enabled. A history step recorded by the setup's layout or fit change would break
             // this.
             return v->currentPage() == 0 && !w.commandById("nav.back")->isEnabled()
                 && w.commandById("nav.forward")->isEnabled();
         }},
        {"forward", {"nav.last", "nav.back", "nav.forward"},
         [](MainWindow&, DocumentView* v) { return v->currentPage() == 4; }},
        {"select all", {"edit.selectAll"}, [](MainWindow&, DocumentView* v) { return v->hasSelection(); }},
        {"hand tool",
         {"tool.hand"},
         [](MainWindow& w, DocumentView* v) {
             // The tool is held twice, by the window and by the view. Both have to change, and the
             // check mark has to leave the select tool.
             return w.currentTool == DocumentView::Hand && v->tool() == DocumentView::Hand
                 && w.commandById("tool.hand")->isChecked() && !w.commandById("tool.select")->isChecked();
         }},
        {"select tool", {"tool.hand", "tool.select"},
         [](MainWindow& w, DocumentView* v) {
             // The hand is picked first, so that going back to select is a real change and not the
             // starting state.
             return w.currentTool == DocumentView::Select && v->tool() == DocumentView::Select
                 && w.commandById("tool.select")->isChecked();
         }},
        {"marquee zoom tool", {"tool.marquee"},
         [](MainWindow& w, DocumentView* v) {
             return v->tool() == DocumentView::MarqueeZoom && w.commandById("tool.marquee")->isChecked();
         }},
        {"dynamic zoom tool", {"tool.marquee", "tool.dynamic"},
         [](MainWindow& w, DocumentView* v) {
             // The zoom tools exclude one another: picking the dynamic one must take the mark from
             // the marquee picked just before.
             return v->tool() == DocumentView::DynamicZoom && w.commandById("tool.dynamic")->isChecked()
                 && !w.commandById("tool.marquee")->isChecked();
         }},
        {"zoom tools in turn", {"tool.hand", "tool.cycleZoom", "tool.cycleZoom", "tool.cycleZoom"},
         [](MainWindow& w, DocumentView* v) {
             // Three steps from the hand tool end on the loupe: cycling enters at the marquee when
             // no zoom tool is active, then goes on to dynamic zoom and the loupe.
             return w.currentTool == DocumentView::Loupe && v->tool() == DocumentView::Loupe
                 && w.commandById("tool.loupe")->isChecked();
         }},
        {"zoom tools wrap around", {"tool.loupe", "tool.cycleZoom"},
         [](MainWindow& w, DocumentView* v) {
             // The loupe is the last of the zoom tools, so one more step starts again at the
             // marquee and not at the hand.
             return w.currentTool == DocumentView::MarqueeZoom && v->tool() == DocumentView::MarqueeZoom;
         }},
        {"auto-scroll", {"view.autoScroll"},
         [](MainWindow& w, DocumentView* v) {
             return v->autoScrolling() && w.commandById("view.autoScroll")->isChecked();
         }},
        {"auto-scroll off", {"view.autoScroll", "view.autoScroll"},
         [](MainWindow& w, DocumentView* v) {
             // The command is a toggle, and the view's state and the check mark have to go back
             // together.
             return !v->autoScrolling() && !w.commandById("view.autoScroll")->isChecked();
         }},
        {"split",
         {"view.split"},
         [](MainWindow& w, DocumentView*) {
             // Splitting belongs to the tab and not to the view, so the view passed in is left
             // unnamed.
             return w.currentTab()->splitView && w.commandById("view.split")->isChecked();
         }},
        {"unsplit", {"view.split", "view.split"},
         [](MainWindow& w, DocumentView*) {
             // The second trigger has to undo the first, so the tab holds no split view any more
             // and the mark is gone.
             return !w.currentTab()->splitView && !w.commandById("view.split")->isChecked();
         }},
        {"organize",
         {"pages.organize"},
         [](MainWindow& w, DocumentView*) {
             // Organizing is a state of the tab as well. The check mark has to follow it, or the
             // menu would offer to enter a mode that is already on.
             return w.currentTab()->isOrganizing() && w.commandById("pages.organize")->isChecked();
         }},
        {"organize off", {"pages.organize", "pages.organize"},
         [](MainWindow& w, DocumentView*) { return !w.currentTab()->isOrganizing(); }},
        {"read mode",
         {"view.readMode"},
         [](MainWindow& w, DocumentView*) {
             // The global bar goes away in read mode, so the command that leaves the mode has to
             // be enabled at this point.
             return w.readMode && !w.globalBar->isVisible() && w.commandById("view.leaveMode")->isEnabled();
         }},
        {"full screen", {"view.fullScreen"},
         [](MainWindow& w, DocumentView* v) {
             // Full screen also changes the fit: the setup's fit width must have become fit page.
             return w.fullScreen && !w.globalBar->isVisible() && v->fit() == DocumentView::FitPage;
         }},
        {"leave the modes", {"view.readMode", "view.fullScreen", "view.leaveMode"},
         [](MainWindow& w, DocumentView*) {
             // Both modes are on when the one leave command runs, and it has to end both. The bar
             // returns, both check marks go, and the leave command disables itself again.
             return !w.readMode && !w.fullScreen && w.globalBar->isVisible()
                 && !w.commandById("view.readMode")->isChecked() && !w.commandById("view.fullScreen")->isChecked()
                 && !w.commandById("view.leaveMode")->isEnabled();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the window of the case before, so that window() makes a new one. Tools, modes and
        // check marks would otherwise carry over into the next case. References taken from the old
        // window must not be used past this point, which is why w is fetched inside the loop.
        made.reset();
        MainWindow& w = window();
        ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("five.pdf"), Fixture::numberedPages(5))));
        DocumentView* view = w.currentView();
        // Sets layout and fit explicitly, so that the cases do not depend on the defaults a new
        // view starts with.
        view->setLayout(DocumentView::SingleScrolling);
        view->setFit(DocumentView::FitWidth);
        for (const char* id : c.ids) {
            QAction* command = w.commandById(QLatin1String(id));
            // Stops at an id the window does not know, with the id in the message, before the
            // pointer is used.
            ASSERT_TRUE(command) << id;
            command->trigger();
        }
        // The current view is asked for again, because a command may have changed which view is
        // current since the setup.
        EXPECT_TRUE(c.holds(w, w.currentView()));
    }
}

TEST_F(WindowCommands, CopyPutsTheSelectedTextOnTheClipboard)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("two.pdf"), Fixture::numberedPages(2))));
    // The clipboard is shared with whatever ran before. Text left there that contains a "2" would
    // let the test pass without a copy.
    QApplication::clipboard()->clear();
    w.commandById("edit.selectAll")->trigger();
    w.commandById("edit.copy")->trigger();
    // The text may arrive after trigger() has returned, so the event loop runs until it is there
    // or the wait times out.
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::clipboard()->text().contains(QLatin1String("2")); }));
}

TEST_F(WindowCommands, GoToPageAsksForThePage)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("five.pdf"), Fixture::numberedPages(5))));
    // Queued before the trigger, because the dialog runs its own event loop inside the command and
    // trigger() does not return until it is closed.
    answerNextModal([](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        // In a lambda this leaves just the lambda, not the test. It guards the use of the pointer
        // when another kind of dialog comes up.
        ASSERT_TRUE(input);
        input->setTextValue(QStringLiteral("4"));
        input->accept();
    });
    w.commandById("nav.goto")->trigger();
    // The dialog counts pages from 1 and the view from 0, so the "4" typed above is index 3.
    EXPECT_EQ(w.currentView()->currentPage(), 3);
}

TEST_F(WindowCommands, TabCommandsCycleThroughTheTabs)
{
    MainWindow& w = window();
    // With the home page as the single tab, next and previous both wrap round to index 0 and must
    // not give an invalid index.
    w.commandById("tab.next")->trigger();
    EXPECT_EQ(w.tabs->currentIndex(), 0);
    w.commandById("tab.previous")->trigger();
    EXPECT_EQ(w.tabs->currentIndex(), 0);

    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(1))));
    // Home is 0, a.pdf is 1 and b.pdf is 2, and opening a file makes its tab the current one. The
    // steps below start from here.
    EXPECT_EQ(w.tabs->currentIndex(), 2);
    // The steps build on one another, so their order matters. From 2, next wraps to 0, then gives
    // 1; previous gives 0, then wraps to 2; home goes to 0 from there.
    const struct {
        const char* id;
        int index;
    } steps[] = {{"tab.next", 0}, {"tab.next", 1}, {"tab.previous", 0}, {"tab.previous", 2}, {"tab.home", 0}};
    for (const auto& step : steps) {
        w.commandById(QLatin1String(step.id))->trigger();
        EXPECT_EQ(w.tabs->currentIndex(), step.index) << step.id;
    }
}

TEST_F(WindowCommands, CloseTabClosesTheCurrentDocumentOnly)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(1))));
    // The document opened last is current, so b.pdf is the one that goes and a.pdf becomes
    // current.
    w.commandById("file.close")->trigger();
    // An ASSERT, since the next check needs a current document tab and would otherwise dereference
    // nothing.
    ASSERT_EQ(w.tabs->count(), 2);
    EXPECT_EQ(w.currentTab()->title(), QStringLiteral("a.pdf"));

    // A modified document is asked about first; in test mode the question keeps it open.
    w.currentTab()->undoStack->push(new QUndoCommand(QStringLiteral("Rotate 1 page")));
    // The bare command pushed above does nothing itself, but it moves the undo stack off its clean
    // index, which marks the document as modified. Capturing has to start before the trigger,
    // because the note is written to standard output while the command runs.
    testing::internal::CaptureStdout();
    w.commandById("file.close")->trigger();
    // GetCapturedStdout also ends the capture, so later output goes to the console again.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NOTE<<Unsaved changes in a.pdf"), std::string::npos);
    EXPECT_EQ(w.tabs->count(), 2);

    // Index 0 is the home page. Closing it has no effect, so home and a.pdf both remain.
    w.tabs->setCurrentIndex(0);
    w.commandById("file.close")->trigger();
    EXPECT_EQ(w.tabs->count(), 2);
}

// Quitting used to end the application directly, past the unsaved-changes question of each tab.
TEST_F(WindowCommands, QuitAsksEveryTabFirst)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(1))));
    // Index 1 is a.pdf, behind the home page, while b.pdf is the current tab. The modified
    // document is therefore in the background, and a quit that asked just the current tab would
    // miss it.
    auto* first = qobject_cast<DocumentTab*>(w.tabs->widget(1));
    first->undoStack->push(new QUndoCommand(QStringLiteral("Rotate 1 page")));

    testing::internal::CaptureStdout();
    w.commandById("file.quit")->trigger();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NOTE<<Unsaved changes in a.pdf"), std::string::npos);
    // The question stops the whole quit: the window stays, and home, a.pdf and b.pdf are still
    // open. The unmodified b.pdf must not have been closed on the way.
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.tabs->count(), 3);

    // Marks the present index as the saved state, so the same document counts as unmodified and
    // the second quit goes through.
    first->undoStack->setClean();
    w.commandById("file.quit")->trigger();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(WindowCommands, UndoAndRedoGoThroughTheTabsStack)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))));
    QUndoStack* stack = w.currentTab()->undoStack;
    // push() takes ownership of the command and runs it at once, so the index is 1 afterwards. The
    // command has no effect of its own, which leaves the index as the one sign of undo and redo.
    stack->push(new QUndoCommand(QStringLiteral("Rotate 1 page")));
    w.commandById("edit.undo")->trigger();
    EXPECT_EQ(stack->index(), 0);
    w.commandById("edit.redo")->trigger();
    EXPECT_EQ(stack->index(), 1);
}

TEST_F(WindowCommands, EnableEditingLeavesProtectedView)
{
    MainWindow& w = window();
    // Opened through the engine and not through openFile, so that the test can pass the flag for
    // Protected View when it adds the tab.
    const DocInfo info = w.engine->open(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1)), QByteArray());
    // An id of 0 stands for a document that did not open, and a tab for it would make the checks
    // below meaningless.
    ASSERT_NE(info.id, 0);
    DocumentTab* tab = w.addDocumentTab(info, true);
    // The command follows the current tab, so the new tab is made current before its enabled state
    // is read.
    w.tabs->setCurrentWidget(tab);
    QAction* enable = w.commandById("view.enableEditing");
    EXPECT_TRUE(enable->isEnabled());
    enable->trigger();
    EXPECT_FALSE(tab->protectedView);
    // There is nothing left to enable, so the command has to disable itself once the tab has left
    // Protected View.
    EXPECT_FALSE(enable->isEnabled());
}

TEST_F(WindowCommands, PaneCommandsMoveTheFocus)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1))));
    w.activateWindow();
    // Qt reports a focus widget just for the active window. Without this wait focusWidget() could
    // be null, and the test would depend on the speed of the window system.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The panes: the all-tools panel, the tab, the side rail's panel. From outside every pane to
    // the second one, the tab; then the rail, round to the all-tools panel, and back.
    w.pageBox->setFocus();
    w.commandById("view.nextPane")->trigger();
    QWidget* rail = w.rightRail->stack->currentWidget();
    // isAncestorOf is false for the widget itself, so both forms are checked: the focus on a child
    // of the pane or on the pane.
    EXPECT_TRUE(w.currentTab()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == w.currentTab());
    w.commandById("view.nextPane")->trigger();
    EXPECT_TRUE(rail->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == rail);
    // The rail is the last pane, so next wraps round to the first one.
    w.commandById("view.nextPane")->trigger();
    // The cast makes both sides plain widget pointers, which the comparison needs. Here the focus
    // has to be on the panel itself, not on a child.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(w.toolsPanel));
    // Previous wraps in the other direction, from the first pane back to the rail.
    w.commandById("view.previousPane")->trigger();
    EXPECT_TRUE(rail->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == rail);
}

// The keys answer wherever the focus is in the window.
TEST_F(WindowCommands, KeysReachTheCommands)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(3))));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Starts in a page number box, a widget that takes typed input, to show that the shortcut gets
    // through from there as well.
    w.pageBox->setFocus();
    QTest::keyClick(w.pageBox, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(w.readMode);
    // Read mode may hide the widget that had the focus, so the next keys go to whatever holds it
    // now. Escape is the key of "view.leaveMode".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(w.readMode);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    // The document was tab 1 of two, so Ctrl+Tab wraps round to the home page at 0.
    EXPECT_EQ(w.tabs->currentIndex(), 0);
}

// One-letter tool keys belong to the page view (and the window): typed in a list, a tree or a
// read-only combo box they are that widget's keys and the tool stays.
TEST_F(WindowCommands, LetterKeysPickToolsOnlyFromThePageView)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(3))));
    auto* combo = new QComboBox;
    // "victor" and "hotel" begin with the letters of the select and hand tools, so the same key
    // press has a meaning for the widget and for the window.
    combo->addItems({QStringLiteral("alpha"), QStringLiteral("victor"), QStringLiteral("hotel")});
    auto* tree = new QTreeWidget;
    for (const char* name : {"alpha", "victor", "hotel"})
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList(QString::fromLatin1(name))));
    // Adding the widgets to the status bar makes them children of the window. They can take the
    // focus there, and they are deleted along with it.
    w.statusBar()->addWidget(combo);
    w.statusBar()->addWidget(tree);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    DocumentView* view = w.currentTab()->activeView;

    // The rows run in this order on one window, and the expected tool carries over: "v in the
    // combo box" expects the hand because the row before it picked the hand in the page view.
    const struct {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int toolAfter;
    } cases[] = {
        {"h in a read-only combo box", combo, Qt::Key_H, Qt::NoModifier, DocumentView::Select},
        {"v in a tree", tree, Qt::Key_V, Qt::NoModifier, DocumentView::Select},
        {"shift+z in a tree", tree, Qt::Key_Z, Qt::ShiftModifier, DocumentView::Select},
        {"h in the page view", view, Qt::Key_H, Qt::NoModifier, DocumentView::Hand},
        {"v in the combo box", combo, Qt::Key_V, Qt::NoModifier, DocumentView::Hand},
        {"v in the page view", view, Qt::Key_V, Qt::NoModifier, DocumentView::Select},
        {"z with the window focused", &w, Qt::Key_Z, Qt::NoModifier, DocumentView::MarqueeZoom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the window itself the focus is taken away from the child that has it, so that no
        // widget inside can claim the key. The key is then sent to the window.
        if (c.focus == &w) {
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
        } else {
            c.focus->setFocus();
        }
        QTest::keyClick(c.focus, c.key, c.modifiers);
        EXPECT_EQ(w.currentTool, c.toolAfter);
        // The view's tool is checked beside the window's, since a key that reached just one of
        // them would leave the two apart.
        EXPECT_EQ(view->tool(), c.toolAfter);
    }
    // The widgets had the letters: the combo box went to an item typed (its search joins quick
    // keys), the tree to its "v" item.
    EXPECT_NE(combo->currentText(), QStringLiteral("alpha"));
    // The "v" found "victor". The Shift+Z sent to the tree afterwards matches none of its three
    // items, so the current item stays. The conditional turns a missing current item into a plain
    // failure.
    EXPECT_EQ(tree->currentItem() ? tree->currentItem()->text(0) : QString(), QStringLiteral("victor"));
}

TEST_F(WindowCommands, IconsFollowTheTheme)
{
    MainWindow& w = window();
    for (QAction* action : w.actions()) {
        // Not each command has an icon; those without an entry in the icon table are skipped here.
        if (Icons::commandIcons().contains(action->objectName())) {
            EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
        }
    }
    EXPECT_FALSE(w.menuButton->icon().isNull());
    EXPECT_FALSE(w.homePage->openButton->icon().isNull());

    // Draws the home command's icon at 48 by 48 and returns its darkest opaque pixel, which stands
    // for the colour of the strokes. It reads the icon anew on each call, so it shows the theme in
    // force at that moment.
    auto stroke = [&] {
        const QImage image = w.commandById("tab.home")->icon().pixmap(48, 48).toImage();
        // Starting from white means an icon without opaque pixels returns white. That would pass
        // the check for the dark theme but fail the one for the light theme.
        QColor darkest(Qt::white);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Half-transparent pixels at the edges of a stroke are left out, because their
                // colour is not a reliable sign of the stroke's own.
                if (c.alpha() == 255 && c.lightness() < darkest.lightness())
                    darkest = c;
            }
        }
        return darkest;
    };
    writeSetting(Settings::kTheme, QStringLiteral("dark"));
    // Writing the setting alone is not enough for this test: the window takes over the theme when
    // the preferences are applied, and the icon is read after that.
    w.applyPreferences();
    const QColor dark = stroke();
    writeSetting(Settings::kTheme, QStringLiteral("light"));
    w.applyPreferences();
    const QColor light = stroke();
    // Lightness runs from 0 to 255. On the dark theme even the darkest stroke pixel has to be
    // light, and on the light theme it has to be dark, so an icon that kept its colour fails one
    // of the two.
    EXPECT_GT(dark.lightness(), 180);
    EXPECT_LT(light.lightness(), 90);
}

TEST_F(WindowCommands, HomePageOpensFiles)
{
    MainWindow& w = window();
    const QString path = writePdf(QStringLiteral("recent.pdf"), Fixture::numberedPages(2));
    // Giving the list as parent adds the item to it and hands over ownership.
    auto* item = new QListWidgetItem(QStringLiteral("recent.pdf"), w.homePage->recentList);
    // The path is stored beside the shown name, and the home page has to open the file from it:
    // "recent.pdf" alone does not say where the file is.
    item->setData(Qt::UserRole, path);
    // Emits the signal an activation would send, so the test does not need to place a click on the
    // row.
    emit w.homePage->recentList->itemActivated(item);
    ASSERT_TRUE(w.currentTab());
    EXPECT_EQ(w.currentTab()->title(), QStringLiteral("recent.pdf"));
}

// The entry's Icon value, read from the desktop entry the program wrote.
QString entryIcon(const TempXdgHome& home)
{
    QFile file(home.dataHome() + QStringLiteral("/applications/quillmar.desktop"));
    // No entry written yet gives an empty string, the same result as an entry without an Icon
    // line.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The prefix is 5 bytes long, so mid(5) leaves the value: "Icon=/x/y.png" gives
        // "/x/y.png". The first such line is taken.
        if (line.startsWith("Icon="))
            return QString::fromUtf8(line.mid(5));
    }
    return QString();
}

// Other programs' print dialogs have no PDF menu here: the command says so and writes nothing, as
// a note in a test run and in a warning box otherwise.
TEST_F(WindowCommands, PrintDialogEntryAnswersThatItIsNotAvailable)
{
    MainWindow& w = window();
    QAction* command = w.commandById(QStringLiteral("file.pdfService"));
    ASSERT_TRUE(command);
    const QString answer = QStringLiteral("The Print dialog's PDF menu entry is not available in the Linux version yet.");
    // Triggered outside an interactive scope, so the answer goes to the status bar and no box
    // comes up that would wait for a click.
    command->trigger();
    EXPECT_EQ(w.statusBar()->currentMessage(), answer);

    QString text;
    QString title;
    {
        // The braces limit the interactive mode to this one command. The box has been answered,
        // and text and title are filled in, by the time the scope ends.
        InteractiveScope interactive;
        // Has to come before the trigger, because the box blocks until it is answered. It presses
        // Ok and stores what the box said.
        answerNextBox(QMessageBox::Ok, &text, &title);
        command->trigger();
    }
    EXPECT_EQ(title, QStringLiteral("Print dialog"));
    EXPECT_EQ(text, answer);
    // After both runs the platform must still report no service, so the command did nothing beyond
    // giving its answer.
    EXPECT_FALSE(Platform::pdfServiceInstalled());
}

TEST_F(WindowCommands, DefaultAppOfferShowsUntilTheProgramIsTheDefault)
{
    // Made before window(), so that the check the window starts on its own looks at this empty
    // home and not at the user's.
    TempXdgHome home;
    ASSERT_TRUE(home.isValid());
    MainWindow& w = window();
    // The offer shows once the check, which runs off the GUI thread, has answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.homePage->banner->isHidden(); }, 20000));

    // A test run only says what it would have done.
    w.homePage->makeDefaultButton->click();
    // The status text is the same on Linux although it speaks of a registry, so the comparison is
    // with that exact wording.
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("(test run: the registry is not changed)"));
    EXPECT_FALSE(w.homePage->banner->isHidden());
    // The entry file must not exist yet. It is the trace that a real change leaves, and the icon
    // check at the end reads it.
    EXPECT_FALSE(QFileInfo::exists(home.dataHome() + QStringLiteral("/applications/quillmar.desktop")));

    QString text;
    QString title;
    {
        InteractiveScope interactive;
        answerNextBox(QMessageBox::Ok, &text, &title);
        // The same request as the button's, this time in interactive mode, so it really writes to
        // the temporary home and answers in a box.
        w.commandById("file.makeDefault")->trigger();
    }
    EXPECT_EQ(title, QStringLiteral("Default PDF app"));
    EXPECT_EQ(text, QStringLiteral("Quillmar now opens PDF files."));
    // The check runs off the GUI thread and answers a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.homePage->banner->isHidden(); }, 20000));
    EXPECT_TRUE(Platform::isDefaultPdfApp());
    w.applyPreferences();
    // Applying the preferences must not bring the offer back. The pause gives a check that it
    // might start time to answer; reading the banner at once could miss it.
    QTest::qWait(300);
    EXPECT_TRUE(w.homePage->banner->isHidden());
    // The Icon value has to be a path that loads as an image. An empty or unreadable value gives a
    // null image, whose size differs from 256 by 256.
    const QImage icon(entryIcon(home));
    EXPECT_EQ(icon.size(), QSize(256, 256));
}

// A document opened as the window starts keeps the home page out of sight: the check, which runs
// a program, waits until the home page shows.
TEST_F(WindowCommands, DefaultAppCheckWaitsForTheHomePage)
{
    TempXdgHome home;
    ASSERT_TRUE(home.isValid());
    const QString path = writePdf(QStringLiteral("started.pdf"), Fixture::numberedPages(2));
    // Uses a window of its own, with the file written beforehand, so that openFile follows show()
    // directly, as when the program is started with a document.
    MainWindow w;
    w.show();
    ASSERT_TRUE(w.openFile(path));
    // Waits for something that must not happen: a check that started in spite of the hidden home
    // page gets 1.5 seconds to show the banner. A shorter wait makes the test weaker, not wrong.
    QTest::qWait(1500);
    EXPECT_TRUE(w.homePage->banner->isHidden());
    // Showing the home page is what lets the check run. It answers from another thread, hence the
    // long limit for the wait.
    w.tabs->setCurrentWidget(w.homePage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.homePage->banner->isHidden(); }, 20000));
}

TEST_F(WindowCommands, RefusedDefaultAppIsExplained)
{
    TempXdgHome home;
    ASSERT_TRUE(home.isValid());
    // The applications folder cannot be made under a plain file.
    const QString plainFile = home.configHome() + QStringLiteral("/plain-file");
    QFile blocker(plainFile);
    // Opening for writing creates the file, and no content is needed: it just has to be a file
    // where a folder would have to be.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The data folder now lies below a plain file, so creating it has to fail whatever rights the
    // user has. It is set before the window is made, so the window's own check sees the same
    // place.
    qputenv("XDG_DATA_HOME", QFile::encodeName(plainFile + QStringLiteral("/data")));
    MainWindow& w = window();

    QString text;
    QString title;
    {
        InteractiveScope interactive;
        answerNextBox(QMessageBox::Ok, &text, &title);
        w.homePage->makeDefaultButton->click();
    }
    EXPECT_EQ(title, QStringLiteral("Default PDF app"));
    // Just the beginning is compared, because what follows the bracket is the reason for the
    // refusal and is not fixed here.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Linux did not accept the change ("))) << text.toStdString();
    // The change was refused, so the program is still not the default and the offer has to be on
    // show.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.homePage->banner->isHidden(); }, 20000));
}

// The rail starts on its Pages place; read mode hides it and leaving brings it back.
TEST_F(WindowCommands, RailStartsOnPagesAndReadModeHidesIt)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.rightRail);
    EXPECT_TRUE(w.rightRail->isVisible());
    // The rail gives its panel as a plain number, so the enum value is cast for the comparison.
    EXPECT_EQ(w.rightRail->currentPanel(), int(SideRail::Pages));
    ASSERT_TRUE(w.commandById("view.pagePanels"));
    EXPECT_TRUE(w.commandById("view.pagePanels")->isChecked());
    // Calls the window directly and not the command, so this checks the mode itself and not the
    // way to it.
    w.setReadMode(true);
    EXPECT_FALSE(w.rightRail->isVisible());
    w.setReadMode(false);
    EXPECT_TRUE(w.rightRail->isVisible());
}

} // namespace

// Auto-scroll stopped from the view's own keys unchecks the command too.
TEST_F(WindowCommands, AutoScrollCommandFollowsTheView)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("five.pdf"), Fixture::numberedPages(5))));
    QAction* command = w.commandById("view.autoScroll");
    command->trigger();
    // If auto-scroll had not started, the checks for its end below would pass without proving
    // anything.
    ASSERT_TRUE(command->isChecked());
    // Escape is also the key of "view.leaveMode", but that command is disabled outside read mode
    // and full screen, so the press is left for the view.
    QTest::keyClick(w.currentView(), Qt::Key_Escape);
    EXPECT_FALSE(w.currentView()->autoScrolling());
    EXPECT_FALSE(command->isChecked());
}

// The loupe tool shows the magnifier on the pressed point and the view outlines what it shows.
TEST_F(WindowCommands, LoupeToolShowsTheMagnifier)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("five.pdf"), Fixture::numberedPages(5))));
    w.commandById("tool.loupe")->trigger();
    DocumentView* view = w.currentView();
    // Makes page 0 the visible one, so that the point worked out from its rectangle lies inside
    // the viewport.
    view->goToPage(0);
    // A point 120 to the right and 100 below the corner of the page, in content coordinates. It is
    // kept in that form because the outline is compared with it later.
    const QPointF content = view->pageRects().at(0).topLeft() + QPointF(120, 100);
    // Mouse events use viewport coordinates, so the view's offset is added before rounding to
    // whole pixels.
    const QPoint press = (content + view->originOffset()).toPoint();
    // The click goes to the viewport, the child widget through which a scroll area receives its
    // mouse events.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    // The tool alone does not promise a loupe window, so its existence is asserted before the
    // pointer is used.
    ASSERT_TRUE(w.loupe);
    EXPECT_TRUE(w.loupe->isVisible());
    EXPECT_EQ(w.loupe->page(), 0);
    // The outline must lie round the pressed point, which ties the click, the conversion of
    // coordinates and the area shown together.
    EXPECT_TRUE(view->loupeContentRect().contains(content));

    w.loupe->close();
    // The outline belongs to the view and the magnifier is a window of its own, so closing it has
    // to be passed on to the view.
    EXPECT_TRUE(view->loupeContentRect().isEmpty());

    // Closing the document closes the magnifier that shows it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    // Shows that the tool still works after its window was closed, and sets up the last check,
    // which needs a visible magnifier.
    ASSERT_TRUE(w.loupe->isVisible());
    w.commandById("file.close")->trigger();
    // Read through the window's own pointer after the document has gone, so the magnifier has to
    // be closed with the document but still exist.
    EXPECT_FALSE(w.loupe->isVisible());
}
