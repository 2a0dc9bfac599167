// Edits of the objects read from a page's content. An edit changes the object in memory (its
// matrix, box and glyphs, so reading it back shows the edit at once) and marks it; drawing and
// FPDFPage_GenerateContent then replay the page's content through our own processor, which passes
// every operator on to the next processor (MuPDF's drawing one, or the one that writes operators
// into a buffer) except those of edited objects:
// - a removed text object becomes "[n] TJ", which moves the text position as the text did, so
//   the text after it stays in place ('"' and ''' keep their line move and spacing);
// - a removed path is ended with "n", so a clip set with it still applies;
// - a removed picture, form or shading is left out;
// - a changed object is left out the same way and drawn again at the same place in the content
//   (so under the same clip) in a block of its own: "q <new matrix relative to the CTM> cm
//   <colour> ... Q", text as "ET q <colour> BT <mode> Tr <Tm> <the text> ET Q BT <line matrix>
//   [n] TJ", which gives the text after it the text position it had. A text whose render mode
//   alone changed is shown where it stands between two Tr operators, so a clipping mode keeps
//   clipping what follows it.
// The objects are matched with the operators by counting, with the same rules as the builder in
// PageModel.cpp. Objects inside forms are not written (forms are shared by pages); a changed
// render mode inside a form is drawn by entering the form by hand.
//
// The callbacks run inside MuPDF's interpreter, which may longjmp through them: their locals are
// plain values, and the state lives in the heap-allocated EditState.

#include "PageModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct Frame {
    const std::vector<LObj*>* objects = nullptr;  // what this content stream draws, in order
    size_t next = 0;
    pdf_obj* resources = nullptr;
};

struct EditState {
    pdf_document* doc = nullptr;
    pdf_processor* chain = nullptr;
    pdf_obj* res = nullptr;           // writing: the page's resources; null when drawing
    const char* usage = nullptr;      // drawing: "View" or "Print"
    std::vector<Frame> frames;
    bool pathPending = false;         // a path was begun since the last painting operator
    int depth = 0;                    // q passed on and not yet closed
    std::vector<bool> hiddenMarks;    // drawing: marked content switched off by optional content
    int hidden = 0;
};

struct Editor {
    pdf_processor super;
    EditState* state;
};

EditState* stateOf(pdf_processor* p)
{
    return reinterpret_cast<Editor*>(p)->state;
}

pdf_processor* chainOf(pdf_processor* p)
{
    return stateOf(p)->chain;
}

LObj* nextObject(EditState* st)
{
    Frame& f = st->frames.back();
    return f.next < f.objects->size() ? (*f.objects)[f.next++] : nullptr;
}

bool untouched(const EditState* st, const LObj* o)
{
    return !o || (!o->removed && !o->changed && st->hidden == 0);
}

bool dropped(const EditState* st, const LObj* o)
{
    return o->removed || st->hidden > 0;
}

