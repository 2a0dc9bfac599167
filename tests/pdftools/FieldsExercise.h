#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes as a document through the form-field design operations: the widgets of its
// first pages read as records, written back unchanged, reordered, deleted, and fields added. What
// an edit returns must load again; deleting every widget of a page must leave none there. Aborts
// when a check fails. Shared by the fuzzer and the regression test of what it found.
void exerciseFields(const uint8_t* data, size_t size);
