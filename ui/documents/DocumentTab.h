#pragma once

#include "DocInfo.h"

#include <QList>
#include <QString>
#include <QWidget>

class DocumentView;
class OrganizeView;
class PdfEngine;
class QFrame;
class QSplitter;
class QStackedWidget;
class QUndoStack;
class QVBoxLayout;

// One open document in the window's tab widget: its page view (two, one above the other, in
// split view), the page organizer that can take the views' place, the undo stack, and the message
// bars above the pages (Protected View, form, security, signature).
//
// The tab knows nothing of the window. The members are public state that the window's files read;
// the window listens to the four signals. The document itself belongs to the engine; the tab
// holds its summary, whose id names it there.
class DocumentTab : public QWidget {
    Q_OBJECT
public:
    DocumentTab(PdfEngine* engine, const DocInfo& info, bool protectedView, QWidget* parent = nullptr);
    ~DocumentTab() override;

    // Ends Protected View (only ever once); nothing on a tab that is not in it.
    void enableEditing();
    // Makes a view of this tab report when it takes the focus, so it becomes the active view.
    void watch(DocumentView* view);

    // Show, replace or, with an empty text, remove a bar of that kind. The widgets (buttons the
    // caller built and connected) become the bar's children. A bar's own button may remove it.
    void setFormBar(const QString& text, const QList<QWidget*>& widgets, bool warning);
    void setSecurityBar(const QString& text, const QList<QWidget*>& widgets);
    void setSignatureBar(const QString& text, const QList<QWidget*>& widgets, int level);
    QString securityBarText() const { return securityText; }

    // The main view, then the split view when there is one.
    QList<DocumentView*> views() const;
    void setFilePath(const QString& path);
    // The file name, else the display name, else "Untitled".
    QString title() const;
    // Unsaved changes: the undo stack is not clean, a change outside it was made, or the
    // document was never saved.
    bool isModified() const;
    // Takes the document's summary after an edit or a save; its path stays the tab's.
    void applyInfo(const DocInfo& info);
    // Takes the whole summary of a document opened for its first page alone (DocInfo::sizesKnown);
    // anything else, or a summary that comes after an edit's, is left alone.
    void takeWholeInfo(const DocInfo& info);
    // Makes sure the summary is whole, asking the engine and waiting for it when it is not yet.
    void ensureWholeInfo();
    bool isOrganizing() const;
    void setOrganizing(bool on);
    void setSplit(bool on);

    PdfEngine* engine;                 // not owned
    DocInfo doc;                       // its path always equals filePath
    QStackedWidget* stack = nullptr;   // 0: the splitter with the views; 1: the organizer
    QSplitter* splitter = nullptr;
    OrganizeView* organizer = nullptr;
    QFrame* protectedBar = nullptr;    // only in Protected View; hidden, never deleted, after it
    QFrame* formBar = nullptr;
    QFrame* securityBar = nullptr;
    QString securityText;
    QFrame* signatureBar = nullptr;
    DocumentView* view = nullptr;      // always present
    DocumentView* splitView = nullptr; // only in split view
    DocumentView* activeView = nullptr;
    bool protectedView = false;
    QUndoStack* undoStack = nullptr;   // at most 200 commands
    QString filePath;                  // empty for a document that was never saved
    QString displayName;               // the title while there is no file path
    // A change that is no undo step (showing or hiding layers) and not saved yet.
    bool changedOutsideHistory = false;
    // The person agreed to change this signed document in a way its signatures don't allow.
    bool signedChangesAccepted = false;

signals:
    void viewAdded(DocumentView* view);
    void activeViewChanged(DocumentView* view);
    void protectionChanged(bool isProtected);
    void titleChanged();
    // The page sizes and labels of a document opened for its first page alone have come.
    void wholeInfoTaken();

private:
    enum class BarLook { Yellow, Green, Red };
    void setBar(QFrame*& bar, const QString& text, const QList<QWidget*>& widgets, BarLook look);
    void onViewFocused(DocumentView* view);

    QVBoxLayout* box = nullptr;
};
