// Objects MuPDF cannot read for a value nested too deep in them.
//
// MuPDF's parser reads each array or dictionary within another inside an error handler of its
// own, and gives up on the whole object once some two hundred are open. A page whose dictionary
// holds such a value under some key nobody reads would then be no page at all. Such an object is
// read again here from the file's text with every value nested deeper than kMostKeptNesting
// replaced by null, and the result stands in memory for the object as the file wrote it: a full
// save writes it that way, an incremental one leaves the file's own bytes.

#include "Layer_p.h"

#include <cstring>

namespace {

// Containers within containers kept; a deeper one is dropped, whatever it holds.
constexpr int kMostKeptNesting = 64;
// The longest object read this way.
constexpr size_t kMostObjectBytes = size_t(4) << 20;

// The text of an object with its deep values cut out, made from the file's bytes one at a time.
// No destructor: lives inside fz_try.
struct Cutter {
    fz_context* ctx;
    fz_stream* file;
    fz_buffer* out;
    size_t read = 0;
    int depth = 0;          // containers open
    int skipFrom = 0;       // the depth a dropped value opened at; 0: none being dropped
    int cuts = 0;

    int get()
    {
        if (++read > kMostObjectBytes)
            return EOF;
        return fz_read_byte(ctx, file);
    }
    void put(int c)
    {
        if (!skipFrom)
            fz_append_byte(ctx, out, c);
    }
    // Copies a literal string whose "(" was read: nested parentheses balance, a backslash escapes.
    bool literal()
    {
        int open = 1;
        for (int c; (c = get()) != EOF;) {
            put(c);
            if (c == '\\') {
                if ((c = get()) == EOF)
                    return false;
                put(c);
            } else if (c == '(') {
                ++open;
            } else if (c == ')' && --open == 0) {
                return true;
            }
        }
        return false;
    }
    // A container opened by the `width` bytes just copied.
    void opened(size_t width)
    {
        if (!skipFrom && depth >= kMostKeptNesting) {
            // The dropped value and all within it: null in its place.
            out->len -= width;
            fz_append_string(ctx, out, " null ");
            skipFrom = depth + 1;
            ++cuts;
        }
        ++depth;
    }
    void closed()
    {
        if (depth > 0)
            --depth;
        if (skipFrom && depth < skipFrom)
            skipFrom = 0;
    }
    // Copies "N G obj ... endobj"; false for a stream, an object that does not end, and one that is
    // too long.
    bool object()
    {
        char word[16];
        size_t wordLength = 0;
        for (int c; (c = get()) != EOF;) {
            const bool regular = !std::strchr(" \t\r\n\f/[]<>(){}%", c) && c != 0;
            if (regular) {
                put(c);
                if (wordLength < sizeof word - 1)
                    word[wordLength] = static_cast<char>(c);
                ++wordLength;
                continue;
            }
            if (wordLength && wordLength < sizeof word) {
                word[wordLength] = 0;
                if (depth == 0 && std::strcmp(word, "endobj") == 0)
                    return true;
                if (depth == 0 && std::strcmp(word, "stream") == 0)
                    return false;
            }
            wordLength = 0;
            if (c == '%') {
                while (c != EOF && c != '\n' && c != '\r')
                    c = get();
                put('\n');
                continue;
            }
            put(c);
            if (c == '(') {
                if (!literal())
                    return false;
            } else if (c == '[') {
                opened(1);
            } else if (c == ']') {
                closed();
            } else if (c == '<') {
                c = get();
                if (c == EOF)
                    return false;
                put(c);
                if (c == '<') {
                    opened(2);
                } else {
                    // A hex string: to its ">".
                    while (c != '>') {
                        if ((c = get()) == EOF)
                            return false;
                        put(c);
                    }
                }
            } else if (c == '>') {
                // The end of a dictionary (a lone ">" is no token MuPDF takes either).
                if ((c = get()) != '>')
                    return false;
                put(c);
                closed();
            }
        }
        return false;
    }
};

} // namespace

namespace Layer {

bool readCuttingDeep(fz_context* ctx, LDoc* doc, int num)
{
    pdf_document* pdf = doc->doc;
    if (!pdf->file || num <= 0 || num >= pdf_xref_len(ctx, pdf))
        return false;
    pdf_xref_entry* entry = pdf_get_xref_entry(ctx, pdf, num);
    if (!entry || entry->type != 'n' || entry->obj || entry->ofs <= 0)
        return false;
    fz_buffer* text = fz_new_buffer(ctx, 1024);
    fz_stream* memory = nullptr;
    pdf_obj* obj = nullptr;
    bool done = false;
    fz_var(memory);
    fz_var(obj);
    fz_var(done);
    fz_try(ctx)
    {
        fz_seek(ctx, pdf->file, entry->ofs, SEEK_SET);
        Cutter cutter{ctx, pdf->file, text};
        if (cutter.object() && cutter.cuts > 0) {
            fz_append_byte(ctx, text, '\n');
            memory = fz_open_buffer(ctx, text);
            int readNum = 0;
            int readGen = 0;
            int64_t streamAt = 0;
            int repair = 0;
            obj = pdf_parse_ind_obj(ctx, pdf, memory, &readNum, &readGen, &streamAt, &repair);
            entry = pdf_get_xref_entry(ctx, pdf, num);
            if (readNum == num && streamAt <= 0 && entry && !entry->obj) {
                pdf_set_obj_parent(ctx, obj, num);
                entry->obj = obj;
                // Held here as well: a page read for its size alone is let go again when nothing
                // else holds it, and MuPDF would then fail to read it anew.
                doc->readCut.push_back(pdf_keep_obj(ctx, obj));
                obj = nullptr;
                doc->droppedValues += static_cast<unsigned long>(cutter.cuts);
                done = true;
            }
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, obj);
        fz_drop_stream(ctx, memory);
        fz_drop_buffer(ctx, text);
    }
    fz_catch(ctx)
    {
        done = false;
    }
    return done;
}

} // namespace Layer
