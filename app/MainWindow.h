#pragma once

#include "AnnotBuilder.h"
#include "DocInfo.h"
#include "DocumentView.h"
#include "PdfEngine.h"
#include "SummaryOptions.h"

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AllToolsPanel;
class AttachmentsPanel;
class BookmarkPanel;
class CommentsPanel;
class DocumentTab;
class DocumentView;
class FindBar;
class HomePage;
class LayersPanel;
class LoupeWindow;
class OfficeJob;
class PaneFocusFrame;
class PreferencesDialog;
class OcrJob;
class CreateJob;
class JobStrip;
namespace CreatePdf {
struct Options;
}
class QuickBar;
struct CropOptions;
class ReadAloud;
class SideRail;
class SignaturesPanel;
struct SignatureCache;
namespace SignUi { struct Status; }
namespace RedactSearch { struct Hit; }
namespace Update { class Checker; struct Release; }
class ThumbnailPanel;
class QAction;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QIcon;
class QMenu;
class QStackedWidget;
class QTabWidget;
class QTemporaryDir;
class QTimer;
class QToolBar;
class QToolButton;

// A part of an owner that is built when it is first asked for. Reading it (as a pointer, through
// ->, or as a condition) builds it by calling the owner's `build`, which stores the part here and
// may build others with it; built() reads it without building, for code that only looks at what
// exists. A copy reads the owner's own member, so the part is never built twice.
template <class Owner, class T>
class BuiltOnFirstUse {
public:
    using Build = void (Owner::*)();
    BuiltOnFirstUse(Owner* owner, BuiltOnFirstUse Owner::*self, Build build)
        : m_owner(owner)
        , m_self(self)
        , m_build(build)
    {
    }

    // Stores the part; only its builder does this.
    BuiltOnFirstUse& operator=(T* part)
    {
        m_part = part;
        return *this;
    }

    T* get() const
    {
        if (!m_part) {
            const BuiltOnFirstUse& own = m_owner->*m_self;
            if (!own.m_part)
                (m_owner->*m_build)();
            m_part = own.m_part;
        }
        return m_part;
    }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }
    T* built() const { return m_part; }

private:
    Owner* m_owner;
    BuiltOnFirstUse Owner::*m_self;
    Build m_build;
    mutable T* m_part = nullptr;
};

