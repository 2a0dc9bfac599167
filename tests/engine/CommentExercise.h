#pragma once

#include <cstddef>
#include <cstdint>

// What the comment-file fuzzers do with one input, shared with the test that replays what they
// found: the PDF value parser over the bytes, the FDF reader, and the XFDF reader behind the
// sniffing of an import. Each writes what it read back out and reads that again.
void exercisePdfValues(const uint8_t* data, size_t size);
void exerciseFdf(const uint8_t* data, size_t size);
void exerciseXfdf(const uint8_t* data, size_t size);
