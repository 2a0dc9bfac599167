// Clicks on form widgets and choices in combo and list boxes.
//
// A click changes values directly, as the field's own rules say; no field script runs, and of a
// push button's actions only those that stay inside the document (ResetForm, Hide) take effect.
// Links out of it (URI, GoTo, Named) are only handed to the application's callbacks, and
// everything else a document may ask for (Launch, SubmitForm, ImportData, JavaScript, ...) is
// ignored: a click in a document never opens, launches or sends anything.

#include "Forms_p.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

using Layer::guarded;

namespace {

constexpr int kMaxActions = 64;           // actions followed along /Next per click
constexpr size_t kMaxFieldNodes = 200000; // nodes of the field tree walked per action

bool hidden(int flags)
{
    return flags & (FPDF_ANNOT_FLAG_HIDDEN | FPDF_ANNOT_FLAG_NOVIEW);
}

// The topmost widget at a page point that is not hidden: its /Annots index, its dictionary in
// *widget; -1 for none. May throw.
int widgetAt(fz_context* ctx, LPage* page, double x, double y, pdf_obj** widget)
{
    pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
        pdf_obj* a = pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, i));
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)), PDF_NAME(Widget))
            || hidden(pdf_dict_get_int(ctx, a, PDF_NAME(F))))
            continue;
        const fz_rect r = pdf_dict_get_rect(ctx, a, PDF_NAME(Rect));
        if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) {
            if (widget)
                *widget = a;
            return i;
        }
    }
    return -1;
}

bool formOf(FPDF_FORMHANDLE form, FPDF_PAGE page)
{
    return form && form->doc && page && page->doc == form->doc;
}

// A node of the form's field tree with its full name.
struct FieldNode {
    pdf_obj* obj;
    std::string name;
    int parent;   // index into the list, -1 for a top-level field
};

// Every node of the field tree, parents before their kids, each object once and at most
// kMaxFieldNodes of them. Runs outside fz_try (it has C++ locals); false when MuPDF failed.
bool fieldTree(pdf_document* doc, std::vector<FieldNode>* out)
{
    std::vector<std::pair<pdf_obj*, int>> pending;   // (reference, parent index)
    std::unordered_set<int> seen;
    const bool ok = guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* fields = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields");
        for (int i = pdf_array_len(ctx, fields) - 1; i >= 0; --i)
            pending.emplace_back(pdf_array_get(ctx, fields, i), -1);
        return true;
    });
    while (ok && !pending.empty() && out->size() < kMaxFieldNodes) {
        pdf_obj* const ref = pending.back().first;
        const int parent = pending.back().second;
        pending.pop_back();
        int num = 0;
        pdf_obj* node = nullptr;
        const char* part = nullptr;
        guarded<bool>(false, [&](fz_context* ctx) {
            num = pdf_to_num(ctx, ref);
            node = pdf_resolve_indirect(ctx, ref);
            if (!pdf_is_dict(ctx, node))
                node = nullptr;
            pdf_obj* t = pdf_dict_get(ctx, node, PDF_NAME(T));
            part = pdf_is_string(ctx, t) ? pdf_to_text_string(ctx, t) : nullptr;
            return true;
        });
        if (!node || (num > 0 && !seen.insert(num).second))
            continue;
        std::string name = parent >= 0 ? (*out)[size_t(parent)].name : std::string();
        if (part) {
            if (!name.empty())
                name += '.';
            name += part;
        }
        const int index = int(out->size());
        out->push_back({node, std::move(name), parent});
        guarded<bool>(false, [&](fz_context* ctx) {
            pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
            for (int i = pdf_array_len(ctx, kids) - 1; i >= 0 && pending.size() < kMaxFieldNodes; --i)
                pending.emplace_back(pdf_array_get(ctx, kids, i), index);
            return true;
        });
    }
    return ok;
}

