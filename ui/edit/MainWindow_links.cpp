// Links on pages: the view's link gestures become undoable edits of the document (add, change,
// move, delete), and a clicked link is followed under safety rules.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "LinkDialog.h"
#include "PdfEngine.h"
#include "Platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <utility>

namespace {

// Runs the link dialog; in test mode fills it from the queued answer, which is used once, and
// counts it as accepted.
bool runLinkDialog(MainWindow* window, LinkDialog& dialog)
{
    if (!Platform::testMode())
        return dialog.exec() == QDialog::Accepted;
    // The answer reads kind|target|visible: "page|3|visible" links to page 3 and draws the
    // rectangle. Missing parts come out as empty strings, so an empty answer means a page link
    // with no target set and no visible rectangle.
    const QStringList parts = std::exchange(window->testNextLink, QString()).split(QLatin1Char('|'));
    dialog.setForTest(parts.value(0), parts.value(1), parts.value(2) == QLatin1String("visible"));
    return true;
}

// The path a file link names: as written when absolute, else beside the current document.
// Empty when the link is relative and the document has no folder (it was never saved), so that
// no file of that name is looked up in the program's working directory.
QString linkedPath(const QString& file, const DocumentTab* tab)
{
    if (QFileInfo(file).isAbsolute())
        return QDir::cleanPath(file);
    if (tab->filePath.isEmpty())
        return QString();
    // A link to ../b.pdf in /docs/a/x.pdf becomes /docs/a/../b.pdf and, once cleaned, /docs/b.pdf.
    return QDir::cleanPath(QFileInfo(tab->filePath).absoluteDir().filePath(file));
}

} // namespace

// Joins one view's link signals to the document. Adding, changing, moving and deleting go through
// formBuild under their own labels. The closures hold the document's id and copies of the values,
// not the tab or the dialog.
void MainWindow::connectLinks(DocumentView* view)
{
    PdfEngine* e = engine;
    view->setLinkSource([e](int docId, int page) { return e->links(docId, page); });
    const QPointer<DocumentView> guard(view);
    connect(view, &DocumentView::linkActivated, this, [this](const LinkInfo& link) { followLink(link); });
    // The view reports marked rectangles for other tools too, hence the test of the tool first.
    connect(view, &DocumentView::rectMarked, this, [this, e, guard](DocumentView::Tool tool, int page, QRectF rect) {
        if (tool != DocumentView::LinkEdit)
            return;
        const QPointer<DocumentTab> tab = currentTab();
        if (!guard || !tab)
            return;
        // Starting values for the dialog: index -1 because the document has no such link yet, kind
        // 1 for a page of this document, -1 for no target page or height chosen, and a blue line
        // of width 1 that stays undrawn while border is off.
        LinkInfo link;
        link.index = -1;
        link.page = page;
        link.rect = rect;
        link.kind = 1;
        link.destPage = -1;
        link.destTop = -1;
        link.border = false;
        link.color = QColor(0, 0, 255);
        link.borderWidth = 1;
        link.dashed = false;
        link.highlight = QLatin1Char('I');
        LinkDialog dialog(link, int(tab->doc.pageSizes.size()), guard->currentPage(), guard->viewTop(), true, this);
        // The view or its tab may have closed while the dialog was open.
        if (!runLinkDialog(this, dialog) || !guard || !tab)
            return;
        const LinkInfo made = dialog.link();
        const int docId = tab->doc.id;
        formBuild(tab, tr("Add link"), [e, docId, made] { return e->addLink(docId, made); });
    });
    connect(view, &DocumentView::linkPropertiesRequested, this, [this, guard](int page, int index) {
        if (guard)
            editLink(guard, page, index);
    });
    connect(view, &DocumentView::linkMoveRequested, this, [this, e, guard](int page, int index, QRectF rect) {
        DocumentTab* tab = currentTab();
        if (!tab || !guard)
            return;
        const int docId = tab->doc.id;
        // The view is checked again after the edit, before the moved link is selected under its
        // old page and index.
        if (formBuild(tab, tr("Move link"), [e, docId, page, index, rect] { return e->moveLink(docId, page, index, rect); })
            && guard)
            guard->selectLink(page, index);
    });
    connect(view, &DocumentView::linkDeleteRequested, this, [this, e](int page, int index) {
        DocumentTab* tab = currentTab();
        if (!tab)
            return;
        const int docId = tab->doc.id;
        formBuild(tab, tr("Delete link"), [e, docId, page, index] {
            return e->deleteLinks(docId, {{page, index}});
        });
    });
}

