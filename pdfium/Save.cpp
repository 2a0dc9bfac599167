// Saving a copy of a document through the caller's FPDF_FILEWRITE.

#include "Layer_p.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;  // bytes per WriteBlock call, at most

// The fz_output MuPDF writes into. MuPDF seeks, tells and truncates while it writes, so its bytes
// are kept from `flushed` on until the write has finished, and then go to the caller in kChunk
// blocks.
//
// An incremental save starts with the original file. MuPDF would copy it into the output itself,
// 256 bytes a call through a buffer of its own and the output's, which costs a quarter to a
// third of a plain copy on top. Instead MuPDF is told for the write that the original is empty,
// and the sink puts the original in front itself, straight from the buffer the document's stream
// reads into (passOriginal), when MuPDF first reads the output back (as_stream) to compare its
// start with the original: that is after MuPDF's checks, so a write it refuses still passes
// nothing on. MuPDF then compares the original's no bytes, truncates the output after them (the
// sink keeps the original in front) and appends the update at the output's end. Were MuPDF to
// compare real lengths, it would read the original back and find the output holding it already.
struct Sink {
    FPDF_FILEWRITE* writer = nullptr;
    fz_buffer* pending = nullptr;   // the bytes from `flushed` to the end
    int64_t flushed = 0;
    int64_t pos = 0;
    fz_stream* original = nullptr;  // the document's file, to put in front (not kept)
    int64_t originalLength = 0;     // the bytes of it that go in front
    bool originalPassed = false;
    // A whole new file is written from its start to its end: its bytes go on to the caller as
    // they come (from kHold on), rather than being held until the end, which for a file of large
    // pictures would hold the whole file in memory. Were MuPDF to go back into bytes passed on,
    // the write fails (sinkWrite) rather than leave them wrong.
    bool streaming = false;
};

constexpr size_t kHold = 8 << 20;

int64_t endOf(const Sink* s)
{
    return s->flushed + static_cast<int64_t>(s->pending->len);
}

// Whether the output is exactly the original put in front.
bool onlyOriginal(const Sink* s)
{
    return s->originalPassed && endOf(s) == s->originalLength;
}

// Hands `n` bytes to the caller, in kChunk blocks; they count as passed on.
void hand(fz_context* ctx, Sink* s, const unsigned char* data, size_t n)
{
    for (size_t done = 0; done < n;) {
        const size_t block = std::min(kChunk, n - done);
        if (!s->writer->WriteBlock(s->writer, data + done, static_cast<unsigned long>(block)))
            fz_throw(ctx, FZ_ERROR_GENERIC, "the caller refused the written data");
        done += block;
    }
    s->flushed += static_cast<int64_t>(n);
}

// Passes the original on, in the pieces its stream holds at a time. May throw: a file that cannot
// be read to its end fails the save rather than leave out part of the original.
void passOriginal(fz_context* ctx, Sink* s)
{
    fz_seek(ctx, s->original, 0, SEEK_SET);
    while (s->flushed < s->originalLength) {
        const size_t n = fz_available(ctx, s->original, kChunk);
        if (n == 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the original file to its end");
        const int64_t left = s->originalLength - s->flushed;
        const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left));
        hand(ctx, s, s->original->rp, take);
        s->original->rp += take;
    }
    s->pos = s->flushed;
    s->originalPassed = true;
}

// Hands the pending bytes to the caller.
void passPending(fz_context* ctx, Sink* s)
{
    hand(ctx, s, s->pending->data, s->pending->len);
    s->pending->len = 0;
}

// Pads the pending bytes with zeros up to the absolute offset `to`.
void extendTo(fz_context* ctx, Sink* s, int64_t to)
{
    while (endOf(s) < to)
        fz_append_byte(ctx, s->pending, 0);
}

void sinkWrite(fz_context* ctx, void* state, const void* data, size_t n)
{
    auto* s = static_cast<Sink*>(state);
    if (s->pos < s->flushed)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot rewrite bytes already passed on");
    extendTo(ctx, s, s->pos);
    const size_t offset = static_cast<size_t>(s->pos - s->flushed);
    const size_t overlap = std::min(n, s->pending->len - offset);
    std::memcpy(s->pending->data + offset, data, overlap);
    fz_append_data(ctx, s->pending, static_cast<const unsigned char*>(data) + overlap, n - overlap);
    s->pos += static_cast<int64_t>(n);
    if (s->streaming && s->pos == endOf(s) && s->pending->len >= kHold)
        passPending(ctx, s);
}