// The nodes an action's field list names (or, with `exclude`, all the others), each with the
// nodes below it. Strings are full field names; dictionaries are fields or widgets.
std::vector<char> chosenNodes(const std::vector<FieldNode>& tree, pdf_obj* list, bool all, bool exclude)
{
    std::vector<char> named(tree.size(), 0);
    if (!all) {
        std::unordered_map<std::string, std::vector<int>> byName;
        std::unordered_map<pdf_obj*, int> byObject;
        for (size_t i = 0; i < tree.size(); ++i) {
            byName[tree[i].name].push_back(int(i));
            byObject.emplace(tree[i].obj, int(i));
        }
        std::vector<std::pair<bool, std::string>> names;  // (is an object, name)
        std::vector<pdf_obj*> objects;
        guarded<bool>(false, [&](fz_context* ctx) {
            pdf_obj* single = pdf_is_array(ctx, list) ? nullptr : list;
            const int n = single ? 1 : pdf_array_len(ctx, list);
            for (int i = 0; i < n; ++i) {
                pdf_obj* entry = single ? single : pdf_array_get(ctx, list, i);
                if (pdf_is_string(ctx, entry))
                    names.emplace_back(false, pdf_to_text_string(ctx, entry));
                else if (pdf_is_dict(ctx, entry))
                    objects.push_back(pdf_resolve_indirect(ctx, entry));
            }
            return true;
        });
        for (const auto& entry : names) {
            if (auto it = byName.find(entry.second); it != byName.end())
                for (int i : it->second)
                    named[size_t(i)] = 1;
        }
        for (pdf_obj* obj : objects) {
            if (auto it = byObject.find(obj); it != byObject.end())
                named[size_t(it->second)] = 1;
        }
    }
    // Parents come before their kids, so one pass carries a choice down the tree.
    std::vector<char> chosen(tree.size(), 0);
    for (size_t i = 0; i < tree.size(); ++i) {
        const bool inList = all || named[i] || (tree[i].parent >= 0 && named[size_t(tree[i].parent)]);
        if (inList)
            named[i] = 1;
        chosen[i] = exclude ? !inList : inList;
    }
    return chosen;
}

// ResetForm: every chosen node takes its default value (or loses its value), and button widgets
// show the state of that value. May throw.
void resetNode(fz_context* ctx, pdf_obj* node)
{
    pdf_obj* def = pdf_dict_get(ctx, node, PDF_NAME(DV));
    if (def)
        pdf_dict_put(ctx, node, PDF_NAME(V), def);
    else
        pdf_dict_del(ctx, node, PDF_NAME(V));
    pdf_dict_del(ctx, node, PDF_NAME(I));
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Subtype)), PDF_NAME(Widget)))
        return;
    if (pdf_name_eq(ctx, Forms::inherited(ctx, node, PDF_NAME(FT)), PDF_NAME(Btn))) {
        pdf_obj* value = Forms::inherited(ctx, node, PDF_NAME(V));
        const bool has = pdf_is_name(ctx, value)
            && pdf_dict_get(ctx, pdf_dict_getp(ctx, node, "AP/N"), value) != nullptr;
        pdf_dict_put(ctx, node, PDF_NAME(AS), has ? value : PDF_NAME(Off));
    } else {
        // The appearance shows the old value: MuPDF makes it anew at the next drawing.
        pdf_dirty_obj(ctx, node);
    }
}

// Hide: flag Hidden set (or, with /H false, cleared) on the widgets of the named fields.
void setHidden(fz_context* ctx, pdf_obj* node, bool hide)
{
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Subtype)), PDF_NAME(Widget)))
        return;
    const int flags = pdf_dict_get_int(ctx, node, PDF_NAME(F));
    pdf_dict_put_int(ctx, node, PDF_NAME(F), hide ? flags | FPDF_ANNOT_FLAG_HIDDEN : flags & ~FPDF_ANNOT_FLAG_HIDDEN);
}

struct Action {
    enum Kind { None, Reset, Hide, Uri, GoTo, Named } kind = None;
    pdf_obj* obj = nullptr;
};

// The actions of a push button in order: /A and then its /Next chain. May throw.
int collectActions(fz_context* ctx, pdf_obj* first, Action* out)
{
    pdf_obj* pending[kMaxActions];
    int count = 0;
    int n = 0;
    if (first)
        pending[n++] = first;
    while (n > 0 && count < kMaxActions) {
        pdf_obj* action = pdf_resolve_indirect(ctx, pending[--n]);
        if (!pdf_is_dict(ctx, action))
            continue;
        pdf_obj* s = pdf_dict_get(ctx, action, PDF_NAME(S));
        const bool hide = pdf_is_name(ctx, s) && std::strcmp(pdf_to_name(ctx, s), "Hide") == 0;
        Action& a = out[count++];
        a.obj = action;
        a.kind = pdf_name_eq(ctx, s, PDF_NAME(ResetForm)) ? Action::Reset
               : hide                                      ? Action::Hide
               : pdf_name_eq(ctx, s, PDF_NAME(URI))       ? Action::Uri
               : pdf_name_eq(ctx, s, PDF_NAME(GoTo))      ? Action::GoTo
               : pdf_name_eq(ctx, s, PDF_NAME(Named))     ? Action::Named
                                                          : Action::None;
        pdf_obj* next = pdf_dict_get(ctx, action, PDF_NAME(Next));
        if (pdf_is_array(ctx, next)) {
            for (int i = pdf_array_len(ctx, next) - 1; i >= 0 && n < kMaxActions; --i)
                pending[n++] = pdf_array_get(ctx, next, i);
        } else if (next && n < kMaxActions) {
            pending[n++] = next;
        }
    }
    return count;
}

