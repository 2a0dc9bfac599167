// The Fill & Sign mode and the form commands: the Fill & Sign bar with its tools and text size,
// highlighting, clearing and flattening the form, and each tab's form message bar.

#include "MainWindow.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FormField.h"
#include "Icons.h"
#include "ModeBar.h"
#include "Platform.h"
#include "Settings.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>

#include <algorithm>

namespace {

// Tests a range of the enumeration, so it holds only while the fill tools stand together there,
// from FillText to FillDate. A new fill tool placed outside those two ends would not open the bar
// or be dropped with it.
bool isFillTool(int tool)
{
    return tool >= DocumentView::FillText && tool <= DocumentView::FillDate;
}

// The bar's tools in bar order; -1 stands for a separator. Tools without a command (signature
// and initials, until signing places them) are left out.
constexpr int kBarTools[] = {
    DocumentView::Select,    DocumentView::Hand,      -1,
    DocumentView::FillText,  DocumentView::FillCheck, DocumentView::FillCross,     DocumentView::FillDot,
    DocumentView::FillCircle, DocumentView::FillLine, DocumentView::FillDate,      DocumentView::FillSignature,
    DocumentView::FillInitials,
};

// Sizes in points, smallest first. The first entry is also the fallback when the stored size is
// not in the list.
constexpr int kFillSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 24};

} // namespace

void MainWindow::registerFormActions()
{
    QAction* mode = addCommand(QStringLiteral("fillsign.toolbar"), tr("Fill & Sign"), {});
    mode->setCheckable(true);
    documentCommands.append(mode);
    // Whether to enter or leave follows from the bar being hidden, not from the check mark, which
    // Qt has already flipped by the time triggered is emitted. setFillSignMode then sets the mark
    // to match the outcome; setChecked does not emit triggered, so this does not run again.
    connect(mode, &QAction::triggered, this, [this] { setFillSignMode(fillSignBar && fillSignBar->isHidden()); });

    QAction* highlight = addCommand(QStringLiteral("forms.highlight"), tr("Highlight fields"), {});
    highlight->setCheckable(true);
    highlight->setChecked(readSetting(Settings::kHighlightFields).toBool());
    highlight->setToolTip(tr("Show where the form's fields are"));
    // The shared flag gets the stored value before the connection below exists, so starting up
    // neither writes the setting back nor walks the views.
    DocumentView::s_highlightFields = highlight->isChecked();
    // Listens to toggled rather than triggered, because the form bar's own button changes this
    // action through setChecked, which emits only toggled.
    connect(highlight, &QAction::toggled, this, [this](bool on) {
        writeSetting(Settings::kHighlightFields, on);
        DocumentView::s_highlightFields = on;
        for (DocumentView* view : allViews())
            view->setHighlightFields(on);
    });

    QAction* clear = addCommand(QStringLiteral("forms.clear"), tr("Clear form"), {});
    clear->setToolTip(tr("Put every field back to its starting value"));
    documentCommands.append(clear);
    connect(clear, &QAction::triggered, this, &MainWindow::clearForm);

    QAction* flatten = addCommand(QStringLiteral("forms.flatten"), tr("Flatten form…"), {});
    flatten->setToolTip(tr("Make the filled-in fields part of the pages"));
    documentCommands.append(flatten);
    // Clearing reports nothing back, while the result of flattening goes to countRefusal; see
    // flattenForm for what counts as false.
    connect(flatten, &QAction::triggered, this, [this] { countRefusal(flattenForm()); });
}