// The program's one window: the home page and one DocumentTab per open document in a tab widget,
// with the status controls below.
//
// The class is implemented across the window's areas: this folder holds the frame (MainWindow.cpp:
// construction, status controls, preferences, command states, closing and teardown), the tab and
// view services (MainWindow_tabs.cpp), opening files and the default PDF application
// (MainWindow_open.cpp), the home page
// (MainWindow_home.cpp), the command table (MainWindow_commands.cpp), the menus, global bar,
// side rail and icons (MainWindow_menus.cpp), the printed-document channel
// (MainWindow_printed.cpp) and the terms notice (MainWindow_help.cpp); each ui/<area> folder
// holds its own MainWindow_<area>.cpp, and testdriver/ the scripted runs. The frame calls the
// areas in a fixed order from a few places, each marked where it happens: the command groups and mode bars while the window is
// built (the mode bars the first window does not show when they are first read), the view wirings in connectView, and the side panels in showDocumentInPanels. An area that is not built has no entry there, so its commands,
// bars and panels simply do not exist.
//
// GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The window of scripted runs and of the tests, which look the Comment and Edit a PDF bars up by
    // name: those two are built with the window, and so is every side panel.
    explicit MainWindow(QWidget* parent = nullptr);
    // The window of a person's start, with an engine made beforehand, which may be opening the
    // first file already (PdfEngine::openAhead); the window owns it from here on. Every mode bar,
    // the Comment and Edit a PDF bars too, and the Attachments, Comments and Layers panels are
    // built when first read (a panel also when its place is first shown), and the home page's
    // contents once the window was first painted, so the first page shows sooner.
    explicit MainWindow(std::unique_ptr<PdfEngine> startedEngine, QWidget* parent = nullptr);
    ~MainWindow() override;
    // The recent list and the last pages read key files by this form of their path.
    static QString storedPath(const QString& path);

    // --- Window services ----------------------------------------------------------------------

    // The current document tab; null while the home page shows.
    DocumentTab* currentTab() const;
    // The current tab's active view; null without a current tab.
    DocumentView* currentView() const;
    // Every view of every document tab, in tab order, each tab's main view before its split view.
    QList<DocumentView*> allViews() const;
    // A short note for `ms` milliseconds over the current view, else in the status bar. In test
    // mode also the line "NOTE<<text>>" on standard output, once (the view writes the notes it
    // shows, its own ones too).
    void say(const QString& text, int ms);
    // The command registered under `id`; null when there is none.
    QAction* commandById(const QString& id) const;

    // --- Commands and menus (MainWindow_commands.cpp, MainWindow_menus.cpp) -------------------

    // Registers a command under its id (see Commands::add); the caller connects it.
    QAction* addCommand(const QString& id, const QString& text, const QList<QKeySequence>& shortcuts);
    // A command that runs `run` on the current view, enabled only while there is one.
    QAction* addViewCommand(const QString& id, const QString& text, const QList<QKeySequence>& shortcuts,
                            std::function<void(DocumentView*)> run);
    // The one way the tool changes: every view, then the command states.
    void setToolForAll(int tool);
    // Shows side-rail panel 0 to 5, or hides the panel stack for -1.
    void showRailPanel(int index);
    // Puts the theme's icons on the commands, the rail and the menu buttons.
    void applyIcons();

    // --- Frame --------------------------------------------------------------------------------

    // Runs `work` right after the window's first paint: what the first page does not need (the
    // printed documents' channel, which loads the network module; writing the recent files). A
    // window that has painted, or is not shown, runs it at once; a window that is shown but not
    // exposed within a second (started minimized) runs it then.
    void afterFirstPaint(std::function<void()> work);
    void applyPreferences();
    // Enables and checks the commands from the current tab and view.
    void updateActions();
    void onTabChanged();
    void closeTab(int index);
    void connectView(DocumentView* view);
    void syncPageBox();
    void syncZoomBox();
    // Shows the magnifier on a point of a page of `view` (displayed page points), making it on
    // first use; the view's frame then follows the area the magnifier shows.
    void showLoupe(DocumentView* view, int page, QPointF center);
    void setFullScreenMode(bool on);
    void setReadMode(bool on);
    void goToPageDialog();
    // The find bar over the tab widget: opens it on the current view (with `query`, or else the
    // view's short selected text), searches, and closes it.
    void showFind(const QString& query);
    void runFind(const QString& query);
    void hideFind();
    void placeFindBar();

    // --- Tasks and dialog launchers (MainWindow_launchers.cpp) --------------------------------

    // Starts the task of an all-tools entry by its id (case-sensitive); an id without a handler,
    // or a task that needs a document while the home page shows, does nothing.
    void runToolTask(const QString& toolId);
    // The ids runToolTask has a handler for, in the order of its table.
    static QStringList toolTaskIds();
    // Runs the preferences dialog, on `category` when it is not empty.
    void showPreferences(const QString& category);
    // A new preferences dialog of this window, on `category` when it is not empty. It shows at
    // once: the voice names it offers arrive when the system has listed them.
    PreferencesDialog* newPreferences(const QString& category);
    // Runs the document-properties dialog of the current document on page `tab` of the dialog;
    // nothing on the home page.
    void showProperties(int tab);

    // --- Help (MainWindow_help.cpp) -----------------------------------------------------------

    // At an interactive start: asks for agreement to the terms while the agreed version is older
    // than the present one. False when they were declined: the caller opens nothing and ends.
    bool showFirstStartNotice();

    // --- Documents (ui/documents) -------------------------------------------------------------

    // Creates and wires a tab for an opened document and appends it; does not make it current.
    DocumentTab* addDocumentTab(const DocInfo& info, bool protectedView);
    void updateTabTitle(DocumentTab* tab);
    void updateUndoActions();
    // Switches the current tab between its page view and its page organizer.
    void setOrganizing(bool on);
    void connectOrganizer(DocumentTab* tab);

    // One step of an undoable edit: it calls the engine and answers with its result.
    using EditStep = std::function<PdfEngine::EditResult()>;
    // Runs a page edit on the tab and, when it succeeded, records it as one undoable command
    // with `undo` and `redo`; `release` (may be empty) runs when that command is deleted. Refuses
    // while text recognition runs on the tab or the tab is in Protected View. Returns whether the
    // edit succeeded.
    bool pageEdit(DocumentTab* tab, const QString& label, const EditStep& run, EditStep undo, EditStep redo,
                  std::function<void()> release = {});
    // Records an edit that has run and succeeded as one command on the tab's undo stack and says
    // its label; `refresh` brings the window up to date after each later undo and redo, while the
    // tab lives; `release` (may be empty) runs when the command is deleted.
    using Refresh = void (MainWindow::*)(DocumentTab*, const PdfEngine::EditResult&, const QString&);
    void recordEdit(DocumentTab* tab, const QString& label, EditStep undo, EditStep redo, Refresh refresh,
                    std::function<void()> release = {});
    // "<label> didn't work: <reason>" ("unknown error" without one): a note in test mode, else a
    // warning box titled "Quillmar".
    void reportEditFailure(const QString& label, const QString& error);
    // Reports a failed result ("<label> didn't work: <reason>") and brings the tab and, for the
    // current tab, the window up to date with the result's summary.
    void refreshAfterEdit(DocumentTab* tab, const PdfEngine::EditResult& result, const QString& label);
    // Whether text recognition is running on the tab; with `say`, tells the user to wait.
    bool ocrBusy(DocumentTab* tab, bool say);

    // The pages a page command acts on: the organizer's selection while it shows one, else the
    // active view's current page. Ascending.
    QList<int> targetPages(DocumentTab* tab) const;
    // Page commands on the current tab; each is one undoable edit.
    void rotatePages(const QList<int>& pages, int quarterTurns);
    void deletePages(const QList<int>& pages);
    // order[i] is the current index of the page that is to stand at i; `selectAfter` is
    // selected in the organizer afterwards.
    void reorderPages(const QList<int>& order, const QList<int>& selectAfter);
    // Where the insert commands put new pages: after the last target page, or at 0 without one.
    int insertionIndex(DocumentTab* tab) const;
    // Inserts at `at` (clamped to the page count) an empty page of the size of the page before
    // it, the pages of a PDF file the user picks ("path|range" in scripted runs), or one page
    // made from the clipboard's picture, else its text. Undo takes the new pages out and keeps
    // them, so redo never reads the file or the clipboard again. The organizer, when it shows,
    // selects the new pages.
    void insertBlankPage(int at);
    void insertPagesFromFile(int at);
    void insertFromClipboard(int at);
    // Replaces the pages (ascending) with pages of a PDF file the user picks: the new pages
    // stand where the first listed page stood and every listed page goes.
    void replacePages(const QList<int>& pages);
    // Writes the pages (in list order) to one new PDF, or one file per page, that the user
    // picks ("[separate]" and "[delete]" in the scripted path), optionally deleting them from the
    // document afterwards. A target open in a tab is refused; a failure part way keeps the files
    // written before it and deletes nothing. False when a file was refused or not written.
    bool extractPages(const QList<int>& pages);
    // Writes the document in parts, every n pages or at its top-level bookmarks, to a folder the
    // user picks ("n|folder" or "bookmarks|folder" in scripted runs). False when a file was
    // refused or not written.
    bool splitDocument();
    // Asks for a span of pages (proposed from `pages`, else the whole document) and the labels
    // they get, then applies them.
    void editPageLabels(const QList<int>& pages);
    // Pages first..last (0-based, clamped) get the style, prefix and first number of `section`
    // as one undoable page edit; the other pages keep their labels. Whether it was applied.
    bool applyPageLabels(DocumentTab* tab, int first, int last, const LabelRange& section);
    // Joins PDF files, in an order the user arranges, into a new unsaved document in its own tab.
    // False when a file could not be added (or a scripted run gave none).
    bool combineFiles();
    // Imports pages of `path` into the document, asking for the file's password (three times at
    // most; a scripted run answers once with QUILLMAR_TEST_PASSWORD, when set) while it is needed. A password that was not given correctly
    // fails with "The password was not correct."; a password question the user cancelled sets
    // *cancelled (may be null) and fails the same way. A file whose password withholds rights
    // gives its pages only with its permissions password, which is asked for the same way;
    // without it the import fails with restrictedPagesReason(). Runs under the wait cursor.
    PdfEngine::EditResult importWithPassword(int docId, const QString& path, const QString& range, int at,
                                             bool* cancelled);
    // Why pages of a file whose security withholds rights were not taken.
    static QString restrictedPagesReason();
    // Whether page edits of the tab are refused now (text recognition runs on it, or it is in
    // Protected View); with the note that says why.
    bool editsRefused(DocumentTab* tab);
    // What an edit changes, as the changes after a signature are told apart: nothing that shows
    // (page labels), the value of a form field, a comment, or the pages and what they show.
    enum class SignedEdit { Unseen, Fill, Comment, Page };
    // Whether an edit of that kind may go ahead on the tab's signed document. When the document's
    // certification doesn't allow it, or it would make a signature that reads valid now invalid,
    // the person is asked first, once per document; true after Yes (and for a document whose
    // signatures the edit keeps valid), false after No. Scripted runs take the answer a
    // "nextsignedchange:" step left (Yes without one) and say the question.
    bool signedEditAllowed(DocumentTab* tab, SignedEdit kind);

    // Saves (Save As with `saveAs`) the tab's document; whether it was saved.
    bool saveTab(DocumentTab* tab, bool saveAs);
    // Opens the tab's file again in a new tab at its place and closes it, its unsaved changes
    // given up; whether it did (not when the file no longer opens, or a job still works on it).
    bool reloadTab(DocumentTab* tab);
    // Whether the tab may close, asking about unsaved changes (Save, Don't Save, Cancel).
    bool confirmClose(DocumentTab* tab);
    // The shared file questions. In test mode they ask nothing and take the scripted answers
    // (testNextPath, testPendingPaths; an empty password).
    QString askSavePath(const QString& caption, const QString& suggested);
    QStringList askOpenPaths(const QString& caption, bool multiple);
    QByteArray askPassword(const QString& path);
    // The document tab whose file is `path`, other than `except`; null when there is none.
    DocumentTab* tabForFile(const QString& path, const DocumentTab* except = nullptr) const;

    // --- Comments (ui/comments) ----------------------------------------------------------------

    // Runs an annotation edit on the tab once and, when it succeeded, records it as one undoable
    // command; refuses while text recognition runs on the tab or the tab is in Protected View.
    // `release` (may be empty) runs when that command is deleted.
    bool annotEdit(DocumentTab* tab, const QString& label, const EditStep& run, EditStep undo, EditStep redo,
                   std::function<void()> release = {});
    // Reports a failed result and refreshes the pages, outline, thumbnails and titles it changed.
    void refreshAfterAnnot(DocumentTab* tab, const PdfEngine::EditResult& result, const QString& label);
    // Takes the document's outline into the tab when it differs, and into the bookmarks panel
    // when the tab is current.
    void refreshOutline(DocumentTab* tab, const DocInfo& info);
    // Adds the annotations (removes the named ones) as one undoable edit. A list edit that fails
    // part way takes back what it did before it reports.
    bool addMarks(DocumentTab* tab, const QList<AnnotSpec>& specs, const QString& label);
    bool removeMarks(DocumentTab* tab, const QList<std::pair<int, QString>>& marks, const QString& label);
    // Turns the ids of marks on `page` into names that last: a comment listed by its position
    // ("#n") is given a name in the document first, so that the edit about to be made, its undo
    // and its redo find it whatever happens to the page's array. False, with the failure
    // reported under `label`, when edits are refused or a mark is gone.
    bool lastingMarkNames(DocumentTab* tab, int page, QList<QString>* ids, const QString& label);
    // The results in order as one: not ok from the first failure on, whose error it takes.
    static PdfEngine::EditResult mergeResults(const QList<PdfEngine::EditResult>& results);
    // An edit undone through the snapshot that `fn` keeps of the document before it changes it
    // (the result's `snapshot`): `record` runs it as annotEdit or formEdit does, with undo
    // restoring that snapshot and redo running fn again. The snapshot is let go of when the
    // command is deleted, or at once when the edit failed.
    using SnapshotRecorder = std::function<bool(EditStep run, EditStep undo, EditStep redo, std::function<void()> release)>;
    bool snapshotEdit(DocumentTab* tab, EditStep fn, const SnapshotRecorder& record);
    // A whole-document change undone by its engine snapshot, as one formEdit: undo restores the
    // snapshot of the change's latest run, redo runs the change again. `after` (may be empty)
    // runs after the change and its redo when they succeeded, and after every undo. The snapshot
    // is let go of when the command leaves the stack.
    bool snapshotEdit(DocumentTab* tab, const QString& label, EditStep change, std::function<void()> after);

    // The Comment bar, its stamp menu and the style of new marks. The tools' colours, the stamp
    // and the quick bar are made with the window (prepareCommenting), the bar when first read.
    void prepareCommenting();
    void buildCommentBar();
    void rebuildStampMenu();
    void setCommentMode(bool on);
    void chooseStamp(const StampDef& stamp);
    // Asks for a picture and makes it a custom stamp; an unreadable picture is refused.
    void createCustomStamp();
    MarkStyle markStyle(int tool) const;
    // The tool changed: the colour button and the views' preview colour follow it, the quick bar
    // hides, and picking a comment tool turns the comment mode on.
    void commentToolChanged(int tool);
    // The text question of the comment tools; in test mode the queued answer (testNextText, else
    // `text`), accepted.
    QString askText(const QString& title, const QString& label, const QString& text, bool* ok);
    // A picture file to open; in test mode the first of testPendingPaths, else testNextPath.
    QString askPicturePath(const QString& title, const QString& filter = QString());
    static QIcon swatchIcon(const QColor& color);

    // Placing marks from the gestures of a view.
    void connectMarkup(DocumentView* view);
    void markPoint(int tool, int page, QPointF at, double lineHeight);
    void markRect(int tool, int page, QRectF rect);
    void markLine(int tool, int page, QPointF from, QPointF to);
    void markPoints(int tool, int page, const QPolygonF& points);
    // Highlight, underline, strike-out or replace the text lines (page to line rectangles).
    void markText(int tool, const QMap<int, QList<QRectF>>& lines, const QString& note);

    // Editing, moving and resizing existing marks (MainWindow_markEdits.cpp).
    // An activated mark: a Fill & Sign text opens its editor in the current view, a file
    // attachment opens its file through openAttachmentData, any other mark asks for its new text
    // ("Edit comment").
    void editMark(int page, const QString& name);
    // Moves or resizes the mark from `from` to `to` ("Move comment", "Resize comment"), then
    // selects it again in `view` (may be null).
    void transformMark(DocumentView* view, int page, const QString& name, QRectF from, QRectF to);
    // Replaces the mark by the record `rebuild` makes of it as it was removed, as one undoable
    // edit; undo and redo swap the two records. When the new record cannot be added the removed
    // one goes back and the edit fails. The name the new record carries goes to *newName (may be
    // null) when it succeeded.
    bool replaceMark(DocumentTab* tab, const QString& label, int page, const QString& name,
                     const std::function<AnnotSpec(const AnnotSpec& before)>& rebuild, QString* newName = nullptr);
    // An action of the quick bar on the current view's selection: "highlight", "underline",
    // "strikeout", "replace", "note" or "copy".
    void quickAction(const QString& action);

    // The Comments and Layers panels (MainWindow_commentsPanel.cpp).
    // Connect each panel's requests; called once, as the panel is built.
    void connectCommentsPanel();
    void connectLayersPanel();
    // Whether the Comments panel is the rail panel on show.
    bool commentsShown() const;
    // The tab's comments by page, without Fill & Sign marks; pages without any are left out.
    QMap<int, QList<AnnotInfo>> allComments(DocumentTab* tab) const;
    // Gives the panel the current tab's comments while it shows (always with `force`); a hidden
    // panel is not fed and reloads whole when it shows again.
    void refreshComments(bool force);
    // Fresh lists of those pages of the tab, each once, while the panel shows that document.
    void refreshCommentPages(DocumentTab* tab, const QList<int>& pages);
    // A reply (empty `state`) or a review state or check mark (`state` of the model `model`) to
    // the comment `parent` of the page, as one undoable edit.
    void addReply(int page, const QString& parent, const QString& text, const QString& state, const QString& model);
    // Removes the comment and every reply below it on its page as one undoable edit.
    void deleteThread(DocumentTab* tab, int page, const QString& name);
    // Refills the Layers panel from the current tab's document.
    void refreshLayers();
    // The Layers panel's requests: writes the visibility wanted, or the one first listed.
    void applyLayerVisibility(const QList<bool>& visible);
    void resetLayers();
    // Comment files (MainWindow_commentFiles.cpp): imports an XFDF or FDF file's comments into the
    // current tab as one undoable edit; exports all comments, or those selected in the Comments
    // panel with their replies, as XFDF (`xfdf`) or FDF; the export is false when the file was
    // refused or not written.
    void importComments();
    bool exportComments(bool xfdf, bool selectedOnly);
    // Imported records as marks this program draws where it can rebuild them; replies hidden.
    QList<AnnotSpec> prepareImported(const QList<AnnotSpec>& specs) const;
    // Adds imported records as one engine job and one undo step, with a progress dialog and Stop
    // while it runs; *added is how many went in (fewer than the list after a Stop). False when
    // none did: *added is then 0 after a Stop, or -1 after a failure, which has been reported.
    bool addImported(DocumentTab* tab, const QList<AnnotSpec>& specs, const QString& label, int* added);
    // The comment summary of the current tab as a new unsaved tab (MainWindow_summary.cpp); with
    // `print` the print dialog follows outside test mode. False when no summary could be made.
    bool summarizeComments(bool print);

    // --- Forms (ui/forms) ------------------------------------------------------------------------

    // Brings every calculated field (recalculate) and every barcode field (updateBarcodes) of the
    // document up to date from the live form, writing only the fields whose value changes;
    // `pages` lists the pages written. recalculate is always ok: it follows the form's calculation
    // order and passes over it again until nothing changes (at most once a calculated field, and
    // once more); the fields still changing in that last pass, calculated from each other in a
    // cycle, go to *unsettled. A field worked out by a script this program does not run, and every
    // calculation that depends on one, are left as they are. updateBarcodes reports the last
    // barcode that could not be written.
    PdfEngine::EditResult recalculate(int docId, int pageCount, QList<QString>* unsettled = nullptr);
    // The form bar's sentence naming the calculated fields recalculate leaves to scripts it does
    // not run; empty when there are none.
    QString scriptCalculationNote(int docId, int pageCount);
    PdfEngine::EditResult updateBarcodes(int docId, int pageCount);
    // An annotEdit whose every step that succeeds is followed by recalculate and updateBarcodes;
    // a step that carries a snapshot id refreshes the tab's form state on the next turn.
    bool formEdit(DocumentTab* tab, const QString& label, EditStep run, EditStep undo, EditStep redo,
                  std::function<void()> release = {});
    // A structural edit through formEdit: fn keeps a snapshot of the document before it changes
    // it, undo restores that snapshot and redo runs fn again. The snapshot is let go of when the
    // command is deleted.
    bool formBuild(DocumentTab* tab, const QString& label, EditStep fn);

    // The Fill & Sign bar, its mode and the form commands.
    void buildFillSignBar();
    void registerFormActions();
    void setFillSignMode(bool on);
    // The tool changed: picking a Fill & Sign tool enters the mode.
    void fillToolChanged(int tool);
    // The tab's form message bar and its views' has-form flag, from the document's form.
    void refreshFormState(DocumentTab* tab);
    // Commits what is being typed in each view of the tab, a paragraph and a field value, before
    // a command reads or writes the whole document; false at the first view whose field editor
    // refuses its value.
    bool commitOpenEdits(DocumentTab* tab);
    void clearForm();
    // False when the flattening was refused or failed.
    bool flattenForm();
    // Fill & Sign text and marks from the gestures of a view.
    void connectFillSign(DocumentView* view);
    void fillPoint(DocumentView* view, int tool, int page, QPointF at);
    void fillTextEdited(DocumentView* view, int page, QPointF topLeft, double fontSize, const QString& text,
                        const QString& annotName);
    // Filling fields from the page view (MainWindow_fillFields.cpp): connectForms hands the
    // view's field requests to the handlers below, each of which makes one undoable edit ("Fill
    // in field", "Check", "Uncheck", "Choose option", "Choose from list", "Type in list", "Add
    // picture", "Press button"). A request from a view that no tab shows any more does nothing.
    void connectForms(DocumentView* view);
    void fillFieldText(DocumentView* view, int page, int widget, const QString& oldText, const QString& newText);
    void fillFieldCheck(DocumentView* view, int page, int widget, bool on);
    void fillFieldChoice(DocumentView* view, int page, int widget, const QList<int>& oldSelected,
                         const QString& oldText, const QList<int>& selected, const QString& typed);
    // An image field asks for a picture; any other button is pressed around a snapshot, recorded
    // only when some value changed. Ignored in Protected View.
    void pressFieldButton(DocumentView* view, int page, int widget);
    // One line "name|value|checked|selected indexes" per widget of the pages, in page and engine
    // order: two texts differ exactly when some value did.
    QString formStateText(int docId, int pageCount);
    // The tab that shows the view; null when none does (any more).
    DocumentTab* tabShowing(const DocumentView* view) const;
    // Prepare a form (MainWindow_prepare.cpp): the mode is on exactly while its bar shows, and
    // every change to the fields is one undoable formBuild step.
    void registerPrepareActions();
    void buildPrepareBar();
    // Refused without a document, in Protected View and where the document's security forbids
    // changes; entering leaves the comment and Fill & Sign modes.
    void setPrepareMode(bool on);
    // The tool changed: picking a field tool enters the mode.
    void prepareToolChanged(int tool);
    // The distinct, non-empty qualified names of the tab's widgets, in page and widget order.
    QStringList formFieldNames(DocumentTab* tab) const;
    // Selects in the current view the first (or last) widget of that name on the page; nothing
    // when there is none.
    void selectFieldByName(int page, const QString& name, bool last);
    // The tab's views forget their field selection: after a structural form step the (page,
    // widget index) pairs may stand for other widgets.
    void dropFieldSelections(DocumentTab* tab);
    void deleteFields(const QList<std::pair<int, int>>& fields);
    void duplicateFields(const QList<std::pair<int, int>>& fields);
    // A new field of a field tool in `rect` (page points), named uniquely, then selected.
    void addField(DocumentView* view, int tool, int page, QRectF rect);
    // The widgets (page, widget index) get the rectangles, as one step.
    void placeFields(const QList<std::pair<int, int>>& widgets, const QList<QRectF>& rects);
    // Adds the fields the engine finds on the first 100 pages as one step "Find fields", named
    // after their labels (MainWindow_findFields.cpp); `onEntry`: run by entering the mode.
    void autoDetectFields(bool onEntry);
    void connectPrepare(DocumentView* view);
    // The field properties dialog for one widget (page 0-based, index among the page's
    // annotations); accepted, its definition is applied. Nothing without a tab or such a widget.
    void showFieldProperties(int page, int widgetIndex);
    // Writes the definition back as one step "Change field properties" and selects the field by
    // name; a name that another field carries is refused and nothing changes.
    void applyFieldDef(DocumentTab* tab, const FieldDef& def);
    // Aligns ("left", "right", "top", "bottom", "hcenter", "vcenter"), sizes ("width", "height",
    // "size") or distributes ("distH", "distV") the selected fields on the page of the one
    // selected first, which is the reference, as one step "Align fields"; the selection stays.
    // Fewer than two selected: a note.
    void alignFields(const QString& mode);
    // The tab order of the current view's page: the Tab order dialog, or in test mode the
    // pending order, applied as one step "Tab order".
    void showTabOrder();
    // The Prepare bar's Align button with its menu of the align commands.
    QToolButton* alignButton();
    // "Prepare" steps of scripted runs (testdriver/MainWindow_PrepareSteps.cpp): "fieldprops:",
    // "propshot:", "fieldselect:", "taborder:", "tabshot:", "fieldrect:", "align:", "selected",
    // "prepfields".
    bool runPrepareTestStep(const QString& step, bool* handled);
    // "Form" steps of scripted runs (testdriver/MainWindow_FormSteps.cpp): "fields",
    // "fieldclick:", "type:", "pick:", "editor", "formbar", "completer", "commitfield",
    // "identity:", "fillsize:".
    bool runFormTestStep(const QString& step, bool* handled);

    // --- Protect and redact (ui/protect) --------------------------------------------------------

    // The permission gate. Whether the tool of that launcher name may run on the current tab's
    // document; false after the note that says what is refused and how to unlock. The home page
    // and names the gate does not know allow everything without asking the engine. "security"
    // (applying, replacing or removing security) passes only where the engine grants the right to
    // change security (PdfEngine::securityChangeAllowed).
    bool toolPermitted(const QString& tool);
    // Whether the tab (null allows) grants at least one of the /P bits; otherwise the refusal
    // note with `what` and false.
    bool permitted(DocumentTab* tab, unsigned bits, const QString& what);
    // The gate's name for picking a tool (a comment, Fill & Sign, form or editing tool); empty
    // for a tool the gate does not guard.
    static QString toolModeGate(int tool);
    // Asks the gate again for every open mode (Comment, Fill & Sign, Prepare Form, Sign, Edit)
    // and leaves each refused one with its note; after the current tab changed or its security did.
    void recheckModes();
    // One mode bar shows at a time: leaves every mode whose bar shows other than `entering`'s
    // (null: every mode), through that mode's own setter.
    void leaveOtherModes(const QToolBar* entering);
    // Puts a built mode bar on a row of its own at the window's top, hidden. Its Close action
    // stays in sight: at the right end while every command fits, else right after the bar's
    // title, the commands that do not fit going to the bar's overflow menu in their order.
    void placeModeBar(QToolBar* bar, QAction* close);
    // The commands of the Protect and Redact bars, registered with their handlers, then the bars.
    void registerProtectActions();
    void buildProtectBars();
    // Enter or leave a mode; entering one leaves every other mode (leaveOtherModes).
    void setProtectMode(bool on);
    void setRedactMode(bool on);
    // Redact mode with tool 47 and the note that tells how to mark.
    void startRedactMarking();
    // Marking for redaction (ui/redact). The look of new marks, loaded from the settings on first
    // use; the "redact.properties" command changes it (and the settings) for marks made later.
    Redactor::Look redactLook();
    void redactProperties();
    // The marks, each given the current look, as one undoable snapshot edit labelled `label`;
    // false when nothing was added (no tab or marks, refused by the permission gate, failed).
    bool addRedaction(DocumentTab* tab, QList<Redactor::Mark> marks, const QString& label);
    // Marks from the redaction tool's box and text gestures of the view.
    void connectRedact(DocumentView* view);
    // "redact.pages": asks for a page list and marks those pages whole.
    void redactPages();
    // Whole-page marks of the 0-based pages; "No pages chosen." when there are none.
    void redactPageList(DocumentTab* tab, const QList<int>& pages);
    // "redact.find": the Find Text & Redact dialog, then markHits with what it gives.
    void findAndRedact();
    // Marks the hits (their label as each mark's comment) and remembers the terms for the tab.
    void markHits(DocumentTab* tab, const QList<RedactSearch::Hit>& hits, const QList<QString>& terms);
    // Security (ui/protect/MainWindow_security.cpp). A security change as one snapshotEdit whose
    // steps are followed, one event-loop turn later, by the tab's security bar.
    bool securityEdit(DocumentTab* tab, const QString& label, EditStep change);
    // The tab's bar that names what its security forbids, or the digital ID that opened it; then,
    // for the current tab, recheckModes. Nothing for a null tab.
    void refreshSecurityBar(DocumentTab* tab);
    // The Protect bar's commands on the current tab; nothing without one.
    void securityProperties();
    void protectWithPassword();
    void protectWithCertificate();
    void removeSecurityUi();
    void unlockUi();
    // Removing hidden information (ui/protect/MainWindow_sanitize.cpp): "protect.sanitize" (true,
    // every category) and "protect.hidden" (false, the user chooses) survey the current tab first;
    // a survey that fails is said and nothing more. runSanitize removes what `options` selects as
    // one undoable edit and reports what went; false when the edit failed (already reported).
    void sanitizeUi(bool sanitize);
    bool runSanitize(DocumentTab* tab, const Redactor::SanitizeOptions& options);
    // "redact.apply" (ui/redact/MainWindow_redactapply.cpp): every mark of the current tab
    // applied, with the tab's remembered find-and-redact terms, as one undoable edit; then the
    // report and the offer to remove hidden information.
    void applyRedactionsUi();
    // --- Measure (ui/measure) ------------------------------------------------------------------

    // "Compare files…" and the seven measure commands, then the Measure bar (hidden).
    void registerMeasureActions();
    void buildMeasureBar();
    // Enters or leaves Measure mode: entering leaves Comment and Redact and gives every view the
    // distance tool; leaving with a measure tool gives the select tool.
    void setMeasureMode(bool on);
    // The bar's scale label and every view's live readout, in the current tab's scale.
    void refreshMeasureInfo();
    // The scale label's text: "Scale: " and the current tab's scale, then the last measurement.
    QString measureInfoText() const;
    // Hands a new view the snap setting and the engine's snap points and connects its measuring
    // gestures.
    void connectMeasure(DocumentView* view);
    // One finished gesture on the current tab (kind 0 distance, 1 perimeter, 2 area; top-left
    // page points): a measurement annotation as one undoable edit, or, for a distance while
    // calibrating, the tab's new scale.
    void finishMeasurement(int kind, int page, const QPolygonF& points);
    // The drawing's own scale at that spot when the page has one (*fromDrawing true), else the
    // tab's.
    Measure::Scale measureScale(DocumentTab* tab, int page, QPointF at, bool* fromDrawing);
    // "Scale…": the current tab's scale by its numbers.
    void measureScaleDialog();
    // The scale set for the tab, else the default one; never adds an entry.
    Measure::Scale tabScale(DocumentTab* tab) const;
    // "Compare files…": the Compare Files dialog, then runCompare with its choices.
    void compareFiles();
    // Compares two documents, each an open document id or, for id 0, a file opened for the
    // comparison only; the report opens in a new tab "Compare report" with a box around every
    // change and an outline entry per changed page pair.
    void runCompare(int oldDoc, const QString& oldPath, int newDoc, const QString& newPath, bool images);
    // The first `units` UTF-16 units of the text, cut before a surrogate pair rather than through it.
    static QString leftUnits(const QString& text, int units);
    // The pencil eraser: cuts the pencil marks of the page that the stroke (page points) passes
    // within `radius` of, as one undoable "Erase"; the marks' pieces outside it stay under their
    // names.
    void erasePencil(DocumentTab* tab, int page, const QPolygonF& stroke, double radius);
    // "Measure" steps of scripted runs (testdriver/MainWindow_MeasureSteps.cpp): "measure.distance:",
    // "measure.perimeter:", "measure.area:", "measure.calibrate:", "measure.setscale:",
    // "measure.snapoff", "compare:", "erase:", "annotmove:", "opacity:", "markrect:", "markline:",
    // "annotlist:".
    bool runMeasureTestStep(const QString& step, bool* handled);

    // "Protect" steps of scripted runs (testdriver/MainWindow_ProtectSteps.cpp): security,
    // redaction and hidden-information verbs ("protect.password:", "redact.apply", "sanitize:", …).
    bool runProtectTestStep(const QString& step, bool* handled);
    // Answers the security commands take instead of showing their dialogs (scripted runs and
    // tests); each is taken once.
    std::optional<Security::PasswordOptions> testPasswordOptions;
    std::optional<QList<Security::Recipient>> testRecipients;

    // --- Opening files ------------------------------------------------------------------------

    void addRecent(const QString& path);
    void refreshRecent();
    void rememberPage(DocumentTab* tab);
    // Makes the program the default application for PDF files and tells how that went; from then
    // on the home page no longer offers it.
    void makeDefaultApp();
    // "file.pdfService": the Print dialog's PDF menu entry, or why there is none.
    void offerPdfService();
    // Shows the home page's default-app offer exactly while the program is not the default. The
    // check runs a program; while the home page is out of sight it waits until the page shows.
    void refreshDefaultAppBanner();

    // --- Attachments (MainWindow_attachments.cpp) ---------------------------------------------

    // The most an attachment may hold to be read: 512 MiB.
    static constexpr qint64 kAttachmentReadLimit = 536870912;
    // Reads the current document's attachment list into the panel and the rail button's caption.
    void refreshAttachments();
    // The panel's requests: the attachment at that list position. A save is false when the file
    // was refused or not written.
    void openAttachment(int index);
    bool saveAttachment(int index);
    // The one way an embedded file is opened in another program: refused in Protected View and
    // for types that can run programs, asked about, then written to the window's private folder
    // (mode 0600) and handed to the desktop. `fetch` runs at most once, after the user agreed.
    void openAttachmentData(const QString& name, const std::function<QByteArray()>& fetch);
    // The name an attachment is shown, proposed and copied under: the last component of the
    // stored name, control and direction characters removed.
    static QString attachmentFileName(const QString& stored);
    // Whether a file of that (cleaned) name is never opened: no name, no suffix, or a suffix of
    // a type that runs programs.
    static bool attachmentBlocked(const QString& fileName);

    // --- Printed documents --------------------------------------------------------------------

    void startPrintedChannel();
    bool openPrinted(const QString& path, const QString& title);

    // --- Signature status (ui/sign/MainWindow_signatures.cpp) ----------------------------------

    // Validates the tab's saved file (always with `revalidate`; otherwise on the tab's first
    // refresh when it has signature fields and "signatures/validateOnOpen" is on, and on a later
    // one only when the tab shows statuses; never without a file path) into the tab's cache entry,
    // the document bar and, for the current tab, the Signatures panel.
    void refreshSignatures(DocumentTab* tab, bool revalidate);
    // The tab's cached statuses; empty without an entry.
    QList<SignUi::Status> signatureStatuses(DocumentTab* tab) const;
    // Refreshes the tab's signatures after a save (refreshSignatures(tab, false)) and names the
    // signatures ("signer (field)") that read valid or unknown before and invalid now: those the
    // saved file no longer keeps valid.
    QStringList refreshSignaturesAfterSave(DocumentTab* tab);
    // The Signatures panel's signals to their commands; called once, as the panel is built.
    void connectSignaturesPanel();
    // Trusts the signer certificate of the current tab's status at `index` on this computer and
    // validates every refreshed tab again.
    void trustSignatureCertificate(int index);
    // Writes the revision that the current tab's status at `index` signed to the signed-versions
    // folder and opens it.
    void openSignedVersion(int index);
    // "Sign" steps of scripted runs (testdriver/MainWindow_SignSteps.cpp): digital IDs
    // ("signid:", "importid:"), signing ("signwith:", "signbox:", "certifybox:", "signfield:"),
    // "fillsig:", "timestamp:", "validate", "trustcert:", "signedversion:", "sigreport:" and the
    // pictures of the signing dialogs ("signshot:", "idshot:", "makershot:").
    bool runSignTestStep(const QString& step, bool* handled);

    // --- Signing (ui/sign/MainWindow_signMode.cpp, MainWindow_signing.cpp) -------------------

    // The sign commands, the hidden "Sign with certificate" bar, and the mode it stands for:
    // entering leaves the comment, Fill & Sign and prepare-form modes.
    void registerSignActions();
    void buildSignBar();
    void setSignMode(bool on);
    // A view's signature box, signature-field clicks and Fill & Sign signature and initials
    // clicks, to signing and to placing the saved pictures.
    void connectSign(DocumentView* view);
    // Places the saved Fill & Sign signature (or initials) picture centred on `at` (page points,
    // top-left origin) as one undoable mark, making the picture first when there is none.
    void placeFillSignature(DocumentTab* tab, int page, QPointF at, bool initials);
    // Signs (or certifies) the tab's saved file with a digital ID: in `box` (page points, top-left
    // origin; empty for an invisible signature) as a new field, or in the empty signature field
    // `fieldName`. The signed copy takes the document's place; the outcome is told to the user.
    // While it runs, closing the window or that tab waits until it has finished. False when it
    // was refused or failed and the signed copy was not written.
    bool signDocument(DocumentTab* tab, int page, QRectF box, const QString& fieldName, bool certify);

    // --- Export and compress (ui/export) --------------------------------------------------------

    // "file.compress", "file.export" and "file.exportOffice", document commands.
    void registerExportActions();
    // Writes pages of the current document as PNG, JPEG or TIFF files (or one multi-page TIFF),
    // or its stored pictures as they are, into a folder, and reports what was written.
    // False when nothing was written for a refusal or a failure (said in the status bar).
    bool exportDocument();
    // Writes a smaller copy of the current document to a new file; the document stays as it is.
    // False when no copy was written.
    bool compressDocument();
    // "Export" steps of scripted runs (testdriver/MainWindow_ExportSteps.cpp): "nextcompress:",
    // "compressshot:", "nextexport:", "exportshot:".
    bool runExportTestStep(const QString& step, bool* handled);

    // --- Background jobs (ui/jobs) ----------------------------------------------------------------

    // "Export to Word, Excel or PowerPoint…" (file.exportOffice, registered with the exports):
    // writes pages of the current document into an Office file on a thread of its own, with a
    // status-bar strip to follow and stop it, and reports what was written. False when it was
    // refused before the job started.
    bool exportOffice();
    // Deletes every background job, each waiting for the item it is on; no report follows. Only
    // for the window's destructor.
    void stopBackgroundJobs();
    void stopOfficeJob();
    // "Office" steps of scripted runs (testdriver/MainWindow_OfficeSteps.cpp): "nextoffice:",
    // "officeshot:", "officestop", "officewait".
    bool runOfficeTestStep(const QString& step, bool* handled);

    // "ocr.recognize" ("Recognize text (OCR)…"), a document command (ui/jobs/MainWindow_ocr.cpp).
    void registerOcrActions();
    // Recognises the text of scanned pages of the current document on a thread of its own, one
    // job per tab; the whole of it is one undo step "Recognize text" and a one-line report.
    void recognizeText();
    // Asks the tab's recognition job, if any, to stop after the page it is on.
    void cancelOcr(DocumentTab* tab);
    // Deletes every recognition job, each waiting for the page it is on; no report, no undo step.
    void stopOcrJobs();
    // "Ocr" steps of scripted runs (testdriver/MainWindow_OcrSteps.cpp): "nextocr:", "ocrshot:",
    // "ocrwait", "pageinfo:", "ocrlangs".
    bool runOcrTestStep(const QString& step, bool* handled);

    // "file.create" ("Create a PDF…", Ctrl+N) and "file.createClipboard"
    // (ui/jobs/MainWindow_create.cpp).
    void registerCreateActions();
    // Whether a PDF is being created; when it is and `tell`, says so.
    bool createBusy(bool tell);
    // Every road into creation: the command and the All tools task (no inputs: the files are
    // asked for, then the create dialog), and a file of another kind opened with the program
    // (created at once with the saved settings). False when it was refused before its job
    // started (another runs; a scripted run gave no files) or the job could not start.
    bool createPdf(const QList<QString>& inputs, const QString& title);
    // Starts the creation job with its status-bar strip; its report opens the new tab. False when
    // the job could not start, which has been reported.
    bool startCreate(const QList<QString>& inputs, const CreatePdf::Options& options, const QString& title);
    // A new PDF from the picture or text on the clipboard.
    void createFromClipboard();
    // "Create" steps of scripted runs (testdriver/MainWindow_CreateSteps.cpp): "openprinted:",
    // "nextcreate:", "createshot:", "createstop", "createwait".
    bool runCreateTestStep(const QString& step, bool* handled);

    // --- Printing (ui/print) --------------------------------------------------------------------

    // "file.print" (Ctrl+P), a view command.
    void registerPrintActions();
    // The print dialog for the current document (after the permission gate and the pending field
    // edits); the sheets go to the printer chosen in it, or a comment summary is made instead.
    void showPrintDialog();

    // --- Scripted runs ------------------------------------------------------------------------

    // Carries out one textual step of a scripted run (testdriver/TestDriver.h); false when the
    // step is unknown or could not be carried out. The step families' run…TestStep members are
    // declared here as they join.
    bool runTestStep(const QString& step);
    // "Edit a PDF" steps (testdriver/MainWindow_EditSteps.cpp): "outline", "bmselect:", "textruns:",
    // "textblocks:".
    bool runEditTestStep(const QString& step, bool* handled);
    // "Review" steps (testdriver/MainWindow_ReviewSteps.cpp): "cmtlist", "comments", "cmtsearch:",
    // "cmtsort:", "cmtfilter:", "cmtselect:", "cmtreply:", "cmtstatus:", "cmtmark", "cmtdelete",
    // "exportcmt:", "importcmt:", "summarize:", "layerslist", "layers", "layer:", "layersreset", "labels:", "labelsprint".
    bool runReviewTestStep(const QString& step, bool* handled);

