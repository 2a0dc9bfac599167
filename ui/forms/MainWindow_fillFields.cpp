// Filling form fields from the page view. The view changes no value itself: each finished gesture
// on a widget comes out as a request, and each request becomes one undoable edit of the document
// here. Text, ticks, radio choices and list choices run through formEdit, so calculated and
// barcode fields follow every do, undo and redo; a picture for an image field is a structural
// edit undone through a snapshot (formBuild); a push button is pressed around a snapshot of the
// whole document, because only the engine knows what the button did.
//
// Every step captures plain values only (engine, document id, page, widget index, values): never
// the tab or the view, which may be gone by the time the step is undone.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "EditCommand.h"
#include "FieldDef.h"
#include "FormField.h"

#include <QImage>
#include <QPointer>
#include <QTabWidget>

#include <memory>
#include <utility>

namespace {

constexpr int kRadioButton = 3;

// The widget with that index in a list of one page's widgets; an empty record (type 0) when the
// list has none.
FormField widgetIn(const QList<FormField>& fields, int widget)
{
    for (const FormField& field : fields) {
        if (field.widget == widget)
            return field;
    }
    return {};
}

} // namespace

DocumentTab* MainWindow::tabShowing(const DocumentView* view) const
{
    for (int i = 0; view && i < tabs->count(); ++i) {
        auto* tab = qobject_cast<DocumentTab*>(tabs->widget(i));
        if (tab && tab->views().contains(view))
            return tab;
    }
    return nullptr;
}

void MainWindow::connectForms(DocumentView* view)
{
    // From now on the views get the has-form flag: their field editors fill something.
    fieldRequestsHandled = true;
    const QPointer<DocumentView> guard(view);
    connect(view, &DocumentView::fieldTextEdited, this, [this, guard](int page, int widget, QString oldText, QString newText) {
        fillFieldText(guard, page, widget, oldText, newText);
    });
    connect(view, &DocumentView::fieldCheckRequested, this,
            [this, guard](int page, int widget, bool on) { fillFieldCheck(guard, page, widget, on); });
    connect(view, &DocumentView::fieldChoiceEdited, this,
            [this, guard](int page, int widget, QList<int> oldSelected, QString oldText, QList<int> selected,
                          QString typed) { fillFieldChoice(guard, page, widget, oldSelected, oldText, selected, typed); });
    connect(view, &DocumentView::fieldButtonPressed, this,
            [this, guard](int page, int widget) { pressFieldButton(guard, page, widget); });
    // A view added to a tab that is already open (its split view) learns at once whether the
    // document has a form; the first view of a tab learns it when the tab's form state is read.
    if (DocumentTab* tab = tabShowing(view))
        view->setHasForm(formDocs.contains(tab->doc.id));
}

void MainWindow::fillFieldText(DocumentView* view, int page, int widget, const QString& oldText,
                               const QString& newText)
{
    DocumentTab* tab = tabShowing(view);
    if (!tab || !toolPermitted(QStringLiteral("fillsign")) || !signedEditAllowed(tab, SignedEdit::Fill))
        return;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // Read-only fields stay as they are: the engine refuses them with its own reason.
    auto set = [e, docId, page, widget](const QString& text) {
        return [e, docId, page, widget, text] { return e->setFieldText(docId, page, widget, text, false); };
    };
    formEdit(tab, tr("Fill in field"), set(newText), set(oldText), set(newText));
}

void MainWindow::fillFieldCheck(DocumentView* view, int page, int widget, bool on)
{
    DocumentTab* tab = tabShowing(view);
    if (!tab || !toolPermitted(QStringLiteral("fillsign")) || !signedEditAllowed(tab, SignedEdit::Fill))
        return;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    auto check = [e, docId](int atPage, int atWidget, bool state) -> EditStep {
        return [e, docId, atPage, atWidget, state] { return e->setFieldChecked(docId, atPage, atWidget, state); };
    };
    const FormField clicked = widgetIn(view->fieldsOn(page), widget);
    if (clicked.type != kRadioButton) {
        formEdit(tab, on ? tr("Check") : tr("Uncheck"), check(page, widget, on), check(page, widget, !on),
                 check(page, widget, on));
        return;
    }
    if (clicked.checked)
        return;
    // The button of the group that is on now: on the first page holding one, the last there.
    int onPage = -1;
    int onWidget = -1;
    const int pageCount = int(tab->doc.pageSizes.size());
    for (int p = 0; p < pageCount && onPage < 0; ++p) {
        for (const FormField& field : view->fieldsOn(p)) {
            if (field.name == clicked.name && field.checked) {
                onPage = p;
                onWidget = field.widget;
            }
        }
    }
    EditStep undo;
    if (onPage >= 0) {
        undo = check(onPage, onWidget, true);
    } else {
        // The engine turns no single radio button off: the group's value goes back to Off.
        const QList<std::pair<QString, QString>> off{{clicked.name, QStringLiteral("Off")}};
        undo = [e, docId, off] { return e->setFieldValuesQpdf(docId, off); };
    }
    formEdit(tab, tr("Choose option"), check(page, widget, true), std::move(undo), check(page, widget, true));
}

