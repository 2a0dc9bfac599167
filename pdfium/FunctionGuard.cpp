// PostScript calculator functions nested too deep to read.
//
// MuPDF reads such a function's program with one level of recursion per procedure, so a program
// of a few kilobytes, compressed, can nest deep enough to exhaust the worker's stack. Before a page
// is loaded, the functions its drawing can reach (through its resources, its group, its
// annotations' appearances and the default resources its fields' appearances are drawn anew
// with) are found and their programs' nesting is counted, without recursion.
// A program nested deeper than kMostNesting, or longer than kMostProgramBytes, is refused: MuPDF's
// store is given a stand-in under the function's object (a function giving zeros), so that its
// loader finds that and never parses the program. The stand-ins are held by the document, which
// keeps the store from letting them go, and are put back before each page load should the store
// have been emptied. Nothing is written into the document.

#include "Forms_p.h"

#include <cstring>

namespace {

// The deepest nesting of procedures read. Real programs nest a few levels; MuPDF's reading of
// this many takes some tens of kilobytes of the worker's stack.
constexpr int kMostNesting = 256;
// The longest program read; a longer one is refused unread.
constexpr size_t kMostProgramBytes = size_t(1) << 20;

// Keys that lead away from what drawing a page reads: the page tree, the page an annotation is on,
// actions, other annotations, fields, the outline, the document's structure and metadata.
bool leadsAway(const char* key)
{
    static const char* const kKeys[] = {"Parent", "P",   "Pg",    "Dest",  "A",     "AA",       "Next",
                                        "Prev",   "First", "Last", "IRT",   "Popup", "Kids",     "V",
                                        "Metadata", "Thumb", "B",  "StructParent", "StructParents", "Names",
                                        "OpenAction", "Outlines", "AcroForm", "Fields"};
    for (const char* k : kKeys) {
        if (std::strcmp(key, k) == 0)
            return true;
    }
    return false;
}

// Whether the calculator program of the stream `ref` nests its procedures deeper than kMostNesting
// or runs longer than kMostProgramBytes. Braces are counted as MuPDF's reader takes them. May
// throw.
bool tooDeep(fz_context* ctx, pdf_obj* ref)
{
    fz_stream* stream = pdf_open_stream(ctx, ref);
    bool deep = false;
    fz_var(deep);
    fz_try(ctx)
    {
        int depth = 0;
        size_t read = 0;
        unsigned char chunk[4096];
        while (!deep) {
            const size_t n = fz_read(ctx, stream, chunk, sizeof chunk);
            if (n == 0)
                break;
            read += n;
            if (read > kMostProgramBytes) {
                deep = true;
                break;
            }
            for (size_t i = 0; i < n; ++i) {
                if (chunk[i] == '{' && ++depth > kMostNesting) {
                    deep = true;
                    break;
                }
                if (chunk[i] == '}' && depth > 0)
                    --depth;
            }
        }
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return deep;
}

// The stand-in of a refused function: no inputs needed, zeros out (MuPDF pads what a function
// does not give with zeros). Made once per document. May throw.
pdf_function* standIn(fz_context* ctx, LDoc* doc)
{
    if (doc->functionStandIn)
        return doc->functionStandIn;
    pdf_obj* dict = pdf_new_dict(ctx, doc->doc, 5);
    fz_try(ctx)
    {
        pdf_dict_put_int(ctx, dict, PDF_NAME(FunctionType), 2);
        pdf_obj* domain = pdf_dict_put_array(ctx, dict, PDF_NAME(Domain), 2);
        pdf_array_push_real(ctx, domain, 0);
        pdf_array_push_real(ctx, domain, 1);
        pdf_array_push_real(ctx, pdf_dict_put_array(ctx, dict, PDF_NAME(C0), 1), 0);
        pdf_array_push_real(ctx, pdf_dict_put_array(ctx, dict, PDF_NAME(C1), 1), 0);
        pdf_dict_put_real(ctx, dict, PDF_NAME(N), 1);
        doc->functionStandIn = pdf_load_function(ctx, dict, 1, 1);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return doc->functionStandIn;
}

// Puts the stand-in into MuPDF's store under `ref` unless something is there already. May throw.
void plant(fz_context* ctx, LDoc* doc, pdf_obj* ref)
{
    pdf_function* stand = standIn(ctx, doc);
    fz_store_drop_fn* drop = reinterpret_cast<fz_storable*>(stand)->drop;
    if (auto* found = static_cast<pdf_function*>(pdf_find_item(ctx, drop, ref))) {
        pdf_drop_function(ctx, found);
        return;
    }
    pdf_store_item(ctx, ref, stand, pdf_function_size(ctx, stand));
}

// Looks at `obj` (a stream checked when it is a calculator function; fonts and pictures checked
// for their size) and queues what it holds.
// May throw.
void look(fz_context* ctx, LDoc* doc, pdf_obj* obj)
{
    Layer::guardSizes(ctx, doc, obj);
    pdf_obj* dict = pdf_resolve_indirect(ctx, obj);
    if (pdf_is_stream(ctx, obj) && pdf_is_indirect(ctx, obj)
        && pdf_dict_get_int(ctx, dict, PDF_NAME(FunctionType)) == 4 && tooDeep(ctx, obj)) {
        plant(ctx, doc, obj);
        doc->refusedFunctions.push_back(pdf_keep_obj(ctx, obj));
        return;
    }
    if (pdf_is_dict(ctx, dict)) {
        for (int i = 0, n = pdf_dict_len(ctx, dict); i < n; ++i) {
            pdf_obj* value = pdf_dict_get_val(ctx, dict, i);
            if ((pdf_is_dict(ctx, value) || pdf_is_array(ctx, value))
                && !leadsAway(pdf_to_name(ctx, pdf_dict_get_key(ctx, dict, i))))
                doc->functionWalk.push_back(value);
        }
    } else if (pdf_is_array(ctx, dict)) {
        for (int i = 0, n = pdf_array_len(ctx, dict); i < n; ++i) {
            pdf_obj* value = pdf_array_get(ctx, dict, i);
            if (pdf_is_dict(ctx, value) || pdf_is_array(ctx, value))
                doc->functionWalk.push_back(value);
        }
    }
}

// Queues the default resources the widgets of `pageObj` take their fonts from when their
// appearances are drawn anew from their values: the form's and any a field holds, which the page
// does not lead to. May throw.
void queueDefaultResources(fz_context* ctx, LDoc* doc, pdf_obj* pageObj)
{
    if (pdf_obj* form = pdf_dict_getp(ctx, pdf_trailer(ctx, doc->doc), "Root/AcroForm/DR"))
        doc->functionWalk.push_back(form);
    pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
        pdf_obj* widget = pdf_array_get(ctx, annots, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            continue;
        if (pdf_obj* own = Forms::inherited(ctx, widget, PDF_NAME(DR)))
            doc->functionWalk.push_back(own);
    }
}

} // namespace

namespace Layer {

void guardFunctions(fz_context* ctx, LDoc* doc, pdf_obj* pageObj)
{
    for (pdf_obj* ref : doc->refusedFunctions)
        plant(ctx, doc, ref);
    replantSizes(ctx, doc);
    doc->functionWalk.clear();
    doc->functionWalk.push_back(pageObj);
    fz_try(ctx)
    {
        queueDefaultResources(ctx, doc, pageObj);
    }
    fz_catch(ctx)
    {
        // (resources that cannot be read: no appearance is drawn from them either)
    }
    // Each object of the file is looked at once per document, so loading every page looks through
    // the file at most once; what is written inside an object is walked without recursion.
    while (!doc->functionWalk.empty()) {
        pdf_obj* obj = doc->functionWalk.back();
        doc->functionWalk.pop_back();
        if (pdf_is_indirect(ctx, obj) && !doc->functionsLooked.insert(pdf_to_num(ctx, obj)).second)
            continue;
        fz_try(ctx)
        {
            look(ctx, doc, obj);
        }
        fz_catch(ctx)
        {
            // (an object or stream that cannot be read: MuPDF runs nothing of it either)
        }
    }
}

void forgetFunctions(fz_context* ctx, LDoc* doc)
{
    for (pdf_obj* ref : doc->refusedFunctions)
        pdf_drop_obj(ctx, ref);
    doc->refusedFunctions.clear();
    pdf_drop_function(ctx, doc->functionStandIn);
    doc->functionStandIn = nullptr;
    doc->functionsLooked.clear();
    forgetSizes(ctx, doc);
}

} // namespace Layer
