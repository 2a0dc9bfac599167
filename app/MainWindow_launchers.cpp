// The tasks of the all-tools panel and the window's dialog launchers: preferences and document
// properties.

#include "MainWindow.h"

#include "DocPropertiesDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "PreferencesDialog.h"
#include "ReadAloud.h"

#include <QAction>

#include <memory>

namespace {

// One task the all-tools panel can start. A feature's task joins this table as the feature lands;
// the panel lists exactly the tasks found here (and greys those that are coming soon).
struct ToolTask {
    // The key of the task: runToolTask compares it exactly, case included, so a changed id here
    // must also change wherever a caller passes it.
    const char* id;
    bool needsDocument;
    // A plain function pointer, so the table's lambdas can capture nothing; the window they work
    // on comes in as the argument.
    void (*run)(MainWindow& w);
};

const ToolTask kToolTasks[] = {
    {"organize", true, [](MainWindow& w) { w.setOrganizing(true); }},
    {"combine", false, [](MainWindow& w) { w.combineFiles(); }},
    {"comment", true, [](MainWindow& w) { w.setCommentMode(true); }},
    {"stamp", true,
     [](MainWindow& w) {
         w.setCommentMode(true);
         // The lookup may give null; comment mode then stays on without the stamp command being
         // started.
         if (QAction* stamp = w.commandById(QStringLiteral("mark.stamp")))
             stamp->trigger();
     }},
    {"fillsign", true, [](MainWindow& w) { w.setFillSignMode(true); }},
    {"prepareform", true, [](MainWindow& w) { w.setPrepareMode(true); }},
    {"sign", true, [](MainWindow& w) { w.setSignMode(true); }},
    {"edit", true, [](MainWindow& w) { w.setEditMode(true); }},
    {"editobjects", true,
     [](MainWindow& w) {
         w.setEditMode(true);
         // The mode is switched on before the tool is chosen, so the choice is made with edit mode
         // already requested.
         w.setToolForAll(DocumentView::EditObjects);
     }},
    {"protect", true, [](MainWindow& w) { w.setProtectMode(true); }},
    {"redact", true, [](MainWindow& w) { w.setRedactMode(true); }},
    {"compress", true, [](MainWindow& w) { w.compressDocument(); }},
    {"measure", true, [](MainWindow& w) { w.setMeasureMode(true); }},
    {"compare", false, [](MainWindow& w) { w.compareFiles(); }},
    {"export", true, [](MainWindow& w) { w.exportOffice(); }},
    {"crop", true,
     [](MainWindow& w) {
         w.setEditMode(true);
         w.cropDialog(-1, QRectF());
     }},
    {"headerfooter", true,
     [](MainWindow& w) {
         w.setEditMode(true);
         w.pageMarkDialog(PageMarks::HeaderFooter, false);
     }},
    {"watermark", true,
     [](MainWindow& w) {
         w.setEditMode(true);
         w.pageMarkDialog(PageMarks::Watermark, false);
     }},
    {"bates", true,
     [](MainWindow& w) {
         w.setEditMode(true);
         w.pageMarkDialog(PageMarks::Bates, false);
     }},
    {"scan", true, [](MainWindow& w) { w.recognizeText(); }},
    {"create", false, [](MainWindow& w) { w.createPdf({}, QString()); }},
};

} // namespace

// The ids come in the table's order, so moving a row above moves it in this list too.
QStringList MainWindow::toolTaskIds()
{
    QStringList ids;
    for (const ToolTask& task : kToolTasks)
        ids << QLatin1String(task.id);
    return ids;
}

// Looks the id up row by row and runs the first match. An unknown id, a missing document or a
// refused permission ends the call silently, so a caller can't tell from it whether the task ran.
// With no current tab, "combine" passes the document check while "crop" stops there.
void MainWindow::runToolTask(const QString& toolId)
{
    for (const ToolTask& task : kToolTasks) {
        if (toolId != QLatin1String(task.id))
            continue;
        if (task.needsDocument && !currentTab())
            return;
        // The permission gate of a restricted document decides first.
        if (!toolPermitted(toolId))
            return;
        task.run(*this);
        return;
    }
}

// The dialog is returned unshown and has this window as its parent; showPreferences takes it over
// and deletes it after use.
PreferencesDialog* MainWindow::newPreferences(const QString& category)
{
    const bool known = readAloud->voicesKnown();
    auto* dialog = new PreferencesDialog(known ? readAloud->voices() : QStringList(), this);
    if (!known) {
        dialog->waitForVoices();
        // Connected before the fetch starts, so that an answer arriving at once still reaches the
        // dialog.
        connect(readAloud, &ReadAloud::voicesReady, dialog, &PreferencesDialog::setVoices);
        readAloud->fetchVoices();
    }
    if (!category.isEmpty())
        dialog->showCategory(category);
    return dialog;
}

void MainWindow::showPreferences(const QString& category)
{
    // Deleted on return rather than with the window, its parent; a deleted child leaves its
    // parent's list, so it isn't deleted twice.
    const std::unique_ptr<PreferencesDialog> dialog(newPreferences(category));
    connect(dialog.get(), &PreferencesDialog::applied, this, &MainWindow::applyPreferences);
    connect(dialog.get(), &PreferencesDialog::checkUpdatesNow, this, [this] { checkForUpdates(false, 0); });
    connect(dialog.get(), &PreferencesDialog::makeDefaultRequested, this, &MainWindow::makeDefaultApp);
    // Blocks until the dialog closes, so the connections have to be made before it.
    dialog->exec();
}

void MainWindow::showProperties(int tab)
{
    DocumentTab* current = currentTab();
    DocumentView* view = currentView();
    if (!current || !view)
        return;
    // Gets the page that is current now, as a plain value taken before the dialog opens.
    DocPropertiesDialog dialog(engine, current->doc, view->currentPage(), this);
    dialog.showTab(tab);
    dialog.exec();
}