void sinkSeek(fz_context*, void* state, int64_t offset, int whence)
{
    auto* s = static_cast<Sink*>(state);
    if (whence == SEEK_CUR)
        offset += s->pos;
    else if (whence == SEEK_END)
        offset += endOf(s);
    s->pos = std::max<int64_t>(0, offset);
}

int64_t sinkTell(fz_context*, void* state)
{
    return static_cast<Sink*>(state)->pos;
}

void sinkTruncate(fz_context* ctx, void* state)
{
    auto* s = static_cast<Sink*>(state);
    // After the original MuPDF was told is empty: the output ends after the original in front.
    if (s->pos == 0 && onlyOriginal(s)) {
        s->pos = s->originalLength;
        return;
    }
    if (s->pos < s->flushed)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot truncate bytes already passed on");
    extendTo(ctx, s, s->pos);
    s->pending->len = static_cast<size_t>(s->pos - s->flushed);
}

fz_stream* sinkAsStream(fz_context* ctx, void* state)
{
    auto* s = static_cast<Sink*>(state);
    if (s->original && !s->originalPassed && endOf(s) == 0)
        passOriginal(ctx, s);
    if (onlyOriginal(s))
        return fz_keep_stream(ctx, s->original);  // read back, the output is the original
    if (s->flushed > 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "the written bytes were passed on");
    return fz_open_buffer(ctx, s->pending);
}

// The options of a save. Full saves keep the encryption (and the password) of the file and its
// first /ID. MuPDF's own garbage collection stays off: it marks by recursion, so a long chain of
// references overflows the stack; unreachable objects are left out by hiding them (below).
pdf_write_options optionsFor(bool incremental)
{
    pdf_write_options options = pdf_default_write_options;
    options.do_incremental = incremental;
    options.do_compress = 1;
    options.do_garbage = 0;
    options.do_encrypt = PDF_ENCRYPT_KEEP;
    return options;
}

// The objects a save leaves out: those nothing reachable from the trailer refers to, such as
// deleted pages and the object and cross-reference streams of the file as loaded. They are marked
// free in the cross-reference table while the writer runs and put back afterwards, so the
// document itself stays as it was.
//
// The walk keeps its own work list: each object is visited once, cycles end at the first repeat,
// and no depth of the document's structure reaches the thread's stack. A stream's /Length is not
// followed, as the writer gives every stream its length directly.
struct Unreachable {
    unsigned char* reached = nullptr;  // by object number
    int count = 0;                     // the table's length when marked
    pdf_obj** work = nullptr;          // containers still to look into (kept)
    bool* streams = nullptr;           // whether each is a stream's dictionary
    size_t workLen = 0;
    size_t workCap = 0;
    pdf_obj* current = nullptr;        // the container being looked into (kept)
    int* hidden = nullptr;             // numbers marked free for the write
    char* types = nullptr;             // their types before, to put back
    int hiddenLen = 0;
};

void push(fz_context* ctx, Unreachable* u, pdf_obj* container, bool stream)
{
    if (u->workLen == u->workCap) {
        const size_t cap = std::max<size_t>(256, u->workCap * 2);
        u->work = fz_realloc_array(ctx, u->work, cap, pdf_obj*);
        u->streams = fz_realloc_array(ctx, u->streams, cap, bool);
        u->workCap = cap;
    }
    u->streams[u->workLen] = stream;
    u->work[u->workLen++] = pdf_keep_obj(ctx, container);
}

// Follows `value`, an entry of a container: an indirect object is marked and looked into the first
// time only, a direct container always (it has one parent). For an update, an object the update
// does not carry is marked and not looked into: it is the file's as loaded, and so is what it
// refers to.
void follow(fz_context* ctx, Unreachable* u, pdf_obj* value, pdf_document* updated)
{
    bool stream = false;
    if (pdf_is_indirect(ctx, value)) {
        const int num = pdf_to_num(ctx, value);
        if (num <= 0 || num >= u->count || u->reached[num])
            return;
        u->reached[num] = 1;
        if (updated && !pdf_xref_is_incremental(ctx, updated, num))
            return;
        stream = pdf_is_stream(ctx, value);
        value = pdf_resolve_indirect(ctx, value);
    }
    if (pdf_is_dict(ctx, value) || pdf_is_array(ctx, value))
        push(ctx, u, value, stream);
}

