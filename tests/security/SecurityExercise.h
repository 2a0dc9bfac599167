#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input through document security: read as a document's security with and without a
// password, opened as certificate security with stand-in envelope hooks and with a known state,
// and, when it reads as a plain document, protected for recipients and opened again. Traps when
// a failure has no message or a protected document does not open with its own state.
void exerciseSecurity(const uint8_t* data, size_t size);