void MainWindow::buildFillSignBar()
{
    fillSignBar = new QToolBar(tr("Fill & Sign"));
    fillSignBar->setObjectName(QStringLiteral("FillSignBar"));
    fillSignBar->setMovable(false);
    fillSignBar->setIconSize(QSize(20, 20));
    auto* title = new QLabel(tr("<b>Fill &amp; Sign</b>"));
    title->setContentsMargins(8, 0, 10, 0);
    fillSignBar->addWidget(title);
    for (int tool : kBarTools) {
        if (tool < 0)
            fillSignBar->addSeparator();
        else if (QAction* command = commandById(toolCommandIds.value(tool)))
            fillSignBar->addAction(command);
    }
    fillSignBar->addSeparator();

    fillSizeBox = new QComboBox;
    fillSizeBox->setObjectName(QStringLiteral("FillTextSize"));
    fillSizeBox->setToolTip(tr("Size of Fill & Sign text and marks"));
    for (int size : kFillSizes)
        fillSizeBox->addItem(tr("%1 pt").arg(size), size);
    // Chosen before it is connected, so showing the stored size writes nothing.
    const int stored = readSetting(Settings::kFillTextSize).toInt();
    // findData gives -1 for a size that is not offered, and max turns that into the first entry: a
    // stored 13 shows as 8 pt, a stored 12 is found at index 4.
    fillSizeBox->setCurrentIndex(std::max(0, fillSizeBox->findData(stored)));
    connect(fillSizeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        writeSetting(Settings::kFillTextSize, fillSizeBox->itemData(index).toInt());
    });
    fillSignBar->addWidget(fillSizeBox);
    fillSignBar->addSeparator();

    // These commands are looked up by id, so registerFormActions has to run before the bar is
    // built; an id that is not found is left out without a message.
    for (const char* id : {"forms.highlight", "forms.clear", "forms.flatten"}) {
        if (QAction* command = commandById(QLatin1String(id)))
            fillSignBar->addAction(command);
    }
    QAction* close = addModeBarClose(fillSignBar, tr("Close Fill & Sign"));
    connect(close, &QAction::triggered, this, [this] { setFillSignMode(false); });
    placeModeBar(fillSignBar, close);
}

// Shows or hides the bar and keeps the command's check mark and the current tool in step with it.
// Entering can be refused, so a caller that needs to know must look at the bar afterward.
void MainWindow::setFillSignMode(bool on)
{
    if (!fillSignBar)
        return;
    // Permission is asked only on the way in: leaving, or a repeated call while the bar is
    // showing, is not held up by it. The click has already checked the command, so a refusal has
    // to uncheck it.
    if (on && fillSignBar->isHidden() && !toolPermitted(QStringLiteral("fillsign"))) {
        if (QAction* toggle = commandById(QStringLiteral("fillsign.toolbar")))
            toggle->setChecked(false);
        return;
    }
    if (on)
        leaveOtherModes(fillSignBar);
    fillSignBar->setVisible(on);
    if (QAction* toggle = commandById(QStringLiteral("fillsign.toolbar")))
        toggle->setChecked(on);
    // A fill tool must not stay active without its bar. The bar is hidden by now, and Select is
    // not a fill tool, so fillToolChanged does not open the mode again.
    if (!on) {
        if (isFillTool(currentTool))
            setToolForAll(DocumentView::Select);
        return;
    }
    // A fill tool that is already current is kept, since picking it may be what opened the mode
    // through fillToolChanged.
    DocumentTab* tab = currentTab();
    if (!tab || isFillTool(currentTool))
        return;
    const DocumentView* view = currentView();
    // Either source is enough: refreshFormState records the document in formDocs every time, but
    // tells the views only when fieldRequestsHandled is set. With real fields the user starts with
    // Select to fill them in; a flat document starts with the text tool.
    const bool hasForm = view && (view->hasForm() || formDocs.contains(tab->doc.id));
    setToolForAll(hasForm ? DocumentView::Select : DocumentView::FillText);
}

void MainWindow::fillToolChanged(int tool)
{
    if (isFillTool(tool) && fillSignBar && fillSignBar->isHidden())
        setFillSignMode(true);
}