void resetOrHide(LForm* form, const Action& action)
{
    std::vector<FieldNode> tree;
    if (!fieldTree(form->doc->doc, &tree))
        return;
    struct Args {
        pdf_obj* list = nullptr;
        bool all = false;
        bool exclude = false;
        bool hide = true;
    };
    const Args args = guarded<Args>({}, [&](fz_context* ctx) {
        Args a;
        if (action.kind == Action::Reset) {
            a.list = pdf_dict_get(ctx, action.obj, PDF_NAME(Fields));
            a.exclude = pdf_dict_get_int(ctx, action.obj, PDF_NAME(Flags)) & 1;
            a.all = !pdf_is_array(ctx, a.list);
        } else {
            a.list = pdf_dict_get(ctx, action.obj, PDF_NAME(T));
            pdf_obj* h = pdf_dict_get(ctx, action.obj, PDF_NAME(H));
            a.hide = h ? pdf_to_bool(ctx, h) : true;
        }
        return a;
    });
    // ResetForm without /Fields resets every field, whatever its exclude flag says.
    const std::vector<char> chosen = chosenNodes(tree, args.list, args.all, args.all ? false : args.exclude);
    guarded<bool>(false, [&](fz_context* ctx) {
        for (size_t i = 0; i < tree.size(); ++i) {
            if (!chosen[i])
                continue;
            if (action.kind == Action::Reset)
                resetNode(ctx, tree[i].obj);
            else
                setHidden(ctx, tree[i].obj, args.hide);
        }
        // A Hide action may also name a widget outside the field tree.
        if (action.kind == Action::Hide) {
            pdf_obj* single = pdf_is_array(ctx, args.list) ? nullptr : args.list;
            const int n = single ? 1 : pdf_array_len(ctx, args.list);
            for (int i = 0; i < n; ++i) {
                pdf_obj* entry = pdf_resolve_indirect(ctx, single ? single : pdf_array_get(ctx, args.list, i));
                if (pdf_is_dict(ctx, entry))
                    setHidden(ctx, entry, args.hide);
            }
        }
        return true;
    });
}

// Hands a link action to the application's callbacks (which the engine keeps as no-ops).
void handOver(LForm* form, const Action& action)
{
    FPDF_FORMFILLINFO* info = form->info;
    if (!info)
        return;
    if (action.kind == Action::Uri && info->FFI_DoURIAction) {
        std::string uri = guarded<const char*>("", [&](fz_context* ctx) {
            return pdf_to_str_buf(ctx, pdf_dict_get(ctx, action.obj, PDF_NAME(URI)));
        });
        if (!uri.empty())
            info->FFI_DoURIAction(info, uri.c_str());
    } else if (action.kind == Action::Named && info->FFI_ExecuteNamedAction) {
        std::string name = guarded<const char*>("", [&](fz_context* ctx) {
            return pdf_to_name(ctx, pdf_dict_get(ctx, action.obj, PDF_NAME(N)));
        });
        if (!name.empty())
            info->FFI_ExecuteNamedAction(info, name.c_str());
    } else if (action.kind == Action::GoTo && info->FFI_DoGoToAction) {
        const int page = guarded<int>(-1, [&](fz_context* ctx) {
            pdf_obj* dest = Layer::resolveDest(ctx, form->doc->doc, pdf_dict_get(ctx, action.obj, PDF_NAME(D)));
            return dest ? Layer::pageIndex(ctx, form->doc, pdf_array_get(ctx, dest, 0)) : -1;
        });
        if (page >= 0)
            info->FFI_DoGoToAction(info, page, 0, nullptr, 0);
    }
}

void pressButton(fz_context*, LForm* form, pdf_obj* widget)
{
    Action actions[kMaxActions];
    const int count = guarded<int>(0, [&](fz_context* ctx) {
        return collectActions(ctx, pdf_dict_get(ctx, widget, PDF_NAME(A)), actions);
    });
    for (int i = 0; i < count; ++i) {
        if (actions[i].kind == Action::Reset || actions[i].kind == Action::Hide)
            resetOrHide(form, actions[i]);
        else if (actions[i].kind != Action::None)
            handOver(form, actions[i]);
    }
}

