#pragma once

#include <cstddef>
#include <cstdint>

// One fuzzer input each, as the fuzzers run it (ResolutionFuzzer.cpp, ManifestFuzzer.cpp).
int fuzzResolution(const std::uint8_t* data, std::size_t size);
int fuzzManifest(const std::uint8_t* data, std::size_t size);
