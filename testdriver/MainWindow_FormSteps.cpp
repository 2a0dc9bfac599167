// The "Form" family of script steps: listing the live form widgets, clicking a widget through real
// mouse events, typing and picking into the in-place editor the click opened and committing it,
// reading the editor, its suggestions and the form message bar, and the identity profile and
// Fill & Sign text size that filling reads.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FormField.h"
#include "Markers.h"
#include "PdfEngine.h"
#include "Settings.h"
#include "TestDriver.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointingDevice>

namespace {

// A left click at a viewport point, delivered at once as a press and a release.
void clickAt(QWidget* viewport, QPoint at)
{
    const QPointF global = viewport->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(viewport, &release);
}

} // namespace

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
                                         // The writer puts each line end (CR LF, CR, LF) as one backslash and n.
                                         field.value,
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
    const QLatin1String fieldClick("fieldclick:");
    if (step.startsWith(fieldClick)) {
        DocumentView* view = currentView();
        if (!view)
            return false;
        // "name#n" is the n-th widget of that name; a "#" in front belongs to the name.
        QString name = step.mid(fieldClick.size());
        int nth = 0;
        if (const qsizetype hash = name.lastIndexOf(QLatin1Char('#')); hash > 0) {
            nth = name.mid(hash + 1).toInt();
            name.truncate(hash);
        }
        if (view->fieldCenter(name, nth).x() < 0)
            return false;
        // The look-up scrolled the widget into view: let that take effect, then ask again.
        QCoreApplication::processEvents();
        const QPoint at = view->fieldCenter(name, nth);
        if (at.x() < 0)
            return false;
        clickAt(view->viewport(), at);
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
    const QLatin1String pick("pick:");
    if (step.startsWith(pick)) {
        DocumentView* view = currentView();
        if (!view)
            return false;
        QList<int> rows;
        for (const QString& part : step.mid(pick.size()).split(QLatin1Char(','), Qt::SkipEmptyParts))
            rows << part.toInt();
        // A click on a list box picks the row under the pointer and closes its editor: the step
        // opens it again on the field that has the focus.
        if (!view->fieldEditor()) {
            const auto [page, index] = view->fieldFocus();
            if (const FormField* focused = page >= 0 ? view->findField(page, index) : nullptr) {
                const FormField field = *focused;
                view->openFieldEditor(page, field);
            }
        }
        QWidget* editor = view->fieldEditor();
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            if (rows.isEmpty())
                return false;
            combo->setCurrentIndex(rows.first());
        } else if (auto* list = qobject_cast<QListWidget*>(editor)) {
            list->clearSelection();
            for (int row : rows) {
                if (QListWidgetItem* item = list->item(row))
                    item->setSelected(true);
            }
        } else {
            return false;
        }
        view->commitFieldEdit();
        return true;
    }
    if (step == QLatin1String("completer")) {
        const DocumentView* view = currentView();
        const auto* line = view ? qobject_cast<const QLineEdit*>(view->fieldEditor()) : nullptr;
        QStringList entries;
        if (line && line->completer()) {
            const QAbstractItemModel* model = line->completer()->completionModel();
            for (int row = 0; row < model->rowCount(); ++row)
                entries << model->index(row, 0).data(Qt::DisplayRole).toString();
        }
        Markers::write("COMPLETER", {entries.join(QLatin1Char('|'))});
        fflush(stdout);
        return true;
    }
    if (step == QLatin1String("commitfield")) {
        DocumentView* view = currentView();
        return view && view->commitFieldEdit();
    }
    const QLatin1String identity("identity:");
    if (step.startsWith(identity)) {
        const QString entry = step.mid(identity.size());
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 1)
            return false;
        Settings::Changes().set(QStringLiteral("identity/") + entry.left(equals), entry.mid(equals + 1)).commit();
        return true;
    }
    const QLatin1String fillSize("fillsize:");
    if (step.startsWith(fillSize)) {
        writeSetting(Settings::kFillTextSize, step.mid(fillSize.size()).toInt());
        return true;
    }
    *handled = false;
    return false;
}
