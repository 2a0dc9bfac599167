#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input through signing: the bytes as a document that gets a new visible field, the
// empty field "Signature1" filled, and a certification, each completed with a small CMS. Traps
// when a prepared file breaks the placeholder's layout or doesn't keep the input as its prefix.
void exerciseSigning(const uint8_t* data, size_t size);