// Whether object `num` was in use in the file as loaded: the newest of its sections that has an
// entry for it says so.
bool inLoadedFile(pdf_document* doc, int num)
{
    for (int i = doc->num_incremental_sections; i < doc->num_xref_sections; ++i) {
        for (pdf_xref_subsec* sub = doc->xref_sections[i].subsec; sub; sub = sub->next) {
            if (num < sub->start || num >= sub->start + sub->len)
                continue;
            const char type = sub->table[num - sub->start].type;
            if (type != 0)
                return type == 'n' || type == 'o';
        }
    }
    return false;
}

// Marks everything reachable from the trailer. Every reachable object is loaded on the way, so
// the writer no longer needs the object streams they came from, which are themselves unreachable
// and hidden. For an update only the objects it carries are looked into, so that it costs what
// the change does: those the file as loaded had count as reached (an object the update leaves
// alone may refer to them), and the walk from them and from the trailer finds the new objects
// still in use. May throw.
void markReachable(fz_context* ctx, pdf_document* doc, Unreachable* u, bool incremental)
{
    u->count = pdf_xref_len(ctx, doc);
    u->reached = static_cast<unsigned char*>(fz_calloc(ctx, static_cast<size_t>(std::max(u->count, 1)), 1));
    push(ctx, u, pdf_trailer(ctx, doc), false);
    pdf_document* const updated = incremental ? doc : nullptr;
    for (int num = 1; incremental && num < u->count; ++num) {
        if (!pdf_xref_is_incremental(ctx, doc, num) || !inLoadedFile(doc, num))
            continue;
        u->reached[num] = 1;
        pdf_obj* object = pdf_load_object(ctx, doc, num);
        fz_try(ctx)
        {
            if (pdf_is_dict(ctx, object) || pdf_is_array(ctx, object))
                push(ctx, u, object, pdf_obj_num_is_stream(ctx, doc, num));
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, object);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    }
    while (u->workLen > 0) {
        u->current = u->work[--u->workLen];
        const bool stream = u->streams[u->workLen];
        pdf_obj* const c = u->current;
        if (pdf_is_array(ctx, c)) {
            for (int i = 0, n = pdf_array_len(ctx, c); i < n; ++i)
                follow(ctx, u, pdf_array_get(ctx, c, i), updated);
        } else {
            for (int i = 0, n = pdf_dict_len(ctx, c); i < n; ++i) {
                if (stream && pdf_name_eq(ctx, pdf_dict_get_key(ctx, c, i), PDF_NAME(Length)))
                    continue;
                follow(ctx, u, pdf_dict_get_val(ctx, c, i), updated);
            }
        }
        pdf_drop_obj(ctx, u->current);
        u->current = nullptr;
    }
}

// Marks every unreached object free in the table. For an update only the objects it would
// carry count (those made or changed since the file was read): objects made and let go again,
// such as an undone insert's pages or an undone comment, are not appended. May throw.
void hideUnreachable(fz_context* ctx, pdf_document* doc, Unreachable* u, bool incremental)
{
    // One table covering every number, so that the entries changed here are the ones the writer
    // reads. An update writes its own section, whose entries are the ones changed here.
    if (!incremental)
        pdf_ensure_solid_xref(ctx, doc, pdf_xref_len(ctx, doc));
    markReachable(ctx, doc, u, incremental);
    u->hidden = fz_malloc_array(ctx, std::max(u->count, 1), int);
    u->types = fz_malloc_array(ctx, std::max(u->count, 1), char);
    for (int num = 1; num < u->count; ++num) {
        if (u->reached[num] || (incremental && !pdf_xref_is_incremental(ctx, doc, num)))
            continue;
        pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, num);
        if (!entry || (entry->type != 'n' && entry->type != 'o'))
            continue;
        u->hidden[u->hiddenLen] = num;
        u->types[u->hiddenLen] = entry->type;
        ++u->hiddenLen;
        entry->type = 'f';
    }
}

// Puts the hidden objects back and frees the walk. Never throws.
void restore(fz_context* ctx, pdf_document* doc, Unreachable* u)
{
    for (int i = 0; i < u->hiddenLen; ++i) {
        pdf_xref_entry* entry = nullptr;
        fz_var(entry);
        fz_try(ctx)
        {
            entry = pdf_get_xref_entry(ctx, doc, u->hidden[i]);
        }
        fz_catch(ctx)
        {
            entry = nullptr;
        }
        if (entry)
            entry->type = u->types[i];
    }
    for (size_t i = 0; i < u->workLen; ++i)
        pdf_drop_obj(ctx, u->work[i]);
    pdf_drop_obj(ctx, u->current);
    fz_free(ctx, u->work);
    fz_free(ctx, u->streams);
    fz_free(ctx, u->reached);
    fz_free(ctx, u->hidden);
    fz_free(ctx, u->types);
    *u = Unreachable{};
}

