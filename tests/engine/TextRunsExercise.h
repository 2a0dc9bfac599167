#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes as a document through the engine's reading of page text: the runs of the
// first pages with and without their text pages, their lines and paragraphs and the blocks made
// of them, and the shaping functions on every text read. Shared by the fuzzer and the replay of
// the inputs it found. The library must be initialised on the calling thread's side (the fuzzer's
// own initialisation, or the engine's worker).
void exerciseTextRuns(const uint8_t* data, size_t size);
