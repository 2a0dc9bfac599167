#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes through the page-mark code two ways: as JSON settings (read, written and
// read again, which must agree; then the record's page range and Bates text, and the bytes as a
// page range), and as the stored settings of the marks of a two-page document (find, read back,
// remove, and stamp the settings onto it: the result must parse). Aborts when a check fails. Needs
// a QGuiApplication (fonts). Shared by the fuzzer and the regression test of what it found.
void exercisePageMarks(const uint8_t* data, size_t size);