public slots:
    // True when the file opened in a new tab or was already open; false when the open failed or
    // a password prompt was cancelled.
    bool openFile(const QString& path);
    void openDialog();

    // --- Bookmarks (ui/edit) ---------------------------------------------------------------------

    // "bookmark.add" (Ctrl+B), "bookmark.setDest" and "bookmark.panel".
    void registerBookmarkActions();
    // Wires the bookmark panel's requests and edits to the window; once, as the panel is built.
    void connectBookmarks();
    // A bookmark for the current view: the selected text (else "Untitled") at the current page
    // and view top, written into the document with undo.
    void addBookmarkHere();
    // Writes an outline the panel edited as one undoable edit `what`; when it is not written the
    // panel shows the tab's outline again.
    void writeOutline(const QList<OutlineItem>& items, const QString& what);
    // Whether the bookmark panel may edit the tab's outline: not in Protected View, and not when
    // the outline was read only in part.
    bool outlineEditable(const DocumentTab* tab) const;

    // --- Links (ui/edit) ------------------------------------------------------------------------

    // Gives the view the document's links and wires its link gestures: a rectangle drawn with the
    // link tool becomes a new link, properties, moves and deletes become undoable edits, and a
    // clicked link is followed.
    void connectLinks(DocumentView* view);
    // The properties dialog of the link at (page, index), then the change as one undoable edit;
    // nothing when there is no such link. In test mode testNextLink answers instead.
    void editLink(DocumentView* view, int page, int index);
    // Follows a link: pages of this document at once, other PDF files and web pages only after a
    // question (a note in test mode), anything else never.
    void followLink(const LinkInfo& link);
    // "Link" steps of scripted runs (testdriver/MainWindow_LinkSteps.cpp): "nextlink:",
    // "linkrect:", "links:", "linkclick:", "linkedit:", "linkmove:", "linkdrag:", "linkdelete:",
    // "linkshot:".
    bool runLinkTestStep(const QString& step, bool* handled);

    // --- Page objects and cropping (ui/edit) ----------------------------------------------------

    // The "obj." commands (turn, flip, delete, align and distribute) and "pages.crop".
    void registerObjectActions();
    // A new menu (the caller owns it) of the object commands: turn, flip, the "Align" submenu,
    // delete; commands not registered are left out.
    QMenu* objectMenu(QWidget* parent);
    // Enables the object commands from the current view's object selection.
    void updateObjectActions();
    // The view's object and crop requests to the commands below.
    void connectObjects(DocumentView* view);
    // The current view, its selected objects and their page; false (after a note for an empty
    // selection) when there is nothing to act on.
    bool objectSelection(DocumentView** view, QList<DocumentView::ObjectRef>* refs, int* page);
    // One undoable edit that moves group i of page objects by transforms[i] (top-left page
    // points); afterwards the view selects the same objects again.
    bool transformObjects(DocumentView* view, int page, const QList<QList<int>>& groups,
                          const QList<QTransform>& transforms, const QString& label);
    void turnSelectedObjects(double degrees);
    void flipSelectedObjects(bool horizontal);
    // "left", "hcenter", "right", "top", "vcenter", "bottom", "distH" or "distV".
    void alignSelectedObjects(const QString& name);
    void deleteSelectedObjects();
    // The crop dialog for `page` (the current page when below 0), its margins taken from `rect`
    // (page points) when it is not empty; in test mode testNextCrop answers instead.
    void cropDialog(int page, QRectF rect);
    // Crops the chosen pages of the tab as one undoable edit; whether it did.
    bool applyCrop(DocumentTab* tab, const CropOptions& options);
    // "Object" steps of scripted runs (testdriver/MainWindow_ObjectSteps.cpp): "objects:",
    // "objselect:", "objdrag:", "objrelease", "objmenu", "objkey:", "nextcrop:", "cropshot:",
    // "cropdrag:", "pageboxes:".
    bool runObjectTestStep(const QString& step, bool* handled);

    // --- Update checks (MainWindow_update.cpp) ------------------------------------------------

    // Once, after the files named on the command line are opened: unless automatic checks are
    // off, starts the daily check and, when no check succeeded within the last hour, runs one
    // shortly. In test mode only after the "startupcheck:" step has allowed it.
    void startupUpdateCheck();
    // One check: `quiet` for the automatic ones (start, daily, retries), false when the user
    // asked; `attempt` counts the retries of a failed automatic check. One check runs at a time:
    // a request made while one runs (with its question and download) joins it, and an asked
    // request makes it report as asked.
    void checkForUpdates(bool quiet, int attempt);

    // --- Page marks (ui/edit) -------------------------------------------------------------------

    // The twelve "marks.<kind>.add|update|remove" commands, header, watermark, background, bates,
    // and "marks.bates.files".
    void registerPageMarkActions();
    // The dialog of the kind's mark on the current document, filled from the mark it has (or a
    // new mark's starting values), then the stamping. Updating needs a mark; adding over one
    // asks first. In test mode the dialog is not run: its grab goes to testMarkDialogShotPath
    // when set, and its starting values are stamped at once.
    void pageMarkDialog(PageMarks::Kind kind, bool update);
    // Stamps the mark as one undoable edit and says what it stamped; whether it did.
    bool applyPageMarks(DocumentTab* tab, const PageMarks::Options& options);
    // Takes every mark of the kind off the document as one undoable edit; whether it did.
    bool removePageMarks(DocumentTab* tab, PageMarks::Kind kind);
    // Bates numbers over several files ("marks.bates.files"): the files and the name suffix, then
    // the number's look, then each file stamped in turn and written beside it as a new file, the
    // numbers continuing from file to file; a summary says what was done. Needs no document. In
    // test mode the files are testPendingPaths and the settings testNextBates, both taken once.
    // False when a file was not numbered for a fault (not read, not numbered, in the way of a
    // file of the run, not written), or a scripted run gave none.
    bool batesFiles();

    // --- Pictures and the Edit a PDF mode (ui/edit) ------------------------------------------------

    // "obj.addImage": a picture file the user picks, placed on the current page at 96 pixels to
    // the inch (at most 60 % of the page each way, centred) as one undoable edit, then selected.
    void addImageFromFile();
    // "obj.replace": the one selected picture shows another picture file instead.
    void replaceSelectedImage();
    // "obj.saveImage": the one selected picture written as it is stored (a JPEG byte for byte,
    // anything else as PNG) to a file the user picks. False when it was refused or not written.
    bool saveSelectedImage();
    // The name offered for a picture of page `page` (0-based) saved as `ext`: "<document> - page
    // N picture.<ext>" in the document's folder, "Picture - ..." for an untitled document.
    static QString pictureSaveName(const QString& documentPath, int page, const QString& ext);
    // "edit.toolbar" and the Edit a PDF bar.
    void registerEditActions();
    void buildEditBar();
    // Enters the mode (leaving the Comment, Fill & Sign, Prepare and Sign modes whose bars show)
    // or leaves it (an editing tool, 43 to 46, goes back to select).
    void setEditMode(bool on);

    // --- Paragraph editing (ui/edit) --------------------------------------------------------------

    // Sends the view's edited paragraphs to editTextBlock, for the tab the view belongs to.
    void connectTextEdit(DocumentView* view);
    // Replaces the paragraph's text as one undoable edit "Edit text" and tells the user what
    // became of its font; false when nothing was edited (no tab, the same text, Protected View,
    // or the engine refused).
    bool editTextBlock(DocumentTab* tab, const TextBlock& block, const QString& newText);
    // The notes (and outside test mode the box) that tell about a finished paragraph edit.
    void tellTextEdit(const TextEditReport& report);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Tells the settings store to show its refusals in this window.
    void tellRefusedSettings();
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public:
    // The window's state. Its own files and the tests read it; only the window's functions
    // change it. Pointers are owned through Qt parenthood and null until built. The mode bars
    // (and the controls on them) and the hidden side panels are Parts: one that the first window
    // does not show is built when it is first read.
    template <class T>
    using Part = BuiltOnFirstUse<MainWindow, T>;
    PdfEngine* engine = nullptr;            // created first, deleted last (see ~MainWindow)
    QHash<QString, QAction*> commands;      // command id to command
    QList<QAction*> documentCommands;       // the commands that need a document view
    QTabWidget* tabs = nullptr;             // the home page at index 0, then the documents
    QListWidget* recentList = nullptr;      // recent files on the home page
    QLineEdit* pageBox = nullptr;
    int panelDocId = 0;                     // the document the side panels show; 0 for none
    DocumentTab* reloadingTab = nullptr;    // while its file opens again: not the tab of that file
    int currentTool = 0;                    // the tool every view has
    QStringList toolCommandIds;             // the command id of each tool number
    QLabel* pageCountLabel = nullptr;
    QComboBox* zoomBox = nullptr;
    QWidget* statusControls = nullptr;
    HomePage* homePage = nullptr;
    bool defaultAppCheckPending = false;    // the home page's offer is checked when the page shows
    AllToolsPanel* toolsPanel = nullptr;    // the all-tools catalogue left of the tabs
    PaneFocusFrame* paneFrame = nullptr;    // shows which pane F6 gave the keys to; made at the first F6
    SideRail* rightRail = nullptr;          // the side panels and their rail buttons
    ThumbnailPanel* thumbnails = nullptr;   // the rail's Pages place
    // The rail's Bookmarks and Attachments places. Like the other side panels but the Pages one,
    // each is a Part, built when its place is first shown or it is first read (or with the window,
    // see the constructor), and then shows the current document; code that only brings a panel up
    // to date reads built() and leaves an unbuilt one.
    Part<BookmarkPanel> bookmarks{this, &MainWindow::bookmarks, &MainWindow::buildBookmarksPanel};
    Part<AttachmentsPanel> attachmentsPanel{this, &MainWindow::attachmentsPanel, &MainWindow::buildAttachmentsPanel};
    QList<AttachmentInfo> attachmentList;   // the current tab's, as the panel shows them
    std::unique_ptr<QTemporaryDir> attachmentFolder;   // copies opened; made on first use
    qint64 attachmentReadLimit = kAttachmentReadLimit;   // tests lower it
    // Test seam: when not negative, a save writes only this many bytes and so fails part way.
    qint64 testAttachmentWriteLimit = -1;
    QToolBar* globalBar = nullptr;
    QToolButton* menuButton = nullptr;      // hidden; "menu.open" shows its menu
    FindBar* findBar = nullptr;             // floats over the tab widget, hidden until used
    LoupeWindow* loupe = nullptr;           // the magnifier, made on first use
    QPointer<DocumentView> loupeView;       // the view the magnifier shows
    ReadAloud* readAloud = nullptr;         // reads pages aloud (View ▸ Read Aloud)
    QLineEdit* globalFind = nullptr;        // the global bar's find field
    bool readMode = false;
    bool fullScreen = false;
    bool wasMaximized = false;              // when full-screen mode began
    int newDocumentCount = 0;               // created, combined and printed documents opened
    // Commands that were refused or failed after saying why (a save, picture or Office export,
    // extract, split, compressed copy, saved picture, Bates-numbered or signed file that was not
    // written; a combination, creation or flattening that did not happen): a scripted run's
    // command step fails when its command adds one.
    int refusedCommands = 0;
    void countRefusal(bool done)
    {
        if (!done)
            ++refusedCommands;
    }
    // Scripted answers (test mode): the next save path, and the next files to open. Each is
    // used once.
    QString testNextPath;
    QList<QString> testPendingPaths;
    // The next answer of a comment tool's text question (test mode); used once.
    QString testNextText;

    // Commenting (ui/comments): the Comment bar and the style of new marks.
    Part<QToolBar> commentBar{this, &MainWindow::commentBar, &MainWindow::buildCommentBar};
    // The Comment mode opened the Comments pane (it was not showing before): leaving the mode closes it.
    bool commentModeOpenedPane = false;
    QHash<int, QColor> toolColors;          // tool number to the colour of its new marks
    double markWidth = 2.0;                 // points, every tool
    double markOpacity = 1.0;               // 0 to 1, every tool; markStyle clamps it
    StampDef currentStamp;                  // what the stamp tool places
    QMenu* stampMenu = nullptr;
    QToolButton* colorButton = nullptr;
    QuickBar* quickBar = nullptr;           // floats over the tab widget near a finished selection
    Part<CommentsPanel> commentsPanel{this, &MainWindow::commentsPanel, &MainWindow::buildCommentsPanel};
    Part<LayersPanel> layersPanel{this, &MainWindow::layersPanel, &MainWindow::buildLayersPanel};
    int commentsDocId = 0;                  // the document the Comments panel holds; 0: none or stale
    // The visibility of each document's layers when the Layers panel first listed it, by id.
    QHash<int, QList<bool>> initialLayerVisibility;
    // The comment summary's last options; "summarize:" sets them in test mode.
    SummaryOptions summaryOptions;
    // Test seam: when not empty, the next record that replaceMark adds fails with this error.
    QString testReplaceFault;

    // Protect and redact (ui/protect): the two mode bars, and how often the permission gate asked
    // the engine (tests read it).
    Part<QToolBar> protectBar{this, &MainWindow::protectBar, &MainWindow::buildProtectBars};
    Part<QToolBar> redactBar{this, &MainWindow::redactBar, &MainWindow::buildProtectBars};
    int permissionQueries = 0;
    // Marking for redaction (ui/redact): the look of new marks, and per tab every term its
    // find-and-redact searches handed over, without repeats, in the order first seen. A tab's
    // entry goes when the tab closes.
    Redactor::Look currentRedactLook;
    bool redactLookLoaded = false;
    QHash<DocumentTab*, QStringList> redactTerms;

    // Measuring (ui/measure): the Measure bar and its scale label, whether the next distance
    // calibrates, snapping, the last measurement of any tab, and the scale set for each tab
    // (removed when the tab closes).
    Part<QToolBar> measureBar{this, &MainWindow::measureBar, &MainWindow::buildMeasureBar};
    Part<QLabel> scaleLabel{this, &MainWindow::scaleLabel, &MainWindow::buildMeasureBar};
    bool calibrating = false;
    bool snapToDrawing = true;
    QString lastMeasurement;
    QHash<DocumentTab*, Measure::Scale> tabScales;
    // The next calibration's answer in test mode, "length unit" ("ft" when the unit is left
    // out); used once.
    QString testNextCalibration;
    // Tests only: the engine call of the next erase run (counted from 1) that is made to fail.
    int testEraseFailAt = 0;

    // Signatures (ui/sign): the rail's Signatures place and the status cache (made on first use).
    Part<SignaturesPanel> signaturesPanel{this, &MainWindow::signaturesPanel, &MainWindow::buildSignaturesPanel};
    std::shared_ptr<SignatureCache> signatureCache;

    // Signing (ui/sign): the mode bar, what the next drawn box does, and the closes that wait for
    // a running signing.
    Part<QToolBar> signBar{this, &MainWindow::signBar, &MainWindow::buildSignBar};
    bool certifyNext = false;
    bool signingRuns = false;
    QPointer<DocumentTab> signingTab;
    bool closeAfterSigning = false;
    QList<QPointer<DocumentTab>> tabsToCloseAfterSigning;
    // Scripted answers (test mode): the sign dialog's choices ("id|password|reason|look|level"),
    // kept for every signing; the signature maker's next answer ("mode|value"), used once.
    QString testSignWith;
    QString testNextMaker;
    // The answer to the next question before an edit breaks a signature ("yes" or "no"), used once.
    QString testSignedChangeAnswer;
    // Test seam: runs on the GUI thread once the signing thread has started.
    std::function<void()> testWhileSigning;

    // Export and compress (ui/export): scripted answers in place of the dialogs and the paths of
    // their shots (test mode), each used once.
    QString testNextExport;
    QString testExportShotPath;
    QString testNextCompress;
    QString testCompressShotPath;
    // Test seam: when not negative, a picture export stops before its next page once this many
    // pages were begun, as a Stop in its progress dialog does.
    int testExportCancelAfter = -1;
    // Test seam: when not negative, the next comment import stops before this record, as a Stop in
    // its progress dialog does.
    int testImportStopBefore = -1;

    // Background jobs (ui/jobs): the running export to Office (null when none runs) and its
    // status-bar strip; the dialog's scripted answer and the path of its shot (test mode).
    OfficeJob* officeJob = nullptr;
    JobStrip* officeStrip = nullptr;
    QString testNextOffice;
    QString testOfficeShotPath;
    // The running text recognitions, at most one per tab; the dialog's scripted answer
    // ("pages|subset|language|deskew|replace|dpi|stopAfter") and the path of its shot (test mode).
    QHash<DocumentTab*, OcrJob*> ocrJobs;
    // Tabs whose closing stopped their text recognition: they close once it has ended.
    QList<QPointer<DocumentTab>> tabsToCloseAfterOcr;
    QString testNextOcrOptions;
    QString testOcrShotPath;
    // The running creation of a new PDF (null when none runs); the test-mode option text
    // ("fit=…;paper=…;…") and the path of the create dialog's shot, each used once.
    CreateJob* createJob = nullptr;
    QString testNextCreateOptions;
    QString testCreateShotPath;

    // Links (ui/edit): the scripted answer of the next link dialog ("kind|target|visible"), used
    // once.
    QString testNextLink;

    // Page objects and cropping (ui/edit): scripted crop answer ("pages|subset|l,t,r,b[|white]
    // [|reset]") and dialog shot path (test mode), each used once; a drag held by "objdrag:"
    // with "hold" and released by "objrelease".
    QString testNextCrop;
    QString testCropShotPath;
    QPoint testHeldDragPoint;
    Qt::KeyboardModifiers testHeldDragModifiers = Qt::NoModifier;
    // Page marks (ui/edit): where the next page-mark dialog saves its grab (test mode); used once.
    QString testMarkDialogShotPath;
    // Bates numbering of several files (ui/edit): the page-mark settings as JSON (test mode); used
    // once.
    QString testNextBates;
    // The Edit a PDF bar (ui/edit), hidden while the mode is off.
    Part<QToolBar> editBar{this, &MainWindow::editBar, &MainWindow::buildEditBar};
    // Paragraph editing (ui/edit): when set, stands in for the engine's paragraph edit (it fills
    // the report and answers as the engine would).
    std::function<PdfEngine::EditResult(const TextBlock& block, const QString& newText, TextEditReport* report)>
        testTextEdit;

    // Forms (ui/forms).
    Part<QToolBar> fillSignBar{this, &MainWindow::fillSignBar, &MainWindow::buildFillSignBar};
    Part<QComboBox> fillSizeBox{this, &MainWindow::fillSizeBox, &MainWindow::buildFillSignBar};
    Part<QToolBar> prepareBar{this, &MainWindow::prepareBar, &MainWindow::buildPrepareBar};
    // The widget indexes the next tab-order command applies in test mode instead of asking
    // ("taborder:"); emptied when used.
    QList<int> pendingTabOrder;
    // The documents whose views treat them as forms, by engine id (refreshFormState decides).
    QSet<int> formDocs;
    // Whether the views' field requests are handled (the form-filling handlers are connected).
    // Until then the views do not get the has-form flag, so no field editor opens that fills
    // nothing.
    bool fieldRequestsHandled = false;

    // Update checks (MainWindow_update.cpp): the checker; the daily, start-up and retry timers
    // (made on first use); the running check, whether it was asked for, and its attempt; the
    // attempt the retry timer runs; the scripted start-up check's permission (test mode).
    Update::Checker* updater = nullptr;
    QTimer* updateDailyTimer = nullptr;
    QTimer* updateStartTimer = nullptr;
    QTimer* updateRetryTimer = nullptr;
    bool updateRunning = false;
    bool updateAsked = false;
    int updateAttempt = 0;
    int updateRetryAttempt = 0;
    bool testAllowStartupCheck = false;

