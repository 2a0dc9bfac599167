#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input through the redaction marks and the find-and-redact search: the bytes as a PDF
// whose marks are read and to which a mark is added, and as the text of a page that is searched
// for a term and every pattern.
void exerciseRedaction(const uint8_t* data, size_t size);
