#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes as a document through the measure functions that read documents: the
// drawing scale of the viewports of the first pages at a few points, and a distance, a perimeter
// and an area written onto the first page (and the scales read again from what was written).
// Shared by the fuzzer and the replay of the inputs it found.
void exerciseMeasure(const uint8_t* data, size_t size);
