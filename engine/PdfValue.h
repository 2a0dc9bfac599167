#pragma once

#include <QByteArray>

#include <map>
#include <vector>

// A small, tolerant reader of PDF objects in bytes, for comment files that no PDF library opens.
// It never fails: what it cannot make sense of becomes a null value, and every step moves
// forward, so damaged bytes end in fewer values rather than in an error or a loop.
struct PdfValue {
    enum Kind { Null = 0, Boolean = 1, Number = 2, String = 3, Name = 4, Array = 5, Dictionary = 6, Reference = 7 };

    Kind kind = Null;
    double number = 0;          // Number (always finite), Boolean (1 or 0), Reference (its object number)
    QByteArray text;            // String: decoded bytes; Name: decoded bytes without the slash
    std::vector<PdfValue> items;                 // Array
    std::map<QByteArray, PdfValue> dict;         // Dictionary, by decoded name
    int ref = 0;                // Reference: the object number

    // The entry named exactly `key`; a shared null value when there is none or this is no
    // dictionary.
    const PdfValue& get(const char* key) const;
    // The numbers of an array's items (an item that is no number counts as 0); none when this
    // is no array.
    std::vector<double> numbers() const;
};

// How much one run of the parser may build: every value made counts one. Once it is used up,
// arrays and dictionaries end where they are, so hostile bytes cannot make the tree outgrow a
// fixed multiple of this count.
struct PdfParseBudget {
    long long values = 3000000;
};

// Resets `out`, parses one object at `pos` and leaves `pos` after it. Nesting deeper than 64
// levels is never parsed. `budget` may be null (no limit beyond the per-array and
// per-dictionary counts).
void parsePdfValue(PdfValue& out, const QByteArray& bytes, int& pos, int depth, PdfParseBudget* budget = nullptr);
// Skips white space and comments and returns the run of regular bytes that follows; empty at a
// delimiter or at the end.
QByteArray readToken(const QByteArray& bytes, int& pos);
