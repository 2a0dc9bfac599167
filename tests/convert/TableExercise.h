#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes as the characters and words of a page through word grouping, table
// detection and the cell tests of the Excel writer, checking what every result promises. Shared
// by the fuzzer and the replay of the inputs it found.
//
// The bytes are read as records: a control byte, then a box (four 16-bit tenths of a point, or
// with the control byte's top bit four raw doubles, so that NaN, infinities and far-off places
// come up), then a length byte and that many bytes of UTF-8 text.
void exerciseTable(const uint8_t* data, size_t size);