void MainWindow::fillFieldChoice(DocumentView* view, int page, int widget, const QList<int>& oldSelected,
                                 const QString& oldText, const QList<int>& selected, const QString& typed)
{
    DocumentTab* tab = tabShowing(view);
    if (!tab || !toolPermitted(QStringLiteral("fillsign")) || !signedEditAllowed(tab, SignedEdit::Fill))
        return;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    auto choose = [e, docId, page, widget](const QList<int>& indexes, const QString& text) -> EditStep {
        return [e, docId, page, widget, indexes, text] { return e->setFieldChoice(docId, page, widget, indexes, text); };
    };
    auto byName = [e, docId](const QString& name, const QString& value) -> EditStep {
        const QList<std::pair<QString, QString>> values{{name, value}};
        return [e, docId, values] { return e->setFieldValuesQpdf(docId, values); };
    };
    if (typed.isNull() || !selected.isEmpty()) {
        formEdit(tab, tr("Choose from list"), choose(selected, typed),
                 choose(oldSelected, oldSelected.isEmpty() ? oldText : QString()), choose(selected, typed));
        return;
    }
    // A value that is none of the items: written by name through the file's structure, so it is
    // stored as typed.
    const QString name = widgetIn(engine->formFields(docId, page), widget).name;
    formEdit(tab, tr("Type in list"), byName(name, typed),
             !oldSelected.isEmpty() ? choose(oldSelected, QString()) : byName(name, oldText), byName(name, typed));
}

QString MainWindow::formStateText(int docId, int pageCount)
{
    QString state;
    for (int page = 0; page < pageCount; ++page) {
        for (const FormField& field : engine->formFields(docId, page)) {
            // The chosen indexes themselves: a change of which options are chosen, not only of
            // how many, is a change.
            QStringList selected;
            for (int index : field.selected)
                selected << QString::number(index);
            state += QStringLiteral("%1|%2|%3|%4\n")
                         .arg(field.name, field.value, field.checked ? QStringLiteral("1") : QStringLiteral("0"),
                              selected.join(QLatin1Char(',')));
        }
    }
    return state;
}

void MainWindow::pressFieldButton(DocumentView* view, int page, int widget)
{
    DocumentTab* tab = tabShowing(view);
    if (!tab || tab->protectedView || !toolPermitted(QStringLiteral("fillsign"))
        || !signedEditAllowed(tab, SignedEdit::Fill))
        return;
    // A press could wipe out, on undo, what text recognition writes meanwhile: it waits as every
    // other edit does.
    if (ocrBusy(tab, true))
        return;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    for (const FieldDef& def : engine->fieldDefs(docId, page)) {
        if (def.widget != widget || def.kind != QLatin1String("image"))
            continue;
        const QString path = askPicturePath(tr("Picture for the field"), tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif)"));
        if (path.isEmpty())
            return;
        const QImage picture(path);
        if (picture.isNull()) {
            say(tr("That picture couldn't be read."), 2500);
            return;
        }
        formBuild(tab, tr("Add picture"), [e, docId, page, widget, picture] {
            return e->setFieldImage(docId, page, widget, picture);
        });
        return;
    }

    const int pageCount = int(tab->doc.pageSizes.size());
    const QString before = formStateText(docId, pageCount);
    // The snapshot of the document before the last press; 0 once an undo has restored (and so
    // consumed) it or the command has let go of it.
    auto holder = std::make_shared<int>(e->snapshot(docId));
    const PdfEngine::EditResult result = e->pressButton(docId, page, widget);
    if (!result.ok || formStateText(docId, pageCount) == before) {
        e->dropSnapshot(docId, std::exchange(*holder, 0));
        say(result.ok ? tr("This button runs a script. Quillmar doesn't run form scripts.") : result.error, 4000);
        return;
    }
    const QString label = tr("Press button");
    refreshAfterAnnot(tab, result, label);
    auto undo = [e, docId, holder] { return e->restoreSnapshot(docId, std::exchange(*holder, 0)); };
    auto redo = [e, docId, page, widget, holder] {
        if (const int stale = std::exchange(*holder, e->snapshot(docId)); stale != 0)
            e->dropSnapshot(docId, stale);
        return e->pressButton(docId, page, widget);
    };
    // Once the command is gone its snapshot can never be restored.
    auto release = [e, docId, holder] {
        if (const int snapshot = std::exchange(*holder, 0); snapshot != 0)
            e->dropSnapshot(docId, snapshot);
    };
    const QPointer<DocumentTab> guard(tab);
    auto done = [this, guard](const PdfEngine::EditResult& stepResult, const QString& text) {
        if (!guard)
            return;
        refreshAfterAnnot(guard, stepResult, text);
        refreshFormState(guard);
    };
    EditCommand::push(tab->undoStack, label, undo, redo, done, release);
    say(label, 2500);
}