// Reads the link afresh from the engine; a negative index in the answer means there is no such
// link, and no dialog opens.
void MainWindow::editLink(DocumentView* view, int page, int index)
{
    const QPointer<DocumentTab> tab = currentTab();
    const QPointer<DocumentView> guard(view);
    if (!tab || !guard)
        return;
    const LinkInfo link = engine->linkDef(tab->doc.id, page, index);
    if (link.index < 0)
        return;
    LinkDialog dialog(link, int(tab->doc.pageSizes.size()), guard->currentPage(), guard->viewTop(), false, this);
    if (!runLinkDialog(this, dialog) || !guard || !tab)
        return;
    // The dialog returns index, page and rectangle as it got them, so the update is aimed at the
    // link that was read above.
    const LinkInfo changed = dialog.link();
    const int docId = tab->doc.id;
    PdfEngine* e = engine;
    formBuild(tab, tr("Change link"), [e, docId, changed] { return e->updateLink(docId, changed); });
}

// Kind 1 is a page of this document, 2 an address, 3 another PDF; other kinds get a message and
// nothing more. Files and addresses are opened after the user agrees, and in test mode a message
// replaces the question.
void MainWindow::followLink(const LinkInfo& link)
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    if (!tab || !view)
        return;
    switch (link.kind) {
    case 1:
        // A page link without a target page does nothing, and says nothing.
        if (link.destPage >= 0)
            view->jumpToView(link.destPage, link.destTop);
        return;
    case 3: {
        const QString name = QFileInfo(link.file).fileName();
        // The last suffix decides, in upper or lower case: report.PDF passes, report.pdf.exe is
        // refused. This comes before the disk is looked at, so a refused name is never searched
        // for.
        if (QFileInfo(link.file).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0) {
            say(tr("For your safety Quillmar only opens other PDF files from links (this one is %1).").arg(name), 6000);
            return;
        }
        const QString path = linkedPath(link.file, tab);
        // isFile() also turns away a folder whose name ends in .pdf. With no path to show, the
        // message gives the name as the link has it.
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            say(tr("The linked file isn't there: %1").arg(QDir::toNativeSeparators(path.isEmpty() ? link.file : path)),
                5000);
            return;
        }
        if (Platform::testMode()) {
            say(tr("Opening linked file %1").arg(QFileInfo(path).fileName()), 2500);
        } else if (QMessageBox::question(this, tr("Open file"), tr("Open %1?").arg(QDir::toNativeSeparators(path)),
                                         QMessageBox::Yes | QMessageBox::No)
                   != QMessageBox::Yes) {
            return;
        }
        if (!openFile(path))
            return;
        // The view is asked for again because opening the file may have changed the current one.
        // For page 0, the first, or -1 there is no jump, and the file stays where opening it left
        // it.
        if (link.destPage >= 1)
            if (DocumentView* opened = currentView())
                opened->jumpToPage(link.destPage);
        return;
    }
    case 2: {
        const QUrl url(link.uri, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        // A list of what is allowed, so script and file addresses are refused along with those
        // that have no scheme at all.
        if (!url.isValid()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))) {
            say(tr("Quillmar doesn't open this kind of link: %1").arg(link.uri), 5000);
            return;
        }
        if (Platform::testMode()) {
            // A password in the address stays out of the output.
            say(tr("Would ask to open %1").arg(url.toString(QUrl::RemovePassword)), 2500);
            return;
        }
        // toDisplayString() leaves out a password in the address; the browser still gets the
        // complete one.
        const QString question = tr("This document is trying to open a web page:\n\n%1\n\nOpen it in your browser?")
                                     .arg(url.toDisplayString());
        if (QMessageBox::question(this, tr("Open web page"), question, QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes)
            QDesktopServices::openUrl(url);
        return;
    }
    default:
        say(tr("This link does something Quillmar doesn't do (for example, run a script)."), 4000);
        return;
    }
}