// Entries a file wrote inline in a page's /Annots that the layer gave objects of their own (see
// LDoc::inlineAnnots) and that nothing changed since: while the writer runs, each stands in its
// page's /Annots as the file wrote it again, so that the conversion alone neither adds objects to
// an update nor changes the page. An entry something else refers to (a reply, a pop-up) stays an
// object. What drawing one changed (its appearance, the rectangle of its icon) is no change.
struct Reverted {
    pdf_obj* annots = nullptr;   // kept
    int index = 0;
    int object = 0;
};

// Puts an entry back as the reference to its object; never throws.
void putBack(fz_context* ctx, pdf_document* doc, Reverted& r)
{
    fz_try(ctx)
    {
        pdf_array_put_drop(ctx, r.annots, r.index, pdf_new_indirect(ctx, doc, r.object, 0));
    }
    fz_catch(ctx)
    {
    }
    pdf_drop_obj(ctx, r.annots);
    r.annots = nullptr;
}

// Writes the unchanged inline entries back in place; then puts back those that the document
// still refers to by their object (found by a walk from the trailer). May throw; what it changed
// is in `reverted` for putBack.
void revertInline(fz_context* ctx, LDoc* ldoc, std::vector<Reverted>& reverted)
{
    pdf_document* doc = ldoc->doc;
    for (const LDoc::InlineAnnot& entry : ldoc->inlineAnnots) {
        if (entry.page <= 0 || entry.page >= pdf_xref_len(ctx, doc) || entry.object <= 0
            || entry.object >= pdf_xref_len(ctx, doc))
            continue;
        pdf_obj* page = pdf_load_object(ctx, doc, entry.page);
        pdf_obj* annots = nullptr;
        fz_var(annots);
        fz_try(ctx)
        {
            annots = pdf_keep_obj(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots)));
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, page);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
        Reverted r{annots, -1, entry.object};
        fz_var(r);
        fz_try(ctx)
        {
            for (int i = 0, n = pdf_array_len(ctx, annots); i < n && r.index < 0; ++i) {
                pdf_obj* item = pdf_array_get(ctx, annots, i);
                if (pdf_is_indirect(ctx, item) && pdf_to_num(ctx, item) == entry.object
                    && Layer::untouchedInline(ctx, entry, pdf_resolve_indirect(ctx, item)))
                    r.index = i;
            }
            if (r.index >= 0) {
                reverted.reserve(reverted.size() + 1);
                pdf_array_put(ctx, annots, r.index, entry.original);
                reverted.push_back(r);
                r.annots = nullptr;
            }
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, r.annots);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    }
    if (reverted.empty())
        return;
    Unreachable u;
    fz_var(u);
    fz_try(ctx)
    {
        markReachable(ctx, doc, &u, false);
        for (Reverted& r : reverted) {
            if (r.annots && r.object < u.count && u.reached[r.object])
                putBack(ctx, doc, r);
        }
    }
    fz_always(ctx)
    {
        restore(ctx, doc, &u);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// An annotation written as the file had it while the writer runs (see LDoc::drawnAnnots), with
// the entries it has in the document, to put back.
struct Undrawn {
    int object = 0;
    pdf_obj* entries = nullptr;   // kept
};

// Sets the entries of dictionary `dict` to those of `from`. May throw.
void setEntries(fz_context* ctx, pdf_obj* dict, pdf_obj* from)
{
    while (pdf_dict_len(ctx, dict) > 0)
        pdf_dict_del(ctx, dict, pdf_dict_get_key(ctx, dict, 0));
    for (int i = 0, n = pdf_dict_len(ctx, from); i < n; ++i)
        pdf_dict_put(ctx, dict, pdf_dict_get_key(ctx, from, i), pdf_dict_get_val(ctx, from, i));
}

// Writes each annotation that drawing alone changed as the file had it. May throw; what it
// changed is in `undrawn` for redraw.
void undrawAnnots(fz_context* ctx, LDoc* ldoc, std::vector<Undrawn>& undrawn)
{
    for (const LDoc::DrawnAnnot& entry : ldoc->drawnAnnots) {
        if (!entry.drawn || entry.object <= 0 || entry.object >= pdf_xref_len(ctx, ldoc->doc))
            continue;
        pdf_obj* now = pdf_load_object(ctx, ldoc->doc, entry.object);
        pdf_obj* entries = nullptr;
        fz_var(entries);
        fz_try(ctx)
        {
            if (pdf_is_dict(ctx, now) && pdf_objcmp(ctx, now, entry.drawn) == 0 && pdf_objcmp(ctx, now, entry.original) != 0) {
                entries = pdf_copy_dict(ctx, now);
                undrawn.reserve(undrawn.size() + 1);
                setEntries(ctx, now, entry.original);
                undrawn.push_back({entry.object, entries});
                entries = nullptr;
            }
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, entries);
            pdf_drop_obj(ctx, now);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    }
}

// Puts the entries back that undrawAnnots took out; never throws.
void redraw(fz_context* ctx, pdf_document* doc, std::vector<Undrawn>& undrawn)
{
    for (Undrawn& u : undrawn) {
        pdf_obj* now = nullptr;
        fz_var(now);
        fz_try(ctx)
        {
            now = pdf_load_object(ctx, doc, u.object);
            setEntries(ctx, now, u.entries);
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, now);
        }
        fz_catch(ctx)
        {
        }
        pdf_drop_obj(ctx, u.entries);
    }
    undrawn.clear();
}

} // namespace

