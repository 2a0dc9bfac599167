// The "Edit a PDF" mode: its toggle command and its bar, which gathers the editing tools of the
// page view with the picture, Arrange, bookmark and page-mark commands.

#include "MainWindow.h"

#include "DocumentView.h"
#include "Icons.h"
#include "ModeBars.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace {

// One menu button per page-mark kind: the id part of its commands, its text and icon.
struct MarksButton {
    // Goes between "marks." and the verb: "header" leads to the command marks.header.add.
    const char* idPart;
    const char* text;
    const char* icon;
};

// The texts are just marked for translation here; tr() looks them up when the bar is built. The
// doubled ampersand shows as one, where a single one would be swallowed as a shortcut marker.
const MarksButton kMarksButtons[] = {
    {"header", QT_TRANSLATE_NOOP("MainWindow", "Header && footer"), "headerFooter"},
    {"watermark", QT_TRANSLATE_NOOP("MainWindow", "Watermark"), "watermark"},
    {"background", QT_TRANSLATE_NOOP("MainWindow", "Background"), "background"},
    {"bates", QT_TRANSLATE_NOOP("MainWindow", "Bates numbering"), "bates"},
};

// Rests on the order of DocumentView's tools: one inserted between LinkEdit and Crop counts as an
// edit tool and is put away when the mode ends.
bool isEditTool(int tool)
{
    return tool >= DocumentView::LinkEdit && tool <= DocumentView::Crop;
}

QToolButton* barMenuButton(QToolBar* bar, const QString& name, const QString& text, const QString& icon)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(Icons::get(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(button);
    return button;
}

} // namespace

void MainWindow::registerEditActions()
{
    // isHidden() asks about the bar itself, not whether it can be seen, so the command still flips
    // the mode correctly while the main window is not on screen.
    QAction* toggle = addModeAction(*this, QStringLiteral("edit.toolbar"), tr("Edit a PDF"),
                                    [](MainWindow& w) { w.setEditMode(!w.editBar || w.editBar->isHidden()); });
    toggle->setCheckable(true);
}

void MainWindow::buildEditBar()
{
    const QString title = tr("Edit a PDF");
    QToolBar* bar = makeModeBar(title, QStringLiteral("EditBar"));
    editBar = bar;
    // An id without a command is left out silently, so the commands have to be registered before
    // the bar is built.
    auto put = [this, bar](const char* id) {
        if (QAction* command = commandById(QLatin1String(id)))
            bar->addAction(command);
    };
    put("tool.select");
    put("tool.hand");
    bar->addSeparator();
    for (const char* id : {"edit.text", "edit.objects", "obj.addImage"})
        put(id);

    QToolButton* arrange = barMenuButton(bar, QStringLiteral("ArrangeButton"), tr("Arrange"), QStringLiteral("alignLeft"));
    arrange->setToolTip(tr("Turn, flip, align, replace, save or delete the selected objects"));
    QMenu* arrangeMenu = objectMenu(arrange);
    arrange->setMenu(arrangeMenu);
    // The entries follow the selection of the moment they show.
    connect(arrangeMenu, &QMenu::aboutToShow, this, &MainWindow::updateObjectActions);

    for (const char* id : {"edit.crop", "link.edit", "bookmark.add", "bookmark.panel"})
        put(id);
    bar->addSeparator();

    for (const MarksButton& row : kMarksButtons) {
        const QString idPart = QLatin1String(row.idPart);
        QToolButton* button = barMenuButton(bar, QStringLiteral("MarksButton_") + idPart, tr(row.text),
                                         QLatin1String(row.icon));
        auto* menu = new QMenu(button);
        // A kind need not have all three commands; the menu takes those that exist.
        for (const char* verb : {".add", ".update", ".remove"}) {
            if (QAction* command = commandById(QStringLiteral("marks.") + idPart + QLatin1String(verb)))
                menu->addAction(command);
        }
        if (idPart == QLatin1String("bates")) {
            if (QAction* files = commandById(QStringLiteral("marks.bates.files"))) {
                menu->addSeparator();
                menu->addAction(files);
            }
        }
        button->setMenu(menu);
    }
    addBarCloseButton(*this, bar, [this] { setEditMode(false); }, title);
}

// Keeps bar, toggle and active tool in step. The command and the bar's close button both come
// through here.
void MainWindow::setEditMode(bool on)
{
    if (!editBar)
        return;
    if (on)
        leaveOtherModes(editBar);
    editBar->setVisible(on);
    // The close button ends the mode without touching the toggle, so the check mark is set here
    // for both ways.
    if (QAction* toggle = commandById(QStringLiteral("edit.toolbar")))
        toggle->setChecked(on);
    // An edit tool left active would go on working on the pages after its bar is gone. Tools
    // outside that range stay chosen.
    if (!on && isEditTool(currentTool))
        setToolForAll(DocumentView::Select);
}
