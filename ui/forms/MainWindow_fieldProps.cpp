// The field properties of Prepare a form: the dialog for one widget, and writing an edited
// definition back as one undoable step after refusing a name that another field carries.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "FieldPropertiesDialog.h"
#include "FormField.h"
#include "Platform.h"

#include <QMessageBox>

void MainWindow::showFieldProperties(int page, int widgetIndex)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const QList<FieldDef> defs = engine->fieldDefs(tab->doc.id, page);
    const FieldDef* found = nullptr;
    for (const FieldDef& def : defs) {
        if (def.widget == widgetIndex)
            found = &def;
    }
    if (!found)
        return;
    FieldPropertiesDialog dialog(*found, formFieldNames(tab), this);
    // Scripted runs show no dialog: its values are taken as they stand, as an OK would.
    if (!Platform::testMode() && dialog.exec() != QDialog::Accepted)
        return;
    applyFieldDef(tab, dialog.result());
}

void MainWindow::applyFieldDef(DocumentTab* tab, const FieldDef& def)
{
    if (!tab)
        return;
    QString current;
    for (const FormField& field : engine->formFields(tab->doc.id, def.page)) {
        if (field.widget == def.widget)
            current = field.name;
    }
    if (def.name != current && formFieldNames(tab).contains(def.name, Qt::CaseSensitive)) {
        const QString refusal = tr("Another field is already called “%1”. Fields with the same name always share "
                                   "one value, so choose a different name.")
                                    .arg(def.name);
        if (Platform::testMode())
            say(refusal, 2500);
        else
            QMessageBox::information(this, tr("Field name"), refusal, QMessageBox::Ok);
        return;
    }
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    formBuild(tab, tr("Change field properties"), [e, docId, def] { return e->updateFields(docId, {def}); });
    selectFieldByName(def.page, def.name, false);
}
