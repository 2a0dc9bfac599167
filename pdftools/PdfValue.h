#pragma once

#include <QByteArray>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <vector>

// PDF objects compared by what they hold, not by how a writer spelled them. Everything that
// decides whether an object of a document changed (a save that writes only what changed, the
// changes after a signature, the fix-up of rewritten annotations) compares through here, so a
// writer's notation never reads as a change:
//   - numbers by their value: 130, 130.0 and 130.00 are one number, 0.8 and .8 another;
//   - strings by their bytes, whether written literal or hexadecimal, with or without escapes;
//   - names by their characters, #-escapes decoded;
//   - arrays item by item, dictionaries key by key in any order, a direct null entry as no entry;
//   - white space and line ends never.
// Below the top level an indirect object is its reference: a change shows on the changed object
// alone.
namespace PdfValue {

// How a stream's data counts. `Decoded`: the data as its filters give it (compressed otherwise,
// the same data), falling back to the raw bytes and their filters where qpdf can't decode it.
// `Stored`: the bytes as stored, with the filters that read them.
enum class StreamData { Decoded, Stored };

// Nesting of direct arrays and dictionaries deeper than this is not followed: it reads "...".
inline constexpr int kMaxDepth = 64;

// What a text could not follow: nesting beyond kMaxDepth, or stream data that couldn't be read.
struct Gaps {
    bool tooDeep = false;
    bool unreadableData = false;
    bool any() const { return tooDeep || unreadableData; }
};

// A text that is equal for two objects exactly when they hold the same value. `depth` counts
// from 0 at the object compared (an indirect object at depth 0 is its content). What could not
// be followed is noted in *gaps. Each reference met below the top level is appended to
// *references when given. qpdf's exceptions from reading objects pass to the caller.
QByteArray text(QPDFObjectHandle object, int depth = 0, Gaps* gaps = nullptr,
                std::vector<QPDFObjGen>* references = nullptr, StreamData streams = StreamData::Decoded);

// Whether two objects hold the same value (text() of both, decoded stream data). Objects too
// deep to compare completely count as the same only when qpdf writes them alike.
bool same(QPDFObjectHandle a, QPDFObjectHandle b);

// A number's text by its value: integers and whole reals as decimal integers, other reals with
// the digits that tell every double apart.
QByteArray numberText(QPDFObjectHandle number);

} // namespace PdfValue