private:
    // What the constructor builds: the Comment and Edit a PDF bars and every side panel, or neither
    // those bars nor the Attachments, Comments and Layers panels, which come on first use.
    enum class Building { Eager, OnFirstUse };
    MainWindow(std::unique_ptr<PdfEngine> startedEngine, Building building, QWidget* parent);
    // The home page, its contents made now or, with `contentsLater`, by fillHome.
    HomePage* buildHome(bool contentsLater);
    // Makes the home page's contents if they are not made yet: before the page is first painted,
    // and right after the window's first paint.
    void fillHome();
    bool m_watchingExposure = false;
    bool m_pastFirstPaint = false;
    QList<std::function<void()>> m_afterFirstPaint;
    void runAfterFirstPaint();
    SideRail* buildRightRail(Building building);
    // The side panels but the Pages one, each put into its place on the rail, wired and showing
    // the current document.
    void buildBookmarksPanel();
    void buildAttachmentsPanel();
    void buildCommentsPanel();
    void buildLayersPanel();
    void buildSignaturesPanel();
    // Shows the page chosen in a side panel in the current view.
    void showPanelPage(int page);
    void buildActions();
    void buildGlobalBar();
    void buildFindBar();
    void cyclePaneFocus(int step);
    void buildStatusControls();
    // Gives the side panels the current tab's document, or empties them for a null tab.
    void showDocumentInPanels(DocumentTab* tab);
    void applyChrome();
    // A warning box with the title and text; in test mode the note "title: text".
    void attachmentRefusal(const QString& title, const QString& text);
    DocInfo openCertificateFile(const QString& path);
    // The update check's handlers (MainWindow_update.cpp), each for the context its connections
    // were made with.
    void updateCheckFailed(QObject* context, const QString& message);
    void updateChecked(QObject* context, bool newer, const Update::Release& release);
    void downloadUpdate(const Update::Release& release);
    void updateDownloaded(QObject* context, const QString& setupPath);
    void updateDownloadFailed(QObject* context, const QString& message);
    void finishUpdateCheck();
};
