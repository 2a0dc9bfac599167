#pragma once

#include <cstddef>
#include <cstdint>

// What the PDF-creation fuzzers do with one input, shared with the test that replays what they
// found. Each runs arbitrary bytes through one reader of the files a creation takes in and checks
// what its result promises; a broken promise aborts, as a crash would.

// The bytes as a JPEG file whose JFIF density is looked for.
void exerciseJfif(const uint8_t* data, size_t size);
// The bytes as an HTML file made into the copy that can run nothing.
void exerciseInertHtml(const uint8_t* data, size_t size);
// The bytes as a text file decoded for the text road.
void exerciseText(const uint8_t* data, size_t size);
// The bytes as LibreOffice's settings file in the private profile, which then must keep macros off.
void exerciseOfficeSettings(const uint8_t* data, size_t size);
// The bytes as a picture file (the first byte picks its suffix) read for pages of their own.
void exercisePicture(const uint8_t* data, size_t size);