// The fill colour and alpha of a recoloured object.
void emitFill(fz_context* ctx, EditState* st, const LObj* o)
{
    pdf_processor* c = st->chain;
    if (!o->fillChanged)
        return;
    c->op_rg(ctx, c, o->fill[0], o->fill[1], o->fill[2]);
    pdf_obj* ext = st->res ? pdf_add_new_dict(ctx, st->doc, 2) : pdf_new_dict(ctx, st->doc, 2);
    fz_try(ctx)
    {
        pdf_dict_put(ctx, ext, PDF_NAME(Type), PDF_NAME(ExtGState));
        pdf_dict_put_real(ctx, ext, PDF_NAME(ca), o->fillAlpha);
        char name[64] = "GS0";
        if (st->res)
            Layer::resourceName(ctx, st->res, PDF_NAME(ExtGState), ext, "GS", name, sizeof name);
        // (the writing processor writes "/name gs" and has no use for the entries)
        if (c->op_gs_begin)
            c->op_gs_begin(ctx, c, name, ext);
        if (c->op_gs_ca)
            c->op_gs_ca(ctx, c, o->fillAlpha);
        if (c->op_gs_end)
            c->op_gs_end(ctx, c);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, ext);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// "q <matrix> cm <colour>": the start of the block that draws a changed object.
void beginBlock(fz_context* ctx, EditState* st, const LObj* o)
{
    pdf_processor* c = st->chain;
    c->op_q(ctx, c);
    const fz_matrix m = fz_concat(o->ctm, fz_invert_matrix(o->drawnCtm));
    c->op_cm(ctx, c, m.a, m.b, m.c, m.d, m.e, m.f);
    emitFill(ctx, st, o);
}

// Passes on "[n] TJ".
void shiftText(fz_context* ctx, pdf_document* doc, pdf_processor* c, float n)
{
    pdf_obj* array = pdf_new_array(ctx, doc, 1);
    fz_var(array);
    fz_try(ctx)
    {
        pdf_array_push_real(ctx, array, n);
        c->op_TJ(ctx, c, array);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, array);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Moves the text position by `by` (text space) with a TJ of one number.
void emitShift(fz_context* ctx, EditState* st, const LObj* o, fz_point by)
{
    const float unit = o->vertical ? o->fontSize : o->fontSize * o->hscale;
    const float distance = o->vertical ? by.y : by.x;
    if (std::fabs(unit) > 1e-6f && distance != 0)
        shiftText(ctx, st->doc, st->chain, -distance * 1000 / unit);
}

enum class Show { Tj, Quote, DoubleQuote, TJ };

void textOp(fz_context* ctx, pdf_processor* p, Show kind, float aw, float ac, char* str, size_t len, pdf_obj* array)
{
    EditState* st = stateOf(p);
    pdf_processor* c = st->chain;
    const bool shows = kind == Show::TJ ? Layer::showsText(ctx, array) : len > 0;
    LObj* o = shows ? nextObject(st) : nullptr;
    if (untouched(st, o)) {
        switch (kind) {
        case Show::Tj: c->op_Tj(ctx, c, str, len); break;
        case Show::Quote: c->op_squote(ctx, c, str, len); break;
        case Show::DoubleQuote: c->op_dquote(ctx, c, aw, ac, str, len); break;
        case Show::TJ: c->op_TJ(ctx, c, array); break;
        }
        return;
    }
    if (!dropped(st, o) && !o->matrixChanged && !o->fillChanged) {
        // Only the render mode differs: the text is shown where it stands, so that a clipping
        // mode still clips what follows in the same graphics state.
        c->op_Tr(ctx, c, o->renderMode);
        switch (kind) {
        case Show::Tj: c->op_Tj(ctx, c, str, len); break;
        case Show::Quote: c->op_squote(ctx, c, str, len); break;
        case Show::DoubleQuote: c->op_dquote(ctx, c, aw, ac, str, len); break;
        case Show::TJ: c->op_TJ(ctx, c, array); break;
        }
        c->op_Tr(ctx, c, o->readRenderMode);
        return;
    }
    // The line move and spacing of ' and " stay.
    if (kind == Show::DoubleQuote) {
        c->op_Tw(ctx, c, aw);
        c->op_Tc(ctx, c, ac);
    }
    if (kind == Show::Quote || kind == Show::DoubleQuote)
        c->op_Tstar(ctx, c);
    if (dropped(st, o)) {
        emitShift(ctx, st, o, o->advance);
        return;
    }
    c->op_ET(ctx, c);
    c->op_q(ctx, c);
    emitFill(ctx, st, o);
    c->op_BT(ctx, c);
    c->op_Tr(ctx, c, o->renderMode);
    const fz_matrix& m = o->textMatrix;
    c->op_Tm(ctx, c, m.a, m.b, m.c, m.d, m.e, m.f);
    if (kind == Show::TJ)
        c->op_TJ(ctx, c, array);
    else
        c->op_Tj(ctx, c, str, len);
    c->op_ET(ctx, c);
    c->op_Q(ctx, c);
    // Back in a text object with the line matrix and text position the text left.
    c->op_BT(ctx, c);
    const fz_matrix& l = o->tlmAfter;
    c->op_Tm(ctx, c, l.a, l.b, l.c, l.d, l.e, l.f);
    const fz_matrix after = fz_pre_translate(o->drawnTm, o->advance.x, o->advance.y);
    emitShift(ctx, st, o, fz_transform_point(fz_make_point(after.e, after.f), fz_invert_matrix(l)));
}

enum class Paint { S, s, F, f, fstar, B, Bstar, b, bstar };

void callPaint(fz_context* ctx, pdf_processor* c, Paint which)
{
    switch (which) {
    case Paint::S: c->op_S(ctx, c); break;
    case Paint::s: c->op_s(ctx, c); break;
    case Paint::F: c->op_F(ctx, c); break;
    case Paint::f: c->op_f(ctx, c); break;
    case Paint::fstar: c->op_fstar(ctx, c); break;
    case Paint::B: c->op_B(ctx, c); break;
    case Paint::Bstar: c->op_Bstar(ctx, c); break;
    case Paint::b: c->op_b(ctx, c); break;
    case Paint::bstar: c->op_bstar(ctx, c); break;
    }
}

void paintOp(fz_context* ctx, pdf_processor* p, Paint which)
{
    EditState* st = stateOf(p);
    pdf_processor* c = st->chain;
    LObj* o = st->pathPending ? nextObject(st) : nullptr;
    st->pathPending = false;
    if (untouched(st, o)) {
        callPaint(ctx, c, which);
        return;
    }
    c->op_n(ctx, c); // the path ends unpainted; a clip set on it still applies
    if (dropped(st, o))
        return;
    beginBlock(ctx, st, o);
    const auto& points = o->segments;
    for (size_t i = 0; i < points.size(); ++i) {
        const LSegment& s = points[i];
        if (s.type == FPDF_SEGMENT_MOVETO) {
            c->op_m(ctx, c, s.x, s.y);
        } else if (s.type == FPDF_SEGMENT_LINETO) {
            c->op_l(ctx, c, s.x, s.y);
        } else if (i + 2 < points.size()) {
            c->op_c(ctx, c, s.x, s.y, points[i + 1].x, points[i + 1].y, points[i + 2].x, points[i + 2].y);
            i += 2;
        }
        if (points[i].close)
            c->op_h(ctx, c);
    }
    callPaint(ctx, c, which);
    c->op_Q(ctx, c);
}

// Drawing only: whether the XObject `name` of the current resources is switched off.
bool hiddenXObject(fz_context* ctx, EditState* st, pdf_obj* xobject)
{
    if (st->res || !st->usage)
        return false;
    pdf_obj* oc = pdf_dict_get(ctx, xobject, PDF_NAME(OC));
    return oc && pdf_is_ocg_hidden(ctx, st->doc, st->frames.back().resources, st->usage, oc);
}

pdf_obj* namedXObject(fz_context* ctx, EditState* st, const char* name)
{
    return pdf_dict_gets(ctx, pdf_dict_get(ctx, st->frames.back().resources, PDF_NAME(XObject)), name);
}

// Draws the picture of a changed image object: its new picture, or the one of the operator.
void drawPicture(fz_context* ctx, EditState* st, const LObj* o, const char* name, fz_image* image, const char* space)
{
    pdf_processor* c = st->chain;
    if (!o->imageReplaced) {
        if (name)
            c->op_Do_image(ctx, c, name, image);
        else
            c->op_BI(ctx, c, image, space);
        return;
    }
    char newName[64] = "Im0";
    fz_image* loaded = nullptr;
    fz_var(loaded);
    fz_try(ctx)
    {
        if (st->res)
            Layer::resourceName(ctx, st->res, PDF_NAME(XObject), o->xobject, "Im", newName, sizeof newName);
        loaded = pdf_load_image(ctx, st->doc, o->xobject);
        c->op_Do_image(ctx, c, newName, loaded);
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, loaded);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

void imageOp(fz_context* ctx, pdf_processor* p, const char* name, fz_image* image, const char* space)
{
    EditState* st = stateOf(p);
    LObj* o = nextObject(st);
    const bool hide = name && hiddenXObject(ctx, st, namedXObject(ctx, st, name));
    if (untouched(st, o) && !hide) {
        if (name)
            st->chain->op_Do_image(ctx, st->chain, name, image);
        else
            st->chain->op_BI(ctx, st->chain, image, space);
        return;
    }
    if (hide || dropped(st, o))
        return;
    beginBlock(ctx, st, o);
    drawPicture(ctx, st, o, name, image, space);
    st->chain->op_Q(ctx, st->chain);
}

bool childChanged(const LObj* form)
{
    for (const LObj* child : form->children) {
        if (child->changed || childChanged(child))
            return true;
    }
    return false;
}

void formOp(fz_context* ctx, pdf_processor* p, const char* name, pdf_obj* form, pdf_obj* pageResources)
{
    EditState* st = stateOf(p);
    pdf_processor* c = st->chain;
    LObj* o = nextObject(st);
    st->pathPending = false; // the builder starts every form with no path
    if (hiddenXObject(ctx, st, form) || (o && dropped(st, o)))
        return;
    const bool moved = o && o->changed;
    const bool enter = o && !st->res && childChanged(o);
    if (!moved && !enter) {
        c->op_Do_form(ctx, c, name, form, pageResources);
        return;
    }
    if (moved)
        beginBlock(ctx, st, o);
    else
        c->op_q(ctx, c);
    if (!enter) {
        c->op_Do_form(ctx, c, name, form, pageResources);
        c->op_Q(ctx, c);
        return;
    }
    // Drawn by hand, so that the children's edits show: the form's matrix and box, its content.
    const fz_matrix m = pdf_xobject_matrix(ctx, form);
    const fz_rect box = pdf_xobject_bbox(ctx, form);
    c->op_cm(ctx, c, m.a, m.b, m.c, m.d, m.e, m.f);
    c->op_re(ctx, c, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    c->op_W(ctx, c);
    c->op_n(ctx, c);
    pdf_obj* resources = pdf_xobject_resources(ctx, form);
    if (!resources)
        resources = st->frames.back().resources;
    st->frames.push_back(Frame{&o->children, 0, resources});
    fz_try(ctx)
    {
        pdf_process_contents(ctx, p, st->doc, resources, form, nullptr);
    }
    fz_always(ctx)
    {
        st->frames.pop_back();
        st->pathPending = false;
    }
    fz_catch(ctx)
    {
        // What was drawn stays, as for a damaged page.
    }
    c->op_Q(ctx, c);
}

void shadeOp(fz_context* ctx, pdf_processor* p, const char* name, fz_shade* shade)
{
    EditState* st = stateOf(p);
    LObj* o = nextObject(st);
    if (untouched(st, o)) {
        st->chain->op_sh(ctx, st->chain, name, shade);
        return;
    }
    if (dropped(st, o))
        return;
    beginBlock(ctx, st, o);
    st->chain->op_sh(ctx, st->chain, name, shade);
    st->chain->op_Q(ctx, st->chain);
}

#define QM_FORWARD(op)                                                                                         \
    q->op = [](fz_context* ctx, pdf_processor* p, auto... args) {                                              \
        if (pdf_processor* c = chainOf(p); c->op)                                                              \
            c->op(ctx, c, args...);                                                                            \
    }
#define QM_PATH(op)                                                                                            \
    q->op = [](fz_context* ctx, pdf_processor* p, auto... args) {                                              \
        stateOf(p)->pathPending = true;                                                                        \
        chainOf(p)->op(ctx, chainOf(p), args...);                                                              \
    }
#define QM_PAINT(op, which) q->op = [](fz_context* ctx, pdf_processor* p) { paintOp(ctx, p, Paint::which); }

pdf_processor* newEditor(fz_context* ctx, EditState* st)
{
    auto* e = static_cast<Editor*>(pdf_new_processor(ctx, sizeof(Editor)));
    e->state = st;
    pdf_processor* q = &e->super;
    q->close_processor = [](fz_context*, pdf_processor*) {};
    q->drop_processor = [](fz_context*, pdf_processor*) {};

    QM_FORWARD(op_w);
    QM_FORWARD(op_j);
    QM_FORWARD(op_J);
    QM_FORWARD(op_M);
    QM_FORWARD(op_d);
    QM_FORWARD(op_ri);
    QM_FORWARD(op_i);
    QM_FORWARD(op_gs_begin);
    QM_FORWARD(op_gs_BM);
    QM_FORWARD(op_gs_ca);
    QM_FORWARD(op_gs_CA);
    QM_FORWARD(op_gs_SMask);
    QM_FORWARD(op_gs_end);
    q->op_q = [](fz_context* ctx, pdf_processor* p) {
        ++stateOf(p)->depth;
        chainOf(p)->op_q(ctx, chainOf(p));
    };
    q->op_Q = [](fz_context* ctx, pdf_processor* p) {
        // A Q without its q would undo the state the replay sets around the content.
        EditState* st = stateOf(p);
        if (st->depth <= 0)
            return;
        --st->depth;
        chainOf(p)->op_Q(ctx, chainOf(p));
    };
    QM_FORWARD(op_cm);
    QM_PATH(op_m);
    QM_PATH(op_l);
    QM_PATH(op_c);
    QM_PATH(op_v);
    QM_PATH(op_y);
    QM_FORWARD(op_h);
    QM_PATH(op_re);
    QM_PAINT(op_S, S);
    QM_PAINT(op_s, s);
    QM_PAINT(op_F, F);
    QM_PAINT(op_f, f);
    QM_PAINT(op_fstar, fstar);
    QM_PAINT(op_B, B);
    QM_PAINT(op_Bstar, Bstar);
    QM_PAINT(op_b, b);
    QM_PAINT(op_bstar, bstar);
    q->op_n = [](fz_context* ctx, pdf_processor* p) {
        stateOf(p)->pathPending = false;
        chainOf(p)->op_n(ctx, chainOf(p));
    };
    QM_FORWARD(op_W);
    QM_FORWARD(op_Wstar);
    QM_FORWARD(op_BT);
    QM_FORWARD(op_ET);
    QM_FORWARD(op_Tc);
    QM_FORWARD(op_Tw);
    QM_FORWARD(op_Tz);
    QM_FORWARD(op_TL);
    QM_FORWARD(op_Tf);
    QM_FORWARD(op_Tr);
    QM_FORWARD(op_Ts);
    QM_FORWARD(op_Td);
    QM_FORWARD(op_TD);
    QM_FORWARD(op_Tm);
    QM_FORWARD(op_Tstar);
    q->op_TJ = [](fz_context* ctx, pdf_processor* p, pdf_obj* array) { textOp(ctx, p, Show::TJ, 0, 0, nullptr, 0, array); };
    q->op_Tj = [](fz_context* ctx, pdf_processor* p, char* s, size_t n) { textOp(ctx, p, Show::Tj, 0, 0, s, n, nullptr); };
    q->op_squote = [](fz_context* ctx, pdf_processor* p, char* s, size_t n) {
        textOp(ctx, p, Show::Quote, 0, 0, s, n, nullptr);
    };
    q->op_dquote = [](fz_context* ctx, pdf_processor* p, float aw, float ac, char* s, size_t n) {
        textOp(ctx, p, Show::DoubleQuote, aw, ac, s, n, nullptr);
    };
    QM_FORWARD(op_d0);
    QM_FORWARD(op_d1);
    QM_FORWARD(op_CS);
    QM_FORWARD(op_cs);
    QM_FORWARD(op_SC_pattern);
    QM_FORWARD(op_sc_pattern);
    QM_FORWARD(op_SC_shade);
    QM_FORWARD(op_sc_shade);
    QM_FORWARD(op_SC_color);
    QM_FORWARD(op_sc_color);
    QM_FORWARD(op_G);
    QM_FORWARD(op_g);
    QM_FORWARD(op_RG);
    QM_FORWARD(op_rg);
    QM_FORWARD(op_K);
    QM_FORWARD(op_k);
    q->op_BI = [](fz_context* ctx, pdf_processor* p, fz_image* image, const char* space) {
        imageOp(ctx, p, nullptr, image, space);
    };
    q->op_sh = shadeOp;
    q->op_Do_image = [](fz_context* ctx, pdf_processor* p, const char* name, fz_image* image) {
        imageOp(ctx, p, name, image, nullptr);
    };
    q->op_Do_form = formOp;
    QM_FORWARD(op_MP);
    QM_FORWARD(op_DP);
    q->op_BMC = [](fz_context* ctx, pdf_processor* p, const char* tag) {
        stateOf(p)->hiddenMarks.push_back(false);
        chainOf(p)->op_BMC(ctx, chainOf(p), tag);
    };
    q->op_BDC = [](fz_context* ctx, pdf_processor* p, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
        EditState* st = stateOf(p);
        const bool off = !st->res && st->usage && tag && std::strcmp(tag, "OC") == 0
                         && pdf_is_ocg_hidden(ctx, st->doc, st->frames.back().resources, st->usage, cooked);
        st->hiddenMarks.push_back(off);
        st->hidden += off;
        chainOf(p)->op_BDC(ctx, chainOf(p), tag, raw, cooked);
    };
    q->op_EMC = [](fz_context* ctx, pdf_processor* p) {
        EditState* st = stateOf(p);
        if (!st->hiddenMarks.empty()) {
            st->hidden -= st->hiddenMarks.back();
            st->hiddenMarks.pop_back();
        }
        chainOf(p)->op_EMC(ctx, chainOf(p));
    };
    QM_FORWARD(op_BX);
    QM_FORWARD(op_EX);
    QM_FORWARD(op_gs_OP);
    QM_FORWARD(op_gs_op);
    QM_FORWARD(op_gs_OPM);
    QM_FORWARD(op_gs_UseBlackPtComp);
    q->op_END = [](fz_context*, pdf_processor*) {}; // the replay ends the chain once, at its end
    return q;
}

#undef QM_FORWARD
#undef QM_PATH
#undef QM_PAINT

// Draws an object inserted and not yet written, as GenerateContent will write it.
void drawNew(fz_context* ctx, EditState* st, const LObj* o, pdf_obj* pageResources)
{
    pdf_processor* c = st->chain;
    pdf_font_desc* font = nullptr;
    fz_image* image = nullptr;
    pdf_obj* shown = nullptr;
    fz_var(font);
    fz_var(image);
    fz_var(shown);
    fz_try(ctx)
    {
        if (o->type == FPDF_PAGEOBJ_TEXT && o->fontDict && !o->codes.empty()) {
            font = pdf_load_font(ctx, st->doc, pageResources, o->fontDict);
            c->op_q(ctx, c);
            emitFill(ctx, st, o);
            c->op_BT(ctx, c);
            c->op_Tf(ctx, c, "F0", font, o->fontSize);
            c->op_Tr(ctx, c, o->renderMode);
            const fz_matrix& m = o->textMatrix;
            c->op_Tm(ctx, c, m.a, m.b, m.c, m.d, m.e, m.f);
            if (o->gaps.empty()) {
                c->op_Tj(ctx, c, const_cast<char*>(o->codes.data()), o->codes.size());
            } else {
                shown = Layer::shownTextArray(ctx, st->doc, o);
                c->op_TJ(ctx, c, shown);
            }
            c->op_ET(ctx, c);
            c->op_Q(ctx, c);
        } else if (o->type == FPDF_PAGEOBJ_IMAGE && o->xobject) {
            image = pdf_load_image(ctx, st->doc, o->xobject);
            const fz_matrix& m = o->ctm;
            c->op_q(ctx, c);
            c->op_cm(ctx, c, m.a, m.b, m.c, m.d, m.e, m.f);
            c->op_Do_image(ctx, c, "Im0", image);
            c->op_Q(ctx, c);
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, shown);
        pdf_drop_font(ctx, font);
        fz_drop_image(ctx, image);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

fz_point scaled(fz_point v, fz_matrix m)
{
    const fz_point t = fz_transform_vector(v, m);
    const float length = std::hypot(t.x, t.y);
    return length > 0 ? fz_make_point(t.x / length, t.y / length) : v;
}

void moveGlyphs(PageModel* model, const LObj* o, fz_matrix d)
{
    const float expansion = fz_matrix_expansion(d);
    for (int i = o->glyphFirst; i < o->glyphFirst + o->glyphCount && static_cast<size_t>(i) < model->glyphs.size(); ++i) {
        Glyph& g = model->glyphs[static_cast<size_t>(i)];
        g.origin = fz_transform_point(g.origin, d);
        g.end = fz_transform_point(g.end, d);
        g.loose = fz_transform_rect(g.loose, d);
        g.tight = fz_transform_rect(g.tight, d);
        g.dir = scaled(g.dir, d);
        g.size *= expansion;
    }
}

// Moves what a form draws by `d` (page space): the children's matrices, boxes and glyphs.
void moveChildren(PageModel* model, LObj* form, fz_matrix d, int depth)
{
    if (depth > 64)
        return;
    for (LObj* child : form->children) {
        child->ctm = fz_concat(child->ctm, d);
        child->drawnCtm = fz_concat(child->drawnCtm, d);
        child->inner = fz_concat(child->inner, d);
        child->bounds = fz_transform_rect(child->bounds, d);
        if (model && child->type == FPDF_PAGEOBJ_TEXT)
            moveGlyphs(model, child, d);
        moveChildren(model, child, d, depth + 1);
    }
}

} // namespace

namespace Layer {

void setMatrix(LObj* o, fz_matrix m)
{
    const fz_matrix old = pageMatrix(o);
    const fz_matrix d = fz_concat(fz_invert_matrix(old), m);
    PageModel* model = o->inModel && o->home ? o->home->model : nullptr;
    if (o->type == FPDF_PAGEOBJ_TEXT) {
        o->textMatrix = fz_concat(m, fz_invert_matrix(o->ctm));
        if (!fz_is_empty_rect(o->textBox))
            o->bounds = fz_transform_rect(o->textBox, m);
        if (model)
            moveGlyphs(model, o, d);
    } else if (o->type == FPDF_PAGEOBJ_IMAGE) {
        o->ctm = m;
        if (o->xobject || o->image)
            o->bounds = fz_transform_rect(fz_unit_rect, m);
    } else {
        o->ctm = fz_concat(o->ctm, d);
        o->inner = fz_concat(o->inner, d);
        if (!fz_is_empty_rect(o->bounds))
            o->bounds = fz_transform_rect(o->bounds, d);
        moveChildren(model, o, d, 0);
    }
    o->localBounds = o->bounds;
    if (o->inModel)
        o->changed = o->matrixChanged = true;
}

bool hasEdits(LPage* page)
{
    if (!page->appended.empty())
        return true;
    if (!page->model)
        return false;
    for (const auto& o : page->model->objects) {
        if (o->removed || o->changed)
            return true;
    }
    return false;
}

void replay(fz_context* ctx, LPage* page, pdf_processor* chain, pdf_obj* res, const char* usage)
{
    PageModel* model = Layer::model(ctx, page);
    auto* st = new EditState;
    st->doc = page->doc->doc;
    st->chain = chain;
    st->res = res;
    st->usage = usage;
    pdf_processor* editor = nullptr;
    fz_var(editor);
    fz_try(ctx)
    {
        pdf_obj* resources = pdf_page_resources(ctx, page->page);
        pdf_obj* contents = pdf_page_contents(ctx, page->page);
        st->frames.push_back(Frame{&model->drawn, 0, resources});
        editor = newEditor(ctx, st);
        // The content in q ... Q, so that a `cm` it leaves behind cannot move what follows.
        chain->op_q(ctx, chain);
        pdf_process_contents(ctx, editor, st->doc, resources, contents, nullptr);
        for (; st->depth > 0; --st->depth)
            chain->op_Q(ctx, chain);
        chain->op_Q(ctx, chain);
        if (!res) {
            for (const LObj* o : page->appended)
                drawNew(ctx, st, o, resources);
        }
        if (chain->op_END)
            chain->op_END(ctx, chain);
    }
    fz_always(ctx)
    {
        pdf_drop_processor(ctx, editor);
        delete st;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

namespace {

// Whether a content stream's dictionary carries entries beyond a stream's own.
bool markedApart(fz_context* ctx, pdf_obj* stream)
{
    pdf_obj* dict = pdf_is_stream(ctx, stream) ? pdf_resolve_indirect(ctx, stream) : nullptr;
    for (int i = 0, n = pdf_dict_len(ctx, dict); i < n; ++i) {
        const char* key = pdf_to_name(ctx, pdf_dict_get_key(ctx, dict, i));
        static const char* const kOwn[] = {"Length", "Filter", "DecodeParms", "F", "FFilter", "FDecodeParms", "DL"};
        if (std::none_of(std::begin(kOwn), std::end(kOwn), [key](const char* own) { return std::strcmp(key, own) == 0; }))
            return true;
    }
    return false;
}

} // namespace

bool contentPieces(fz_context* ctx, LPage* page, std::vector<ContentPiece>* pieces)
{
    for (const ContentPiece& piece : *pieces)
        pdf_drop_obj(ctx, piece.contents);
    pieces->clear();
    pdf_obj* contents = pdf_page_contents(ctx, page->page);
    if (!pdf_is_array(ctx, contents))
        return false;
    const int n = pdf_array_len(ctx, contents);
    bool anyApart = false;
    for (int i = 0; i < n; ++i) {
        pdf_obj* element = pdf_array_get(ctx, contents, i);
        if (!pdf_is_stream(ctx, element))
            return false;
        anyApart = anyApart || markedApart(ctx, element);
    }
    if (!anyApart)
        return false;
    for (int i = 0; i < n; ++i) {
        pdf_obj* element = pdf_array_get(ctx, contents, i);
        if (markedApart(ctx, element)) {
            pieces->push_back(ContentPiece{pdf_keep_obj(ctx, element), true});
            continue;
        }
        if (pieces->empty() || pieces->back().apart)
            pieces->push_back(ContentPiece{pdf_new_array(ctx, page->doc->doc, 4), false});
        pdf_array_push(ctx, pieces->back().contents, element);
    }
    return true;
}

void replayPieces(fz_context* ctx, LPage* page, pdf_processor* chain, pdf_obj* res, fz_buffer* out,
                  std::vector<ContentPiece>* pieces)
{
    PageModel* model = Layer::model(ctx, page);
    auto* st = new EditState;
    st->doc = page->doc->doc;
    st->chain = chain;
    st->res = res;
    pdf_processor* editor = nullptr;
    fz_var(editor);
    fz_try(ctx)
    {
        pdf_obj* resources = pdf_page_resources(ctx, page->page);
        st->frames.push_back(Frame{&model->drawn, 0, resources});
        editor = newEditor(ctx, st);
        chain->op_q(ctx, chain);
        for (ContentPiece& piece : *pieces) {
            piece.bytesBegin = out->len;
            pdf_process_contents(ctx, editor, st->doc, resources, piece.contents, nullptr);
            piece.bytesEnd = out->len;
            piece.objectsEnd = st->frames.front().next;
        }
        for (; st->depth > 0; --st->depth)
            chain->op_Q(ctx, chain);
        chain->op_Q(ctx, chain);
        if (chain->op_END)
            chain->op_END(ctx, chain);
    }
    fz_always(ctx)
    {
        pdf_drop_processor(ctx, editor);
        delete st;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace Layer

extern "C" {

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_SetMatrix(FPDF_PAGEOBJECT page_object, const FS_MATRIX* matrix)
{
    // Objects inside forms are not written; only their render mode may change (see below).
    if (!page_object || !matrix || page_object->parent || (!page_object->doc && !page_object->inModel))
        return false;
    Layer::setMatrix(page_object, fz_make_matrix(matrix->a, matrix->b, matrix->c, matrix->d, matrix->e, matrix->f));
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_SetFillColor(FPDF_PAGEOBJECT page_object, unsigned int R,
                                                            unsigned int G, unsigned int B, unsigned int A)
{
    if (!page_object || page_object->parent || (!page_object->doc && !page_object->inModel) || R > 255 || G > 255
        || B > 255 || A > 255)
        return false;
    page_object->fill[0] = R / 255.0f;
    page_object->fill[1] = G / 255.0f;
    page_object->fill[2] = B / 255.0f;
    page_object->fillAlpha = A / 255.0f;
    page_object->fillPattern = false;
    page_object->fillChanged = true;
    if (page_object->inModel)
        page_object->changed = true;
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFTextObj_SetTextRenderMode(FPDF_PAGEOBJECT text, int render_mode)
{
    if (!text || text->type != FPDF_PAGEOBJ_TEXT || render_mode < FPDF_TEXTRENDERMODE_FILL
        || render_mode > FPDF_TEXTRENDERMODE_CLIP || (!text->doc && !text->inModel))
        return false;
    text->renderMode = render_mode;
    if (text->inModel)
        text->changed = true;
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_RemoveObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_obj)
{
    if (!page || !page_obj || page_obj->parent || !page->model)
        return false;
    auto& top = page->model->top;
    const auto at = std::find(top.begin(), top.end(), page_obj);
    if (at == top.end())
        return false;
    top.erase(at);
    if (page_obj->inModel) {
        page_obj->removed = true;
        return true;
    }
    // Inserted and not yet written: the caller has it back.
    auto& appended = page->appended;
    appended.erase(std::find(appended.begin(), appended.end(), page_obj));
    page_obj->owner = nullptr;
    return true;
}

} // extern "C"