// Works out two separate answers: whether the document has fields at all, which the views and
// formDocs get, and whether one of them can be filled in, which decides on the message bar.
// formEdit calls this after an edit that carries a snapshot, and setPrepareMode for every document
// tab on leaving.
void MainWindow::refreshFormState(DocumentTab* tab)
{
    if (!tab)
        return;
    const int docId = tab->doc.id;
    const int type = engine->formType(docId);
    bool hasForm = false;
    bool fillable = false;
    // A type 2 form counts as having no fields here, whatever the engine would list, so it is also
    // taken out of formDocs.
    if (type != 2 && engine->hasFormFields(docId)) {
        hasForm = true;
        fillable = engine->signatureCount(docId) < 1;
        // With signature fields, a form is fillable only when some widget is not one.
        for (int page : fillable ? QList<int>() : engine->widgetPages(docId)) {
            // Type 7 is a signature field. With two signature fields and one text field the search
            // stops at the page holding the text field and the bar appears; with the two signature
            // fields alone it does not, though hasForm stays true.
            const QList<FormField> fields = engine->formFields(docId, page);
            fillable = std::any_of(fields.begin(), fields.end(), [](const FormField& f) { return f.type != 7; });
            if (fillable)
                break;
        }
    }
    if (hasForm)
        formDocs.insert(docId);
    else
        formDocs.remove(docId);
    if (fieldRequestsHandled) {
        for (DocumentView* view : tab->views())
            view->setHasForm(hasForm);
    }

    if (type == 2) {
        tab->setFormBar(tr("<b>This is a dynamic XFA form.</b> It was made with Adobe's XFA form technology, which "
                           "Quillmar can't show or fill in (most PDF apps besides Adobe's can't). To fill it in, "
                           "open it in Adobe Acrobat or Adobe Acrobat Reader."),
                        {}, true);
        return;
    }
    if (!hasForm || !fillable) {
        tab->setFormBar(QString(), {}, false);
        return;
    }
    auto* highlight = new QPushButton(tr("Highlight fields"));
    highlight->setObjectName(QStringLiteral("FormBarHighlight"));
    highlight->setCheckable(true);
    // The button and the command drive each other. This does not loop, because toggled is emitted
    // only when the state really changes, and the button takes its first state before it is
    // connected.
    if (QAction* command = commandById(QStringLiteral("forms.highlight"))) {
        highlight->setChecked(command->isChecked());
        connect(highlight, &QPushButton::toggled, command, &QAction::setChecked);
        connect(command, &QAction::toggled, highlight, &QPushButton::setChecked);
    }
    auto* clear = new QPushButton(tr("Clear form"));
    clear->setObjectName(QStringLiteral("FormBarClear"));
    connect(clear, &QPushButton::clicked, this, [this, guard = QPointer<DocumentTab>(tab)] {
        // The bar belongs to its tab: clear that tab's form, brought to the front first.
        if (!guard)
            return;
        tabs->setCurrentWidget(guard);
        clearForm();
    });
    const QString text = type == 3 ? tr("This document contains interactive form fields. (It is also an XFA form; "
                                        "Quillmar fills in its standard fields.)")
                                   : tr("This document contains interactive form fields.");
    const QString scripts = scriptCalculationNote(docId, int(tab->doc.pageSizes.size()));
    tab->setFormBar(scripts.isEmpty() ? text : text + QLatin1Char(' ') + scripts, {highlight, clear}, false);
}

// Brings text still being typed in any view of the tab into the document before a command works on
// all of it. False means a field refused its value: the caller must stop, and the views after that
// one have not been visited. No tab means nothing is open, hence true.
bool MainWindow::commitOpenEdits(DocumentTab* tab)
{
    if (!tab)
        return true;
    for (DocumentView* view : tab->views()) {
        view->commitTextEdit();
        if (!view->commitFieldEdit())
            return false;
    }
    return true;
}

namespace {

// Asks the question of a whole-form command; in scripted runs it counts as accepted.
bool confirmFormCommand(QWidget* parent, const QString& title, const QString& text)
{
    if (Platform::testMode())
        return true;
    // No is the default button, so pressing Enter on the question changes nothing.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

} // namespace

void MainWindow::clearForm()
{
    DocumentTab* tab = currentTab();
    // The order matters: permission comes first, so a refused command leaves an open edit alone,
    // and the edit is committed before the question, so the step starts from the values the user
    // sees.
    if (!tab || !toolPermitted(QStringLiteral("fillsign")) || !commitOpenEdits(tab))
        return;
    if (!confirmFormCommand(this, tr("Clear form"), tr("Clear every field in this form? You can undo this.")))
        return;
    // The step keeps the engine and the document id by value and needs nothing from the tab when
    // it runs.
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    formBuild(tab, tr("Clear form"), [e, docId] { return e->clearForm(docId); });
}

// False means the command could not go ahead: no tab, no permission, an open edit that was
// refused, or a failed step. Answering No to the question returns true, so that a change of mind
// is not passed to countRefusal as a refusal.
bool MainWindow::flattenForm()
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("prepareform")) || !commitOpenEdits(tab))
        return false;
    if (!confirmFormCommand(this, tr("Flatten form"),
                            tr("Make the form's fields and Fill & Sign marks part of the pages?") + QStringLiteral("\n\n")
                                + tr("Their values can't be changed afterward (you can still undo this until you "
                                     "close the file). Comments stay comments.")))
        return true;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    return formBuild(tab, tr("Flatten form"), [e, docId] { return e->flattenForm(docId, AnnotBuilder::kFillSignSubject); });
}