// Turns a check box or radio button on (or, when on, off): the field's /V becomes the widget's on
// state or Off, and each widget of the field shows that state when it has it, else Off. (MuPDF's
// own toggle walks the field's kids without a bound.) May throw.
void toggle(fz_context* ctx, pdf_obj* widget, bool on)
{
    pdf_obj* field = Forms::fieldOf(ctx, widget);
    pdf_obj* value = on ? PDF_NAME(Off) : pdf_new_name(ctx, Forms::onState(ctx, widget));
    fz_try(ctx)
    {
        pdf_dict_put(ctx, field, PDF_NAME(V), value);
        pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        const int n = field == widget ? 1 : std::min(pdf_array_len(ctx, kids), 10000);
        for (int i = 0; i < n; ++i) {
            pdf_obj* kid = field == widget ? widget : pdf_resolve_indirect(ctx, pdf_array_get(ctx, kids, i));
            if (!pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Subtype)), PDF_NAME(Widget)))
                continue;
            const bool has = pdf_dict_get(ctx, pdf_dict_getp(ctx, kid, "AP/N"), value) != nullptr;
            pdf_dict_put(ctx, kid, PDF_NAME(AS), has ? value : PDF_NAME(Off));
            if (has)
                Layer::writeCheckAppearance(ctx, pdf_get_bound_document(ctx, kid), kid);
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, value);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

void click(fz_context* ctx, LForm* form, LPage* page, pdf_obj* widget)
{
    struct Facts {
        int type = FPDF_FORMFIELD_UNKNOWN;
        int flags = 0;
        bool on = false;
    };
    const Facts facts = guarded<Facts>({}, [&](fz_context* ctx) {
        Facts f;
        f.type = Forms::fieldType(ctx, widget);
        f.flags = Forms::fieldFlags(ctx, widget);
        pdf_obj* state = pdf_dict_get(ctx, widget, PDF_NAME(AS));
        f.on = pdf_is_name(ctx, state) && !pdf_name_eq(ctx, state, PDF_NAME(Off));
        return f;
    });
    if (facts.flags & FPDF_FORMFLAG_READONLY)
        return;
    switch (facts.type) {
    case FPDF_FORMFIELD_CHECKBOX:
    case FPDF_FORMFIELD_RADIOBUTTON:
        // A radio button only turns on: clicking one that is on leaves it on.
        if (facts.type == FPDF_FORMFIELD_RADIOBUTTON && facts.on)
            return;
        guarded<bool>(false, [&](fz_context* ctx) {
            toggle(ctx, widget, facts.on);
            return true;
        });
        break;
    case FPDF_FORMFIELD_PUSHBUTTON:
        pressButton(ctx, form, widget);
        break;
    case FPDF_FORMFIELD_TEXTFIELD:
    case FPDF_FORMFIELD_COMBOBOX:
    case FPDF_FORMFIELD_LISTBOX:
        Layer::focusWidget(ctx, form, page, widget);
        break;
    default:
        break;
    }
}

// The focused combo or list box on `page` with its option list; null otherwise.
pdf_obj* focusedChoice(LForm* form, LPage* page)
{
    if (!formOf(form, page) || !form->focus || form->focusPage != page->page)
        return nullptr;
    return guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) -> pdf_obj* {
        pdf_obj* widget = pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, form->focus));
        const int type = Forms::fieldType(ctx, widget);
        return type == FPDF_FORMFIELD_COMBOBOX || type == FPDF_FORMFIELD_LISTBOX ? widget : nullptr;
    });
}

} // namespace

