#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes as a document through the compressed copy (every picture option on) and
// through reading and switching its layers. A copy or a switched document that was returned must
// load again and read its layers; a switch must show exactly what was asked. Aborts when a check
// fails. Needs a QGuiApplication (JPEG writer). Shared by the fuzzer and the regression test of
// what it found.
void exerciseCompress(const uint8_t* data, size_t size);
