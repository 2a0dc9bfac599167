// Reads a content stream token by token, as written: how its q and Q nest, whether it reads to
// its end, and its inline images. MuPDF's interpreter hides all three (it balances q/Q, stops
// quietly at damage and hands over inline images decoded), so they are read with its lexer.

#include "PageModel.h"

#include <zlib.h>

#include <cstring>

namespace {

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

// Reads the data of an inline image after its "ID", up to and including its "EI"; the bytes
// before the white space that precedes "EI" are appended to `data` when it is given.
void readInlineData(fz_context* ctx, fz_stream* stm, fz_buffer* data)
{
    // One white-space byte (or CR LF) ends the ID keyword.
    int c = fz_read_byte(ctx, stm);
    if (c == '\r' && fz_peek_byte(ctx, stm) == '\n')
        fz_read_byte(ctx, stm);
    size_t kept = 0; // bytes of `data` that are surely image data
    int before = ' ';
    int prev = 0;
    for (;;) {
        c = fz_read_byte(ctx, stm);
        if (c == EOF)
            return;
        if (data)
            fz_append_byte(ctx, data, c);
        if (prev == 'E' && c == 'I' && isSpace(before)) {
            const int next = fz_peek_byte(ctx, stm);
            if (next == EOF || isSpace(next)) {
                if (data)
                    data->len = kept;
                return;
            }
        }
        if (data && c != 'E' && !(c == 'I' && prev == 'E') && !isSpace(c))
            kept = data->len;
        before = prev;
        prev = c;
    }
}

// Reads an inline image dictionary after BI up to ID, collecting the names under /F or /Filter.
void readInlineDict(fz_context* ctx, pdf_document* doc, fz_stream* stm, pdf_lexbuf* buf,
                    std::vector<std::string>* filters)
{
    bool filterKey = false;
    for (;;) {
        const pdf_token token = pdf_lex(ctx, stm, buf);
        if (token == PDF_TOK_EOF || token == PDF_TOK_ERROR)
            fz_throw(ctx, FZ_ERROR_SYNTAX, "inline image without ID");
        if (token == PDF_TOK_KEYWORD && std::strcmp(buf->scratch, "ID") == 0)
            return;
        if (token == PDF_TOK_NAME) {
            if (filterKey && filters)
                filters->emplace_back(buf->scratch);
            filterKey = !filterKey && (std::strcmp(buf->scratch, "F") == 0 || std::strcmp(buf->scratch, "Filter") == 0);
            continue;
        }
        if (token == PDF_TOK_OPEN_ARRAY) {
            pdf_obj* array = pdf_parse_array(ctx, doc, stm, buf);
            for (int i = 0, n = pdf_array_len(ctx, array); filterKey && filters && i < n; ++i) {
                if (pdf_is_name(ctx, pdf_array_get(ctx, array, i)))
                    filters->emplace_back(pdf_to_name(ctx, pdf_array_get(ctx, array, i)));
            }
            pdf_drop_obj(ctx, array);
        } else if (token == PDF_TOK_OPEN_DICT) {
            pdf_drop_obj(ctx, pdf_parse_dict(ctx, doc, stm, buf));
        }
        filterKey = false;
    }
}

// True when a content stream whose first filter is Flate ends before its compressed data does:
// MuPDF then ends the stream quietly, cut short.
bool cutShort(fz_context* ctx, pdf_obj* stream)
{
    pdf_obj* filter = pdf_dict_get(ctx, stream, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter))
        filter = pdf_array_get(ctx, filter, 0);
    if (!pdf_name_eq(ctx, filter, PDF_NAME(FlateDecode)) && !pdf_name_eq(ctx, filter, PDF_NAME(Fl)))
        return false;
    fz_buffer* raw = pdf_load_raw_stream(ctx, stream);
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(ctx, raw, &data);
    z_stream z{};
    bool ended = false;
    if (inflateInit(&z) == Z_OK) {
        unsigned char out[16384];
        z.next_in = data;
        z.avail_in = static_cast<uInt>(n);
        for (;;) {
            z.next_out = out;
            z.avail_out = sizeof out;
            const int ret = inflate(&z, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (ret != Z_OK || (z.avail_in == 0 && z.avail_out != 0))
                break;
        }
        inflateEnd(&z);
    }
    fz_drop_buffer(ctx, raw);
    return !ended;
}

} // namespace

namespace Layer {

void scanContent(fz_context* ctx, pdf_document* doc, pdf_obj* contents, ContentScan* scan, bool wantInlines)
{
    fz_stream* stm = nullptr;
    fz_buffer* data = nullptr;
    pdf_lexbuf lexbuf;
    pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
    const unsigned messages = Layer::messageCount();
    fz_var(stm);
    fz_var(data);
    fz_try(ctx)
    {
        if (pdf_is_array(ctx, contents)) {
            for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i)
                scan->damaged = scan->damaged || cutShort(ctx, pdf_array_get(ctx, contents, i));
        } else if (pdf_is_stream(ctx, contents)) {
            scan->damaged = cutShort(ctx, contents);
        }
        stm = pdf_open_contents_stream(ctx, doc, contents);
        for (;;) {
            const pdf_token token = pdf_lex(ctx, stm, &lexbuf);
            if (token == PDF_TOK_EOF)
                break;
            if (token == PDF_TOK_ERROR)
                fz_throw(ctx, FZ_ERROR_SYNTAX, "damaged content");
            if (token != PDF_TOK_KEYWORD)
                continue;
            if (std::strcmp(lexbuf.scratch, "q") == 0) {
                ++scan->open;
            } else if (std::strcmp(lexbuf.scratch, "Q") == 0) {
                if (scan->open > 0)
                    --scan->open;
                else
                    ++scan->excess;
            } else if (std::strcmp(lexbuf.scratch, "BI") == 0) {
                if (wantInlines) {
                    scan->inlines.emplace_back();
                    readInlineDict(ctx, doc, stm, &lexbuf, &scan->inlines.back().filters);
                    data = fz_new_buffer(ctx, 256);
                    readInlineData(ctx, stm, data);
                    unsigned char* bytes = nullptr;
                    const size_t n = fz_buffer_storage(ctx, data, &bytes);
                    scan->inlines.back().data.assign(reinterpret_cast<const char*>(bytes), n);
                    fz_drop_buffer(ctx, data);
                    data = nullptr;
                } else {
                    readInlineDict(ctx, doc, stm, &lexbuf, nullptr);
                    readInlineData(ctx, stm, nullptr);
                }
            } else if (std::strcmp(lexbuf.scratch, "ID") == 0) {
                readInlineData(ctx, stm, nullptr);
            }
        }
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, data);
        fz_drop_stream(ctx, stm);
        pdf_lexbuf_fin(ctx, &lexbuf);
    }
    fz_catch(ctx)
    {
        // Keep what was read before the damage, which is where readers stop as well.
        scan->damaged = true;
    }
    // A stream that decodes with complaints (cut short, bad compressed data) is damaged too.
    if (Layer::messageCount() != messages)
        scan->damaged = true;
}

} // namespace Layer