extern "C" {

FPDF_EXPORT int FPDF_CALLCONV FPDFPage_FormFieldZOrderAtPoint(FPDF_FORMHANDLE hHandle, FPDF_PAGE page,
                                                             double page_x, double page_y)
{
    if (!formOf(hHandle, page))
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) { return widgetAt(ctx, page, page_x, page_y, nullptr); });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_OnMouseMove(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int,
                                                    double page_x, double page_y)
{
    return FPDFPage_FormFieldZOrderAtPoint(hHandle, page, page_x, page_y) >= 0;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_OnLButtonDown(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int,
                                                      double page_x, double page_y)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !formOf(hHandle, page))
        return false;
    pdf_drop_obj(ctx, hHandle->down);
    hHandle->down = nullptr;
    hHandle->downPage = nullptr;
    pdf_obj* widget = nullptr;
    if (guarded<int>(-1, [&](fz_context* ctx) { return widgetAt(ctx, page, page_x, page_y, &widget); }) < 0)
        return false;
    hHandle->down = pdf_keep_obj(ctx, widget);
    hHandle->downPage = page->page;
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_OnLButtonUp(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int,
                                                    double page_x, double page_y)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !formOf(hHandle, page))
        return false;
    pdf_obj* down = hHandle->down;
    const bool samePage = hHandle->downPage == page->page;
    hHandle->down = nullptr;
    hHandle->downPage = nullptr;
    pdf_obj* widget = nullptr;
    const int hit = guarded<int>(-1, [&](fz_context* ctx) { return widgetAt(ctx, page, page_x, page_y, &widget); });
    const bool clicked = hit >= 0 && samePage && widget == down;
    if (clicked)
        click(ctx, hHandle, page, widget);
    pdf_drop_obj(ctx, down);
    return clicked;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_SetIndexSelected(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int index,
                                                         FPDF_BOOL selected)
{
    fz_context* ctx = Layer::ctx();
    pdf_obj* widget = ctx ? focusedChoice(hHandle, page) : nullptr;
    if (!widget || index < 0)
        return false;
    struct Choice {
        int count = 0;
        int flags = 0;
    };
    const Choice choice = guarded<Choice>({}, [&](fz_context* ctx) {
        return Choice{pdf_array_len(ctx, Forms::options(ctx, widget)), Forms::fieldFlags(ctx, widget)};
    });
    if (index >= choice.count || (choice.flags & FPDF_FORMFLAG_READONLY))
        return false;
    std::vector<char> chosen(size_t(choice.count), 0);
    if (!Forms::readSelection(widget, &chosen))
        return false;
    if (!(choice.flags & FPDF_FORMFLAG_CHOICE_MULTI_SELECT) && selected)
        std::fill(chosen.begin(), chosen.end(), 0);
    chosen[size_t(index)] = selected ? 1 : 0;
    pdf_annot* focus = hHandle->focus;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_document* doc = hHandle->doc->doc;
        pdf_obj* field = Forms::fieldOf(ctx, widget);
        pdf_obj* opts = Forms::options(ctx, widget);
        pdf_obj* values = pdf_new_array(ctx, doc, 1);
        pdf_obj* indexes = pdf_new_array(ctx, doc, 1);
        fz_try(ctx)
        {
            for (int i = 0; i < choice.count; ++i) {
                if (!chosen[size_t(i)])
                    continue;
                pdf_array_push_text_string(ctx, values, Forms::optionText(ctx, opts, i, false));
                pdf_array_push_int(ctx, indexes, i);
            }
            const int n = pdf_array_len(ctx, values);
            if (n == 0)
                pdf_dict_del(ctx, field, PDF_NAME(V));
            else if (n == 1)
                pdf_dict_put(ctx, field, PDF_NAME(V), pdf_array_get(ctx, values, 0));
            else
                pdf_dict_put(ctx, field, PDF_NAME(V), values);
            if (n == 0)
                pdf_dict_del(ctx, field, PDF_NAME(I));
            else
                pdf_dict_put(ctx, field, PDF_NAME(I), indexes);
            // A list box scrolls to show what was chosen, in every reader.
            if (Forms::fieldType(ctx, widget) == FPDF_FORMFIELD_LISTBOX) {
                const int top = Forms::listTopRow(ctx, doc, widget);
                if (top != pdf_to_int(ctx, Forms::inherited(ctx, widget, PDF_NAME(TI))))
                    pdf_dict_put_int(ctx, field, PDF_NAME(TI), top);
            }
            pdf_dirty_annot(ctx, focus);
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, values);
            pdf_drop_obj(ctx, indexes);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_IsIndexSelected(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, int index)
{
    fz_context* ctx = Layer::ctx();
    pdf_obj* widget = ctx ? focusedChoice(hHandle, page) : nullptr;
    if (!widget || index < 0)
        return false;
    const int count = guarded<int>(0, [&](fz_context* ctx) { return pdf_array_len(ctx, Forms::options(ctx, widget)); });
    if (index >= count)
        return false;
    std::vector<char> chosen(size_t(count), 0);
    return Forms::readSelection(widget, &chosen) && chosen[size_t(index)];
}

} // extern "C"
