#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes through what opening and showing a document does: load, count and size the
// pages, read outline, labels and attachments, render page 0 small, build its text page and
// search it; then copy a page out, make an n-up sheet and save in full and as an update.
// Shared by the fuzzer and the regression test of the inputs it found. The library must be
// initialised.
void exerciseDocument(const uint8_t* data, size_t size);

// Runs arbitrary bytes as a TrueType file through what writing text in it does: load it into a
// new document, measure and read it, set a text of several scripts, read it back, draw it, write
// the content and save. The library must be initialised.
void exerciseFont(const uint8_t* data, size_t size);

// Runs arbitrary bytes as a JPEG file through what placing a picture does: read it into a new
// image object of a new document, place it, write the content, draw and save. The library must
// be initialised.
void exerciseJpeg(const uint8_t* data, size_t size);
