/*
 * Changes the value of one form field, or clicks it, as a user at the page would: by focus, typed
 * text, selection and mouse events sent to the form environment. The four public fills differ only
 * in the operation they hand to withField, which checks the field's type, acts on the widget and
 * returns an empty string or the message to show. withField does what is common to them: it finds
 * the document, loads the page and annotation, handles the read-only flag, runs the operation,
 * drops the focus and builds the answer. Focus set by an operation lasts only until withField ends
 * it.
 */
#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "FormScripts.h"
#include "Log.h"

#include <QPointF>

#include <memory>

// Filling form fields through the document's form environment. Fills change the open document in
// place; every answer carries the pages whose widgets may now look different.

namespace {

struct AnnotCloser {
    void operator()(FPDF_ANNOTATION annot) const { FPDFPage_CloseAnnot(annot); }
};
using AnnotHandle = std::unique_ptr<std::remove_pointer_t<FPDF_ANNOTATION>, AnnotCloser>;

// Puts a field's flags back when it goes, whatever way the fill ends, once it lifted ReadOnly.
struct FlagsBack {
    FPDF_FORMHANDLE form = nullptr;
    FPDF_ANNOTATION annot = nullptr;
    // The field's flags as read before anything was lifted, written back whole.
    int flags = 0;
    // True only once the flags were really changed, so a field left alone is not written to.
    bool lifted = false;

