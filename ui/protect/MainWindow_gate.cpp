// The permission gate: the one place where a document's permission bits become refusals. Tools
// never read permissions themselves; their entry points ask here with the launcher's tool names.

#include "MainWindow.h"

#include "CommandTable.h"
#include "DocumentTab.h"
#include "DocumentView.h"

#include <QAction>
#include <QToolBar>

#include <iterator>
#include <utility>

namespace {

// The /P bits (ISO 32000-1, table 22) a tool needs; any one of them suffices.
constexpr unsigned kPrint = 4;
constexpr unsigned kModify = 8;
constexpr unsigned kCopy = 16;
constexpr unsigned kAnnotate = 32;
constexpr unsigned kFillIn = 256;
constexpr unsigned kAssemble = 1024;

struct GateRow {
    const char* tool;
    unsigned bits;
    const char* what;   // completes "This document's security doesn't allow …"
};

// Names compared exactly; a name in no row is always allowed.
const GateRow kGate[] = {
    {"organize", kAssemble | kModify, QT_TRANSLATE_NOOP("MainWindow", "organizing pages")},
    {"stamp", kAnnotate, QT_TRANSLATE_NOOP("MainWindow", "commenting")},
    {"comment", kAnnotate, QT_TRANSLATE_NOOP("MainWindow", "commenting")},
    {"export", kCopy, QT_TRANSLATE_NOOP("MainWindow", "copying its content")},
    {"copy", kCopy, QT_TRANSLATE_NOOP("MainWindow", "copying its content")},
    {"fillsign", kFillIn | kAnnotate, QT_TRANSLATE_NOOP("MainWindow", "filling in and signing")},
    {"sign", kFillIn | kAnnotate, QT_TRANSLATE_NOOP("MainWindow", "signing")},
    {"print", kPrint, QT_TRANSLATE_NOOP("MainWindow", "printing")},
    {"prepareform", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"edit", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"editobjects", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"crop", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"headerfooter", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"watermark", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"bates", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"compress", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"scan", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
    {"redact", kModify, QT_TRANSLATE_NOOP("MainWindow", "changing it")},
};

const GateRow* gateRow(const QString& tool)
{
    for (const GateRow& row : kGate) {
        if (tool == QLatin1String(row.tool))
            return &row;
    }
    return nullptr;
}

} // namespace

bool MainWindow::toolPermitted(const QString& tool)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return true;
    if (tool == QLatin1String("sign")) {
        ++permissionQueries;
        if (!engine->certificateOpenedWith(tab->doc.id).isEmpty()) {
            say(tr("Signing a certificate-encrypted document isn't supported yet."), 5000);
            return false;
        }
    }
    if (tool == QLatin1String("security")) {
        // Applying, replacing or removing security needs the right to change it, which no single
        // bit grants: the permissions password, or a certificate that allows everything.
        ++permissionQueries;
        if (engine->securityChangeAllowed(tab->doc.id))
            return true;
        if (!engine->certificateOpenedWith(tab->doc.id).isEmpty())
            say(tr("Your certificate doesn't allow changing this document's security."), 6000);
        else
            say(tr("This document's security doesn't allow %1. Choose Protect a PDF > Enter permissions password "
                   "to unlock it.")
                    .arg(tr("changing its security")),
                6000);
        return false;
    }
    const GateRow* row = gateRow(tool);
    if (!row)
        return true;
    return permitted(tab, row->bits, tr(row->what));
}

bool MainWindow::permitted(DocumentTab* tab, unsigned bits, const QString& what)
{
    if (!tab)
        return true;
    ++permissionQueries;
    if (engine->effectivePermissions(tab->doc.id) & bits)
        return true;
    say(tr("This document's security doesn't allow %1. Choose Protect a PDF > Enter permissions password to "
           "unlock it.")
            .arg(what),
        6000);
    return false;
}

void MainWindow::recheckModes()
{
    if (!currentTab())
        return;
    // Modes are window-wide, so one entered on another tab is asked about again here. The modes
    // that live in this window so far leave through their own functions; the others through
    // their toggle commands, once they exist.
    if (commentBar.built() && commentBar->isVisible() && !toolPermitted(QStringLiteral("comment")))
        setCommentMode(false);
    if (fillSignBar.built() && fillSignBar->isVisible() && !toolPermitted(QStringLiteral("fillsign")))
        setFillSignMode(false);
    static const std::pair<const char*, const char*> kToggles[] = {
        {"prepare.toolbar", "prepareform"}, {"sign.toolbar", "sign"}, {"edit.toolbar", "edit"}};
    for (const auto& [id, tool] : kToggles) {
        QAction* toggle = commandById(QLatin1String(id));
        if (toggle && toggle->isChecked() && !toolPermitted(QLatin1String(tool)))
            toggle->trigger();
    }
}

QString MainWindow::toolModeGate(int tool)
{
    if (tool < 0 || tool >= int(std::size(Commands::kToolCommands)))
        return QString();
    if (tool == DocumentView::Stamp)
        return QStringLiteral("stamp");
    if (tool == DocumentView::SignatureBox)
        return QStringLiteral("sign");
    switch (Commands::kToolCommands[tool].mode) {
    case Commands::ToolMode::Comment:
        return QStringLiteral("comment");
    case Commands::ToolMode::FillSign:
        return QStringLiteral("fillsign");
    case Commands::ToolMode::PrepareForm:
        return QStringLiteral("prepareform");
    case Commands::ToolMode::EditPdf:
        break;
    case Commands::ToolMode::None:
        return QString();
    }
    static const char* const kEditTools[] = {"edit", "edit", "editobjects", "crop"};
    const int first = DocumentView::LinkEdit;
    return tool >= first && tool - first < 4 ? QLatin1String(kEditTools[tool - first]) : QString();
}
