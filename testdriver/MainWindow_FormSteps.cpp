// The "Form" family of script steps: listing the live form widgets, reading the form message bar
// and the open in-place editor, typing into it and committing it, and the Fill & Sign text size.
// Clicking fields and picking from their lists join here with the handlers that fill fields from
// the page view.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FormField.h"
#include "Markers.h"
#include "PdfEngine.h"
#include "Settings.h"
#include "TestDriver.h"

#include <QFrame>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

bool MainWindow::runFormTestStep(const QString& step, bool* handled)
{
    *handled = true;
    if (step == QLatin1String("fields")) {
        DocumentTab* tab = currentTab();
        if (!tab || !currentView())
            return false;
        const int pages = int(tab->doc.pageSizes.size());
        for (int page = 0; page < pages; ++page) {
            for (const FormField& field : engine->formFields(tab->doc.id, page)) {
                QStringList selected;
                for (int index : field.selected)
                    selected << QString::number(index);
                Markers::write("FIELD", {QString::number(page), QString::number(field.widget),
                                         QString::number(field.type), field.name,
                                         QString(field.value).replace(QLatin1Char('\r'), QLatin1String("\\n")),
                                         field.checked ? QStringLiteral("1") : QStringLiteral("0"),
                                         selected.join(QLatin1Char(',')), QString::number(field.fieldFlags)});
            }
        }
        fflush(stdout);
        return true;
    }
    if (step == QLatin1String("formbar")) {
        const DocumentTab* tab = currentTab();
        // The security and signature bars carry a label of the same name: only the form bar's.
        const auto* label = tab && tab->formBar ? tab->formBar->findChild<QLabel*>(QStringLiteral("FormBarText"))
                                                : nullptr;
        Markers::write("FORMBAR", {label ? label->text() : QString()});
        fflush(stdout);
        return true;
    }
    if (step == QLatin1String("editor")) {
        const DocumentView* view = currentView();
        const QWidget* editor = view ? view->fieldEditor() : nullptr;
        Markers::write("EDITOR", {editor ? QString::fromLatin1(editor->metaObject()->className()) : QStringLiteral("none"),
                                  editor ? view->editorText() : QString(),
                                  editor ? view->editorFieldName() : QString()});
        fflush(stdout);
        return true;
    }
    const QLatin1String type("type:");
    if (step.startsWith(type)) {
        DocumentView* view = currentView();
        QWidget* editor = view ? view->fieldEditor() : nullptr;
        const QString typed = step.mid(type.size()).replace(QLatin1String("\\n"), QLatin1String("\n"));
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->insert(typed);
        else if (auto* box = qobject_cast<QPlainTextEdit*>(editor))
            box->insertPlainText(typed);
        else if (auto* combo = qobject_cast<QComboBox*>(editor); combo && combo->isEditable())
            combo->setEditText(typed);
        else
            return false;
        return true;
    }
    if (step == QLatin1String("commitfield")) {
        DocumentView* view = currentView();
        return view && view->commitFieldEdit();
    }
    const QLatin1String fillSize("fillsize:");
    if (step.startsWith(fillSize)) {
        writeSetting(Settings::kFillTextSize, step.mid(fillSize.size()).toInt());
        return true;
    }
    *handled = false;
    return false;
}