    ~FlagsBack() { restore(); }
    // Can be called more than once: the first call clears `lifted`, so the destructor does nothing
    // after an explicit restore.
    void restore()
    {
        if (lifted)
            FPDFAnnot_SetFormFieldFlags(form, annot, flags);
        lifted = false;
    }
};

const QString kCannotSelect = QStringLiteral("The field couldn't be selected.");

// Clicks the widget at a point where it is the topmost widget: its centre, else the first of the
// centres of a 4 x 4 grid over its rectangle. A point covered by another widget would change that
// widget's field instead. False, with nothing clicked, when no such point exists.
bool clickWidget(FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_ANNOTATION annot)
{
    FS_RECTF r{};
    // The widget's place among the page's annotations, compared below with the widget that the
    // form environment finds at each point.
    const int index = FPDFPage_GetAnnotIndex(page, annot);
    if (index < 0 || !FPDFAnnot_GetRect(annot, &r))
        return false;
    // The centre comes first, then the centres of the grid's cells: on a widget from x = 0 to x =
    // 80 the columns are tried at 10, 30, 50 and 70.
    QList<QPointF> points{{(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            points.append({r.left + (r.right - r.left) * (column + 0.5) / 4.0, r.bottom + (r.top - r.bottom) * (row + 0.5) / 4.0});
    }
    for (const QPointF& p : points) {
        if (FPDFPage_FormFieldZOrderAtPoint(form, page, p.x(), p.y()) != index)
            continue;
        FORM_OnMouseMove(form, page, 0, p.x(), p.y());
        FORM_OnLButtonDown(form, page, 0, p.x(), p.y());
        FORM_OnLButtonUp(form, page, 0, p.x(), p.y());
        return true;
    }
    return false;
}

// A fill operation written with the library's handle types.
template <typename Op>
PdfEngine::FieldOp typedOp(Op op)
{
    // FieldOp takes plain void pointers; the casts give the operation its own handle types back.
    // `op` is copied in, so the result may outlive the argument.
    return [op](void* form, void* page, void* annot) {
        return op(static_cast<FPDF_FORMHANDLE>(form), static_cast<FPDF_PAGE>(page), static_cast<FPDF_ANNOTATION>(annot));
    };
}

} // namespace

PdfEngine::EditResult PdfEngine::withField(int docId, int page, int widget, const QString& verb, const FieldOp& op,
                                           bool overrideReadOnly)
{
    return call([=, this] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->formHandle) {
            result.error = QStringLiteral("This document has no form.");
            // `doc` may be null here, so the answer goes back without finishForm, which needs a
            // document.
            return result;
        }
        const QString gone = QStringLiteral("The field is gone.");
        FPDF_FORMHANDLE form = doc->formHandle;
        LoadedFormPage loaded(doc->doc ? FPDF_LoadPage(doc->doc, page) : nullptr, form);
        if (!loaded.page) {
            result.error = gone;
            return finishForm(doc, result);
        }
        {
            // `widget` is an index into all the page's annotations, not only its widgets, so the
            // subtype is checked too: an index kept from before an edit may now name another kind.
            AnnotHandle annot(FPDFPage_GetAnnot(loaded.page, widget));
            if (!annot || FPDFAnnot_GetSubtype(annot.get()) != FPDF_ANNOT_WIDGET) {
                result.error = gone;
                return finishForm(doc, result);
            }
            // Declared after the annotation, so the flags are back before it closes.
            FlagsBack flags{form, annot.get(), FPDFAnnot_GetFormFieldFlags(form, annot.get())};
            if (flags.flags & FPDF_FORMFLAG_READONLY) {
                if (!overrideReadOnly) {
                    result.error = QStringLiteral("This field is read-only.");
                    return finishForm(doc, result);
                }
                flags.lifted = FPDFAnnot_SetFormFieldFlags(form, annot.get(), flags.flags & ~FPDF_FORMFLAG_READONLY);
            }
            result.error = op(form, loaded.page, annot.get());
            // Losing the focus makes the form environment store what was typed or chosen. It comes
            // before the flags go back, while a lifted field still accepts the change.
            FORM_ForceToKillFocus(form);
            flags.restore();
        }
        result.ok = result.error.isEmpty();
        if (!result.ok) {
            // Reached only when the operation itself returned a message; the refusals above return
            // earlier and are not logged.
            Log::write(QStringLiteral("forms.log"), QStringLiteral("%1 failed: %2").arg(verb, result.error));
        } else {
            result.pages = formPages(doc);
            // The filled page is in the answer even if formPages leaves it out, and is not listed
            // twice.
            if (!result.pages.contains(page))
                result.pages.append(page);
        }
        // A fill moves no widget to another page, so finishForm is enough; finish would also
        // discard the form page and document info caches.
        return finishForm(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::setFieldText(int docId, int page, int widget, const QString& text,
                                              bool overrideReadOnly)
{
    QString typed = text;
    // The pairs go first: "a\r\nb\nc" becomes "a\rb\rc". In the other order "\r\n" would turn into
    // two breaks.
    typed.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    typed.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    const FieldOp op = typedOp([typed](FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_ANNOTATION annot) -> QString {
        const int type = FPDFAnnot_GetFormFieldType(form, annot);
        if (type != FPDF_FORMFIELD_COMBOBOX && type != FPDF_FORMFIELD_TEXTFIELD)
            return QStringLiteral("This field doesn't take text.");
        if (!FORM_SetFocusedAnnot(form, annot))
            return kCannotSelect;
        // The selection calls act on the focused field, hence the focus above. With everything
        // selected the new text replaces the old value instead of joining it, and an empty text
        // clears it.
        FORM_SelectAllText(form, page);
        FORM_ReplaceSelection(form, page, reinterpret_cast<FPDF_WIDESTRING>(typed.utf16()));
        // The value stays as given; the field shows it as its format writes it.
        if (type == FPDF_FORMFIELD_TEXTFIELD) {
            const QString format = LibText::utf16(
                [&](void* buffer, unsigned long length) {
                    return FPDFAnnot_GetFormAdditionalActionJavaScript(form, annot, FPDF_ANNOT_AACTION_FORMAT,
                                                                       static_cast<FPDF_WCHAR*>(buffer), length);
                },
                3, 1048576);
            const QString shown = format.isEmpty() ? typed : FormScripts::display(format, typed);
            if (shown != typed)
                FORM_SetShownText(form, page, reinterpret_cast<FPDF_WIDESTRING>(shown.utf16()));
        }
        return {};
    });
    return withField(docId, page, widget, QStringLiteral("set text"), op, overrideReadOnly);
}

PdfEngine::EditResult PdfEngine::setFieldChecked(int docId, int page, int widget, bool on)
{
    const FieldOp op = typedOp([on](FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_ANNOTATION annot) -> QString {
        const int type = FPDFAnnot_GetFormFieldType(form, annot);
        if (type != FPDF_FORMFIELD_CHECKBOX && type != FPDF_FORMFIELD_RADIOBUTTON)
            return QStringLiteral("This field isn't a check box.");
        // A click toggles a check box, so one already in the wanted state must not be clicked;
        // this counts as success.
        if (bool(FPDFAnnot_IsChecked(form, annot)) == on)
            return {};
        if (!clickWidget(form, page, annot))
            return kCannotSelect;
        // The click alone proves nothing: a radio button that is on can stay on when clicked, so
        // the state is read again.
        if (bool(FPDFAnnot_IsChecked(form, annot)) != on)
            return on ? QStringLiteral("The button couldn't be turned on.")
                      : QStringLiteral("A radio button can't be turned off by itself.");
        return {};
    });
    return withField(docId, page, widget, QStringLiteral("check"), op, false);
}

PdfEngine::EditResult PdfEngine::setFieldChoice(int docId, int page, int widget, const QList<int>& indexes,
                                                const QString& text)
{
    const FieldOp op = typedOp([indexes, text](FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_ANNOTATION annot) -> QString {
        const int type = FPDFAnnot_GetFormFieldType(form, annot);
        if (type != FPDF_FORMFIELD_COMBOBOX && type != FPDF_FORMFIELD_LISTBOX)
            return QStringLiteral("This field isn't a list.");
        if (!FORM_SetFocusedAnnot(form, annot))
            return kCannotSelect;
        const int count = FPDFAnnot_GetOptionCount(form, annot);
        // A null text means "use the indexes", while an empty one that is not null clears the
        // combo box. When both are given the indexes win.
        if (type == FPDF_FORMFIELD_COMBOBOX && !text.isNull() && indexes.isEmpty()) {
            FORM_SelectAllText(form, page);
            FORM_ReplaceSelection(form, page, reinterpret_cast<FPDF_WIDESTRING>(text.utf16()));
            return {};
        }
        // Unwanted options are cleared first: with 0 and 2 selected and {2, 3} asked for, 0 is
        // cleared here, then 2 and 3 are set below. An empty list clears the whole selection.
        if (type == FPDF_FORMFIELD_LISTBOX) {
            for (int i = 0; i < count; ++i) {
                if (!indexes.contains(i) && FORM_IsIndexSelected(form, page, i))
                    FORM_SetIndexSelected(form, page, i, false);
            }
        }
        for (int index : indexes) {
            // Indexes outside the options are skipped without an error.
            if (index >= 0 && index < count)
                FORM_SetIndexSelected(form, page, index, true);
        }
        return {};
    });
    return withField(docId, page, widget, QStringLiteral("choose"), op, false);
}

PdfEngine::EditResult PdfEngine::pressButton(int docId, int page, int widget)
{
    const FieldOp op = typedOp([](FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_ANNOTATION annot) -> QString {
        if (FPDFAnnot_GetFormFieldType(form, annot) != FPDF_FORMFIELD_PUSHBUTTON)
            return QStringLiteral("This field isn't a button.");
        if (!clickWidget(form, page, annot))
            return kCannotSelect;
        // A push button has no state to read back, so success means only that the click was sent.
        return {};
    });
    return withField(docId, page, widget, QStringLiteral("press"), op, false);
}
