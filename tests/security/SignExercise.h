#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input through signing and reading signatures: the bytes are read as they are, then as
// a document that gets a new visible field, the empty field "Signature1" filled, and a
// certification, each completed with a small CMS and read back. Traps when a prepared file breaks
// the placeholder's layout or doesn't keep the input as its prefix, when the new signature doesn't
// read back whole, or when a record points outside the file.
void exerciseSigning(const uint8_t* data, size_t size);