extern "C" {

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* pFileWrite,
                                                   FPDF_DWORD flags)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || !pFileWrite || !pFileWrite->WriteBlock)
        return false;
    if (flags != 0 && flags != FPDF_INCREMENTAL && flags != FPDF_NO_INCREMENTAL)
        return false;
    const bool incremental = flags == FPDF_INCREMENTAL;
    pdf_document* doc = document->doc;
    if (incremental && !doc->file)
        return false;  // nothing to append to: a document made in memory

    Sink sink;
    sink.writer = pFileWrite;
    sink.streaming = !incremental;
    const pdf_write_options options = optionsFor(incremental);
    // MuPDF moves its idea of where the file's cross-reference starts to the one it just wrote.
    // This copy leaves the document as it was, so later saves must still point at the original.
    const int64_t startxref = doc->startxref;
    const int64_t fileSize = doc->file_size;
    fz_output* out = nullptr;
    bool ok = false;
    Unreachable unreachable;
    pdf_xref_entry* head = nullptr;
    int headGen = 0;
    fz_var(head);
    fz_var(headGen);
    fz_var(sink);
    fz_var(out);
    fz_var(ok);
    fz_var(unreachable);
    std::vector<Reverted> reverted;
    std::vector<Undrawn> undrawn;
    fz_try(ctx)
    {
        revertInline(ctx, document, reverted);
        undrawAnnots(ctx, document, undrawn);
        hideUnreachable(ctx, doc, &unreachable, incremental);
        if (!incremental) {
            // The writer counts the generation of a free entry one up, also that of entry 0, the
            // head of the free list, which must read 65535: without this every full save of a
            // saved file would differ from the one before (65536, 1, 2, ...).
            if (pdf_xref_len(ctx, doc) > 0) {
                head = pdf_get_xref_entry(ctx, doc, 0);
                if (head) {
                    headGen = head->gen;
                    head->gen = 65534;
                }
            }
        }
        sink.pending = fz_new_buffer(ctx, 64 * 1024);
        out = fz_new_output(ctx, static_cast<int>(kChunk), &sink, sinkWrite, nullptr, nullptr);
        out->seek = sinkSeek;
        out->tell = sinkTell;
        out->truncate = sinkTruncate;
        out->as_stream = sinkAsStream;
        if (incremental) {
            sink.original = doc->file;
            sink.originalLength = fileSize;
            doc->file_size = 0;  // for MuPDF's copy of the original (see Sink)
        }
        pdf_write_document(ctx, doc, out, &options);
        fz_close_output(ctx, out);
        if (sink.original && !sink.originalPassed)
            fz_throw(ctx, FZ_ERROR_GENERIC, "the original was not put in front of the update");
        passPending(ctx, &sink);
        ok = true;
    }
    fz_always(ctx)
    {
        fz_drop_output(ctx, out);
        fz_drop_buffer(ctx, sink.pending);
        restore(ctx, doc, &unreachable);
        redraw(ctx, doc, undrawn);
        for (Reverted& r : reverted) {
            if (r.annots)
                putBack(ctx, doc, r);
        }
        if (head)
            head->gen = static_cast<unsigned short>(headGen);
        doc->startxref = startxref;
        doc->file_size = fileSize;
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    return ok;
}

} // extern "C"
